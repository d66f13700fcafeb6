/*
 * Writes the coefficient mask, then the block-information, DC and AC sections behind it, and
 * rebuilds the picture. EncodeResidual drives this: the mask's extent decides whether anything
 * else is coded, the coders leave their bytes in working buffers with the sizes in the slice, and
 * AppendResidualSections joins them only once the sizes fit. With threadMode set, coders and
 * reconstruction run as jobs side by side; otherwise reconstruction follows the coders.
 * ReadCoefficientMaskSection is the decoder's counterpart of the mask writer, so the two must keep
 * the same byte order.
 */
#include "encoder/codec/gen3/residual.h"

#include <cstring>

#include "encoder/codec/gen3/ac_coding.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/codec_jobs.h"
#include "encoder/codec/gen3/codec_tables.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/codec/gen3/section.h"
#include "encoder/core/log.h"

namespace qvel3 {

using namespace qvcodec;

int ScanOrderBlock(int16_t* block) {
    int16_t raster[64];
    // Reordering writes over the block, so the raster values are copied out first; otherwise later
    // positions would read entries already replaced.
    Kernel(codec::CopyCoeffs)(raster, block);
    int extent = 0;
    for (int i = 0; i < 64; ++i) {
        block[i] = raster[InverseScan[i]];
        // Zeros between non-zero entries still count: values at scan positions 0 and 5 alone give
        // an extent of 6.
        if (block[i] != 0) extent = i + 1;
    }
    return extent;
}

int32_t WriteCoefficientMaskSection(CSlice* s, int X, uint8_t* output) {
    uint8_t staging[32], out[32];
    SectionWriter w;
    SectionWriterInit(&w, out, sizeof out, staging, sizeof staging);
    int16_t* mask = s->coefficientMask;
    PutByteChecked(&w, static_cast<uint8_t>(X));
    if (X != 0) {
        PutByteChecked(&w, static_cast<uint8_t>(s->dcSteps[2]));
        PutByteChecked(&w, static_cast<uint8_t>(s->dcSteps[1]));
        PutByteChecked(&w, static_cast<uint8_t>(s->dcSteps[0]));
    }
    const int count = qvcodec::ReduceModeMap(mask, X);
    PutByteChecked(&w, static_cast<uint8_t>(count));
    // A count of 0 is sent without a map, which the reader takes as every position below X being
    // kept.
    if (count != 0 && X > 1) qvcodec::PutModeMap(&w, mask, X);
    int32_t len = 0;
    const int32_t size = FinishSection(&w, output, &len);
    // The section size table holds the payload without its 2-byte header, while maskSize includes
    // the header.
    if (size < kSectionOverflow) s->sectionSizes[kSectQMatrix] = len;
    s->maskSize = size;
    return size;
}

int32_t ReadCoefficientMaskSection(const uint8_t* data, int32_t available, CSlice* s, int16_t* mask, int* extent) {
    uint8_t buffer[32];
    SectionReader r;
    SectionReaderInit(&r, buffer, sizeof buffer);
    const int32_t size = OpenSectionReader(data, available, &r);
    if (size == 0) return 0;
    for (int i = 0; i < 64; ++i) mask[i] = 0;
    const int X = ReadByteChecked(&r);
    *extent = 0;
    // An extent of 0 ends the section: no steps or map follow, and the mask stays all zero.
    if (X == 0) return r.exhausted ? 0 : size;
    if (X > 64) return 0;
    s->dcSteps[2] = ReadByteChecked(&r);
    s->dcSteps[1] = ReadByteChecked(&r);
    s->dcSteps[0] = ReadByteChecked(&r);
    int16_t* dq = s->dequantTables;
    for (int level = 0; level < 16; ++level) {
        // Each of the 48 tables has 64 entries, so only entry 0, the DC one, is replaced. A step
        // of 10 stores 80, and the largest byte, 255, stores 2040, which fits 16 bits.
        dq[(2 * 16 + level) * 64] = static_cast<int16_t>(8 * s->dcSteps[2]);
        dq[(0 * 16 + level) * 64] = static_cast<int16_t>(8 * s->dcSteps[1]);
        dq[(1 * 16 + level) * 64] = static_cast<int16_t>(8 * s->dcSteps[0]);
    }
    mask[0] = -1;
    const int m = ReadByteChecked(&r);
    if (m == 0 && X > 1) {
        for (int i = 1; i < X; ++i) mask[i] = -1;
    } else if (qvcodec::ReadModeMap(&r, mask, X) != m) {
        return 0;
    }
    // Running out of data is tested once for all the reads above, so by now the DC steps and table
    // entries have been replaced even if 0 is returned.
    if (r.exhausted) return 0;
    *extent = X;
    return size;
}

namespace {

struct PlaneJobArg {
    CSlice* s;
    int plane;
};

int ReconstructJob(void* p) {
    auto* a = static_cast<PlaneJobArg*>(p);
    CSlice* s = a->s;
    const PictureSet& pic = s->pictures[kSlotCurrent];
    uint8_t* dst = a->plane == 0 ? pic.y : (a->plane == 1 ? pic.u : pic.v);
    ReconstructPlaneJob(s, EncoderReconSource(s), a->plane, dst, 0, s->height / 16);
    return 0;
}

int AcJob(void* p) {
    auto* a = static_cast<PlaneJobArg*>(p);
    return EncodeAcPart(a->s, a->plane);
}

int DcJob(void* p) {
    auto* a = static_cast<PlaneJobArg*>(p);
    return EncodeBlockInfoAndDc(a->s, DcPartBuffer(a->s));
}

void ReconstructAll(CSlice* s) {
    PlaneJobArg args[3] = {{s, 0}, {s, 1}, {s, 2}};
    if (s->threadMode) {
        CodecJob jobs[3] = {{2, ReconstructJob, &args[0], 0}, {1, ReconstructJob, &args[1], 0},
                            {1, ReconstructJob, &args[2], 0}};
        RunCodecJobs(jobs, 3);
    } else {
        for (PlaneJobArg& a : args) ReconstructJob(&a);
    }
}

}  // namespace

int32_t EncodeResidual(CSlice* s, uint8_t* output) {
    const int X = ScanOrderBlock(s->coefficientMask);
    s->coeffExtent = X;
    const int32_t mask = WriteCoefficientMaskSection(s, X, output);
    if (mask >= kSectionOverflow) return kSectionOverflow;
    s->frameSize += mask;
    // Cleared before the early return below, so a frame with an empty mask doesn't keep an earlier
    // round's sizes.
    for (int32_t& a : s->acSizes) a = 0;
    s->dcPartSize = 0;
    RestoreCurrentPicture(s);
    MirrorPictureEdgeRows(s);
    // With no position kept there is nothing more to code, but the picture is still rebuilt.
    if (X == 0) {
        ReconstructAll(s);
        return mask;
    }
    int32_t appended;
    if (s->threadMode) {
        // The coders read a copy of the records: the reconstruction jobs
        // beside them rewrite flags.
        const BlockPlanes g = SliceBlockPlanes(s);
        // One copy covers all three planes, so their records must lie contiguously from plane 0,
        // with both chroma planes the same size. Luma of 80 by 60 blocks and chroma of 40 by 30
        // give 4800 + 2400 = 7200 records.
        const size_t records = static_cast<size_t>(g.cols[0] * g.rows[0] + 2 * g.cols[1] * g.rows[1]);
        std::memcpy(s->encBlockInfo, s->planeBlockInfo[0], records * sizeof(BlockInfo));
        PlaneJobArg args[3] = {{s, 0}, {s, 1}, {s, 2}};
        CodecJob jobs[7] = {
            {3, AcJob, &args[0], 0},          {2, AcJob, &args[1], 0}, {2, AcJob, &args[2], 0},
            {2, ReconstructJob, &args[0], 0}, {1, DcJob, &args[0], 0}, {1, ReconstructJob, &args[1], 0},
            {1, ReconstructJob, &args[2], 0},
        };
        RunCodecJobs(jobs, 7);
        // Indices 0, 1, 2 and 4 are the coders; the others are reconstruction jobs, which return
        // 0. Reordering the array means changing these indices too.
        const int error = jobs[0].result | jobs[1].result | jobs[2].result | jobs[4].result;
        appended = AppendResidualSections(s, output + mask, error);
    } else {
        // The reconstruction follows the coders, which so read the
        // slice's own records.
        const BlockInfo* records = s->planeBlockInfo[0];
        int error = 0;
        for (int c = 0; c < 3 && !error; ++c) error = EncodeAcPart(s, c, records);
        if (!error) error = EncodeBlockInfoAndDc(s, DcPartBuffer(s), records);
        appended = AppendResidualSections(s, output + mask, error);
        // Reconstruction is skipped for a frame that reaches the size limit; the threaded branch
        // has already run it by this point.
        if (s->frameSize + appended < kFrameSizeLimit) ReconstructAll(s);
    }
    if (appended >= kSectionOverflow) return kSectionOverflow;
    return mask + appended;
}

int32_t AppendResidualSections(CSlice* s, uint8_t* output, int error) {
    const int32_t sum = s->headerSectionsSize + s->maskSize;
    // A mismatch in the running size is only logged; coding goes on.
    if (s->frameSize != sum)
        LogPrint(5, AppTimeMs(), "QVEL", "!ACHTUNG! : data size RL %i SUM %i HD %i MV %i QM %i", s->frameSize, sum,
                 s->headerSectionsSize, s->motionSectionSize, s->maskSize);
    s->sectionSizes[kSectAcY] = s->acSizes[0] - 2;
    s->sectionSizes[kSectAcU] = s->acSizes[1] - 2;
    s->sectionSizes[kSectAcV] = s->acSizes[2] - 2;
    bool overflow = error || s->dcPartSize >= kSectionOverflow;
    for (int32_t a : s->acSizes)
        if (a > kAcBufferBytes) overflow = true;
    // Summed in 64 bits because a part may itself be out of range here.
    const int64_t total =
        static_cast<int64_t>(s->dcPartSize) + s->acSizes[0] + s->acSizes[1] + s->acSizes[2];
    if (s->frameSize + total >= kFrameSizeLimit) overflow = true;
    if (overflow) {
        s->residualSize = kSectionOverflow;
        return kSectionOverflow;
    }
    uint8_t* o = output;
    std::memcpy(o, DcPartBuffer(s), static_cast<size_t>(s->dcPartSize));
    o += s->dcPartSize;
    // The AC sections follow the DC part in the order V, U, Y, which is part of the frame layout.
    for (int c : {2, 1, 0}) {
        std::memcpy(o, AcSection(s, c), static_cast<size_t>(s->acSizes[c]));
        o += s->acSizes[c];
    }
    s->residualSize = static_cast<int32_t>(total);
    return static_cast<int32_t>(total);
}

}  // namespace qvel3

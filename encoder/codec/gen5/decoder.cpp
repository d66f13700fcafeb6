#include "encoder/codec/gen5/decoder.h"

#include <algorithm>
#include <cstring>

#include "encoder/codec/gen5/ac_coding.h"
#include "encoder/codec/gen5/base_part.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/motion_comp.h"
#include "encoder/codec/gen5/mv_coding.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/reconstruct.h"
#include "encoder/codec/gen5/refresh.h"
#include "encoder/core/smp.h"

namespace qvel5 {

namespace {

uint16_t* PlaneOf(const PictureSet& set, int plane) { return plane == 0 ? set.y : (plane == 1 ? set.u : set.v); }

// Block rows of 8 luma lines the bands cover: whole 16-line rows only, so
// that a header size that is no multiple of 16 rebuilds nothing outside
// the plane.
int BandRows(const CSlice* s) { return 2 * (s->height / 16); }

// The prediction of band i: one band ahead, so that every block's edge
// smoothing is done before the rows it touches are rebuilt.
void PredictionRows(const CSlice* s, int i, int* first, int* end) {
    *first = i ? i + 1 : 0;
    *end = std::min(i + 3, s->height / 8);
}

// Reads one 16-line row of one plane, and returns false when the coefficient reader fails. The
// coder continues from where the previous row left it.
bool DecodeBandCoefficients(CSlice* s, int plane, qvcodec::ArithCoder* coder, int row16) {
    // A zero extent means there are no coefficients to read, so the coder is not touched and the
    // band counts as decoded.
    if (s->scanExtent == 0) return true;
    const int16_t* map = s->quantMatrix;
    return s->frameType == qvcodec::kFrameI
               ? DecodeIntraCoefficientRows(s, plane, coder, map, s->scanExtent, row16, row16 + 1)
               : DecodeInterCoefficientRows(s, plane, coder, map, s->scanExtent, row16, row16 + 1);
}

void RebuildBand(CSlice* s, int plane, int row16) {
    uint16_t* out = PlaneOf(s->pictureA, plane);
    if (plane == 0) ReconstructLumaRows(s, out, s->decCoefficients[0], row16, row16 + 1);
    else ReconstructChromaRows(s, plane, out, s->decCoefficients[plane], row16, row16 + 1);
}

// Handles all planes of a band before moving to the next. A failure stops at once and leaves the
// bands already rebuilt in pictureA.
bool ReconstructSequential(CSlice* s, qvcodec::ArithCoder* coders, bool withMotion) {
    for (int i = 0; i < BandRows(s); i += 2) {
        if (withMotion) {
            int first, end;
            // With height 64 there are 8 block rows, and i = 0, 2, 4, 6 give the ranges 0-3, 3-5,
            // 5-7 and 7-8 (end excluded): each row is predicted once, and the last range is cut at
            // the plane's end.
            PredictionRows(s, i, &first, &end);
            MotionCompensateRows(s, s->motionField, first, end, s->pictureA);
        }
        for (int p = 0; p < 3; ++p) {
            if (!DecodeBandCoefficients(s, p, &coders[p], i / 2)) return false;
            RebuildBand(s, p, i / 2);
        }
    }
    return true;
}

// Runs one task per plane. They can share the context because each has its own coder, coefficient
// buffer and output plane.
bool ReconstructThreaded(CSlice* s, qvcodec::ArithCoder* coders, bool withMotion) {
    SmpTask tasks[3];
    int results[3] = {};
    for (int p = 0; p < 3; ++p) {
        // Clears the arguments that are not set below.
        tasks[p] = SmpTask{};
        tasks[p].cls = p == 0 ? 2 : 1;
        // The lambda captures nothing; all it needs travels through the integer arguments, in the
        // order they are filled below.
        tasks[p].function = [](intptr_t c, intptr_t plane, intptr_t motion, intptr_t coder, intptr_t, intptr_t,
                               intptr_t, intptr_t) -> int {
            return DecodeBandJob(reinterpret_cast<CSlice*>(c), static_cast<int>(plane), static_cast<int>(motion),
                                 reinterpret_cast<qvcodec::ArithCoder*>(coder))
                       ? 1
                       : 0;
        };
        tasks[p].args[0] = reinterpret_cast<intptr_t>(s);
        tasks[p].args[1] = p;
        tasks[p].args[2] = withMotion ? 1 : 0;
        tasks[p].args[3] = reinterpret_cast<intptr_t>(&coders[p]);
        tasks[p].resultOut = &results[p];
    }
    // Tasks and results live on this stack frame and are read on the next line, so all three tasks
    // must have finished when this call returns.
    SmpRunTasksByClass(tasks, 3);
    // One broken plane fails the slice, but unlike in the sequential path the other planes are not
    // stopped by it.
    return results[0] && results[1] && results[2];
}

// Generation 5's steps of the shared slice decoding. The decoder keeps the
// coefficient-mode map where the encoder keeps the accumulator it is made
// from (the quantiser matrix).
struct DecodeOps {
    static int32_t PrepareHeader(CSlice* s, const uint8_t* frame) { return qvel5::PrepareDecode(s, frame); }
    static int32_t ReadRefresh(CSlice* s, const uint8_t* data, int32_t left) { return ReadRefreshHeader(data, left, s); }
    static int32_t SectionSize(const uint8_t* data, int32_t left) { return GetSectionSize(data, left); }
    static int32_t DecodeField(CSlice* s, const uint8_t* data, int32_t size) {
        const int32_t used = qvel5::DecodeMvField(data, size, s->refreshMap, s->motionField, s->width, s->height);
        // A field that parses but has vectors reaching outside the planes is turned into an error
        // here, before motion compensation could read through them. A result of 0 is passed on
        // without the check.
        return used != 0 && !MotionFieldInsidePlanes(s, s->motionField) ? -1 : used;
    }
    static void PadReferences(CSlice* s) { PadReference(s); }
    static int32_t ReadQuant(CSlice* s, const uint8_t* data, int32_t left) {
        int extent = 0;
        const int32_t q = ReadQuantSection(data, left, s, s->quantMatrix, &extent);
        // The extent is stored only after a successful read; a failed one leaves the old value in
        // place.
        if (q != 0) s->scanExtent = extent;
        return q;
    }
    static int Extent(const CSlice* s) { return s->scanExtent; }
    static void ClearBlockInfo(CSlice* s) { InitBlockInfo(s, s->blockInfo); }
    static int32_t DecodeBase(CSlice* s, const uint8_t* data, int32_t left) {
        // A walk that reads to its end writes every entry it covers (the
        // ones a clearing would): only a broken one leaves stale entries.
        const int32_t used = DecodeBaseSections(s, data, left, s->blockInfo);
        if (used == 0) InitBlockInfo(s, s->blockInfo);
        return used;
    }
    static int32_t OpenAc(CSlice*, const uint8_t* data, int32_t left, qvcodec::ArithCoder* coder) {
        return OpenContextSection(data, left, coder);
    }
    static bool Reconstruct(CSlice* s, qvcodec::ArithCoder* coders) {
        const bool withMotion = s->frameType != qvcodec::kFrameI;
        // Both paths use the same band order within a plane, so threadMode changes only how the
        // work is spread.
        return s->threadMode ? ReconstructThreaded(s, coders, withMotion) : ReconstructSequential(s, coders, withMotion);
    }
};

}  // namespace

// The single-plane counterpart of ReconstructSequential. It returns false at the first band that
// fails to decode.
bool DecodeBandJob(CSlice* s, int plane, int withMotion, qvcodec::ArithCoder* coder) {
    for (int i = 0; i < BandRows(s); i += 2) {
        if (withMotion) {
            int first, end;
            PredictionRows(s, i, &first, &end);
            // The mask limits prediction to this job's plane (1, 2 or 4 for planes 0, 1 and 2), so
            // that parallel jobs do not write each other's planes.
            MotionCompensatePlanes(s, s->motionField, first, end, s->pictureA, 1 << plane);
        }
        if (!DecodeBandCoefficients(s, plane, coder, i / 2)) return false;
        RebuildBand(s, plane, i / 2);
    }
    return true;
}

int DecompressSlice(CSlice* s, const uint8_t* frame) { return qvcodec::DecompressSliceFrame<DecodeOps>(s, frame); }

// Turns threading off in the context itself for the length of the call and puts the old mode back
// whether or not decoding succeeded. The context must not be in use elsewhere meanwhile.
int DecompressSliceSequential(CSlice* s, const uint8_t* frame) {
    const uint8_t threading = s->threadMode;
    s->threadMode = 0;
    const int r = DecompressSlice(s, frame);
    s->threadMode = threading;
    return r;
}

Qvel5Decompress::Qvel5Decompress() { std::memset(static_cast<void*>(&slice_), 0, sizeof slice_); }

int32_t Qvel5Decompress::MemSize() { return kDecMemSize; }

int Qvel5Decompress::DecompressFrame(CSlice* s, const uint8_t* frame) { return DecompressSlice(s, frame); }

int Qvel5Decompress::Open(void* block, int32_t size) {
    // Refused before the context is touched, so a failed check leaves an open decoder as it was.
    if (!block || size < kDecMemSize) return -1;
    return CodecDecOpen(&slice_, block, size);
}

int Qvel5Decompress::Reset() {
    if (!IsOpen()) return kErrNullContext;
    return CodecDecReset(&slice_);
}

bool Qvel5Decompress::CheckFrame(const uint8_t* frame) { return CheckFrameHeader(frame) != 0; }

bool Qvel5Decompress::IsCompatible(const uint8_t* frame, int chromaFormat) {
    return CheckFrameHeaderFor(frame, &slice_, chromaFormat) != 0;
}

int Qvel5Decompress::Setup(const uint8_t* frame, int chromaFormat, int formatFlag, int keepReference) {
    // When not open, a null context is passed on and InitFromFrameHeader decides the result.
    return InitFromFrameHeader(IsOpen() ? &slice_ : nullptr, frame, chromaFormat, formatFlag, keepReference);
}

void Qvel5Decompress::SwapReferences() {
    if (IsOpen()) SwapReferencePictures(&slice_);
}

// Only the low byte of the index counts: 256 selects the same as 0.
void* Qvel5Decompress::GetPicture(void* record, int index) { return CodecEncGetPicture(record, &slice_, index & 255); }

// Each output is optional, and a null pointer skips it. The values are narrowed to 16 bits.
void Qvel5Decompress::GetQuantFigures(int16_t* level, int16_t* luma, int16_t* offset, int16_t* chroma) {
    if (level) *level = static_cast<int16_t>(slice_.motionModeLevel);
    if (luma) *luma = static_cast<int16_t>(slice_.quantLuma);
    if (offset) *offset = static_cast<int16_t>(slice_.quantOffset);
    if (chroma) *chroma = static_cast<int16_t>(slice_.quantChroma);
}

qvcodec::QvelDecompress* CodecCreateDecompress() {
    // The one-time set-up comes before the object exists, so no decoder from this factory can run
    // ahead of it.
    CodecInitOnce(CodecExtendedMode());
    return new Qvel5Decompress();
}

}  // namespace qvel5

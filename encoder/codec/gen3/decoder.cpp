#include "encoder/codec/gen3/decoder.h"

#include <cstring>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/codec/gen3/residual.h"
#include "encoder/codec/gen3/section.h"
#include "encoder/core/log.h"

// Inter frames wait for their own oracle run with the motion stage.
#if 0 && __has_include("encoder/codec/gen3/motion.h")
#include "encoder/codec/gen3/motion.h"
#define QV_GEN3_MOTION 1
#else
#define QV_GEN3_MOTION 0
#endif

namespace qvel3 {

using qvcodec::kFrameI;
using qvcodec::kFrameS;

namespace {

int Fail(const char* message) {
    LogPrint(5, AppTimeMs(), "QVEL", "%s", message);
    return 0;
}

}  // namespace

int DecompressSlice(CSlice* s, const uint8_t* frame) {
    if (!PrepareDecode(s, frame, s->chromaFormat, s->rgbMode)) return 0;
    if (s->frameType == kFrameS) return kFrameHeaderBytes;
    const int32_t length = ReadLe32(frame);
    if (length < 3 || length > kFrameSizeLimit) return Fail("Bad frame length");
    const int32_t total = length + 4;
    int32_t used = kFrameHeaderBytes;
    if (s->frameType != kFrameI) {
        const int32_t r = ReadRefreshHeader(frame + used, total - used, s);
        if (s->frameType == qvcodec::kFrameR) {
            if (r == 0) return Fail("Bad Recycle data");
            used += r;
        }
#if QV_GEN3_MOTION
        const int32_t mv = qvcodec::DecodeMvField(frame + used, total - used, s->refreshMap, s->motionField, s->width,
                                                  s->height, kVectorBias);
        if (mv == 0) return Fail("Bad MV part");
        used += mv;
        s->secondRefInUse = 1;
        PadReferenceLuma(s);
        PadReferenceChroma(s, s->pictures[kSlotReference].u, s->pictures[kSlotReference].v);
#else
        return Fail("Bad MV part");
#endif
    }
    int extent = 0;
    const int32_t q = ReadCoefficientMaskSection(frame + used, total - used, s, s->coefficientMask, &extent);
    if (q == 0) return Fail("Bad Quant section");
    used += q;
    s->coeffExtent = extent;
    qvcodec::ArithCoder coders[3];
    if (extent == 0) {
        FillUncodedBlockInfo(s, s->planeBlockInfo[0]);
    } else {
        const int32_t base = DecodeBlockInfoAndDc(s, frame + used, total - used, s->planeBlockInfo[0]);
        if (base == 0) return Fail("Bad Base part");
        used += base;
        static const char* const kBad[3] = {"Bad AC[0] part", "Bad AC[1] part", "Bad AC[2] part"};
        for (int c : {2, 1, 0}) {
            const int32_t left = total - used;
            const uint16_t h = left >= 2 ? SectionHeaderAt(frame + used) : 0;
            const int32_t n = 2 * (h & 0x7FFF);
            if (left < 2 || !(h & kSectionStored) || n > left - 2) return Fail(kBad[c]);
            qvcodec::ArithDecoderInit(&coders[c], frame + used + 2, n, true);
            used += n + 2;
        }
    }
    if (used != total) {
        LogPrint(5, AppTimeMs(), "QVEL", "NotFull processed %d != %d", total, used);
        // The picture is not rebuilt: report it as incomplete.
        s->refreshState = 0;
        return used;
    }
#if QV_GEN3_MOTION
    if (s->frameType != kFrameI) MotionCompensatePicture(s);
#endif
    if (!ReconstructPicture(s, coders)) return Fail("Bad AC data");
    return total;
}

Qvel3Decompress::Qvel3Decompress() { std::memset(static_cast<void*>(&slice_), 0, sizeof slice_); }

int32_t Qvel3Decompress::MemSize() { return kDecoderMemSize; }

bool Qvel3Decompress::IsOpen() { return slice_.pool != nullptr; }

int Qvel3Decompress::Open(void* block, int32_t size) {
    if (!block || size < kDecoderMemSize) return -1;
    return CodecDecOpen(&slice_, block, size);
}

int Qvel3Decompress::Reset() {
    if (!IsOpen()) return kErrNullContext;
    return SetSliceGeometry(&slice_, 0, 0, 0, 0, 0);
}

bool Qvel3Decompress::CheckFrame(const uint8_t* frame) { return CheckFrameHeader(frame); }

bool Qvel3Decompress::IsCompatible(const uint8_t* frame, int chromaFormat) {
    return IsFrameCompatible(&slice_, frame, chromaFormat);
}

int Qvel3Decompress::Setup(const uint8_t* frame, int chromaFormat, int rgbMode, int keepState) {
    if (!IsOpen()) return kErrNullContext;
    return SetupFromFrameHeader(&slice_, frame, chromaFormat, rgbMode, keepState);
}

void Qvel3Decompress::SetSlicePosition(int sliceIndex, int firstLine, int viewIndex, QvelDecompress* above,
                                       QvelDecompress* below) {
    slice_.sliceIndex = sliceIndex;
    slice_.firstLine = firstLine;
    slice_.viewIndex = viewIndex;
    auto* a = dynamic_cast<Qvel3Decompress*>(above);
    auto* b = dynamic_cast<Qvel3Decompress*>(below);
    slice_.sliceAbove = a ? a->Context() : nullptr;
    slice_.sliceBelow = b ? b->Context() : nullptr;
}

int Qvel3Decompress::SetThreading(int mode, int workers) {
    slice_.threadMode = static_cast<uint8_t>(mode);
    slice_.workerCount = workers;
    return mode;
}

int Qvel3Decompress::Decode(const uint8_t* frame) {
    if (!IsOpen() || !frame) return 0;
    const int r = DecompressSlice(&slice_, frame);
    if (r == 0) slice_.refreshState = 0;
    return r;
}

void Qvel3Decompress::SwapReferences() {
    if (IsOpen()) SwapReferencePictures(&slice_);
}

void Qvel3Decompress::GetSize(int32_t* size) {
    size[0] = slice_.width;
    size[1] = slice_.height;
}

void* Qvel3Decompress::GetPicture(void* record, int index) {
    return CodecEncGetPicture(record, &slice_, index & 255);
}

bool Qvel3Decompress::IsPictureIncomplete(bool restart) {
    if (restart) {
        slice_.refreshState = 0;
        return true;
    }
    return slice_.refreshState != 2;
}

int Qvel3Decompress::SetPictureIncomplete(bool incomplete) {
    slice_.refreshState = incomplete ? 0 : 2;
    return slice_.refreshState;
}

void Qvel3Decompress::GetQuantFigures(int16_t* w, int16_t* x, int16_t* y, int16_t* z) {
    // The fourth and second bytes of the last QMATRIX payload.
    const int m = slice_.dcSteps[0] & 0xFF, n = slice_.dcSteps[2] & 0xFF;
    const int16_t a = static_cast<int16_t>(15 * m / 11), b = static_cast<int16_t>(3 * n);
    if (w) *w = a;
    if (x) *x = a;
    if (y) *y = b;
    if (z) *z = b;
}

qvcodec::QvelDecompress* CodecCreateDecompress() {
    CodecInitOnce();
    return new Qvel3Decompress();
}

}  // namespace qvel3

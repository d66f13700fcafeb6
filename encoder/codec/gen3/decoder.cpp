#include "encoder/codec/gen3/decoder.h"

#include <cstring>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/codec/gen3/residual.h"
#include "encoder/codec/gen3/section.h"
#include "encoder/core/log.h"
#include "encoder/core/smp.h"

namespace qvel3 {

using qvcodec::kFrameI;
using qvcodec::kFrameS;

namespace {

using qvcodec::DecodeFail;

// Whether every vector of the decoded field stays where the encoder's
// searches keep it: at most 16 samples past the sides, 30 rows above and 29
// below the picture. Reference rows have no side margin, so a block past a
// side reads the end of the row above or the start of the row below; within
// these bounds every such read stays in the reference's extension rows. A
// vector further out cannot come from the encoder and would make
// compensation read outside the reference.
bool FieldInReference(const CSlice* s) {
    const int cols = s->width / 8, rows = s->height / 8;
    auto inside = [&](int bx, int by, int vx, int vy, bool fieldPair) {
        const int px = bx + ((vx - (kVectorBias - 1)) >> 1), py = by + ((vy - (kVectorBias - 1)) >> 1);
        const int hx = vx & 1, hy = vy & 1;
        // A field's vertical half position lies between its own lines, two
        // frame rows apart.
        const int top = py - (fieldPair ? 2 : 1) * hy;
        return px - hx >= -16 && px + 7 <= s->width + 16 && top >= -30 && py + 7 <= s->height + 29;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const MotionRecord& m = s->motionField[r * cols + c];
            const bool fieldPair = m.bi && !m.ref2;
            if (!inside(8 * c, 8 * r, m.x0, m.y0, fieldPair)) return false;
            if (m.bi && !inside(8 * c, 8 * r, m.x1, m.y1, fieldPair)) return false;
        }
    return true;
}

// Generation 3's steps of the shared slice decoding.
struct DecodeOps {
    static int32_t PrepareHeader(CSlice* s, const uint8_t* frame) {
        return PrepareDecode(s, frame, s->chromaFormat, s->rgbMode) ? kFrameHeaderBytes : 0;
    }
    static int32_t ReadRefresh(CSlice* s, const uint8_t* data, int32_t left) { return ReadRefreshHeader(data, left, s); }
    static int32_t SectionSize(const uint8_t* data, int32_t left) { return GetSectionSize(data, left); }
    // A field pointing outside the reference counts as unreadable.
    static int32_t DecodeField(CSlice* s, const uint8_t* data, int32_t size) {
        const int32_t used =
            qvcodec::DecodeMvField(data, size, s->refreshMap, s->motionField, s->width, s->height, kVectorBias);
        return used != 0 && !FieldInReference(s) ? 0 : used;
    }
    static void PadReferences(CSlice* s) {
        PadReferenceLuma(s);
        PadReferenceChroma(s, s->pictures[kSlotReference].u, s->pictures[kSlotReference].v);
    }
    static int32_t ReadQuant(CSlice* s, const uint8_t* data, int32_t left) {
        int extent = 0;
        const int32_t q = ReadCoefficientMaskSection(data, left, s, s->coefficientMask, &extent);
        if (q != 0) s->coeffExtent = extent;
        return q;
    }
    static int Extent(const CSlice* s) { return s->coeffExtent; }
    static void ClearBlockInfo(CSlice* s) { FillUncodedBlockInfo(s, s->planeBlockInfo[0]); }
    static int32_t DecodeBase(CSlice* s, const uint8_t* data, int32_t left) {
        return DecodeBlockInfoAndDc(s, data, left, s->planeBlockInfo[0]);
    }
    static int32_t OpenAc(CSlice*, const uint8_t* data, int32_t left, qvcodec::ArithCoder* coder) {
        const uint16_t h = left >= 2 ? SectionHeaderAt(data) : 0;
        const int32_t n = 2 * (h & 0x7FFF);
        if (left < 2 || !(h & kSectionStored) || n > left - 2) return 0;
        qvcodec::ArithDecoderInit(coder, data + 2, n, true);
        return n + 2;
    }
    static bool Reconstruct(CSlice* s, qvcodec::ArithCoder* coders) { return ReconstructPicture(s, coders); }
};

}  // namespace

int DecompressSlice(CSlice* s, const uint8_t* frame) { return qvcodec::DecompressSliceFrame<DecodeOps>(s, frame); }

Qvel3Decompress::Qvel3Decompress() { std::memset(static_cast<void*>(&slice_), 0, sizeof slice_); }

int32_t Qvel3Decompress::MemSize() { return kDecoderMemSize; }

int Qvel3Decompress::DecompressFrame(CSlice* s, const uint8_t* frame) { return DecompressSlice(s, frame); }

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

void Qvel3Decompress::SwapReferences() {
    if (IsOpen()) SwapReferencePictures(&slice_);
}

void* Qvel3Decompress::GetPicture(void* record, int index) {
    return CodecEncGetPicture(record, &slice_, index & 255);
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

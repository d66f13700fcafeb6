#include "encoder/codec/gen5/motion_comp.h"

#include <cstdlib>

#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/kernels.h"

namespace qvel5 {
namespace {

// Integer sample of a component at block position p: half positions lie
// between that sample and the one before.
inline int SampleOf(int p, int v) { return p + (v >> 1) + (v & 1) - 8192; }
inline int Phase(int vx, int vy) { return PhaseIndex(vx & 1, vy & 1); }
inline int Diff(int a, int b) { return std::abs(a - b); }
inline int ChromaComponent(int v) { return (v >> 1) + 0x2000; }

inline const uint16_t* At(const uint16_t* plane, int pitch, int x, int y, int vx, int vy) {
    return plane + static_cast<ptrdiff_t>(SampleOf(y, vy)) * pitch + SampleOf(x, vx);
}

struct Edges {
    bool left, above;
};
// Smoothing never crosses the refresh boundary: both sides must agree on
// being refreshed.
Edges EdgesOf(const MvRecord* r, int bx, int by, int pitch) {
    const int cols = pitch / 8;
    const bool refreshed = r->refresh == 1;
    return {bx > 0 && refreshed == (r[-1].refresh == 1), by > 0 && refreshed == (r[-cols].refresh == 1)};
}

bool IsField(const MvRecord& m) { return m.bi == 1 && m.ref2 == 0; }
bool IsBi(const MvRecord& m) { return m.bi == 1 && m.ref2 == 1; }

// An 8x8 block of a full-resolution plane (luma, or chroma in 4:4:4).
void Predict8(uint16_t* plane, const uint16_t* r1, const uint16_t* r2, const MvRecord& m, int x, int y, int pitch) {
    uint16_t* dst = plane + static_cast<ptrdiff_t>(y) * pitch + x;
    if (IsField(m)) {
        PredictField8x4(pitch, dst, r1, m.x0, m.y0, x, y, pitch);
        PredictField8x4(pitch, dst + pitch, r1, m.x1, m.y1, x, y, pitch);
    } else if (IsBi(m)) {
        PredictBi8x8(dst, r1, r2, m.x0, m.y0, m.x1, m.y1, x, y, pitch);
    } else {
        PredictLumaBlock8x8(pitch, dst, m.ref2 == 1 ? r2 : r1, m.x0, m.y0, x, y, pitch);
    }
}

// A 4x4 chroma block at chroma sample (x, y) in 4:2:0 and 4:2:2.
void Predict4(uint16_t* plane, const uint16_t* r1, const uint16_t* r2, const MvRecord& m, int x, int y, int pitch) {
    uint16_t* dst = plane + static_cast<ptrdiff_t>(y) * pitch + x;
    if (IsField(m)) {
        // One vector for both fields' chroma: the mean of the two.
        PredictChromaBlock4x4(pitch, dst, r1, ((m.x0 + m.x1) >> 2) + 0x2000, ((m.y0 + m.y1) >> 2) + 0x2000, x, y,
                              pitch);
    } else if (IsBi(m)) {
        PredictBi4x4(dst, r1, r2, ChromaComponent(m.x0), ChromaComponent(m.y0), ChromaComponent(m.x1),
                     ChromaComponent(m.y1), x, y, pitch);
    } else {
        PredictChromaBlock4x4(pitch, dst, m.ref2 == 1 ? r2 : r1, ChromaComponent(m.x0), ChromaComponent(m.y0), x, y,
                              pitch);
    }
}

// Both 4x4 blocks of a 4:2:2 chroma column (x, y) and (x, y + 4) under one
// vector, in one call; a bi-predicted column takes each reference's 4x8
// prediction, then the means of its two halves.
void Predict4Tall(uint16_t* plane, const uint16_t* r1, const uint16_t* r2, const MvRecord& m, int x, int y,
                  int pitch) {
    uint16_t* dst = plane + static_cast<ptrdiff_t>(y) * pitch + x;
    if (IsBi(m)) {
        alignas(16) uint16_t a[32], b[32];
        const int v1x = ChromaComponent(m.x0), v1y = ChromaComponent(m.y0);
        const int v2x = ChromaComponent(m.x1), v2y = ChromaComponent(m.y1);
        g_phaseKernels.predictChroma4x8[Phase(v1x, v1y)](At(r1, pitch, x, y, v1x, v1y), a, pitch, 4);
        g_phaseKernels.predictChroma4x8[Phase(v2x, v2y)](At(r2, pitch, x, y, v2x, v2y), b, pitch, 4);
        const AveragePredictionsKernel average = Kernel(codec5::AveragePredictions4x4);
        average(dst, a, b, pitch);
        average(dst + 4 * static_cast<ptrdiff_t>(pitch), a + 16, b + 16, pitch);
        return;
    }
    int vx = ChromaComponent(m.x0), vy = ChromaComponent(m.y0);
    const uint16_t* ref = m.ref2 == 1 ? r2 : r1;
    if (IsField(m)) {
        vx = ((m.x0 + m.x1) >> 2) + 0x2000;
        vy = ((m.y0 + m.y1) >> 2) + 0x2000;
        ref = r1;
    }
    g_phaseKernels.predictChroma4x8[Phase(vx, vy)](At(ref, pitch, x, y, vx, vy), dst, pitch, pitch);
}

// Luma of 4:2:0 and 4:2:2 with its left-edge smoothing.
void Luma(const PictureSet& out, const CompensationRefs& refs, const MvRecord* r, int bx, int by, int pitch) {
    const MvRecord& m = *r;
    Predict8(out.y, refs.ref1->y, refs.ref2->y, m, 8 * bx, 8 * by, pitch);
    if (!EdgesOf(r, bx, by, pitch).left) return;
    const MvRecord& left = r[-1];
    const bool smooth = Diff(left.x0, m.x0) > 1 || (IsBi(m) && Diff(left.x1, m.x1) > 1);
    if (smooth) Kernel(codec5::SmoothVerticalEdge8)(out.y + static_cast<ptrdiff_t>(8 * by) * pitch + 8 * bx, pitch);
}

// The value chroma smoothing compares with its neighbours' first vectors.
void ChromaTestValues(const MvRecord& m, int* X, int* Y) {
    if (IsField(m)) {
        *X = (m.x0 + m.x1) >> 1;
        *Y = (m.y0 + m.y1) >> 1;
    } else {
        *X = m.x0;
        *Y = m.y0;
    }
}

// 4:2:0 (halves 1) and 4:2:2 (halves 2) chroma of the planes in Mask (1 U,
// 2 V), smoothing in the format's order: per half, the left edges of U and
// V, then their upper edges.
template <int Halves, int Mask>
void Chroma(const PictureSet& out, const CompensationRefs& refs, const MvRecord* r, int bx, int by, int pitch) {
    const MvRecord& m = *r;
    const int cp = pitch / 2;
    const int cy = Halves == 2 ? 8 * by : 4 * by;
    uint16_t* planes[2] = {out.u, out.v};
    const uint16_t* r1[2] = {refs.ref1->u, refs.ref1->v};
    const uint16_t* r2[2] = {refs.ref2->u, refs.ref2->v};
    if constexpr (Halves == 2) {
        for (int p = 0; p < 2; ++p)
            if (Mask & (1 << p)) Predict4Tall(planes[p], r1[p], r2[p], m, 4 * bx, cy, cp);
    } else {
        for (int p = 0; p < 2; ++p)
            if (Mask & (1 << p)) Predict4(planes[p], r1[p], r2[p], m, 4 * bx, cy, cp);
    }
    const Edges e = EdgesOf(r, bx, by, pitch);
    int X, Y;
    ChromaTestValues(m, &X, &Y);
    const bool left = e.left && Diff(r[-1].x0, X) > 2;
    const bool above = e.above && Diff(r[-pitch / 8].y0, Y) > 2;
    for (int h = 0; h < Halves; ++h) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(cy + 4 * h) * cp + 4 * bx;
        if (left)
            for (int p = 0; p < 2; ++p)
                if (Mask & (1 << p)) Kernel(codec5::SmoothVerticalEdge4)(planes[p] + at, cp);
        if (above)
            for (int p = 0; p < 2; ++p)
                if (Mask & (1 << p)) Kernel(codec5::SmoothHorizontalEdge4)(planes[p] + at, cp);
    }
}

// 4:4:4 planes in mask (1 Y, 2 U, 4 V): every plane as luma; one gate for
// all planes, which reads the record before the block also when only the
// upper edge is shared.
void Full444(const PictureSet& out, const CompensationRefs& refs, const MvRecord* r, int bx, int by, int pitch,
             int mask) {
    const MvRecord& m = *r;
    uint16_t* planes[3] = {out.y, out.u, out.v};
    const uint16_t* r1[3] = {refs.ref1->y, refs.ref1->u, refs.ref1->v};
    const uint16_t* r2[3] = {refs.ref2->y, refs.ref2->u, refs.ref2->v};
    for (int p = 0; p < 3; ++p)
        if (mask & (1 << p)) Predict8(planes[p], r1[p], r2[p], m, 8 * bx, 8 * by, pitch);
    const Edges e = EdgesOf(r, bx, by, pitch);
    if (!e.left && !e.above) return;
    const MvRecord& before = r[-1];
    if (Diff(before.x0, m.x0) <= 1 && Diff(before.x1, m.x1) <= 1) return;
    const ptrdiff_t at = static_cast<ptrdiff_t>(8 * by) * pitch + 8 * bx;
    if (e.left) {
        if (mask & 1) Kernel(codec5::SmoothVerticalEdge8)(planes[0] + at, pitch);
        for (int p = 1; p < 3; ++p)
            if (mask & (1 << p)) {
                Kernel(codec5::SmoothVerticalEdge4)(planes[p] + at, pitch);
                Kernel(codec5::SmoothVerticalEdge4)(planes[p] + at + 4 * pitch, pitch);
            }
    }
    if (e.above)
        for (int p = 1; p < 3; ++p)
            if (mask & (1 << p)) {
                Kernel(codec5::SmoothHorizontalEdge4)(planes[p] + at, pitch);
                Kernel(codec5::SmoothHorizontalEdge4)(planes[p] + at + 4, pitch);
            }
}

void CompensateU420(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Chroma<1, 1>(o, f, r, bx, by, p);
}
void CompensateV420(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Chroma<1, 2>(o, f, r, bx, by, p);
}
void CompensateU422(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Chroma<2, 1>(o, f, r, bx, by, p);
}
void CompensateV422(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Chroma<2, 2>(o, f, r, bx, by, p);
}
void CompensateU444(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full444(o, f, r, bx, by, p, 2);
}
void CompensateV444(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full444(o, f, r, bx, by, p, 4);
}
void CompensateUV420(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Chroma<1, 3>(o, f, r, bx, by, p);
}
void CompensateUV422(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Chroma<2, 3>(o, f, r, bx, by, p);
}
void CompensateLuma420(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Luma(o, f, r, bx, by, p);
}
void CompensateLuma444(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full444(o, f, r, bx, by, p, 1);
}

// Groups 2 to 5 by chroma format (4:2:0 and 4:2:2 luma are the same).
const CompensateHandler kHandlers[4][3] = {
    {CompensateU420, CompensateU422, CompensateU444},
    {CompensateV420, CompensateV422, CompensateV444},
    {CompensateBlock420, CompensateBlock422, CompensateBlock444},
    {CompensateLuma420, CompensateLuma420, CompensateLuma444},
};

bool AbortSeen(CSlice* s) { return qvcodec::SliceAbortRequested(s) || qvcodec::SliceAbortFlagged(s); }

}  // namespace

void PredictLumaBlock8x8(int pitch, uint16_t* dst, const uint16_t* ref, int vx, int vy, int x, int y, int dstPitch) {
    g_phaseKernels.predictLuma8x8[Phase(vx, vy)](At(ref, pitch, x, y, vx, vy), dst, pitch, dstPitch);
}

void PredictChromaBlock4x4(int pitch, uint16_t* dst, const uint16_t* ref, int cvx, int cvy, int x, int y,
                           int dstPitch) {
    g_phaseKernels.predictChroma4x4[Phase(cvx, cvy)](At(ref, pitch, x, y, cvx, cvy), dst, pitch, dstPitch);
}

void PredictField8x4(int pitch, uint16_t* dst, const uint16_t* ref, int vx, int vy, int x, int y, int dstPitch) {
    g_predictLumaField[Phase(vx, vy)](At(ref, pitch, x, y, vx, vy), dst, 2 * pitch, 2 * dstPitch);
}

void PredictBi8x8(uint16_t* dst, const uint16_t* ref1, const uint16_t* ref2, int v1x, int v1y, int v2x, int v2y,
                  int x, int y, int pitch) {
    alignas(16) uint16_t a[64], b[64];
    PredictLumaBlock8x8(pitch, a, ref1, v1x, v1y, x, y, 8);
    PredictLumaBlock8x8(pitch, b, ref2, v2x, v2y, x, y, 8);
    Kernel(codec5::AveragePredictions8x8)(dst, a, b, pitch);
}

void PredictBi4x4(uint16_t* dst, const uint16_t* ref1, const uint16_t* ref2, int v1x, int v1y, int v2x, int v2y,
                  int x, int y, int pitch) {
    alignas(16) uint16_t a[16], b[16];
    PredictChromaBlock4x4(pitch, a, ref1, v1x, v1y, x, y, 4);
    PredictChromaBlock4x4(pitch, b, ref2, v2x, v2y, x, y, 4);
    Kernel(codec5::AveragePredictions4x4)(dst, a, b, pitch);
}

void CompensateBlock420(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Luma(o, f, r, bx, by, p);
    Chroma<1, 3>(o, f, r, bx, by, p);
}
void CompensateBlock422(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Luma(o, f, r, bx, by, p);
    Chroma<2, 3>(o, f, r, bx, by, p);
}
void CompensateBlock444(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full444(o, f, r, bx, by, p, 7);
}

CompensateHandler CompensationHandler(int group, int chromaFormat) {
    if (group < kCompensateU || group > kCompensateY || chromaFormat < 0 || chromaFormat > 2) return nullptr;
    return kHandlers[group - kCompensateU][chromaFormat];
}

CompensationRefs SliceRefs(const CSlice* s) { return {&s->pictureB, &s->secondReference}; }

int MotionCompensateRows(CSlice* s, const MvRecord* field, int firstRow, int endRow, const PictureSet& out) {
    const CompensateHandler h = CompensationHandler(kCompensateAll, s->chromaFormat);
    const CompensationRefs refs = SliceRefs(s);
    const int cols = s->width / 8;
    for (int row = firstRow; row < endRow; ++row) {
        if (AbortSeen(s)) return 1;
        for (int c = 0; c < cols; ++c) h(out, refs, field + static_cast<ptrdiff_t>(row) * cols + c, c, row, s->width);
    }
    return 0;
}

int MotionCompensatePlanes(CSlice* s, const MvRecord* field, int firstRow, int endRow, const PictureSet& out,
                           int planes) {
    const CompensationRefs refs = SliceRefs(s);
    const int cols = s->width / 8;
    const int groups[3] = {kCompensateY, kCompensateU, kCompensateV};
    // Both chroma planes of 4:2:0 and 4:2:2 in one pass, block by block:
    // neither plane's prediction or smoothing reads the other, so the
    // planes come out as from a pass each.
    const bool bothChroma = (planes & 6) == 6 && s->chromaFormat != 2;
    int stopped = 0;
    for (int p = 0; p < 3; ++p) {
        if (!(planes & (1 << p))) continue;
        if (bothChroma && p == 2) break;
        const CompensateHandler h = bothChroma && p == 1 ? (s->chromaFormat == 1 ? CompensateUV422 : CompensateUV420)
                                                         : CompensationHandler(groups[p], s->chromaFormat);
        for (int row = firstRow; row < endRow; ++row) {
            if (AbortSeen(s)) {
                stopped = 1;
                break;
            }
            for (int c = 0; c < cols; ++c)
                h(out, refs, field + static_cast<ptrdiff_t>(row) * cols + c, c, row, s->width);
        }
    }
    return stopped;
}

void MotionCompensateBlock(CSlice* s, const MvRecord* record, int bx, int by, const PictureSet& out) {
    CompensationHandler(kCompensateAll, s->chromaFormat)(out, SliceRefs(s), record, bx, by, s->width);
}

bool MotionFieldInsidePlanes(const CSlice* s, const MvRecord* field) {
    // Offsets from a plane's first sample that its allocation holds.
    constexpr int64_t kLow = -static_cast<int64_t>(kPlanePadSamples);
    constexpr int64_t kHigh = static_cast<int64_t>(kPlaneRegionSamples) - kPlanePadSamples;
    const int W = s->width, H = s->height, cols = W / 8, rows = H / 8;
    const bool full = s->chromaFormat == 2;
    const int cp = full ? W : W / 2;
    // Reads of a block of w x h samples at (x, y) with vector (vx, vy):
    // one sample before a half position, lines spaced by lineStep.
    // The rows read must lie within the 31 padded rows around the plane,
    // and every sample within its allocation.
    auto inside = [&](int pitch, int planeRows, int x, int y, int vx, int vy, int w, int lines, int lineStep) {
        const int64_t X = SampleOf(x, vx), Y = SampleOf(y, vy);
        const int64_t firstRow = Y - (vy & 1) * lineStep, lastRow = Y + static_cast<int64_t>(lines - 1) * lineStep;
        if (firstRow < -31 || lastRow >= planeRows + 31) return false;
        const int64_t first = firstRow * pitch + X - (vx & 1);
        const int64_t last = lastRow * pitch + X + w - 1;
        return first >= kLow && last < kHigh;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const MvRecord& m = field[static_cast<ptrdiff_t>(r) * cols + c];
            const int x = 8 * c, y = 8 * r;
            struct V {
                int x, y;
            };
            V luma[2] = {{m.x0, m.y0}, {m.x1, m.y1}};
            const int count = m.bi == 1 ? 2 : 1;
            for (int k = 0; k < count; ++k) {
                const bool ok = IsField(m) ? inside(W, H, x, y, luma[k].x, luma[k].y, 8, 4, 2)
                                           : inside(W, H, x, y, luma[k].x, luma[k].y, 8, 8, 1);
                if (!ok) return false;
            }
            if (full) continue;
            const int cx = 4 * c, cy = s->chromaFormat == 1 ? 8 * r : 4 * r, lines = s->chromaFormat == 1 ? 8 : 4;
            V chroma[2];
            int n = 1;
            if (IsField(m)) {
                chroma[0] = {((m.x0 + m.x1) >> 2) + 0x2000, ((m.y0 + m.y1) >> 2) + 0x2000};
            } else {
                chroma[0] = {ChromaComponent(m.x0), ChromaComponent(m.y0)};
                if (IsBi(m)) chroma[n++] = {ChromaComponent(m.x1), ChromaComponent(m.y1)};
            }
            for (int k = 0; k < n; ++k)
                if (!inside(cp, s->chromaHeight, cx, cy, chroma[k].x, chroma[k].y, 4, lines, 1)) return false;
        }
    return true;
}

uint32_t SetFlagBits(uint32_t word, int a, int b) {
    word &= ~((1u << 1) | (1u << 3) | (1u << 4));
    return word | 1u | 4u | (static_cast<uint32_t>(a & 1) << 1) | (static_cast<uint32_t>(b & 3) << 3);
}

}  // namespace qvel5

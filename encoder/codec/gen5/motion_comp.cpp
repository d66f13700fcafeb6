#include "encoder/codec/gen5/motion_comp.h"

#include <cstdlib>

#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/kernels.h"

namespace qvel5 {
namespace {

// Offset of a vector component from the block's own sample: half positions
// lie between that sample and the one before.
inline int Displacement(int v) { return (v >> 1) + (v & 1) - 8192; }
// Integer sample of a component at block position p.
inline int SampleOf(int p, int v) { return p + Displacement(v); }
inline int Phase(int vx, int vy) { return PhaseIndex(vx & 1, vy & 1); }
inline int Diff(int a, int b) { return std::abs(a - b); }
inline int ChromaComponent(int v) { return (v >> 1) + 0x2000; }

inline const uint16_t* At(const uint16_t* plane, int pitch, int x, int y, int vx, int vy) {
    return plane + static_cast<ptrdiff_t>(SampleOf(y, vy)) * pitch + SampleOf(x, vx);
}
// The same from the block's offset in the plane.
inline ptrdiff_t VectorOffset(int pitch, int vx, int vy) {
    return static_cast<ptrdiff_t>(Displacement(vy)) * pitch + Displacement(vx);
}

struct Edges {
    bool left, above;
};
// Smoothing never crosses the refresh boundary: both sides must agree on
// being refreshed.
inline bool SameRefresh(const MvRecord& a, const MvRecord& b) { return (a.refresh == 1) == (b.refresh == 1); }
Edges EdgesOf(const MvRecord* r, int bx, int by, int pitch) {
    return {bx > 0 && SameRefresh(*r, r[-1]), by > 0 && SameRefresh(*r, r[-pitch / 8])};
}

bool IsField(const MvRecord& m) { return m.bi == 1 && m.ref2 == 0; }
bool IsBi(const MvRecord& m) { return m.bi == 1 && m.ref2 == 1; }

// What a pass over blocks reads once rather than per block: the output and
// reference planes, the pitches and the kernels of the table.
struct Pass {
    uint16_t* out[3];
    const uint16_t* ref1[3];
    const uint16_t* ref2[3];
    int pitch, chromaPitch, cols;
    Pred16Kernel luma[4], field[4], chroma4x4[4], chroma4x8[4];
    PredPair16Kernel chromaPair4x8[4];
    PredPairAverageKernel chromaPairAverage4x8[4];
    PredAverageKernel lumaAverage[4], lumaPairAverage[4];
    Pred16Kernel lumaPair[4];
    PredPair16Kernel chromaPair8x8[4];
    PredPairAverageKernel chromaPairAverage8x8[4];
    AveragePredictionsKernel average4x4;
    SmoothKernel smoothVertical8, smoothVertical4, smoothHorizontal4;
};

Pass PassOf(const PictureSet& out, const CompensationRefs& refs, int pitch, int chromaPitch) {
    Pass p;
    p.out[0] = out.y, p.out[1] = out.u, p.out[2] = out.v;
    p.ref1[0] = refs.ref1->y, p.ref1[1] = refs.ref1->u, p.ref1[2] = refs.ref1->v;
    p.ref2[0] = refs.ref2->y, p.ref2[1] = refs.ref2->u, p.ref2[2] = refs.ref2->v;
    p.pitch = pitch, p.chromaPitch = chromaPitch, p.cols = pitch / 8;
    for (int i = 0; i < 4; ++i) {
        p.luma[i] = g_phaseKernels.predictLuma8x8[i];
        p.field[i] = g_predictLumaField[i];
        p.chroma4x4[i] = g_phaseKernels.predictChroma4x4[i];
        p.chroma4x8[i] = g_phaseKernels.predictChroma4x8[i];
    }
    p.chromaPair4x8[0] = Kernel(codec5::CompensateChromaPair4x8HV);
    p.chromaPair4x8[1] = Kernel(codec5::CompensateChromaPair4x8V);
    p.chromaPair4x8[2] = Kernel(codec5::CompensateChromaPair4x8H);
    p.chromaPair4x8[3] = Kernel(codec5::CompensateChromaPair4x8Full);
    p.chromaPairAverage4x8[0] = Kernel(codec5::CompensateChromaPairAverage4x8HV);
    p.chromaPairAverage4x8[1] = Kernel(codec5::CompensateChromaPairAverage4x8V);
    p.chromaPairAverage4x8[2] = Kernel(codec5::CompensateChromaPairAverage4x8H);
    p.chromaPairAverage4x8[3] = Kernel(codec5::CompensateChromaPairAverage4x8Full);
    p.lumaAverage[0] = Kernel(codec5::CompensateLumaAverage8x8HV);
    p.lumaAverage[1] = Kernel(codec5::CompensateLumaAverage8x8V);
    p.lumaAverage[2] = Kernel(codec5::CompensateLumaAverage8x8H);
    p.lumaAverage[3] = Kernel(codec5::CompensateLumaAverage8x8Full);
    p.lumaPair[0] = Kernel(codec5::CompensateLumaPair16x8HV);
    p.lumaPair[1] = Kernel(codec5::CompensateLumaPair16x8V);
    p.lumaPair[2] = Kernel(codec5::CompensateLumaPair16x8H);
    p.lumaPair[3] = Kernel(codec5::CompensateLumaPair16x8Full);
    p.lumaPairAverage[0] = Kernel(codec5::CompensateLumaPairAverage16x8HV);
    p.lumaPairAverage[1] = Kernel(codec5::CompensateLumaPairAverage16x8V);
    p.lumaPairAverage[2] = Kernel(codec5::CompensateLumaPairAverage16x8H);
    p.lumaPairAverage[3] = Kernel(codec5::CompensateLumaPairAverage16x8Full);
    p.chromaPair8x8[0] = Kernel(codec5::CompensateChromaPair8x8HV);
    p.chromaPair8x8[1] = Kernel(codec5::CompensateChromaPair8x8V);
    p.chromaPair8x8[2] = Kernel(codec5::CompensateChromaPair8x8H);
    p.chromaPair8x8[3] = Kernel(codec5::CompensateChromaPair8x8Full);
    p.chromaPairAverage8x8[0] = Kernel(codec5::CompensateChromaPairAverage8x8HV);
    p.chromaPairAverage8x8[1] = Kernel(codec5::CompensateChromaPairAverage8x8V);
    p.chromaPairAverage8x8[2] = Kernel(codec5::CompensateChromaPairAverage8x8H);
    p.chromaPairAverage8x8[3] = Kernel(codec5::CompensateChromaPairAverage8x8Full);
    p.average4x4 = Kernel(codec5::AveragePredictions4x4);
    p.smoothVertical8 = Kernel(codec5::SmoothVerticalEdge8);
    p.smoothVertical4 = Kernel(codec5::SmoothVerticalEdge4);
    p.smoothHorizontal4 = Kernel(codec5::SmoothHorizontalEdge4);
    return p;
}

// An 8x8 block of a full-resolution plane (luma, or chroma in 4:4:4) at
// offset at of plane k.
[[gnu::always_inline]] inline void Predict8(const Pass& p, int k, const MvRecord& m, ptrdiff_t at) {
    const int pitch = p.pitch;
    uint16_t* dst = p.out[k] + at;
    const uint16_t* r1 = p.ref1[k] + at;
    if (IsField(m)) {
        p.field[Phase(m.x0, m.y0)](r1 + VectorOffset(pitch, m.x0, m.y0), dst, 2 * pitch, 2 * pitch);
        p.field[Phase(m.x1, m.y1)](r1 + VectorOffset(pitch, m.x1, m.y1), dst + pitch, 2 * pitch, 2 * pitch);
    } else if (IsBi(m)) {
        // The first prediction into scratch, the second averaged with it.
        alignas(16) uint16_t a[64];
        p.luma[Phase(m.x0, m.y0)](r1 + VectorOffset(pitch, m.x0, m.y0), a, pitch, 8);
        p.lumaAverage[Phase(m.x1, m.y1)](p.ref2[k] + at + VectorOffset(pitch, m.x1, m.y1), a, dst, pitch, pitch);
    } else {
        const uint16_t* ref = m.ref2 == 1 ? p.ref2[k] + at : r1;
        p.luma[Phase(m.x0, m.y0)](ref + VectorOffset(pitch, m.x0, m.y0), dst, pitch, pitch);
    }
}

// Luma of 4:2:0 and 4:2:2 at offset at, with its left-edge smoothing where
// left holds.
[[gnu::always_inline]] inline void LumaBlock(const Pass& p, const MvRecord* r, ptrdiff_t at, bool left) {
    const MvRecord& m = *r;
    Predict8(p, 0, m, at);
    if (!left) return;
    const MvRecord& before = r[-1];
    const bool smooth = Diff(before.x0, m.x0) > 1 || (IsBi(m) && Diff(before.x1, m.x1) > 1);
    if (smooth) p.smoothVertical8(p.out[0] + at, p.pitch);
}

// Whether the block after m predicts as m does: one reference, the same
// one, and the same vector (so the same chroma vector). The pair is then
// one prediction per plane, and the second block's left edge is never
// smoothed (its vector differs by nothing from the one before).
inline bool SamePrediction(const MvRecord& m, const MvRecord& next) {
    return m.bi != 1 && next.bi != 1 && m.x0 == next.x0 && m.y0 == next.y0 && (m.ref2 == 1) == (next.ref2 == 1);
}

// Whether the block after m is bi-predicted with m's two vectors: the pair
// is then one prediction per plane from each reference, and the second
// block's left edge is never smoothed.
inline bool SameBiPrediction(const MvRecord& m, const MvRecord& next) {
    return IsBi(m) && IsBi(next) && m.x0 == next.x0 && m.y0 == next.y0 && m.x1 == next.x1 && m.y1 == next.y1;
}

// Luma of the pair of blocks at offset at, with the first's left-edge
// smoothing where left holds.
[[gnu::always_inline]] inline void LumaPair(const Pass& p, const MvRecord* r, ptrdiff_t at, bool left) {
    const MvRecord& m = *r;
    const uint16_t* ref = m.ref2 == 1 ? p.ref2[0] : p.ref1[0];
    p.lumaPair[Phase(m.x0, m.y0)](ref + at + VectorOffset(p.pitch, m.x0, m.y0), p.out[0] + at, p.pitch, p.pitch);
    if (left && Diff(r[-1].x0, m.x0) > 1) p.smoothVertical8(p.out[0] + at, p.pitch);
}

// Luma of the bi-predicted pair of blocks at offset at (the first
// prediction into scratch, the second averaged with it), with the first's
// left-edge smoothing where left holds.
[[gnu::always_inline]] inline void LumaBiPair(const Pass& p, const MvRecord* r, ptrdiff_t at, bool left) {
    const MvRecord& m = *r;
    const int pitch = p.pitch;
    alignas(32) uint16_t a[128];
    p.lumaPair[Phase(m.x0, m.y0)](p.ref1[0] + at + VectorOffset(pitch, m.x0, m.y0), a, pitch, 16);
    p.lumaPairAverage[Phase(m.x1, m.y1)](p.ref2[0] + at + VectorOffset(pitch, m.x1, m.y1), a, p.out[0] + at, pitch,
                                         pitch);
    if (left && (Diff(r[-1].x0, m.x0) > 1 || Diff(r[-1].x1, m.x1) > 1)) p.smoothVertical8(p.out[0] + at, pitch);
}

// The chroma vector of a block with one prediction (one vector, or the
// mean of a field pair's two), the reference it reads (1 or 2) and the
// values the smoothing compares with its neighbours' first vectors.
struct ChromaVector {
    int x, y, ref, testX, testY;
};
inline ChromaVector ChromaVectorOf(const MvRecord& m) {
    if (IsField(m))
        return {((m.x0 + m.x1) >> 2) + 0x2000, ((m.y0 + m.y1) >> 2) + 0x2000, 1, (m.x0 + m.x1) >> 1,
                (m.y0 + m.y1) >> 1};
    return {ChromaComponent(m.x0), ChromaComponent(m.y0), m.ref2 == 1 ? 2 : 1, m.x0, m.y0};
}

// The smoothing of a chroma block's edges after its prediction; c is its
// chroma vector.
template <int Halves, int Mask>
[[gnu::always_inline]] inline void ChromaSmooth(const Pass& p, const MvRecord* r, ptrdiff_t at, Edges e,
                                                const ChromaVector& c) {
    const int cp = p.chromaPitch;
    const bool left = e.left && Diff(r[-1].x0, c.testX) > 2;
    const bool above = e.above && Diff(r[-p.cols].y0, c.testY) > 2;
    if (!left && !above) return;
    for (int h = 0; h < Halves; ++h) {
        const ptrdiff_t half = at + static_cast<ptrdiff_t>(4 * h) * cp;
        if (left)
            for (int k = 1; k < 3; ++k)
                if (Mask & (1 << (k - 1))) p.smoothVertical4(p.out[k] + half, cp);
        if (above)
            for (int k = 1; k < 3; ++k)
                if (Mask & (1 << (k - 1))) p.smoothHorizontal4(p.out[k] + half, cp);
    }
}

// 4:2:0 (halves 1) and 4:2:2 (halves 2) chroma of the planes in Mask (1 U,
// 2 V) at offset at of the chroma planes. Both planes share the vector and
// the offset it gives; the smoothing runs in the format's order: per half,
// the left edges of U and V, then their upper edges.
template <int Halves, int Mask>
[[gnu::always_inline]] inline void ChromaBlock(const Pass& p, const MvRecord* r, ptrdiff_t at, Edges e) {
    const MvRecord& m = *r;
    const int cp = p.chromaPitch;
    const Pred16Kernel* kernels = Halves == 2 ? p.chroma4x8 : p.chroma4x4;
    const ChromaVector c = ChromaVectorOf(m);
    // 4:2:2 with both planes: one call predicts U and V.
    constexpr bool pair = Halves == 2 && Mask == 3;
    if (pair && IsBi(m)) {
        const int v2x = ChromaComponent(m.x1), v2y = ChromaComponent(m.y1);
        const ptrdiff_t o1 = at + VectorOffset(cp, c.x, c.y), o2 = at + VectorOffset(cp, v2x, v2y);
        // The first prediction into scratch, the second averaged with it.
        alignas(16) uint16_t a[64];
        p.chromaPair4x8[Phase(c.x, c.y)](p.ref1[1] + o1, p.ref1[2] + o1, a, a + 32, cp, 4);
        p.chromaPairAverage4x8[Phase(v2x, v2y)](p.ref2[1] + o2, p.ref2[2] + o2, a, p.out[1] + at, p.out[2] + at, cp,
                                                cp);
    } else if (pair) {
        const ptrdiff_t o = at + VectorOffset(cp, c.x, c.y);
        const uint16_t* const* refs = c.ref == 2 ? p.ref2 : p.ref1;
        p.chromaPair4x8[Phase(c.x, c.y)](refs[1] + o, refs[2] + o, p.out[1] + at, p.out[2] + at, cp, cp);
    } else if (IsBi(m)) {
        const int v2x = ChromaComponent(m.x1), v2y = ChromaComponent(m.y1);
        const Pred16Kernel k1 = kernels[Phase(c.x, c.y)], k2 = kernels[Phase(v2x, v2y)];
        const ptrdiff_t o1 = at + VectorOffset(cp, c.x, c.y), o2 = at + VectorOffset(cp, v2x, v2y);
        for (int k = 1; k < 3; ++k) {
            if (!(Mask & (1 << (k - 1)))) continue;
            alignas(16) uint16_t a[16 * Halves], b[16 * Halves];
            k1(p.ref1[k] + o1, a, cp, 4);
            k2(p.ref2[k] + o2, b, cp, 4);
            p.average4x4(p.out[k] + at, a, b, cp);
            if constexpr (Halves == 2) p.average4x4(p.out[k] + at + 4 * static_cast<ptrdiff_t>(cp), a + 16, b + 16, cp);
        }
    } else {
        const Pred16Kernel kernel = kernels[Phase(c.x, c.y)];
        const ptrdiff_t o = at + VectorOffset(cp, c.x, c.y);
        const uint16_t* const* refs = c.ref == 2 ? p.ref2 : p.ref1;
        if constexpr ((Mask & 1) != 0) kernel(refs[1] + o, p.out[1] + at, cp, cp);
        if constexpr ((Mask & 2) != 0) kernel(refs[2] + o, p.out[2] + at, cp, cp);
    }
    ChromaSmooth<Halves, Mask>(p, r, at, e, c);
}

// Both 4:2:2 chroma planes of the pair of blocks at offset at.
[[gnu::always_inline]] inline void ChromaPair(const Pass& p, const MvRecord* r, ptrdiff_t at) {
    const int cp = p.chromaPitch;
    const ChromaVector c = ChromaVectorOf(*r);
    const ptrdiff_t o = at + VectorOffset(cp, c.x, c.y);
    const uint16_t* const* refs = c.ref == 2 ? p.ref2 : p.ref1;
    p.chromaPair8x8[Phase(c.x, c.y)](refs[1] + o, refs[2] + o, p.out[1] + at, p.out[2] + at, cp, cp);
}

// Both 4:2:2 chroma planes of the bi-predicted pair of blocks at offset at:
// the first prediction into scratch, the second averaged with it.
[[gnu::always_inline]] inline void ChromaBiPair(const Pass& p, const MvRecord* r, ptrdiff_t at) {
    const MvRecord& m = *r;
    const int cp = p.chromaPitch;
    const int v1x = ChromaComponent(m.x0), v1y = ChromaComponent(m.y0);
    const int v2x = ChromaComponent(m.x1), v2y = ChromaComponent(m.y1);
    const ptrdiff_t o1 = at + VectorOffset(cp, v1x, v1y), o2 = at + VectorOffset(cp, v2x, v2y);
    alignas(32) uint16_t a[128];
    p.chromaPair8x8[Phase(v1x, v1y)](p.ref1[1] + o1, p.ref1[2] + o1, a, a + 64, cp, 8);
    p.chromaPairAverage8x8[Phase(v2x, v2y)](p.ref2[1] + o2, p.ref2[2] + o2, a, p.out[1] + at, p.out[2] + at, cp, cp);
}

// The output planes are mostly out of cache when a pass starts (they were
// last written a picture before), and the kernels wait on their stores:
// each output row of a block row is prefetched kOutputAhead samples ahead
// of the blocks, a cache line a row each time the blocks have covered one.
// On the 4:2:2 slice bench this shortens the passes by a tenth to a sixth;
// prefetching the references the same way gained nothing.
constexpr int kOutputAhead = 64;
constexpr int kLineSamples = 64 / sizeof(uint16_t);
[[gnu::always_inline]] inline void FetchOutputRows(const uint16_t* at, int pitch, int rows) {
    for (int k = 0; k < rows; ++k) __builtin_prefetch(at + kOutputAhead + static_cast<ptrdiff_t>(k) * pitch, 1);
}

// Block (bx, by) of 4:2:0 (halves 1) or 4:2:2 (halves 2): luma when
// WithLuma, the chroma planes of Mask.
template <int Halves, int Mask, bool WithLuma>
void SubsampledBlock(const Pass& p, const MvRecord* r, int bx, int by) {
    const Edges e = EdgesOf(r, bx, by, p.pitch);
    if constexpr (WithLuma) LumaBlock(p, r, static_cast<ptrdiff_t>(8 * by) * p.pitch + 8 * bx, e.left);
    if constexpr (Mask != 0)
        ChromaBlock<Halves, Mask>(p, r, static_cast<ptrdiff_t>(Halves * 4 * by) * p.chromaPitch + 4 * bx, e);
}

// The same over the blocks of one row of the field: the edge tests against
// the picture's left and upper borders and the row offsets taken once.
template <int Halves, int Mask, bool WithLuma>
void SubsampledRow(const Pass& p, const MvRecord* row, int by) {
    const bool hasAbove = by > 0;
    const ptrdiff_t lumaRow = static_cast<ptrdiff_t>(8 * by) * p.pitch;
    const ptrdiff_t chromaRow = static_cast<ptrdiff_t>(Halves * 4 * by) * p.chromaPitch;
    // Where two neighbours predict alike (one vector from the same
    // reference, or bi-predicted with the same two), one call per plane and
    // reference serves both (luma, and both planes of 4:2:2 chroma); the
    // second block then only has its edges smoothed.
    constexpr bool chromaPairs = Halves == 2 && Mask == 3;
    bool second = false;
    for (int c = 0; c < p.cols; ++c) {
        const MvRecord* r = row + c;
        const bool left = c > 0 && SameRefresh(*r, r[-1]);
        // With the block after: 0 alone, 1 one vector, 2 both vectors.
        int share = 0;
        if ((WithLuma || chromaPairs) && !second && c + 1 < p.cols) {
            if (r->bi != 1)
                share = SamePrediction(r[0], r[1]) ? 1 : 0;
            else
                share = SameBiPrediction(r[0], r[1]) ? 2 : 0;
        }
        if constexpr (WithLuma)
            if (c % (kLineSamples / 8) == 0) FetchOutputRows(p.out[0] + lumaRow + 8 * c, p.pitch, 8);
        if constexpr (Mask != 0)
            if (c % (kLineSamples / 4) == 0)
                for (int k = 1; k < 3; ++k)
                    if (Mask & (1 << (k - 1)))
                        FetchOutputRows(p.out[k] + chromaRow + 4 * c, p.chromaPitch, 4 * Halves);
        if constexpr (WithLuma) {
            if (share == 1)
                LumaPair(p, r, lumaRow + 8 * c, left);
            else if (share == 2)
                LumaBiPair(p, r, lumaRow + 8 * c, left);
            else if (!second)
                LumaBlock(p, r, lumaRow + 8 * c, left);
        }
        if constexpr (Mask != 0) {
            const Edges e{left, hasAbove && SameRefresh(*r, r[-p.cols])};
            const ptrdiff_t at = chromaRow + 4 * c;
            if (chromaPairs && (share != 0 || second)) {
                if (share == 1)
                    ChromaPair(p, r, at);
                else if (share == 2)
                    ChromaBiPair(p, r, at);
                ChromaSmooth<Halves, Mask>(p, r, at, e, ChromaVectorOf(*r));
            } else {
                ChromaBlock<Halves, Mask>(p, r, at, e);
            }
        }
        second = share != 0;
    }
}

// 4:4:4 planes in mask (1 Y, 2 U, 4 V): every plane as luma; one gate for
// all planes, which reads the record before the block also when only the
// upper edge is shared.
void Full444(const Pass& p, const MvRecord* r, int bx, int by, int mask) {
    const int pitch = p.pitch;
    const MvRecord& m = *r;
    const ptrdiff_t at = static_cast<ptrdiff_t>(8 * by) * pitch + 8 * bx;
    for (int k = 0; k < 3; ++k)
        if (mask & (1 << k)) Predict8(p, k, m, at);
    const Edges e = EdgesOf(r, bx, by, pitch);
    if (!e.left && !e.above) return;
    const MvRecord& before = r[-1];
    if (Diff(before.x0, m.x0) <= 1 && Diff(before.x1, m.x1) <= 1) return;
    if (e.left) {
        if (mask & 1) p.smoothVertical8(p.out[0] + at, pitch);
        for (int k = 1; k < 3; ++k)
            if (mask & (1 << k)) {
                p.smoothVertical4(p.out[k] + at, pitch);
                p.smoothVertical4(p.out[k] + at + 4 * pitch, pitch);
            }
    }
    if (e.above)
        for (int k = 1; k < 3; ++k)
            if (mask & (1 << k)) {
                p.smoothHorizontal4(p.out[k] + at, pitch);
                p.smoothHorizontal4(p.out[k] + at + 4, pitch);
            }
}

template <int Mask>
void FullRow(const Pass& p, const MvRecord* row, int by) {
    for (int c = 0; c < p.cols; ++c) Full444(p, row + c, c, by, Mask);
}

// The block handlers: one block from a pass of its own.
template <int Halves, int Mask, bool WithLuma>
void Subsampled(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    SubsampledBlock<Halves, Mask, WithLuma>(PassOf(o, f, p, p / 2), r, bx, by);
}
template <int Mask>
void Full(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full444(PassOf(o, f, p, p), r, bx, by, Mask);
}

void CompensateU420(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Subsampled<1, 1, false>(o, f, r, bx, by, p);
}
void CompensateV420(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Subsampled<1, 2, false>(o, f, r, bx, by, p);
}
void CompensateU422(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Subsampled<2, 1, false>(o, f, r, bx, by, p);
}
void CompensateV422(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Subsampled<2, 2, false>(o, f, r, bx, by, p);
}
void CompensateU444(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full<2>(o, f, r, bx, by, p);
}
void CompensateV444(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full<4>(o, f, r, bx, by, p);
}
void CompensateLuma420(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Subsampled<1, 0, true>(o, f, r, bx, by, p);
}
void CompensateLuma444(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full<1>(o, f, r, bx, by, p);
}

// Groups 2 to 5 by chroma format (4:2:0 and 4:2:2 luma are the same).
const CompensateHandler kHandlers[4][3] = {
    {CompensateU420, CompensateU422, CompensateU444},
    {CompensateV420, CompensateV422, CompensateV444},
    {CompensateBlock420, CompensateBlock422, CompensateBlock444},
    {CompensateLuma420, CompensateLuma420, CompensateLuma444},
};

// One block row of the planes in planes (1 Y, 2 U, 4 V; U and V together
// only where subsampled) by chroma format.
using RowRunner = void (*)(const Pass& p, const MvRecord* row, int by);
template <int Halves>
RowRunner SubsampledRunner(int planes) {
    switch (planes) {
        case 1: return SubsampledRow<1, 0, true>;  // luma alone is the same in both formats
        case 2: return SubsampledRow<Halves, 1, false>;
        case 4: return SubsampledRow<Halves, 2, false>;
        case 6: return SubsampledRow<Halves, 3, false>;
        default: return SubsampledRow<Halves, 3, true>;
    }
}
RowRunner RunnerOf(int chromaFormat, int planes) {
    if (chromaFormat == 0) return SubsampledRunner<1>(planes);
    if (chromaFormat == 1) return SubsampledRunner<2>(planes);
    switch (planes) {
        case 1: return FullRow<1>;
        case 2: return FullRow<2>;
        case 4: return FullRow<4>;
        default: return FullRow<7>;
    }
}

Pass SlicePass(const CSlice* s, const PictureSet& out) {
    return PassOf(out, {&s->pictureB, &s->secondReference}, s->width, s->chromaFormat == 2 ? s->width : s->width / 2);
}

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
    Subsampled<1, 3, true>(o, f, r, bx, by, p);
}
void CompensateBlock422(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Subsampled<2, 3, true>(o, f, r, bx, by, p);
}
void CompensateBlock444(const PictureSet& o, const CompensationRefs& f, const MvRecord* r, int bx, int by, int p) {
    Full<7>(o, f, r, bx, by, p);
}

CompensateHandler CompensationHandler(int group, int chromaFormat) {
    if (group < kCompensateU || group > kCompensateY || chromaFormat < 0 || chromaFormat > 2) return nullptr;
    return kHandlers[group - kCompensateU][chromaFormat];
}

CompensationRefs SliceRefs(const CSlice* s) { return {&s->pictureB, &s->secondReference}; }

int MotionCompensateRows(CSlice* s, const MvRecord* field, int firstRow, int endRow, const PictureSet& out) {
    const Pass pass = SlicePass(s, out);
    const RowRunner run = RunnerOf(s->chromaFormat, 7);
    for (int row = firstRow; row < endRow; ++row) {
        if (AbortSeen(s)) return 1;
        run(pass, field + static_cast<ptrdiff_t>(row) * pass.cols, row);
    }
    return 0;
}

int MotionCompensatePlanes(CSlice* s, const MvRecord* field, int firstRow, int endRow, const PictureSet& out,
                           int planes) {
    const Pass pass = SlicePass(s, out);
    // Both chroma planes of 4:2:0 and 4:2:2 in one pass, block by block:
    // neither plane's prediction or smoothing reads the other, so the
    // planes come out as from a pass each.
    const bool bothChroma = (planes & 6) == 6 && s->chromaFormat != 2;
    int stopped = 0;
    for (int p = 0; p < 3; ++p) {
        if (!(planes & (1 << p))) continue;
        if (bothChroma && p == 2) break;
        const RowRunner run = RunnerOf(s->chromaFormat, bothChroma && p == 1 ? 6 : 1 << p);
        for (int row = firstRow; row < endRow; ++row) {
            if (AbortSeen(s)) {
                stopped = 1;
                break;
            }
            run(pass, field + static_cast<ptrdiff_t>(row) * pass.cols, row);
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

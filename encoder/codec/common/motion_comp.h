#pragma once
// Motion-compensated prediction and the reference extension rows. Every
// decoder must build the same prediction to the bit: sample positions,
// rounding, the chroma vectors and the order of the edge smoothing are part
// of the coded format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/common/motion_kernels.h"
#include "encoder/codec/common/motion_record.h"
#include "encoder/codec/common/motion_traits.h"
#include "encoder/codec/common/slice_core.h"

namespace qvcodec {

struct PlaneSet {
    uint8_t* p[3];
};

namespace mc {

// Reference address and kernel index of a stored vector for a block at
// (bx, by): the half position lies between i and i + 1.
inline ptrdiff_t Offset(int pitch, int bx, int by, int vx, int vy, int* index) {
    const int ix = (vx >> 1) - 2048, hx = vx & 1;
    const int iy = (vy >> 1) - 2048, hy = vy & 1;
    *index = 3 - (hx + 2 * hy);
    return static_cast<ptrdiff_t>(by + iy + hy) * pitch + (bx + ix + hx);
}
inline const uint8_t* At(const uint8_t* plane, int pitch, int bx, int by, int vx, int vy, int* index) {
    return plane + Offset(pitch, bx, by, vx, vy, index);
}
inline int ChromaComponent(int v) { return (v >> 1) + 2048; }
inline bool SameRefresh(const MotionRecord& a, const MotionRecord& b) { return (a.refresh == 1) == (b.refresh == 1); }

template <class T>
void Luma8(const PlaneSet& pred, const PlaneSet refs[2], const MotionRecord& m, int bx, int by, int P, int plane) {
    uint8_t* dst = pred.p[plane] + static_cast<ptrdiff_t>(by) * P + bx;
    int k;
    if (m.bi && m.ref2) {
        alignas(16) uint8_t a[64], b[64];
        const uint8_t* s0 = At(refs[0].p[plane], P, bx, by, m.x0, m.y0, &k);
        T::Pred8x8(k)(s0, a, P, 8);
        const uint8_t* s1 = At(refs[1].p[plane], P, bx, by, m.x1, m.y1, &k);
        T::Pred8x8(k)(s1, b, P, 8);
        Kernel(codec::Average8x8, T::K())(dst, a, b, P);
    } else if (m.bi) {
        const uint8_t* s0 = At(refs[0].p[plane], P, bx, by, m.x0, m.y0, &k);
        T::Pred8x4(k)(s0, dst, 2 * P, 2 * P);
        const uint8_t* s1 = At(refs[0].p[plane], P, bx, by, m.x1, m.y1, &k);
        T::Pred8x4(k)(s1, dst + P, 2 * P, 2 * P);
    } else {
        const uint8_t* s = At(refs[m.ref2 ? 1 : 0].p[plane], P, bx, by, m.x0, m.y0, &k);
        T::Pred8x8(k)(s, dst, P, P);
    }
}

// One 4-wide chroma block of plane at (cx, cy), pitch Pc: 4 rows with
// pred (the 4x4 kernels), or the 8 rows of two 4x4 blocks stacked with the
// 4x8 kernels (both blocks take the same vector, so they are one
// prediction). The bi-predicted mean is taken per 4x4 block.
template <int Rows>
inline void Chroma4(const PlaneSet& pred, const PlaneSet refs[2], const MotionRecord& m, int cx, int cy, int Pc,
                    int plane, const PredKernel* pred4, AverageKernel average4) {
    uint8_t* dst = pred.p[plane] + static_cast<ptrdiff_t>(cy) * Pc + cx;
    int k;
    if (m.bi && m.ref2) {
        alignas(16) uint8_t a[4 * Rows], b[4 * Rows];
        const uint8_t* s0 = At(refs[0].p[plane], Pc, cx, cy, ChromaComponent(m.x0), ChromaComponent(m.y0), &k);
        pred4[k](s0, a, Pc, 4);
        const uint8_t* s1 = At(refs[1].p[plane], Pc, cx, cy, ChromaComponent(m.x1), ChromaComponent(m.y1), &k);
        pred4[k](s1, b, Pc, 4);
        for (int i = 0; i < Rows / 4; ++i) average4(dst + 4 * i * Pc, a + 16 * i, b + 16 * i, Pc);
    } else if (m.bi) {
        const uint8_t* s = At(refs[0].p[plane], Pc, cx, cy, (m.x1 >> 1) + 2048, ((m.y0 + m.y1) >> 2) + 2048, &k);
        pred4[k](s, dst, Pc, Pc);
    } else {
        const uint8_t* s =
            At(refs[m.ref2 ? 1 : 0].p[plane], Pc, cx, cy, ChromaComponent(m.x0), ChromaComponent(m.y0), &k);
        pred4[k](s, dst, Pc, Pc);
    }
}

inline int AbsDiff(int a, int b) { return a > b ? a - b : b - a; }

struct EdgeTests {
    bool L, T;
};
inline EdgeTests Edges(const MotionRecord* field, int idx, int column, int row, int cols) {
    const MotionRecord& m = field[idx];
    EdgeTests e;
    e.L = column > 0 && SameRefresh(m, field[idx - 1]);
    e.T = row > 0 && SameRefresh(m, field[idx - cols]);
    return e;
}

template <class T>
void SmoothLuma(const PlaneSet& pred, const MotionRecord* field, int idx, int column, int row, int cols, int P) {
    const MotionRecord& m = field[idx];
    const EdgeTests e = Edges(field, idx, column, row, cols);
    if (!e.L) return;
    const MotionRecord& left = field[idx - 1];
    bool smooth = AbsDiff(left.x0, m.x0) > 1;
    if (m.bi && m.ref2) smooth = smooth || AbsDiff(left.x1, m.x1) > 1;
    if (smooth) Kernel(codec::SmoothLumaVerticalEdge, T::K())(pred.p[0] + static_cast<ptrdiff_t>(8 * row) * P + 8 * column, P);
}

// 4:2:0 and 4:2:2 chroma edges of one plane; blocks of 4 rows at cy.
template <class T>
void SmoothChroma(const PlaneSet& pred, const MotionRecord* field, int idx, int column, int row, int cols, int Pc,
                  int plane, int blocks, int cy) {
    const MotionRecord& m = field[idx];
    const EdgeTests e = Edges(field, idx, column, row, cols);
    const bool fieldMode = m.bi && !m.ref2;
    const int X = fieldMode ? m.x1 : m.x0;
    const int Y = fieldMode ? (m.y0 + m.y1) >> 1 : m.y0;
    const bool left = e.L && AbsDiff(field[idx - 1].x0, X) > 2;
    const bool top = e.T && AbsDiff(field[idx - cols].y0, Y) > 2;
    for (int b = 0; b < blocks; ++b) {
        uint8_t* p = pred.p[plane] + static_cast<ptrdiff_t>(cy + 4 * b) * Pc + 4 * column;
        if (left) SmoothChromaVerticalEdge(p, Pc);
        if (top) Kernel(codec::SmoothHorizontalEdge4, T::K())(p, Pc);
    }
}

}  // namespace mc

template <class Slice>
struct CompensationRefs {
    PlaneSet pred;
    PlaneSet refs[2];
    static CompensationRefs Of(Slice* s) {
        using T = MotionTraits<Slice>;
        CompensationRefs r;
        for (int p = 0; p < 3; ++p) {
            r.pred.p[p] = T::Pred(s, p);
            r.refs[0].p[p] = T::Ref(s, 0, p);
            r.refs[1].p[p] = T::Ref(s, 1, p);
        }
        return r;
    }
};

// One block's planes selected by planeBits (1 luma, 2 Cb, 4 Cr), then its
// edge smoothing in the format's order.
// Inlined into the row loops: called once per block and plane, its call
// costs as much as a chroma block's prediction.
template <class Slice>
[[gnu::always_inline]] inline void CompensateBlockPlanes(Slice* s, const CompensationRefs<Slice>& r,
                                                         const MotionRecord* field, int column, int row,
                                                         int planeBits) {
    using T = MotionTraits<Slice>;
    const int P = s->width, cols = s->width / 8;
    const int idx = row * cols + column;
    const MotionRecord& m = field[idx];
    if (s->chromaFormat == 2) {
        for (int pl = 0; pl < 3; ++pl)
            if (planeBits & (1 << pl)) mc::Luma8<T>(r.pred, r.refs, m, 8 * column, 8 * row, P, pl);
        const mc::EdgeTests e = mc::Edges(field, idx, column, row, cols);
        if (!e.L && !e.T) return;
        const MotionRecord& left = field[idx - 1];
        if (mc::AbsDiff(left.x0, m.x0) <= 1 && mc::AbsDiff(left.x1, m.x1) <= 1) return;
        const ptrdiff_t at = static_cast<ptrdiff_t>(8 * row) * P + 8 * column;
        if (e.L) {
            if (planeBits & 1) Kernel(codec::SmoothLumaVerticalEdge, T::K())(r.pred.p[0] + at, P);
            for (int pl = 1; pl < 3; ++pl)
                if (planeBits & (1 << pl)) {
                    SmoothChromaVerticalEdge(r.pred.p[pl] + at, P);
                    SmoothChromaVerticalEdge(r.pred.p[pl] + at + 4 * P, P);
                }
        }
        if (e.T)
            for (int pl = 1; pl < 3; ++pl)
                if (planeBits & (1 << pl)) {
                    Kernel(codec::SmoothHorizontalEdge4, T::K())(r.pred.p[pl] + at, P);
                    Kernel(codec::SmoothHorizontalEdge4, T::K())(r.pred.p[pl] + at + 4, P);
                }
        return;
    }
    const int Pc = P / 2;
    const PredKernel* pred4 = T::Pred4x4Array();
    const AverageKernel average4 = Kernel(codec::Average4x4, T::K());
    if (planeBits & 1) {
        mc::Luma8<T>(r.pred, r.refs, m, 8 * column, 8 * row, P, 0);
        mc::SmoothLuma<T>(r.pred, field, idx, column, row, cols, P);
    }
    const int blocks = s->chromaFormat == 1 ? 2 : 1;
    const int cy = s->chromaFormat == 1 ? 8 * row : 4 * row;
    for (int pl = 1; pl < 3; ++pl) {
        if (!(planeBits & (1 << pl))) continue;
        if (blocks == 2) mc::Chroma4<8>(r.pred, r.refs, m, 4 * column, cy, Pc, pl, T::Pred4x8Array(), average4);
        else mc::Chroma4<4>(r.pred, r.refs, m, 4 * column, cy, Pc, pl, pred4, average4);
        mc::SmoothChroma<T>(r.pred, field, idx, column, row, cols, Pc, pl, blocks, cy);
    }
}

// One block in all planes (used by the 16x16 search to build the prediction
// as it goes).
template <class Slice>
void CompensateBlock(Slice* s, const MotionRecord* field, int column, int row) {
    CompensateBlockPlanes(s, CompensationRefs<Slice>::Of(s), field, column, row, 7);
}

namespace mc {

// Records that give the same prediction: vectors, bi and ref2 equal.
inline bool SamePrediction(const MotionRecord& a, const MotionRecord& b) {
    return std::memcmp(&a, &b, offsetof(MotionRecord, refresh)) == 0;
}

// The phases argument of the two-reference kernels from the prediction
// kernels' indices (3 - phase) of the two vectors.
inline int BiPhases(int first, int second) { return 15 - first - 4 * second; }

// The row loops of one plane take what every block reads once per job: the
// kernel calls between blocks would otherwise have the compiler fetch the
// planes, the pitch and the kernels again from the context and from the
// (writable) kernel tables for each block. Per block they do what
// CompensateBlockPlanes does for that plane, in the same order.
template <class Slice>
struct LumaRows {
    using T = MotionTraits<Slice>;
    uint8_t* pred;
    const uint8_t* ref[2];
    int P, cols;
    PredKernel pred8x8[4], pred8x4[4], pred16x16[4];
    BiPredKernel biPred8, biPred16;
    EdgeSmoothKernel smooth;

    explicit LumaRows(Slice* s)
        : pred(T::Pred(s, 0)),
          ref{T::Ref(s, 0, 0), T::Ref(s, 1, 0)},
          P(s->width),
          cols(s->width / 8),
          biPred8(Kernel(codec::BiPred8x8, T::K())),
          biPred16(Kernel(codec::BiPred16x16, T::K())),
          smooth(Kernel(codec::SmoothLumaVerticalEdge, T::K())) {
        for (int i = 0; i < 4; ++i) {
            pred8x8[i] = T::Pred8x8(i);
            pred8x4[i] = T::Pred8x4(i);
            pred16x16[i] = T::Pred16x16(i);
        }
    }

    [[gnu::always_inline]] void Block(const MotionRecord* field, int column, int row) const {
        const int idx = row * cols + column, bx = 8 * column, by = 8 * row;
        const MotionRecord& m = field[idx];
        uint8_t* dst = pred + static_cast<ptrdiff_t>(by) * P + bx;
        int k;
        if (m.bi && m.ref2) {
            int k1;
            const uint8_t* s0 = At(ref[0], P, bx, by, m.x0, m.y0, &k);
            const uint8_t* s1 = At(ref[1], P, bx, by, m.x1, m.y1, &k1);
            biPred8(s0, s1, dst, P, P, BiPhases(k, k1));
        } else if (m.bi) {
            const uint8_t* s0 = At(ref[0], P, bx, by, m.x0, m.y0, &k);
            pred8x4[k](s0, dst, 2 * P, 2 * P);
            const uint8_t* s1 = At(ref[0], P, bx, by, m.x1, m.y1, &k);
            pred8x4[k](s1, dst + P, 2 * P, 2 * P);
        } else {
            const uint8_t* s = At(ref[m.ref2 ? 1 : 0], P, bx, by, m.x0, m.y0, &k);
            pred8x8[k](s, dst, P, P);
        }
        Smooth(field, idx, column, dst);
    }

    [[gnu::always_inline]] void Smooth(const MotionRecord* field, int idx, int column, uint8_t* dst) const {
        const MotionRecord& m = field[idx];
        if (column == 0 || !SameRefresh(m, field[idx - 1])) return;
        const MotionRecord& left = field[idx - 1];
        bool smoothed = AbsDiff(left.x0, m.x0) > 1;
        if (m.bi && m.ref2) smoothed = smoothed || AbsDiff(left.x1, m.x1) > 1;
        if (smoothed) smooth(dst, P);
    }

    // A 2x2 group whose four blocks share their vectors (16x16 motion) at
    // its top-left block (column, row), from one reference or from both
    // (not the field form, whose halves take alternate lines).
    bool Whole(const MotionRecord* field, int column, int row) const {
        const MotionRecord* m = field + row * cols + column;
        return (!m->bi || m->ref2) && SamePrediction(m[0], m[1]) && SamePrediction(m[0], m[cols]) &&
               SamePrediction(m[0], m[cols + 1]);
    }

    // The nine rows of the second reference a block at (bx, by) reads at
    // vector (vx, vy), from the row above its first (which a vertical half
    // reads), in the 64-byte column of its last sample; column holds the
    // column last asked for, so that neighbours reading the same lines ask
    // once.
    [[gnu::always_inline]] void FetchSecond(int bx, int by, int vx, int vy, int* column) const {
        const int x = bx + (vx >> 1) - 2048 + (vx & 1) + 7;
        if ((x >> 6) == *column) return;
        *column = x >> 6;
        const uint8_t* p = ref[1] + static_cast<ptrdiff_t>(by + (vy >> 1) - 2048 + (vy & 1) - 1) * P + x;
        for (int i = 0; i < 9; ++i) __builtin_prefetch(p + static_cast<ptrdiff_t>(i) * P, 0, 2);
    }

    // The prediction lines of block row row, asked for (into the second
    // level cache) before the kernels' stores reach them: written a picture
    // ago, they have left the near caches. And the second reference's lines
    // the row reads, for every fourth block (its neighbours' vectors mostly
    // read the same lines): the two-reference kernels waited on those most,
    // the older picture's lines being the further from the near caches
    // (asking for the first reference's as well gained no more, at twice
    // the fetches). Out of line for the reason ChromaRows::FetchRow is.
    [[gnu::noinline]] void FetchPredictionRow(const MotionRecord* field, int row) const {
        asm volatile("");
        const MotionRecord* line = field + row * cols;
        int column = INT32_MIN;
        for (int c = 0; c < cols; c += 4) {
            const MotionRecord& m = line[c];
            if (!m.ref2) continue;
            if (m.bi) FetchSecond(8 * c, 8 * row, m.x1, m.y1, &column);
            else FetchSecond(8 * c, 8 * row, m.x0, m.y0, &column);
        }
        for (int i = 0; i < 8; ++i)
            for (int x = 0; x < P; x += 64)
                __builtin_prefetch(pred + static_cast<ptrdiff_t>(8 * row + i) * P + x, 1, 2);
    }

    // Rows [firstRow, endRow) run here. A whole group, both its block rows
    // among them, is predicted as one 16x16 block in its top row; its left
    // blocks are smoothed in their own rows (the right ones share their
    // vectors, so their left edges never are). Smoothing stays within a
    // block's own row, so this gives what block by block does.
    void Run(const MotionRecord* field, int row, int firstRow, int endRow) const {
        const bool top = !(row & 1) && row + 1 < endRow;
        const bool bottom = (row & 1) && row - 1 >= firstRow;
        const int groupRow = bottom ? row - 1 : row;
        if (row == firstRow) FetchPredictionRow(field, row);
        if (row + 1 < endRow) FetchPredictionRow(field, row + 1);
        for (int c = 0; c < cols; ++c) {
            if ((top || bottom) && !(c & 1) && c + 1 < cols && Whole(field, c, groupRow)) {
                const int idx = row * cols + c;
                uint8_t* dst = pred + static_cast<ptrdiff_t>(8 * row) * P + 8 * c;
                if (top) {
                    const MotionRecord& m = field[idx];
                    int k;
                    if (m.bi) {
                        int k1;
                        const uint8_t* s0 = At(ref[0], P, 8 * c, 8 * row, m.x0, m.y0, &k);
                        const uint8_t* s1 = At(ref[1], P, 8 * c, 8 * row, m.x1, m.y1, &k1);
                        biPred16(s0, s1, dst, P, P, BiPhases(k, k1));
                    } else {
                        const uint8_t* s = At(ref[m.ref2 ? 1 : 0], P, 8 * c, 8 * row, m.x0, m.y0, &k);
                        pred16x16[k](s, dst, P, P);
                    }
                }
                Smooth(field, idx, c++, dst);
                continue;
            }
            Block(field, c, row);
        }
    }
};

// 4:2:0 (Rows 4) and 4:2:2 (Rows 8, two 4x4 blocks stacked) chroma of
// Planes planes from firstPlane. Cb and Cr take the same vector at the same
// offsets and the same edge tests, so with both planes a block's addresses
// and tests are worked out once for the two. In 4:2:2 the two blocks of a
// macroblock column pair that share a vector (16x16 motion) are predicted
// as one 8x8 block; their edge smoothing follows in block order, which
// gives what block by block does, as a block's smoothing reaches no sample
// of the block to its right.
template <class Slice, int Rows, int Planes = 1>
struct ChromaRows {
    using T = MotionTraits<Slice>;
    uint8_t* pred[Planes];
    const uint8_t* ref[2][Planes];
    int Pc, cols;
    PredKernel pred4[4], pred8[4];
    AverageKernel average4;  // of a whole 4-wide block
    BiPredKernel biPred8, biPred16;
    EdgeSmoothKernel smoothTop;

    ChromaRows(Slice* s, int firstPlane)
        : Pc(s->width / 2),
          cols(s->width / 8),
          average4(Rows == 8 ? Kernel(codec::Average4x8, T::K()) : Kernel(codec::Average4x4, T::K())),
          biPred8(Kernel(codec::ChromaBiPred8x8, T::K())),
          biPred16(Kernel(codec::ChromaBiPred8x16, T::K())),
          smoothTop(Kernel(codec::SmoothHorizontalEdge4, T::K())) {
        for (int i = 0; i < Planes; ++i) {
            pred[i] = T::Pred(s, firstPlane + i);
            ref[0][i] = T::Ref(s, 0, firstPlane + i);
            ref[1][i] = T::Ref(s, 1, firstPlane + i);
        }
        const PredKernel* kernels = Rows == 8 ? T::Pred4x8Array() : T::Pred4x4Array();
        for (int i = 0; i < 4; ++i) pred4[i] = kernels[i];
        pred8[0] = Kernel(codec::ChromaPredHV8x8, T::K());
        pred8[1] = Kernel(codec::ChromaPredV8x8, T::K());
        pred8[2] = Kernel(codec::ChromaPredH8x8, T::K());
        pred8[3] = Kernel(codec::Copy8x8, T::K());
    }

    // The prediction of a block W samples wide at (cx, cy); a and b hold
    // a 4-wide bi-predicted block's two predictions (an 8-wide one's are
    // made and averaged by one kernel).
    template <int W>
    [[gnu::always_inline]] void Predict(const MotionRecord& m, int cx, int cy, const PredKernel* kernels, uint8_t* a,
                                        uint8_t* b) const {
        const ptrdiff_t at = static_cast<ptrdiff_t>(cy) * Pc + cx;
        int k;
        if (m.bi && m.ref2) {
            int k1;
            const ptrdiff_t s0 = Offset(Pc, cx, cy, ChromaComponent(m.x0), ChromaComponent(m.y0), &k);
            const ptrdiff_t s1 = Offset(Pc, cx, cy, ChromaComponent(m.x1), ChromaComponent(m.y1), &k1);
            for (int pl = 0; pl < Planes; ++pl) {
                if constexpr (W == 8) {
                    biPred8(ref[0][pl] + s0, ref[1][pl] + s1, pred[pl] + at, Pc, Pc, BiPhases(k, k1));
                } else {
                    kernels[k](ref[0][pl] + s0, a, Pc, W);
                    kernels[k1](ref[1][pl] + s1, b, Pc, W);
                    average4(pred[pl] + at, a, b, Pc);
                }
            }
        } else if (m.bi) {
            const ptrdiff_t s = Offset(Pc, cx, cy, (m.x1 >> 1) + 2048, ((m.y0 + m.y1) >> 2) + 2048, &k);
            for (int pl = 0; pl < Planes; ++pl) kernels[k](ref[0][pl] + s, pred[pl] + at, Pc, Pc);
        } else {
            const ptrdiff_t s = Offset(Pc, cx, cy, ChromaComponent(m.x0), ChromaComponent(m.y0), &k);
            const int r = m.ref2 ? 1 : 0;
            for (int pl = 0; pl < Planes; ++pl) kernels[k](ref[r][pl] + s, pred[pl] + at, Pc, Pc);
        }
    }

    // The edge tests of SmoothChroma; most blocks smooth neither edge. line
    // and above are the block row's records and the row's above (null in
    // the top row), taken once a row. A block after one with the same
    // prediction (LeftSame) and not in field mode compares its vector with
    // itself on the left, which never smooths.
    template <bool LeftSame = false>
    [[gnu::always_inline]] void Smooth(const MotionRecord* line, const MotionRecord* above, int column,
                                       int row) const {
        const MotionRecord& m = line[column];
        const bool fieldMode = m.bi && !m.ref2;
        const int X = fieldMode ? m.x1 : m.x0;
        const int Y = fieldMode ? (m.y0 + m.y1) >> 1 : m.y0;
        bool left = false;
        if (!LeftSame || fieldMode)
            left = column > 0 && SameRefresh(m, line[column - 1]) && AbsDiff(line[column - 1].x0, X) > 2;
        const bool top = above && SameRefresh(m, above[column]) && AbsDiff(above[column].y0, Y) > 2;
        if (!left && !top) return;
        const ptrdiff_t at = static_cast<ptrdiff_t>(Rows * row) * Pc + 4 * column;
        for (int pl = 0; pl < Planes; ++pl)
            for (int i = 0; i < Rows / 4; ++i) {
                uint8_t* p = pred[pl] + at + static_cast<ptrdiff_t>(4 * i) * Pc;
                if (left) SmoothChromaVerticalEdge(p, Pc);
                if (top) smoothTop(p, Pc);
            }
    }

    // The rows a block's source reads (one above for a vertical half), in
    // the 64-byte column of its last sample; the column before was asked
    // for with the blocks before it.
    [[gnu::always_inline]] void FetchColumn(int r, int x, int y) const {
        for (int pl = 0; pl < Planes; ++pl) {
            const uint8_t* p = ref[r][pl] + static_cast<ptrdiff_t>(y) * Pc + x;
            for (int i = 0; i < Rows + 1; ++i) __builtin_prefetch(p + static_cast<ptrdiff_t>(i) * Pc, 0, 2);
        }
    }
    // columns holds the column each reference last asked for, so that
    // neighbours reading the same lines ask once.
    [[gnu::always_inline]] void FetchAhead(const MotionRecord& m, int cx, int cy, int* columns) const {
        auto fetch = [&](int r, int vx, int vy) {
            const int x = cx + (vx >> 1) - 2048 + (vx & 1) + 3;  // the block's last column
            if ((x >> 6) == columns[r]) return;
            columns[r] = x >> 6;
            FetchColumn(r, x, cy + (vy >> 1) - 2048 + (vy & 1) - 1);
        };
        if (m.bi && m.ref2) {
            fetch(0, ChromaComponent(m.x0), ChromaComponent(m.y0));
            fetch(1, ChromaComponent(m.x1), ChromaComponent(m.y1));
        } else if (m.bi) {
            fetch(0, (m.x1 >> 1) + 2048, ((m.y0 + m.y1) >> 2) + 2048);
        } else {
            fetch(m.ref2 ? 1 : 0, ChromaComponent(m.x0), ChromaComponent(m.y0));
        }
    }

    // The chroma references were last read a picture ago, and the
    // two-reference kernels' first loads of a line waited for it (a third
    // of their samples sat on them). A row's lines are asked for, into the
    // second-level cache, while the row above is predicted; every eighth
    // block stands for its neighbours, whose vectors mostly read the same
    // lines. Asked for from the row loop itself, a block a few columns on,
    // the loop's extra registers cost about what the loads saved. The
    // empty volatile statement is an effect of its own: GCC takes a
    // function of prefetches alone for one without effects and drops its
    // calls.
    [[gnu::noinline]] void FetchRow(const MotionRecord* field, int row) const {
        asm volatile("");
        const MotionRecord* line = field + row * cols;
        int columns[2] = {INT32_MIN, INT32_MIN};
        for (int c = 0; c < cols; c += 8) FetchAhead(line[c], 4 * c, Rows * row, columns);
        // The row's prediction lines too, for writing: written a picture
        // ago, they have left the near caches as well.
        for (int pl = 0; pl < Planes; ++pl)
            for (int i = 0; i < Rows; ++i)
                for (int x = 0; x < Pc; x += 64)
                    __builtin_prefetch(pred[pl] + static_cast<ptrdiff_t>(Rows * row + i) * Pc + x, 1, 2);
    }

    // Both references' 4:2:2 prediction of a 16x16 group's column pair at
    // (cx, cy), its two block rows in one call.
    [[gnu::always_inline]] void PredictGroup(const MotionRecord& m, int cx, int cy) const {
        int k, k1;
        const ptrdiff_t at = static_cast<ptrdiff_t>(cy) * Pc + cx;
        const ptrdiff_t s0 = Offset(Pc, cx, cy, ChromaComponent(m.x0), ChromaComponent(m.y0), &k);
        const ptrdiff_t s1 = Offset(Pc, cx, cy, ChromaComponent(m.x1), ChromaComponent(m.y1), &k1);
        for (int pl = 0; pl < Planes; ++pl)
            biPred16(ref[0][pl] + s0, ref[1][pl] + s1, pred[pl] + at, Pc, Pc, BiPhases(k, k1));
    }

    // In 4:2:2 a column pair of a two-reference 16x16 group, both its block
    // rows among [firstRow, endRow), is predicted in its top row; its
    // smoothing stays in block order in each row. That gives what row by
    // row does, as a row's smoothing rewrites no line of the row below (the
    // top edge of a block's lower 4x4 reaches its line 6).
    void Run(const MotionRecord* field, int row, int firstRow, int endRow) const {
        if (row == firstRow) FetchRow(field, row);
        if (row + 1 < endRow) FetchRow(field, row + 1);
        alignas(16) uint8_t a[4 * Rows], b[4 * Rows];
        const MotionRecord* line = field + row * cols;
        const MotionRecord* above = row > 0 ? line - cols : nullptr;
        const bool top = Rows == 8 && !(row & 1) && row + 1 < endRow;
        const bool bottom = Rows == 8 && (row & 1) && row - 1 >= firstRow;
        const MotionRecord* partner = top ? line + cols : (bottom ? line - cols : line);  // the group's other row
        for (int c = 0; c < cols; ++c) {
            if (Rows == 8 && !(c & 1) && c + 1 < cols && SamePrediction(line[c], line[c + 1])) {
                const MotionRecord& m = line[c];
                if ((top || bottom) && m.bi && m.ref2 && SamePrediction(m, partner[c]) &&
                    SamePrediction(m, partner[c + 1])) {
                    if (bottom) {
                        // The row above is the group's top, of the same
                        // vectors: neither block's top edge smooths (its
                        // vertical components differ by none), and the
                        // right block's left edge faces its own vector.
                        Smooth(line, nullptr, c, row);
                        ++c;
                        continue;
                    }
                    PredictGroup(m, 4 * c, Rows * row);
                } else {
                    Predict<8>(m, 4 * c, Rows * row, pred8, a, b);
                }
                Smooth(line, above, c, row);
                Smooth<true>(line, above, ++c, row);
                continue;
            }
            Predict<4>(line[c], 4 * c, Rows * row, pred4, a, b);
            Smooth(line, above, c, row);
        }
    }
};

template <class Rows, class Slice>
int CompensateRowsOf(Slice* s, const Rows& rows, const MotionRecord* field, int firstRow, int endRow) {
    for (int row = firstRow; row < endRow; ++row) {
        if (SliceAbortRequested(s)) return s->abortRequest;
        rows.Run(field, row, firstRow, endRow);
    }
    return 0;
}

}  // namespace mc

// Block rows [firstRow, endRow) of the planes in planeBits, plane by plane;
// returns the abort value when a stop was asked before a row.
template <class Slice>
int CompensatePlanesJob(Slice* s, const MotionRecord* field, int firstRow, int endRow, int planeBits) {
    if (s->chromaFormat == 2) {
        // 4:4:4 smooths its planes by tests shared between them.
        const CompensationRefs<Slice> r = CompensationRefs<Slice>::Of(s);
        const int cols = s->width / 8;
        for (int bit = 1; bit <= 4; bit <<= 1) {
            if (!(planeBits & bit)) continue;
            for (int row = firstRow; row < endRow; ++row) {
                if (SliceAbortRequested(s)) return s->abortRequest;
                for (int c = 0; c < cols; ++c) CompensateBlockPlanes(s, r, field, c, row, bit);
            }
        }
        return 0;
    }
    if (planeBits & 1) {
        if (const int stop = mc::CompensateRowsOf(s, mc::LumaRows<Slice>(s), field, firstRow, endRow)) return stop;
    }
    if ((planeBits & 6) == 6) {
        return s->chromaFormat == 1
                   ? mc::CompensateRowsOf(s, mc::ChromaRows<Slice, 8, 2>(s, 1), field, firstRow, endRow)
                   : mc::CompensateRowsOf(s, mc::ChromaRows<Slice, 4, 2>(s, 1), field, firstRow, endRow);
    }
    for (int plane = 1; plane < 3; ++plane) {
        if (!(planeBits & (1 << plane))) continue;
        const int stop = s->chromaFormat == 1
                             ? mc::CompensateRowsOf(s, mc::ChromaRows<Slice, 8>(s, plane), field, firstRow, endRow)
                             : mc::CompensateRowsOf(s, mc::ChromaRows<Slice, 4>(s, plane), field, firstRow, endRow);
        if (stop) return stop;
    }
    return 0;
}

// The planes are independent, so plane by plane gives what block by block
// does.
template <class Slice>
int MotionCompensateRows(Slice* s, const MotionRecord* field, int firstRow, int endRow) {
    return CompensatePlanesJob(s, field, firstRow, endRow, 7);
}

template <class Slice>
struct PlaneJobArg {
    Slice* s;
    int planeBits;
    int (*extra)(Slice*);  // the field coder run beside the planes, or null
    int result;
};

template <class Slice>
int PlaneJob(PlaneJobArg<Slice>* a) {
    if (a->extra) return a->result = a->extra(a->s);
    using T = MotionTraits<Slice>;
    if (a->planeBits == 7) return a->result = T::CompensateRows(a->s, 0, a->s->height / 8);
    return a->result = T::CompensatePlanes(a->s, 0, a->s->height / 8, a->planeBits);
}

// The prediction of the whole picture: in one pass without workers, else
// luma and chroma as parallel jobs of whole planes (each plane's rows stay
// in order, as its edge smoothing needs).
template <class Slice>
void MotionCompensatePicture(Slice* s) {
    if (s->workerCount <= 0) {
        MotionTraits<Slice>::CompensateRows(s, 0, s->height / 8);
        return;
    }
    PlaneJobArg<Slice> args[3];
    int n;
    if (s->workerCount <= 2 && s->chromaFormat != 2) {
        args[0] = {s, 1, nullptr, 0};
        args[1] = {s, 6, nullptr, 0};
        n = 2;
    } else {
        args[0] = {s, 1, nullptr, 0};
        args[1] = {s, 2, nullptr, 0};
        args[2] = {s, 4, nullptr, 0};
        n = 3;
    }
    RunMotionJobs(args, n, &PlaneJob<Slice>);
}

// Extension rows of one plane pair: rows -1..-n above, H..H+n-1 below.
namespace pad {
inline void Mirror(uint8_t* plane, int pitch, int H, int n, bool top) {
    for (int k = 1; k <= n; ++k) {
        if (top) std::memcpy(plane - static_cast<ptrdiff_t>(k) * pitch, plane + static_cast<ptrdiff_t>(k) * pitch, pitch);
        else
            std::memcpy(plane + static_cast<ptrdiff_t>(H - 1 + k) * pitch,
                        plane + static_cast<ptrdiff_t>(H - 1 - k) * pitch, pitch);
    }
}
// Rows -k from the slice above's rows H - k, H being this slice's height
// (as every decoder takes them, also when the slice above is of another
// height). A slice taller than the one above would read past that slice's
// picture: it mirrors instead.
inline void FromAbove(uint8_t* plane, const uint8_t* above, int pitch, int H, int aboveHeight, int n) {
    if (H > aboveHeight) {
        Mirror(plane, pitch, H, n, true);
        return;
    }
    for (int k = 1; k <= n; ++k)
        std::memcpy(plane - static_cast<ptrdiff_t>(k) * pitch, above + static_cast<ptrdiff_t>(H - k) * pitch, pitch);
}
// Rows H - 1 + k from the slice below's rows k - 1.
inline void FromBelow(uint8_t* plane, const uint8_t* below, int pitch, int H, int n) {
    for (int k = 1; k <= n; ++k)
        std::memcpy(plane + static_cast<ptrdiff_t>(H - 1 + k) * pitch, below + static_cast<ptrdiff_t>(k - 1) * pitch,
                    pitch);
}
}  // namespace pad

// Whether this frame's padding writes the rows above reference ref's planes
// (0 the first, 1 the second): the rule of both paddings in one place, since
// a frame keeps what the padding is about to write there (to put it back if
// the frame is dropped) and only that.
template <class Slice>
bool PadsRowsAbove(Slice* s, int ref) {
    if (ref == 0) return !s->lastRefIntra;
    Slice* up = MotionTraits<Slice>::Above(s);
    return s->lastRefIntra || s->prevLastRefIntra || (s->secondRefInUse && up && up->height >= 64 && up->lastRefIntra);
}

template <class Slice>
void PadReferenceLuma(Slice* s) {
    using T = MotionTraits<Slice>;
    const int P = s->width, H = s->height;
    Slice* up = T::Above(s);
    Slice* down = T::Below(s);
    const bool upOk = up && up->height >= 64, downOk = down && down->height >= 64;
    if (PadsRowsAbove(s, 0)) {
        uint8_t* y = T::Ref(s, 0, 0);
        if (upOk) pad::FromAbove(y, T::Ref(up, 0, 0), P, H, up->height, 31);
        else pad::Mirror(y, P, H, 31, true);
        if (downOk) pad::FromBelow(y, T::Ref(down, 0, 0), P, H, 31);
        else pad::Mirror(y, P, H, 31, false);
    }
    const bool always = s->lastRefIntra || s->prevLastRefIntra;
    if (PadsRowsAbove(s, 1)) {
        uint8_t* y = T::Ref(s, 1, 0);
        if (upOk) pad::FromAbove(y, T::Ref(up, 1, 0), P, H, up->height, 31);
        else pad::Mirror(y, P, H, 31, true);
    }
    if (always || (s->secondRefInUse && downOk && down->lastRefIntra)) {
        uint8_t* y = T::Ref(s, 1, 0);
        if (downOk) pad::FromBelow(y, T::Ref(down, 1, 0), P, H, 31);
        else pad::Mirror(y, P, H, 31, false);
    }
}

template <class Slice>
void PadReferenceChroma(Slice* s, uint8_t* firstCb, uint8_t* firstCr) {
    using T = MotionTraits<Slice>;
    const int P = s->width;
    const int Pc = s->chromaFormat == 2 ? P : P / 2;
    const int Hc = s->chromaFormat == 0 ? s->height / 2 : s->height;
    const int n = Hc == s->height ? 31 : 15;
    Slice* up = T::Above(s);
    Slice* down = T::Below(s);
    const bool upOk = up && up->height >= 64, downOk = down && down->height >= 64;
    auto chromaHeight = [](Slice* o) { return o->chromaFormat == 0 ? o->height / 2 : o->height; };
    uint8_t* first[2] = {firstCb, firstCr};
    if (PadsRowsAbove(s, 0)) {
        for (int c = 0; c < 2; ++c) {
            uint8_t* pl = first[c];
            if (upOk) pad::FromAbove(pl, T::Ref(up, 0, 1 + c), Pc, Hc, chromaHeight(up), n);
            else pad::Mirror(pl, Pc, Hc, n, true);
            if (!downOk) {
                pad::Mirror(pl, Pc, Hc, n, false);
            } else if (s->refreshActive) {
                pad::FromBelow(pl, T::Ref(down, 0, 1 + c), Pc, Hc, n);
            } else {
                // Rows at a luma-pitch step: the slice below's chroma rows 1,
                // 3, 5, ... for 4:2:0 and 4:2:2, its rows 0, 1, 2, ... for 4:4:4.
                const uint8_t* src = T::Ref(down, 0, 1 + c);
                for (int j = 0; j < n; ++j)
                    std::memcpy(pl + static_cast<ptrdiff_t>(Hc + j) * Pc, src + static_cast<ptrdiff_t>(j + 1) * P - Pc,
                                Pc);
            }
        }
    }
    const bool always = s->lastRefIntra || s->prevLastRefIntra;
    const bool top = PadsRowsAbove(s, 1);
    const bool bottom = always || (s->secondRefInUse && downOk && (down->lastRefIntra || !s->refreshActive));
    for (int c = 0; c < 2; ++c) {
        uint8_t* pl = T::Ref(s, 1, 1 + c);
        if (top) {
            if (upOk) pad::FromAbove(pl, T::Ref(up, 1, 1 + c), Pc, Hc, chromaHeight(up), n);
            else pad::Mirror(pl, Pc, Hc, n, true);
        }
        if (bottom) {
            if (downOk) pad::FromBelow(pl, T::Ref(down, 1, 1 + c), Pc, Hc, n);
            else pad::Mirror(pl, Pc, Hc, n, false);
        }
    }
}

}  // namespace qvcodec

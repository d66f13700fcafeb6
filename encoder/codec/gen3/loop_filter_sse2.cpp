// The deringing filter on SSE2: one block row per step, the 3x3 weights
// split into a horizontal and a vertical pass on 16-bit lanes. The edge
// filters follow below.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "encoder/codec/gen3/loop_filter.h"
#include "encoder/codec/gen3/transpose_sse2.h"

namespace qvel3 {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Largest and smallest byte of a vector, in every lane.
inline int MaxByte(__m128i v) {
    v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
    return _mm_cvtsi128_si32(v) & 0xFF;
}
inline int MinByte(__m128i v) {
    v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 1));
    return _mm_cvtsi128_si32(v) & 0xFF;
}

}  // namespace

void DeringFilter_sse2(const uint8_t* b, int thr, uint8_t* dst, int dstStep) {
    // 100 bordered samples: six loads from the start and one ending at the last.
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 84)), lo = hi;
    for (int i = 0; i < 96; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        hi = _mm_max_epu8(hi, v);
        lo = _mm_min_epu8(lo, v);
    }
    const int mx = MaxByte(hi), mn = MinByte(lo);
    if (mx - mn < thr) return;
    const __m128i mid = _mm_set1_epi8(static_cast<char>((mx + mn + 1) >> 1));
    // Past the early return thr is at most 255, so the limit fits 16 bits;
    // one far below -255 clamps every sample to 255 either way.
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(std::max(thr >> 2, -256)));
    const __m128i zero = _mm_setzero_si128();
    auto atLeastMid = [&](__m128i v) { return _mm_cmpeq_epi8(_mm_max_epu8(v, mid), v); };

    // Per bordered row, for block columns 1..8: whether the three samples
    // around are all at or above the middle (all), any of them is (any),
    // and their 1-2-1 sum.
    __m128i all[10], any[10], sum[10], centre[10];
    for (int r = 0; r < 10; ++r) {
        const __m128i l = Load8(b + 10 * r), c = Load8(b + 10 * r + 1), rt = Load8(b + 10 * r + 2);
        const __m128i ml = atLeastMid(l), mc = atLeastMid(c), mr = atLeastMid(rt);
        all[r] = _mm_and_si128(_mm_and_si128(ml, mc), mr);
        any[r] = _mm_or_si128(_mm_or_si128(ml, mc), mr);
        centre[r] = _mm_unpacklo_epi8(c, zero);
        const __m128i c2 = _mm_add_epi16(centre[r], centre[r]);
        sum[r] = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(rt, zero)), c2);
    }
    const __m128i seven = _mm_set1_epi16(7);
    for (int r = 1; r <= 8; ++r) {
        // Filtered where the 3x3 neighbourhood is all on one side of the middle.
        const __m128i same = _mm_or_si128(_mm_and_si128(_mm_and_si128(all[r - 1], all[r]), all[r + 1]),
                                          _mm_andnot_si128(_mm_or_si128(_mm_or_si128(any[r - 1], any[r]), any[r + 1]),
                                                           _mm_set1_epi8(-1)));
        const __m128i total = _mm_add_epi16(_mm_add_epi16(sum[r - 1], sum[r + 1]), _mm_add_epi16(sum[r], sum[r]));
        const __m128i mean = _mm_srli_epi16(_mm_add_epi16(total, seven), 4);
        const __m128i low = _mm_sub_epi16(centre[r], limit), high = _mm_add_epi16(centre[r], limit);
        // Below the low bound gives the low bound, else at most the high one
        // (the portable clamp's order, which matters only for a negative limit).
        const __m128i below = _mm_cmplt_epi16(mean, low);
        const __m128i clamped =
            _mm_or_si128(_mm_and_si128(below, low), _mm_andnot_si128(below, _mm_min_epi16(mean, high)));
        const __m128i v = _mm_packus_epi16(clamped, clamped);
        uint8_t* row = dst + (r - 1) * dstStep;
        const __m128i old = Load8(row);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row),
                         _mm_or_si128(_mm_and_si128(same, v), _mm_andnot_si128(same, old)));
    }
}

void DeringBlock8x8_sse2(uint8_t* block, int pitch, int thr, int edges) {
    uint8_t b[100];
    LoadDeringBorder(b, block, pitch, edges);
    DeringFilter_sse2(b, thr, block, pitch);
}

}  // namespace qvel3

// The edge filters on SSE2: the 8 positions along an edge are the 8 16-bit
// lanes, p[i] and q[i] hold the i-th sample before and after the edge. The
// per-position choices of the portable filter become lane masks; the
// choices that depend on the strength alone stay branches.
namespace qvel3 {

namespace {

struct EdgeLanes {
    __m128i p[6], q[6];
};

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)); }
inline __m128i ClampLanes(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
// At most 26 * 765 + 25 * 510 + 64 = 32704: the sums fit signed 16 bits.
inline __m128i SmoothLanes(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e) {
    const __m128i s3 = _mm_mullo_epi16(_mm_add_epi16(_mm_add_epi16(a, b), c), _mm_set1_epi16(26));
    const __m128i s2 = _mm_mullo_epi16(_mm_add_epi16(d, e), _mm_set1_epi16(25));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s3, s2), _mm_set1_epi16(64)), 7);
}

// Samples up to 5 away from the edge take part only below strength 12.
inline int SamplesPerSide(int L) { return L >= 12 ? 11 - (L >> 1) : 6; }

// The flat-run count from 2 while the index is below limit: each further
// flat sample subtracts a lane mask of -1.
inline __m128i FlatRun(const __m128i* side, int limit, __m128i flatBelow) {
    __m128i run = _mm_set1_epi8(-1), count = _mm_set1_epi16(2);
    for (int i = 2; i < limit; ++i) {
        run = _mm_and_si128(run, _mm_cmpgt_epi16(flatBelow, AbsDiff(side[0], side[i])));
        count = _mm_sub_epi16(count, run);
    }
    return count;
}

// Filters the lanes in place (p[0..2], q[0..2] hold the new samples, values
// past 0..255 are clipped when packed); false when no position is filtered.
bool FilterLanes(EdgeLanes& s, int L, int luma) {
    const int f = EdgeFlatTable[L], k = EdgeClipTable[L];
    const __m128i flatBelow = _mm_set1_epi16(static_cast<int16_t>(f + 1));
    const __m128i p0 = s.p[0], p1 = s.p[1], q0 = s.q[0], q1 = s.q[1];
    const __m128i on = _mm_and_si128(_mm_cmpgt_epi16(flatBelow, AbsDiff(q0, q1)),
                                     _mm_cmpgt_epi16(flatBelow, AbsDiff(p0, p1)));
    if (_mm_movemask_epi8(on) == 0) return false;
    const __m128i delta = _mm_srai_epi16(
        _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), p1), q1), _mm_set1_epi16(4)),
        3);
    const int limit = SamplesPerSide(L);
    const __m128i i = FlatRun(s.q, limit, flatBelow), j = FlatRun(s.p, limit, flatBelow);
    // o = (i + j + 2k) >> 1 on both paths: where both runs reach 6 it is the
    // fixed k + 6 of the flat case.
    const __m128i o = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(i, j), _mm_set1_epi16(static_cast<int16_t>(2 * k))), 1);
    const __m128i t = ClampLanes(delta, _mm_sub_epi16(_mm_setzero_si128(), o), o);
    __m128i np0 = _mm_add_epi16(p0, t), nq0 = _mm_sub_epi16(q0, t);
    if (L >= 12) {
        s.p[0] = Select(on, np0, p0);
        s.q[0] = Select(on, nq0, q0);
        return true;
    }
    const __m128i p2 = s.p[2], q2 = s.q[2], p3 = s.p[3], q3 = s.q[3];
    const __m128i kHi = _mm_set1_epi16(static_cast<int16_t>(k)), kLo = _mm_set1_epi16(static_cast<int16_t>(-k));
    const __m128i six = _mm_set1_epi16(6);
    const __m128i iFull = _mm_cmpeq_epi16(i, six), jFull = _mm_cmpeq_epi16(j, six);
    const __m128i cp1 = _mm_add_epi16(
        p1, ClampLanes(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, p0), _mm_add_epi16(p1, p1)), 1), kLo, kHi));
    const __m128i cq1 = _mm_add_epi16(
        q1, ClampLanes(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, q0), _mm_add_epi16(q1, q1)), 1), kLo, kHi));
    __m128i np1 = Select(jFull, cp1, p1), nq1 = Select(iFull, cq1, q1);
    __m128i np2 = p2, nq2 = q2;
    const __m128i d = AbsDiff(q0, p0);
    const __m128i strong = _mm_and_si128(
        _mm_and_si128(iFull, jFull),
        _mm_and_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(1)), _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(3 * L)), d)));
    if (_mm_movemask_epi8(_mm_and_si128(strong, on))) {
        const __m128i sp0 = SmoothLanes(p1, p0, q0, p2, q1);
        const __m128i sp1 = SmoothLanes(sp0, p2, p1, q0, p3);
        const __m128i sq0 = SmoothLanes(p0, q1, q0, q2, p1);
        const __m128i sq1 = SmoothLanes(sq0, q2, q1, q3, p0);
        np0 = Select(strong, sp0, np0);
        np1 = Select(strong, sp1, np1);
        nq0 = Select(strong, sq0, nq0);
        nq1 = Select(strong, sq1, nq1);
        if (luma) {
            np2 = Select(strong, SmoothLanes(sp1, p3, p2, sp0, p2), p2);
            nq2 = Select(strong, SmoothLanes(sq1, q2, q3, sq0, q2), q2);
        }
    }
    s.p[0] = Select(on, np0, p0);
    s.q[0] = Select(on, nq0, q0);
    s.p[1] = Select(on, np1, p1);
    s.q[1] = Select(on, nq1, q1);
    s.p[2] = Select(on, np2, p2);
    s.q[2] = Select(on, nq2, q2);
    return true;
}

inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// The pre-smoothing of the samples just before and after the edge, from
// the unfiltered values, ahead of the filter in the same lanes.
inline void PreSmoothLanes(EdgeLanes& s) {
    const __m128i fourteen = _mm_set1_epi16(14), seven = _mm_set1_epi16(7);
    const __m128i p1 = s.p[1], p0 = s.p[0], q0 = s.q[0], q1 = s.q[1];
    s.p[0] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p0, fourteen), _mm_add_epi16(p1, q0)), seven), 4);
    s.q[0] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(q0, fourteen), _mm_add_epi16(p0, q1)), seven), 4);
}

template <bool kSmooth>
void HorizontalEdge(uint8_t* edge, int step, int strength, int luma) {
    // Rows across the edge, 8 positions each; only the rows the portable
    // filter reads are loaded.
    const int n = SamplesPerSide(strength);
    EdgeLanes s;
    for (int i = 0; i < n; ++i) {
        s.q[i] = Widen(Load8(edge + static_cast<ptrdiff_t>(i) * step));
        s.p[i] = Widen(Load8(edge - static_cast<ptrdiff_t>(i + 1) * step));
    }
    if constexpr (kSmooth) PreSmoothLanes(s);
    // Rows the filter leaves alone at this strength are not stored; the
    // pre-smoothed rows are stored even where no position filters.
    int written = strength >= 12 ? 1 : (luma ? 3 : 2);
    if (!FilterLanes(s, strength, luma)) {
        if constexpr (!kSmooth) return;
        written = 1;
    }
    for (int i = 0; i < written; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(edge + static_cast<ptrdiff_t>(i) * step),
                         _mm_packus_epi16(s.q[i], s.q[i]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(edge - static_cast<ptrdiff_t>(i + 1) * step),
                         _mm_packus_epi16(s.p[i], s.p[i]));
    }
}

template <bool kSmooth>
void VerticalEdge(uint8_t* edge, int step, int strength, int luma) {
    // The 12 samples of each row, one vector per distance.
    __m128i pairs[6];
    EdgeColumnPairs(edge, step, pairs);
    const __m128i zero = _mm_setzero_si128();
    __m128i col[12];
    for (int c = 0; c < 6; ++c) {
        col[2 * c] = _mm_unpacklo_epi8(pairs[c], zero);
        col[2 * c + 1] = _mm_unpackhi_epi8(pairs[c], zero);
    }
    EdgeLanes s;
    for (int i = 0; i < 6; ++i) {
        s.q[i] = col[6 + i];
        s.p[i] = col[5 - i];
    }
    if constexpr (kSmooth) PreSmoothLanes(s);
    // Where no position filters the pre-smoothed samples are still stored.
    if (!FilterLanes(s, strength, luma) && !kSmooth) return;
    // Back to rows: p3..q3 transposed, and per row the six samples p2..q2
    // stored, those the filter kept as they were (p3 and q3 are never
    // written).
    const __m128i a = _mm_packus_epi16(s.p[3], s.p[2]), b = _mm_packus_epi16(s.p[1], s.p[0]);
    const __m128i c = _mm_packus_epi16(s.q[0], s.q[1]), d = _mm_packus_epi16(s.q[2], s.q[3]);
    // a: p3 rows 0..7 | p2 rows 0..7, and so on: interleave to rows.
    const __m128i e0 = _mm_unpacklo_epi8(a, _mm_srli_si128(a, 8));  // p3 p2 per row
    const __m128i e1 = _mm_unpacklo_epi8(b, _mm_srli_si128(b, 8));  // p1 p0
    const __m128i e2 = _mm_unpacklo_epi8(c, _mm_srli_si128(c, 8));  // q0 q1
    const __m128i e3 = _mm_unpacklo_epi8(d, _mm_srli_si128(d, 8));  // q2 q3
    const __m128i f0 = _mm_unpacklo_epi16(e0, e1), f1 = _mm_unpackhi_epi16(e0, e1);  // p3..p0 rows 0..3, 4..7
    const __m128i g0 = _mm_unpacklo_epi16(e2, e3), g1 = _mm_unpackhi_epi16(e2, e3);  // q0..q3
    const __m128i rows[4] = {_mm_unpacklo_epi32(f0, g0), _mm_unpackhi_epi32(f0, g0), _mm_unpacklo_epi32(f1, g1),
                             _mm_unpackhi_epi32(f1, g1)};  // rows 0,1 | 2,3 | 4,5 | 6,7
    // Straight from the registers: p2..p0 q0 as one word, q1 q2 as a half word.
    for (int y = 0; y < 8; ++y) {
        const __m128i row = (y & 1) ? _mm_srli_si128(rows[y >> 1], 8) : rows[y >> 1];
        const int32_t head = _mm_cvtsi128_si32(_mm_srli_si128(row, 1));
        const uint16_t tail = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(row, 5)));
        uint8_t* x = edge + static_cast<ptrdiff_t>(y) * step;
        std::memcpy(x - 3, &head, 4);
        std::memcpy(x + 1, &tail, 2);
    }
}

}  // namespace

void EdgeFilterHorizontal_sse2(uint8_t* edge, int step, int strength, int luma) {
    HorizontalEdge<false>(edge, step, strength, luma);
}
void EdgeFilterVertical_sse2(uint8_t* edge, int step, int strength, int luma) {
    VerticalEdge<false>(edge, step, strength, luma);
}
void EdgeSmoothFilterHorizontal_sse2(uint8_t* edge, int step, int strength, int luma) {
    HorizontalEdge<true>(edge, step, strength, luma);
}
void EdgeSmoothFilterVertical_sse2(uint8_t* edge, int step, int strength, int luma) {
    VerticalEdge<true>(edge, step, strength, luma);
}

void DeblockBlock8x8_sse2(uint8_t* block, int pitch, int thr, int flags, int top, int left) {
    if (flags & kDeblockDering) DeringBlock8x8_sse2(block, pitch, thr, flags & 15);
    const int luma = (flags & kDeblockLuma) ? 1 : 0;
    if (top)
        ((top & kDeblockSmooth) ? EdgeSmoothFilterHorizontal_sse2 : EdgeFilterHorizontal_sse2)(block, pitch, top & 15,
                                                                                               luma);
    if (left)
        ((left & kDeblockSmooth) ? EdgeSmoothFilterVertical_sse2 : EdgeFilterVertical_sse2)(block, pitch, left & 15,
                                                                                           luma);
}

}  // namespace qvel3

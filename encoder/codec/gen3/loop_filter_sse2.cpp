// The deringing filter on SSE2: one block row per step, the 3x3 weights
// split into a horizontal and a vertical pass on 16-bit lanes.
#include <emmintrin.h>

#include <algorithm>

#include "encoder/codec/gen3/loop_filter.h"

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

}  // namespace qvel3

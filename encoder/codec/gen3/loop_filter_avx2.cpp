// The deringing filter on AVX2: the SSE2 steps on two block rows per
// register, in 16-bit lanes throughout. The bordered rows are taken in
// pairs (0, 1), (2, 3) ... (8, 9); the pairs between, (1, 2) ... (7, 8),
// are the output rows' own and come from those by one lane move.
#include <immintrin.h>

#include <algorithm>

#include "encoder/codec/gen3/loop_filter.h"

namespace qvel3 {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Eight samples of two rows, widened.
inline __m256i Rows16(const uint8_t* a, const uint8_t* b) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load8(a), Load8(b)));
}

// The high lane of x beside the low lane of y.
inline __m256i Between(__m256i x, __m256i y) { return _mm256_permute2x128_si256(x, y, 0x21); }

inline int Reduce(__m128i v, __m128i (*op)(__m128i, __m128i)) {
    v = op(v, _mm_srli_si128(v, 8));
    v = op(v, _mm_srli_si128(v, 4));
    v = op(v, _mm_srli_si128(v, 2));
    v = op(v, _mm_srli_si128(v, 1));
    return _mm_cvtsi128_si32(v) & 0xFF;
}

}  // namespace

void DeringFilter_avx2(const uint8_t* b, int thr, uint8_t* dst, int dstStep) {
    // 100 bordered samples: six loads from the start and one ending at the last.
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 84)), lo = hi;
    for (int i = 0; i < 96; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        hi = _mm_max_epu8(hi, v);
        lo = _mm_min_epu8(lo, v);
    }
    const int mx = Reduce(hi, [](__m128i x, __m128i y) { return _mm_max_epu8(x, y); });
    const int mn = Reduce(lo, [](__m128i x, __m128i y) { return _mm_min_epu8(x, y); });
    if (mx - mn < thr) return;
    const __m256i belowMid = _mm256_set1_epi16(static_cast<int16_t>(((mx + mn + 1) >> 1) - 1));
    // Past the early return thr is at most 255, so the limit fits 16 bits;
    // one far below -255 clamps every sample to 255 either way.
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(std::max(thr >> 2, -256)));

    // Per pair of bordered rows, for block columns 1..8: whether the three
    // samples around are all at or above the middle (all), any of them is
    // (any), their 1-2-1 sum, and the centre sample.
    __m256i all[5], any[5], sum[5], centre[5];
    for (int j = 0; j < 5; ++j) {
        const uint8_t* r0 = b + 20 * j;
        const uint8_t* r1 = r0 + 10;
        const __m256i l = Rows16(r0, r1), c = Rows16(r0 + 1, r1 + 1), rt = Rows16(r0 + 2, r1 + 2);
        const __m256i ml = _mm256_cmpgt_epi16(l, belowMid), mc = _mm256_cmpgt_epi16(c, belowMid),
                      mr = _mm256_cmpgt_epi16(rt, belowMid);
        all[j] = _mm256_and_si256(_mm256_and_si256(ml, mc), mr);
        any[j] = _mm256_or_si256(_mm256_or_si256(ml, mc), mr);
        centre[j] = c;
        sum[j] = _mm256_add_epi16(_mm256_add_epi16(l, rt), _mm256_add_epi16(c, c));
    }
    const __m256i seven = _mm256_set1_epi16(7);
    for (int j = 0; j < 4; ++j) {
        // Output rows 2j and 2j + 1 (bordered rows 2j + 1 and 2j + 2):
        // filtered where the 3x3 neighbourhood is all on one side of the middle.
        const __m256i allHere = Between(all[j], all[j + 1]), anyHere = Between(any[j], any[j + 1]);
        const __m256i same =
            _mm256_or_si256(_mm256_and_si256(_mm256_and_si256(all[j], allHere), all[j + 1]),
                            _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(any[j], anyHere), any[j + 1]),
                                                _mm256_set1_epi16(-1)));
        const __m256i sumHere = Between(sum[j], sum[j + 1]);
        const __m256i total = _mm256_add_epi16(_mm256_add_epi16(sum[j], sum[j + 1]), _mm256_add_epi16(sumHere, sumHere));
        const __m256i mean = _mm256_srli_epi16(_mm256_add_epi16(total, seven), 4);
        const __m256i c = Between(centre[j], centre[j + 1]);
        const __m256i low = _mm256_sub_epi16(c, limit), high = _mm256_add_epi16(c, limit);
        // Below the low bound gives the low bound, else at most the high one
        // (the portable clamp's order, which matters only for a negative limit).
        const __m256i below = _mm256_cmpgt_epi16(low, mean);
        const __m256i clamped = _mm256_blendv_epi8(_mm256_min_epi16(mean, high), low, below);
        uint8_t* row0 = dst + 2 * j * dstStep;
        uint8_t* row1 = row0 + dstStep;
        const __m256i v = _mm256_blendv_epi8(Rows16(row0, row1), clamped, same);
        const __m256i bytes = _mm256_packus_epi16(v, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(bytes, 1));
    }
}

}  // namespace qvel3

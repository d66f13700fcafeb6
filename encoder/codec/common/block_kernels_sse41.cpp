/*
 * Scores how far a 16x16 reference block differs from a packed one once their difference in mean
 * level is taken out. One pass over the rows finds that offset, a second sums absolute differences
 * with it applied.
 */
#include <smmintrin.h>

#include "encoder/codec/common/block_kernels.h"

namespace qvcodec {

uint32_t SadDcRemoved16x16_sse41(const uint8_t* ref, const uint8_t* packed, int refStep) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = _mm_setzero_si128();  // packed sum in the low words, reference sum subtracted
    for (int r = 0; r < 16; ++r) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 16 * r));
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * refStep));
        sums = _mm_add_epi64(sums, _mm_sub_epi64(_mm_sad_epu8(b, zero), _mm_sad_epu8(s, zero)));
    }
    int diff = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    // The shift divides by 256 pixels, rounding down: reference all 100 and packed all 110 give
    // 2560 >> 8 = 10, so each term 100 - 110 + 10 is 0.
    const __m128i d = _mm_set1_epi16(static_cast<int16_t>(diff >> 8));
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 16 * r));
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * refStep));
        __m128i lo = _mm_add_epi16(_mm_sub_epi16(_mm_cvtepu8_epi16(s), _mm_cvtepu8_epi16(b)), d);
        __m128i hi = _mm_add_epi16(_mm_sub_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(s, 8)),
                                                 _mm_cvtepu8_epi16(_mm_srli_si128(b, 8))),
                                   d);
        // Terms stay within 510 either way, so 16 bits hold them; the multiply by ones adds
        // neighbours into 32-bit lanes.
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_abs_epi16(lo), ones));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_abs_epi16(hi), ones));
    }
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

}  // namespace qvcodec

#include <immintrin.h>

#include "encoder/codec/common/block_kernels.h"

namespace qvcodec {

namespace {
inline __m256i LoadTwoRows(const uint8_t* first, const uint8_t* second) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}
inline int64_t Total64(__m256i v) {
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_srli_si128(s, 8));
}
}  // namespace

uint32_t Sad16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep) {
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 16; r += 2) {
        __m256i s = LoadTwoRows(ref + r * refStep, ref + (r + 1) * refStep);
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 16 * r));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(s, b));
    }
    return static_cast<uint32_t>(Total64(acc));
}

uint32_t SadDcRemoved16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = _mm256_setzero_si256();
    for (int r = 0; r < 16; r += 2) {
        __m256i s = LoadTwoRows(ref + r * refStep, ref + (r + 1) * refStep);
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 16 * r));
        sums = _mm256_add_epi64(sums, _mm256_sub_epi64(_mm256_sad_epu8(b, zero), _mm256_sad_epu8(s, zero)));
    }
    int diff = static_cast<int>(Total64(sums));
    const __m256i d = _mm256_set1_epi16(static_cast<int16_t>(diff >> 8));
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 16; ++r) {
        __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * refStep)));
        __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 16 * r)));
        __m256i v = _mm256_abs_epi16(_mm256_add_epi16(_mm256_sub_epi16(s, b), d));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, ones));
    }
    __m128i a = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    a = _mm_add_epi32(a, _mm_srli_si128(a, 8));
    a = _mm_add_epi32(a, _mm_srli_si128(a, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(a));
}

}  // namespace qvcodec

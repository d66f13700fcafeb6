// AVX2 block measures: the variance from the sum and the sum of squares,
// and the section fit's level cost sixteen levels at a time.
#include <immintrin.h>

#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

namespace {

inline __m256i LoadPair(const int16_t* block, int pair) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * pair));
}

inline uint32_t SumLanes(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// The portable variance counts V = sum of (S - 64 x)^2 over the block, with
// S the block's sum; V = 4096 Q - 64 S^2 for Q the sum of squares, so
// (V + 32) >> 6 is 64 Q - S^2 exactly. Inside the slot's domain (values of
// at most 255 in magnitude) both fit 32 bits.
uint32_t VarianceOfPairs(const __m256i (&rows)[4]) {
    const __m256i sum16 = _mm256_add_epi16(_mm256_add_epi16(rows[0], rows[1]), _mm256_add_epi16(rows[2], rows[3]));
    __m256i squares = _mm256_madd_epi16(rows[0], rows[0]);
    for (int p = 1; p < 4; ++p) squares = _mm256_add_epi32(squares, _mm256_madd_epi16(rows[p], rows[p]));
    const int32_t S = static_cast<int32_t>(SumLanes(_mm256_madd_epi16(sum16, _mm256_set1_epi16(1))));
    const uint32_t v = 64 * SumLanes(squares) - static_cast<uint32_t>(S * S);
    return ((v + 2048) >> 12) + 1;
}

}  // namespace

uint32_t Variance8x8_avx2(const int16_t* block) {
    __m256i rows[4];
    for (int p = 0; p < 4; ++p) rows[p] = LoadPair(block, p);
    return VarianceOfPairs(rows);
}

uint32_t VarianceBlock8x8_avx2(const uint8_t* src, int16_t* scratch, int srcStep) {
    __m256i rows[4];
    for (int p = 0; p < 4; ++p) {
        const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 2 * p * srcStep));
        const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (2 * p + 1) * srcStep));
        rows[p] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(upper, lower));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + 16 * p), rows[p]);
    }
    return VarianceOfPairs(rows);
}

uint32_t AcLevelCost_avx2(const int16_t* levels) {
    const __m256i magnitude = _mm256_set1_epi16(0x1FF);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i perLevel = _mm256_set1_epi16(kAcCostPerLevel);
    // Bit lengths of a nibble n, and of n << 4 (0 for n = 0).
    const __m256i low = _mm256_setr_epi8(0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,  //
                                         0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4);
    const __m256i high = _mm256_setr_epi8(0, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8,  //
                                          0, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8);
    // Lane 0 of the first pair is the DC, which the cost leaves out.
    const __m256i notDc = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    // A level costs its bit length (the count of 0, 1, 3, ..., 255 its
    // magnitude passes) and the fixed part once more when it is not zero.
    // The lookups give the low byte's bit length in the low byte and bit 8
    // in the high one, so the length is that lane at most 9.
    __m256i count = _mm256_setzero_si256();
    for (int p = 0; p < 4; ++p) {
        __m256i m = _mm256_and_si256(LoadPair(levels, p), magnitude);
        if (p == 0) m = _mm256_and_si256(m, notDc);
        const __m256i bits = _mm256_max_epu8(_mm256_shuffle_epi8(low, _mm256_and_si256(m, nibble)),
                                             _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(m, 4), nibble)));
        const __m256i length = _mm256_min_epu16(bits, _mm256_set1_epi16(9));
        const __m256i fixed = _mm256_and_si256(_mm256_cmpgt_epi16(m, _mm256_setzero_si256()), perLevel);
        count = _mm256_add_epi16(count, _mm256_add_epi16(length, fixed));
    }
    // At most 4 x 12 per lane, so the 16-bit counts hold.
    return SumLanes(_mm256_madd_epi16(count, _mm256_set1_epi16(1)));
}

}  // namespace qvel3

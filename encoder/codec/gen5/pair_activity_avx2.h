#pragma once
// The activity of two 8x8 blocks held one row of each per register (row r
// of the first block in the low lane of s[r], of the second in the high
// lane). Included by AVX2 translation units only.
#include <immintrin.h>

#include <cstdint>

namespace qvel5 {

// The four 32-bit sums of each lane in all four of its places.
[[gnu::always_inline]] inline __m256i SumWithinLanes32(__m256i v) {
    v = _mm256_add_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm256_add_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The sums the one-block activity takes over a whole block, taken within
// each lane; the 16- and 32-bit sums wrap as its do, in another order.
[[gnu::always_inline]] inline void PairActivities(const __m256i s[8], uint32_t* first, uint32_t* second) {
    __m256i shifted = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) shifted = _mm256_add_epi16(shifted, _mm256_srai_epi16(s[r], 4));
    // Each lane's sum in all its words.
    shifted = _mm256_add_epi16(shifted, _mm256_shuffle_epi32(shifted, _MM_SHUFFLE(1, 0, 3, 2)));
    shifted = _mm256_add_epi16(shifted, _mm256_shuffle_epi32(shifted, _MM_SHUFFLE(2, 3, 0, 1)));
    shifted = _mm256_add_epi16(
        shifted, _mm256_shufflelo_epi16(_mm256_shufflehi_epi16(shifted, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
    // The four column-pair groups of each block over all its rows,
    // quartered, then added.
    __m256i groups = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) {
        const __m256i d = _mm256_sub_epi16(shifted, _mm256_slli_epi16(s[r], 2));
        groups = _mm256_add_epi32(groups, _mm256_madd_epi16(d, d));
    }
    groups = SumWithinLanes32(_mm256_srli_epi32(groups, 2));
    auto activity = [](uint32_t sum) { return static_cast<uint16_t>((sum + 0x8000u) >> 16) + 1u; };
    *first = activity(static_cast<uint32_t>(_mm256_extract_epi32(groups, 0)));
    *second = activity(static_cast<uint32_t>(_mm256_extract_epi32(groups, 4)));
}

}  // namespace qvel5

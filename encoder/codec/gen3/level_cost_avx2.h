#pragma once
// The section fit's level cost at AVX2, for the kernels that count it:
// per 16-bit lane of magnitudes 0..511, kAcCostPerLevel plus the bit
// length where the magnitude is not zero, else 0. Only AVX2 files include
// it.
#include <immintrin.h>

#include <cstdint>

#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

inline __m256i LevelCostLanes(__m256i magnitude) {
    static_assert(kAcCostPerLevel == 3, "the lookups below hold the fixed part");
    // A nibble n's cost, and that of n << 4: the fixed part and the bit
    // length, 0 for n = 0. The greater of a byte's two is the byte's cost.
    const __m256i low = _mm256_setr_epi8(0, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,  //
                                         0, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7);
    const __m256i high = _mm256_setr_epi8(0, 8, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11,  //
                                          0, 8, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11);
    // The lane's high byte holds bit 8 alone, whose lookup puts 4 there:
    // such a lane is past 1024 and its cost the nine bits' 12. No byte
    // needs its high nibble cleared for the lookups: the shuffle reads a
    // byte's low four bits, and gives 0 where its bit 7 is set, which in
    // the low byte is a magnitude past 127 whose high-nibble cost is the
    // greater anyway; shifted down, the low byte's bit 7 is the magnitude's
    // bit 11, and the high byte 0, with magnitudes below 512.
    const __m256i bytes = _mm256_max_epu8(_mm256_shuffle_epi8(low, magnitude),
                                          _mm256_shuffle_epi8(high, _mm256_srli_epi16(magnitude, 4)));
    return _mm256_min_epu16(bytes, _mm256_set1_epi16(kAcCostPerLevel + 9));
}

// The sum of lanes whose high bytes are 0 (at most 255 each).
inline uint32_t SumByteLanes(__m256i v) {
    const __m256i s = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t))));
}

// AcLevelCost of a block's levels (sign-magnitude, the nine bits the coder
// carries), inlined where a call would send the caller's vectors to memory.
inline uint32_t AcLevelCostInline(const int16_t* levels) {
    const __m256i magnitude = _mm256_set1_epi16(0x1FF);
    // Lane 0 of the first pair is the DC, which the cost leaves out.
    const __m256i notDc = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    __m256i count = _mm256_setzero_si256();
    for (int p = 0; p < 4; ++p) {
        __m256i m = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + 16 * p)), magnitude);
        if (p == 0) m = _mm256_and_si256(m, notDc);
        count = _mm256_add_epi16(count, LevelCostLanes(m));
    }
    // At most 4 x 12 per lane.
    return SumByteLanes(count);
}

}  // namespace qvel3

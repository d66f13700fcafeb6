#pragma once
// The AVX2 body of the AC gathering's non-zero test in a section's scan
// order; included by _avx2 sources only. kLaneBits: the bits of a
// coefficient the generation's test reads (0x7FFF: the sign does not
// count; 0xFFFF: every bit).
#include <immintrin.h>

#include <cstdint>

namespace qvcodec {

// Bit k (k < count, at most 63) set where block[raster[k]] is non-zero by
// the test; raster has 64 entries, each below 64.
template <uint16_t kLaneBits>
[[gnu::always_inline]] inline uint64_t AcScanNonZeroAvx2(const uint8_t* raster, int count, const int16_t* block) {
    static_assert(kLaneBits == 0x7FFF || kLaneBits == 0xFFFF);
    // A byte a coefficient, 0xFF where it is zero by the test, in raster
    // order once the pack's lane order is undone. Packing with saturation
    // keeps a non-zero word non-zero; where the sign does not count, a
    // word added to itself is zero exactly when its low fifteen bits are.
    const __m256i* b = reinterpret_cast<const __m256i*>(block);
    __m256i w0 = _mm256_loadu_si256(b), w1 = _mm256_loadu_si256(b + 1);
    __m256i w2 = _mm256_loadu_si256(b + 2), w3 = _mm256_loadu_si256(b + 3);
    if constexpr (kLaneBits == 0x7FFF) {
        w0 = _mm256_add_epi16(w0, w0);
        w1 = _mm256_add_epi16(w1, w1);
        w2 = _mm256_add_epi16(w2, w2);
        w3 = _mm256_add_epi16(w3, w3);
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_cmpeq_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(w0, w1), 0xD8), zero);
    const __m256i high = _mm256_cmpeq_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(w2, w3), 0xD8), zero);
    // Each sixteen raster bytes in both lanes: a byte shuffle reads within
    // a lane only, so each quarter is read by index bits 0-3 and the
    // quarter chosen by bits 4 and 5 (moved to each byte's top bit).
    const __m256i q0 = _mm256_permute2x128_si256(low, low, 0x00), q1 = _mm256_permute2x128_si256(low, low, 0x11);
    const __m256i q2 = _mm256_permute2x128_si256(high, high, 0x00), q3 = _mm256_permute2x128_si256(high, high, 0x11);
    const auto zeros = [&](const uint8_t* at) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i bit4 = _mm256_slli_epi16(r, 3), bit5 = _mm256_slli_epi16(r, 2);
        const __m256i first = _mm256_blendv_epi8(_mm256_shuffle_epi8(q0, r), _mm256_shuffle_epi8(q1, r), bit4);
        const __m256i second = _mm256_blendv_epi8(_mm256_shuffle_epi8(q2, r), _mm256_shuffle_epi8(q3, r), bit4);
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_blendv_epi8(first, second, bit5)));
    };
    const uint64_t zeroBits = zeros(raster) | static_cast<uint64_t>(zeros(raster + 32)) << 32;
    return ~zeroBits & ((uint64_t{1} << count) - 1);
}

}  // namespace qvcodec

#pragma once
// The AVX2 body of the AC gathering's non-zero test in a section's scan
// order; included by _avx2 sources only. kLaneBits: the bits of a
// coefficient the generation's test reads (0x7FFF: the sign does not
// count; 0xFFFF: every bit).
#include <immintrin.h>

#include <cstdint>

namespace qvcodec {

// A section's raster order read into registers once, for the scans of
// its blocks (AcScanNonZeroPlanned).
struct AcScanRaster {
    __m256i r0, bit4_0, bit5_0, r1, bit4_1, bit5_1;
    uint64_t countMask;
};

[[gnu::always_inline]] inline AcScanRaster PrepareAcScanRaster(const uint8_t* raster, int count) {
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raster));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raster + 32));
    return {r0, _mm256_slli_epi16(r0, 3), _mm256_slli_epi16(r0, 2),
            r1, _mm256_slli_epi16(r1, 3), _mm256_slli_epi16(r1, 2),
            (uint64_t{1} << count) - 1};
}

// Bit k (k < count, at most 63) set where block[raster[k]] is non-zero by
// the test, raster and count as prepared.
template <uint16_t kLaneBits>
[[gnu::always_inline]] inline uint64_t AcScanNonZeroPlanned(const AcScanRaster& p, const int16_t* block) {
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
    const auto zeros = [&](__m256i r, __m256i bit4, __m256i bit5) {
        const __m256i first = _mm256_blendv_epi8(_mm256_shuffle_epi8(q0, r), _mm256_shuffle_epi8(q1, r), bit4);
        const __m256i second = _mm256_blendv_epi8(_mm256_shuffle_epi8(q2, r), _mm256_shuffle_epi8(q3, r), bit4);
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_blendv_epi8(first, second, bit5)));
    };
    const uint64_t zeroBits =
        zeros(p.r0, p.bit4_0, p.bit5_0) | static_cast<uint64_t>(zeros(p.r1, p.bit4_1, p.bit5_1)) << 32;
    return ~zeroBits & p.countMask;
}

// Bit k (k < count, at most 63) set where block[raster[k]] is non-zero by
// the test; raster has 64 entries, each below 64.
template <uint16_t kLaneBits>
[[gnu::always_inline]] inline uint64_t AcScanNonZeroAvx2(const uint8_t* raster, int count, const int16_t* block) {
    return AcScanNonZeroPlanned<kLaneBits>(PrepareAcScanRaster(raster, count), block);
}

}  // namespace qvcodec

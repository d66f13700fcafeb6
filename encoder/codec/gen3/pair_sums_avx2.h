#pragma once
// The AVX2 pair kernels' per-block figures from their running sums, block
// A in the low 128-bit half and B in the high one. Only AVX2 files include
// it.
#include <immintrin.h>

#include <cstdint>

namespace qvel3 {

// Each half's four 32-bit words summed into all four.
inline __m256i SumHalves(__m256i v) {
    v = _mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    return _mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
}

// Each half's variance as the one-block kernel takes it, from the half's
// sum S and sum of squares Q (in every word): 64 Q - S^2 is (V + 32) >> 6
// of the portable sum, both within 32 bits for bytes.
inline __m256i PairVariances(__m256i S, __m256i Q) {
    const __m256i v = _mm256_sub_epi32(_mm256_slli_epi32(Q, 6), _mm256_mullo_epi32(S, S));
    return _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(2048)), 12),
                            _mm256_set1_epi32(1));
}

// The first word of each half: A's, then B's.
inline __m128i FirstOfHalves(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4)));
}

// The pair's variances, A's in the low 32 bits, and its energies stored.
inline uint64_t PairVariancesAndEnergies(__m256i S, __m256i Q, __m256i E, uint32_t* energies) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(energies), FirstOfHalves(E));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(FirstOfHalves(PairVariances(S, Q))));
}

}  // namespace qvel3

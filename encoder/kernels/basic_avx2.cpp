// AVX2 variant of the 12-bit to 8-bit reduction.
#include <immintrin.h>

#include "encoder/kernels/basic_kernels.h"

// Rounds by adding 8, half of the 16 that the shift divides by, so 24 becomes 2 and 23 becomes 1.
// Steps of 32 are followed by at most one of 16 and one of 8, and the result points past the last
// group.
void* Words12To8_avx2(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint16_t*>(source);
    // Rounded up to whole groups of 8, so both buffers must reach that far: a count of 17 reads 24
    // words and writes 24 bytes.
    int n = ((count - 1) / 8 + 1) * 8;
    const __m256i round = _mm256_set1_epi16(8);
    for (; n >= 32; n -= 32, s += 32, d += 32) {
        const __m256i a = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), round), 4);
        const __m256i b = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16)), round), 4);
        // The pack works per 128-bit half: put the quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), packed);
    }
    const __m128i round128 = _mm_set1_epi16(8);
    if (n >= 16) {
        const __m128i a = _mm_srli_epi16(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), round128), 4);
        const __m128i b = _mm_srli_epi16(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), round128), 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(a, b));
        n -= 16, s += 16, d += 16;
    }
    // Only 0 or 8 can be left here. The low-half store writes 8 bytes, so nothing past the group
    // is touched.
    if (n == 8) {
        const __m128i a = _mm_srli_epi16(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), round128), 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(a, a));
        d += 8;
    }
    return d;
}

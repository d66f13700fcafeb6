// AVX2 sum of absolute differences against the rounded mean of two packed
// predictions, two rows per register.
#include <immintrin.h>

#include "encoder/codec/common/block_kernels.h"

namespace qvcodec {

uint32_t SadAverage16x16_avx2(const uint8_t* a, const uint8_t* p, const uint8_t* q) {
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 16; r += 2) {
        // At this level the predictions were stored two rows at a time
        // (Copy16x16Packed, PackedPred16x16), so a load of two rows is
        // forwarded from one store.
        const __m256i mean = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * r)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 16 * r)));
        acc = _mm256_add_epi64(acc,
                               _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * r)), mean));
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

}  // namespace qvcodec

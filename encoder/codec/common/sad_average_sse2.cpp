// SSE2 sum of absolute differences against the rounded mean of two packed
// predictions: the byte average rounds up as the portable (p + q + 1) >> 1.
#include <emmintrin.h>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/composed_kernels.h"

namespace qvcodec {

uint32_t SadAverage16x16_sse2(const uint8_t* a, const uint8_t* p, const uint8_t* q) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r) {
        const __m128i mean = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * r)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * r)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * r)), mean));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

uint64_t SadAverageCross16x16_sse2(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep,
                                   int phase) {
    static constexpr SadAveragePredKernel kByPhase[4] = {SadAveragePred16x16_sse2, SadAveragePredH16x16_sse2,
                                                         SadAveragePredV16x16_sse2, SadAveragePredHV16x16_sse2};
    return composed::SadAverageCross16x16(kByPhase, cur, held, ref, refStep, phase);
}

}  // namespace qvcodec

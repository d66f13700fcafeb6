// SSE4.1: the 4-row chroma edge smoother; a blend keeps the two samples
// past the smoothed six as they were.
#include <smmintrin.h>

#include "encoder/codec/gen5/block_kernels.h"

namespace qvel5 {

void SmoothVerticalEdge4_sse41(uint16_t* p, int pitch) {
    for (int r = 0; r < 4; ++r) {
        uint16_t* q = p + r * pitch - 3;
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
        const __m128i s = _mm_avg_epu16(c, _mm_avg_epu16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_blend_epi16(s, c, 0xC0));
    }
}

}  // namespace qvel5

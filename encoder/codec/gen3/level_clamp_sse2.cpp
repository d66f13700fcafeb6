// SSE2 clamp of the quantised AC levels: magnitude against the smaller of
// the nine-bit cap and the dequantiser limit, the sign kept only on a
// non-zero result, the DC left as it is.
#include <emmintrin.h>

#include "encoder/codec/gen3/requantize.h"

namespace qvel3 {

void ClampLevels_sse2(int16_t* levels, const uint16_t* limits) {
    const __m128i cap = _mm_set1_epi16(kMaxLevelMagnitude);
    const __m128i magnitude = _mm_set1_epi16(0x7FFF);
    const __m128i sign = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i zero = _mm_setzero_si128();
    const int16_t dc = levels[0];
    for (int row = 0; row < 8; ++row) {
        __m128i* at = reinterpret_cast<__m128i*>(levels + 8 * row);
        const __m128i v = _mm_loadu_si128(at);
        __m128i limit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limits + 8 * row));
        // Unsigned min(limit, cap) without SSE4.1: what saturates above the
        // cap is taken off again.
        limit = _mm_sub_epi16(limit, _mm_subs_epu16(limit, cap));
        const __m128i m = _mm_min_epi16(_mm_and_si128(v, magnitude), limit);
        const __m128i keepSign = _mm_andnot_si128(_mm_cmpeq_epi16(m, zero), _mm_and_si128(v, sign));
        _mm_storeu_si128(at, _mm_or_si128(m, keepSign));
    }
    levels[0] = dc;
}

}  // namespace qvel3

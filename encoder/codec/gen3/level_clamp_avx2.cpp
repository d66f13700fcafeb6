// AVX2 clamp of the quantised AC levels: the SSE2 steps on two rows per
// register, with the unsigned minimum the level has.
#include <immintrin.h>

#include "encoder/codec/gen3/requantize.h"

namespace qvel3 {

void ClampLevels_avx2(int16_t* levels, const uint16_t* limits) {
    const __m256i cap = _mm256_set1_epi16(kMaxLevelMagnitude);
    const __m256i magnitude = _mm256_set1_epi16(0x7FFF);
    const __m256i sign = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i zero = _mm256_setzero_si256();
    const int16_t dc = levels[0];
    for (int pair = 0; pair < 4; ++pair) {
        __m256i* at = reinterpret_cast<__m256i*>(levels + 16 * pair);
        const __m256i v = _mm256_loadu_si256(at);
        const __m256i limit =
            _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(limits + 16 * pair)), cap);
        const __m256i m = _mm256_min_epi16(_mm256_and_si256(v, magnitude), limit);
        const __m256i keepSign = _mm256_andnot_si256(_mm256_cmpeq_epi16(m, zero), _mm256_and_si256(v, sign));
        _mm256_storeu_si256(at, _mm256_or_si256(m, keepSign));
    }
    levels[0] = dc;
}

}  // namespace qvel3

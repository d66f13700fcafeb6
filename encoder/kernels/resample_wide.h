#pragma once
// The half-sample filter of the 16-bit vector resamplers, built from rounded
// averages instead of multiplications: f = avg(b, c), g = avg(a, d). The
// doublers take f + ((f - g) >> 3), the four-line filters f - ((g - f) >> 3);
// both stay within one code of the exact filter. Plain forms are limited to
// 0..4095, limited forms to [min(b, c), max(b, c)] only.
//
// Included by one vector file each; internal linkage throughout.
#include <emmintrin.h>

namespace {

enum class WideForm { Doubler, Interpolator };

template <WideForm Form, bool Limited>
inline __m128i WideHalf(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i f = _mm_avg_epu16(b, c);
    const __m128i g = _mm_avg_epu16(a, d);
    __m128i v = Form == WideForm::Doubler ? _mm_add_epi16(f, _mm_srai_epi16(_mm_sub_epi16(f, g), 3))
                                          : _mm_sub_epi16(f, _mm_srai_epi16(_mm_sub_epi16(g, f), 3));
    if constexpr (Limited) {
        v = _mm_max_epi16(_mm_min_epi16(v, _mm_max_epi16(b, c)), _mm_min_epi16(b, c));
    } else {
        v = _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(4095)), _mm_setzero_si128());
    }
    return v;
}

}  // namespace

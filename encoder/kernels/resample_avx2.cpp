// AVX2 two-line blends, 16 samples per step: the exact unsigned sums of the
// SSE4.1 forms (resample_sse41.cpp) in 256-bit lanes; weights outside their
// range take the portable kernel.
#include <immintrin.h>

#include <cstring>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/resample_kernels.h"

namespace {

bool BlendWeightsFit(int wp, int wq) {
    return wp >= 0 && wq >= 0 && wp <= 65535 && wq <= 65535 && int64_t(wp) + wq <= 65536;
}

inline __m256i Products(__m256i v, __m256i w, bool high) {
    const __m256i lo = _mm256_mullo_epi16(v, w), hi = _mm256_mulhi_epu16(v, w);
    return high ? _mm256_unpackhi_epi16(lo, hi) : _mm256_unpacklo_epi16(lo, hi);
}
// The unpacks and the pack work within 128-bit halves alike: lanes keep
// their order.
inline __m256i Blended(__m256i p, __m256i q, __m256i wp, __m256i wq) {
    const __m256i s0 = _mm256_srli_epi32(_mm256_add_epi32(Products(p, wp, false), Products(q, wq, false)), 15);
    const __m256i s1 = _mm256_srli_epi32(_mm256_add_epi32(Products(p, wp, true), Products(q, wq, true)), 15);
    return _mm256_packus_epi32(s0, s1);
}

template <class T>
void Blend2LinesVector(const void* lp, int wp, const void* lq, int wq, void* o, int n) {
    const __m256i vp = _mm256_set1_epi16(short(uint16_t(wp))), vq = _mm256_set1_epi16(short(uint16_t(wq)));
    auto* p = static_cast<const T*>(lp);
    auto* q = static_cast<const T*>(lq);
    if constexpr (sizeof(T) == 1) {
        TwoLinesAnyWidth<uint8_t, 16>(p, q, static_cast<uint8_t*>(o), n, [&](const uint8_t* a, const uint8_t* b, uint8_t* out) {
            const __m256i a16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
            const __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
            const __m256i v = Blended(a16, b16, vp, vq);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
        });
    } else {
        const __m256i top = _mm256_set1_epi16(4095);
        TwoLinesAnyWidth<uint16_t, 16>(p, q, static_cast<uint16_t*>(o), n, [&](const uint16_t* a, const uint16_t* b, uint16_t* out) {
            const __m256i v = Blended(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), vp, vq);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_min_epu16(v, top));
        });
    }
}

}  // namespace

void Blend2Lines_avx2(const void* p, int wp, const void* q, int wq, void* o, int n) {
    if (!BlendWeightsFit(wp, wq)) return Blend2Lines_c(p, wp, q, wq, o, n);
    Blend2LinesVector<uint8_t>(p, wp, q, wq, o, n);
}
void Blend2Lines16_avx2(const void* p, int wp, const void* q, int wq, void* o, int n) {
    if (!BlendWeightsFit(wp, wq)) return Blend2Lines16_c(p, wp, q, wq, o, n);
    Blend2LinesVector<uint16_t>(p, wp, q, wq, o, n);
}

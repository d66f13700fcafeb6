// The row packers with AVX2, four pixels a step (float RGBA sources; RGB
// sources and the tail take the portable row). Results equal the portable
// rule: x * scale, NaN and below 0 to 0, above scale to scale, rounded half
// to even (the processor's default rounding).
#include <immintrin.h>

#include <cstring>

#include "plugins/openfx/pack_image.h"

namespace {

inline __m256i Quantise(__m256 v, __m256 scale) {
    __m256 x = _mm256_mul_ps(v, scale);
    x = _mm256_max_ps(x, _mm256_setzero_ps());  // NaN takes the second operand, 0
    x = _mm256_min_ps(x, scale);
    return _mm256_cvtps_epi32(x);
}

}  // namespace

void PackRowRGBA_avx2(const float* src, int comps, float* out, void* dst, int pixels) {
    if (comps != 4) return PackRowRGBA_c(src, comps, out, dst, pixels);
    auto* d = static_cast<uint8_t*>(dst);
    const __m256 scale = _mm256_set1_ps(255.0f);
    int i = 0;
    // Four pixels a step: the two registers' 16-bit packs interleave their
    // pixels by lane (0, 2 | 1, 3); one dword permute puts them in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 4 <= pixels; i += 4) {
        const __m256 v0 = _mm256_loadu_ps(src + 4 * i), v1 = _mm256_loadu_ps(src + 4 * i + 8);
        if (out) {
            _mm256_storeu_ps(out + 4 * i, v0);
            _mm256_storeu_ps(out + 4 * i + 8, v1);
        }
        const __m256i w = _mm256_packus_epi32(Quantise(v0, scale), Quantise(v1, scale));
        const __m256i b = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w, w), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm256_castsi256_si128(b));
    }
    for (; i + 2 <= pixels; i += 2) {
        const __m256 v = _mm256_loadu_ps(src + 4 * i);
        if (out) _mm256_storeu_ps(out + 4 * i, v);
        const __m256i q = Quantise(v, scale);
        const __m256i w = _mm256_packus_epi32(q, q);
        const __m256i b = _mm256_packus_epi16(w, w);
        const uint32_t p0 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(b)));
        const uint32_t p1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(b, 1)));
        std::memcpy(d + 4 * i, &p0, 4);
        std::memcpy(d + 4 * i + 4, &p1, 4);
    }
    if (i < pixels) PackRowRGBA_c(src + 4 * i, 4, out ? out + 4 * i : nullptr, d + 4 * i, pixels - i);
}

void PackRowA46L_avx2(const float* src, int comps, float* out, void* dst, int pixels) {
    if (comps != 4) return PackRowA46L_c(src, comps, out, dst, pixels);
    auto* d = static_cast<uint8_t*>(dst);
    const __m256 scale = _mm256_set1_ps(65535.0f);
    int i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m256 v0 = _mm256_loadu_ps(src + 4 * i), v1 = _mm256_loadu_ps(src + 4 * i + 8);
        if (out) {
            _mm256_storeu_ps(out + 4 * i, v0);
            _mm256_storeu_ps(out + 4 * i + 8, v1);
        }
        const __m256i q0 = _mm256_shuffle_epi32(Quantise(v0, scale), _MM_SHUFFLE(3, 0, 1, 2));
        const __m256i q1 = _mm256_shuffle_epi32(Quantise(v1, scale), _MM_SHUFFLE(3, 0, 1, 2));
        // Lanes hold pixels 0, 2 | 1, 3: the qword permute orders them.
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(q0, q1), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8 * i), w);
    }
    for (; i + 2 <= pixels; i += 2) {
        const __m256 v = _mm256_loadu_ps(src + 4 * i);
        if (out) _mm256_storeu_ps(out + 4 * i, v);
        // R G B A -> B G R A in each pixel's lane.
        const __m256i q = _mm256_shuffle_epi32(Quantise(v, scale), _MM_SHUFFLE(3, 0, 1, 2));
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(q, q), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8 * i), _mm256_castsi256_si128(w));
    }
    if (i < pixels) PackRowA46L_c(src + 4 * i, 4, out ? out + 4 * i : nullptr, d + 8 * i, pixels - i);
}

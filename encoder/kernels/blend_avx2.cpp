// AVX2 overlay blend lines, 32 pixels per step; the exact sums of the SSE4.1
// lines (blend_sse41.cpp) in 256-bit lanes.
#include <immintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/blend.h"

namespace {

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// Sixteen bytes in 16-bit lanes.
inline __m256i Widen(const uint8_t* p) { return _mm256_cvtepu8_epi16(Load128(p)); }

// A weight can be 256, one more than a byte holds, so opacities are widened before this and stay
// in 16-bit lanes; 127 gives 127, 128 gives 129 and 255 gives 256.
inline __m256i Weight(__m256i a) { return _mm256_add_epi16(a, _mm256_srli_epi16(a, 7)); }
// The even opacity bytes of 32 pixels as 16 weights (4:2:2 chroma).
inline __m256i EvenWeights(const uint8_t* alpha) {
    // In each 16-bit lane the even pixel is the low byte, so the mask drops the odd pixel and
    // widens the even one in a single step, already in order.
    return Weight(_mm256_and_si256(Load(alpha), _mm256_set1_epi16(0x00FF)));
}

inline __m256i Mix8(__m256i d, __m256i s, __m256i w) {
    const __m256i keep = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
    // The sum can reach 255 * 256 = 65280, above the signed range, so the shift must be the
    // logical one; an arithmetic shift would take large sums for negative numbers.
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d, keep), _mm256_mullo_epi16(s, w)), 8);
}

// The unpacks and the pack work within 128-bit halves alike, so the words
// come back in their order.
inline __m256i Mix16(__m256i d, __m256i s, __m256i w) {
    const __m256i keep = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
    // Low and high halves of the 32-bit product. The high half needs the unsigned multiply, since
    // a word above 32767 would count as negative in the signed one.
    const __m256i lo = _mm256_mullo_epi16(d, keep), hi = _mm256_mulhi_epu16(d, keep);
    // Overlay times weight still fits 16 bits, but times 16 it may reach 1044480, so the shift by
    // 4 waits until the lanes are 32 bits wide.
    const __m256i sw = _mm256_mullo_epi16(s, w);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r0 =
        _mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), _mm256_slli_epi32(_mm256_unpacklo_epi16(sw, zero), 4));
    const __m256i r1 =
        _mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), _mm256_slli_epi32(_mm256_unpackhi_epi16(sw, zero), 4));
    // After the shift no sum exceeds 65535, so the saturating pack changes no value.
    return _mm256_packus_epi32(_mm256_srli_epi32(r0, 8), _mm256_srli_epi32(r1, 8));
}

// Sixteen 16-bit results back to bytes in order.
inline __m128i Narrow(__m256i v) {
    // Packing the two 128-bit halves with the 128-bit instruction keeps the bytes in order; the
    // 256-bit pack would interleave the halves and need a permute. Inputs are at most 255, so
    // nothing saturates.
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Thirty-two samples of one plane, each with its own pixel's opacity.
inline void Plane32(uint8_t* d, const uint8_t* s, const uint8_t* alpha) {
    Store128(d, Narrow(Mix8(Widen(d), Widen(s), Weight(Widen(alpha)))));
    Store128(d + 16, Narrow(Mix8(Widen(d + 16), Widen(s + 16), Weight(Widen(alpha + 16)))));
}
// Sixteen words fill a whole register, so results are stored without Narrow; d + 16 moves 32 bytes
// while s + 16 and alpha + 16 move 16.
inline void Plane32(uint16_t* d, const uint8_t* s, const uint8_t* alpha) {
    Store(d, Mix16(Load(d), Widen(s), Weight(Widen(alpha))));
    Store(d + 16, Mix16(Load(d + 16), Widen(s + 16), Weight(Widen(alpha + 16))));
}

// Sixteen chroma samples of 32 pixels, with the even pixels' opacity.
inline void Chroma16(uint8_t* d, const uint8_t* s, __m256i w) { Store128(d, Narrow(Mix8(Widen(d), Widen(s), w))); }
inline void Chroma16(uint16_t* d, const uint8_t* s, __m256i w) { Store(d, Mix16(Load(d), Widen(s), w)); }

// The three step functions share one signature so that each can be a template argument of
// BlendAnyWidth; this one ignores the chroma.
template <class T>
inline __attribute__((always_inline)) void Luma(T* y, T*, T*, const uint8_t* oy, const uint8_t*, const uint8_t*,
                                                const uint8_t* alpha) {
    Plane32(y, oy, alpha);
}

template <class T>
inline __attribute__((always_inline)) void Full444(T* y, T* cb, T* cr, const uint8_t* oy, const uint8_t* ocb,
                                                   const uint8_t* ocr, const uint8_t* alpha) {
    Plane32(y, oy, alpha);
    Plane32(cb, ocb, alpha);
    Plane32(cr, ocr, alpha);
}

template <class T>
inline __attribute__((always_inline)) void Pairs422(T* y, T* cb, T* cr, const uint8_t* oy, const uint8_t* ocb,
                                                    const uint8_t* ocr, const uint8_t* alpha) {
    Plane32(y, oy, alpha);
    const __m256i w = EvenWeights(alpha);
    Chroma16(cb, ocb, w);
    Chroma16(cr, ocr, w);
}

}  // namespace

// Full444 takes no count and always works on 32 pixels, so the line's count goes to BlendAnyWidth.
// The number after 32 goes with the step function: 1 for Full444, 2 for Pairs422, 0 for Luma.
void Blend444To16_avx2(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                       const uint8_t* alpha, int count) {
    BlendAnyWidth<uint16_t, 32, 1, Full444<uint16_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend444To8_avx2(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                      const uint8_t* alpha, int count) {
    BlendAnyWidth<uint8_t, 32, 1, Full444<uint8_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend422To16_avx2(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                       const uint8_t* alpha, int count) {
    BlendAnyWidth<uint16_t, 32, 2, Pairs422<uint16_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend422To8_avx2(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                      const uint8_t* alpha, int count) {
    BlendAnyWidth<uint8_t, 32, 2, Pairs422<uint8_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void BlendLumaTo16_avx2(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                        const uint8_t* alpha, int count) {
    BlendAnyWidth<uint16_t, 32, 0, Luma<uint16_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void BlendLumaTo8_avx2(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                       const uint8_t* alpha, int count) {
    BlendAnyWidth<uint8_t, 32, 0, Luma<uint8_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}

// SSE4.1 overlay blend lines, 16 pixels per step. The portable sum
// d (256 - w) + s w is formed exactly: for bytes it stays below 65536 in
// 16-bit lanes (it is at most 256 max(d, s)); for words the products are
// taken to 32 bits, so every destination word gives the portable result.
#include <smmintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/blend.h"

namespace {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void Store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline __m128i Widen(__m128i bytes) { return _mm_cvtepu8_epi16(bytes); }
inline __m128i WidenHigh(__m128i bytes) { return _mm_unpackhi_epi8(bytes, _mm_setzero_si128()); }

// Opacity 0..255 in 16-bit lanes to the weight 0..256.
inline __m128i Weight(__m128i a) { return _mm_add_epi16(a, _mm_srli_epi16(a, 7)); }
// The even opacity bytes of 16 pixels as 8 weights (4:2:2 chroma).
inline __m128i EvenWeights(const uint8_t* alpha) {
    return Weight(_mm_and_si128(Load(alpha), _mm_set1_epi16(0x00FF)));
}

// Eight byte samples in 16-bit lanes.
inline __m128i Mix8(__m128i d, __m128i s, __m128i w) {
    const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(256), w);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, keep), _mm_mullo_epi16(s, w)), 8);
}

// Eight words; s are overlay bytes in 16-bit lanes, taken as s * 16.
inline __m128i Mix16(__m128i d, __m128i s, __m128i w) {
    const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(256), w);
    const __m128i lo = _mm_mullo_epi16(d, keep), hi = _mm_mulhi_epu16(d, keep);
    const __m128i sw = _mm_mullo_epi16(s, w);  // at most 255 * 256
    const __m128i zero = _mm_setzero_si128();
    const __m128i r0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_slli_epi32(_mm_unpacklo_epi16(sw, zero), 4));
    const __m128i r1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), _mm_slli_epi32(_mm_unpackhi_epi16(sw, zero), 4));
    return _mm_packus_epi32(_mm_srli_epi32(r0, 8), _mm_srli_epi32(r1, 8));
}

// Sixteen samples of one plane, each with its own pixel's opacity.
inline void Plane16(uint8_t* d, const uint8_t* s, const uint8_t* alpha) {
    const __m128i dv = Load(d), sv = Load(s), av = Load(alpha);
    const __m128i lo = Mix8(Widen(dv), Widen(sv), Weight(Widen(av)));
    const __m128i hi = Mix8(WidenHigh(dv), WidenHigh(sv), Weight(WidenHigh(av)));
    Store(d, _mm_packus_epi16(lo, hi));
}
inline void Plane16(uint16_t* d, const uint8_t* s, const uint8_t* alpha) {
    const __m128i sv = Load(s), av = Load(alpha);
    Store(d, Mix16(Load(d), Widen(sv), Weight(Widen(av))));
    Store(d + 8, Mix16(Load(d + 8), WidenHigh(sv), Weight(WidenHigh(av))));
}

// Eight chroma samples of 16 pixels, with the even pixels' opacity.
inline void Chroma8(uint8_t* d, const uint8_t* s, __m128i w) {
    Store8(d, _mm_packus_epi16(Mix8(Widen(Load8(d)), Widen(Load8(s)), w), _mm_setzero_si128()));
}
inline void Chroma8(uint16_t* d, const uint8_t* s, __m128i w) { Store(d, Mix16(Load(d), Widen(Load8(s)), w)); }

template <class T>
inline __attribute__((always_inline)) void Luma(T* y, T*, T*, const uint8_t* oy, const uint8_t*, const uint8_t*,
                                                const uint8_t* alpha) {
    Plane16(y, oy, alpha);
}

template <class T>
inline __attribute__((always_inline)) void Full444(T* y, T* cb, T* cr, const uint8_t* oy, const uint8_t* ocb,
                                                   const uint8_t* ocr, const uint8_t* alpha) {
    Plane16(y, oy, alpha);
    Plane16(cb, ocb, alpha);
    Plane16(cr, ocr, alpha);
}

template <class T>
inline __attribute__((always_inline)) void Pairs422(T* y, T* cb, T* cr, const uint8_t* oy, const uint8_t* ocb,
                                                    const uint8_t* ocr, const uint8_t* alpha) {
    Plane16(y, oy, alpha);
    const __m128i w = EvenWeights(alpha);
    Chroma8(cb, ocb, w);
    Chroma8(cr, ocr, w);
}

}  // namespace

void Blend444To16_sse41(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                        const uint8_t* alpha, int count) {
    BlendAnyWidth<uint16_t, 16, 1, Full444<uint16_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend444To8_sse41(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                       const uint8_t* alpha, int count) {
    BlendAnyWidth<uint8_t, 16, 1, Full444<uint8_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend422To16_sse41(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                        const uint8_t* alpha, int count) {
    BlendAnyWidth<uint16_t, 16, 2, Pairs422<uint16_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend422To8_sse41(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                       const uint8_t* alpha, int count) {
    BlendAnyWidth<uint8_t, 16, 2, Pairs422<uint8_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void BlendLumaTo16_sse41(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                         const uint8_t* alpha, int count) {
    BlendAnyWidth<uint16_t, 16, 0, Luma<uint16_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void BlendLumaTo8_sse41(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                        const uint8_t* alpha, int count) {
    BlendAnyWidth<uint8_t, 16, 0, Luma<uint8_t>>(y, cb, cr, oy, ocb, ocr, alpha, count);
}

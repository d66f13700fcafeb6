// SSE4.1 line doublers and four-line filters for 8-bit samples. The
// half-sample filter is formed exactly in 16-bit lanes,
// (9 (b + c) + 7 - (a + d)) >> 4, saturated to 0..255, so these variants give
// the portable samples.
#include <smmintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/resample_kernels.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 9 (b + c) - (a + d) + 7 of byte pairs, in 16-bit lanes: the multiply-adds
// of interleaved bytes form both sums at once (at most 4590, no overflow).
inline __m128i HalfLanes(__m128i bc, __m128i ad) {
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(bc, _mm_set1_epi8(9)),
                                      _mm_maddubs_epi16(ad, _mm_set1_epi8(-1)));
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(7)), 4);
}

// Sixteen half-sample points from four vectors of bytes.
template <bool Limited> inline __m128i Half8(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i lo = HalfLanes(_mm_unpacklo_epi8(b, c), _mm_unpacklo_epi8(a, d));
    const __m128i hi = HalfLanes(_mm_unpackhi_epi8(b, c), _mm_unpackhi_epi8(a, d));
    __m128i v = _mm_packus_epi16(lo, hi);
    if constexpr (Limited) v = _mm_max_epu8(_mm_min_epu8(v, _mm_max_epu8(b, c)), _mm_min_epu8(b, c));
    return v;
}

// 16 source samples into 32 outputs: s[i] and the point after it.
template <bool Limited> inline __attribute__((always_inline)) void DoubleBlock(const uint8_t* p, uint8_t* out) {
    const __m128i a = Load(p - 1), b = Load(p), c = Load(p + 1), d = Load(p + 2);
    const __m128i v = Half8<Limited>(a, b, c, d);
    Store(out, _mm_unpacklo_epi8(b, v));
    Store(out + 16, _mm_unpackhi_epi8(b, v));
}

template <bool Limited>
inline __attribute__((always_inline)) void FourBlock(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t* out) {
    Store(out, Half8<Limited>(Load(a), Load(b), Load(c), Load(d)));
}

}  // namespace

void* Double4Tap_sse41(void* d, int dl, const void* s, int sl) {
    return DoubleAnyWidth<uint8_t, 16, DoubleBlock<false>>(d, dl, s, sl);
}
void* Double4TapLimited_sse41(void* d, int dl, const void* s, int sl) {
    return DoubleAnyWidth<uint8_t, 16, DoubleBlock<true>>(d, dl, s, sl);
}
void Interpolate4Lines_sse41(const void* a, const void* b, const void* c, const void* d, void* o,
                             int n) {
    FourLinesAnyWidth<uint8_t, 16, FourBlock<false>>(a, b, c, d, o, n);
}
void Interpolate4LinesLimited_sse41(const void* a, const void* b, const void* c, const void* d,
                                    void* o, int n) {
    FourLinesAnyWidth<uint8_t, 16, FourBlock<true>>(a, b, c, d, o, n);
}

// SSE4.1 line doublers and four-line filters for 8-bit samples. The
// half-sample filter is formed exactly in 16-bit lanes,
// (9 (b + c) + 7 - (a + d)) >> 4, saturated to 0..255, so these variants give
// the portable samples.
#include <smmintrin.h>

#include <cstring>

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

// Up 2 to 3: each source pair s[2k], s[2k + 1] followed by the half point
// between s[2k + 1] and s[2k + 2], eight pairs (24 outputs) per step. Loaded
// one sample on, the line holds b and c of every pair side by side; a and d
// come from the line and the line two samples on.
inline __attribute__((always_inline)) void Up2To3Block(const uint8_t* s, uint8_t* out) {
    const __m128i x = Load(s), bc = Load(s + 1), w = Load(s + 2);
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i ad = _mm_or_si128(_mm_and_si128(x, even), _mm_andnot_si128(even, w));
    const __m128i lanes = HalfLanes(bc, ad);
    const __m128i h = _mm_packus_epi16(lanes, lanes);
    const __m128i m0 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i h0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i m1 = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i h1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    Store(out, _mm_or_si128(_mm_shuffle_epi8(x, m0), _mm_shuffle_epi8(h, h0)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_shuffle_epi8(x, m1), _mm_shuffle_epi8(h, h1)));
}

// Two-line blends: (wp p + wq q) >> 15 with the products taken to 32 bits.
// With both weights in 0..65535 and their sum at most 65536 the sum stays
// below 2^32 for any samples, so the unsigned lanes give the portable value;
// other weights take the portable kernel.
bool BlendWeightsFit(int wp, int wq) {
    return wp >= 0 && wq >= 0 && wp <= 65535 && wq <= 65535 && int64_t(wp) + wq <= 65536;
}

inline __m128i Products(__m128i v, __m128i w, bool high) {
    const __m128i lo = _mm_mullo_epi16(v, w), hi = _mm_mulhi_epu16(v, w);
    return high ? _mm_unpackhi_epi16(lo, hi) : _mm_unpacklo_epi16(lo, hi);
}
inline __m128i Blended(__m128i p, __m128i q, __m128i wp, __m128i wq) {
    const __m128i s0 = _mm_srli_epi32(_mm_add_epi32(Products(p, wp, false), Products(q, wq, false)), 15);
    const __m128i s1 = _mm_srli_epi32(_mm_add_epi32(Products(p, wp, true), Products(q, wq, true)), 15);
    return _mm_packus_epi32(s0, s1);
}

template <class T>
void Blend2LinesVector(const void* lp, int wp, const void* lq, int wq, void* o, int n) {
    const __m128i vp = _mm_set1_epi16(short(uint16_t(wp))), vq = _mm_set1_epi16(short(uint16_t(wq)));
    auto* p = static_cast<const T*>(lp);
    auto* q = static_cast<const T*>(lq);
    if constexpr (sizeof(T) == 1) {
        TwoLinesAnyWidth<uint8_t, 8>(p, q, static_cast<uint8_t*>(o), n, [&](const uint8_t* a, const uint8_t* b, uint8_t* out) {
            const __m128i a16 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
            const __m128i b16 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
            const __m128i v = Blended(a16, b16, vp, vq);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
        });
    } else {
        const __m128i top = _mm_set1_epi16(4095);
        TwoLinesAnyWidth<uint16_t, 8>(p, q, static_cast<uint16_t*>(o), n, [&](const uint16_t* a, const uint16_t* b, uint16_t* out) {
            const __m128i v = Blended(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), vp, vq);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_min_epu16(v, top));
        });
    }
}

}  // namespace

void* Up2To3_sse41(void* d, int dl, const void* s, int sl) { return Up2To3AnyWidth<8, Up2To3Block>(d, dl, s, sl); }

void Blend2Lines_sse41(const void* p, int wp, const void* q, int wq, void* o, int n) {
    if (!BlendWeightsFit(wp, wq)) return Blend2Lines_c(p, wp, q, wq, o, n);
    Blend2LinesVector<uint8_t>(p, wp, q, wq, o, n);
}
void Blend2Lines16_sse41(const void* p, int wp, const void* q, int wq, void* o, int n) {
    if (!BlendWeightsFit(wp, wq)) return Blend2Lines16_c(p, wp, q, wq, o, n);
    Blend2LinesVector<uint16_t>(p, wp, q, wq, o, n);
}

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

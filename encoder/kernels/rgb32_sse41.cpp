// SSE4.1 unpackers of the four-byte RGB layouts (ARGB, BGRA, RGBA) to planar
// G, B, R, 16 pixels per step: a byte shuffle groups each group of four
// pixels by component, a 4 x 4 transpose of 32-bit lanes makes the planes.
// 16-bit planes take the byte times 16, as the portable kernels do. The
// packers interleave the planes and an opaque alpha byte with two rounds of
// byte and word unpacking; 16-bit planes give the low byte of the sample
// over 16, as the portable kernels do.
#include <smmintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/vector_kernels.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

inline void StorePlane(uint8_t* p, __m128i v) { Store(p, v); }
inline void StorePlane(uint16_t* p, __m128i v) {
    Store(p, _mm_slli_epi16(_mm_cvtepu8_epi16(v), 4));
    Store(p + 8, _mm_slli_epi16(_mm_unpackhi_epi8(v, _mm_setzero_si128()), 4));
}

// Byte positions of green, blue and red inside a pixel.
template <int G, int B, int R, class T, bool Chroma>
inline __attribute__((always_inline)) void UnpackBlock(const uint8_t* in, T* g, T* b, T* r) {
    const __m128i m = _mm_setr_epi8(G, G + 4, G + 8, G + 12, B, B + 4, B + 8, B + 12, R, R + 4, R + 8, R + 12, -1,
                                    -1, -1, -1);
    const __m128i q0 = _mm_shuffle_epi8(Load(in), m), q1 = _mm_shuffle_epi8(Load(in + 16), m);
    const __m128i q2 = _mm_shuffle_epi8(Load(in + 32), m), q3 = _mm_shuffle_epi8(Load(in + 48), m);
    const __m128i t0 = _mm_unpacklo_epi32(q0, q1), t1 = _mm_unpacklo_epi32(q2, q3);
    StorePlane(g, _mm_unpacklo_epi64(t0, t1));
    if constexpr (Chroma) {
        StorePlane(b, _mm_unpackhi_epi64(t0, t1));
        StorePlane(r, _mm_unpacklo_epi64(_mm_unpackhi_epi32(q0, q1), _mm_unpackhi_epi32(q2, q3)));
    }
}

template <int G, int B, int R, class T>
void Unpack(const void* i, void* g, void* b, void* r, int n) {
    UnpackQuadsAnyWidth<T, 16, UnpackBlock<G, B, R, T, true>, UnpackBlock<G, B, R, T, false>>(i, g, b, r, n);
}

inline __m128i PlaneBytes(const uint8_t* p) { return Load(p); }
inline __m128i PlaneBytes(const uint16_t* p) {
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i a = _mm_and_si128(_mm_srli_epi16(Load(reinterpret_cast<const uint8_t*>(p)), 4), low);
    const __m128i b = _mm_and_si128(_mm_srli_epi16(Load(reinterpret_cast<const uint8_t*>(p + 8)), 4), low);
    return _mm_packus_epi16(a, b);
}

// B0..B3: what byte k of a pixel holds (0 G, 1 B, 2 R, 3 alpha).
template <int B0, int B1, int B2, int B3, class T>
inline __attribute__((always_inline)) void PackBlock(uint8_t* out, const T* g, const T* b, const T* r) {
    const __m128i planes[4] = {PlaneBytes(g), PlaneBytes(b), PlaneBytes(r), _mm_set1_epi8(-1)};
    const __m128i lo01 = _mm_unpacklo_epi8(planes[B0], planes[B1]), hi01 = _mm_unpackhi_epi8(planes[B0], planes[B1]);
    const __m128i lo23 = _mm_unpacklo_epi8(planes[B2], planes[B3]), hi23 = _mm_unpackhi_epi8(planes[B2], planes[B3]);
    Store(out, _mm_unpacklo_epi16(lo01, lo23));
    Store(out + 16, _mm_unpackhi_epi16(lo01, lo23));
    Store(out + 32, _mm_unpacklo_epi16(hi01, hi23));
    Store(out + 48, _mm_unpackhi_epi16(hi01, hi23));
}

template <int B0, int B1, int B2, int B3, class T>
void Pack(void* o, const void* g, const void* b, const void* r, int n) {
    PackQuadsAnyWidth<T, 16, PackBlock<B0, B1, B2, B3, T>>(o, g, b, r, n);
}

}  // namespace

void UnpackARGB_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<2, 3, 1, uint8_t>(i, g, b, r, n); }
void UnpackARGB16_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<2, 3, 1, uint16_t>(i, g, b, r, n); }
void UnpackBGRA_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 0, 2, uint8_t>(i, g, b, r, n); }
void UnpackBGRA16_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 0, 2, uint16_t>(i, g, b, r, n); }
void UnpackRGBA_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 2, 0, uint8_t>(i, g, b, r, n); }
void UnpackRGBA16_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 2, 0, uint16_t>(i, g, b, r, n); }

void PackARGB_sse41(void* o, const void* g, const void* b, const void* r, int n) { Pack<3, 2, 0, 1, uint8_t>(o, g, b, r, n); }
void PackARGB16_sse41(void* o, const void* g, const void* b, const void* r, int n) { Pack<3, 2, 0, 1, uint16_t>(o, g, b, r, n); }
void PackBGRA_sse41(void* o, const void* g, const void* b, const void* r, int n) { Pack<1, 0, 2, 3, uint8_t>(o, g, b, r, n); }
void PackBGRA16_sse41(void* o, const void* g, const void* b, const void* r, int n) { Pack<1, 0, 2, 3, uint16_t>(o, g, b, r, n); }
void PackRGBA_sse41(void* o, const void* g, const void* b, const void* r, int n) { Pack<2, 0, 1, 3, uint8_t>(o, g, b, r, n); }
void PackRGBA16_sse41(void* o, const void* g, const void* b, const void* r, int n) { Pack<2, 0, 1, 3, uint16_t>(o, g, b, r, n); }

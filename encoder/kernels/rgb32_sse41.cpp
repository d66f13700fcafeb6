// SSE4.1 unpackers of the four-byte RGB layouts (ARGB, BGRA, RGBA) to planar
// G, B, R, 16 pixels per step: a byte shuffle groups each group of four
// pixels by component, a 4 x 4 transpose of 32-bit lanes makes the planes.
// 16-bit planes take the byte times 16, as the portable kernels do.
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

}  // namespace

void UnpackARGB_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<2, 3, 1, uint8_t>(i, g, b, r, n); }
void UnpackARGB16_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<2, 3, 1, uint16_t>(i, g, b, r, n); }
void UnpackBGRA_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 0, 2, uint8_t>(i, g, b, r, n); }
void UnpackBGRA16_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 0, 2, uint16_t>(i, g, b, r, n); }
void UnpackRGBA_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 2, 0, uint8_t>(i, g, b, r, n); }
void UnpackRGBA16_sse41(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 2, 0, uint16_t>(i, g, b, r, n); }

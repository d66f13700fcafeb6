// AVX2 unpackers of the four-byte RGB layouts, 32 pixels per step: the
// shuffle and transpose of the SSE4.1 forms (rgb32_sse41.cpp) within each
// 128-bit half, then one 32-bit lane permute puts the pixels in order.
#include <immintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/vector_kernels.h"

namespace {

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Halves hold pixels 0-3, 8-11, 16-19, 24-27 and 4-7, 12-15, 20-23, 28-31.
inline __m256i InOrder(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }

inline void StorePlane(uint8_t* p, __m256i v) { Store(p, InOrder(v)); }
inline void StorePlane(uint16_t* p, __m256i v) {
    const __m256i o = InOrder(v);
    Store(p, _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(o)), 4));
    Store(p + 16, _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(o, 1)), 4));
}

template <int G, int B, int R, class T, bool Chroma>
inline __attribute__((always_inline)) void UnpackBlock(const uint8_t* in, T* g, T* b, T* r) {
    const __m256i m = _mm256_broadcastsi128_si256(_mm_setr_epi8(G, G + 4, G + 8, G + 12, B, B + 4, B + 8, B + 12, R,
                                                                R + 4, R + 8, R + 12, -1, -1, -1, -1));
    const __m256i q0 = _mm256_shuffle_epi8(Load(in), m), q1 = _mm256_shuffle_epi8(Load(in + 32), m);
    const __m256i q2 = _mm256_shuffle_epi8(Load(in + 64), m), q3 = _mm256_shuffle_epi8(Load(in + 96), m);
    const __m256i t0 = _mm256_unpacklo_epi32(q0, q1), t1 = _mm256_unpacklo_epi32(q2, q3);
    StorePlane(g, _mm256_unpacklo_epi64(t0, t1));
    if constexpr (Chroma) {
        StorePlane(b, _mm256_unpackhi_epi64(t0, t1));
        StorePlane(r, _mm256_unpacklo_epi64(_mm256_unpackhi_epi32(q0, q1), _mm256_unpackhi_epi32(q2, q3)));
    }
}

template <int G, int B, int R, class T>
void Unpack(const void* i, void* g, void* b, void* r, int n) {
    UnpackQuadsAnyWidth<T, 32, UnpackBlock<G, B, R, T, true>, UnpackBlock<G, B, R, T, false>>(i, g, b, r, n);
}

}  // namespace

void UnpackARGB_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<2, 3, 1, uint8_t>(i, g, b, r, n); }
void UnpackARGB16_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<2, 3, 1, uint16_t>(i, g, b, r, n); }
void UnpackBGRA_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 0, 2, uint8_t>(i, g, b, r, n); }
void UnpackBGRA16_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 0, 2, uint16_t>(i, g, b, r, n); }
void UnpackRGBA_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 2, 0, uint8_t>(i, g, b, r, n); }
void UnpackRGBA16_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 2, 0, uint16_t>(i, g, b, r, n); }

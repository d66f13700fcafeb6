// AVX2 unpackers of the four-byte RGB layouts, 32 pixels per step: to
// bytes, the shuffle and transpose of the SSE4.1 forms (rgb32_sse41.cpp)
// within each 128-bit half, then one 32-bit lane permute puts the pixels in
// order; to words, loads that pair each half's pixels so that no permute is
// needed. The packers interleave within halves too, from planes whose 64-bit
// quarters are ordered 0, 2, 1, 3, and join the halves at the end.
#include <immintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/vector_kernels.h"

namespace {

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Halves hold pixels 0-3, 8-11, 16-19, 24-27 and 4-7, 12-15, 20-23, 28-31.
inline __m256i InOrder(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }

inline void StorePlane(uint8_t* p, __m256i v) { Store(p, InOrder(v)); }

template <int G, int B, int R, bool Chroma>
inline __attribute__((always_inline)) void UnpackBlock(const uint8_t* in, uint8_t* g, uint8_t* b, uint8_t* r) {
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

// Sixteen pixels to 12-bit words without a lane-crossing step: the two
// loads take pixels 0-3 and 8-11, and 4-7 and 12-15, into their halves, the
// byte shuffle puts each sample in the high byte of a word, the 64-bit
// interleave joins the halves' samples in order, and a shift right by 4
// leaves the sample times 16.
template <int G, int B, int R, bool Chroma>
inline __attribute__((always_inline)) void UnpackWords(const uint8_t* in, uint16_t* g, uint16_t* b, uint16_t* r) {
    const __m128i* p = reinterpret_cast<const __m128i*>(in);
    const __m256i a = _mm256_loadu2_m128i(p + 2, p), c = _mm256_loadu2_m128i(p + 3, p + 1);
    const __m256i gb = _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, G, -1, G + 4, -1, G + 8, -1, G + 12, -1, B, -1,
                                                                 B + 4, -1, B + 8, -1, B + 12));
    const __m256i ta = _mm256_shuffle_epi8(a, gb), tc = _mm256_shuffle_epi8(c, gb);
    Store(g, _mm256_srli_epi16(_mm256_unpacklo_epi64(ta, tc), 4));
    if constexpr (Chroma) {
        Store(b, _mm256_srli_epi16(_mm256_unpackhi_epi64(ta, tc), 4));
        const __m256i rr = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(-1, R, -1, R + 4, -1, R + 8, -1, R + 12, -1, -1, -1, -1, -1, -1, -1, -1));
        Store(r, _mm256_srli_epi16(_mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, rr), _mm256_shuffle_epi8(c, rr)), 4));
    }
}

template <int G, int B, int R, bool Chroma>
inline void UnpackWordsBlock(const uint8_t* in, uint16_t* g, uint16_t* b, uint16_t* r) {
    UnpackWords<G, B, R, Chroma>(in, g, b, r);
    UnpackWords<G, B, R, Chroma>(in + 64, g + 16, Chroma ? b + 16 : nullptr, Chroma ? r + 16 : nullptr);
}

template <int G, int B, int R, class T>
void Unpack(const void* i, void* g, void* b, void* r, int n) {
    if constexpr (sizeof(T) == 2)
        UnpackQuadsAnyWidth<T, 32, UnpackWordsBlock<G, B, R, true>, UnpackWordsBlock<G, B, R, false>>(i, g, b, r, n);
    else
        UnpackQuadsAnyWidth<T, 32, UnpackBlock<G, B, R, true>, UnpackBlock<G, B, R, false>>(i, g, b, r, n);
}

// Plane bytes with quarters 0, 2, 1, 3 (16-bit samples: the low byte of v / 16,
// which the pack leaves in that order).
inline __m256i PlaneBytes(const uint8_t* p) { return _mm256_permute4x64_epi64(Load(p), 0xD8); }
inline __m256i PlaneBytes(const uint16_t* p) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i a = _mm256_and_si256(_mm256_srli_epi16(Load(reinterpret_cast<const uint8_t*>(p)), 4), low);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi16(Load(reinterpret_cast<const uint8_t*>(p + 16)), 4), low);
    return _mm256_packus_epi16(a, b);
}

// B0..B3: what byte k of a pixel holds (0 G, 1 B, 2 R, 3 alpha).
template <int B0, int B1, int B2, int B3, class T>
inline __attribute__((always_inline)) void PackBlock(uint8_t* out, const T* g, const T* b, const T* r) {
    const __m256i planes[4] = {PlaneBytes(g), PlaneBytes(b), PlaneBytes(r), _mm256_set1_epi8(-1)};
    const __m256i lo01 = _mm256_unpacklo_epi8(planes[B0], planes[B1]);
    const __m256i hi01 = _mm256_unpackhi_epi8(planes[B0], planes[B1]);
    const __m256i lo23 = _mm256_unpacklo_epi8(planes[B2], planes[B3]);
    const __m256i hi23 = _mm256_unpackhi_epi8(planes[B2], planes[B3]);
    const __m256i q0 = _mm256_unpacklo_epi16(lo01, lo23), q1 = _mm256_unpackhi_epi16(lo01, lo23);
    const __m256i q2 = _mm256_unpacklo_epi16(hi01, hi23), q3 = _mm256_unpackhi_epi16(hi01, hi23);
    Store(out, _mm256_permute2x128_si256(q0, q1, 0x20));
    Store(out + 32, _mm256_permute2x128_si256(q0, q1, 0x31));
    Store(out + 64, _mm256_permute2x128_si256(q2, q3, 0x20));
    Store(out + 96, _mm256_permute2x128_si256(q2, q3, 0x31));
}

template <int B0, int B1, int B2, int B3, class T>
void Pack(void* o, const void* g, const void* b, const void* r, int n) {
    PackQuadsAnyWidth<T, 32, PackBlock<B0, B1, B2, B3, T>>(o, g, b, r, n);
}

}  // namespace

void UnpackARGB_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<2, 3, 1, uint8_t>(i, g, b, r, n); }
void UnpackARGB16_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<2, 3, 1, uint16_t>(i, g, b, r, n); }
void UnpackBGRA_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 0, 2, uint8_t>(i, g, b, r, n); }
void UnpackBGRA16_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 0, 2, uint16_t>(i, g, b, r, n); }
void UnpackRGBA_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 2, 0, uint8_t>(i, g, b, r, n); }
void UnpackRGBA16_avx2(const void* i, void* g, void* b, void* r, int n) { Unpack<1, 2, 0, uint16_t>(i, g, b, r, n); }

void PackARGB_avx2(void* o, const void* g, const void* b, const void* r, int n) { Pack<3, 2, 0, 1, uint8_t>(o, g, b, r, n); }
void PackARGB16_avx2(void* o, const void* g, const void* b, const void* r, int n) { Pack<3, 2, 0, 1, uint16_t>(o, g, b, r, n); }
void PackBGRA_avx2(void* o, const void* g, const void* b, const void* r, int n) { Pack<1, 0, 2, 3, uint8_t>(o, g, b, r, n); }
void PackBGRA16_avx2(void* o, const void* g, const void* b, const void* r, int n) { Pack<1, 0, 2, 3, uint16_t>(o, g, b, r, n); }
void PackRGBA_avx2(void* o, const void* g, const void* b, const void* r, int n) { Pack<2, 0, 1, 3, uint8_t>(o, g, b, r, n); }
void PackRGBA16_avx2(void* o, const void* g, const void* b, const void* r, int n) { Pack<2, 0, 1, 3, uint16_t>(o, g, b, r, n); }

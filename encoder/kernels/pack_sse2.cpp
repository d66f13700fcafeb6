// UYVY and YUY2 to and from 8-bit 4:2:2 planes with byte unpacks and
// saturating packs, 32 pixels per step.
#include <emmintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/vector_kernels.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 32 pixels: 32 luma, 16 Cb and 16 Cr bytes into 64 packed bytes.
template <bool ChromaFirst>
inline __attribute__((always_inline)) void PackBlock(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    const __m128i y0 = Load(y), y1 = Load(y + 16);
    const __m128i u = Load(cb), v = Load(cr);
    const __m128i uvLo = _mm_unpacklo_epi8(u, v), uvHi = _mm_unpackhi_epi8(u, v);
    if constexpr (ChromaFirst) {
        Store(out + 0, _mm_unpacklo_epi8(uvLo, y0));
        Store(out + 16, _mm_unpackhi_epi8(uvLo, y0));
        Store(out + 32, _mm_unpacklo_epi8(uvHi, y1));
        Store(out + 48, _mm_unpackhi_epi8(uvHi, y1));
    } else {
        Store(out + 0, _mm_unpacklo_epi8(y0, uvLo));
        Store(out + 16, _mm_unpackhi_epi8(y0, uvLo));
        Store(out + 32, _mm_unpacklo_epi8(y1, uvHi));
        Store(out + 48, _mm_unpackhi_epi8(y1, uvHi));
    }
}

// Even and odd bytes of two vectors, each packed into one vector.
inline __m128i EvenBytes(__m128i a, __m128i b) {
    const __m128i mask = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
}
inline __m128i OddBytes(__m128i a, __m128i b) {
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// 64 packed bytes into 32 luma and 16 of each chroma sample. LumaOdd: UYVY
// (luma in the odd bytes), else YUY2.
template <bool LumaOdd, bool Chroma>
inline __attribute__((always_inline)) void UnpackBlock(const uint8_t* in, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const __m128i q0 = Load(in), q1 = Load(in + 16), q2 = Load(in + 32), q3 = Load(in + 48);
    if constexpr (LumaOdd) {
        Store(y, OddBytes(q0, q1));
        Store(y + 16, OddBytes(q2, q3));
    } else {
        Store(y, EvenBytes(q0, q1));
        Store(y + 16, EvenBytes(q2, q3));
    }
    if constexpr (Chroma) {
        const __m128i c0 = LumaOdd ? EvenBytes(q0, q1) : OddBytes(q0, q1);
        const __m128i c1 = LumaOdd ? EvenBytes(q2, q3) : OddBytes(q2, q3);
        Store(cb, EvenBytes(c0, c1));
        Store(cr, OddBytes(c0, c1));
    }
}

// The packed source is streamed once: the wrapper fetches it this far ahead
// without polluting the cache.
constexpr int kUnpackAhead = 256;

}  // namespace

void PackUYVY_sse2(void* packed, const void* y, const void* cb, const void* cr, int count) {
    PackPairsAnyWidth<32, PackBlock<true>>(packed, y, cb, cr, count);
}
void PackYUY2_sse2(void* packed, const void* y, const void* cb, const void* cr, int count) {
    PackPairsAnyWidth<32, PackBlock<false>>(packed, y, cb, cr, count);
}
void UnpackUYVY_sse2(const void* packed, void* y, void* cb, void* cr, int count) {
    UnpackPairsAnyWidth<32, UnpackBlock<true, true>, UnpackBlock<true, false>, kUnpackAhead>(packed, y, cb, cr, count);
}
void UnpackYUY2_sse2(const void* packed, void* y, void* cb, void* cr, int count) {
    UnpackPairsAnyWidth<32, UnpackBlock<false, true>, UnpackBlock<false, false>, kUnpackAhead>(packed, y, cb, cr,
                                                                                            count);
}

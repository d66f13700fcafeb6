#pragma once
// The transposes the vector transforms and edge filters share: 8x8 of
// 16-bit lanes, and a vertical edge's 8 rows of 12 bytes into column pairs.
//
// Included by files built for different instruction sets: internal linkage
// gives each its own copy, so the linker cannot hand the SSE2 transforms a
// copy the compiler built with SSSE3 instructions. Not marked inline, so the
// compiler weighs it as it did the two copies: forcing it inline made the
// forward DCT too big to inline into its callers, which then spilled its
// eight rows to memory. Not every includer uses both transposes.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace qvel3 {

// out[c] lane r = in[r] lane c.
[[maybe_unused]] static void Transpose8x8(const __m128i (&in)[8], __m128i (&out)[8]) {
    __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]), a1 = _mm_unpackhi_epi16(in[0], in[1]);
    __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]), a3 = _mm_unpackhi_epi16(in[2], in[3]);
    __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]), a5 = _mm_unpackhi_epi16(in[4], in[5]);
    __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]), a7 = _mm_unpackhi_epi16(in[6], in[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    out[0] = _mm_unpacklo_epi64(b0, b4), out[1] = _mm_unpackhi_epi64(b0, b4);
    out[2] = _mm_unpacklo_epi64(b1, b5), out[3] = _mm_unpackhi_epi64(b1, b5);
    out[4] = _mm_unpacklo_epi64(b2, b6), out[5] = _mm_unpackhi_epi64(b2, b6);
    out[6] = _mm_unpacklo_epi64(b3, b7), out[7] = _mm_unpackhi_epi64(b3, b7);
}

// A vertical edge's 8 rows of the 12 samples p5..p0 q0..q5 as column
// pairs: pairs[c] holds columns 2c and 2c + 1 of the 12, 8 rows each (bytes,
// the column 2c in the low half). Forced inline: each filter keeps the
// columns in registers from here on.
//
// A row is read as the 8 samples before the edge and the 8 after it (both
// in the two blocks beside the edge): the q side was just stored by the
// block's own deringing and top edge, 8 bytes from the edge, and a load of
// exactly those bytes is served from the stores, where one reaching across
// the edge waited for them to reach the cache.
[[gnu::always_inline]] static inline void EdgeColumnPairs(const uint8_t* edge, int step, __m128i (&pairs)[6]) {
    __m128i r[8];  // bytes 0..15: 8 before the edge to 7 after it
    for (int y = 0; y < 8; ++y) {
        const uint8_t* x = edge + static_cast<ptrdiff_t>(y) * step;
        const __m128d p = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x - 8)));
        r[y] = _mm_castpd_si128(_mm_loadh_pd(p, reinterpret_cast<const double*>(x)));
    }
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i h0 = _mm_unpackhi_epi8(r[0], r[1]), h1 = _mm_unpackhi_epi8(r[2], r[3]);
    const __m128i h2 = _mm_unpackhi_epi8(r[4], r[5]), h3 = _mm_unpackhi_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpacklo_epi16(t2, t3);  // bytes 0..3
    const __m128i v0 = _mm_unpackhi_epi16(t0, t1), v1 = _mm_unpackhi_epi16(t2, t3);  // 4..7
    const __m128i w0 = _mm_unpacklo_epi16(h0, h1), w1 = _mm_unpacklo_epi16(h2, h3);  // 8..11
    const __m128i z0 = _mm_unpackhi_epi16(h0, h1), z1 = _mm_unpackhi_epi16(h2, h3);  // 12..15
    pairs[0] = _mm_unpackhi_epi32(u0, u1);
    pairs[1] = _mm_unpacklo_epi32(v0, v1), pairs[2] = _mm_unpackhi_epi32(v0, v1);
    pairs[3] = _mm_unpacklo_epi32(w0, w1), pairs[4] = _mm_unpackhi_epi32(w0, w1);
    pairs[5] = _mm_unpacklo_epi32(z0, z1);
}

}  // namespace qvel3

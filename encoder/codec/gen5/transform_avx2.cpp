// AVX2 forward transform of two blocks at once: row k of the first block in
// the low lane of register k, row k of the second in the high lane. Every
// step of the SSSE3 butterflies (adds, shifts, rounding high multiplies) and
// the transpose's unpacks work within a lane, so each block gets exactly
// the SSSE3 (and so the portable) result, for the work of one.
#include <immintrin.h>

#include "encoder/codec/gen5/block_kernels.h"

namespace qvel5 {

namespace {

using Y = __m256i;

inline Y Add(Y a, Y b) { return _mm256_add_epi16(a, b); }
inline Y Sub(Y a, Y b) { return _mm256_sub_epi16(a, b); }
inline Y Sra(Y a, int s) { return _mm256_srai_epi16(a, s); }
inline Y M(Y x, short k) { return _mm256_mulhrs_epi16(x, _mm256_set1_epi16(k)); }

constexpr short kC4 = 23170, kC2 = 30274, kS2 = 12540;

void Transpose(Y r[8]) {
    const Y a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const Y a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const Y a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const Y a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const Y b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const Y b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const Y b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const Y b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

void Forward(const Y x[8], Y z[8]) {
    const Y s07 = Add(x[0], x[7]), s16 = Add(x[1], x[6]), s25 = Add(x[2], x[5]), s34 = Add(x[3], x[4]);
    const Y g = Sra(Add(s16, s25), 1), m = Sra(Add(s07, s34), 1);
    z[0] = Add(m, g);
    z[4] = Sub(m, g);
    const Y o = Sra(Sub(s07, s34), 1);
    const Y r = M(Add(o, Sra(Sub(s16, s25), 1)), kC4);
    z[2] = Add(o, r);
    z[6] = Sub(o, r);
    const Y d = Sub(x[0], x[7]);
    const Y t = Sub(Sub(Add(x[2], x[3]), x[4]), x[5]);
    const Y u = Sub(Sub(Add(x[0], x[1]), x[6]), x[7]);
    const Y w = M(Sub(Sub(Add(x[1], x[2]), x[5]), x[6]), kC4);
    const Y v = Sra(Sub(M(t, kC2), M(u, kS2)), 1);
    const Y A = Sra(Sub(d, w), 1);
    z[5] = Add(A, v);
    z[3] = Sub(A, v);
    const Y B = Sra(Add(M(u, kC2), M(t, kS2)), 1);
    const Y C = Sra(Add(d, w), 1);
    z[1] = Add(C, B);
    z[7] = Sub(C, B);
}

}  // namespace

void ForwardTransform8x8Pair_avx2(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB) {
    Y x[8], z[8];
    for (int k = 0; k < 8; ++k)
        x[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + k * pitch),
                                   reinterpret_cast<const __m128i*>(a + k * pitch));
    Forward(x, z);
    const Y two = _mm256_set1_epi16(2);
    for (int k = 0; k < 8; ++k) z[k] = Sra(Add(z[k], two), 2);
    Transpose(z);
    Forward(z, x);
    for (int u = 0; u < 8; ++u)
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(outB + 8 * u), reinterpret_cast<__m128i*>(outA + 8 * u), x[u]);
}

}  // namespace qvel5

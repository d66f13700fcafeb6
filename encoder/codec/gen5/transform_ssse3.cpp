// SSSE3 transforms: the butterflies of the portable kernels on eight lanes
// at once, with the rounding high multiply for every product.
#include <tmmintrin.h>

#include "encoder/codec/gen5/block_kernels.h"

namespace qvel5 {

namespace {

using V = __m128i;

inline V Add(V a, V b) { return _mm_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
inline V Sra(V a, int s) { return _mm_srai_epi16(a, s); }
inline V M(V x, short k) { return _mm_mulhrs_epi16(x, _mm_set1_epi16(k)); }

constexpr short kC4 = 23170, kC2 = 30274, kS2 = 12540, kT1 = 13573;

void Transpose(V r[8]) {
    const V a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const V a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const V a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const V a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const V b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const V b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const V b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const V b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

void Forward(const V x[8], V z[8]) {
    const V s07 = Add(x[0], x[7]), s16 = Add(x[1], x[6]), s25 = Add(x[2], x[5]), s34 = Add(x[3], x[4]);
    const V g = Sra(Add(s16, s25), 1), m = Sra(Add(s07, s34), 1);
    z[0] = Add(m, g);
    z[4] = Sub(m, g);
    const V o = Sra(Sub(s07, s34), 1);
    const V r = M(Add(o, Sra(Sub(s16, s25), 1)), kC4);
    z[2] = Add(o, r);
    z[6] = Sub(o, r);
    const V d = Sub(x[0], x[7]);
    const V t = Sub(Sub(Add(x[2], x[3]), x[4]), x[5]);
    const V u = Sub(Sub(Add(x[0], x[1]), x[6]), x[7]);
    const V w = M(Sub(Sub(Add(x[1], x[2]), x[5]), x[6]), kC4);
    const V v = Sra(Sub(M(t, kC2), M(u, kS2)), 1);
    const V A = Sra(Sub(d, w), 1);
    z[5] = Add(A, v);
    z[3] = Sub(A, v);
    const V B = Sra(Add(M(u, kC2), M(t, kS2)), 1);
    const V C = Sra(Add(d, w), 1);
    z[1] = Add(C, B);
    z[7] = Sub(C, B);
}

template <int S>
inline V Out(V a, V o) {
    if constexpr (S == 0) return a;
    else return Sra(Add(a, o), S);
}

template <int S>
void Inverse(const V X[8], V y[8]) {
    const V o = _mm_set1_epi16(S > 0 ? 1 << (S - 1) : 0);
    const V e = Add(Add(X[1], X[3]), Add(X[5], X[7]));
    const V f = Add(Add(X[0], X[2]), Add(X[4], X[6]));
    y[0] = Out<S>(Add(f, e), o);
    y[7] = Out<S>(Sub(f, e), o);
    const V a = Sub(X[1], X[7]), b = Sub(X[5], X[3]);
    const V e1 = Sub(Add(Sub(M(a, kC2), M(b, kS2)), Sub(M(a, kC2), M(b, kS2))), e);
    const V h2 = M(Sub(X[2], X[6]), kC4);
    const V h = Sub(Sub(Add(h2, h2), X[2]), X[6]);
    const V l = Add(h, Sub(X[0], X[4]));
    y[1] = Out<S>(Add(l, e1), o);
    y[6] = Out<S>(Sub(l, e1), o);
    const V m2 = M(Sub(Sub(Add(X[1], X[7]), X[3]), X[5]), kC4);
    const V e2 = Sub(Add(m2, m2), e1);
    const V n = Sub(Sub(X[0], X[4]), h);
    y[2] = Out<S>(Add(n, e2), o);
    y[5] = Out<S>(Sub(n, e2), o);
    const V q = Add(M(b, kC2), M(a, kS2));
    const V e3 = Sub(Add(q, q), e2);
    const V p = Sub(Sub(Add(X[0], X[4]), X[2]), X[6]);
    y[3] = Out<S>(Add(p, e3), o);
    y[4] = Out<S>(Sub(p, e3), o);
}

template <int S>
void InverseLimited(const V X[8], V y[8]) {
    const V o = _mm_set1_epi16(S > 0 ? 1 << (S - 1) : 0);
    auto out = [](V a) { return Sra(a, S); };
    const V c = Add(X[1], X[3]), e = Add(X[0], X[2]);
    y[0] = out(Add(Add(c, e), o));
    y[7] = out(Sub(Add(e, o), c));
    const V q1 = Add(M(X[1], kC2), M(X[3], kS2));
    const V c1 = Sub(Add(q1, q1), c);
    const V f = M(X[2], kT1);
    const V g = Add(X[0], f);
    y[1] = out(Add(Add(c1, g), o));
    y[6] = out(Sub(Add(g, o), c1));
    const V q2 = M(Sub(X[1], X[3]), kC4);
    const V c2 = Sub(Add(q2, q2), c1);
    const V k = Sub(X[0], f);
    y[2] = out(Add(Add(c2, k), o));
    y[5] = out(Sub(Add(k, o), c2));
    const V q3 = Sub(M(X[1], kS2), M(X[3], kC2));
    const V c3 = Sub(Add(q3, q3), c2);
    const V qq = Sub(X[0], X[2]);
    y[3] = out(Add(Add(qq, c3), o));
    y[4] = out(Sub(Add(qq, o), c3));
}

}  // namespace

void ForwardTransform8x8_ssse3(const int16_t* src, int pitch, int16_t* out) {
    V x[8], z[8];
    for (int k = 0; k < 8; ++k) x[k] = _mm_loadu_si128(reinterpret_cast<const V*>(src + k * pitch));
    Forward(x, z);
    const V two = _mm_set1_epi16(2);
    for (int k = 0; k < 8; ++k) z[k] = Sra(Add(z[k], two), 2);
    Transpose(z);
    Forward(z, x);
    for (int u = 0; u < 8; ++u) _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * u), x[u]);
}

void ForwardTransform8x8Pair_ssse3(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB) {
    ForwardTransform8x8_ssse3(a, pitch, outA);
    ForwardTransform8x8_ssse3(b, pitch, outB);
}

void ForwardTransformPitched_ssse3(const int16_t* src, int pitch, int16_t* out) {
    ForwardTransform8x8_ssse3(src, pitch, out);
}

void InverseTransform8x8_ssse3(const int16_t* in, int16_t* out) {
    V X[8], y[8];
    for (int u = 0; u < 8; ++u) X[u] = _mm_loadu_si128(reinterpret_cast<const V*>(in + 8 * u));
    Inverse<0>(X, y);
    Transpose(y);
    Inverse<2>(y, X);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * r), X[r]);
}

void InverseTransform4x4Limited_ssse3(const int16_t* in, int16_t* out) {
    V X[8], y[8];
    for (int u = 0; u < 4; ++u) X[u] = _mm_loadu_si128(reinterpret_cast<const V*>(in + 8 * u));
    for (int u = 4; u < 8; ++u) X[u] = _mm_setzero_si128();
    InverseLimited<0>(X, y);
    Transpose(y);
    // Only v = 0..3 enter the second pass.
    for (int v = 4; v < 8; ++v) y[v] = _mm_setzero_si128();
    InverseLimited<2>(y, X);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * r), X[r]);
}

}  // namespace qvel5

// SSSE3 transforms: the butterflies of the portable kernels on eight lanes
// at once, with the rounding high multiply for every product.
#include <tmmintrin.h>

#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/transform_steps.h"

namespace qvel5 {

namespace {

using V = __m128i;

using transform_steps::kC2;
using transform_steps::kC4;
using transform_steps::kS2;
using transform_steps::kT1;

struct Ops {
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Sra(V a, int s) { return _mm_srai_epi16(a, s); }
    static V M(V x, short k) { return _mm_mulhrs_epi16(x, _mm_set1_epi16(k)); }
    static V Set(short k) { return _mm_set1_epi16(k); }
    static V Lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V Hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V Lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V Hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static V Lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V Hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
};

// The inverse transforms' steps, on the same operations.
constexpr auto Add = Ops::Add;
constexpr auto Sub = Ops::Sub;
constexpr auto Sra = Ops::Sra;
constexpr auto M = Ops::M;

void Transpose(V r[8]) { transform_steps::Transpose<Ops>(r); }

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
    V x[8];
    for (int k = 0; k < 8; ++k) x[k] = _mm_loadu_si128(reinterpret_cast<const V*>(src + k * pitch));
    transform_steps::ForwardTwoPasses<Ops>(x);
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

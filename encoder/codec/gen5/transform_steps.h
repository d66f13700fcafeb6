#pragma once
// The butterflies of the forward and inverse vector transforms and their
// 8x8 transpose, written once over a vector type's operations: the SSSE3
// kernels run them on one 128-bit register a row, the AVX2 pair kernels on
// two blocks' rows at once (every step works within a 128-bit lane). Ops is a type of the
// including file's own, so each instruction set gets its own instances.
namespace qvel5::transform_steps {

constexpr short kC4 = 23170, kC2 = 30274, kS2 = 12540, kT1 = 13573;

template <class Ops, class V>
inline void Transpose(V r[8]) {
    const V a0 = Ops::Lo16(r[0], r[1]), a1 = Ops::Hi16(r[0], r[1]);
    const V a2 = Ops::Lo16(r[2], r[3]), a3 = Ops::Hi16(r[2], r[3]);
    const V a4 = Ops::Lo16(r[4], r[5]), a5 = Ops::Hi16(r[4], r[5]);
    const V a6 = Ops::Lo16(r[6], r[7]), a7 = Ops::Hi16(r[6], r[7]);
    const V b0 = Ops::Lo32(a0, a2), b1 = Ops::Hi32(a0, a2);
    const V b2 = Ops::Lo32(a1, a3), b3 = Ops::Hi32(a1, a3);
    const V b4 = Ops::Lo32(a4, a6), b5 = Ops::Hi32(a4, a6);
    const V b6 = Ops::Lo32(a5, a7), b7 = Ops::Hi32(a5, a7);
    r[0] = Ops::Lo64(b0, b4);
    r[1] = Ops::Hi64(b0, b4);
    r[2] = Ops::Lo64(b1, b5);
    r[3] = Ops::Hi64(b1, b5);
    r[4] = Ops::Lo64(b2, b6);
    r[5] = Ops::Hi64(b2, b6);
    r[6] = Ops::Lo64(b3, b7);
    r[7] = Ops::Hi64(b3, b7);
}

template <class Ops, class V>
inline void Forward(const V x[8], V z[8]) {
    auto Add = Ops::Add;
    auto Sub = Ops::Sub;
    auto Sra = Ops::Sra;
    auto M = Ops::M;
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

// Both passes of the forward transform on rows already loaded into x (the
// coefficients come back in x), with the rounding shift between them.
template <class Ops, class V>
inline void ForwardTwoPasses(V x[8]) {
    V z[8];
    Forward<Ops>(x, z);
    const V two = Ops::Set(2);
    for (int k = 0; k < 8; ++k) z[k] = Ops::Sra(Ops::Add(z[k], two), 2);
    Transpose<Ops>(z);
    Forward<Ops>(z, x);
}

template <int S, class Ops, class V>
inline V Out(V a, V o) {
    if constexpr (S == 0) return a;
    else return Ops::Sra(Ops::Add(a, o), S);
}

template <int S, class Ops, class V>
inline void Inverse(const V X[8], V y[8]) {
    auto Add = Ops::Add;
    auto Sub = Ops::Sub;
    auto M = Ops::M;
    const V o = Ops::Set(S > 0 ? 1 << (S - 1) : 0);
    const V e = Add(Add(X[1], X[3]), Add(X[5], X[7]));
    const V f = Add(Add(X[0], X[2]), Add(X[4], X[6]));
    y[0] = Out<S, Ops>(Add(f, e), o);
    y[7] = Out<S, Ops>(Sub(f, e), o);
    const V a = Sub(X[1], X[7]), b = Sub(X[5], X[3]);
    const V e1 = Sub(Add(Sub(M(a, kC2), M(b, kS2)), Sub(M(a, kC2), M(b, kS2))), e);
    const V h2 = M(Sub(X[2], X[6]), kC4);
    const V h = Sub(Sub(Add(h2, h2), X[2]), X[6]);
    const V l = Add(h, Sub(X[0], X[4]));
    y[1] = Out<S, Ops>(Add(l, e1), o);
    y[6] = Out<S, Ops>(Sub(l, e1), o);
    const V m2 = M(Sub(Sub(Add(X[1], X[7]), X[3]), X[5]), kC4);
    const V e2 = Sub(Add(m2, m2), e1);
    const V n = Sub(Sub(X[0], X[4]), h);
    y[2] = Out<S, Ops>(Add(n, e2), o);
    y[5] = Out<S, Ops>(Sub(n, e2), o);
    const V q = Add(M(b, kC2), M(a, kS2));
    const V e3 = Sub(Add(q, q), e2);
    const V p = Sub(Sub(Add(X[0], X[4]), X[2]), X[6]);
    y[3] = Out<S, Ops>(Add(p, e3), o);
    y[4] = Out<S, Ops>(Sub(p, e3), o);
}

template <int S, class Ops, class V>
inline void InverseLimited(const V X[8], V y[8]) {
    auto Add = Ops::Add;
    auto Sub = Ops::Sub;
    auto Sra = Ops::Sra;
    auto M = Ops::M;
    const V o = Ops::Set(S > 0 ? 1 << (S - 1) : 0);
    auto out = [Sra](V a) { return Sra(a, S); };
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


// Both passes of the 8x8 inverse on coefficient rows loaded into X (the
// samples come back in X).
template <class Ops, class V>
inline void InverseTwoPasses(V X[8]) {
    V y[8];
    Inverse<0, Ops>(X, y);
    Transpose<Ops>(y);
    Inverse<2, Ops>(y, X);
}

// The inverse limited to the top-left 4x4: coefficient rows u = 0..3 loaded
// into X, and only v = 0..3 enter the second pass.
template <class Ops, class V>
inline void InverseLimitedTwoPasses(V X[8]) {
    V y[8];
    for (int u = 4; u < 8; ++u) X[u] = Ops::Set(0);
    InverseLimited<0, Ops>(X, y);
    Transpose<Ops>(y);
    for (int v = 4; v < 8; ++v) y[v] = Ops::Set(0);
    InverseLimited<2, Ops>(y, X);
}

}  // namespace qvel5::transform_steps

#pragma once
// The forward butterflies and the 8x8 transpose of the vector transforms,
// written once over a vector type's operations: the SSSE3 kernels run them
// on one 128-bit register a row, the AVX2 pair kernel on two blocks' rows at
// once (every step works within a 128-bit lane). Ops is a type of the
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

}  // namespace qvel5::transform_steps

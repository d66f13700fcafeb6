// Portable transforms. The inverse kernels are part of the coded format:
// encoder and decoder reconstruct with them, so every sum wraps to 16 bits
// as the vector kernels compute it, including the rounding sum before the
// last shift.
#include <cmath>
#include <cstdint>

#include "encoder/codec/gen5/block_kernels.h"

namespace qvel5 {

namespace {

// Keeps the low 16 bits, so 32768 becomes -32768. It marks each place where a 16-bit lane would
// wrap; dropping one lets an int carry bits the vector kernels have already lost.
inline int16_t W(int v) { return static_cast<int16_t>(v); }
// The rounding high multiply: (x k + 0x4000) >> 15 with x as int16.
inline int16_t M(int x, int k) { return W((static_cast<int16_t>(x) * k + 0x4000) >> 15); }

// Divided by 32768 in M, these act as about 0.7071, 0.9239, 0.3827 and 0.4142.
constexpr int kC4 = 23170, kC2 = 30274, kS2 = 12540, kT1 = 13573;

// Folds the input into mirrored sums for the even frequencies and differences for the odd ones. A
// flat input x gives z[0] = 4x, so 2048 becomes 8192. The halvings floor, so regrouping them
// changes low bits. z must not overlap x, because x is read again after z[0] is written.
void Forward1D(const int16_t* x, int16_t* z) {
    const int16_t s07 = W(x[0] + x[7]), s16 = W(x[1] + x[6]), s25 = W(x[2] + x[5]), s34 = W(x[3] + x[4]);
    const int16_t g = W((s16 + s25) >> 1), m = W((s07 + s34) >> 1);
    z[0] = W(m + g);
    z[4] = W(m - g);
    const int16_t o = W((s07 - s34) >> 1);
    const int16_t r = M(W(o + W((s16 - s25) >> 1)), kC4);
    z[2] = W(o + r);
    z[6] = W(o - r);
    const int16_t d = W(x[0] - x[7]);
    const int16_t t = W(x[2] + x[3] - x[4] - x[5]);
    const int16_t u = W(x[0] + x[1] - x[6] - x[7]);
    const int16_t w = M(W(x[1] + x[2] - x[5] - x[6]), kC4);
    const int16_t v = W(W(M(t, kC2) - M(u, kS2)) >> 1);
    const int16_t A = W(W(d - w) >> 1);
    z[5] = W(A + v);
    z[3] = W(A - v);
    const int16_t B = W(W(M(u, kC2) + M(t, kS2)) >> 1);
    const int16_t C = W(W(d + w) >> 1);
    z[1] = W(C + B);
    z[7] = W(C - B);
}

// Each output pair y[k], y[7 - k] is an even part plus and minus an odd part. y must not overlap
// X, which is still read after the first stores.
void Inverse1D(const int16_t* X, int16_t* y, int s) {
    const int o = s > 0 ? 1 << (s - 1) : 0;
    // The rounding sum wraps before the shift: with s = 2, a = 32767 gives 32769, wraps to -32767
    // and comes out as -8192.
    auto out = [s, o](int a) { return W(W(o + a) >> s); };
    const int16_t e = W(X[1] + X[3] + X[5] + X[7]);
    const int16_t f = W(X[0] + X[2] + X[4] + X[6]);
    y[0] = out(W(f + e));
    y[7] = out(W(f - e));
    const int16_t a = W(X[1] - X[7]), b = W(X[5] - X[3]);
    // The odd parts form a chain: e1 subtracts e, e2 subtracts e1 and e3 subtracts e2. Rounding in
    // one carries into the next, so they can't be computed independently without changing the
    // output.
    const int16_t e1 = W(2 * W(M(a, kC2) - M(b, kS2)) - e);
    const int16_t h = W(2 * M(W(X[2] - X[6]), kC4) - X[2] - X[6]);
    const int16_t l = W(h + W(X[0] - X[4]));
    y[1] = out(W(l + e1));
    y[6] = out(W(l - e1));
    const int16_t e2 = W(2 * M(W(X[1] + X[7] - X[3] - X[5]), kC4) - e1);
    const int16_t n = W(X[0] - X[4] - h);
    y[2] = out(W(n + e2));
    y[5] = out(W(n - e2));
    const int16_t e3 = W(2 * W(M(b, kC2) + M(a, kS2)) - e2);
    const int16_t p = W(X[0] + X[4] - X[2] - X[6]);
    y[3] = out(W(p + e3));
    y[4] = out(W(p - e3));
}

// Reads X[0] to X[3] only. It is not bit-identical to Inverse1D with the upper half zero, so both
// sides of the format must choose the same kernel for a block.
void InverseLimited1D(const int16_t* X, int16_t* y, int s) {
    const int o = s > 0 ? 1 << (s - 1) : 0;
    // Unlike the lambda in Inverse1D, this one adds no rounding; each call below passes a sum that
    // already contains o.
    auto out = [s](int a) { return W(W(a) >> s); };
    const int16_t c = W(X[1] + X[3]), e = W(X[0] + X[2]);
    y[0] = out(W(c + e) + o);
    y[7] = out(W(e + o) - c);
    const int16_t c1 = W(2 * W(M(X[1], kC2) + M(X[3], kS2)) - c);
    // One multiply replaces the doubled one in Inverse1D and rounds differently: X[2] = 1 gives 0
    // here, while h there is 2 * 1 - 1 = 1.
    const int16_t f = M(X[2], kT1);
    const int16_t g = W(X[0] + f);
    y[1] = out(W(c1 + g) + o);
    y[6] = out(W(g + o) - c1);
    const int16_t c2 = W(2 * M(W(X[1] - X[3]), kC4) - c1);
    const int16_t k = W(X[0] - f);
    y[2] = out(W(c2 + k) + o);
    y[5] = out(W(k + o) - c2);
    const int16_t c3 = W(2 * W(M(X[1], kS2) - M(X[3], kC2)) - c2);
    const int16_t q = W(X[0] - X[2]);
    y[3] = out(W(q + c3) + o);
    y[4] = out(W(q + o) - c3);
}

// Columns of the source through F with the given rounding shift, then the
// vertical frequencies across the columns with the second shift.
void ForwardTwoPass(const int16_t* src, int pitch, int16_t* out, int firstShift, int secondShift, bool rowsFirst) {
    int16_t T[8][8];
    // Here the rounding sum stays in int and can't wrap before the shift, unlike in the inverse
    // passes.
    auto round = [](int16_t z, int shift) { return shift ? W((z + (1 << (shift - 1))) >> shift) : z; };
    for (int a = 0; a < 8; ++a) {
        int16_t x[8], z[8];
        for (int k = 0; k < 8; ++k) x[k] = rowsFirst ? src[k + a * pitch] : src[a + k * pitch];
        Forward1D(x, z);
        for (int k = 0; k < 8; ++k) T[a][k] = round(z[k], firstShift);
    }
    for (int k = 0; k < 8; ++k) {
        int16_t x[8], z[8];
        for (int a = 0; a < 8; ++a) x[a] = T[a][k];
        Forward1D(x, z);
        // Columns first: a is the column (horizontal), k the vertical
        // frequency. Rows first: a is the row, k the horizontal frequency.
        for (int a = 0; a < 8; ++a) {
            const int16_t v = round(z[a], secondShift);
            // Both branches store horizontal frequency u and vertical frequency v at out[8 * u +
            // v]. The pass order therefore affects only the intermediate rounding, not the layout.
            if (rowsFirst) out[8 * k + a] = v;
            else out[8 * a + k] = v;
        }
    }
}

}  // namespace

void ForwardPass1D(const int16_t* x, int16_t* z) { Forward1D(x, z); }
void InversePass1D(const int16_t* x, int16_t* y, int shift) { Inverse1D(x, y, shift); }
void InverseLimitedPass1D(const int16_t* x, int16_t* y, int shift) { InverseLimited1D(x, y, shift); }

namespace {
void ForwardPassShifted(const int16_t* x, int16_t* z, int) { Forward1D(x, z); }
}  // namespace
// The forward entry ignores its shift argument so that it fits the shared signature. The last
// entry is null and must not be called.
const TransformPass1D kTransformPasses1D[4] = {ForwardPassShifted, Inverse1D, InverseLimited1D, nullptr};

// The shift by 2 between passes keeps 12-bit input in range: flat 2048 goes 8192, 2048, 8192, and
// flat 4095 ends at 16380.
void ForwardTransform8x8_c(const int16_t* src, int pitch, int16_t* out) { ForwardTwoPass(src, pitch, out, 2, 0, false); }

// outA is written before b is read, so outA must not overlap b. The AVX2 version loads both blocks
// first.
void ForwardTransform8x8Pair_c(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB) {
    ForwardTransform8x8_c(a, pitch, outA);
    ForwardTransform8x8_c(b, pitch, outB);
}

void InverseTransform8x8Pair_c(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB) {
    InverseTransform8x8_c(inA, outA);
    InverseTransform8x8_c(inB, outB);
}

void InverseTransform4x4LimitedPair_c(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB) {
    InverseTransform4x4Limited_c(inA, outA);
    InverseTransform4x4Limited_c(inB, outB);
}
void ForwardTransformRowsFirst(const int16_t* src, int pitch, int16_t* out) {
    ForwardTwoPass(src, pitch, out, 2, 0, true);
}
// The extra shift halves the result: flat 2048 gives a DC of 4096 instead of 8192.
void ForwardTransformHalved(const int16_t* src, int pitch, int16_t* out) { ForwardTwoPass(src, pitch, out, 2, 1, false); }
// With no shift, a flat value x gives a DC of 16x, which fits 16 bits only up to x = 2047.
void ForwardTransformUnscaled(const int16_t* src, int pitch, int16_t* out) {
    ForwardTwoPass(src, pitch, out, 0, 0, false);
}

// Takes coefficients at in[8 * u + v] and writes samples row by row. All input is consumed into T
// before the first store, so out may be the same array as in.
void InverseTransformShifted(const int16_t* in, int16_t* out, int firstShift, int secondShift, bool rowsFirst) {
    int16_t T[8][8];
    for (int v = 0; v < 8; ++v) {
        int16_t X[8], y[8];
        // Columns first: vertical frequency v fixed, across u. Rows first:
        // horizontal frequency fixed, across v.
        for (int u = 0; u < 8; ++u) X[u] = rowsFirst ? in[8 * v + u] : in[8 * u + v];
        Inverse1D(X, y, firstShift);
        for (int x = 0; x < 8; ++x) T[v][x] = y[x];
    }
    for (int x = 0; x < 8; ++x) {
        int16_t X[8], y[8];
        for (int v = 0; v < 8; ++v) X[v] = T[v][x];
        Inverse1D(X, y, secondShift);
        for (int r = 0; r < 8; ++r) {
            // With rows first, x is the row and r the column; otherwise the roles are swapped.
            if (rowsFirst) out[8 * x + r] = y[r];
            else out[8 * r + x] = y[r];
        }
    }
}

// Undoes the forward scale with one final shift: a lone DC of 8192 passes the first stage
// unchanged, then (8192 + 2) >> 2 = 2048.
void InverseTransform8x8_c(const int16_t* in, int16_t* out) { InverseTransformShifted(in, out, 0, 2, false); }

// Only coefficients with both u and v below 4 affect the output, so the others need not be
// cleared.
void InverseTransform4x4Limited_c(const int16_t* in, int16_t* out) {
    int16_t T[8][8];
    for (int v = 0; v < 8; ++v) {
        int16_t X[8] = {}, y[8];
        for (int u = 0; u < 4; ++u) X[u] = in[8 * u + v];
        InverseLimited1D(X, y, 0);
        for (int x = 0; x < 8; ++x) T[v][x] = y[x];
    }
    for (int x = 0; x < 8; ++x) {
        int16_t X[8] = {}, y[8];
        for (int v = 0; v < 4; ++v) X[v] = T[v][x];
        InverseLimited1D(X, y, 2);
        for (int r = 0; r < 8; ++r) out[8 * r + x] = y[r];
    }
}

// Equals the full inverse when in[0] is the only nonzero coefficient and is at most 32765; for
// example, 10 gives 3 everywhere.
void InverseTransformDcOnly(const int16_t* in, int16_t* out) {
    const int16_t v = W((in[0] + 2) >> 2);
    for (int i = 0; i < 64; ++i) out[i] = v;
}

namespace {

// The floating-point reference is scaled as the fixed-point kernels are:
// one-dimensional gain cos(k pi / 16) for frequency k >= 1 and 1/2 for the
// DC, and a quarter overall (flat 2048 -> DC 8192, DC 64 -> 16 everywhere).
double Cos(int k, int n) { return std::cos((2 * n + 1) * k * std::acos(-1.0) / 16); }
double Gain(int k) { return k == 0 ? 0.5 : std::cos(k * std::acos(-1.0) / 16); }
// Cancels Gain and counts each frequency above the DC twice, as the inverse cosine sum requires.
// The 0.25 in the forward and the 1/16 in the inverse together supply the remaining 1/64.
double InverseWeight(int k) { return (k == 0 ? 1.0 : 2.0) / Gain(k); }

// lround takes halves away from zero, so -2.5 becomes -3, whereas the shifts above round it to -2.
int16_t RoundToInt16(double v) { return W(static_cast<int>(std::lround(v))); }

}  // namespace

// Rounds once, after the full double sum, so it can differ in low bits from the fixed-point
// kernels.
void ForwardTransformFloat(const int16_t* src, int pitch, int16_t* out) {
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) sum += src[x + y * pitch] * Cos(u, x) * Cos(v, y);
            out[8 * u + v] = RoundToInt16(0.25 * Gain(u) * Gain(v) * sum);
        }
}

// Uses the same coefficient layout as the integer inverses but can't replace them in
// reconstruction, where results must match bit for bit.
void InverseTransformFloat(const int16_t* in, int16_t* out) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int u = 0; u < 8; ++u)
                for (int v = 0; v < 8; ++v)
                    sum += in[8 * u + v] * InverseWeight(u) * InverseWeight(v) * Cos(u, x) * Cos(v, y);
            out[8 * y + x] = RoundToInt16(sum / 16);
        }
}

}  // namespace qvel5

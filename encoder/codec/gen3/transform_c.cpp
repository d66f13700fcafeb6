// Portable transforms. The inverse transforms are part of the coded format:
// every rounding and saturation here is what decoders compute.
#include <cstdint>
#include <cstring>

#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

// Q15 factors that ForwardDct8x8_c applies to undo the uneven scale of Fdct1d. A flat block of 100
// becomes 3200 after the times-32 step, stays 3200 at DC through both passes, and 3200 * 8192 >>
// 15 gives 800. Row and column 7 allow for y[7] leaving Fdct1d without its last halving.
const uint16_t kDctScaleTable[64] = {
    8192,  5906,  6270,  6967,  8192,  10426, 15137, 14846,  //
    5906,  4258,  4520,  5023,  5906,  7517,  10913, 10703,  //
    6270,  4520,  4799,  5332,  6270,  7980,  11585, 11363,  //
    6967,  5023,  5332,  5925,  6967,  8867,  12873, 12625,  //
    8192,  5906,  6270,  6967,  8192,  10426, 15137, 14846,  //
    10426, 7517,  7980,  8867,  10426, 13270, 19266, 18895,  //
    15137, 10913, 11585, 12873, 15137, 19266, 27969, 27432,  //
    14846, 10703, 11363, 12625, 14846, 18895, 27432, 26905,
};

// Q15 weights for the Scaled inverses, falling from exactly 1.0 at DC to about 0.51 at the highest
// frequency. 32768 does not fit int16_t, so the table must stay unsigned.
const uint16_t kIdctPrescale[64] = {
    32768, 32557, 31932, 30905, 29501, 27752, 25697, 23382,  //
    32557, 32349, 31727, 30707, 29312, 27574, 25532, 23232,  //
    31932, 31727, 31117, 30117, 28749, 27044, 25041, 22786,  //
    30905, 30707, 30117, 29149, 27824, 26174, 24236, 22053,  //
    29501, 29312, 28749, 27824, 26560, 24985, 23135, 21051,  //
    27752, 27574, 27044, 26174, 24985, 23504, 21763, 19803,  //
    25697, 25532, 25041, 24236, 23135, 21763, 20151, 18337,  //
    23382, 23232, 22786, 22053, 21051, 19803, 18337, 16685,
};

namespace {

using i16 = int16_t;

// Keeps the low 16 bits and wraps, so 40000 becomes -25536. Sat clamps instead, and the two are
// not interchangeable.
inline i16 T16(int v) { return static_cast<i16>(v); }
// (a k + 16384) >> 15 kept to 16 bits.
inline i16 R(int a, int k) { return T16((a * k + 16384) >> 15); }
// (a k) >> 16.
inline i16 M(int a, int k) { return T16((a * k) >> 16); }
inline i16 Sat(int v) { return T16(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline i16 AddS(int a, int b) { return Sat(a + b); }
inline i16 SubS(int a, int b) { return Sat(a - b); }

// One forward 1-D pass; every intermediate is a 16-bit value.
void Fdct1d(const i16 (&x)[8], i16 (&y)[8]) {
    // Halving at each butterfly holds the sums in 16 bits at the cost of a low bit. Some halvings
    // add 1 first and others do not, so regrouping them changes the output.
    i16 s07 = T16((x[0] + x[7]) >> 1), s16 = T16((x[1] + x[6]) >> 1);
    i16 s25 = T16((x[2] + x[5]) >> 1), s34 = T16((x[3] + x[4]) >> 1);
    i16 d07 = T16((x[0] - x[7]) >> 1), d16 = T16((x[1] - x[6]) >> 1);
    i16 d25 = T16((x[2] - x[5]) >> 1), d34 = T16((x[3] - x[4]) >> 1);

    i16 e0 = T16((s07 + s34) >> 1), e1 = T16((s07 - s34) >> 1);
    i16 e2 = T16((s16 + s25) >> 1), e3 = T16((s16 - s25) >> 1);
    i16 t = R(T16(e1 + e3), 23170);
    y[0] = T16((e0 + e2 + 1) >> 1);
    y[4] = T16((e0 - e2) >> 1);
    y[2] = T16((e1 + t + 1) >> 1);
    y[6] = T16((e1 - t) >> 1);

    i16 k = R(T16(d16 + d25), 23170);
    i16 p = T16((d07 + k) >> 1), q = T16((d07 - k) >> 1);
    i16 a = T16(d07 + d16), b = T16(d25 + d34);
    // h2 and h1 rotate the pair (a, b) by 22.5 degrees, with 30274 and 12540 as the Q15 cosine and
    // sine.
    i16 h2 = T16((R(a, 30274) + R(b, 12540)) >> 1);
    i16 h1 = T16((R(b, 30274) - R(a, 12540)) >> 1);
    y[1] = T16((p + h2 + 1) >> 1);
    // Not halved like the other outputs, so coefficient 7 carries twice their scale.
    // kDctScaleTable depends on this.
    y[7] = T16(p - h2);
    y[5] = T16((q + h1 + 1) >> 1);
    y[3] = T16((q - h1) >> 1);
}

// The first 16 weights serve the even inputs and the last 16 the odd ones. One output's four
// weights are not adjacent: they sit at offsets 0, 1, 4, 5 or 2, 3, 6, 7 of a group of eight, the
// order IdctRow indexes.
const int16_t kW04[32] = {16384, 16384, 16384, -16384, 21407, 8867,  8867,  -21407, 16384, -16384, 16384,
                          16384, -8867, 21407, -21407, -8867, 22725, 12873, 19266,  -22725, 19266, 4520,
                          -4520, -12873, 12873, 4520, 4520, 19266, -22725, 19266, -12873, -22725};
// Same pattern as kW04, scaled by 22725/16384. The next two tables scale it by 21407/16384 and
// 19266/16384, so the column pass needs fewer multiplies.
const int16_t kW17[32] = {22725, 22725,  22725, -22725, 29692, 12299, 12299, -29692, 22725, -22725, 22725,
                          22725, -12299, 29692, -29692, -12299, 31521, 17855, 26722, -31521, 26722, 6270,
                          -6270, -17855, 17855, 6270, 6270, 26722, -31521, 26722, -17855, -31521};
const int16_t kW26[32] = {21407, 21407,  21407, -21407, 27969, 11585, 11585, -27969, 21407, -21407, 21407,
                          21407, -11585, 27969, -27969, -11585, 29692, 16819, 25172, -29692, 25172, 5906,
                          -5906, -16819, 16819, 5906, 5906, 25172, -29692, 25172, -16819, -29692};
const int16_t kW35[32] = {19266, 19266,  19266, -19266, 25172, 10426, 10426, -25172, 19266, -19266, 19266,
                          19266, -10426, 25172, -25172, -10426, 26722, 15137, 22654, -26722, 22654, 5315,
                          -5315, -15137, 15137, 5315, 5315, 22654, -26722, 22654, -15137, -26722};

}  // namespace

// Rows k and 8 - k share a table. IdctColumn makes up the difference between the two rows with its
// tangent multipliers.
const int16_t* const kIdctRowTables[8] = {kW04, kW17, kW26, kW35, kW04, kW35, kW26, kW17};
// Row 0's 65536 becomes 32 after the shift by 11, which is the half needed by the final >> 6 in
// IdctColumn. Rows 1 and 2 yield 1 even when all their inputs are zero (3597 >> 11 and 2260 >>
// 11), so a shortcut for empty rows must reproduce that.
const int32_t kIdctRowRounders[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

namespace {

// Sums wrap at 32 bits, as the vector kernel's lanes do.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

void IdctRow(const i16* x, const int16_t* w, int32_t r, i16* z) {
    // Products are summed in 64 bits so that no signed overflow occurs before Wrap reduces the
    // result.
    auto sum4 = [&](int a, int b, int c, int d, int i0, int i1, int i2, int i3) {
        return static_cast<int64_t>(w[a]) * x[i0] + static_cast<int64_t>(w[b]) * x[i1] +
               static_cast<int64_t>(w[c]) * x[i2] + static_cast<int64_t>(w[d]) * x[i3];
    };
    int64_t m = sum4(0, 1, 4, 5, 0, 4, 2, 6), l = sum4(2, 3, 6, 7, 0, 4, 2, 6);
    int64_t h = sum4(8, 9, 12, 13, 0, 4, 2, 6), q = sum4(10, 11, 14, 15, 0, 4, 2, 6);
    int64_t n = sum4(16, 17, 20, 21, 1, 5, 3, 7), p = sum4(18, 19, 22, 23, 1, 5, 3, 7);
    int64_t g = sum4(24, 25, 28, 29, 1, 5, 3, 7), o = sum4(26, 27, 30, 31, 1, 5, 3, 7);
    // Order matters: wrap to 32 bits, shift, and only then saturate to 16. Clamping earlier would
    // give different values on extreme coefficients.
    auto out = [r](int64_t a, int64_t b) { return Sat(Wrap(Wrap(a) + static_cast<int64_t>(Wrap(b)) + r) >> 11); };
    // Outputs i and 7 - i share an even part and differ only in the sign of the odd part.
    z[0] = out(m, n);
    z[7] = out(m, -n);
    z[1] = out(l, p);
    z[6] = out(l, -p);
    z[2] = out(h, g);
    z[5] = out(h, -g);
    z[3] = out(q, o);
    z[4] = out(q, -o);
}

void IdctColumn(const i16 (&z)[8], i16 (&y)[8]) {
    // The multiplier tan(3pi/16) is 43790 in Q16, too big for a signed 16-bit factor, so 43790 -
    // 65536 is used and the operand added back. For z[5] = 100, M gives -34 and the sum 66.
    // Saturating adds are not associative, so keep their order.
    i16 a3 = AddS(AddS(M(z[5], -21746), z[3]), z[5]);
    i16 a4 = SubS(AddS(M(z[3], -21746), z[3]), z[5]);
    i16 b1 = AddS(M(z[7], 13036), z[1]);
    i16 b2 = SubS(M(z[1], 13036), z[7]);
    i16 t0 = AddS(b1, a3), t1 = SubS(b1, a3), t2 = AddS(b2, a4), t3 = SubS(b2, a4);
    i16 m1 = M(AddS(t2, t1), 23170), m2 = M(SubS(t1, t2), 23170);
    // M with 23170 yields half of the product with cos(pi/4), hence the doubling. The result is
    // always even: an input of 101 gives 35 + 35 = 70, where a single shift by 15 would give 71.
    i16 s1 = AddS(m1, m1), s2 = AddS(m2, m2);
    i16 c1 = AddS(M(z[6], 27146), z[2]);
    i16 c2 = SubS(M(z[2], 27146), z[6]);
    i16 c3 = AddS(z[0], z[4]), c4 = SubS(z[0], z[4]);
    i16 e0 = AddS(c3, c1), e3 = SubS(c3, c1), e1 = AddS(c4, c2), e2 = SubS(c4, c2);
    // The rounding half is already inside z[0] from the row pass, so a plain shift suffices.
    // Results lie in -512..511 and are not clamped to pixel range here.
    y[0] = T16(AddS(e0, t0) >> 6);
    y[1] = T16(AddS(e1, s1) >> 6);
    y[2] = T16(AddS(e2, s2) >> 6);
    y[3] = T16(AddS(e3, t3) >> 6);
    y[4] = T16(SubS(e3, t3) >> 6);
    y[5] = T16(SubS(e2, s2) >> 6);
    y[6] = T16(SubS(e1, s1) >> 6);
    y[7] = T16(SubS(e0, t0) >> 6);
}

void Prescale(const int16_t* in, int16_t* out, int size) {
    for (int u = 0; u < size; ++u)
        for (int v = 0; v < size; ++v) {
            int i = 8 * u + v;
            // Rounds toward minus infinity: with weight 32557 an input of 1 becomes 0 while -1
            // stays -1.
            out[i] = T16((in[i] * static_cast<int>(kIdctPrescale[i])) >> 15);
        }
    out[0] = in[0];
}

}  // namespace

void ForwardDctScaled8x8_c(const int16_t* samples, int rowStep, int16_t* out) {
    i16 tmp[8][8];
    for (int c = 0; c < 8; ++c) {
        i16 x[8], y[8];
        // The gain of 32 supplies fraction bits for the halvings in Fdct1d. The product fits 16
        // bits for samples from -1024 to 1023. rowStep counts int16_t elements, not bytes.
        for (int r = 0; r < 8; ++r) x[r] = T16(samples[r * rowStep + c] * 32);
        Fdct1d(x, y);
        for (int r = 0; r < 8; ++r) tmp[r][c] = y[r];
    }
    // Columns are done first, so u is the vertical frequency. All samples have been read by now,
    // before anything is written to out.
    for (int u = 0; u < 8; ++u) {
        i16 y[8];
        Fdct1d(tmp[u], y);
        std::memcpy(out + 8 * u, y, sizeof y);
    }
}

void ForwardDct8x8_c(const int16_t* samples, int rowStep, int16_t* out) {
    ForwardDctScaled8x8_c(samples, rowStep, out);
    for (int i = 0; i < 64; ++i) out[i] = R(out[i], kDctScaleTable[i]);
}

void InverseDct8x8_c(const int16_t* in, int16_t* out) {
    i16 z[8][8];
    // Rows must come before columns, since each row's table and rounder prepare its values for
    // IdctColumn. Both passes round, so swapping them would change the output bits.
    for (int k = 0; k < 8; ++k) IdctRow(in + 8 * k, kIdctRowTables[k], kIdctRowRounders[k], z[k]);
    for (int c = 0; c < 8; ++c) {
        i16 col[8], y[8];
        for (int k = 0; k < 8; ++k) col[k] = z[k][c];
        IdctColumn(col, y);
        for (int r = 0; r < 8; ++r) out[8 * r + c] = y[r];
    }
}

void InverseDctLow_c(const int16_t* in, int16_t* out) {
    int16_t low[64] = {};
    // Copies 8 bytes, four coefficients, from each of the first four rows. Anything in the input
    // outside that corner is ignored.
    for (int u = 0; u < 4; ++u) std::memcpy(low + 8 * u, in + 8 * u, 8);
    InverseDct8x8_c(low, out);
}

void InverseDctScaled8x8_c(const int16_t* in, int16_t* out) {
    int16_t scaled[64];
    Prescale(in, scaled, 8);
    InverseDct8x8_c(scaled, out);
}

void InverseDctLowScaled_c(const int16_t* in, int16_t* out) {
    // Prescale with size 4 writes only the top-left corner, so the rest must start at zero. The
    // full-size variant overwrites all 64 entries and needs no clearing.
    int16_t scaled[64] = {};
    Prescale(in, scaled, 4);
    InverseDct8x8_c(scaled, out);
}

QV_GEN3_IDCT_PIXELS_COMPOSED(c)

void DequantInverseDctStore8x8_c(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst, int step) {
    DequantThenInverseStore<Dequantize8x8_c, InverseDctStore8x8_c>(levels, steps, dcOffset, dst, step);
}
void DequantInverseDctLowStore_c(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst, int step) {
    DequantThenInverseStore<Dequantize4x4_c, InverseDctLowStore_c>(levels, steps, dcOffset, dst, step);
}

QV_GEN3_DEQUANT_IDCT_ADD_COMPOSED(c, Dequantize8x8_c, Dequantize4x4_c, c)

void ForwardDctScaledPair8x8_c(const int16_t* a, const int16_t* b, int rowStep, int16_t* outA, int16_t* outB) {
    // outA is written before b is read, so the two must not overlap.
    ForwardDctScaled8x8_c(a, rowStep, outA);
    ForwardDctScaled8x8_c(b, rowStep, outB);
}

QV_GEN3_VARIANCE_RESIDUAL_DCT_PAIRS_COMPOSED(c, c, c)

void VarianceDctScaledPair8x8_c(const uint8_t* a, const uint8_t* b, int srcStep, int16_t* outA, int16_t* outB,
                                uint32_t* variances) {
    int16_t samples[2][64];
    variances[0] = VarianceBlock8x8_c(a, samples[0], srcStep);
    variances[1] = VarianceBlock8x8_c(b, samples[1], srcStep);
    // The row step is 8 here, not srcStep, because the samples arrays are packed 8x8 blocks.
    ForwardDctScaledPair8x8_c(samples[0], samples[1], 8, outA, outB);
}

void VarianceDctScaledRow16x8_c(const uint8_t* src, int srcStep, int16_t* outLeft, int16_t* outRight,
                                uint32_t* variances) {
    // Treats the 16-pixel row as two adjacent 8x8 blocks. The caller provides two variances, left
    // block first.
    VarianceDctScaledPair8x8_c(src, src + 8, srcStep, outLeft, outRight, variances);
}

}  // namespace qvel3

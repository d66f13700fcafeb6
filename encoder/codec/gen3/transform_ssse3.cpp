// SSSE3 forward transforms: R(a, k) = (a k + 16384) >> 15 is exactly the
// rounding multiply of SSSE3, so both passes run eight lines at once.
#include <tmmintrin.h>

#include "encoder/codec/gen3/transform_kernels.h"
#include "encoder/codec/gen3/transpose_sse2.h"

namespace qvel3 {

namespace {

// The arithmetic shift keeps the sign and rounds down, so -3 becomes -2 and not -1.
inline __m128i Half(__m128i v) { return _mm_srai_epi16(v, 1); }
// k acts as the fraction k / 32768 and has to fit a signed 16-bit lane: R(100, 23170) is 71, about
// 100 times 0.7071.
inline __m128i R(__m128i a, int k) { return _mm_mulhrs_epi16(a, _mm_set1_epi16(static_cast<int16_t>(k))); }

// The 1-D transform over eight lanes at once.
void Fdct1d(const __m128i (&x)[8], __m128i (&y)[8]) {
    const __m128i one = _mm_set1_epi16(1);
    // The additions wrap at 16 bits, so each sum is halved at once to keep room for the next
    // stage's additions.
    __m128i s07 = Half(_mm_add_epi16(x[0], x[7])), s16 = Half(_mm_add_epi16(x[1], x[6]));
    __m128i s25 = Half(_mm_add_epi16(x[2], x[5])), s34 = Half(_mm_add_epi16(x[3], x[4]));
    __m128i d07 = Half(_mm_sub_epi16(x[0], x[7])), d16 = Half(_mm_sub_epi16(x[1], x[6]));
    __m128i d25 = Half(_mm_sub_epi16(x[2], x[5])), d34 = Half(_mm_sub_epi16(x[3], x[4]));

    __m128i e0 = Half(_mm_add_epi16(s07, s34)), e1 = Half(_mm_sub_epi16(s07, s34));
    __m128i e2 = Half(_mm_add_epi16(s16, s25)), e3 = Half(_mm_sub_epi16(s16, s25));
    __m128i t = R(_mm_add_epi16(e1, e3), 23170);
    // Adding one before the halving rounds an odd sum up; the outputs halved without it round
    // down.
    y[0] = Half(_mm_add_epi16(_mm_add_epi16(e0, e2), one));
    y[4] = Half(_mm_sub_epi16(e0, e2));
    y[2] = Half(_mm_add_epi16(_mm_add_epi16(e1, t), one));
    y[6] = Half(_mm_sub_epi16(e1, t));

    __m128i k = R(_mm_add_epi16(d16, d25), 23170);
    __m128i p = Half(_mm_add_epi16(d07, k)), q = Half(_mm_sub_epi16(d07, k));
    __m128i a = _mm_add_epi16(d07, d16), b = _mm_add_epi16(d25, d34);
    // The same two sums feed h2 and h1 with the factors swapped, a rotation that gives all four
    // odd outputs from p, q and this pair.
    __m128i h2 = Half(_mm_add_epi16(R(a, 30274), R(b, 12540)));
    __m128i h1 = Half(_mm_sub_epi16(R(b, 30274), R(a, 12540)));
    y[1] = Half(_mm_add_epi16(_mm_add_epi16(p, h2), one));
    // Left unhalved, unlike the other seven outputs, so the scale applied to coefficient 7 has to
    // allow for it.
    y[7] = _mm_sub_epi16(p, h2);
    y[5] = Half(_mm_add_epi16(_mm_add_epi16(q, h1), one));
    y[3] = Half(_mm_sub_epi16(q, h1));
}

// rowStep counts int16_t elements, not bytes. The shift by 5 gives the halvings fraction bits to
// lose: a flat block of 100 enters as 3200 and leaves with 3200 in the first coefficient and zeros
// elsewhere.
void Fdct(const int16_t* samples, int rowStep, __m128i (&rows)[8]) {
    __m128i x[8], y[8], t[8];
    for (int r = 0; r < 8; ++r)
        x[r] = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + r * rowStep)), 5);
    Fdct1d(x, y);        // columns: y[u] is intermediate row u
    Transpose8x8(y, t);  // t[c]: column c of the intermediate rows
    Fdct1d(t, y);        // rows: y[v] holds coefficient column v
    // The second pass leaves coefficient columns, so this transpose is needed for callers to store
    // rows[u] at out + 8 * u.
    Transpose8x8(y, rows);
}

}  // namespace

void ForwardDctScaled8x8_ssse3(const int16_t* samples, int rowStep, int16_t* out) {
    __m128i rows[8];
    Fdct(samples, rowStep, rows);
    for (int u = 0; u < 8; ++u) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * u), rows[u]);
}

void ForwardDct8x8_ssse3(const int16_t* samples, int rowStep, int16_t* out) {
    __m128i rows[8];
    Fdct(samples, rowStep, rows);
    for (int u = 0; u < 8; ++u) {
        // Table entries are fractions of 32768, in the same row order as the output; an entry of
        // 16384 would halve its coefficient with rounding.
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDctScaleTable + 8 * u));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * u), _mm_mulhrs_epi16(rows[u], s));
    }
}

void ForwardDctScaledPair8x8_ssse3(const int16_t* a, const int16_t* b, int rowStep, int16_t* outA, int16_t* outB) {
    ForwardDctScaled8x8_ssse3(a, rowStep, outA);
    ForwardDctScaled8x8_ssse3(b, rowStep, outB);
}

// The level's own pieces in sequence, so that the transform stage can take
// the one slot at every level with a scale table.
void VarianceDctScaledPair8x8_ssse3(const uint8_t* a, const uint8_t* b, int srcStep, int16_t* outA, int16_t* outB,
                                    uint32_t* variances) {
    // Both blocks are widened here before either output is written; each is packed at 8 values a
    // row, hence the row step of 8 below.
    alignas(16) int16_t samples[2][64];
    variances[0] = VarianceBlock8x8_sse2(a, samples[0], srcStep);
    variances[1] = VarianceBlock8x8_sse2(b, samples[1], srcStep);
    ForwardDctScaled8x8_ssse3(samples[0], 8, outA);
    ForwardDctScaled8x8_ssse3(samples[1], 8, outB);
}

QV_GEN3_VARIANCE_RESIDUAL_DCT_PAIRS_COMPOSED(ssse3, sse2, ssse3)
void VarianceDctScaledRow16x8_ssse3(const uint8_t* src, int srcStep, int16_t* outLeft, int16_t* outRight,
                                    uint32_t* variances) {
    // The right block starts 8 bytes along the same rows, so variances[0] belongs to the left
    // block and variances[1] to the right.
    VarianceDctScaledPair8x8_ssse3(src, src + 8, srcStep, outLeft, outRight, variances);
}

// The level's dequantisers with the SSE2 level's transforms.
void DequantInverseDctStore8x8_ssse3(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst,
                                     int step) {
    // Both kernels are template arguments, which fixes the pairing at compile time.
    DequantThenInverseStore<Dequantize8x8_ssse3, InverseDctStore8x8_sse2>(levels, steps, dcOffset, dst, step);
}
void DequantInverseDctLowStore_ssse3(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst,
                                     int step) {
    DequantThenInverseStore<Dequantize4x4_ssse3, InverseDctLowStore_sse2>(levels, steps, dcOffset, dst, step);
}

QV_GEN3_DEQUANT_IDCT_ADD_COMPOSED(ssse3, Dequantize8x8_ssse3, Dequantize4x4_ssse3, sse2)

}  // namespace qvel3

// SSE2 inverse transforms: the row pass with one madd per weight pair (the
// rows run side by side, each lane with its own row's weights), the column
// pass with the saturating 16-bit steps of the format.
#include <emmintrin.h>

#include "encoder/codec/gen3/transform_kernels.h"
#include "encoder/codec/gen3/transpose_sse2.h"

namespace qvel3 {

namespace {

inline __m128i LoadRow(const int16_t* block, int row) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * row));
}
inline void StoreRow(int16_t* block, int row, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * row), v);
}

// Weights of one pair of inputs for one row-pass sum, laid out as the
// interleaved inputs: (wa, wb) of row 0, of row 1, ... (rows 0-3 in lo,
// 4-7 in hi).
struct PairWeights {
    alignas(16) int16_t lo[8];
    alignas(16) int16_t hi[8];
};

struct RowPassWeights {
    // Sums m, l, h, q on inputs (0, 4) and (2, 6); n, p, g, o on (1, 5) and (3, 7).
    PairWeights w[8][2];
    alignas(16) int32_t roundLo[4];
    alignas(16) int32_t roundHi[4];
    RowPassWeights() {
        static const int first[8] = {0, 2, 8, 10, 16, 18, 24, 26};
        for (int sum = 0; sum < 8; ++sum)
            for (int half = 0; half < 2; ++half) {
                int a = first[sum] + 4 * half;
                for (int row = 0; row < 8; ++row) {
                    int16_t* dst = row < 4 ? w[sum][half].lo : w[sum][half].hi;
                    dst[2 * (row & 3)] = kIdctRowTables[row][a];
                    dst[2 * (row & 3) + 1] = kIdctRowTables[row][a + 1];
                }
            }
        for (int row = 0; row < 4; ++row) {
            roundLo[row] = kIdctRowRounders[row];
            roundHi[row] = kIdctRowRounders[row + 4];
        }
    }
};

const RowPassWeights& Weights() {
    static const RowPassWeights weights;
    return weights;
}

inline __m128i W(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// One sum for rows 0-3 (lo) and 4-7 (hi).
struct Sum {
    __m128i lo, hi;
};

inline Sum RowSum(const PairWeights (&w)[2], const Sum& first, const Sum& second) {
    return {_mm_add_epi32(_mm_madd_epi16(first.lo, W(w[0].lo)), _mm_madd_epi16(second.lo, W(w[1].lo))),
            _mm_add_epi32(_mm_madd_epi16(first.hi, W(w[0].hi)), _mm_madd_epi16(second.hi, W(w[1].hi)))};
}

inline __m128i Output(const Sum& a, const Sum& b, bool subtract, __m128i roundLo, __m128i roundHi) {
    __m128i lo = subtract ? _mm_sub_epi32(a.lo, b.lo) : _mm_add_epi32(a.lo, b.lo);
    __m128i hi = subtract ? _mm_sub_epi32(a.hi, b.hi) : _mm_add_epi32(a.hi, b.hi);
    lo = _mm_srai_epi32(_mm_add_epi32(lo, roundLo), 11);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, roundHi), 11);
    return _mm_packs_epi32(lo, hi);
}

inline __m128i Mul(__m128i a, int k) { return _mm_mulhi_epi16(a, _mm_set1_epi16(static_cast<int16_t>(k))); }

void Idct(const int16_t* in, int16_t* out) {
    const RowPassWeights& rw = Weights();
    __m128i rows[8], cols[8];
    for (int r = 0; r < 8; ++r) rows[r] = LoadRow(in, r);
    Transpose8x8(rows, cols);  // cols[j]: coefficient j of every row
    Sum p04{_mm_unpacklo_epi16(cols[0], cols[4]), _mm_unpackhi_epi16(cols[0], cols[4])};
    Sum p26{_mm_unpacklo_epi16(cols[2], cols[6]), _mm_unpackhi_epi16(cols[2], cols[6])};
    Sum p15{_mm_unpacklo_epi16(cols[1], cols[5]), _mm_unpackhi_epi16(cols[1], cols[5])};
    Sum p37{_mm_unpacklo_epi16(cols[3], cols[7]), _mm_unpackhi_epi16(cols[3], cols[7])};
    Sum m = RowSum(rw.w[0], p04, p26), l = RowSum(rw.w[1], p04, p26);
    Sum h = RowSum(rw.w[2], p04, p26), q = RowSum(rw.w[3], p04, p26);
    Sum n = RowSum(rw.w[4], p15, p37), p = RowSum(rw.w[5], p15, p37);
    Sum g = RowSum(rw.w[6], p15, p37), o = RowSum(rw.w[7], p15, p37);
    __m128i rl = W(reinterpret_cast<const int16_t*>(rw.roundLo)), rh = W(reinterpret_cast<const int16_t*>(rw.roundHi));
    __m128i z[8];
    z[0] = Output(m, n, false, rl, rh);
    z[7] = Output(m, n, true, rl, rh);
    z[1] = Output(l, p, false, rl, rh);
    z[6] = Output(l, p, true, rl, rh);
    z[2] = Output(h, g, false, rl, rh);
    z[5] = Output(h, g, true, rl, rh);
    z[3] = Output(q, o, false, rl, rh);
    z[4] = Output(q, o, true, rl, rh);
    __m128i Z[8];
    Transpose8x8(z, Z);  // Z[k]: the row pass output of coefficient row k

    __m128i a3 = _mm_adds_epi16(_mm_adds_epi16(Mul(Z[5], -21746), Z[3]), Z[5]);
    __m128i a4 = _mm_subs_epi16(_mm_adds_epi16(Mul(Z[3], -21746), Z[3]), Z[5]);
    __m128i b1 = _mm_adds_epi16(Mul(Z[7], 13036), Z[1]);
    __m128i b2 = _mm_subs_epi16(Mul(Z[1], 13036), Z[7]);
    __m128i t0 = _mm_adds_epi16(b1, a3), t1 = _mm_subs_epi16(b1, a3);
    __m128i t2 = _mm_adds_epi16(b2, a4), t3 = _mm_subs_epi16(b2, a4);
    __m128i m1 = Mul(_mm_adds_epi16(t2, t1), 23170), m2 = Mul(_mm_subs_epi16(t1, t2), 23170);
    __m128i s1 = _mm_adds_epi16(m1, m1), s2 = _mm_adds_epi16(m2, m2);
    __m128i c1 = _mm_adds_epi16(Mul(Z[6], 27146), Z[2]);
    __m128i c2 = _mm_subs_epi16(Mul(Z[2], 27146), Z[6]);
    __m128i c3 = _mm_adds_epi16(Z[0], Z[4]), c4 = _mm_subs_epi16(Z[0], Z[4]);
    __m128i e0 = _mm_adds_epi16(c3, c1), e3 = _mm_subs_epi16(c3, c1);
    __m128i e1 = _mm_adds_epi16(c4, c2), e2 = _mm_subs_epi16(c4, c2);
    StoreRow(out, 0, _mm_srai_epi16(_mm_adds_epi16(e0, t0), 6));
    StoreRow(out, 1, _mm_srai_epi16(_mm_adds_epi16(e1, s1), 6));
    StoreRow(out, 2, _mm_srai_epi16(_mm_adds_epi16(e2, s2), 6));
    StoreRow(out, 3, _mm_srai_epi16(_mm_adds_epi16(e3, t3), 6));
    StoreRow(out, 4, _mm_srai_epi16(_mm_subs_epi16(e3, t3), 6));
    StoreRow(out, 5, _mm_srai_epi16(_mm_subs_epi16(e2, s2), 6));
    StoreRow(out, 6, _mm_srai_epi16(_mm_subs_epi16(e1, s1), 6));
    StoreRow(out, 7, _mm_srai_epi16(_mm_subs_epi16(e0, t0), 6));
}

// (C P) >> 15 in 32 bits, the DC passed unchanged; rows of the quadrant only
// when low is set.
void Prescale(const int16_t* in, int16_t* out, bool low) {
    for (int r = 0; r < 8; ++r) {
        if (low && r >= 4) {
            StoreRow(out, r, _mm_setzero_si128());
            continue;
        }
        // The reduced form reads the first four values of a row alone.
        __m128i c = low ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * r)) : LoadRow(in, r);
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIdctPrescale + 8 * r));
        __m128i lo16 = _mm_mullo_epi16(c, p), hi16 = _mm_mulhi_epi16(c, p);
        // The factors are below 32768 except the DC's, which is restored.
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(lo16, hi16), 15);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(lo16, hi16), 15);
        __m128i v = _mm_packs_epi32(lo, hi);
        StoreRow(out, r, v);
    }
    out[0] = in[0];
}

}  // namespace

void InverseDct8x8_sse2(const int16_t* in, int16_t* out) { Idct(in, out); }

void InverseDctLow_sse2(const int16_t* in, int16_t* out) {
    alignas(16) int16_t low[64];
    for (int r = 0; r < 8; ++r)
        StoreRow(low, r, r < 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * r)) : _mm_setzero_si128());
    Idct(low, out);
}

void InverseDctScaled8x8_sse2(const int16_t* in, int16_t* out) {
    alignas(16) int16_t scaled[64];
    Prescale(in, scaled, false);
    Idct(scaled, out);
}

void InverseDctLowScaled_sse2(const int16_t* in, int16_t* out) {
    alignas(16) int16_t scaled[64];
    Prescale(in, scaled, true);
    Idct(scaled, out);
}

QV_GEN3_IDCT_PIXELS_COMPOSED(sse2)

// The level has no vector dequantiser: the portable one with its transforms.
void DequantInverseDctStore8x8_sse2(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst,
                                    int step) {
    DequantThenInverseStore<Dequantize8x8_c, InverseDctStore8x8_sse2>(levels, steps, dcOffset, dst, step);
}
void DequantInverseDctLowStore_sse2(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst,
                                    int step) {
    DequantThenInverseStore<Dequantize4x4_c, InverseDctLowStore_sse2>(levels, steps, dcOffset, dst, step);
}

QV_GEN3_DEQUANT_IDCT_ADD_COMPOSED(sse2, Dequantize8x8_c, Dequantize4x4_c, sse2)

}  // namespace qvel3

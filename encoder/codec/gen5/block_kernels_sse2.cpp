// SSE2 block kernels on 16-bit samples: one row of 8 samples (or a 4-sample
// half) per register; sums wrap in 16 bits and the squares are summed in the
// 32-bit lanes of pmaddwd, two columns to a lane, as the portable kernels
// state it.
#include <emmintrin.h>

#include <initializer_list>

#include "encoder/codec/gen5/block_kernels.h"

namespace qvel5 {

namespace {

using V = __m128i;

// Unaligned access is required here, as block pointers are offset by single samples, for instance
// s - 1.
inline V Load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
inline void Store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
// Reads just 8 bytes and clears the upper four lanes, so a 4-sample row at the end of a buffer is
// not overrun.
inline V Load4(const void* p) { return _mm_loadl_epi64(static_cast<const V*>(p)); }
// Writes the low four lanes and leaves the samples after them alone, which matters when a
// neighbouring block follows in the plane.
inline void Store4(void* p, V v) { _mm_storel_epi64(static_cast<V*>(p), v); }

// The vertical and diagonal half positions: each row's horizontal value
// (the sample, or the mean with the one before) is formed once and serves
// the rows above and below it.
// first: where not null, a first prediction (8 samples a row) that each
// row is averaged with before it is stored.
template <int Rows, int HX, bool Average = false>
void LumaVertical(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch, const uint16_t* first = nullptr) {
    // HX is a template constant, so the choice is settled at compile time. For HX the row is read
    // from one sample to the left.
    auto row = [&](int k) {
        const uint16_t* s = ref + k * refPitch;
        return HX ? _mm_avg_epu16(Load(s - 1), Load(s)) : Load(s);
    };
    // Starts with the row above the block, which must be readable; after this each pass needs one
    // new row.
    V above = row(-1);
    for (int r = 0; r < Rows; ++r) {
        const V here = row(r);
        // Averaging two horizontal means gives the portable nesting: pairs first, then the two
        // rows.
        const V v = _mm_avg_epu16(above, here);
        // The half-sample value is rounded before it meets `first`, in the same order as the
        // portable scratch version. `first` is packed 8 a row and may be null when Average is
        // false.
        Store(dst + r * dstPitch, Average ? _mm_avg_epu16(Load(first + 8 * r), v) : v);
        // Carries this row's value over, so no source row is loaded for two different passes.
        above = here;
    }
}

template <int Rows, int HX, int HY, bool Average = false>
void Luma(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch, const uint16_t* first = nullptr) {
    // Both vertical positions leave here, so the loop below serves the plain copy and the
    // horizontal half position.
    if constexpr (HY != 0) return LumaVertical<Rows, HX, Average>(ref, dst, refPitch, dstPitch, first);
    for (int r = 0; r < Rows; ++r) {
        const uint16_t* s = ref + r * refPitch;
        V v;
        if (HX && HY)
            v = _mm_avg_epu16(_mm_avg_epu16(Load(s - 1 - refPitch), Load(s - refPitch)), _mm_avg_epu16(Load(s - 1), Load(s)));
        else if (HX)
            v = _mm_avg_epu16(Load(s - 1), Load(s));
        else if (HY)
            v = _mm_avg_epu16(Load(s - refPitch), Load(s));
        else
            v = Load(s);
        // Eight samples are stored in each row, whatever the number of rows, so the field forms
        // differ from the full block in height alone.
        Store(dst + r * dstPitch, Average ? _mm_avg_epu16(Load(first + 8 * r), v) : v);
    }
}

// The rounded quarter of four chroma samples' wrapped sum, ties away from
// mid-grey.
inline V ChromaQuarter(V c) {
    // The shifted term adds one when the sum is 8192 or more. A sum of 2 (mean 0.5) gives 3 >> 2 =
    // 0, and 16378 (mean 4094.5) gives 16380 >> 2 = 4095. Four 12-bit samples fit in a lane, so
    // nothing wraps.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 13)), _mm_set1_epi16(1)), 2);
}

// A row's sums of horizontal neighbours (the sample and the one before), in
// the low four lanes.
inline V RowPairSums(const uint16_t* s) { return _mm_add_epi16(Load4(s - 1), Load4(s)); }

// Rows from the one above the block to its last: the diagonal position's
// sum of four is the sums of horizontal neighbours of two adjacent rows,
// and each row's sums serve the rows above and below it.
template <int Rows>
[[gnu::always_inline]] inline void ChromaDiagonal(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch) {
    // One entry more than there are rows: h[k] belongs to source row k - 1, so h[0] is the row
    // above the block.
    V h[Rows + 1];
    // All source rows are read before the first store.
    for (int k = 0; k <= Rows; ++k) h[k] = RowPairSums(ref + (k - 1) * refPitch);
    // Rows are handled in pairs, so Rows has to be even; the last pass reaches h[Rows], the
    // block's last source row.
    for (int r = 0; r < Rows; r += 2) {
        // Output row r needs source rows r - 1 and r, and row r + 1 needs r and r + 1, so h[r + 1]
        // enters both sums.
        const V upper = _mm_add_epi16(h[r], h[r + 1]), lower = _mm_add_epi16(h[r + 1], h[r + 2]);
        // Two rows of four share one register, so the rounding is done once for both.
        const V v = ChromaQuarter(_mm_unpacklo_epi64(upper, lower));
        Store4(dst + r * dstPitch, v);
        // The second row sits in the upper half and has to be moved down, because Store4 writes
        // the lower half.
        Store4(dst + (r + 1) * dstPitch, _mm_unpackhi_epi64(v, v));
    }
}

// The vertical half position: each row's samples are loaded once for the
// rows above and below it.
template <int Rows>
[[gnu::always_inline]] inline void ChromaVertical(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch) {
    // Same indexing as the diagonal form: l[k] is source row k - 1, and the extra entry is the row
    // above the block.
    V l[Rows + 1];
    for (int k = 0; k <= Rows; ++k) l[k] = Load4(ref + (k - 1) * refPitch);
    for (int r = 0; r < Rows; r += 2) {
        const V t = _mm_unpacklo_epi64(_mm_add_epi16(l[r], l[r + 1]), _mm_add_epi16(l[r + 1], l[r + 2]));
        // The two-sample tie rule in lanes: a sum of 1 gives 0, while 8189 is above 4095, gains
        // one and gives 8190 >> 1 = 4095.
        const V v = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 12)), 1);
        Store4(dst + r * dstPitch, v);
        Store4(dst + (r + 1) * dstPitch, _mm_unpackhi_epi64(v, v));
    }
}

template <int HX, int HY>
void Chroma(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch) {
    // The diagonal and vertical positions reuse sums or loads between rows and return from their
    // own functions; the loop is left with the copy and the horizontal position.
    if constexpr (HX && HY) return ChromaDiagonal<4>(ref, dst, refPitch, dstPitch);
    if constexpr (HY && !HX) return ChromaVertical<4>(ref, dst, refPitch, dstPitch);
    for (int r = 0; r < 4; ++r) {
        const uint16_t* s = ref + r * refPitch;
        V v;
        if (HX && HY) {
            const V c = _mm_add_epi16(_mm_add_epi16(Load4(s - 1), Load4(s)),
                                      _mm_add_epi16(Load4(s - 1 - refPitch), Load4(s - refPitch)));
            v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 13)), _mm_set1_epi16(1)), 2);
        } else if (HX || HY) {
            // For the horizontal position this adds the sample before each one; two 12-bit samples
            // sum to at most 8190, well within a lane.
            const V t = _mm_add_epi16(Load4(HX ? s - 1 : s - refPitch), Load4(s));
            v = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 12)), 1);
        } else {
            v = Load4(s);
        }
        Store4(dst + r * dstPitch, v);
    }
}

// Eight rows of four, two rows to a register (row r low, r + 1 high): the
// same lane arithmetic as the 4x4 form.
inline V Load4Pair(const uint16_t* s, int pitch) { return _mm_unpacklo_epi64(Load4(s), Load4(s + pitch)); }

template <int HX, int HY>
[[gnu::always_inline]] inline void Chroma4x8(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch) {
    // The same two functions as for 4x4, with eight rows; both row counts are even, as they
    // require.
    if constexpr (HX && HY) return ChromaDiagonal<8>(ref, dst, refPitch, dstPitch);
    if constexpr (HY && !HX) return ChromaVertical<8>(ref, dst, refPitch, dstPitch);
    // Each pass covers source rows r and r + 1 in one register, so the block takes four passes.
    for (int r = 0; r < 8; r += 2) {
        const uint16_t* s = ref + r * refPitch;
        V v;
        if (HX && HY) {
            const V c = _mm_add_epi16(_mm_add_epi16(Load4Pair(s - 1, refPitch), Load4Pair(s, refPitch)),
                                      _mm_add_epi16(Load4Pair(s - 1 - refPitch, refPitch), Load4Pair(s - refPitch, refPitch)));
            v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 13)), _mm_set1_epi16(1)), 2);
        } else if (HX || HY) {
            const V t = _mm_add_epi16(Load4Pair(HX ? s - 1 : s - refPitch, refPitch), Load4Pair(s, refPitch));
            v = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 12)), 1);
        } else {
            v = Load4Pair(s, refPitch);
        }
        // Row r is in the low half and row r + 1 in the high half, following the order in which
        // Load4Pair joined them.
        Store4(dst + r * dstPitch, v);
        Store4(dst + (r + 1) * dstPitch, _mm_unpackhi_epi64(v, v));
    }
}

// The pack saturates to 255, which does the work of the portable minimum: 4095 + 8 = 4103, shifted
// to 256, is stored as 255. After the shift a lane is at most 4095, so it cannot be taken for a
// negative value. The sample plus 8 has to fit in 16 bits.
inline V Reduce(V a, V b) {
    const V eight = _mm_set1_epi16(8);
    return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(a, eight), 4), _mm_srli_epi16(_mm_add_epi16(b, eight), 4));
}

// 16 samples of each of `rows` rows into 16 bytes a row.
void Reduce16(const uint16_t* src, int srcPitch, uint8_t* dst, int dstPitch, int rows) {
    // Two loads of eight samples make one 16-byte row. The source pitch counts samples and the
    // destination pitch bytes.
    for (int r = 0; r < rows; ++r) Store(dst + r * dstPitch, Reduce(Load(src + r * srcPitch), Load(src + r * srcPitch + 8)));
}

// 8 samples of each of `rows` rows into 8 bytes a row.
void Reduce8(const uint16_t* src, int srcPitch, uint8_t* dst, int dstPitch, int rows) {
    // The second half of the pack is filled with zeros and not stored; Store4 writes just the
    // eight bytes that belong to the row.
    for (int r = 0; r < rows; ++r) Store4(dst + r * dstPitch, Reduce(Load(src + r * srcPitch), _mm_setzero_si128()));
}

// Folds the upper half onto the lower, then neighbouring lanes: 1, 2, 3, 4 becomes 4, 6, 4, 6 and
// then 10. The additions wrap modulo 2^32, so their order does not affect the result.
inline uint32_t SumLanes32(V v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Three folds leave the total, modulo 2^16, in all eight lanes. ActivityOf relies on this, as it
// subtracts each row from the result without a separate broadcast.
inline V SumLanes16(V v) {
    v = _mm_add_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_add_epi16(v, _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
}

uint32_t ActivityOf(const V row[8]) {
    V s = _mm_setzero_si128();
    // The arithmetic shift keeps the sign, so residual blocks with negative values are treated as
    // in the portable code.
    for (int r = 0; r < 8; ++r) s = _mm_add_epi16(s, _mm_srai_epi16(row[r], 4));
    s = SumLanes16(s);
    V groups = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        // The sum is about four times the block mean, so each sample is scaled by 4 before the
        // subtraction.
        const V d = _mm_sub_epi16(s, _mm_slli_epi16(row[r], 2));
        // pmaddwd adds the squares of two neighbouring columns, which makes the four lanes equal
        // to the portable groups L[0] to L[3].
        groups = _mm_add_epi32(groups, _mm_madd_epi16(d, d));
    }
    // Each lane is quartered before the lanes are added. This keeps the total within 32 bits and
    // drops the same low bits as the portable version; folding first would not. The shift is
    // logical because the lanes are unsigned.
    const uint32_t sum = SumLanes32(_mm_srli_epi32(groups, 2));
    return static_cast<uint16_t>((sum + 0x8000u) >> 16) + 1u;
}

// Needs no quartering, since the portable energy is a plain sum modulo 2^32; the division by 256
// comes after the lanes are joined.
uint32_t EnergyOf(const V row[8]) {
    V sum = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) sum = _mm_add_epi32(sum, _mm_madd_epi16(row[r], row[r]));
    return SumLanes32(sum) >> 8;
}

// The pitch counts 16-bit samples even though the pointer is untyped. The bits are loaded
// unchanged, so signed blocks and unsigned planes share this loader.
void LoadRows(const void* src, int pitchSamples, V row[8]) {
    const uint16_t* s = static_cast<const uint16_t*>(src);
    for (int r = 0; r < 8; ++r) row[r] = Load(s + r * pitchSamples);
}

// The comparisons are signed, so a lane whose top bit is set counts as negative and becomes 0.
// That is the portable clamp applied to a value already wrapped to 16 bits.
inline V Clamp12(V v) { return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(4095)); }

// The larger of v and -v. For -32768 the negation wraps back to itself, and the portable magnitude
// wraps to the same value.
inline V Abs16(V v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The centre sample must be the first argument: it gets half the weight and each neighbour a
// quarter. For centre 10 with neighbours 20 and 21 the inner mean is 21 and the result 16.
inline V Smooth(V c, V a, V b) { return _mm_avg_epu16(c, _mm_avg_epu16(a, b)); }

}  // namespace

// The first template argument is the number of rows; HX and HY then select the position.
void PredictLuma8x8Full_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Luma<8, 0, 0>(r, d, rp, dp); }
void PredictLuma8x8H_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Luma<8, 1, 0>(r, d, rp, dp); }
void PredictLuma8x8V_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Luma<8, 0, 1>(r, d, rp, dp); }
void PredictLuma8x8HV_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Luma<8, 1, 1>(r, d, rp, dp); }
// The public order puts the first prediction second, while Luma takes it last. All three sample
// pointers have related types, so a swapped argument would not be caught by the compiler where
// constness allows it.
void PredictLumaAverage8x8Full_sse2(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    Luma<8, 0, 0, true>(r, d, rp, dp, f);
}
void PredictLumaAverage8x8H_sse2(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    Luma<8, 1, 0, true>(r, d, rp, dp, f);
}
void PredictLumaAverage8x8V_sse2(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    Luma<8, 0, 1, true>(r, d, rp, dp, f);
}
void PredictLumaAverage8x8HV_sse2(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    Luma<8, 1, 1, true>(r, d, rp, dp, f);
}
// The field predictions (four rows at the field's pitch) for the
// compensation's own rows of the table.
void PredictLumaFieldFull_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Luma<4, 0, 0>(r, d, rp, dp); }
void PredictLumaFieldH_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Luma<4, 1, 0>(r, d, rp, dp); }
void PredictLumaFieldV_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Luma<4, 0, 1>(r, d, rp, dp); }
void PredictLumaFieldHV_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Luma<4, 1, 1>(r, d, rp, dp); }
// The 4x4 forms store one row at a time or share rows through the vertical helpers, and in either
// case write four samples a row.
void PredictChroma4x4Full_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Chroma<0, 0>(r, d, rp, dp); }
void PredictChroma4x4H_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Chroma<1, 0>(r, d, rp, dp); }
void PredictChroma4x4V_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Chroma<0, 1>(r, d, rp, dp); }
void PredictChroma4x4HV_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Chroma<1, 1>(r, d, rp, dp); }
// The 4x8 forms work on two rows per register, with the same lane arithmetic and so the same
// rounding as the 4x4 forms.
void PredictChroma4x8Full_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Chroma4x8<0, 0>(r, d, rp, dp); }
void PredictChroma4x8H_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Chroma4x8<1, 0>(r, d, rp, dp); }
void PredictChroma4x8V_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Chroma4x8<0, 1>(r, d, rp, dp); }
void PredictChroma4x8HV_sse2(const uint16_t* r, uint16_t* d, int rp, int dp) { Chroma4x8<1, 1>(r, d, rp, dp); }

// Both planes go through the SSE2 4x8 kernel given as the template argument, with the same two
// pitches.
void PredictChromaPair4x8Full_sse2(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    PlanePair<PredictChroma4x8Full_sse2>(ru, rv, du, dv, rp, dp);
}
void PredictChromaPair4x8H_sse2(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    PlanePair<PredictChroma4x8H_sse2>(ru, rv, du, dv, rp, dp);
}
void PredictChromaPair4x8V_sse2(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    PlanePair<PredictChroma4x8V_sse2>(ru, rv, du, dv, rp, dp);
}
void PredictChromaPair4x8HV_sse2(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    PlanePair<PredictChroma4x8HV_sse2>(ru, rv, du, dv, rp, dp);
}

void ReduceRowToBytes_sse2(uint8_t* dst, const uint16_t* src, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) Store(dst + i, Reduce(Load(src + i), Load(src + i + 8)));
    // The tail moves in whole groups of eight, so a count that is not a multiple of 8 is rounded
    // up. With a count of 20, samples and bytes up to 24 are touched, and both buffers must have
    // room for that.
    for (; i < count; i += 8) Store4(dst + i, Reduce(Load(src + i), _mm_setzero_si128()));
}
// The byte block is packed 16 a row and the pitch is the source's; the 8x8 form below packs 8 a
// row.
void ReduceBlock16x16_sse2(const uint16_t* src, uint8_t* dst, int pitch) { Reduce16(src, pitch, dst, 16, 16); }
void ReduceBlock16x8_sse2(const uint16_t* src, uint8_t* dst, int pitch) { Reduce16(src, pitch, dst, 16, 8); }
void ReduceBlock8x8_sse2(const uint16_t* src, uint8_t* dst, int pitch) { Reduce8(src, pitch, dst, 8, 8); }
// Here the source is the packed side, 8 samples a row over 16 rows, and the pitch belongs to the
// byte plane.
void ReduceRowsToPlane8x16_sse2(const uint16_t* src, uint8_t* dst, int pitch) { Reduce8(src, 8, dst, pitch, 16); }

uint32_t BlockEnergy_sse2(const int16_t* block) {
    V row[8];
    LoadRows(block, 8, row);
    return EnergyOf(row);
}

uint32_t BlockActivity8x8_sse2(const int16_t* block) {
    V row[8];
    // A packed block is a plane with a pitch of 8, so the loader and the activity code are shared
    // with the field form.
    LoadRows(block, 8, row);
    return ActivityOf(row);
}

uint32_t FieldActivity8x8_sse2(const uint16_t* src, int pitch) {
    V row[8];
    // Measures the rows in place, at the plane's or the field's pitch, without a packed copy.
    LoadRows(src, pitch, row);
    return ActivityOf(row);
}

void CopyBlock8x8_sse2(const uint16_t* src, int16_t* dst, int pitch) {
    for (int r = 0; r < 8; ++r) Store(dst + 8 * r, Load(src + r * pitch));
}

uint32_t CopyBlockActivity8x8_sse2(const uint16_t* src, int16_t* dst, int pitch) {
    V row[8];
    // The rows are loaded once and serve both the copy and the activity, so the result does not
    // depend on reading dst back.
    LoadRows(src, pitch, row);
    for (int r = 0; r < 8; ++r) Store(dst + 8 * r, row[r]);
    return ActivityOf(row);
}

void ResidualBlock8x8_sse2(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch) {
    // The pitch applies to the prediction; the source and the residual are packed 8 a row. The
    // subtraction wraps to 16 bits.
    for (int r = 0; r < 8; ++r) Store(dst + 8 * r, _mm_sub_epi16(Load(src + 8 * r), Load(pred + r * pitch)));
}

uint32_t ResidualEnergy8x8_sse2(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch) {
    V row[8];
    for (int r = 0; r < 8; ++r) {
        // The difference is kept in a register as well as stored, so the energy is computed on
        // exactly the values written to dst.
        row[r] = _mm_sub_epi16(Load(src + 8 * r), Load(pred + r * pitch));
        Store(dst + 8 * r, row[r]);
    }
    return EnergyOf(row);
}

void ClampStoreBlock_sse2(const int16_t* src, uint16_t* dst, int pitch) {
    for (int r = 0; r < 8; ++r) Store(dst + r * pitch, Clamp12(Load(src + 8 * r)));
}

void AddClampBlock_sse2(uint16_t* plane, const int16_t* src, int pitch) {
    for (int r = 0; r < 8; ++r) {
        uint16_t* p = plane + r * pitch;
        // The addition wraps first and the clamp follows, as in the portable kernel: 4000 + 200 is
        // stored as 4095, and 100 - 300 as 0.
        Store(p, Clamp12(_mm_add_epi16(Load(p), Load(src + 8 * r))));
    }
}

void StoreBlock16x16_sse2(const uint8_t* src, uint8_t* dst, int pitch) {
    for (int r = 0; r < 16; ++r) Store(dst + r * pitch, Load(src + 16 * r));
}

void AccumulateMagnitudes_sse2(const int16_t* block, int16_t* acc) {
    // There is no test for zero levels as in the portable loop; OR with 0 leaves acc unchanged, so
    // the results agree.
    for (int i = 0; i < 64; i += 8) Store(acc + i, _mm_or_si128(Load(acc + i), Abs16(Load(block + i))));
}

void DequantizeBlock8x8_sse2(const int16_t* c, const uint16_t* steps, int16_t* out) {
    // The low 16 bits of a product are the same for signed and unsigned factors, so the unsigned
    // steps need no special treatment.
    for (int i = 0; i < 64; i += 8) Store(out + i, _mm_mullo_epi16(Load(c + i), Load(steps + i)));
}

void DequantizeBlock4x4_sse2(const int16_t* c, const uint16_t* steps, int16_t* out) {
    // Each pass writes columns 0 to 3 of one row in the 8-wide layout. Columns 4 to 7 and rows 4
    // to 7 of `out` keep their contents, and a caller that needs zeros there has to provide them.
    for (int u = 0; u < 4; ++u) Store4(out + 8 * u, _mm_mullo_epi16(Load4(c + 8 * u), Load4(steps + 8 * u)));
}

void SmoothVerticalEdge8_sse2(uint16_t* p, int pitch) {
    for (int r = 0; r < 8; ++r) {
        // p is the first sample after the edge, so the register covers the four samples on each
        // side of it.
        uint16_t* q = p + r * pitch - 4;
        // All three loads happen before the store, so every lane sees unsmoothed neighbours.
        // Offsets -5 to 4 around the edge are read and -4 to 3 are written.
        Store(q, Smooth(Load(q), Load(q - 1), Load(q + 1)));
    }
}

void SmoothHorizontalEdge4_sse2(uint16_t* p, int pitch) {
    V rows[8];
    // rows[r] is plane row r - 4. All eight are loaded before any is written, as each row is also
    // a neighbour of the next.
    for (int r = 0; r < 8; ++r) rows[r] = Load4(p + (r - 4) * pitch);
    // Rewrites three rows on each side of the edge; rows[0] and rows[7] are used as neighbours and
    // not stored.
    for (int r = 1; r < 7; ++r) Store4(p + (r - 4) * pitch, Smooth(rows[r], rows[r - 1], rows[r + 1]));
}

// Each row difference wraps to 16 bits (psubw) and pmaddwd sums the squares
// of two columns into a 32-bit lane; the lanes add modulo 2^32, as the
// portable sums do.
int FieldTransformTest_sse2(const int16_t* upper, const int16_t* lower) {
    V adjacent = _mm_setzero_si128(), sameField = _mm_setzero_si128();
    for (const int16_t* b : {upper, lower}) {
        V r[8];
        for (int k = 0; k < 8; ++k) r[k] = Load(b + 8 * k);
        // Differences between rows 0-1, 2-3, 4-5 and 6-7, which are lines of opposite parity.
        for (int k = 0; k < 8; k += 2) {
            const V d = _mm_sub_epi16(r[k], r[k + 1]);
            adjacent = _mm_add_epi32(adjacent, _mm_madd_epi16(d, d));
        }
        // Differences between rows 0-2, 1-3, 4-6 and 5-7, which are lines of equal parity. Four
        // per block, as in the loop above, so the two totals can be compared directly.
        for (int k : {0, 1, 4, 5}) {
            const V d = _mm_sub_epi16(r[k], r[k + 2]);
            sameField = _mm_add_epi32(sameField, _mm_madd_epi16(d, d));
        }
    }
    auto total = [](V v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    };
    // Returns 1 when lines of equal parity are clearly closer to each other than adjacent lines.
    // Sums of 25600 and 102400 compare as 100 + 256 < 400 and give 1; with 89600 for the adjacent
    // lines, 356 < 350 fails and gives 0. After the shift, adding 256 cannot overflow.
    return (total(sameField) >> 8) + 256 < (total(adjacent) >> 8) ? 1 : 0;
}

// pavgw is (a + b + 1) >> 1 without overflow, the portable mean.
void AveragePredictions4x4_sse2(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch) {
    // Both inputs are packed 4 a row; the pitch applies to dst, where samples beyond the fourth
    // column are preserved.
    for (int r = 0; r < 4; ++r) Store4(dst + r * pitch, _mm_avg_epu16(Load4(a + 4 * r), Load4(b + 4 * r)));
}

// Two rows of four to a register.
void AveragePredictionsPair4x8_sse2(uint16_t* dstU, uint16_t* dstV, const uint16_t* a, const uint16_t* b, int pitch) {
    uint16_t* dst[2] = {dstU, dstV};
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 8; r += 2) {
            // The planes lie 32 samples apart in both inputs. The last pass, plane 1 and row 6,
            // starts at 56 and its eight lanes end at 63.
            const int i = 32 * k + 4 * r;
            // As the inputs are packed 4 a row, one load holds rows r and r + 1; they are
            // separated again by the two stores.
            const V v = _mm_avg_epu16(Load(a + i), Load(b + i));
            Store4(dst[k] + r * pitch, v);
            Store4(dst[k] + (r + 1) * pitch, _mm_unpackhi_epi64(v, v));
        }
}


void PredictChromaPairAverage4x8Full_sse2(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                          uint16_t* dv, int rp, int dp) {
    // Both stages are the SSE2 kernels, passed as template arguments: the paired prediction, then
    // the mean with `first`.
    PairThenAverage<PredictChromaPair4x8Full_sse2, AveragePredictionsPair4x8_sse2>(ru, rv, first, du, dv, rp, dp);
}
void PredictChromaPairAverage4x8H_sse2(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                       uint16_t* dv, int rp, int dp) {
    PairThenAverage<PredictChromaPair4x8H_sse2, AveragePredictionsPair4x8_sse2>(ru, rv, first, du, dv, rp, dp);
}
void PredictChromaPairAverage4x8V_sse2(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                       uint16_t* dv, int rp, int dp) {
    PairThenAverage<PredictChromaPair4x8V_sse2, AveragePredictionsPair4x8_sse2>(ru, rv, first, du, dv, rp, dp);
}
void PredictChromaPairAverage4x8HV_sse2(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                        uint16_t* dv, int rp, int dp) {
    PairThenAverage<PredictChromaPair4x8HV_sse2, AveragePredictionsPair4x8_sse2>(ru, rv, first, du, dv, rp, dp);
}

void AveragePredictions8x8_sse2(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch) {
    // a and b are packed 8 a row and the pitch is the destination's. Each row is loaded in full
    // before it is stored.
    for (int r = 0; r < 8; ++r) Store(dst + r * pitch, _mm_avg_epu16(Load(a + 8 * r), Load(b + 8 * r)));
}

QV5_DEFINE_SIDE_BY_SIDE(sse2, AveragePredictions8x8_sse2)

}  // namespace qvel5

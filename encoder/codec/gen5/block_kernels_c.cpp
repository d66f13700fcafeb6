// Portable block kernels on 16-bit samples. They compute the results the
// vector kernels give (16-bit wrapping sums, the four-group activity), which
// are the ones that bind; they never call through the kernel table.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/common/zigzag.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/quant_kernels.h"

namespace qvel5 {

namespace {

// Keeps the low 16 bits, as a vector lane does: 40000 becomes -25536. Sums that pass through here
// after each step therefore wrap where the vector kernels wrap.
inline int16_t W(int v) { return static_cast<int16_t>(v); }
// Halves round up, and the operands are promoted to int, so two samples of 65535 do not overflow.
// This is the same result as pavgw.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// Luma rounding: every average rounds up; the diagonal averages the two
// rounded horizontal pairs.
inline int LumaAt(const uint16_t* s, int pitch, int hx, int hy) {
    // The nesting order is part of the result. With 0, 1 in the row above and 0, 0 in the current
    // row the pairs give 1 and 0, and their mean is 1; a single rounded mean of the four would
    // give 0.
    if (hx && hy) return Avg(Avg(s[-1 - pitch], s[-pitch]), Avg(s[-1], s[0]));
    if (hx) return Avg(s[-1], s[0]);
    if (hy) return Avg(s[-pitch], s[0]);
    return s[0];
}

// Chroma rounding sends ties away from mid-grey.
inline int ChromaAt(const uint16_t* s, int pitch, int hx, int hy) {
    if (hx && hy) {
        // Four 12-bit samples sum to at most 16380, so c >> 13 below is 0 or 1 and tells on which
        // side of 2048 the mean lies.
        const int c = s[-1] + s[0] + s[-1 - pitch] + s[-pitch];
        // A sum of 8190 (mean 2047.5) gives 8191 >> 2 = 2047, and 8194 (mean 2048.5) gives 8196 >>
        // 2 = 2049: the extra one is added in the upper half of the range and pushes the tie up
        // there.
        return (c + (c >> 13) + 1) >> 2;
    }
    if (hx || hy) {
        const int t = (hx ? s[-1] : s[-pitch]) + s[0];
        // The two-sample form of the same rule: a sum of 4095 gives 2047, while 4097 gains one and
        // gives 4098 >> 1 = 2049.
        return (t + (t >> 12)) >> 1;
    }
    return s[0];
}

// The half-sample flags are template constants, so each instance keeps one branch of the rounding
// functions. HX needs a readable column left of the block and HY a readable row above it. Samples
// are written as they are computed, so dst must not overlap the reference samples still to be
// read. Both pitches count samples.
template <int Wd, int H, int HX, int HY, bool Chroma>
void PredT(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch) {
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < Wd; ++c) {
            const uint16_t* s = ref + r * refPitch + c;
            dst[r * dstPitch + c] =
                static_cast<uint16_t>(Chroma ? ChromaAt(s, refPitch, HX, HY) : LumaAt(s, refPitch, HX, HY));
        }
}

// Rounds a 12-bit sample to 8 bits. The minimum is needed at the top of the range: 4087 gives 255,
// but 4088 gives 4096 >> 4 = 256, which would wrap to 0 in a byte.
inline uint8_t Reduce(int v) { return static_cast<uint8_t>(std::min((v + 8) >> 4, 255)); }

// srcPitch counts 16-bit samples and dstPitch counts bytes; the wrappers below fix one of the two
// to the width of a packed block.
template <int Wd, int H>
void ReduceT(const uint16_t* src, int srcPitch, uint8_t* dst, int dstPitch) {
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < Wd; ++c) dst[r * dstPitch + c] = Reduce(src[r * srcPitch + c]);
}

// S from v >> 4 in 16 bits, d = S - 4v in 16 bits, squares summed in four
// unsigned 32-bit groups of two columns, each group quartered before the
// final rounding.
uint32_t Activity(const int16_t* v, int pitch) {
    // 64 samples, each divided by 16, add up to about four times the block mean, which is why the
    // deviation below is taken against 4v. For 12-bit samples the sum is at most 64 * 255 = 16320
    // and does not wrap.
    int16_t S = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) S = W(S + (v[r * pitch + c] >> 4));
    uint32_t L[4] = {};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // About four times the sample's distance from the mean; the bits dropped by v >> 4
            // leave a small bias. In a flat block of 100, S is 64 * 6 = 384 and d is 384 - 400 =
            // -16.
            const int16_t d = W(S - 4 * v[r * pitch + c]);
            // Columns 0-1, 2-3, 4-5 and 6-7 share a group, like the lanes of pmaddwd. With 12-bit
            // input |d| is at most 16380, and 16 such squares still fit in 32 bits.
            L[c >> 1] += static_cast<uint32_t>(d * d);
        }
    // Quartering each group first keeps the total of the four within 32 bits. It also drops the
    // low bits per group, so shifting the total instead could give another result.
    const uint32_t sum = (L[0] >> 2) + (L[1] >> 2) + (L[2] >> 2) + (L[3] >> 2);
    // The added one keeps the result at 1 or more, even for a flat block: the block of 100 above
    // sums to 4096, which rounds to 0 and returns 1.
    return static_cast<uint16_t>((sum + 0x8000) >> 16) + 1u;
}

// The sum is taken modulo 2^32 and then divided by 256. 64 residuals of 8 give 4096 >> 8 = 16;
// residuals within 12-bit magnitude cannot wrap the sum.
uint32_t Energy(const int16_t* block) {
    uint32_t sum = 0;
    for (int i = 0; i < 64; ++i) sum += static_cast<uint32_t>(block[i] * block[i]);
    return sum >> 8;
}

// Limits a value to the 12-bit sample range: -5 becomes 0 and 5000 becomes 4095.
inline uint16_t Clamp12(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 4095)); }

// s(c; a, b) on unsmoothed values.
inline uint16_t Smooth(int c, int a, int b) { return static_cast<uint16_t>((c + ((a + b + 1) >> 1) + 1) >> 1); }

// `count` samples across an edge, `first` of them before it, along `step`;
// `lines` lines spaced by `across`.
void SmoothEdge(uint16_t* p, int step, int across, int lines, int first, int count) {
    for (int l = 0; l < lines; ++l) {
        uint16_t* q = p + l * across;
        // Holds `count` samples and one neighbour at each end, so count may be at most 8.
        uint16_t v[10];
        // The whole line is copied before anything is written. Filtering in place would feed each
        // smoothed sample into the next one. With first 4 and count 8 this reads offsets -5 to 4
        // around the edge.
        for (int i = -1; i <= count; ++i) v[i + 1] = q[(i - first) * step];
        // Writes offsets -first to count - first - 1; the two outermost samples read above serve
        // as neighbours and stay unchanged.
        for (int i = 0; i < count; ++i) q[(i - first) * step] = Smooth(v[i + 1], v[i], v[i + 2]);
    }
}

}  // namespace

// Full copies the block, H uses the column to the left, V the row above, and HV both. The same
// four suffixes have this meaning in the groups below.
void PredictLuma8x8Full_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<8, 8, 0, 0, false>(r, d, rp, dp); }
void PredictLuma8x8H_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<8, 8, 1, 0, false>(r, d, rp, dp); }
void PredictLuma8x8V_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<8, 8, 0, 1, false>(r, d, rp, dp); }
void PredictLuma8x8HV_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<8, 8, 1, 1, false>(r, d, rp, dp); }
// Four rows of eight, taken at whatever pitch the caller passes, so a pitch of two plane rows
// picks out the lines of one field.
void PredictLumaFieldFull_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<8, 4, 0, 0, false>(r, d, rp, dp); }
void PredictLumaFieldH_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<8, 4, 1, 0, false>(r, d, rp, dp); }
void PredictLumaFieldV_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<8, 4, 0, 1, false>(r, d, rp, dp); }
void PredictLumaFieldHV_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<8, 4, 1, 1, false>(r, d, rp, dp); }
// The last template argument selects the chroma rounding, whose ties depend on the side of
// mid-grey; the luma forms above round every tie up.
void PredictChroma4x4Full_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<4, 4, 0, 0, true>(r, d, rp, dp); }
void PredictChroma4x4H_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<4, 4, 1, 0, true>(r, d, rp, dp); }
void PredictChroma4x4V_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<4, 4, 0, 1, true>(r, d, rp, dp); }
void PredictChroma4x4HV_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<4, 4, 1, 1, true>(r, d, rp, dp); }
void PredictChroma4x8Full_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<4, 8, 0, 0, true>(r, d, rp, dp); }
void PredictChroma4x8H_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<4, 8, 1, 0, true>(r, d, rp, dp); }
void PredictChroma4x8V_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<4, 8, 0, 1, true>(r, d, rp, dp); }
void PredictChroma4x8HV_c(const uint16_t* r, uint16_t* d, int rp, int dp) { PredT<4, 8, 1, 1, true>(r, d, rp, dp); }

// The pair form adds no arithmetic here: the portable 4x8 kernel is handed to PlanePair as a
// template argument, with one reference and one destination per plane and shared pitches.
void PredictChromaPair4x8Full_c(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    PlanePair<PredictChroma4x8Full_c>(ru, rv, du, dv, rp, dp);
}
void PredictChromaPair4x8H_c(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    PlanePair<PredictChroma4x8H_c>(ru, rv, du, dv, rp, dp);
}
void PredictChromaPair4x8V_c(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    PlanePair<PredictChroma4x8V_c>(ru, rv, du, dv, rp, dp);
}
void PredictChromaPair4x8HV_c(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    PlanePair<PredictChroma4x8HV_c>(ru, rv, du, dv, rp, dp);
}

// Handles exactly `count` samples, so the count need not be a multiple of anything, and zero
// writes nothing.
void ReduceRowToBytes_c(uint8_t* dst, const uint16_t* src, int count) {
    for (int i = 0; i < count; ++i) dst[i] = Reduce(src[i]);
}
// In the ReduceBlock forms the pitch belongs to the source, and the bytes are packed at the
// block's width, 16 or 8 a row.
void ReduceBlock16x16_c(const uint16_t* src, uint8_t* dst, int pitch) { ReduceT<16, 16>(src, pitch, dst, 16); }
void ReduceBlock16x8_c(const uint16_t* src, uint8_t* dst, int pitch) { ReduceT<16, 8>(src, pitch, dst, 16); }
void ReduceBlock8x8_c(const uint16_t* src, uint8_t* dst, int pitch) { ReduceT<8, 8>(src, pitch, dst, 8); }
// In the ToPlane forms the roles are reversed: the samples are packed at the block's width and the
// pitch belongs to the byte plane.
void ReduceRowsToPlane8x16_c(const uint16_t* src, uint8_t* dst, int pitch) { ReduceT<8, 16>(src, 8, dst, pitch); }
void ReduceBlockToPlane8x8(const uint16_t* src, uint8_t* dst, int pitch) { ReduceT<8, 8>(src, 8, dst, pitch); }
void ReduceBlockToPlane16x16(const uint16_t* src, uint8_t* dst, int pitch) { ReduceT<16, 16>(src, 16, dst, pitch); }

uint32_t BlockEnergy_c(const int16_t* block) { return Energy(block); }
uint32_t BlockActivity8x8_c(const int16_t* block) { return Activity(block, 8); }
uint32_t FieldActivity8x8_c(const uint16_t* src, int pitch) {
    // Reads the plane's samples as signed without copying them; for values below 32768 the two
    // readings are equal.
    return Activity(reinterpret_cast<const int16_t*>(src), pitch);
}

void CopyBlock8x8_c(const uint16_t* src, int16_t* dst, int pitch) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[8 * r + c] = static_cast<int16_t>(src[r * pitch + c]);
}

uint32_t CopyBlockActivity8x8_c(const uint16_t* src, int16_t* dst, int pitch) {
    // The copy comes first, as the activity is measured on the packed block, whose pitch is 8
    // whatever the source pitch was.
    CopyBlock8x8_c(src, dst, pitch);
    return Activity(dst, 8);
}

// The pitch is the prediction's; src and dst are packed 8 a row. Each difference depends on one
// element of src, so src and dst may be the same block.
void ResidualBlock8x8_c(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[8 * r + c] = W(src[8 * r + c] - pred[r * pitch + c]);
}

uint32_t ResidualEnergy8x8_c(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch) {
    // The energy is read back from dst, so the residual has to be stored before it is measured.
    ResidualBlock8x8_c(src, pred, dst, pitch);
    return Energy(dst);
}

uint32_t CopyResidualMeasures8x8_c(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                   int16_t* block, int16_t* residual, uint32_t* energy) {
    // Must run before the residual step, which takes its source from `block` rather than from the
    // plane. The returned value is the activity of the source, while *energy describes the
    // residual.
    const uint32_t activity = CopyBlockActivity8x8_c(src, block, srcPitch);
    *energy = ResidualEnergy8x8_c(block, pred, residual, predPitch);
    return activity;
}

void CopyActivityTransformPair8x8_c(const uint16_t* a, const uint16_t* b, int pitch, int16_t* outA, int16_t* outB,
                                    uint8_t* bytes, int bytesPitch, uint32_t activities[2]) {
    // The three portable steps are passed as template arguments: copy with activity, the paired
    // forward transform, and the reduction of 8x16 samples to bytes.
    ComposedCopyActivityTransformPair<CopyBlockActivity8x8_c, ForwardTransform8x8Pair_c, ReduceRowsToPlane8x16_c>(
        a, b, pitch, outA, outB, bytes, bytesPitch, activities);
}

void CopyResidualMeasuresPair8x8_c(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                   int16_t* blockLeft, int16_t* blockRight, int16_t* residualLeft,
                                   int16_t* residualRight, uint32_t measures[4]) {
    // The measures are grouped by kind, not by block: entries 0 and 1 are the left and right
    // activities, 2 and 3 the left and right residual energies. The right block starts 8 samples
    // further along in both planes.
    measures[0] = CopyResidualMeasures8x8_c(src, srcPitch, pred, predPitch, blockLeft, residualLeft, &measures[2]);
    measures[1] =
        CopyResidualMeasures8x8_c(src + 8, srcPitch, pred + 8, predPitch, blockRight, residualRight, &measures[3]);
}

void ResidualMeasuresTransformPair8x8_c(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                        int16_t* out, uint32_t measures[4]) {
    ComposedResidualMeasuresTransformPair<ForwardTransform8x8Pair_c>(src, srcPitch, pred, predPitch, out, measures);
}

void ClampStoreBlock_c(const int16_t* src, uint16_t* dst, int pitch) {
    // Overwrites the destination, so src must hold complete sample values and not a residual.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[r * pitch + c] = Clamp12(src[8 * r + c]);
}

void AddClampBlock_c(uint16_t* plane, const int16_t* src, int pitch) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            uint16_t& p = plane[r * pitch + c];
            // The sum wraps to 16 bits before it is clamped, as a vector add does. 4095 + 32767
            // becomes -28674 and is stored as 0, so swapping the two steps would change results
            // for extreme residuals.
            p = Clamp12(W(p + src[8 * r + c]));
        }
}

void StoreBlock16x16_c(const uint8_t* src, uint8_t* dst, int pitch) {
    for (int r = 0; r < 16; ++r) std::memcpy(dst + r * pitch, src + 16 * r, 16);
}

void StoreBlock8x8(const uint8_t* src, uint8_t* dst, int pitch) {
    for (int r = 0; r < 8; ++r) std::memcpy(dst + r * pitch, src + 8 * r, 8);
}

void AccumulateMagnitudes_c(const int16_t* block, int16_t* acc) {
    for (int i = 0; i < 64; ++i)
        if (block[i]) acc[i] = W(acc[i] | std::abs(block[i]));
}

void DequantizeBlock8x8_c(const int16_t* c, const uint16_t* steps, int16_t* out) {
    // An int16 times a uint16 fits in int even at the extremes; the low 16 bits of the product are
    // kept.
    for (int i = 0; i < 64; ++i) out[i] = W(c[i] * steps[i]);
}

void DequantizeBlock4x4_c(const int16_t* c, const uint16_t* steps, int16_t* out) {
    // Both indices use the 8-wide layout and 16 entries are written. The rest of `out` is left
    // alone, so a caller that needs zeros there must set them first.
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) out[8 * u + v] = W(c[8 * u + v] * steps[8 * u + v]);
}

namespace {

void Put(const RebuildBlock& b, const int16_t* r) {
    // With `adds` set the plane must already hold the prediction, as the residual is added on top
    // of it; otherwise the block replaces what is there.
    if (b.adds) AddClampBlock_c(b.at, r, b.pitch);
    else ClampStoreBlock_c(r, b.at, b.pitch);
}

void ReconstructOne(const RebuildBlock& b, bool limited) {
    // The zeroing of d matters for the limited form, which fills just the top-left 4x4.
    int16_t d[64] = {}, r[64];
    if (limited) DequantizeBlock4x4_c(b.c, b.steps, d);
    else DequantizeBlock8x8_c(b.c, b.steps, d);
    // The offset joins the DC after dequantization, so it is in dequantized units and is not
    // scaled by the step.
    d[0] = W(d[0] + b.dcOffset);
    if (limited) InverseTransform4x4Limited_c(d, r);
    else InverseTransform8x8_c(d, r);
    Put(b, r);
}

void ReconstructDc(const RebuildBlock& b) {
    // The product wraps to 16 bits before the offset is added, as in the full dequantizer.
    const int dc = W(b.c[0] * b.steps[0]);
    int16_t r[64];
    // With the DC alone, all 64 samples share one value, the DC divided by 4 with rounding: 10
    // gives 12 >> 2 = 3, and -10 gives -8 >> 2 = -2.
    std::fill(r, r + 64, W((dc + b.dcOffset + 2) >> 2));
    Put(b, r);
}

}  // namespace

void ReconstructPair8x8_c(const RebuildBlock& a, const RebuildBlock& b) {
    ReconstructOne(a, false);
    ReconstructOne(b, false);
}

void ReconstructPair4x4Limited_c(const RebuildBlock& a, const RebuildBlock& b) {
    ReconstructOne(a, true);
    ReconstructOne(b, true);
}

void ReconstructPairDc_c(const RebuildBlock& a, const RebuildBlock& b) {
    ReconstructDc(a);
    ReconstructDc(b);
}

int QuantizeBlock_c(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals, int16_t* out) {
    int indexOr = 0;
    for (int i = 0; i < 64; ++i) {
        int m = static_cast<uint16_t>(std::abs(static_cast<int>(c[i])));
        // The comparison is signed and strict, so a magnitude equal to its threshold survives.
        if (static_cast<int16_t>(m) < static_cast<int16_t>(thresholds[i])) m = 0;
        // Multiplies by reciprocal / 32768 and rounds to nearest. With a reciprocal of 8192, a
        // quarter, 100 gives 25 and 102 gives 26, from 25.5.
        const int v = W((m * static_cast<int16_t>(reciprocals[i]) * 2 + 0x8000) >> 16);
        // The sign is put back after rounding, so a value and its negative quantize to the same
        // magnitude.
        out[i] = W(c[i] < 0 ? -v : v);
        // Collects the bits of the raster indices that hold a non-zero AC level; the DC is left
        // out so that it can be classed separately.
        if (i != 0 && out[i] != 0) indexOr |= i;
    }
    if (indexOr == 0) return out[0] != 0 ? 1 : 0;
    // Bit 32 is set by a coefficient in rows 4 to 7 and bit 4 by one in columns 4 to 7; without
    // either, all levels lie in the top-left 4x4. Indices 3 and 17 give 19 and class 4, while
    // index 12 (row 1, column 4) gives class 8.
    return (indexOr >= 32 || (indexOr & 4)) ? 8 : 4;
}

int QuantizeAccumulateA_c(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    // The table holds 64 reciprocals, then the thresholds used here at 64, then those of the B
    // forms at 128.
    const int extent = QuantizeBlock_c(c, tables + 64, tables, out);
    // Skipping an empty block leaves acc as it would be anyway, since zero levels add no bits.
    if (extent != 0) AccumulateMagnitudes_c(out, acc);
    return extent;
}

int QuantizeAccumulateB_c(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    const int extent = QuantizeBlock_c(c, tables + 128, tables, out);
    if (extent != 0) AccumulateMagnitudes_c(out, acc);
    return extent;
}

namespace {

// The class a decoder derives from the last non-zero scan position: 8 at
// scan position 10 or beyond, 4 for an AC coefficient before it, 1 for the
// DC alone, 0 for none.
int ScanExtentClass(const int16_t* block) {
    int last = -1;
    for (int raster = 0; raster < 64; ++raster)
        if (block[raster] != 0) last = std::max(last, static_cast<int>(qvcodec::kZigzagScan[raster]));
    // In a zigzag scan, positions 0 to 9 are the first four anti-diagonals (1 + 2 + 3 + 4), all
    // inside the top-left 4x4. This test is stricter than the one in QuantizeBlock_c: a level at
    // row 3, column 3 counts as 4 there and as 8 here.
    return last >= 10 ? 8 : last >= 1 ? 4 : last == 0 ? 1 : 0;
}

}  // namespace

int QuantizeIntraB_c(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    // The extent returned here is ignored, because the B forms class a block by scan position.
    QuantizeBlock_c(c, tables + 128, tables, out);
    AccumulateMagnitudes_c(out, acc);
    return ScanExtentClass(out);
}

int QuantizeInterB_c(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    QuantizeBlock_c(c, tables + 128, tables, out);
    int ones = 0;
    bool larger = false;
    for (int i = 0; i < 64; ++i) {
        // Includes the DC, unlike the count below, so a DC of 2 on its own keeps the block.
        larger = larger || out[i] < -1 || out[i] > 1;
        if (i != 0 && out[i] != 0) ++ones;
    }
    // Gives up a block whose levels are all within one of zero and that has at most one AC level.
    // A DC of 1 with one AC of -1 is dropped; two AC levels of 1 are kept.
    if (!larger && ones <= 1) {
        // QuantizeStretchB_c copies out[0] into the block's dc, so it has to be zero for a dropped
        // block. The return of 0 marks the block as empty, and acc is not touched by it.
        out[0] = 0;
        return 0;
    }
    AccumulateMagnitudes_c(out, acc);
    return ScanExtentClass(out);
}

void QuantizeStretchB_c(const QuantStretchJob& job, BlockInfo* info, const int16_t* transform, int16_t* out,
                        int count, int16_t* acc) {
    using namespace quant_stretch;
    const uint32_t levelBits = static_cast<uint32_t>(job.level & 15) << kLevelShift;
    for (int k = 0; k < count; ++k) {
        BlockInfo& b = info[k];
        const int16_t* in = transform + 64 * k;
        int16_t* c = out + 64 * k;
        // Replaces the four level bits and keeps all other flags.
        uint32_t flags = (b.flags & ~(15u << kLevelShift)) | levelBits;
        // An inactive block takes the new level, but its dc, class and output coefficients stay as
        // they were.
        if (!(flags & kActive)) {
            b.flags = flags;
            continue;
        }
        int cls;
        if (flags & kIntra) {
            cls = QuantizeIntraB_c(in, job.intraTables, c, acc);
            // An intra block without levels is recorded as class 1, the DC alone, and stays
            // active.
            if (cls == 0) {
                cls = 1;
                acc[0] = 1;
            }
        } else {
            cls = QuantizeInterB_c(in, job.interTables, c, acc);
            // An inter block that quantizes to nothing leaves the active set; the change reaches
            // the block with the flags stored below.
            if (cls == 0) flags &= ~kActive;
        }
        // Read after quantization, since the inter path may have cleared it.
        b.dc = c[0];
        b.flags = (flags & ~(15u << kClassShift)) | (static_cast<uint32_t>(cls) << kClassShift);
    }
}

// p is the first sample after the edge. Four samples on each side are rewritten and a fifth on
// each side is read.
void SmoothVerticalEdge8_c(uint16_t* p, int pitch) { SmoothEdge(p, 1, pitch, 8, 4, 8); }
// The 4-line forms rewrite three samples on each side and read a fourth.
void SmoothVerticalEdge4_c(uint16_t* p, int pitch) { SmoothEdge(p, 1, pitch, 4, 3, 6); }
// The same filter turned by 90 degrees: the step runs down the rows and the lines lie side by
// side.
void SmoothHorizontalEdge4_c(uint16_t* p, int pitch) { SmoothEdge(p, pitch, 1, 4, 3, 6); }

void AveragePredictions4x4(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) dst[r * pitch + c] = static_cast<uint16_t>(Avg(a[4 * r + c], b[4 * r + c]));
}

void AveragePredictions8x8(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[r * pitch + c] = static_cast<uint16_t>(Avg(a[8 * r + c], b[8 * r + c]));
}

void AveragePredictionsPair4x8_c(uint16_t* dstU, uint16_t* dstV, const uint16_t* a, const uint16_t* b, int pitch) {
    uint16_t* dst[2] = {dstU, dstV};
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 4; ++c) {
                // Both inputs hold the first plane in entries 0 to 31 and the second in 32 to 63,
                // four a row: plane 1, row 2, column 3 is entry 43.
                const int i = 32 * k + 4 * r + c;
                dst[k][r * pitch + c] = static_cast<uint16_t>(Avg(a[i], b[i]));
            }
}


void PredictChromaPairAverage4x8Full_c(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                       uint16_t* dv, int rp, int dp) {
    PairThenAverage<PredictChromaPair4x8Full_c, AveragePredictionsPair4x8_c>(ru, rv, first, du, dv, rp, dp);
}
void PredictChromaPairAverage4x8H_c(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                    uint16_t* dv, int rp, int dp) {
    PairThenAverage<PredictChromaPair4x8H_c, AveragePredictionsPair4x8_c>(ru, rv, first, du, dv, rp, dp);
}
void PredictChromaPairAverage4x8V_c(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                    uint16_t* dv, int rp, int dp) {
    PairThenAverage<PredictChromaPair4x8V_c, AveragePredictionsPair4x8_c>(ru, rv, first, du, dv, rp, dp);
}
void PredictChromaPairAverage4x8HV_c(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                     uint16_t* dv, int rp, int dp) {
    PairThenAverage<PredictChromaPair4x8HV_c, AveragePredictionsPair4x8_c>(ru, rv, first, du, dv, rp, dp);
}

// The portable form: the prediction into scratch, then the average.
template <int HX, int HY>
void LumaThenAverage(const uint16_t* ref, const uint16_t* first, uint16_t* dst, int refPitch, int dstPitch) {
    // The interpolated block is rounded and completed here before the mean with `first` is taken,
    // so the result is rounded at both stages.
    uint16_t second[64];
    PredT<8, 8, HX, HY, false>(ref, second, refPitch, 8);
    AveragePredictions8x8(dst, first, second, dstPitch);
}
void PredictLumaAverage8x8Full_c(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    LumaThenAverage<0, 0>(r, f, d, rp, dp);
}
void PredictLumaAverage8x8H_c(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    LumaThenAverage<1, 0>(r, f, d, rp, dp);
}
void PredictLumaAverage8x8V_c(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    LumaThenAverage<0, 1>(r, f, d, rp, dp);
}
void PredictLumaAverage8x8HV_c(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    LumaThenAverage<1, 1>(r, f, d, rp, dp);
}

QV5_DEFINE_SIDE_BY_SIDE(c, AveragePredictions8x8)

void CopyBlockWithBorder10x10(uint16_t* dst, const uint16_t* src, int pitch) {
    // src points at the inner 8x8 block; one sample is read on every side of it, and src[0] lands
    // at dst[11].
    for (int r = 0; r < 10; ++r) std::memcpy(dst + 10 * r, src + (r - 1) * pitch - 1, 10 * sizeof(uint16_t));
}

uint64_t SumOfSquares(const uint16_t* samples, int count) {
    uint64_t sum = 0;
    // The cast comes before the product because two uint16 factors would multiply as int, which
    // overflows above 46340.
    for (int i = 0; i < count; ++i) sum += static_cast<uint64_t>(samples[i]) * samples[i];
    return sum;
}

uint64_t SumSquaredDiff(const uint16_t* a, const uint16_t* b, int count) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        // The difference wraps to 16 bits; 12-bit samples cannot reach that limit.
        const int16_t d = W(a[i] - b[i]);
        sum += static_cast<uint64_t>(static_cast<int64_t>(d) * d);
    }
    return sum;
}

uint32_t Sad16Bytes(const uint8_t* a, const uint8_t* b) { return SadBytes(a, b, 16); }

uint32_t SadBytes(const uint8_t* a, const uint8_t* b, int count) {
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<uint32_t>(std::abs(a[i] - b[i]));
    return sum;
}

void MaxBlock(int16_t* out, const int16_t* a, const int16_t* b) {
    // Compares signed values element by element, so out may be the same block as a or b.
    for (int i = 0; i < 64; ++i) out[i] = std::max(a[i], b[i]);
}

void RemoveMean16x16(const uint8_t* src, int pitch, int16_t* out) {
    int sum = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) sum += src[r * pitch + c];
    // The rounded mean of 256 bytes: a sum of 2688 (10.5) gives 11. Because of this rounding the
    // output need not sum to exactly zero.
    const int mean = (sum + 128) >> 8;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) out[16 * r + c] = W(src[r * pitch + c] - mean);
}

}  // namespace qvel5

// Portable moves, variances, quantisers and dequantisers. The dequantisers
// and the store kernels are part of the coded format.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/clamp.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/requantize_run.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

void LoadBlock8x8_c(const uint8_t* src, int16_t* block, int srcStep) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) block[8 * r + c] = src[r * srcStep + c];
}

void StoreBlock8x8_c(const int16_t* block, uint8_t* dst, int dstStep) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[r * dstStep + c] = ClampToByte(block[8 * r + c]);
}

// The sum is formed as an int and clamped before it is narrowed, so 250 + 10 stores 255 instead of
// wrapping to 4.
void AddResidual8x8_c(uint8_t* dst, const int16_t* block, int dstStep) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            uint8_t& d = dst[r * dstStep + c];
            d = ClampToByte(d + block[8 * r + c]);
        }
}

// Bit k stands for entry k of raster, not for a block position, so count may be at most 64.
// Masking with 0x7FFF makes a bare sign bit, 0x8000, count as zero.
uint64_t AcScanNonZero_c(const uint8_t* raster, int count, const int16_t* block) {
    uint64_t bits = 0;
    for (int k = 0; k < count; ++k)
        if ((static_cast<uint16_t>(block[raster[k]]) & 0x7FFF) != 0) bits |= uint64_t{1} << k;
    return bits;
}

// Rows 3 and 4 take middle and the other six take outer. Both values are added as they stand, so
// they must already be in pixel scale.
void AddDcOnly8x8_c(uint8_t* dst, int dstStep, int outer, int middle) {
    for (int r = 0; r < 8; ++r) {
        const int v = r == 3 || r == 4 ? middle : outer;
        for (int c = 0; c < 8; ++c) {
            uint8_t& d = dst[r * dstStep + c];
            d = ClampToByte(d + v);
        }
    }
}

// Copies the block with a one-pixel border, packed at a pitch of 10, so the block's own first
// pixel lands at dst + 11. The row above and below and the column on either side of src must be
// readable, and dst needs 100 bytes.
void LoadBorderBlock8x8_c(uint8_t* dst, const uint8_t* src, int srcStep) {
    for (int r = 0; r < 10; ++r) std::memcpy(dst + 10 * r, src + (r - 1) * srcStep - 1, 10);
}

namespace {

// The variance of 64 values from S = sum and m = S - 64 x; the high/low
// split of the vector kernels gives (V + 32) >> 6 exactly, so the plain
// 64-bit sum serves here.
uint32_t VarianceOf(const int16_t* block, int rowStep) {
    int32_t s = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) s += block[r * rowStep + c];
    uint64_t v = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            int64_t m = s - 64 * static_cast<int64_t>(block[r * rowStep + c]);
            v += static_cast<uint64_t>(m * m);
        }
    // The result is the rounded variance plus one, so a flat block gives 1 and never 0. With half
    // the values 0 and half 2, s is 64 and each m is 64 or -64; v is 262144, the first shift gives
    // 4096, the second 1, and the result is 2.
    return static_cast<uint32_t>(((((v + 32) >> 6) + 2048) >> 12) + 1);
}

// Classifies by the farthest nonzero level: 8 if one lies outside the top-left 4x4, 4 if the AC
// levels all lie inside it, 1 for a DC alone, 0 for an empty block. A single level at index 9 (row
// 1, column 1) gives 4.
int ExtentCode(const int16_t* levels) {
    bool outside = false, inner = false;
    for (int i = 1; i < 64; ++i) {
        if (!levels[i]) continue;
        if ((i >> 3) >= 4 || (i & 7) >= 4) outside = true;
        else inner = true;
    }
    if (outside) return 8;
    if (inner) return 4;
    return levels[0] ? 1 : 0;
}

}  // namespace

uint32_t Variance8x8_c(const int16_t* block) { return VarianceOf(block, 8); }

uint32_t Variance8x8Strided(const int16_t* block, int rowStep) { return VarianceOf(block, rowStep); }

uint32_t VarianceBlock8x8_c(const uint8_t* src, int16_t* scratch, int srcStep) {
    LoadBlock8x8_c(src, scratch, srcStep);
    return VarianceOf(scratch, 8);
}

uint32_t VarianceResidual8x8_c(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, int16_t* source,
                               int16_t* residual, uint32_t* energy) {
    // This call must come first, because it fills source, which the energy step then subtracts the
    // prediction from.
    const uint32_t variance = VarianceBlock8x8_c(src, source, srcStep);
    *energy = qvcodec::ResidualEnergy8x8_c(source, pred, residual, predStep);
    return variance;
}

int QuantizeBlock_c(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers, int16_t* levels) {
    for (int i = 0; i < 64; ++i) {
        uint32_t a = static_cast<uint16_t>(std::abs(static_cast<int32_t>(x[i])));
        int32_t q = 0;
        // Inputs below the threshold become zero; the rest are scaled by multiplier / 32768 with
        // rounding. For x = -100 and a multiplier of 3277, (655400 + 32768) >> 16 is 10. Even a =
        // 32768 with the largest multiplier stays within 32 bits.
        if (a >= thresholds[i]) q = (static_cast<int32_t>(a) * multipliers[i] * 2 + 32768) >> 16;
        int32_t level = 0;
        // Levels are sign and magnitude, not two's complement: -10 is stored as 0x800A. Testing q
        // first ensures that zero never carries a sign bit.
        if (q != 0) level = (q & 0x7FFF) | (x[i] < 0 ? 0x8000 : 0);
        levels[i] = static_cast<int16_t>(level);
    }
    return ExtentCode(levels);
}

// The table starts with 64 multipliers and this variant takes its thresholds from entry 64; the B
// variant uses the same multipliers with the thresholds at entry 128.
int QuantizeBlockAccumA_c(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask) {
    int code = QuantizeBlock_c(x, reinterpret_cast<const uint16_t*>(table + 64), table, levels);
    qvcodec::AccumulateCoeffMask_c(levels, mask);
    return code;
}

int QuantizeBlockAccumB_c(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask) {
    int code = QuantizeBlock_c(x, reinterpret_cast<const uint16_t*>(table + 128), table, levels);
    qvcodec::AccumulateCoeffMask_c(levels, mask);
    return code;
}

int QuantizeClampAccum_c(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                         const uint16_t* limits, int16_t* levels, int16_t* mask) {
    const int code = QuantizeBlock_c(x, thresholds, multipliers, levels);
    // The mask gathers magnitudes before the clamp, so it shows what the transform produced and
    // not what the limits let through. The returned extent code also describes the unclamped
    // levels.
    for (int i = 0; i < 64; ++i) mask[i] = static_cast<int16_t>(mask[i] | (levels[i] & 0x7FFF));
    ClampLevels_c(levels, limits);
    return code;
}

uint32_t QuantizeClampCost_c(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                             const uint16_t* limits, int16_t* levels, int16_t* mask) {
    const int code = QuantizeClampAccum_c(x, thresholds, multipliers, limits, levels, mask);
    // Packs two results into one word: the extent code, at most 8, fits the low four bits and the
    // cost of the clamped levels sits above it. Code 4 with cost 10 gives 164.
    return static_cast<uint32_t>(code) + 16 * AcLevelCost_c(levels);
}

namespace {

struct PortableQuantizer {
    int16_t* mask;
    // Besides the packed code and cost, hands back the DC as an ordinary signed number, so a
    // stored level of 0x800A comes out as -10.
    uint32_t Block(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers, const uint16_t* limits,
                   int16_t* levels, int16_t* dc) {
        const uint32_t codeAndCost = QuantizeClampCost_c(x, thresholds, multipliers, limits, levels, mask);
        *dc = static_cast<int16_t>(levels[0] < 0 ? -(levels[0] & 0x7FFF) : levels[0]);
        return codeAndCost;
    }
    void MarkDc() { mask[0] = 1; }
    void Ahead(const int16_t*, int16_t*) {}
};

}  // namespace

uint32_t RequantizeRun_c(const qvcodec::RequantRun& run) {
    PortableQuantizer q{run.mask};
    // Any value of across other than 2 takes the one-block instantiation.
    return run.across == 2 ? RequantizeRunT<2>(run, q, AcLevelCost_c) : RequantizeRunT<1>(run, q, AcLevelCost_c);
}

namespace {
inline int16_t Dequant(int16_t level, uint16_t step) {
    int32_t m = level & 0x7FFF;
    // Steps count in eighths, and adding 3 sends exact halves towards zero: level 5 with step 20
    // gives 103 >> 3 = 12. The sign is applied after the shift so that both signs round alike.
    // Changing this rounding changes the decoded picture.
    int32_t v = (m * step + 3) >> 3;
    return static_cast<int16_t>(level < 0 ? -v : v);
}
}  // namespace

void Dequantize8x8_c(const int16_t* levels, const uint16_t* steps, int16_t* out) {
    for (int i = 0; i < 64; ++i) out[i] = Dequant(levels[i], steps[i]);
}

// Writes only the top-left 4x4 of out and leaves the other 48 values as they were. The row stride
// is still 8 in all three arrays.
void Dequantize4x4_c(const int16_t* levels, const uint16_t* steps, int16_t* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[8 * r + c] = Dequant(levels[8 * r + c], steps[8 * r + c]);
}

uint32_t AcLevelCost_c(const int16_t* levels) {
    uint32_t cost = 0;
    for (int k = 1; k < 64; ++k) {
        // Each comparison below adds one per bit of the magnitude, so a level of 5 costs
        // kAcCostPerLevel + 3. The mask drops the sign and keeps nine bits, which covers
        // magnitudes up to 511.
        const unsigned m = static_cast<uint16_t>(levels[k]) & 0x1FF;
        cost += (m > 0) * kAcCostPerLevel + (m > 0) + (m > 1) + (m > 3) + (m > 7) + (m > 15) + (m > 31) + (m > 63) +
                (m > 127) + (m > 255);
    }
    return cost;
}

// Compares the energy of row differences two rows apart with that of adjacent rows. Field wins
// only when it is lower by more than 256, so near ties stay with frame: 1000 against 1256 returns
// 0, against 1257 returns 1.
int FieldDecisionCoeffs(const int16_t* a, const int16_t* b) {
    int16_t scratch[64];
    qvcodec::RowDiffStride2_c(scratch, a, b);
    uint32_t field = qvcodec::SumSquares8x8_c(scratch);
    qvcodec::RowDiffAdjacent_c(scratch, a, b);
    uint32_t frame = qvcodec::SumSquares8x8_c(scratch);
    return field + 256 < frame ? 1 : 0;
}

uint64_t SumOfSquares(const uint8_t* bytes, int count) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<uint64_t>(bytes[i]) * bytes[i];
    return sum;
}

uint64_t SumSquaredDiff(const uint8_t* a, const uint8_t* b, int count) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        // The bytes promote to int before the subtraction, so the difference can be negative
        // without wrapping.
        int64_t d = a[i] - b[i];
        sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

QV_GEN3_VARIANCE_RESIDUAL_PAIRS_COMPOSED(c)

}  // namespace qvel3

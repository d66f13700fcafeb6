/*
 * Builds the transform scale factors and, for every matrix set and quantiser level, the steps,
 * multipliers, thresholds and level limits, then copies them into slices.
 * InitTransformAndQuantTables picks the transform first, because its scale factors feed each
 * multiplier and threshold; the limits come last, from the finished steps. The tables are globals,
 * so the two copy functions give useful data only after that call.
 */
#include "encoder/codec/gen3/quant_tables.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>

#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/core/log.h"

namespace qvel3 {

const int16_t QuantLevelSteps[kQuantLevels] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

namespace {

// Entry 0 of these matrices is never read: BuildQuantLevelTables starts at 1 and gives the DC
// fixed values.
const int16_t kFlatMatrix[64] = {8,  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const int16_t kRampMatrix[64] = {8,  8,  9,  10, 11, 12, 13, 16, 8,  9,  10, 11, 12, 13, 16, 16,
                                 9,  10, 11, 12, 13, 16, 16, 16, 10, 11, 12, 13, 16, 16, 16, 16,
                                 11, 12, 13, 16, 16, 16, 16, 16, 12, 13, 16, 16, 16, 16, 16, 32,
                                 13, 16, 16, 16, 16, 16, 32, 48, 16, 16, 16, 16, 16, 32, 48, 48};
const int16_t kCurvedMatrix[64] = {16, 14, 11,  11,  12,  16,  24,  41,  14, 12, 11,  11,  12,  14,  20,  34,
                                   11, 11, 11,  12,  13,  16,  24,  40,  11, 11, 12,  13,  16,  21,  31,  53,
                                   12, 12, 13,  16,  20,  29,  45,  78,  16, 14, 16,  21,  29,  44,  71,  121,
                                   24, 20, 24,  31,  45,  71,  116, 197, 41, 34, 40,  53,  78,  121, 197, 330};

}  // namespace

uint16_t DctScaleFactors[64];
int32_t ScaleReciprocals[64];
int16_t QuantSteps[kQuantSets][kQuantLevels][64];
uint16_t LevelMagnitudeLimits[kQuantSets][kQuantLevels][64];
int16_t QuantMultipliers[kQuantSets][kQuantLevels][64];
uint16_t QuantThresholds[kQuantSets][kQuantLevels][64];
ForwardDctKernel ActiveForwardDct = nullptr;

namespace {

// Reads ActiveForwardDct at each call, so it follows a later change of kernel, but it must not run
// while that pointer is still null.
void ActiveForwardDctTwice(const int16_t* a, const int16_t* b, int rowStep, int16_t* outA, int16_t* outB) {
    ActiveForwardDct(a, rowStep, outA);
    ActiveForwardDct(b, rowStep, outB);
}

}  // namespace

qvcodec::ForwardDctPairKernel ActiveForwardDctPair = ActiveForwardDctTwice;
// This and the three pointers below stay null when there is no scale table, so callers must test
// them before use.
qvcodec::VarianceDctPairKernel ActiveVarianceDctPair = nullptr;
qvcodec::VarianceResidualDctPairKernel ActiveVarianceResidualDctColumn = nullptr;
qvcodec::VarianceResidualDctPairKernel ActiveVarianceResidualDctRow = nullptr;
qvcodec::VarianceDctRowKernel ActiveVarianceDctRow = nullptr;

// Steps are in eighths of a coefficient: a level q reconstructs to (step * q + 3) >> 3. The DC's
// step of 0 and threshold of 0xFFFF keep it out of the AC quantiser, since no magnitude reaches
// that threshold.
void BuildQuantLevelTables(int16_t* steps, int16_t* multipliers, uint16_t* thresholds, int levelStep,
                           const int16_t* matrix) {
    steps[0] = 0;
    multipliers[0] = 0;
    thresholds[0] = 0xFFFF;
    for (int k = 1; k < 64; ++k) {
        int32_t s = DctScaleFactors[k];
        int32_t step = levelStep * matrix[k];
        if (step < 2) step = 2;
        // With an unscaled factor of 32768, level step 16 and matrix entry 16, step is 256 and
        // mult is (262144 + 127) / 256 = 1024.
        int32_t mult = (8 * s + step / 2 - 1) / step;
        // The largest step, 128 * 330 = 42240, wraps negative here; readers have to take the entry
        // as unsigned.
        steps[k] = static_cast<int16_t>(step);
        multipliers[k] = static_cast<int16_t>(mult);
        // A coefficient becomes non-zero only when its reconstruction lies
        // within half of its own value.
        int32_t n = 0;
        // Runs one past 32768, the largest 16-bit magnitude. If no n qualifies, the threshold
        // becomes 32769 and the coefficient always quantises to 0.
        for (; n < 32769; ++n) {
            // Same rounding as the kernels' mulhrs, so the threshold matches what they compute.
            // For step 256 and mult 1024, q is 1 from n = 16, but it reconstructs to 32; the error
            // first fits at n = 22, where 10 <= 11.
            int32_t q = static_cast<int32_t>((2 * static_cast<int64_t>(n) * multipliers[k] + 0x8000) >> 16);
            // The 64-bit product matters: 2 * 32768 * 32768 overflows 32 bits.
            int32_t r = static_cast<int32_t>((2 * static_cast<int64_t>(n) * s + 0x8000) >> 16);
            if (q != 0 && std::abs(r - ((step * q + 3) >> 3)) <= r / 2) break;
        }
        thresholds[k] = static_cast<uint16_t>(n);
    }
}

void InitTransformAndQuantTables() {
    // 32768 is unity: the rounded product in BuildQuantLevelTables then returns n itself.
    for (uint16_t& f : DctScaleFactors) f = 32768;
    int16_t flat[64];
    int16_t out[64];
    for (int16_t& v : flat) v = 128;
    Kernel(codec::ForwardDct8x8)(flat, 8, out);
    g_codecKernels.fdctDcGain = out[0];
    // A flat block of 128 should give a DC of 8 * 128 = 1024. A mismatch is only logged, and the
    // gain is kept as measured.
    if (out[0] != 1024) LogPrint(4, AppTimeMs(), "QVEL", "WARNING: incorrect FDCT used!");
    ActiveForwardDct = Kernel(codec::ForwardDct8x8);
    ActiveForwardDctPair = ActiveForwardDctTwice;
    ActiveVarianceDctPair = nullptr;
    ActiveVarianceResidualDctColumn = nullptr;
    ActiveVarianceResidualDctRow = nullptr;
    ActiveVarianceDctRow = nullptr;
    // The factors and the kernels must change together, as the multipliers undo the scaling this
    // transform leaves in its output. The DC gain is measured again for the same reason.
    if (g_codecKernels.dctScaleTable) {
        Kernel(codec::CopyCoeffs)(reinterpret_cast<int16_t*>(DctScaleFactors),
                            reinterpret_cast<const int16_t*>(g_codecKernels.dctScaleTable));
        ActiveForwardDct = Kernel(codec::ForwardDctScaled8x8);
        // The pair slot holds the scaled transform at every level that has
        // a scale table.
        ActiveForwardDctPair = Kernel(codec::ForwardDctScaledPair8x8);
        ActiveVarianceDctPair = Kernel(codec::VarianceDctScaledPair8x8);
        ActiveVarianceResidualDctColumn = Kernel(codec::VarianceResidualDctColumn8x16);
        ActiveVarianceResidualDctRow = Kernel(codec::VarianceResidualDctRow16x8);
        ActiveVarianceDctRow = Kernel(codec::VarianceDctScaledRow16x8);
        ActiveForwardDct(flat, 8, out);
        g_codecKernels.fdctDcGain = out[0];
        LogPrint(3, AppTimeMs(), "QVEL", "Use SCALED FDCT");
    }
    // Unity gives 65536. The factors must be non-zero.
    for (int k = 0; k < 64; ++k) ScaleReciprocals[k] = static_cast<int32_t>(0x80000000u / DctScaleFactors[k]);
    for (int level = 0; level < kQuantLevels; ++level) {
        int w = QuantLevelSteps[level];
        // Set 0 is curved at every level. Sets 1 and 2 use the ramp at level 0; set 1 is then flat
        // up to level 13, so all three agree at levels 14 and 15.
        const int16_t* set1 = level == 0 ? kRampMatrix : level <= 13 ? kFlatMatrix : kCurvedMatrix;
        const int16_t* set2 = level == 0 ? kRampMatrix : kCurvedMatrix;
        const int16_t* matrices[kQuantSets] = {kCurvedMatrix, set1, set2};
        for (int set = 0; set < kQuantSets; ++set)
            BuildQuantLevelTables(QuantSteps[set][level], QuantMultipliers[set][level], QuantThresholds[set][level], w,
                                  matrices[set]);
    }
    for (int set = 0; set < kQuantSets; ++set)
        for (int level = 0; level < kQuantLevels; ++level) {
            uint16_t* limits = LevelMagnitudeLimits[set][level];
            // Above any magnitude, so a signed minimum leaves the DC untouched.
            limits[0] = 0x7FFF;
            for (int k = 1; k < 64; ++k) {
                const int step = static_cast<uint16_t>(QuantSteps[set][level][k]);
                // Keeps level times step below kDequantProductLimit, so the dequantisers' 16-bit
                // product cannot exceed it.
                limits[k] = static_cast<uint16_t>(std::min(kMaxLevelMagnitude, (kDequantProductLimit - 1) / std::max(1, step)));
            }
        }
}

void CopyDequantTables(CSlice* s) { std::memcpy(s->dequantTables, QuantSteps, sizeof QuantSteps); }

void CopyQuantTables(CSlice* s) {
    for (int set = 0; set < kQuantSets; ++set)
        for (int level = 0; level < kQuantLevels; ++level) {
            // A row has 192 entries: 64 multipliers, 64 thresholds, and 64 that this copy leaves
            // alone. The 128 below counts bytes.
            int16_t* row = s->quantTables + (set * kQuantLevels + level) * 192;
            std::memcpy(row, QuantMultipliers[set][level], 128);
            std::memcpy(row + 64, QuantThresholds[set][level], 128);
        }
}

}  // namespace qvel3

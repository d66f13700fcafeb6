#pragma once
// Quantiser tables: built once at start-up for 16 levels and three sets,
// with the scale of whichever forward DCT the kernel table offers folded
// in. Set 0 serves intra chroma blocks, set 1 inter blocks, set 2 intra luma.
#include <cstdint>

#include "encoder/codec/gen3/kernels.h"

namespace qvel3 {

struct CSlice;

constexpr int kQuantSets = 3;
constexpr int kQuantLevels = 16;

extern const int16_t QuantLevelSteps[kQuantLevels];
extern uint16_t DctScaleFactors[64];
extern int32_t ScaleReciprocals[64];
// Per set and level one row of 64 raster entries; entry 0 (the DC, which is
// quantised apart) is step 0, multiplier 0, threshold 0xFFFF.
extern int16_t QuantSteps[kQuantSets][kQuantLevels][64];
extern int16_t QuantMultipliers[kQuantSets][kQuantLevels][64];
extern uint16_t QuantThresholds[kQuantSets][kQuantLevels][64];
// The largest level magnitude m per set, level and AC entry that the AC
// coder carries (nine bits) and whose product with the step, m·q, stays
// below 32765: the vector dequantisers form it in 16-bit lanes, so a larger
// level would rebuild differently on other machines. 0 where no level fits;
// the DC entry (coded apart) is 0x7FFF. The quantisers that clamp rely on
// the nine-bit cap being in the rows.
constexpr int32_t kDequantProductLimit = 32765;
extern uint16_t LevelMagnitudeLimits[kQuantSets][kQuantLevels][64];
// The forward transform the transform stage calls, and the same on two
// blocks at once.
extern ForwardDctKernel ActiveForwardDct;
extern qvcodec::ForwardDctPairKernel ActiveForwardDctPair;
// The pair's transforms with the blocks' variances, from their bytes: the
// scaled slot where the level has a scale table, else null (the stage then
// takes the variances and ActiveForwardDctPair apart).
extern qvcodec::VarianceDctPairKernel ActiveVarianceDctPair;
// The inter pairs' variances and energies with their residuals'
// transforms (luma column pairs, chroma row pairs): the scaled slots where
// the level has a scale table, else null.
extern qvcodec::VarianceResidualDctPairKernel ActiveVarianceResidualDctColumn;
extern qvcodec::VarianceResidualDctPairKernel ActiveVarianceResidualDctRow;
// The same for two blocks side by side; null where the pair is.
extern qvcodec::VarianceDctRowKernel ActiveVarianceDctRow;

void InitTransformAndQuantTables();
void BuildQuantLevelTables(int16_t* steps, int16_t* multipliers, uint16_t* thresholds, int levelStep,
                           const int16_t* matrix);
// Per-slice copies: the step rows into dequantTables; multipliers and plain
// thresholds into quantTables (384 bytes per set and level).
void CopyDequantTables(CSlice* s);
void CopyQuantTables(CSlice* s);

}  // namespace qvel3

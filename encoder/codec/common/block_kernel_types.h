#pragma once
// The codec's block-kernel table: its kernel types, its fixed slots and the
// table itself. It is one table of the kernel-table mechanism
// (encoder/kernels/kernel_slots.h): slots carry their number and type, the
// installer fills them level by level from the processor record, and the
// kernel checker runs every installed variant against its portable twin.
//
// Byte blocks are a pointer to the top-left sample and a row step in bytes
// (a multiple of 8); packed blocks have their rows back to back; coefficient
// blocks are 64 int16 in raster order, levels sign-magnitude.
#include <array>
#include <cstdint>

#include "encoder/kernels/kernel_slots.h"

namespace qvel3 {
struct BlockInfo;
}

namespace qvcodec {

// (reference, packed block, reference step) -> sum of absolute differences.
using SadKernel = uint32_t (*)(const uint8_t* ref, const uint8_t* packed, int refStep);
// (source, destination, source step, destination step).
using PredKernel = void (*)(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);
// (strided source, packed destination, source step).
using PackKernel = void (*)(const uint8_t* src, uint8_t* packed, int srcStep);
// (destination, packed A, packed B, destination step).
using AverageKernel = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep);
// (packed 16x16) -> 1 or 0.
using InterlaceKernel = int (*)(const uint8_t* packed);
// (output, block A, block B).
using RowDiffKernel = void (*)(int16_t* out, const int16_t* a, const int16_t* b);
// (destination, source).
using CopyCoeffsKernel = void (*)(int16_t* dst, const int16_t* src);
// (source, destination): destination |= source.
using OrCoeffsKernel = void (*)(const int16_t* src, int16_t* dst);
using ZeroCoeffsKernel = void (*)(int16_t* block);
// (coefficient block) -> value.
using BlockMeasureKernel = uint32_t (*)(const int16_t* block);
// (source block, prediction bytes, output block, prediction step).
using ResidualKernel = void (*)(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep);
using ResidualEnergyKernel = uint32_t (*)(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep);
// (levels, mask): mask |= levels.
using AccumulateMaskKernel = void (*)(const int16_t* levels, int16_t* mask);
// (source bytes, coefficient block, source step).
using LoadBlockKernel = void (*)(const uint8_t* src, int16_t* block, int srcStep);
// (source bytes, scratch block, source step) -> variance plus one.
using VarianceBlockKernel = uint32_t (*)(const uint8_t* src, int16_t* scratch, int srcStep);
// (source bytes, source step, prediction bytes, prediction step, source
// block, residual block, energy) -> the source's variance plus one, as the
// VarianceBlockKernel gives it; the residual is the source block less the
// prediction, *energy its sum of squares.
using VarianceResidualKernel = uint32_t (*)(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,
                                            int16_t* source, int16_t* residual, uint32_t* energy);
// The same for two blocks at once, B eight rows below A (a column pair) or
// eight samples right of it (a row pair), as the slot says, in the source
// and the prediction alike: source and residual take A's 64 values then
// B's, energies A's then B's; returns A's variance plus one, and B's in
// the high 32 bits.
using VarianceResidualPairKernel = uint64_t (*)(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,
                                                int16_t* source, int16_t* residual, uint32_t* energies);
// The same pair's variances and energies, with the scaled forward DCTs of
// the two residuals (as the scaled pair transform gives them) in place of
// the source and residual blocks: outA and outB take A's and B's
// coefficients. The residuals stay in registers between the two.
using VarianceResidualDctPairKernel = uint64_t (*)(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,
                                                   int16_t* outA, int16_t* outB, uint32_t* energies);
// (coefficient block, destination bytes, destination step).
using StoreBlockKernel = void (*)(const int16_t* block, uint8_t* dst, int dstStep);
// (destination bytes, coefficient block, destination step).
using AddResidualKernel = void (*)(uint8_t* dst, const int16_t* block, int dstStep);
// A block whose only coefficient is its DC: its inverse transform is one
// value across rows 0-2 and 5-7 (outer) and one across rows 3 and 4
// (middle), each -512..511, added and clamped to bytes.
using AddDcOnlyKernel = void (*)(uint8_t* dst, int dstStep, int outer, int middle);
// Bit k (k < count, at most 63) set where the generation-3 coefficient at
// raster[k] is non-zero (its low fifteen bits); raster has 64 entries, each
// below 64, the ones from count on read but not used.
using AcScanNonZeroKernel = uint64_t (*)(const uint8_t* raster, int count, const int16_t* block);
// (packed 10x10 destination, source top-left, source step).
using BorderBlockKernel = void (*)(uint8_t* dst, const uint8_t* src, int srcStep);
// (coefficients, thresholds, multipliers, levels) -> extent code 0, 1, 4, 8.
using QuantizeKernel = int (*)(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                               int16_t* levels);
// (coefficients, quantiser table, levels, mask) -> extent code. The table
// holds 64 multipliers, then thresholds at byte 128 and byte 256.
using QuantizeAccumKernel = int (*)(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask);
// (levels, steps in eighths, output block).
using DequantizeKernel = void (*)(const int16_t* levels, const uint16_t* steps, int16_t* out);
// (bordered 10x10 block, threshold, destination, destination step).
using DeringKernel = void (*)(const uint8_t* bordered, int threshold, uint8_t* dst, int dstStep);
// (block top-left, row step, threshold, picture edges the block touches:
// 1 left, 2 top, 4 right, 8 bottom): the deringing filter in place, the
// border read around the block, or the nearest block sample at an edge.
using DeringBlockKernel = void (*)(uint8_t* block, int step, int threshold, int edges);
// (pixels at the edge, step, strength, luma flag).
using EdgeFilterKernel = void (*)(uint8_t* edge, int step, int strength, int luma);
// (block top-left, row step, deringing threshold, flags, top edge, left
// edge): a block's loop filter steps in order, the deringing, the top edge
// and the left edge. Flags: the picture edges the block touches as for the
// deringing (bits 0-3), 16 to dering, 32 for luma; an edge is its strength
// (0: not filtered) plus 16 to pre-smooth it.
using DeblockBlockKernel = void (*)(uint8_t* block, int step, int threshold, int flags, int top, int left);
// (pixel at the edge, step).
using EdgeSmoothKernel = void (*)(uint8_t* edge, int step);
// (16-bit samples, row step in samples, output block).
using ForwardDctKernel = void (*)(const int16_t* samples, int rowStep, int16_t* out);
// (16-bit samples A, samples B, row step of both, output A, output B): two
// blocks' forward DCTs at once, of samples or residuals (-255..255).
using ForwardDctPairKernel = void (*)(const int16_t* a, const int16_t* b, int rowStep, int16_t* outA, int16_t* outB);
// (bytes of block A, bytes of block B, row step of both, output A, output
// B, variances): the scaled forward DCTs of the two blocks' samples, as
// the scaled pair transform gives them, and each block's variance plus
// one, as VarianceBlockKernel gives it, from the one read of the bytes.
using VarianceDctPairKernel = void (*)(const uint8_t* a, const uint8_t* b, int srcStep, int16_t* outA, int16_t* outB,
                                       uint32_t* variances);
// (bytes of the left block, row step, output left, output right,
// variances): VarianceDctPairKernel for two blocks side by side, whose
// rows are one 16-byte load each.
using VarianceDctRowKernel = void (*)(const uint8_t* src, int srcStep, int16_t* outLeft, int16_t* outRight,
                                      uint32_t* variances);
// (coefficient block, output block).
using InverseDctKernel = void (*)(const int16_t* in, int16_t* out);
// (coefficient block, destination bytes, destination step): an inverse DCT
// whose samples are stored as the block store does, or added as the
// residual add does.
using InverseDctPixelsKernel = void (*)(const int16_t* in, uint8_t* dst, int dstStep);
// (levels, dequantiser steps, DC offset, destination bytes, destination
// step): the levels dequantised as the DequantizeKernel of the same extent
// does, the offset added to the DC (wrapping in 16 bits), then stored as
// the InverseDctPixelsKernel of that extent stores them.
using DequantInverseStoreKernel = void (*)(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst,
                                           int dstStep);
// (levels, dequantiser steps, destination bytes, destination step): the
// levels dequantised as the DequantizeKernel of the same extent does, then
// added to the destination as the InverseDctPixelsKernel of that extent
// and scaling adds them.
using DequantInverseAddKernel = void (*)(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int dstStep);
// (sign-magnitude levels, per-coefficient magnitude limits): levels cut in
// place.
using LevelClampKernel = void (*)(int16_t* levels, const uint16_t* limits);
// (coefficients, thresholds, multipliers, limits, levels, mask) -> extent
// code: the quantiser's levels and extent, the mask or-ed with their
// magnitudes (the mask's readers strip the sign), then the levels cut as
// the level clamp cuts them. The limits are a row of the level tables: AC
// entries at most the coder's nine bits, the DC entry 0x7FFF.
using QuantizeClampKernel = int (*)(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                                    const uint16_t* limits, int16_t* levels, int16_t* mask);
// The same, with the level cost of the cut levels (the BlockMeasureKernel
// of that name) taken while the levels are at hand: extent code + 16 cost.
// The pair comes back in the one register, as a seventh argument would
// cost the caller a stack slot per block.
using QuantizeClampCostKernel = uint32_t (*)(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                                             const uint16_t* limits, int16_t* levels, int16_t* mask);
// A macroblock's quantiser level as the requantisation's blocks take it:
// the level's flag bits, and the offsets of its quantiser row and limits
// from level 0's (a level's row lies 192 entries on, its limits 64).
struct MacroblockQuant {
    uint32_t bits;
    int32_t rowOffset, limitOffset;
};
// A run of one block row's macroblocks, none of them refreshed, for the
// requantisation: the run's first block (its record, stored coefficients
// and levels; the next block's 1 record and 64 values on), `across` (1 or 2)
// blocks a macroblock, and each macroblock's quantiser; the inter and intra
// quantiser rows and limits at level 0, the deadzone thresholds 128
// entries into a row; the mask the levels' magnitudes are or-ed into; and
// whether the frame is an I frame.
struct RequantRun {
    qvel3::BlockInfo* info;
    const int16_t* coeff;
    int16_t* levels;
    const MacroblockQuant* quant;
    int macroblocks, across;
    const int16_t* rows[2];
    const uint16_t* limits[2];
    int16_t* mask;
    bool intraFrame;
};
// (run) -> the level cost of what the blocks' coders will code: each
// block's level bits set, an active block quantised by QuantizeClampCost
// with its row (inter or intra by its flag) and its extent stored, a block
// left with no level inactive (an intra one keeps the DC class and marks
// the mask's DC); an inactive block keeps its levels.
using RequantizeRunKernel = uint32_t (*)(const RequantRun& run);
// (packed block, packed prediction A, packed prediction B) -> sum of
// absolute differences against their rounded mean.
using SadAverageKernel = uint32_t (*)(const uint8_t* a, const uint8_t* p, const uint8_t* q);
// (packed block, packed prediction, reference, reference step) -> sum of
// absolute differences against the rounded mean of the prediction and the
// reference's half-sample prediction at that address.
using SadAveragePredKernel = uint32_t (*)(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep);
// (packed block, packed prediction, reference at a candidate, reference
// step, the candidate's phase hx + 2 hy) -> the same sums for the four
// candidates half a sample left of, right of, above and below it, 16 bits
// each, lowest first (a sum of 256 differences is below 2^16).
using SadAverageCrossKernel = uint64_t (*)(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep,
                                           int phase);
// Two sets of four sums of absolute differences of 16 bits each, lowest
// first, each in the order right, left, above, below.
struct SadCrossSums {
    uint64_t whole, half;
};
// (reference, packed block, reference step) -> the whole-sample blocks one
// sample right of, left of, above and below `ref`, and its half-sample
// neighbours in the same order (as the horizontal SAD at ref + 1 and at ref
// and the vertical SAD at ref and at ref + refStep give them).
using SadCrossHalfKernel = SadCrossSums (*)(const uint8_t* ref, const uint8_t* packed, int refStep);
// (reference, packed block, reference step, below) -> two sums of absolute
// differences of 16 bits each, lowest first: the slot's block at `ref` and
// its neighbour one row below it (below 1) or one sample right of it (0).
using SadPairKernel = uint32_t (*)(const uint8_t* ref, const uint8_t* packed, int refStep, int below);
// The same for the blocks two samples right of, left of, above and below
// `ref` beside the one-sample and half-sample sets.
struct SadCrossStepSums {
    uint64_t two;
    SadCrossSums oneAndHalf;
};
using SadCrossStepsKernel = SadCrossStepSums (*)(const uint8_t* ref, const uint8_t* packed, int refStep);
// (first reference block, second reference block, packed block, reference
// step) -> the two whole-sample sums of absolute differences of 16 bits
// each, the first block's lowest.
using SadTwoKernel = uint32_t (*)(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);
// SadTwoKernel's two sums in bits 0-31, then the sum of the first block's
// samples and that of the packed block's, 16 bits each.
using SadTwoSumsKernel = uint64_t (*)(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);
// (strided source, packed destination, source step, phase hx + 2 hy): the
// half-sample prediction of that phase at the source, rounded as
// PredH16x16 and its kin.
using PackedPredKernel = void (*)(const uint8_t* src, uint8_t* packed, int srcStep, int phase);
// (first and second source, strided destination, source step, destination
// step, the first's phase hx + 2 hy plus four times the second's): the
// rounded mean of the two sources' 8x8 half-sample predictions, as the
// slot's prediction kernels and Average8x8 give it in two steps.
using BiPredKernel = void (*)(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                              int phases);
// (reference at a candidate, packed block, reference step, the candidate's
// phase hx + 2 hy, sums): the sums of the candidate's half-sample
// neighbours, right, left, up and down, each as its own phase's SAD gives
// it at the address the candidate's vector gives. For a whole-sample
// candidate: SadH at ref + 1 and at ref, SadV at ref and at ref + step. A
// component at a half sample turns whole in its neighbours: ref itself
// and a sample (or a row) before.
using SadHalfCrossKernel = void (*)(const uint8_t* ref, const uint8_t* packed, int refStep, int phase, uint32_t* sums);
// (reference, packed block, reference step, distance) -> the whole-sample
// blocks `distance` samples right of, left of, above and below `ref`, and
// at a distance of one its half-sample neighbours as SadHalfCrossKernel
// gives them (half 0 at other distances).
using SadCrossKernel = SadCrossSums (*)(const uint8_t* ref, const uint8_t* packed, int refStep, int distance);
// (reference, packed block, reference step, distance of 2 or more, bar) ->
// SadCrossKernel's four whole-sample sums, or, once each has reached `bar`
// part way down the block, those partial sums (each at least `bar` and at
// most its whole sum): a round whose four sums all reach its bar accepts
// none of them, whichever it is given.
using SadCrossBarKernel = uint64_t (*)(const uint8_t* ref, const uint8_t* packed, int refStep, int distance, int bar);
// SadDcRemoved16x16's sum, given the block's plain sum against the same
// reference: the sum itself where the bound plain - 256 |d| (d the mean
// offset) lies below bar or below 0, else that bound, which is then at
// least bar and at most the sum (|s - b + d| >= |s - b| - |d| sample by
// sample).
using SadDcRemovedBarKernel = uint32_t (*)(const uint8_t* ref, const uint8_t* packed, int refStep, uint32_t plain,
                                           int32_t bar);
// That bound, where it settles that the mean-removed sum does not beat
// bar; -1 where the sum itself is needed.
inline int64_t MeanRemovedBoundAtBar(uint32_t plain, int d, int32_t bar) {
    const int64_t bound = static_cast<int64_t>(plain) - 256 * static_cast<int64_t>(d < 0 ? -d : d);
    return bound >= bar && bound >= 0 ? bound : -1;
}

}  // namespace qvcodec

// The table's rows in their fixed order; a slot's number is its row less
// one. Rows 49 and 59 are data (CodecKernelTable's fdctDcGain and
// dctScaleTable) and their entries stay empty. Rows from 68 on are hot
// stages of our own that got a vector form.
inline constexpr int kCodecKernelSlots = 137;

template <class Fn, int Row>
using CodecSlot = KernelSlot<Fn, KernelTableId::Codec, Row - 1>;

namespace codec {
using namespace qvcodec;
inline constexpr CodecSlot<SadKernel, 1> SadH8x8{};
inline constexpr CodecSlot<PredKernel, 2> Copy16x16{};
inline constexpr CodecSlot<SadKernel, 3> Sad8x8{};
inline constexpr CodecSlot<PredKernel, 4> PredHV8x4{};
inline constexpr CodecSlot<PredKernel, 5> PredH8x4{};
inline constexpr CodecSlot<PredKernel, 6> PredH8x8{};
inline constexpr CodecSlot<PredKernel, 7> Copy8x8{};
inline constexpr CodecSlot<SadKernel, 8> SadV16x16{};
inline constexpr CodecSlot<SadKernel, 9> SadHV16x16{};
inline constexpr CodecSlot<PredKernel, 10> PredV16x16{};
inline constexpr CodecSlot<PredKernel, 11> PredHV16x16{};
inline constexpr CodecSlot<SadKernel, 12> Sad16x16{};
inline constexpr CodecSlot<PredKernel, 13> PredHV8x8{};
inline constexpr CodecSlot<SadKernel, 14> SadHV16x8{};
inline constexpr CodecSlot<SadKernel, 15> SadH16x8{};
inline constexpr CodecSlot<SadKernel, 16> SadV16x8{};
inline constexpr CodecSlot<PredKernel, 17> Copy8x4{};
inline constexpr CodecSlot<PredKernel, 18> PredV8x4{};
inline constexpr CodecSlot<SadKernel, 19> SadHV8x8{};
inline constexpr CodecSlot<PredKernel, 20> PredV8x8{};
inline constexpr CodecSlot<SadKernel, 21> SadH16x16{};
inline constexpr CodecSlot<SadKernel, 22> SadV8x8{};
inline constexpr CodecSlot<PredKernel, 23> PredH16x16{};
inline constexpr CodecSlot<SadKernel, 24> Sad16x8{};
inline constexpr CodecSlot<LoadBlockKernel, 25> LoadBlock8x8{};
inline constexpr CodecSlot<BlockMeasureKernel, 26> Variance8x8{};
inline constexpr CodecSlot<BlockMeasureKernel, 27> SumSquares8x8{};
inline constexpr CodecSlot<AverageKernel, 28> Average8x8{};
inline constexpr CodecSlot<PackKernel, 29> Copy16x8Packed{};
inline constexpr CodecSlot<VarianceBlockKernel, 30> VarianceBlock8x8{};
inline constexpr CodecSlot<SadKernel, 31> SadDcRemoved16x16{};
inline constexpr CodecSlot<RowDiffKernel, 32> RowDiffStride2{};
inline constexpr CodecSlot<CopyCoeffsKernel, 33> CopyCoeffs{};
inline constexpr CodecSlot<PackKernel, 34> Copy16x16Packed{};
inline constexpr CodecSlot<InterlaceKernel, 35> InterlaceTest16x16{};
inline constexpr CodecSlot<PredKernel, 36> Copy8x16{};
inline constexpr CodecSlot<RowDiffKernel, 37> RowDiffAdjacent{};
inline constexpr CodecSlot<OrCoeffsKernel, 38> OrCoeffs{};
inline constexpr CodecSlot<BorderBlockKernel, 39> LoadBorderBlock8x8{};
inline constexpr CodecSlot<ResidualKernel, 40> Residual8x8{};
inline constexpr CodecSlot<StoreBlockKernel, 41> StoreBlock8x8{};
inline constexpr CodecSlot<AddResidualKernel, 42> AddResidual8x8{};
inline constexpr CodecSlot<ZeroCoeffsKernel, 43> ZeroCoeffs{};
inline constexpr CodecSlot<ResidualEnergyKernel, 44> ResidualEnergy8x8{};
inline constexpr CodecSlot<QuantizeKernel, 45> QuantizeBlock{};
inline constexpr CodecSlot<QuantizeAccumKernel, 46> QuantizeBlockAccumA{};
inline constexpr CodecSlot<DequantizeKernel, 47> Dequantize4x4{};
inline constexpr CodecSlot<AccumulateMaskKernel, 48> AccumulateCoeffMask{};
inline constexpr CodecSlot<DequantizeKernel, 50> Dequantize8x8{};
inline constexpr CodecSlot<QuantizeAccumKernel, 51> QuantizeBlockAccumB{};
inline constexpr CodecSlot<DeringKernel, 52> DeringFilter{};
inline constexpr CodecSlot<EdgeFilterKernel, 53> EdgeFilterVertical{};
inline constexpr CodecSlot<EdgeFilterKernel, 54> EdgeFilterHorizontal{};
inline constexpr CodecSlot<EdgeSmoothKernel, 55> SmoothLumaVerticalEdge{};
inline constexpr CodecSlot<EdgeSmoothKernel, 56> SmoothHorizontalEdge4{};
inline constexpr CodecSlot<ForwardDctKernel, 57> ForwardDct8x8{};
inline constexpr CodecSlot<InverseDctKernel, 58> InverseDct8x8{};
inline constexpr CodecSlot<ForwardDctKernel, 60> ForwardDctScaled8x8{};
inline constexpr CodecSlot<InverseDctKernel, 61> InverseDctLowScaled{};
inline constexpr CodecSlot<InverseDctKernel, 62> InverseDctLow{};
inline constexpr CodecSlot<InverseDctKernel, 63> InverseDctScaled8x8{};
inline constexpr CodecSlot<PredKernel, 64> PredHV4x4{};
inline constexpr CodecSlot<PredKernel, 65> PredV4x4{};
inline constexpr CodecSlot<PredKernel, 66> PredH4x4{};
inline constexpr CodecSlot<PredKernel, 67> Copy4x4{};
inline constexpr CodecSlot<LevelClampKernel, 68> ClampAcLevels{};
inline constexpr CodecSlot<SadAverageKernel, 69> SadAverage16x16{};
inline constexpr CodecSlot<AverageKernel, 70> Average4x4{};
inline constexpr CodecSlot<SadAveragePredKernel, 71> SadAveragePred16x16{};
inline constexpr CodecSlot<SadAveragePredKernel, 72> SadAveragePredH16x16{};
inline constexpr CodecSlot<SadAveragePredKernel, 73> SadAveragePredV16x16{};
inline constexpr CodecSlot<SadAveragePredKernel, 74> SadAveragePredHV16x16{};
inline constexpr CodecSlot<PredKernel, 75> Copy4x8{};
inline constexpr CodecSlot<PredKernel, 76> PredH4x8{};
inline constexpr CodecSlot<PredKernel, 77> PredV4x8{};
inline constexpr CodecSlot<PredKernel, 78> PredHV4x8{};
inline constexpr CodecSlot<BlockMeasureKernel, 79> AcLevelCost{};
inline constexpr CodecSlot<QuantizeClampKernel, 80> QuantizeClampAccum{};
inline constexpr CodecSlot<DeringBlockKernel, 89> DeringBlock8x8{};
inline constexpr CodecSlot<InverseDctPixelsKernel, 90> InverseDctStore8x8{};
inline constexpr CodecSlot<InverseDctPixelsKernel, 91> InverseDctLowStore{};
inline constexpr CodecSlot<InverseDctPixelsKernel, 92> InverseDctAdd8x8{};
inline constexpr CodecSlot<InverseDctPixelsKernel, 93> InverseDctLowAdd{};
inline constexpr CodecSlot<InverseDctPixelsKernel, 94> InverseDctScaledAdd8x8{};
inline constexpr CodecSlot<InverseDctPixelsKernel, 95> InverseDctLowScaledAdd{};
inline constexpr CodecSlot<ForwardDctPairKernel, 96> ForwardDctScaledPair8x8{};
inline constexpr CodecSlot<QuantizeClampCostKernel, 97> QuantizeClampCost{};
inline constexpr CodecSlot<VarianceResidualKernel, 98> VarianceResidual8x8{};
inline constexpr CodecSlot<EdgeFilterKernel, 99> EdgeSmoothFilterVertical{};
inline constexpr CodecSlot<EdgeFilterKernel, 100> EdgeSmoothFilterHorizontal{};
inline constexpr CodecSlot<PackKernel, 81> Copy8x8Packed{};
// Two stacked 4x4 means in one call (the bi-predicted 4:2:2 chroma block).
inline constexpr CodecSlot<AverageKernel, 101> Average4x8{};
// Two 4x8 chroma blocks side by side under one vector, with the 4-wide
// predictions' rounding (the 8x8 luma forms round otherwise).
inline constexpr CodecSlot<PredKernel, 102> ChromaPredH8x8{};
inline constexpr CodecSlot<PredKernel, 103> ChromaPredV8x8{};
inline constexpr CodecSlot<PredKernel, 104> ChromaPredHV8x8{};
inline constexpr CodecSlot<VarianceDctPairKernel, 105> VarianceDctScaledPair8x8{};
inline constexpr CodecSlot<VarianceResidualPairKernel, 106> VarianceResidualColumn8x16{};
inline constexpr CodecSlot<VarianceResidualPairKernel, 107> VarianceResidualRow16x8{};
// The intra reconstruction of a block past the DC class in one call, whole
// or from its top-left 4x4.
inline constexpr CodecSlot<DequantInverseStoreKernel, 108> DequantInverseDctStore8x8{};
inline constexpr CodecSlot<DequantInverseStoreKernel, 109> DequantInverseDctLowStore{};
// The 8x8 refinement's cross round at one sample with the four half-sample
// neighbours its half-sample step scores first, from one pass over their
// rows.
inline constexpr CodecSlot<SadCrossHalfKernel, 110> SadCrossHalf8x8{};
// The two diagonal half-sample neighbours the step scores after them.
inline constexpr CodecSlot<SadPairKernel, 111> SadHVPair8x8{};
// The 8x8 refinement's cross round at two samples with the round at one
// sample and the half-sample neighbours that follow it where it does not
// move.
inline constexpr CodecSlot<SadCrossStepsKernel, 112> SadCrossSteps8x8{};
// A 16x16 prediction of any half-sample phase into a packed block (the
// bi-search's held predictions). AVX2 stores two rows at a time, so the
// 32-byte loads of the sums that read the block next are forwarded from
// one store.
inline constexpr CodecSlot<PackedPredKernel, 113> PackedPred16x16{};
// The four half-sample neighbours of a 16x16 candidate in one call,
// sharing their rows.
inline constexpr CodecSlot<SadHalfCrossKernel, 114> SadHalfCross16x16{};
// The inter reconstruction of a block past the DC class in one call: whole
// or from its top-left 4x4, with the plain transform (level 0) or the
// prescaled one.
inline constexpr CodecSlot<DequantInverseAddKernel, 115> DequantInverseDctAdd8x8{};
inline constexpr CodecSlot<DequantInverseAddKernel, 116> DequantInverseDctLowAdd{};
inline constexpr CodecSlot<DequantInverseAddKernel, 117> DequantInverseDctScaledAdd8x8{};
inline constexpr CodecSlot<DequantInverseAddKernel, 118> DequantInverseDctLowScaledAdd{};
// A block's deringing and edges in one call.
inline constexpr CodecSlot<DeblockBlockKernel, 119> DeblockBlock8x8{};
// The bi-search's round of one vector's four half-sample neighbours
// against the other's held prediction, sharing their rows.
inline constexpr CodecSlot<SadAverageCrossKernel, 120> SadAverageCross16x16{};
// The four whole-sample candidates of a 16x16 cross round in one call,
// each against the block's rows from one load; the round at one sample
// also gives the half-sample step that follows it where it does not move.
inline constexpr CodecSlot<SadCrossKernel, 121> SadCross16x16{};
// The two diagonal half-sample neighbours the 16x16 half-sample step
// scores after the four, sharing their rows.
inline constexpr CodecSlot<SadPairKernel, 122> SadHVPair16x16{};
// The 8x8 search's first two candidates, the zero vector and the
// neighbours' average, from one load of the block's rows.
inline constexpr CodecSlot<SadTwoKernel, 123> SadTwo8x8{};
// The inter pairs' residuals, variances and energies with the residuals'
// transforms, B below A (a luma column pair) or right of it (a chroma
// pair).
inline constexpr CodecSlot<VarianceResidualDctPairKernel, 124> VarianceResidualDctColumn8x16{};
inline constexpr CodecSlot<VarianceResidualDctPairKernel, 125> VarianceResidualDctRow16x8{};
// Two intra blocks side by side (VarianceDctScaledPair8x8 on the blocks of
// one 16-sample row), each row one load.
inline constexpr CodecSlot<VarianceDctRowKernel, 126> VarianceDctScaledRow16x8{};
// A block predicted from both references in one call, luma with the 8x8
// predictions' rounding and a 4:2:2 chroma column pair with the 4-wide
// one, so that its two predictions never go through memory.
inline constexpr CodecSlot<BiPredKernel, 127> BiPred8x8{};
inline constexpr CodecSlot<BiPredKernel, 128> ChromaBiPred8x8{};
// The 16x16 cross rounds of two samples and more, which seldom move: the
// AVX2 form stops half way down the block where every candidate has
// already lost.
inline constexpr CodecSlot<SadCrossBarKernel, 129> SadCrossBar16x16{};
// The requantisation of a run of macroblocks' blocks of one block row in
// one call, the mask kept in registers from block to block.
inline constexpr CodecSlot<RequantizeRunKernel, 130> RequantizeRun{};
// The inter add of a block of the DC class, where a 64-value residual
// built for AddResidual8x8 cost more than the add.
inline constexpr CodecSlot<AddDcOnlyKernel, 131> AddDcOnly8x8{};
// The AC gathering's non-zero mask of a block in its section's scan order,
// where the walk from bit to bit of the raster mask was a chain of
// dependent steps ending in a mispredicted exit.
inline constexpr CodecSlot<AcScanNonZeroKernel, 132> AcScanNonZero{};
// The 16x16 pass's zero-vector and static sums against one source block,
// whose rows are loaded once and whose two references' rows are waited
// for together.
inline constexpr CodecSlot<SadTwoKernel, 133> SadTwo16x16{};
// A 16x16 group of four blocks sharing both references' vectors predicted
// in one call, where each block's call set up the same phases and rows:
// luma, and 4:2:2 chroma (8 wide, 16 rows).
inline constexpr CodecSlot<BiPredKernel, 134> BiPred16x16{};
inline constexpr CodecSlot<BiPredKernel, 135> ChromaBiPred8x16{};
// The 16x16 pass's mean-removed zero-vector sum, which nearly always loses
// by the bound its first half gives: the second half is then left out.
inline constexpr CodecSlot<SadDcRemovedBarKernel, 136> SadDcRemovedBar16x16{};
// SadTwo16x16 with the zero-vector block's and the source block's sample
// sums, which give the mean-removed sum's bound without its first half.
inline constexpr CodecSlot<SadTwoSumsKernel, 137> SadTwoSums16x16{};
}  // namespace codec

// The codec's kernel table with its two data rows.
struct CodecKernelTable {
    std::array<AnyKernel, kCodecKernelSlots> entries{};
    // DC of the chosen forward DCT for a flat block of 128, written by the
    // transform choice at initialisation.
    int16_t fdctDcGain = 1024;
    // The 64 Q15 factors from the scaled forward DCT to the true-scaled one,
    // or null where the scaled slot holds a true-scaled transform.
    const uint16_t* dctScaleTable = nullptr;

    std::array<KernelTableRef, 1> Refs() { return {{{KernelTableId::Codec, entries}}}; }
};

// The kernel now in a codec slot of the given table.
template <class S>
    requires(S::table == KernelTableId::Codec)
inline typename S::Type Kernel(S, const CodecKernelTable& table) {
    return reinterpret_cast<typename S::Type>(table.entries[S::index]);
}

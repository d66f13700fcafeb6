#pragma once
// The generation-5 kernel table (`CodecKernels`): its kernel types, its
// 60 fixed slots and the rows of our own after them, one table of the kernel-table mechanism
// (encoder/kernels/kernel_slots.h). Slots that run on 8-bit copies of the
// pictures (motion search) hold the block kernels both generations share
// (encoder/codec/common/block_kernels.h); the rest work on 16-bit samples in
// the 12-bit range.
//
// Plane positions are a pointer to a sample and a pitch in samples;
// contiguous blocks have their rows back to back (64 entries for 8x8);
// coefficient blocks are 64 int16 with horizontal frequency u and vertical
// frequency v at 8u + v.
#include <array>
#include <cstdint>

#include "encoder/codec/common/ac_run_block.h"
#include "encoder/codec/common/block_kernel_types.h"
#include "encoder/kernels/kernel_slots.h"

namespace qvel5 {

using qvcodec::CopyCoeffsKernel;
using qvcodec::InterlaceKernel;
using qvcodec::OrCoeffsKernel;
using qvcodec::PredKernel;
using qvcodec::SadKernel;
using qvcodec::ZeroCoeffsKernel;

// (reference position, destination, reference pitch, destination pitch).
using Pred16Kernel = void (*)(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
// (destination bytes, samples, count).
using ReduceRowKernel = void (*)(uint8_t* dst, const uint16_t* src, int count);
// (source plane position, destination contiguous bytes, source pitch).
using ReduceBlockKernel = void (*)(const uint16_t* src, uint8_t* dst, int pitch);
// (source contiguous samples, destination 8-bit plane position, pitch).
using ReduceToPlaneKernel = void (*)(const uint16_t* src, uint8_t* dst, int pitch);
// (contiguous block) -> measure.
using BlockMeasure16Kernel = uint32_t (*)(const int16_t* block);
// (plane position, pitch) -> activity.
using FieldActivityKernel = uint32_t (*)(const uint16_t* src, int pitch);
// (source plane position, destination contiguous block, pitch) -> activity.
using CopyActivityKernel = uint32_t (*)(const uint16_t* src, int16_t* dst, int pitch);
// (source plane position, destination contiguous block, pitch).
using CopyBlock16Kernel = void (*)(const uint16_t* src, int16_t* dst, int pitch);
// (source contiguous block, destination plane position, pitch).
using ClampStoreKernel = void (*)(const int16_t* src, uint16_t* dst, int pitch);
// (plane position, source contiguous block, pitch).
using AddClampKernel = void (*)(uint16_t* plane, const int16_t* src, int pitch);
// (16x16 bytes, destination 8-bit plane position, pitch).
using StoreBytesKernel = void (*)(const uint8_t* src, uint8_t* dst, int pitch);
// (source contiguous block, prediction plane position, destination block, pitch).
using Residual16Kernel = void (*)(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch);
using ResidualEnergy16Kernel = uint32_t (*)(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch);
// (source plane position, source pitch, prediction plane position,
// prediction pitch, destination block, destination residual, energy) -> the
// source's activity: CopyBlockActivity8x8 and ResidualEnergy8x8 in one pass.
using CopyResidualKernel = uint32_t (*)(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                        int16_t* block, int16_t* residual, uint32_t* energy);
// Two horizontal neighbours at once: (source plane position, source pitch,
// prediction plane position, prediction pitch, destination blocks of the
// left and the right block, their residuals, measures) with measures the
// activities of the left and the right block, then their energies.
using CopyResidualPairKernel = void (*)(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                        int16_t* blockLeft, int16_t* blockRight, int16_t* residualLeft,
                                        int16_t* residualRight, uint32_t measures[4]);
// Two intra blocks measured and transformed from the source: (plane
// positions of blocks A and B, their pitch, coefficients of A and B, an
// 8-bit plane position or null, its pitch, activities of A and B), as
// CopyBlockActivity8x8 of each and ForwardTransform8x8Pair of the copies
// make them; with a plane position, A's rows and then B's reduced to bytes
// there as ReduceRowsToPlane8x16 makes them.
using CopyActivityTransformPairKernel = void (*)(const uint16_t* a, const uint16_t* b, int pitch, int16_t* outA,
                                                 int16_t* outB, uint8_t* bytes, int bytesPitch,
                                                 uint32_t activities[2]);
// Two horizontal neighbours of a predicted picture: (source plane position,
// source pitch, prediction plane position, prediction pitch, coefficients of
// the left block then of the right, 128 entries, measures) with the
// measures as CopyResidualMeasuresPair8x8 gives them and each block's
// residual through ForwardTransform8x8Pair; no copy is kept.
using ResidualTransformPairKernel = void (*)(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                             int16_t* out, uint32_t measures[4]);
// (coefficients, thresholds, reciprocals, out) -> extent class 0, 1, 4, 8.
using Quantize5Kernel = int (*)(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals,
                                int16_t* out);
// (coefficients, level tables R | A | B of 64 entries each, out, accumulator)
// -> extent class.
using QuantizeAccumulate5Kernel = int (*)(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
// (coefficients, steps, out).
using Dequantize5Kernel = void (*)(const int16_t* c, const uint16_t* steps, int16_t* out);
// (block, accumulator): accumulator |= |block| entrywise.
using AccumulateKernel = void (*)(const int16_t* block, int16_t* acc);
// (sample at the edge, pitch).
using SmoothKernel = void (*)(uint16_t* p, int pitch);
// (source, pitch, coefficients).
using ForwardTransformKernel = void (*)(const int16_t* src, int pitch, int16_t* out);
// (upper block, lower block) -> 1 or 0.
using FieldTestKernel = int (*)(const int16_t* upper, const int16_t* lower);
// Two blocks at once: (source A, source B, pitch of both, coefficients of A,
// coefficients of B).
using ForwardTransformPairKernel = void (*)(const int16_t* a, const int16_t* b, int pitch, int16_t* outA,
                                           int16_t* outB);
// (coefficients, samples).
using InverseTransformKernel = void (*)(const int16_t* in, int16_t* out);
// Two blocks at once: (coefficients A, coefficients B, samples A, samples B).
using InverseTransformPairKernel = void (*)(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB);
// (destination plane position, contiguous prediction A, contiguous
// prediction B, destination pitch): the rounded mean of the two.
using AveragePredictionsKernel = void (*)(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch);
// (row a, row b, count) -> the sum of the squared differences, each
// difference wrapped to 16 bits.
using SumSquaredDiffKernel = uint64_t (*)(const uint16_t* a, const uint16_t* b, int count);
// Both chroma planes of a block under one vector: (U reference position, V
// reference position, U destination, V destination, reference pitch,
// destination pitch), each plane as the one-plane prediction makes it.
using PredPair16Kernel = void (*)(const uint16_t* refU, const uint16_t* refV, uint16_t* dstU, uint16_t* dstV,
                                  int refPitch, int dstPitch);
// (U destination, V destination, contiguous predictions A and B of both
// planes, U first, destination pitch): the rounded means, plane by plane.
using AveragePairKernel = void (*)(uint16_t* dstU, uint16_t* dstV, const uint16_t* a, const uint16_t* b, int pitch);
// The second prediction of a bi-predicted 4:2:2 chroma block: (U reference
// position, V reference position, the first prediction of both planes
// contiguous, U first, U destination, V destination, reference pitch,
// destination pitch): each plane's one-plane prediction averaged with the
// first, as the two-plane average makes it.
using PredPairAverageKernel = void (*)(const uint16_t* refU, const uint16_t* refV, const uint16_t* first,
                                       uint16_t* dstU, uint16_t* dstV, int refPitch, int dstPitch);
// The second prediction of a bi-predicted 8x8 block: (reference position,
// the first prediction, 8 samples a row, destination, reference pitch,
// destination pitch): the one-reference prediction averaged with the
// first, as AveragePredictions8x8 makes it.
using PredAverageKernel = void (*)(const uint16_t* ref, const uint16_t* first, uint16_t* dst, int refPitch,
                                   int dstPitch);

// One block of a reconstruction: its quantised coefficients and their
// steps, its plane position and pitch, the offset its dequantised DC takes
// (wrapping to 16 bits), and whether its residual adds to the plane (a
// predicted block) or takes the plane's place (an intra block).
struct RebuildBlock {
    const int16_t* c;
    const uint16_t* steps;
    uint16_t* at;
    int pitch;
    int dcOffset;
    bool adds;
};
// Two blocks that take the same inverse: dequantise, inverse transform, and
// add to (or store into) the plane, clamped to 12 bits, as
// DequantizeBlock, InverseTransform and AddClampBlock (ClampStoreBlock) make
// it block by block. For blocks of the DC alone the "inverse" spreads
// (dequantised DC + offset + 2) >> 2 over the block.
using RebuildPairKernel = void (*)(const RebuildBlock& a, const RebuildBlock& b);
// The AC gathering of a stretch of a section's blocks into run entries
// (ac_kernels.h): (job, first block, second block or -1, columns, entries)
// -> the entries written, or -1 less them where the job's stop ended it.
struct AcGatherJob;
using AcGatherKernel = int (*)(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out);
// The quantiser of a stretch of a plane's blocks at one level
// (quant_kernels.h): (job, block information, transform blocks, output
// blocks, count, accumulator).
struct QuantStretchJob;
struct BlockInfo;
using QuantizeStretchKernel = void (*)(const QuantStretchJob& job, BlockInfo* info, const int16_t* transform,
                                       int16_t* out, int count, int16_t* acc);

}  // namespace qvel5

inline constexpr int kCodec5KernelSlots = 150;

template <class Fn, int Row>
using Codec5Slot = KernelSlot<Fn, KernelTableId::Codec5, Row - 1>;

// Slot names as the codec's kernel table orders them (h: half a sample to
// the left, v: half a line up, hv: both, full: the whole-sample position).
namespace codec5 {
using namespace qvel5;
inline constexpr Codec5Slot<SadKernel, 1> Sad8x8H{};
inline constexpr Codec5Slot<PredKernel, 2> Predict16x16Full{};
inline constexpr Codec5Slot<SadKernel, 3> Sad8x8Full{};
inline constexpr Codec5Slot<Pred16Kernel, 4> PredictChroma4x4V{};
inline constexpr Codec5Slot<Pred16Kernel, 5> PredictLuma8x8H{};
inline constexpr Codec5Slot<Pred16Kernel, 6> PredictLuma8x8Full{};
inline constexpr Codec5Slot<Pred16Kernel, 7> PredictChroma4x4H{};
inline constexpr Codec5Slot<SadKernel, 8> Sad16x16V{};
inline constexpr Codec5Slot<SadKernel, 9> Sad16x16HV{};
inline constexpr Codec5Slot<PredKernel, 10> Predict16x16V{};
inline constexpr Codec5Slot<PredKernel, 11> Predict16x16HV{};
inline constexpr Codec5Slot<SadKernel, 12> Sad16x16Full{};
inline constexpr Codec5Slot<Pred16Kernel, 13> PredictLuma8x8HV{};
inline constexpr Codec5Slot<SadKernel, 14> FieldSad16x8HV{};
inline constexpr Codec5Slot<SadKernel, 15> FieldSad16x8H{};
inline constexpr Codec5Slot<SadKernel, 16> FieldSad16x8V{};
inline constexpr Codec5Slot<SadKernel, 17> Sad8x8HV{};
inline constexpr Codec5Slot<Pred16Kernel, 18> PredictChroma4x4Full{};
inline constexpr Codec5Slot<Pred16Kernel, 19> PredictChroma4x4HV{};
inline constexpr Codec5Slot<Pred16Kernel, 20> PredictLuma8x8V{};
inline constexpr Codec5Slot<SadKernel, 21> Sad16x16H{};
inline constexpr Codec5Slot<SadKernel, 22> Sad8x8V{};
inline constexpr Codec5Slot<PredKernel, 23> Predict16x16H{};
inline constexpr Codec5Slot<SadKernel, 24> FieldSad16x8Full{};
inline constexpr Codec5Slot<ReduceRowKernel, 25> ReduceRowToBytes{};
inline constexpr Codec5Slot<BlockMeasure16Kernel, 26> BlockEnergy{};
inline constexpr Codec5Slot<ReduceBlockKernel, 27> ReduceBlock16x8{};
inline constexpr Codec5Slot<FieldActivityKernel, 28> FieldActivity8x8{};
inline constexpr Codec5Slot<SadKernel, 29> MeanRemovedSad16x16{};
inline constexpr Codec5Slot<CopyCoeffsKernel, 30> CopyBlock{};
inline constexpr Codec5Slot<ReduceBlockKernel, 31> ReduceBlock16x16{};
inline constexpr Codec5Slot<InterlaceKernel, 32> DetectFieldBlock16x16{};
inline constexpr Codec5Slot<OrCoeffsKernel, 33> OrBlock{};
inline constexpr Codec5Slot<CopyActivityKernel, 34> CopyBlockActivity8x8{};
inline constexpr Codec5Slot<ClampStoreKernel, 35> ClampStoreBlock{};
inline constexpr Codec5Slot<StoreBytesKernel, 36> StoreBlock16x16{};
inline constexpr Codec5Slot<ReduceBlockKernel, 37> ReduceBlock8x8{};
inline constexpr Codec5Slot<Residual16Kernel, 38> ResidualBlock8x8{};
inline constexpr Codec5Slot<AddClampKernel, 39> AddClampBlock{};
inline constexpr Codec5Slot<ZeroCoeffsKernel, 40> ClearBlock{};
inline constexpr Codec5Slot<CopyBlock16Kernel, 41> CopyBlock8x8{};
inline constexpr Codec5Slot<BlockMeasure16Kernel, 42> BlockActivity8x8{};
inline constexpr Codec5Slot<ReduceToPlaneKernel, 43> ReduceRowsToPlane8x16{};
inline constexpr Codec5Slot<ResidualEnergy16Kernel, 44> ResidualEnergy8x8{};
inline constexpr Codec5Slot<Quantize5Kernel, 45> QuantizeBlock{};
inline constexpr Codec5Slot<QuantizeAccumulate5Kernel, 46> QuantizeAccumulateA{};
inline constexpr Codec5Slot<Dequantize5Kernel, 47> DequantizeBlock4x4{};
inline constexpr Codec5Slot<AccumulateKernel, 48> AccumulateMagnitudes{};
inline constexpr Codec5Slot<Dequantize5Kernel, 49> DequantizeBlock8x8{};
inline constexpr Codec5Slot<QuantizeAccumulate5Kernel, 50> QuantizeAccumulateB{};
inline constexpr Codec5Slot<SmoothKernel, 51> SmoothVerticalEdge8{};
inline constexpr Codec5Slot<SmoothKernel, 52> SmoothHorizontalEdge4{};
inline constexpr Codec5Slot<SmoothKernel, 53> SmoothVerticalEdge4{};
inline constexpr Codec5Slot<InverseTransformKernel, 54> InverseTransform4x4Limited{};
inline constexpr Codec5Slot<ForwardTransformKernel, 55> ForwardTransform8x8{};
inline constexpr Codec5Slot<InverseTransformKernel, 56> InverseTransform8x8{};
inline constexpr Codec5Slot<Pred16Kernel, 57> PredictLumaFieldHV{};
inline constexpr Codec5Slot<Pred16Kernel, 58> PredictLumaFieldV{};
inline constexpr Codec5Slot<Pred16Kernel, 59> PredictLumaFieldH{};
inline constexpr Codec5Slot<Pred16Kernel, 60> PredictLumaFieldFull{};
// Rows from 61 on are hot stages of our own that got a vector form.
inline constexpr Codec5Slot<FieldTestKernel, 61> FieldTransformTest{};
inline constexpr Codec5Slot<ForwardTransformPairKernel, 62> ForwardTransform8x8Pair{};
inline constexpr Codec5Slot<InverseTransformPairKernel, 63> InverseTransform8x8Pair{};
inline constexpr Codec5Slot<InverseTransformPairKernel, 64> InverseTransform4x4LimitedPair{};
// The half-sample bi-prediction search's average of two 16x16 predictions
// against the source, shared with generation 3.
inline constexpr Codec5Slot<qvcodec::SadAverageKernel, 65> SadAverage16x16{};
// The compensation's mean of a bi-predicted block's two predictions.
inline constexpr Codec5Slot<AveragePredictionsKernel, 66> AveragePredictions4x4{};
inline constexpr Codec5Slot<AveragePredictionsKernel, 67> AveragePredictions8x8{};
// A 4x8 chroma block of 4:2:2 (the two 4x4 blocks under one vector) in one
// call, as the 4x4 predictions of both halves.
inline constexpr Codec5Slot<Pred16Kernel, 68> PredictChroma4x8HV{};
inline constexpr Codec5Slot<Pred16Kernel, 69> PredictChroma4x8V{};
inline constexpr Codec5Slot<Pred16Kernel, 70> PredictChroma4x8H{};
inline constexpr Codec5Slot<Pred16Kernel, 71> PredictChroma4x8Full{};
// The quality measure's squared error of a row.
inline constexpr Codec5Slot<SumSquaredDiffKernel, 72> SumSquaredDiff{};
// The motion search's fused sums, shared with generation 3: the 8x8
// refinement's cross rounds and half-sample pairs, the 16x16 block's
// zero-vector and static sums, its cross rounds and half-sample sums, the
// mean-removed sum with a bar, and the bi-prediction search's predictions
// and averaged sums.
inline constexpr Codec5Slot<qvcodec::SadCrossStepsKernel, 73> SadCrossSteps8x8{};
inline constexpr Codec5Slot<qvcodec::SadCrossHalfKernel, 74> SadCrossHalf8x8{};
inline constexpr Codec5Slot<qvcodec::SadPairKernel, 75> SadHVPair8x8{};
inline constexpr Codec5Slot<qvcodec::SadTwoSumsKernel, 76> SadTwoSums16x16{};
inline constexpr Codec5Slot<qvcodec::SadTwoKernel, 77> SadTwo16x16{};
inline constexpr Codec5Slot<qvcodec::SadHalfCrossKernel, 78> SadHalfCross16x16{};
inline constexpr Codec5Slot<qvcodec::SadCrossKernel, 79> SadCross16x16{};
inline constexpr Codec5Slot<qvcodec::SadCrossBarKernel, 80> SadCrossBar16x16{};
inline constexpr Codec5Slot<qvcodec::SadPairKernel, 81> SadHVPair16x16{};
inline constexpr Codec5Slot<qvcodec::SadDcRemovedBarKernel, 82> MeanRemovedSadBar16x16{};
inline constexpr Codec5Slot<qvcodec::PackedPredKernel, 83> PackedPred16x16{};
inline constexpr Codec5Slot<qvcodec::SadAverageCrossKernel, 84> SadAverageCross16x16{};
inline constexpr Codec5Slot<qvcodec::SadAveragePredKernel, 85> SadAveragePred16x16Full{};
inline constexpr Codec5Slot<qvcodec::SadAveragePredKernel, 86> SadAveragePred16x16H{};
inline constexpr Codec5Slot<qvcodec::SadAveragePredKernel, 87> SadAveragePred16x16V{};
inline constexpr Codec5Slot<qvcodec::SadAveragePredKernel, 88> SadAveragePred16x16HV{};
// The search's source blocks copied from the source reduced to bytes,
// shared with generation 3.
inline constexpr Codec5Slot<qvcodec::PackKernel, 89> CopyBytes16x16{};
inline constexpr Codec5Slot<qvcodec::PackKernel, 90> CopyBytes16x8{};
inline constexpr Codec5Slot<qvcodec::PackKernel, 91> CopyBytes8x8{};
// The compensation's predictions as it calls them (luma 8x8 and field,
// chroma 4x4 and 4x8; hv, v, h, full each): the rows above keep the table's
// own fill, these take the fastest form each level has.
inline constexpr Codec5Slot<Pred16Kernel, 92> CompensateLuma8x8HV{};
inline constexpr Codec5Slot<Pred16Kernel, 93> CompensateLuma8x8V{};
inline constexpr Codec5Slot<Pred16Kernel, 94> CompensateLuma8x8H{};
inline constexpr Codec5Slot<Pred16Kernel, 95> CompensateLuma8x8Full{};
inline constexpr Codec5Slot<Pred16Kernel, 96> CompensateLumaFieldHV{};
inline constexpr Codec5Slot<Pred16Kernel, 97> CompensateLumaFieldV{};
inline constexpr Codec5Slot<Pred16Kernel, 98> CompensateLumaFieldH{};
inline constexpr Codec5Slot<Pred16Kernel, 99> CompensateLumaFieldFull{};
inline constexpr Codec5Slot<Pred16Kernel, 100> CompensateChroma4x4HV{};
inline constexpr Codec5Slot<Pred16Kernel, 101> CompensateChroma4x4V{};
inline constexpr Codec5Slot<Pred16Kernel, 102> CompensateChroma4x4H{};
inline constexpr Codec5Slot<Pred16Kernel, 103> CompensateChroma4x4Full{};
inline constexpr Codec5Slot<Pred16Kernel, 104> CompensateChroma4x8HV{};
inline constexpr Codec5Slot<Pred16Kernel, 105> CompensateChroma4x8V{};
inline constexpr Codec5Slot<Pred16Kernel, 106> CompensateChroma4x8H{};
inline constexpr Codec5Slot<Pred16Kernel, 107> CompensateChroma4x8Full{};
// The compensation's 4:2:2 chroma block, U and V in one call (hv, v, h, full).
inline constexpr Codec5Slot<PredPair16Kernel, 108> CompensateChromaPair4x8HV{};
inline constexpr Codec5Slot<PredPair16Kernel, 109> CompensateChromaPair4x8V{};
inline constexpr Codec5Slot<PredPair16Kernel, 110> CompensateChromaPair4x8H{};
inline constexpr Codec5Slot<PredPair16Kernel, 111> CompensateChromaPair4x8Full{};
// The mean of a bi-predicted 4:2:2 chroma block's two predictions, U and V.
inline constexpr Codec5Slot<AveragePairKernel, 112> AveragePredictionsPair4x8{};
// The quantiser's intra and inter blocks quantised and settled in one pass
// (B thresholds; the decoder's class; an inter block of a lone one left out).
inline constexpr Codec5Slot<QuantizeAccumulate5Kernel, 113> QuantizeIntraB{};
inline constexpr Codec5Slot<QuantizeAccumulate5Kernel, 114> QuantizeInterB{};
// The analysis's source copy, residual and both measures of a predicted block.
inline constexpr Codec5Slot<CopyResidualKernel, 115> CopyResidualMeasures8x8{};
// The AC gathering's non-zero test of a block's kept scan positions, in
// their scan order.
inline constexpr Codec5Slot<qvcodec::AcScanNonZeroKernel, 116> AcScanNonZero{};
// A bi-predicted 4:2:2 chroma block's second prediction with the mean
// (hv, v, h, full).
inline constexpr Codec5Slot<PredPairAverageKernel, 117> CompensateChromaPairAverage4x8HV{};
inline constexpr Codec5Slot<PredPairAverageKernel, 118> CompensateChromaPairAverage4x8V{};
inline constexpr Codec5Slot<PredPairAverageKernel, 119> CompensateChromaPairAverage4x8H{};
inline constexpr Codec5Slot<PredPairAverageKernel, 120> CompensateChromaPairAverage4x8Full{};
// The 8x8 search's zero and entry vectors' whole-sample sums against one
// source block (the shared kernel).
inline constexpr Codec5Slot<qvcodec::SadTwoKernel, 121> SadTwo8x8{};
// A bi-predicted 8x8 block's second prediction with the mean (hv, v, h,
// full).
inline constexpr Codec5Slot<PredAverageKernel, 122> CompensateLumaAverage8x8HV{};
inline constexpr Codec5Slot<PredAverageKernel, 123> CompensateLumaAverage8x8V{};
inline constexpr Codec5Slot<PredAverageKernel, 124> CompensateLumaAverage8x8H{};
inline constexpr Codec5Slot<PredAverageKernel, 125> CompensateLumaAverage8x8Full{};
// The reconstruction of two blocks of the same extent class: the whole 8x8
// inverse, the one limited to the top-left 4x4, and the DC alone.
inline constexpr Codec5Slot<RebuildPairKernel, 126> ReconstructPair8x8{};
inline constexpr Codec5Slot<RebuildPairKernel, 127> ReconstructPair4x4Limited{};
inline constexpr Codec5Slot<RebuildPairKernel, 128> ReconstructPairDc{};
// The analysis's CopyResidualMeasures8x8 of two horizontal neighbours.
inline constexpr Codec5Slot<CopyResidualPairKernel, 129> CopyResidualMeasuresPair8x8{};
// Two horizontally adjacent 8x8 blocks with the same vector and reference
// predicted as one 16x8 block (hv, v, h, full).
inline constexpr Codec5Slot<Pred16Kernel, 130> CompensateLumaPair16x8HV{};
inline constexpr Codec5Slot<Pred16Kernel, 131> CompensateLumaPair16x8V{};
inline constexpr Codec5Slot<Pred16Kernel, 132> CompensateLumaPair16x8H{};
inline constexpr Codec5Slot<Pred16Kernel, 133> CompensateLumaPair16x8Full{};
// Both chroma planes of two horizontally adjacent 4:2:2 blocks with the
// same vector and reference, as 8x8 blocks (hv, v, h, full).
inline constexpr Codec5Slot<PredPair16Kernel, 134> CompensateChromaPair8x8HV{};
inline constexpr Codec5Slot<PredPair16Kernel, 135> CompensateChromaPair8x8V{};
inline constexpr Codec5Slot<PredPair16Kernel, 136> CompensateChromaPair8x8H{};
inline constexpr Codec5Slot<PredPair16Kernel, 137> CompensateChromaPair8x8Full{};
// An intra frame's activities, forward transforms and reduced source of two
// blocks in one pass.
inline constexpr Codec5Slot<CopyActivityTransformPairKernel, 138> CopyActivityTransformPair8x8{};
// A predicted frame's measures and residual transforms of two horizontal
// neighbours in one pass.
inline constexpr Codec5Slot<ResidualTransformPairKernel, 139> ResidualMeasuresTransformPair8x8{};
// Both chroma planes of two horizontally adjacent bi-predicted 4:2:2 blocks
// with the same two vectors: the second prediction as 8x8 blocks averaged
// with the first (U 8x8, then V 8x8; hv, v, h, full).
inline constexpr Codec5Slot<PredPairAverageKernel, 140> CompensateChromaPairAverage8x8HV{};
inline constexpr Codec5Slot<PredPairAverageKernel, 141> CompensateChromaPairAverage8x8V{};
inline constexpr Codec5Slot<PredPairAverageKernel, 142> CompensateChromaPairAverage8x8H{};
inline constexpr Codec5Slot<PredPairAverageKernel, 143> CompensateChromaPairAverage8x8Full{};
// Two horizontally adjacent bi-predicted 8x8 blocks with the same two
// vectors: the second prediction as one 16x8 block averaged with the first
// (16 samples a row; hv, v, h, full).
inline constexpr Codec5Slot<PredAverageKernel, 144> CompensateLumaPairAverage16x8HV{};
inline constexpr Codec5Slot<PredAverageKernel, 145> CompensateLumaPairAverage16x8V{};
inline constexpr Codec5Slot<PredAverageKernel, 146> CompensateLumaPairAverage16x8H{};
inline constexpr Codec5Slot<PredAverageKernel, 147> CompensateLumaPairAverage16x8Full{};
// The AC gathering of an intra frame's blocks (every block) and of a
// predicted frame's (the active ones), a stretch of the coding order a call.
inline constexpr Codec5Slot<AcGatherKernel, 148> AcGatherIntra{};
inline constexpr Codec5Slot<AcGatherKernel, 149> AcGatherInter{};
// The quantiser's intra and inter blocks of a stretch quantised and settled
// in one call, as QuantizeIntraB and QuantizeInterB make them block by block.
inline constexpr Codec5Slot<QuantizeStretchKernel, kCodec5KernelSlots> QuantizeStretchB{};
}  // namespace codec5

namespace qvel5 {

struct CodecKernelTable {
    std::array<AnyKernel, kCodec5KernelSlots> entries{};
    std::array<KernelTableRef, 1> Refs() { return {{{KernelTableId::Codec5, entries}}}; }
};

}  // namespace qvel5

// The kernel now in a slot of the given generation-5 table.
template <class S>
    requires(S::table == KernelTableId::Codec5)
inline typename S::Type Kernel(S, const qvel5::CodecKernelTable& table) {
    return reinterpret_cast<typename S::Type>(table.entries[S::index]);
}

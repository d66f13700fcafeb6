/*
 * Decides which machine routine stands behind each codec operation, for the level of processor it
 * runs on. InstallCodec5Kernels binds slots to functions for one level at a time, and
 * BuildCodecKernelTable hands that installer to BuildKernelTables to fill a whole table for a
 * given KernelCpu. The results live in three globals: g_codecKernels, and the arrays
 * g_phaseKernels and g_predictLumaField, which hold copies of some of its slots indexed by H/V
 * variant. All three start out with portable functions. InstallCodecKernelsFor later replaces the
 * table first and then refills the arrays from it, an order that matters because the arrays are
 * read out of the new table.
 */
#include "encoder/codec/gen5/kernels.h"

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/gen5/ac_kernels.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/quant_kernels.h"

namespace qvel5 {

using namespace qvcodec;

namespace {

// The shared 8-bit kernels of the motion search, at each level they have.
void InstallSharedKernels(KernelInstaller& k) {
    using namespace codec5;
    // One call handles one level, the one the installer reports. A higher level lists just the
    // slots it has a better function for, so the scheme depends on levels being installed from low
    // to high, with a later Set replacing an earlier one.
    switch (k.Level()) {
    // The portable case has to name every shared slot, because it is the fallback for anything the
    // higher levels leave out. A new shared slot needs its row here even when a SIMD version
    // exists.
    case KernelLevel::Portable:
        k.Set(Sad8x8H, SadH8x8_c);
        // The Full variant has nothing to interpolate, so prediction is a plain copy and a Copy
        // function fills this slot at every level that sets it. Slot and function names differ in
        // other rows too, such as DetectFieldBlock16x16 with InterlaceTest16x16, so match rows by
        // slot when adding a level.
        k.Set(Predict16x16Full, Copy16x16_c);
        k.Set(Sad8x8Full, Sad8x8_c);
        k.Set(Sad16x16V, SadV16x16_c);
        k.Set(Sad16x16HV, SadHV16x16_c);
        k.Set(Predict16x16V, PredV16x16_c);
        k.Set(Predict16x16HV, PredHV16x16_c);
        k.Set(Sad16x16Full, Sad16x16_c);
        k.Set(FieldSad16x8HV, SadHV16x8_c);
        k.Set(FieldSad16x8H, SadH16x8_c);
        k.Set(FieldSad16x8V, SadV16x8_c);
        k.Set(Sad8x8HV, SadHV8x8_c);
        k.Set(Sad16x16H, SadH16x16_c);
        k.Set(Sad8x8V, SadV8x8_c);
        k.Set(Predict16x16H, PredH16x16_c);
        k.Set(FieldSad16x8Full, Sad16x8_c);
        // This slot is skipped by the SSE2 case and picked up again at SSE4.1 and AVX2. A
        // processor that stops at SSSE3 therefore keeps the portable function here while its other
        // 16x16 SADs run in SSE2.
        k.Set(MeanRemovedSad16x16, SadDcRemoved16x16_c);
        k.Set(CopyBlock, CopyCoeffs_c);
        k.Set(DetectFieldBlock16x16, InterlaceTest16x16_c);
        k.Set(OrBlock, OrCoeffs_c);
        k.Set(ClearBlock, ZeroCoeffs_c);
        k.Set(SadAverage16x16, SadAverage16x16_c);
        k.Set(SadCrossSteps8x8, SadCrossSteps8x8_c);
        k.Set(SadCrossHalf8x8, SadCrossHalf8x8_c);
        k.Set(SadHVPair8x8, SadHVPair8x8_c);
        k.Set(SadTwoSums16x16, SadTwoSums16x16_c);
        k.Set(SadTwo16x16, SadTwo16x16_c);
        k.Set(SadHalfCross16x16, SadHalfCross16x16_c);
        k.Set(SadCross16x16, SadCross16x16_c);
        k.Set(SadCrossBar16x16, SadCrossBar16x16_c);
        k.Set(SadHVPair16x16, SadHVPair16x16_c);
        k.Set(MeanRemovedSadBar16x16, SadDcRemovedBar16x16_c);
        k.Set(PackedPred16x16, PackedPred16x16_c);
        k.Set(SadAverageCross16x16, SadAverageCross16x16_c);
        k.Set(SadAveragePred16x16Full, SadAveragePred16x16_c);
        k.Set(SadAveragePred16x16H, SadAveragePredH16x16_c);
        k.Set(SadAveragePred16x16V, SadAveragePredV16x16_c);
        k.Set(SadAveragePred16x16HV, SadAveragePredHV16x16_c);
        k.Set(CopyBytes16x16, Copy16x16Packed_c);
        k.Set(CopyBytes16x8, Copy16x8Packed_c);
        k.Set(CopyBytes8x8, Copy8x8Packed_c);
        k.Set(SadTwo8x8, SadTwo8x8_c);
        break;
    // Four slots of the portable list are absent here: MeanRemovedSad16x16,
    // MeanRemovedSadBar16x16, SadTwoSums16x16 and SadTwo16x16. They stay portable until a higher
    // level sets them, which for the last three is AVX2.
    case KernelLevel::Sse2:
        k.Set(Sad8x8H, SadH8x8_sse2);
        k.Set(Predict16x16Full, Copy16x16_sse2);
        k.Set(Sad8x8Full, Sad8x8_sse2);
        k.Set(SadTwo8x8, SadTwo8x8_sse2);
        k.Set(Sad16x16V, SadV16x16_sse2);
        k.Set(Sad16x16HV, SadHV16x16_sse2);
        k.Set(Predict16x16V, PredV16x16_sse2);
        k.Set(Predict16x16HV, PredHV16x16_sse2);
        k.Set(Sad16x16Full, Sad16x16_sse2);
        k.Set(FieldSad16x8HV, SadHV16x8_sse2);
        k.Set(FieldSad16x8H, SadH16x8_sse2);
        k.Set(FieldSad16x8V, SadV16x8_sse2);
        k.Set(Sad8x8HV, SadHV8x8_sse2);
        k.Set(Sad16x16H, SadH16x16_sse2);
        k.Set(Sad8x8V, SadV8x8_sse2);
        k.Set(Predict16x16H, PredH16x16_sse2);
        k.Set(FieldSad16x8Full, Sad16x8_sse2);
        k.Set(CopyBlock, CopyCoeffs_sse2);
        k.Set(DetectFieldBlock16x16, InterlaceTest16x16_sse2);
        k.Set(OrBlock, OrCoeffs_sse2);
        k.Set(ClearBlock, ZeroCoeffs_sse2);
        k.Set(SadAverage16x16, SadAverage16x16_sse2);
        k.Set(SadCrossSteps8x8, SadCrossSteps8x8_sse2);
        k.Set(SadCrossHalf8x8, SadCrossHalf8x8_sse2);
        k.Set(SadHVPair8x8, SadHVPair8x8_sse2);
        k.Set(SadHalfCross16x16, SadHalfCross16x16_sse2);
        k.Set(SadCross16x16, SadCross16x16_sse2);
        k.Set(SadCrossBar16x16, SadCrossBar16x16_sse2);
        k.Set(SadHVPair16x16, SadHVPair16x16_sse2);
        k.Set(PackedPred16x16, PackedPred16x16_sse2);
        k.Set(SadAverageCross16x16, SadAverageCross16x16_sse2);
        k.Set(SadAveragePred16x16Full, SadAveragePred16x16_sse2);
        k.Set(SadAveragePred16x16H, SadAveragePredH16x16_sse2);
        k.Set(SadAveragePred16x16V, SadAveragePredV16x16_sse2);
        k.Set(SadAveragePred16x16HV, SadAveragePredHV16x16_sse2);
        k.Set(CopyBytes16x16, Copy16x16Packed_sse2);
        k.Set(CopyBytes16x8, Copy16x8Packed_sse2);
        k.Set(CopyBytes8x8, Copy8x8Packed_sse2);
        break;
    // A function may stand only under the case of the instruction set it was written for. Moved to
    // a lower case, it would be installed on processors that cannot execute it.
    case KernelLevel::Sse41:
        k.Set(MeanRemovedSad16x16, SadDcRemoved16x16_sse41);
        break;
    // The single 8x8 SADs, the interpolating 16x16 predictions, the CopyBlock, OrBlock and
    // ClearBlock slots, DetectFieldBlock16x16 and CopyBytes8x8 have no row here. On an AVX2
    // machine they keep their SSE2 functions, so a finished table is normally a mix of levels.
    case KernelLevel::Avx2:
        k.Set(Predict16x16Full, Copy16x16_avx2);
        k.Set(Sad16x16Full, Sad16x16_avx2);
        k.Set(Sad16x16H, SadH16x16_avx2);
        k.Set(Sad16x16V, SadV16x16_avx2);
        k.Set(Sad16x16HV, SadHV16x16_avx2);
        k.Set(FieldSad16x8Full, Sad16x8_avx2);
        k.Set(FieldSad16x8H, SadH16x8_avx2);
        k.Set(FieldSad16x8V, SadV16x8_avx2);
        k.Set(FieldSad16x8HV, SadHV16x8_avx2);
        k.Set(MeanRemovedSad16x16, SadDcRemoved16x16_avx2);
        k.Set(SadAverage16x16, SadAverage16x16_avx2);
        k.Set(SadCrossSteps8x8, SadCrossSteps8x8_avx2);
        k.Set(SadCrossHalf8x8, SadCrossHalf8x8_avx2);
        k.Set(SadHVPair8x8, SadHVPair8x8_avx2);
        k.Set(SadTwoSums16x16, SadTwoSums16x16_avx2);
        k.Set(SadTwo16x16, SadTwo16x16_avx2);
        k.Set(SadTwo8x8, SadTwo8x8_avx2);
        k.Set(SadHalfCross16x16, SadHalfCross16x16_avx2);
        k.Set(SadCross16x16, SadCross16x16_avx2);
        k.Set(SadCrossBar16x16, SadCrossBar16x16_avx2);
        k.Set(SadHVPair16x16, SadHVPair16x16_avx2);
        k.Set(MeanRemovedSadBar16x16, SadDcRemovedBar16x16_avx2);
        k.Set(PackedPred16x16, PackedPred16x16_avx2);
        k.Set(SadAverageCross16x16, SadAverageCross16x16_avx2);
        k.Set(SadAveragePred16x16Full, SadAveragePred16x16_avx2);
        k.Set(SadAveragePred16x16H, SadAveragePredH16x16_avx2);
        k.Set(SadAveragePred16x16V, SadAveragePredV16x16_avx2);
        k.Set(SadAveragePred16x16HV, SadAveragePredHV16x16_avx2);
        k.Set(CopyBytes16x16, Copy16x16Packed_avx2);
        k.Set(CopyBytes16x8, Copy16x8Packed_avx2);
        break;
    // SSSE3 ends up here, since no shared kernel has a version for it. Setting nothing is the
    // right result: the slots keep what the lower levels gave them.
    default:
        break;
    }
}

// Lists the kernels that exist in both a portable and an SSE2 version, so the two cases cannot
// drift apart. The suffix is pasted onto the function name: with sse2, the BlockEnergy slot gets
// BlockEnergy_sse2. A kernel may be added here only if both the _c and the _sse2 function exist;
// otherwise it needs its own row in the cases below. The expansion uses the caller's variable k
// and ends in its own semicolon, which is why the uses have none.
#define QV5_SET_LEVEL_KERNELS(suffix)                                          \
    k.Set(PredictChroma4x4V, PredictChroma4x4V_##suffix);                       \
    k.Set(PredictLuma8x8H, PredictLuma8x8H_##suffix);                           \
    k.Set(PredictLuma8x8Full, PredictLuma8x8Full_##suffix);                     \
    k.Set(PredictChroma4x4H, PredictChroma4x4H_##suffix);                       \
    k.Set(PredictLuma8x8HV, PredictLuma8x8HV_##suffix);                         \
    k.Set(PredictChroma4x4Full, PredictChroma4x4Full_##suffix);                 \
    k.Set(PredictChroma4x4HV, PredictChroma4x4HV_##suffix);                     \
    k.Set(PredictLuma8x8V, PredictLuma8x8V_##suffix);                           \
    k.Set(ReduceRowToBytes, ReduceRowToBytes_##suffix);                         \
    k.Set(BlockEnergy, BlockEnergy_##suffix);                                   \
    k.Set(ReduceBlock16x8, ReduceBlock16x8_##suffix);                           \
    k.Set(FieldActivity8x8, FieldActivity8x8_##suffix);                         \
    k.Set(ReduceBlock16x16, ReduceBlock16x16_##suffix);                         \
    k.Set(CopyBlockActivity8x8, CopyBlockActivity8x8_##suffix);                 \
    k.Set(ClampStoreBlock, ClampStoreBlock_##suffix);                           \
    k.Set(StoreBlock16x16, StoreBlock16x16_##suffix);                           \
    k.Set(ReduceBlock8x8, ReduceBlock8x8_##suffix);                             \
    k.Set(ResidualBlock8x8, ResidualBlock8x8_##suffix);                         \
    k.Set(AddClampBlock, AddClampBlock_##suffix);                               \
    k.Set(CopyBlock8x8, CopyBlock8x8_##suffix);                                 \
    k.Set(BlockActivity8x8, BlockActivity8x8_##suffix);                         \
    k.Set(ReduceRowsToPlane8x16, ReduceRowsToPlane8x16_##suffix);               \
    k.Set(ResidualEnergy8x8, ResidualEnergy8x8_##suffix);                       \
    k.Set(DequantizeBlock4x4, DequantizeBlock4x4_##suffix);                     \
    k.Set(AccumulateMagnitudes, AccumulateMagnitudes_##suffix);                 \
    k.Set(DequantizeBlock8x8, DequantizeBlock8x8_##suffix);                     \
    k.Set(SmoothVerticalEdge8, SmoothVerticalEdge8_##suffix);                   \
    k.Set(SmoothHorizontalEdge4, SmoothHorizontalEdge4_##suffix);

}  // namespace

// Binds all slots of this codec for the level that k reports, the shared motion search kernels as
// well as the codec's own. It is the one entry in kCodecFamilies, and its signature must stay that
// of KernelFamilyInstall.
void InstallCodec5Kernels(KernelInstaller& k) {
    using namespace codec5;
    // The shared list and the switch below set no slot in common, so neither can undo the other's
    // choice. Keep it that way when adding rows, or the later of the two would silently win.
    InstallSharedKernels(k);
    switch (k.Level()) {
    case KernelLevel::Portable:
        // Together with the rows that follow, this must cover each slot that any higher level sets
        // below. A slot present only at a SIMD level would have nothing to fall back on for a
        // lesser processor.
        QV5_SET_LEVEL_KERNELS(c)
        k.Set(SmoothVerticalEdge4, SmoothVerticalEdge4_c);
        // The quantizer slots advance at different levels. QuantizeBlock and the two Accumulate
        // slots have SSSE3 versions, while QuantizeIntraB, QuantizeInterB and QuantizeStretchB go
        // straight from these portable functions to AVX2. All versions of a slot must be
        // interchangeable, because a caller cannot tell which one it gets.
        k.Set(QuantizeBlock, QuantizeBlock_c);
        k.Set(QuantizeAccumulateA, QuantizeAccumulateA_c);
        k.Set(QuantizeAccumulateB, QuantizeAccumulateB_c);
        k.Set(QuantizeIntraB, QuantizeIntraB_c);
        k.Set(QuantizeInterB, QuantizeInterB_c);
        k.Set(QuantizeStretchB, QuantizeStretchB_c);
        k.Set(CopyResidualMeasures8x8, CopyResidualMeasures8x8_c);
        k.Set(CopyResidualMeasuresPair8x8, CopyResidualMeasuresPair8x8_c);
        k.Set(CopyActivityTransformPair8x8, CopyActivityTransformPair8x8_c);
        k.Set(ResidualMeasuresTransformPair8x8, ResidualMeasuresTransformPair8x8_c);
        k.Set(InverseTransform4x4Limited, InverseTransform4x4Limited_c);
        k.Set(ForwardTransform8x8, ForwardTransform8x8_c);
        k.Set(InverseTransform8x8, InverseTransform8x8_c);
        // No higher case sets the PredictLumaField slots, so they stay portable on every
        // processor. The SSE2 versions of these functions go into the CompensateLumaField slots,
        // which are the ones FillPhaseArrays reads.
        k.Set(PredictLumaFieldHV, PredictLumaFieldHV_c);
        k.Set(PredictLumaFieldV, PredictLumaFieldV_c);
        k.Set(PredictLumaFieldH, PredictLumaFieldH_c);
        k.Set(PredictLumaFieldFull, PredictLumaFieldFull_c);
        // The slot and the portable function share a name in two namespaces, so both are spelled
        // out. Inside qvel5 the bare name would not single out the codec5 slot. The same holds for
        // the two AveragePredictions rows and SumSquaredDiff, whose portable functions carry no _c
        // suffix.
        k.Set(codec5::FieldTransformTest, &qvel5::FieldTransformTest);
        k.Set(ForwardTransform8x8Pair, ForwardTransform8x8Pair_c);
        k.Set(InverseTransform8x8Pair, InverseTransform8x8Pair_c);
        k.Set(InverseTransform4x4LimitedPair, InverseTransform4x4LimitedPair_c);
        k.Set(ReconstructPair8x8, ReconstructPair8x8_c);
        k.Set(ReconstructPair4x4Limited, ReconstructPair4x4Limited_c);
        k.Set(ReconstructPairDc, ReconstructPairDc_c);
        k.Set(codec5::AveragePredictions4x4, &qvel5::AveragePredictions4x4);
        k.Set(codec5::AveragePredictions8x8, &qvel5::AveragePredictions8x8);
        k.Set(PredictChroma4x8HV, PredictChroma4x8HV_c);
        k.Set(PredictChroma4x8V, PredictChroma4x8V_c);
        k.Set(PredictChroma4x8H, PredictChroma4x8H_c);
        k.Set(PredictChroma4x8Full, PredictChroma4x8Full_c);
        k.Set(codec5::SumSquaredDiff, &qvel5::SumSquaredDiff);
        // The Compensate slots start with the same functions as the Predict slots, but are
        // separate so that they can move on alone. With AVX2, for example, CompensateChroma4x4HV
        // gets PredictChroma4x4HV_avx2 while the PredictChroma4x4HV slot remains at SSE2.
        k.Set(CompensateLuma8x8HV, PredictLuma8x8HV_c);
        k.Set(CompensateLuma8x8V, PredictLuma8x8V_c);
        k.Set(CompensateLuma8x8H, PredictLuma8x8H_c);
        k.Set(CompensateLuma8x8Full, PredictLuma8x8Full_c);
        k.Set(CompensateLumaFieldHV, PredictLumaFieldHV_c);
        k.Set(CompensateLumaFieldV, PredictLumaFieldV_c);
        k.Set(CompensateLumaFieldH, PredictLumaFieldH_c);
        k.Set(CompensateLumaFieldFull, PredictLumaFieldFull_c);
        k.Set(CompensateChroma4x4HV, PredictChroma4x4HV_c);
        k.Set(CompensateChroma4x4V, PredictChroma4x4V_c);
        k.Set(CompensateChroma4x4H, PredictChroma4x4H_c);
        k.Set(CompensateChroma4x4Full, PredictChroma4x4Full_c);
        k.Set(CompensateChroma4x8HV, PredictChroma4x8HV_c);
        k.Set(CompensateChroma4x8V, PredictChroma4x8V_c);
        k.Set(CompensateChroma4x8H, PredictChroma4x8H_c);
        k.Set(CompensateChroma4x8Full, PredictChroma4x8Full_c);
        k.Set(CompensateChromaPair4x8HV, PredictChromaPair4x8HV_c);
        k.Set(CompensateChromaPair4x8V, PredictChromaPair4x8V_c);
        k.Set(CompensateChromaPair4x8H, PredictChromaPair4x8H_c);
        k.Set(CompensateChromaPair4x8Full, PredictChromaPair4x8Full_c);
        k.Set(codec5::AveragePredictionsPair4x8, AveragePredictionsPair4x8_c);
        // The three AC kernels go from portable directly to AVX2, so a processor without AVX2 runs
        // these versions whatever else it supports.
        k.Set(codec5::AcScanNonZero, AcScanNonZero_c);
        k.Set(codec5::AcGatherIntra, AcGatherIntra_c);
        k.Set(codec5::AcGatherInter, AcGatherInter_c);
        k.Set(CompensateChromaPairAverage4x8HV, PredictChromaPairAverage4x8HV_c);
        k.Set(CompensateChromaPairAverage4x8V, PredictChromaPairAverage4x8V_c);
        k.Set(CompensateChromaPairAverage4x8H, PredictChromaPairAverage4x8H_c);
        k.Set(CompensateChromaPairAverage4x8Full, PredictChromaPairAverage4x8Full_c);
        k.Set(CompensateLumaAverage8x8HV, PredictLumaAverage8x8HV_c);
        k.Set(CompensateLumaAverage8x8V, PredictLumaAverage8x8V_c);
        k.Set(CompensateLumaAverage8x8H, PredictLumaAverage8x8H_c);
        k.Set(CompensateLumaAverage8x8Full, PredictLumaAverage8x8Full_c);
        k.Set(CompensateLumaPair16x8HV, PredictLumaPair16x8HV_c);
        k.Set(CompensateLumaPair16x8V, PredictLumaPair16x8V_c);
        k.Set(CompensateLumaPair16x8H, PredictLumaPair16x8H_c);
        k.Set(CompensateLumaPair16x8Full, PredictLumaPair16x8Full_c);
        k.Set(CompensateChromaPair8x8HV, PredictChromaPair8x8HV_c);
        k.Set(CompensateChromaPair8x8V, PredictChromaPair8x8V_c);
        k.Set(CompensateChromaPair8x8H, PredictChromaPair8x8H_c);
        k.Set(CompensateChromaPair8x8Full, PredictChromaPair8x8Full_c);
        k.Set(CompensateChromaPairAverage8x8HV, PredictChromaPairAverage8x8HV_c);
        k.Set(CompensateChromaPairAverage8x8V, PredictChromaPairAverage8x8V_c);
        k.Set(CompensateChromaPairAverage8x8H, PredictChromaPairAverage8x8H_c);
        k.Set(CompensateChromaPairAverage8x8Full, PredictChromaPairAverage8x8Full_c);
        k.Set(CompensateLumaPairAverage16x8HV, PredictLumaPairAverage16x8HV_c);
        k.Set(CompensateLumaPairAverage16x8V, PredictLumaPairAverage16x8V_c);
        k.Set(CompensateLumaPairAverage16x8H, PredictLumaPairAverage16x8H_c);
        k.Set(CompensateLumaPairAverage16x8Full, PredictLumaPairAverage16x8Full_c);
        break;
    case KernelLevel::Sse2:
        // Covers the slots common to both levels; the rows below are those whose portable partner
        // is written out by hand above. The transforms, quantizers and Reconstruct slots have no
        // SSE2 version and stay portable until SSSE3 or AVX2.
        QV5_SET_LEVEL_KERNELS(sse2)
        k.Set(codec5::FieldTransformTest, FieldTransformTest_sse2);
        k.Set(codec5::AveragePredictions4x4, AveragePredictions4x4_sse2);
        k.Set(codec5::AveragePredictions8x8, AveragePredictions8x8_sse2);
        k.Set(PredictChroma4x8HV, PredictChroma4x8HV_sse2);
        k.Set(PredictChroma4x8V, PredictChroma4x8V_sse2);
        k.Set(PredictChroma4x8H, PredictChroma4x8H_sse2);
        k.Set(PredictChroma4x8Full, PredictChroma4x8Full_sse2);
        // These repeat functions that the macro has just put in the PredictLuma8x8 slots. The
        // repetition is needed because the Compensate slots would otherwise keep their portable
        // functions, and g_phaseKernels.predictLuma8x8 is filled from them.
        k.Set(CompensateLuma8x8HV, PredictLuma8x8HV_sse2);
        k.Set(CompensateLuma8x8V, PredictLuma8x8V_sse2);
        k.Set(CompensateLuma8x8H, PredictLuma8x8H_sse2);
        k.Set(CompensateLuma8x8Full, PredictLuma8x8Full_sse2);
        k.Set(CompensateLumaAverage8x8HV, PredictLumaAverage8x8HV_sse2);
        k.Set(CompensateLumaAverage8x8V, PredictLumaAverage8x8V_sse2);
        k.Set(CompensateLumaAverage8x8H, PredictLumaAverage8x8H_sse2);
        k.Set(CompensateLumaAverage8x8Full, PredictLumaAverage8x8Full_sse2);
        k.Set(CompensateLumaPair16x8HV, PredictLumaPair16x8HV_sse2);
        k.Set(CompensateLumaPair16x8V, PredictLumaPair16x8V_sse2);
        k.Set(CompensateLumaPair16x8H, PredictLumaPair16x8H_sse2);
        k.Set(CompensateLumaPair16x8Full, PredictLumaPair16x8Full_sse2);
        k.Set(CompensateChromaPair8x8HV, PredictChromaPair8x8HV_sse2);
        k.Set(CompensateChromaPair8x8V, PredictChromaPair8x8V_sse2);
        k.Set(CompensateChromaPair8x8H, PredictChromaPair8x8H_sse2);
        k.Set(CompensateChromaPair8x8Full, PredictChromaPair8x8Full_sse2);
        k.Set(CompensateChromaPairAverage8x8HV, PredictChromaPairAverage8x8HV_sse2);
        k.Set(CompensateChromaPairAverage8x8V, PredictChromaPairAverage8x8V_sse2);
        k.Set(CompensateChromaPairAverage8x8H, PredictChromaPairAverage8x8H_sse2);
        k.Set(CompensateChromaPairAverage8x8Full, PredictChromaPairAverage8x8Full_sse2);
        k.Set(CompensateLumaPairAverage16x8HV, PredictLumaPairAverage16x8HV_sse2);
        k.Set(CompensateLumaPairAverage16x8V, PredictLumaPairAverage16x8V_sse2);
        k.Set(CompensateLumaPairAverage16x8H, PredictLumaPairAverage16x8H_sse2);
        k.Set(CompensateLumaPairAverage16x8Full, PredictLumaPairAverage16x8Full_sse2);
        k.Set(CompensateChroma4x4HV, PredictChroma4x4HV_sse2);
        k.Set(CompensateChroma4x4V, PredictChroma4x4V_sse2);
        k.Set(CompensateChroma4x4H, PredictChroma4x4H_sse2);
        k.Set(CompensateChroma4x4Full, PredictChroma4x4Full_sse2);
        k.Set(CompensateChroma4x8HV, PredictChroma4x8HV_sse2);
        k.Set(CompensateChroma4x8V, PredictChroma4x8V_sse2);
        k.Set(CompensateChroma4x8H, PredictChroma4x8H_sse2);
        k.Set(CompensateChroma4x8Full, PredictChroma4x8Full_sse2);
        k.Set(CompensateChromaPair4x8HV, PredictChromaPair4x8HV_sse2);
        k.Set(CompensateChromaPair4x8V, PredictChromaPair4x8V_sse2);
        k.Set(CompensateChromaPair4x8H, PredictChromaPair4x8H_sse2);
        k.Set(CompensateChromaPair4x8Full, PredictChromaPair4x8Full_sse2);
        k.Set(codec5::AveragePredictionsPair4x8, AveragePredictionsPair4x8_sse2);
        k.Set(CompensateChromaPairAverage4x8HV, PredictChromaPairAverage4x8HV_sse2);
        k.Set(CompensateChromaPairAverage4x8V, PredictChromaPairAverage4x8V_sse2);
        k.Set(CompensateChromaPairAverage4x8H, PredictChromaPairAverage4x8H_sse2);
        k.Set(CompensateChromaPairAverage4x8Full, PredictChromaPairAverage4x8Full_sse2);
        // This is the last level that touches the field luma slots, so g_predictLumaField holds
        // these four functions on AVX2 machines as well.
        k.Set(CompensateLumaFieldHV, PredictLumaFieldHV_sse2);
        k.Set(CompensateLumaFieldV, PredictLumaFieldV_sse2);
        k.Set(CompensateLumaFieldH, PredictLumaFieldH_sse2);
        k.Set(CompensateLumaFieldFull, PredictLumaFieldFull_sse2);
        break;
    // First level with SIMD transforms. The single-block ForwardTransform8x8, InverseTransform8x8
    // and InverseTransform4x4Limited have no AVX2 row, so these versions also serve AVX2
    // processors, where only the Pair forms are replaced.
    case KernelLevel::Ssse3:
        k.Set(InverseTransform8x8, InverseTransform8x8_ssse3);
        k.Set(InverseTransform4x4Limited, InverseTransform4x4Limited_ssse3);
        k.Set(ForwardTransform8x8, ForwardTransform8x8_ssse3);
        k.Set(ForwardTransform8x8Pair, ForwardTransform8x8Pair_ssse3);
        k.Set(CopyActivityTransformPair8x8, CopyActivityTransformPair8x8_ssse3);
        k.Set(ResidualMeasuresTransformPair8x8, ResidualMeasuresTransformPair8x8_ssse3);
        k.Set(InverseTransform8x8Pair, InverseTransform8x8Pair_ssse3);
        k.Set(InverseTransform4x4LimitedPair, InverseTransform4x4LimitedPair_ssse3);
        k.Set(ReconstructPair8x8, ReconstructPair8x8_ssse3);
        k.Set(ReconstructPair4x4Limited, ReconstructPair4x4Limited_ssse3);
        k.Set(ReconstructPairDc, ReconstructPairDc_ssse3);
        k.Set(QuantizeBlock, QuantizeBlock_ssse3);
        k.Set(QuantizeAccumulateA, QuantizeAccumulateA_ssse3);
        k.Set(QuantizeAccumulateB, QuantizeAccumulateB_ssse3);
        break;
    case KernelLevel::Sse41:
        // The slot is missing from the macro because it has no SSE2 function, unlike
        // SmoothVerticalEdge8 and SmoothHorizontalEdge4. It steps from portable to SSE4.1 and
        // keeps this version under AVX2.
        k.Set(SmoothVerticalEdge4, SmoothVerticalEdge4_sse41);
        break;
    // Replaces part of what the lower levels installed. Slots not named here, among them
    // FieldActivity8x8, StoreBlock16x16, AccumulateMagnitudes, FieldTransformTest and the 8x8 luma
    // compensation, carry on with their earlier function, so removing an SSE2 or SSSE3 row can
    // change what an AVX2 machine runs.
    case KernelLevel::Avx2:
        k.Set(ReduceRowToBytes, ReduceRowToBytes_avx2);
        k.Set(CompensateLumaPair16x8HV, PredictLumaPair16x8HV_avx2);
        k.Set(CompensateLumaPair16x8V, PredictLumaPair16x8V_avx2);
        k.Set(CompensateLumaPair16x8H, PredictLumaPair16x8H_avx2);
        k.Set(CompensateLumaPair16x8Full, PredictLumaPair16x8Full_avx2);
        k.Set(CompensateChromaPair8x8HV, PredictChromaPair8x8HV_avx2);
        k.Set(CompensateChromaPair8x8V, PredictChromaPair8x8V_avx2);
        k.Set(CompensateChromaPair8x8H, PredictChromaPair8x8H_avx2);
        k.Set(CompensateChromaPair8x8Full, PredictChromaPair8x8Full_avx2);
        k.Set(CompensateChromaPairAverage8x8HV, PredictChromaPairAverage8x8HV_avx2);
        k.Set(CompensateChromaPairAverage8x8V, PredictChromaPairAverage8x8V_avx2);
        k.Set(CompensateChromaPairAverage8x8H, PredictChromaPairAverage8x8H_avx2);
        k.Set(CompensateChromaPairAverage8x8Full, PredictChromaPairAverage8x8Full_avx2);
        k.Set(CompensateLumaPairAverage16x8HV, PredictLumaPairAverage16x8HV_avx2);
        k.Set(CompensateLumaPairAverage16x8V, PredictLumaPairAverage16x8V_avx2);
        k.Set(CompensateLumaPairAverage16x8H, PredictLumaPairAverage16x8H_avx2);
        k.Set(CompensateLumaPairAverage16x8Full, PredictLumaPairAverage16x8Full_avx2);
        // The Pair transforms and the Reconstruct slots move to AVX2 together, while their
        // single-block counterparts remain at SSSE3. Code that mixes single and paired calls thus
        // runs two implementations side by side, which must agree on coefficient layout and
        // rounding.
        k.Set(ForwardTransform8x8Pair, ForwardTransform8x8Pair_avx2);
        k.Set(codec5::SumSquaredDiff, SumSquaredDiff_avx2);
        k.Set(InverseTransform8x8Pair, InverseTransform8x8Pair_avx2);
        k.Set(InverseTransform4x4LimitedPair, InverseTransform4x4LimitedPair_avx2);
        k.Set(ReconstructPair8x8, ReconstructPair8x8_avx2);
        k.Set(ReconstructPair4x4Limited, ReconstructPair4x4Limited_avx2);
        k.Set(ReconstructPairDc, ReconstructPairDc_avx2);
        k.Set(ReduceBlock16x16, ReduceBlock16x16_avx2);
        k.Set(ReduceBlock16x8, ReduceBlock16x8_avx2);
        k.Set(ReduceBlock8x8, ReduceBlock8x8_avx2);
        k.Set(ReduceRowsToPlane8x16, ReduceRowsToPlane8x16_avx2);
        k.Set(CopyBlock8x8, CopyBlock8x8_avx2);
        k.Set(BlockActivity8x8, BlockActivity8x8_avx2);
        k.Set(CopyBlockActivity8x8, CopyBlockActivity8x8_avx2);
        k.Set(ResidualBlock8x8, ResidualBlock8x8_avx2);
        k.Set(BlockEnergy, BlockEnergy_avx2);
        k.Set(ResidualEnergy8x8, ResidualEnergy8x8_avx2);
        k.Set(QuantizeBlock, QuantizeBlock_avx2);
        k.Set(QuantizeAccumulateB, QuantizeAccumulateB_avx2);
        k.Set(QuantizeAccumulateA, QuantizeAccumulateA_avx2);
        // For this slot and the next four rows AVX2 is the only SIMD version. Without it they are
        // portable, even on a processor where QuantizeBlock already runs in SSSE3.
        k.Set(QuantizeIntraB, QuantizeIntraB_avx2);
        k.Set(QuantizeInterB, QuantizeInterB_avx2);
        k.Set(QuantizeStretchB, QuantizeStretchB_avx2);
        k.Set(CopyResidualMeasures8x8, CopyResidualMeasures8x8_avx2);
        k.Set(CopyResidualMeasuresPair8x8, CopyResidualMeasuresPair8x8_avx2);
        k.Set(CopyActivityTransformPair8x8, CopyActivityTransformPair8x8_avx2);
        k.Set(ResidualMeasuresTransformPair8x8, ResidualMeasuresTransformPair8x8_avx2);
        k.Set(DequantizeBlock8x8, DequantizeBlock8x8_avx2);
        k.Set(DequantizeBlock4x4, DequantizeBlock4x4_avx2);
        k.Set(AddClampBlock, AddClampBlock_avx2);
        k.Set(ClampStoreBlock, ClampStoreBlock_avx2);
        // Only the Compensate side of the chroma predictions is raised here. The PredictChroma4x4
        // and PredictChroma4x8 slots keep their SSE2 functions, so code that reads those slots
        // sees no change at this level.
        k.Set(CompensateChroma4x4HV, PredictChroma4x4HV_avx2);
        k.Set(CompensateChroma4x4V, PredictChroma4x4V_avx2);
        k.Set(CompensateChroma4x4H, PredictChroma4x4H_avx2);
        k.Set(CompensateChroma4x4Full, PredictChroma4x4Full_avx2);
        k.Set(CompensateChroma4x8HV, PredictChroma4x8HV_avx2);
        k.Set(CompensateChroma4x8V, PredictChroma4x8V_avx2);
        k.Set(CompensateChroma4x8H, PredictChroma4x8H_avx2);
        k.Set(CompensateChroma4x8Full, PredictChroma4x8Full_avx2);
        k.Set(CompensateChromaPair4x8HV, PredictChromaPair4x8HV_avx2);
        k.Set(CompensateChromaPair4x8V, PredictChromaPair4x8V_avx2);
        k.Set(CompensateChromaPair4x8H, PredictChromaPair4x8H_avx2);
        k.Set(CompensateChromaPair4x8Full, PredictChromaPair4x8Full_avx2);
        k.Set(codec5::AveragePredictionsPair4x8, AveragePredictionsPair4x8_avx2);
        k.Set(codec5::AcScanNonZero, AcScanNonZero_avx2);
        k.Set(codec5::AcGatherIntra, AcGatherIntra_avx2);
        k.Set(codec5::AcGatherInter, AcGatherInter_avx2);
        k.Set(CompensateChromaPairAverage4x8HV, PredictChromaPairAverage4x8HV_avx2);
        k.Set(CompensateChromaPairAverage4x8V, PredictChromaPairAverage4x8V_avx2);
        k.Set(CompensateChromaPairAverage4x8H, PredictChromaPairAverage4x8H_avx2);
        k.Set(CompensateChromaPairAverage4x8Full, PredictChromaPairAverage4x8Full_avx2);
        k.Set(codec5::AveragePredictions8x8, AveragePredictions8x8_avx2);
        break;
    // A level with no case of its own adds nothing, and the functions from the levels below remain
    // in place.
    default:
        break;
    }
}

#undef QV5_SET_LEVEL_KERNELS

namespace {

// The list used when a caller names no families. Being constexpr, it is ready before any dynamic
// initialisation, which matters because g_codecKernels is built from it during program load.
constexpr KernelFamilyInstall kCodecFamilies[] = {InstallCodec5Kernels};

// Builds the starting value of g_codecKernels. It works on a local table and reads none of the
// kernel globals, so it can run while those are still being initialised.
CodecKernelTable MakePortableTable() {
    CodecKernelTable table;
    // An empty KernelCpu claims no SIMD support, which leaves the portable level as the only one
    // to install.
    BuildCodecKernelTable(table, KernelCpu{});
    return table;
}

// Copies the current slots of g_codecKernels into the arrays that callers index by H/V variant.
// The arrays hold copies, not references, so this must run again after every change to the table
// or they go on calling the old functions.
void FillPhaseArrays() {
    using namespace codec5;
    const CodecKernelTable& t = g_codecKernels;
    PhaseKernelArrays& a = g_phaseKernels;
    // Entries run HV, V, H, Full here and in every array below except sad8x8. Read as bits, a
    // clear bit 0 brings in H and a clear bit 1 brings in V: index 1 has bit 0 set and bit 1
    // clear, which leaves V. Callers compute this index, so the order cannot change here alone.
    a.fieldSad16x8[0] = Kernel(FieldSad16x8HV, t), a.fieldSad16x8[1] = Kernel(FieldSad16x8V, t);
    a.fieldSad16x8[2] = Kernel(FieldSad16x8H, t), a.fieldSad16x8[3] = Kernel(FieldSad16x8Full, t);
    // Filled from the Compensate slots rather than the Predict slots of the same size, as are the
    // chroma arrays and g_predictLumaField. For chroma this decides whether AVX2 is used at all,
    // since only the Compensate slots receive those versions.
    a.predictLuma8x8[0] = Kernel(CompensateLuma8x8HV, t), a.predictLuma8x8[1] = Kernel(CompensateLuma8x8V, t);
    a.predictLuma8x8[2] = Kernel(CompensateLuma8x8H, t), a.predictLuma8x8[3] = Kernel(CompensateLuma8x8Full, t);
    a.sad16x16[0] = Kernel(Sad16x16HV, t), a.sad16x16[1] = Kernel(Sad16x16V, t);
    a.sad16x16[2] = Kernel(Sad16x16H, t), a.sad16x16[3] = Kernel(Sad16x16Full, t);
    a.predict16x16[0] = Kernel(Predict16x16HV, t), a.predict16x16[1] = Kernel(Predict16x16V, t);
    a.predict16x16[2] = Kernel(Predict16x16H, t), a.predict16x16[3] = Kernel(Predict16x16Full, t);
    // This array runs the opposite way: Full, H, V, HV, so a set bit adds the direction. The same
    // variant sits at 3 minus its index in the other arrays; V is entry 2 here and entry 1 in
    // sad16x16. An index made for one kind must not be used on the other.
    a.sad8x8[0] = Kernel(Sad8x8Full, t), a.sad8x8[1] = Kernel(Sad8x8H, t);
    a.sad8x8[2] = Kernel(Sad8x8V, t), a.sad8x8[3] = Kernel(Sad8x8HV, t);
    a.predictChroma4x4[0] = Kernel(CompensateChroma4x4HV, t), a.predictChroma4x4[1] = Kernel(CompensateChroma4x4V, t);
    a.predictChroma4x4[2] = Kernel(CompensateChroma4x4H, t), a.predictChroma4x4[3] = Kernel(CompensateChroma4x4Full, t);
    a.predictChroma4x8[0] = Kernel(CompensateChroma4x8HV, t), a.predictChroma4x8[1] = Kernel(CompensateChroma4x8V, t);
    a.predictChroma4x8[2] = Kernel(CompensateChroma4x8H, t), a.predictChroma4x8[3] = Kernel(CompensateChroma4x8Full, t);
    // The field luma predictions sit in an array of their own outside PhaseKernelArrays, with the
    // same HV, V, H, Full order. They are refilled here so that they change together with the
    // rest.
    g_predictLumaField[0] = Kernel(CompensateLumaFieldHV, t), g_predictLumaField[1] = Kernel(CompensateLumaFieldV, t);
    g_predictLumaField[2] = Kernel(CompensateLumaFieldH, t), g_predictLumaField[3] = Kernel(CompensateLumaFieldFull, t);
    a.sadAveragePred16x16[0] = Kernel(SadAveragePred16x16HV, t), a.sadAveragePred16x16[1] = Kernel(SadAveragePred16x16V, t);
    a.sadAveragePred16x16[2] = Kernel(SadAveragePred16x16H, t), a.sadAveragePred16x16[3] = Kernel(SadAveragePred16x16Full, t);
}

}  // namespace

// Fills a table the caller owns, from families the caller chooses, and leaves the installed
// globals alone. That makes it possible to build a table for a processor other than the current
// one; calling its SIMD entries still needs a processor that supports them.
void BuildCodecKernelTable(CodecKernelTable& table, const KernelCpu& cpu,
                           std::span<const KernelFamilyInstall> families) {
    // Refs() exposes the table's own slots, so the builder writes straight into the caller's
    // object, which has to outlive the call.
    BuildKernelTables(table.Refs(), cpu, families);
}

// The same build with this codec's standard family list. Both the load-time table and the later
// install go through here, so a family added to kCodecFamilies reaches both.
void BuildCodecKernelTable(CodecKernelTable& table, const KernelCpu& cpu) {
    BuildCodecKernelTable(table, cpu, kCodecFamilies);
}

// Portable kernels from program load, so code that runs before codec
// initialisation (and every test) finds a working kernel in each slot.
CodecKernelTable g_codecKernels = MakePortableTable();
// Names the functions directly instead of reading g_codecKernels, so these values do not depend on
// that table having been built. They must equal what FillPhaseArrays would produce from a portable
// table, including the reversed order in the sad8x8 row. The rows are matched to the struct by
// position, so reordering its members means reordering them too.
PhaseKernelArrays g_phaseKernels = {
    {SadHV16x8_c, SadV16x8_c, SadH16x8_c, Sad16x8_c},
    {PredictLuma8x8HV_c, PredictLuma8x8V_c, PredictLuma8x8H_c, PredictLuma8x8Full_c},
    {SadHV16x16_c, SadV16x16_c, SadH16x16_c, Sad16x16_c},
    {PredHV16x16_c, PredV16x16_c, PredH16x16_c, Copy16x16_c},
    {Sad8x8_c, SadH8x8_c, SadV8x8_c, SadHV8x8_c},
    {PredictChroma4x4HV_c, PredictChroma4x4V_c, PredictChroma4x4H_c, PredictChroma4x4Full_c},
    {PredictChroma4x8HV_c, PredictChroma4x8V_c, PredictChroma4x8H_c, PredictChroma4x8Full_c},
    {SadAveragePredHV16x16_c, SadAveragePredV16x16_c, SadAveragePredH16x16_c, SadAveragePred16x16_c}};
// Portable start values in the index order that FillPhaseArrays uses for this array.
Pred16Kernel g_predictLumaField[4] = {PredictLumaFieldHV_c, PredictLumaFieldV_c, PredictLumaFieldH_c,
                                      PredictLumaFieldFull_c};

// Switches the whole process to the kernels for the given processor description. The globals are
// overwritten with plain writes, so call it while no other thread is using them. It can be
// repeated with another description, and an empty KernelCpu brings back the portable set.
void InstallCodecKernelsFor(const KernelCpu& cpu) {
    // Built aside and copied, so no slot is ever seen empty.
    CodecKernelTable table;
    BuildCodecKernelTable(table, cpu);
    g_codecKernels = table;
    // Must come after the copy, because it reads g_codecKernels. Run earlier, it would fill the
    // arrays from the previous table and leave them at a different level from the slots.
    FillPhaseArrays();
}

// Installs the kernels that suit the processor the program is running on. The result is always 0
// and carries no information about which level was chosen.
int InstallSimdKernels() {
    InstallCodecKernelsFor(KernelCpuOfProcessor());
    return 0;
}

// The same installation for callers that want no result; the constant return value is dropped.
void InstallCodecKernels() { InstallSimdKernels(); }

}  // namespace qvel5

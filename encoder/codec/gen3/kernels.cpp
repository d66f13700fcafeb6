/*
 * Chooses one function for each pixel, transform and quantiser operation to suit the processor,
 * and publishes the choice in g_codecKernels and the HalfPel arrays. InstallCodecKernels is handed
 * to the shared table builder as the single entry of kCodecFamilies and fills slots for the level
 * the installer reports. BuildCodecKernelTable then decides from the functions that ended up in
 * two slots whether a DCT scale table is needed. CodecKernelsInitFor builds a table aside,
 * replaces the global one and refills the arrays, in that order because the arrays hold copies of
 * its pointers. Until then, static initialisers supply portable functions.
 */
#include "encoder/codec/gen3/kernels.h"

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/motion_kernels.h"
#include "encoder/codec/gen3/loop_filter.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

using namespace qvcodec;

// Handles one level per call: k.Level() picks the case, and the case sets just the slots that have
// a version for that level. The cases above Portable are partial, so they rely on the lower levels
// having been installed first; a slot that a case doesn't name keeps the function it already had.
// With all levels installed in rising order, SadDcRemoved16x16 goes from _c to _sse41 to _avx2,
// while SadH8x8 stops at _sse2.
void InstallCodecKernels(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable:
        // Each slot set in a higher case is also set here, so a slot without a vector version for
        // some level still has a function to fall back on. A new slot therefore needs its line in
        // this case first. The order of the lines carries no meaning, since a case sets a slot
        // once.
        k.Set(codec::SadH8x8, SadH8x8_c);
        k.Set(codec::Copy16x16, Copy16x16_c);
        k.Set(codec::Sad8x8, Sad8x8_c);
        k.Set(codec::PredHV8x4, PredHV8x4_c);
        k.Set(codec::PredH8x4, PredH8x4_c);
        k.Set(codec::PredH8x8, PredH8x8_c);
        k.Set(codec::Copy8x8, Copy8x8_c);
        k.Set(codec::SadV16x16, SadV16x16_c);
        k.Set(codec::SadHV16x16, SadHV16x16_c);
        k.Set(codec::PredV16x16, PredV16x16_c);
        k.Set(codec::PredHV16x16, PredHV16x16_c);
        k.Set(codec::Sad16x16, Sad16x16_c);
        k.Set(codec::PredHV8x8, PredHV8x8_c);
        k.Set(codec::SadHV16x8, SadHV16x8_c);
        k.Set(codec::SadH16x8, SadH16x8_c);
        k.Set(codec::SadV16x8, SadV16x8_c);
        k.Set(codec::Copy8x4, Copy8x4_c);
        k.Set(codec::PredV8x4, PredV8x4_c);
        k.Set(codec::SadHV8x8, SadHV8x8_c);
        k.Set(codec::SadCrossHalf8x8, SadCrossHalf8x8_c);
        k.Set(codec::SadHVPair8x8, SadHVPair8x8_c);
        k.Set(codec::SadTwo8x8, SadTwo8x8_c);
        // This slot and SadTwoSums16x16 have a single vector version, the AVX2 one. On a processor
        // that stops at SSE4.1 they stay portable, although SadTwo8x8 already changes at SSE2.
        k.Set(codec::SadTwo16x16, SadTwo16x16_c);
        k.Set(codec::SadTwoSums16x16, SadTwoSums16x16_c);
        k.Set(codec::SadCrossSteps8x8, SadCrossSteps8x8_c);
        k.Set(codec::PredV8x8, PredV8x8_c);
        k.Set(codec::SadH16x16, SadH16x16_c);
        k.Set(codec::SadV8x8, SadV8x8_c);
        k.Set(codec::PredH16x16, PredH16x16_c);
        k.Set(codec::Sad16x8, Sad16x8_c);
        k.Set(codec::LoadBlock8x8, LoadBlock8x8_c);
        k.Set(codec::Variance8x8, Variance8x8_c);
        k.Set(codec::SumSquares8x8, SumSquares8x8_c);
        k.Set(codec::Average8x8, Average8x8_c);
        k.Set(codec::Copy16x8Packed, Copy16x8Packed_c);
        k.Set(codec::VarianceBlock8x8, VarianceBlock8x8_c);
        k.Set(codec::SadDcRemoved16x16, SadDcRemoved16x16_c);
        // Stays portable until AVX2, unlike SadDcRemoved16x16, which also has an SSE4.1 version.
        k.Set(codec::SadDcRemovedBar16x16, SadDcRemovedBar16x16_c);
        k.Set(codec::RowDiffStride2, RowDiffStride2_c);
        k.Set(codec::CopyCoeffs, CopyCoeffs_c);
        k.Set(codec::Copy16x16Packed, Copy16x16Packed_c);
        k.Set(codec::PackedPred16x16, PackedPred16x16_c);
        k.Set(codec::SadHalfCross16x16, SadHalfCross16x16_c);
        k.Set(codec::SadCross16x16, SadCross16x16_c);
        k.Set(codec::SadCrossBar16x16, SadCrossBar16x16_c);
        k.Set(codec::SadHVPair16x16, SadHVPair16x16_c);
        k.Set(codec::SadAverageCross16x16, SadAverageCross16x16_c);
        k.Set(codec::InterlaceTest16x16, InterlaceTest16x16_c);
        k.Set(codec::Copy8x16, Copy8x16_c);
        k.Set(codec::RowDiffAdjacent, RowDiffAdjacent_c);
        k.Set(codec::OrCoeffs, OrCoeffs_c);
        k.Set(codec::LoadBorderBlock8x8, LoadBorderBlock8x8_c);
        k.Set(codec::Residual8x8, Residual8x8_c);
        k.Set(codec::StoreBlock8x8, StoreBlock8x8_c);
        k.Set(codec::AddResidual8x8, AddResidual8x8_c);
        k.Set(codec::AddDcOnly8x8, AddDcOnly8x8_c);
        k.Set(codec::AcScanNonZero, AcScanNonZero_c);
        k.Set(codec::ZeroCoeffs, ZeroCoeffs_c);
        k.Set(codec::ResidualEnergy8x8, ResidualEnergy8x8_c);
        // The three QuantizeBlock slots and the two Dequantize slots have no SSE2 version; their
        // first vector versions come with SSSE3. A change to the arithmetic here has to be
        // repeated in the _ssse3 and _avx2 functions, or the coded result would depend on the
        // processor.
        k.Set(codec::QuantizeBlock, QuantizeBlock_c);
        k.Set(codec::QuantizeBlockAccumA, QuantizeBlockAccumA_c);
        k.Set(codec::Dequantize4x4, Dequantize4x4_c);
        k.Set(codec::AccumulateCoeffMask, AccumulateCoeffMask_c);
        k.Set(codec::Dequantize8x8, Dequantize8x8_c);
        k.Set(codec::QuantizeBlockAccumB, QuantizeBlockAccumB_c);
        k.Set(codec::DeringFilter, DeringFilter_c);
        k.Set(codec::EdgeFilterVertical, EdgeFilterVertical_c);
        k.Set(codec::EdgeFilterHorizontal, EdgeFilterHorizontal_c);
        k.Set(codec::EdgeSmoothFilterVertical, EdgeSmoothFilterVertical_c);
        k.Set(codec::EdgeSmoothFilterHorizontal, EdgeSmoothFilterHorizontal_c);
        k.Set(codec::SmoothLumaVerticalEdge, SmoothLumaVerticalEdge_c);
        // No other case sets this slot, so the portable function stays in use at every level.
        k.Set(codec::SmoothHorizontalEdge4, SmoothHorizontalEdge4_c);
        // This slot and ForwardDctScaled8x8 hold different functions here, and
        // BuildCodecKernelTable relies on that: it compares the two pointers and attaches
        // kDctScaleTable when they differ. Putting one function in both slots would take the scale
        // factors away from the quantiser.
        k.Set(codec::ForwardDct8x8, ForwardDct8x8_c);
        k.Set(codec::InverseDct8x8, InverseDct8x8_c);
        k.Set(codec::ForwardDctScaled8x8, ForwardDctScaled8x8_c);
        k.Set(codec::InverseDctLowScaled, InverseDctLowScaled_c);
        k.Set(codec::InverseDctLow, InverseDctLow_c);
        k.Set(codec::InverseDctScaled8x8, InverseDctScaled8x8_c);
        k.Set(codec::PredHV4x4, PredHV4x4_c);
        k.Set(codec::PredV4x4, PredV4x4_c);
        k.Set(codec::PredH4x4, PredH4x4_c);
        // Portable at every level, like Copy4x8 further down. Both still need a slot, because
        // FillHalfPelArrays reads entry 3 of HalfPelPred4x4 and HalfPelPred4x8 from the table.
        k.Set(codec::Copy4x4, Copy4x4_c);
        // The slot and its functions go by different names: ClampAcLevels is filled with
        // ClampLevels_c here and with ClampLevels_sse2 and ClampLevels_avx2 in the later cases.
        k.Set(codec::ClampAcLevels, ClampLevels_c);
        k.Set(codec::SadAverage16x16, SadAverage16x16_c);
        k.Set(codec::Average4x4, Average4x4_c);
        k.Set(codec::Average4x8, Average4x8_c);
        k.Set(codec::ChromaPredH8x8, ChromaPredH8x8_c);
        k.Set(codec::ChromaPredV8x8, ChromaPredV8x8_c);
        k.Set(codec::ChromaPredHV8x8, ChromaPredHV8x8_c);
        k.Set(codec::Copy4x8, Copy4x8_c);
        k.Set(codec::PredH4x8, PredH4x8_c);
        k.Set(codec::PredV4x8, PredV4x8_c);
        k.Set(codec::PredHV4x8, PredHV4x8_c);
        k.Set(codec::SadAveragePred16x16, SadAveragePred16x16_c);
        k.Set(codec::SadAveragePredH16x16, SadAveragePredH16x16_c);
        k.Set(codec::SadAveragePredV16x16, SadAveragePredV16x16_c);
        k.Set(codec::SadAveragePredHV16x16, SadAveragePredHV16x16_c);
        // The four slots from here to RequantizeRun skip the levels in between and change next at
        // AVX2.
        k.Set(codec::AcLevelCost, AcLevelCost_c);
        k.Set(codec::QuantizeClampAccum, QuantizeClampAccum_c);
        k.Set(codec::QuantizeClampCost, QuantizeClampCost_c);
        k.Set(codec::RequantizeRun, RequantizeRun_c);
        k.Set(codec::VarianceResidual8x8, VarianceResidual8x8_c);
        k.Set(codec::VarianceResidualColumn8x16, VarianceResidualColumn8x16_c);
        k.Set(codec::VarianceResidualRow16x8, VarianceResidualRow16x8_c);
        k.Set(codec::DeringBlock8x8, DeringBlock8x8_c);
        k.Set(codec::DeblockBlock8x8, DeblockBlock8x8_c);
        k.Set(codec::InverseDctStore8x8, InverseDctStore8x8_c);
        k.Set(codec::InverseDctLowStore, InverseDctLowStore_c);
        // The six DequantInverseDct slots have the most versions: SSE2, SSSE3 and AVX2 each bring
        // their own. A change in what one of them computes means editing four functions.
        k.Set(codec::DequantInverseDctStore8x8, DequantInverseDctStore8x8_c);
        k.Set(codec::DequantInverseDctLowStore, DequantInverseDctLowStore_c);
        k.Set(codec::DequantInverseDctAdd8x8, DequantInverseDctAdd8x8_c);
        k.Set(codec::DequantInverseDctLowAdd, DequantInverseDctLowAdd_c);
        k.Set(codec::DequantInverseDctScaledAdd8x8, DequantInverseDctScaledAdd8x8_c);
        k.Set(codec::DequantInverseDctLowScaledAdd, DequantInverseDctLowScaledAdd_c);
        k.Set(codec::InverseDctAdd8x8, InverseDctAdd8x8_c);
        k.Set(codec::InverseDctLowAdd, InverseDctLowAdd_c);
        k.Set(codec::InverseDctScaledAdd8x8, InverseDctScaledAdd8x8_c);
        k.Set(codec::InverseDctLowScaledAdd, InverseDctLowScaledAdd_c);
        // This slot and the four after it have no SSE2 version; they change at SSSE3 and again at
        // AVX2.
        k.Set(codec::ForwardDctScaledPair8x8, ForwardDctScaledPair8x8_c);
        k.Set(codec::VarianceDctScaledPair8x8, VarianceDctScaledPair8x8_c);
        k.Set(codec::VarianceResidualDctColumn8x16, VarianceResidualDctColumn8x16_c);
        k.Set(codec::VarianceResidualDctRow16x8, VarianceResidualDctRow16x8_c);
        k.Set(codec::VarianceDctScaledRow16x8, VarianceDctScaledRow16x8_c);
        k.Set(codec::Copy8x8Packed, Copy8x8Packed_c);
        k.Set(codec::BiPred8x8, BiPred8x8_c);
        k.Set(codec::BiPred16x16, BiPred16x16_c);
        k.Set(codec::ChromaBiPred8x16, ChromaBiPred8x16_c);
        k.Set(codec::ChromaBiPred8x8, ChromaBiPred8x8_c);
        break;
    case KernelLevel::Sse2:
        // Slots missing from this case, such as QuantizeBlock, AcScanNonZero, SadTwo16x16 and
        // AcLevelCost, keep their portable function. The lines are in another order than in the
        // portable case, so compare the two by slot name and not by position.
        k.Set(codec::SadH8x8, SadH8x8_sse2);
        k.Set(codec::Copy16x16, Copy16x16_sse2);
        k.Set(codec::Sad8x8, Sad8x8_sse2);
        k.Set(codec::SadV16x16, SadV16x16_sse2);
        k.Set(codec::SadHV16x16, SadHV16x16_sse2);
        k.Set(codec::PredV16x16, PredV16x16_sse2);
        k.Set(codec::PredHV16x16, PredHV16x16_sse2);
        k.Set(codec::Sad16x16, Sad16x16_sse2);
        k.Set(codec::SadHV16x8, SadHV16x8_sse2);
        k.Set(codec::SadH16x8, SadH16x8_sse2);
        k.Set(codec::SadV16x8, SadV16x8_sse2);
        k.Set(codec::SadHV8x8, SadHV8x8_sse2);
        k.Set(codec::SadCrossHalf8x8, SadCrossHalf8x8_sse2);
        k.Set(codec::SadHVPair8x8, SadHVPair8x8_sse2);
        k.Set(codec::SadTwo8x8, SadTwo8x8_sse2);
        k.Set(codec::SadCrossSteps8x8, SadCrossSteps8x8_sse2);
        k.Set(codec::SadH16x16, SadH16x16_sse2);
        k.Set(codec::SadV8x8, SadV8x8_sse2);
        k.Set(codec::PredH16x16, PredH16x16_sse2);
        k.Set(codec::Sad16x8, Sad16x8_sse2);
        k.Set(codec::InterlaceTest16x16, InterlaceTest16x16_sse2);
        // The slots from here to PredV8x8 are not set again by a higher case, so the matching
        // HalfPelPred entries hold these same functions on SSSE3 and AVX2 processors.
        k.Set(codec::PredHV4x4, PredHV4x4_sse2);
        k.Set(codec::PredV4x4, PredV4x4_sse2);
        k.Set(codec::PredH4x4, PredH4x4_sse2);
        k.Set(codec::PredHV8x4, PredHV8x4_sse2);
        k.Set(codec::PredH8x4, PredH8x4_sse2);
        k.Set(codec::PredH8x8, PredH8x8_sse2);
        k.Set(codec::Copy8x8, Copy8x8_sse2);
        k.Set(codec::PredHV8x8, PredHV8x8_sse2);
        k.Set(codec::Copy8x4, Copy8x4_sse2);
        k.Set(codec::PredV8x4, PredV8x4_sse2);
        k.Set(codec::PredV8x8, PredV8x8_sse2);
        k.Set(codec::LoadBlock8x8, LoadBlock8x8_sse2);
        k.Set(codec::Variance8x8, Variance8x8_sse2);
        k.Set(codec::SumSquares8x8, SumSquares8x8_sse2);
        k.Set(codec::Average8x8, Average8x8_sse2);
        k.Set(codec::Copy16x8Packed, Copy16x8Packed_sse2);
        k.Set(codec::VarianceBlock8x8, VarianceBlock8x8_sse2);
        k.Set(codec::VarianceResidual8x8, VarianceResidual8x8_sse2);
        k.Set(codec::VarianceResidualColumn8x16, VarianceResidualColumn8x16_sse2);
        k.Set(codec::VarianceResidualRow16x8, VarianceResidualRow16x8_sse2);
        k.Set(codec::RowDiffStride2, RowDiffStride2_sse2);
        k.Set(codec::CopyCoeffs, CopyCoeffs_sse2);
        k.Set(codec::Copy16x16Packed, Copy16x16Packed_sse2);
        k.Set(codec::PackedPred16x16, PackedPred16x16_sse2);
        k.Set(codec::SadHalfCross16x16, SadHalfCross16x16_sse2);
        k.Set(codec::SadCross16x16, SadCross16x16_sse2);
        k.Set(codec::SadCrossBar16x16, SadCrossBar16x16_sse2);
        k.Set(codec::SadHVPair16x16, SadHVPair16x16_sse2);
        k.Set(codec::SadAverageCross16x16, SadAverageCross16x16_sse2);
        k.Set(codec::Copy8x16, Copy8x16_sse2);
        k.Set(codec::RowDiffAdjacent, RowDiffAdjacent_sse2);
        k.Set(codec::OrCoeffs, OrCoeffs_sse2);
        k.Set(codec::LoadBorderBlock8x8, LoadBorderBlock8x8_sse2);
        k.Set(codec::Residual8x8, Residual8x8_sse2);
        k.Set(codec::StoreBlock8x8, StoreBlock8x8_sse2);
        k.Set(codec::AddResidual8x8, AddResidual8x8_sse2);
        k.Set(codec::AddDcOnly8x8, AddDcOnly8x8_sse2);
        k.Set(codec::ZeroCoeffs, ZeroCoeffs_sse2);
        k.Set(codec::ResidualEnergy8x8, ResidualEnergy8x8_sse2);
        k.Set(codec::AccumulateCoeffMask, AccumulateCoeffMask_sse2);
        // These four inverse transforms stay in place through SSSE3 and SSE4.1 and are replaced at
        // AVX2.
        k.Set(codec::InverseDct8x8, InverseDct8x8_sse2);
        k.Set(codec::InverseDctLowScaled, InverseDctLowScaled_sse2);
        k.Set(codec::InverseDctLow, InverseDctLow_sse2);
        k.Set(codec::InverseDctScaled8x8, InverseDctScaled8x8_sse2);
        k.Set(codec::DeringFilter, DeringFilter_sse2);
        k.Set(codec::DeringBlock8x8, DeringBlock8x8_sse2);
        k.Set(codec::DeblockBlock8x8, DeblockBlock8x8_sse2);
        k.Set(codec::InverseDctStore8x8, InverseDctStore8x8_sse2);
        k.Set(codec::InverseDctLowStore, InverseDctLowStore_sse2);
        k.Set(codec::DequantInverseDctStore8x8, DequantInverseDctStore8x8_sse2);
        k.Set(codec::DequantInverseDctLowStore, DequantInverseDctLowStore_sse2);
        k.Set(codec::DequantInverseDctAdd8x8, DequantInverseDctAdd8x8_sse2);
        k.Set(codec::DequantInverseDctLowAdd, DequantInverseDctLowAdd_sse2);
        k.Set(codec::DequantInverseDctScaledAdd8x8, DequantInverseDctScaledAdd8x8_sse2);
        k.Set(codec::DequantInverseDctLowScaledAdd, DequantInverseDctLowScaledAdd_sse2);
        k.Set(codec::InverseDctAdd8x8, InverseDctAdd8x8_sse2);
        k.Set(codec::InverseDctLowAdd, InverseDctLowAdd_sse2);
        k.Set(codec::InverseDctScaledAdd8x8, InverseDctScaledAdd8x8_sse2);
        k.Set(codec::InverseDctLowScaledAdd, InverseDctLowScaledAdd_sse2);
        k.Set(codec::EdgeFilterVertical, EdgeFilterVertical_sse2);
        k.Set(codec::EdgeFilterHorizontal, EdgeFilterHorizontal_sse2);
        k.Set(codec::EdgeSmoothFilterVertical, EdgeSmoothFilterVertical_sse2);
        k.Set(codec::EdgeSmoothFilterHorizontal, EdgeSmoothFilterHorizontal_sse2);
        k.Set(codec::ClampAcLevels, ClampLevels_sse2);
        k.Set(codec::SadAverage16x16, SadAverage16x16_sse2);
        k.Set(codec::Average4x4, Average4x4_sse2);
        k.Set(codec::Average4x8, Average4x8_sse2);
        k.Set(codec::SmoothLumaVerticalEdge, SmoothLumaVerticalEdge_sse2);
        k.Set(codec::ChromaPredH8x8, ChromaPredH8x8_sse2);
        k.Set(codec::ChromaPredV8x8, ChromaPredV8x8_sse2);
        k.Set(codec::ChromaPredHV8x8, ChromaPredHV8x8_sse2);
        k.Set(codec::PredH4x8, PredH4x8_sse2);
        k.Set(codec::PredV4x8, PredV4x8_sse2);
        k.Set(codec::PredHV4x8, PredHV4x8_sse2);
        k.Set(codec::SadAveragePred16x16, SadAveragePred16x16_sse2);
        k.Set(codec::SadAveragePredH16x16, SadAveragePredH16x16_sse2);
        k.Set(codec::SadAveragePredV16x16, SadAveragePredV16x16_sse2);
        k.Set(codec::SadAveragePredHV16x16, SadAveragePredHV16x16_sse2);
        k.Set(codec::Copy8x8Packed, Copy8x8Packed_sse2);
        k.Set(codec::BiPred8x8, BiPred8x8_sse2);
        k.Set(codec::BiPred16x16, BiPred16x16_sse2);
        k.Set(codec::ChromaBiPred8x16, ChromaBiPred8x16_sse2);
        k.Set(codec::ChromaBiPred8x8, ChromaBiPred8x8_sse2);
        // No vector forward DCT at this level: SSSE3 always replaces it on
        // the processors the encoder runs on. Both slots hold the
        // true-scaled transform, so the level has no scale table.
        k.Set(codec::ForwardDct8x8, ForwardDct8x8_c);
        // The function is deliberately ForwardDct8x8_c and not ForwardDctScaled8x8_c. It
        // overwrites the scaled function of the portable case, which makes the two slots equal and
        // so leaves dctScaleTable null.
        k.Set(codec::ForwardDctScaled8x8, ForwardDct8x8_c);
        // The edge smoothers stay portable.
        break;
    case KernelLevel::Ssse3:
        // From this level on the two forward DCT slots differ again, so the comparison in
        // BuildCodecKernelTable brings the scale table back.
        k.Set(codec::ForwardDct8x8, ForwardDct8x8_ssse3);
        k.Set(codec::ForwardDctScaled8x8, ForwardDctScaled8x8_ssse3);
        k.Set(codec::ForwardDctScaledPair8x8, ForwardDctScaledPair8x8_ssse3);
        k.Set(codec::VarianceDctScaledPair8x8, VarianceDctScaledPair8x8_ssse3);
        k.Set(codec::VarianceResidualDctColumn8x16, VarianceResidualDctColumn8x16_ssse3);
        k.Set(codec::VarianceResidualDctRow16x8, VarianceResidualDctRow16x8_ssse3);
        k.Set(codec::VarianceDctScaledRow16x8, VarianceDctScaledRow16x8_ssse3);
        k.Set(codec::QuantizeBlock, QuantizeBlock_ssse3);
        k.Set(codec::QuantizeBlockAccumA, QuantizeBlockAccumA_ssse3);
        k.Set(codec::Dequantize4x4, Dequantize4x4_ssse3);
        k.Set(codec::Dequantize8x8, Dequantize8x8_ssse3);
        // These six lines replace the SSE2 versions of the same slots. The InverseDct slots
        // without Dequant in their name keep their SSE2 functions at this level.
        k.Set(codec::DequantInverseDctStore8x8, DequantInverseDctStore8x8_ssse3);
        k.Set(codec::DequantInverseDctLowStore, DequantInverseDctLowStore_ssse3);
        k.Set(codec::DequantInverseDctAdd8x8, DequantInverseDctAdd8x8_ssse3);
        k.Set(codec::DequantInverseDctLowAdd, DequantInverseDctLowAdd_ssse3);
        k.Set(codec::DequantInverseDctScaledAdd8x8, DequantInverseDctScaledAdd8x8_ssse3);
        k.Set(codec::DequantInverseDctLowScaledAdd, DequantInverseDctLowScaledAdd_ssse3);
        k.Set(codec::QuantizeBlockAccumB, QuantizeBlockAccumB_ssse3);
        break;
    case KernelLevel::Sse41:
        // The one slot with an SSE4.1 version. It matters for processors that have SSE4.1 but not
        // AVX2, since the AVX2 case sets the slot again.
        k.Set(codec::SadDcRemoved16x16, SadDcRemoved16x16_sse41);
        break;
    case KernelLevel::Avx2:
        // This case is partial too. Copy16x16 is replaced further down while PredV16x16,
        // PredH16x16 and PredHV16x16 keep their SSE2 functions, so HalfPelPred16x16 ends up
        // holding functions of two levels.
        k.Set(codec::Sad16x16, Sad16x16_avx2);
        k.Set(codec::Sad16x8, Sad16x8_avx2);
        k.Set(codec::SadH16x16, SadH16x16_avx2);
        k.Set(codec::SadH16x8, SadH16x8_avx2);
        k.Set(codec::SadV16x16, SadV16x16_avx2);
        k.Set(codec::SadV16x8, SadV16x8_avx2);
        k.Set(codec::SadHV16x16, SadHV16x16_avx2);
        k.Set(codec::SadHV16x8, SadHV16x8_avx2);
        k.Set(codec::SadDcRemoved16x16, SadDcRemoved16x16_avx2);
        k.Set(codec::SadDcRemovedBar16x16, SadDcRemovedBar16x16_avx2);
        k.Set(codec::SadCrossHalf8x8, SadCrossHalf8x8_avx2);
        k.Set(codec::SadCrossSteps8x8, SadCrossSteps8x8_avx2);
        k.Set(codec::SadHVPair8x8, SadHVPair8x8_avx2);
        k.Set(codec::QuantizeBlock, QuantizeBlock_avx2);
        k.Set(codec::QuantizeBlockAccumA, QuantizeBlockAccumA_avx2);
        k.Set(codec::Dequantize4x4, Dequantize4x4_avx2);
        k.Set(codec::Dequantize8x8, Dequantize8x8_avx2);
        k.Set(codec::QuantizeBlockAccumB, QuantizeBlockAccumB_avx2);
        k.Set(codec::ClampAcLevels, ClampLevels_avx2);
        k.Set(codec::SadAverage16x16, SadAverage16x16_avx2);
        k.Set(codec::SadAveragePred16x16, SadAveragePred16x16_avx2);
        k.Set(codec::SadAveragePredH16x16, SadAveragePredH16x16_avx2);
        k.Set(codec::SadAveragePredV16x16, SadAveragePredV16x16_avx2);
        k.Set(codec::SadAveragePredHV16x16, SadAveragePredHV16x16_avx2);
        k.Set(codec::AcLevelCost, AcLevelCost_avx2);
        k.Set(codec::Variance8x8, Variance8x8_avx2);
        k.Set(codec::VarianceBlock8x8, VarianceBlock8x8_avx2);
        // The inverse transforms get AVX2 versions, but ForwardDct8x8 and ForwardDctScaled8x8 are
        // not set in this case. They keep the SSSE3 functions, which differ from each other, so
        // the scale table stays attached.
        k.Set(codec::InverseDct8x8, InverseDct8x8_avx2);
        k.Set(codec::InverseDctLow, InverseDctLow_avx2);
        k.Set(codec::InverseDctScaled8x8, InverseDctScaled8x8_avx2);
        k.Set(codec::InverseDctLowScaled, InverseDctLowScaled_avx2);
        k.Set(codec::DeringFilter, DeringFilter_avx2);
        // For the four slots from here to AcScanNonZero this is the first step away from the
        // portable function.
        k.Set(codec::QuantizeClampAccum, QuantizeClampAccum_avx2);
        k.Set(codec::QuantizeClampCost, QuantizeClampCost_avx2);
        k.Set(codec::RequantizeRun, RequantizeRun_avx2);
        k.Set(codec::AcScanNonZero, AcScanNonZero_avx2);
        k.Set(codec::VarianceResidual8x8, VarianceResidual8x8_avx2);
        k.Set(codec::VarianceResidualColumn8x16, VarianceResidualColumn8x16_avx2);
        k.Set(codec::VarianceResidualRow16x8, VarianceResidualRow16x8_avx2);
        k.Set(codec::DeringBlock8x8, DeringBlock8x8_avx2);
        k.Set(codec::DeblockBlock8x8, DeblockBlock8x8_avx2);
        k.Set(codec::EdgeFilterVertical, EdgeFilterVertical_avx2);
        k.Set(codec::EdgeFilterHorizontal, EdgeFilterHorizontal_avx2);
        k.Set(codec::EdgeSmoothFilterVertical, EdgeSmoothFilterVertical_avx2);
        k.Set(codec::EdgeSmoothFilterHorizontal, EdgeSmoothFilterHorizontal_avx2);
        k.Set(codec::InverseDctStore8x8, InverseDctStore8x8_avx2);
        k.Set(codec::InverseDctLowStore, InverseDctLowStore_avx2);
        k.Set(codec::DequantInverseDctStore8x8, DequantInverseDctStore8x8_avx2);
        k.Set(codec::DequantInverseDctLowStore, DequantInverseDctLowStore_avx2);
        k.Set(codec::Copy16x16, Copy16x16_avx2);
        k.Set(codec::ChromaPredH8x8, ChromaPredH8x8_avx2);
        k.Set(codec::ChromaPredV8x8, ChromaPredV8x8_avx2);
        k.Set(codec::ChromaPredHV8x8, ChromaPredHV8x8_avx2);
        k.Set(codec::ChromaBiPred8x8, ChromaBiPred8x8_avx2);
        k.Set(codec::BiPred16x16, BiPred16x16_avx2);
        k.Set(codec::ChromaBiPred8x16, ChromaBiPred8x16_avx2);
        k.Set(codec::DequantInverseDctAdd8x8, DequantInverseDctAdd8x8_avx2);
        k.Set(codec::DequantInverseDctLowAdd, DequantInverseDctLowAdd_avx2);
        k.Set(codec::DequantInverseDctScaledAdd8x8, DequantInverseDctScaledAdd8x8_avx2);
        k.Set(codec::DequantInverseDctLowScaledAdd, DequantInverseDctLowScaledAdd_avx2);
        k.Set(codec::InverseDctAdd8x8, InverseDctAdd8x8_avx2);
        k.Set(codec::InverseDctLowAdd, InverseDctLowAdd_avx2);
        k.Set(codec::InverseDctScaledAdd8x8, InverseDctScaledAdd8x8_avx2);
        k.Set(codec::InverseDctLowScaledAdd, InverseDctLowScaledAdd_avx2);
        k.Set(codec::ForwardDctScaledPair8x8, ForwardDctScaledPair8x8_avx2);
        k.Set(codec::VarianceDctScaledPair8x8, VarianceDctScaledPair8x8_avx2);
        k.Set(codec::VarianceResidualDctColumn8x16, VarianceResidualDctColumn8x16_avx2);
        k.Set(codec::VarianceResidualDctRow16x8, VarianceResidualDctRow16x8_avx2);
        k.Set(codec::VarianceDctScaledRow16x8, VarianceDctScaledRow16x8_avx2);
        k.Set(codec::Copy16x16Packed, Copy16x16Packed_avx2);
        k.Set(codec::PackedPred16x16, PackedPred16x16_avx2);
        k.Set(codec::SadHalfCross16x16, SadHalfCross16x16_avx2);
        k.Set(codec::SadCross16x16, SadCross16x16_avx2);
        k.Set(codec::SadCrossBar16x16, SadCrossBar16x16_avx2);
        k.Set(codec::SadTwo8x8, SadTwo8x8_avx2);
        k.Set(codec::SadTwo16x16, SadTwo16x16_avx2);
        k.Set(codec::SadTwoSums16x16, SadTwoSums16x16_avx2);
        k.Set(codec::SadHVPair16x16, SadHVPair16x16_avx2);
        k.Set(codec::SadAverageCross16x16, SadAverageCross16x16_avx2);
        k.Set(codec::Copy16x8Packed, Copy16x8Packed_avx2);
        break;
    // A level without a case changes nothing, so the slots keep what lower levels installed.
    default:
        break;
    }
}

namespace {

// The builder takes a list of install functions, and this list has one. Being constexpr, it is
// ready before MakePortableTable runs during static initialisation.
constexpr KernelFamilyInstall kCodecFamilies[] = {InstallCodecKernels};

// Runs as the initialiser of g_codecKernels. It passes a default KernelCpu instead of asking the
// processor, so the starting table doesn't depend on the machine.
CodecKernelTable MakePortableTable() {
    CodecKernelTable table;
    BuildCodecKernelTable(table, KernelCpu{});
    return table;
}

// Copies pointers out of g_codecKernels, so it has to run again whenever that table is replaced;
// otherwise callers of the arrays would go on using the old functions. Except in HalfPelSad8x8,
// the order is HV, V, H, unshifted. Going by the kernel names, a set bit 0 in the index means no
// horizontal half step and a set bit 1 means no vertical one, so index 2 is the horizontal kernel
// and index 3 the plain one.
void FillHalfPelArrays() {
    using namespace codec;
    const CodecKernelTable& t = g_codecKernels;
    HalfPelPred8x8[0] = Kernel(PredHV8x8, t), HalfPelPred8x8[1] = Kernel(PredV8x8, t);
    HalfPelPred8x8[2] = Kernel(PredH8x8, t), HalfPelPred8x8[3] = Kernel(Copy8x8, t);
    HalfPelPred8x4[0] = Kernel(PredHV8x4, t), HalfPelPred8x4[1] = Kernel(PredV8x4, t);
    HalfPelPred8x4[2] = Kernel(PredH8x4, t), HalfPelPred8x4[3] = Kernel(Copy8x4, t);
    HalfPelPred16x16[0] = Kernel(PredHV16x16, t), HalfPelPred16x16[1] = Kernel(PredV16x16, t);
    HalfPelPred16x16[2] = Kernel(PredH16x16, t), HalfPelPred16x16[3] = Kernel(Copy16x16, t);
    HalfPelPred4x4[0] = Kernel(PredHV4x4, t), HalfPelPred4x4[1] = Kernel(PredV4x4, t);
    HalfPelPred4x4[2] = Kernel(PredH4x4, t), HalfPelPred4x4[3] = Kernel(Copy4x4, t);
    HalfPelPred4x8[0] = Kernel(PredHV4x8, t), HalfPelPred4x8[1] = Kernel(PredV4x8, t);
    HalfPelPred4x8[2] = Kernel(PredH4x8, t), HalfPelPred4x8[3] = Kernel(Copy4x8, t);
    HalfPelSad16x16[0] = Kernel(SadHV16x16, t), HalfPelSad16x16[1] = Kernel(SadV16x16, t);
    HalfPelSad16x16[2] = Kernel(SadH16x16, t), HalfPelSad16x16[3] = Kernel(Sad16x16, t);
    HalfPelSad16x8[0] = Kernel(SadHV16x8, t), HalfPelSad16x8[1] = Kernel(SadV16x8, t);
    HalfPelSad16x8[2] = Kernel(SadH16x8, t), HalfPelSad16x8[3] = Kernel(Sad16x8, t);
    HalfPelSadAverage16x16[0] = Kernel(SadAveragePredHV16x16, t);
    HalfPelSadAverage16x16[1] = Kernel(SadAveragePredV16x16, t);
    HalfPelSadAverage16x16[2] = Kernel(SadAveragePredH16x16, t);
    HalfPelSadAverage16x16[3] = Kernel(SadAveragePred16x16, t);
    // This array runs the other way round: unshifted, H, V, HV. Here a set bit 0 asks for the
    // horizontal half step and a set bit 1 for the vertical one. The same position therefore has
    // index 3 - i compared with the other arrays: horizontal only is 1 here and 2 in
    // HalfPelSad16x16. An index computed for one kind of array picks the wrong kernel in the
    // other.
    HalfPelSad8x8[0] = Kernel(Sad8x8, t), HalfPelSad8x8[1] = Kernel(SadH8x8, t);
    HalfPelSad8x8[2] = Kernel(SadV8x8, t), HalfPelSad8x8[3] = Kernel(SadHV8x8, t);
}

}  // namespace

// Takes the install functions as a parameter, so a caller can build a table from another list than
// kCodecFamilies. The table is filled in place and g_codecKernels is not touched.
void BuildCodecKernelTable(CodecKernelTable& table, const KernelCpu& cpu,
                           std::span<const KernelFamilyInstall> families) {
    // The slots have to be filled before the lines below, since the choice of scale table depends
    // on which functions were finally installed.
    BuildKernelTables(table.Refs(), cpu, families);
    // A fixed starting value that doesn't depend on the processor. CodecKernelsInitFor overwrites
    // it with the gain already in use.
    table.fdctDcGain = 1024;
    // A scaled forward DCT leaves the final per-coefficient scaling to the
    // quantiser, which then needs the factors; a true-scaled transform in
    // the scaled slot needs none.
    const bool scaled = Kernel(codec::ForwardDctScaled8x8, table) != Kernel(codec::ForwardDct8x8, table);
    // A null pointer tells users of the table that there are no factors to apply. After the
    // portable case alone the two slots differ and the table is attached; if SSE2 is the highest
    // level installed both hold ForwardDct8x8_c and the result is null; with SSSE3 they differ
    // again.
    table.dctScaleTable = scaled ? kDctScaleTable : nullptr;
}

void BuildCodecKernelTable(CodecKernelTable& table, const KernelCpu& cpu) {
    BuildCodecKernelTable(table, cpu, kCodecFamilies);
}

// Portable kernels from program load, so code that runs before codec
// initialisation (and every test) finds a working kernel in each slot.
CodecKernelTable g_codecKernels = MakePortableTable();
// The arrays from here on start with plain function addresses, so unlike g_codecKernels they need
// no code to run before they are usable. Their order must match the one FillHalfPelArrays writes,
// or an index would mean something else before initialisation than after it.
PredKernel HalfPelPred8x8[4] = {PredHV8x8_c, PredV8x8_c, PredH8x8_c, Copy8x8_c};
PredKernel HalfPelPred8x4[4] = {PredHV8x4_c, PredV8x4_c, PredH8x4_c, Copy8x4_c};
PredKernel HalfPelPred16x16[4] = {PredHV16x16_c, PredV16x16_c, PredH16x16_c, Copy16x16_c};
PredKernel HalfPelPred4x4[4] = {PredHV4x4_c, PredV4x4_c, PredH4x4_c, Copy4x4_c};
PredKernel HalfPelPred4x8[4] = {PredHV4x8_c, PredV4x8_c, PredH4x8_c, Copy4x8_c};
SadKernel HalfPelSad16x16[4] = {SadHV16x16_c, SadV16x16_c, SadH16x16_c, Sad16x16_c};
SadKernel HalfPelSad16x8[4] = {SadHV16x8_c, SadV16x8_c, SadH16x8_c, Sad16x8_c};
// Starts with the unshifted kernel and ends with HV, the reverse of the arrays above, as in
// FillHalfPelArrays.
SadKernel HalfPelSad8x8[4] = {Sad8x8_c, SadH8x8_c, SadV8x8_c, SadHV8x8_c};
SadAveragePredKernel HalfPelSadAverage16x16[4] = {SadAveragePredHV16x16_c, SadAveragePredV16x16_c,
                                                  SadAveragePredH16x16_c, SadAveragePred16x16_c};

// Takes the processor description as a parameter, so a chosen set of levels can be installed
// without depending on the machine. It may be called again to switch levels. The globals are
// written without a lock, so no other thread should be using the kernels during the call. The
// result is 0 in all cases.
int CodecKernelsInitFor(const KernelCpu& cpu) {
    // Built aside and copied, so no slot is ever seen empty.
    CodecKernelTable table;
    BuildCodecKernelTable(table, cpu);
    // The build has just set the gain to its starting value; this puts back the one in
    // g_codecKernels, so a gain changed earlier survives a change of kernels. It has to come
    // before the copy below, which overwrites the old value.
    table.fdctDcGain = g_codecKernels.fdctDcGain;
    g_codecKernels = table;
    // Must follow the copy, because it reads the new pointers from g_codecKernels and not from the
    // local table.
    FillHalfPelArrays();
    return 0;
}

// The normal entry point: it detects the processor and installs the kernels for it.
int CodecKernelsInit() { return CodecKernelsInitFor(KernelCpuOfProcessor()); }

}  // namespace qvel3

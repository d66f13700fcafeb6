#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/loop_filter.h"

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/motion_kernels.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

using namespace qvcodec;

CodecKernels PortableKernels() {
    CodecKernels k{};
    k.SadH8x8 = SadH8x8_c;
    k.Copy16x16 = Copy16x16_c;
    k.Sad8x8 = Sad8x8_c;
    k.PredHV8x4 = PredHV8x4_c;
    k.PredH8x4 = PredH8x4_c;
    k.PredH8x8 = PredH8x8_c;
    k.Copy8x8 = Copy8x8_c;
    k.SadV16x16 = SadV16x16_c;
    k.SadHV16x16 = SadHV16x16_c;
    k.PredV16x16 = PredV16x16_c;
    k.PredHV16x16 = PredHV16x16_c;
    k.Sad16x16 = Sad16x16_c;
    k.PredHV8x8 = PredHV8x8_c;
    k.SadHV16x8 = SadHV16x8_c;
    k.SadH16x8 = SadH16x8_c;
    k.SadV16x8 = SadV16x8_c;
    k.Copy8x4 = Copy8x4_c;
    k.PredV8x4 = PredV8x4_c;
    k.SadHV8x8 = SadHV8x8_c;
    k.PredV8x8 = PredV8x8_c;
    k.SadH16x16 = SadH16x16_c;
    k.SadV8x8 = SadV8x8_c;
    k.PredH16x16 = PredH16x16_c;
    k.Sad16x8 = Sad16x8_c;
    k.LoadBlock8x8 = LoadBlock8x8_c;
    k.Variance8x8 = Variance8x8_c;
    k.SumSquares8x8 = SumSquares8x8_c;
    k.Average8x8 = Average8x8_c;
    k.Copy16x8Packed = Copy16x8Packed_c;
    k.VarianceBlock8x8 = VarianceBlock8x8_c;
    k.SadDcRemoved16x16 = SadDcRemoved16x16_c;
    k.RowDiffStride2 = RowDiffStride2_c;
    k.CopyCoeffs = CopyCoeffs_c;
    k.Copy16x16Packed = Copy16x16Packed_c;
    k.InterlaceTest16x16 = InterlaceTest16x16_c;
    k.Copy8x16 = Copy8x16_c;
    k.RowDiffAdjacent = RowDiffAdjacent_c;
    k.OrCoeffs = OrCoeffs_c;
    k.LoadBorderBlock8x8 = LoadBorderBlock8x8_c;
    k.Residual8x8 = Residual8x8_c;
    k.StoreBlock8x8 = StoreBlock8x8_c;
    k.AddResidual8x8 = AddResidual8x8_c;
    k.ZeroCoeffs = ZeroCoeffs_c;
    k.ResidualEnergy8x8 = ResidualEnergy8x8_c;
    k.QuantizeBlock = QuantizeBlock_c;
    k.QuantizeBlockAccumA = QuantizeBlockAccumA_c;
    k.Dequantize4x4 = Dequantize4x4_c;
    k.AccumulateCoeffMask = AccumulateCoeffMask_c;
    k.FdctDcGain = 1024;
    k.Dequantize8x8 = Dequantize8x8_c;
    k.QuantizeBlockAccumB = QuantizeBlockAccumB_c;
    k.DeringFilter = DeringFilter_c;
    k.EdgeFilterVertical = EdgeFilterVertical_c;
    k.EdgeFilterHorizontal = EdgeFilterHorizontal_c;
    k.SmoothLumaVerticalEdge = SmoothLumaVerticalEdge_c;
    k.SmoothHorizontalEdge4 = SmoothHorizontalEdge4_c;
    k.ForwardDct8x8 = ForwardDct8x8_c;
    k.InverseDct8x8 = InverseDct8x8_c;
    k.DctScaleTable = kDctScaleTable;
    k.ForwardDctScaled8x8 = ForwardDctScaled8x8_c;
    k.InverseDctLowScaled = InverseDctLowScaled_c;
    k.InverseDctLow = InverseDctLow_c;
    k.InverseDctScaled8x8 = InverseDctScaled8x8_c;
    k.PredHV4x4 = PredHV4x4_c;
    k.PredV4x4 = PredV4x4_c;
    k.PredH4x4 = PredH4x4_c;
    k.Copy4x4 = Copy4x4_c;
    return k;
}

CodecKernels gKernels = PortableKernels();
PredKernel HalfPelPred8x8[4] = {PredHV8x8_c, PredV8x8_c, PredH8x8_c, Copy8x8_c};
PredKernel HalfPelPred8x4[4] = {PredHV8x4_c, PredV8x4_c, PredH8x4_c, Copy8x4_c};
PredKernel HalfPelPred16x16[4] = {PredHV16x16_c, PredV16x16_c, PredH16x16_c, Copy16x16_c};
PredKernel HalfPelPred4x4[4] = {PredHV4x4_c, PredV4x4_c, PredH4x4_c, Copy4x4_c};
SadKernel HalfPelSad16x16[4] = {SadHV16x16_c, SadV16x16_c, SadH16x16_c, Sad16x16_c};
SadKernel HalfPelSad16x8[4] = {SadHV16x8_c, SadV16x8_c, SadH16x8_c, Sad16x8_c};
SadKernel HalfPelSad8x8[4] = {Sad8x8_c, SadH8x8_c, SadV8x8_c, SadHV8x8_c};

CodecCpuLevels CodecCpuLevelsOfProcessor() {
    const KernelCpu cpu = KernelCpuOfProcessor();
    return CodecCpuLevels{KernelLevelAvailable(cpu, KernelLevel::Sse2), KernelLevelAvailable(cpu, KernelLevel::Ssse3),
                          KernelLevelAvailable(cpu, KernelLevel::Sse41), KernelLevelAvailable(cpu, KernelLevel::Avx2)};
}

int InstallSimdKernels(const CodecCpuLevels& levels) {
    CodecKernels& k = gKernels;
    if (levels.sse2) {
        k.SadH8x8 = SadH8x8_sse2;
        k.Copy16x16 = Copy16x16_sse2;
        k.Sad8x8 = Sad8x8_sse2;
        k.SadV16x16 = SadV16x16_sse2;
        k.SadHV16x16 = SadHV16x16_sse2;
        k.PredV16x16 = PredV16x16_sse2;
        k.PredHV16x16 = PredHV16x16_sse2;
        k.Sad16x16 = Sad16x16_sse2;
        k.SadHV16x8 = SadHV16x8_sse2;
        k.SadH16x8 = SadH16x8_sse2;
        k.SadV16x8 = SadV16x8_sse2;
        k.SadHV8x8 = SadHV8x8_sse2;
        k.SadH16x16 = SadH16x16_sse2;
        k.SadV8x8 = SadV8x8_sse2;
        k.PredH16x16 = PredH16x16_sse2;
        k.Sad16x8 = Sad16x8_sse2;
        k.InterlaceTest16x16 = InterlaceTest16x16_sse2;
        k.PredHV4x4 = PredHV4x4_sse2;
        k.PredV4x4 = PredV4x4_sse2;
        k.PredH4x4 = PredH4x4_sse2;
    }
    if (levels.sse41) k.SadDcRemoved16x16 = SadDcRemoved16x16_sse41;
    if (levels.avx2) {
        k.Sad16x16 = Sad16x16_avx2;
        k.SadDcRemoved16x16 = SadDcRemoved16x16_avx2;
    }
    if (levels.sse2) {
        // No vector DCT at this level: SSSE3 always replaces it on the
        // processors the encoder runs on. Both slots hold the true-scaled
        // transform and there is no scale table, as the level requires.
        k.DctScaleTable = nullptr;
        k.ForwardDct8x8 = ForwardDct8x8_c;
        k.ForwardDctScaled8x8 = ForwardDct8x8_c;
        k.PredHV8x4 = PredHV8x4_sse2;
        k.PredH8x4 = PredH8x4_sse2;
        k.PredH8x8 = PredH8x8_sse2;
        k.Copy8x8 = Copy8x8_sse2;
        k.PredHV8x8 = PredHV8x8_sse2;
        k.Copy8x4 = Copy8x4_sse2;
        k.PredV8x4 = PredV8x4_sse2;
        k.PredV8x8 = PredV8x8_sse2;
        k.LoadBlock8x8 = LoadBlock8x8_sse2;
        k.Variance8x8 = Variance8x8_sse2;
        k.SumSquares8x8 = SumSquares8x8_sse2;
        k.Average8x8 = Average8x8_sse2;
        k.Copy16x8Packed = Copy16x8Packed_sse2;
        k.VarianceBlock8x8 = VarianceBlock8x8_sse2;
        k.RowDiffStride2 = RowDiffStride2_sse2;
        k.CopyCoeffs = CopyCoeffs_sse2;
        k.Copy16x16Packed = Copy16x16Packed_sse2;
        k.Copy8x16 = Copy8x16_sse2;
        k.RowDiffAdjacent = RowDiffAdjacent_sse2;
        k.OrCoeffs = OrCoeffs_sse2;
        k.LoadBorderBlock8x8 = LoadBorderBlock8x8_sse2;
        k.Residual8x8 = Residual8x8_sse2;
        k.StoreBlock8x8 = StoreBlock8x8_sse2;
        k.AddResidual8x8 = AddResidual8x8_sse2;
        k.ZeroCoeffs = ZeroCoeffs_sse2;
        k.ResidualEnergy8x8 = ResidualEnergy8x8_sse2;
        k.AccumulateCoeffMask = AccumulateCoeffMask_sse2;
        k.InverseDct8x8 = InverseDct8x8_sse2;
        k.InverseDctLowScaled = InverseDctLowScaled_sse2;
        k.InverseDctLow = InverseDctLow_sse2;
        k.InverseDctScaled8x8 = InverseDctScaled8x8_sse2;
        k.DeringFilter = DeringFilter_sse2;
        k.EdgeFilterVertical = EdgeFilterVertical_sse2;
        k.EdgeFilterHorizontal = EdgeFilterHorizontal_sse2;
        // The edge smoothers (55-56) stay portable.
    }
    if (levels.ssse3) {
        k.DctScaleTable = kDctScaleTable;
        k.ForwardDct8x8 = ForwardDct8x8_ssse3;
        k.ForwardDctScaled8x8 = ForwardDctScaled8x8_ssse3;
        k.QuantizeBlock = QuantizeBlock_ssse3;
        k.QuantizeBlockAccumA = QuantizeBlockAccumA_ssse3;
        k.Dequantize4x4 = Dequantize4x4_ssse3;
        k.Dequantize8x8 = Dequantize8x8_ssse3;
        k.QuantizeBlockAccumB = QuantizeBlockAccumB_ssse3;
    }
    if (levels.avx2) {
        k.QuantizeBlock = QuantizeBlock_avx2;
        k.QuantizeBlockAccumA = QuantizeBlockAccumA_avx2;
        k.Dequantize4x4 = Dequantize4x4_avx2;
        k.Dequantize8x8 = Dequantize8x8_avx2;
        k.QuantizeBlockAccumB = QuantizeBlockAccumB_avx2;
    }
    return 0;
}

int InstallSimdKernels() { return InstallSimdKernels(CodecCpuLevelsOfProcessor()); }

void ResetKernelsToPortable() {
    gKernels = PortableKernels();
    FillHalfPelArrays();
}

void FillHalfPelArrays() {
    const CodecKernels& k = gKernels;
    HalfPelPred8x8[0] = k.PredHV8x8, HalfPelPred8x8[1] = k.PredV8x8, HalfPelPred8x8[2] = k.PredH8x8,
    HalfPelPred8x8[3] = k.Copy8x8;
    HalfPelPred8x4[0] = k.PredHV8x4, HalfPelPred8x4[1] = k.PredV8x4, HalfPelPred8x4[2] = k.PredH8x4,
    HalfPelPred8x4[3] = k.Copy8x4;
    HalfPelSad8x8[0] = k.Sad8x8, HalfPelSad8x8[1] = k.SadH8x8, HalfPelSad8x8[2] = k.SadV8x8,
    HalfPelSad8x8[3] = k.SadHV8x8;
    HalfPelSad16x16[0] = k.SadHV16x16, HalfPelSad16x16[1] = k.SadV16x16, HalfPelSad16x16[2] = k.SadH16x16,
    HalfPelSad16x16[3] = k.Sad16x16;
    HalfPelSad16x8[0] = k.SadHV16x8, HalfPelSad16x8[1] = k.SadV16x8, HalfPelSad16x8[2] = k.SadH16x8,
    HalfPelSad16x8[3] = k.Sad16x8;
    HalfPelPred4x4[0] = k.PredHV4x4, HalfPelPred4x4[1] = k.PredV4x4, HalfPelPred4x4[2] = k.PredH4x4,
    HalfPelPred4x4[3] = k.Copy4x4;
    HalfPelPred16x16[0] = k.PredHV16x16, HalfPelPred16x16[1] = k.PredV16x16, HalfPelPred16x16[2] = k.PredH16x16,
    HalfPelPred16x16[3] = k.Copy16x16;
}

}  // namespace qvel3

#pragma once
// The generation-3 kernel table: every per-sample block operation of the
// codec is called through one slot of the codec kernel table
// (encoder/codec/common/block_kernel_types.h), read at the time of the call:
//
//     Kernel(codec::Sad16x16)(reference, packed, step);
//
// The table holds the portable kernels from program load; codec
// initialisation installs the vector levels the processor has, once, then
// fills the half-sample arrays. Callers never test features themselves.
#include <cstdint>

#include "encoder/codec/common/block_kernel_types.h"
#include "encoder/kernels/kernel_install.h"

namespace qvel3 {

using qvcodec::AccumulateMaskKernel;
using qvcodec::AddResidualKernel;
using qvcodec::AverageKernel;
using qvcodec::BlockMeasureKernel;
using qvcodec::BorderBlockKernel;
using qvcodec::CopyCoeffsKernel;
using qvcodec::DequantizeKernel;
using qvcodec::DeringKernel;
using qvcodec::EdgeFilterKernel;
using qvcodec::EdgeSmoothKernel;
using qvcodec::ForwardDctKernel;
using qvcodec::InterlaceKernel;
using qvcodec::InverseDctKernel;
using qvcodec::LoadBlockKernel;
using qvcodec::OrCoeffsKernel;
using qvcodec::PackKernel;
using qvcodec::PredKernel;
using qvcodec::QuantizeAccumKernel;
using qvcodec::QuantizeClampKernel;
using qvcodec::QuantizeKernel;
using qvcodec::ResidualEnergyKernel;
using qvcodec::ResidualKernel;
using qvcodec::RowDiffKernel;
using qvcodec::SadAveragePredKernel;
using qvcodec::SadKernel;
using qvcodec::StoreBlockKernel;
using qvcodec::VarianceBlockKernel;
using qvcodec::ZeroCoeffsKernel;

// The process-wide table and its half-sample arrays. The prediction and
// 16x16/16x8 SAD arrays are indexed 3 - (hx + 2 hy), the 8x8 SAD array
// hx + 2 hy; all pick copy, horizontal, vertical or diagonal alike.
extern CodecKernelTable g_codecKernels;
extern PredKernel HalfPelPred8x8[4];
extern PredKernel HalfPelPred8x4[4];
extern PredKernel HalfPelPred16x16[4];
extern PredKernel HalfPelPred4x4[4];
extern PredKernel HalfPelPred4x8[4];
extern SadKernel HalfPelSad16x16[4];
extern SadKernel HalfPelSad16x8[4];
extern SadKernel HalfPelSad8x8[4];
extern SadAveragePredKernel HalfPelSadAverage16x16[4];

// The codec's kernels, level by level (the family of the codec table).
void InstallCodecKernels(KernelInstaller& k);

// Fills a codec table from nothing for the processor record, as the pixel
// tables are built, then its data rows from the installed transforms.
void BuildCodecKernelTable(CodecKernelTable& table, const KernelCpu& cpu);
void BuildCodecKernelTable(CodecKernelTable& table, const KernelCpu& cpu,
                           std::span<const KernelFamilyInstall> families);

// Installs the table for this processor's CpuFeatures ("CpuDisableAvx2"
// already applied) and fills the half-sample arrays; codec initialisation
// calls it once. Returns 0.
int CodecKernelsInit();
// The same for a given processor record (tests and tools: a lower level,
// the portable table with KernelCpu{}).
int CodecKernelsInitFor(const KernelCpu& cpu);

// Kernels called directly.
uint32_t Variance8x8Strided(const int16_t* block, int rowStep);
int FieldDecisionCoeffs(const int16_t* a, const int16_t* b);
uint64_t SumOfSquares(const uint8_t* bytes, int count);
uint64_t SumSquaredDiff(const uint8_t* a, const uint8_t* b, int count);

}  // namespace qvel3

// A codec slot of the process's table.
template <class S>
    requires(S::table == KernelTableId::Codec)
inline typename S::Type Kernel(S slot) {
    return Kernel(slot, qvel3::g_codecKernels);
}

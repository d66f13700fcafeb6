#pragma once
// The generation-5 kernel tables: `CodecKernels` (kernel_types.h) and the
// arrays that pick a kernel by the half-sample bits of a vector. The table
// holds the portable kernels from program load; CodecInitTables installs
// the vector levels the processor has and then fills the phase arrays.
// Callers read a slot at the time of the call and never test features:
//
//     Kernel(codec5::ForwardTransform8x8)(residual, 8, coefficients);
#include "encoder/codec/gen5/kernel_types.h"
#include "encoder/kernels/kernel_install.h"

namespace qvel5 {

extern CodecKernelTable g_codecKernels;

// Filled from the table after installation (the predictions from the
// compensation's own slots). Index 3 - hx - 2 hy picks hv,
// v, h, full in every array but the 8x8 SAD's, which is hx + 2 hy over
// full, h, v, hv.
struct PhaseKernelArrays {
    SadKernel fieldSad16x8[4];
    Pred16Kernel predictLuma8x8[4];
    // One array of eight in the table's order: the SADs, then the
    // predictions (index 7 - hx - 2 hy over both).
    SadKernel sad16x16[4];
    PredKernel predict16x16[4];
    SadKernel sad8x8[4];
    Pred16Kernel predictChroma4x4[4];
    Pred16Kernel predictChroma4x8[4];
    // The bi-prediction search's averaged sums, a prediction made on the fly.
    qvcodec::SadAveragePredKernel sadAveragePred16x16[4];
};
extern PhaseKernelArrays g_phaseKernels;
// The field predictions keep their own order hv, v, h, full.
extern Pred16Kernel g_predictLumaField[4];

inline int PhaseIndex(int hx, int hy) { return 3 - hx - 2 * hy; }
inline int Sad8x8PhaseIndex(int hx, int hy) { return hx + 2 * hy; }

// The codec's kernels, level by level (the family of the table).
void InstallCodec5Kernels(KernelInstaller& k);
// Fills a table from nothing for the processor record.
void BuildCodecKernelTable(CodecKernelTable& table, const KernelCpu& cpu);
void BuildCodecKernelTable(CodecKernelTable& table, const KernelCpu& cpu,
                           std::span<const KernelFamilyInstall> families);
// The installer for this processor's CpuFeatures ("CpuDisableAvx2" already
// applied), then the phase arrays and the field slots. Returns 0.
int InstallSimdKernels();
void InstallCodecKernels();
// The same for a given processor record (tests and tools).
void InstallCodecKernelsFor(const KernelCpu& cpu);

}  // namespace qvel5

// A slot of the process's generation-5 table.
template <class S>
    requires(S::table == KernelTableId::Codec5)
inline typename S::Type Kernel(S slot) {
    return Kernel(slot, qvel5::g_codecKernels);
}

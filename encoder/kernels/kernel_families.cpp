#include "encoder/kernels/kernel_families.h"

namespace {
// Order matters only where two families fill the same slot at the same level
// (they should not); the levels themselves run in rising order for all.
constexpr KernelFamilyInstall kFamilies[] = {
    InstallBasicKernels,
    InstallColourKernels,
    InstallColourFixedKernels,
    InstallPackingKernels,
    InstallResampleKernels,
    InstallFixedRatioKernels,
    InstallResample8Kernels,
    InstallCaptureFormatKernels,
    InstallDeinterlaceKernels,
    InstallBlendKernels,
    InstallEmbedPackKernels,
    InstallCubeKernels,
    InstallBgr24Kernels,
    InstallRgb32ToYuv8Kernels,
};
}  // namespace

std::span<const KernelFamilyInstall> AllKernelFamilies() { return kFamilies; }

#pragma once
// Install functions of the kernel families. Add a family here and in the
// list of kernel_families.cpp; see kernel_install.h for the protocol.
#include "encoder/kernels/kernel_install.h"

// Fills, copies, depth changes, byte swaps, nibble joins and the difference
// metrics (basic_kernels.h).
void InstallBasicKernels(KernelInstaller& k);

#pragma once
// The colour kernels of kernel table 2 (slots 174 to 210): floating-point
// RGB/YCbCr matrices, level maps, the half-float matrix and 1D look-ups,
// portable and vector.
//
// All state-holding kernels share one set-up protocol: with a null input 0
// and a non-null output 0, a null state and a count of 4 write the state
// size to *(int32_t*)output0; a description as state and a count of at
// least that size build the state in output0 and return its address. Each
// variant builds a state of its own layout, so a state goes back only to the
// kernel that built it.
//
// Portable kernels multiply and add in separate single-precision steps and
// truncate toward zero; the vector ones round to nearest (the AVX2 ones with
// fused multiply-add), so pictures may differ by one code between machines.
#include "encoder/kernels/kernel_install.h"

// Family install function (kernel_families.cpp).
void InstallColourKernels(KernelInstaller& k);

#include "encoder/kernels/colour_vector.h"


#pragma once
// Filling the pixel kernel tables.
//
// Kernels are grouped in families (one per source file group, e.g. the basic
// line kernels, the UYVY packers, the colour matrices). Each family has one
// install function, listed once in kernel_families.cpp:
//
//     void InstallBasicKernels(KernelInstaller& k) {
//         switch (k.Level()) {
//         case KernelLevel::Portable: k.Set(line::CopyBytes, CopyBytes_c); ... break;
//         case KernelLevel::Sse2:     k.Set(line::CopyBytes, CopyBytes_sse2); break;
//         case KernelLevel::Avx2:     k.Set(line::Words12To8, Words12To8_avx2); break;
//         default: break;
//         }
//     }
//
// The builder calls every family once per level, in rising order: Portable
// (always), then SSE2, SSE3, SSSE3, SSE4.1 and AVX2, each only when the
// processor record has that flag. A later level overwrites what an earlier
// one set, so a slot ends with the best variant the processor runs. Vector
// code lives in files named *_sse2.cpp ... *_avx2.cpp (*_fma.cpp for
// AVX2+FMA+F16C), which are built for that set only and must only be
// reached through an installed slot.
//
// Rules that the pixel tables' slot rule enforces through the installer, so
// no family has to:
//  - the fixed-ratio kernels (table 2, 216 to 283) and the empty entry 215
//    take portable kernels only;
//  - the AVX2 gather look-ups with 16-bit output (convert::Lut1D.narrowWide
//    and .wideWide) keep their earlier kernel on an AMD processor; the rest
//    of the AVX2 level is installed.
#include <span>

#include "encoder/kernels/kernel_slots.h"

// KernelLevel, KernelCpu, KernelLevelAvailable, KernelInstaller and
// BuildKernelTables are kernel_table.h's (included through kernel_slots.h).

// Every family of the program (kernel_families.cpp).
std::span<const KernelFamilyInstall> AllKernelFamilies();

// BuildKernelTables for the four pixel tables (with their slot rule).
void BuildPixelKernelTable(PixelKernelTable& tables, const KernelCpu& cpu,
                           std::span<const KernelFamilyInstall> families = AllKernelFamilies());

// The portable tables (no vector level); the reference every variant is
// checked against.
void BuildPortableKernelTable(PixelKernelTable& tables,
                              std::span<const KernelFamilyInstall> families = AllKernelFamilies());

// The processor's kernel flags as CPU control reports them (GetCpuFeatures).
KernelCpu KernelCpuOfProcessor();

// Start-up: installs the vector sets into the process's tables for this
// processor. Runs once on the main thread, after the modules are created and
// before the first conversion; returns 0.
int PixelKernelsInit();
// The same with a given processor record (tests and tools).
int PixelKernelsInitFor(const KernelCpu& cpu);

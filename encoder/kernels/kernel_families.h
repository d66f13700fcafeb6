#pragma once
// Install functions of the kernel families. Add a family here and in the
// list of kernel_families.cpp; see kernel_install.h for the protocol.
#include "encoder/kernels/kernel_install.h"

// Fills, copies, depth changes, byte swaps, nibble joins and the difference
// metrics (basic_kernels.h).
void InstallBasicKernels(KernelInstaller& k);

// Floating-point colour matrices, level maps, the half-float matrix and the
// 1D look-ups of table 2, slots 174 to 210 (colour_kernels.h).
void InstallColourKernels(KernelInstaller& k);

// Fixed-point RGB/YCbCr matrices of table 1, slots 14 to 25 and 29 to 36
// (colour_fixed.h).
void InstallColourFixedKernels(KernelInstaller& k);

// Packers and unpackers, chroma split and join, semi-planar lines and depth
// copies of the conversion table (convert_kernels.h).
void InstallPackingKernels(KernelInstaller& k);

// Line resampling kernels (resample_kernels.h).
void InstallResampleKernels(KernelInstaller& k);
// Fixed-ratio reduction kernels of table 2, slots 216 to 283
// (encoder/video/fixed_ratio_kernels.h).
void InstallFixedRatioKernels(KernelInstaller& k);

// The 8-bit planar frame scalers of the metric table (resample8.h).
void InstallResample8Kernels(KernelInstaller& k);

// Capture-format picture kernels of table 1: UYVY, V210 and 24-bit bitmaps
// (capture_formats.h).
void InstallCaptureFormatKernels(KernelInstaller& k);

// Deinterlacing and 2 x 2 plane kernels of table 2, slots 211 to 214
// (encoder/video/deinterlace.h).
void InstallDeinterlaceKernels(KernelInstaller& k);

// Overlay blend kernels of table 1, slots 37 to 42 (blend.h).
void InstallBlendKernels(KernelInstaller& k);

// 12-bit 4:2:2 container packers with embedded data bits, table 1 slots 63
// to 89 and metric slot 0 (embed_pack.h).
void InstallEmbedPackKernels(KernelInstaller& k);

// 3D cube lines of 16-bit words and of bytes, table 1 slots 90 and 91
// (cube_lines.h).
void InstallCubeKernels(KernelInstaller& k);

// Planar lines to 24-bit BMP rows, table 1 slots 92 and 93 (bgr24_lines.h).
void InstallBgr24Kernels(KernelInstaller& k);
void InstallRgb32ToYuv8Kernels(KernelInstaller& k);

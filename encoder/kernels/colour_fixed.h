#pragma once
// Fixed-point RGB/YCbCr line kernels of table 1 (slots 14 to 25 and 29 to
// 36) with their two coefficient tables, and stand-alone colour functions
// of the same vocabulary (a Rec.709 YCbCr to 0RGB converter and a Rec.2020
// to DCI-P3 gamut matrix for linear light).
#include <cstdint>

#include "encoder/kernels/kernel_install.h"

void InstallColourFixedKernels(KernelInstaller& k);

// AVX2 form of slot 32 (colour_fixed_avx2.cpp), bit-exact, safe in place.
void YuvToRgb444In8Out8_avx2(const void* y, const void* cb, const void* cr, int count, void* g, void* b, void* r,
                             int row);

// Rows: 4 x colour set (0 Rec.709, 1 Rec.601, 2 Rec.2020) + range pair
// (0 full->full, 1 full->narrow, 2 narrow->full, 3 narrow->narrow).
extern const int32_t kRgbToYuvFixed[12][10];  // scaled by 2^19
extern const int32_t kYuvToRgbFixed[12][6];   // scaled by 2^17

void YuvToXrgb709(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourcePitch, int sourceRows,
                  uint8_t* destination, int destinationWidth, int destinationRows, int destinationPitch);

int Gamut2020ToP3R(int r, int g, int b);
int Gamut2020ToP3G(int r, int g, int b);
int Gamut2020ToP3B(int r, int g, int b);
double Gamut2020ToP3Rf(double r, double g, double b);
double Gamut2020ToP3Gf(double r, double g, double b);
double Gamut2020ToP3Bf(double r, double g, double b);

#pragma once
// What the vector colour kernels share with the portable side: their state
// layouts, the set-up builders (compiled for the baseline, so the vector
// files need no inline code of their own outside their instruction set) and
// the kernel sets they export. Included by the *_sse41, *_fma and *_avx2
// files, so it holds declarations only.
#include <cstdint>

#include "encoder/kernels/kernel_types.h"

struct ColourConversionDesc;
struct LevelRangeDesc;

// YCbCr to RGB, 32 bytes. The SSE4.1 set keeps the luma gain first, the
// AVX2 set the four chroma terms first (the order its loads broadcast in).
struct VecYuvToRgbSse41 {
    float lumaGain, crToR, cbToG, crToG, cbToB, offset;
    uint16_t chromaMid, clampLow, clampHigh, pad;
};
struct VecYuvToRgbAvx2 {
    float crToR, cbToG, crToG, cbToB, lumaGain, offset;
    uint16_t chromaMid, clampLow, clampHigh, pad;
};
static_assert(sizeof(VecYuvToRgbSse41) == 32 && sizeof(VecYuvToRgbAvx2) == 32);

// RGB to YCbCr, 52 bytes (both sets).
struct VecRgbToYuv {
    float coef[9];  // rows Y, Cb, Cr in the input order G, B, R
    float lumaOffset;
    int32_t chromaMid;
    uint16_t chromaLow, chromaHigh, lumaLow, lumaHigh;
};
static_assert(sizeof(VecRgbToYuv) == 52);

// Level map, 16 bytes (both sets); the kernels use the low 16 bits of each
// clamp. The offset's nudge is 0.001 where the portable record adds 0.01.
struct VecLevelMap {
    float offset, scale;
    int32_t clampHigh, clampLow;
};
static_assert(sizeof(VecLevelMap) == 16);

inline constexpr int kVectorYuvToRgbStateSize = 32;
inline constexpr int kVectorRgbToYuvStateSize = 52;
inline constexpr int kVectorLevelMapStateSize = 16;

// Set-up calls of the vector kernels (the protocol of colour_kernels.h):
// return the built state, or null; a null state with count 4 writes the size.
void* VecYuvToRgbSetUpSse41(int count, void* out, const void* desc);
void* VecYuvToRgbSetUpAvx2(int count, void* out, const void* desc);
void* VecRgbToYuvSetUp(int count, void* out, const void* desc);
void* VecLevelMapSetUp(int count, void* out, const void* desc);
// The half-float matrix (portable and vector) keeps no state of its own:
// its state is the caller's nine floats, handed back as they are.
void* HalfFloatMatrixSetUp(int count, void* out, const void* matrix);

struct ColourQuad {
    PlaneMatrixFn wideWide, wideNarrow, narrowWide, narrowNarrow;
};
struct LevelMapQuad {
    OnePlaneMapFn wideWide, wideNarrow, narrowWide, narrowNarrow;
};
struct ColourVectorSet {
    ColourQuad yuv444ToRgb, yuvToRgb, rgbToYuv444, rgbToYuv;
    LevelMapQuad levelMap;
};
const ColourVectorSet& ColourKernelsSse41();
const ColourVectorSet& ColourKernelsAvx2();
PlaneMatrixFn HalfFloatMatrixPlanesAvx2();
// Slots 204 (narrow in) and 206 (wide in), 16-bit output.
OnePlaneMapFn Lut1DGatherNarrowAvx2();
OnePlaneMapFn Lut1DGatherWideAvx2();

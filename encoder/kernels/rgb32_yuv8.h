#pragma once
// Packed 8-bit RGB lines (four bytes a pixel) straight to 8-bit YCbCr in
// fixed point: one pass for luma and the chroma of the even pixels, with no
// planar working lines. Callers reach the kernels through table 1
// (line::Rgb32ToYuv8Planes for Cb and Cr planes, line::Rgb32ToYuv8Pairs for
// the Cb Cr pairs of NV12 and NV16).
//
// Each output is (sum of coefficient x byte + bias) >> 14, clamped: the
// coefficients are the colour matrix's in Q14, one per byte of the pixel
// (0 for alpha), so one kernel serves every byte order; the bias holds the
// offset and the rounding half.
#include <cstdint>

#include "encoder/video/pixel_format.h"

struct ColourConversionDesc;

struct Rgb32ToYuv8State {
    int16_t y[4], cb[4], cr[4];  // Q14, by byte of the pixel
    int32_t yBias, chromaBias;
    uint8_t yLow, yHigh, chromaLow, chromaHigh;
};

// The state of an 8-bit to 8-bit matrix (BuildRgbToYuvMatrix with 8 bits in
// and out) for a packed format; false for a format that is not four bytes of
// 8-bit RGB, or a matrix whose coefficients or limits do not fit.
bool SetUpRgb32ToYuv8(Rgb32ToYuv8State* state, const ColourConversionDesc* desc, PixelFormat format);

void Rgb32ToYuv8Planes_c(const void* packed, int count, void* y, void* cb, void* cr, const void* state);
void Rgb32ToYuv8Pairs_c(const void* packed, int count, void* y, void* cb, void* cr, const void* state);
// 32 pixels per step; the line end through a scratch block.
void Rgb32ToYuv8Planes_avx2(const void* packed, int count, void* y, void* cb, void* cr, const void* state);
void Rgb32ToYuv8Pairs_avx2(const void* packed, int count, void* y, void* cb, void* cr, const void* state);

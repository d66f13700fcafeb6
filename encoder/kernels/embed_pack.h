#pragma once
// 12-bit YCbCr 4:2:2 carried in 8-bit RGB containers (table 1 slots 63 to 89
// and metric slot 0), with data bits hidden in the parity of each pixel's 24
// payload bits, and the reader that recovers those bits from captured lines.
//
// Every pixel holds its luma Y and one chroma sample X (Cb on even pixels, Cr
// on odd ones) as three bytes: Y >> 4, X >> 4 and the nibble byte
// N = (X & 15) << 4 | (Y & 15). A device that sees RGB finds X >> 4 in red,
// Y >> 4 in green and N in blue.
#include <cstdint>

#include "encoder/kernels/kernel_install.h"

void InstallEmbedPackKernels(KernelInstaller& k);

// Bits of a Word10Low container that hold the payload (Y and X).
inline constexpr uint32_t kWord10PayloadMask = 0xFF3FCFF0u;

// Writes (count - 1) / 8 + 1 bytes: byte b gets, from its top bit down, the
// parity of the payload bits of words 8b .. 8b + 7. Words past count read as
// even parity (0 bits).
void DataBitsFromWords(const uint32_t* words, int count, uint8_t* destination);

// The container layouts of one pixel (little-endian 32-bit words).
uint32_t Bgra12Pixel(int y, int x);
uint32_t Rgba12Pixel(int y, int x);
uint32_t Word10LowPixel(int y, int x);
uint32_t Word10AlphaPixel(int y, int x);

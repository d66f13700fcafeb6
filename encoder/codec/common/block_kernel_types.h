#pragma once
// Signatures of the per-block kernels on 8-bit pictures and 16-bit
// coefficient blocks that both codec generations call through their kernel
// tables. Byte blocks are a pointer to the top-left sample and a row step in
// bytes (a multiple of 8); packed blocks have their rows back to back;
// coefficient blocks are 64 int16 in raster order, levels sign-magnitude.
#include <cstdint>

namespace qvcodec {

// (reference, packed block, reference step) -> sum of absolute differences.
using SadKernel = uint32_t (*)(const uint8_t* ref, const uint8_t* packed, int refStep);
// (source, destination, source step, destination step).
using PredKernel = void (*)(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);
// (strided source, packed destination, source step).
using PackKernel = void (*)(const uint8_t* src, uint8_t* packed, int srcStep);
// (destination, packed A, packed B, destination step).
using AverageKernel = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep);
// (packed 16x16) -> 1 or 0.
using InterlaceKernel = int (*)(const uint8_t* packed);
// (output, block A, block B).
using RowDiffKernel = void (*)(int16_t* out, const int16_t* a, const int16_t* b);
// (destination, source).
using CopyCoeffsKernel = void (*)(int16_t* dst, const int16_t* src);
// (source, destination): destination |= source.
using OrCoeffsKernel = void (*)(const int16_t* src, int16_t* dst);
using ZeroCoeffsKernel = void (*)(int16_t* block);
// (coefficient block) -> value.
using BlockMeasureKernel = uint32_t (*)(const int16_t* block);
// (source block, prediction bytes, output block, prediction step).
using ResidualKernel = void (*)(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep);
using ResidualEnergyKernel = uint32_t (*)(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep);
// (levels, mask): mask |= levels.
using AccumulateMaskKernel = void (*)(const int16_t* levels, int16_t* mask);

}  // namespace qvcodec

#pragma once
// The generation-3 kernel table: every per-sample block operation of the
// codec is called through one slot of CodecKernels. The table holds the
// portable kernels from program load; codec initialisation installs the
// vector kernels once by processor features, then fills the half-sample
// arrays. Callers never test features themselves.
#include <cstdint>

#include "encoder/codec/common/block_kernel_types.h"

namespace qvel3 {

using qvcodec::AccumulateMaskKernel;
using qvcodec::AverageKernel;
using qvcodec::BlockMeasureKernel;
using qvcodec::CopyCoeffsKernel;
using qvcodec::InterlaceKernel;
using qvcodec::OrCoeffsKernel;
using qvcodec::PackKernel;
using qvcodec::PredKernel;
using qvcodec::ResidualEnergyKernel;
using qvcodec::ResidualKernel;
using qvcodec::RowDiffKernel;
using qvcodec::SadKernel;
using qvcodec::ZeroCoeffsKernel;

// (source bytes, coefficient block, source step).
using LoadBlockKernel = void (*)(const uint8_t* src, int16_t* block, int srcStep);
// (source bytes, scratch block, source step) -> variance plus one.
using VarianceBlockKernel = uint32_t (*)(const uint8_t* src, int16_t* scratch, int srcStep);
// (coefficient block, destination bytes, destination step).
using StoreBlockKernel = void (*)(const int16_t* block, uint8_t* dst, int dstStep);
// (destination bytes, coefficient block, destination step).
using AddResidualKernel = void (*)(uint8_t* dst, const int16_t* block, int dstStep);
// (packed 10x10 destination, source top-left, source step).
using BorderBlockKernel = void (*)(uint8_t* dst, const uint8_t* src, int srcStep);
// (coefficients, thresholds, multipliers, levels) -> extent code 0, 1, 4, 8.
using QuantizeKernel = int (*)(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                               int16_t* levels);
// (coefficients, quantiser table, levels, mask) -> extent code. The table
// holds 64 multipliers, then thresholds at byte 128 and byte 256.
using QuantizeAccumKernel = int (*)(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask);
// (levels, steps in eighths, output block).
using DequantizeKernel = void (*)(const int16_t* levels, const uint16_t* steps, int16_t* out);
// (bordered 10x10 block, threshold, destination, destination step).
using DeringKernel = void (*)(const uint8_t* bordered, int threshold, uint8_t* dst, int dstStep);
// (pixels at the edge, step, strength, luma flag).
using EdgeFilterKernel = void (*)(uint8_t* edge, int step, int strength, int luma);
// (pixel at the edge, step).
using EdgeSmoothKernel = void (*)(uint8_t* edge, int step);
// (16-bit samples, row step in samples, output block).
using ForwardDctKernel = void (*)(const int16_t* samples, int rowStep, int16_t* out);
// (coefficient block, output block).
using InverseDctKernel = void (*)(const int16_t* in, int16_t* out);

struct CodecKernels {
    SadKernel SadH8x8;                     // 1
    PredKernel Copy16x16;                  // 2
    SadKernel Sad8x8;                      // 3
    PredKernel PredHV8x4;                  // 4
    PredKernel PredH8x4;                   // 5
    PredKernel PredH8x8;                   // 6
    PredKernel Copy8x8;                    // 7
    SadKernel SadV16x16;                   // 8
    SadKernel SadHV16x16;                  // 9
    PredKernel PredV16x16;                 // 10
    PredKernel PredHV16x16;                // 11
    SadKernel Sad16x16;                    // 12
    PredKernel PredHV8x8;                  // 13
    SadKernel SadHV16x8;                   // 14
    SadKernel SadH16x8;                    // 15
    SadKernel SadV16x8;                    // 16
    PredKernel Copy8x4;                    // 17
    PredKernel PredV8x4;                   // 18
    SadKernel SadHV8x8;                    // 19
    PredKernel PredV8x8;                   // 20
    SadKernel SadH16x16;                   // 21
    SadKernel SadV8x8;                     // 22
    PredKernel PredH16x16;                 // 23
    SadKernel Sad16x8;                     // 24
    LoadBlockKernel LoadBlock8x8;          // 25
    BlockMeasureKernel Variance8x8;        // 26
    BlockMeasureKernel SumSquares8x8;      // 27
    AverageKernel Average8x8;              // 28
    PackKernel Copy16x8Packed;             // 29
    VarianceBlockKernel VarianceBlock8x8;  // 30
    SadKernel SadDcRemoved16x16;           // 31
    RowDiffKernel RowDiffStride2;          // 32
    CopyCoeffsKernel CopyCoeffs;           // 33
    PackKernel Copy16x16Packed;            // 34
    InterlaceKernel InterlaceTest16x16;    // 35
    PredKernel Copy8x16;                   // 36
    RowDiffKernel RowDiffAdjacent;         // 37
    OrCoeffsKernel OrCoeffs;               // 38
    BorderBlockKernel LoadBorderBlock8x8;  // 39
    ResidualKernel Residual8x8;            // 40
    StoreBlockKernel StoreBlock8x8;        // 41
    AddResidualKernel AddResidual8x8;      // 42
    ZeroCoeffsKernel ZeroCoeffs;           // 43
    ResidualEnergyKernel ResidualEnergy8x8;  // 44
    QuantizeKernel QuantizeBlock;          // 45
    QuantizeAccumKernel QuantizeBlockAccumA;  // 46
    DequantizeKernel Dequantize4x4;        // 47
    AccumulateMaskKernel AccumulateCoeffMask;  // 48
    int16_t FdctDcGain;                    // 49, data: DC of the chosen forward DCT for flat 128
    DequantizeKernel Dequantize8x8;        // 50
    QuantizeAccumKernel QuantizeBlockAccumB;  // 51
    DeringKernel DeringFilter;             // 52
    EdgeFilterKernel EdgeFilterVertical;   // 53
    EdgeFilterKernel EdgeFilterHorizontal; // 54
    EdgeSmoothKernel SmoothLumaVerticalEdge;  // 55
    EdgeSmoothKernel SmoothHorizontalEdge4;   // 56
    ForwardDctKernel ForwardDct8x8;        // 57
    InverseDctKernel InverseDct8x8;        // 58
    const uint16_t* DctScaleTable;         // 59, data: 64 Q15 factors, or null
    ForwardDctKernel ForwardDctScaled8x8;  // 60
    InverseDctKernel InverseDctLowScaled;  // 61
    InverseDctKernel InverseDctLow;        // 62
    InverseDctKernel InverseDctScaled8x8;  // 63
    PredKernel PredHV4x4;                  // 64
    PredKernel PredV4x4;                   // 65
    PredKernel PredH4x4;                   // 66
    PredKernel Copy4x4;                    // 67
};

// The process-wide table and its half-sample arrays. The prediction and
// 16x16/16x8 SAD arrays are indexed 3 - (hx + 2 hy), the 8x8 SAD array
// hx + 2 hy; all pick copy, horizontal, vertical or diagonal alike.
extern CodecKernels gKernels;
extern PredKernel HalfPelPred8x8[4];
extern PredKernel HalfPelPred8x4[4];
extern PredKernel HalfPelPred16x16[4];
extern PredKernel HalfPelPred4x4[4];
extern SadKernel HalfPelSad16x16[4];
extern SadKernel HalfPelSad16x8[4];
extern SadKernel HalfPelSad8x8[4];

// The instruction-set levels the kernels are chosen by.
struct CodecCpuLevels {
    bool sse2;
    bool ssse3;
    bool sse41;
    bool avx2;  // already false when "CpuDisableAvx2" is on
};

// The levels of the process's CpuFeatures ("CpuDisableAvx2" already applied).
CodecCpuLevels CodecCpuLevelsOfProcessor();
// The portable table.
CodecKernels PortableKernels();
// Writes the vector kernels for the given levels over the current table in
// rising order; running it twice gives the same table. Returns 0.
int InstallSimdKernels(const CodecCpuLevels& levels);
// InstallSimdKernels with this processor's levels.
int InstallSimdKernels();
// Back to the portable table (tests).
void ResetKernelsToPortable();
// Refills the half-sample arrays from the table.
void FillHalfPelArrays();

// Kernels called directly.
uint32_t Variance8x8Strided(const int16_t* block, int rowStep);
int FieldDecisionCoeffs(const int16_t* a, const int16_t* b);
uint64_t SumOfSquares(const uint8_t* bytes, int count);
uint64_t SumSquaredDiff(const uint8_t* a, const uint8_t* b, int count);

}  // namespace qvel3

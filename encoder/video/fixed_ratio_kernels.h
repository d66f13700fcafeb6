#pragma once
// Fixed-ratio reduction kernels of the conversion table (slots 216 to 283):
// line reductions and the 2x and depth steps, interleaved-chroma splits,
// two-row blends, vertical multi-row filters, row drivers and the HD to SD
// plane scalers. Portable only; the installer never replaces them. The ratio
// directory after the table lets the chained scaler pick a kernel by ratio.
#include <cstdint>

#include "encoder/kernels/kernel_types.h"

// One ratio record: output = input x num / den. slots[0] is the kernel used;
// the others are the matching interleaved-chroma kernels where there are any.
struct FixedRatioRecord {
    int32_t numerator;
    int32_t denominator;
    const AnyKernel* slots[3];
};
inline constexpr int kFixedRatioRecords = 9;
inline constexpr int kRatioDown4 = 0;     // 1/4
inline constexpr int kRatioDown8To3 = 1;  // 3/8
inline constexpr int kRatioDown2 = 2;     // 1/2
inline constexpr int kRatioDown3To2 = 3;  // 2/3
inline constexpr int kRatioDown4To3 = 4;  // 3/4
inline constexpr int kRatioCopy = 5;      // 1/1
inline constexpr int kRatioUp2 = 6;       // 2/1
inline constexpr int kRatioDepth10 = 7;   // 1/1, 10-bit words to bytes
inline constexpr int kRatioDepth12 = 8;   // 1/1, 12-bit words to bytes
const FixedRatioRecord* FixedRatioDirectory();

// The kernel a record names, read from the process's table now.
ReduceLineFn FixedRatioKernel(int record);

// The 1:2 kernels (slots 218 to 221) read 2 x count samples and write
// 4 x count; every other horizontal kernel takes the number of outputs.

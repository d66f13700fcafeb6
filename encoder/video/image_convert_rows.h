#pragma once
// What the conversion routines of the image converter share: the row-step
// rule of the sub-resolution codes, the 2:1 decimation kernels, the width
// check of their stack scratch and the source width a horizontal reduction
// reads.
#include <cstdint>

#include "encoder/core/log.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/image_converter.h"

namespace image_convert {

// Codes 4 to 7 take every second input row.
inline bool RowStepTwo(int code) { return code >= 4 && code <= 7; }

// Table 2 slot 226 / 227: every second sample.
inline ReduceLineFn Halving(bool deep) {
    return reinterpret_cast<ReduceLineFn>(g_pixelKernels.At(KernelTableId::Convert, deep ? 227 : 226));
}

inline ReduceLineFn FixedRatioSlot(int slot) {
    return reinterpret_cast<ReduceLineFn>(g_pixelKernels.At(KernelTableId::Convert, slot));
}

// Stack scratch rows hold kConvertScratchSamples samples; a wider input is
// refused with one log line rather than written past them.
inline bool TooWide(const char* routine, uint32_t width) {
    if (width <= uint32_t(kConvertScratchSamples)) return false;
    LogPrint(5, AppTimeMs(), "ICNV", "%s input width %u exceeds %d", routine, width, kConvertScratchSamples);
    return true;
}

// Input samples the horizontal reduction of a code reads for `outputs`
// samples (codes without a reduction read as many as they write).
inline int64_t SubResSourceWidth(int code, int64_t outputs) {
    switch (code) {
    case 0:
    case 4: return 2 * outputs;
    case 1: return 3 * outputs / 2;
    case 2: return 4 * outputs / 3;
    case 5: return 9 * outputs / 4;
    case 7: return 4 * outputs;
    default: return outputs;
    }
}

// The most outputs a reduction can make from `inputs` samples without
// reading past them.
inline int SubResMaxOutputs(int code, int64_t inputs) {
    int64_t n;
    switch (code) {
    case 0:
    case 4: n = inputs / 2; break;
    case 1: n = inputs * 2 / 3; break;
    case 2: n = inputs * 3 / 4; break;
    case 5: n = inputs * 4 / 9; break;
    case 7: n = inputs / 4; break;
    default: n = inputs; break;
    }
    return int(n < 0 ? 0 : n);
}

}  // namespace image_convert

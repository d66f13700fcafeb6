#pragma once
// What the conversion routines of the image converter share: the row-step
// rule of the sub-resolution codes, the 2:1 decimation kernels, the width
// check of their stack scratch, the source width a horizontal reduction
// reads, and the pass over output rows that their row loops take.
#include <cstdint>

#include "encoder/core/log.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/image_converter.h"

namespace image_convert {

// Codes 4 to 7 take every second input row.
inline bool RowStepTwo(int code) { return code >= 4 && code <= 7; }

// Every second sample.
inline ReduceLineFn Halving(bool deep) {
    return NarrowOrWide(deep, convert::Down2To1Pick8, convert::Down2To1Pick16);
}

// The 8-bit reductions of a sub-resolution code for a luma line, an
// interleaved chroma line and two interleaved chroma rows (the semi-planar
// inputs and the HD to SD scalers' 720-sample lines); all null for a code
// outside 0 to 7.
struct SubResReducers {
    ReduceLineFn luma = nullptr;
    ChromaReduceFn chroma = nullptr;
    ChromaReduceRowsFn chromaRows = nullptr;
};
inline SubResReducers SubResReducersOf(int code) {
    using namespace convert;
    switch (code) {
    case 0:
    case 4: return {Kernel(Down2To1Mean8), Kernel(ChromaSplit2To1), Kernel(ChromaRows2To1)};
    case 1: return {Kernel(Down3To2Filtered8), Kernel(ChromaSplit3To2), Kernel(ChromaRows3To2)};
    case 2: return {Kernel(Down4To3Filtered8), Kernel(ChromaSplit4To3), Kernel(ChromaRows4To3)};
    case 3:
    case 6: return {Kernel(Copy1To1_8), Kernel(ChromaSplit1To1), Kernel(ChromaRows1To1)};
    case 5: return {Kernel(Down9To4Filtered8), Kernel(ChromaSplit9To4), Kernel(ChromaRows9To4)};
    case 7: return {Kernel(Down4To1Mean8), Kernel(ChromaSplit4To1), Kernel(ChromaRows4To1)};
    default: return {};
    }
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

// One pass of a routine's row loops over output rows: which input rows it
// reads, where its output rows start and the kernels of every row. Loops
// that write luma only leave out1 and out2 null, chroma loops out0.
struct RowPass {
    const FrameBuffer* input = nullptr;
    int inputRow = 0;  // first input row
    int step = 1;      // input rows per output row
    int rows = 0;      // output rows
    uint8_t* out0 = nullptr;
    uint8_t* out1 = nullptr;
    uint8_t* out2 = nullptr;
    uint64_t pitch = 0;        // plane 0, between the pass's rows
    uint64_t chromaPitch = 0;  // planes 1 and 2
    int width = 0;             // output samples per row (chroma samples in a chroma loop)
    int sampling = 0;          // output: 0 4:2:0, 1 4:2:2, 2 4:4:4
    int code = 3;              // sub-resolution code
    UnpackLineFn unpack = nullptr;
    ReduceLineFn horizontal = nullptr;
    ReduceLineFn halving = nullptr;  // the UHD halving, or null

    int ChromaWidth() const { return sampling == 2 ? width : width / 2; }
};

// One pass, or the two field passes (half the rows each, doubled step and
// pitches, the second one input row and one output row lower), so that each
// output field comes from the matching input field.
template <class Run>
void RunPasses(const RowPass& pass, bool twoFields, Run run) {
    if (!twoFields) {
        run(pass);
        return;
    }
    RowPass f = pass;
    f.rows = pass.rows / 2;
    f.step = 2 * pass.step;
    f.pitch = 2 * pass.pitch;
    f.chromaPitch = 2 * pass.chromaPitch;
    run(f);
    f.inputRow += 1;
    if (f.out0) f.out0 += pass.pitch;
    if (f.out1) f.out1 += pass.chromaPitch;
    if (f.out2) f.out2 += pass.chromaPitch;
    run(f);
}

// Runs a row function over the pass's input lines: in pairs for a 4:2:0
// output (the second row of a pair gets plane 0 only, null chroma rows),
// else every row; it stops at the input's last line.
template <class RowFn>
void RunRows(const RowPass& p, RowFn row) {
    const uint64_t inRows = p.input->format.height;
    auto line = [&](int r) -> const uint8_t* {
        const uint64_t at = uint64_t(p.inputRow) + uint64_t(r) * uint64_t(p.step);
        return at < inRows ? p.input->Plane0Line(at) : nullptr;
    };
    if (p.sampling == 0) {
        for (int r = 0; r < p.rows; r += 2) {
            const uint8_t* upper = line(r);
            if (!upper) break;
            row(upper, p.out0 + uint64_t(r) * p.pitch, p.out1 + uint64_t(r / 2) * p.chromaPitch,
                p.out2 + uint64_t(r / 2) * p.chromaPitch);
            const uint8_t* lower = r + 1 < p.rows ? line(r + 1) : nullptr;
            if (lower) row(lower, p.out0 + uint64_t(r + 1) * p.pitch, nullptr, nullptr);
        }
        return;
    }
    for (int r = 0; r < p.rows; ++r) {
        const uint8_t* in = line(r);
        if (!in) break;
        row(in, p.out0 + uint64_t(r) * p.pitch, p.out1 + uint64_t(r) * p.chromaPitch,
            p.out2 + uint64_t(r) * p.chromaPitch);
    }
}

}  // namespace image_convert

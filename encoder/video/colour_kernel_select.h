#pragma once
// Choosing the colour line kernels of kernel table 2 by sample widths, and
// prepared converters that bundle a description, its kernel and the state
// that kernel built.
#include <cstdint>

#include "encoder/kernels/kernel_types.h"
#include "encoder/video/colour_science.h"
#include "encoder/video/lut.h"

// Each returns the slot's current kernel for the bits (8 or less: bytes),
// null when the slot is empty.
PlaneMatrixFn Yuv444ToRgbKernel(int bitsIn, int bitsOut);
PlaneMatrixFn YuvToRgbKernel(int bitsIn, int bitsOut);
PlaneMatrixFn RgbToYuv444Kernel(int bitsIn, int bitsOut);
PlaneMatrixFn RgbToYuvKernel(int bitsIn, int bitsOut);
OnePlaneMapFn LevelMapKernel(int bitsIn, int bitsOut);
PlaneMatrixFn LevelMapPlanesKernel(int bitsIn, int bitsOut);
PlaneMatrixFn LevelMapPlanes422Kernel(int bitsIn, int bitsOut);
OnePlaneMapFn Lut1DKernel(int bitsIn, int bitsOut);
PlaneMatrixFn Lut1DPlanesKernel(int bitsIn, int bitsOut);

// Asks a state-holding kernel for its state size and builds the state in
// the buffer; null when the kernel refuses (buffer too small).
const void* SetUpColourKernel(PlaneMatrixFn kernel, void* buffer, int bufferSize, const void* desc);
int ColourKernelStateSize(PlaneMatrixFn kernel);

struct PreparedColourConverter {
    ColourConversionDesc desc{};
    PlaneMatrixFn kernel = nullptr;
    const void* state = nullptr;
    alignas(16) unsigned char buffer[128] = {};

    // Converts one line with the prepared kernel.
    void Convert(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1,
                 void* out2) const {
        kernel(in0, in1, in2, count, out0, out1, out2, state);
    }
};

// Sampling: 0 4:2:0, 1 4:2:2, 2 4:4:4. Returns whether a kernel was found
// and its state built.
bool PrepareRgbToYuvConverter(PreparedColourConverter* record, int space, int bitsIn, int rangeIn, int bitsOut,
                              int rangeOut, int outSampling);
bool PrepareYuvToRgbConverter(PreparedColourConverter* record, int space, int bitsIn, int rangeIn, int inSampling,
                              int bitsOut, int rangeOut);

// Three planes through one table built from two transfer curves.
struct PreparedLutConverter {
    Lut1DSet* lut = nullptr;  // one table shared by the three planes
    PlaneMatrixFn kernel = nullptr;
    void* stateBlock = nullptr;
    const void* state = nullptr;

    PreparedLutConverter() = default;
    PreparedLutConverter(const PreparedLutConverter&) = delete;
    PreparedLutConverter& operator=(const PreparedLutConverter&) = delete;
    ~PreparedLutConverter() { Release(); }
    void Release();
    void Convert(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1,
                 void* out2) const {
        kernel(in0, in1, in2, count, out0, out1, out2, state);
    }
};

bool PrepareLutConverter(PreparedLutConverter* record, int inCurve, int inBits, int inRange, int outCurve,
                         int outBits, int outRange);

/*
 * Picks line kernels by sample width and gets them ready to run. A kernel is set up through its
 * ordinary signature with null input lines: one call asks for the state size, a second builds the
 * state, and later calls convert pixels with that state. The Prepare functions chain these steps,
 * from matrix or table to kernel to state, and report whether the record can be used.
 */
#include "encoder/video/colour_kernel_select.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "encoder/kernels/kernel_slots.h"

PlaneMatrixFn Yuv444ToRgbKernel(int in, int out) { return QuadKernel(convert::Yuv444ToRgb, in, out); }
PlaneMatrixFn YuvToRgbKernel(int in, int out) { return QuadKernel(convert::YuvToRgb, in, out); }
PlaneMatrixFn RgbToYuv444Kernel(int in, int out) { return QuadKernel(convert::RgbToYuv444, in, out); }
PlaneMatrixFn RgbToYuvKernel(int in, int out) { return QuadKernel(convert::RgbToYuv, in, out); }
OnePlaneMapFn LevelMapKernel(int in, int out) { return QuadKernel(convert::LevelMap, in, out); }
PlaneMatrixFn LevelMapPlanesKernel(int in, int out) { return QuadKernel(convert::LevelMapPlanes, in, out); }
PlaneMatrixFn LevelMapPlanes422Kernel(int in, int out) { return QuadKernel(convert::LevelMapPlanes422, in, out); }
OnePlaneMapFn Lut1DKernel(int in, int out) { return QuadKernel(convert::Lut1D, in, out); }
PlaneMatrixFn Lut1DPlanesKernel(int in, int out) { return QuadKernel(convert::Lut1DPlanes, in, out); }

int ColourKernelStateSize(PlaneMatrixFn kernel) {
    int32_t size = 0;
    // With null input lines the count argument carries the size of the output buffer, here the 4
    // bytes of the int32_t that receives the answer. A kernel that writes nothing leaves 0, which
    // callers read as no state; a null kernel gives 0 as well, so they test for that separately.
    if (kernel) kernel(nullptr, nullptr, nullptr, 4, &size, nullptr, nullptr, nullptr);
    return size;
}

const void* SetUpColourKernel(PlaneMatrixFn kernel, void* buffer, int bufferSize, const void* desc) {
    if (!kernel || !buffer) return nullptr;
    return kernel(nullptr, nullptr, nullptr, bufferSize, buffer, nullptr, nullptr, desc);
}

namespace {

// Last step of both matrix converters. The state is built inside the record itself, so the record
// has to stay at its address while it is in use.
bool Finish(PreparedColourConverter* r, PlaneMatrixFn kernel) {
    std::memset(r->buffer, 0, sizeof r->buffer);
    r->kernel = kernel;
    r->state = nullptr;
    if (!kernel) return false;
    r->state = SetUpColourKernel(kernel, r->buffer, sizeof r->buffer, &r->desc);
    // A kernel without its state must not run, so both are dropped together and a non-null kernel
    // means ready.
    if (!r->state) r->kernel = nullptr;
    return r->kernel != nullptr;
}

}  // namespace

bool PrepareRgbToYuvConverter(PreparedColourConverter* r, int space, int bitsIn, int rangeIn, int bitsOut,
                              int rangeOut, int outSampling) {
    if (!r) return false;
    // Cleared before the matrix is built, so that a failure cannot leave the kernel of an earlier
    // preparation in a reused record.
    r->kernel = nullptr;
    r->state = nullptr;
    if (!BuildRgbToYuvMatrix(&r->desc, bitsIn, bitsIn, rangeIn, bitsOut, bitsOut, rangeOut, space, false))
        return false;
    // Only 4:4:4 has a kernel of its own; 4:2:0 and 4:2:2 share the other one.
    return Finish(r, outSampling == 2 ? RgbToYuv444Kernel(bitsIn, bitsOut) : RgbToYuvKernel(bitsIn, bitsOut));
}

bool PrepareYuvToRgbConverter(PreparedColourConverter* r, int space, int bitsIn, int rangeIn, int inSampling,
                              int bitsOut, int rangeOut) {
    if (!r) return false;
    r->kernel = nullptr;
    r->state = nullptr;
    if (!BuildYuvToRgbMatrix(&r->desc, bitsIn, bitsIn, rangeIn, space, bitsOut, bitsOut, rangeOut, false))
        return false;
    return Finish(r, inSampling == 2 ? Yuv444ToRgbKernel(bitsIn, bitsOut) : YuvToRgbKernel(bitsIn, bitsOut));
}

// The state may point into the state block or into the tables, so everything goes at once. The
// pointers are nulled, which makes a second call, such as the one from the destructor, harmless.
void PreparedLutConverter::Release() {
    std::free(stateBlock);
    stateBlock = nullptr;
    state = nullptr;
    kernel = nullptr;
    delete lut;
    lut = nullptr;
}

bool PrepareLutConverter(PreparedLutConverter* r, int inCurve, int inBits, int inRange, int outCurve, int outBits,
                         int outRange) {
    if (!r) return false;
    r->Release();
    Lut1D* table = BuildCurveToCurveLut1D(inCurve, inBits, inRange, outCurve, outBits, outRange, nullptr);
    if (!table) return false;
    // The three-plane look-up reads three table records one after another;
    // a shared set gives it three views of the one table.
    r->lut = new (std::nothrow) Lut1DSet(*table);
    // The source table is deleted before the result is checked, so that neither outcome leaks it.
    delete table;
    if (!r->lut || !r->lut->block) {
        r->Release();
        return false;
    }
    r->kernel = Lut1DPlanesKernel(inBits, outBits);
    if (!r->kernel) return false;
    const int size = ColourKernelStateSize(r->kernel);
    if (size == 0) {
        // A kernel without state of its own takes the tables themselves.
        r->state = r->lut->channels;
        return true;
    }
    // Comes from calloc because Release hands it to free.
    r->stateBlock = std::calloc(1, static_cast<size_t>(size));
    r->state = r->stateBlock ? SetUpColourKernel(r->kernel, r->stateBlock, size, r->lut->channels) : nullptr;
    if (!r->state) {
        r->Release();
        return false;
    }
    return true;
}

#pragma once
// Small rules of the effect that need no host: rate normalisation, the pack
// format by back-end and bits, the GPU buffer's limit.
#include <cstdint>

// Rates NaN, negative or above 1000 count as 0; 0 streams at 24; 23, 29,
// 47 and 59 mean their NTSC rates.
double NormaliseRate(double rate);

enum class PackBackend { kCpu, kOpenCL, kCuda, kMetal };
// 0 when the back-end packs nothing.
uint32_t ChoosePackFormat(PackBackend backend, uint32_t requestedBits);

// The device buffer each CUDA stream keeps: a slot may hold more (up to
// 1770 x 9998 RGBA), so a frame above this is copied and skipped.
constexpr uint64_t kCudaBufferBytes = 70779904;

// Sizes from the host: width above 9999 or height from 10000 cannot be told
// to the encoder (the size word is width x 10000 + height).
bool FrameSizeFits(int64_t width, int64_t height);

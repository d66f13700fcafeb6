#pragma once
// The kernels of the AC coding's slots (kernel_types.h), declared apart
// from ac_coding.h so that a vector source includes no inline code of the
// portable build.
#include <cstdint>

namespace qvel5 {

// Bit k (k < count, at most 63) set where coefficient raster[k] of block is
// non-zero (every bit counts: -32768 too); raster has 64 entries, each
// below 64, the ones from count on read but not used.
uint64_t AcScanNonZero_c(const uint8_t* raster, int count, const int16_t* block);
uint64_t AcScanNonZero_avx2(const uint8_t* raster, int count, const int16_t* block);

}  // namespace qvel5

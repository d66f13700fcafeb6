#pragma once
// The kernels of the quantiser's stretch slot (kernel_types.h), declared
// apart from quantise.h so that a vector source includes no inline code of
// the portable build.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// What a stretch of a plane's blocks is quantised with: the level's tables
// (R | A | B, 64 entries each) of the plane's intra bank and of the inter
// bank, and the level every block takes.
struct QuantStretchJob {
    const uint16_t* intraTables;
    const uint16_t* interTables;
    int level;
};

// For each of count blocks (info, its transform block of 64 and its output
// block of 64, in storage order): the level written into the flags; an
// active block quantised and settled as QuantizeIntraB or QuantizeInterB
// makes it by its intra flag, with its DC and extent class in the block
// information. An intra block quantised to nothing stays coded (class 1,
// accumulator entry 0 set to 1); an inter block left out loses its active
// flag and keeps a DC of 0 (class 0). Inactive blocks' outputs are not
// written.
void QuantizeStretchB_c(const QuantStretchJob& job, BlockInfo* info, const int16_t* transform, int16_t* out,
                        int count, int16_t* acc);
void QuantizeStretchB_avx2(const QuantStretchJob& job, BlockInfo* info, const int16_t* transform, int16_t* out,
                           int count, int16_t* acc);

namespace quant_stretch {

// The flag bits the stretch kernels read and write (quantise.h's, which
// quantise.cpp checks against).
constexpr uint32_t kActive = 1u << 0;
constexpr uint32_t kIntra = 1u << 1;
constexpr int kLevelShift = 8;
constexpr int kClassShift = 12;

}  // namespace quant_stretch

}  // namespace qvel5

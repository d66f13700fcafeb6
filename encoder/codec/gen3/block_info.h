#pragma once
// The per-8x8-block record of a slice picture.
#include <cstdint>

namespace qvel3 {

struct BlockInfo {
    uint32_t flags;     // Active, intra, Progressive, Chroma, Recycle, Quant, extent class
    int16_t storedDc;   // quantised DC
    uint16_t activity;  // transform-stage activity, not coded
};
static_assert(sizeof(BlockInfo) == 8, "block info layout");

// The quantised DC as the shared base-part coder reaches it.
inline int16_t& BlockDc(BlockInfo& b) { return b.storedDc; }
inline int16_t BlockDc(const BlockInfo& b) { return b.storedDc; }

}  // namespace qvel3

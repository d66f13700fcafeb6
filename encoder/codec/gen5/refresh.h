#pragma once
// Refresh (R) frames: the 16x16 map of blocks already refreshed (1) and
// being refreshed by this frame (3), the clean-area bounds the motion
// search keeps refreshed blocks in, and the small section that carries the
// map's end and count to decoders.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// Per frame: the map and the bounds of both references for an R frame
// with refresh mode on; the map cleared otherwise.
void SetupRefreshMap(CSlice* s);
// Bytes of the refresh section for an R frame (0 otherwise).
int32_t WriteRefreshHeader(CSlice* s, uint8_t* destination);
// For an R frame the section's bytes (0 on bad data) and the rebuilt map;
// for other frames 0 and a cleared map.
int32_t ReadRefreshHeader(const uint8_t* data, int32_t available, CSlice* s);

}  // namespace qvel5

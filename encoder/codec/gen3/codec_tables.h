#pragma once
// Process-wide tables of the generation-3 codec, built once by
// CodecInitTables and read without locks afterwards.
#include <cstdint>

namespace qvel3 {

// The bit-length table is the arithmetic coder's (qvcodec::BitLengthTable).
// v clamped to 0..255 for v = -512..639; index with the value itself.
extern const uint8_t* const ClipTable;
// 128 + sign(d) ((|d| + 1) >> 1), clamped, for d = -256..255.
extern const uint8_t* const HalfDiffTable;
// 128 + sign(d) ((|d| + 2) >> 2), clamped, for d = -512..511.
extern const uint8_t* const QuarterDiffTable;
// Zigzag scan position -> raster position.
extern uint8_t InverseScan[64];

void BuildGlobalTables();

}  // namespace qvel3

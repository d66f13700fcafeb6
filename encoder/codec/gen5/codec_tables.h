#pragma once
// Process-wide tables of the generation-5 codec, built by CodecInitTables
// and read without locks afterwards.
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"

namespace qvel5 {

// floor(log2 i) for i = 1..32768 (entry 0 is 0): the coder's, shared with
// generation 3.
using qvcodec::BitLengthTable;
// max(0, min(255, i)) for i = -512..639; index with the value itself.
extern const uint8_t* const ByteClampTable;
// Zigzag scan position -> raster position.
extern uint8_t InverseScan[64];
// 2 a(r) a(k) with a(0) = 1/sqrt(2), a(k) = cos(k pi / 16), and reciprocals.
extern double TransformScale[64];
extern double TransformScaleInverse[64];

void BuildCodecTables();

}  // namespace qvel5

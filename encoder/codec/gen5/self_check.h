#pragma once
// Debugging aids: confirm that what the encoder wrote decodes to what it
// meant (the motion field's border band, the base part, one AC part).
// Nothing on the coding path calls them.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// 0 when every vector of the 8x8 field keeps its block within 30 lines of
// the picture; 1 (with a console line) at the first that does not, or at a
// record of a level no block has.
int CheckMvBorderCross(const CSlice* s);
// Whether two block-information entries agree: active and refresh bits,
// and for an active entry intra, progressive, level and DC.
bool CompareBlockInfo(const BlockInfo& a, const BlockInfo& b);
// 8 lines "[%2i] :" and eight " %5i" values (signed, or unsigned 16-bit).
void PrintBlock(const int16_t* block);
void PrintMaskBlock(const uint16_t* block);

}  // namespace qvel5

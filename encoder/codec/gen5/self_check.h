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
// The base part at basePart (its size the slice's baseSize) decoded into
// decoded and compared with the encoder's entries, plane by plane: the
// number of differing entries (the first of each plane logged field by
// field); 0 at once when the scan extent is 0; 1 after "Base decompress err"
// when the part cannot be decoded.
int CheckBaseDecode(CSlice* s, const uint8_t* basePart, BlockInfo* const* decoded, BlockInfo* const* encoder);
// The component's AC part (acParts, acSizes) decoded block by block with
// the inter first context and compared with the encoder's quantised
// blocks; each decoded class is stored into the encoder's entry. The number
// of differing blocks (luma: also a decoded class below the encoder's);
// verbose prints the first on the console.
int CheckAcDecode(CSlice* s, int component, BlockInfo* encoderInfo, const int16_t* quantised, const int16_t* modeMap,
                  int extent, bool verbose);
// Whether two block-information entries agree: active and refresh bits,
// and for an active entry intra, progressive, level and DC.
bool CompareBlockInfo(const BlockInfo& a, const BlockInfo& b);
// 8 lines "[%2i] :" and eight " %5i" values (signed, or unsigned 16-bit).
void PrintBlock(const int16_t* block);
void PrintMaskBlock(const uint16_t* block);

}  // namespace qvel5

#pragma once
// Debugging aids: decode what the encoder has just written and compare it
// with what it meant, field by field and coefficient by coefficient. Nothing
// on the coding path calls them.
#include <cstdint>

#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

// Decodes the block-information and DC sections at data (available bytes
// left in the frame) into decoded and compares them with the encoder's
// records (both laid out as the slice's array). The number of differing
// blocks; 0 when the slice is empty; 1 after a decoding failure.
int VerifyBlockInfo(CSlice* s, const uint8_t* data, int32_t available, BlockInfo* decoded, const BlockInfo* encoder);
// Decodes the component's AC section as the encoder left it and compares
// every coded block with the encoder's levels. The number of differing
// blocks.
int VerifyAcCoefficients(CSlice* s, int component, const BlockInfo* records, const int16_t* coefficients,
                         const int16_t* mask, int extent, bool print);
// 24-bit running checksum, logged at level 2.
uint32_t LogBufferChecksum(const char* label, const uint8_t* data, int32_t size);
void PrintCoeffBlock(const int16_t* block);

}  // namespace qvel3

#pragma once
// The base part of a generation-5 slice: present (P, R), intra (P, R),
// level, DC and field sections, in that order, written from the block
// information after quantisation and read back into it. The bit-level
// content is the shared coder's (common/block_flag_coding.h).
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// Section-size slots of the five sections.
constexpr int kSlotPresent = 2;
constexpr int kSlotIntra = 3;
constexpr int kSlotLevel = 4;
constexpr int kSlotDc = 5;
constexpr int kSlotField = 58;

// Writes the sections into s->basePart: 0 (size in s->baseSize), or 1 on
// an overflow (the slice's abort request set, baseSize 510000).
int EncodeBaseSections(CSlice* s, const BlockInfo* const* info);
// Bytes of the base part at data (available bytes left in the frame), or
// 0 after a level-5 line naming the section.
int32_t DecodeBaseSections(CSlice* s, const uint8_t* data, int32_t available, BlockInfo* const* info);
// Every entry progressive, with its 16x16 block's refresh state, DC 0.
void InitBlockInfo(CSlice* s, BlockInfo* const* info);

}  // namespace qvel5

#pragma once
// The residual pass of a generation-3 slice frame: the QMATRIX section (the
// coefficient mask and the DC steps), the block-information, DC and AC
// sections, and the local reconstruction that makes the next reference.
#include <cstdint>

#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

// Reorders a 64-entry raster block into scan order in place; returns
// 1 + the last non-zero scan position, 0 when all are zero.
int ScanOrderBlock(int16_t* block);

int32_t WriteCoefficientMaskSection(CSlice* s, int extent, uint8_t* output);
// Decoder: reads QMATRIX (available bytes left in the frame) into mask and
// the slice's DC steps and dequantisation DC entries. Returns the section
// size, or 0 when it is broken.
int32_t ReadCoefficientMaskSection(const uint8_t* data, int32_t available, CSlice* s, int16_t* mask, int* extent);

// Appends QMATRIX, the DC part and the AC sections behind output (the frame
// position after the header, refresh and motion sections; s->frameSize
// counts the bytes before it) and reconstructs the picture. Returns the
// bytes appended, 510000 or more on overflow.
int32_t EncodeResidual(CSlice* s, uint8_t* output);
// The records the last round's coders read: a copy (encBlockInfo) where
// they ran beside the reconstruction, else the slice's own, which the
// reconstruction after them has rewritten since (it clears the level of
// blocks without coefficients).
inline const BlockInfo* CodedRecords(const CSlice* s) { return s->threadMode ? s->encBlockInfo : s->planeBlockInfo[0]; }
int32_t AppendResidualSections(CSlice* s, uint8_t* output, int error);

// Working buffer of the DC part (block information and DCVAL).
inline uint8_t* DcPartBuffer(CSlice* s) { return s->work327680; }

}  // namespace qvel3

#pragma once
// Rebuilding the picture the next frame predicts from: every coded block
// dequantised with the steps of its bank and level, inverse transformed by
// its extent class and stored (intra) or added to the prediction already in
// the picture (inter); then the reference's rows above and below filled
// from the neighbouring slices or by mirroring.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// steps: the 16 levels of one bank.
void ReconstructIntraBlock(const uint16_t (*steps)[64], const BlockInfo& info, const int16_t* coefficients,
                           uint16_t* destination, int pitch);
void ReconstructInterBlock(const uint16_t (*steps)[64], const BlockInfo& info, const int16_t* coefficients,
                           uint16_t* destination, int pitch);
void ReconstructIntraChromaBlock(const uint16_t (*steps)[64], const BlockInfo& info, const int16_t* coefficients,
                                 uint16_t* destination, int pitch, int offset);
// Inter with bank 1; intra with an offset: chroma with bank 0; else bank 2.
void ReconstructBlock(const CSlice* s, const BlockInfo& info, const int16_t* coefficients, uint16_t* destination,
                      int pitch, int offset);
void PutDcBlock(int dc, uint16_t* destination, int pitch);
void AddDcBlock(int dc, uint16_t* destination, int pitch);
// Handlers of block kinds no coded stream carries.
void ReconstructNothing0(CSlice* s);
void ReconstructNothing1(CSlice* s);
void ReconstructNothing2(CSlice* s);
void ReconstructNothing3(CSlice* s);

// Rows of 16x16 blocks [first, end) of a plane (coefficients of the given
// planes, the encoder's or the decoder's, from the first block of row first
// on: 64 per block in the plane's block order).
void ReconstructLumaRows(CSlice* s, uint16_t* plane, const int16_t* coefficients, int first, int end);
void ReconstructChromaRows(CSlice* s, int component, uint16_t* plane, const int16_t* coefficients, int first,
                           int end);

// Picture set B's margins (and its 8-bit luma copy's).
void PadReferenceLuma(CSlice* s);
void PadReferenceChroma(CSlice* s, uint16_t* first, uint16_t* second);
// All three planes of set B: the padding the motion stage runs.
void PadReference(CSlice* s);

}  // namespace qvel5

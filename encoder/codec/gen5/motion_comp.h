#pragma once
// Generation 5's motion-compensated prediction on the 12-bit pictures.
// Encoder and decoders add their residuals to this prediction, so every
// position, rounding and smoothing order here is part of the coded format.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// The two references a prediction reads: reference 1 (picture set B) and
// reference 2 (the second reference set).
struct CompensationRefs {
    const PictureSet* ref1;
    const PictureSet* ref2;
};

// One 8x8 block (bx, by in blocks) of the field whose row has pitch / 8
// records; record points at the block's entry, its left and upper
// neighbours are read from it for the edge smoothing.
using CompensateHandler = void (*)(const PictureSet& out, const CompensationRefs& refs, const MvRecord* record,
                                   int bx, int by, int pitch);

enum CompensateGroup { kCompensateU = 2, kCompensateV = 3, kCompensateAll = 4, kCompensateY = 5 };
// Handler of group 2..5 for chroma format 0..2 (the table's entry
// 3 x group + format); null for the groups other routines fill.
CompensateHandler CompensationHandler(int group, int chromaFormat);

void CompensateBlock420(const PictureSet&, const CompensationRefs&, const MvRecord*, int, int, int);
void CompensateBlock422(const PictureSet&, const CompensationRefs&, const MvRecord*, int, int, int);
void CompensateBlock444(const PictureSet&, const CompensationRefs&, const MvRecord*, int, int, int);

// Prediction routines: a reference plane of pitch samples, a block at
// sample (x, y), a vector (vx, vy) biased by 0x4000 in half samples.
void PredictLumaBlock8x8(int pitch, uint16_t* dst, const uint16_t* ref, int vx, int vy, int x, int y, int dstPitch);
void PredictChromaBlock4x4(int pitch, uint16_t* dst, const uint16_t* ref, int cvx, int cvy, int x, int y,
                           int dstPitch);
// One field (8 samples, every second line from the vector's line).
void PredictField8x4(int pitch, uint16_t* dst, const uint16_t* ref, int vx, int vy, int x, int y, int dstPitch);
void PredictBi8x8(uint16_t* dst, const uint16_t* ref1, const uint16_t* ref2, int v1x, int v1y, int v2x, int v2y,
                  int x, int y, int pitch);
void PredictBi4x4(uint16_t* dst, const uint16_t* ref1, const uint16_t* ref2, int v1x, int v1y, int v2x, int v2y,
                  int x, int y, int pitch);

// The references of a slice: picture set B and the second reference set.
CompensationRefs SliceRefs(const CSlice* s);

// Block rows [firstRow, endRow) of every plane into out; 1 when it stopped
// on the slice's abort flags before a row (what it wrote stays), else 0.
int MotionCompensateRows(CSlice* s, const MvRecord* field, int firstRow, int endRow, const PictureSet& out);
// The same plane by plane: planes bit 1 Y, 2 U, 4 V, each over all rows.
int MotionCompensatePlanes(CSlice* s, const MvRecord* field, int firstRow, int endRow, const PictureSet& out,
                           int planes);
void MotionCompensateBlock(CSlice* s, const MvRecord* record, int bx, int by, const PictureSet& out);

// Whether every vector of the field reads inside the padded reference
// planes. The encoder's position rules keep its own vectors there; a
// decoded field that would read past them is refused before compensation.
bool MotionFieldInsidePlanes(const CSlice* s, const MvRecord* field);

// In a 32-bit word: bits 1, 3 and 4 cleared, bits 0 and 2 set, bit 1 from
// a & 1, bits 3-4 from b & 3.
uint32_t SetFlagBits(uint32_t word, int a, int b);

}  // namespace qvel5

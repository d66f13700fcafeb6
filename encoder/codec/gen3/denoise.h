#pragma once
// Transform-domain noise reduction of the slice picture before coding, and
// the driver that picks its strength from the quantisers. Not part of the
// bitstream: decoders never run it.
#include <cstdint>

#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

// Filters one plane of 8-bit samples into destination (row pitch = width).
// accumulator holds rows x width int16 values; chroma picks the offsets.
void DenoisePlane(int16_t* accumulator, const uint8_t* source, int pitch, uint8_t* destination, int rows, int width,
                  int strength, int chroma);
// The two halves of a plane of totalRows rows split at splitRow (a multiple
// of 6): the top writes rows [0, splitRow), the bottom rows [splitRow,
// totalRows). source, destination and accumulator are those of the whole
// plane; each half needs its own accumulator. Together they give
// DenoisePlane's bytes.
void DenoisePlaneTop(int16_t* accumulator, const uint8_t* source, int pitch, uint8_t* destination, int totalRows,
                     int width, int strength, int chroma, int splitRow);
void DenoisePlaneBottom(int16_t* accumulator, const uint8_t* source, int pitch, uint8_t* destination, int totalRows,
                        int width, int strength, int chroma, int splitRow);

// One block whose 6x6 core starts at sourceCore; accumulatorCore is the
// matching position (row pitch width).
void DenoiseBlock(const uint8_t* sourceCore, int pitch, int16_t* accumulatorCore, const int16_t* offsets, int width,
                  double factor);
// A block at the plane edge: positions outside the plane read and collect
// at the nearest inside position. kind is kept for the callers' bookkeeping;
// every clamp that applies is applied.
void DenoiseEdgeBlock(const uint8_t* source, int pitch, int16_t* accumulator, const int16_t* offsets, int width,
                      int rows, double factor, int column, int row, int kind);
void NormalizeDenoiseRow(const int16_t* accumulator, uint8_t* destination, int count, int32_t scale, int32_t bias);

// Strength of the luma filter for the slice's quantisers (chroma: s / 2 + 2).
int PrefilterStrength(const CSlice* s);
// Runs the filter into the work picture when switched on (toolFlags bit 7,
// quant >= 4); clears overflowCount.
void Prefilter(CSlice* s);
// Whether the transform stage reads the work picture.
inline bool PrefilterActive(const CSlice* s) { return (s->toolFlags & 0x80) && s->quant > 3; }

}  // namespace qvel3

#pragma once
// The 16-byte motion record of one 8x8 cell (or 16x16 block), shared by
// both codec generations; only the vector bias differs (slice traits).
#include <cstdint>

namespace qvcodec {

struct MotionRecord {
    uint16_t x0, y0;  // first vector, half samples, biased
    uint16_t x1, y1;  // second vector; equals the first when not bi-predicted
    uint8_t bi;
    uint8_t ref2;     // first vector points into the second reference
    uint8_t refresh;  // refresh-map value of the cell's 16x16 block
    uint8_t level;    // block size in the top-left cell: 0 8x8 .. 3 64x64
    int32_t cost;
};
static_assert(sizeof(MotionRecord) == 16, "motion record layout");

// Vectors, bi and ref2 of source into a 2x2 group of cells; level into the
// top-left cell only (the others keep theirs).
void SetMv2x2(const MotionRecord* source, MotionRecord* cell, int rowStride, int level);
// The whole record into a 2x2 group; level into the top-left cell, 0 into
// the other three.
void CopyMv2x2(const MotionRecord* source, MotionRecord* cell, int rowStride, int level);

// Every record of a field set to the same no-motion start value.
void ResetMotionRecords(MotionRecord* field, int count, uint16_t bias, uint8_t ref2, uint8_t level, int32_t cost);

}  // namespace qvcodec

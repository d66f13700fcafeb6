#pragma once
// The prediction edge smoothers: recursive 1-2-1 filters across a block
// edge, each new sample from the one just written before it and the two
// unfiltered samples at and after it. edge addresses the first sample past
// the edge; step is the row step of the plane.
#include <cstdint>

namespace qvcodec {

// 8 rows, samples -4 .. 3 rewritten.
void SmoothLumaVerticalEdge_c(uint8_t* edge, int step);
void SmoothLumaVerticalEdge_sse2(uint8_t* edge, int step);
// 4 columns, rows -3 .. 2 rewritten.
void SmoothHorizontalEdge4_c(uint8_t* edge, int step);
// 4 rows, samples -3 .. 2 rewritten.
void SmoothChromaVerticalEdge(uint8_t* edge, int step);

}  // namespace qvcodec

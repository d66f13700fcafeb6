#pragma once
// Vector deinterlacers (deinterlace_sse2.cpp), installed in table 2 slots
// 211 and 212. Not bit-exact with the portable kernels: the comb test
// includes equality and marks the row itself, and the final filter
// approximates its divisions (about s / 9 and v / 11).
#include <cstdint>

struct DeinterlaceState;
void Deinterlace_sse2(uint8_t* destination, int pitch, int rows, int threshold, DeinterlaceState* state);
void DeinterlaceSearch_sse2(uint8_t* destination, int pitch, int rows, int acceptThreshold, int matchThreshold,
                            int combThreshold, DeinterlaceState* state, int listFactor1, int listFactor2);
// The final filter's rule for one sample at p (rows of pitch w).
int VectorDeinterlaceSample(const uint8_t* p, int w);

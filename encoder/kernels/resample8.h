#pragma once
// 8-bit horizontal resamplers with cached positions and weights, the row
// helpers on them and the three 8-bit planar frame scalers of the metric
// table (slots 1 to 3).
//
// Caches are kept per thread (the results are those of one process-wide
// cache keyed by the last lengths), so concurrent callers with different
// sizes do not disturb one another.
#include <cstdint>

// Destination lines of ResampleLine8 hold at most this many samples (the
// position and weight tables); longer lines are refused with one log line
// and left unwritten.
inline constexpr int kResampleLine8Max = 4096;
// ResampleLine422's position table: destination lines of at most 8192.
inline constexpr int kResampleLine422Max = 8192;

// Cubic for destinations up to 720 samples, nearest sample above.
void ResampleLine8(uint8_t* destination, const uint8_t* source, int destinationLength, int sourceLength);
// A luma line and its two half-length chroma lines; lengths in luma samples.
void ResampleLine422(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* outY, uint8_t* outCb,
                     uint8_t* outCr, int sourceLength, int destinationLength);
// destination[2i + 1] = source[i], destination[2i] = the rounded mean of
// source[i - 1] and source[i] (source[-1] = source[0]); 2 x length bytes.
void UpsampleLine2x(const uint8_t* source, uint8_t* destination, int sourceLength);
// destination[k] = doubled source[position[k]] for k below the destination
// length; sources of at most kGatherLineMax samples.
inline constexpr int kGatherLineMax = 4096;
void GatherLine(const uint8_t* source, uint8_t* destination, int sourceLength, int destinationLength,
                const uint16_t* position);
// Two luma lines (the second source line at + source length, the second
// destination line at + destination length) and one line of each chroma.
void Resample420Rows(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceLength, uint8_t* outY,
                     uint8_t* outCb, uint8_t* outCr, int destinationLength);
void Resample422Row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceLength, uint8_t* outY,
                    uint8_t* outCb, uint8_t* outCr, int destinationLength);

void ScaleFrame420x8_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceRows,
                       int sourcePitch, uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int destinationWidth,
                       int destinationRows);
void ScaleFrame422x8_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceRows,
                       int sourcePitch, uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int destinationWidth,
                       int destinationRows);
void ScaleFrame444x8_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceRows,
                       int sourcePitch, uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int destinationWidth,
                       int destinationRows);

// The cubic position and weights of ResampleLine8 for (source, destination)
// lengths: start (S - L) / 2, step S; weights t x 2184, t^2 x 6553,
// t^3 x 10922. Shared with the vector resamplers.
struct CubicPositions {
    int32_t position;
    int32_t w1, w2, w3;
};
CubicPositions CubicPositionAt(int i, int sourceLength, int destinationLength);
// The cubic value at a position (the rounding and limits of ResampleLine8).
int CubicSample(const uint8_t* source, int sourceLength, const CubicPositions& p);

#pragma once
// Fills, copies, depth changes, byte swaps, nibble joins and the difference
// metrics of table 1 and the metric table. Every kernel here is reached
// through its slot (line::..., metric::...); the names carry the variant.
#include <cstdint>

// Portable kernels.
void* FillBytes_c(void* destination, int value, int count);
void FillWords_c(void* destination, int value, int count);
void* CopyBytes_c(void* destination, const void* source, int count);
void* CopyWords_c(void* destination, const void* source, int count);
// Depth changes in whole groups of 8 samples: ((count - 1) / 8 + 1) * 8
// samples for a positive count; the result is past the last group.
void* BytesToWords_c(void* destination, const void* source, int count);
void* Bytes8To12_c(void* destination, const void* source, int count);
void* Words12To8_c(void* destination, const void* source, int count);
void* Words12To16_c(void* destination, const void* source, int count);
void* Words16To12_c(void* destination, const void* source, int count);
void* Words16To8_c(void* destination, const void* source, int count);
// Byte count; whole 4-byte groups.
void SwapBytePairs_c(const void* source, void* destination, int count);
void JoinNibbles16_c(const void* mainLuma, const void* nibbles, const void* mainChroma, int count,
                     void* luma, void* cb, void* cr);
void JoinNibbles8_c(const void* mainLuma, const void* nibbles, const void* mainChroma, int count,
                    void* luma, void* cb, void* cr);
void SplitSemiPlanar8_c(const void* mainLuma, const void* nibbles, const void* mainChroma,
                        int count, void* luma, void* cb, void* cr);
void NoOpKernel_c();

uint64_t LineSsd8(const uint8_t* a, const uint8_t* b, int count);
uint64_t LineSsd16(const uint16_t* a, const uint16_t* b, int count);
uint16_t LineMaxDiff8(const uint8_t* a, const uint8_t* b, int count);
uint16_t LineMaxDiff16(const uint16_t* a, const uint16_t* b, int count);
double PlaneMse8_c(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
double PlaneMse16_c(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
uint16_t PlaneMaxDiff8_c(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
uint16_t PlaneMaxDiff16_c(const void* a, int width, int rows, int pitchA, const void* b,
                          int pitchB);

// Vector variants (basic_sse2.cpp, basic_avx2.cpp).
void* CopyBytes_sse2(void* destination, const void* source, int count);
// Count a multiple of 4, destination 4-byte aligned.
void* StreamCopyBytes_sse2(void* destination, const void* source, int count);
// 12-bit input only (0..4095): above that the 16-bit lane sum wraps.
void* Words12To8_sse2(void* destination, const void* source, int count);
void* Words12To8_avx2(void* destination, const void* source, int count);
void SwapBytePairs_sse2(const void* source, void* destination, int count);
// The difference metrics (metric_sse41.cpp, metric_avx2.cpp): the portable
// results exactly, any width and pitch.
double PlaneMse8_sse41(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
double PlaneMse16_sse41(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
uint16_t PlaneMaxDiff8_sse41(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
uint16_t PlaneMaxDiff16_sse41(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
double PlaneMse8_avx2(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
double PlaneMse16_avx2(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
uint16_t PlaneMaxDiff8_avx2(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);
uint16_t PlaneMaxDiff16_avx2(const void* a, int width, int rows, int pitchA, const void* b, int pitchB);

// Fills through slots 4 and 5, so an installed variant is used.
void* FillBytesViaTable(void* destination, int value, int count);
void FillWordsViaTable(void* destination, int value, int count);
// Any destination and count through the streaming-copy slot (6): for a
// destination another thread or process reads later, which this core's
// cache would only delay. The stores are ordered before the caller's next
// ones, so a flag set after the copy hands over complete bytes.
void* StreamCopyViaTable(void* destination, const void* source, int count);

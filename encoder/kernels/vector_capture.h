#pragma once
// SSE2 capture-format kernels (capture_sse2.cpp), installed in table 1 slots
// 43 to 46 and 51 with the arguments of the portable kernels. Slots 43, 46
// and 51 work in whole steps of 16 pixels and give the portable pictures;
// 44 and 45 split 32 pixels per step and resize with fixed-ratio resamplers
// of their own (2:1, 8:5, 3:2, 4:3, otherwise and always from 720 a cubic
// resampler with ResampleLine8's positions), so their pictures differ. The
// scaled forms have no standard-definition path and leave destination rows
// without source rows unwritten.
#include <cstdint>

void UyvyRowsTo420_sse2(const uint8_t* source, int width, int secondLineOffset, uint8_t* y, uint8_t* cb, uint8_t* cr);
void UyvyTo420Scaled_sse2(const uint8_t* source, int sourceWidth, int sourceRows, int sourcePitch, uint8_t* y,
                          uint8_t* cb, uint8_t* cr, int destinationWidth, int destinationRows);
void UyvyTo422Scaled_sse2(const uint8_t* source, int sourceWidth, int sourceRows, int sourcePitch, uint8_t* y,
                          uint8_t* cb, uint8_t* cr, int destinationWidth, int destinationRows);
void UyvyTo420RowInterleaved_sse2(const uint8_t* source, int sourceWidth, int sourceRows, int sourcePitch, uint8_t* y,
                                  uint8_t* cb, uint8_t* cr, int destinationWidth, int destinationRows);
void RowInterleaved420ToYuy2_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourcePitch, int,
                                  uint8_t* destination, int width, int rows, int destinationPitch);

#pragma once
// Line resampling kernels of the resampling table. Each comes as Name_c for
// 8-bit samples (results limited to 0..255) and Name16_c for 12-bit samples in
// 16-bit words (0..4095). Horizontal kernels take (destination, destination
// length, source, source length) and return just past the last sample
// written; vertical kernels take their input lines, the output line and the
// count.
#include <cstdint>

#include "encoder/kernels/kernel_types.h"

#define QV_RESAMPLE_PAIR(name)                                                                 \
    void* name##_c(void*, int, const void*, int);                                             \
    void* name##16_c(void*, int, const void*, int);
QV_RESAMPLE_PAIR(ResampleCopy)
QV_RESAMPLE_PAIR(ResampleNearest)
QV_RESAMPLE_PAIR(Double4Tap)
QV_RESAMPLE_PAIR(Double4TapLimited)
QV_RESAMPLE_PAIR(DoubleLinear)
QV_RESAMPLE_PAIR(Up3To4)
QV_RESAMPLE_PAIR(Up2To3)
QV_RESAMPLE_PAIR(Down16To15)
QV_RESAMPLE_PAIR(Down32To15)
QV_RESAMPLE_PAIR(Down3To2)
#undef QV_RESAMPLE_PAIR

void LineRepeat_c(const void*, const void*, void*, int);
void LineRepeat16_c(const void*, const void*, void*, int);
void Interpolate4Lines_c(const void*, const void*, const void*, const void*, void*, int);
void Interpolate4Lines16_c(const void*, const void*, const void*, const void*, void*, int);
void Interpolate4LinesLimited_c(const void*, const void*, const void*, const void*, void*, int);
void Interpolate4LinesLimited16_c(const void*, const void*, const void*, const void*, void*, int);
void Interpolate6Lines_c(const void*, const void*, const void*, const void*, const void*,
                         const void*, void*, int);
void Interpolate6Lines16_c(const void*, const void*, const void*, const void*, const void*,
                           const void*, void*, int);
void Blend2Lines_c(const void*, int, const void*, int, void*, int);
void Blend2Lines16_c(const void*, int, const void*, int, void*, int);
void* CubicWithTables_c(const void*, int, void*, int, const int32_t*, const int32_t*,
                        const int32_t*, const int32_t*);
void* CubicWithTables16_c(const void*, int, void*, int, const int32_t*, const int32_t*,
                          const int32_t*, const int32_t*);

// Vector variants (same arguments). The 8-bit ones give the portable
// samples; the 16-bit ones form the half-sample filter from rounded averages
// and may differ from the portable result by one code.
void* Double4Tap_sse41(void*, int, const void*, int);
void* Double4TapLimited_sse41(void*, int, const void*, int);
void* Double4Tap16_ssse3(void*, int, const void*, int);
void* Double4TapLimited16_ssse3(void*, int, const void*, int);
void Interpolate4Lines_sse41(const void*, const void*, const void*, const void*, void*, int);
void Interpolate4LinesLimited_sse41(const void*, const void*, const void*, const void*, void*, int);
void Interpolate4Lines16_sse3(const void*, const void*, const void*, const void*, void*, int);
void Interpolate4LinesLimited16_sse3(const void*, const void*, const void*, const void*, void*,
                                     int);
// Two-line blends (resample_sse41.cpp, resample_avx2.cpp): the portable
// samples exactly for any weights.
void Blend2Lines_sse41(const void*, int, const void*, int, void*, int);
void Blend2Lines16_sse41(const void*, int, const void*, int, void*, int);
void Blend2Lines_avx2(const void*, int, const void*, int, void*, int);
void Blend2Lines16_avx2(const void*, int, const void*, int, void*, int);
// 2-to-3 upscaling of 8-bit lines (resample_sse41.cpp, resample_avx2.cpp): the
// portable samples.
void* Up2To3_sse41(void*, int, const void*, int);
void* Up2To3_avx2(void*, int, const void*, int);
// Nearest-sample resamplers (resample_avx2.cpp): the portable samples; steps
// above 2 take the portable kernel.
void* ResampleNearest_avx2(void*, int, const void*, int);
void* ResampleNearest16_avx2(void*, int, const void*, int);

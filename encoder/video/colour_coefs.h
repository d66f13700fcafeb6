#pragma once
// Coefficient records into which the RGB/YCbCr, level-map and look-up line
// kernels of kernel table 2 turn a conversion description at set-up. These
// are the portable kernels' layouts; the vector variants keep states of
// their own, so a state is only ever handed back to the kernel that built it.
#include <cstdint>

#include "encoder/video/colour_science.h"

struct RgbToYuvCoefs {
    float coef[9];  // rows Y, Cb, Cr; each in the input order G, B, R
    float lumaOffset;
    int32_t chromaMid;
    int32_t chromaClampLow;
    int32_t chromaClampHigh;
    int32_t lumaClampLow;
    int32_t lumaClampHigh;
};
static_assert(sizeof(RgbToYuvCoefs) == 60);

struct YuvToRgbCoefs {
    float lumaGain;
    float crToR;
    float cbToG;
    float crToG;
    float cbToB;
    float offset;
    int32_t chromaMid;
    int32_t clampLow;
    int32_t clampHigh;
};
static_assert(sizeof(YuvToRgbCoefs) == 36);

struct LevelMapCoefs {
    int32_t clampHigh;
    int32_t clampLow;
    float offset;
    float scale;
};
static_assert(sizeof(LevelMapCoefs) == 16);

// A level mapping: the input code range, then the output code range. The
// three-plane level maps take two of these one after another, luma first.
struct LevelRangeDesc {
    CodeRange input;
    CodeRange output;
};

RgbToYuvCoefs* MakeRgbToYuvCoefs(RgbToYuvCoefs* record, const ColourConversionDesc* desc);
YuvToRgbCoefs* MakeYuvToRgbCoefs(YuvToRgbCoefs* record, const ColourConversionDesc* desc);
LevelMapCoefs* MakeLevelMapCoefs(LevelMapCoefs* record, const LevelRangeDesc* desc);

// Shared by the portable and the vector set-ups: the row scales and the
// level-map scale, formed in the precision the records are defined in.
double RgbToYuvLumaScale(const ColourConversionDesc* desc);
double RgbToYuvChromaScale(const ColourConversionDesc* desc);
float LevelMapScale(const LevelRangeDesc* desc);
// Output low minus input low times the scale, plus a nudge, in double.
float LevelMapOffset(const LevelRangeDesc* desc, float scale, double nudge);

/*
 * Declares per-value transfer curves that share two signatures, so that one pointer in a
 * CurveEncoder or CurveDecoder can stand for whichever curve is in use. A record is filled through
 * Init and then handed to EncodeLinear or DecodeCode, one value at a time. Matrix work goes
 * through ColourConversionDesc, which carries the 3x3 coefficients together with the code ranges
 * of both sides. Primaries go in as plain xy pairs and come out as matrices written to storage the
 * caller owns.
 */
#pragma once
// Colour arithmetic of the video path: transfer curves and their encoder and
// decoder records, code ranges, luma weights, RGB<->YCbCr matrices, colour
// primaries with the RGB<->XYZ<->LMS matrices, and the HLG system gamma.
#include <cstdint>

#include "encoder/video/matrix.h"

// Chromaticities are CIE 1931 xy pairs, which leave z implied as 1 - x - y and say nothing of
// luminance. The D65 white of BT.709, for example, is x 0.3127 and y 0.3290, so z is 0.3583.
struct ColourPrimaries {
    double whiteX, whiteY;
    double redX, redY;
    double greenX, greenY;
    double blueX, blueY;
};

struct CodeRange {
    int32_t low;
    int32_t high;
    int32_t clampLow;
    int32_t clampHigh;
    int32_t bits;
    int32_t rangeKind;  // 1 narrow, anything else full
};

struct ColourConversionDesc {
    float matrix[3][3];
    CodeRange lumaRange;
    CodeRange chromaRange;
    CodeRange rgbRange;
    int32_t space;
};

// Curve functions take (light or code, span, peak).
using CurveEncodeFn = int (*)(double x, int span, double peak);
using CurveDecodeFn = double (*)(int code, int span, double peak);

// A default-constructed record has a null curve and a span of 0, so it describes no transfer; Init
// has to run before the record is passed to EncodeLinear.
struct CurveEncoder {
    CurveEncodeFn curve = nullptr;
    double peak = 0.0;
    int32_t offset = 0;
    int32_t span = 0;
    static void Init(CurveEncoder* encoder, int transfer, int bits, int rangeKind);
};

struct CurveDecoder {
    CurveDecodeFn curve = nullptr;
    double peak = 0.0;
    int32_t offset = 0;
    int32_t span = 0;
    static void Init(CurveDecoder* decoder, int transfer, int bits, int rangeKind);
};

// Pure power curves.
int PowerEncode20(double x, int span, double peak);
int PowerEncode22(double x, int span, double peak);
int PowerEncode24(double x, int span, double peak);
int PowerEncode26(double x, int span, double peak);
double PowerDecode20(int code, int span, double peak);
double PowerDecode22(int code, int span, double peak);
double PowerDecode24(int code, int span, double peak);
double PowerDecode26(int code, int span, double peak);

double Bt709Oetf(double l);
double Bt709InverseOetf(double v);
int Bt709Encode(double x, int span, double peak);
double Bt709Decode(int code, int span, double peak);

double SrgbOetf(double l);
double SrgbInverseOetf(double v);
int SrgbEncode(double x, int span, double peak);
double SrgbDecode(int code, int span, double peak);

double PqInverseEotf(double y);
double PqEotf(double e);
int PqCodeValue(double x, int span, double peak);
double PqDecode(int code, int span, double peak);

double HlgOetf(double e);
double HlgInverseOetf(double e);
int HlgEncode(double x, int span, double peak);
double HlgDecode(int code, int span, double peak);
double HlgSystemGamma(double lw);
void HlgOotf(int r, int g, int b, int topCode, double lb, double lw, double* outR, double* outG, double* outB);

int HalfFloatEncode(double x, int span, double peak);
double HalfFloatDecode(int code, int span, double peak);
uint16_t FloatToHalf(float f);
float HalfToFloat(uint16_t h);

int EncodeLinear(const CurveEncoder* encoder, double x);
double DecodeCode(const CurveDecoder* decoder, int code);

void LumaCodeRange(CodeRange* range, int bits, int rangeKind, int limitBits, bool clamp);
void ChromaCodeRange(CodeRange* range, int bits, int rangeKind, int limitBits, bool clamp);

// Luma weights of a colour space's weight group.
int SpaceWeightGroup(int space);
void SpaceLumaWeights(int space, double* kb, double* kr);

// Success is reported through the return value, so check it before reading desc. The record has no
// direction field: the caller has to remember which of the two builders filled it.
bool BuildYuvToRgbMatrix(ColourConversionDesc* desc, int yuvBits, int yuvLimitBits, int yuvRangeKind, int space,
                         int rgbBits, int rgbLimitBits, int rgbRangeKind, bool scale);
bool BuildRgbToYuvMatrix(ColourConversionDesc* desc, int rgbBits, int rgbLimitBits, int rgbRangeKind, int yuvBits,
                         int yuvLimitBits, int yuvRangeKind, int space, bool scale);

int SpaceMatrixSupport(int space);
const ColourPrimaries& PrimariesOf(int space);
int FindColourPrimaries(const ColourPrimaries& primaries);

extern const double kXyzToLms[3][3];

void RgbToXyzMatrix(const ColourPrimaries& primaries, Matrix& out);
void XyzToRgbMatrix(const ColourPrimaries& primaries, Matrix& out);
// The array parameter decays to a pointer, so the compiler does not check its length: pass storage
// for nine floats.
void RgbToRgbMatrix(const ColourPrimaries& source, const ColourPrimaries& target, float out[9]);
void RgbToLmsMatrix(const ColourPrimaries& primaries, float out[9]);
void StoreRgbToXyzMatrix(const ColourPrimaries& primaries, float out[9]);
void MatrixToGbrOrder(const float in[9], float out[9]);

uint32_t ParseHexColour(const char* text);
void LogColourMatrix(const float m[9]);
void NamedColourMatrices();

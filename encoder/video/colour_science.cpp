/*
 * Converts between linear light and code values, and builds the matrices between YCbCr, RGB, XYZ
 * and LMS. CurveEncoder::Init and CurveDecoder::Init choose a curve, its peak and a code span;
 * EncodeLinear and DecodeCode then run that choice, so Init has to come first. Apart from the
 * half-float pair, the curves work on light divided by peak and codes divided by span, which keeps
 * bit depth and range out of the formulas. The XYZ, LMS and RGB-to-RGB matrices all start from a
 * chromaticity set, while the YCbCr ones come from luma weights and code ranges.
 */
#include "encoder/video/colour_science.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/video/video_format.h"

namespace {

// Nearest integer, halves away from zero. Out-of-range and NaN values are
// pinned so that no float-to-int conversion is undefined.
int RoundToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(std::lround(v));
}

// Keeps std::pow and std::sqrt away from negative arguments, which would give NaN. NaN itself
// becomes 0 too, because the comparison fails.
double NonNegative(double v) { return v > 0.0 ? v : 0.0; }

// Light is limited to 0..peak first, so the code stays within 0..span. With gamma 2.0, peak 100
// and span 255, light 25 becomes 0.25, its root 0.5 gives 127.5, and rounding yields 128.
int PowerEncode(double x, int span, double peak, double gamma) {
    double l = (x < peak ? x : peak) / peak;
    return RoundToInt(std::pow(NonNegative(l), 1.0 / gamma) * span);
}

double PowerDecode(int code, int span, double peak, double gamma) {
    double c = code < span ? code : span;
    return std::pow(NonNegative(c / span), gamma) * peak;
}

// The constants satisfy C1 = C3 - C2 + 1, so full light makes the PQ fraction 19.6875 / 19.6875 =
// 1 and the peak lands on the top code.
constexpr double kPqM1 = 0.1593017578125;
constexpr double kPqM2 = 78.84375;
constexpr double kPqC1 = 0.8359375;
constexpr double kPqC2 = 18.8515625;
constexpr double kPqC3 = 18.6875;

// B equals 1 - 4 * A. Together with K this makes the logarithmic branch start at 0.5 for light
// 1/12, exactly where the square root branch ends.
constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 0.28466892;
// Formed once from 4a, as the reference does, rather than written out.
const double kHlgK = 0.5 - kHlgA * std::log(0.71533108);

// Indexed by colour space; the values are x, y pairs for white, red, green and blue. Row 0 stands
// for unknown primaries. Rows 4, 8 and 9 repeat rows 3, 1 and 7, so a search by value finds only
// the lower index of such a pair.
const ColourPrimaries kPrimaries[10] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06},
    {0.3127, 0.329, 0.63, 0.34, 0.31, 0.595, 0.155, 0.07},
    {0.3127, 0.329, 0.708, 0.292, 0.17, 0.797, 0.131, 0.046},
    {0.3127, 0.329, 0.708, 0.292, 0.17, 0.797, 0.131, 0.046},
    {0.3127, 0.329, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06},
    {0.314, 0.351, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06},
    {1.0 / 3, 1.0 / 3, 1, 0, 0, 1, 0, 0},
    {0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06},
    {1.0 / 3, 1.0 / 3, 1, 0, 0, 1, 0, 0},
};

int Pow2(int e) { return e >= 0 && e < 31 ? 1 << e : 0; }

// 2^(bits - 8) times a factor, for depths below 8 as well.
int ScaledCode(int factor, int bits) { return bits >= 8 ? factor << (bits - 8) : factor >> (8 - bits); }

// Gives the white's XYZ scaled to Y = 1. For x 0.3127 and y 0.329 that is about 0.9505, 1 and
// 1.0891.
void WhitePoint(const ColourPrimaries& p, Matrix& w) {
    w.SetZero(3, 1);
    if (p.whiteY == 0.0) return;  // unknown primaries: no white, zero matrices
    w.At(0, 0) = p.whiteX / p.whiteY;
    w.At(1, 0) = 1.0;
    w.At(2, 0) = (1.0 - p.whiteX - p.whiteY) / p.whiteY;
}

void PrimariesMatrix(const ColourPrimaries& p, Matrix& m) {
    const double xy[3][2] = {{p.redX, p.redY}, {p.greenX, p.greenY}, {p.blueX, p.blueY}};
    m.SetZero(3, 3);
    for (int i = 0; i < 3; ++i) {
        m.At(i, 0) = xy[i][0];
        m.At(i, 1) = xy[i][1];
        m.At(i, 2) = 1.0 - xy[i][0] - xy[i][1];
    }
    // The loop writes one primary per row; after transposing, each column is a primary, so the
    // matrix can multiply an RGB column vector.
    m.Transpose();
}

}  // namespace

int PowerEncode20(double x, int span, double peak) { return PowerEncode(x, span, peak, 2.0); }
int PowerEncode22(double x, int span, double peak) { return PowerEncode(x, span, peak, 2.2); }
int PowerEncode24(double x, int span, double peak) { return PowerEncode(x, span, peak, 2.4); }
int PowerEncode26(double x, int span, double peak) { return PowerEncode(x, span, peak, 2.6); }
double PowerDecode20(int code, int span, double peak) { return PowerDecode(code, span, peak, 2.0); }
double PowerDecode22(int code, int span, double peak) { return PowerDecode(code, span, peak, 2.2); }
double PowerDecode24(int code, int span, double peak) { return PowerDecode(code, span, peak, 2.4); }
double PowerDecode26(int code, int span, double peak) { return PowerDecode(code, span, peak, 2.6); }

// The long constants make the two pieces meet: 4.5 * 0.018053968510807 is the threshold
// Bt709InverseOetf tests. Nothing is clipped here, so light above peak encodes beyond the span.
double Bt709Oetf(double l) {
    if (l < 0.018053968510807) return 4.5 * l;
    return 1.09929682680944 * std::pow(l, 0.45) - 0.09929682680944008;
}

double Bt709InverseOetf(double v) {
    if (v < 0.08124285829863151) return v / 4.5;
    return std::pow((v + 0.09929682680944008) / 1.09929682680944, 1.0 / 0.45);
}

int Bt709Encode(double x, int span, double peak) { return RoundToInt(Bt709Oetf(x / peak) * span); }
double Bt709Decode(int code, int span, double peak) { return Bt709InverseOetf(static_cast<double>(code) / span) * peak; }

double SrgbOetf(double l) {
    if (l <= 0.0031308) return 12.92 * l;
    return 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

double SrgbInverseOetf(double v) {
    if (v <= 0.040449936) return v / 12.92;
    return std::pow((v + 0.055) / 1.055, 2.4);
}

int SrgbEncode(double x, int span, double peak) { return RoundToInt(SrgbOetf(x / peak) * span); }
double SrgbDecode(int code, int span, double peak) { return SrgbInverseOetf(static_cast<double>(code) / span) * peak; }

// Takes light as a fraction of the peak. Light 100 of 10000 gives about 0.508, which PqCodeValue
// turns into 520 for a span of 1023.
double PqInverseEotf(double y) {
    double p = std::pow(NonNegative(y), kPqM1);
    return std::pow((kPqC1 + kPqC2 * p) / (1.0 + kPqC3 * p), kPqM2);
}

double PqEotf(double e) {
    double p = std::pow(NonNegative(e), 1.0 / kPqM2);
    // At or below C1 the numerator would be zero or negative, and a fractional power of a negative
    // number is NaN, so such signals decode as black.
    if (!(p > kPqC1)) return 0.0;
    return std::pow((p - kPqC1) / (kPqC2 - kPqC3 * p), 1.0 / kPqM1);
}

int PqCodeValue(double x, int span, double peak) { return RoundToInt(PqInverseEotf(x / peak) * span); }
double PqDecode(int code, int span, double peak) { return PqEotf(static_cast<double>(code) / span) * peak; }

double HlgOetf(double e) {
    if (e <= 1.0 / 12) return std::sqrt(3.0 * NonNegative(e));
    return kHlgA * std::log(12.0 * e - kHlgB) + kHlgK;
}

double HlgInverseOetf(double e) {
    if (e <= 0.5) return e * e / 3.0;
    return (std::exp((e - kHlgK) / kHlgA) + kHlgB) / 12.0;
}

int HlgEncode(double x, int span, double peak) {
    double l = (x < peak ? x : peak) / peak;
    return RoundToInt(HlgOetf(l) * span);
}

double HlgDecode(int code, int span, double peak) { return HlgInverseOetf(static_cast<double>(code) / span) * peak; }

double HlgSystemGamma(double lw) { return lw > 1000.0 ? 1.2 + 0.42 * std::log10(lw / 1000.0) : 1.2; }

// The three signals go back to scene light, and one common factor taken from their weighted
// luminance scales them, which keeps their ratios. The weights add up to 1, so three top codes
// give exactly lw, while three zeros give lb. Each output pointer may be null, but topCode must
// not be 0.
void HlgOotf(int r, int g, int b, int topCode, double lb, double lw, double* outR, double* outG, double* outB) {
    double er = HlgInverseOetf(static_cast<double>(r) / topCode);
    double eg = HlgInverseOetf(static_cast<double>(g) / topCode);
    double eb = HlgInverseOetf(static_cast<double>(b) / topCode);
    double gamma = HlgSystemGamma(lw);
    double ys = 0.2627 * er + 0.678 * eg + 0.0593 * eb;
    double scale = std::pow(ys, gamma - 1.0) * (lw - lb);
    if (outR) *outR = scale * er + lb;
    if (outG) *outG = scale * eg + lb;
    if (outB) *outB = scale * eb + lb;
}

uint16_t FloatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000u;
    uint32_t mag = x & 0x7FFFFFFFu;
    if (mag > 0x7F800000u) return static_cast<uint16_t>(sign | 0x7E00u);  // NaN
    if (mag >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00u);  // rounds past 65504: infinity
    if (mag < 0x38800000u) {
        // Subnormal half (or zero): shift the full mantissa into place and
        // round to nearest even.
        if (mag < 0x33000000u) return static_cast<uint16_t>(sign);
        uint32_t e = mag >> 23;
        uint32_t m = (mag & 0x7FFFFFu) | 0x800000u;
        // The shift runs from 14 just below the normal range to 24 at the smallest value that gets
        // here. For 2^-24 the exponent field is 103, the shift 23 and the result 1, the smallest
        // subnormal half.
        uint32_t shift = 126 - e;  // 14 + (112 - e) ... to a 10-bit field
        uint32_t half = m >> shift;
        uint32_t rest = m & ((1u << shift) - 1);
        uint32_t mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    // Moves the exponent bias from 127 to 15 by taking off 112: 1.0 is 0x3F800000, and 0x1FC00 -
    // 0x1C000 gives 0x3C00. A carry from the rounding below may run into the exponent, which
    // correctly yields the next power of two.
    uint32_t h = ((mag >> 13) - (112u << 10));
    uint32_t rest = mag & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1))) ++h;
    return static_cast<uint16_t>(sign | h);
}

float HalfToFloat(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t e = (h >> 10) & 0x1Fu;
    uint32_t m = h & 0x3FFu;
    uint32_t x;
    if (e == 0) {
        if (m == 0) {
            x = sign;
        } else {
            int shift = 0;
            // Shifts a subnormal up until its leading bit reaches the implicit position; m is not
            // zero, so the loop ends. For m = 1 it takes 10 steps and the exponent becomes 103,
            // that is 2^-24.
            while (!(m & 0x400u)) {
                m <<= 1;
                ++shift;
            }
            m &= 0x3FFu;
            x = sign | (static_cast<uint32_t>(113 - shift) << 23) | (m << 13);
        }
    } else if (e == 31) {
        x = sign | 0x7F800000u | (m << 13);
    } else {
        x = sign | ((e + 112) << 23) | (m << 13);
    }
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

// The result is the half's bit pattern, not a scaled code, so span plays no part and peak is only
// an upper limit. Light 1.0 returns 0x3C00.
int HalfFloatEncode(double x, int span, double peak) {
    double v = x < peak ? x : peak;
    return FloatToHalf(static_cast<float>(v));
}

double HalfFloatDecode(int code, int span, double peak) {
    uint16_t h = static_cast<uint16_t>(code);
    if ((h & 0x7FFFu) > 0x7C00u) h = 0x7E00u;
    return HalfToFloat(h);
}

namespace {

struct CurveChoice {
    CurveEncodeFn encode;
    CurveDecodeFn decode;
    double peak;
};

// Encoder and decoder are chosen together with one peak so that they stay inverse to each other. A
// transfer outside 0 to 6, negative ones included, gets the half-float pair.
CurveChoice ChooseCurve(int transfer) {
    switch (static_cast<unsigned>(transfer)) {
        case 0: return {PowerEncode24, PowerDecode24, 100};
        case 1: return {PowerEncode24, PowerDecode24, 1000};
        case 2: return {PqCodeValue, PqDecode, 10000};
        case 3: return {HlgEncode, HlgDecode, 1000};
        case 4: return {PowerEncode22, PowerDecode22, 100};
        case 5: return {PowerEncode24, PowerDecode24, 100};
        case 6: return {PowerEncode26, PowerDecode26, 100};
        default: return {HalfFloatEncode, HalfFloatDecode, 16383};
    }
}

void CodeSpan(int bits, int rangeKind, int32_t* offset, int32_t* span) {
    if (rangeKind == 1) {
        *offset = ScaledCode(16, bits);
        *span = ScaledCode(219, bits);
    } else {
        *offset = 0;
        *span = Pow2(bits) - 1;
    }
}

}  // namespace

void CurveEncoder::Init(CurveEncoder* encoder, int transfer, int bits, int rangeKind) {
    if (!encoder) return;
    CurveChoice c = ChooseCurve(transfer);
    encoder->curve = c.encode;
    encoder->peak = c.peak;
    CodeSpan(bits, rangeKind, &encoder->offset, &encoder->span);
}

void CurveDecoder::Init(CurveDecoder* decoder, int transfer, int bits, int rangeKind) {
    if (!decoder) return;
    CurveChoice c = ChooseCurve(transfer);
    decoder->curve = c.decode;
    decoder->peak = c.peak;
    CodeSpan(bits, rangeKind, &decoder->offset, &decoder->span);
}

// For PQ at 10 bits narrow, offset is 64 and span 876, so light 100 encodes as 445 + 64 = 509.
int EncodeLinear(const CurveEncoder* encoder, double x) {
    if (!encoder || !encoder->curve) return 0;
    return encoder->curve(x, encoder->span, encoder->peak) + encoder->offset;
}

double DecodeCode(const CurveDecoder* decoder, int code) {
    if (!decoder || !decoder->curve) return 0.0;
    // Codes below the offset decode as 0 and codes past the span as its top, since some curves do
    // not limit their input. At 10 bits narrow, code 40 becomes 0 and code 1000 becomes 876.
    int d = code < decoder->offset ? 0 : code - decoder->offset;
    if (d > decoder->span) d = decoder->span;
    return decoder->curve(d, decoder->span, decoder->peak);
}

namespace {

void CodeRangeOf(CodeRange* range, int bits, int rangeKind, int limitBits, bool clamp, bool chroma) {
    if (!range) return;
    if (rangeKind == 1) {
        range->low = ScaledCode(16, bits);
        range->high = ScaledCode(chroma ? 240 : 235, bits);
        // The clamp limits are wider than the nominal range: 10-bit luma is 64..940, yet values
        // from 4 to 1019 may pass, leaving room for overshoot.
        if (clamp) {
            range->clampLow = ScaledCode(1, bits);
            range->clampHigh = Pow2(bits) - ScaledCode(1, bits) - 1;
        } else {
            range->clampLow = range->low;
            range->clampHigh = range->high;
        }
    } else {
        // A limit below the depth keeps only multiples of a step: limit 8 in 10 bits has step 4
        // and top code 255 * 4 = 1020. Chroma then starts at 4 rather than 0, which puts its
        // middle at exactly 512. A limit of 0 or above the depth is ignored.
        int e = (limitBits != 0 && limitBits <= bits) ? limitBits : bits;
        int step = Pow2(bits - e);
        range->high = range->clampHigh = (Pow2(e) - 1) * step;
        range->clampLow = 0;
        range->low = chroma ? step : 0;
    }
    range->bits = bits;
    range->rangeKind = rangeKind;
}

}  // namespace

void LumaCodeRange(CodeRange* range, int bits, int rangeKind, int limitBits, bool clamp) {
    CodeRangeOf(range, bits, rangeKind, limitBits, clamp, false);
}

void ChromaCodeRange(CodeRange* range, int bits, int rangeKind, int limitBits, bool clamp) {
    CodeRangeOf(range, bits, rangeKind, limitBits, clamp, true);
}

int SpaceWeightGroup(int space) {
    switch (space) {
        case 1:
        case 8: return 1;
        case 2: return 2;
        case 3:
        case 5:
        case 6: return 3;
        default: return 0;
    }
}

void SpaceLumaWeights(int space, double* kb, double* kr) {
    switch (SpaceWeightGroup(space)) {
        case 2: *kb = 0.114, *kr = 0.299; break;
        case 3: *kb = 0.0593, *kr = 0.2627; break;
        default: *kb = 0.0722, *kr = 0.2126; break;
    }
}

int SpaceMatrixSupport(int space) {
    switch (space) {
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 8: return 0;
        case 7: return 1;
        case 4:
        case 9: return 2;
        default: return 3;
    }
}

bool BuildYuvToRgbMatrix(ColourConversionDesc* desc, int yuvBits, int yuvLimitBits, int yuvRangeKind, int space,
                         int rgbBits, int rgbLimitBits, int rgbRangeKind, bool scale) {
    // Has to come before the support check, which would refuse space 0. Both that check and the
    // null test precede the first write, so a failed call leaves desc unchanged.
    if (space == 0) space = 1;
    if (SpaceMatrixSupport(space) != 0) {
        LogPrint(5, AppTimeMs(), "CSPC", "Incorrect input space %s", VideoSpaceName(space));
        return false;
    }
    if (!desc) return false;
    LumaCodeRange(&desc->lumaRange, yuvBits, yuvRangeKind, yuvLimitBits, true);
    ChromaCodeRange(&desc->chromaRange, yuvBits, yuvRangeKind, yuvLimitBits, true);
    LumaCodeRange(&desc->rgbRange, rgbBits, rgbRangeKind, rgbLimitBits, true);
    desc->space = space;
    double kb, kr;
    SpaceLumaWeights(space, &kb, &kr);
    double t = 1.0, s = 1.0;
    if (scale) {
        double rgbSpan = desc->rgbRange.high - desc->rgbRange.low;
        t = rgbSpan / (desc->lumaRange.high - desc->lumaRange.low);
        s = rgbSpan / (desc->chromaRange.high - desc->chromaRange.low);
    }
    double kg = 1.0 - kb - kr;
    // Rows give R, G and B from the columns Y, Cb and Cr; offsets are not included, only the
    // ranges in desc record them. `t` and `s` stretch luma and chroma separately: 8-bit narrow
    // YCbCr to full RGB has t = 255 / 219 and s = 255 / 224, so with Rec.709 weights red takes
    // 1.5748 * 1.1384, about 1.793, of Cr.
    const double m[3][3] = {
        {t, 0.0, 2.0 * s * (1.0 - kr)},
        {t, -2.0 * s * kb * (1.0 - kb) / kg, -2.0 * s * kr * (1.0 - kr) / kg},
        {t, 2.0 * s * (1.0 - kb), 0.0},
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) desc->matrix[i][j] = static_cast<float>(m[i][j]);
    return true;
}

bool BuildRgbToYuvMatrix(ColourConversionDesc* desc, int rgbBits, int rgbLimitBits, int rgbRangeKind, int yuvBits,
                         int yuvLimitBits, int yuvRangeKind, int space, bool scale) {
    // Builds the opposite direction with the same scaling and inverts it, so the two matrices undo
    // each other up to float rounding. lumaRange and chromaRange still describe the YCbCr side.
    if (!BuildYuvToRgbMatrix(desc, yuvBits, yuvLimitBits, yuvRangeKind, space, rgbBits, rgbLimitBits, rgbRangeKind,
                             scale))
        return false;
    Matrix m, inv;
    m.LoadFloats(3, 3, &desc->matrix[0][0]);
    m.Inverse(inv);
    inv.StoreFloats(&desc->matrix[0][0]);
    return true;
}

const ColourPrimaries& PrimariesOf(int space) {
    unsigned i = static_cast<unsigned>(space);
    return kPrimaries[i <= 9 ? i : 0];
}

int FindColourPrimaries(const ColourPrimaries& p) {
    // Reads the eight values through one pointer, so ColourPrimaries must keep them adjacent and
    // in the table's order. The first row within 0.001 on all eight wins; 0 also means no match.
    const double* a = &p.whiteX;
    for (int i = 0; i < 10; ++i) {
        const double* b = &kPrimaries[i].whiteX;
        bool match = true;
        for (int k = 0; k < 8 && match; ++k) match = std::fabs(a[k] - b[k]) <= 0.001;
        if (match) return i;
    }
    return 0;
}

// Scaled so that the D65 white of the table, XYZ 0.9505, 1, 1.0891, gives about 1 in all three LMS
// channels.
const double kXyzToLms[3][3] = {
    {0.4002, 0.7076, -0.0808},
    {-0.2263, 1.1653, 0.0457},
    {0.0, 0.0, 0.9182},
};

void RgbToXyzMatrix(const ColourPrimaries& primaries, Matrix& out) {
    Matrix p, pInv, w, s, d;
    PrimariesMatrix(primaries, p);
    WhitePoint(primaries, w);
    p.Inverse(pInv);
    // Solves for the amount of each primary that adds up to the white point. Scaling the columns
    // by these amounts makes RGB 1, 1, 1 produce exactly that white.
    s.MultiplyOf(pInv, w);
    s.Diagonal(d);
    out.MultiplyOf(p, d);
}

void XyzToRgbMatrix(const ColourPrimaries& primaries, Matrix& out) {
    Matrix m;
    RgbToXyzMatrix(primaries, m);
    m.Inverse(out);
}

void RgbToRgbMatrix(const ColourPrimaries& source, const ColourPrimaries& target, float out[9]) {
    Matrix toXyz, toRgb, m;
    RgbToXyzMatrix(source, toXyz);
    XyzToRgbMatrix(target, toRgb);
    // The right-hand factor applies first: source RGB to XYZ, then XYZ to target RGB. No white
    // adaptation is made, so with differing whites RGB 1, 1, 1 does not stay 1, 1, 1.
    m.MultiplyOf(toRgb, toXyz);
    m.StoreFloats(out);
}

void RgbToLmsMatrix(const ColourPrimaries& primaries, float out[9]) {
    Matrix toXyz, lms, m;
    RgbToXyzMatrix(primaries, toXyz);
    lms.SetData(3, 3, &kXyzToLms[0][0]);
    m.MultiplyOf(lms, toXyz);
    m.StoreFloats(out);
}

void StoreRgbToXyzMatrix(const ColourPrimaries& primaries, float out[9]) {
    Matrix m;
    RgbToXyzMatrix(primaries, m);
    m.StoreFloats(out);
}

void MatrixToGbrOrder(const float in[9], float out[9]) {
    static const int order[3] = {1, 2, 0};  // G, B, R
    float t[9];
    // Reorders rows and columns alike, so both input and output vectors are G, B, R: out[1], G
    // from B, comes from in[5]. The temporary array lets in and out be the same.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[r * 3 + c] = in[order[r] * 3 + order[c]];
    std::memcpy(out, t, sizeof t);
}

// After '#' the digits are hexadecimal; otherwise base 0 applies, so 0x means hex, a leading 0
// octal, and the rest decimal. Only the low 24 bits are kept: "#80FF0000" gives 0xFF0000. Text
// without a number gives 0.
uint32_t ParseHexColour(const char* text) {
    if (!text) return 0;
    unsigned long long v;
    if (text[0] == '#')
        v = std::strtoull(text + 1, nullptr, 16);
    else
        v = static_cast<unsigned long long>(std::strtoll(text, nullptr, 0));
    return static_cast<uint32_t>(v & 0xFFFFFFu);
}

void LogColourMatrix(const float m[9]) {
    LogPrint(3, AppTimeMs(), "CSPC", "M: %.3f-%.3f-%.3f | %.3f-%.3f-%.3f | %.3f-%.3f-%.3f", m[0], m[1], m[2], m[3], m[4],
             m[5], m[6], m[7], m[8]);
}

// Repeats the steps of RgbToXyzMatrix for Rec.709 instead of calling it, so that the intermediate
// matrices can be printed. A change to that derivation has to be made here as well for the
// printout to match.
void NamedColourMatrices() {
    const ColourPrimaries& rec709 = PrimariesOf(1);
    Matrix p, w, pInv, s, d, toXyz, toRgb, lms, toLms;
    PrimariesMatrix(rec709, p);
    p.Print("XYZ");
    WhitePoint(rec709, w);
    w.Print("NWH");
    p.Inverse(pInv);
    pInv.Print("INV");
    s.MultiplyOf(pInv, w);
    s.Print("WHI");
    s.Diagonal(d);
    d.Print("DIAG");
    toXyz.MultiplyOf(p, d);
    toXyz.Print("rgbXYZ");
    toXyz.Inverse(toRgb);
    toRgb.Print("xyzRGB");
    lms.SetData(3, 3, &kXyzToLms[0][0]);
    lms.Print("xyzLMS");
    toLms.MultiplyOf(lms, toXyz);
    toLms.Print("rgbLMS");
}

/*
 * Turns a conversion description, a matrix plus code ranges, into flat records of floats and clamp
 * limits for the line kernels. Matrix cells are scaled by output span over input span, and the
 * black levels are folded into a single offset. The Make functions return the record pointer they
 * were given, and leave the record untouched when the description is null.
 */
#include "encoder/video/colour_coefs.h"

namespace {

double Span(const CodeRange& r) { return static_cast<double>(r.high) - r.low; }

// A degenerate range (never built by the range functions) scales by 0
// instead of dividing by zero.
double Ratio(double a, double b) { return b != 0.0 ? a / b : 0.0; }

}  // namespace

double RgbToYuvLumaScale(const ColourConversionDesc* d) { return Ratio(Span(d->lumaRange), Span(d->rgbRange)); }

double RgbToYuvChromaScale(const ColourConversionDesc* d) { return Ratio(Span(d->chromaRange), Span(d->rgbRange)); }

RgbToYuvCoefs* MakeRgbToYuvCoefs(RgbToYuvCoefs* c, const ColourConversionDesc* d) {
    if (!c || !d) return c;
    // With RGB 0 to 255 and luma 16 to 235, the luma row scales by 219 / 255, about 0.859.
    const double scale[3] = {RgbToYuvLumaScale(d), RgbToYuvChromaScale(d), RgbToYuvChromaScale(d)};
    // The matrix columns are R, G, B; the kernels take G, B, R.
    static const int column[3] = {1, 2, 0};
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k)
            c->coef[row * 3 + k] = static_cast<float>(d->matrix[row][column[k]] * scale[row]);
    // One offset covers all three inputs, which holds while the luma row sums to 1: RGB low then
    // lands on luma low.
    c->lumaOffset = static_cast<float>(d->lumaRange.low - scale[0] * d->rgbRange.low);
    c->chromaMid = (d->chromaRange.high + d->chromaRange.low) / 2;
    c->chromaClampLow = d->chromaRange.clampLow;
    c->chromaClampHigh = d->chromaRange.clampHigh;
    c->lumaClampLow = d->lumaRange.clampLow;
    c->lumaClampHigh = d->lumaRange.clampHigh;
    return c;
}

YuvToRgbCoefs* MakeYuvToRgbCoefs(YuvToRgbCoefs* c, const ColourConversionDesc* d) {
    if (!c || !d) return c;
    const double rgb = Span(d->rgbRange);
    const double luma = Ratio(rgb, Span(d->lumaRange));
    const double chroma = Ratio(rgb, Span(d->chromaRange));
    // One gain serves R, G and B, so the matrix must give luma the same weight in each row; only
    // cell [0][0] is read.
    c->lumaGain = static_cast<float>(luma * d->matrix[0][0]);
    c->crToR = static_cast<float>(d->matrix[0][2] * chroma);
    c->cbToG = static_cast<float>(d->matrix[1][1] * chroma);
    c->crToG = static_cast<float>(d->matrix[1][2] * chroma);
    c->cbToB = static_cast<float>(d->matrix[2][1] * chroma);
    // Built from the gain already rounded to float, so it has to follow it. Luma 16 to 235 into
    // RGB 0 to 255 with a unit cell gives 0 - 16 * 1.1644, about -18.63.
    c->offset = static_cast<float>(d->rgbRange.low) - static_cast<float>(d->lumaRange.low) * c->lumaGain;
    c->chromaMid = (d->chromaRange.high + d->chromaRange.low) / 2;
    c->clampLow = d->rgbRange.clampLow;
    c->clampHigh = d->rgbRange.clampHigh;
    return c;
}

float LevelMapScale(const LevelRangeDesc* d) {
    const float in = static_cast<float>(d->input.high - d->input.low);
    const float out = static_cast<float>(d->output.high - d->output.low);
    return in != 0.0f ? out / in : 0.0f;
}

float LevelMapOffset(const LevelRangeDesc* d, float scale, double nudge) {
    return static_cast<float>(d->output.low - static_cast<double>(d->input.low) * scale + nudge);
}

LevelMapCoefs* MakeLevelMapCoefs(LevelMapCoefs* c, const LevelRangeDesc* d) {
    if (!c || !d) return c;
    c->clampHigh = d->output.clampHigh;
    c->clampLow = d->output.clampLow;
    c->scale = LevelMapScale(d);
    // The offset depends on the scale, so the scale is stored first.
    c->offset = LevelMapOffset(d, c->scale, 0.01);
    return c;
}

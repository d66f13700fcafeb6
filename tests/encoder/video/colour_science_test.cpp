/*
 * Checks the arithmetic behind colour conversion: transfer curves, half floats, code ranges, YCbCr
 * matrices and primaries. Encoder and decoder records are set up by Init from a transfer, a depth
 * and a range, and then passed to EncodeLinear and DecodeCode. Matrix builders fill a description
 * on success and leave it alone when they refuse a space. Expected values come from published
 * constants or from a second route to the same result, such as a round trip or a product of two
 * matrices.
 */
#include "encoder/video/colour_science.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/log_capture.h"

namespace {

TEST(ColourScience, CurveRecordsByTransferAndRange) {
    CurveEncoder e;
    CurveEncoder::Init(&e, -1, 16, 0);
    EXPECT_EQ(e.curve, &HalfFloatEncode);
    EXPECT_EQ(e.peak, 16383);
    CurveEncoder::Init(&e, 1, 8, 0);
    EXPECT_EQ(e.curve, &PowerEncode24);
    EXPECT_EQ(e.peak, 1000);

    CurveDecoder d;
    CurveDecoder::Init(&d, 0, 10, 1);
    // Narrow 10-bit luma runs from 64 to 940, a span of 876. Code 40 lies below it and decodes to
    // 0, while code 1000 lies above it and decodes to the peak of 100.
    EXPECT_EQ(d.offset, 64);
    EXPECT_EQ(d.span, 876);
    EXPECT_EQ(DecodeCode(&d, 40), 0.0);
    EXPECT_DOUBLE_EQ(DecodeCode(&d, 1000), 100.0);

    CurveEncoder::Init(&e, 0, 8, 1);
    EXPECT_EQ(EncodeLinear(&e, 100), 235);
    // Light above the curve's peak is clamped, so 1000 gives the same narrow white as 100.
    EXPECT_EQ(EncodeLinear(&e, 1000), 235);
    EXPECT_EQ(EncodeLinear(nullptr, 1), 0);
    // A record that never went through Init encodes to 0, as a null one does.
    CurveEncoder none;
    EXPECT_EQ(EncodeLinear(&none, 1), 0);
}

TEST(ColourScience, CurvesRoundTrip) {
    struct Case {
        int transfer;
        int bits;
    } cases[] = {{0, 10}, {2, 12}, {3, 10}, {4, 8}, {6, 12}};
    for (const Case& c : cases) {
        CurveEncoder e;
        CurveDecoder d;
        CurveEncoder::Init(&e, c.transfer, c.bits, 0);
        CurveDecoder::Init(&d, c.transfer, c.bits, 0);
        // A step of 37 samples the code range quickly and, being odd, hits both odd and even
        // codes. Equality is exact, so the encoder's rounding has to undo the decoder's error.
        for (int code = 0; code < (1 << c.bits); code += 37)
            EXPECT_EQ(EncodeLinear(&e, DecodeCode(&d, code)), code) << c.transfer << " " << code;
    }
    EXPECT_NEAR(Bt709InverseOetf(Bt709Oetf(0.5)), 0.5, 1e-12);
    EXPECT_NEAR(SrgbInverseOetf(SrgbOetf(0.2)), 0.2, 1e-12);
    EXPECT_NEAR(PqEotf(PqInverseEotf(0.01)), 0.01, 1e-9);
    EXPECT_EQ(PqEotf(0.0), 0.0);
    EXPECT_NEAR(HlgOetf(1.0), 1.0, 1e-6);
}

TEST(ColourScience, HalfFloatCodes) {
    EXPECT_EQ(HalfFloatEncode(1.0, 0, 16383), 0x3C00);
    EXPECT_EQ(HalfFloatEncode(-2.0, 0, 16383), 0xC000);
    // The input is limited to the peak argument before it is packed, so 1e6 gives the code of
    // 16383.
    EXPECT_EQ(HalfFloatEncode(1e6, 0, 16383), FloatToHalf(16383.0f));
    EXPECT_EQ(FloatToHalf(1.0f + 1.0f / 2048), 0x3C00);  // tie to even
    EXPECT_EQ(FloatToHalf(1.0f + 3.0f / 2048), 0x3C02);
    EXPECT_EQ(FloatToHalf(6.0e-8f), 0x0001);  // subnormal
    // The largest finite half is 65504, so 70000 becomes infinity.
    EXPECT_EQ(FloatToHalf(70000.0f), 0x7C00);
    EXPECT_EQ(HalfFloatDecode(0x3C00, 0, 0), 1.0);
    EXPECT_EQ(HalfFloatDecode(0x0001, 0, 0), std::ldexp(1.0, -24));
    // An exponent of all ones means NaN with a nonzero fraction and infinity with a zero one.
    EXPECT_TRUE(std::isnan(HalfFloatDecode(0x7C01, 0, 0)));
    EXPECT_TRUE(std::isinf(HalfFloatDecode(0x7C00, 0, 0)));
}

TEST(ColourScience, CodeRanges) {
    CodeRange r;
    // Ten significant bits in a 12-bit code are shifted up by 2: the top is 1023 * 4 = 4092, and
    // the lowest chroma code is 1 * 4 = 4.
    LumaCodeRange(&r, 12, 0, 10, true);
    EXPECT_EQ(r.high, 4092);
    EXPECT_EQ(r.clampHigh, 4092);
    EXPECT_EQ(r.low, 0);
    ChromaCodeRange(&r, 12, 0, 10, true);
    EXPECT_EQ(r.low, 4);
    ChromaCodeRange(&r, 8, 0, 0, true);
    EXPECT_EQ(r.low, 1);
    LumaCodeRange(&r, 8, 1, 0, true);
    EXPECT_EQ(r.low, 16);
    EXPECT_EQ(r.high, 235);
    // With the last argument true, narrow range keeps its nominal 16 to 235 but clamps at 1 and
    // 254, leaving room for overshoot. The false case below clamps at the nominal limits
    // themselves.
    EXPECT_EQ(r.clampLow, 1);
    EXPECT_EQ(r.clampHigh, 254);
    ChromaCodeRange(&r, 10, 1, 0, false);
    EXPECT_EQ(r.high, 960);
    EXPECT_EQ(r.clampLow, 64);
    EXPECT_EQ(r.clampHigh, 960);
    EXPECT_EQ(r.bits, 10);
    EXPECT_EQ(r.rangeKind, 1);
}

TEST(ColourScience, YuvToRgbMatrix) {
    ColourConversionDesc d{};
    ASSERT_TRUE(BuildYuvToRgbMatrix(&d, 8, 0, 1, 0, 8, 0, 0, false));
    EXPECT_EQ(d.space, 1);
    EXPECT_FLOAT_EQ(d.matrix[0][0], 1.0f);
    EXPECT_FLOAT_EQ(d.matrix[0][1], 0.0f);
    // Rows are R, G, B and columns Y, Cb, Cr. The Cr weight for red is 2 * (1 - 0.2126) = 1.5748,
    // and the Cb weight for blue is 2 * (1 - 0.0722) = 1.8556.
    EXPECT_FLOAT_EQ(d.matrix[0][2], 1.5748f);
    EXPECT_FLOAT_EQ(d.matrix[2][1], 1.8556f);
    EXPECT_FLOAT_EQ(d.matrix[2][2], 0.0f);
    EXPECT_NEAR(d.matrix[1][1], -0.187324, 1e-5);
    EXPECT_NEAR(d.matrix[1][2], -0.468124, 1e-5);
    EXPECT_EQ(d.lumaRange.low, 16);
    EXPECT_EQ(d.rgbRange.high, 255);

    // Scaled: narrow YCbCr to full RGB stretches luma by 255/219.
    ASSERT_TRUE(BuildYuvToRgbMatrix(&d, 8, 0, 1, 2, 8, 0, 0, true));
    EXPECT_NEAR(d.matrix[0][0], 255.0 / 219, 1e-6);
    // Chroma spans 224 codes where luma spans 219, so its factor is 255/224. Space 2 takes the
    // 0.299 red weight, giving about 1.596.
    EXPECT_NEAR(d.matrix[0][2], 2 * (1 - 0.299) * 255.0 / 224, 1e-5);

    // The RGB-to-YCbCr matrix is the inverse: its Y row holds the weights.
    ASSERT_TRUE(BuildRgbToYuvMatrix(&d, 8, 0, 0, 8, 0, 1, 1, false));
    EXPECT_NEAR(d.matrix[0][0], 0.2126, 1e-6);
    EXPECT_NEAR(d.matrix[0][1], 0.7152, 1e-6);
    EXPECT_NEAR(d.matrix[0][2], 0.0722, 1e-6);
}

TEST(ColourScience, UnsupportedSpacesAreRefused) {
    const struct {
        int space;
        const char* name;
    } cases[] = {{4, "Rec.2100"}, {7, "Native XYZ"}, {9, "Dolby IPT"}, {12, "N/A"}};
    for (const auto& c : cases) {
        LogCapture log;
        ColourConversionDesc d{};
        // A marker value: if it is still there after both calls, the refusals did not write to the
        // description.
        d.space = -5;
        EXPECT_FALSE(BuildYuvToRgbMatrix(&d, 8, 0, 1, c.space, 8, 0, 0, false));
        EXPECT_FALSE(BuildRgbToYuvMatrix(&d, 8, 0, 0, 8, 0, 1, c.space, false));
        EXPECT_EQ(d.space, -5);
        EXPECT_TRUE(log.Contains(std::string("CSPC: Incorrect input space ") + c.name)) << c.space;
    }
    // Spaces 7 and 4 answer nonzero here although both builders refuse them above, so a nonzero
    // answer does not promise that a matrix can be built.
    EXPECT_EQ(SpaceMatrixSupport(7), 1);
    EXPECT_EQ(SpaceMatrixSupport(4), 2);
    EXPECT_EQ(SpaceMatrixSupport(0), 3);
    EXPECT_EQ(SpaceMatrixSupport(8), 0);
}

TEST(ColourScience, PrimariesAndMatrices) {
    EXPECT_EQ(FindColourPrimaries(PrimariesOf(5)), 5);
    // Spaces that share primaries come back as the lower number: 8 as 1, and 4 as 3.
    EXPECT_EQ(FindColourPrimaries(PrimariesOf(8)), 1);
    EXPECT_EQ(FindColourPrimaries(PrimariesOf(4)), 3);
    ColourPrimaries moved = PrimariesOf(5);
    moved.greenX += 0.0015;
    // A shift of 0.0015 in one coordinate is already too far for a match, and 0 stands for no
    // match.
    EXPECT_EQ(FindColourPrimaries(moved), 0);
    // The addresses are compared: an unknown number yields the very entry of space 0.
    EXPECT_EQ(&PrimariesOf(42), &PrimariesOf(0));

    // Rec.709 RGB to XYZ: the Y row is the luma weights, white maps to D65.
    Matrix m;
    RgbToXyzMatrix(PrimariesOf(1), m);
    EXPECT_NEAR(m.At(1, 0), 0.2126, 1e-4);
    EXPECT_NEAR(m.At(1, 1), 0.7152, 1e-4);
    EXPECT_NEAR(m.At(1, 2), 0.0722, 1e-4);
    EXPECT_NEAR(m.At(0, 0) + m.At(0, 1) + m.At(0, 2), 0.3127 / 0.329, 1e-9);

    Matrix zero;
    RgbToXyzMatrix(PrimariesOf(0), zero);
    // Space 0 has no usable primaries, and the result is a zero matrix rather than a division by
    // zero.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(zero.data[i], 0.0);

    float same[9];
    RgbToRgbMatrix(PrimariesOf(1), PrimariesOf(8), same);
    // Indices 0, 4 and 8 are the diagonal. Equal primaries on both sides must give the identity.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(same[i], i % 4 == 0 ? 1.0 : 0.0, 1e-6);

    float lms[9];
    RgbToLmsMatrix(PrimariesOf(1), lms);
    float xyz[9];
    StoreRgbToXyzMatrix(PrimariesOf(1), xyz);
    // L row = XYZ-to-LMS row L times the RGB-to-XYZ matrix.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(lms[c], 0.4002 * xyz[c] + 0.7076 * xyz[3 + c] - 0.0808 * xyz[6 + c], 1e-6);

    const float in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // rows R, G, B
    float gbr[9];
    MatrixToGbrOrder(in, gbr);
    // Both rows and columns move to G, B, R order. The G row 4 5 6 comes first and is itself
    // reordered to 5 6 4.
    const float want[9] = {5, 6, 4, 8, 9, 7, 2, 3, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(gbr[i], want[i]);
}

TEST(ColourScience, HlgSystemGammaAndOotf) {
    EXPECT_DOUBLE_EQ(HlgSystemGamma(1000), 1.2);
    // 1.2 + 0.42 * log10(4000 / 1000) = 1.4529.
    EXPECT_NEAR(HlgSystemGamma(4000), 1.4529, 1e-4);
    double r, g, b;
    // Peak white with Lw 1000 and no black lift is 1000 cd/m2.
    HlgOotf(1023, 1023, 1023, 1023, 0, 1000, &r, &g, &b);
    EXPECT_NEAR(r, 1000, 1e-3);
    EXPECT_NEAR(g, 1000, 1e-3);
    HlgOotf(0, 0, 0, 1023, 0.5, 1000, &r, &g, &b);
    // Zero signal comes out at the black lift of 0.5 rather than at 0.
    EXPECT_NEAR(b, 0.5, 1e-9);
}

TEST(ColourScience, ParseHexColourAndLogs) {
    EXPECT_EQ(ParseHexColour("#FF8000"), 0xFF8000u);
    EXPECT_EQ(ParseHexColour("255"), 255u);
    EXPECT_EQ(ParseHexColour("0x10"), 16u);
    // A leading 0 without x selects octal, so 010 is 8.
    EXPECT_EQ(ParseHexColour("010"), 8u);
    // Just the low 24 bits are kept: the leading 1 of 0x1FF8000 is dropped.
    EXPECT_EQ(ParseHexColour("#1FF8000"), 0xFF8000u);
    EXPECT_EQ(ParseHexColour(nullptr), 0u);

    LogCapture log;
    const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    LogColourMatrix(m);
    EXPECT_TRUE(log.Contains("CSPC: M: 1.000-0.000-0.000 | 0.000-1.000-0.000 | 0.000-0.000-1.000"));
    NamedColourMatrices();
    for (const char* name : {"XYZ 3x3", "NWH 3x1", "INV 3x3", "WHI 3x1", "DIAG 3x3", "rgbXYZ 3x3", "xyzRGB 3x3",
                             "xyzLMS 3x3", "rgbLMS 3x3"})
        EXPECT_TRUE(log.Contains(std::string("MTRX: ") + name)) << name;
}

}  // namespace

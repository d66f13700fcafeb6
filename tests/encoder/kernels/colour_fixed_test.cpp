/*
 * Runs the fixed-point colour lines on a few pixels with known results, mainly at the ends of the
 * code range where saturation and chroma limits act. A kernel is fetched with Kernel and called at
 * once: a row number picks the coefficients, so no state has to be built first. RGB planes go in
 * and out in the order G, B, R, and YCbCr planes as Y, Cb, Cr. The last test covers a
 * whole-picture converter and the gamut helpers, which are called directly.
 */
#include "encoder/kernels/colour_fixed.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {


// Each case converts one pixel and names its kernel, sample widths and coefficient row. Grey input
// must give neutral chroma, 128 at 8 bits or 2048 at 12 bits, whatever the row.
TEST(ColourFixed, RgbToYuvCases) {
    const auto k8 = Kernel(line::RgbToYuv444In8Out8);
    const auto k16 = Kernel(line::RgbToYuv444In16Out16);
    const auto k16to8 = Kernel(line::RgbToYuv444In16Out8);
    const struct {
        const char* name;
        FixedMatrixFn kernel;
        bool wideIn, wideOut;
        int row, r, g, b, y, cb, cr;
    } cases[] = {
        {"709 narrow white", k8, false, false, 3, 235, 235, 235, 235, 128, 128},
        {"709 narrow black", k8, false, false, 3, 16, 16, 16, 16, 128, 128},
        {"709 full->narrow black", k8, false, false, 1, 0, 0, 0, 16, 128, 128},
        {"709 full->narrow white", k8, false, false, 1, 255, 255, 255, 235, 128, 128},
        {"709 full black", k8, false, false, 0, 0, 0, 0, 0, 128, 128},
        {"blue saturates Cb at 255", k8, false, false, 2, 16, 16, 255, 20, 255, 115},
        // Narrow-to-full rows with 12-bit input near white: the sums pass
        // the 32-bit range and must saturate, not wrap to black.
        {"2020 narrow->full near white 16/16", k16, true, true, 10, 3900, 3900, 3900, 4095, 2048, 2048},
        {"709 narrow->full near white 16/8", k16to8, true, false, 2, 4000, 4000, 4000, 255, 128, 128},
        {"601 narrow->full top 16/16", k16, true, true, 6, 4095, 4095, 4095, 4095, 2048, 2048},
    };
    // Both a 16-bit and an 8-bit copy of the pixel are prepared, and the flags choose which one
    // the kernel sees. The flags must match the kernel, as it receives untyped pointers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t in[3][1] = {{static_cast<uint16_t>(c.g)}, {static_cast<uint16_t>(c.b)}, {static_cast<uint16_t>(c.r)}};
        uint8_t in8[3][1] = {{static_cast<uint8_t>(c.g)}, {static_cast<uint8_t>(c.b)}, {static_cast<uint8_t>(c.r)}};
        uint16_t out[3][1] = {};
        uint8_t out8[3][1] = {};
        const void* i0 = c.wideIn ? static_cast<const void*>(in[0]) : in8[0];
        const void* i1 = c.wideIn ? static_cast<const void*>(in[1]) : in8[1];
        const void* i2 = c.wideIn ? static_cast<const void*>(in[2]) : in8[2];
        void* o0 = c.wideOut ? static_cast<void*>(out[0]) : out8[0];
        void* o1 = c.wideOut ? static_cast<void*>(out[1]) : out8[1];
        void* o2 = c.wideOut ? static_cast<void*>(out[2]) : out8[2];
        c.kernel(i0, i1, i2, 1, o0, o1, o2, c.row);
        const int y = c.wideOut ? out[0][0] : out8[0][0];
        const int cb = c.wideOut ? out[1][0] : out8[1][0];
        const int cr = c.wideOut ? out[2][0] : out8[2][0];
        EXPECT_EQ(y, c.y);
        // Chroma may be off by one through rounding, except where it saturates: a clamp to 255
        // must be hit exactly.
        EXPECT_NEAR(cb, c.cb, c.cb == 255 ? 0 : 1);
        EXPECT_NEAR(cr, c.cr, 1);
    }
}

TEST(ColourFixed, ChromaLimitsKeepZeroOut) {
    // Stretched narrow-to-full chroma passes below zero: written as 1.
    uint16_t G[2] = {4095, 4095}, B[2] = {0, 4095}, R[2] = {4095, 0}, Y[2], CB[2], CR[2];
    // Pixel 0 is yellow, which drives Cb to its minimum, and pixel 1 is cyan, which does the same
    // for Cr.
    Kernel(line::RgbToYuv444In16Out16)(G, B, R, 2, Y, CB, CR, 2);
    EXPECT_EQ(CB[0], 1);
    EXPECT_EQ(CR[1], 1);
    uint8_t g[1] = {255}, b[1] = {0}, r[1] = {255}, y[1], cb[1], cr[1];
    Kernel(line::RgbToYuv444In8Out8)(g, b, r, 1, y, cb, cr, 2);
    EXPECT_EQ(cb[0], 1);
}

TEST(ColourFixed, PairsAndLumaOnly) {
    uint16_t g[5] = {100, 4000, 100, 4000, 100}, b[5] = {0, 0, 0, 0, 0}, r[5] = {4000, 0, 4000, 0, 4000};
    uint16_t y[5], cb[4] = {7, 7, 7, 7}, cr[4] = {7, 7, 7, 7};
    // With one chroma output missing the line writes luma only, so the Cb plane that was supplied
    // keeps its 7s.
    Kernel(line::RgbToYuv422In16Out16)(g, b, r, 5, y, cb, nullptr, 0);
    EXPECT_EQ(cb[0], 7);
    Kernel(line::RgbToYuv422In16Out16)(g, b, r, 5, y, cb, cr, 0);
    EXPECT_EQ(cb[3], 7);  // (5 + 1) / 2 = 3 chroma samples
    uint16_t y1[1], cb1[1], cr1[1];
    Kernel(line::RgbToYuv444In16Out16)(g, b, r, 1, y1, cb1, cr1, 0);
    // The 4:4:4 line run on pixel 0 serves as the reference. Pixels 0, 2 and 4 are equal, so
    // chroma sample 2, taken from pixel 4, must match it too.
    EXPECT_EQ(cb[0], cb1[0]);  // from pixel 0 alone
    EXPECT_EQ(cr[2], cr1[0]);
    EXPECT_EQ(y[0], y1[0]);

    uint8_t Y[3] = {16, 235, 100}, U[2] = {128, 128}, V[2] = {128, 128};
    uint8_t G[3] = {9, 9, 9}, B[3] = {9, 9, 9}, R[3] = {9, 9, 9};
    // Row 2 stretches narrow luma to full range, so 16 becomes 0 and 235 becomes 255.
    Kernel(line::YuvToRgb422In8Out8)(Y, U, V, 3, G, B, R, 2);
    EXPECT_EQ(G[0], 0);
    EXPECT_EQ(R[1], 255);
    EXPECT_EQ(B[2], 9);  // odd last pixel not written
    Kernel(line::YuvToRgb422In8Out8)(Y, U, V, 1, G, B, R, 2);
    Kernel(line::YuvToRgb444In8Out8)(Y, U, V, 2, G, B, R, 2);
    EXPECT_EQ(G[0], 0);
    EXPECT_EQ(B[1], 255);
}

TEST(ColourFixed, YuvToXrgbAndGamut) {
    uint8_t y[2] = {235, 16}, u[2] = {128, 128}, v[2] = {128, 128}, out[8];
    YuvToXrgb709(y, u, v, 2, 1, out, 2, 1, 8);
    const uint8_t want[8] = {0, 235, 235, 235, 0, 16, 16, 16};
    EXPECT_EQ(std::memcmp(out, want, 8), 0);
    // The integer helpers clamp to 0..10000. The factor checked at the end is about 1.3436, so
    // full red would give 13436 and is held at 10000, while a negative result becomes 0. The
    // floating-point helper returns the unclamped factor.
    EXPECT_EQ(Gamut2020ToP3R(10000, 0, 0), 10000);
    EXPECT_EQ(Gamut2020ToP3R(0, 10000, 0), 0);
    EXPECT_EQ(Gamut2020ToP3G(0, 10000, 0), 10000);
    EXPECT_EQ(Gamut2020ToP3B(5000, 5000, 5000), 5000);
    EXPECT_EQ(Gamut2020ToP3B(0, 10000, 0), 0);
    EXPECT_NEAR(Gamut2020ToP3Rf(1, 0, 0), 1.343578, 1e-12);
}

}  // namespace

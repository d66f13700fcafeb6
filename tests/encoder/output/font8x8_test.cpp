/*
 * Checks the 8x8 font against a small 40 by 20 plane, by counting the samples that hold a given
 * value. The count for plain "AB" is the yardstick for the enlarged and right-aligned variants, so
 * the plane is cleared between drawings.
 */
#include "encoder/output/font8x8.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Font8x8, GlyphsOnlyForPrintableCodesAndDrawnClipped) {
    const auto& g = Font8Glyphs();
    int printable = 0;
    for (int c = 0; c < 256; ++c) {
        bool any = false;
        for (int r = 0; r < 8; ++r) any |= g[c][r] != 0;
        if (c < 33 || c > 127) {
            EXPECT_FALSE(any) << c;
        }
        printable += any;
    }
    // Codes 33 to 127 are 95 in number, so at most four of them may be blank.
    EXPECT_GT(printable, 90);

    std::vector<uint8_t> plane(40 * 20, 0);
    const Font8Plane p{plane.data(), 40, 40, 20};
    auto lit = [&](uint8_t v) { int n = 0; for (uint8_t s : plane) n += s == v; return n; };
    EXPECT_EQ(Font8DrawText(p, 0, 0, "AB", 200), 16);
    const int plain = lit(200);
    EXPECT_GT(plain, 10);
    std::fill(plane.begin(), plane.end(), 0);
    Font8DrawTextLarge(p, 0, 0, "AB", 200);
    EXPECT_EQ(lit(200), 4 * plain);
    std::fill(plane.begin(), plane.end(), 0);
    Font8DrawTextTall(p, 0, 0, "AB", 200);
    EXPECT_EQ(lit(200), 2 * plain);
    // Right-aligned text ends at the given column; clipped at the edges.
    std::fill(plane.begin(), plane.end(), 0);
    EXPECT_EQ(Font8DrawTextRight(p, 40, 0, "AB", 200), 40);
    EXPECT_EQ(lit(200), plain);
    Font8DrawText(p, 36, 16, "WWWW", 9);  // mostly outside: no write past the plane
    std::fill(plane.begin(), plane.end(), 100);
    // Weight 8 lands halfway between ground and text: 100 and 200 give 150.
    Font8DrawTextBlend(p, 0, 0, "A", 200, 8);
    EXPECT_GT(lit(150), 0);
    std::fill(plane.begin(), plane.end(), 0);
    Font8DrawTextShadow(p, 1, 1, "A", 200, 50);
    EXPECT_GT(lit(50), 0);
}

/*
 * Exercises the horizontal line converters, the vertical cubic filters, the line routines and the
 * 4:2:0 table scaler on small buffers whose results can be worked out by hand. The tests share no
 * state: each fills its own input, calls the routines directly and compares chosen samples.
 */
#include "encoder/video/hd_upconvert.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HdUpconvert, ConvertersKeepFlatLinesFlat) {
    // Every weight set sums to 32768, so a flat line stays flat.
    std::vector<uint8_t> flat(1280, 90), out(2048, 0);
    Up960To1920(out.data(), flat.data(), 960);
    for (int i = 0; i < 1920; ++i) ASSERT_EQ(out[i], 90) << i;
    Up1280To1920(out.data(), flat.data(), 1280);
    for (int i = 0; i < 1920; ++i) ASSERT_EQ(out[i], 90) << i;
    Up3To4(out.data(), flat.data(), 960);
    for (int i = 0; i < 1280; ++i) ASSERT_EQ(out[i], 90) << i;
    // Five inputs give eight outputs: 1280 * 8 / 5 = 2048, the full length of out.
    Up5To8(out.data(), flat.data(), 1280);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(out[i], 90) << i;
    // Results are limited: a hard edge cannot ring below 0 or above 255.
    std::vector<uint8_t> edge(960, 0);
    for (int i = 480; i < 960; ++i) edge[i] = 255;
    Up960To1920(out.data(), edge.data(), 960);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1919], 255);
}

TEST(HdUpconvert, VerticalCubicHitsSourceRowsAndLimits) {
    const int w = 4, rows = 6;
    std::vector<uint8_t> src(w * rows), dst(w * 12);
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < w; ++x) src[r * w + x] = static_cast<uint8_t>(r * 40);
    // Six rows become twelve, so output row 3 sits at source position 1.5, midway between 40 and
    // 80.
    VerticalCubic(dst.data(), src.data(), w, w, 12, rows, 0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[2 * w], 40);  // t = 0 at output 2
    EXPECT_NEAR(dst[3 * w], 60, 1);
    const std::vector<uint8_t> lo(w, 45), hi(w, 50);
    // The bounds are given per column: 0 is raised to 45 and 60 is lowered to 50.
    VerticalCubicLimited2(dst.data(), src.data(), w, w, 12, rows, 0, lo.data(), hi.data());
    EXPECT_EQ(dst[0], 45);
    EXPECT_EQ(dst[3 * w], 50);
}

TEST(HdUpconvert, LineRoutinesAndTableScaler) {
    uint8_t line[3] = {10, 200, 50};
    const uint8_t a[3] = {20, 100, 60}, b[3] = {30, 150, 40};
    // line is both input and output, so the average below starts from the medians: (150 + 100) / 2
    // = 125.
    MedianOf3Lines(line, a, b, 3);
    EXPECT_EQ(line[0], 20);
    EXPECT_EQ(line[1], 150);
    EXPECT_EQ(line[2], 50);
    AverageLinesInPlace(line, a, 3);
    EXPECT_EQ(line[0], 20);
    EXPECT_EQ(line[1], 125);

    EXPECT_FALSE(Up720To1080Interlaced(nullptr, 0, nullptr, 1000, 0));
    std::vector<uint8_t> y(64 * 32, 70), c(32 * 16, 128), oy(96 * 48), oc1(48 * 24), oc2(48 * 24);
    const uint8_t* src[3] = {y.data(), c.data(), c.data()};
    uint8_t* dst[3] = {oy.data(), oc1.data(), oc2.data()};
    ASSERT_TRUE(ScaleFrame420Table(src, 64, 32, 64, dst, 96, 48, false));
    // The last sample of the last row shows that the whole plane was filled.
    EXPECT_EQ(oy[47 * 96 + 95], 70);
    EXPECT_EQ(oc1[23 * 48 + 47], 128);
    EXPECT_FALSE(ScaleFrame420Table(src, 8, 32, 64, dst, 96, 48, false));  // below 16 wide
}

}  // namespace

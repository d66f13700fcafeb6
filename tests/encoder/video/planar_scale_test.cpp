/*
 * Exercises scaling of planar frames by nearest sample, alone and together with a change from 12
 * to 8 bits. Source rows or samples carry values derived from their position, so a result shows
 * which source position it came from. For refused calls the target is filled with a marker first,
 * and the marker must still be there afterwards.
 */
#include "encoder/video/planar_scale.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/log_capture.h"
#include "tests/support/owned_frame.h"

namespace {

using qvtest::PictureFormat;

struct Planar : qvtest::ClearedPlanar {
    using ClearedPlanar::ClearedPlanar;
    // The pitch counts bytes, so the 16-bit variant adds the row offset before it casts.
    uint8_t* Row8(uint32_t r) { return planes.plane0 + r * planes.pitch; }
    uint16_t* Row16(uint32_t r) { return reinterpret_cast<uint16_t*>(planes.plane0 + r * planes.pitch); }
};

TEST(ScalePlanarFrame, NearestRows) {
    Planar src(PictureFormat(64, 1080, 0, 8));
    for (uint32_t r = 0; r < 1080; ++r) std::memset(src.Row8(r), static_cast<int>(r & 255), 64);
    Planar half(PictureFormat(64, 540, 0, 8));
    ASSERT_EQ(ScalePlanarFrame(src, half, 3), 0);
    // Sampling is at the centre of each target row: (r + 0.5) * 2 gives source row 2r + 1, so row
    // 200 holds 401 & 255 = 145. Doubling the height gives r / 2 by the same rule.
    for (uint32_t r = 0; r < 540; ++r) ASSERT_EQ(half.Row8(r)[5], (2 * r + 1) & 255) << r;

    Planar small(PictureFormat(64, 540, 0, 8)), twice(PictureFormat(64, 1080, 0, 8));
    for (uint32_t r = 0; r < 540; ++r) std::memset(small.Row8(r), static_cast<int>(r & 255), 64);
    ASSERT_EQ(ScalePlanarFrame(small, twice, -1), 0);
    for (uint32_t r = 0; r < 1080; ++r) ASSERT_EQ(twice.Row8(r)[0], (r / 2) & 255) << r;
}

TEST(ScalePlanarFrame, NarrowsThenTakesEverySecondSample) {
    Planar src(PictureFormat(1920, 4, 2, 12));
    for (int x = 0; x < 1920; ++x) src.Row16(0)[x] = static_cast<uint16_t>(x * 2 + 7);
    Planar dst(PictureFormat(960, 4, 2, 8));
    ASSERT_EQ(ScalePlanarFrame(src, dst, 0), 0);
    for (int x = 0; x < 960; ++x) {
        // Adding 8 before the shift rounds to nearest: for x = 0 the source sample is 9, and (9 +
        // 8) >> 4 = 1, where plain truncation would give 0.
        const int v = std::min(((2 * x + 1) * 2 + 7 + 8) >> 4, 255);
        ASSERT_EQ(dst.Row8(0)[x], v) << x;
    }
}

// The depth change goes through a 16384-byte line: 8K lines fit; a line
// past it is refused before anything is written.
TEST(ScalePlanarFrame, EightKLinesAndTheDepthLineLimit) {
    // 8192 samples of 2 bytes fill the 16384-byte line exactly, the largest width that fits.
    Planar src(PictureFormat(8192, 2, 2, 12)), dst(PictureFormat(7680, 2, 2, 8));
    for (int x = 0; x < 8192; ++x) src.Row16(1)[x] = 4095;
    ASSERT_EQ(ScalePlanarFrame(src, dst, -1), 0);
    // Shows the clamp: (4095 + 8) >> 4 is 256, which would become 0 in a byte.
    EXPECT_EQ(dst.Row8(1)[7679], 255);
    LogCapture log;
    Planar huge(PictureFormat(20000, 2, 2, 12)), out(PictureFormat(10000, 2, 2, 8));
    std::memset(out.Row8(0), 9, 10000);
    EXPECT_EQ(ScalePlanarFrame(huge, out, -1), kScaleLineTooLong);
    EXPECT_EQ(out.Row8(0)[0], 9);
    EXPECT_TRUE(log.Contains("16384-byte depth line"));
}

TEST(ScalePlanarFrame, ColourModelsMustMatch) {
    Planar rgb(PictureFormat(64, 16, 2, 8, 1)), yuv(PictureFormat(64, 16, 2, 8, 0));
    std::memset(yuv.Row8(0), 77, 64);
    EXPECT_EQ(ScalePlanarFrame(rgb, yuv, 2), kScaleModeMismatch);
    EXPECT_EQ(yuv.Row8(0)[0], 77);
}

}  // namespace

#include "encoder/kernels/resample8.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "encoder/kernels/kernel_slots.h"
#include "tests/support/log_capture.h"

namespace {

std::vector<uint8_t> Ramp(int n, int step = 1) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * step) & 255);
    return v;
}

TEST(ResampleLine8, CubicAndNearestPaths) {
    const auto src = Ramp(1920, 7);
    std::vector<uint8_t> out(1920);
    // Equal lengths: every position exact, a copy.
    ResampleLine8(out.data(), src.data(), 720, 720);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 720, src.begin()));
    // 1920 to 960 lands halfway between 2i and 2i + 1: the cubic value there.
    const auto cubic = Ramp(1920, 1);
    ResampleLine8(out.data(), cubic.data(), 960, 1920);
    // Above 720 outputs the nearest sample is taken: positions (480 + 1920 i) / 960.
    for (int i = 0; i < 960; ++i) ASSERT_EQ(out[i], cubic[2 * i]) << i;
    ResampleLine8(out.data(), cubic.data(), 480, 960);
    // A straight ramp interpolates to its midpoint, rounded: 2i + 0.5 -> 2i + 1 or 2i
    for (int i = 1; i < 470; ++i) ASSERT_NEAR(out[i], (2 * i + 1) & 255, 1) << i;
}

TEST(ResampleLine8, HalfLengthsReuseTheTable) {
    const auto src = Ramp(1920, 3);
    std::vector<uint8_t> full(720), half(360), fresh(360);
    ResampleLine8(full.data(), src.data(), 720, 1920);
    ResampleLine8(half.data(), src.data(), 360, 960);  // the luma table's first half
    for (int i = 0; i < 360; ++i) {
        const CubicPositions p = CubicPositionAt(i, 1920, 720);
        ASSERT_EQ(half[i], CubicSample(src.data(), 960, p)) << i;
    }
    ResampleLine8(fresh.data(), src.data(), 360, 1000);  // other lengths rebuild
    EXPECT_EQ(fresh[359], CubicSample(src.data(), 1000, CubicPositionAt(359, 1000, 360)));
}

// The tables hold 4096 destination samples: a longer line is refused with
// one log line and left as it was.
TEST(ResampleLine8, RefusesLinesPastItsTables) {
    LogCapture log;
    const auto src = Ramp(8192);
    std::vector<uint8_t> out(8192, 0xEE);
    ResampleLine8(out.data(), src.data(), 4096, 8192);
    EXPECT_EQ(out[4095], src[8190]);
    std::fill(out.begin(), out.end(), 0xEE);
    ResampleLine8(out.data(), src.data(), 7680, 8192);
    ResampleLine8(out.data(), src.data(), 7680, 8192);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[7679], 0xEE);
    int lines = 0;
    for (const auto& l : log.Lines()) lines += l.find("ResampleLine8") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST(ResampleLine422, NearestAndHalfSamplePaths) {
    const auto y = Ramp(1920), cb = Ramp(960, 2), cr = Ramp(960, 3);
    std::vector<uint8_t> oy(8192, 0xEE), ocb(4096, 0xEE), ocr(4096, 0xEE);
    ResampleLine422(y.data(), cb.data(), cr.data(), oy.data(), ocb.data(), ocr.data(), 1920, 960);
    for (int i = 0; i < 960; ++i) ASSERT_EQ(oy[i], y[2 * i]) << i;
    for (int k = 0; k < 480; ++k) ASSERT_EQ(ocb[k], cb[2 * k]) << k;
    EXPECT_EQ(oy[960], 0xEE);  // exactly the destination length
    EXPECT_EQ(ocb[480], 0xEE);
    // Up to 720 source samples: half-sample positions into the doubled line.
    ResampleLine422(y.data(), cb.data(), cr.data(), oy.data(), ocb.data(), ocr.data(), 720, 1440);
    std::vector<uint8_t> doubled(1440);
    UpsampleLine2x(y.data(), doubled.data(), 720);
    for (int k = 0; k < 1440; ++k) ASSERT_EQ(oy[k], doubled[std::min((719 + k * 1440) / 1440, 1439)]) << k;
    // 8K destinations fit the position table.
    const auto wide = Ramp(8192);
    ResampleLine422(wide.data(), wide.data(), wide.data(), oy.data(), ocb.data(), ocr.data(), 8192, 7680);
    EXPECT_EQ(oy[7679], wide[(3839 + 7679LL * 8192) / 7680]);
}

TEST(ScaleFrame8, TwoToOneTakesEverySecondLine) {
    const int w = 64, h = 16;
    std::vector<uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
    for (int r = 0; r < h; ++r) std::fill_n(y.begin() + r * w, w, static_cast<uint8_t>(r * 10));
    for (int r = 0; r < h / 2; ++r) std::fill_n(cb.begin() + r * w / 2, w / 2, static_cast<uint8_t>(100 + r));
    std::vector<uint8_t> oy(w * h / 2), ocb(w * h / 8), ocr(w * h / 8);
    Kernel(metric::ScaleFrame420x8)(y.data(), cb.data(), cr.data(), w, h, w, oy.data(), ocb.data(), ocr.data(), w,
                                    h / 2);
    for (int r = 0; r < h / 2; ++r) ASSERT_EQ(oy[r * w + 5], r * 20) << r;
    // Chroma row j from source chroma line 2j.
    for (int j = 0; j < h / 4; ++j) ASSERT_EQ(ocb[j * w / 2 + 3], 100 + 2 * j) << j;
}

}  // namespace

/*
 * Checks how line scalers choose and run their resampling kernels. A two-stage scaler is set up
 * for a pair of lengths, its stages are read back as kernel slots, and its output is compared with
 * the same kernels called by hand. Other tests cover the lengths and depths that Setup must
 * refuse, and guard bytes past the output catch overruns of the line.
 */
#include "encoder/video/line_scaler.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoder/kernels/kernel_slots.h"

namespace {

// Returns -2 for a null pointer or another scaler class. The table uses -1 for an absent stage, so
// an unexpected class cannot be mistaken for one.
int SlotOf(const LineScaler* s) {
    if (auto* k = dynamic_cast<const SingleKernelScaler*>(s)) return k->Slot();
    if (auto* d = dynamic_cast<const DoublingLineScaler*>(s)) return d->Slot();
    return -2;
}

TEST(TwoStageLineScaler, PicksStagesByRatio) {
    struct Case {
        int in, out;
        bool fixed;
        int stage1;  // slot, -1 absent
        int stage2;
        int middle;  // stage 1's output
    };
    // The ratios decide the stages: 1024 doubles to 2048, and 2048 * 15 / 16 = 1920, while 3840 *
    // 15 / 32 = 1800 needs one stage. The middle length is 0 where stage 1 is absent and is not
    // read then.
    const Case cases[] = {
        {1280, 1920, true, resample::Up2To3.narrow.index, -1, 1920},
        {1280, 1920, false, resample::Double4Tap.narrow.index, resample::Nearest.narrow.index, 2560},
        {1024, 1920, false, resample::Double4Tap.narrow.index, resample::Down16To15.narrow.index, 2048},
        {2048, 1920, false, -1, resample::Down16To15.narrow.index, 0},
        {3840, 1800, false, -1, resample::Down32To15.narrow.index, 0},
        {1920, 960, false, -1, resample::Nearest.narrow.index, 0},
        {1920, 1920, false, -1, resample::Copy.narrow.index, 0},
    };
    for (const Case& c : cases) {
        TwoStageLineScaler s;
        s.SetFixedRatio(c.fixed);
        ASSERT_TRUE(s.Setup(c.in, c.out, 8)) << c.in << " " << c.out;
        EXPECT_EQ(s.Stage1() ? SlotOf(s.Stage1()) : -1, c.stage1) << c.in << " " << c.out;
        EXPECT_EQ(s.Stage2() ? SlotOf(s.Stage2()) : -1, c.stage2) << c.in << " " << c.out;
        if (s.Stage1()) {
            EXPECT_EQ(s.Stage1()->OutputFor(c.in), c.middle);
        }
        EXPECT_EQ(s.OutputFor(c.in), c.out);
    }
}

TEST(TwoStageLineScaler, HalfLengthsKeepTheSetupAndResampleAsTheKernels) {
    TwoStageLineScaler s;
    ASSERT_TRUE(s.Setup(1920, 1280, 8));
    const LineScaler* stage = s.Stage2();
    // 960 to 640 is the same 3:2 ratio at half the length, so the existing stages serve it and the
    // configured input stays 1920.
    ASSERT_TRUE(s.Setup(960, 640, 8));
    EXPECT_EQ(s.Stage2(), stage);  // not rebuilt
    EXPECT_EQ(s.ConfiguredInput(), 1920);

    // The output has one byte more than the 1920 samples asked for; its 0xEE must survive.
    std::vector<uint8_t> src(1024), got(1921, 0xEE), mid(2048), want(1920);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(s.Resample(src.data(), 1024, got.data(), 1920));  // set-up for 1024 to 1920
    PairKernel(resample::Double4Tap, 8)(mid.data(), 2048, src.data(), 1024);
    PairKernel(resample::Down16To15, 8)(want.data(), 1920, mid.data(), 2048);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_EQ(got[1920], 0xEE);
}

TEST(LineScalers, RefuseWhatTheyCannotServe) {
    NearestLineScaler nearest;
    EXPECT_FALSE(nearest.Setup(1920, 1280, 10));
    EXPECT_FALSE(nearest.Setup(0, 1280, 8));
    DoublingLineScaler doubling;
    // A ratio of 4 would be two doublings, yet a two-sample line is refused.
    EXPECT_FALSE(doubling.Setup(2, 8, 8));
    EXPECT_TRUE(doubling.Setup(1024, 8192, 12));  // three doublings, 4096 wide samples between
    EXPECT_EQ(doubling.Doublings(), 3);
    EXPECT_FALSE(doubling.Setup(2048, 16384 * 2, 12));  // the middle line would pass the scratch
    FixedRatioUpScaler fixed;
    EXPECT_FALSE(fixed.Setup(1000, 1900, 8));
    TwoStageLineScaler two;
    EXPECT_FALSE(two.Setup(0, 1920, 8));
}

// Wide 8K lines through two stages stay inside the 32768-byte middle line.
TEST(TwoStageLineScaler, EightKLinesFitTheMiddleLine) {
    // At 12 bits the 10240 middle samples take 20480 bytes, which fits. The 20000 samples of the
    // refused case below would take 40000.
    for (int bits : {8, 12}) {
        TwoStageLineScaler s;
        ASSERT_TRUE(s.Setup(5120, 7680, bits)) << bits;  // doubling to 10240, then nearest
        const int bytes = bits > 8 ? 2 : 1;
        // Two spare bytes leave room for a guard after the last sample at either sample size.
        std::vector<uint8_t> src(5120 * bytes, 100), dst(7680 * bytes + 2, 0xEE);
        ASSERT_TRUE(s.Resample(src.data(), 5120, dst.data(), 7680));
        EXPECT_EQ(dst[7680 * bytes], 0xEE);
        EXPECT_EQ(dst[0], 100);
    }
    TwoStageLineScaler tooWide;
    EXPECT_FALSE(tooWide.Setup(10000, 17000, 12));  // a 20000-sample middle line
}

// Quality 3, set before Setup, gives one cubic stage in place of a doubling and a second kernel. A
// flat line of 42 stays flat only if the weights at every output position, line ends included, add
// up to one.
TEST(CubicLineScaler, TablesFollowThePositions) {
    TwoStageLineScaler s;
    s.SetQuality(3);
    ASSERT_TRUE(s.Setup(1000, 1500, 8));
    EXPECT_EQ(s.Stage1(), nullptr);
    ASSERT_NE(dynamic_cast<const CubicLineScaler*>(s.Stage2()), nullptr);
    std::vector<uint8_t> flat(1000, 42), out(1500);
    ASSERT_TRUE(s.Resample(flat.data(), 1000, out.data(), 1500));
    for (uint8_t v : out) ASSERT_EQ(v, 42);
}

}  // namespace

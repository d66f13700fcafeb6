#include "encoder/video/fixed_ratio_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/effect_scaler.h"
#include "tests/support/log_capture.h"

namespace {

std::vector<uint8_t> Random8(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

TEST(FixedRatioKernels, RuleSpotValues) {
    const uint8_t pair[] = {1, 2};
    uint8_t out[4] = {};
    Kernel(convert::Down2To1Mean8)(out, 1, pair);
    EXPECT_EQ(out[0], 1);  // truncating mean
    const uint8_t bump[] = {0, 0, 255, 0, 0, 0};
    Kernel(convert::Down2To1Filtered8)(out, 3, bump);
    EXPECT_EQ(out[1], 128);  // [1 2 1]/4 at the centre, rounded
    // The 1:2 filter's ends repeat the edge samples.
    const uint8_t ramp[] = {10, 20, 30, 40};
    uint8_t up[8];
    Kernel(convert::Up1To2Filtered8)(up, 2, ramp);
    EXPECT_EQ(up[1], (8 * 10 + 9 * 20 - 30 + 7) >> 4);
    EXPECT_EQ(up[5], (8 * 40 + 9 * 30 - 20 + 7) >> 4);
    EXPECT_EQ(up[7], (17 * 40 - 30 + 7) >> 4);
    EXPECT_EQ(up[6], 40);
}

TEST(FixedRatioKernels, OneFilterLineTo720) {
    std::vector<uint8_t> flat(1920, 77), out(721, 0xEE);
    Kernel(convert::Down8To3Filtered8)(out.data(), 720, flat.data());
    for (int i = 0; i < 720; ++i) ASSERT_EQ(out[i], 77) << i;
    EXPECT_EQ(out[720], 0xEE);
}

TEST(FixedRatioKernels, VerticalFiltersOnFlatRows) {
    std::vector<uint8_t> rows(15 * 8, 255), out(8 * 8);
    Kernel(convert::Rows9To4)(out.data(), rows.data(), 8, 8);
    EXPECT_EQ(out[0], 254);  // the weights sum to 65520
    EXPECT_EQ(out[3 * 8 + 7], 254);
    Kernel(convert::Rows15To8)(out.data(), rows.data(), 8, 8);
    for (uint8_t v : out) ASSERT_EQ(v, 255);
}

// Kernels that chain two passes through scratch lines run long lines in
// pieces; the pieces must join to the single-pass result at 8K widths.
TEST(FixedRatioKernels, ChainedKernelsJoinTheirPieces) {
    for (int outputs : {8, 1024, 1028, 7680 / 4 * 2, 8192}) {
        const auto src = Random8(static_cast<size_t>(outputs) * 9 / 4 + 16, 7u + outputs);
        std::vector<uint8_t> mid(static_cast<size_t>(outputs) * 3 / 2 + 2), want(outputs), got(outputs);
        Kernel(convert::Down3To2Filtered8)(mid.data(), outputs * 3 / 2, src.data());
        Kernel(convert::Down3To2Filtered8)(want.data(), outputs, mid.data());
        Kernel(convert::Down9To4Filtered8)(got.data(), outputs, src.data());
        ASSERT_EQ(got, want) << outputs;

        const auto wide = Random8(static_cast<size_t>(outputs) * 8 + 16, 3u + outputs);
        std::vector<uint8_t> u(outputs), v(outputs), u2(2 * outputs), v2(2 * outputs), wu(outputs), wv(outputs);
        Kernel(convert::ChromaSplit4To1)(u.data(), v.data(), wide.data(), outputs);
        Kernel(convert::ChromaSplit2To1)(u2.data(), v2.data(), wide.data(), 2 * outputs);
        Kernel(convert::Down2To1Mean8)(wu.data(), outputs, u2.data());
        Kernel(convert::Down2To1Mean8)(wv.data(), outputs, v2.data());
        ASSERT_EQ(u, wu) << outputs;
        ASSERT_EQ(v, wv) << outputs;
    }
}

// HD to SD: field sources go to alternate rows; every row of the rounded-up
// group is written and nothing past it.
TEST(FixedRatioKernels, HdToSdPlaneScalersKeepFieldsApart) {
    const int rows1080 = 30;
    std::vector<uint8_t> a(1920 * rows1080, 50), b(1920 * rows1080, 200);
    std::vector<uint8_t> out(720 * 20, 0xEE);
    Kernel(convert::Hd1080ToPalLuma)(out.data(), 720, 16, a.data(), b.data(), 1920, nullptr);
    for (int r = 0; r < 16; ++r) ASSERT_EQ(out[r * 720 + 719], (r & 1) ? 200 : 50) << r;
    EXPECT_EQ(out[16 * 720], 0xEE);

    std::fill(out.begin(), out.end(), 0xEE);
    Kernel(convert::Hd720ToNtscLuma)(out.data(), 720, 8, a.data(), b.data(), 1280, nullptr);
    for (int r = 0; r < 8; ++r) ASSERT_EQ(out[r * 720 + 3], (r & 1) ? 200 : 50) << r;
    EXPECT_EQ(out[8 * 720], 0xEE);

    // Chroma: interleaved U 60 / V 190 split into two planes; the 9-to-4
    // weights lose a little (65520 / 65536).
    std::vector<uint8_t> uv(1920 * rows1080);
    for (size_t i = 0; i < uv.size(); ++i) uv[i] = (i & 1) ? 190 : 60;
    std::vector<uint8_t> u(360 * 8, 0), v(360 * 8, 0);
    Kernel(convert::Hd1080ToNtscChroma)(u.data(), v.data(), 360, 4, uv.data(), nullptr, 1920, nullptr);
    EXPECT_EQ(u[3 * 360 + 359], 59);
    EXPECT_EQ(v[3 * 360 + 359], 189);
}

TEST(EffectScaler, ChainsFollowTheInputDepth) {
    LogCapture log;
    struct Case {
        int bits;
        std::vector<int> steps;
        const char* line;
    };
    const Case cases[] = {
        {8, {kRatioDown8To3}, "8bits inp"},
        {10, {kRatioDepth10, kRatioDown8To3}, "10bits inp"},
        {12, {kRatioDepth12, kRatioDown8To3}, "12bits inp"},
    };
    for (const Case& c : cases) {
        auto s = EffectScaler::Create(720, 1920, c.bits);
        ASSERT_TRUE(s) << c.bits;
        std::vector<int> steps;
        for (int i = 0; i < s->StepCount(); ++i) steps.push_back(s->Step(i));
        EXPECT_EQ(steps, c.steps) << c.bits;
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(s->OutputFor(1920), 720);
    }
    EXPECT_FALSE(EffectScaler::Create(720, 1920, 14));
    EXPECT_TRUE(log.Contains("unsupported 14 bits inp"));
    EXPECT_FALSE(EffectScaler::Create(1920, 720, 8));  // no enlarging factory
}

TEST(EffectScaler, ResamplesThroughItsChain) {
    // Two steps (2/3 then 1/2) on 12-bit input: depth, then the chain.
    auto s = EffectScaler::Create(2560, 7680, 12);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->StepCount(), 3);
    std::vector<uint16_t> src(7680);
    for (int i = 0; i < 7680; ++i) src[i] = static_cast<uint16_t>((i * 37) % 4096);
    std::vector<uint8_t> got(2561, 0xEE), bytes(7680), want(2560);
    ASSERT_TRUE(s->Resample(src.data(), 7680, got.data(), 2560));
    Kernel(line::Words12To8)(bytes.data(), src.data(), 7680);
    // The chain's own order, from the directory.
    std::vector<uint8_t> line = bytes;
    for (int k = 1; k < 3; ++k) {
        const auto& r = FixedRatioDirectory()[s->Step(k)];
        std::vector<uint8_t> next(line.size() * r.numerator / r.denominator);
        FixedRatioKernel(s->Step(k))(next.data(), static_cast<int>(next.size()), line.data());
        line = next;
    }
    EXPECT_TRUE(std::equal(line.begin(), line.end(), got.begin()));
    EXPECT_EQ(got[2560], 0xEE);
}

// Lines between steps live in a 16384-byte stack line: longer chains are
// refused with one log line, never written past it.
TEST(EffectScaler, RefusesLinesLongerThanItsStackLine) {
    LogCapture log;
    EXPECT_TRUE(EffectScaler::Create(8192, 16384, 12));
    EXPECT_FALSE(EffectScaler::Create(8192, 32768, 12));
    EXPECT_TRUE(log.Contains("over the 16384-byte line"));
    // One step writes straight into the destination: no limit.
    EXPECT_TRUE(EffectScaler::Create(16384, 65536, 8));
}

}  // namespace

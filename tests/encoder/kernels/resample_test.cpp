// Line resampling kernels of the resampling table, portable forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "encoder/kernels/resample_kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// Checks the portable resampling kernels on short lines whose results are written out or
// recomputed in the test. Half is the reference for the midpoint filter: weights 9 and 9 on the
// middle samples, -1 on the outer ones, plus 7 before the shift by 4, then a clamp to a byte. The
// doubling and four-line tests both rely on it. Line kernels are also held to their return value,
// one past the last sample written, and some outputs are prefilled with 0xEE to show where writing
// stops.
int Half(int a, int b, int c, int d) { return std::clamp((9 * b + 9 * c - a - d + 7) >> 4, 0, 255); }

TEST(Resample, NearestTakesTheCentreOfEachStep) {
    Bytes src(1920), dst(1280 + 8, 0xEE);
    for (int i = 0; i < 1920; ++i) src[i] = uint8_t(i);
    void* end = ResampleNearest_c(dst.data(), 1280, src.data(), 1920);
    EXPECT_EQ(end, dst.data() + 1280);
    EXPECT_EQ(dst[0], 0);   // position 49152
    EXPECT_EQ(dst[1], 2);   // position 147456
    // The step is 1920 / 1280 = 1.5, or 98304 in 16.16 fixed point, and the first position is half
    // a step. Output 2 is therefore at 3.75 and takes sample 3.
    EXPECT_EQ(dst[2], 3);
    EXPECT_EQ(dst[1279], uint8_t(1919));
    EXPECT_EQ(dst[1280], 0xEE);
    // Length 0 yields the start of the destination, whereas the copy kernel below takes 0 as the
    // source length.
    EXPECT_EQ(ResampleNearest_c(dst.data(), 0, src.data(), 1920), dst.data());
}

TEST(Resample, CopyUsesTheShorterOrTheGivenLength) {
    const Words src = {1, 2, 3, 4};
    Words dst(6, 0xEEEE);
    EXPECT_EQ(ResampleCopy16_c(dst.data(), 2, src.data(), 4), dst.data() + 2);
    EXPECT_EQ(ResampleCopy16_c(dst.data(), 0, src.data(), 4), dst.data() + 4);
    EXPECT_EQ(dst, Words({1, 2, 3, 4, 0xEEEE, 0xEEEE}));
}

TEST(Resample, FourTapDoublingAndItsLimitedForm) {
    const Bytes edge = {0, 0, 255, 255};
    Bytes out(8), limited(8);
    EXPECT_EQ(Double4Tap_c(out.data(), 8, edge.data(), 4), out.data() + 8);
    Double4TapLimited_c(limited.data(), 0, edge.data(), 4);
    // s[-1] = s[0] and samples past the end repeat s[3]; overshoot is clamped.
    EXPECT_EQ(out, Bytes({0, 0, 0, uint8_t(Half(0, 0, 255, 255)), 255, 255, 255, 255}));
    EXPECT_EQ(out[1], 0);  // (0 + 0 + 7 - 255) >> 4 clamps to 0
    // Limiting changes nothing on this edge: output 3 is (9 * 255 - 255 + 7) >> 4 = 127, already
    // between 0 and 255.
    EXPECT_EQ(limited, out);

    // The limited form stays between its middle samples where the plain one
    // overshoots.
    const Bytes ripple = {0, 100, 0, 100, 0, 100};
    Bytes plain(12), kept(12);
    Double4Tap_c(plain.data(), 12, ripple.data(), 6);
    Double4TapLimited_c(kept.data(), 12, ripple.data(), 6);
    // The samples around this output are 0, 100, 0, 100. The filter is symmetric, so the mirrored
    // arguments give the same (900 - 100 + 7) >> 4 = 50.
    EXPECT_EQ(plain[3], Half(100, 0, 100, 0));
    for (int i = 0; i < 5; ++i) {
        const int lo = std::min(ripple[i], ripple[i + 1]), hi = std::max(ripple[i], ripple[i + 1]);
        EXPECT_GE(kept[2 * i + 1], lo);
        EXPECT_LE(kept[2 * i + 1], hi);
    }
    // Five samples double to ten; the destination length bounds the source.
    Bytes five(10, 0xEE);
    EXPECT_EQ(Double4Tap_c(five.data(), 10, ripple.data(), 6), five.data() + 10);
    // An odd length is rounded down to whole pairs: 7 / 2 = 3 source samples, hence 6 outputs.
    EXPECT_EQ(Double4Tap_c(five.data(), 7, ripple.data(), 6), five.data() + 6);
}

TEST(Resample, FixedRatios) {
    const Words ramp = {0, 16, 32, 48, 64, 80, 96, 112};
    Words out(12, 0xEEEE);
    // 3 to 4: a, b, c, H(b, c, d, e), the last group repeats its third.
    EXPECT_EQ(Up3To416_c(out.data(), 8, ramp.data(), 8), out.data() + 8);
    // The 40 is (9 * 32 + 9 * 48 - 16 - 64 + 7) >> 4. The second group has no following group
    // within the 8 outputs, so it repeats 80.
    EXPECT_EQ(Words(out.begin(), out.begin() + 8), Words({0, 16, 32, 40, 48, 64, 80, 80}));
    // 2 to 3: a, b, H(a, b, c, d), the last pair a, b, b.
    EXPECT_EQ(Up2To316_c(out.data(), 6, ramp.data(), 8), out.data() + 6);
    EXPECT_EQ(Words(out.begin(), out.begin() + 6), Words({0, 16, 24, 32, 48, 48}));
    // Linear doubling ends with the last sample twice.
    const Bytes two = {10, 21};
    Bytes lin(4);
    DoubleLinear_c(lin.data(), 4, two.data(), 2);
    EXPECT_EQ(lin, Bytes({10, 16, 21, 21}));
    // 3 to 2 with the two-thirds weights.
    const Bytes three = {90, 60, 30};
    Bytes two_out(2);
    EXPECT_EQ(Down3To2_c(two_out.data(), 2, three.data(), 3), two_out.data() + 2);
    // The shift truncates: 2621430 >> 15 is 79 and 1310700 >> 15 is 39, each one below the ideal
    // 80 and 40.
    EXPECT_EQ(two_out, Bytes({(21845 * 90 + 10923 * 60) >> 15, (10922 * 60 + 21846 * 30) >> 15}));
}

TEST(Resample, ReductionsKeepConstantsAndWeights) {
    Bytes flat(64, 77), out(30, 0);
    EXPECT_EQ(Down16To15_c(out.data(), 30, flat.data(), 32), out.data() + 30);
    EXPECT_EQ(out, Bytes(30, 77));
    Words ramp(32), half(15);
    for (int i = 0; i < 32; ++i) ramp[i] = uint16_t(i * 100);
    // The two weights of each output add up to 16 * 2048 = 32768. Output 0 is 2048 * 200 >> 15 =
    // 12, truncated from 12.5.
    Down32To1516_c(half.data(), 15, ramp.data(), 32);
    // out[j] = ((15 - j) s[2j] + (j + 1) s[2j + 2]) / 16
    for (int j = 0; j < 15; ++j)
        EXPECT_EQ(half[j], ((15 - j) * 2048 * (200 * j) + (j + 1) * 2048 * (200 * j + 200)) >> 15) << j;
}

TEST(Resample, VerticalKernels) {
    std::mt19937 rng(2);
    const int n = 20;
    Bytes l[6];
    for (auto& line : l) {
        line.resize(n);
        for (auto& v : line) v = uint8_t(rng());
    }
    Bytes out(n);
    Interpolate4Lines_c(l[0].data(), l[1].data(), l[2].data(), l[3].data(), out.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], Half(l[0][i], l[1][i], l[2][i], l[3][i]));
    Interpolate4LinesLimited_c(l[0].data(), l[1].data(), l[2].data(), l[3].data(), out.data(), n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], std::clamp(Half(l[0][i], l[1][i], l[2][i], l[3][i]), int(std::min(l[1][i], l[2][i])),
                                     int(std::max(l[1][i], l[2][i]))));
    const Words six(4, 1000);
    Words w(4);
    Interpolate6Lines16_c(six.data(), six.data(), six.data(), six.data(), six.data(), six.data(), w.data(), 4);
    EXPECT_EQ(w, Words(4, 1000));
    // A weight of 32768 stands for one, so the first line must come through unchanged.
    Blend2Lines_c(l[0].data(), 32768, l[1].data(), 0, out.data(), n);
    EXPECT_EQ(out, l[0]);
    LineRepeat_c(l[2].data(), l[3].data(), out.data(), n);
    EXPECT_EQ(out, l[2]);
}

TEST(Resample, CubicFollowsItsTables) {
    const Bytes src = {0, 100, 200, 250};
    // Output 0 at position 0, output 1 half-way between 1 and 2.
    const int32_t index[] = {0, 1}, t1[] = {0, 1092}, t2[] = {0, 1638}, t3[] = {0, 1365};
    Bytes out(2);
    EXPECT_EQ(CubicWithTables_c(src.data(), 4, out.data(), 2, index, t1, t2, t3), out.data() + 2);
    EXPECT_EQ(out[0], 0);
    const int64_t a = 100, b = 0, c = 200, d = 250;
    // Here e = -68250 + 81900 + 1747200 = 1760850, which rounds to a step of 54 and gives 154.
    const int64_t e = (d + 3 * a - 3 * c - b) * 1365 + (4 * b + 6 * c - d - 9 * a) * 1638 +
                      (12 * c - 7 * b - 2 * d - 3 * a) * 1092;
    EXPECT_EQ(out[1], a + ((e + 16384) >> 15));
    // Negative steps round half away from zero.
    const Bytes down = {200, 100, 0, 0};
    CubicWithTables_c(down.data(), 4, out.data(), 2, index, t1, t2, t3);
    // Here e2 is -1883700. Negating it before the rounding and shift gives a step of 57 down, so
    // the output is 43; shifting the negative value directly would round halves upward.
    const int64_t e2 = (0 + 300 - 0 - 200) * 1365 + (800 + 0 - 0 - 900) * 1638 + (0 - 1400 - 0 - 300) * 1092;
    EXPECT_EQ(out[1], 100 - ((16384 - e2) >> 15));
}

}  // namespace

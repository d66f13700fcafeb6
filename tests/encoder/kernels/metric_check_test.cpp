// Checker contracts of the vector difference metrics: the portable mean (to
// the last bit of the double) and the portable largest difference, over
// widths around the vector steps, several rows and pitches wider than the
// line, with word samples across the whole 16-bit range (the squared
// difference wraps the same way in every form).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "encoder/kernels/basic_kernels.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

int64_t Bits(double v) {
    int64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Max: the largest sample value drawn (the full range, or 12-bit planes).
template <class Fn, int SampleBytes>
void CheckMetric(Context& ctx, AnyKernel installed, AnyKernel portable, uint32_t max, bool randomOnly = false) {
    const auto fi = reinterpret_cast<Fn>(installed);
    const auto fp = reinterpret_cast<Fn>(portable);
    for (int width : ctx.Widths()) {
        for (int rows : {3}) {
            for (int pad : {0, 2 * SampleBytes + 6}) {
                const int pitchA = width * SampleBytes + pad, pitchB = width * SampleBytes + pad / 2 * 2 + 32;
                for (size_t off : {size_t(0), size_t(16 - SampleBytes)}) {
                    for (Pattern pattern : kcheck::kPatterns) {
                        if (randomOnly && pattern != Pattern::Random) continue;
                        ctx.SetCase("width " + std::to_string(width) + " rows " + std::to_string(rows) + " pitch " +
                                    std::to_string(pitchA) + " +" + std::to_string(off) + " " +
                                    kcheck::PatternName(pattern));
                        GuardedBuffer a(size_t(pitchA) * rows, off), b(size_t(pitchB) * rows, 0);
                        ctx.Fill(a.data(), pitchA * rows / SampleBytes, SampleBytes, max, pattern);
                        ctx.Fill(b.data(), pitchB * rows / SampleBytes, SampleBytes, max, Pattern::Random);
                        const auto rp = fp(a.data(), width, rows, pitchA, b.data(), pitchB);
                        const auto ri = fi(a.data(), width, rows, pitchA, b.data(), pitchB);
                        bool same;
                        if constexpr (std::is_same_v<Fn, PlaneMseFn>) same = ctx.CompareValue("mean", Bits(rp), Bits(ri));
                        else same = ctx.CompareValue("largest difference", rp, ri);
                        if (!same) return;
                    }
                }
            }
        }
    }
}

template <class Fn, int SampleBytes>
void CheckFullRange(Context& ctx, AnyKernel installed, AnyKernel portable) {
    CheckMetric<Fn, SampleBytes>(ctx, installed, portable, SampleBytes == 1 ? 255 : 65535);
    // 12-bit planes as the working form holds them; the full range above
    // already covers every lane of the sums.
    if (SampleBytes == 2) CheckMetric<Fn, SampleBytes>(ctx, installed, portable, 4095, true);
}

KCHECK_CONTRACTS({
    {"PlaneMse8", metric::PlaneMse8, CheckFullRange<PlaneMseFn, 1>},
    {"PlaneMse16", metric::PlaneMse16, CheckFullRange<PlaneMseFn, 2>},
    {"PlaneMaxDiff8", metric::PlaneMaxDiff8, CheckFullRange<PlaneMaxDiffFn, 1>},
    {"PlaneMaxDiff16", metric::PlaneMaxDiff16, CheckFullRange<PlaneMaxDiffFn, 2>},
});

// The largest pair of word squares (a difference of -32768 in two
// neighbouring samples) and a long line of full-scale byte differences:
// the cases where a 32-bit lane would overflow.
TEST(VectorMetrics, SumsThatPassThirtyTwoBitsStayExact) {
    struct Form {
        const char* name;
        PlaneMseFn mse8, mse16;
        bool available;
    };
    const Form forms[] = {
        {"sse41", PlaneMse8_sse41, PlaneMse16_sse41, __builtin_cpu_supports("sse4.1") != 0},
        {"avx2", PlaneMse8_avx2, PlaneMse16_avx2, __builtin_cpu_supports("avx2") != 0},
    };
    constexpr int kWords = 64;
    std::vector<uint16_t> zero(kWords, 0), half(kWords, 32768);
    constexpr int kBytes = 300000;
    std::vector<uint8_t> black(kBytes, 0), white(kBytes, 255);
    for (const Form& f : forms) {
        if (!f.available) continue;
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.mse16(zero.data(), kWords, 1, 0, half.data(), 0), 1073741824.0);
        EXPECT_EQ(f.mse8(black.data(), kBytes, 1, 0, white.data(), 0), 65025.0);
    }
}

}  // namespace

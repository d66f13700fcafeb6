#include "encoder/codec/common/block_flag_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace qvcodec;

namespace {

// DCs and predictions around zero step by step, then out to the largest
// magnitudes a stream carries.
std::vector<int> DcGrid() {
    std::vector<int> v;
    for (int x = -40; x <= 40; ++x) v.push_back(x);
    for (int x : {-8191, -8190, -4097, -4096, -4095, -1000, -257, -256, -255, -129, -128, -127, -63, 63, 64, 65,
                  127, 128, 129, 255, 256, 257, 1000, 4095, 4096, 4097, 8190, 8191})
        v.push_back(x);
    return v;
}

}  // namespace

// The intra walk's prediction is the decoder's where both neighbours are
// there, rounding toward zero on either side.
TEST(IntraDcPrediction, AgreesWithTheDecodersRounding) {
    const std::vector<int> grid = DcGrid();
    for (int a : grid)
        for (int b : grid)
            ASSERT_EQ(IntraDcPrediction(a, b), PredictIntraDcFrom(true, true, a, b)) << a << " " << b;
}

// The inter prediction's division rounds as RoundPrediction does, over
// the sums four DCs of either sign can make.
TEST(InterDcPrediction, DivisionRoundsAsTheDecoderDoes) {
    for (int s = -4 * 32768; s <= 4 * 32767; ++s)
        ASSERT_EQ(PredictionOfSum(s), block_flags::RoundPrediction(s)) << s;
}

// The DC binariser makes PutPredictedValue's decisions, in its order:
// differences of no, one and many steps, values coded against no
// prediction, both kinds and signs of prediction.
TEST(DcDifference, SameDecisionsAsPredictedValue) {
    const std::vector<int> grid = DcGrid();
    std::vector<ArithSymbol> expect(64), got(64);
    for (int kind = 0; kind < 2; ++kind)
        for (int value : grid)
            for (int p : grid) {
                const int prediction = 4 * (p / 4);
                QueueSink e{expect.data()}, g{got.data()};
                PutPredictedValue(e, value, prediction, kind);
                PutDcDifference(g, value, prediction, kind);
                ASSERT_EQ(g.end - got.data(), e.end - expect.data()) << value << " " << prediction << " " << kind;
                ASSERT_TRUE(std::equal(expect.data(), e.end, got.data())) << value << " " << prediction << " " << kind;
            }
}

// The intra DC jobs' coder (assembly on x86-64) against PutDcDifference
// in the C++ step, from coders started at every place between two bytes
// and with the buffer's end near: the coder's state after every run of
// jobs, then the contexts and bytes. The jobs take every length up to a
// generation 5 magnitude, both signs, either kind and the escape, and
// counts at their limit.
TEST(DcJobs, CodeAsThePortableStep) {
    std::vector<block_flags::DcJob> jobs;
    const std::vector<int> grid = DcGrid();
    for (int v : grid)
        for (int p : {-8188, -64, -4, 0, 4, 12, 60, 8188})
            jobs.push_back({static_cast<int16_t>(v), static_cast<int16_t>(p), (v ^ p) & 1});
    for (int v : {-32767, 32767}) jobs.push_back({static_cast<int16_t>(v), static_cast<int16_t>(v < 0 ? 32764 : -32764), 1});
    // Differences of -2 and 1, often enough that the counts of the escape
    // flag, the prefix's end, the first suffix bit and the sign reach their
    // limit under either bit.
    for (int i = 0; i < 300; ++i) {
        jobs.push_back({-2, 0, 0});
        jobs.push_back({1, 0, 0});
    }
    std::mt19937 rng(5);
    std::shuffle(jobs.begin(), jobs.end(), rng);
    constexpr size_t kBatch = 97;  // runs of several jobs, ending anywhere
    for (int lead = 0; lead < 8; ++lead)
        for (int32_t capacity : {65536, 40}) {
            std::vector<uint8_t> x(65536), y(65536);
            ArithCoder a, b;
            ArithEncoderInit(&a, x.data(), capacity, true);
            for (int i = 0; i < lead; ++i) ArithEncodeBit(&a, i & 1, 900 + i);
            b = a;
            b.buffer = y.data();
            std::copy(x.begin(), x.end(), y.begin());
            CoderSink sa{ArithEncoderRun(&a), 0}, sb{ArithEncoderRun(&b), 0};
            for (size_t at = 0; at < jobs.size(); at += kBatch) {
                const int n = static_cast<int>(std::min<size_t>(kBatch, jobs.size() - at));
                block_flags::PutDcJobs(sa, jobs.data() + at, n);
                block_flags::PutDcJobsPortable(sb, jobs.data() + at, n);
                sa.run.Store();
                sb.run.Store();
                ASSERT_EQ(a.range, b.range) << "lead " << lead << " capacity " << capacity << " at " << at;
                ASSERT_EQ(a.low, b.low) << at;
                ASSERT_EQ(a.bitCounter, b.bitCounter) << at;
                ASSERT_EQ(a.position, b.position) << at;
            }
            EXPECT_TRUE(std::equal(a.contexts, a.contexts + kArithContexts, b.contexts));
            EXPECT_EQ(x, y);
        }
}

#include "encoder/codec/common/block_flag_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The slices' ask against what their packets carry: a stream whose packets
// run over the ask has its ask trimmed below the plan, within a bound; a
// stream within its ask is asked the plan itself.
#include <gtest/gtest.h>

#include <vector>

#include "tests/encoder/pipeline/driver_fixture.h"

namespace drivertest {
namespace {

class RateTrimTest : public DriverTest {
protected:
    struct Coded {
        int64_t asked = 0;      // kbit/s over all slices
        int64_t untrimmed = 0;  // what the slices would be asked from the plan alone
        int64_t carried = 0;    // bytes of the picture's packets
        int frameType = 0;
    };
    void Open(int target) {
        SetTargetBitrateInEffect(target);
        ASSERT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
    }
    Coded Code(int i) {
        FillPicture(&frame_, Format(720, 576), i);
        Coded c;
        Picture(&frame_, static_cast<uint32_t>(i * 40));
        for (int s = 0; s < venc().NumSlices(); ++s) {
            const qvcodec::SliceCore* core = venc().Slice(s)->codec;
            c.asked += core->bitrate;
            c.untrimmed += static_cast<int64_t>(venc().VideoBitrate()) * core->height / 576;
            for (int k = 0; k < core->packetCount; ++k) c.carried += core->packetSizes[k];
        }
        c.frameType = venc().Slice(0)->codec->frameType;
        return c;
    }
    static double AskBytes(const Coded& c) { return static_cast<double>(c.asked) * 128 / 25; }
    VideoFrame frame_;
};

// At 60 kbit/s the moving SD sequence's P pictures come out about a fifth
// over their ask, every one, however little they are asked (the codec is at
// its floor): the ask falls below the plan towards four fifths of it and no
// further. The I pictures, many times their ask, trim nothing (the codec pays it back in the P pictures that follow).
TEST_F(RateTrimTest, PacketsOverTheAskTrimTheAskNoLowerThanFourFifthsOfThePlan) {
    Open(60);
    const Coded intra = Code(0);
    ASSERT_EQ(intra.frameType, qvcodec::kFrameI);
    ASSERT_GT(static_cast<double>(intra.carried), 2 * AskBytes(intra));
    EXPECT_EQ(venc().RateTrim(), 1.0);
    double previous = 1.0;
    Coded last;
    for (int i = 1; i < 50; ++i) {
        last = Code(i);
        if (i == 1) {
            EXPECT_EQ(last.asked, last.untrimmed);
        }
        if (last.frameType == qvcodec::kFrameP) {
            ASSERT_GT(static_cast<double>(last.carried), AskBytes(last)) << "the fixture's P pictures run over " << i;
            EXPECT_LE(venc().RateTrim(), previous) << i;
        } else {
            EXPECT_EQ(venc().RateTrim(), previous) << "an I picture trims nothing " << i;
        }
        previous = venc().RateTrim();
    }
    EXPECT_LT(venc().RateTrim(), 0.9);
    EXPECT_GE(venc().RateTrim(), 0.8);
    EXPECT_LT(last.asked, last.untrimmed);
    EXPECT_GE(last.asked, last.untrimmed * 8 / 10 - venc().NumSlices());
    // A new stream starts from the plan again.
    Open(60);
    EXPECT_EQ(venc().RateTrim(), 1.0);
    EXPECT_EQ(Code(0).asked, Code(0).untrimmed);
}

// At 300 kbit/s the same sequence's P pictures stay within their ask: every
// picture is asked exactly the plan's share.
TEST_F(RateTrimTest, PacketsWithinTheAskLeaveThePlanAlone) {
    Open(300);
    for (int i = 0; i < 25; ++i) {
        const Coded c = Code(i);
        if (c.frameType == qvcodec::kFrameP) {
            ASSERT_LT(static_cast<double>(c.carried), AskBytes(c)) << "the fixture's P pictures stay within " << i;
        }
        EXPECT_EQ(c.asked, c.untrimmed) << i;
    }
    EXPECT_EQ(venc().RateTrim(), 1.0);
}

}  // namespace
}  // namespace drivertest

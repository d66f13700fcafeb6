/*
 * Runs pictures, missing pictures and idle periods through the shared driver and checks what is
 * coded, what is sent and which slot of dropCounts is raised. Profile values, target rate and
 * buffer time are set before the stream is opened, while queue figures, sink state and the idle
 * flag are changed between pictures. The return value of Picture is the packet count, so zero
 * means that nothing went out. Sent packets and drop counts add up over a test, so a check on one
 * picture needs them cleared first or compared with an earlier value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/encoder/pipeline/driver_fixture.h"

namespace drivertest {
namespace {

class DropTest : public DriverTest {
protected:
    // A failed ASSERT here leaves only this helper, and the calling test goes on. The audio rate
    // is in bit/s, while the video rate it reduces is in kbit/s.
    void OpenSd(int audio = 0) { ASSERT_EQ(venc().Open(Format(720, 576), 8, audio), 0); }
    VideoFrame frame_;
    void SetUp() override {
        DriverTest::SetUp();
        FillPicture(&frame_, Format(720, 576), 0);
    }
};

TEST_F(DropTest, NoPictureCodesASkipThatIsSentEvenWithoutDropLog) {
    OpenSd();
    ASSERT_GT(Picture(&frame_, 0), 0);
    // Without this the packets of the first picture would satisfy the check on Sent(50) below.
    sent_.clear();
    EXPECT_GT(Picture(nullptr, 1), 0);
    EXPECT_EQ(dropCounts[kDropNoPicture].load(), 1);
    EXPECT_EQ(venc().Slice(0)->codec->frameType, qvcodec::kFrameS);
    EXPECT_FALSE(Sent(50).empty());
    EXPECT_FALSE(log_.Contains("DROP:"));
    FillPicture(&frame_, Format(720, 576), 2);
    EXPECT_GT(Picture(&frame_, 2), 0);
    EXPECT_NE(venc().Slice(0)->codec->frameType, qvcodec::kFrameS);
}

// "DebugMode" and the console's "t" and "y" values reach every slice of the
// next picture; while a console network test runs each picture's plan is
// logged.
TEST_F(DropTest, DebugModeTestValuesAndTheNetworkTestLine) {
    profile_->SetInt("DebugMode", 3);
    OpenSd();
    testValue1 = 11;
    testValue2 = -7;
    ASSERT_GT(Picture(&frame_, 0), 0);
    EXPECT_EQ(venc().Slice(0)->codec->debugMode, 3);
    EXPECT_EQ(venc().Slice(0)->codec->testValue1, 11);
    EXPECT_EQ(venc().Slice(0)->codec->testValue2, -7);
    EXPECT_FALSE(log_.Contains("test impairment"));
    // Switched on only after the first picture, so the missing line above and the present line
    // below differ by this flag alone.
    sink_.simulation = true;
    ASSERT_GT(Picture(&frame_, 1), 0);
    EXPECT_TRUE(log_.Contains("NETW: frame#1 test impairment: Delay "));
    testValue1 = testValue2 = 0;
}

TEST_F(DropTest, DropLinesWhenEnabled) {
    profile_->SetInt("EnableLogDrop", 1);
    OpenSd();
    Picture(nullptr, 0);
    EXPECT_TRUE(log_.Contains("DROP: (0) frame#0 drop caused by CAPTURE fail"));
}

// The first open, without audio, measures the video rate that a target of 100 leaves. Each later
// open gives audio all but the wanted rest: with 90 kbit/s measured, 59000 bit/s of audio would
// leave 31. At 31 the picture is dropped with no packets, at 32 it is coded.
TEST_F(DropTest, PlannedVideoRateBelow32IsDropped) {
    SetTargetBitrateInEffect(100);
    OpenSd(0);
    Picture(&frame_, 0);
    const int video = venc().VideoBitrate();
    for (int want : {31, 32}) {
        for (auto& d : dropCounts) d = 0;
        OpenSd((video - want) * 1000);
        sent_.clear();
        const int packets = Picture(&frame_, 1);
        EXPECT_EQ(venc().VideoBitrate(), want);
        EXPECT_EQ(dropCounts[kDropBitrateControl].load(), want == 31 ? 1 : 0);
        EXPECT_EQ(packets == 0, want == 31) << want;
    }
}

TEST_F(DropTest, QueueBeyondTheDropLimitDropsWithAnEmptySendQueue) {
    SetEncoderBufferTimeForTest(0.1);
    profile_->SetInt("EnableLogDrop", 1);
    OpenSd();
    SetQueueFigures(5, 6, 1);  // delay frames 4 = the limit
    EXPECT_EQ(Picture(&frame_, 0), 0);
    EXPECT_EQ(dropCounts[4].load(), 1);
    EXPECT_TRUE(log_.Contains("DROP: (3) frame#0 Input queue overflow"));
    EXPECT_TRUE(Sent(50).empty());
    // One less in the first figure is enough for the next picture to be coded, and the count stays
    // at the 1 from before.
    SetQueueFigures(4, 6, 1);
    EXPECT_GT(Picture(&frame_, 1), 0);
    EXPECT_EQ(dropCounts[4].load(), 1);
}

TEST_F(DropTest, WideBandNeverDropsForDelayAndAllowsThreeRounds) {
    SetEncoderBufferTimeForTest(0.04);
    LowDelayFlag = 1;
    OpenSd();
    // The first figure is above the 5 that causes a drop in the queue limit test, and the sink
    // holds 1 MiB as well, yet none of the slots 2 to 5 may rise.
    SetQueueFigures(6, 6, 1);
    sink_.bytesInBuffer = 1 << 20;
    EXPECT_GT(Picture(&frame_, 0), 0);
    for (int k = 2; k <= 5; ++k) EXPECT_EQ(dropCounts[k].load(), 0) << k;
    EXPECT_EQ(venc().MaxRounds(), 3);
    // Two pictures at 25 fps last 0.08 s, which is longer than the 0.04 s buffer time set above.
    EXPECT_DOUBLE_EQ(venc().SliceBufferSeconds(), 2 / 25.0);
}

TEST_F(DropTest, KeyFrameDistanceOneCodesOnlyIntra) {
    // Has to be set before the open. The content changes with each picture, so intra coding is
    // checked on moving input too.
    profile_->SetInt("codecMAXIFrameDistance", 1);
    OpenSd();
    for (uint32_t i = 0; i < 4; ++i) {
        FillPicture(&frame_, Format(720, 576), static_cast<int>(i));
        ASSERT_GT(Picture(&frame_, i), 0);
        EXPECT_EQ(venc().Slice(0)->codec->frameType, qvcodec::kFrameI) << i;
    }
}

TEST_F(DropTest, IdleStreamCodesNothingToSend) {
    OpenSd();
    OfflineFlag = 1;
    EXPECT_EQ(Picture(&frame_, 0), 0);
    EXPECT_TRUE(Sent(50).empty());
    EXPECT_EQ(SentRate.load(), 0);
}

// Idle pictures leave the slice threads asleep; the first picture after the
// idle time runs every slice again and is sent.
TEST_F(DropTest, IdlePicturesWakeNoSliceThread) {
    OpenSd();
    ASSERT_GT(Picture(&frame_, 0), 0);
    const int n = venc().NumSlices();
    ASSERT_GT(n, 0);
    std::vector<uint64_t> runs;
    // Runs() keeps counting from the first picture on, so later checks compare with these values:
    // unchanged after three idle pictures, exactly one more after the next coded one.
    for (int i = 0; i < n; ++i) runs.push_back(venc().Slice(i)->Runs());
    OfflineFlag = 1;
    for (uint32_t ts = 1; ts <= 3; ++ts) EXPECT_EQ(Picture(&frame_, ts), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(venc().Slice(i)->Runs(), runs[i]) << i;
    OfflineFlag = 0;
    sent_.clear();
    FillPicture(&frame_, Format(720, 576), 4);
    EXPECT_GT(Picture(&frame_, 4), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(venc().Slice(i)->Runs(), runs[i] + 1) << i;
    EXPECT_NE(venc().Slice(0)->codec->frameType, qvcodec::kFrameS);
    EXPECT_FALSE(Sent(50).empty());
}

}  // namespace
}  // namespace drivertest

// A slice that ends as a skip picture while the others still code: they are
// aborted, the picture becomes a skip picture in every slice (kind 8), and
// its packets are sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/encoder/pipeline/driver_fixture.h"

namespace drivertest {
namespace {

qvcodec::CodecDescriptor fake;
std::atomic<int> abortSeen{0};

// Slice 1 drops its picture at once; slice 0 codes only once it was told
// to stop (or after a long bound, which fails the test).
int32_t EncodeSliceOrDrop(qvcodec::SliceCore* s) {
    const qvcodec::CodecDescriptor& real = qvel3::GenerationDescriptor();
    if (s->sliceIndex == 1) {
        real.encoder.skipFrame(s);
        return s->frameSize;
    }
    if (s->sliceIndex == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!qvcodec::SliceAbortFlagged(s) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (qvcodec::SliceAbortFlagged(s)) abortSeen = 1;
    }
    return real.encoder.encodeSlice(s);
}

TEST_F(DriverTest, SkippedSliceAbortsTheOthersAndThePictureIsSentAsSkip) {
    fake = qvel3::GenerationDescriptor();
    fake.encoder.encodeSlice = &EncodeSliceOrDrop;
    RegisterBuildCodec(&fake);
    {
        VideoEncoder v;
        ASSERT_EQ(v.Init(), 0);
        ASSERT_EQ(v.Open(Format(960, 540), 8, 0), 0);
        ASSERT_EQ(v.NumSlices(), 2);
        VideoFrame frame;
        FillPicture(&frame, Format(960, 540), 0);
        const int packets = v.EncodeFrame(0, &frame, 0);
        v.SendFrame(0);
        EXPECT_EQ(abortSeen.load(), 1);
        EXPECT_EQ(dropCounts[kDropCodec].load(), 1);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(v.Slice(i)->codec->frameType, qvcodec::kFrameS) << i;
        EXPECT_GT(packets, 0);
        EXPECT_EQ(Sent(72).size() + Sent(73).size(), static_cast<size_t>(packets));
        v.Exit();
    }
    RegisterBuildCodec(&qvel3::GenerationDescriptor());
}

TEST_F(DriverTest, DisabledBitrateControlPlansTheTarget) {
    profile_->SetInt("DisableBitrateControl", 1);
    ASSERT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
    sink_.bytesInBuffer = 200000;
    sink_.bufferDelayMs = 700;
    VideoFrame frame;
    for (uint32_t i = 0; i < 3; ++i) {
        FillPicture(&frame, Format(720, 576), static_cast<int>(i));
        Picture(&frame, i);
        EXPECT_EQ(venc().PlanBitrate(), 10000) << i;
    }
    profile_->SetInt("DisableBitrateControl", 0);
    ASSERT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
    Picture(&frame, 4);
    EXPECT_LT(venc().PlanBitrate(), 10000);
}

}  // namespace
}  // namespace drivertest

namespace drivertest {
namespace {

qvcodec::CodecDescriptor slow;
LogCapture* slowLog = nullptr;

// Slice 0 overruns the picture by a second of the test clock and finishes
// only once the driver reported the wait.
int32_t EncodeSliceSlowly(qvcodec::SliceCore* s) {
    if (s->sliceIndex == 0) {
        ClockMs() += 1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (slowLog->Find("Slice Ready mask") < 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    return qvel3::GenerationDescriptor().encoder.encodeSlice(s);
}

TEST_F(DriverTest, OverrunningSliceIsWaitedForAndReported) {
    slow = qvel3::GenerationDescriptor();
    slow.encoder.encodeSlice = &EncodeSliceSlowly;
    slowLog = &log_;
    RegisterBuildCodec(&slow);
    {
        VideoEncoder v;
        ASSERT_EQ(v.Init(), 0);
        ASSERT_EQ(v.Open(Format(960, 540), 8, 0), 0);
        VideoFrame frame;
        FillPicture(&frame, Format(960, 540), 0);
        EXPECT_GT(v.EncodeFrame(0, &frame, 0), 0);
        // Slice 1 may or may not have finished when the line was written.
        EXPECT_TRUE(log_.Contains("Total 1000ms Slices ready"));
        EXPECT_TRUE(log_.Contains("Slice Ready mask (W-wait, R-runned, s-sleep or ready): R0 "));
        EXPECT_EQ(v.mainThreadMs.load(), 1000);
        v.Exit();
    }
    RegisterBuildCodec(&qvel3::GenerationDescriptor());
}

TEST_F(DriverTest, SentRateAndBufferFigures) {
    ASSERT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
    VideoFrame frame;
    FillPicture(&frame, Format(720, 576), 0);
    int64_t bytes = 0;
    for (uint32_t i = 0; i < 10; ++i) {  // 40 ms apart: the window closes after 320 ms
        sent_.clear();
        Picture(&frame, i);
        for (const auto& p : sent_)
            if (p.kind != 253) bytes += static_cast<int64_t>(p.bytes.size()) + NET_GetPacketOverhead();
        if (i == 8) {
            // The window began at the first picture and closed at the ninth.
            EXPECT_EQ(SentRate.load(), static_cast<int>(bytes / 128.0 / 0.32));
        }
    }
    sink_.bytesInBuffer = static_cast<int>(10000 * 128 * 0.8 / 4);  // a quarter of the buffer queued
    Picture(&frame, 11);
    EXPECT_DOUBLE_EQ(BufferFreePercent.load(), 75.0);
    sink_.bytesInBuffer = static_cast<int>(10000 * 128 * 0.8 * 2);
    Picture(&frame, 12);
    EXPECT_DOUBLE_EQ(BufferFreePercent.load(), -100.0);
    LowDelayFlag = 1;
    Picture(&frame, 13);
    EXPECT_DOUBLE_EQ(BufferFreePercent.load(), 0.0);  // wide-band reads a small overdraft as empty
}

}  // namespace
}  // namespace drivertest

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
    const qvcodec::CodecDescriptor& real = BuildCodecDescriptor();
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
    fake = BuildCodecDescriptor();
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
    RegisterBuildCodec(&BuildCodecDescriptor());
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

// The generation-5 build until its codec exists: the driver starts, and
// every open fails at the first slice with the reason in the log.
#include <gtest/gtest.h>

#include "encoder/codec/common/generation.h"
#include "encoder/core/stream_control.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/video_encoder.h"
#include "tests/support/log_capture.h"

namespace {

TEST(Generation5, DescriptorAndFailingOpen) {
    RegisterBuildCodec(&qvel5::GenerationDescriptor());
    ApplyCodecGeneration();
    EXPECT_EQ(CodecVersionNumber(0), 5105);
    EXPECT_EQ(CodecVersionNumber(5), 5105);
    EXPECT_EQ(CodecVersionNumber(3), 3205);
    EXPECT_EQ(CodecGeneration(), 5);
    EXPECT_EQ(CodecMaxBits(), 12);
    EXPECT_EQ(CodecAlignHeight(270), 270);
    EXPECT_EQ(qvel5::GenerationDescriptor().createDecoder, nullptr);

    LogCapture log;
    VideoEncoder v;
    ASSERT_EQ(v.Init(), 0);
    SetTargetBitrateInEffect(10000);
    VideoFormat f;
    f.width = 1920;
    f.height = 1080;
    f.rate = 25000;
    EXPECT_EQ(v.Open(f, 8, 0), 3);
    EXPECT_EQ(v.NumSlices(), 0);
    const int notBuilt = log.Find("generation 5 is not built");
    ASSERT_GE(notBuilt, 0);
    EXPECT_GT(log.Find("InitSlice : Slice=0 1920x270 - FAIL, Error Code -5", notBuilt), notBuilt);
    EXPECT_EQ(v.Open(f, 8, 0), 3);
    v.Exit();
}

}  // namespace

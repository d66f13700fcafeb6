// The generation-5 descriptor: its figures, and the driver opening through
// its encoder entries.
#include "encoder/codec/gen5/codec_descriptor.h"

#include <gtest/gtest.h>

#include <memory>

#include "encoder/codec/common/generation.h"
#include "encoder/codec/gen5/decoder.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/core/stream_control.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/video_encoder.h"
#include "tests/support/log_capture.h"

namespace {

TEST(Generation5, DescriptorValues) {
    const qvel5::Codec5Descriptor& d = qvel5::kCodecDescriptor;
    // Compares addresses: the generic descriptor has to be the common member itself, not an equal
    // copy.
    EXPECT_EQ(&qvel5::GenerationDescriptor(), &d.common);
    const qvcodec::CodecDescriptor& c = d.common;
    EXPECT_EQ(c.version, 5105);
    EXPECT_EQ(c.generation, 5);
    EXPECT_EQ(c.maxSampling, 2);
    EXPECT_EQ(c.maxBits, 12);
    EXPECT_EQ(c.maxWidth, 4096);
    EXPECT_EQ(c.maxSliceLines, 576);
    // One slice of the largest size: 4096 * 576 = 2,359,296.
    EXPECT_EQ(c.maxSliceArea, 2359296);
    EXPECT_EQ(c.maxSlices, 8);
    EXPECT_EQ(c.maxFrameBytes, 510000);
    // Agrees with the limits beside it: 255 packets of 2000 bytes are 510,000 bytes.
    EXPECT_EQ(c.maxPackets(), 255);
    EXPECT_EQ(c.maxPacketBytes, 2000);
    ASSERT_NE(c.createDecoder, nullptr);
    // The caller owns the decoder that createDecoder returns, so the unique_ptr frees it at the
    // end of the test.
    const std::unique_ptr<qvcodec::QvelDecompress> decoder(c.createDecoder());
    ASSERT_NE(dynamic_cast<qvel5::Qvel5Decompress*>(decoder.get()), nullptr);
    EXPECT_EQ(decoder->MemSize(), 70341440);
    EXPECT_FALSE(decoder->IsOpen());
    EXPECT_EQ(d.dimensionTable[55], 1920);
    // One packet carrying a whole frame of 7 bytes, which is why it has index 0 and is also the
    // last.
    uint8_t packet[16] = {0xC0, 0xF7, 0, 0, 3, 0, 0, 0, 7, 0, 0, 1, 0, 0, 0, 0};
    const uint8_t* packets[1] = {packet};
    const int32_t lengths[1] = {16};
    EXPECT_EQ(d.frameLength(1, packets, lengths), 7);
    EXPECT_TRUE(d.frameSizeValid(packet));
    EXPECT_EQ(d.isLastPacket(packet), 1);
    EXPECT_EQ(d.packetIndex(packet), 0);
    uint8_t frame[16];
    EXPECT_EQ(d.depacketize(frame, sizeof frame, 1, packets, lengths), 7);
    int w = 0;
    // Reads the bytes depacketize has just written, so the order matters. The null pointers stand
    // for values this caller does not want.
    EXPECT_EQ(d.parseFrameHeader(frame, nullptr, &w, nullptr, nullptr), 7);
    EXPECT_EQ(w, 1920);
    // The first bytes, 0xC0 and 0xF7, differ, so a sum of 0 shows that none were compared.
    EXPECT_EQ(d.kernels.sadBytes(packet, packet + 1, 0), 0u);
}

TEST(Generation5, RegistryAndOpen) {
    RegisterBuildCodec(&qvel5::GenerationDescriptor());
    // Registering comes first, so that the generation being applied is the one just registered.
    ApplyCodecGeneration();
    EXPECT_EQ(CodecVersionNumber(0), 5105);
    EXPECT_EQ(CodecVersionNumber(5), 5105);
    EXPECT_EQ(CodecVersionNumber(3), 3205);
    EXPECT_EQ(CodecGeneration(), 5);
    EXPECT_EQ(CodecMaxBits(), 12);
    // Heights go up to a multiple of 16: 270 to 17 * 16 = 272 and 1080 to 68 * 16 = 1088. A width
    // of 1920 is already 120 * 16.
    EXPECT_EQ(CodecAlignHeight(270), 272);
    EXPECT_EQ(CodecAlignHeight(1080), 1088);
    EXPECT_EQ(CodecAlignWidth(1920), 1920);

    LogCapture log;
    VideoEncoder v;
    ASSERT_EQ(v.Init(), 0);
    SetTargetBitrateInEffect(10000);
    VideoFormat f;
    f.width = 1920;
    f.height = 1080;
    f.rate = 25000;
    ASSERT_EQ(v.Open(f, 8, 0), 0);
    // The aligned 1088 lines make four slices of 272, so the log line below, for slice 3, is the
    // last one's.
    EXPECT_EQ(v.NumSlices(), 4);
    EXPECT_GE(log.Find("InitSlice : Slice=3 1920x272 - OK"), 0);
    // The driver handed its extended-mode value to the codec's set-up.
    EXPECT_EQ(qvel5::CodecExtendedMode(), 0);
    v.Exit();
}

}  // namespace

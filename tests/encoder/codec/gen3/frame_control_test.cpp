/*
 * Checks how a slice picks frame types and quantisers, rotates its reference pictures, emits a
 * skip frame and accepts or refuses frame headers. The rate tests code no pictures:
 * CodecEncBeginFrame makes the choice, the test writes a made-up byte count into frameSize, and
 * CodecEncEndFrame takes it into the state that the next begin reads. The rotation and header
 * tests call the functions underneath directly on a freshly opened slice.
 */
#include "encoder/codec/gen3/frame_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "tests/encoder/codec/gen3/open_slice.h"

using namespace qvel3;
using qvel3test::OpenSlice;

namespace {

// The size has to be set between the two calls, since the end of the frame is where it is
// accounted for.
void RunFrame(CSlice* s, int32_t size) {
    CodecEncBeginFrame(s, 0, 0);
    s->frameSize = size;
    CodecEncEndFrame(s);
}

}  // namespace

TEST(RateControl, FirstFrameOfAFreshLargeSlice) {
    OpenSlice s(4096, 576);
    ASSERT_TRUE(s.ok);
    s->bitrate = 3000;
    s->fps = 24;
    s->bufferSeconds = 5;
    // The room is still the unset marker here; beginning the first frame replaces it with a real
    // figure.
    ASSERT_EQ(s->bufferRoom, qvcodec::kBufferRoomUnset);
    CodecEncBeginFrame(s.get(), 0, 0);
    EXPECT_EQ(s->frameType, kFrameI);
    // The size formula gives 1,820, capped at 40; then (quantI 3 + quantP 70) / 2.
    EXPECT_EQ(s->quant, 36);
    // Half of the five-second buffer: 3000 * 128 * 5 = 1,920,000, halved.
    EXPECT_EQ(s->bufferRoom, 960000);
    EXPECT_EQ(s->motionPenaltyBase, 8);
}

TEST(RateControl, GopAndRefreshFrameTypes) {
    OpenSlice s(1920, 64);
    ASSERT_TRUE(s.ok);
    s->bitrate = 3000;
    s->gopLength = 25;
    std::vector<int> types;
    for (int f = 1; f <= 52; ++f) {
        CodecEncBeginFrame(s.get(), 0, 0);
        types.push_back(s->frameType);
        EXPECT_GE(s->quant, 0);
        EXPECT_LE(s->quant, 300);
        s->frameSize = 3000;
        CodecEncEndFrame(s.get());
    }
    EXPECT_EQ(types[0], kFrameI);
    EXPECT_EQ(types[24], kFrameP) << "frame 25";
    EXPECT_EQ(types[25], kFrameI) << "frame 26, the 25th after the first I frame";
    EXPECT_EQ(types[50], kFrameI);
    for (int i = 1; i < 25; ++i) EXPECT_EQ(types[i], kFrameP) << i;

    s->refreshActive = 1;
    for (int f = 0; f < 30; ++f) {
        CodecEncBeginFrame(s.get(), 0, 0);
        EXPECT_EQ(s->frameType, kFrameR);
        s->frameSize = 3000;
        CodecEncEndFrame(s.get());
    }
    CodecEncBeginFrame(s.get(), 0, 1);
    EXPECT_EQ(s->frameType, kFrameI) << "forced";
    CodecEncBeginFrame(s.get(), 1, 0);
    EXPECT_EQ(s->frameType, kFrameS);
}

TEST(RateControl, WithoutBitrateTheQuantisersStay) {
    OpenSlice s(720, 576);
    ASSERT_TRUE(s.ok);
    // The two quantisers are set well apart so that the later check can tell which one the P frame
    // took.
    s->quantI = 12;
    s->quantP = 50;
    CodecEncBeginFrame(s.get(), 0, 0);
    EXPECT_EQ(s->quant, 12);
    EXPECT_EQ(s->targetSize, 1024);
    s->frameSize = 1000;
    CodecEncEndFrame(s.get());
    CodecEncBeginFrame(s.get(), 0, 0);
    EXPECT_EQ(s->frameType, kFrameP);
    EXPECT_EQ(s->quant, 12) << "the first P frame takes the I figures";
}

TEST(RateControl, PQuantiserStaysNearItsAverage) {
    OpenSlice s(1920, 576);
    ASSERT_TRUE(s.ok);
    s->bitrate = 20000;
    s->bufferSeconds = 1;
    s->dropEnable = 0;
    RunFrame(s.get(), 60000);
    for (int f = 0; f < 40; ++f) {
        const int before = s->quantP;
        const bool pAfterP = s->prevFrameType == kFrameP;
        CodecEncBeginFrame(s.get(), 0, 0);
        if (pAfterP) {
            EXPECT_LE(s->quant, before + 40);
            EXPECT_GE(s->quant, before - 40);
        }
        // One frame in three is 45 times the size of the others, pushing the quantiser both ways.
        s->frameSize = (f % 3) ? 2000 : 90000;
        CodecEncEndFrame(s.get());
    }
    EXPECT_EQ(s->frameCount, 41);
    EXPECT_EQ(s->intraCount, 1);
}

TEST(ReferencePictures, RotationAfterIAndPFrames) {
    OpenSlice s(64, 64);
    ASSERT_TRUE(s.ok);
    // The rotation moves plane pointers between slots, so the buffers are noted first and followed
    // by address.
    uint8_t* y0 = s->pictures[0].y;
    uint8_t* y1 = s->pictures[1].y;
    uint8_t* y2 = s->pictures[2].y;
    s->frameType = kFrameI;
    SwapReferencePictures(s.get());
    EXPECT_EQ(s->pictures[kSlotReference].y, y0);
    EXPECT_EQ(s->pictures[kSlotSecondRef].y, y0) << "no older reference survives an I frame";
    EXPECT_EQ(s->pictures[kSlotCurrent].y, y2);
    EXPECT_EQ(s->pictures[kSlotSpare].y, y1);
    EXPECT_EQ(s->pictures[kSlotPrediction].y, y2);
    EXPECT_EQ(s->refreshState, 2);
    s->frameType = kFrameP;
    SwapReferencePictures(s.get());
    EXPECT_EQ(s->pictures[kSlotSecondRef].y, y0) << "the previous reference";
    EXPECT_EQ(s->pictures[kSlotReference].y, y2);
    EXPECT_EQ(s->lastRefIntra, 0);
    EXPECT_EQ(s->prevLastRefIntra, 1);
    s->frameType = kFrameS;
    SwapReferencePictures(s.get());
    EXPECT_EQ(s->pictures[kSlotReference].y, y2);
}

TEST(SkipFrame, IsSevenBytesAndPacketizes) {
    OpenSlice s(1920, 64);
    ASSERT_TRUE(s.ok);
    CodecEncSkipFrame(s.get());
    // The length word is 3, the bytes that follow it. In the last byte, 0xF7 is the width index 55
    // (0x37) with the two top bits set for the skip type.
    const uint8_t expect[7] = {0x03, 0x00, 0x00, 0x00, 0xD7, 0x14, 0xF7};
    EXPECT_EQ(0, std::memcmp(s->frameBuffer, expect, 7));
    EXPECT_EQ(s->resultSize, 7);
    EXPECT_EQ(CodecEncPacketize(s.get(), 1400, 9), 1);
    // A skip frame has no sections, so the packet is its 16-byte header alone, from which the
    // seven frame bytes are rebuilt.
    EXPECT_EQ(s->packetSizes[0], 16);
    EXPECT_EQ(s->packetCount, 1);
    std::vector<uint8_t> back(64);
    EXPECT_EQ(DepacketizeFrame(back.data(), 64, 1, s->packetTable, s->packetSizes), 7);
    EXPECT_EQ(0, std::memcmp(back.data(), expect, 7));
}

TEST(HeaderChecks, ContextFitting) {
    OpenSlice s(720, 576);
    ASSERT_TRUE(s.ok);
    // Only the length word and the three header bytes exist; these checks need no section data.
    uint8_t f[7];
    WriteLe32(f, 510000);
    WriteFrameHeader(f + 4, kFrameP, 720, 576);
    EXPECT_TRUE(IsFrameCompatible(s.get(), f, 0));
    EXPECT_FALSE(IsFrameCompatible(s.get(), f, 1));
    EXPECT_FALSE(FrameMatchesContext(s.get(), f, 0)) << "509,999 is the set-up limit";
    EXPECT_EQ(SetupFromFrameHeader(s.get(), f, 0, 0, 0), -10);
    WriteLe32(f, 100);
    EXPECT_TRUE(FrameMatchesContext(s.get(), f, 0));
    WriteFrameHeader(f + 4, kFrameI, 1920, 64);
    // Returns the header length, and the slice opened at 720x576 takes over the frame's size.
    EXPECT_EQ(PrepareDecode(s.get(), f, 0, 0), 7);
    EXPECT_EQ(s->width, 1920);
    EXPECT_EQ(s->frameType, kFrameI);
    EXPECT_EQ(SetupFromFrameHeader(s.get(), f, 0, 0, 1), 0);
    EXPECT_EQ(s->pictures[kSlotSecondRef].y, s->pictures[kSlotReference].y);
    f[4] = 0xD8;
    // A wrong kind byte has its own code, apart from the -10 for an excessive length, while
    // PrepareDecode reports it as 0.
    EXPECT_EQ(SetupFromFrameHeader(s.get(), f, 0, 0, 0), -11);
    EXPECT_EQ(PrepareDecode(s.get(), f, 0, 0), 0);
}

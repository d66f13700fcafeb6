#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "encoder/net/aes_cipher.h"
#include "encoder/pipeline/stream_kinds.h"
#include "tests/encoder/pipeline/driver_fixture.h"

namespace drivertest {
namespace {

// The real AES-256 with a fixed key: what a decoder holding the key opens.
constexpr uint8_t kTestKey[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

StreamCipher* MakeTestCipher() {
    auto* cipher = new AesCipher(256);
    cipher->SetKey(kTestKey);
    return cipher;
}

// The plain bytes of a sealed packet (empty when it does not open).
std::vector<uint8_t> OpenSealed(const std::vector<uint8_t>& sealed) {
    AesCipher cipher(256);
    cipher.SetKey(kTestKey);
    std::vector<uint8_t> plain(sealed.size());
    const int n = cipher.Open(plain.data(), sealed.data(), static_cast<int>(sealed.size()));
    EXPECT_GE(n, 0);
    plain.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return plain;
}

// Writes value over the rows the frame's planes hold below its picture (an
// aligned allocation's last rows); false when there are none.
bool FillRowsBelowThePicture(VideoFrame* frame, uint8_t value) {
    FrameBuffer& b = frame->frameViews[0].buffer;
    const PlaneSet& p = b.planes;
    const uint64_t height = b.format.height;
    const bool half = b.format.sampling == 0;
    for (uint64_t y = height; y < p.rows; ++y) std::memset(p.plane0 + y * p.pitch, value, p.pitch);
    for (uint64_t y = half ? height / 2 : height; y < (half ? p.rows / 2 : p.rows); ++y) {
        std::memset(p.plane1 + y * p.chromaPitch, value, p.chromaPitch);
        std::memset(p.plane2 + y * p.chromaPitch, value, p.chromaPitch);
    }
    return p.rows > height;
}

using SendTest = DriverTest;

TEST_F(SendTest, MetaResendFollowsThePlannedRate) {
    struct Case {
        int kbps;
        int64_t gapMs;
        bool due;
    } cases[] = {{2000, 10000, false}, {2000, 10001, true}, {2001, 2000, false}, {2001, 2001, true},
                 {60000, 1, true},     {60000, 0, true},     {4001, 501, true},   {4001, 500, false}};
    ASSERT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
    for (const Case& c : cases) {
        PlanPayloadRate = c.kbps;
        venc().SendFrame(0);  // the first META after open is always due
        sent_.clear();
        ClockMs() += c.gapMs;
        PlanPayloadRate = c.kbps;
        venc().SendFrame(1);
        EXPECT_EQ(Sent(kKindMeta).size(), c.due ? 1u : 0u) << c.kbps << " after " << c.gapMs;
    }
}

TEST_F(SendTest, SealedSlicesTravelAsEncryptedVideoWithTheKindInside) {
    SetStreamCipherFactoryForTest(&MakeTestCipher);
    ASSERT_EQ(venc().Open(Format(1920, 1080), 8, 0), 0);
    ASSERT_EQ(venc().NumSlices(), 4);
    VideoFrame frame;
    FillPicture(&frame, Format(1920, 1080), 0);
    ASSERT_GT(Picture(&frame, 7), 0);
    for (int kind = 64; kind <= 67; ++kind) EXPECT_TRUE(Sent(kind).empty());
    const std::vector<SentPacket> video = Sent(kKindVideoEncrypted);
    int perSlice[4] = {};
    for (const SentPacket& p : video) {
        const std::vector<uint8_t> plain = OpenSealed(p.bytes);
        const int kind = plain.back();
        ASSERT_GE(kind, 64);
        ASSERT_LE(kind, 67);
        ++perSlice[kind - 64];
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(perSlice[i], venc().Slice(i)->codec->packetCount) << i;
}

// A 1080-line picture lies in planes of 1088 rows, and the bottom slice
// codes eight rows below it: they are the last picture row repeated, never
// what the memory there holds (capture and file sources allocate their
// frames without clearing them). An intra and a predicted picture, once
// with zeros below and once with other bytes, send the same packets.
TEST_F(SendTest, RowsBelowThePictureInItsPlanesChangeNoSentByte) {
    const VideoFormat format = Format(1920, 1080);
    const int64_t start = ClockMs().load();
    std::vector<std::vector<uint8_t>> video[2][4];  // each run's packets by slice
    for (int run = 0; run < 2; ++run) {
        ClockMs() = start;
        ASSERT_EQ(venc().Open(format, 8, 0), 0);
        ASSERT_EQ(venc().NumSlices(), 4);
        sent_.clear();
        for (uint32_t picture = 0; picture < 2; ++picture) {
            VideoFrame frame;
            FillPicture(&frame, format, static_cast<int>(picture));
            ASSERT_TRUE(FillRowsBelowThePicture(&frame, run == 0 ? 0 : static_cast<uint8_t>(0x35 + 0x5A * picture)));
            ASSERT_GT(Picture(&frame, picture), 0) << "run " << run << " picture " << picture;
        }
        for (const SentPacket& p : sent_)
            if (p.kind >= 64 && p.kind <= 67) video[run][p.kind - 64].push_back(p.bytes);
        venc().Close();
    }
    for (size_t slice = 0; slice < 4; ++slice) {
        const auto& zeros = video[0][slice];
        const auto& others = video[1][slice];
        ASSERT_FALSE(zeros.empty()) << "slice " << slice;
        const auto differ = std::mismatch(zeros.begin(), zeros.end(), others.begin(), others.end());
        EXPECT_TRUE(differ.first == zeros.end() && differ.second == others.end())
            << "slice " << slice << ": " << zeros.size() << " and " << others.size() << " packets, first differing "
            << differ.first - zeros.begin();
    }
}

// Once a picture is queued its burst is given the accelerated rate for one
// frame period, under the pacer's own condition for acceleration (shaping
// on, the 0.1-second rate above 9/10 of the target of 10,000 kbit/s) and
// while the last second's rate is within the target plus one picture's
// share (10,400 kbit/s at 25 fps, 10,166 at 60).
TEST_F(SendTest, AQueuedPictureAsksForTheAcceleratedRateForOneFramePeriod) {
    struct Case {
        int rate, windowKbps, currentKbps, shaping;
        bool streaming;
        std::vector<int> expected;
    } cases[] = {
        {25000, 9500, 9900, 1, true, {40}},  {60000, 9500, 9900, 1, true, {16}}, {25000, 12000, 10400, 1, true, {40}},
        {25000, 9500, 10401, 1, true, {}},   {60000, 9500, 10166, 1, true, {16}}, {60000, 9500, 10167, 1, true, {}},
        {25000, 9000, 9900, 1, true, {}},    {25000, 9500, 9900, 0, true, {}},   {25000, 9500, 9900, 1, false, {}},
    };
    for (const Case& c : cases) {
        profile_->SetInt("EnableShaping", c.shaping);
        ASSERT_EQ(venc().Open(Format(720, 576, 0, c.rate), 8, 0), 0);
        VideoFrame frame;
        FillPicture(&frame, Format(720, 576, 0, c.rate), 0);
        sink_.windowKbps = c.windowKbps;
        sink_.currentKbps = c.currentKbps;
        sink_.streaming = c.streaming;
        accelerations_.clear();
        Picture(&frame, 1);
        EXPECT_EQ(accelerations_, c.expected) << c.rate << " fps/1000, window " << c.windowKbps << " kbit/s, second "
                                              << c.currentKbps << " kbit/s, shaping " << c.shaping << ", streaming "
                                              << c.streaming;
        venc().Close();
    }
}

// The plan steps down once the send queue still holds a picture before the
// newest one (its delay past half a frame period: 20 ms at 25 fps, 8 at 60),
// not only past a third of the 0.8 s buffer; below that it plans the target.
TEST_F(SendTest, AStandingSendQueueLowersThePlanFromHalfAFramePeriod) {
    struct Case {
        int rate, delayMs;
        bool lowered;
    } cases[] = {{25000, 20, false}, {25000, 21, true}, {60000, 8, false}, {60000, 9, true}, {25000, 266, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(venc().Open(Format(720, 576, 0, c.rate), 8, 0), 0);
        VideoFrame frame;
        FillPicture(&frame, Format(720, 576, 0, c.rate), 0);
        sink_.windowKbps = sink_.currentKbps = 10000;
        sink_.bytesInBuffer = 20000;
        sink_.bufferDelayMs = c.delayMs - 1;  // the plan reads the delay + 1
        for (uint32_t i = 0; i < 8; ++i) Picture(&frame, i);
        if (c.lowered) {
            EXPECT_LT(venc().PlanBitrate(), 9500) << c.rate << " " << c.delayMs;
        }
        else EXPECT_EQ(venc().PlanBitrate(), 10000) << c.rate << " " << c.delayMs;
        venc().Close();
    }
}

TEST_F(SendTest, SoundIsSealedAndRefusedAbovePacketSize) {
    SetStreamCipherFactoryForTest(&MakeTestCipher);
    PacketPayloadSize = 1000;
    ASSERT_EQ(venc().Open(Format(720, 576), 8, 128000), 0);
    std::vector<uint8_t> chunk(1001, 0x5A);
    EXPECT_EQ(SendAudioData(chunk.data(), 1001, 177, 3), 0);
    EXPECT_TRUE(log_.Contains("Was try to send 1001B AudioData (PacketSize=1000B)"));
    const int before = PacketsSent.load();
    EXPECT_EQ(SendAudioData(chunk.data(), 1000, 177, 3), 1);
    EXPECT_EQ(PacketsSent.load(), before + 1);
    const std::vector<SentPacket> audio = Sent(kKindAudioEncrypted);
    ASSERT_EQ(audio.size(), 1u);
    const std::vector<uint8_t> plain = OpenSealed(audio[0].bytes);
    ASSERT_EQ(plain.size(), 1001u);
    EXPECT_EQ(plain.back(), 177);
    EXPECT_NE(audio[0].bytes[0], 0x5A);  // never the plain text
    EXPECT_EQ(SendExtraData(chunk.data(), 10, kKindHdrInfo, 3), 1);
    EXPECT_EQ(Sent(kKindExtraEncrypted).size(), 1u);
}

TEST_F(SendTest, SealingRefusesWhatWouldPassItsBuffer) {
    std::unique_ptr<StreamCipher> cipher(MakeTestCipher());
    std::vector<uint8_t> bytes(1990, 1);
    EXPECT_EQ(SendPackCiphered(bytes.data(), 1990, 177, 0, cipher.get()), 0);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(SendPackCiphered(bytes.data(), 1982, 177, 0, cipher.get()), 1);
    EXPECT_EQ(SendPackCiphered(bytes.data(), 1990, 35, 0, nullptr), 1);
    EXPECT_EQ(sent_.back().kind, 35);
}

TEST_F(SendTest, FecEvensOutPacketSizesKeepingTheCount) {
    ASSERT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
    VideoFrame frame;
    FillPicture(&frame, Format(720, 576), 0);
    ASSERT_GT(Picture(&frame, 0), 0);
    const std::vector<SentPacket> plain = Sent(50);
    ASSERT_GE(plain.size(), 2u);

    profile_->SetInt("FEC", 1);
    profile_->SetInt("UseMPUDP", 0);  // the multipath transport would switch stuffing on
    NET_LayerSetup(0, 0);
    ASSERT_TRUE(FecSettings().on);
    ASSERT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
    sent_.clear();
    ASSERT_GT(Picture(&frame, 0), 0);
    const std::vector<SentPacket> even = Sent(50);
    EXPECT_EQ(even.size(), plain.size());
    size_t largestPlain = 0, largestEven = 0;
    for (const auto& p : plain) largestPlain = std::max(largestPlain, p.bytes.size());
    for (const auto& p : even) largestEven = std::max(largestEven, p.bytes.size());
    EXPECT_LT(largestEven, largestPlain);
    profile_->SetInt("FEC", 0);
    NET_LayerSetup(0, 0);
}

}  // namespace
}  // namespace drivertest

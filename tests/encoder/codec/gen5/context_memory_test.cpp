// A context's memory block comes from the heap and holds whatever it held
// before the codec opened on it; nothing the codec sends may depend on
// that. Each case codes the same pictures (an intra picture, then predicted
// ones) in two contexts whose blocks were filled with unlike bytes first,
// and requires the same frames, packets and reconstructions. Generation 3
// runs the same packet walk and motion code, so it has a case too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/codec/common/slice_core.h"
#include "tests/support/codec/codec_harness.h"

namespace {

struct Case {
    int generation, width, height, chromaFormat, bitrate, packetSize;
};

std::string Name(const Case& c) {
    return "gen " + std::to_string(c.generation) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
           " chroma " + std::to_string(c.chromaFormat);
}

std::vector<qvtest::EncodedFrame> Code(const Case& c, int fill) {
    qvtest::EncoderHarness h(c.width, c.height, c.chromaFormat, c.generation, fill);
    EXPECT_TRUE(h.ok()) << Name(c);
    if (!h.ok()) return {};
    if (c.generation == 5) qvtest::SetSequenceRate(h.slice5(), 25, c.bitrate);
    else qvtest::SetSequenceRate(h.slice(), 25, c.bitrate);
    const int bits = c.generation == 5 ? 12 : 8;
    std::vector<qvtest::EncodedFrame> frames(3);
    for (int i = 0; i < 3; ++i) {
        const qvtest::RawPicture picture =
            qvtest::SyntheticPicture(c.width, c.height, c.chromaFormat, i, 2, 1, 3, 7, bits);
        EXPECT_TRUE(h.Encode(picture, i == 0 ? qvcodec::kFrameI : -1, &frames[i], c.packetSize))
            << Name(c) << " picture " << i;
    }
    return frames;
}

// Where two pictures' packets first differ, "" when they agree.
std::string FirstPacketDifference(const qvtest::EncodedFrame& a, const qvtest::EncodedFrame& b) {
    if (a.packets.size() != b.packets.size())
        return std::to_string(a.packets.size()) + " packets against " + std::to_string(b.packets.size());
    for (size_t k = 0; k < a.packets.size(); ++k) {
        const std::vector<uint8_t>& p = a.packets[k];
        const std::vector<uint8_t>& q = b.packets[k];
        if (p.size() != q.size())
            return "packet " + std::to_string(k) + ": " + std::to_string(p.size()) + " bytes against " +
                   std::to_string(q.size());
        for (size_t i = 0; i < p.size(); ++i)
            if (p[i] != q[i])
                return "packet " + std::to_string(k) + " byte " + std::to_string(i) + " of " + std::to_string(p.size());
    }
    return "";
}

TEST(ContextMemory, WhatTheBlockHeldBeforeChangesNoSentByte) {
    const Case cases[] = {
        {5, 1920, 272, 1, 20000, 1316},  // 4:2:2, a full-width slice
        {5, 720, 288, 0, 6000, 1400},
        {3, 1920, 272, 0, 10000, 1316},
    };
    for (const Case& c : cases) {
        const std::vector<qvtest::EncodedFrame> zeros = Code(c, 0x00);
        const std::vector<qvtest::EncodedFrame> ones = Code(c, 0xFF);
        ASSERT_EQ(zeros.size(), ones.size()) << Name(c);
        int predicted = 0;
        for (size_t i = 0; i < zeros.size(); ++i) {
            const std::string at = Name(c) + " picture " + std::to_string(i);
            EXPECT_EQ(zeros[i].frameType, ones[i].frameType) << at;
            predicted += zeros[i].frameType == qvcodec::kFrameP;
            EXPECT_EQ(zeros[i].frame, ones[i].frame) << at;
            EXPECT_EQ(FirstPacketDifference(zeros[i], ones[i]), "") << at;
            EXPECT_EQ(qvtest::FirstDifference(zeros[i].reconstruction, ones[i].reconstruction), "") << at;
        }
        EXPECT_EQ(zeros[0].frameType, qvcodec::kFrameI) << Name(c);
        EXPECT_GT(predicted, 0) << Name(c);
    }
}

}  // namespace

/*
 * Pins the numbers and names that mark packets in the stream, along with the size of a small
 * record header. Each table pairs inputs with fixed results, including inputs outside the known
 * range.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "encoder/pipeline/stream_kinds.h"

namespace {

TEST(StreamKinds, SliceKindByteTable) {
    // The slice index is added to a base for the layout: the last of four slices at sampling 0 is
    // 64 + 3 = 67. An unknown sampling, 3 or -1, gives index + 1.
    struct Case {
        int slices, index, sampling, kind;
    } cases[] = {{8, 7, 2, 107}, {2, 1, 0, 73}, {1, 0, 1, 51}, {4, 3, 0, 67}, {4, 0, 1, 68}, {4, 2, 2, 98},
                 {3, 2, 0, 52},  {5, 4, 1, 92}, {2, 0, 2, 76}, {0, 0, 0, 50}, {4, 1, 3, 2},  {8, 0, -1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(SliceKindByte(c.slices, c.index, c.sampling), c.kind) << c.slices << " " << c.index << " " << c.sampling;
}

TEST(StreamKinds, AudioKindByteTable) {
    // The 48000 kinds lie 16 above those for 44100, as in 161 and 177. An unknown codec gives 0.
    struct Case {
        int codec;
        unsigned rate;
        int low, kind;
    } cases[] = {{0, 44100, 0, 161}, {0, 48000, 0, 177}, {0, 32000, 1, 177}, {1, 44100, 0, 160}, {1, 48000, 0, 176},
                 {1, 44100, 1, 162}, {1, 48000, 1, 178}, {2, 44100, 0, 163}, {2, 48000, 0, 179}, {3, 44100, 0, 164},
                 {3, 48000, 0, 180}, {4, 48000, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(AudioKindByte(c.codec, c.rate, c.low), c.kind) << c.codec << " " << c.rate;
}

TEST(StreamKinds, Names) {
    EXPECT_STREQ(PacketKindName(64), "v-s40-420");
    EXPECT_STREQ(PacketKindName(67), "v-s43-420");
    EXPECT_STREQ(PacketKindName(75), "v-s21-422");
    EXPECT_STREQ(PacketKindName(76), "v-s20-444");
    EXPECT_STREQ(PacketKindName(77), "v-s20-444");
    EXPECT_STREQ(PacketKindName(107), "v-s87-444");
    EXPECT_STREQ(PacketKindName(253), "buffer-s");
    EXPECT_STREQ(PacketKindName(236), "v-encr");
    EXPECT_STREQ(PacketKindName(78), "unknown");
    // A valid sound kind in the table above, yet it has no name here.
    EXPECT_STREQ(PacketKindName(163), "unknown");
    EXPECT_STREQ(PacketKindName(300), "unknown");
}

TEST(StreamKinds, AncRecordHeader) {
    uint8_t out[16];
    EXPECT_EQ((AncRecordHeader{2, true, 8}.Write(out)), 2u);
    EXPECT_EQ(out[0], 33);
    EXPECT_EQ(out[1], 8);
    // A length of 300 does not fit in one byte, so the header grows beyond two.
    const size_t n = AncRecordHeader{0, false, 300}.Write(out);
    EXPECT_EQ(out[0], 0);
    EXPECT_GT(n, 2u);
}

}  // namespace

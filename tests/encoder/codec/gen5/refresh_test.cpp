// Refresh frames: the map, the clean-area bounds and the refresh section.
#include "encoder/codec/gen5/refresh.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace qvel5;

// One end of the exchange, with a zeroed slice and the map it writes to. The slice holds a pointer
// to this object's own map, so a copied Side would still use the map of the first. A 64x48 slice
// uses the first 12 entries.
struct Side {
    CSlice s{};
    uint8_t map[64] = {};
    Side() {
        s.width = 64;
        s.height = 48;  // 4 x 3 blocks of 16x16, the map column by column
        s.refreshMap = map;
        s.frameType = qvcodec::kFrameR;
    }
};

TEST(Gen5Refresh, MapBoundsAndSectionRoundTrip) {
    Side enc;
    enc.s.refreshActive = 1;
    enc.s.refreshFronts[0] = 2.5;
    enc.s.refreshFronts[1] = 1.0;
    enc.s.refreshFronts[2] = 0.5;
    SetupRefreshMap(&enc.s);
    // With an end of 7 and a count of 4, blocks 7 - 4 = 3 to 6 hold 3, the three before them hold
    // 1, and those from 7 on hold 0.
    const uint8_t want[12] = {1, 1, 1, 3, 3, 3, 3, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(enc.map, want, 12), 0);
    EXPECT_EQ(enc.s.refreshEnd, 7);
    EXPECT_EQ(enc.s.refreshCount, 4);
    const int32_t ref1[3] = {16, 16, 0}, ref2[3] = {0, 16, 16};
    EXPECT_EQ(std::memcmp(enc.s.refreshLimits[0], ref1, sizeof ref1), 0);
    EXPECT_EQ(std::memcmp(enc.s.refreshLimits[1], ref2, sizeof ref2), 0);

    uint8_t section[16] = {};
    ASSERT_EQ(WriteRefreshHeader(&enc.s, section), 7);
    // The receiving side starts with an empty map and no active refresh, so what is checked below
    // has to come from the 7 bytes.
    Side dec;
    EXPECT_EQ(ReadRefreshHeader(section, 7, &dec.s), 7);
    EXPECT_EQ(std::memcmp(dec.map, want, 12), 0);
    EXPECT_EQ(dec.s.refreshActive, 1);
    EXPECT_EQ(dec.s.refreshState, 1);  // a refresh has started
}

TEST(Gen5Refresh, BadSectionsAndOtherFrames) {
    Side enc;
    enc.s.refreshEnd = 5;
    enc.s.refreshCount = 13;  // more blocks than the slice has
    uint8_t section[16] = {};
    WriteRefreshHeader(&enc.s, section);
    Side dec;
    EXPECT_EQ(ReadRefreshHeader(section, 7, &dec.s), 0);
    // A count that fits the 12 blocks again, so that the next two rejections come from the length
    // and from the cleared top bit of byte 2.
    enc.s.refreshCount = 2;
    WriteRefreshHeader(&enc.s, section);
    EXPECT_EQ(ReadRefreshHeader(section, 6, &dec.s), 0);  // truncated
    section[2] &= 0x7F;                                    // not a fixed-length section
    EXPECT_EQ(ReadRefreshHeader(section, 7, &dec.s), 0);
    Side p;
    p.s.frameType = qvcodec::kFrameP;
    // The map is filled with 3 beforehand to show that a P frame, which writes and reads no
    // section, still ends with its map cleared, from the first block to the twelfth.
    std::memset(p.map, 3, sizeof p.map);
    EXPECT_EQ(WriteRefreshHeader(&p.s, section), 0);
    EXPECT_EQ(ReadRefreshHeader(section, 7, &p.s), 0);
    EXPECT_EQ(p.map[0], 0);
    EXPECT_EQ(p.map[11], 0);
}

}  // namespace

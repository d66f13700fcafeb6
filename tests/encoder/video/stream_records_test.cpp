#include <gtest/gtest.h>

#include <vector>

#include "encoder/video/timecode.h"
#include "encoder/video/vanc_packet.h"

namespace {

std::string Hmsf(const Timecode& t) {
    char s[32];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d%c%02d", t.hours, t.minutes, t.seconds,
                  (t.flags & Timecode::kDropFrame) ? ';' : ':', t.frames);
    return s;
}

TEST(Timecode, FromSecondsWithAndWithoutDropFrame) {
    struct Case {
        double t, fps;
        bool drop;
        const char* text;
        bool fieldMark;
    } cases[] = {
        {3725.5, 25, false, "01:02:05:12", false},
        {1.5, 50, false, "00:00:01:12", true},  // above 30 fps: pairs of frames with a field mark
        {60.0, 29.97, true, "00:00:59;28", false},
        {60.1, 29.97, true, "00:01:00;03", false},  // frames 0 and 1 of the minute are dropped
        {600.0, 29.97, true, "00:10:00;00", false},
        {60.0, 29.97, false, "00:01:00:00", false},  // drop frame not wanted
        {86400.0 + 2.0, 24, false, "00:00:02:00", false},
        {60.1, 59.94, true, "00:01:00;03", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Timecode t;
        t.FromSeconds(c.t, c.fps, c.drop, Timecode::kVhfr);
        EXPECT_EQ(Hmsf(t), c.text);
        EXPECT_EQ((t.flags & Timecode::kSecondField) != 0, c.fieldMark);
        EXPECT_EQ(t.Kind(), Timecode::kVhfr);
        EXPECT_TRUE(t.Valid());
    }
}

TEST(Timecode, BcdAndWireForm) {
    Timecode t;
    EXPECT_EQ(t.ToBcd(), -1);
    uint8_t out[8] = {};
    EXPECT_EQ(t.Pack(out, sizeof out), 0);
    t.Set(23, 59, 58, 29, Timecode::kLtc);
    EXPECT_EQ(t.ToBcd(), 0x23595829);
    t.flags |= Timecode::kDropFrame | Timecode::kSecondField;
    ASSERT_EQ(t.Pack(out, sizeof out), 4);
    EXPECT_EQ(out[0], 23 | 0x40 | 0x80);  // kind 2: bit 1 of the kind in bit 7
    EXPECT_EQ(out[2], 58 | 0x80);
    EXPECT_EQ(out[3], 29);
    t.flags |= Timecode::kUserBits;
    t.userBits = 0x11223344;
    ASSERT_EQ(t.Pack(out, sizeof out), 8);
    EXPECT_EQ(out[1], 59 | 0x80);
    EXPECT_EQ(out[4], 0x44);
    EXPECT_EQ(out[7], 0x11);
    EXPECT_EQ(t.Pack(out, 7), 0);  // no room
    t.Clear();
    EXPECT_EQ(t.flags, 0u);
    EXPECT_STREQ(TimecodeKindName(3), "VHFR");
}

TEST(VancPacket, SetConvertAndPack) {
    VancPacket p;
    const uint8_t bytes[3] = {0x10, 0x20, 0x30};
    EXPECT_TRUE(p.Set8(0x41, 0x05, bytes, 3, 9, 5));
    EXPECT_TRUE(p.IsBytes());
    EXPECT_EQ(p.flags, 0x45);
    const uint8_t bad[2] = {0x10, 0xFF};
    EXPECT_FALSE(VancPacket{}.Set8(0x41, 0x05, bad, 2, 9, 0));
    std::vector<uint8_t> tooMany(256, 1);
    VancPacket big;
    EXPECT_FALSE(big.Set8(1, 1, tooMany.data(), 256, 9, 0));
    EXPECT_EQ(big.count, 0);

    // 8-bit to 10-bit and back: parity bits on the way out.
    p.To10Bit();
    EXPECT_FALSE(p.IsBytes());
    EXPECT_EQ(p.payload.words[0], AncWord10(0x10));
    EXPECT_EQ(AncWord10(0x10), 0x110);  // one bit set: odd, bit 8
    EXPECT_EQ(AncWord10(0x30), 0x230);  // two bits: even, bit 9
    EXPECT_TRUE(p.To8Bit());
    EXPECT_EQ(p.payload.bytes[2], 0x30);
    VancPacket w;
    const uint16_t words[5] = {0x110, 0x120, 0x230, 0x1FF, 0x004};
    EXPECT_TRUE(w.Set10(0x41, 0x05, words, 5, 300, 1));
    EXPECT_FALSE(w.To8Bit());  // 0x1FF, 0x004 carry no valid parity
    EXPECT_EQ(w.payload.words[3], 0x1FF);
    const uint16_t reserved[1] = {0x3FC};
    EXPECT_FALSE(VancPacket{}.Set10(1, 1, reserved, 1, 9, 0));

    // 10-bit wire form: four words in five bytes, lowest bits first; line
    // 300 takes two bytes.
    EXPECT_EQ(w.PackedSize(), 6 + (5 * 10 + 7) / 8);
    std::vector<uint8_t> out(64, 0xEE);
    ASSERT_EQ(w.Pack(out.data(), out.size()), 13);
    EXPECT_EQ(out[0], 0x08 | 0x01);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(out[2], 0x2C);
    EXPECT_EQ(out[5], 5);
    EXPECT_EQ(out[6], 0x10);                       // word 0 low byte
    EXPECT_EQ(out[7], (0x110 >> 8) | (0x120 & 0x3F) << 2);
    EXPECT_EQ(out[11], 0x04);                      // word 4 starts a new group
    EXPECT_EQ(out[12], 0x00);                      // its top two bits: one byte more
    EXPECT_EQ(out[13], 0xEE);
    EXPECT_EQ(w.Pack(out.data(), 12), 0);

    // 8-bit wire form after a successful To8Bit.
    VancPacket q;
    const uint16_t good[2] = {AncWord10(0x61), AncWord10(0x02)};
    ASSERT_TRUE(q.Set10(0x61, 0x02, good, 2, 12, 0));
    ASSERT_EQ(q.Pack(out.data(), out.size()), 7);
    EXPECT_EQ(out[0], 0x40);
    EXPECT_EQ(out[5], 0x61);
    q.flags |= VancPacket::kUnpackable;
    EXPECT_EQ(q.Pack(out.data(), out.size()), 0);

    // Copy moves count cells or count bytes.
    std::vector<uint8_t> full(255);
    for (int i = 0; i < 255; ++i) full[i] = static_cast<uint8_t>(i % 250 + 1);
    VancPacket src, dst;
    ASSERT_TRUE(src.Set8(1, 2, full.data(), 255, 20, 0));
    dst.Copy(src);
    EXPECT_EQ(dst.count, 255);
    EXPECT_EQ(dst.payload.bytes[254], full[254]);
    EXPECT_EQ(dst.flags, src.flags);
}

}  // namespace

#include "encoder/codec/gen3/frame_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/codec/gen3/section.h"
#include "tests/support/log_capture.h"

using namespace qvel3;

namespace {

// A frame built section by section as the encoder lays it out.
struct FrameBuilder {
    std::vector<uint8_t> bytes;
    int32_t sectionSizes[64] = {};

    FrameBuilder(int type, int width, int height) : bytes(7) {
        WriteFrameHeader(bytes.data() + 4, type, width, height);
    }
    // A stored section of the given payload (padded to even).
    void Stored(int id, std::vector<uint8_t> payload) {
        if (payload.size() & 1) payload.push_back(0);
        uint8_t h[2];
        WriteLe16(h, static_cast<uint32_t>(payload.size() / 2) | kSectionStored);
        bytes.insert(bytes.end(), h, h + 2);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        sectionSizes[id] = static_cast<int32_t>(payload.size());
    }
    // Through the section writer: stored or byte-coded as it chooses.
    void Written(int id, const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> staging(plain.size() + 4), out(plain.size() + 64), dest(plain.size() + 64);
        SectionWriter w;
        SectionWriterInit(&w, out.data(), static_cast<int32_t>(out.size()), staging.data(),
                          static_cast<int32_t>(staging.size()));
        for (uint8_t b : plain) PutByte(&w, b);
        int32_t len = 0;
        int32_t size = FinishSection(&w, dest.data(), &len);
        bytes.insert(bytes.end(), dest.begin(), dest.begin() + size);
        sectionSizes[id] = len;
    }
    std::vector<uint8_t> Done() {
        WriteLe32(bytes.data(), static_cast<int32_t>(bytes.size()) - 4);
        return bytes;
    }
};

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// An I frame whose seven sections carry `total` section bytes in all
// (headers included), the last one taking what the others leave. QUANT is
// byte-coded, so its length sets the parity of the total: its plain size is
// chosen to match.
std::vector<uint8_t> IntraFrame(int32_t total, uint32_t seed = 1, FrameBuilder* keep = nullptr) {
    for (size_t quant = 300; quant < 340; ++quant) {
        FrameBuilder f(kFrameI, 1920, 64);
        f.Stored(kSectQMatrix, {12, 3, 3, 3, 0, 0});
        std::vector<uint8_t> q(quant, 0x44);
        q[quant / 2] = 1;
        f.Written(kSectQuant, q);
        f.Stored(kSectDcVal, Noise(100, seed));
        f.Stored(kSectInterlace, Noise(20, seed + 1));
        f.Stored(kSectAcV, Noise(40, seed + 2));
        f.Stored(kSectAcU, Noise(40, seed + 3));
        int32_t used = static_cast<int32_t>(f.bytes.size()) - 7;
        int32_t last = total - used - 2;
        if (last < 0 || last % 2 != 0) continue;
        f.Stored(kSectAcY, Noise(static_cast<size_t>(last), seed + 4));
        if (keep) *keep = f;
        return f.Done();
    }
    ADD_FAILURE() << "no frame of " << total << " section bytes";
    return {};
}

// Exactly 255 slots, as the slice context has them, pre-filled so that
// anything not written shows.
struct PacketSlots {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxPackets * kMaxPacketSize, 0xAA);
    uint8_t* table[kMaxPackets];
    int32_t sizes[kMaxPackets] = {};
    PacketSlots() {
        for (int i = 0; i < kMaxPackets; ++i) table[i] = buffer.data() + i * kMaxPacketSize;
    }
    int Packetize(int packetSize, const std::vector<uint8_t>& frame, const int32_t* sectionSizes = nullptr) {
        return PacketizeFrame(packetSize, frame.data(), table, sizes, sectionSizes, 0x1234);
    }
    std::vector<uint8_t> Depacketize(int count, int32_t capacity = 600000) {
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        const uint8_t* const* t = table;
        int got = DepacketizeFrame(out.data(), capacity, count, t, sizes);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }
};

}  // namespace

TEST(FrameHeader, SkipFrameAndDimensionChoice) {
    FrameBuilder skip(kFrameS, 1920, 64);
    EXPECT_EQ(skip.Done(), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00, 0xD7, 0x14, 0xF7}));

    struct Case { int size, above, below; };
    const Case cases[] = {{60, 64, 48},      {1366, 1440, 1280}, {720, 720, 720}, {576, 576, 576},
                          {1920, 1920, 1920}, {4100, 0, 4096},    {8, 16, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(DimensionNear(c.size, 1), c.above) << c.size;
        EXPECT_EQ(DimensionNear(c.size, 0), c.below) << c.size;
    }
    EXPECT_EQ(DimensionIndexAbove(720), 43);
    EXPECT_EQ(DimensionIndexAbove(576), 39);

    LogCapture log;
    uint8_t h[3];
    EXPECT_EQ(WriteFrameHeader(h, kFrameI, 5000, 64), 0);
    EXPECT_TRUE(log.Contains("DSTR: Unsupported picture size!!!"));
}

TEST(FrameHeader, ParseAndCheckRefuseBadFrames) {
    struct Case {
        int32_t length;
        uint8_t kind;
        uint16_t word;
        int parse;
        bool check;
        const char* line;
    };
    const uint16_t hd = (55 << 8) | (5 << 2);
    const Case cases[] = {
        {3, 0xD7, hd, 7, true, nullptr},
        {510000, 0xD7, hd, 7, true, nullptr},
        {2, 0xD7, hd, 0, false, "V3 Wrong Header size 2 (0x2)"},
        {510001, 0xD7, hd, 0, false, "Bad size of frame 510001"},
        {10, 0xD8, hd, 0, false, "V3 Wrong Video type D8 != D7"},
        {10, 0xD7, hd | 1, 0, false, "Extended header not supported"},
        // 4520 wide is in the table but beyond the slice limits.
        {10, 0xD7, (63 << 8) | (5 << 2), 7, false, "Incompatible dimentions 4520x64 vs MAX: 4096x576"},
    };
    for (const Case& c : cases) {
        uint8_t f[7];
        WriteLe32(f, c.length);
        f[4] = c.kind;
        WriteLe16(f + 5, c.word);
        LogCapture log;
        int type = -1, w = 0, h = 0, r = -1;
        EXPECT_EQ(ParseFrameHeader(f, &type, &w, &h, &r), c.parse) << c.length;
        EXPECT_EQ(CheckFrameHeader(f), c.check) << c.length;
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        }
        if (c.parse && c.word == hd) {
            EXPECT_EQ(w, 1920);
            EXPECT_EQ(h, 64);
            EXPECT_EQ(type, 0);
        }
    }
}

TEST(Packetizer, OnePacketUpToTheBodySizeThenPieces) {
    PacketSlots slots;
    auto fits = IntraFrame(1384);
    ASSERT_EQ(ReadLe32(fits.data()), 1387);
    ASSERT_EQ(slots.Packetize(1400, fits), 1);
    EXPECT_EQ(slots.sizes[0], 1400);
    const uint8_t* p = slots.table[0];
    EXPECT_EQ(0, std::memcmp(p + 16, fits.data() + 7, 1384)) << "verbatim body";
    EXPECT_EQ(ReadLe16(p), ReadLe16(fits.data() + 5));
    EXPECT_EQ(ReadLe32(p + 4), 1387);
    EXPECT_EQ(ReadLe16(p + 8), 7);
    EXPECT_EQ(p[10], 0x34);
    EXPECT_EQ(p[11], 1);
    EXPECT_EQ(p[12], 0);
    for (int i : {2, 3, 13, 14, 15}) EXPECT_EQ(p[i], 0) << "header byte " << i;
    EXPECT_EQ(slots.Depacketize(1), fits);

    FrameBuilder keep(0, 16, 16);
    auto cut = IntraFrame(1385, 1, &keep);
    int n = slots.Packetize(1400, cut, keep.sectionSizes);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(slots.table[0][16], kSectQMatrix) << "first piece header";
    EXPECT_EQ(slots.table[0][17], 3) << "first and last piece of QMATRIX";
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(slots.table[i][11], n);
        EXPECT_EQ(slots.table[i][12], i);
        for (int b : {2, 3, 13, 14, 15}) EXPECT_EQ(slots.table[i][b], 0);
    }
    EXPECT_EQ(slots.Depacketize(n), cut);
}

TEST(Packetizer, RoundTripsOverPacketSizes) {
    FrameBuilder keep(0, 16, 16);
    auto frame = IntraFrame(20000, 9, &keep);
    for (int packetSize : {128, 200, 1400, 1500, 2000, 3000}) {
        for (bool withTable : {true, false}) {
            PacketSlots slots;
            int n = slots.Packetize(packetSize, frame, withTable ? keep.sectionSizes : nullptr);
            ASSERT_GT(n, 1) << packetSize;
            for (int i = 0; i < n; ++i) EXPECT_LE(slots.sizes[i], std::min(packetSize, 2000));
            EXPECT_EQ(slots.Depacketize(n), frame) << packetSize;
        }
    }
}

TEST(Packetizer, TerminatorAloneInItsOwnPacket) {
    // Find the AC_Y size at which the last piece leaves 7 bytes or fewer: the
    // terminating zero then goes alone into one more packet of 17 bytes.
    bool seen = false;
    for (int32_t total = 1500; total < 1700 && !seen; total += 2) {
        PacketSlots slots;
        FrameBuilder keep(0, 16, 16);
        auto frame = IntraFrame(total, 1, &keep);
        int n = slots.Packetize(200, frame, keep.sectionSizes);
        ASSERT_GT(n, 1);
        if (slots.sizes[n - 1] == 17) {
            seen = true;
            EXPECT_EQ(slots.table[n - 1][16], 0);
            EXPECT_EQ(slots.Depacketize(n), frame);
        }
    }
    EXPECT_TRUE(seen);
}

TEST(Packetizer, NeverMoreThan255Packets) {
    // Packet size 100: 84 body bytes, the first piece 76, continuations 76.
    // Scan the sizes around the limit so that the 256th packet is needed
    // once for a section split, once after a piece that leaves 7 bytes or
    // fewer and once for the terminator; every path must stop at 255 slots
    // (ASan would see a write past them) with the same line.
    int limited = 0, fitted = 0, afterAllData = 0;
    for (int32_t total = 19200; total < 19500; total += 2) {
        PacketSlots slots;
        FrameBuilder keep(0, 16, 16);
        auto frame = IntraFrame(total, 3, &keep);
        LogCapture log;
        int n = slots.Packetize(100, frame, keep.sectionSizes);
        if (n == -1) {
            ++limited;
            EXPECT_TRUE(log.Contains("packetizer overflow npackets=256(MAX=255)")) << total;
            // With all data cut the 256th packet was wanted only to close
            // the last section or for the terminating byte.
            if (log.Contains("CurSize=0 Sect=7 - AC_Y")) ++afterAllData;
        } else {
            ASSERT_GT(n, 0) << total;
            ASSERT_LE(n, 255);
            ++fitted;
            EXPECT_EQ(slots.Depacketize(n), frame);
        }
    }
    EXPECT_GT(limited, 0);
    EXPECT_GT(fitted, 0);
    EXPECT_GT(afterAllData, 0);
}

TEST(Packetizer, RefusesFramesThatDoNotAddUp) {
    FrameBuilder keep(0, 16, 16);
    auto frame = IntraFrame(3000, 4, &keep);
    PacketSlots slots;
    {
        // A section header claiming more than the frame holds.
        auto bad = frame;
        WriteLe16(bad.data() + 7, 0x8000 | 20000);  // 40000 bytes
        LogCapture log;
        EXPECT_EQ(slots.Packetize(1400, bad), 0);
        EXPECT_TRUE(log.Contains("packetizer overflow npackets=0 FullSize=3003 Tail=3000 Section #1 QMATRIX   size=40000"));
    }
    {
        // Bytes left over after the last section of the list.
        auto bad = frame;
        bad.insert(bad.end(), {0, 0});
        WriteLe32(bad.data(), ReadLe32(bad.data()) + 2);
        LogCapture log;
        EXPECT_EQ(slots.Packetize(1400, bad, keep.sectionSizes), 0);
        EXPECT_TRUE(log.Contains("Packet integrity crash: Size 2 Sect 8 of 8 "));
    }
    {
        // A packet too small for a piece header and a data byte after a
        // continuation could never carry the frame.
        LogCapture log;
        EXPECT_EQ(slots.Packetize(24, frame, keep.sectionSizes), 0);
        EXPECT_TRUE(log.Contains("Bad compressed data stream!!!"));
    }
    {
        auto bad = frame;
        bad[4] = 0x11;
        LogCapture log;
        EXPECT_EQ(slots.Packetize(1400, bad), 0);
        EXPECT_TRUE(log.Contains("V3 Wrong Video type 11 != D7"));
    }
}

TEST(Depacketizer, BoundsEveryWriteByTheCapacity) {
    FrameBuilder keep(0, 16, 16);
    auto frame = IntraFrame(5000, 6, &keep);
    PacketSlots slots;
    int n = slots.Packetize(700, frame, keep.sectionSizes);
    ASSERT_GT(n, 1);

    // Too small for the announced frame: refused, length word 0.
    std::vector<uint8_t> small(100, 0xEE);
    EXPECT_EQ(DepacketizeFrame(small.data(), 100, n, slots.table, slots.sizes), 0);
    EXPECT_EQ(ReadLe32(small.data()), 0);
    for (size_t i = 7; i < small.size(); ++i) ASSERT_EQ(small[i], 0xEE);

    // A count that disagrees with the packets.
    EXPECT_TRUE(slots.Depacketize(n - 1).empty());

    // Hostile piece headers: lengths past the packet, sizes past the frame.
    PacketSlots evil = slots;
    for (int i = 0; i < kMaxPackets; ++i) evil.table[i] = evil.buffer.data() + i * kMaxPacketSize;
    WriteLe16(evil.table[1] + 16 + 6, 0xFFFF);
    EXPECT_TRUE(evil.Depacketize(n).empty());
    evil = slots;
    for (int i = 0; i < kMaxPackets; ++i) evil.table[i] = evil.buffer.data() + i * kMaxPacketSize;
    evil.table[0][16] = 30;  // a section id that no I frame has
    EXPECT_TRUE(evil.Depacketize(n).empty());

    // A single packet whose body is longer than the capacity.
    PacketSlots one;
    auto tiny = IntraFrame(600, 2);
    ASSERT_EQ(one.Packetize(1400, tiny), 1);
    std::vector<uint8_t> room(300, 0xEE);
    EXPECT_EQ(DepacketizeFrame(room.data(), 300, 1, one.table, one.sizes), 0);
    EXPECT_EQ(ReadLe32(room.data()), 0);
}

TEST(Depacketizer, AnnouncedFrameSizeAccessor) {
    PacketSlots slots;
    auto frame = IntraFrame(600, 2);
    ASSERT_EQ(slots.Packetize(1400, frame), 1);
    EXPECT_EQ(PacketFrameSize(1, slots.table, slots.sizes), static_cast<int>(frame.size()));
    EXPECT_TRUE(PacketIsLast(slots.table[0]));
    EXPECT_TRUE(PacketFrameSizeValid(slots.table[0]));
    slots.sizes[0] = 15;
    EXPECT_EQ(PacketFrameSize(1, slots.table, slots.sizes), 0);
}

/*
 * Checks forward error correction from the numeric setting down to rebuilt packets. A layout names
 * the mode and the group size, FecEncoder takes the data packets in sequence order through Add,
 * and once the group is full ParityPayload writes each parity packet. The payload layouts are
 * checked byte by byte, and the last test passes the packets to the receiver's recovery code, so a
 * change of format has to be made on both sides.
 */
#include "encoder/net/fec.h"

#include <gtest/gtest.h>

#include <random>

#include "encoder/net/packet_header.h"
#include "tests/support/log_capture.h"
#include "tests/support/net_receiver.h"

namespace {

// 1005002 reads as 1000000 + 5 x 1000 + 2, giving 5 data and 2 parity packets, and the overhead is
// 2 of 7, cut to 28%. Without the leading million, 5002 is refused. Value 31 takes its sizes from
// the two other settings, where 0 and 1 both become 2 and 300 becomes 255; 255 + 10 is over the
// 256 limit, so FEC goes off.
TEST(Fec, LayoutsFromTheSetting) {
    struct Case {
        int value, distance, packets;
        int mode, data, parity;
        const char* line;
    } cases[] = {
        {0, 64, 128, kFecOff, 0, 0, nullptr},
        {1, 64, 128, kFecXor, 99, 1, nullptr},
        {11, 64, 128, kFecXor, 1, 1, nullptr},
        {12, 64, 128, kFecErasure, 64, 2, nullptr},
        {24, 64, 128, kFecErasure, 64, 10, nullptr},
        {30, 64, 128, kFecErasure, 64, 48, nullptr},
        {31, 64, 128, kFecErasure, 64, 128, nullptr},
        // The settings form takes the numeric form's bounds.
        {31, 0, 1, kFecErasure, 2, 2, nullptr},
        {31, 300, 10, kFecOff, 0, 0, "ERROR: FEC size is limited to 256 packets: v=31 (data packets=255) (fec packets=10)"},
        {1005002, 0, 0, kFecErasure, 5, 2,
         "NON-standard FEC was detected v=1005002 (data packets=5) (fec packets=2) overhead=28%"},
        {5002, 0, 0, kFecOff, 0, 0, "ERROR: FEC size is limited to 256 packets: v=5002 (data packets=5) (fec packets=2)"},
        {1200100, 0, 0, kFecOff, 0, 0, "ERROR: FEC size is limited to 256 packets"},
        {-3, 0, 0, kFecOff, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture log;
        FecLayout f = FecLayoutFromSetting(c.value, c.distance, c.packets);
        EXPECT_EQ(f.mode, c.mode) << c.value;
        EXPECT_EQ(f.data, c.data) << c.value;
        EXPECT_EQ(f.parity, c.parity) << c.value;
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.value;
        }
    }
}

// Zero has no logarithm, so its entry is 255, outside the real range of 0 to 254. The round trip
// through log and exp for each nonzero value shows that the powers reach the whole field.
TEST(Fec, FieldTables) {
    const GfTables& gf = Gf();
    EXPECT_EQ(gf.exp[0], 1);
    EXPECT_EQ(gf.exp[8], 0x1D);  // x^8 = x^4 + x^3 + x^2 + 1
    EXPECT_EQ(gf.log[0], 255);
    for (int a = 1; a < 256; ++a) {
        EXPECT_EQ(gf.mul[a][gf.inv[a]], 1) << a;
        EXPECT_EQ(gf.exp[gf.log[a]], a);
    }
    EXPECT_EQ(gf.mul[0][77], 0);
}

// The seed makes the content repeatable. The header is written last, over the random bytes, so the
// length must be at least the header size.
std::vector<uint8_t> Packet(int length, uint16_t seq, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(length));
    std::mt19937 rng(seed);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    NetPacketHeader h;
    h.sequence = seq;
    h.kind = 50;
    h.Write(p.data());
    return p;
}

// Add returns true only for the packet that fills the group. The payload is 5 bytes of header plus
// the longest packet, 305 here. The XORed lengths give 384, from which a receiver that holds the
// packets of 100 and 200 bytes gets the missing 300.
TEST(Fec, XorParityOfPacketsOfDifferentLengths) {
    FecEncoder e;
    e.Init(FecLayout{kFecXor, 3, 1, 0});
    std::vector<std::vector<uint8_t>> packets{Packet(100, 7, 1), Packet(300, 8, 2), Packet(200, 9, 3)};
    EXPECT_FALSE(e.Add(packets[0].data(), 100, 7));
    EXPECT_FALSE(e.Add(packets[1].data(), 300, 8));
    EXPECT_TRUE(e.Add(packets[2].data(), 200, 9));
    EXPECT_EQ(e.ParityCount(), 1);
    EXPECT_EQ(e.ParityKind(), kKindFecXor);
    uint8_t out[kFecRecordBytes + 16];
    ASSERT_EQ(e.ParityPayload(0, out), 305);
    EXPECT_EQ(GetLe16(out), 7);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(GetLe16(out + 3), 100 ^ 300 ^ 200);
    for (int k = 0; k < 300; ++k) {
        uint8_t x = packets[1][static_cast<size_t>(k)];
        // Shorter packets take part as if filled up with zeros, so past their end they leave the
        // parity unchanged.
        if (k < 100) x ^= packets[0][static_cast<size_t>(k)];
        if (k < 200) x ^= packets[2][static_cast<size_t>(k)];
        ASSERT_EQ(out[5 + k], x) << k;
    }
}

// The header takes 6 bytes: first sequence, data count, parity index and record length. A record
// is a 2-byte length and the packet, so the longest is 1002 and the payload 1008.
TEST(Fec, ErasureParityLengthAndHeader) {
    FecEncoder e;
    e.Init(FecLayout{kFecErasure, 2, 3, 0});
    auto a = Packet(500, 40, 4), b = Packet(1000, 41, 5);
    e.Add(a.data(), 500, 40);
    EXPECT_TRUE(e.Add(b.data(), 1000, 41));
    uint8_t out[kFecRecordBytes + 16];
    for (int j = 0; j < 3; ++j) {
        ASSERT_EQ(e.ParityPayload(j, out), 1008);
        EXPECT_EQ(GetLe16(out), 40);
        EXPECT_EQ(out[2], 2);
        EXPECT_EQ(out[3], j);
        EXPECT_EQ(GetLe16(out + 4), 1002);
    }
    // Parity 0 is the XOR of the records {length, packet, zeros}.
    e.ParityPayload(0, out);
    EXPECT_EQ(GetLe16(out + 6), 500 ^ 1000);
    EXPECT_EQ(out[6 + 2], a[0] ^ b[0]);
    // Offset 600 lies beyond the 500 bytes of the first packet, so only the second one shows.
    EXPECT_EQ(out[6 + 2 + 600], b[600]);
}

// Encoder and the receiver's rule together: any r lost data packets come
// back from r consecutive parity packets.
TEST(Fec, ErasureGroupsRebuildUpToTheParityCount) {
    // Losing as many packets as there is parity is the limit; the case that loses only packet 30
    // has one parity packet to spare.
    struct Case {
        int data, parity;
        std::vector<int> lost;
    } cases[] = {
        {64, 10, {0, 5, 9, 20, 33, 40, 41, 42, 50, 63}},
        {64, 2, {1, 62}},
        {64, 2, {30}},
        {4, 2, {0, 3}},
    };
    for (const auto& c : cases) {
        FecEncoder e;
        e.Init(FecLayout{kFecErasure, c.data, c.parity, 0});
        std::vector<ReceivedPacket> wire;
        std::vector<std::vector<uint8_t>> sent;
        for (int i = 0; i < c.data; ++i) {
            // In the groups of 64 the sequence passes 65535 and starts again at 0 with packet 36.
            auto p = Packet(60 + 13 * i, static_cast<uint16_t>(65500 + i), static_cast<uint32_t>(i));  // wraps
            sent.push_back(p);
            e.Add(p.data(), static_cast<int>(p.size()), static_cast<uint16_t>(65500 + i));
            if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end())
                wire.push_back(ReceivedPacket{NetPacketHeader::Read(p.data()), p});
        }
        for (int j = 0; j < c.parity; ++j) {
            // Sized for the largest payload, then cut to the length ParityPayload returns.
            std::vector<uint8_t> p(kNetHeaderBytes + kFecRecordBytes + 16);
            NetPacketHeader h;
            h.kind = kKindFecErasure;
            h.Write(p.data());
            p.resize(static_cast<size_t>(kNetHeaderBytes + e.ParityPayload(j, p.data() + kNetHeaderBytes)));
            wire.push_back(ReceivedPacket{h, p});
        }
        FecRecovery r = RecoverFec(wire);
        EXPECT_EQ(r.groupsLeft, 0);
        ASSERT_EQ(r.rebuilt.size(), c.lost.size());
        // Rebuilt packets are found by their wrapped sequence, so packet 40 is under 4, and must
        // equal the sent bytes including header and length.
        for (int i : c.lost) EXPECT_EQ(r.rebuilt[static_cast<uint16_t>(65500 + i)], sent[static_cast<size_t>(i)]) << i;
    }
}

}  // namespace

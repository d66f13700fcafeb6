// Dolby Vision metadata in captured pictures: the bit extraction, the block
// header probe, parsing with its checks, the state, the probe to the grading
// host, the HDMI packet assembler and record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/net/hashes.h"
#include "encoder/output/dolby_emulation.h"
#include "encoder/output/dolby_metadata.h"
#include "encoder/video/frame_buffer.h"
#include "platform/socket.h"
#include "tests/support/dolby_carrier.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

// A 10-bit R10L picture whose samples' lowest bits carry the bytes, line by
// line, bytesPerLine bytes to a line.
struct CarrierFrame {
    // The plane pointer refers to this object's own memory, so a copy would still point into the
    // original. A pixel of this format takes 4 bytes, hence a width of lineBytes / 4, and holds
    // three samples.
    CarrierFrame(const std::vector<uint8_t>& bytes, size_t lineBytes, size_t rows, size_t bytesPerLine)
        : memory(qvtest::DolbyCarrier(bytes.data(), bytes.size(), lineBytes, rows, bytesPerLine)) {
        frame.format.bits = 10;
        frame.format.width = static_cast<uint32_t>(lineBytes / 4);
        frame.format.height = static_cast<uint32_t>(rows);
        frame.planes.plane0 = memory.data();
        frame.planes.lineBytes = lineBytes;
        frame.planes.pitch = lineBytes;
        frame.planes.rows = rows;
    }
    std::vector<uint8_t> memory;
    FramePlanes frame;
};

// Stores the low 16 bits and drops the rest, which Le32 relies on for its lower half.
void Le16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Le16(b, at, v);
    Le16(b, at + 2, v >> 16);
}
void LeFloat(std::vector<uint8_t>& b, size_t at, float f) {
    // Copying the bytes gives the float's bit pattern without breaking the aliasing rules.
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Le32(b, at, v);
}

// A metadata block of the version and size with a correct CRC; version 3
// keeps its fields 2 bytes earlier from offset 10 on.
std::vector<uint8_t> Block(uint8_t version, size_t size, uint32_t ip = 0, uint16_t port = 0) {
    std::vector<uint8_t> b(size, 0);
    b[0] = version;
    b[1] = 0x4C;
    b[2] = 0x1B;
    b[3] = 0xD0;
    // Version 3 has a 2-byte size field where version 4 has 4 bytes, so what follows moves forward
    // by two: the address from 12 to 10, the first trim from 108 to 106.
    const size_t shift = version == 3 ? 2 : 0;
    if (version == 2 || version == 3) Le16(b, 8, static_cast<uint32_t>(size));
    else Le32(b, 8, static_cast<uint32_t>(size));
    // Smaller blocks have no room for all these fields and stay zero after the size.
    if (size >= 146) {
        // The address is stored with its highest byte first, unlike the port and the other
        // numbers.
        b[12 - shift] = static_cast<uint8_t>(ip >> 24);
        b[13 - shift] = static_cast<uint8_t>(ip >> 16);
        b[14 - shift] = static_cast<uint8_t>(ip >> 8);
        b[15 - shift] = static_cast<uint8_t>(ip);
        Le16(b, 16 - shift, port);
        LeFloat(b, 96 - shift, 0.25f);
        LeFloat(b, 100 - shift, 0.5f);
        LeFloat(b, 104 - shift, 0.75f);
        Le16(b, 108 - shift, 1);  // first trim: target 1
    }
    // The CRC covers a fixed head and then the trims of 40 bytes. For version 3 and 200 bytes, n
    // is (200 - 146) / 40 = 1 and the end is 106 + 80 = 186, so the last 14 bytes are not covered.
    // The signed types keep a size below the base from wrapping to a huge count.
    const size_t head = version == 2 ? 60 : version == 3 ? 106 : 108;
    const int64_t base = version == 2 ? 100 : 146;
    const int64_t field = static_cast<int64_t>(size);
    const int64_t n = (field - base) / 40;
    const size_t end = std::min(size, head + 40 * static_cast<size_t>(n + 1));
    // Bytes 4 to 7 hold the CRC itself and are left out: the sum takes the first four bytes, goes
    // on at 8 and then covers the trims.
    uint32_t crc = Crc32Update(0, b.data(), 4);
    crc = Crc32Update(crc, b.data() + 8, std::min(head, size) - 8);
    if (end > head) crc = Crc32Update(crc, b.data() + head, end - head);
    Le32(b, 4, crc);
    return b;
}

// Sends a block through a picture and back: the samples carry it, the probe finds its size and the
// parser collects and checks it. A result of 0 means that either the probe or the parser refused
// it. The default four rows hold 4 * 375 = 1500 bytes.
size_t Parse(const std::vector<uint8_t>& block, size_t rows = 4) {
    CarrierFrame c(block, 4000, rows, 375);
    const size_t size = DolbyProbeMetadataHeader(c.frame);
    if (size == 0) return 0;
    // The fill value makes the clearing visible: after a refusal the first byte must have become
    // 0.
    std::vector<uint8_t> out(4096, 0xEE);
    const size_t n = DolbyParseMetadataBlock(c.frame, size, out.data(), out.size());
    if (n) {
        EXPECT_EQ(std::memcmp(out.data(), block.data(), n), 0);
    } else {  // a discarded block leaves nothing behind
        EXPECT_EQ(out[0], 0);
    }
    return n;
}

// The Dolby state is shared by the whole process, so it is reset before and after each test;
// otherwise one test's values would show up in the next.
class DolbyTest : public ::testing::Test {
protected:
    void SetUp() override { DolbyInfoReset(0); }
    void TearDown() override {
        DolbyInfoReset(0);
        CCMUSenderBindLoopbackForTest(false);
        CCMUSenderSetAnswerPathsForTest(nullptr, nullptr);
    }
    ScopedProfile profile_;
    LogCapture log_;
};

TEST_F(DolbyTest, ExtractionCarriesOneBitPerSample) {
    std::vector<uint8_t> bytes(400);
    // The factor is odd, so the values repeat only after 256 bytes and a misplaced line or bit
    // shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
    CarrierFrame c(bytes, 4000, 2, 375);
    uint8_t out[1000] = {};
    // 4000 bytes hold 3000 samples: 375 bytes at most.
    EXPECT_EQ(DolbyExtractBits(out, sizeof out, c.memory.data(), 4000, 10), 375u);
    EXPECT_EQ(std::memcmp(out, bytes.data(), 375), 0);
    // The output size limits the result even though the line holds more.
    EXPECT_EQ(DolbyExtractBits(out, 7, c.memory.data(), 4000, 10), 7u);
    // Only whole words of a line are read: 7 bytes hold one word.
    EXPECT_EQ(DolbyExtractBits(out, 10, c.memory.data(), 7, 10), 0u);
    // A depth of 8 bits is not supported and yields nothing.
    EXPECT_EQ(DolbyExtractBits(out, 10, c.memory.data(), 4000, 8), 0u);
    // 12 bits: bit 2 of each of the two samples in 3 bytes.
    const uint8_t r12l[12] = {0x04, 0x40, 0x00, 0x04, 0x00, 0x00, 0x00, 0x40, 0x00, 0x04, 0x40, 0x00};
    // Twelve bytes are four groups of two samples, so eight bits or one byte. In a group, bit 2 of
    // the first sample is 0x04 of byte 0, and bit 2 of the second is 0x40 of byte 1. The groups
    // give 11, 10, 01 and 11, with the first sample as the highest bit.
    EXPECT_EQ(DolbyExtractBits(out, 4, r12l, sizeof r12l, 12), 1u);
    EXPECT_EQ(out[0], 0xE7);  // 1 1 1 0 0 1 1 1
}

TEST_F(DolbyTest, TheHeaderProbeReadsTheSizeByVersion) {
    // Builds just the 12 bytes the probe needs: version, magic and a size of either two or four
    // bytes at offset 8.
    auto header = [](uint8_t version, uint32_t size, bool four) {
        std::vector<uint8_t> b(12, 0);
        b[0] = version;
        b[1] = 0x4C;
        b[2] = 0x1B;
        b[3] = 0xD0;
        if (four) Le32(b, 8, size);
        else Le16(b, 8, size);
        return b;
    };
    // The size must at least cover the header it stands in, 8 + 2 or 8 + 4 bytes: 9 is refused and
    // 10 taken for version 0, 11 refused for version 1 and 12 taken for version 4. For version 2
    // the value 0x100C8 is cut to its low 16 bits, 200.
    const struct {
        std::vector<uint8_t> bytes;
        size_t want;
    } cases[] = {
        {header(3, 200, false), 200},
        {header(5, 0x10000 + 200, true), 0x10000 + 200},  // version 5: 4 bytes
        {header(2, 0x10000 + 200, true), 200},            // version 2: 2 bytes only
        {header(0, 9, false), 0},
        {header(0, 10, false), 10},
        {header(1, 11, true), 0},
        {header(4, 12, true), 12},
        {{0x03, 0x4C, 0x1B, 0xD1, 0, 0, 0, 0, 200, 0, 0, 0}, 0},  // bad magic
    };
    for (const auto& c : cases) {
        CarrierFrame f(c.bytes, 4000, 1, 375);
        EXPECT_EQ(DolbyProbeMetadataHeader(f.frame), c.want) << int(c.bytes[0]);
    }
    CarrierFrame eight(header(3, 200, false), 4000, 1, 375);
    // The same header gave 200 in the table, so the depth alone makes the probe refuse it.
    eight.frame.format.bits = 8;
    EXPECT_EQ(DolbyProbeMetadataHeader(eight.frame), 0u);
}

TEST_F(DolbyTest, ParsingChecksVersionSizeAndCrc) {
    EXPECT_EQ(Parse(Block(3, 200)), 200u);
    EXPECT_EQ(Parse(Block(3, 146)), 146u);
    EXPECT_EQ(Parse(Block(2, 120)), 120u);
    EXPECT_EQ(Parse(Block(4, 148)), 148u);
    EXPECT_EQ(Parse(Block(4, 188)), 188u);
    // Version 4's CRC ranges end 2 bytes past a block of 146 + 40k bytes
    // and 1 past 147 + 40k: discarded, nothing read beyond it.
    EXPECT_EQ(Parse(Block(4, 146)), 0u);
    EXPECT_EQ(Parse(Block(4, 187)), 0u);
    EXPECT_EQ(Parse(Block(3, 140)), 0u);  // version 3 below 146 bytes
    EXPECT_EQ(Parse(Block(5, 200)), 0u);  // unknown version
    std::vector<uint8_t> bad = Block(3, 200);
    // Offset 150 lies in the covered trims, which run from 106 to 186 for this block. A change in
    // the last 14 bytes would go unnoticed.
    bad[150] ^= 1;
    EXPECT_EQ(Parse(bad), 0u);
    // 1200 bytes need four lines of 375: a picture of three lines ends first.
    EXPECT_EQ(Parse(Block(4, 1148), 4), 1148u);
    // Three lines carry 3 * 375 = 1125 bytes, fewer than the 1148 needed.
    EXPECT_EQ(Parse(Block(4, 1148), 3), 0u);
    // The buffer must take the whole block.
    CarrierFrame c(Block(3, 200), 4000, 2, 375);
    // One byte less than the block.
    uint8_t small[199];
    EXPECT_EQ(DolbyParseMetadataBlock(c.frame, 200, small, sizeof small), 0u);
}

TEST_F(DolbyTest, AVersionTwoBlockOf120BytesChangesNothing) {
    const std::vector<uint8_t> b = Block(2, 120);
    ASSERT_EQ(Parse(b), 120u);
    // The parser accepts this block, yet handling it does not mark metadata as present.
    DolbyHandleMetadata(b.data(), b.size());
    EXPECT_EQ(DolbyInfoSnapshot().Present, 0);
}

TEST_F(DolbyTest, AVersionThreeBlockFillsTheStateAndProbesTheGradingHost) {
    // The test plays the grading host: it binds a UDP port chosen by the system and writes that
    // port into the block, so the probe comes back to this socket.
    plat::Socket host = plat::SocketCreate(plat::kSocketUdp);
    ASSERT_TRUE(plat::SocketBind(host, plat::SocketAddress{plat::kLoopbackAddress, 0}));
    plat::SocketAddress bound;
    ASSERT_TRUE(plat::SocketLocalAddress(host, bound));
    const std::vector<uint8_t> b = Block(3, 200, plat::kLoopbackAddress, bound.port);
    ASSERT_EQ(Parse(b), 200u);
    DolbyHandleMetadata(b.data(), b.size());
    const DolbyInfo d = DolbyInfoSnapshot();
    EXPECT_EQ(d.Present, 3);
    EXPECT_EQ(d.size, 200);
    // (200 - 146) / 40 + 1 = 2, counted from the block size; the second trim is all zeros here.
    EXPECT_EQ(d.trims, 2);
    // The fractions are scaled by 4095 and cut, not rounded: 0.25 gives 1023.75 and so 1023, 0.5
    // gives 2047, 0.75 gives 3071.
    EXPECT_EQ(d.pq_min, 1023);
    EXPECT_EQ(d.pq_avg, 2047);
    EXPECT_EQ(d.pq_max, 3071);
    EXPECT_STREQ(d.SourceIP, "127.0.0.1");
    EXPECT_EQ(std::string(d.SourcePort), std::to_string(bound.port));
    // Larger than the expected 272 bytes, so that a longer datagram would be noticed.
    uint8_t probe[400] = {};
    const long n = plat::SocketReceive(host, probe, sizeof probe, 5000);
    plat::SocketClose(host);
    ASSERT_EQ(n, 272);
    EXPECT_EQ(probe[0], 0x01);
    EXPECT_EQ(probe[1], 0x4C);
    EXPECT_EQ(probe[2], 0x1B);
    EXPECT_EQ(probe[3], 0xD0);
    // The numbers in the probe are little-endian; 200000 is 0x030D40 and fits in three bytes.
    EXPECT_EQ(probe[4] | (probe[5] << 8) | (probe[6] << 16), 200000);
    EXPECT_EQ(probe[8], 1);
    EXPECT_EQ(probe[12] | (probe[13] << 8) | (probe[14] << 16) | (probe[15] << 24), 0x04B50051);
    EXPECT_STREQ(reinterpret_cast<char*>(probe + 16), "Corvastel");
    // The state lasts until the next reset, which keeps the address.
    DolbyClearPresent();
    EXPECT_EQ(DolbyInfoSnapshot().Present, 0);
    DolbyInfoReset(0);
    EXPECT_EQ(DolbyInfoSnapshot().size, 0);
    EXPECT_STREQ(DolbyInfoSnapshot().SourceIP, "127.0.0.1");
}

TEST_F(DolbyTest, PrintDumpsTheBlockOnTheConsole) {
    // Static, so that the writer below can use it without a capture. It is emptied first because
    // it would keep its text if the test is repeated.
    static std::string console;
    console.clear();
    DolbySetConsoleWriter([](const char* text) { console += text; });
    profile_->SetInt("DolbyPrint", 1);
    DolbyInfoReset(0);
    EXPECT_TRUE(log_.Contains("DolbyInfoReset"));
    std::vector<uint8_t> b = Block(4, 188);
    // The second trim starts at 108 + 40 = 148. The block's CRC no longer matches after this,
    // which does not matter here because the block goes to the handler without passing the parser.
    Le16(b, 148, 99);  // second trim: an unknown target
    DolbyHandleMetadata(b.data(), b.size());
    // Taken out before the checks, so that later tests do not write into this string.
    DolbySetConsoleWriter(nullptr);
    EXPECT_NE(console.find("Magic: 0xd01c0004"), std::string::npos);
    EXPECT_NE(console.find("#TRIMS: 2"), std::string::npos);
    EXPECT_NE(console.find("======== TRIM: 2/2 ======="), std::string::npos);
    EXPECT_NE(console.find("ERROR: Uknown target ID 99"), std::string::npos);
    EXPECT_NE(console.find(" Dolby size packet OF:148 RC:188 80"), std::string::npos);
}

// ---- HDMI packets ---------------------------------------------------------------

std::vector<uint8_t> Packet(uint8_t kind, const std::vector<uint8_t>& payload, size_t total, bool good = true) {
    // A packet has 128 bytes: the kind, the payload and a CRC over the first 124 in the last four,
    // highest byte first. Kinds 0x00 and 0x40 also carry the record's total length at offset 3,
    // which leaves 119 payload bytes instead of 121.
    std::vector<uint8_t> p(128, 0);
    p[0] = kind;
    size_t at = 3;
    if (kind == 0x00 || kind == 0x40) {
        p[3] = static_cast<uint8_t>(total >> 8);
        p[4] = static_cast<uint8_t>(total);
        at = 5;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given. The payload is
    // cut to the space before the CRC.
    if (!payload.empty()) std::memcpy(p.data() + at, payload.data(), std::min(payload.size(), 124 - at));
    // Flipping one bit is enough to make the packet invalid.
    const uint32_t crc = DolbyCrc32Mpeg2(p.data(), 124) ^ (good ? 0 : 1);
    for (int i = 0; i < 4; ++i) p[124 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return p;
}

std::vector<uint8_t> Slots(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<uint8_t>& c) {
    // Three packets make up one group of 384 bytes. The assembler takes one valid packet from a
    // group, whichever place it is in, and moves on to the next group.
    std::vector<uint8_t> s = a;
    s.insert(s.end(), b.begin(), b.end());
    s.insert(s.end(), c.begin(), c.end());
    return s;
}

std::vector<uint8_t> Counting(size_t n, uint8_t from) {
    // The values wrap after 255, so a run can go on from the previous packet's last byte.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
    return v;
}

TEST_F(DolbyTest, CrcMpeg2MatchesItsCheckValue) {
    const char* text = "123456789";
    // The usual check string for CRC variants and the known result for CRC-32/MPEG-2.
    EXPECT_EQ(DolbyCrc32Mpeg2(reinterpret_cast<const uint8_t*>(text), 9), 0x0376E6E7u);
}

TEST_F(DolbyTest, TheAssemblerCollectsRecords) {
    const std::vector<uint8_t> bad = Packet(0x00, {}, 0, false);
    {
        DolbyPacketAssembler a;
        a.Reset();
        const std::vector<uint8_t> one = Packet(0x00, Counting(119, 1), 60);
        // Three copies of the packet still give a single record of 60 bytes.
        const std::vector<uint8_t> s = Slots(one, one, one);
        // Bytes come in line by line; the first 300 are not enough.
        EXPECT_TRUE(a.Push(s.data(), 300));
        // Completes the 384 bytes of the group. Push returns true while it needs more and false
        // once it has finished, with or without a record; Complete() tells the two apart.
        EXPECT_FALSE(a.Push(s.data() + 300, 84));
        ASSERT_TRUE(a.Complete());
        EXPECT_EQ(a.Length(), 60u);
        // The payload counts from 1, so index 59 holds 60. The packet carries 119 bytes, but the
        // total limits the record to 60.
        EXPECT_EQ(a.Record()[59], 60);
        // A finished assembler takes no more bytes until it is reset.
        EXPECT_FALSE(a.Push(s.data(), 1));
    }
    {
        DolbyPacketAssembler a;
        a.Reset();
        const std::vector<uint8_t> s = Slots(bad, bad, Packet(0x00, Counting(119, 0), 30));
        EXPECT_FALSE(a.Push(s.data(), s.size()));
        EXPECT_EQ(a.Length(), 30u);
    }
    {
        // First, middle and last packet: 119 + 121 + the rest of 300.
        DolbyPacketAssembler a;
        a.Reset();
        const std::vector<uint8_t> first = Packet(0x40, Counting(119, 0), 300);
        const std::vector<uint8_t> mid = Packet(0x80, Counting(121, 119), 0);
        const std::vector<uint8_t> last = Packet(0xC0, Counting(121, 240), 0);
        std::vector<uint8_t> all = Slots(first, bad, bad);
        // The valid packet stands in a different place in each of the three groups.
        const std::vector<uint8_t> m = Slots(bad, mid, bad), l = Slots(bad, bad, last);
        all.insert(all.end(), m.begin(), m.end());
        all.insert(all.end(), l.begin(), l.end());
        EXPECT_FALSE(a.Push(all.data(), all.size()));
        ASSERT_TRUE(a.Complete());
        EXPECT_EQ(a.Length(), 300u);
        // The payloads continue the count at 119 and 240, so a byte equals its index modulo 256
        // and a gap or overlap would show. The last packet adds 60 of its 121 bytes.
        EXPECT_EQ(a.Record()[299], static_cast<uint8_t>(299));
    }
    {
        // A total below the bytes already held appends nothing more.
        DolbyPacketAssembler a;
        a.Reset();
        const std::vector<uint8_t> first = Slots(Packet(0x40, Counting(119, 0), 50), bad, bad);
        const std::vector<uint8_t> last = Slots(Packet(0xC0, Counting(121, 0), 0), bad, bad);
        EXPECT_TRUE(a.Push(first.data(), first.size()));
        EXPECT_FALSE(a.Push(last.data(), last.size()));
        EXPECT_EQ(a.Length(), 119u);
    }
    // These inputs end the assembly without a record: Push returns false, Finished() holds and
    // Complete() does not.
    const struct {
        std::vector<uint8_t> bytes;
        const char* why;
    } failures[] = {
        {Slots(bad, bad, bad), "no valid CRC"},
        {Slots(Packet(0x80, {}, 0), bad, bad), "unknown id"},
        {[&] {
             // The first packet announces 300 bytes and so calls for a continuation, but the next
             // group holds a single-packet record.
             std::vector<uint8_t> s = Slots(Packet(0x40, {}, 300), bad, bad);
             const std::vector<uint8_t> t = Slots(Packet(0x00, {}, 10), bad, bad);
             s.insert(s.end(), t.begin(), t.end());
             return s;
         }(),
         "a first packet where a middle one belongs"},
    };
    for (const auto& f : failures) {
        DolbyPacketAssembler a;
        a.Reset();
        EXPECT_FALSE(a.Push(f.bytes.data(), f.bytes.size())) << f.why;
        EXPECT_TRUE(a.Finished()) << f.why;
        EXPECT_FALSE(a.Complete()) << f.why;
    }
}

TEST_F(DolbyTest, AnHdmiRecordGivesItsPqValuesAndTrims) {
    std::vector<uint8_t> r(90, 0);
    // The HDMI record stores its numbers with the high byte first, unlike the little-endian blocks
    // above.
    auto be16 = [&](size_t at, uint32_t v) {
        r[at] = static_cast<uint8_t>(v >> 8);
        r[at + 1] = static_cast<uint8_t>(v);
    };
    be16(64, 62);    // source minimum PQ
    be16(66, 3696);  // maximum
    be16(68, 1234);  // diagonal
    r[70] = 1;       // one trim of level 1
    r[75] = 1;
    DolbyHandleHdmiMetadata(r.data(), r.size());
    DolbyInfo d = DolbyInfoSnapshot();
    EXPECT_EQ(d.Present, 1);
    EXPECT_EQ(d.size, 90);
    EXPECT_EQ(d.pq_min, 62);
    EXPECT_EQ(d.pq_max, 3696);
    EXPECT_EQ(d.pq_avg, 1234);
    EXPECT_EQ(d.trims, 1);
    // A short record stops at its first missing field.
    DolbyInfoReset(0);
    // 66 bytes end just after the minimum at 64, so the maximum at 66 is missing. The reset before
    // this cleared the 3696 of the full record; without it the final check for 0 would fail.
    DolbyHandleHdmiMetadata(r.data(), 66);
    d = DolbyInfoSnapshot();
    EXPECT_EQ(d.Present, 1);
    EXPECT_EQ(d.pq_min, 62);
    EXPECT_EQ(d.pq_max, 0);
}

}  // namespace

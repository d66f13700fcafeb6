/*
 * Checks the frame, section and packet formats in both directions: headers written are parsed
 * back, and frames cut into packets are joined again and compared byte for byte. FrameMaker or
 * MakeFrame builds a frame, PacketizeStandard or PacketizeExtended cuts it into the slots of a
 * PacketSlots, and Depacketize rebuilds it from those slots and their sizes. Damaged input must
 * give 0 or an error code, in many cases with a known log line. The header mode is shared by the
 * whole process, so tests that depend on it set it through ScopedMode and the others run in
 * standard mode.
 */
#include "encoder/codec/gen5/frame_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/encoder/codec/gen5/frame_maker.h"
#include "tests/support/log_capture.h"

namespace {

using namespace qvel5;
using gen5_test::FrameMaker;
using gen5_test::MakeFrame;
using gen5_test::PacketSlots;

// The process-wide header mode for one test; standard again afterwards.
class ScopedMode {
public:
    explicit ScopedMode(int extended) { CodecInitOnce(extended); }
    // Sets mode 0 whatever was set before, so an object nested inside another would end the outer
    // one's mode early. Tests that declare no mode rely on this reset.
    ~ScopedMode() { CodecInitOnce(0); }
};

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

TEST(Gen5FrameHeader, StandardSkipFrameAndItsPacket) {
    ScopedMode mode(0);
    FrameMaker m(qvcodec::kFrameS, 1920, 1088);
    const std::vector<uint8_t> frame = m.Done();
    // The length word counts the bytes after itself: 7 - 4 = 3. 0xC0 is height index 48 shifted
    // left by 2 (1088), and 0xF7 holds width index 55 (1920) in its low six bits with both top
    // bits set for a skip frame.
    EXPECT_EQ(frame, (std::vector<uint8_t>{0x03, 0, 0, 0, 0xD7, 0xC0, 0xF7}));
    PacketSlots slots;
    ASSERT_EQ(PacketizeStandard(1400, frame.data(), slots.table, slots.sizes, nullptr, 0x5A), 1);
    ASSERT_EQ(slots.sizes[0], 16);
    // A skip frame has no sections, so its packet is the 16-byte header alone. Bytes 0 and 1
    // repeat the frame's two size bytes, bytes 4 to 7 its length word, byte 10 is the caller's
    // 0x5A and byte 11 the packet count.
    EXPECT_EQ(Bytes(slots.table[0], 16), (std::vector<uint8_t>{0xC0, 0xF7, 0, 0, 3, 0, 0, 0, 7, 0, 0x5A, 1, 0, 0, 0, 0}));
    uint8_t back[64];
    EXPECT_EQ(Depacketize(back, sizeof back, 1, slots.packets(), slots.sizes), 7);
    EXPECT_EQ(Bytes(back, 7), frame);
}

TEST(Gen5FrameHeader, ExtendedHeaderCarriesSizeAndChromaFormat) {
    // 4:2:2, format flag 0: ((0 << 2 | 1) << 2) | 2.
    const int flags = 6;
    uint8_t h[8];
    // No mode is set here: the nonzero flags alone give the 7-byte header that starts with 0xD8,
    // where flags of 0 give the 3-byte one. With the length word in front the parser therefore
    // reports 4 + 7 = 11 bytes.
    ASSERT_EQ(WriteFrameHeader(h, qvcodec::kFrameI, 1920, 1088, flags), 7);
    EXPECT_EQ(Bytes(h, 7), (std::vector<uint8_t>{0xD8, 0xDD, 0x01, 0x43, 0x10, 0x00, 0x00}));
    uint8_t frame[11] = {7, 0, 0, 0};
    std::memcpy(frame + 4, h, 7);
    int type = -1, w = 0, hh = 0, f = 0;
    EXPECT_EQ(ParseFrameHeader(frame, &type, &w, &hh, &f), 11);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(hh, 1088);
    EXPECT_EQ(f, 6);
}

TEST(Gen5FrameHeader, StandardSizesComeFromTheTable) {
    uint8_t frame[7] = {3, 0, 0, 0};
    ASSERT_EQ(WriteFrameHeader(frame + 4, qvcodec::kFrameP, 1920, 1080, 0), 3);
    int w = 0, h = 0;
    // Outputs the caller does not want may be null. The result counts the length word too: 4 + 3 =
    // 7.
    ASSERT_EQ(ParseFrameHeader(frame, nullptr, &w, &h, nullptr), 7);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1088);  // 1080 is written as the next entry that is a multiple of 16
    LogCapture log;
    EXPECT_EQ(WriteFrameHeader(frame + 4, qvcodec::kFrameP, 5000, 16, 0), 0);
    EXPECT_TRUE(log.Contains("Unsupported picture size!!!"));
}

// The second argument picks the direction, 1 up and 0 down. Standard mode moves to a table entry,
// so 1080 goes down to 1024; extended mode moves to a multiple of 16, so it goes down to 67 * 16 =
// 1072. Both go up to 1088.
TEST(Gen5FrameHeader, RoundDimensionByMode) {
    {
        ScopedMode mode(0);
        EXPECT_EQ(RoundDimension(24, 1), 32);
        EXPECT_EQ(RoundDimension(1080, 1), 1088);
        EXPECT_EQ(RoundDimension(1080, 0), 1024);
        EXPECT_EQ(RoundDimension(270, 1), 272);
        EXPECT_EQ(RoundDimension(8, 0), 0);
        EXPECT_EQ(RoundDimension(4600, 1), 4608);  // above 4096: multiples of 16
    }
    ScopedMode mode(1);
    EXPECT_EQ(RoundDimension(1080, 1), 1088);
    EXPECT_EQ(RoundDimension(1080, 0), 1072);
    EXPECT_EQ(RoundDimension(24, 1), 32);
}

TEST(Gen5FrameHeader, ChecksRefuseBadFramesWithTheirLines) {
    struct Case {
        std::vector<uint8_t> frame;
        const char* line;
    };
    // Each frame has a single fault, so the line logged can only come from that check. The first
    // length word reads 0x080000 = 524288; the second frame is a valid skip frame except for its
    // kind byte.
    const Case cases[] = {
        {{0x00, 0x00, 0x08, 0x00, 0xD7, 0xC0, 0xF7}, "V5 Wrong Header size 524288 (0x80000)"},
        {{0x03, 0, 0, 0, 0xD3, 0xC0, 0xF7}, "V5 Wrong Video type D3 != D7/D8"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(ParseFrameHeader(c.frame.data(), nullptr, nullptr, nullptr, nullptr), 0) << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
    LogCapture log;
    // Standard width index 63 (4560) is wider than the codec.
    uint8_t wide[7] = {3, 0, 0, 0, 0xD7, static_cast<uint8_t>(48 << 2), 63};
    EXPECT_EQ(CheckFrameHeader(wide), 0);
    EXPECT_TRUE(log.Contains("Incompatible dimentions 4560x1088 vs MAX: 4096x517"));
    // The same bytes with width index 55 (1920), so the width alone decides between the two
    // results. With a null context there is no size to match against, and the frame passes on its
    // own header.
    uint8_t ok[7] = {3, 0, 0, 0, 0xD7, static_cast<uint8_t>(48 << 2), 55};
    EXPECT_EQ(CheckFrameHeader(ok), 1);
    EXPECT_EQ(CheckFrameHeaderFor(ok, nullptr, 0), 1);
}

TEST(Gen5Sections, HeaderAndSizes) {
    uint8_t h[3];
    // 131070 bytes are 65535 two-byte units, since the length is stored halved; the next even size
    // would need a 17th bit.
    ASSERT_EQ(WriteSectionHeader(h, 131070, 1), 3);
    int fixed = 0;
    EXPECT_EQ(ParseSectionHeader(ReadSectionValue(h), &fixed), 131070);
    EXPECT_EQ(fixed, 1);
    std::vector<uint8_t> stored(3 + 10);
    WriteSectionHeader(stored.data(), 10, 1);
    // The size includes the 3 header bytes: 10 + 3 = 13 just fits in 13 bytes left, while with 12
    // left the result is 0 rather than a shortened size.
    EXPECT_EQ(GetSectionSize(stored.data(), 13), 13);
    EXPECT_EQ(GetSectionSize(stored.data(), 12), 0);  // runs past what is left
    std::vector<uint8_t> huge(3 + 64, 0);
    WriteSectionHeader(huge.data(), 131072, 0);  // a coded section larger than any payload
    EXPECT_EQ(GetSectionSize(huge.data(), 67), 0);
    FrameMaker m(qvcodec::kFrameI, 64, 64);
    std::vector<uint8_t> plain(600, 1);
    m.Coded(qvcodec::kSectQuant, plain);
    const std::vector<uint8_t> f = m.Done();
    // The quantiser section is the only one, so it must fill all that follows the 7 bytes of
    // length word and standard header. The sizes FrameMaker records leave out the 3-byte section
    // header, hence the + 3 below.
    EXPECT_EQ(GetSectionSize(f.data() + 7, static_cast<int32_t>(f.size()) - 7), static_cast<int32_t>(f.size()) - 7);
    EXPECT_EQ(m.sectionSizes[qvcodec::kSectQuant] + 3, static_cast<int32_t>(f.size()) - 7);
}

// Standard packets: packetized with and without the encoder's section
// sizes, every packet within its size, and back to the same bytes.
TEST(Gen5StandardPackets, RoundTripEveryFrameType) {
    ScopedMode mode(0);
    for (int type = 0; type < 3; ++type) {
        for (int sectionBytes : {20, 700, 5000, 40000}) {
            int32_t sizes[64];
            const std::vector<uint8_t> frame = MakeFrame(type, sectionBytes, 17u * type + sectionBytes, sizes);
            // The casts give the braced list one element type; an array and a bare nullptr would
            // not deduce.
            for (const int32_t* table : {static_cast<const int32_t*>(sizes), static_cast<const int32_t*>(nullptr)}) {
                // 29 is the smallest size that works: 16 bytes of packet header, 12 of fragment
                // header and one of data. 5000 is more than a slot's 2000 bytes, so the packets
                // must be held to 2000.
                for (int P : {29, 100, 1392, 1400, 2000, 5000}) {
                    PacketSlots slots;
                    const int n = PacketizeStandard(P, frame.data(), slots.table, slots.sizes, table, 9);
                    const std::string what = "type " + std::to_string(type) + " bytes " + std::to_string(sectionBytes) +
                                             " P " + std::to_string(P);
                    if (n == -1) continue;  // more than 255 packets at this size
                    ASSERT_GT(n, 0) << what;
                    for (int i = 0; i < n; ++i) {
                        EXPECT_LE(slots.sizes[i], std::min(P, 2000)) << what;
                        EXPECT_EQ(slots.table[i][11], n) << what;
                        EXPECT_EQ(PacketIndex(slots.table[i]), i) << what;
                        EXPECT_EQ(IsLastPacket(slots.table[i]), i == n - 1 ? 1 : 0) << what;
                    }
                    // The 100 spare bytes make sure the size returned comes from the packets and
                    // not from the buffer's capacity.
                    std::vector<uint8_t> back(frame.size() + 100);
                    ASSERT_EQ(Depacketize(back.data(), static_cast<int32_t>(back.size()), n, slots.packets(), slots.sizes),
                              static_cast<int>(frame.size()))
                        << what;
                    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), back.begin())) << what;
                }
            }
        }
    }
}

// A slot holds what an earlier packet (or, at a context's first picture,
// no one) left there: every byte sent is one the walk wrote, the last
// packet's byte past its last fragment too.
TEST(Gen5StandardPackets, SentBytesDoNotDependOnWhatTheSlotsHeld) {
    ScopedMode mode(0);
    for (int type = 0; type < 3; ++type) {
        for (int P : {100, 1316, 1400, 2000}) {
            int32_t sizes[64];
            const std::vector<uint8_t> frame = MakeFrame(type, 400, 11u * type + P, sizes);
            // Opposite fills expose a byte that was counted in a packet's size but not written: it
            // would read 0x00 in one set and 0xFF in the other.
            PacketSlots zeros(0x00), ones(0xFF);
            const int n = PacketizeStandard(P, frame.data(), zeros.table, zeros.sizes, sizes, 0);
            ASSERT_GT(n, 1) << "type " << type << " P " << P;
            ASSERT_EQ(PacketizeStandard(P, frame.data(), ones.table, ones.sizes, sizes, 0), n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(zeros.sizes[i], ones.sizes[i]) << "type " << type << " P " << P << " packet " << i;
                EXPECT_EQ(Bytes(zeros.table[i], static_cast<size_t>(zeros.sizes[i])),
                          Bytes(ones.table[i], static_cast<size_t>(ones.sizes[i])))
                    << "type " << type << " P " << P << " packet " << i << " of " << n;
            }
        }
    }
}

TEST(Gen5StandardPackets, FirstPacketRoomAndFragmentHeadersStayWhole) {
    ScopedMode mode(0);
    int32_t sizes[64];
    const std::vector<uint8_t> frame = MakeFrame(qvcodec::kFrameP, 900, 5, sizes);
    PacketSlots slots;
    const int n = PacketizeStandard(1400, frame.data(), slots.table, slots.sizes, sizes, 0);
    ASSERT_GT(n, 1);
    EXPECT_EQ(slots.sizes[0], 1400);  // 16 header bytes and 1384 of fragments
    for (int i = 0; i < n; ++i) {
        // Walk the fragments: each header lies wholly within its packet.
        int32_t at = 16;
        // A fragment header takes 12 bytes, with the data length at offset 8 and the section
        // number at offset 10. A section number of 0, or fewer than 12 bytes left, ends the walk.
        while (slots.sizes[i] - at >= 12 && slots.table[i][at + 10] != 0) {
            const int32_t len = ReadLe16(slots.table[i] + at + 8);
            ASSERT_LE(at + 12 + len, slots.sizes[i]);
            at += 12 + len;
        }
        // Before the last packet at most 12 bytes may stay unused, too few for a fragment header
        // and one byte of data. In a packet of 1400 bytes the walk must get to 1388 or further.
        if (i < n - 1) {
            EXPECT_GT(at + 12, slots.sizes[i] - 1) << "packet " << i << " left room for a header";
        }
    }
}

TEST(Gen5StandardPackets, PacketsTooSmallForAFragmentAreRefused) {
    ScopedMode mode(0);
    const std::vector<uint8_t> frame = MakeFrame(qvcodec::kFrameI, 100, 3);
    // 28 is the edge: 16 + 12 bytes of headers leave nothing for data, so the frame could never be
    // finished.
    for (int P : {-5, 0, 16, 28}) {
        PacketSlots slots;
        LogCapture log;
        EXPECT_EQ(PacketizeStandard(P, frame.data(), slots.table, slots.sizes, nullptr, 0), 0) << P;
        EXPECT_TRUE(log.Contains("Bad compressed data stream!!!")) << P;
    }
}

TEST(Gen5StandardPackets, CountByteUnlikeTheEntriesGivesNothing) {
    ScopedMode mode(0);
    const std::vector<uint8_t> frame = MakeFrame(qvcodec::kFrameI, 3000, 4);
    PacketSlots slots;
    const int n = PacketizeStandard(1400, frame.data(), slots.table, slots.sizes, nullptr, 0);
    ASSERT_GT(n, 2);
    std::vector<uint8_t> back(frame.size());
    // Each packet carries the count n in byte 11, so passing n - 1 entries contradicts the packets
    // and fails the frame before a partial one can be returned.
    EXPECT_EQ(Depacketize(back.data(), static_cast<int32_t>(back.size()), n - 1, slots.packets(), slots.sizes), 0);
    EXPECT_EQ(ReadLe32(back.data()), 0);
    // A lost packet (an entry of 16 bytes or less) fails the frame too.
    slots.sizes[1] = 10;
    EXPECT_EQ(Depacketize(back.data(), static_cast<int32_t>(back.size()), n, slots.packets(), slots.sizes), 0);
}

// Hostile fragments: lengths that pass the frame, a size word far beyond
// the fragments, lengths below a header.
TEST(Gen5StandardPackets, HostilePacketsNeverWritePastTheFrame) {
    ScopedMode mode(0);
    const std::vector<uint8_t> frame = MakeFrame(qvcodec::kFrameP, 2000, 8);
    PacketSlots slots;
    const int n = PacketizeStandard(1400, frame.data(), slots.table, slots.sizes, nullptr, 0);
    ASSERT_GT(n, 2);
    struct Edit {
        const char* what;
        void (*apply)(PacketSlots&);
    };
    // Offsets count from the packet's start: 4 is the frame's length word, and the first fragment
    // header begins at 16, so 16 + 8 is its length and 16 + 10 its section number. 1999 bytes
    // cannot fit in a 1400-byte packet, and 15 is one byte short of the packet header.
    const Edit edits[] = {
        {"declared size below the fragments", [](PacketSlots& s) { WriteLe32(s.table[0] + 4, 40); }},
        {"fragment of an unknown section", [](PacketSlots& s) { s.table[1][16 + 10] = 200; }},
        {"fragment longer than its packet", [](PacketSlots& s) { WriteLe16(s.table[0] + 16 + 8, 1999); }},
        {"first packet shorter than a header", [](PacketSlots& s) { s.sizes[0] = 15; }},
    };
    for (const Edit& e : edits) {
        PacketSlots copy = slots;
        // Points the table at the copy's own 2000-byte slots, so that an edit cannot land in the
        // packets the next case starts from.
        for (int i = 0; i < 255; ++i) copy.table[i] = copy.area.data() + i * 2000;
        e.apply(copy);
        // The frame buffer is exactly what the first packet announces
        // (at least the header), with guard bytes after it.
        const int32_t announced = std::max(ReadLe32(copy.table[0] + 4) + 4, 7);
        std::vector<uint8_t> back(static_cast<size_t>(announced) + 64, 0xCC);
        EXPECT_EQ(Depacketize(back.data(), announced, n, copy.packets(), copy.sizes), 0) << e.what;
        for (size_t i = static_cast<size_t>(announced); i < back.size(); ++i) ASSERT_EQ(back[i], 0xCC) << e.what;
    }
}

TEST(Gen5ExtendedPackets, EqualSharesAndRoundTrip) {
    ScopedMode mode(1);
    const std::vector<uint8_t> frame = MakeFrame(qvcodec::kFrameI, 30000, 6, nullptr, 6);
    PacketSlots slots;
    const int n = PacketizeExtended(1392, frame.data(), slots.table, slots.sizes, 3);
    // Extended packets carry no fragment headers, only 16 bytes each before the data. The 11 bytes
    // of length word and extended header are not part of the shares.
    const int32_t payload = static_cast<int32_t>(frame.size()) - 11;
    // Rounds up with 1392 - 16 = 1376 bytes to a packet. A payload of 30000 would take 22 packets,
    // and the first share would be 30000 / 22 rounded up, 1364, rather than a full 1376.
    ASSERT_EQ(n, (payload + 1375) / 1376);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(slots.table[i][10], 3);
        EXPECT_EQ(slots.table[i][11], n);
        EXPECT_EQ(PacketIndex(slots.table[i]), i);
        EXPECT_EQ(IsLastPacket(slots.table[i]), i == n - 1 ? 1 : 0);
    }
    EXPECT_EQ(slots.sizes[0] - 16, (payload + n - 1) / n);
    std::vector<uint8_t> back(frame.size());
    ASSERT_EQ(Depacketize(back.data(), static_cast<int32_t>(back.size()), n, slots.packets(), slots.sizes),
              static_cast<int>(frame.size()));
    EXPECT_EQ(back, frame);
    // Through the context entry too: the mode picks the extended packets.
    EXPECT_EQ(PacketizeExtended(16, frame.data(), slots.table, slots.sizes, 0), 0);
}

TEST(Gen5ExtendedPackets, TwoHundredFiftyFivePacketsOverflow) {
    ScopedMode mode(1);
    const int share = 100 - 16;
    for (int packets : {254, 255}) {
        FrameMaker m(qvcodec::kFrameI, 1920, 1088, 6);
        // The 3-byte section header brings the payload to packets * 84 - 1, one byte short of full
        // packets, so the rounded-up count is exactly the wanted one: 21335 / 84 gives 254. The
        // section's own length stays even, as its two-byte units need.
        m.Fixed(qvcodec::kSectQMatrix, std::vector<uint8_t>(static_cast<size_t>(packets * share - 4), 1));
        const std::vector<uint8_t> frame = m.Done();
        PacketSlots slots;
        LogCapture log;
        const int n = PacketizeExtended(100, frame.data(), slots.table, slots.sizes, 0);
        if (packets == 254) {
            EXPECT_EQ(n, 254);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_TRUE(log.Contains("packetizer overflow npackets=255(MAX=255)"));
        }
    }
}

TEST(Gen5ExtendedPackets, HostileLengthsFailTheFrame) {
    ScopedMode mode(1);
    const std::vector<uint8_t> frame = MakeFrame(qvcodec::kFrameI, 3000, 7, nullptr, 6);
    PacketSlots slots;
    const int n = PacketizeExtended(1000, frame.data(), slots.table, slots.sizes, 0);
    ASSERT_GT(n, 2);
    std::vector<uint8_t> back(frame.size() + 64, 0xCC);
    // The capacity is exactly the frame, and the 64 bytes of 0xCC behind it show any write past
    // the end.
    const int32_t capacity = static_cast<int32_t>(frame.size());
    slots.sizes[1] = 2000;  // a packet longer than what remains
    EXPECT_EQ(Depacketize(back.data(), capacity, n, slots.packets(), slots.sizes), 0);
    for (size_t i = frame.size(); i < back.size(); ++i) ASSERT_EQ(back[i], 0xCC);
    slots.sizes[1] = 8;  // lengths under 16 carry nothing: the frame comes up short
    EXPECT_EQ(Depacketize(back.data(), capacity, n, slots.packets(), slots.sizes), 0);
    // The buffer was filled with 0xCC, so a zero here was written: a failed frame has its length
    // word cleared and cannot be taken for a whole one.
    EXPECT_EQ(ReadLe32(back.data()), 0);
}

TEST(Gen5FrameHeader, ContextChecksAndInitialisation) {
    uint8_t frame[7] = {3, 0, 0, 0, 0xD7};
    WriteFrameHeader(frame + 4, qvcodec::kFrameI, 1920, 1088, 0);
    CSlice s{};
    // A context without a size takes any size the codec can hold.
    EXPECT_EQ(CheckFrameHeaderFor(frame, &s, 0), 1);
    s.width = 1920;
    s.height = 1088;
    s.chromaFormat = 0;
    EXPECT_EQ(CheckFrameHeaderFor(frame, &s, 0), 1);
    // The last argument is the chroma format, and 1 differs from the context's 0 although the size
    // agrees.
    EXPECT_EQ(CheckFrameHeaderFor(frame, &s, 1), 0);
    s.height = 544;
    EXPECT_EQ(CheckFrameMatches(frame, &s, 0), 0);
    // Sizes 3..509,999 only for the matching test and the initialisation.
    uint8_t big[7];
    std::memcpy(big, frame, 7);
    WriteLe32(big, 510000);
    EXPECT_EQ(CheckFrameHeaderFor(big, nullptr, 0), 1);
    EXPECT_EQ(CheckFrameMatches(big, nullptr, 0), 0);
    // The size is refused with -10 and the kind byte with -11, so a caller can tell the two apart.
    EXPECT_EQ(InitFromFrameHeader(&s, big, 0, 0, 0), -10);
    uint8_t wrong[7];
    std::memcpy(wrong, frame, 7);
    wrong[4] = 0x11;
    LogCapture log;
    EXPECT_EQ(InitFromFrameHeader(&s, wrong, 0, 0, 0), -11);
    EXPECT_TRUE(log.Contains("V5 Wrong Video type 11 != D7/D8"));
    EXPECT_EQ(InitFromFrameHeader(nullptr, frame, 0, 0, 0), kErrNullContext);
    // Without buffers the initialisation still stores the geometry.
    EXPECT_EQ(InitFromFrameHeader(&s, frame, 1, 0, 0), 0);
    EXPECT_EQ(s.height, 1088);
    EXPECT_EQ(s.chromaHeight, 1088);
    EXPECT_EQ(s.bitDepth, 12);
}

TEST(Gen5Sections, ContextSectionsOpenOnlyWithTheFixedFlag) {
    std::vector<uint8_t> section(3 + 8, 0x5A);
    qvcodec::ArithCoder decoder;
    WriteSectionHeader(section.data(), 8, 1);
    // Success returns the bytes the section takes, 3 + 8 = 11, which is also the least that may be
    // left.
    EXPECT_EQ(OpenContextSection(section.data(), 11, &decoder), 11);
    EXPECT_EQ(OpenContextSection(section.data(), 10, &decoder), 0);  // payload past the bytes left
    // Same length and payload with the flag cleared, so the refusal rests on the flag alone.
    WriteSectionHeader(section.data(), 8, 0);
    EXPECT_EQ(OpenContextSection(section.data(), 11, &decoder), 0);
}

}  // namespace

/*
 * Checks how sections are framed, by writing them and opening them again. Byte sections pass
 * through FinishRaw and are read back with OpenSectionReader; symbol sections pass through a
 * SymbolWriter and are decoded bit by bit. Both start with three little-endian bytes that count
 * the payload in two-byte units. Bit 23 is set when the count is that of the bytes that follow,
 * and clear when it is the length before coding.
 */
#include "encoder/codec/gen5/sections.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoder/codec/gen5/frame_format.h"
#include "frame_maker.h"

using namespace qvel5;
using gen5_test::Noise;

namespace {

struct Finished {
    int32_t result;
    std::vector<uint8_t> bytes;
};

// Puts all of raw through a byte writer and returns the finished section. The staging buffer has
// four bytes to spare for padding, and dest is filled with 0xEE so that a byte left unwritten does
// not pass for a zero. On overflow the result is no length, so bytes stays empty.
Finished FinishRaw(const std::vector<uint8_t>& raw, int32_t outputSize = 4096) {
    std::vector<uint8_t> staging(raw.size() + 4), output(static_cast<size_t>(outputSize)), dest(outputSize + 8, 0xEE);
    ByteSectionWriter w;
    ByteSectionWriterInit(&w, output.data(), outputSize, staging.data(), static_cast<int32_t>(staging.size()));
    for (uint8_t b : raw) PutByte(&w, b);
    Finished f{FinishSection(&w, dest.data(), nullptr), {}};
    if (f.result != kSectionOverflow) f.bytes.assign(dest.begin(), dest.begin() + f.result);
    return f;
}

// Needs at least three bytes, so callers must not pass the empty vector of an overflow.
uint32_t Header(const std::vector<uint8_t>& b) { return b[0] | (b[1] << 8) | (b[2] << 16); }

}  // namespace

TEST(Gen5Sections, ByteSectionsStoreShortAndCodeLongerOnes) {
    // Eight bytes are stored as they are: 3 + 8 = 11 bytes, with a count of 8 / 2 = 4 beside the
    // stored bit.
    Finished eight = FinishRaw(std::vector<uint8_t>(8, 0x11));
    ASSERT_EQ(eight.result, 11);
    EXPECT_EQ(Header(eight.bytes), 0x800004u);

    Finished nine = FinishRaw(std::vector<uint8_t>(9, 0));
    ASSERT_NE(nine.result, kSectionOverflow);
    EXPECT_EQ(Header(nine.bytes), 5u) << "coded, half of the padded raw length";
    // Nine bytes are padded to ten, so the section takes 3 + 10 = 13 bytes and the last, at index
    // 12, is the zero pad.
    Finished noisy = FinishRaw(Noise(9, 3));
    EXPECT_EQ(Header(noisy.bytes), 0x800005u) << "the coded form was longer: stored padded";
    EXPECT_EQ(noisy.result, 13);
    EXPECT_EQ(noisy.bytes[12], 0);

    // An empty section is just its header, and opening it still consumes those three bytes.
    Finished empty = FinishRaw({});
    EXPECT_EQ(empty.bytes, (std::vector<uint8_t>{0x00, 0x00, 0x80}));
    uint8_t buffer[16];
    SectionReader r;
    ReaderInit(&r, buffer, sizeof buffer);
    EXPECT_EQ(OpenSectionReader(empty.bytes.data(), 3, &r), 3);
}

TEST(Gen5Sections, CodedByteSectionsOpenToTheirCodedLength) {
    std::vector<uint8_t> raw(600);
    // A repeating pattern codes shorter than it stores, so the header holds 600 / 2 = 300 without
    // the stored bit.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i % 7);
    Finished f = FinishRaw(raw);
    ASSERT_EQ(Header(f.bytes), 300u);
    std::vector<uint8_t> buffer(1024);
    SectionReader r;
    ReaderInit(&r, buffer.data(), static_cast<int32_t>(buffer.size()));
    const int32_t n = OpenSectionReader(f.bytes.data(), static_cast<int32_t>(f.bytes.size()), &r);
    EXPECT_EQ(n, f.result);
    EXPECT_GE(n, 4 + 3);
    EXPECT_EQ(GetSectionSize(f.bytes.data(), static_cast<int32_t>(f.bytes.size())), n);
    ASSERT_EQ(r.size, 600);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), r.data));
    // A reader smaller than the named payload refuses it.
    SectionReader small;
    ReaderInit(&small, buffer.data(), 64);
    EXPECT_EQ(OpenSectionReader(f.bytes.data(), static_cast<int32_t>(f.bytes.size()), &small), 0);
}

TEST(Gen5Sections, PayloadLimitIs131070) {
    // The count has sixteen bits: 131070 / 2 = 65535 just fits, while 131071 is padded to 131072
    // and would need 65536. Noise keeps the payload stored, so the first result is 3 + 131070.
    const std::vector<uint8_t> fits = Noise(131070, 5), over = Noise(131071, 5);
    EXPECT_EQ(FinishRaw(fits, 131073 + 8).result, 131073);
    EXPECT_EQ(FinishRaw(over, 131073 + 8).result, kSectionOverflow);

    // A symbol section past the limit is not copied out.
    std::vector<uint8_t> out(140000), dest(140000);
    std::vector<ArithSymbol> list(8);
    SymbolWriter w;
    SymbolWriterInit(&w, out.data(), static_cast<int32_t>(out.size()), list.data(), 1);
    for (int i = 0; i < 131072; ++i) {
        // The list holds eight symbols, so the queue is flushed after every eight.
        for (int b = 0; b < 8; ++b) w.queue.Append(1 + b, (i * 7 + b * 3) & 1);
        qvcodec::SymbolQueueFlush(&w);
        if (w.position > 131072) break;
    }
    EXPECT_EQ(SymbolWriterFinishAndCopy(&w, dest.data(), nullptr), kSectionOverflow);
}

TEST(Gen5Sections, SymbolSectionsCarryTheStoredBitAndDecodeBack) {
    std::vector<uint8_t> out(4096), dest(4096);
    std::vector<ArithSymbol> list(4096);
    SymbolWriter w;
    SymbolWriterInit(&w, out.data(), static_cast<int32_t>(out.size()), list.data(), 128);
    std::vector<int> bits;
    for (int i = 0; i < 3000; ++i) {
        const int bit = (i * 2654435761u >> 7) % 3 == 0;
        bits.push_back(bit);
        w.queue.Append(i % 1024, bit);
        qvcodec::SymbolQueueFlushIfFull(&w);
    }
    int32_t length = 0;
    const int32_t n = SymbolWriterFinishAndCopy(&w, dest.data(), &length);
    ASSERT_EQ(n, length + 3);
    // The header counts two-byte units, so an odd length could not be expressed.
    EXPECT_EQ(length % 2, 0);
    EXPECT_EQ(SectionPayloadSize(dest.data()), length);
    EXPECT_NE(dest[2] & 0x80, 0);
    qvcodec::ArithCoder d;
    ASSERT_EQ(OpenContextSection(dest.data(), n, &d), n);
    // The decoder must ask for the same contexts in the same order as the writer, since each bit
    // is decoded with the state the earlier ones left.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(qvcodec::ArithDecodeBit(&d, i % 1024), bits[i]) << i;
}

TEST(Gen5Sections, BitLengthTableReaches32768) {
    EXPECT_EQ(qvcodec::BitLengthTable[1], 0);
    EXPECT_EQ(qvcodec::BitLengthTable[3], 1);
    // Each entry checked is the base-2 logarithm rounded down. Index 32768 is valid only if the
    // table has at least 32769 entries.
    EXPECT_EQ(qvcodec::BitLengthTable[32767], 14);
    EXPECT_EQ(qvcodec::BitLengthTable[32768], 15);
}

#include "encoder/codec/gen3/section.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace qvel3;

namespace {

struct Finished {
    int32_t result;
    int32_t length;
    std::vector<uint8_t> bytes;
};

Finished Finish(const std::vector<uint8_t>& plain, int32_t outputSize = 4096) {
    std::vector<uint8_t> staging(plain.size() + 4), output(static_cast<size_t>(outputSize)), dest(70000, 0xEE);
    SectionWriter w;
    SectionWriterInit(&w, output.data(), outputSize, staging.data(), static_cast<int32_t>(staging.size()));
    for (uint8_t b : plain) PutByte(&w, b);
    Finished f;
    f.length = -1;
    f.result = FinishSection(&w, dest.data(), &f.length);
    dest.resize(f.result == qvcodec::kSectionOverflow ? 4 : static_cast<size_t>(f.result));
    f.bytes = dest;
    return f;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace

TEST(SectionWriter, StoresShortSectionsAndCodesLongerOnes) {
    // 8 plain bytes are stored.
    Finished eight = Finish(std::vector<uint8_t>(8, 0x11));
    EXPECT_EQ(eight.result, 10);
    EXPECT_EQ(SectionHeaderAt(eight.bytes.data()), 0x8004);

    // 9 are padded to 10 and byte-coded when that pays...
    Finished nine = Finish(std::vector<uint8_t>(9, 0));
    EXPECT_EQ(SectionHeaderAt(nine.bytes.data()), 0x0005);
    EXPECT_LE(nine.length, 10);
    // ...and stored padded when the coded form is longer.
    Finished noisy = Finish(Noise(9, 1));
    EXPECT_EQ(SectionHeaderAt(noisy.bytes.data()), 0x8005);
    EXPECT_EQ(noisy.result, 12);
    EXPECT_EQ(noisy.bytes[11], 0);

    // Nothing at all: 00 80.
    Finished empty = Finish({});
    EXPECT_EQ(empty.result, 2);
    EXPECT_EQ(empty.bytes, (std::vector<uint8_t>{0x00, 0x80}));
}

TEST(SectionWriter, SingleBitIsOneStoredBytePlusPadding) {
    uint8_t staging[8], output[16], dest[16];
    SectionWriter w;
    SectionWriterInit(&w, output, sizeof output, staging, sizeof staging);
    PutBit(&w, 1);
    EXPECT_EQ(FinishSection(&w, dest, nullptr), 4);
    EXPECT_EQ(SectionHeaderAt(dest), 0x8001);
    EXPECT_EQ(dest[2], 1);
    EXPECT_EQ(dest[3], 0);
}

TEST(SectionWriter, StagingOverrunIsAnOverflowNotARead) {
    // Staging of 9 bytes has a capacity of 8: the checked writers count on
    // past it and FinishSection refuses without touching the destination.
    std::vector<uint8_t> staging(9), output(64), dest(64, 0xEE);
    SectionWriter w;
    SectionWriterInit(&w, output.data(), 64, staging.data(), 9);
    for (int i = 0; i < 20 * 8; ++i) PutBitChecked(&w, 1);
    for (int i = 0; i < 4; ++i) PutByteChecked(&w, 0x55);
    EXPECT_EQ(FinishSection(&w, dest.data(), nullptr), qvcodec::kSectionOverflow);
    for (uint8_t b : dest) EXPECT_EQ(b, 0xEE);
}


// A bit run leaves a writer as the single-bit writes do: from a byte
// boundary or inside a byte, with values carrying bits above their width,
// and running past the staging capacity (where only the count goes on).
TEST(SectionWriter, BitRunMatchesSingleBitWrites) {
    struct Case {
        int startBits;  // single bits written before the run
        int stagingSize;
        int puts;
    };
    const Case cases[] = {{0, 64, 40}, {3, 64, 40}, {7, 64, 60}, {5, 9, 40}, {0, 9, 60}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        std::vector<uint8_t> single(static_cast<size_t>(c.stagingSize), 0xA5), run(single), output(64);
        SectionWriter a, b;
        SectionWriterInit(&a, output.data(), 64, single.data(), c.stagingSize);
        SectionWriterInit(&b, output.data(), 64, run.data(), c.stagingSize);
        for (int i = 0; i < c.startBits; ++i) {
            const int bit = static_cast<int>(rng() & 1);
            PutBitChecked(&a, bit);
            PutBitChecked(&b, bit);
        }
        qvcodec::SectionBitRun bits(&b);
        for (int i = 0; i < c.puts; ++i) {
            const int n = 1 + static_cast<int>(rng() % 12);
            const uint32_t value = static_cast<uint32_t>(rng());
            PutBits(&a, value, n);
            bits.Put(value, n);
        }
        bits.Store();
        EXPECT_EQ(b.bytePosition, a.bytePosition) << "start " << c.startBits << " size " << c.stagingSize;
        EXPECT_EQ(b.bitPosition, a.bitPosition) << "start " << c.startBits << " size " << c.stagingSize;
        EXPECT_EQ(run, single) << "start " << c.startBits << " size " << c.stagingSize;
    }
}
TEST(SectionWriter, PayloadOverOutputCapacityIsAnOverflow) {
    Finished f = Finish(Noise(40, 2), 30);
    EXPECT_EQ(f.result, qvcodec::kSectionOverflow);
    EXPECT_EQ(f.length, -1);
}

TEST(SectionReader, ReadsStoredInPlaceAndDecodesCoded) {
    uint8_t buffer[64];
    SectionReader r;
    // Header 0 is an empty byte-coded section: only the header is consumed.
    const uint8_t zero[2] = {0, 0};
    SectionReaderInit(&r, buffer, sizeof buffer);
    EXPECT_EQ(OpenSectionReader(zero, 2, &r), 2);
    EXPECT_EQ(r.size, 0);

    const uint8_t stored[8] = {0x03, 0x80, 1, 2, 3, 4, 5, 6};
    SectionReaderInit(&r, buffer, sizeof buffer);
    EXPECT_EQ(OpenSectionReader(stored, 8, &r), 8);
    EXPECT_EQ(r.data, stored + 2);
    EXPECT_EQ(ReadByteChecked(&r), 1);
    EXPECT_EQ(GetSectionSize(stored, 8), 8);

    // Coded sections of several lengths come back byte for byte.
    for (size_t n : {size_t(10), size_t(33), size_t(500), size_t(3000)}) {
        std::vector<uint8_t> plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>((i * i) % 5);
        Finished f = Finish(plain);
        ASSERT_EQ(SectionHeaderAt(f.bytes.data()) & 0x8000, 0) << n;
        std::vector<uint8_t> into(n + 16);
        SectionReaderInit(&r, into.data(), static_cast<int32_t>(into.size()));
        ASSERT_EQ(OpenSectionReader(f.bytes.data(), f.result, &r), f.result) << n;
        EXPECT_EQ(GetSectionSize(f.bytes.data(), f.result), f.result);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(ReadByteChecked(&r), plain[i]) << i;
    }
}

TEST(SectionReader, RefusesSectionsThatDoNotFit) {
    std::vector<uint8_t> plain(100, 7);
    plain[50] = 3;
    Finished coded = Finish(plain);
    ASSERT_EQ(SectionHeaderAt(coded.bytes.data()) & 0x8000, 0);

    uint8_t small[64], big[256];
    SectionReader r;
    // Plain length over the reader's buffer: refused before decoding.
    SectionReaderInit(&r, small, sizeof small);
    EXPECT_EQ(OpenSectionReader(coded.bytes.data(), coded.result, &r), 0);
    // Coded payload cut short by the end of the frame.
    SectionReaderInit(&r, big, sizeof big);
    EXPECT_EQ(OpenSectionReader(coded.bytes.data(), coded.result - 1, &r), 0);
    EXPECT_EQ(GetSectionSize(coded.bytes.data(), coded.result - 1), 0);
    // A stored header claiming more than the frame still holds.
    const uint8_t stored[6] = {0x03, 0x80, 1, 2, 3, 4};
    SectionReaderInit(&r, big, sizeof big);
    EXPECT_EQ(OpenSectionReader(stored, 6, &r), 0);
    EXPECT_EQ(GetSectionSize(stored, 6), 0);
}

TEST(SectionReader, CheckedReadsStopAtTheEnd) {
    const uint8_t stored[4] = {0x01, 0x80, 0xFF, 0x00};
    uint8_t buffer[8];
    SectionReader r;
    SectionReaderInit(&r, buffer, sizeof buffer);
    ASSERT_EQ(OpenSectionReader(stored, 4, &r), 4);
    EXPECT_EQ(ReadBits(&r, 12), 0x0FFu);
    EXPECT_FALSE(r.exhausted);
    ReadBits(&r, 8);
    EXPECT_TRUE(r.exhausted);
}

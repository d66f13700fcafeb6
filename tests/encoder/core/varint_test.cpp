/*
 * Pins the byte layout of the variable-length integers and checks that writer, reader and length
 * functions agree on it. One test compares exact bytes from a table, the other walks a cursor over
 * values packed back to back.
 */
#include "encoder/core/varint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The rows sit at the extremes and where the length changes. Two bytes hold 240 + 256 * (lead -
// 0xF1) + second, so F8 FF is 240 + 1792 + 255 = 2287; from 0xFA on, the lead is followed by the
// plain big-endian value.
TEST(Varint, ShortestFormsReadBackWithTheSameLength) {
    struct Case {
        uint64_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {240, {0xF0}},
        {241, {0xF1, 0x01}},
        {2287, {0xF8, 0xFF}},
        {2288, {0xF9, 0x00, 0x00}},
        {67823, {0xF9, 0xFF, 0xFF}},
        {67824, {0xFA, 0x01, 0x08, 0xF0}},
        {(1ull << 24) - 1, {0xFA, 0xFF, 0xFF, 0xFF}},
        {1ull << 24, {0xFB, 0x01, 0x00, 0x00, 0x00}},
        {(1ull << 32) - 1, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF}},
        {1ull << 32, {0xFC, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {1ull << 40, {0xFD, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {1ull << 48, {0xFE, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {(1ull << 56) - 1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {1ull << 56, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        uint8_t buf[12] = {};
        const size_t n = VarintPut(buf, c.value);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.bytes) << c.value;
        EXPECT_EQ(VarintLen(c.value), c.bytes.size()) << c.value;
        EXPECT_EQ(VarintSizeFromLead(buf[0]), c.bytes.size()) << c.value;
        uint64_t back = 0;
        EXPECT_EQ(VarintGet(buf, &back), c.bytes.size()) << c.value;
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(VarintGetValue(buf), c.value);
    }
}

TEST(Varint, CursorFormsMovePastEachValue) {
    uint8_t buf[32];
    uint8_t* w = buf;
    VarintPutAdvance(w, 5);
    VarintPutAdvance(w, 67824);
    // 2000 takes two bytes, being between 241 and 2287.
    VarintPutAdvance(w, 2000);
    EXPECT_EQ(w - buf, 1 + 4 + 2);
    const uint8_t* r = buf;
    EXPECT_EQ(VarintGetAdvance(r), 5u);
    EXPECT_EQ(VarintGetAdvance(r), 67824u);
    EXPECT_EQ(VarintGetAdvance(r), 2000u);
    EXPECT_EQ(r, w);
}

}  // namespace

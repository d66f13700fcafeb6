/*
 * Checks the sign NaturalCompareFold gives for pairs of texts, in both directions, and where
 * NaturalCompare places a byte above 127.
 */
#include "control-program/shell/natural_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NaturalCompare, Orders) {
    // Runs of digits compare as numbers, so 1.9 is below 1.10. After a dot, a leading zero makes
    // them compare digit by digit like a fraction, so 1.05 is below 1.5.
    struct Case {
        const char* a;
        const char* b;
        int fold;
        int expected;
    } cases[] = {
        {"1.9", "1.10", 0, -1},   {"2.0.1", "2.0", 0, 1},    {"build10", "build9", 0, 1},
        {"x 1", "x1", 0, 0},      {"", "   ", 0, 0},         {"1.05", "1.5", 0, -1},
        {"1.010", "1.01", 0, 1},  {"12", "13", 0, -1},       {"123", "99", 0, 1},
        {"B", "a", 0, -1},        {"a", "B", 1, -1},         {"7a", "7b", 0, -1},
        {"1.10.2", "1.9.9", 0, 1}, {"1.10.3", "1.10.2", 0, 1}, {"abc", "abc", 0, 0},
        {"\x80", "\x01", 0, -1},  {"a\x80", "a", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NaturalCompareFold(c.a, c.b, c.fold != 0), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(NaturalCompareFold(c.b, c.a, c.fold != 0), -c.expected) << c.b << " / " << c.a;
    }
}

TEST(NaturalCompare, HighBytesSortBeforeEveryAsciiByte) {
    for (int c = 1; c < 128; ++c) {
        const char ascii[2] = {static_cast<char>(c), 0};
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;  // blanks are skipped
        // As a signed char 0x80 is -128, below the values 1 to 127.
        EXPECT_EQ(NaturalCompare("\x80", ascii), -1) << c;
    }
}

}  // namespace

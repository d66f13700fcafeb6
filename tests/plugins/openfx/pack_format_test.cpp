// The plug-in's FourCC names and row rule.
#include "plugins/openfx/pack_format.h"

#include <gtest/gtest.h>

#include <string>

// Holds PackLineBytes and FourccName against small tables of codes. An unknown code or a zero
// width gives a row of 0 bytes.
TEST(PackFormat, RowBytesByCode) {
    struct Case {
        const char* code;
        uint32_t width, bytes;
    } cases[] = {
        {"V210", 1920, 5120}, {"R210", 1920, 7680}, {"UYVY", 1921, 3842}, {"RGBA", 720, 2880},
        {"A46L", 720, 5760},  {"L48R", 3, 18},      {"AB30", 5, 20},     {"R12L", 7, 31},
        {"RGB8", 2, 6},       {"XXXX", 1920, 0},    {"RGBA", 0, 0},
    };
    for (const Case& c : cases) {
        // PlugFourcc wants a reference to an array of five chars, which the table's pointer has
        // lost. Each code must therefore be a literal of four characters and its terminator.
        const char(&code)[5] = *reinterpret_cast<const char(*)[5]>(c.code);
        EXPECT_EQ(PackLineBytes(PlugFourcc(code), c.width), c.bytes) << c.code << " " << c.width;
    }
}

// Any code without a name, 0 included, reads "EMPTY".
TEST(PackFormat, NamesWithTheFourRenamedCodes) {
    EXPECT_STREQ(FourccName(PlugFourcc("MJPG")), "JPEG");
    EXPECT_STREQ(FourccName(PlugFourcc("RAW0")), "RAW");
    EXPECT_STREQ(FourccName(PlugFourcc("QTFR")), "QT");
    EXPECT_STREQ(FourccName(PlugFourcc("DVFR")), "DV");
    EXPECT_STREQ(FourccName(PlugFourcc("A46L")), "A46L");
    EXPECT_STREQ(FourccName(PlugFourcc("ABCD")), "EMPTY");
    EXPECT_STREQ(FourccName(0), "EMPTY");
}

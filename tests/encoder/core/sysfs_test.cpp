// Short values in sysfs-style files: numbers by their base, bounds of the
// joined name, and writes that neither create nor empty a file.
#include <gtest/gtest.h>

#include <string>

#include "encoder/core/sysfs.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SysfsTest, ReadsNumbersWithBaseDetection) {
    TempDir dir;
    // The trailing slash belongs to the folder text, since the readers and writers get folder and
    // name as two separate strings.
    const std::string folder = dir.Path() + "/";
    const struct {
        const char* text;
        int result;
        int32_t value;
    } cases[] = {{"0x1F", 0, 31}, {"017", 0, 15}, {"42\n", 0, 42}, {"-7", 0, -7}, {"", -1, 99}, {"abc", -1, 99}};
    for (const auto& c : cases) {
        dir.Write("v", c.text);
        // The 99 marks an untouched output: "" and "abc" return -1 and must leave it as it was.
        int32_t v = 99;
        EXPECT_EQ(SysfsReadInt(&v, folder.c_str(), "v"), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // This value needs 33 bits, so a result squeezed through 32 bits on the way would show here.
    dir.Write("big", "0x123456789");
    int64_t big = 0;
    EXPECT_EQ(SysfsReadInt64(&big, folder.c_str(), "big"), 0);
    EXPECT_EQ(big, 0x123456789LL);
    EXPECT_EQ(SysfsReadInt(nullptr, folder.c_str(), "big"), -1);
    EXPECT_EQ(SysfsReadInt64(&big, folder.c_str(), "absent"), -1);
    char text[4];
    dir.Write("s", "performance");
    // Four bytes hold three characters and the terminator; the result counts what was stored, 3,
    // not the 11 characters in the file.
    EXPECT_EQ(SysfsReadString(text, sizeof text, folder.c_str(), "s"), 3);
    EXPECT_STREQ(text, "per");
}

TEST(SysfsTest, WritesGoIntoExistingFilesOnly) {
    TempDir dir;
    const std::string folder = dir.Path() + "/";
    dir.Write("online", "1234");
    EXPECT_EQ(SysfsWriteInt(0, folder.c_str(), "online"), 0);
    // The literal is split because "\034" would be read as a single octal escape. Writing 0 stores
    // two bytes over "12", and "34" stays behind them.
    EXPECT_EQ(dir.Read("online"), std::string("0\0" "34", 4));  // the text and its zero, nothing emptied
    EXPECT_EQ(SysfsWriteString("x", folder.c_str(), "absent"), -1);
    EXPECT_EQ(dir.Read("absent"), "");
    // The full path as the name, no folder.
    EXPECT_EQ(SysfsWriteString("powersave", nullptr, (folder + "online").c_str()), 0);
    EXPECT_EQ(dir.Read("online").substr(0, 9), "powersave");
}

TEST(SysfsTest, ANameOf260CharactersOrANullTextTouchesNothing) {
    TempDir dir;
    std::string folder = dir.Path() + "/";
    // Fills the joined path to exactly 259 characters, which with its terminator makes 260 bytes.
    // One more letter, as in longer below, must be refused by reader and writer alike.
    const std::string name(259 - folder.size(), 'n');
    dir.Write(name, "5");
    int32_t v = 0;
    EXPECT_EQ(SysfsReadInt(&v, folder.c_str(), name.c_str()), 0);  // 259 characters
    EXPECT_EQ(v, 5);
    const std::string longer = name + "m";
    EXPECT_EQ(SysfsWriteString("1", folder.c_str(), longer.c_str()), -1);
    EXPECT_EQ(SysfsReadInt(&v, folder.c_str(), longer.c_str()), -1);
    EXPECT_EQ(SysfsWriteString(nullptr, folder.c_str(), name.c_str()), -1);
    EXPECT_EQ(dir.Read(name), "5");
    EXPECT_EQ(SysfsWriteString("1", nullptr, nullptr), -1);
    EXPECT_EQ(SysfsWriteString("1", "", ""), -1);
}

}  // namespace

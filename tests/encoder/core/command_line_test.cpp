/*
 * Checks how options are found in an argument vector and how the text after them becomes integers,
 * doubles, counts and strings. Each test builds an Args, which puts a program path before the
 * given arguments, so the first given one sits at index 1. The CommandLine under test works on
 * pointers into the strings of that Args. Number refusals are checked twice, by the returned
 * default and by the logged line.
 */
#include "encoder/core/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Owns the argument texts; the program path comes first.
struct Args {
    explicit Args(std::vector<std::string> a) : s(std::move(a)) {
        // The path goes in before the pointers are taken, because a later insert could move the
        // strings and leave p dangling.
        s.insert(s.begin(), "/usr/bin/Brannock");
        for (auto& x : s) p.push_back(x.data());
        line.Set(static_cast<int>(p.size()), p.data());
    }
    // p points into these strings, so they must not change while line is in use.
    std::vector<std::string> s;
    std::vector<char*> p;
    CommandLine line;
};

TEST(CommandLineTest, GetIntCases) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
        // index picks the argument after the option: with -x 1 2, index 2 reads the 2.
        int def, index, expected;
    } cases[] = {
        {{"/port", "1770"}, "port", 5, 1, 1770},
        {{"-port", "1770"}, "port", 5, 1, 1770},
        {{"--port", "1770"}, "port", 5, 1, 5},  // its name is "-port"
        {{"-port"}, "port", 5, 1, 5},
        {{"-port", "abc"}, "port", 5, 1, 5},
        {{"-port", "12abc"}, "port", 5, 1, 12},
        {{"-port", "0x10"}, "port", 5, 1, 16},
        {{"-port", "010"}, "port", 5, 1, 8},
        {{"-x", "1", "2"}, "x", 0, 2, 2},
        {{"-x", "1", "2"}, "", 9, 1, 9},
        {{"-", "3"}, "", 9, 1, 9},  // a lone dash is no option
    };
    for (const auto& c : cases) {
        Args a(c.args);
        EXPECT_EQ(a.line.GetInt(c.name, c.def, c.index), c.expected) << c.args[0] << " " << c.name;
    }
}

// A number that does not fit 32 bits is refused with a line naming the
// option, and the option counts as absent; one that fits is read in full.
TEST(CommandLineTest, NumbersThatDoNotFitAreRefused) {
    // 4294967299 is 2^32 + 3 and would read as 3 if cut to 32 bits, so the expected 0 shows a
    // refusal.
    struct Case {
        std::vector<std::string> args;
        // True reads digits joined to the name, as in -ttl7x; false reads the following argument.
        bool attached;
        int expected;
        const char* logged;  // null: nothing refused
    } cases[] = {
        {{"-ttl", "99999999999"}, false, 0, "Option -ttl value 99999999999 does not fit 32 bits"},
        {{"-ttl", "4294967299"}, false, 0, "Option -ttl value 4294967299 does not fit 32 bits"},
        {{"-ttl", "2147483648"}, false, 0, "Option -ttl value 2147483648"},
        {{"-ttl", "-2147483649"}, false, 0, "Option -ttl value -2147483649"},
        {{"-ttl", "0x100000000"}, false, 0, "Option -ttl value 0x100000000"},
        {{"-ttl", "99999999999999999999999"}, false, 0, "does not fit 32 bits"},
        {{"-ttl", "2147483647"}, false, 2147483647, nullptr},
        {{"-ttl", "-2147483648"}, false, INT32_MIN, nullptr},
        {{"-ttl", "3"}, false, 3, nullptr},
        {{"-ttl99999999999"}, true, 0, "Option -ttl value 99999999999 does not fit 32 bits"},
        {{"-ttl4294967299"}, true, 0, "Option -ttl value 4294967299"},
        {{"-ttl7x"}, true, 7, nullptr},
    };
    for (const auto& c : cases) {
        Args a(c.args);
        // A new capture for each case keeps an earlier refusal out of the check for an empty log.
        LogCapture log;
        const int got = c.attached ? a.line.GetIntAttached("ttl", 0) : a.line.GetInt("ttl", 0);
        EXPECT_EQ(got, c.expected) << c.args[0];
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.args[0];
        } else {
            EXPECT_TRUE(log.Lines().empty()) << c.args[0];
        }
    }
}

TEST(CommandLineTest, PresencePrefixAttachedAndDouble) {
    Args a({"-psnr", "-port1770", "/delay", "2.5x"});
    EXPECT_TRUE(a.line.Has("psnr"));
    EXPECT_FALSE(a.line.Has("port"));
    EXPECT_TRUE(a.line.HasPrefix("port"));
    EXPECT_EQ(a.line.GetIntAttached("port", 3), 1770);
    // Nothing is joined to -psnr, so the default 3 comes back.
    EXPECT_EQ(a.line.GetIntAttached("psnr", 3), 3);
    EXPECT_DOUBLE_EQ(a.line.GetDouble("delay", 1.0), 2.5);
    EXPECT_DOUBLE_EQ(a.line.GetDouble("psnr", 1.0), 1.0);  // "-port1770" is not a number

    // The program path never counts, even when it starts with a slash.
    Args b({});
    EXPECT_FALSE(b.line.Has("usr/bin/Brannock"));
}

TEST(CommandLineTest, CountValuesStopsAtTheNextOption) {
    // A dash or slash before a digit still makes a value: 1, -2 and /3 count, and -v ends the
    // list.
    Args a({"-list", "1", "-2", "/3", "-v"});
    EXPECT_EQ(a.line.CountValues("list"), 3);
    EXPECT_EQ(a.line.CountValues("v"), 0);
    EXPECT_EQ(a.line.CountValues("absent"), 0);
    Args b({"-list", "1", "-", "2"});
    EXPECT_EQ(b.line.CountValues("list"), 1);
}

TEST(CommandLineTest, GetStringCopiesTruncatesOrHandsOutTheArgument) {
    std::string forty(40, 'v');
    Args a({"-xml", forty});
    char out[16];
    EXPECT_EQ(a.line.GetString("xml", "d", out, sizeof out), out);
    // 16 bytes hold 15 characters and the terminator.
    EXPECT_EQ(std::string(out), forty.substr(0, 15));
    // Without a buffer the result is the argument's own memory, valid no longer than the Args.
    EXPECT_EQ(a.line.GetString("xml", "d", nullptr, 0), a.s[2].c_str());
    EXPECT_EQ(a.line.GetString("absent", "dflt", out, sizeof out), out);
    EXPECT_STREQ(out, "dflt");
    EXPECT_STREQ(a.line.GetString("absent", "dflt", nullptr, 0), "dflt");
    // A null default is returned as null, even though a buffer was given.
    EXPECT_EQ(a.line.GetString("absent", nullptr, out, sizeof out), nullptr);
    EXPECT_STREQ(a.line.GetString("xml", "d", out, sizeof out, 2), "d");  // beyond the last argument
}

}  // namespace

// The decorated prints: prefix, message, suffix, then the final line feeds.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "control-program/shell/prints.h"

namespace {

// LevelFormat takes a va_list, which a test cannot build from plain arguments; this passes them on
// and returns the text without printing it.
std::string Formatted(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = LevelFormat(level, format, args);
    va_end(args);
    return out;
}

// Line feeds at the end are set aside and put back after the suffix, so "\n\n\n" decorates an
// empty message. A line feed inside the text stays in place. Levels 0 and 7 have no decoration.
TEST(Prints, DecorationWrapsTheMessageBeforeItsLineFeeds) {
    struct Case {
        int level;
        const char* format;
        const char* text;
    } cases[] = {
        {1, "\n\n\n", "###  ###\n\n\n"},
        {2, "value %d\n", "--- value 5 ###\n"},
        {3, "open", "=== open ###"},
        {4, "x\n", "--- x ###\n"},
        {0, "plain\n", "plain\n"},
        {7, "a\nb\n", "a\nb\n"},
    };
    // The 5 goes to every format; those without a conversion ignore the surplus argument.
    for (const Case& c : cases) EXPECT_EQ(Formatted(c.level, c.format, 5), c.text) << c.format;
    const std::string longText(2000, 'y');
    // A long message must come out whole, not cut to a fixed buffer.
    EXPECT_EQ(Formatted(1, "%s\n", longText.c_str()), "### " + longText + " ###\n");
}

// The debug variants print nothing while DebugLevel is 0. The number in a name picks the
// decoration and not a threshold: DebugLevel4Printf already prints at level 1.
TEST(Prints, DebugVariantsFollowTheDebugLevel) {
    DebugLevel = 0;
    testing::internal::CaptureStdout();
    Level2Printf("value %d\n", 5);
    DebugLevel1Printf("hidden\n");
    DebugPrintf("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--- value 5 ###\n");
    DebugLevel = 1;
    testing::internal::CaptureStdout();
    DebugLevel4Printf("shown %s\n", "now");
    DebugPrintf("plain\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--- shown now ###\nplain\n");
    // DebugLevel is global, so it is put back for the tests that follow.
    DebugLevel = 0;
}

}  // namespace

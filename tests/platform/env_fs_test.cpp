#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ExpandEnvironment, ReplacesKnownNamesAndKeepsTheRest) {
    setenv("QV_ENV_A", "alpha", 1);
    unsetenv("QV_ENV_NONE");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%QV_ENV_A%/x.log", "alpha/x.log"},
        {"a%QV_ENV_A%%QV_ENV_A%b", "aalphaalphab"},
        {"%QV_ENV_NONE%/x", "%QV_ENV_NONE%/x"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"50% of %QV_ENV_A%", "50% of alpha"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        size_t n = plat::ExpandEnvironment(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(n, std::strlen(c.out)) << c.in;
    }
}

TEST(ExpandEnvironment, TooLongResultIsCutAndReported) {
    setenv("QV_ENV_A", "alpha", 1);
    char out[6];
    EXPECT_EQ(plat::ExpandEnvironment("x%QV_ENV_A%", out, sizeof out), 0u);
    EXPECT_STREQ(out, "xalph");
    EXPECT_EQ(plat::ExpandEnvironment("x", nullptr, 4), 0u);
}

// The superuser passes access(2) for everything: the tests must hold as root.
TEST(FileAccess, PermissionBitsDecideEvenForTheSuperuser) {
    TempDir dir;
    const std::string ro = dir.File("ro"), wo = dir.File("wo"), none = dir.File("none");
    dir.Write("ro", "x");
    dir.Write("wo", "x");
    dir.Write("none", "x");
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    ASSERT_EQ(chmod(wo.c_str(), 0200), 0);
    ASSERT_EQ(chmod(none.c_str(), 0000), 0);
    EXPECT_TRUE(plat::PathReadable(ro.c_str()));
    EXPECT_FALSE(plat::PathWritable(ro.c_str()));
    EXPECT_FALSE(plat::PathReadable(wo.c_str()));
    EXPECT_TRUE(plat::PathWritable(wo.c_str()));
    EXPECT_TRUE(plat::PathExists(none.c_str()));
    EXPECT_FALSE(plat::PathReadable(none.c_str()));
    EXPECT_FALSE(plat::PathWritable(none.c_str()));
    EXPECT_FALSE(plat::PathExists(dir.File("missing").c_str()));
    EXPECT_FALSE(plat::PathReadable(nullptr));
}

TEST(FileSystem, SizeRenameRemoveAndDirectories) {
    TempDir dir;
    dir.Write("a", "12345");
    EXPECT_EQ(plat::FileSize(dir.File("a").c_str()), 5);
    EXPECT_EQ(plat::FileSize(dir.File("b").c_str()), -1);
    dir.Write("b", "old");
    EXPECT_TRUE(plat::RenameFile(dir.File("a").c_str(), dir.File("b").c_str()));
    EXPECT_EQ(dir.Read("b"), "12345");
    EXPECT_TRUE(plat::RemoveFile(dir.File("b").c_str()));
    EXPECT_FALSE(plat::RemoveFile(dir.File("b").c_str()));
    EXPECT_TRUE(plat::MakeDirectory(dir.File("d").c_str()));
    EXPECT_TRUE(plat::IsDirectory(dir.File("d").c_str()));
    EXPECT_FALSE(plat::MakeDirectory(dir.File("d").c_str()));
}

}  // namespace

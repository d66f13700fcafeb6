/*
 * Checks environment expansion and the file calls of the platform layer against the real process
 * environment and file system. The file tests build their scene in a TempDir of their own, so
 * names such as "a" or "missing" do not meet between tests. Scenes that plat should not judge by
 * itself, such as modes, links, FIFOs and time stamps, are made with direct POSIX calls.
 * Environment variables and the umask belong to the whole process, so the tests set them to known
 * values before relying on them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace {

// A name between two percent signs is replaced only when it is set; otherwise the text stays,
// signs included. In "50% of %QV_ENV_A%" the first two signs enclose " of ", which names nothing,
// so the second sign must still be free to open QV_ENV_A.
TEST(ExpandEnvironment, ReplacesKnownNamesAndKeepsTheRest) {
    setenv("QV_ENV_A", "alpha", 1);
    // The variable might be inherited from the caller's environment, and the unknown-name case
    // would then expand.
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
        // The return value is the length without the terminator, so the empty input gives 0.
        EXPECT_EQ(n, std::strlen(c.out)) << c.in;
    }
}

TEST(ExpandEnvironment, TooLongResultIsCutAndReported) {
    setenv("QV_ENV_A", "alpha", 1);
    // "xalpha" needs seven bytes with its terminator. Six bytes hold "xalph" and the terminator,
    // so the cut text is still a valid string.
    char out[6];
    EXPECT_EQ(plat::ExpandEnvironment("x%QV_ENV_A%", out, sizeof out), 0u);
    EXPECT_STREQ(out, "xalph");
    // A null buffer gives 0 even when the size claims room for the result.
    EXPECT_EQ(plat::ExpandEnvironment("x", nullptr, 4), 0u);
}

// The superuser passes access(2) for everything: the tests must hold as root.
TEST(FileAccess, PermissionBitsDecideEvenForTheSuperuser) {
    TempDir dir;
    const std::string ro = dir.File("ro"), wo = dir.File("wo"), none = dir.File("none");
    dir.Write("ro", "x");
    dir.Write("wo", "x");
    dir.Write("none", "x");
    // The modes are set after the contents are written, because an ordinary user could not open a
    // 0444 or 0000 file for writing.
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    ASSERT_EQ(chmod(wo.c_str(), 0200), 0);
    ASSERT_EQ(chmod(none.c_str(), 0000), 0);
    EXPECT_TRUE(plat::PathReadable(ro.c_str()));
    EXPECT_FALSE(plat::PathWritable(ro.c_str()));
    EXPECT_FALSE(plat::PathReadable(wo.c_str()));
    EXPECT_TRUE(plat::PathWritable(wo.c_str()));
    // Existence does not depend on the file's own permission bits, so mode 0000 still counts as
    // present.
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
    // A missing file gives -1, which keeps it apart from an empty file of size 0.
    EXPECT_EQ(plat::FileSize(dir.File("b").c_str()), -1);
    dir.Write("b", "old");
    // The target already holds "old", so this also shows that a rename replaces an existing file.
    EXPECT_TRUE(plat::RenameFile(dir.File("a").c_str(), dir.File("b").c_str()));
    EXPECT_EQ(dir.Read("b"), "12345");
    EXPECT_TRUE(plat::RemoveFile(dir.File("b").c_str()));
    EXPECT_FALSE(plat::RemoveFile(dir.File("b").c_str()));
    EXPECT_TRUE(plat::MakeDirectory(dir.File("d").c_str()));
    EXPECT_TRUE(plat::IsDirectory(dir.File("d").c_str()));
    // An existing directory is a failure here, unlike with MakeDirectories, which accepts one.
    EXPECT_FALSE(plat::MakeDirectory(dir.File("d").c_str()));
}

// The settings path is judged by its status without being opened, so a FIFO
// or a link must read as what it names.
TEST(FileStatus, KindSizeAndTimeFollowingLinks) {
    TempDir dir;
    dir.Write("file", "12345");
    ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.File("file").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("dir").c_str(), dir.File("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("gone").c_str(), dir.File("dangling").c_str()), 0);
    // The first entry is the access time and the second the modification time. They differ, so a
    // status that reported the wrong one would fail the checks below.
    const timespec times[2] = {{1700000000, 0}, {1700000123, 456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.File("file").c_str(), times, 0), 0);
    struct Case {
        const char* name;
        bool found;
        plat::FileKind kind;
    } cases[] = {
        {"file", true, plat::kFileRegular},   {"link", true, plat::kFileRegular},
        {"dir", true, plat::kFileDirectory},  {"dirlink", true, plat::kFileDirectory},
        {"fifo", true, plat::kFileOther},     {"dangling", false, plat::kFileMissing},
        {"missing", false, plat::kFileMissing},
    };
    for (const Case& c : cases) {
        plat::FileStatus st;
        // Starting at -1 means a found path passes only if the call really writes 0.
        int error = -1;
        EXPECT_EQ(plat::GetFileStatus(dir.File(c.name).c_str(), st, &error), c.found) << c.name;
        EXPECT_EQ(st.kind, c.kind) << c.name;
        EXPECT_EQ(error == 0, c.found) << c.name;
    }
    plat::FileStatus st;
    // The error argument may be left out. The size of 5 is that of the target's contents; a link's
    // own size would be the length of the path it holds.
    ASSERT_TRUE(plat::GetFileStatus(dir.File("link").c_str(), st));
    EXPECT_EQ(st.size, 5);
    EXPECT_EQ(st.modifiedSeconds, 1700000123);
    EXPECT_EQ(st.modifiedNanoseconds, 456789u);
    EXPECT_FALSE(plat::GetFileStatus(nullptr, st));
}

TEST(FileSystem, ListDirectorySortedWithoutDots) {
    TempDir dir;
    for (const char* n : {"b", "a", "C", ".hidden"}) dir.Write(n, "x");
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    // The old entry shows that the list is replaced and not appended to.
    std::vector<std::string> names = {"stale"};
    ASSERT_TRUE(plat::ListDirectory(dir.Path().c_str(), names));
    // The order is by byte value: '.' comes before capitals and capitals before small letters, so
    // "C" precedes "a". Hidden files and subdirectories are listed too.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C", "a", "b", "sub"}));
    EXPECT_FALSE(plat::ListDirectory(dir.File("missing").c_str(), names));
    // A failed listing leaves an empty list, not the names of the previous call.
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(plat::ListDirectory(dir.File("a").c_str(), names));
}

TEST(FileSystem, WriteFilesTruncatingOrAppending) {
    TempDir dir;
    const std::string path = dir.File("out");
    dir.Write("out", "old contents");
    int f = plat::FileOpenWrite(path.c_str(), false);
    ASSERT_NE(f, plat::kNoFile);
    EXPECT_TRUE(plat::FileWriteAll(f, "one", 3));
    plat::FileClose(f);
    EXPECT_EQ(dir.Read("out"), "one");
    f = plat::FileOpenWrite(path.c_str(), true);
    EXPECT_EQ(plat::FileWrite(f, "two", 3), 3);
    plat::FileClose(f);
    EXPECT_EQ(dir.Read("out"), "onetwo");
    struct stat st;
    // The file must be absent beforehand, so that the mode read below is the one given at
    // creation.
    ASSERT_EQ(stat(dir.File("new").c_str(), &st), -1);
    f = plat::FileOpenWrite(dir.File("new").c_str(), true);
    ASSERT_EQ(stat(dir.File("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    plat::FileClose(f);

    EXPECT_EQ(plat::FileOpenWrite(dir.File("missing/x").c_str(), false), plat::kNoFile);
    EXPECT_EQ(plat::FileOpenWrite(nullptr, false), plat::kNoFile);
    // Write and close calls accept kNoFile: a write reports failure and a close does nothing
    // harmful to the test.
    EXPECT_EQ(plat::FileWrite(plat::kNoFile, "x", 1), -1);
    EXPECT_FALSE(plat::FileWriteAll(plat::kNoFile, "x", 1));
    plat::FileClose(plat::kNoFile);
}

}  // namespace

namespace {

TEST(FileAccess, ExecuteBitAndFoldersWithTheirParents) {
    TempDir dir;
    dir.Write("run", "#!/bin/sh\n");
    dir.Write("plain", "x");
    ASSERT_EQ(chmod(dir.File("run").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.File("plain").c_str(), 0644), 0);
    EXPECT_TRUE(plat::PathExecutable(dir.File("run").c_str()));
    EXPECT_FALSE(plat::PathExecutable(dir.File("plain").c_str()));
    EXPECT_FALSE(plat::PathExecutable(dir.File("missing").c_str()));

    // The mask is fixed so that the expected mode does not depend on who runs the test: 0777
    // without 022 is 0755.
    const mode_t old = umask(022);
    const std::string deep = dir.File("a/b/c");
    EXPECT_TRUE(plat::MakeDirectories(deep.c_str()));
    EXPECT_TRUE(plat::MakeDirectories(deep.c_str()));  // already there
    struct stat st;
    // The middle directory is examined, since parents made on the way must get the same mode rule
    // as the last one.
    ASSERT_EQ(stat(dir.File("a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // 0777 less the umask
    umask(old);
    EXPECT_FALSE(plat::MakeDirectories(dir.File("plain/x").c_str()));  // a file stands in the way
    EXPECT_FALSE(plat::MakeDirectories(""));
}

}  // namespace

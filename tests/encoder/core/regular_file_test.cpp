/*
 * Checks the helpers that open, read and write regular files while turning away FIFOs, devices and
 * directories. Successful calls are judged by size, content and a zero error, refused ones by
 * their error number. The FIFOs have no process at the other end, so a helper that opened them in
 * the ordinary blocking way would hang the test instead of failing it.
 */
#include "encoder/core/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

TEST(RegularFile, OpensRegularFilesAndRefusesOthersWithTheirError) {
    TempDir dir;
    dir.Write("a.bin", "12345");
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);

    int64_t size = -1;
    // Starts at -1 to prove that success writes 0 rather than leaving the variable alone.
    int error = -1;
    const int file = OpenRegularFile(dir.File("a.bin").c_str(), &size, &error);
    ASSERT_NE(file, plat::kNoFile);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(error, 0);
    plat::FileClose(file);

    struct Case {
        std::string path;
        int error;
    } cases[] = {{dir.File("missing"), ENOENT}, {dir.File("pipe"), ENODEV}, {dir.Path(), EISDIR}, {"/dev/null", ENODEV}};
    for (const Case& c : cases) {
        // A FIFO without a writer would block a plain open for ever.
        EXPECT_EQ(OpenRegularFile(c.path.c_str(), nullptr, &error), plat::kNoFile) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}

TEST(RegularFile, ReadsWholeFilesUpToTheLimit) {
    TempDir dir;
    dir.Write("a.bin", "abcdef");
    std::vector<uint8_t> bytes;
    // The limit is inclusive: six bytes pass with a limit of 6, while a limit of 5 gives EFBIG and
    // also empties the vector filled here.
    ASSERT_TRUE(ReadRegularFile(dir.File("a.bin").c_str(), bytes, 6));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdef");
    int error = 0;
    EXPECT_FALSE(ReadRegularFile(dir.File("a.bin").c_str(), bytes, 5, &error));
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(bytes.empty());
}

TEST(RegularFile, WritesCreateOrEmptyRegularFilesOnlyAndNeverBlock) {
    TempDir dir;
    dir.Write("old.qvel", "earlier recording");
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
    // One name is new and the other holds a longer text, so leftover bytes would show if the old
    // file were not emptied.
    for (const char* name : {"new.qvel", "old.qvel"}) {
        int error = -1;
        std::FILE* f = OpenRegularFileForWrite(dir.File(name).c_str(), &error);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(error, 0);
        std::fputs("QVEL", f);
        std::fclose(f);
        EXPECT_EQ(dir.Read(name), "QVEL") << name;
    }
    const std::string refused[] = {dir.File("pipe"), "/dev/null", dir.Path(), dir.File("no/such/folder")};
    for (const std::string& path : refused) {
        int error = 0;
        EXPECT_EQ(OpenRegularFileForWrite(path.c_str(), &error), nullptr) << path;
        EXPECT_NE(error, 0) << path;
    }
}

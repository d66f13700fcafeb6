/*
 * Checks which paths a recording may be written to and what a refusal leaves behind. The fixture
 * fills a temporary folder with protected files, an earlier record, unrelated files and several
 * kinds of link, then describes the protected ones in files_: two by path, the log by its open
 * descriptor. Each test hands files_ to OpenRecordPath and compares the verdict and the returned
 * stream. The folder is read again afterwards, since a refused file must keep its content and a
 * missing one must stay missing.
 */
#include "encoder/core/record_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace {

// Built with an explicit length, so a zero byte in the magic would not end the string early.
const std::string kRecordHead(reinterpret_cast<const char*>(kRecordMagic), sizeof kRecordMagic);

// A folder with the encoder's own files, an earlier record and files that
// are not records; the profile's backup does not exist yet.
class RecordPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Write("settings.xml", "<?xml?><root/>");
        dir_.Write("log.txt", "log lines");
        dir_.Write("old.qvel", kRecordHead + "1234packets");
        dir_.Write("notes.txt", "an operator's file");
        // The extension alone does not make a record: these four bytes are expected to give
        // kNotARecord, so the file is kept.
        dir_.Write("short.qvel", "QVEL");
        ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0700), 0);
        ASSERT_EQ(mkfifo(dir_.File("pipe").c_str(), 0600), 0);
        ASSERT_EQ(symlink(dir_.File("settings.xml").c_str(), dir_.File("link.xml").c_str()), 0);
        // A hard link is a second name for the same file with no link to resolve, so comparing
        // path text cannot reveal it; only the file's identity can.
        ASSERT_EQ(link(dir_.File("settings.xml").c_str(), dir_.File("hard.xml").c_str()), 0);
        // The target does not exist yet. An open that creates files would follow this link and
        // make the backup file.
        ASSERT_EQ(symlink(dir_.File("settings.xml.bak").c_str(), dir_.File("dangling").c_str()), 0);
        ASSERT_EQ(symlink(dir_.Path().c_str(), dir_.File("alias").c_str()), 0);
        log_ = plat::FileOpenWrite(dir_.File("log.txt").c_str(), true);
        ASSERT_NE(log_, plat::kNoFile);
        // files_ borrows these character pointers, so both strings must stay unchanged while it is
        // in use.
        files_.profile = profilePath_.c_str();
        files_.backup = backupPath_.c_str();
        files_.logFile = log_;
    }
    void TearDown() override { plat::FileClose(log_); }

    TempDir dir_;
    // Members are initialised in order of declaration: dir_ must come before profilePath_, and
    // that before backupPath_, because each is built from the one before.
    std::string profilePath_ = dir_.File("settings.xml"), backupPath_ = profilePath_ + ".bak";
    int log_ = plat::kNoFile;
    RecordProtectedFiles files_;
};

TEST_F(RecordPathTest, NewFilesAndEarlierRecordsOpenEverythingElseIsRefused) {
    struct Case {
        std::string path;
        RecordPathVerdict verdict;
    } cases[] = {
        {dir_.File("new.qvel"), RecordPathVerdict::kOpened},
        {dir_.File("old.qvel"), RecordPathVerdict::kOpened},
        {dir_.File("settings.xml"), RecordPathVerdict::kEncoderFile},
        {dir_.File("settings.xml.bak"), RecordPathVerdict::kEncoderFile},  // not written yet
        {dir_.File("./settings.xml"), RecordPathVerdict::kEncoderFile},
        {dir_.File("alias/settings.xml"), RecordPathVerdict::kEncoderFile},
        {dir_.File("link.xml"), RecordPathVerdict::kEncoderFile},
        {dir_.File("hard.xml"), RecordPathVerdict::kEncoderFile},
        {dir_.File("log.txt"), RecordPathVerdict::kEncoderFile},
        {dir_.File("notes.txt"), RecordPathVerdict::kNotARecord},
        {dir_.File("short.qvel"), RecordPathVerdict::kNotARecord},
        {dir_.File("sub/../x.qvel"), RecordPathVerdict::kParentPart},
        {dir_.File("../x.qvel"), RecordPathVerdict::kParentPart},
        {"..", RecordPathVerdict::kParentPart},
        {dir_.File("dangling"), RecordPathVerdict::kCannotOpen},
        {dir_.File("pipe"), RecordPathVerdict::kCannotOpen},
        {dir_.File("sub"), RecordPathVerdict::kCannotOpen},
        {dir_.File("no/such/folder.qvel"), RecordPathVerdict::kCannotOpen},
        {"", RecordPathVerdict::kCannotOpen},
    };
    for (const Case& c : cases) {
        // Starts as kOpened, so a refusal that forgot to set the verdict would fail the comparison
        // below.
        RecordPathVerdict verdict = RecordPathVerdict::kOpened;
        int error = 0;
        std::FILE* f = OpenRecordPath(c.path.c_str(), files_, &verdict, &error);
        EXPECT_EQ(verdict, c.verdict) << c.path;
        EXPECT_EQ(f != nullptr, c.verdict == RecordPathVerdict::kOpened) << c.path;
        // The error number goes with kCannotOpen alone; a refusal by rule, such as kEncoderFile or
        // kParentPart, leaves it at 0.
        EXPECT_EQ(error != 0, c.verdict == RecordPathVerdict::kCannotOpen) << c.path;
        if (f) std::fclose(f);
    }
    // Nothing refused was touched or created; the earlier record was emptied.
    EXPECT_EQ(dir_.Read("settings.xml"), "<?xml?><root/>");
    EXPECT_EQ(dir_.Read("log.txt"), "log lines");
    EXPECT_EQ(dir_.Read("notes.txt"), "an operator's file");
    // Opening emptied the earlier record, and the loop closed it without writing, so neither the
    // magic nor the packets remain.
    EXPECT_EQ(dir_.Read("old.qvel"), "");
    EXPECT_EQ(dir_.Read("new.qvel"), "");
    // Shows that neither the direct path nor the dangling link created the backup.
    EXPECT_FALSE(plat::PathExists(dir_.File("settings.xml.bak").c_str()));
    // This is where sub/../x.qvel would have landed.
    EXPECT_FALSE(plat::PathExists(dir_.File("x.qvel").c_str()));
}

TEST_F(RecordPathTest, RelativePathsReadFromTheWorkingFolder) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    files_.profile = "settings.xml";  // the profile named relative, as by default
    // Each verdict starts at a value other than the expected one, so all three must really be set
    // by the calls.
    RecordPathVerdict a = RecordPathVerdict::kOpened, b = RecordPathVerdict::kOpened,
                      c = RecordPathVerdict::kCannotOpen;
    std::FILE* relative = OpenRecordPath("./settings.xml", files_, &a);
    std::FILE* absolute = OpenRecordPath(profilePath_.c_str(), files_, &b);
    std::FILE* record = OpenRecordPath("sub/rec.qvel", files_, &c);
    // The working folder belongs to the whole process. It is put back before the assertions on the
    // results, because a failed ASSERT leaves the test at once and later tests would then run in
    // the wrong folder.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(relative, nullptr);
    EXPECT_EQ(absolute, nullptr);
    EXPECT_EQ(a, RecordPathVerdict::kEncoderFile);
    EXPECT_EQ(b, RecordPathVerdict::kEncoderFile);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(c, RecordPathVerdict::kOpened);
    // The stream was opened by a relative path but stays bound to its file, so this still reaches
    // sub/rec.qvel after the folder change.
    std::fputs("QVEL", record);
    std::fclose(record);
    EXPECT_EQ(dir_.Read("sub/rec.qvel"), "QVEL");
    EXPECT_EQ(dir_.Read("settings.xml"), "<?xml?><root/>");
}

}  // namespace

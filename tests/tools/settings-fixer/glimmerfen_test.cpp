/*
 * Tests the settings cleaner at two levels: processLines on text in memory, and the whole command
 * on real files. The fixture gives each test its own data, home and temporary folders and points
 * the environment at them, so neither the user's configuration nor leftover files affect a result.
 * A test writes its input files, calls Run, then looks at the files, the captured log and what is
 * left in the folders.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/settings-fixer/cmd.h"
#include "tools/settings-fixer/settings_lines.h"

namespace {

using namespace std::string_literals;

// Runs processLines over memory streams and returns either the cleaned text or the error with a
// prefix, so that a test can compare both outcomes as one string.
std::string CleanText(const std::string& text) {
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    char* buf = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buf, &size);
    std::string error;
    const bool ok = processLines(in, out, error);
    std::fclose(in);
    // buf and size are dependable after the close, which flushes the stream. The buffer then
    // belongs to the caller, hence the free below. Copying by size keeps zero bytes in the result.
    std::fclose(out);
    std::string result(buf, size);
    std::free(buf);
    return ok ? result : "error: " + error;
}

// The rows pin down what goes with the attribute: spaces around the equals sign and one space
// after the value, while the space before it stays, so <a video_3d="1"/> becomes <a />. An empty
// value is not matched. CR LF becomes LF, a last line without a newline gains one, and bytes that
// are not valid UTF-8 pass through.
TEST(SettingsLines, RemovesEveryAttributeAndKeepsTheRest) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<video video_3d=\"1\" width=\"1920\"/>\n", "<video width=\"1920\"/>\n"},
        {"<v video_3d = \"1\" a=\"b\"/>\n", "<v a=\"b\"/>\n"},
        {"<v video_3d  =\"sbs\"  a=\"b\"/>\n", "<v  a=\"b\"/>\n"},
        {"<v video_3d=\"\" a=\"b\"/>\n", "<v video_3d=\"\" a=\"b\"/>\n"},
        {"<a video_3d=\"1\"/><b video_3d=\"2\" c=\"d\"/>\n", "<a /><b c=\"d\"/>\n"},
        {"crlf\r\nnext\r\n", "crlf\nnext\n"},
        {"no end video_3d=\"x\"", "no end \n"},
        {"", ""},
        {"\n\n", "\n\n"},
        {"bin\xff\xfe video_3d=\"\xff\0z\" q\n"s, "bin\xff\xfe q\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanText(c.in), c.out) << c.in;
    }
}

// The longest accepted line has kMaxLine - 1 characters, not counting the newline; one more is
// refused whether or not a newline follows.
TEST(SettingsLines, LineLimitIs64KiB) {
    const std::string longest(kMaxLine - 1, 'a');
    EXPECT_EQ(CleanText(longest + "\n"), longest + "\n");
    EXPECT_EQ(CleanText(longest), longest + "\n");
    EXPECT_EQ(CleanText(std::string(kMaxLine, 'a') + "\n"), "error: line longer than 64 KiB");
    EXPECT_EQ(CleanText(std::string(kMaxLine, 'a')), "error: line longer than 64 KiB");
}

// The data folder, the home folder and the temporary folder are three fresh
// folders; LOG-LEVEL is cleared for each case.
class Glimmerfen : public ::testing::Test {
protected:
    // The old values are saved before they are overwritten, because TearDown restores from saved_.
    void SetUp() override {
        Save("HOME");
        Save("TMPDIR");
        Save("LOG-LEVEL");
        setenv("HOME", home_.Path().c_str(), 1);
        setenv("TMPDIR", tmp_.Path().c_str(), 1);
        unsetenv("LOG-LEVEL");
    }
    void TearDown() override {
        // had separates a variable that was unset from one that was set to an empty string, so
        // each goes back to its former state.
        for (auto& [name, value, had] : saved_) {
            if (had)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Save(const char* name) {
        const char* v = std::getenv(name);
        // The value is copied into a string because a later setenv may invalidate the pointer that
        // getenv returned.
        saved_.push_back({name, v ? v : "", v != nullptr});
    }
    // Each call replaces log_ and out_, so Logged sees the latest run alone.
    int Run(std::vector<const char*> args = {}) {
        args.insert(args.begin(), "glimmerfen");
        std::ostringstream out, err;
        const int status = RunGlimmerfen(static_cast<int>(args.size()), args.data(), data_.Path(), out, err);
        log_ = err.str();
        out_ = out.str();
        return status;
    }
    bool Logged(const std::string& text) const { return log_.find(text) != std::string::npos; }
    // Counts direct entries, folders included, to show that no temporary file was left behind.
    size_t FilesIn(const TempDir& d) const {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.Path())) ++n;
        return n;
    }

    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
    TempDir data_, home_, tmp_;
    std::string log_, out_;
};

TEST_F(Glimmerfen, CleansBothFilesAndKeepsTheMode) {
    data_.Write("settings.xml.bak", "<s>\r\n<v video_3d=\"1\" w=\"2\"/>\r\n</s>\r\n");
    data_.Write("settings.xml", "<s>\n<v video_3d = \"1\" w=\"2\"/>\n</s>\n");
    // The two modes differ from each other and from usual defaults, so a mode that was reset or
    // taken from the other file would show.
    chmod(data_.File("settings.xml.bak").c_str(), 0640);
    chmod(data_.File("settings.xml").c_str(), 0604);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(data_.Read("settings.xml.bak"), "<s>\n<v w=\"2\"/>\n</s>\n");
    EXPECT_EQ(data_.Read("settings.xml"), "<s>\n<v w=\"2\"/>\n</s>\n");
    struct stat st {};
    stat(data_.File("settings.xml.bak").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    stat(data_.File("settings.xml").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_TRUE(Logged("[INFO] cmd.cpp:")) << log_;
    EXPECT_TRUE(Logged(data_.File("settings.xml.bak") + " updated\n")) << log_;
    EXPECT_TRUE(Logged(data_.File("settings.xml") + " updated\n")) << log_;
    // The backup is handled first. The two searches can't match the same place, since
    // "settings.xml updated" does not occur within "settings.xml.bak updated".
    EXPECT_LT(log_.find("settings.xml.bak updated"), log_.find("settings.xml updated"));
    EXPECT_EQ(FilesIn(data_), 2u);
    EXPECT_EQ(FilesIn(tmp_), 0u);
}

// No attribute is present, so the changed line endings alone must cause the rewrite.
TEST_F(Glimmerfen, CrLfOnlyCountsAsChanged) {
    data_.Write("settings.xml", "<s>\r\n</s>\r\n");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(data_.Read("settings.xml"), "<s>\n</s>\n");
    EXPECT_TRUE(Logged(data_.File("settings.xml") + " updated")) << log_;
}

TEST_F(Glimmerfen, CleanFileIsLeftUntouched) {
    data_.Write("settings.xml", "<s>\n<v video_3d=\"\"/>\n</s>\n");
    const std::string path = data_.File("settings.xml");
    // Sets the file's times to 1000 seconds after the epoch. Any rewrite would move the
    // modification time to the present, so finding 1000 afterwards proves the file was not
    // written.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(data_.Read("settings.xml"), "<s>\n<v video_3d=\"\"/>\n</s>\n");
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    EXPECT_TRUE(Logged(path + " is already updated")) << log_;
}

TEST_F(Glimmerfen, MissingBackupIsLoggedAndTheOtherFileCleaned) {
    data_.Write("settings.xml", "<v video_3d=\"1\"/>\n");
    // A file that can't be opened does not change the exit status; the failure shows in the log
    // alone.
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Logged("[ERROR] cmd.cpp:")) << log_;
    EXPECT_TRUE(Logged("Failed to open file " + data_.File("settings.xml.bak") + ": No such file or directory\n"))
        << log_;
    EXPECT_EQ(data_.Read("settings.xml"), "<v />\n");
    EXPECT_EQ(FilesIn(tmp_), 0u);
}

TEST_F(Glimmerfen, OverlongLineLeavesTheSourceAndNoTemporaryFile) {
    // The overlong line sits between good lines, and an attribute follows it. Finding the same
    // bytes afterwards shows that an error abandons the whole file instead of saving the part
    // already processed.
    const std::string bytes = "<s>\n" + std::string(kMaxLine + 10, 'x') + "\nvideo_3d=\"1\"\n";
    data_.Write("settings.xml", bytes);
    EXPECT_EQ(Run({"--log-level", "debug"}), 0);
    EXPECT_TRUE(Logged("Error processing lines: line longer than 64 KiB\n")) << log_;
    EXPECT_EQ(data_.Read("settings.xml"), bytes);
    EXPECT_EQ(FilesIn(data_), 1u);
    EXPECT_EQ(FilesIn(tmp_), 0u);
}

TEST_F(Glimmerfen, SourceThatIsAFolderChangesNothing) {
    std::filesystem::create_directory(data_.File("settings.xml"));
    EXPECT_EQ(Run(), 0);
    // On Linux a folder can be opened for reading and fails at the first read, so the error comes
    // from line processing and not from opening.
    EXPECT_TRUE(Logged("Error processing lines: Is a directory")) << log_;
    EXPECT_TRUE(std::filesystem::is_directory(data_.File("settings.xml")));
    EXPECT_EQ(FilesIn(tmp_), 0u);
}

TEST_F(Glimmerfen, UnreadableFolderChangesNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    std::filesystem::create_directory(data_.File("locked"));
    // Mode 0 removes search permission, so paths inside the folder can't be opened. The command is
    // called directly because Run passes the data folder itself.
    chmod(data_.File("locked").c_str(), 0);
    std::ostringstream out, err;
    const char* args[] = {"glimmerfen"};
    EXPECT_EQ(RunGlimmerfen(1, args, data_.File("locked"), out, err), 0);
    // Permissions come back before the test ends, so that the folder can be entered again.
    chmod(data_.File("locked").c_str(), 0700);
    EXPECT_NE(err.str().find("Failed to open file"), std::string::npos) << err.str();
}

TEST_F(Glimmerfen, MissingTemporaryFolderStopsEachFile) {
    data_.Write("settings.xml", "<v video_3d=\"1\"/>\n");
    // Points at a folder that does not exist, so the step before any cleaning fails and the source
    // must keep its attribute. TearDown restores the variable.
    setenv("TMPDIR", data_.File("none").c_str(), 1);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Logged("Error creating temporary file " + data_.File("none") + "/glimmerfen_: No such file")) << log_;
    EXPECT_EQ(data_.Read("settings.xml"), "<v video_3d=\"1\"/>\n");
}

// The option beats the environment, which beats the file: with warn, debug and debug the run stays
// quiet, and with no option, debug beats the file's warn. An unknown level falls back to info. A
// file that doesn't parse, or whose level is a list, is not reported as used and leaves the level
// as it was.
TEST_F(Glimmerfen, LogLevelFromOptionEnvironmentAndFile) {
    struct Case {
        const char* option;
        const char* env;
        const char* file;
        bool infoShown, debugShown, fileRead;
    } cases[] = {
        {nullptr, nullptr, nullptr, true, false, false},
        {"warn", nullptr, nullptr, false, false, false},
        {"debug", nullptr, nullptr, true, true, false},
        {"nonsense", nullptr, nullptr, true, false, false},
        {nullptr, "warn", nullptr, false, false, false},
        {nullptr, nullptr, "log-level: warn\n", false, false, true},
        {nullptr, nullptr, "log-level: debug\n", true, true, true},
        {nullptr, "debug", "log-level: warn\n", true, true, true},
        {"warn", "debug", "log-level: debug\n", false, false, true},
        {nullptr, nullptr, "other: 1\n", true, false, true},
        {nullptr, nullptr, "log-level: [warn]\n", true, false, false},
        {nullptr, nullptr, "log-level: [warn\n", true, false, false},
        {"debug", nullptr, "{{{", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option ? c.option : "-") + " " + (c.env ? c.env : "-") + " " +
                     (c.file ? c.file : "-"));
        data_.Write("settings.xml", "<s/>\n");
        // A file from the previous row would otherwise still count. Removing one that isn't there
        // is not an error.
        std::filesystem::remove(home_.File(".glimmerfen"));
        if (c.file) home_.Write(".glimmerfen", c.file);
        if (c.env)
            setenv("LOG-LEVEL", c.env, 1);
        else
            unsetenv("LOG-LEVEL");
        std::vector<const char*> args;
        if (c.option) args = {"--log-level", c.option};
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(Logged("is already updated"), c.infoShown) << log_;
        // The settings are already clean, yet a temporary file is created and deleted, so the
        // debug messages about it are expected in this run too.
        EXPECT_EQ(Logged("[DEBUG]") && Logged("creating tempfile ") && Logged("deleting tempfile ") &&
                      Logged("Temporary file "),
                  c.debugShown)
            << log_;
        // This message also appears in the rows where warn hides the info messages, so it is
        // checked separately from infoShown.
        EXPECT_EQ(Logged("Using config file: " + home_.File(".glimmerfen") + "\n"), c.fileRead) << log_;
        // Errors pass every threshold given here.
        EXPECT_TRUE(Logged("Failed to open file")) << log_;
    }
}

// Extra plain arguments are accepted, while an unknown option or a missing option value gives
// status 1. Help goes to the output stream, not the log.
TEST_F(Glimmerfen, CommandLine) {
    data_.Write("settings.xml", "<s/>\n");
    EXPECT_EQ(Run({"extra", "args"}), 0);
    EXPECT_TRUE(Logged("is already updated"));
    EXPECT_EQ(Run({"--no-such-option"}), 1);
    EXPECT_EQ(Run({"--log-level"}), 1);
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out_.find("Update varnock settings.xml for "), std::string::npos) << out_;
    EXPECT_NE(out_.find("Log level (debug, info, warn, error, fatal, panic)"), std::string::npos) << out_;
    // Without HOME the command ends with status 1, unlike a file that can't be processed, which
    // leaves the status at 0.
    unsetenv("HOME");
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Logged("HOME")) << log_;
    EXPECT_EQ(data_.Read("settings.xml"), "<s/>\n");
}

}  // namespace

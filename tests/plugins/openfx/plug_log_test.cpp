// The plug-in log: on only for an existing regular file, the line form, one
// decision for the life of the library.
#include "plugins/openfx/plug_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes lines through PlugLog and reads back the file they land in. SetUp points PROGRAMDATA at a
// temporary directory and creates the folders but not the log file, since whether that file exists
// is what the tests vary. The log decides once whether it is on, so the decision is reset before
// and after each test.
class PlugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlugLogResetForTest();
        const char* was = std::getenv("PROGRAMDATA");
        // Copied, since the setenv below may invalidate the pointer. hadValue keeps an unset
        // variable apart from an empty one for TearDown.
        saved = was ? was : "";
        hadValue = was != nullptr;
        setenv("PROGRAMDATA", dir.Path().c_str(), 1);
        // Parents come first, as each call makes one level.
        for (const char* f : {"/halvoy", "/halvoy/conf", "/halvoy/conf/log"})
            plat::MakeDirectory((dir.Path() + f).c_str());
    }
    void TearDown() override {
        PlugLogResetForTest();
        if (hadValue)
            setenv("PROGRAMDATA", saved.c_str(), 1);
        else
            unsetenv("PROGRAMDATA");
    }
    std::string saved;
    bool hadValue = false;
    std::string LogName() const { return "halvoy/conf/log/pluglog.txt"; }
    TempDir dir;
};

TEST_F(PlugLogTest, LineFormAndMarks) {
    dir.Write(LogName(), "old contents");
    // The result is the length written: 10 for the mark and time, 6 for the tag, 23 for the text
    // and 1 for the newline. The old contents are gone because opening empties the file.
    EXPECT_EQ(PlugLog(4, 123456, "SCAP", "Default Device changed!"), 40);
    // A null tag prints as LOG-, and a newline already in the message is not doubled.
    PlugLog(5, 7, nullptr, "%s %d\n", "two", 2);
    PlugLog(6, 1000, "OFXP", "x");
    PlugLog(3, 999999, "VARN", "plain");
    EXPECT_EQ(PlugLog(2, 1, "OFXP", "dropped"), 0);
    EXPECT_EQ(dir.Read(LogName()),
              "!123.456: SCAP: Default Device changed!\n"
              "*000.007: LOG-: two 2\n"
              ">001.000: OFXP: x\n"
              " 999.999: VARN: plain\n");
}

TEST_F(PlugLogTest, WithoutTheFileNothingIsEverWritten) {
    // This line finds no file and settles the log as off, so creating the file afterwards changes
    // nothing.
    EXPECT_EQ(PlugLog(3, 1, "OFXP", "first"), 0);
    dir.Write(LogName(), "");
    EXPECT_EQ(PlugLog(3, 2, "OFXP", "later"), 0);
    EXPECT_EQ(dir.Read(LogName()), "");
}

TEST_F(PlugLogTest, LevelsBelowThreeDoNotDecide) {
    // Dropped before the log looks for its file, so the file made next is still found.
    EXPECT_EQ(PlugLog(1, 1, "OFXP", "early"), 0);
    dir.Write(LogName(), "");
    EXPECT_GT(PlugLog(3, 2, "OFXP", "first"), 0);
}

TEST_F(PlugLogTest, AFifoIsNeverOpened) {
    ASSERT_EQ(mkfifo(dir.File(LogName()).c_str(), 0600), 0);
    // A blocking open of a FIFO without a reader would hang here.
    EXPECT_EQ(PlugLog(3, 1, "OFXP", "line"), 0);
    EXPECT_EQ(PlugLog(3, 2, "OFXP", "line"), 0);
}

TEST_F(PlugLogTest, LongMessagesAreCutToOneLine) {
    dir.Write(LogName(), "");
    const std::string big(6000, 'a');
    const int n = PlugLog(3, 1, "OFXP", "%s", big.c_str());
    // The limit covers the whole line: 16 bytes of prefix, 4078 of the message and the newline.
    EXPECT_EQ(n, 4095);
    const std::string got = dir.Read(LogName());
    EXPECT_EQ(got.size(), 4095u);
    EXPECT_EQ(got.back(), '\n');
}

TEST_F(PlugLogTest, FirstLinesFromManyThreadsOpenTheFileOnce) {
    dir.Write(LogName(), "");
    std::vector<std::thread> threads;
    // All eight threads race for the first line, and with it for the decision to open.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) PlugLog(3, static_cast<uint32_t>(i), "OFXP", "thread %d line %d", t, i);
        });
    for (auto& t : threads) t.join();
    const std::string got = dir.Read(LogName());
    // A second open would have emptied what the first wrote.
    size_t lines = 0;
    for (char c : got) lines += c == '\n';
    // 8 threads of 50 lines, none lost.
    EXPECT_EQ(lines, 400u);
}

}  // namespace

#include "encoder/core/log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <cstring>
#include <string>
#include <thread>

#include "encoder/core/byte_fifo.h"
#include "platform/sync.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// A test's log capture goes while a device thread may still be writing a
// line into it: the swap waits for a line already in the old sink.
TEST(LogPrint, ChangingTheSinkWaitsForALineInTheOldOne) {
    struct Held {
        plat::Event entered, release, swapped;
        static void Sink(const char*, int, void* self) {
            auto* h = static_cast<Held*>(self);
            h->entered.Set();
            h->release.Wait();
        }
    } held;
    LogSetConsoleSink(&Held::Sink, &held);
    std::thread writer([] { LogPrint(3, 0, "TEST", "held line"); });
    ASSERT_EQ(held.entered.Wait(10000), plat::kWaitObject0);
    std::thread swapper([&] {
        LogSetConsoleSink(nullptr, nullptr);
        held.swapped.Set();
    });
    EXPECT_EQ(held.swapped.Wait(100), plat::kWaitTimeout);
    held.release.Set();
    EXPECT_EQ(held.swapped.Wait(10000), plat::kWaitObject0);
    writer.join();
    swapper.join();
}

TEST(LogPrint, LevelsMarksAndTheConsoleLine) {
    LogCapture log;
    EXPECT_EQ(LogPrint(2, 1234, "MAIN", "dropped"), 0);
    EXPECT_TRUE(log.Lines().empty());
    struct Case {
        unsigned level;
        const char* line;
    } cases[] = {
        {3, " 001.234: MAIN: text 7"}, {4, "!001.234: MAIN: text 7"}, {5, "*001.234: MAIN: text 7"},
        {6, ">001.234: MAIN: text 7"}, {9, " 001.234: MAIN: text 7"},
    };
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_EQ(LogPrint(c.level, 1234, "MAIN", "text %d", 7), static_cast<int>(std::strlen(c.line)) + 1);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0], c.line);
    }
    log.Clear();
    LogPrint(3, 1234567, nullptr, "x");
    EXPECT_EQ(log.Lines()[0], " 1234.567: LOG-: x");
}

TEST(LogPrint, TrailingLineFeedAndLongTexts) {
    LogCapture log;
    LogPrint(3, 0, "MAIN", "one\n");
    LogPrint(3, 0, "MAIN", "two\n\n");
    LogPrint(3, 0, "MAIN", "%s", std::string(5000, 'x').c_str());
    LogPrint(3, 0, "MAIN", "%s", (std::string(4095, 'y') + "\n").c_str());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], " 000.000: MAIN: one");
    EXPECT_EQ(lines[1], " 000.000: MAIN: two\n");
    EXPECT_EQ(lines[2], " 000.000: MAIN: " + std::string(4095, 'x'));
    // 4096 characters need cutting: the cut keeps no line feed to remove.
    EXPECT_EQ(lines[3], " 000.000: MAIN: " + std::string(4095, 'y'));
}

TEST(LogFile, FileLinesCloseMarkAndAppend) {
    TempDir dir;
    setenv("QV_LOG_TEST_DIR", dir.Path().c_str(), 1);
    LogCapture quiet;
    ASSERT_GE(LogOpenFile("%QV_LOG_TEST_DIR%/encoder.log", 0), 0);
    LogPrint(2, 12345, "MAIN", "never");
    LogPrint(5, 12345, "PROF", "broken %s\n", "key");
    LogCloseFile();
    LogCloseFile();  // already closed: nothing more
    EXPECT_EQ(LogFileDescriptor(), -1);
    const std::string first = dir.Read("encoder.log");
    EXPECT_TRUE(std::regex_match(
        first, std::regex(R"(\*\[\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\] 012\.345 PROF: broken key\r\nLog file closed)")))
        << first;

    ASSERT_GE(LogOpenFile(dir.File("encoder.log").c_str(), 1), 0);
    LogPrint(3, 1, "MAIN", "%s", std::string(5000, 'z').c_str());
    LogCloseFile();
    const std::string both = dir.Read("encoder.log");
    ASSERT_EQ(both.compare(0, first.size(), first), 0);
    const std::string added = both.substr(first.size());
    // The cut file line still ends its line.
    EXPECT_EQ(added.size(), 4095u + 15u);
    EXPECT_EQ(added.substr(4093, 2), "\r\n");

    ASSERT_GE(LogOpenFile(dir.File("encoder.log").c_str(), 0), 0);
    LogCloseFile();
    EXPECT_EQ(dir.Read("encoder.log"), "Log file closed");
    EXPECT_EQ(LogOpenFile(dir.File("missing/dir.log").c_str(), 0), -1);
}

// A name whose expansion does not fit 320 characters is refused, and says
// so on the console, since there is no log file to say it in.
TEST(LogFile, NameTooLongIsRefusedAloud) {
    TempDir dir;
    const std::string name = dir.File(std::string(330, 'n') + ".log");
    LogCapture log;
    EXPECT_EQ(LogOpenFile(name.c_str(), 0), -1);
    EXPECT_EQ(LogFileDescriptor(), -1);
    const int at = log.Find("Log file name \"" + name + "\" longer than 320 characters, no log file");
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.Lines()[static_cast<size_t>(at)][0], '*');
}

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~SocketPair() {
        close(fd[0]);
        close(fd[1]);
    }
    std::string Receive() {
        char buf[32768];
        ssize_t n = recv(fd[1], buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

TEST(LogForwarding, QueuesOnlyWhileAReaderPolls) {
    LogCapture quiet;
    SocketPair s;
    LogPrint(3, AppTimeMs(), "MAIN", "before any reader");
    EXPECT_EQ(LogSendBuffered(plat::Socket{s.fd[0]}), 0);  // switches forwarding on only
    EXPECT_EQ(LogForwarding(), 1);
    LogPrint(3, 2500, "NETW", "queued");
    LogPrint(2, 2500, "NETW", "dropped");
    const int sent = LogSendBuffered(plat::Socket{s.fd[0]});
    const std::string got = s.Receive();
    EXPECT_EQ(sent, static_cast<int>(got.size()));
    EXPECT_TRUE(std::regex_match(got, std::regex(R"( \[[0-9. :]+\] 002\.500 NETW: queued\r\n)"))) << got;
    EXPECT_EQ(LogFifo().Count(), 0u);

    // A failed send keeps the bytes for the next poll.
    LogPrint(3, 1, "NETW", "kept");
    EXPECT_EQ(LogSendBuffered(plat::Socket{}), 0);
    EXPECT_GT(LogFifo().Count(), 0u);

    // Well inside 5000 ms without a poll it is still on; past that the queue
    // is discarded. The margin leaves room for a loaded machine's real time.
    AppTimeAdvanceForTest(4000);
    AppTimeMs();
    EXPECT_EQ(LogForwarding(), 1);
    AppTimeAdvanceForTest(1001);
    AppTimeMs();
    EXPECT_EQ(LogForwarding(), 0);
    EXPECT_EQ(LogFifo().Count(), 0u);
    LogPrint(3, 1, "NETW", "not queued");
    EXPECT_EQ(LogFifo().Count(), 0u);
}

TEST(LogForwarding, AFullQueueDropsWholeLines) {
    LogCapture quiet;
    SocketPair s;
    LogSendBuffered(plat::Socket{s.fd[0]});
    const std::string text(3000, 'q');
    for (int i = 0; i < 8; ++i) LogPrint(3, 0, "MAIN", "%s", text.c_str());
    const uint64_t line = 1 + 22 + 8 + 6 + 3000 + 2;  // mark, date, clock, tag, text, CR LF
    EXPECT_EQ(LogFifo().Count(), line * (16384 / line));
}

}  // namespace

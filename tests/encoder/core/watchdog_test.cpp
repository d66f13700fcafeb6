#include "encoder/core/watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "encoder/core/log.h"
#include "platform/sync.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

intptr_t SetEvent(intptr_t event) {
    reinterpret_cast<plat::Event*>(event)->Set();
    return 7;
}

TEST(WatchDog, ExpiresIntoItsCallback) {
    LogCapture log;
    plat::Event fired(true, false);
    WatchDog dog(1, &SetEvent, reinterpret_cast<intptr_t>(&fired));
    EXPECT_TRUE(dog.Running());
    ASSERT_EQ(fired.Wait(10000), plat::kWaitObject0);
    EXPECT_TRUE(log.Contains("WatchDog expired :1 seconds!"));
}

// Arming again while armed keeps the earlier deadline (the stored seconds
// change, so the expiry line names them).
TEST(WatchDog, RearmingCanOnlyShortenTheWait) {
    LogCapture log;
    plat::Event fired(true, false);
    WatchDog dog(WatchDog::kDisarmed, &SetEvent, reinterpret_cast<intptr_t>(&fired));
    EXPECT_FALSE(dog.Running());
    dog.Arm(1);
    dog.Arm(60);
    ASSERT_EQ(fired.Wait(10000), plat::kWaitObject0);
    EXPECT_TRUE(log.Contains("WatchDog expired :60 seconds!"));
}

// Each watchdog has its own stop event: cancelling one leaves another armed
// (the shared named event ended every watcher of every process).
TEST(WatchDog, CancelEndsOnlyItsOwnWatcher) {
    LogCapture log;
    plat::Event fired1(true, false), fired2(true, false);
    {
        WatchDog a(1, &SetEvent, reinterpret_cast<intptr_t>(&fired1));
        WatchDog b(1, &SetEvent, reinterpret_cast<intptr_t>(&fired2));
        a.Cancel();
        ASSERT_EQ(fired2.Wait(10000), plat::kWaitObject0);
        EXPECT_FALSE(a.Running());
    }
    EXPECT_FALSE(fired1.IsSet());
    EXPECT_EQ(log.Lines().size(), 1u);
}

// Arming right after a cancel starts a fresh watcher rather than shortening
// the one that is winding down.
TEST(WatchDog, ArmAfterCancelArmsAgain) {
    plat::Event fired(true, false);
    WatchDog dog(60, &SetEvent, reinterpret_cast<intptr_t>(&fired));
    dog.Cancel();
    dog.Arm(1);
    ASSERT_EQ(fired.Wait(10000), plat::kWaitObject0);
}

TEST(WatchDog, DestroyedBeforeTheDeadlineLogsNothing) {
    LogCapture log;
    { WatchDog dog(5); }
    EXPECT_TRUE(log.Lines().empty());
}

TEST(WatchDogDeathTest, ExpiryWithoutCallbackEndsTheProcessWith128) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ApplicationWatchDog().Arm(1);
            for (;;) plat::Event(true, false).Wait(1000);
        },
        testing::ExitedWithCode(128), "");
}

// Forked without re-running the test, so the child writes the parent's file.
TEST(WatchDogDeathTest, CrashReporterLogsAndEndsNonZero) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string path = dir.File("crash.txt");
    EXPECT_EXIT(
        {
            LogOpenFile(path.c_str(), 0);
            InstallCrashReporter();
            std::raise(SIGSEGV);
        },
        testing::ExitedWithCode(128 + SIGSEGV), "");
    const std::string text = dir.Read("crash.txt");
    EXPECT_NE(text.find("DERR: Exeption error"), std::string::npos) << text;
    EXPECT_NE(text.find("DERR: Address=0x"), std::string::npos) << text;
}

// The fault comes while another thread holds standard output's stream lock
// (as a fault inside printf or malloc would find a lock taken): the reporter
// writes its lines all the same, by hand, and ends. One that used printf
// would wait for the lock for ever; the alarm ends such a child otherwise.
TEST(WatchDogDeathTest, CrashReporterNeedsNoLockOfTheFaultedProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string log = dir.File("crash.txt"), out = dir.File("stdout.txt");
    EXPECT_EXIT(
        {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            alarm(20);
            LogOpenFile(log.c_str(), 0);
            plat::Event held(true, false);
            std::thread holder([&] {
                flockfile(stdout);
                held.Set();
                for (;;) pause();
            });
            held.Wait();
            InstallCrashReporter();
            std::raise(SIGSEGV);
        },
        testing::ExitedWithCode(128 + SIGSEGV), "");
    const std::string printed = dir.Read("stdout.txt");
    EXPECT_EQ(printed.rfind("Exeption error: !\n Address=0x", 0), 0u) << printed;
    const std::string logged = dir.Read("crash.txt");
    // The file form of a level-5 line: mark, local date and time, process time.
    struct Line {
        const char* text;
    } lines[] = {{"DERR: Exeption error\r\n"}, {"DERR: Address=0x"}, {"DERR: Address=0xb\r\n"}};
    for (const auto& l : lines) EXPECT_NE(logged.find(l.text), std::string::npos) << l.text << " in " << logged;
    EXPECT_EQ(logged.rfind("*[", 0), 0u) << logged;
    EXPECT_EQ(logged.find("Log file closed"), std::string::npos);  // no exit handler ran
    // Three address lines on the console too, each in the console form.
    size_t count = 0;
    for (size_t at = printed.find("*"); at != std::string::npos; at = printed.find("\n*", at + 1)) ++count;
    EXPECT_EQ(count, 4u) << printed;
}

int hookKind = 0;
int AcceptingHook(int kind) {
    hookKind = kind;
    return 1;
}

TEST(SystemShutdown, GoesToTheHookAndRefusesUnknownKinds) {
    LogCapture log;
    EXPECT_EQ(SystemShutdownWindows(1), 0);  // default hook: nothing is done
    EXPECT_TRUE(log.Contains("System shut down requested"));
    SetSystemShutdownHook(&AcceptingHook);
    EXPECT_EQ(SystemShutdownWindows(2), 1);
    EXPECT_EQ(hookKind, 2);
    hookKind = 0;
    EXPECT_EQ(SystemShutdownWindows(4), 0);
    EXPECT_EQ(SystemShutdownWindows(0), 0);
    EXPECT_EQ(hookKind, 0);
    SetSystemShutdownHook(nullptr);
    EXPECT_EQ(SystemShutdownWindows(3), 0);
}

}  // namespace

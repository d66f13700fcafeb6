#include "encoder/core/watchdog.h"

#include <gtest/gtest.h>

#include <csignal>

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

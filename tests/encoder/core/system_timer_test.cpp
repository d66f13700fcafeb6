/*
 * Takes the system timer module through create, start, stop and destroy, and watches it from
 * outside through the event that SystemTimerEvent returns. Both tests work on the object behind
 * SystemTimerModule, so each destroys it before it ends. The event exists from ModuleCreate on,
 * while pulses need the thread that ModuleStart brings up.
 */
#include "encoder/core/system_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoder/core/command_line.h"
#include "tests/support/log_capture.h"

namespace {

// Takes the vector by reference so that the pointer array handed on belongs to the caller and
// still exists after the return.
CommandLine Line(std::vector<const char*>& argv) {
    return CommandLine(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
}

TEST(SystemTimer, PulsesItsEventUntilStopped) {
    LogCapture log;
    std::vector<const char*> argv = {"encoder"};
    CommandLine line = Line(argv);
    SystemTimer& t = SystemTimerModule();
    ASSERT_EQ(t.ModuleCreate(nullptr, &line), 0);
    ASSERT_NE(SystemTimerEvent(), nullptr);
    ASSERT_EQ(t.ModuleStart(), 0);
    // Several waits in a row each see a pulse well inside the time-out.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(SystemTimerEvent()->Wait(2000), plat::kWaitObject0);
    t.ModuleStopEvent();
    t.ModuleStopWait();
    EXPECT_TRUE(log.Contains("STMR: Timer Handler starts TID="));
    // A set by the send layer still reaches a waiter after the timer stopped.
    SystemTimerEvent()->Set();
    // A zero time-out does not block, so the event must already be set at this point.
    EXPECT_EQ(SystemTimerEvent()->Wait(0), plat::kWaitObject0);
    t.ModuleClose();
    t.ModuleDestroy();
    EXPECT_EQ(SystemTimerEvent(), nullptr);
}

TEST(SystemTimer, TestOptionCreatesTheEventButNoThread) {
    LogCapture log;
    std::vector<const char*> argv = {"encoder", "-test"};
    CommandLine line = Line(argv);
    SystemTimer& t = SystemTimerModule();
    ASSERT_EQ(t.ModuleCreate(nullptr, &line), 0);
    EXPECT_TRUE(log.Contains("SysTimer service disabled"));
    ASSERT_NE(SystemTimerEvent(), nullptr);
    EXPECT_EQ(t.ModuleStart(), 0);
    // With no timer thread nothing sets the event, so the full 50 ms pass, although ModuleStart
    // reported success.
    EXPECT_EQ(SystemTimerEvent()->Wait(50), plat::kWaitTimeout);
    EXPECT_FALSE(log.Contains("Timer Handler starts"));
    t.ModuleStopEvent();
    t.ModuleStopWait();
    t.ModuleDestroy();
}

}  // namespace

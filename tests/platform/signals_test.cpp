#include "platform/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/clock.h"

namespace {

// Each case in a child of its own: the handlers are process-wide.
TEST(StopSignalsDeathTest, RecordedFirstThenEndAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        int first, second;
        bool endAtOnce;
        int status;
    } cases[] = {
        // Recorded only; the first request is the one kept. The child then
        // ends by itself with the number it read.
        {"terminate recorded", SIGTERM, 0, false, SIGTERM},
        {"interrupt recorded", SIGINT, 0, false, SIGINT},
        {"first of two kept", SIGINT, SIGTERM, false, SIGINT},
        // Once shutdown began a request ends the process at once.
        {"terminate at once", SIGTERM, 0, true, 128 + SIGTERM},
        {"interrupt at once", SIGINT, 0, true, 128 + SIGINT},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                plat::ResetStopSignalsForTest();
                if (!plat::InstallStopSignals()) std::_Exit(90);
                if (plat::StopSignalReceived() != 0) std::_Exit(91);
                if (c.endAtOnce) plat::StopSignalsEndAtOnce();
                plat::RaiseSignal(c.first);
                if (c.second) plat::RaiseSignal(c.second);
                std::_Exit(plat::StopSignalReceived());
            },
            testing::ExitedWithCode(c.status), "")
            << c.what;
    }
}

TEST(StopSignals, Names) {
    EXPECT_STREQ(plat::SignalName(plat::kSignalTerminate), "SIGTERM");
    EXPECT_STREQ(plat::SignalName(plat::kSignalInterrupt), "SIGINT");
    EXPECT_STREQ(plat::SignalName(SIGSEGV), "SIGSEGV");
    EXPECT_STREQ(plat::SignalName(64), "signal");
}

// The handler's local time is the look-up's, without the look-up.
TEST(HandlerTime, MatchesTheLocalTime) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const plat::LocalTime a = plat::GetLocalTime();
        const plat::LocalTime b = plat::LocalTimeInHandler();
        if (a.second != b.second) continue;  // a second boundary fell between
        EXPECT_EQ(a.year, b.year);
        EXPECT_EQ(a.month, b.month);
        EXPECT_EQ(a.day, b.day);
        EXPECT_EQ(a.hour, b.hour);
        EXPECT_EQ(a.minute, b.minute);
        return;
    }
    ADD_FAILURE() << "the seconds never matched";
}

}  // namespace

#include "platform/process.h"

#include <gtest/gtest.h>

namespace {

TEST(RunProcess, ArgumentsReachTheProgramUninterpreted) {
    plat::ProcessResult r = plat::RunProcess({"echo", "a b;c", "$HOME", "`x`"}, 20000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "a b;c $HOME `x`\n");
}

TEST(RunProcess, ReportsExitStatusMissingProgramCapAndTimeLimit) {
    plat::ProcessResult status = plat::RunProcess({"sh", "-c", "echo hi; exit 3"}, 20000);
    EXPECT_EQ(status.exitStatus, 3);
    EXPECT_EQ(status.output, "hi\n");

    plat::ProcessResult missing = plat::RunProcess({"/nonexistent/program"}, 20000);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(plat::RunProcess({}, 1000).started);

    plat::ProcessResult capped = plat::RunProcess({"echo", "0123456789"}, 20000, 4);
    EXPECT_EQ(capped.output, "0123");

    plat::ProcessResult slow = plat::RunProcess({"sleep", "30"}, 100);
    EXPECT_TRUE(slow.started);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_EQ(slow.exitStatus, 128 + 9);
}

}  // namespace

namespace {

TEST(RunProcess, TimeLimitHoldsForAProgramThatClosedItsOutput) {
    plat::ProcessResult r = plat::RunProcess({"sh", "-c", "exec >&-; exec sleep 30"}, 200);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
}

}  // namespace

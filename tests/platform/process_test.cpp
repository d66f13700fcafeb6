/*
 * Runs real programs through the platform layer and checks what comes back. RunProcess waits and
 * hands back output, exit status and time-out in one result. StartDetached gives only a yes or no,
 * so its test lets the child write what it sees into a file and waits for that file. The service
 * state table at the end lives across calls and is cleared before and after use.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

namespace {

TEST(RunProcess, ArgumentsReachTheProgramUninterpreted) {
    // A shell would split at the semicolon and expand $HOME and the backquotes. Unchanged output
    // shows that each argument reached echo as it was given.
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

    // The last argument caps the output kept: 4 leaves "0123" of the ten digits.
    plat::ProcessResult capped = plat::RunProcess({"echo", "0123456789"}, 20000, 4);
    EXPECT_EQ(capped.output, "0123");

    plat::ProcessResult slow = plat::RunProcess({"sleep", "30"}, 100);
    EXPECT_TRUE(slow.started);
    EXPECT_TRUE(slow.timedOut);
    // Signal 9 is SIGKILL, reported the way shells do it as 128 plus the signal number, 137.
    EXPECT_EQ(slow.exitStatus, 128 + 9);
}

}  // namespace

namespace {

TEST(RunProcess, TimeLimitHoldsForAProgramThatClosedItsOutput) {
    // The shell closes its standard output and then becomes sleep. The reader sees the end of
    // output at once while the program runs on, so a limit kept only while reading would miss it.
    plat::ProcessResult r = plat::RunProcess({"sh", "-c", "exec >&-; exec sleep 30"}, 200);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
}

}  // namespace

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(StartDetached, RunsInItsOwnSessionWithoutOurDescriptors) {
    TempDir dir;
    // A descriptor this process would leak into a plain fork and exec.
    const int leak = open("/dev/null", O_RDONLY);
    // Below 3 the descriptor would be a standard stream, which the child has in any case.
    ASSERT_GE(leak, 3);
    // Field 6 of /proc/PID/stat is the session id, which equals the process id only for a session
    // leader. The results go to "r" and are renamed to "done" at the end, so the waiting test
    // cannot read a half-written file.
    const std::string script = "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo session >> '" + dir.File("r") +
                               "'; [ -e /proc/$$/fd/" + std::to_string(leak) + " ] || echo closed >> '" + dir.File("r") +
                               "'; [ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && echo out >> '" + dir.File("r") + "'; mv '" + dir.File("r") + "' '" +
                               dir.File("done") + "'";
    EXPECT_TRUE(plat::StartDetached({"sh", "-c", script}));
    ASSERT_TRUE(WaitForFile(dir.File("done")));
    EXPECT_EQ(dir.Read("done"), "session\nclosed\nout\n");
    close(leak);
}

TEST(StartDetached, MissingProgramIsRefused) {
    EXPECT_FALSE(plat::StartDetached({"/nonexistent/program"}));
    EXPECT_FALSE(plat::StartDetached({}));
}

TEST(ServiceState, EmptyTableAnswersMinusOneUntilSet) {
    plat::ClearServiceStates();
    EXPECT_EQ(plat::ServiceState("Varnock3"), -1);
    plat::SetServiceState("Varnock3", 4);
    EXPECT_EQ(plat::ServiceState("Varnock3"), 4);
    // Names are matched with their case.
    EXPECT_EQ(plat::ServiceState("varnock3"), -1);
    plat::ClearServiceStates();
    EXPECT_EQ(plat::ServiceState("Varnock3"), -1);
    const int load = plat::MemoryLoadPercent();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

}  // namespace

// Brannock answering its control port on a test port: "quit" ends it in
// order, "halt" at once, the front panel's restart item through the menu.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/net.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

qvtest::ProgramRun RunWithRequest(const std::string& request, std::string* answer) {
    plat::SocketStartup();
    TempDir dir;
    const int port = qvtest::FreeLoopbackPort();
    qvtest::WriteControlPortProfile(dir, port);
    qvtest::ProgramRun run;
    std::thread program([&] { run = qvtest::RunProgram(QV_BRANNOCK_PATH, dir, {"-ttl", "600", "-logfile", "x.txt"}); });
    *answer = qvtest::AskWhenListening(port, request);
    program.join();
    plat::SocketCleanup();
    return run;
}

TEST(ControlPortProgram, QuitEndsTheEncoderInOrder) {
    std::string answer;
    const qvtest::ProgramRun r = RunWithRequest("quit", &answer);
    EXPECT_EQ(answer, "result=1");
    EXPECT_EQ(r.status, 0);
    qvtest::ExpectInOrder(r.log, {"PHP subsystem Initialized, port #", "socket prepared on port",
                                  "Service QUIT request", "Application EXIT called, reason: PHP Service QUIT request",
                                  "CPHPSender::ThreadFunc END"});
}

TEST(ControlPortProgram, HaltEndsTheEncoderAtOnceWithoutAnAnswer) {
    std::string answer;
    const qvtest::ProgramRun r = RunWithRequest("halt", &answer);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(r.status, 128);
    qvtest::ExpectInOrder(r.log, {"Service HALT request", "SystemEmergencyExit called, reason \"PHP Service HALT request\""});
}

// The menu path reaches the panel's action in the real program, whose panel
// started with it. (How the shutdown then runs is the quit test's matter.)
TEST(ControlPortProgram, PanelMenuRestartItemEndsTheEncoder) {
    std::string answer;
    const qvtest::ProgramRun r = RunWithRequest("set::RESTART::ENCODER::ENT", &answer);
    EXPECT_EQ(answer, "result=NONE");
    qvtest::ExpectInOrder(r.log, {"<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>", "Encoder_LCD_PerfomAction: 5001",
                                  "Application EXIT called, reason: MENU RESTART 5001"});
}

}  // namespace

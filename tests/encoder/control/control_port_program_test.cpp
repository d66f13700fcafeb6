// Brannock answering its control port on a test port: "quit" ends it in
// order, "halt" at once, the front panel's restart item through the menu.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/socket.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

int FreeLoopbackPort() {
    plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
    plat::SocketBind(s, plat::SocketAddress{plat::kLoopbackAddress, 0});
    plat::SocketAddress local;
    plat::SocketLocalAddress(s, local);
    plat::SocketClose(s);
    return local.port;
}

// Connects once the program listens (it prepares its port during start-up),
// sends the request and reads what comes back until the program closes.
std::string AskWhenListening(int port, const std::string& request) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
        if (plat::SocketConnect(s, plat::SocketAddress{plat::kLoopbackAddress, static_cast<uint16_t>(port)}, 1000)) {
            plat::SocketSendAll(s, request.data(), request.size(), 5000);
            std::string got;
            char buffer[4096];
            for (long n; (n = plat::SocketReceive(s, buffer, sizeof buffer, 20000)) > 0;) got.append(buffer, n);
            plat::SocketClose(s);
            return got;
        }
        plat::SocketClose(s);
        plat::SleepMs(20);  // not listening yet: start-up is still running
    }
    ADD_FAILURE() << "the control port never listened";
    return "<none>";
}

qvtest::ProgramRun RunWithRequest(const std::string& request, std::string* answer) {
    plat::SocketStartup();
    TempDir dir;
    const int port = FreeLoopbackPort();
    dir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER PHPENCODER=\"" + std::to_string(port) +
                                  "\" EnableAutoStart=\"0\"/></root>\n");
    qvtest::ProgramRun run;
    std::thread program([&] { run = qvtest::RunProgram(QV_BRANNOCK_PATH, dir, {"-ttl", "600", "-logfile", "x.txt"}); });
    *answer = AskWhenListening(port, request);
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

// The control program's client and fields against a real Brannock on a test
// port, with an empty settings profile.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "control-program/model/coding_fields.h"
#include "control-program/model/field_registry.h"
#include "control-program/model/network_fields.h"
#include "control-program/model/status_fields.h"
#include "control-program/shell/control_port_client.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// One request's value into a 300-byte buffer.
struct Value {
    int result;
    std::string text;
};
// Returns the client's own result beside the text. The text is read as a C string, so it would end
// at a zero byte inside the answer.
Value Ask(int port, const std::string& command) {
    char reply[300];
    const int n = ControlPortClient(command.c_str(), "127.0.0.1", port, reply, sizeof reply, kOnlyResult);
    return {n, reply};
}

TEST(ControlPortClientProgram, TalksToBrannock) {
    ASSERT_EQ(SocketsStart(), 0);
    InitFieldTables();
    TempDir dir;
    const int port = qvtest::FreeLoopbackPort();
    // Written before the program starts, so that it comes up on the port the requests below use.
    qvtest::WriteControlPortProfile(dir, port);
    qvtest::ProgramRun run;
    // The thread writes run by reference, so run may be read only after the join.
    std::thread program([&] { run = qvtest::RunProgram(QV_BRANNOCK_PATH, dir, {"-ttl", "600", "-logfile", "x.txt"}); });
    // The first request once the control port listens.
    const std::string first = qvtest::AskWhenListening(port, "get::port");
    EXPECT_EQ(first, "result=1770");

    const Value streamPort = Ask(port, "get::port");
    // The result counts the characters of the value: "1770" gives 4.
    EXPECT_EQ(streamPort.result, 4);
    EXPECT_EQ(streamPort.text, "1770");

    PresetField& resolution = CodingTable().resolution;
    const Value res = Ask(port, resolution.GetCommand());
    EXPECT_EQ(res.text, "3");
    const int index = resolution.ChoiceIndex(resolution.AnswerInt(res.text, 0), -1);
    // ChoiceIndex falls back to -1, which the cast below would turn into a huge index.
    ASSERT_GE(index, 0);
    EXPECT_EQ(resolution.GetChoices()[static_cast<size_t>(index)], "FULL");

    EXPECT_EQ(Ask(port, CodingTable().keyFrame.GetCommand()).text, "300");

    PresetField& cwnd = NetworkTable().koplCwnd;
    const std::string set = cwnd.SetCommandInt(25000);
    // The limit is applied while the command is built: 25000 becomes 20000 before anything is
    // sent.
    EXPECT_EQ(set, "set::MPUDP_CWND::20000");
    EXPECT_EQ(Ask(port, set).text, "DONE");
    const Value cwndNow = Ask(port, cwnd.GetCommand());
    EXPECT_EQ(cwnd.AnswerInt(cwndNow.text, 0), 20000);

    PresetField& slug = EncoderStatusTable().metaSlug;
    const Value title = Ask(port, slug.GetCommand());
    // An empty value gives 0, as does a peer that stays silent, so the number alone cannot tell
    // the two apart.
    EXPECT_EQ(title.result, 0);
    EXPECT_EQ(title.text, "");
    EXPECT_TRUE(slug.allowEmptyAnswer);

    // Has to come before the join, which waits for the program to end. With no buffer given,
    // kQuiet keeps the answer from being printed.
    EXPECT_EQ(ControlPortClient("quit", "127.0.0.1", port, nullptr, 0, kQuiet), 0);
    program.join();
    EXPECT_EQ(run.status, 0);
    SocketsStop();
}

}  // namespace

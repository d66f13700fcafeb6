// Registration at the session broker through a stub HTTP client (a shell
// script in the scratch folder that records its argument vector and prints
// canned lines): the identifier check, the request as one argument, the
// answer lines, and clients that misbehave.
#include "control-program/shell/p2p_registration.h"

#include <string>
#include <vector>

#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/http_stub.h"
#include "tests/support/stream_capture.h"

namespace {

// The tests pass this settings member to RunRegistration instead of Startup(). WriteStub has to
// run first, as it fills in both the client command and the broker host.
class Registration : public StartupTest {
protected:
    // Both strings are shell fragments: the first answers the metadata request, the second the
    // broker request.
    void WriteStub(const std::string& meta, const std::string& broker) {
        settings.curlCmd = WriteHttpStub(dir, meta, broker);
        settings.p2pBrokerHost = "broker.example.invalid";
    }
    // One argument vector for each client run, in order: the metadata request, then the broker
    // request if there was one.
    std::vector<std::vector<std::string>> Runs() { return HttpStubRuns(dir); }
    StartupSettings settings;
};

TEST_F(Registration, IdentifiersRequestsAndAnswerLines) {
    // Accepted are up to 99 ASCII letters, digits, dots, underscores and hyphens, and at least one
    // character.
    const struct {
        std::string text;
        bool accepted;
    } ids[] = {{"i-0abc123def", true},   {"PELLAM64", true},          {"a.b_c-d", true}, {std::string(99, 'x'), true},
               {std::string(100, 'x'), false}, {"", false},          {"i-1\" -o /tmp/x", false},
               {"id with blank", false}, {"i-1;rm", false},           {"\xC3\xA9", false}};
    for (const auto& c : ids) EXPECT_EQ(IsInstanceIdentifier(c.text), c.accepted) << c.text;

    EXPECT_EQ(PercentEncode("a b&c=d/%\"~"), "a%20b%26c%3Dd%2F%25%22~");
    EXPECT_EQ(BrokerRequest("b.example", 1770, 2, "i-1"),
              "https://b.example/light/sbroker.php?req=register&direct=1&port=1770&par=1&lifetime=7200&uin=i-1");

    const struct {
        // The first line that begins with $ and passes the checks is the session. $ and $A are too
        // short, so $AB is taken; a line with a NUL byte is skipped whole, not cut at the NUL.
        std::vector<std::string> lines;
        std::string session;
    } answers[] = {
        {{"OK", "$ABCD"}, "$ABCD"},
        {{"$", "$A", "$AB"}, "$AB"},
        {{"OK", "no session"}, ""},
        {{"$" + std::string(79, 'L'), "$SHORT"}, "$SHORT"},  // 80 characters: skipped
        {{std::string("$AB\0CD", 6), "$EF"}, "$EF"},
        {{}, ""},
    };
    StreamCapture capture;
    for (const auto& a : answers) EXPECT_EQ(SessionIdOf(a.lines), a.session) << a.session;
    EXPECT_NE(capture.Out().find("received:\"OK\"\nreceived:\"$ABCD\"\nseems to receive SessionID:\"$ABCD\"\n"), std::string::npos);
    // CR LF and LF both end a line, an empty line is kept, and the last line needs no line end.
    EXPECT_EQ(OutputLines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST_F(Registration, TheClientGetsArgumentVectorsAndTheFallbackIdentifier) {
    WriteStub("exit 7", "printf 'OK\\n$ABCD\\n'");
    StreamCapture capture;
    const RegistrationRun run = RunRegistration(settings, 1770, 2);
    // The metadata client failed with exit code 7, so the fallback identifier is used and the
    // broker is asked all the same.
    EXPECT_EQ(run.identifier, "PELLAM64");
    EXPECT_EQ(SessionIdOf(run.brokerLines), "$ABCD");
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"--connect-timeout", "1",
                                                 "http://169.254.169.254/latest/meta-data/instance-id"}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{
                           "--connect-timeout", "10", "--max-time", "10",
                           "https://broker.example.invalid/light/sbroker.php?req=register&direct=1&port=1770&par=1"
                           "&lifetime=7200&uin=PELLAM64"}));
    EXPECT_NE(capture.Out().find("return code: 7\n"), std::string::npos);
}

TEST_F(Registration, AnIdentifierThatWouldAddOptionsIsNotUsed) {
    struct Case {
        const char* name;
        // The format %0100d pads with zeros to 100 characters, one more than an identifier may
        // have. In the short row "ab" is passed over and the next line is used.
        std::string meta;
        std::string uin;
    } cases[] = {
        {"plain", "printf 'i-0abc\\n'", "i-0abc"},
        {"short first line", "printf 'ab\\ni-0def\\n'", "i-0def"},
        {"quote and option", "printf 'i-1\" -o /tmp/owned \"\\n'", "PELLAM64"},
        {"100 characters", "printf '%0100d\\n' 0", "PELLAM64"},
        {"exit 0 without output", "exit 0", "PELLAM64"},
    };
    for (const Case& c : cases) {
        // Empties the stub's record, so that Runs() counts only the two runs of this case.
        dir.Write("args", "");
        WriteStub(c.meta, "printf 'OK\\n'");
        StreamCapture capture;
        const RegistrationRun run = RunRegistration(settings, 1, 1);
        EXPECT_EQ(run.identifier, c.uin) << c.name;
        const auto runs = Runs();
        ASSERT_EQ(runs.size(), 2u) << c.name;
        // Two options with their values make four arguments and the URL is the fifth. A sixth
        // would mean that part of the identifier had become an argument of its own.
        EXPECT_EQ(runs[1].size(), 5u) << c.name;  // the request is one argument
        EXPECT_NE(runs[1].back().find("&uin=" + c.uin), std::string::npos) << c.name;
    }
}

TEST_F(Registration, MisbehavingClientsGiveNoSessionAndTheRunEnds) {
    const struct {
        const char* name;
        // In the 10 MB row $LATE follows ten million characters and must not be found, so reading
        // has to end before it. The 100,000-character line is merely skipped. Lines printed before
        // exit 137 still count.
        std::string broker;
        std::string session;
    } cases[] = {
        {"10 MB", "head -c 10000000 /dev/zero | tr '\\0' 'a'; printf '\\n$LATE\\n'", ""},
        {"a 100,000-character line", "printf '%0100000d\\n$ABCD\\n' 0", "$ABCD"},
        {"NUL bytes", "printf '$A\\000B\\n$OK1\\n'", "$OK1"},
        {"killed", "printf '$KILL\\n'; exit 137", "$KILL"},
        {"missing client", "", ""},
    };
    for (const auto& c : cases) {
        WriteStub("exit 7", c.broker);
        // An empty broker text marks the missing client. The path is replaced after WriteStub,
        // which would otherwise set it back to the stub.
        if (c.broker.empty()) settings.curlCmd = dir.File("no-such-client");
        StreamCapture capture;
        const RegistrationRun run = RunRegistration(settings, 1770, 10);
        // True for the missing client as well: it tells that the broker step was taken, not that
        // it worked.
        EXPECT_TRUE(run.brokerAsked) << c.name;
        EXPECT_EQ(SessionIdOf(run.brokerLines), c.session) << c.name;
    }

    // No broker host: the broker is not asked at all.
    dir.Write("args", "");
    WriteStub("exit 7", "printf '$NEVER\\n'");
    // Has to follow WriteStub, which sets a host. The one run counted below is then the metadata
    // request.
    settings.p2pBrokerHost.clear();
    StreamCapture capture;
    const RegistrationRun run = RunRegistration(settings, 1770, 10);
    EXPECT_FALSE(run.brokerAsked);
    EXPECT_TRUE(run.brokerLines.empty());
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_NE(capture.Out().find("no broker host"), std::string::npos);
}

}  // namespace

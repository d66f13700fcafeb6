/*
 * Runs the command-line client's entry function inside the test process and checks its exit status
 * and what it writes to its two output streams. Where a test needs an answer, FakeEncoder serves
 * one connection from its own thread on a loopback port, and Quibbet passes that port with -p. The
 * client runs on the test's thread; asking the fake for its request afterwards joins the server
 * thread first.
 */
#include "tools/client/quibbet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/socket.h"

namespace {

// A control-port peer on 127.0.0.1 for one connection: reads one request,
// answers with the pieces (each its own send) and closes.
class FakeEncoder {
public:
    // Port 0 lets the system pick a free port, which is read back for Port(). The socket is
    // listening before the thread starts, so a client may connect as soon as the constructor
    // returns.
    explicit FakeEncoder(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
        plat::SocketStartup();
        listener_ = plat::SocketCreate(plat::kSocketTcp);
        plat::SocketBind(listener_, plat::SocketAddress{plat::kLoopbackAddress, 0});
        plat::SocketListen(listener_, 4);
        plat::SocketAddress local;
        plat::SocketLocalAddress(listener_, local);
        port_ = local.port;
        thread_ = std::thread([this] {
            plat::Socket c = plat::SocketAccept(listener_, nullptr, 10000);
            if (!c.Valid()) return;
            char buffer[2048];
            // A single receive is made, so request_ holds what that call delivered, up to 2048
            // bytes. It stays empty if nobody connects or nothing arrives.
            const long n = plat::SocketReceive(c, buffer, sizeof buffer, 10000);
            if (n > 0) request_.assign(buffer, static_cast<size_t>(n));
            for (const std::string& p : pieces_) plat::SocketSendAll(c, p.data(), p.size(), 5000);
            // Closing marks the end of the answer, which is how a client can tell that several
            // pieces are complete.
            plat::SocketClose(c);
        });
    }
    // The thread uses listener_ and the other members, so it has to end before the socket is
    // closed and they are destroyed.
    ~FakeEncoder() {
        if (thread_.joinable()) thread_.join();
        plat::SocketClose(listener_);
        plat::SocketCleanup();
    }
    int Port() const { return port_; }
    // Joining first makes the thread's write to request_ visible here. Call it after the client
    // has run; otherwise it blocks until the accept or receive gives up.
    std::string Request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    std::vector<std::string> pieces_;
    plat::Socket listener_;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

struct ClientRun {
    int status;
    std::string out, err;
};

// Rewinds because the client left the position at the end of its output. It also closes the
// stream, which deletes the temporary file, so f can't be used again.
std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The argv pointers refer to the strings in args, so args must not change once they are taken. The
// closing null pointer follows the C convention for argv and is left out of the count.
ClientRun Quibbet(std::vector<std::string> args) {
    args.insert(args.begin(), "Quibbet");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = QuibbetMain(static_cast<int>(args.size()), argv.data(), out, err);
    return ClientRun{status, ReadAll(out), ReadAll(err)};
}

TEST(QuibbetTest, PrintsTheAnswerAndStripsTheLastResultPrefix) {
    const struct {
        std::vector<std::string> pieces;
        bool strip;
        const char* printed;
    } cases[] = {
        {{"result=DONE"}, true, "DONE"},
        {{"a=1&result=5"}, true, "5"},
        {{"no pairs here"}, true, "no pairs here"},
        {{"a=1&result=5"}, false, "a=1&result=5"},
        {{"result=", "12", "34"}, false, "result=1234"},  // split answers are read whole
        {{}, false, ""},
    };
    // The row without pieces covers a peer that closes without answering: the client still ends
    // with status 0 and prints nothing.
    for (const auto& c : cases) {
        FakeEncoder encoder(c.pieces);
        std::vector<std::string> args = {"-p", std::to_string(encoder.Port())};
        if (c.strip) args.push_back("-W");
        args.push_back("get::port");
        const ClientRun r = Quibbet(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(encoder.Request(), "get::port");
    }
}

TEST(QuibbetTest, RefusedOptionsAndUsage) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"-p", "79", "x"}, 255, "ERR: port not correct:79\n"},
        {{"-p", "65536", "x"}, 255, "ERR: port not correct:65536\n"},
        {{"-p", "12ab", "x"}, 255, "ERR: port not correct:12ab\n"},
        {{"-E", "0.0.0.0", "x"}, 255, "ERR: Invalid IP: 0.0.0.0\n"},
        {{"-E", "255.255.255.255", "x"}, 255, "ERR: Invalid IP: 255.255.255.255\n"},
        {{"-E", "host.example", "x"}, 255, "ERR: Invalid IP: host.example\n"},
        {{}, 255, "ERR: No argment?\n"},
        {{"-d"}, 255, "ERR: No argment?\n"},
        {{"-x"}, 255, "Quibbet: illegal option -- xERR: invalid option: ?\nERR: No argment?\n"},
        {{"-p"}, 255, "Quibbet: option requires an argument -- pERR: invalid option: ?\nERR: No argment?\n"},
    };
    // No fake encoder is started, since each row is refused before an answer could matter. The
    // rows with -x and a bare -p show that parsing goes on after a bad option: the missing-command
    // error follows in the same output.
    for (const auto& c : cases) {
        const ClientRun r = Quibbet(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    const ClientRun help = Quibbet({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out,
              "help: cmd [options] encoder-command\n\t\t-E [ip address ] : specify encoder's IPv4 address\n"
              "\t\t   (default:127.0.0.1)\n\t\t-p [port number] : specify port number (default:1802)\n"
              "\t\t-d : output debug info to stderr\n\t\t-W : remove the prefix \"result=\"\n");
}

// Options take effect in the order given. With -d after -E and -p, the "#using" lines for those
// two are absent; with -d first, they appear.
TEST(QuibbetTest, DebugNarratesFromItsOptionOn) {
    FakeEncoder encoder({"result=1"});
    const std::string port = std::to_string(encoder.Port());
    const ClientRun late = Quibbet({"-E", "127.0.0.1", "-p", port, "-d", "quit", "ignored"});
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.out, "result=1");
    EXPECT_EQ(late.err.find("#using"), std::string::npos);
    EXPECT_NE(late.err.find("command:quit\n"), std::string::npos);
    EXPECT_NE(late.err.find("Client: Receiver port used: " + port + "\n"), std::string::npos);
    EXPECT_NE(late.err.find("Client: Those bytes represent: \"quit\"\n"), std::string::npos);
    // The number in brackets is the answer's length: "result=1" has 8 bytes.
    EXPECT_NE(late.err.find("received #(8):result=1\n"), std::string::npos);
    // The second plain argument is not sent; the request is the first one alone.
    EXPECT_EQ(encoder.Request(), "quit");

    FakeEncoder second({"result=1"});
    // Also covers the compact spellings: -d and -E in one cluster, and the port joined to -p.
    const ClientRun early = Quibbet({"-dE", "127.0.0.1", "-p" + std::to_string(second.Port()), "quit"});
    EXPECT_NE(early.err.find("#using IP 127.0.0.1 (127.0.0.1)...\n"), std::string::npos);
    EXPECT_NE(early.err.find("#using port " + std::to_string(second.Port()) + "...\n"), std::string::npos);
}

TEST(QuibbetTest, NoEncoderListeningEndsWithFailure) {
    plat::SocketStartup();
    plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
    plat::SocketBind(s, plat::SocketAddress{plat::kLoopbackAddress, 0});
    plat::SocketAddress local;
    plat::SocketLocalAddress(s, local);
    // The system chose this port and the socket never listened on it. Closing it leaves a port
    // number where a connection should be refused.
    plat::SocketClose(s);
    const ClientRun r = Quibbet({"-d", "-p", std::to_string(local.port), "get::port"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Client: connect() failed! Error code: "), std::string::npos);
    // 80 is the lowest port taken: it gets as far as connecting.
    const ClientRun lowest = Quibbet({"-d", "-p", "80", "get::port"});
    // The status is left unchecked because it depends on whether the machine has something
    // listening on port 80.
    EXPECT_EQ(lowest.err.find("port not correct"), std::string::npos);
    EXPECT_NE(lowest.err.find("#using port 80...\n"), std::string::npos);
    plat::SocketCleanup();
}

}  // namespace

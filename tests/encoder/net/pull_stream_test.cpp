// The pull-stream module on the injected adapters 127.0.0.2 and 127.0.0.3,
// on a port the system chose; clients on 127.0.0.10 and 127.0.0.11. The
// main loop's part (the scheduled start opens the send layer in pull mode,
// the stop closes it) is played by the tests.
#include "encoder/net/pull_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/core/command_line.h"
#include "encoder/core/module.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/packet_header.h"
#include "encoder/net/pull_request.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/kopl_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/net_adapters.h"
#include "tests/support/net_receiver.h"
#include "tests/support/net_stream_inputs.h"
#include "tests/support/pull_client.h"
#include "tests/support/scoped_profile.h"

namespace {

constexpr uint32_t kInterface = 0x7F000002u;  // 127.0.0.2, the first injected adapter
constexpr uint32_t kClientHost = 0x7F00000Au;  // 127.0.0.10
constexpr uint32_t kOtherHost = 0x7F00000Bu;   // 127.0.0.11
constexpr uint8_t kKindData = 50;

// Requests take a worker step or two of 20 ms.
template <class F>
bool WaitUntil(F done, int ms = 10000) {
    return nettest::WaitUntil(done, ms);
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A port the system hands out on the first adapter that is also free on
// the second (127.0.0.3), since the module binds it on both: tests running
// beside this one hold ports of their own there.
int FreePort() {
    int port = 0;
    for (int tries = 0; tries < 100; ++tries) {
        plat::Socket s = plat::SocketCreate(plat::kSocketUdp);
        plat::SocketBind(s, plat::SocketAddress{kInterface, 0});
        plat::SocketAddress a;
        plat::SocketLocalAddress(s, a);
        plat::Socket other = plat::SocketCreate(plat::kSocketUdp);
        const bool bothFree = plat::SocketBind(other, plat::SocketAddress{kInterface + 1, a.port});
        plat::SocketClose(other);
        plat::SocketClose(s);
        port = a.port;
        if (bothFree) break;
    }
    return port;
}

// A client socket of its own on a host address.
class Client {
public:
    explicit Client(uint32_t host) {
        socket_ = plat::SocketCreate(plat::kSocketUdp);
        plat::SocketBind(socket_, plat::SocketAddress{host, 0});
        plat::SocketLocalAddress(socket_, address_);
    }
    ~Client() { plat::SocketClose(socket_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void SendRaw(const plat::SocketAddress& to, const std::vector<uint8_t>& bytes) {
        plat::SocketSendTo(socket_, bytes.data(), bytes.size(), to, 1000);
    }
    plat::SocketAddress Address() const { return address_; }

private:
    plat::Socket socket_;
    plat::SocketAddress address_;
};

// Lines of the log containing the text.
int CountLines(const LogCapture& log, const std::string& text) {
    int n = 0;
    for (int i = log.Find(text); i >= 0; i = log.Find(text, i + 1)) ++n;
    return n;
}

class PullStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartMark = 0;
        StopMark = 0;
        PullStartFlag = 0;
        PullStreamSetStepForTest(20);
        port_ = FreePort();
        profile_->SetInt("PullStream", 1);
        profile_->SetInt("PullStreamPort", port_);
        profile_->SetString("PullStreamDRM", "$cam");
        profile_->SetInt("PullStreamTimeout", 1);
    }
    void TearDown() override {
        if (HasFailure() || std::getenv("QV_TEST_LOG"))
            for (const auto& l : log_.Lines()) std::printf("%s\n", l.c_str());
        Module& m = PullStreamModule();
        m.ModuleStopEvent();
        m.ModuleStopWait();
        PullStreamSetStepForTest(0);
        PullSetLogin(nullptr);
    }
    // Creates and starts the module with the profile and the arguments given.
    bool Start(std::vector<const char*> args = {}) {
        args_ = std::move(args);
        args_.insert(args_.begin(), "test");
        line_.Set(static_cast<int>(args_.size()), const_cast<char**>(args_.data()));
        Module& m = PullStreamModule();
        if (m.ModuleCreate(profile_.Section(), &line_) != 0 || m.ModuleStart() != 0) return false;
        return WaitUntil([] { return PullStreamSocketCount() == 2; });
    }
    plat::SocketAddress Target() const { return {kInterface, static_cast<uint16_t>(port_)}; }
    bool Started() { return WaitUntil([] { return StartMark.load() == 1; }); }
    // The worker logs a stop's line under its lock and schedules the stop
    // after leaving it, so the line can be seen before the stop is.
    bool Stopped() { return WaitUntil([] { return StopMark.load() == 1; }); }
    bool LineAppears(const std::string& text) {
        return WaitUntil([&] { return log_.Contains(text); });
    }
    static std::string From(const plat::SocketAddress& a) {
        return "Request received from " + plat::SocketAddressText(a);
    }

    ScopedTestAdapters adapters_;
    ScopedProfile profile_;
    LogCapture log_;
    CommandLine line_;
    std::vector<const char*> args_;
    int port_ = 0;
};

// Requests to the module's own sockets, before any send layer takes the
// port: what starts, what is refused, who may stop.
TEST_F(PullStreamTest, OnlyTheStreamNameStartsAndOnlyItsClientStops) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(PullStreamIsEnabled());
    Client a(kClientHost), a2(kClientHost), b(kOtherHost);
    // None of these may start the stream: other letter case, no "$", a
    // wrong login, a short datagram, and the name forwarded by the send
    // layer (no local address) while nothing streams.
    b.SendRaw(Target(), Bytes(pullclient::Request("$CAM")));
    b.SendRaw(Target(), Bytes(pullclient::Request("cam")));
    b.SendRaw(Target(), Bytes(pullclient::Request("$cam", "wronglogintext")));
    b.SendRaw(Target(), Bytes(std::string(kPullRequestPrefix)));
    const std::string named = pullclient::Request("$cam");
    const plat::SocketAddress bAddress = b.Address();
    PullStreamHandleRequest(reinterpret_cast<const uint8_t*>(named.data()), static_cast<int>(named.size()), bAddress.ip,
                            bAddress.port);
    // Then the client: the socket hands datagrams over in order, so all of
    // the above were handled first.
    a.SendRaw(Target(), Bytes(named));
    ASSERT_TRUE(Started());
    EXPECT_EQ(PullStartFlag.load(), 1);
    EXPECT_EQ(CountLines(log_, "New Pull Stream command received"), 1);
    EXPECT_TRUE(log_.Contains("Incorrect of empty login in Request XML"));
    EXPECT_TRUE(log_.Contains("Request received on   127.0.0.2:" + std::to_string(port_)));
    char address[22];
    int port = 0;
    ASSERT_TRUE(PullStreamGetClient(address, sizeof address, &port));
    EXPECT_STREQ(address, "127.0.0.10");
    EXPECT_EQ(port, a.Address().port);
    ASSERT_TRUE(PullStreamGetLocal(address, sizeof address, &port));
    EXPECT_STREQ(address, "127.0.0.2");
    EXPECT_EQ(port, port_);

    // While it runs: a second client's name and a "close" from another port
    // of the client's address change nothing; the client's "close" stops.
    b.SendRaw(Target(), Bytes(named));
    a2.SendRaw(Target(), Bytes(pullclient::Request("close")));
    a.SendRaw(Target(), Bytes(pullclient::Request("close")));
    ASSERT_TRUE(LineAppears("Pull Stop command received"));
    EXPECT_EQ(CountLines(log_, "Pull Stop command received"), 1);
    int lastFromClient = -1;
    for (int i = log_.Find(From(a.Address())); i >= 0; i = log_.Find(From(a.Address()), i + 1)) lastFromClient = i;
    EXPECT_GT(log_.Find("Pull Stop command received"), lastFromClient) << "stopped by an earlier request";
    EXPECT_GT(log_.Find(From(a2.Address())), 0);
    EXPECT_TRUE(Stopped());
    EXPECT_FALSE(PullStreamIsActive());
    EXPECT_FALSE(PullStreamGetClient(address, sizeof address, &port));
    EXPECT_EQ(CountLines(log_, "New Pull Stream command received"), 1);

    // A forwarded request that fills its whole record carries no terminator:
    // it is read by its length.
    StartMark = 0;
    a.SendRaw(Target(), Bytes(named));
    ASSERT_TRUE(Started());
    std::string full = pullclient::Request("close");
    const size_t at = full.find("<encrypted") + std::strlen("<encrypted");
    full.insert(at, " pad=\"" + std::string(kPullRecordBytes - full.size() - 7, 'p') + "\"");
    ASSERT_EQ(full.size(), static_cast<size_t>(kPullRecordBytes));
    PullStreamHandleRequest(reinterpret_cast<const uint8_t*>(full.data()), kPullRecordBytes, a.Address().ip,
                            a.Address().port);
    ASSERT_TRUE(WaitUntil([&] { return CountLines(log_, "Pull Stop command received") == 2; }));
    EXPECT_FALSE(log_.Contains("Bad request XML"));
}

struct SetupCase {
    const char* name;
    std::vector<const char*> args;
    int pullStream;
    int port;
    const char* drm;
    bool enabled;
    const char* line;
};

[[maybe_unused]] void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

// What the command line and the settings make of the module at creation.
TEST_F(PullStreamTest, CommandLineAndSettingsAtCreation) {
    const SetupCase cases[] = {
        {"pull 80 refused even with PullStream 1", {"-pull", "80"}, 1, 7000, "$cam", false,
         "Incorrect Port number for PullStream: 80"},
        {"pull without a number takes 7770", {"-pull"}, 0, 7000, "$cam", true, "PullStream enabled on Port #7770 DRM:$cam"},
        {"pull overrides PullStreamPort", {"-pull", "7100"}, 1, 7000, "$cam", true, "PullStream enabled on Port #7100"},
        {"PullStreamPort 1000 refused", {}, 1, 1000, "$cam", false, "Incorrect Port number for PullStream: 1000"},
        {"PullStreamPort 65536 refused", {}, 1, 65536, "$cam", false, "Incorrect Port number for PullStream: 65536"},
        {"PullStreamPort 1001 taken", {}, 1, 1001, "$cam", true, "PullStream enabled on Port #1001"},
        {"empty DRM takes Meta_Network1", {}, 1, 7000, "", true, "PullStream enabled on Port #7000 DRM:$feed"},
        {"PullStream 0 leaves it off", {}, 0, 7000, "$cam", false, nullptr},
    };
    profile_->SetString("Meta_Network1", "$feed");
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        profile_->SetInt("PullStream", c.pullStream);
        profile_->SetInt("PullStreamPort", c.port);
        profile_->SetString("PullStreamDRM", c.drm);
        std::vector<const char*> args = c.args;
        args.insert(args.begin(), "test");
        CommandLine line(static_cast<int>(args.size()), const_cast<char**>(args.data()));
        Module& m = PullStreamModule();
        EXPECT_EQ(m.ModuleCreate(profile_.Section(), &line), 0);
        EXPECT_EQ(PullStreamIsEnabled(), c.enabled ? 1 : 0);
        if (c.line) {
            EXPECT_TRUE(log_.Contains(c.line)) << (log_.Lines().empty() ? "" : log_.Lines().back());
        }
        if (!c.enabled) {
            EXPECT_FALSE(log_.Contains("enabled on Port"));
        }
        m.ModuleStopWait();
        EXPECT_FALSE(PullStreamIsEnabled());
    }
}

// A restart re-reads the settings: a new port moves the sockets, a new
// login replaces the built-in one (and is never logged), PullStream 0
// stops the worker.
TEST_F(PullStreamTest, RestartMovesThePortTakesTheLoginAndStops) {
    ASSERT_TRUE(Start());
    const int moved = FreePort();
    profile_->SetInt("PullStreamPort", moved);
    profile_->SetString("PullStreamLogin", "sitelogintexts");
    PullStreamModule().ModuleRestart();
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("Bound to 127.0.0.2:" + std::to_string(moved)); }));
    ASSERT_TRUE(WaitUntil([] { return PullStreamSocketCount() == 2; }));
    const plat::SocketAddress to{kInterface, static_cast<uint16_t>(moved)};
    Client a(kClientHost);
    a.SendRaw(to, Bytes(pullclient::Request("$cam")));  // the built-in login
    a.SendRaw(to, Bytes(pullclient::Request("$cam", "sitelogintexts")));
    ASSERT_TRUE(Started());
    EXPECT_TRUE(log_.Contains("Incorrect of empty login in Request XML"));
    for (const auto& l : log_.Lines()) {
        EXPECT_EQ(l.find("sitelogintexts"), std::string::npos) << l;
        EXPECT_EQ(l.find(PullDefaultLogin()), std::string::npos) << l;
    }

    profile_->SetInt("PullStream", 0);
    StopMark = 0;
    PullStreamModule().ModuleRestart();
    EXPECT_FALSE(PullStreamIsEnabled());
    EXPECT_EQ(PullStreamSocketCount(), 0);
    EXPECT_EQ(StopMark.load(), 1) << "the worker's end stops the pulled stream";
    EXPECT_FALSE(PullStreamIsActive());
}

// The whole hand-over through the send layer over plain UDP (0) and KOPL
// (1): the stream goes to the requesting client from the interface the
// request came in on; the client's repeats, forwarded by the layer, keep
// it; a second client and a "close" from another port do not; silence
// times it out; closing the layer gives the port back to the module.
class PullHandOver : public PullStreamTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        PullStreamTest::SetUp();
        nettest::UsePipelineInputs();
        ASSERT_EQ(NET_LayerInit(), 0);
        profile_->SetInt("UseMPUDP", GetParam());
        // A KOPL path can take a second to come up on a loaded machine.
        profile_->SetInt("PullStreamTimeout", 2);
        profile_->SetInt("EnableShaping", 0);
        profile_->SetInt("KoplWarmUp", 0);
        profile_->SetInt("ManualKOPL", 1);
        profile_->SetInt("MPUDP_ACK_TO", 150);
        profile_->SetInt("MPUDP_SND_TO", 400);
        SetTargetBitrateInEffect(4000);
        SetEncoderBufferTimeForTest(0.5);
        EnableNetworkSend = 1;
    }
    void TearDown() override {
        NET_LayerClose();
        EnableNetworkSend = 0;
        SetTargetBitrateInEffect(3000);
        PullStreamTest::TearDown();
    }
    void SendData(int i) {
        std::vector<uint8_t> p(200, static_cast<uint8_t>(i));
        ASSERT_EQ(SendPack(static_cast<uint32_t>(1000 + i), kKindData, p.data(), static_cast<int>(p.size())), 1);
    }
    template <class Peer>
    void Run(Peer& client) {
        ASSERT_TRUE(Start());
        const std::vector<uint8_t> named = Bytes(pullclient::Request("$cam"));
        client.SendRaw(Target(), named);
        ASSERT_TRUE(Started());
        ASSERT_EQ(PullStartFlag.load(), 1);
        // The main loop's scheduled start.
        ASSERT_TRUE(NET_LayerSetup(0, PullStartFlag.load()) && NET_LayerOpen());
        EXPECT_TRUE(log_.Contains("PullStream mode"));
        EXPECT_EQ(PullStreamSocketCount(), 0) << "the send layer owns the port";
        // The client repeats its request, as a decoder does, until the
        // stream has reached it and for longer than the time-out: repeats
        // arrive on the layer's socket (a KOPL path's once it is up) and
        // are forwarded, and they keep the stream.
        const std::string fromClient = From(client.Address());
        const auto began = std::chrono::steady_clock::now();
        auto since = [&] { return std::chrono::steady_clock::now() - began; };
        for (int i = 0; i < 100 && (client.Count() < 5 || since() < std::chrono::milliseconds(2500)); ++i) {
            client.SendRaw(Target(), named);
            plat::SleepMs(100);
            SendData(i);
            plat::SleepMs(100);
        }
        ASSERT_GE(client.Count(), 5u);
        EXPECT_TRUE(PullStreamIsActive());
        EXPECT_FALSE(log_.Contains("Stream Pull timedout"));
        EXPECT_GE(CountLines(log_, fromClient), 5) << "repeats were forwarded";
        EXPECT_EQ(CountLines(log_, "New Pull Stream command received"), 1) << "forwarded requests start nothing";

        // The client falls silent; another client and another port of the
        // client's address go on sending.
        Client other(kOtherHost), sibling(kClientHost);
        bool timedOut = false;
        for (int i = 0; i < 60 && !timedOut; ++i) {
            other.SendRaw(Target(), named);
            sibling.SendRaw(Target(), Bytes(pullclient::Request("close")));
            SendData(200 + i);
            timedOut = WaitUntil([&] { return log_.Contains("Stream Pull timedout"); }, 100);
        }
        ASSERT_TRUE(timedOut);
        EXPECT_FALSE(log_.Contains("Pull Stop command received"));
        EXPECT_GT(CountLines(log_, From(other.Address())), 0);
        unsigned long long elapsed = 0, limit = 0;
        const std::string line = log_.Lines()[static_cast<size_t>(log_.Find("Stream Pull timedout"))];
        ASSERT_EQ(std::sscanf(line.c_str() + line.find("timedout"), "timedout, %llu > %llu", &elapsed, &limit), 2) << line;
        EXPECT_EQ(limit, 2000u);
        EXPECT_GT(elapsed, 2000u);
        EXPECT_LT(elapsed, 4000u);
        EXPECT_TRUE(Stopped());
        EXPECT_FALSE(PullStreamIsActive());

        // The main loop's scheduled stop.
        NET_LayerClose();
        EXPECT_EQ(PullStreamSocketCount(), 2);
    }
};

class UdpClient : public NetTestReceiver {
public:
    UdpClient() : NetTestReceiver(kUdp, kClientHost) {}
    plat::SocketAddress Address() const { return {kClientHost, static_cast<uint16_t>(Port())}; }
};

TEST_P(PullHandOver, StartsKeepsAndTimesOut) {
    if (GetParam() == 0) {
        UdpClient client;
        Run(client);
        const auto got = client.Packets();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().header.kind, kKindMeta);
    } else {
        KoplTestPeer client(kClientHost);
        Run(client);
        // Every path of the pulled stream leaves from the request's
        // interface and the module's port.
        for (const auto& d : client.Datagrams())
            EXPECT_EQ(d.from, (plat::SocketAddress{kInterface, static_cast<uint16_t>(port_)}));
    }
}

INSTANTIATE_TEST_SUITE_P(UseMPUDP, PullHandOver, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("Kopl") : std::string("Udp"); });

}  // namespace

/*
 * Runs the control port server on real loopback sockets and checks how it frames requests, whom it
 * serves and how it stops. The fixture creates and starts the module on a free port, and each
 * request uses a connection of its own that the server closes after answering. Clients bind to
 * different loopback addresses to appear as the local machine or as another host. The last tests
 * need no running server: they check the access decision as a plain function and the settings read
 * at creation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "encoder/control/registered_keys.h"
#include "encoder/core/command_line.h"
#include "encoder/core/profile.h"
#include "encoder/net/net_layer.h"
#include "platform/net.h"
#include "platform/socket.h"
#include "tests/encoder/control/control_test_support.h"
#include "tests/support/log_capture.h"

namespace {

constexpr uint32_t kOtherHost = 0x7F000002u;  // 127.0.0.2, routed to lo

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SocketStartup();
        // The access mode is read when the module is created, so it has to be in the profile
        // before that.
        profile->SetInt("RemoteModePHP", 1);
        server.ListenOnAnyPortForTest();
        ASSERT_EQ(server.ModuleCreate(profile.Section(), nullptr), 0);
        ASSERT_EQ(server.ModuleStart(), 0);
        // The port is picked by the system, so it is read only once the server reports that it is
        // ready.
        ASSERT_TRUE(server.WaitPreparedForTest(10000));
        ASSERT_GT(server.Port(), 0);
    }
    void TearDown() override {
        // Ask the server to stop, wait until it has, and only then shut the socket layer down. One
        // test has already stopped the server by this point, so both calls have to bear being
        // repeated.
        server.ModuleStopEvent();
        server.ModuleStopWait();
        plat::SocketCleanup();
    }

    // Binding to `from` with port 0 sets the address the server sees as its peer and leaves the
    // port to the system.
    plat::Socket Connect(uint32_t from = plat::kLoopbackAddress) {
        plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
        EXPECT_TRUE(s.Valid());
        EXPECT_TRUE(plat::SocketBind(s, plat::SocketAddress{from, 0}));
        EXPECT_TRUE(plat::SocketConnect(
            s, plat::SocketAddress{plat::kLoopbackAddress, static_cast<uint16_t>(server.Port())}, 5000));
        return s;
    }
    // What the server sent before it closed the connection.
    static std::string ReadToClose(plat::Socket s) {
        std::string got;
        char buffer[8192];
        for (;;) {
            const long n = plat::SocketReceive(s, buffer, sizeof buffer, 10000);
            // A closed connection, an error and a timeout all end the loop, and what came before
            // is kept.
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        plat::SocketClose(s);
        return got;
    }
    std::string Ask(const std::string& request, uint32_t from = plat::kLoopbackAddress) {
        plat::Socket s = Connect(from);
        EXPECT_EQ(plat::SocketSendAll(s, request.data(), request.size(), 5000), static_cast<long>(request.size()));
        return ReadToClose(s);
    }

    // Declared before the server, so it is destroyed after it and the server's section stays valid
    // to the end.
    ScopedProfile profile;
    CPHPSender server;
};

TEST_F(ServerTest, RequestFramingTable) {
    // "get::port::" takes 11 characters, which makes the whole request 2046 bytes, the longest
    // that is served. One byte more gets no answer.
    const std::string served2046 = "get::port::" + std::string(2046 - 11, 'x');
    const std::string refused2047 = "get::port::" + std::string(2047 - 11, 'x');
    const struct {
        std::string request;
        const char* answer;
    } cases[] = {
        {"get::port", "result=1770"},
        {std::string("get::port\0", 10), "result=1770"},
        {served2046, "result=1770"},
        {refused2047, ""},
        {std::string(3000, 'g'), ""},
        {std::string("get::port\0\xff\xfe rest", 16), "result=1770"},
        {"get::\xff\xfe", "result=unknown"},
        {"get::nothing_here", "result=unknown"},
        {"set::systemname::<b>Studio</b> \x01\x1b[31m&x=1", "result=DONE"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(c.request), c.answer) << c.request.substr(0, 40);
    // The profile is opened again so that the answer comes from what was stored.
    ProfileReopen(0);
    // Control characters XML cannot hold come back as U+FFFD; markup is kept.
    EXPECT_EQ(Ask("get::systemname"), "result=<b>Studio</b> \xEF\xBF\xBD\xEF\xBF\xBD[31m&x=1");
    EXPECT_EQ(Ask("get::port"), "result=1770");
}

TEST_F(ServerTest, SplitRequestIsCutAtItsFirstSegment) {
    plat::Socket s = Connect();
    // What the first receive delivers is taken as the whole request, so "get::po" is looked up as
    // it stands and is not a known key. A client has to send its request in one piece.
    ASSERT_EQ(plat::SocketSendAll(s, "get::po", 7, 5000), 7);
    EXPECT_EQ(ReadToClose(s), "result=unknown");
    EXPECT_EQ(Ask("get::port"), "result=1770");
}

TEST_F(ServerTest, SilentPeerIsClosedWithoutAnAnswer) {
    plat::Socket s = Connect();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadToClose(s), "");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Only a lower limit is checked: the server has to give a quiet peer some time before it
    // closes.
    EXPECT_GE(waited, 2.5);
    EXPECT_EQ(Ask("get::port"), "result=1770");
}

TEST_F(ServerTest, PeerGoneBeforeTheAnswerLeavesTheServerRunning) {
    for (int i = 0; i < 3; ++i) {
        plat::Socket s = Connect();
        // A linger time of 0 makes the close send a reset, so the server's answer meets a
        // connection that no longer exists.
        ASSERT_TRUE(plat::SocketSetOption(s, plat::kSocketLinger, 0));
        ASSERT_EQ(plat::SocketSendAll(s, "getlog", 6, 5000), 6);
        plat::SocketClose(s);  // reset at once
    }
    EXPECT_EQ(Ask("get::port"), "result=1770");
}

TEST_F(ServerTest, OtherHostsByAccessMode) {
    // Mode 1: other hosts are refused; the decoder address is served.
    EXPECT_EQ(Ask("get::port", kOtherHost), "");
    profile->SetString("DecoderIP", "127.0.0.2");
    // Peers are compared with the destinations read here, so storing DecoderIP has to be followed
    // by this call.
    NET_ReadDestinations();
    ASSERT_STREQ(NET_GetTargetIP(0).text, "127.0.0.2");
    EXPECT_EQ(Ask("set::port::1771", kOtherHost), "result=DONE");
    server.SetAccessMode(2);
    EXPECT_EQ(Ask("get::port", kOtherHost), "result=1771");
    profile->SetString("DecoderIP", "127.0.0.9");
    NET_ReadDestinations();
    // Mode 2: read-only for other hosts.
    EXPECT_EQ(Ask("get::port", kOtherHost), "result=1771");
    EXPECT_EQ(Ask("set::port::1", kOtherHost), "result=unsupported");
    EXPECT_EQ(Ask("halt", kOtherHost), "result=unsupported");
    // Read-only is not the same as every "get": this one is refused to other hosts as well.
    EXPECT_EQ(Ask("get::record::x", kOtherHost), "result=unsupported");
    server.SetAccessMode(0);
    EXPECT_EQ(Ask("get::port", kOtherHost), "");
    server.SetAccessMode(2);
    // The new mode takes effect on the running server at once, while the local machine is still
    // served. The port is still 1771, as the attempt to set it to 1 was refused.
    EXPECT_EQ(Ask("set::RemoteModePHP::0"), "result=DONE");
    EXPECT_EQ(Ask("get::port", kOtherHost), "");
    EXPECT_EQ(Ask("get::port"), "result=1771");
}

TEST_F(ServerTest, StopWaitReturnsPromptlyFromAnIdleAccept) {
    const auto t0 = std::chrono::steady_clock::now();
    server.ModuleStopEvent();
    server.ModuleStopWait();
    // The server is waiting for a connection that never comes, so the stop has to wake it.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
    EXPECT_FALSE(server.Running());
}

TEST(PeerFilterTest, AccessByModeAndAddress) {
    const uint32_t local = plat::kLoopbackAddress, decoder = 0x0A000005u, other = 0x0A000009u;
    const struct {
        int mode;
        uint32_t peer;
        PhpPeerAccess access;
    } cases[] = {
        {0, local, PhpPeerAccess::kFull},     {0, decoder, PhpPeerAccess::kRefused},
        {0, other, PhpPeerAccess::kRefused},  {1, decoder, PhpPeerAccess::kFull},
        {1, other, PhpPeerAccess::kRefused},  {2, decoder, PhpPeerAccess::kFull},
        {2, other, PhpPeerAccess::kReadOnly}, {3, other, PhpPeerAccess::kFull},
        {7, decoder, PhpPeerAccess::kRefused}, {-1, local, PhpPeerAccess::kFull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhpDecidePeer(c.mode, c.peer, "10.0.0.1", "10.0.0.5"), c.access) << c.mode << " " << c.peer;
}

TEST(PhpModuleTest, DisabledByOptionFreesThePortAndRefusesKeys) {
    LogCapture log;
    ScopedProfile profile;
    CPHPSender server;
    char program[] = "Brannock", option[] = "-nophp";
    char* argv[] = {program, option};
    CommandLine line(2, argv);
    // Being switched off is not an error: creation succeeds, but the port is 0 and the start that
    // follows does nothing.
    ASSERT_EQ(server.ModuleCreate(profile.Section(), &line), 0);
    EXPECT_TRUE(log.Contains("PHP Module disabled"));
    EXPECT_EQ(server.Port(), 0);
    server.ModuleStart();
    EXPECT_FALSE(server.Running());
    struct Nobody : ControlKeyHandler {
        bool HandleGet(int, const char*, ControlReply*) override { return false; }
        bool HandleSet(int, const char*, ControlReply*) override { return false; }
    } handler;
    // Refused because there is no port, so no pointer to this local handler is kept.
    EXPECT_FALSE(PhpRegisterKey("videomonitor", 1, &handler));
}

TEST(PhpModuleTest, ReadsItsSettings) {
    LogCapture log;
    ScopedProfile profile;
    profile->SetInt("PHPENCODER", 1900);
    profile->SetInt("EnableDebugPHP", 1);
    CPHPSender server;
    ASSERT_EQ(server.ModuleCreate(profile.Section(), nullptr), 0);
    EXPECT_EQ(server.Port(), 1900);
    // This test stores no access mode, so 1 is what the module uses by default.
    EXPECT_EQ(server.AccessMode(), 1);
    EXPECT_TRUE(server.Debug());
    EXPECT_TRUE(log.Contains("PHP subsystem Initialized, port # 1900 Access=1 Debug=1"));
    // The module was created but never started or stopped here, so the port for registered keys is
    // cleared by hand.
    PhpKeysSetPort(0);
}

}  // namespace

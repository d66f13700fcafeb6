// The content-mapping listeners on loopback ports the system chooses: the
// port-81 form answers "GET /api/GetProfileInfo" with the stored file,
// everything else is logged and closed; and their life under DolbyInfoReset.
#include <gtest/gtest.h>

#include <string>

#include "encoder/output/dolby_emulation.h"
#include "encoder/output/dolby_metadata.h"
#include "platform/socket.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/temp_dir.h"

namespace {

// Sends the request and reads until the listener closes the connection.
std::string Ask(uint16_t port, const std::string& request) {
    plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
    EXPECT_TRUE(plat::SocketConnect(s, plat::SocketAddress{plat::kLoopbackAddress, port}, 5000));
    EXPECT_EQ(plat::SocketSendAll(s, request.data(), request.size(), 5000), static_cast<long>(request.size()));
    std::string got;
    char buffer[4096];
    for (;;) {
        const long n = plat::SocketReceive(s, buffer, sizeof buffer, 5000);
        // Zero means the listener has closed, a negative value an error or the 5 second limit. All
        // of these end the loop, so an empty result means that no answer came.
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    plat::SocketClose(s);
    return got;
}

// The loopback binding and the answer paths are process-wide settings and have to be in place
// before a listener is made. A listener that is local to a test body is destroyed before TearDown
// puts them back.
class DolbyEmulationTest : public ::testing::Test {
protected:
    void SetUp() override {
        CCMUSenderBindLoopbackForTest(true);
        // The stored file is the whole HTTP response, headers included, and is sent as it stands.
        // Content-Length 13 is the length of the JSON text after the blank line.
        answer_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n{\"profile\":1}";
        dir_.Write("GetProfileInfo", answer_);
        // The second path names a file that is not written, so the answer can come from the first
        // one only.
        CCMUSenderSetAnswerPathsForTest(dir_.File("GetProfileInfo").c_str(), dir_.File("none").c_str());
    }
    void TearDown() override {
        DolbyInfoReset(0);
        CCMUSenderBindLoopbackForTest(false);
        CCMUSenderSetAnswerPathsForTest(nullptr, nullptr);
    }
    TempDir dir_;
    std::string answer_;
    ScopedProfile profile_;
    LogCapture log_;
};

TEST_F(DolbyEmulationTest, PortEightyOneAnswersTheProfileRequestOnly) {
    CCMUSender listener(81);
    // The listener works on its own thread; its port can be asked for once it is listening. The 81
    // selects the behaviour and is not the port that gets bound.
    ASSERT_TRUE(listener.WaitListeningForTest(5000));
    const uint16_t port = listener.BoundPortForTest();
    ASSERT_NE(port, 0);
    EXPECT_EQ(listener.AnswerSize(), static_cast<int>(answer_.size()));
    const struct {
        std::string request;
        bool answered;
    } cases[] = {
        {"GET /api/GetProfileInfo HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"GET /api/GetProfileInfoAndMore", true},  // the first 23 characters decide
        {"GET /api/GetProfile HTTP/1.1\r\n\r\n", false},
        {"POST /api/GetProfileInfo", false},
        {"GET /api/GetProfileInfo" + std::string(2100, 'x'), false},  // 2048 bytes or more: dropped
    };
    for (const auto& c : cases) {
        // Each case uses a new connection to the same listener, so a refused request must not stop
        // it from serving the next. The message is cut to 40 characters because the last request
        // has 2123.
        EXPECT_EQ(Ask(port, c.request), c.answered ? answer_ : std::string()) << c.request.substr(0, 40);
    }
    EXPECT_TRUE(log_.Contains("Dolby message(p:81 sz:"));
    EXPECT_TRUE(log_.Contains("answer: HTTP/1.1 200 OK"));
}

TEST_F(DolbyEmulationTest, WithoutTheFileNothingIsAnswered) {
    CCMUSenderSetAnswerPathsForTest(dir_.File("absent").c_str(), dir_.File("absent too").c_str());
    CCMUSender listener(81);
    ASSERT_TRUE(listener.WaitListeningForTest(5000));
    EXPECT_EQ(listener.AnswerSize(), 0);
    EXPECT_EQ(Ask(listener.BoundPortForTest(), "GET /api/GetProfileInfo HTTP/1.1\r\n\r\n"), "");
    // The request is logged although nothing is sent back. Its 36 bytes are 23 for the method and
    // path, 9 for the space and version, and 4 for the line ends.
    EXPECT_TRUE(log_.Contains("Dolby message(p:81 sz:36) GET /api/GetProfileInfo"));
}

TEST_F(DolbyEmulationTest, TheResetMakesAndEndsBothListeners) {
    EXPECT_EQ(DolbyListenerForTest(1205), nullptr);
    DolbyInfoReset(2);
    CCMUSender* a = DolbyListenerForTest(1205);
    CCMUSender* b = DolbyListenerForTest(81);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(a->WaitListeningForTest(5000));
    ASSERT_TRUE(b->WaitListeningForTest(5000));
    // Port 1205 never has an answer.
    EXPECT_EQ(Ask(a->BoundPortForTest(), "GET /api/GetProfileInfo"), "");
    EXPECT_EQ(Ask(b->BoundPortForTest(), "GET /api/GetProfileInfo"), answer_);
    DolbyInfoReset(2);
    // The same pointer shows that a repeated reset with 2 does not replace a running listener.
    EXPECT_EQ(DolbyListenerForTest(1205), a);  // kept
    DolbyInfoReset(3);
    // From here on a and b point to destroyed objects and must not be used.
    EXPECT_EQ(DolbyListenerForTest(1205), nullptr);
    EXPECT_EQ(DolbyListenerForTest(81), nullptr);
    EXPECT_TRUE(log_.Contains("CCMUSender::ThreadFunc END"));
    EXPECT_TRUE(log_.Contains("~CCMUSender"));
}

TEST_F(DolbyEmulationTest, PortZeroStartsNoListenerAndABadProbeAddressSendsNothing) {
    CCMUSender none(0);
    // With a limit of 0 the call reports the state at once and does not wait.
    EXPECT_FALSE(none.WaitListeningForTest(0));
    EXPECT_EQ(DolbySendProbe("not an address", "5000"), -1);
    EXPECT_EQ(DolbySendProbe(nullptr, "5000"), -1);
}

}  // namespace

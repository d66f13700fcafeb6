// The scripted decoder peer the decoder-mode pages are tested against:
// its store, the IP mode that a restart makes current, the restart wait,
// and the scripted answers.
#include "tests/support/fake_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "control-program/shell/control_port_client.h"

namespace {

// Sends requests to a FakeDecoder through SendEncCmd, the way the pages do, and checks that the
// fake behaves like a small stateful decoder. Sets change a store that later gets read, a restart
// puts a new IP mode into effect, and scripted answers can stand in front of the store. Each test
// has its own decoder, but within a test the order of requests matters because state carries over.
class FakeDecoderPeer : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SocketsStart(), 0); }
    void TearDown() override { SocketsStop(); }
    // The value after "result=", as the pages read it.
    std::string Ask(const std::string& request) {
        char reply[3000] = {};
        // The 0, 1 before the buffer ask for the value alone. The picture request further down
        // passes 1, 0 and gets the bytes as sent.
        const int n = SendEncCmd(request.c_str(), "127.0.0.1", decoder_.Port(), 0, 1, reply, sizeof reply);
        // Keeps a failed call apart from an empty answer, which comes back as "".
        return n < 0 ? "<failed>" : std::string(reply);
    }
    FakeDecoder decoder_;
};

TEST_F(FakeDecoderPeer, SetWritesWhatGetReads) {
    const struct {
        const char* set;
        const char* get;
        const char* value;
    } cases[] = {
        {"set::network::autojitter::ON", "get::network::autojitter", "ON"},
        {"set::IpLiveConn::127.0.0.1::1770::us%3Aer::pw::rep::drm::prod", "get::IpLiveConn",
         "127.0.0.1::1770::us%3Aer::pw::rep::drm::prod"},
        {"set::LUT_1d_file::", "get::LUT_1d_file", ""},
        {"set::ForceMasterMin::0.01", "get::ForceMasterMin", "0.01"},
        {"set::action::5306", "get::action::4036", "5"},
        {"set::action::5303", "get::action::4036", "60"},
        {"set::NewKey::7", "get::NewKey", "7"},
    };
    // Values come back as written, so "us%3Aer" stays encoded. The two action rows read another
    // key than they set: 5306 makes "action::4036" read "5", and 5303 makes it "60".
    for (const auto& c : cases) {
        EXPECT_EQ(Ask(c.set), "DONE") << c.set;
        EXPECT_EQ(Ask(c.get), c.value) << c.get;
    }
    // A key that was never set is answered with a word, not with silence. "NewKey" above shows
    // that a set creates its key.
    EXPECT_EQ(Ask("get::NoSuchKey"), "unknown");
    EXPECT_EQ(Ask("get::INFO::VIDEO"), decoder_.Value("INFO::VIDEO"));
    EXPECT_EQ(decoder_.Requests().front(), "set::network::autojitter::ON");
}

TEST_F(FakeDecoderPeer, IpModeChangesAtTheRestartAndTheRestartWaitEnds) {
    EXPECT_EQ(Ask("get::IpMode"), "1");
    EXPECT_EQ(Ask("set::IpMode::4"), "DONE");
    // The set was answered with "DONE", yet the old mode is still reported until the restart.
    EXPECT_EQ(Ask("get::IpMode"), "1");
    Ask("restart");
    EXPECT_EQ(Ask("get::IpMode"), "4");
    EXPECT_EQ(Ask("isrestarting"), "1");
    EXPECT_EQ(Ask("isrestarting"), "1");
    // After a restart the fake says "1" twice and then "0", so a page has to ask three times to
    // see the wait end.
    EXPECT_EQ(Ask("isrestarting"), "0");
    EXPECT_EQ(decoder_.Restarts(), 1);
    EXPECT_EQ(decoder_.IpMode(), 4);
}

TEST_F(FakeDecoderPeer, ScriptedAnswersPicturesAndDownTimes) {
    // The last argument limits the scripted answer to one use. The second request gets the stored
    // mode again.
    decoder_.Script("get::IpMode", FakeReply::Answer("result=abc"), 1);
    EXPECT_EQ(Ask("get::IpMode"), "abc");
    EXPECT_EQ(Ask("get::IpMode"), "1");

    char raw[4096] = {};
    const int n = SendEncCmd("getjpg", "127.0.0.1", decoder_.Port(), 1, 0, raw, sizeof raw);
    ASSERT_EQ(n, static_cast<int>(FakeDecoder::Jpeg().size()));
    // The cast is needed because char may be signed, and the byte 0xff would then compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0xff);
    EXPECT_EQ(FakeDecoder::Bmp().substr(0, 2), "BM");

    decoder_.AnswerEverything(FakeReply::CloseWithoutAnswer());
    // A connection closed without an answer is not a failed call: the result is not negative and
    // the text is empty.
    EXPECT_EQ(Ask("get::IpMode"), "");
    // A scripted set still writes the store.
    decoder_.AnswerEverything(std::nullopt);
    decoder_.Script("set::jitter::5", FakeReply::CloseWithoutAnswer());
    Ask("set::jitter::5");
    EXPECT_EQ(decoder_.Value("jitter"), "5");
}

}  // namespace

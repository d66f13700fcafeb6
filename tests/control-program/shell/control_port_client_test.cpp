// The control-port client against a scripted peer on the loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "control-program/shell/control_port_client.h"
#include "platform/net.h"
#include "tests/support/fake_control_port.h"

namespace {

// Calls ControlPortClient against a scripted peer on the loopback and checks the returned count,
// the reply text and the bytes around it. The fixture starts the socket library before each test
// and stops it afterwards. Its Ask helper wraps a call in a buffer larger than the client is told,
// so that a write past the capacity shows up. Two tests at file level need no peer: one covers the
// process-wide encoder address, the other hands answers to HandOnAnswer directly.
class ControlPortClientTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SocketsStart(), 0); }
    void TearDown() override { SocketsStop(); }

    // One call into a buffer of size bytes, filled with a sentinel first.
    struct Call {
        int result;
        std::string reply;  // up to the terminating zero the client wrote
        bool terminated;
        bool untouchedAfter;  // nothing written behind the zero
    };
    static Call Ask(const FakeControlPort& peer, const char* command, int size, int mode) {
        // The client is told size, but the buffer has 16 more bytes. An overrun lands in memory
        // the test owns and can be seen there.
        std::vector<char> buffer(static_cast<size_t>(size) + 16, '\x5A');
        Call c;
        c.result = ControlPortClient(command, "127.0.0.1", peer.Port(), buffer.data(), size, mode);
        // A failed call returns a negative number, which counts as length 0 here. The terminator
        // is then expected at the very start of the buffer.
        const size_t end = c.result > 0 ? static_cast<size_t>(c.result) : 0;
        c.reply.assign(buffer.data(), end);
        // The buffer was filled with 0x5A, so a zero at this place was written by the call.
        c.terminated = buffer[end] == '\0';
        c.untouchedAfter = true;
        // Checks from size onwards. Bytes between the terminating zero and size are not looked at
        // and may change.
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
            if (buffer[i] != '\x5A') c.untouchedAfter = false;
        return c;
    }
};

TEST_F(ControlPortClientTest, PauseCommandsAreNotSent) {
    FakeControlPort peer(FakeControlPort::ByRequest({}, FakeReply::Answer("result=1")));
    // The old text shows that a pause clears the reply although no answer arrives.
    char reply[32] = "stale";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ControlPortClient("msleep:250", "127.0.0.1", peer.Port(), reply, sizeof reply, kOnlyResult), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_STREQ(reply, "");
    // Checked before the next two calls, because those do connect.
    EXPECT_EQ(peer.Connections(), 0);
    // A pause needs a positive number. "msleep:-5" and "msleep:0" go to the peer like any other
    // command, and the 1 returned is the length of its answer "1", not a time.
    EXPECT_EQ(ControlPortClient("msleep:-5", "127.0.0.1", peer.Port(), reply, sizeof reply, kOnlyResult), 1);
    EXPECT_EQ(ControlPortClient("msleep:0", "127.0.0.1", peer.Port(), reply, sizeof reply, kOnlyResult), 1);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].text, "msleep:-5");
    EXPECT_EQ(requests[1].text, "msleep:0");
}

TEST_F(ControlPortClientTest, AnswersAreHandedOnByMode) {
    const std::string big(1000000, 'b');
    const std::string hundred(100, 'h');
    FakeControlPort peer(FakeControlPort::ByRequest(
        {{"pairs", FakeReply::Answer("name=a&result=17")},
         {"two", FakeReply::Answer("result=1&result=2")},
         {"tail", FakeReply::Answer("result=5&x=1")},
         {"none", FakeReply::Answer("plain text")},
         {"hundred", FakeReply::Answer(hundred)},
         {"late", FakeReply::Answer(std::string(45, 'x') + "result=9")},
         {"big", FakeReply::Answer(big)},
         {"zeros", FakeReply::Answer(std::string("a\0b\xff\0", 5))}},
        FakeReply::Answer("result=1")));
    // With kOnlyResult the value starts after the last "result=" and runs to the end of the
    // answer: "result=1&result=2" gives "2", and "result=5&x=1" gives "5&x=1". Without that marker
    // the whole text is handed on. kRawCopy wins when both modes are set.
    struct Case {
        const char* command;
        int mode;
        // One byte of the capacity is kept for the terminating zero, so 40 gives at most 39. The
        // raw copy has a further limit: the 1,000,000-byte answer stops at 819,199 although the
        // buffer could hold more.
        int size;
        int result;
        // A std::string with an explicit length, because the "zeros" rows contain zero bytes and a
        // C string would end at the first one.
        std::string reply;
    } cases[] = {
        {"pairs", kOnlyResult, 300, 2, "17"},
        {"two", kOnlyResult, 300, 1, "2"},
        {"tail", kOnlyResult, 300, 5, "5&x=1"},
        {"none", kOnlyResult, 300, 10, "plain text"},
        {"pairs", 0, 300, 16, "name=a&result=17"},
        {"hundred", 0, 40, 39, std::string(39, 'h')},
        // Cut to the capacity first, then searched: "result=" is gone.
        {"late", kOnlyResult, 40, 39, std::string(39, 'x')},
        {"big", kRawCopy, 1048576, 819199, std::string(819199, 'b')},
        {"big", 0, DefaultReplyBuffer::kSize, DefaultReplyBuffer::kSize - 1, std::string(DefaultReplyBuffer::kSize - 1, 'b')},
        {"zeros", kRawCopy, 300, 5, std::string("a\0b\xff\0", 5)},
        {"zeros", kRawCopy | kOnlyResult, 300, 5, std::string("a\0b\xff\0", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " mode " + std::to_string(c.mode));
        const Call call = Ask(peer, c.command, c.size, c.mode);
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.reply, c.reply);
        EXPECT_TRUE(call.terminated);
        EXPECT_TRUE(call.untouchedAfter);
    }
}

TEST_F(ControlPortClientTest, PeerSeesExactlyTheCommandsBytes) {
    FakeControlPort peer(FakeControlPort::ByRequest({}, FakeReply::Answer("result=DONE")));
    const std::string command = "set::Meta_Slug::" + std::string(1500, 's');
    char reply[64];
    EXPECT_EQ(ControlPortClient(command.c_str(), "127.0.0.1", peer.Port(), reply, sizeof reply, kOnlyResult), 4);
    EXPECT_STREQ(reply, "DONE");
    ASSERT_EQ(peer.Requests().size(), 1u);
    // The name part has 16 characters and the value 1500, so the command has 1516. The peer has to
    // record all of them unchanged, which a fixed small request buffer or one partial send would
    // not achieve.
    EXPECT_EQ(peer.Requests()[0].text, command);
}

TEST_F(ControlPortClientTest, NoListenerFailsAndLeavesTheReplyEmpty) {
    int port = 0;
    {
        // The peer lives only inside this block. Its port number is kept, and afterwards nothing
        // listens there.
        FakeControlPort gone(FakeControlPort::ByRequest({}, FakeReply::Answer("")));
        port = gone.Port();
    }
    char reply[16] = "stale";
    // A failed connection gives -1, unlike a silent peer, which gives 0. The reply is cleared in
    // both cases, so a caller never reads its old content as an answer.
    EXPECT_EQ(ControlPortClient("get::port", "127.0.0.1", port, reply, sizeof reply, kOnlyResult), -1);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(ControlPortClient("get::port", "not an address", port, reply, sizeof reply, kOnlyResult), -1);
}

TEST_F(ControlPortClientTest, ASilentPeerEndsTheCallAfterThreeWaits) {
    FakeControlPort peer(FakeControlPort::ByRequest({}, FakeReply::Silence()));
    char reply[16] = "stale";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ControlPortClient("get::port", "127.0.0.1", peer.Port(), reply, sizeof reply, kOnlyResult), 0);
    // Only a lower bound is checked, so a slow machine does not fail the test. A caller on a
    // window's own thread would be blocked for at least this long.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2400));
    EXPECT_STREQ(reply, "");
}

TEST_F(ControlPortClientTest, AResetMidAnswerKeepsTheBytesBeforeIt) {
    FakeControlPort peer(FakeControlPort::ByRequest({}, FakeReply::ResetAfter("result=77")));
    char reply[64];
    testing::internal::CaptureStderr();
    const int n = ControlPortClient("get::x", "127.0.0.1", peer.Port(), reply, sizeof reply, kOnlyResult);
    const std::string err = testing::internal::GetCapturedStderr();
    // The 2 is the length of "77", just as after a complete answer. The reset appears only in the
    // text on stderr, so a caller cannot learn from the result that the answer was cut off.
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(reply, "77");
    EXPECT_NE(err.find("WSARecv() failed with error "), std::string::npos) << err;
}

TEST_F(ControlPortClientTest, NoReplyBufferPrintsUnlessQuiet) {
    FakeControlPort peer(FakeControlPort::ByRequest({}, FakeReply::Answer("a=1&result=printed")));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ControlPortClient("get::x", "127.0.0.1", peer.Port(), nullptr, 0, kOnlyResult), 0);
    EXPECT_EQ(ControlPortClient("get::x", "127.0.0.1", peer.Port(), nullptr, 0, kOnlyResult | kQuiet), 0);
    EXPECT_EQ(ControlPortClient("get::x", "127.0.0.1", peer.Port(), nullptr, 0, kRawCopy | kQuiet), 0);
    // The first call prints the value alone, "printed". The second prints nothing. The third
    // prints the whole answer, because kQuiet does not silence kRawCopy. All three return 0, as no
    // bytes went into a buffer.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "printeda=1&result=printed");
    // A buffer of size 0 is never written.
    char untouched = 'u';
    EXPECT_EQ(ControlPortClient("get::x", "127.0.0.1", peer.Port(), &untouched, 0, kOnlyResult | kQuiet), 0);
    EXPECT_EQ(untouched, 'u');
}

TEST(ControlPortAddress, LongAddressesAreRefused) {
    // Expects the process defaults, so tests that change the address or port have to put them back
    // when they end.
    EXPECT_STREQ(EncoderAddress(), "127.0.0.1");
    EXPECT_EQ(EncoderPort(), 1802);
    const std::string longest(99, '1');
    EXPECT_TRUE(SetEncoderAddress(longest.c_str()));
    EXPECT_EQ(EncoderAddress(), longest);
    testing::internal::CaptureStderr();
    // 99 characters are the longest address accepted and 100 are refused. A refusal changes
    // nothing: the earlier address stays in force, it is not cut or cleared.
    EXPECT_FALSE(SetEncoderAddress(std::string(100, '2').c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
    EXPECT_EQ(EncoderAddress(), longest);
    EXPECT_TRUE(SetEncoderAddress("127.0.0.1"));
}

// Outside input from the peer: every case gets its result within the
// capacity, and the next ordinary request still works.
TEST_F(ControlPortClientTest, BadAnswersStayWithinTheBuffer) {
    // Builds "result=0&result=1" and so on up to "&result=999". The value after the last marker is
    // expected, so the reply is "999".
    std::string pairs;
    for (int i = 0; i < 1000; ++i) pairs += (i ? "&result=" : "result=") + std::to_string(i);
    // Splits the answer into eleven pieces of one character. The marker "result=" is itself spread
    // over seven of them, so it can be found only after the pieces are joined.
    std::vector<std::string> singleBytes;
    const std::string trickle = "result=4711";
    for (char ch : trickle) singleBytes.emplace_back(1, ch);
    // "closed" and "gone" have no entry of their own. Their cases are set up by closing the
    // connection before the request is read.
    FakeControlPort peer(FakeControlPort::ByRequest(
        {{"get::port", FakeReply::Answer("result=1802")},
         {"big", FakeReply::Answer(std::string(900000, 'z'))},
         {"trickle", FakeReply::Pieces(singleBytes, std::vector<int>(singleBytes.size(), 30))},
         {"silence", FakeReply::Silence()},
         {"reset", FakeReply::ResetAfter("result=abc")},
         {"bytes", FakeReply::Answer(std::string("result=\0\xff\xff\0", 11))},
         {"pairs", FakeReply::Answer(pairs)},
         {"empty", FakeReply::Answer("result=")}},
        FakeReply::CloseWithoutAnswer()));
    struct Case {
        const char* name;
        const char* command;
        int mode;
        // The 10-byte row cuts the answer to nine bytes before the search. "result=" takes seven
        // of them, which leaves a zero and one 0xFF as a reply of length 2.
        int size;
        int closeFirst;  // 0, 1 close before reading, 2 reset before reading
        std::optional<std::string> reply;  // nullopt: only bounds are checked
    } cases[] = {
        {"900,000 bytes", "big", 0, 300, 0, std::string(299, 'z')},
        {"900,000 bytes raw", "big", kRawCopy, 1048576, 0, std::string(819199, 'z')},
        {"single-byte pieces", "trickle", kOnlyResult, 300, 0, std::string("4711")},
        {"silence", "silence", kOnlyResult, 300, 0, std::string()},
        {"reset mid-answer", "reset", kOnlyResult, 300, 0, std::string("abc")},
        {"zero and 0xFF bytes", "bytes", kOnlyResult, 300, 0, std::string("\0\xff\xff\0", 4)},
        {"zero and 0xFF bytes, small", "bytes", kOnlyResult, 10, 0, std::string("\0\xff", 2)},
        {"close before the request is read", "closed", kOnlyResult, 300, 1, std::string()},
        {"peer gone before the send", "gone", kOnlyResult, 300, 2, std::nullopt},
        {"a thousand pairs", "pairs", kOnlyResult, 163840, 0, std::string("999")},
        {"result= alone", "empty", kOnlyResult, 300, 0, std::string()},
        {"one-byte buffer", "pairs", 0, 1, 0, std::string()},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the call it is meant for. It covers one connection, so the
        // "get::port" request at the end of the round is answered normally.
        if (c.closeFirst) peer.CloseNextBeforeRead(c.closeFirst == 2);
        const Call call = Ask(peer, c.command, c.size, c.mode);
        EXPECT_LE(call.result, c.size - 1);
        EXPECT_TRUE(call.terminated);
        EXPECT_TRUE(call.untouchedAfter);
        if (c.reply) {
            // Compared by size and not as a C string, since a reply may contain zero bytes.
            EXPECT_EQ(call.result, static_cast<int>(c.reply->size()));
            EXPECT_EQ(call.reply, *c.reply);
        } else {
            // Accepts 0 as well as a negative result, but the reply has to be empty either way.
            EXPECT_LE(call.result, 0);
            EXPECT_EQ(call.reply, "");
        }
        const Call next = Ask(peer, "get::port", 300, kOnlyResult);
        EXPECT_EQ(next.reply, "1802");
    }
    // Ends the capture begun before the loop. GoogleTest allows one stderr capture at a time, so a
    // later test could not start its own.
    testing::internal::GetCapturedStderr();
}

TEST(ControlAnswerHandOn, NeverWritesPastTheReply) {
    const std::string answer = "x=1&result=12345";
    // Size 0 goes with a null pointer, 1 has room for the zero alone, 2 and 5 cut the 16-byte
    // answer, and 40 holds all of it.
    for (int size : {0, 1, 2, 5, 40}) {
        for (int mode : {0, int(kRawCopy), int(kOnlyResult), kOnlyResult | kQuiet}) {
            std::vector<char> buffer(static_cast<size_t>(size) + 8, '\x5A');
            testing::internal::CaptureStdout();
            // kQuiet is added to each mode, but a raw copy without a buffer prints all the same.
            // The stdout capture around the call keeps that out of the test's output.
            const int n = HandOnAnswer(answer.data(), answer.size(), mode | kQuiet, size ? buffer.data() : nullptr, size);
            testing::internal::GetCapturedStdout();
            EXPECT_LE(n, size > 0 ? size - 1 : 0);
            for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x5A');
            if (size > 0) {
                EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
            }
        }
    }
}

}  // namespace

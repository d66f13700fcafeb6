// The bandwidth exchange: the reply reader, the probe schedule with the
// probe replaced by a recorder, and real probes against a fake decoder on
// its own loopback address at port 2060.
#include "encoder/net/bandwidth_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "encoder/net/abn_state.h"
#include "encoder/net/xml_request.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

// The attribute text follows the element name directly, so it must bring its own leading space; an
// empty string gives a reply element without a figure.
std::string Reply(const std::string& attributes) {
    return std::string(kXmlEnvelopeStart) + "<reply" + attributes + " /></body>";
}

// A readable reply gives its figure held within 0 to 2147483647, so a missing or negative kbps
// reads as 0. The value -1 is kept for bytes that are no reply at all: no declaration, a
// declaration cut short, or no complete element.
TEST(BandwidthReply, FigureOrNotAReply) {
    const std::string prefix = kXmlEnvelopeStart;
    struct Case {
        std::string bytes;
        int kbps;
    } cases[] = {
        {Reply(" kbps=\"3000\""), 3000},
        {Reply(""), 0},
        {Reply(" kbps=\"-7\""), 0},
        {Reply(" kbps=\"99999999999\""), 2147483647},
        {"<body><reply kbps=\"5\"/></body>", -1},  // no declaration
        {prefix.substr(0, 15), -1},
        {prefix + "no element at all", -1},
        {std::string(Reply(" kbps=\"12\"")).insert(60, 1, '\0'), -1},  // the text ends at the NUL, inside the element
    };
    for (const auto& c : cases)
        EXPECT_EQ(BandwidthReplyKbps(c.bytes.data(), c.bytes.size()), c.kbps) << c.bytes;
}

// Probes replaced by a recorder on a clock each probe moves on.
std::atomic<uint32_t> fakeNow{5000};
// Rates in the order they were offered. Its size also selects the next answer, so clearing it
// restarts the answers from the first.
std::vector<int> offered;
// Must hold at least one entry when a probe runs, because the last one is repeated once the list
// is used up.
std::vector<int> answers;
// Milliseconds the clock moves per probe; 0 moves it by the probe's own length.
uint32_t advance = 0;
uint32_t Now() { return fakeNow.load(); }
int Recorder(const NetDestination& peer, int rate, int, int ms) {
    EXPECT_EQ(peer.ip, 0x7F000042u);
    offered.push_back(rate);
    fakeNow += advance ? advance : static_cast<uint32_t>(ms);
    const size_t i = offered.size() - 1;
    return answers[i < answers.size() ? i : answers.size() - 1];
}

class BandwidthScheduleTest : public ::testing::Test {
protected:
    // Tests also call this directly between cases, to put the clock, the recorded offers and the
    // control back to their starting values within one test body.
    void SetUp() override {
        fakeNow = 5000;
        offered.clear();
        advance = 0;
        AbnState().control = 0;
        AbnState().bitrate = 0;
        AbnSeam seam;
        seam.nowMs = &Now;
        AbnSetSeamForTest(&seam);
        BandwidthSetProbeForTest(&Recorder);
    }
    // The hooks outlive the fixture object, and the probe tests further down need the real probe
    // and clock.
    void TearDown() override {
        AbnSetSeamForTest(nullptr);
        BandwidthSetProbeForTest(nullptr);
    }
    ScopedProfile profile_;
    LogCapture log_;
};

// In the first case the answers 500 and 900 make the next offers 1000 and 1800, while 2000 would
// make 4000 and is held at the 3000 ceiling. The result is the mean of the answers: (500 + 900 +
// 2000 + 2000) / 4 = 1350. In the last case the clock reads 6, 12 and 18 s after the three probes;
// the failures at 6 and 18 s lie 12 s apart, so the result is -1 in spite of the 400 between them.
TEST_F(BandwidthScheduleTest, OfferDoublesTheAnswerUpToTheCeilingAndBudgetEndsTheTest) {
    struct Case {
        int abnTime, probes, probeMs;
        std::vector<int> answers;
        uint32_t advance;
        std::vector<int> offered;
        int result;
    } cases[] = {
        {60, 4, 2000, {500, 900, 2000, 2000}, 0, {3000, 1000, 1800, 3000}, 1350},
        {60, 4, 60000, {700}, 0, {3000}, 700},             // the budget is spent after one
        {60, 5, 2000, {-1}, 100, std::vector<int>(11, 3000), -1},  // more than 10 failures in a row
        {60, 5, 2000, {-1}, 12000, {3000}, -1},            // a failure 12 s after the start
        // a failure 12 s after the one before ends it, figures or not
        {60, 5, 2000, {-1, 400, -1, 400}, 6000, {3000, 3000, 800}, -1},
    };
    for (const auto& c : cases) {
        SetUp();
        profile_->SetInt("ABN_TIME", c.abnTime);
        answers = c.answers;
        advance = c.advance;
        EXPECT_EQ(BandwidthTest("127.0.0.66", 3000, c.probes, 1024, c.probeMs, 0, 1.0f, 0, nullptr), c.result)
            << c.probeMs << " " << c.answers[0];
        EXPECT_EQ(offered, c.offered) << c.probeMs << " " << c.answers[0];
    }
    EXPECT_TRUE(log_.Contains("brt = -1"));
    EXPECT_TRUE(log_.Contains("brate1 = 500 failed_count=0"));
}

// The scale applies to the result: 1000 x 0.5 = 500. With a warm-up, the first answer of 1000 does
// not steer the next offer, which stays at 3000; only the second answer doubles to 2000.
TEST_F(BandwidthScheduleTest, ScaleAndWarmUpAndTheOperatorsStop) {
    answers = {1000};
    EXPECT_EQ(BandwidthTest("127.0.0.66", 3000, 2, 1024, 2000, 0, 0.5f, 0, nullptr), 500);
    EXPECT_EQ(AbnState().bitrate.load(), 500);  // the running average, scaled

    SetUp();
    answers = {1000};
    EXPECT_EQ(BandwidthTest("127.0.0.66", 3000, 3, 1024, 2000, 0, 1.0f, 700, nullptr), 1000);
    EXPECT_EQ(offered, (std::vector<int>{3000, 3000, 2000}));  // the warm-up counts as a probe

    SetUp();
    // A control already set ends the test before the first probe, and the result is then 0 rather
    // than the -1 of a failed test.
    AbnState().control = 1;
    EXPECT_EQ(BandwidthTest("127.0.0.66", 3000, 3, 1024, 2000, 0, 1.0f, 0, nullptr), 0);
    EXPECT_TRUE(offered.empty());
    AbnState().control = 0;
}

// Whole seconds decide, cut toward zero: 1500 ms leaves 1 and goes on, 999 ms leaves 0 and is up.
// A control that is already set means up even with 5 s left.
TEST(AbnTimeIsUp, EndsAtZeroOrLater) {
    AbnSeam seam;
    seam.nowMs = &Now;
    AbnSetSeamForTest(&seam);
    AbnStateData& a = AbnState();
    struct Case {
        int32_t endInMs;
        int control;
        bool up;
        int left;
    } cases[] = {{5000, 0, false, 5}, {1500, 0, false, 1}, {999, 0, true, 0}, {-3000, 0, true, -3},
                 {5000, 3, true, 5}};
    for (const auto& c : cases) {
        fakeNow = 0xFFFFF000u;  // the clock wraps during the pass
        // From 0xFFFFF000 an end 5000 ms ahead wraps to 904, so the remaining time has to be a
        // signed 32-bit difference; comparing the two values directly would call the pass over.
        a.passEnd = fakeNow.load() + static_cast<uint32_t>(c.endInMs);
        a.control = c.control;
        EXPECT_EQ(ABN_TimeIsUp(), c.up) << c.endInMs;
        EXPECT_EQ(a.secondsLeft.load(), c.left) << c.endInMs;
        // Running out of time also sets control to 1, while a pass with time left keeps it at 0.
        if (c.control == 0) {
            EXPECT_EQ(a.control.load(), c.up ? 1 : 0) << c.endInMs;
        }
    }
    a.control = 0;
    AbnSetSeamForTest(nullptr);
}

// A decoder on its own loopback address, port 2060: counts probe bytes,
// answers each question with its figure, optionally after a reply sent
// from another address.
class FakeDecoder {
public:
    // The sockets are bound before the thread starts, so a probe sent straight after construction
    // finds the port open and Serve never sees a half-set socket.
    FakeDecoder(uint32_t ip, int kbps, uint32_t spoofIp = 0) : kbps_(kbps) {
        socket_ = plat::SocketCreate(plat::kSocketUdp);
        EXPECT_TRUE(plat::SocketBind(socket_, {ip, kBandwidthDecoderPort}));
        if (spoofIp) {
            spoof_ = plat::SocketCreate(plat::kSocketUdp);
            EXPECT_TRUE(plat::SocketBind(spoof_, {spoofIp, 0}));
        }
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: stop_ is set first, so the loop ends once its receive returns, and the
    // sockets are closed only after the join, when Serve can no longer use them.
    ~FakeDecoder() {
        stop_ = true;
        plat::SocketShutdown(socket_, plat::kShutdownBoth);
        thread_.join();
        plat::SocketClose(socket_);
        plat::SocketClose(spoof_);
    }
    // Atomic because the test reads these counters while the serving thread may still be writing
    // them.
    std::atomic<long> probeBytes{0};
    std::atomic<int> questions{0};
    std::atomic<uint32_t> headerSeconds{0};

private:
    void Serve() {
        uint8_t b[4096];
        while (!stop_) {
            plat::SocketAddress from;
            const long n = plat::SocketReceiveFrom(socket_, b, sizeof b, &from, 200);
            if (n <= 0) continue;
            // XmlHasDeclaration gets no length, so the size check has to come first.
            if (n >= 16 && XmlHasDeclaration(b)) {
                const std::string text(reinterpret_cast<char*>(b), static_cast<size_t>(n));
                EXPECT_NE(text.find("<data command=\"getBitrate\" />"), std::string::npos) << text;
                ++questions;
                const std::string fake = Reply(" kbps=\"9999\"");
                // The forged figure goes out ahead of the real one, so a probe that took the first
                // reply it saw would return 9999.
                if (spoof_.Valid()) plat::SocketSendTo(spoof_, fake.data(), fake.size(), from, 0);
                const std::string r = Reply(" kbps=\"" + std::to_string(kbps_) + "\"");
                plat::SocketSendTo(socket_, r.data(), r.size(), from, 0);
            } else if (n >= 8) {
                probeBytes += n;
                uint32_t s = 0;
                std::memcpy(&s, b + 4, 4);
                headerSeconds = s;
            }
        }
    }
    int kbps_;
    plat::Socket socket_, spoof_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class BandwidthProbeTest : public ::testing::Test {
protected:
    // A pass end 60 s ahead keeps a directly called probe from finding its time already up,
    // whatever earlier tests left in the shared state.
    void SetUp() override {
        AbnState().control = 0;
        AbnState().passEnd = plat::MultimediaTimeMs() + 60000;
    }
    ScopedProfile profile_;
    LogCapture log_;
};

TEST_F(BandwidthProbeTest, DecoderFigureComesBackAndOthersAreIgnored) {
    FakeDecoder decoder(0x7F000043u, 2000, 0x7F000044u);
    // The port is left at 0, yet the decoder listens on kBandwidthDecoderPort, so the probe must
    // choose that port itself.
    NetDestination peer{0x7F000043u, 0};
    // Read before the probe starts, so the seconds in a probe header cannot be smaller.
    const uint32_t wall = static_cast<uint32_t>(plat::WallClockMicros() / 1000000);
    EXPECT_EQ(BandwidthTest_Probe(peer, 400, 1024, 100), 2000);
    EXPECT_GT(decoder.probeBytes.load(), 0);
    // about 400 x 128 x 0.1 bytes, paced by the rate sent so far
    EXPECT_LT(decoder.probeBytes.load(), 400 * 128 / 10 * 3);
    EXPECT_GT(decoder.probeBytes.load(), 400 * 128 / 10 / 3);
    EXPECT_GE(decoder.headerSeconds.load(), wall);
    EXPECT_TRUE(log_.Contains("reply from 127.0.0.68 ignored"));
    EXPECT_TRUE(log_.Contains("reply = <?xml"));
    EXPECT_TRUE(log_.Contains("count = 0"));
}

// A figure of 0 counts as a failure, and failures do not use up the two requested probes: the test
// goes on until there are more than 10, hence 11 questions. Probes of 30 ms keep the run far below
// the 12 s failure limit.
TEST_F(BandwidthProbeTest, DecoderAnsweringZeroFailsEveryProbe) {
    FakeDecoder decoder(0x7F000045u, 0);
    profile_->SetInt("ABN_TIME", 60);
    EXPECT_EQ(BandwidthTest("127.0.0.69", 3000, 2, 1024, 30, 0, 1.0f, 0, nullptr), -1);
    EXPECT_EQ(decoder.questions.load(), 11);
    EXPECT_TRUE(log_.Contains("brate1 = -1 failed_count=10"));
}

}  // namespace

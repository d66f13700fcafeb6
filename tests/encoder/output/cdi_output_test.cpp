/*
 * Exercises the CDI video and sound outputs over loopback, with the layer's own receiving side as
 * the far end, along with the helpers for frame rates, pixel aspects and 24-bit sound packing.
 * Tests that open an output make a CdiRig first, since it starts the core and writes the addresses
 * into a scoped profile; further settings go into that profile before the open. The sound tests
 * open their sound output while a video output is open and close it before the video. Events from
 * other threads are awaited through the receiver's condition variable or by polling the captured
 * log.
 */
#include "encoder/output/cdi_output.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cdi/cdi_layer.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

// The rate is frames per second times 1000, so 29970 stands for 30000/1001 and 25000 for 25.
// Sampling 1 is announced as YCbCr422.
VideoFormat Format(uint32_t w, uint32_t h, int32_t rate, uint32_t bits) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.rate = rate;
    f.bits = bits;
    f.sampling = 1;
    return f;
}

// The project's CDI test receiver: the layer's receiving side, collecting
// what arrives.
struct TestReceiver {
    cdilayer::Receiver rx;
    std::mutex m;
    std::condition_variable cv;
    std::vector<cdilayer::ReceivedPayload> got;
    int connects = 0;
    // The receiving thread ends before the members its callbacks use go: a
    // test that stops early on a failed wait leaves it running.
    ~TestReceiver() { rx.Stop(); }
    // Port 0 lets the system choose a port, which rx.Port() then tells. Both callbacks take m
    // before touching the shared members and wake the waiter after the change.
    bool Start(uint16_t port = 0) {
        return rx.Start(
            port,
            [this](const cdilayer::ReceivedPayload& p) {
                std::lock_guard<std::mutex> g(m);
                got.push_back(p);
                cv.notify_all();
            },
            [this](bool up) {
                std::lock_guard<std::mutex> g(m);
                // Losses are not counted, but they still wake the waiter below.
                if (up) ++connects;
                cv.notify_all();
            });
    }
    // The predicate runs with m held: it may read got and connects directly, and must not lock m
    // itself. The result is false if it still fails after 10 seconds.
    template <typename P> bool WaitFor(P done) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), done);
    }
};

// The profile member is constructed before the constructor body runs, so the addresses go into the
// scoped settings. The check is an EXPECT because a fatal gtest assertion cannot be used in a
// constructor.
struct CdiRig {
    ScopedProfile profile;
    CdiRig() {
        EXPECT_TRUE(CdiCoreStart());
        profile->SetString("CdiTxAddr", "127.0.0.1");
        profile->SetString("CdiDstAddr", "127.0.0.1");
    }
};

// Polls 1000 times at 10 ms, so a missing line costs about 10 seconds before the result is false.
bool WaitLog(LogCapture& log, const char* text) {
    for (int i = 0; i < 1000; ++i) {
        if (log.Contains(text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(CdiOutput, RatesAndPixelAspects) {
    struct {
        int32_t rate;
        uint32_t num, den;
    } rates[] = {{29970, 30000, 1001}, {25000, 25, 1}, {59940, 60000, 1001}, {50000, 50, 1}};
    for (const auto& r : rates) {
        uint32_t n = 0, d = 0;
        CdiFrameRate(r.rate, n, d);
        EXPECT_EQ(n, r.num) << r.rate;
        EXPECT_EQ(d, r.den) << r.rate;
    }
    struct {
        uint32_t w, h;
        int32_t rate;
        uint16_t pw, ph;
    } aspects[] = {{720, 576, 25000, 16, 15}, {720, 486, 29970, 8, 9}, {1920, 1080, 29970, 1, 1}};
    // The expected aspects make the SD pictures 4:3 or close to it: 720 * 16 / 15 = 768 for 576
    // lines, and 720 * 8 / 9 = 640 for 486 lines.
    for (const auto& a : aspects) {
        uint16_t w = 0, h = 0;
        CdiPixelAspect(a.w, a.h, a.rate, w, h);
        EXPECT_EQ(w, a.pw) << a.w << "x" << a.h;
        EXPECT_EQ(h, a.ph) << a.w << "x" << a.h;
    }
    // A 16-bit sample fills the upper two of its three bytes, high byte first, and the lowest byte
    // is zero: -2 is 0xFFFE and becomes FF FE 00.
    const int16_t s[2] = {0x1234, -2};
    uint8_t out[6];
    PackPcm24BE(s, 2, out);
    EXPECT_EQ(std::memcmp(out, "\x12\x34\x00\xFF\xFE\x00", 6), 0);
}

TEST(CdiOutput, WithoutADestinationTheOpenFails) {
    CdiRig rig;
    // Replaces the address the rig has just written, which has to happen before OpenOutput. The
    // failure shows in three places: the return value, the status text and the log.
    rig.profile->SetString("CdiDstAddr", "");
    LogCapture log;
    CCdiVideo video;
    EXPECT_NE(video.OpenOutput(Format(1280, 720, 25000, 8), Format(1280, 720, 25000, 8), 0), 0);
    char status[256];
    video.GetStatusText(status, sizeof status);
    EXPECT_STREQ(status, "CDI Error: Incorrect destination address");
    EXPECT_TRUE(log.Contains("CDI destination address undefined, FAIL"));
}

TEST(CdiOutput, DefaultPortAndTheAnnouncedFormat) {
    CdiRig rig;
    rig.profile->SetInt("CdiDstPort", 0);
    CCdiVideo video;
    ASSERT_EQ(video.OpenOutput(Format(720, 576, 25000, 8), Format(720, 576, 25000, 8), 0), 0);
    EXPECT_EQ(video.DestinationPort(), 5000);
    // The configuration comes with a length, so the string is built from data_size and does not
    // rely on a terminator.
    const std::string config(reinterpret_cast<const char*>(video.VideoConfig().data), video.VideoConfig().data_size);
    // The semicolon belongs to the match: without it a longer number or a fraction beginning with
    // 25 would pass too.
    EXPECT_NE(config.find("exactframerate=25;"), std::string::npos) << config;
    EXPECT_NE(config.find("PAR=16:15"), std::string::npos) << config;
    char status[256];
    video.GetStatusText(status, sizeof status);
    EXPECT_NE(std::strstr(status, "TX from 127.0.0.1 to 127.0.0.1:5000, NO connection"), nullptr) << status;
    video.CloseOutput();
}

TEST(CdiOutput, SoundChannelsFollowTheGroupings) {
    CdiRig rig;
    CCdiVideo video;
    ASSERT_EQ(video.OpenOutput(Format(1280, 720, 29970, 8), Format(1280, 720, 29970, 8), 0), 0);
    {
        std::unique_ptr<CCdiAudio> audio(CreateCdiAudioOutput());
        ASSERT_EQ(audio->OpenOutput(nullptr, 48000, 3, 29970, 0, 2, 256), 0);
        EXPECT_EQ(audio->Channels(), 6);
        LogCapture log;
        EXPECT_EQ(audio->SetFormat(44100, 2, 2), -1);
        EXPECT_TRUE(log.Contains("Audio 44100Hz 16bits can't be processed"));
        audio->CloseOutput();
    }
    // The same open arguments gave six channels above; with the limit in the profile a newly
    // created output has two.
    rig.profile->SetInt("CdiChanLimit", 2);
    std::unique_ptr<CCdiAudio> audio(CreateCdiAudioOutput());
    ASSERT_EQ(audio->OpenOutput(nullptr, 48000, 3, 29970, 0, 2, 256), 0);
    EXPECT_EQ(audio->Channels(), 2);
    audio->CloseOutput();
    video.CloseOutput();
}

// A block of the sound output is one video frame's sound and a rebuffer ends
// at two: the sound starts with two frames of it ready.
TEST(CdiOutput, SoundStartsWithTwoFramesReady) {
    CdiRig rig;
    for (const int rate : {25000, 60000}) {
        SCOPED_TRACE(rate);
        CCdiVideo video;
        ASSERT_EQ(video.OpenOutput(Format(1280, 720, rate, 8), Format(1280, 720, rate, 8), 0), 0);
        std::unique_ptr<CCdiAudio> audio(CreateCdiAudioOutput());
        ASSERT_EQ(audio->OpenOutput(nullptr, 48000, 2, rate, 0, 2, 256), 0);
        ASSERT_EQ(audio->StartOutput(), 0);  // the video device, not started, takes nothing
        // Samples per channel in one video frame: 48000000 / 25000 = 1920 and 48000000 / 60000 =
        // 800. Both rates divide evenly, so the one-sample steps below hit the block boundary
        // exactly.
        const int frame = 48000 * 1000 / rate;
        const std::vector<int16_t> samples(static_cast<size_t>(2 * frame), 100);
        EXPECT_EQ(audio->PutSamples(2, 48000, 2, samples.data(), frame, 0.0), 0);
        // Leaves the second block one sample short, so the output must still be rebuffering.
        EXPECT_EQ(audio->PutSamples(2, 48000, 2, samples.data(), frame - 1, 1000.0 / rate), 0);
        EXPECT_TRUE(audio->IsRebuffering());
        // The missing sample completes the second block. Its time, in seconds, is the end of the
        // second frame less one sample period.
        EXPECT_EQ(audio->PutSamples(2, 48000, 2, samples.data(), 1, 2000.0 / rate - 1.0 / 48000), 0);
        EXPECT_FALSE(audio->IsRebuffering());
        audio->CloseOutput();
        video.CloseOutput();
    }
}

TEST(CdiOutput, AReceiverStartedLaterGetsThePicturesAndItsLossGivesThemBack) {
    CdiRig rig;
    TestReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    const uint16_t port = receiver.rx.Port();
    receiver.rx.Stop();  // the port is known; the receiver comes later
    rig.profile->SetInt("CdiDstPort", port);
    LogCapture log;
    CCdiVideo video;
    const VideoFormat f = Format(640, 360, 50000, 10);
    ASSERT_EQ(video.OpenOutput(f, f, 0), 0);
    OutputFrame* banner = video.GetEmptyFrame(0);
    ASSERT_NE(banner, nullptr);
    ASSERT_EQ(video.StartOutput(banner), 0);
    ASSERT_TRUE(receiver.Start(port));
    EXPECT_TRUE(WaitLog(log, "CONN: Connection State = CONNECTED"));
    // The banner is the one picture handed to the output, so several payloads mean that it is sent
    // repeatedly.
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.got.size() >= 3; }));
    {
        // The receiving thread may still append to got, which can move its elements; the reference
        // p is good only while the lock is held.
        std::lock_guard<std::mutex> g(receiver.m);
        const cdilayer::ReceivedPayload& p = receiver.got.back();
        EXPECT_EQ(p.stream, 0);
        EXPECT_NE(p.config.find("sampling=YCbCr422; depth=10; width=640; height=360; exactframerate=50;"),
                  std::string::npos)
            << p.config;
        EXPECT_EQ(p.bytes.size(), PackedLineBytes(fourcc::P210, 640) * 360);
    }
    receiver.rx.Stop();
    EXPECT_TRUE(WaitLog(log, "CONN: Connection State = DISCONNECTED"));
    video.StopOutput();
    video.CloseOutput();
    // Checked after CloseOutput, when a frame still held for the lost receiver would have been
    // reported.
    EXPECT_FALSE(log.Contains("Not all frames collected"));
}

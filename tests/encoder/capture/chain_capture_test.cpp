// Chain capture feeding a shared-memory source of the same process over
// real mappings: the module's worker runs on its own thread, the source is
// stepped here.
#include "encoder/capture/chain_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "encoder/capture/link_client.h"
#include "encoder/capture/varnock_source.h"
#include "encoder/core/command_line.h"
#include "encoder/core/module.h"
#include "encoder/video/video_frame.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/support/link_namespace.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_sink.h"
#include "tests/support/scoped_profile.h"

namespace {

std::atomic<int> g_holds{0}, g_releases{0};
void Hold(VideoFrame*) { g_holds.fetch_add(1); }
void Release(VideoFrame*) { g_releases.fetch_add(1); }

struct SourceDeleter {
    void operator()(VarnockSource* s) const { delete static_cast<CaptureTask*>(s); }
};
using SourcePtr = std::unique_ptr<VarnockSource, SourceDeleter>;

// Polls until the condition holds, giving the worker time; false after 10 s.
bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        plat::SleepMs(1);
    }
    return false;
}

class ChainCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::UseOwnLinkNamespace();
        VarnockResetForTest();
        driver.SetSettingsForTest(profile.Section());
        g_holds = g_releases = 0;
    }
    void TearDown() override {
        Module& m = ChainCaptureModule();
        m.ModuleStopEvent();
        m.ModuleStopWait();
        ChainCaptureHoldFramesForTest(false);
        VarnockResetForTest();
    }
    SourcePtr Source(int channel, int blocks) {
        SourcePtr s(new VarnockSource(&driver, channel, 0));
        EXPECT_TRUE(s->TransportCreate(blocks, 1, true));
        s->TaskInit();
        return s;
    }
    void Frame(VideoFrame& f, uint8_t fill, double time) {
        VideoFormat format;
        format.width = 64;
        format.height = 16;
        format.rate = 25000;
        format.sampling = 1;
        ASSERT_TRUE(f.frameViews[0].buffer.AllocPacked(format, fourcc::UYVY));
        std::memset(f.frameViews[0].buffer.planes.plane0, fill, 64 * 2 * 16);
        f.state = kFrameReady;
        f.time = time;
        f.hold = &Hold;
        f.release = &Release;
    }
    static bool Accepted(VarnockSource& s) {
        s.TaskStep();
        return s.Transport().Cmd()->clientKind == LINK_CLIENT_CHAIN && VarnockIsConnected();
    }

    ScopedProfile profile;
    LogCapture log;
    VarnockDriver driver;
    RecordingSink sink;
};

TEST_F(ChainCaptureTest, OptionFeedsTheChannelAndRepeatsWhenNoBlockIsFree) {
    SourcePtr target = Source(2, 1);
    CaptureSink cs = sink.Sink();
    target->SetSinkForTest(&cs);
    profile->SetInt("ChainCapture", 0);
    char a0[] = "Brannock", a1[] = "-chain", a2[] = "2";
    char* args[] = {a0, a1, a2};
    CommandLine line(3, args);
    Module& m = ChainCaptureModule();
    ASSERT_EQ(m.ModuleCreate(profile.Section(), &line), 0);
    EXPECT_TRUE(ChainCaptureIsEnabled());
    EXPECT_TRUE(log.Contains("ChainCapture enabled on channel #2"));
    ASSERT_EQ(m.ModuleStart(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Accepted(*target); }));
    EXPECT_TRUE(log.Contains("New Connection accepted DUAL#"));

    VideoFrame first, second;
    Frame(first, 0x21, 5.0);
    Frame(second, 0x42, 5.04);
    ChainCaptureStart(first.frameViews[0].buffer.format);
    ChainCapturePushFrame(&first);
    ASSERT_TRUE(WaitUntil([&] {
        target->TaskStep();
        return sink.FrameCount() == 1;
    }));
    EXPECT_STREQ(target->GetDescription(), "Ch#2 Chain");
    EXPECT_EQ(sink.frames[0].head[0], 0x21);
    EXPECT_EQ(sink.frames[0].format.width, 64u);

    // The one block is lent to the frame the worker holds: the next frame
    // goes out as a repeat of that one.
    ChainCapturePushFrame(&second);
    LinkCommandBlock* b = target->Transport().Cmd();
    ASSERT_TRUE(WaitUntil([&] { return LinkLoad(b->frame.ready) == 1; }));
    EXPECT_EQ(b->frame.code, static_cast<uint32_t>(LINK_REQ_REPEAT));
    target->TaskStep();
    ASSERT_EQ(sink.FrameCount(), 2u);
    EXPECT_EQ(sink.frames[1].head[0], 0x21);
    ASSERT_TRUE(WaitUntil([] { return g_releases.load() == 2; }));
    EXPECT_EQ(g_holds.load(), 2);

    // A new sound format: the target first hears that the client paused.
    ChainCaptureSetAudioFormat(AudioFormat{44100, 2, 16});
    ASSERT_EQ(LinkLoad(b->frame.ready), 1u);
    EXPECT_EQ(b->frame.code, static_cast<uint32_t>(LINK_REQ_INACTIVE));
    target->TaskStep();
    EXPECT_TRUE(log.Contains("Plugin switched to NotActive state"));
    EXPECT_EQ(VarnockGetSoundRate(), 44100u);

    // The option wins over the settings at a restart.
    m.ModuleRestart();
    EXPECT_TRUE(ChainCaptureIsEnabled());
    EXPECT_EQ(ChainCaptureChannel(), 2);
    ChainCaptureStop();
    first.Free();
    second.Free();
}

// The other encoder has not read the last descriptor: a frame forwarded
// more than 16 ms later is refused, not written over it (whose block the
// other side would then never free), and the unread picture is the one it
// gets.
TEST_F(ChainCaptureTest, AFrameIsNotPostedOverAnUnreadDescriptor) {
    SourcePtr target = Source(2, 2);
    CaptureSink cs = sink.Sink();
    target->SetSinkForTest(&cs);
    profile->SetInt("ChainCapture", 1);
    profile->SetInt("ChainChannel", 2);
    Module& m = ChainCaptureModule();
    ASSERT_EQ(m.ModuleCreate(profile.Section(), nullptr), 0);
    ASSERT_TRUE(ChainCaptureIsEnabled());
    ASSERT_EQ(m.ModuleStart(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Accepted(*target); }));

    VideoFrame first, second;
    Frame(first, 0x21, 5.0);
    Frame(second, 0x42, 5.04);
    ChainCaptureStart(first.frameViews[0].buffer.format);
    ChainCapturePushFrame(&first);
    LinkCommandBlock* b = target->Transport().Cmd();
    ASSERT_TRUE(WaitUntil([&] { return LinkLoad(b->frame.ready) == 1; }));
    const uint64_t posted = VarnockClockMs();
    while (VarnockClockMs() - posted < 17) std::this_thread::yield();
    ChainCapturePushFrame(&second);
    ASSERT_TRUE(WaitUntil([] { return g_releases.load() == 2; }));  // both forwarded
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("Data not readen!"); }));
    // The source's steps read what the link holds; a slow machine (or a
    // thread-sanitised run) may need more than one step before the picture
    // is taken.
    ASSERT_TRUE(WaitUntil([&] {
        target->TaskStep();
        return sink.FrameCount() >= 1u;
    }));
    EXPECT_EQ(sink.frames[0].head[0], 0x21);
    ChainCaptureStop();
    first.Free();
    second.Free();
}

TEST_F(ChainCaptureTest, NewChannelDisconnectsAndConnectsThere) {
    SourcePtr two = Source(2, 2), three = Source(3, 2);
    profile->SetInt("ChainCapture", 1);
    profile->SetInt("ChainChannel", 2);
    Module& m = ChainCaptureModule();
    ASSERT_EQ(m.ModuleCreate(profile.Section(), nullptr), 0);
    ASSERT_EQ(m.ModuleStart(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Accepted(*two); }));
    profile->SetInt("ChainChannel", 3);
    m.ModuleRestart();
    EXPECT_EQ(ChainCaptureChannel(), 3);
    two->TaskStep();
    EXPECT_TRUE(log.Contains("Plugin Disconnection request, do disconnection"));
    ASSERT_TRUE(WaitUntil([&] { return Accepted(*three); }));
    profile->SetInt("ChainCapture", 0);
    m.ModuleRestart();
    EXPECT_FALSE(ChainCaptureIsEnabled());
}

// A run on a new channel is a new connection: until its first frame the
// idle steps keep the connection only. Stills without a picture (what the
// keep-alive sends once frames came) would carry the last run's time stamp
// and hold the descriptor the first frame then needs.
TEST_F(ChainCaptureTest, ARestartedRunSendsNoStillBeforeItsFirstFrame) {
    SourcePtr two = Source(2, 2), three = Source(3, 2);
    CaptureSink cs = sink.Sink();
    two->SetSinkForTest(&cs);
    profile->SetInt("ChainCapture", 1);
    profile->SetInt("ChainChannel", 2);
    Module& m = ChainCaptureModule();
    ASSERT_EQ(m.ModuleCreate(profile.Section(), nullptr), 0);
    ASSERT_EQ(m.ModuleStart(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Accepted(*two); }));
    VideoFrame f;
    Frame(f, 0x21, 5.0);
    ChainCaptureStart(f.frameViews[0].buffer.format);
    ChainCapturePushFrame(&f);
    ASSERT_TRUE(WaitUntil([&] {
        two->TaskStep();
        return sink.FrameCount() == 1;
    }));
    ChainCaptureStop();

    const int mark = static_cast<int>(log.Lines().size());
    profile->SetInt("ChainChannel", 3);
    m.ModuleRestart();
    ASSERT_TRUE(WaitUntil([&] { return Accepted(*three); }));
    ASSERT_TRUE(WaitUntil([&] { return log.Find("CCAP: Support", mark) >= 0; }));
    EXPECT_EQ(log.Find("Support stream", mark), -1);
    EXPECT_GE(log.Find("Support CONN", mark), 0);
    EXPECT_EQ(LinkLoad(three->Transport().Cmd()->frame.ready), 0u);
    f.Free();
}

// The pipeline closes its block pool right after a capture stop: the stop
// must not return while the worker still holds the frame it forwards.
// The worker is parked inside that frame's release until the stop runs.
plat::Event* g_inRelease = nullptr;
plat::Event* g_mayRelease = nullptr;
void ParkedRelease(VideoFrame*) {
    g_inRelease->Set();
    g_mayRelease->Wait();
    g_releases.fetch_add(1);
}

TEST_F(ChainCaptureTest, CaptureStopWaitsForTheFrameTheWorkerForwards) {
    plat::Event inRelease, mayRelease;
    g_inRelease = &inRelease;
    g_mayRelease = &mayRelease;
    SourcePtr target = Source(5, 2);
    char a0[] = "Brannock", a1[] = "-chain", a2[] = "5";
    char* args[] = {a0, a1, a2};
    CommandLine line(3, args);
    Module& m = ChainCaptureModule();
    ASSERT_EQ(m.ModuleCreate(profile.Section(), &line), 0);
    ASSERT_EQ(m.ModuleStart(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Accepted(*target); }));
    VideoFrame f;
    Frame(f, 0x33, 2.0);
    f.release = &ParkedRelease;
    ChainCaptureStart(f.frameViews[0].buffer.format);
    ChainCapturePushFrame(&f);
    ASSERT_EQ(inRelease.Wait(10000), plat::kWaitObject0);
    int releasedWhenStopped = -1;
    plat::Event stopping;
    std::thread stopper([&] {
        stopping.Set();
        ChainCaptureStop();
        releasedWhenStopped = g_releases.load();
    });
    ASSERT_EQ(stopping.Wait(10000), plat::kWaitObject0);
    mayRelease.Set();
    stopper.join();
    EXPECT_EQ(releasedWhenStopped, 1);
    EXPECT_EQ(g_holds.load(), 1);
    f.Free();
}

TEST_F(ChainCaptureTest, OffMeansEveryHookReturnsAtOnceAndTheQueueIsBounded) {
    Module& m = ChainCaptureModule();
    ASSERT_EQ(m.ModuleCreate(profile.Section(), nullptr), 0);
    EXPECT_FALSE(ChainCaptureIsEnabled());
    VideoFrame f;
    Frame(f, 1, 1.0);
    ChainCapturePushFrame(&f);
    EXPECT_EQ(g_holds.load(), 0);
    unsigned bits = 8;
    EXPECT_FALSE(ChainCaptureRaiseBits(&bits));

    // Forwarding on without a worker: frames wait, the oldest goes first.
    ChainCaptureHoldFramesForTest(true);
    for (int i = 0; i < 6; ++i) ChainCapturePushFrame(&f);
    EXPECT_EQ(ChainCaptureQueueLength(), kChainQueueFrames);
    EXPECT_EQ(g_releases.load(), 2);
    EXPECT_EQ(ChainCaptureReleaseHeldForTest(), kChainQueueFrames);
    EXPECT_EQ(g_releases.load(), 6);
    f.Free();
}

}  // namespace

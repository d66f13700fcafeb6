/*
 * Steps a VideoMonitorModule by hand and checks its key replies, its retry timing, its frame queue
 * and the banner it draws. Each test builds a MonitorRig, which supplies the profile section and
 * command line, then calls the create, init and step methods itself, in that order and only as far
 * as it needs them. Time stands still unless a test moves g_now. Pushed frames sit in a Counted,
 * whose hooks by default count how often the monitor holds and releases them.
 */
#include "encoder/output/video_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "encoder/capture/capture_device.h"
#include "encoder/control/control_reply.h"
#include "encoder/core/command_line.h"
#include "encoder/output/ndi_output.h"
#include "encoder/output/output_frame.h"
#include "encoder/video/pixel_format.h"
#include "encoder/pipeline/output_driver.h"
#include "encoder/video/video_frame.h"
#include "platform/sync.h"
#include "tests/support/log_capture.h"
#include "tests/support/ndi_rig.h"
#include "tests/support/scoped_profile.h"

namespace {

// Milliseconds, handed to the monitor through SetClockForTest. The value carries over from one
// test to the next, so only differences mean anything, not the absolute number.
int64_t g_now = 100000;
int64_t TestNow() { return g_now; }

// The hooks get just a VideoFrame* and cast it back to the Counted around it. That needs both to
// start at the same address, so frame must stay the first member.
struct Counted {
    VideoFrame frame;
    int holds = 0, releases = 0;
    Counted() {
        frame.hold = [](VideoFrame* f) { ++reinterpret_cast<Counted*>(f)->holds; };
        frame.release = [](VideoFrame* f) { ++reinterpret_cast<Counted*>(f)->releases; };
    }
};

// Member order matters: profile and ndi come before monitor, so they are destroyed after it, and
// args comes before argv, which points into its strings.
struct MonitorRig {
    ScopedProfile profile;
    NdiRig ndi;
    VideoMonitorModule monitor;
    std::vector<std::string> args;
    std::vector<char*> argv;
    CommandLine line;
    explicit MonitorRig(std::vector<std::string> a = {"prog"}) : args(std::move(a)) {
        // By reference, because argv keeps pointers into the strings of args; a copy would die at
        // the end of its turn. For the same reason args must not change afterwards.
        for (auto& s : args) argv.push_back(s.data());
        line.Set(static_cast<int>(argv.size()), argv.data());
        RegisterOutputDriver(&NdiOutputDriverInstance());
        monitor.SetClockForTest(TestNow);
    }
    // Runs the shutdown calls here so that they also happen when a failed ASSERT leaves a test
    // early, while profile and ndi still exist.
    ~MonitorRig() {
        monitor.TaskFinish(0);
        monitor.ModuleClose();
        monitor.ModuleDestroy();
    }
    std::string Get(int id) {
        ControlReply r;
        monitor.HandleGet(id, "", &r);
        return r.text;
    }
    // Drops HandleSet's return value; a test that needs to know whether the key was taken calls
    // HandleSet itself.
    std::string Set(int id, const char* value) {
        ControlReply r;
        monitor.HandleSet(id, value, &r);
        return r.text;
    }
};

}  // namespace

TEST(VideoMonitor, KeysStoreTheirSettingsAndAskForAReopen) {
    MonitorRig rig;
    ASSERT_EQ(rig.monitor.ModuleCreate(rig.profile.Section(), &rig.line), 0);
    // A value out of range is still answered with DONE but stored within limits: key 7 turns 5
    // into 2 and -1 into 0, and key 6 turns 3 into 1.
    EXPECT_EQ(rig.Set(7, "5"), "result=DONE");
    EXPECT_EQ(rig.Get(7), "result=2");
    EXPECT_EQ(rig.Set(7, "-1"), "result=DONE");
    EXPECT_EQ(rig.Get(7), "result=0");
    EXPECT_EQ(rig.Set(6, "3"), "result=DONE");
    EXPECT_EQ(rig.Get(6), "result=1");
    EXPECT_EQ(rig.Get(1), "result=Disabled");
    // The same "Space" again: answered, nothing reopens.
    rig.Set(2, "-1");
    rig.monitor.TaskInit();
    ControlReply r;
    EXPECT_TRUE(rig.monitor.HandleSet(2, "-1", &r));
    EXPECT_STREQ(r.text, "result=DONE");
    EXPECT_EQ(rig.Get(2), "result=-1");
    // Key 1 can be read, as above, but not set: HandleSet returns false for it.
    EXPECT_FALSE(rig.monitor.HandleSet(1, "x", &r));
}

TEST(VideoMonitor, WithTheOptionTheSwitchKeyChangesNothing) {
    MonitorRig rig({"prog", "-vmon", "NDI"});
    ASSERT_EQ(rig.monitor.ModuleCreate(rig.profile.Section(), &rig.line), 0);
    EXPECT_TRUE(rig.monitor.IsEnabled());
    // The set is answered as done, yet nothing reaches the profile and key 0 still reads 1,
    // because the option on the command line decides.
    EXPECT_EQ(rig.Set(0, "0"), "result=DONE");
    EXPECT_EQ(rig.profile.Get("VideoMonitor"), "<absent>");
    EXPECT_EQ(rig.Get(0), "result=1");
}

TEST(VideoMonitor, AnOutputThatCannotOpenIsRetriedAtMostEveryTwoSeconds) {
    // Declared first, so the monitor's threads have stopped logging before
    // the capture goes.
    LogCapture log;
    // XYZ does not name the driver the rig registers, so every attempt to open fails and the retry
    // timing shows.
    MonitorRig rig({"prog", "-vmon", "XYZ"});
    ASSERT_EQ(rig.monitor.ModuleCreate(rig.profile.Section(), &rig.line), 0);
    rig.monitor.ModuleInit();
    rig.monitor.TaskInit();
    rig.monitor.TaskStep();
    EXPECT_EQ(rig.monitor.OpenAttempts(), 1);
    EXPECT_TRUE(log.Contains("No active output drivers found for VideoMonitor"));
    // 1000 ms after the first attempt is too soon; the next move brings the total to 2500 ms, past
    // the two seconds, and the second attempt is made.
    g_now += 1000;
    rig.monitor.TaskStep();
    EXPECT_EQ(rig.monitor.OpenAttempts(), 1);
    g_now += 1500;
    rig.monitor.TaskStep();
    EXPECT_EQ(rig.monitor.OpenAttempts(), 2);
}

TEST(VideoMonitor, TheQueueKeepsTheNewestEightFrames) {
    MonitorRig rig({"prog", "-vmon", "NDI"});
    ASSERT_EQ(rig.monitor.ModuleCreate(rig.profile.Section(), &rig.line), 0);
    // Held by pointer so that a frame keeps its address while the vector grows; the monitor's
    // queue and the hooks rely on that address.
    std::vector<std::unique_ptr<Counted>> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(std::make_unique<Counted>());
        rig.monitor.PushFrame(&frames.back()->frame);
    }
    // No task step is called, so ten pushes meet a queue of eight: frames 0 and 1 are pushed out
    // and released, and frame 2 is the oldest left.
    EXPECT_EQ(rig.monitor.QueuedFrames(), 8u);
    EXPECT_EQ(frames[0]->releases, 1);
    EXPECT_EQ(frames[1]->releases, 1);
    EXPECT_EQ(frames[2]->releases, 0);
    rig.monitor.FlushQueue();
    // Comparing the two counts, rather than expecting one release, catches both a leaked hold and
    // a release too many.
    for (auto& f : frames) EXPECT_EQ(f->holds, f->releases);
}

namespace {
// The release hook is a plain function that gets only the frame, so it reaches the test's events
// through these globals.
plat::Event* g_inRelease = nullptr;
plat::Event* g_mayRelease = nullptr;
std::atomic<int> g_parkedReleases{0};
// Reports that a release has begun, then blocks until the test allows it. The count rises only
// after the wait, so a count of 1 proves that the release got past its wait.
void ParkedRelease(VideoFrame*) {
    g_inRelease->Set();
    g_mayRelease->Wait();
    g_parkedReleases.fetch_add(1);
}
}  // namespace

// The pipeline closes its block pool right after a capture stop: the stop
// must not return while the worker still holds a frame it took.
TEST(VideoMonitor, CaptureStopWaitsForTheFrameTheWorkerHolds) {
    MonitorRig rig({"prog", "-vmon", "NDI"});
    ASSERT_EQ(rig.monitor.ModuleCreate(rig.profile.Section(), &rig.line), 0);
    plat::Event inRelease, mayRelease;
    g_inRelease = &inRelease;
    g_mayRelease = &mayRelease;
    Counted f;
    f.frame.release = &ParkedRelease;
    rig.monitor.PushFrame(&f.frame);
    std::thread worker([&] { rig.monitor.TaskStep(); });
    // From here on the worker is known to be inside the release, still holding the frame it took
    // from the queue.
    ASSERT_EQ(inRelease.Wait(10000), plat::kWaitObject0);
    int releasedWhenStopped = -1;
    plat::Event stopping;
    std::thread stopper([&] {
        stopping.Set();
        rig.monitor.CaptureFlush();
        releasedWhenStopped = g_parkedReleases.load();
    });
    ASSERT_EQ(stopping.Wait(10000), plat::kWaitObject0);
    // Must come before the join: CaptureFlush waits for the worker and the worker waits for this
    // event, so joining first would hang.
    mayRelease.Set();
    stopper.join();
    worker.join();
    // 1 means that the held frame was let go before CaptureFlush returned; 0 would mean the stop
    // came back too early, and -1 that it never got that far.
    EXPECT_EQ(releasedWhenStopped, 1);
    EXPECT_EQ(f.holds, 1);
}

TEST(VideoMonitor, WithoutFramesTheBannerSaysThereIsNoSource) {
    // Declared first, so the monitor's threads have stopped logging before
    // the capture goes.
    LogCapture log;
    MonitorRig rig({"prog", "-vmon", "NDI"});
    ASSERT_EQ(rig.monitor.ModuleCreate(rig.profile.Section(), &rig.line), 0);
    rig.monitor.ModuleInit();
    rig.monitor.TaskInit();
    rig.monitor.TaskStep();  // opens the NDI output
    ASSERT_NE(rig.monitor.VideoOutput(), nullptr);
    EXPECT_TRUE(log.Contains("VideoMonitor open success"));
    log.Clear();
    // With no frame pushed, 3500 ms is long enough for the next step to put up the banner.
    g_now += 3500;
    rig.monitor.TaskStep();
    EXPECT_TRUE(log.Contains("Create banner with"));
    EXPECT_TRUE(rig.monitor.BannerLine().find("No video source") != std::string::npos);
}

// The banner's field is blue (the packed 224 of BGRA) with yellow text, in
// whatever format the output takes, not light grey; a device whose pictures
// do not convert is named with "monitoring not supported".
TEST(VideoMonitor, BannerIsBlueWithYellowTextInTheOutputsFormat) {
    MonitorRig rig({"prog", "-vmon", "NDI"});
    ASSERT_EQ(rig.monitor.ModuleCreate(rig.profile.Section(), &rig.line), 0);
    VideoFormat f;
    f.width = 640;
    f.height = 360;
    f.rate = 25000;
    f.sampling = 1;
    struct Case {
        PixelFormat code;
    };
    for (const Case c : {Case{fourcc::BGRA}, Case{fourcc::UYVY}}) {
        SCOPED_TRACE(PixelFormatName(c.code));
        OutputFrame out;
        VideoFormat of = f;
        if (c.code == fourcc::BGRA) {
            of.sampling = 2;
            of.mode = 1;
        }
        ASSERT_TRUE(out.frame.frameViews[0].buffer.AllocPacked(of, c.code));
        ASSERT_TRUE(rig.monitor.RenderBanner(&out));
        const FrameBuffer& b = out.frame.frameViews[0].buffer;
        const uint8_t* corner = b.planes.plane0;
        // "Varnock" is centred in row 2 of 8: some pixel of that band is text.
        bool text = false;
        for (uint32_t y = 2 * 360 / 8; y < 3 * 360 / 8 && !text; ++y) {
            const uint8_t* row = b.planes.plane0 + static_cast<uint64_t>(y) * b.planes.pitch;
            for (uint32_t x = 0; x + 1 < 640 && !text; x += 2) {
                if (c.code == fourcc::BGRA) {
                    const uint8_t* p = row + 4 * x;
                    // Yellow in BGRA is little blue with much green and red.
                    text = p[0] < 40 && p[1] > 200 && p[2] > 200;
                } else {
                    const uint8_t* p = row + 2 * x;  // U Y0 V Y1
                    // Yellow in UYVY is a low Cb with a high luma, which also tells it from the
                    // blue field, whose Cb is high and luma low.
                    text = p[0] < 60 && p[1] > 150;
                }
            }
        }
        if (c.code == fourcc::BGRA) {
            EXPECT_EQ(corner[0], 224);  // blue
            EXPECT_EQ(corner[1], 0);
            EXPECT_EQ(corner[2], 0);
        } else {
            EXPECT_GT(corner[0], 200);  // Cb of blue
            EXPECT_LT(corner[1], 60);   // dark
            EXPECT_LT(corner[2], 140);  // Cr
        }
        EXPECT_TRUE(text);
    }
    // The part before the bar is the driver's name; no capture device was set here, so it is
    // empty.
    EXPECT_EQ(rig.monitor.BannerLine(), "|No video source");
}

// A device whose pictures do not convert to the output's format (B64A has
// no unpacker) cannot be monitored: the banner names its driver with
// "monitoring not supported" at once.
TEST(VideoMonitor, ADeviceWhosePicturesDoNotConvertIsNamedOnTheBanner) {
    LogCapture log;
    MonitorRig rig({"prog", "-vmon", "NDI"});
    ASSERT_EQ(rig.monitor.ModuleCreate(rig.profile.Section(), &rig.line), 0);
    rig.monitor.ModuleInit();
    rig.monitor.TaskInit();
    rig.monitor.TaskStep();  // opens the NDI output
    ASSERT_NE(rig.monitor.VideoOutput(), nullptr);
    CaptureDevice& device = PlaceholderCaptureDevice();
    rig.monitor.SetCaptureDevice(&device);
    VideoFormat f;
    f.width = 640;
    f.height = 360;
    f.rate = 25000;
    f.sampling = 2;
    f.mode = 1;
    f.bits = 16;
    Counted c;
    ASSERT_TRUE(c.frame.frameViews[0].buffer.AllocPacked(f, fourcc::B64A));
    c.frame.state = kFrameReady;
    // The clock moves only 10 ms a turn, so the banner must come from the failed conversion and
    // not from a long wait without pictures.
    for (int i = 0; i < 2; ++i) {  // the first reopens the outputs for the format
        rig.monitor.PushFrame(&c.frame);
        g_now += 10;
        rig.monitor.TaskStep();
    }
    EXPECT_TRUE(log.Contains("Convert B64A -> "));
    EXPECT_EQ(rig.monitor.BannerLine(), std::string(device.GetDriver()->DriverName()) + "|monitoring not supported");
    c.frame.frameViews[0].buffer.planes.Free();
}

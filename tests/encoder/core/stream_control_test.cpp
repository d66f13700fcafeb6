#include "encoder/core/stream_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "encoder/control/front_panel.h"
#include "encoder/core/encoder_main.h"
#include "encoder/core/watchdog.h"
#include "encoder/net/net_layer.h"
#include "encoder/codec/common/generation.h"
#include "encoder/pipeline/pipeline.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/net_adapters.h"
#include "tests/support/net_receiver.h"
#include "tests/support/scoped_profile.h"

namespace {

std::vector<unsigned> pauses;
void RecordPause(unsigned ms) { pauses.push_back(ms); }

// Stream control over a fresh profile, the pipeline with the test capture
// source, the send layer, and pauses that are recorded instead of slept.
class StreamControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        pauses.clear();
        StreamControlSetSleepForTest(&RecordPause);
        ExitFlag = 0;
        RestartCode = 0;
        RestartInProgress = 0;
        StartMark = StopMark = NetSetupMark = 0;
        OfflineFlag = 1;
        EnableNetworkSend = 0;
        SetTargetBitrateInEffect(3000);
        FakeCaptureDevice& source = TestCaptureSource();
        source.Detect(kCaptureValid, 1920, 1080, 25000);
        RegisterBuildCodec(&qvel3::GenerationDescriptor());
        ApplyCodecGeneration();
        Encoder_Init();
    }
    void TearDown() override {
        Encoder_Exit();
        CaptureClose();
        NET_LayerClose();
        StreamControlSetSleepForTest(nullptr);
        ApplicationWatchDog().Cancel();
    }
    void UseTestCapture() { profile_->SetString("CaptureDriver", "FAKE"); }
    // The test source, opened, answers this detection.
    void ScriptInput(int state, const VideoFormat* f) {
        UseTestCapture();
        if (!CaptureDeviceDescription()[0]) CaptureOpen();
        FakeCaptureDevice& d = TestCaptureSource(false);
        d.detectState = state;
        d.detected = f ? *f : VideoFormat{};
    }
    ScopedProfile profile_;
    LogCapture log_;
};

TEST_F(StreamControlTest, RestartWithoutCaptureDriverPausesAndAsksAgain) {
    EXPECT_EQ(RestartVideoEncoder(1), 0);  // sending off: refused
    EXPECT_TRUE(log_.Contains("RestartVideoEncoder Aborted.----- Net=1 , EnableNetworkSend==0"));
    EXPECT_EQ(RestartVideoEncoder(2), 1);
    EXPECT_TRUE(log_.Contains("Opening of capture device fail, sleep some time"));
    EXPECT_EQ(pauses, std::vector<unsigned>{3000});
    EXPECT_EQ(GetRestartCode(), 1);
    EXPECT_EQ(IsEncoderRestarting(), 0);

    RestartInProgress = 1;
    EXPECT_EQ(RestartVideoEncoder(2), 0);
    EXPECT_TRUE(log_.Contains("Already restarting!"));
    RestartInProgress = 0;
}

TEST_F(StreamControlTest, RestartOpensEverythingAndTheNetworkOnlyWhenAsked) {
    InitLCD();  // the lines are kept only while the panel runs
    UseTestCapture();
    EXPECT_EQ(RestartVideoEncoder(2), 1);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(GetRestartCode(), 0);
    EXPECT_TRUE(log_.Contains("  Target bitrate.... 3000 Kbps"));
    EXPECT_EQ(profile_.Get("PresetCurrentName"), "custom");
    EXPECT_EQ(LcdLine(2).rfind("Video capture", 0), 0u);
    log_.Clear();
    ScopedTestAdapters adapters;
    NetTestReceiver decoder;
    profile_->SetInt("UseMPUDP", 0);
    profile_->SetInt("udp_port", decoder.Port());
    EnableNetworkSend = 1;
    EXPECT_EQ(RestartVideoEncoder(1), 1);
    EXPECT_TRUE(log_.Contains("NET_LayerOpen in Mode 0 / SINGLE"));
    NET_LayerClose();
    EXPECT_TRUE(log_.Contains("NET_LayerClose: IP closed"));
}

TEST_F(StreamControlTest, BufferTimeRules) {
    UseTestCapture();
    profile_->SetString("BufferSuze", "0.01");
    RestartVideoEncoder(2);
    EXPECT_EQ(LowDelayFlag.load(), 1);
    // One frame at 25 fps plus the AAC delay of 2048 samples at 48 kHz.
    EXPECT_NEAR(GetEncoderBufferTime(), 0.04 + 2048.0 / 48000, 1e-9);
    EXPECT_TRUE(log_.Contains("Encoder VBR adjusted by AudioDelay(0.04)! => 0.08"));

    profile_->SetString("BufferSuze", "100");
    RestartVideoEncoder(2);
    EXPECT_EQ(LowDelayFlag.load(), 0);
    EXPECT_DOUBLE_EQ(GetEncoderBufferTime(), MaxBufferTime());
}

TEST_F(StreamControlTest, TargetBitrateCorrections) {
    VideoFormat saved = CaptureFormat();
    struct Case {
        uint32_t w, h;
        int requested, expected;
    } cases[] = {{720, 576, 30000, 25600}, {1920, 1080, 30000, 30000}, {1920, 1080, 10, 64}};
    for (const auto& c : cases) {
        CaptureFormat().width = c.w;
        CaptureFormat().height = c.h;
        EXPECT_EQ(CorrectTargetBitrate(c.requested), c.expected) << c.w << " " << c.requested;
    }
    CaptureFormat() = saved;

    // GSM sound at 48 kHz takes 77 kbit/s; 70 kbit/s leaves less than 64 for
    // video, so the target is raised to (77 + 1000) / efficiency, with 1351
    // payload bytes in 1392 (the multipath transport's 33 and the header's 8).
    UseTestCapture();
    profile_->SetInt("AudioCodec", 1);
    profile_->SetInt("TargetBitrate", 70);
    RestartVideoEncoder(2);
    EXPECT_TRUE(log_.Contains("Increace TargetBitrate 70Kbps -> 1109Kbps")) << log_.Lines().size();
    EXPECT_EQ(GetTargetBitrate(), 1109);
    EXPECT_EQ(profile_->GetInt("TargetBitrate", 0), 1109);
}

TEST_F(StreamControlTest, ScheduledCallsWaitForAPendingRestart) {
    ScheduleStopStream();
    ScheduleStartStream(1);
    EXPECT_EQ(PullStartFlag.load(), 1);
    RestartCode = 1;
    RunScheduledCalls();
    EXPECT_EQ(StopMark.load(), 0);   // the stop runs
    EXPECT_EQ(StartMark.load(), 1);  // the start waits for the restart
    EXPECT_TRUE(log_.Contains("SSI: Executing STOP STREAM"));
    EXPECT_FALSE(log_.Contains("Executing START STREAM"));
    RestartCode = 0;
    RunScheduledCalls();
    EXPECT_EQ(StartMark.load(), 0);
    EXPECT_EQ(EnableNetworkSend.load(), 1);
    EXPECT_EQ(OfflineFlag.load(), 0);
    EXPECT_EQ(GetRestartCode(), 1);
    EXPECT_TRUE(log_.Contains("RESTART-EVENT: Reason=\"new StartStream\", Code=1"));

    // A stop while the input reports a changed format asks for a restart.
    RestartCode = 0;
    ScriptInput(5, nullptr);
    StopStream();
    EXPECT_EQ(GetRestartCode(), 1);
    EXPECT_TRUE(log_.Contains("Capture Format changed during streaming"));
    EXPECT_EQ(OfflineFlag.load(), 1);
    EXPECT_EQ(EnableNetworkSend.load(), 0);
}

TEST_F(StreamControlTest, RecordFileHeaderAndUnwritablePath) {
    StreamVideoFormat().width = 1920;
    StreamVideoFormat().height = 1080;
    const std::string path = profile_.Dir().File("rec.qvel");
    EXPECT_EQ(StartRecordToFile(path.c_str(), 0), 1);
    EXPECT_TRUE(IsRecording());
    EXPECT_EQ(profile_.Dir().Read("rec.qvel"), std::string("QVEL\x01\x94\x08\x00\x80\x07\x38\x04", 12));
    CloseRecordFile();
    EXPECT_FALSE(IsRecording());

    RestartCode = 0;
    EXPECT_EQ(StartRecordToFile(profile_.Dir().File("no/such/dir/rec").c_str(), 1), 1);
    EXPECT_TRUE(log_.Contains("Can't open file for record \""));
    EXPECT_EQ(EnableNetworkSend.load(), 1);
    EXPECT_EQ(GetRestartCode(), 1);
}

// The live profile named as the record: refused with the failure line, the
// answer and restart unchanged, and the profile still a profile; a second
// record over the first one replaces it.
TEST_F(StreamControlTest, RecordNeverOverwritesTheProfileButReplacesAnEarlierRecord) {
    profile_->SetString("Name", "kept");
    const std::string before = profile_.FileText();
    for (const std::string& path : {profile_.Dir().File("settings.xml"), profile_.Dir().File("settings.xml.bak")}) {
        log_.Clear();
        RestartCode = 0;
        EXPECT_EQ(StartRecordToFile(path.c_str(), 0), 1);
        EXPECT_FALSE(IsRecording());
        EXPECT_TRUE(log_.Contains("Can't open file for record \"" + path + "\"")) << path;
        EXPECT_TRUE(log_.Contains("Record path refused")) << path;
        EXPECT_EQ(GetRestartCode(), 1);
    }
    EXPECT_EQ(profile_.FileText(), before);
    EXPECT_EQ(profile_.Get("Name"), "kept");

    const std::string record = profile_.Dir().File("rec.qvel");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(StartRecordToFile(record.c_str(), 0), 1);
        EXPECT_TRUE(IsRecording());
        CloseRecordFile();
        EXPECT_EQ(profile_.Dir().Read("rec.qvel").size(), 12u);
    }
}

// Whether the thread sleeps in the kernel (here: waiting for a lock).
bool ThreadSleeps(uint32_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Two closers at once while a restart holds the application lock: the file
// is closed once, by whichever gets the lock first.
TEST_F(StreamControlTest, RecordFileIsClosedOnceByConcurrentClosers) {
    const std::string path = profile_.Dir().File("rec.qvel");
    ASSERT_EQ(StartRecordToFile(path.c_str(), 0), 1);
    std::atomic<uint32_t> tids[2] = {0, 0};
    std::vector<std::thread> closers;
    {
        plat::LockGuard held(ApplicationLock());
        for (auto& tid : tids)
            closers.emplace_back([&tid] {
                tid = plat::CurrentThreadId();
                CloseRecordFile();
            });
        // Both are at the lock (or, before the mend, past their look at the
        // file and waiting to close it) before the lock goes.
        for (auto& tid : tids)
            while (!tid.load() || !ThreadSleeps(tid.load())) std::this_thread::yield();
    }
    for (auto& t : closers) t.join();
    EXPECT_FALSE(IsRecording());
    EXPECT_EQ(OfflineFlag.load(), 1);
    EXPECT_EQ(profile_.Dir().Read("rec.qvel").size(), 12u);
}

TEST_F(StreamControlTest, ExitSetsTheFlagAndArmsTheWatchdog) {
    ApplicationExit(nullptr);
    EXPECT_TRUE(log_.Contains("Application EXIT called, reason: UNKNOWN"));
    EXPECT_EQ(ExitFlag.load(), 1);
    EXPECT_TRUE(ApplicationWatchDog().Running());
    EXPECT_EQ(ApplicationWatchDog().Seconds(), 5u);
    ApplicationWatchDog().Cancel();
    ExitFlag = 0;
}

// The loop with a cycle limit and the offline status lines.
TEST_F(StreamControlTest, MainLoopStatusLinesWhileOffline) {
    InitLCD();
    ScriptInput(3, nullptr);
    RunCyclesBegin(1);
    RunMainLoop(1);
    EXPECT_EQ(LcdLine(1), "IP N/A           ");
    EXPECT_EQ(LcdLine(2), "NO SIGNAL STOP   ");
    VideoFormat f;
    f.width = 720;
    f.height = 576;
    f.rate = 25000;
    ScriptInput(0, &f);
    RunCyclesBegin(1);
    RunMainLoop(1);
    EXPECT_EQ(LcdLine(2), "720x576 STOP     ");

    // Code 888 ends the loop through the exit request.
    RestartCode = 888;
    RunCyclesBegin(0);
    RunMainLoop(0);
    EXPECT_EQ(ExitFlag.load(), 1);
    EXPECT_TRUE(log_.Contains("Application EXIT called, reason: Need_Restart_Fast==888"));
    ApplicationWatchDog().Cancel();
    ExitFlag = 0;
    RestartCode = 0;
}

// A run without a working source spends its time in the restart's pauses:
// those count as cycles, so "ttl" bounds the run and the loop says why it
// ended. Each case: the cycle limit and the cycles counted when the loop
// has ended (the failed open's 3 s pause is 30 of them; the loop's first
// cycle always runs).
TEST_F(StreamControlTest, RestartPausesCountTowardTheCycleLimit) {
    struct Case {
        int ttl;
        int cyclesAtEnd;
    };
    for (const Case c : {Case{5, 31}, Case{32, 32}}) {
        SCOPED_TRACE(c.ttl);
        pauses.clear();
        RunCyclesBegin(c.ttl);
        EXPECT_EQ(RestartVideoEncoder(2), 1);  // no capture driver: 3 s pause
        EXPECT_EQ(pauses, std::vector<unsigned>{3000});
        EXPECT_EQ(RunCyclesCounted(), 30);
        EXPECT_EQ(RunCyclesOver(), c.ttl <= 30);
        RestartCode = 0;
        RunMainLoop(c.ttl);
        EXPECT_EQ(RunCyclesCounted(), c.cyclesAtEnd);
        EXPECT_TRUE(RunCyclesOver());
        EXPECT_TRUE(log_.Contains("ttl: " + std::to_string(c.ttl) + " cycles run, the run ends"));
    }
    RunCyclesBegin(0);
}

}  // namespace

// Encoder_Init to Encoder_Exit, the encoder thread's rules, and the
// diagnostics around it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoder/capture/capture_sink.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/watchdog.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/encoder_control.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/send_port.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/video/image_converter.h"
#include "encoder/codec/common/generation.h"
#include "tests/support/codec/raw_frame.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

// Polls done() with a yield between tries, and looks at the clock only after a failed try. A
// condition that becomes true late therefore still counts, and one that never does ends as false
// after 20 seconds instead of hanging the test program.
template <class F>
bool WaitUntil(F done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Every packet the encoder hands to the send layer, from any thread.
struct Collected {
    // Guards packets against the encoder thread. Count takes it itself, so a caller must not
    // already hold it.
    std::mutex lock;
    std::vector<std::pair<uint8_t, uint32_t>> packets;  // kind, ts
    int Count(uint8_t kind) {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const auto& p : packets) n += p.first == kind;
        return n;
    }
};
// The port is a table of plain function pointers without a context argument, so the callbacks
// reach the running test's collection through this global. They don't check it for null: it has to
// be set for as long as the port can be called.
Collected* collected = nullptr;
int PortPack(uint32_t ts, uint8_t kind, const void*, int) {
    std::lock_guard<std::mutex> g(collected->lock);
    collected->packets.push_back({kind, ts});
    return 1;
}
// Records one entry per payload under a single lock, so a group stays together in the list, and
// reports all of them as taken.
int PortGroup(uint32_t ts, uint8_t kind, const void* const*, const int*, int count) {
    std::lock_guard<std::mutex> g(collected->lock);
    for (int i = 0; i < count; ++i) collected->packets.push_back({kind, ts});
    return count;
}
// Goes through PortPack, which takes the lock. Taking it here as well would deadlock, as
// std::mutex is not recursive.
void PortMeta(uint32_t ts) { PortPack(ts, 253, nullptr, 0); }
int Zero() { return 0; }
bool Yes() { return true; }
bool No() { return false; }
void Nothing(int) {}
const VideoSendPort kPort = {&PortPack, &PortGroup, &PortMeta, &Zero, &Zero, &Yes, &Nothing, &No, &Zero, &Zero};

constexpr uint32_t kWidth = 352, kHeight = 288;

class EncoderControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterBuildCodec(&qvel3::GenerationDescriptor());
        ApplyCodecGeneration();
    }
    // The collection is set before the port that writes to it. The source announces 352x288 at 5
    // pictures per second (rates are times 1000), 4:2:0 and 8 bits; tests that depend on the rate
    // call Detect again before opening.
    void SetUp() override {
        collected = &collected_;
        SetSendPortForTest(&kPort);
        source_ = &TestCaptureSource();
        source_->inPlace = 1;
        source_->Detect(kCaptureValid, kWidth, kHeight, 5000, 0, 8);
        profile_->SetString("CaptureDriver", "FAKE");
        profile_->SetInt("video_bits", 8);
        SetTargetBitrateInEffect(4000);
        SetEncoderBufferTimeForTest(0.5);
        OfflineFlag = 0;
        PacketPayloadSize = 1300;
    }
    // The source stops first and the encoder exits next, while the port and the collection still
    // exist for anything it sends on the way out. The allocation limit and the flags are
    // process-wide, so they are put back for the next test.
    void TearDown() override {
        CaptureStop();
        Encoder_Exit();
        CaptureClose();
        ProcBlockFailAllocAfterForTest(-1);
        SetSendPortForTest(nullptr);
        OfflineFlag = 1;
        collected = nullptr;
        ResetRunStateForTest();
    }
    // The order matters: Encoder_Open refuses to run before Encoder_Init, and the capture format
    // is settled before the encoder opens on it. Returns -1 if a capture step fails, otherwise the
    // result of Encoder_Open.
    int Open() {
        Encoder_Init();
        if (CaptureOpen() != 1 || CaptureUpdateResolution() != 0) return -1;
        return Encoder_Open();
    }
    // A picture filled in place into a block of the sink.
    VideoFrame* TakeFrame(int i, double time) {
        // Null means that no block was free. The caller owns the frame until it passes it to
        // QueueFrame.
        VideoFrame* frame = PipelineCaptureSink()->frames->GetFrameBuffer();
        if (!frame) return nullptr;
        VideoFormat f = source_->detected;
        // A block that already owns its planes is refilled without a new allocation.
        if (!frame->frameViews[0].buffer.planes.Owns() && !frame->Alloc(f, fourcc::PLAN, false)) return nullptr;
        qvtest::CopyRawToFrame(qvtest::SyntheticPicture(static_cast<int>(kWidth), static_cast<int>(kHeight), 0, i, 2, 1, 2),
                               frame);
        // In seconds; the tests step it by 0.2, one picture at 5 per second.
        frame->time = time;
        frame->state = kFrameReady;
        return frame;
    }
    ScopedProfile profile_;
    LogCapture log_;
    Collected collected_;
    FakeCaptureDevice* source_ = nullptr;
};

TEST_F(EncoderControlTest, OpenBeforeInitIsRefused) {
    EXPECT_EQ(Encoder_Open(), -800);
    EXPECT_TRUE(log_.Contains("Try open of Encoder before initialization! HALT.."));
    Encoder_Exit();  // nothing to do before the init
    EXPECT_FALSE(log_.Contains("Encoder_Exit done."));
}

// The audio codec decides how many pictures must be queued before coding, and the buffer time
// decides the number of blocks. At 25 pictures per second 0.1 s spans only 2.5 pictures, yet both
// such cases get 6 blocks.
TEST_F(EncoderControlTest, AudioDelayAndBufferTimeSizeThePool) {
    source_->Detect(kCaptureValid, kWidth, kHeight, 25000, 0, 8);
    struct Case {
        int codec;
        double buffer;
        int minReady, blocks;
    } cases[] = {{3, 0.1, 1, 6}, {0, 0.1, 2, 6}, {3, 0.5, 1, 12}, {0, 0.36, 2, 8}};
    for (const auto& c : cases) {
        profile_->SetInt("AudioCodec", c.codec);
        SetEncoderBufferTimeForTest(c.buffer);
        ASSERT_EQ(Open(), 0) << c.codec << " " << c.buffer;
        EXPECT_EQ(MinReady(), c.minReady) << c.codec << " " << c.buffer;
        EXPECT_EQ(BlocksInUse(), c.blocks) << c.codec << " " << c.buffer;
        // Closes so that the next case sizes the pool from its own settings.
        Encoder_Close();
    }
    EXPECT_TRUE(log_.Contains("Encoder_Open done .... MAX_VBUFFERS=6, MIN_VID_READY=1, Allocated memory 0.0 MBytes"));
}

TEST_F(EncoderControlTest, PictureMemoryShortfall) {
    // With in-place capture, opening allocates no picture memory, so the shortfall could not
    // occur.
    source_->inPlace = 0;
    source_->Detect(kCaptureValid, kWidth, kHeight, 25000, 0, 8);
    SetEncoderBufferTimeForTest(0.36);  // 8 blocks at 25 frames per second
    // Five blocks are too few to run with and the open fails. With seven, below, it goes ahead on
    // a smaller pool than the 8 it wanted. Init and capture are already done by then, so that
    // retry calls Encoder_Open alone.
    ProcBlockFailAllocAfterForTest(5);
    EXPECT_EQ(Open(), -106);
    EXPECT_TRUE(log_.Contains("Not enough memory, try restart application..."));
    ProcBlockFailAllocAfterForTest(7);
    EXPECT_EQ(Encoder_Open(), 0);
    EXPECT_EQ(BlocksInUse(), 7);
    EXPECT_TRUE(log_.Contains("Insufficient memory for capture buffers"));
    EXPECT_TRUE(log_.Contains("MAX_VBUFFERS=7"));
}

// The cases run in order on shared state, since a stamp depends on the one before. The offset is
// in seconds and is added to the time: 10.5 - 10.0 gives 500 ms. That is below the preceding 1040
// and is kept, so only an equal stamp is moved on.
TEST_F(EncoderControlTest, TimeStamps) {
    struct Case {
        double time, offset;
        uint32_t ts;
    } cases[] = {{1.0001, 0, 1000},         {1.0003, 0, 1001},  // the same millisecond: one more
                 {1.040, 0, 1040},          {10.5, -10.0, 500},
                 {5000000.123, 0, 705032827}};                   // epoch milliseconds modulo 2^32
    // Forgets any earlier stamp, so the first case can't be taken for a repeat.
    Control().haveTs = false;
    for (const auto& c : cases) EXPECT_EQ(EncoderTimeStamp(c.time, c.offset), c.ts) << c.time;
}

TEST_F(EncoderControlTest, StopReleasesEveryQueuedBlockBeforeItReturns) {
    ASSERT_EQ(Open(), 0);
    Encoder_Start();
    // Set after Open, which sets its own value.
    SetMinReady(50);  // the thread codes nothing: the blocks stay queued
    for (int i = 0; i < 4; ++i) {
        VideoFrame* f = TakeFrame(i, 100 + i * 0.2);
        ASSERT_NE(f, nullptr);
        PipelineCaptureSink()->frames->QueueFrame(f);
    }
    EXPECT_EQ(GetQueueLength(), 4);
    EXPECT_EQ(Encoder_Stop(), 0);
    // Checked without waiting, because the blocks must be back by the time Encoder_Stop returns.
    // Free blocks equal to blocks in use means that none was lost on the way.
    EXPECT_EQ(GetQueueLength(), 0);
    EXPECT_EQ(FreeBlockCount(), BlocksInUse());
    EXPECT_TRUE(log_.Contains("Encoder_Stop - crit: VET-"));
}

TEST_F(EncoderControlTest, SkipPictureSendsNoAncillaryOrExtraData) {
    // With this codec one queued picture is enough to start coding. With a minimum of 2 the last
    // picture would stay queued and the wait below would time out.
    profile_->SetInt("AudioCodec", 3);
    ASSERT_EQ(Open(), 0);
    Encoder_Start();
    for (int i = 0; i < 3; ++i) {
        VideoFrame* f = TakeFrame(i, 200 + i * 0.2);
        ASSERT_NE(f, nullptr);
        Timecode tc;
        tc.Set(10, 0, 0, i, 0);
        f->frameViews[0].timecodes.push_back(tc);
        ProcBlock* b = ProcBlockOf(f);
        const uint8_t extra[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        ASSERT_TRUE(b->extra.Write(extra, sizeof extra));
        b->extraKind = kExtraDolbyParsed;
        if (i > 0) f->state = kFrameSkip;
        PipelineCaptureSink()->frames->QueueFrame(f);
        // An empty queue is not enough, as the thread may still be working on the block it took;
        // VET at 2 shows that it has finished.
        ASSERT_TRUE(WaitUntil([] { return GetQueueLength() == 0 && VET.load() == 2; }));
    }
    // Three pictures carried a timecode and extra data, but only the first was not a skip, so each
    // kind was sent once. The last timecode is also still the first picture's, 10:00:00:00 with
    // two hex digits per field; the skipped ones had frames 1 and 2.
    EXPECT_EQ(collected_.Count(36), 1);
    EXPECT_EQ(collected_.Count(35), 1);
    EXPECT_EQ(CaptureLastTimecode(), 0x10000000);
}

TEST_F(EncoderControlTest, PicturesOfTheProcessFormatAreCodedInPlaceOthersConverted) {
    ASSERT_EQ(Open(), 0);
    VideoFrame same;
    ASSERT_TRUE(same.Alloc(Formats().process, fourcc::PLAN, true));
    same.state = kFrameReady;
    EXPECT_EQ(ConvertInputFrame(&same), &same);
    VideoFormat f422 = Formats().process;
    f422.sampling = 1;
    VideoFrame other;
    ASSERT_TRUE(other.Alloc(f422, fourcc::PLAN, true));
    other.state = kFrameReady;
    VideoFrame* first = ConvertInputFrame(&other);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, &other);
    EXPECT_EQ(first->frameViews[0].buffer.format.sampling, 0u);
    // A second conversion leaves the first result's picture alone, so one can still be read while
    // the next is made.
    VideoFrame* second = ConvertInputFrame(&other);
    EXPECT_NE(second, first);  // two alternating pictures
    // A dropped input has no picture of its own: the last converted one stands in for it if
    // repeating is on, otherwise there is nothing to code.
    other.state = kFrameDrop;
    PipelineInputs().repeatLastPicture = true;
    EXPECT_EQ(ConvertInputFrame(&other), second);
    PipelineInputs().repeatLastPicture = false;
    EXPECT_EQ(ConvertInputFrame(&other), nullptr);
}

// While the stream is idle the driver reads no picture: a picture that needs
// converting goes on as it came, and no converted one from before is
// repeated after the start. A reader of the converted picture (the A/V
// check) still gets one.
TEST_F(EncoderControlTest, IdleStreamConvertsOnlyForAReaderOfThePicture) {
    ASSERT_EQ(Open(), 0);
    VideoFormat f422 = Formats().process;
    f422.sampling = 1;
    VideoFrame other;
    ASSERT_TRUE(other.Alloc(f422, fourcc::PLAN, true));
    other.state = kFrameReady;
    // Leaves a converted picture behind, so that the final check has something that could wrongly
    // be repeated.
    ASSERT_NE(ConvertInputFrame(&other), &other);  // streaming: converted
    struct Case {
        int avCheck;
        bool converted;
    } cases[] = {{0, false}, {1, true}};
    OfflineFlag = 1;
    for (const Case& c : cases) {
        AvCheckValue = c.avCheck;
        VideoFrame* picture = ConvertInputFrame(&other);
        EXPECT_EQ(picture != &other, c.converted) << "A/V check " << c.avCheck;
        if (c.converted) {
            EXPECT_EQ(picture->frameViews[0].buffer.format.sampling, 0u);
        }
    }
    // By now the A/V check has had a picture converted too. Neither that one nor the one from
    // before the idle time may come back once streaming resumes.
    AvCheckValue = 0;
    EXPECT_EQ(ConvertInputFrame(&other), &other);
    OfflineFlag = 0;
    other.state = kFrameDrop;
    PipelineInputs().repeatLastPicture = true;
    EXPECT_EQ(ConvertInputFrame(&other), nullptr);  // nothing from the idle time repeats
    PipelineInputs().repeatLastPicture = false;
}

TEST_F(EncoderControlTest, ConsoleCommands) {
    struct Case {
        const char* line;
        const char* logged;
    } cases[] = {{"ii", "Ins #1 I-Fr"}, {"ii 4", "Ins #4 I-Fr"}, {"ii0", "Ins #1 I-Fr"},
                 {"ii99999999999999999999", "Ins #1000000000 I-Fr"}};
    for (const auto& c : cases) {
        log_.Clear();
        // Cleared for each line, so a request above 0 can only come from that line.
        KeyFrameRequest = 0;
        RunConsoleLine(c.line);
        EXPECT_TRUE(log_.Contains(c.logged)) << c.line;
        EXPECT_GT(KeyFrameRequest.load(), 0) << c.line;
    }
    KeyFrameRequest = 0;
    RunConsoleLine("t12 y5");  // "t" ends the scan
    EXPECT_EQ(testValue1.load(), 12);
    EXPECT_NE(testValue2.load(), 5);
    RunConsoleLine("y-3");
    EXPECT_EQ(testValue2.load(), -3);
    RunConsoleLine("x7");  // "x" is skipped
    EXPECT_TRUE(EncoderImageConverter().P3TestOn.load());
    RunConsoleLine("n");
    EXPECT_FALSE(EncoderImageConverter().P3TestOn.load());
    RunConsoleLine("iz");  // an "i" before anything else is skipped
    RunConsoleLine("is3");
    // exchange reads the value and clears it in one step, so the encoder won't act on the
    // simulated skips later.
    EXPECT_EQ(imitateSkips.exchange(0), 3);
    RunConsoleLine("id");
    EXPECT_EQ(imitateDrops.exchange(0), 1);
    RunConsoleLine("ud");
    EXPECT_EQ(Control().manualResolution.exchange(0), -1);
    RunConsoleLine("ir5");
    EXPECT_TRUE(NET_IsSimulationActive());
    NET_SimulateLoss(0);
    // Only the first 31 characters are scanned.
    RunConsoleLine((std::string(31, '.') + "q").c_str());
    // The "q" is the 32nd character and is not reached.
    EXPECT_EQ(ExitFlag.load(), 0);
    RunConsoleLine("qa");
    EXPECT_EQ(ExitFlag.load(), 1);
    EXPECT_TRUE(log_.Contains("Application EXIT called, reason: User requested exit"));
    EXPECT_TRUE(log_.Contains("RESTART-EVENT: Reason=\"User requested restart\", Code=1"));
    // The exit request is process-wide state; left in place, it would carry over into the tests
    // that follow.
    ApplicationWatchDog().Cancel();
    ExitFlag = 0;
    RestartCode = 0;
    testValue1 = 0;
    testValue2 = 0;
    KeyFrameRequest = 0;
}

TEST_F(EncoderControlTest, ObserverReadsTheConsoleAndReportsEachSecond) {
    // Static because the reader is a lambda without captures, and reset because it keeps its value
    // if the test is repeated.
    static std::atomic<int> calls{0};
    calls = 0;
    // Installed before Encoder_Init, so the first read already gets the test's line.
    SetConsoleReaderForTest(
        [](char* line, int size, void*) {
            if (calls.fetch_add(1) > 0) return -2;  // then the input ends
            std::strncpy(line, "ii7", static_cast<size_t>(size));
            return 3;
        },
        nullptr);
    Encoder_Init();
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("Ins #7 I-Fr"); }));
    // Waits for the read that reports the end of input; exiting sooner could leave the count at 1.
    EXPECT_TRUE(WaitUntil([&] { return calls.load() >= 2; }));
    EXPECT_TRUE(log_.Contains("OBSERVE: VET-"));
    Encoder_Exit();
    EXPECT_EQ(calls.load(), 2);  // not read again after its end
    SetConsoleReaderForTest(nullptr, nullptr);
    KeyFrameRequest = 0;
}

// The offset between two stamps is folded into one period around zero: at 25 pictures per second
// 1990 - 1000 = 990 ms becomes -10. At 29.97 the period is 1001 ms, the length of 30 pictures, so
// a difference of 1001 is 0.
TEST_F(EncoderControlTest, MeasurementRules) {
    struct Case {
        uint32_t a, v;
        int32_t rate;
        int offset;
    } cases[] = {{1990, 1000, 25000, -10}, {1010, 1000, 25000, 10}, {1000, 1990, 25000, 10},
                 {2001, 1000, 29970, 0}, {1000, 1000, 50000, 0}};
    for (const auto& c : cases) EXPECT_EQ(AvCodeOffset(c.a, c.v, c.rate), c.offset) << c.a << " " << c.v;

    DiagnosticsOnOpen();
    QualityAccumulate(40.0);
    EXPECT_DOUBLE_EQ(QualityAverage(), 40.0);  // the first value is the average
    EXPECT_DOUBLE_EQ(QualityWorst(), 40.0);
    QualityAccumulate(36.0);
    // Each further value weighs 1/3600, so 36 after 40 moves the average only to about 39.999,
    // while the worst value drops to 36 at once.
    EXPECT_DOUBLE_EQ(QualityAverage(), (40.0 * 3599 + 36.0) / 3600);
    EXPECT_DOUBLE_EQ(QualityWorst(), 36.0);

    FrameTimeRingReset(4);
    for (uint32_t ms : {10u, 20u, 30u, 40u, 5u}) FrameTimeRingAdd(ms);  // the 5 replaces the 10
    // The 70 ms are the 30 and the 40; the newest value, 5, is not in the sum. The result is about
    // 28.6 pictures per second.
    EXPECT_DOUBLE_EQ(FrameTimeRate(2), 2 / 0.070);
    FrameTimeRingReset(4);  // the same size: kept
    EXPECT_DOUBLE_EQ(FrameTimeRate(2), 2 / 0.070);
    // A new size empties the ring, and an empty ring gives a rate of 0.
    FrameTimeRingReset(3);
    EXPECT_DOUBLE_EQ(FrameTimeRate(2), 0);
}

TEST_F(EncoderControlTest, PeriodicReportAndStatusTexts) {
    ASSERT_EQ(Open(), 0);
    // Enough frames for the periodic report to have come out with all its lines.
    for (int i = 0; i < 300; ++i) DiagnosticsAfterFrame(0.004);
    for (const char* tag : {"INFO: [", "STRM: ", "NETW: BR[T:", "CPU : MCPU:", "MVS : RI-", "TIME: ", "DROP: R0["})
        EXPECT_TRUE(log_.Contains(tag)) << tag;
    // The driver's workers, not the machine's processors.
    const std::string workers = "CPU : MCPU:" + std::to_string(TheVideoEncoder().CpuCount()) + "/";
    EXPECT_TRUE(log_.Contains(workers)) << workers;
    char text[128];
    // Gives the picture format as well as the sound's.
    Encoder_AudioInfo(text, sizeof text);
    EXPECT_STREQ(text, "352x288@8b 4:2:0 AAC 2x48kHz");
    Encoder_VideoInfo(text, sizeof text);
    // rfind from position 0 tests that the text starts with "Q(". The 4000 below is the target
    // bitrate from SetUp; the figure after the slash is left open.
    EXPECT_EQ(std::string(text).rfind("Q(", 0), 0u);
    EXPECT_NE(std::string(text).find(" FR(0) HQ(0) BR(4000/"), std::string::npos) << text;
}

}  // namespace

/*
 * Checks how an output component queues stamped pictures and answers a device's requests for them.
 * Frames leave the pool through GetEmptyFrame, enter the queue through FrameOut, come out through
 * GetNextFrame and are let go with FrameReturn, once per answer, even when the same picture is
 * repeated. The first request fixes the shift between device time and stream time, and later
 * requests look up pictures through it. Most tests play the device themselves with a pull fake,
 * while one runs the component's own thread against a push fake.
 */
#include "encoder/pipeline/video_output.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "encoder/video/vanc_packet.h"
#include "tests/support/fake_video_devices.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

// The rate is in thousandths of a frame per second, so 25000 means 25 frames and a period of 40
// ms. The small default size keeps the pool cheap.
VideoFormat Format(int rateX1000, uint32_t width = 64, uint32_t height = 36) {
    VideoFormat f;
    f.width = width;
    f.height = height;
    f.sampling = 1;
    f.rate = rateX1000;
    return f;
}

// Queues a READY picture stamped t.
OutputFrame* Queue(CVideoOutputComponent& out, double t) {
    // A wait of 0 gives null at once when the pool is empty. After FrameOut the queue holds the
    // frame, and the returned pointer serves for comparison.
    OutputFrame* f = out.GetEmptyFrame(0);
    if (!f) return nullptr;
    f->frame.state = kFrameReady;
    f->frame.time = t;
    EXPECT_EQ(out.FrameOut(f, false), 0);
    return f;
}

TEST(VideoOutput, FiftyFramesOutOfTwentyFiveAnswerEachPictureTwiceAndPullTheShift) {
    FakePullVideo out;
    ASSERT_EQ(out.OpenOutput(Format(25000), Format(50000), 0), 0);
    ASSERT_EQ(out.StartOutput(nullptr), 0);
    for (int i = 0; i < 6; ++i) ASSERT_NE(Queue(out, 1.0 + 0.04 * i), nullptr);
    // With a 20 ms output period the limit is 10 ms. Request 1 asks for about 1.021, where picture
    // 1.04 is 19 ms ahead, so 1.00 repeats; request 2 asks for about 1.041 and gets 1.04.
    std::map<double, int> answers;
    for (int k = 0; k < 8; ++k) {
        // The first request syncs the shift to 1.0; the later ones come 1 ms
        // late on the pictures: a picture more than half an output period
        // ahead is not shown yet, so every picture is answered twice.
        const double d = k == 0 ? 0 : 0.001 + 0.02 * k;
        OutputFrame* f = out.GetNextFrame(d);
        ASSERT_NE(f, nullptr);
        ++answers[f->frame.time];
        out.FrameReturn(f);
        if (k == 0) {
            EXPECT_DOUBLE_EQ(out.StreamShift(), 1.0);
        }
    }
    // Eight requests use up 1.00, 1.04, 1.08 and 1.12. The last two queued pictures, 1.16 and
    // 1.20, are not reached, so the queue never runs dry during the test.
    EXPECT_EQ(answers.size(), 4u);
    for (const auto& answer : answers) EXPECT_EQ(answer.second, 2) << answer.first;
    // Pulled towards picture time - device time (0.999).
    EXPECT_LT(out.StreamShift(), 1.0);
    EXPECT_GT(out.StreamShift(), 0.999);
}

TEST(VideoOutput, RequestsWithinHalfAPeriodGetThePictureOtherwiseTheLastRepeats) {
    FakePullVideo out;
    ASSERT_EQ(out.OpenOutput(Format(25000), Format(25000), 0), 0);
    ASSERT_EQ(out.StartOutput(nullptr), 0);
    OutputFrame* p1 = Queue(out, 1.0);
    OutputFrame* f = out.GetNextFrame(0);  // syncs: T = d + 1.0
    ASSERT_EQ(f, p1);
    out.FrameReturn(f);
    OutputFrame* p2 = Queue(out, 1.04);
    f = out.GetNextFrame(0.07);  // 30 ms after it
    EXPECT_EQ(f, p2);
    out.FrameReturn(f);
    Queue(out, 1.20);
    // Half of the 40 ms period is 20 ms, so picture 1.20 is still too far ahead of a request for
    // about 1.17, and p2 is answered again.
    f = out.GetNextFrame(0.17);  // 30 ms before it
    EXPECT_EQ(f, p2);
    out.FrameReturn(f);
    // The same request with the last argument set gives null instead of the repeat, so there is
    // nothing to return afterwards.
    EXPECT_EQ(out.GetNextFrame(0.17, false, true), nullptr);  // no repeat wanted
}

TEST(VideoOutput, DetailedLogShowsTheRequestAndTheQueue) {
    FakePullVideo out;
    out.logLevel = 2;
    ASSERT_EQ(out.OpenOutput(Format(25000), Format(25000), 0), 0);
    ASSERT_EQ(out.StartOutput(nullptr), 0);
    Queue(out, 1.0);
    Queue(out, 1.04);
    // Capture starts after the pictures are queued, so the lines checked below come from the
    // request and the return. By then picture 1.000 is with the device, and its end is one 40 ms
    // period later, at 1.040.
    LogCapture log;
    OutputFrame* f = out.GetNextFrame(0);
    out.FrameReturn(f);
    EXPECT_TRUE(log.Contains("SeekTS 1.000 FoundTS 1.000"));
    EXPECT_TRUE(log.Contains("DrvHas 1 firstTS 1.000 endAt 1.040"));
    EXPECT_TRUE(log.Contains("Q#1 TS:1.040 State:READY"));
    EXPECT_TRUE(log.Contains("GetNextFrame returns"));
}

// Half a second at 25 frames is 12.5 pictures, for which 13 are expected. At 60 frames it would be
// 30, more than the 20 allocated, and the expected depth stops at 18, two short of the pool.
TEST(VideoOutput, PrebufferDepthFollowsRateAndPool) {
    struct Case {
        int rate;
        int depth;
    } cases[] = {{25000, 13}, {60000, 18}};
    for (const Case& c : cases) {
        FakePullVideo out;
        ASSERT_EQ(out.OpenOutput(Format(c.rate), Format(c.rate), 0), 0);
        ASSERT_EQ(out.Allocated(), 20);
        EXPECT_TRUE(out.PrebufferTime(0.5));
        EXPECT_EQ(out.PrebufferDepth(), c.depth) << c.rate;
    }
}

TEST(VideoOutput, UntimedFrameIsRefusedAndGoesBackToThePool) {
    FakePullVideo out;
    ASSERT_EQ(out.OpenOutput(Format(25000), Format(25000), 0), 0);
    // Counted before the frame is taken, so an equal count after the refusal proves that FrameOut
    // itself gave the frame back. The caller must not return it again.
    const int free = out.FreeCount();
    OutputFrame* f = out.GetEmptyFrame(0);
    f->frame.state = kFrameBanner;
    LogCapture log;
    EXPECT_EQ(out.FrameOut(f, false), -3);
    EXPECT_TRUE(log.Contains("Only Timed frame can be passed into FrameOut, this frame is BANNER"));
    EXPECT_EQ(out.FreeCount(), free);
    // The codes tell the cases apart: -2 for a null frame, -3 for a frame without a timed state,
    // -1 once the output is closed.
    EXPECT_EQ(out.FrameOut(nullptr, false), -2);
    EXPECT_EQ(out.FrameReturn(nullptr), -2);
    EXPECT_EQ(out.SetBanner(nullptr), -2);
    out.CloseOutput();
    EXPECT_EQ(out.FrameOut(f, false), -1);
}

TEST(VideoOutput, ProducerWithoutFreeFramesReportsAFrozenOutputAndKeepsWaiting) {
    FakePullVideo out;
    ASSERT_EQ(out.OpenOutput(Format(25000), Format(25000), 0), 0);
    ASSERT_EQ(out.StartOutput(nullptr), 0);
    std::vector<OutputFrame*> taken;
    while (OutputFrame* f = out.GetEmptyFrame(0)) taken.push_back(f);
    ASSERT_EQ(taken.size(), 19u);  // one is the banner
    taken[0]->frame.state = kFrameReady;
    taken[0]->frame.time = 1.0;
    ASSERT_EQ(out.FrameOut(taken[0], false), 0);
    // The first picture syncs the stream and releases the banner, which is then taken as well.
    // That leaves the pool empty, with the shown picture still held.
    OutputFrame* shown = out.GetNextFrame(0);
    ASSERT_TRUE(out.StreamSynced());
    taken.push_back(out.GetEmptyFrame(0));  // the banner, let go by the first picture
    ASSERT_NE(taken.back(), nullptr);

    LogCapture log;
    OutputFrame* got = nullptr;
    // A wait of -1 has no end, so the producer stays blocked until a frame comes back.
    std::thread producer([&] { got = out.GetEmptyFrame(-1); });
    // The wait times out after two periods (80 ms) and goes on waiting.
    EXPECT_TRUE(log.WaitFor("VideoOutput frozen! No empty frames Ready:1 Pool:0", std::chrono::seconds(5)));
    // This is the sole free frame, so the producer must receive exactly this one. The join comes
    // before got is read, because the other thread writes it.
    out.FrameReturn(taken[1]);
    producer.join();
    EXPECT_EQ(got, taken[1]);
    out.FrameReturn(shown);
    // Starts at 2: entry 0 is the shown picture, returned just above, and entry 1 went to the
    // producer and is returned as got.
    for (size_t i = 2; i < taken.size(); ++i) out.FrameReturn(taken[i]);
    out.FrameReturn(got);
}

TEST(VideoOutput, FrameHeldThreeWaysReturnsOnlyAfterAllLetGoWithItsLayout) {
    FakePullVideo out;
    ASSERT_EQ(out.OpenOutput(Format(25000), Format(25000), 0), 0);
    ASSERT_EQ(out.StartOutput(nullptr), 0);
    OutputFrame* f = Queue(out, 1.0);
    uint8_t* plane = f->frame.frameViews[0].buffer.planes.plane0;
    OutputFrame* shown = out.GetNextFrame(0);  // queued, last and with the device
    ASSERT_EQ(shown, f);
    const int free = out.FreeCount();
    f->frame.frameViews[0].buffer.planes.plane0 = nullptr;  // the device changed it
    // Drops the device's hold alone. The queue and the last-shown reference still keep f, so the
    // free count must not move.
    out.FrameReturn(f);
    EXPECT_EQ(out.FreeCount(), free);
    Queue(out, 1.04);
    EXPECT_EQ(out.FreeCount(), free - 1);
    OutputFrame* next = out.GetNextFrame(0.04);  // f leaves the queue and stops being last
    EXPECT_NE(next, f);
    // Queueing the second picture took one frame from the pool and f has now come back, so the
    // count is where it started.
    EXPECT_EQ(out.FreeCount(), free);
    EXPECT_EQ(f->holdCount, 0u);
    // The plane pointer overwritten while the device had the frame is restored by the time the
    // frame is back in the pool.
    EXPECT_EQ(f->frame.frameViews[0].buffer.planes.plane0, plane);
    out.FrameReturn(next);
}

TEST(VideoOutput, PushThreadFeedsTheDeviceUntilStopped) {
    FakePushVideo out;
    ASSERT_EQ(out.OpenOutput(Format(25000), Format(25000), 0), 0);
    LogCapture log;
    ASSERT_EQ(out.StartOutput(out.GetEmptyFrame(0)), 0);
    // Three ticks are released and three sends awaited, so the thread has demonstrably fed the
    // device before it is told to stop.
    out.tick.Release(3);
    ASSERT_TRUE(out.WaitSends(3));
    out.StopOutput();
    out.CloseOutput();
    EXPECT_TRUE(out.stopped);
    EXPECT_TRUE(log.Contains("Video out thread started"));
    EXPECT_TRUE(log.Contains("Video-out thread completed"));
    EXPECT_FALSE(log.Contains("Not all frames collected"));
}

// Ancillary line settings and picture sizes come from other processes and
// from users: any value is taken or left out, never a crash.
TEST(VideoOutput, AncillaryLineSettingsAndOddSizesAreHandled) {
    // A DID setting may be a plain byte such as 0x41 or a 10-bit word with its parity bits. The
    // same word with both top bits flipped is left out, as are 0 and 0x10000, while -1 and 255
    // both map 0xFF.
    struct Case {
        int did;
        int line;
        int mapped;  // DID byte mapped, -1 none
    } cases[] = {
        {0, 5, -1},        {0x41, 12, 0x41}, {AncWord10(0x61), 13, 0x61}, {AncWord10(0x61) ^ 0x300, 14, -1}, {0x10000, 7, -1},
        {-1, 8, 0xFF},     {255, 3, 0xFF},   {0x7FFFFFFF, 9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.did);
        ScopedProfile profile;
        profile->SetInt("VANC_DID_3", c.did);
        profile->SetInt("VANC_LINE_3", c.line);
        FakePullVideo out;
        ASSERT_EQ(out.OpenOutput(Format(25000), Format(25000), CVideoOutputComponent::kMoveAncillary, profile.Section()), 0);
        // All 256 DIDs are probed, so a setting that spills over to a neighbouring DID would show.
        for (int d = 0; d < 256; ++d)
            EXPECT_EQ(out.AncillaryLine(static_cast<uint8_t>(d)), d == c.mapped ? c.line : -1) << d;
        if (c.mapped >= 0) {
            OutputFrame* f = out.GetEmptyFrame(0);
            VancPacket p;
            const uint8_t data[] = {1, 2, 3};
            ASSERT_TRUE(p.Set8(static_cast<uint8_t>(c.mapped), 1, data, 3, 20, 0));
            f->frame.frameViews[0].AddAncPacket(p);
            f->frame.state = kFrameReady;
            f->frame.time = 1;
            ASSERT_EQ(out.FrameOut(f, false), 0);
            // The packet was built with 20 and must carry the configured line as soon as FrameOut
            // has taken the frame, before any request.
            EXPECT_EQ(f->frame.frameViews[0].packets.front()->packet.line, c.line);
        }
    }
    // A picture of another size is logged and still used.
    FakePullVideo out;
    ASSERT_EQ(out.OpenOutput(Format(25000), Format(25000, 1920, 1080), 0), 0);
    ASSERT_EQ(out.StartOutput(nullptr), 0);
    LogCapture log;
    OutputFrame* f = Queue(out, 1.0);
    EXPECT_TRUE(log.Contains("ERR! FrameOut: Incorrect resolution of input frame! 64!=1920 36!=1080"));
    OutputFrame* shown = out.GetNextFrame(0);
    EXPECT_EQ(shown, f);
    out.FrameReturn(shown);
}

}  // namespace

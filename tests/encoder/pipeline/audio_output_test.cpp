/*
 * Drives an audio output through fake devices and checks the samples a device gets, the counters
 * and the log lines. The pull tests share one path: OpenOutput, StartOutput, PutSamples with a
 * stream time, then GetSamples with a device time. The first sound ties the two clocks together,
 * so a request can then be early, late or on time. Ramp gives samples whose values tell which
 * input frame landed where. One test uses a push device instead, which a thread of the output
 * feeds.
 */
#include "encoder/pipeline/audio_output.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoder/core/audio_format.h"
#include "tests/support/fake_audio_devices.h"
#include "tests/support/log_capture.h"

namespace {

// Interleaved frames whose sample (f, c) is f * 8 + c, so a frame's origin
// shows in the output.
std::vector<int16_t> Ramp(int frames, int channels) {
    // Values stay unique up to 8 channels and 4096 frames. With more channels they repeat, as (0,
    // 8) and (1, 0) both give 8, and from frame 4096 on f * 8 no longer fits 16 bits.
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) s[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(f * 8 + c);
    return s;
}

class AudioOutput : public ::testing::Test {
protected:
    // 48 kHz stereo, started, with 20 ms of sound stamped 10.0 s: the
    // rebuffer ends at once and stream time 10.0 is device time 0.
    void OpenWithSound(FakePullAudio& out, int channels = 2, int frames = 960) {
        // A failing ASSERT leaves only this helper, so the calling test still runs on and may
        // report follow-up failures.
        ASSERT_EQ(out.OpenOutput(nullptr, 48000, channels, 25000, 0, 2, 256), 0);
        out.StartOutput();
        const std::vector<int16_t> s = Ramp(frames, channels);
        ASSERT_EQ(out.PutSamples(channels, 48000, 2, s.data(), frames, 10.0), 0);
        ASSERT_FALSE(out.IsRebuffering());
    }
};

// Device time 0.005 is stream time 10.005, so the first 0.005 * 48000 = 240 frames are too old.
// They are dropped and 960 - 240 = 720 are delivered, starting with frame 240 of the ramp.
TEST_F(AudioOutput, RequestAfterTheOldestSoundDropsTheDifference) {
    FakePullAudio out;
    OpenWithSound(out);
    std::vector<int16_t> buf(960 * 2);
    out.logLevel = 2;
    LogCapture log;
    EXPECT_EQ(out.GetSamples(buf.data(), 960, 960, 0.005), 720);
    EXPECT_TRUE(log.Contains("-> Remove 0.005s (240smp)"));
    EXPECT_TRUE(log.Contains("TailLen:0 (960)"));
    EXPECT_EQ(buf[0], 240 * 8);
    EXPECT_EQ(buf[1], 240 * 8 + 1);
    EXPECT_EQ(out.ReadyFrames(), 0);
}

// The request is 0.020 * 48000 = 960 frames early, which uses up the whole room of 960. The call
// returns 0, counts 960 inserted frames and leaves the sound waiting. The second argument is the
// number of frames required and the third the room; with 0 required, the counter stays as it was.
TEST_F(AudioOutput, RequestBeforeTheSoundThatSilenceCannotBridgeDeliversNothing) {
    FakePullAudio out;
    OpenWithSound(out);
    std::vector<int16_t> buf(960 * 2);
    EXPECT_EQ(out.GetSamples(buf.data(), 480, 960, -0.020), 0);
    EXPECT_EQ(out.InsertedFrames(), 960);
    EXPECT_EQ(out.ReadyFrames(), 960);
    EXPECT_EQ(out.GetSamples(buf.data(), 0, 960, -0.020), 0);  // optional: not counted
    EXPECT_EQ(out.InsertedFrames(), 960);
}

// The 0x5A5A fill shows where writing stopped: 100 stereo frames are 200 samples, so buf[200] must
// keep its old value although the gap is longer than the room.
TEST_F(AudioOutput, SilenceBeforeTheSoundStaysWithinTheRoomGiven) {
    FakePullAudio out;
    OpenWithSound(out);
    // 10 ms early: 480 frames of silence are due, the device has room for 100.
    std::vector<int16_t> buf(960 * 2, 0x5A5A);
    EXPECT_EQ(out.GetSamples(buf.data(), 960, 100, -0.010), 100);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[200], 0x5A5A);
    EXPECT_EQ(out.InsertedFrames(), 100);
}

// Ten milliseconds at 44100 Hz are 441 frames. The first 400 replace the 960 old ones and are too
// few to end the rebuffer; the 41 that follow complete it.
TEST_F(AudioOutput, NewInputRateDropsTheSoundAndRebuffersOnTenMilliseconds) {
    FakePullAudio out;
    OpenWithSound(out);
    LogCapture log;
    const std::vector<int16_t> s = Ramp(400, 2);
    EXPECT_EQ(out.PutSamples(2, 44100, 2, s.data(), 400, 10.02), 0);
    EXPECT_TRUE(log.Contains("Incomatible audio stream (RL48000->44100"));
    EXPECT_EQ(out.ReadyFrames(), 400);
    EXPECT_TRUE(out.IsRebuffering());
    EXPECT_EQ(out.GetOutputFormat().rate, 44100);
    EXPECT_EQ(out.PutSamples(2, 44100, 2, s.data(), 41, 10.03), 0);
    EXPECT_FALSE(out.IsRebuffering());
}

// Volume 128 is half of 256, the value at which the other tests get their samples back unchanged.
// The odd value shows the rounding: -1001 / 2 = -500.5 becomes -501, so halves go down, not
// towards zero.
TEST_F(AudioOutput, VolumeScalesEverySample) {
    FakePullAudio out;
    ASSERT_EQ(out.OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 128), 0);
    out.StartOutput();
    std::vector<int16_t> s(480 * 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(i % 2 ? -1001 : 1000);
    ASSERT_EQ(out.PutSamples(2, 48000, 2, s.data(), 480, 10.0), 0);
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(out.GetSamples(buf.data(), 480, 480, 0), 480);
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], i % 2 ? -501 : 500) << i;
}

// A mono sample goes to both device channels, and of six channels the first two are kept. Frame 0
// of the ramp therefore arrives as 0, 0 from mono and as 0, 1 from the wider inputs.
TEST_F(AudioOutput, ChannelsAreMappedToTheDevice) {
    struct Case {
        int in;
        std::vector<int16_t> firstFrame;  // frame 0 of the ramp on a stereo device
    } cases[] = {{1, {0, 0}}, {2, {0, 1}}, {6, {0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        FakePullAudio out(2);
        OpenWithSound(out, c.in);
        EXPECT_EQ(out.GetOutputFormat().channels, 2);
        std::vector<int16_t> buf(960 * 2);
        ASSERT_EQ(out.GetSamples(buf.data(), 960, 960, 0), 960);
        EXPECT_EQ(std::vector<int16_t>(buf.begin(), buf.begin() + 2), c.firstFrame);
        EXPECT_EQ(buf[2], c.in == 1 ? 8 : 8);
    }
}

// PutSamples reports an overflow through its result, so adding up the results of 91 calls gives
// the 61 overflows. The device is reported as frozen once in that run, not once for each lost
// block.
TEST_F(AudioOutput, RepeatedOverflowsReportAFrozenDevice) {
    FakePullAudio out;
    ASSERT_EQ(out.OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 256), 0);
    out.StartOutput();
    LogCapture log;
    const std::vector<int16_t> s = Ramp(480, 2);
    // Nobody takes the sound: the 30 blocks fill, then every block overflows.
    int overflowed = 0;
    for (int i = 0; i < 30 + 61; ++i) overflowed += out.PutSamples(2, 48000, 2, s.data(), 480, 10.0);
    EXPECT_EQ(overflowed, 61);
    EXPECT_EQ(out.frozen, 1);
    EXPECT_TRUE(log.Contains("Repeated audio error (HW frozen?) EffRate"));
}

TEST_F(AudioOutput, PushDeviceIsFedUntilStopped) {
    FakePushAudio out;
    ASSERT_EQ(out.OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 256), 0);
    // Capturing begins before StartOutput, so the line the thread logs on starting is not missed.
    LogCapture log;
    out.StartOutput();
    out.blockDue.Release(3);
    ASSERT_TRUE(out.WaitPushes(3));
    out.StopOutput();
    EXPECT_TRUE(out.stopped);
    const int pushes = out.Pushes();
    // These releases come after StopOutput has returned. The push count must not move, since no
    // thread may touch the device any longer.
    out.blockDue.Release(3);
    EXPECT_EQ(out.Pushes(), pushes);
    EXPECT_TRUE(log.Contains("Audio out thread started"));
    EXPECT_TRUE(log.Contains("Audio-out thread completed"));
}

TEST_F(AudioOutput, DeviceThatDoesNotOpenFailsTheOpen) {
    FakePullAudio out;
    // The fake must be told to fail before OpenOutput, which reports the failure with 1 and leaves
    // the output closed.
    out.failOpen = true;
    EXPECT_EQ(out.OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 256), 1);
    EXPECT_FALSE(out.IsOpen());
}

// Formats arrive from other processes through the video monitor: none may
// crash the output, and an unusable one is refused with a log line.
TEST_F(AudioOutput, BadFormatsAreRefusedOrPlayed) {
    // The rows sit on both sides of the limits: 99 Hz is refused and 100 Hz accepted, 40 channels
    // are accepted and 300 refused. Each format is tried twice, first as the output's own format,
    // then as input to a good 48 kHz stereo output.
    struct Case {
        int rate, channels, bytes;
        int open;  // OpenOutput result
        int put;   // PutSamples of that format into a 48 kHz stereo output
    } cases[] = {
        {0, 2, 2, 1, -1},     {50, 2, 2, 1, -1},   {99, 2, 2, 1, -1}, {100, 2, 2, 0, 0}, {48000, 0, 2, 1, -1},
        {48000, 40, 2, 0, 0}, {48000, 2, 3, 1, -1}, {-48000, 2, 2, 1, -1}, {2000000000, 2, 2, 1, -1},
        {48000, 300, 2, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bytes << " B");
        LogCapture log;
        FakePullAudio a;
        a.EnableLevelMeter(true);
        EXPECT_EQ(a.OpenOutput(nullptr, c.rate, c.channels, 25000, 0, c.bytes, 256), c.open);
        if (c.open) {
            EXPECT_TRUE(log.Contains("Unusable audio format"));
        }
        // An accepted format must also play: a tenth of a second goes in, which is 10 frames at
        // 100 Hz, and some of it must come out.
        if (c.open == 0) {
            a.StartOutput();
            const std::vector<int16_t> s = Ramp(c.rate / 10, c.channels);
            EXPECT_EQ(a.PutSamples(c.channels, c.rate, c.bytes, s.data(), c.rate / 10, 1.0), 0);
            std::vector<int16_t> buf(static_cast<size_t>(c.rate / 10) * c.channels);
            EXPECT_GT(a.GetSamples(buf.data(), c.rate / 10, c.rate / 10, 0), 0);
        }

        FakePullAudio b;
        ASSERT_EQ(b.OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 256), 0);
        b.StartOutput();
        // Ramp needs a usable channel count for its vector, so 0 and 300 fall back to 1. For 300
        // channels the buffer is then much smaller than the announced format, and PutSamples must
        // refuse before it reads samples.
        const int ch = c.channels > 0 && c.channels < 256 ? c.channels : 1;
        const std::vector<int16_t> s = Ramp(16, ch);
        EXPECT_EQ(b.PutSamples(c.channels, c.rate, c.bytes, s.data(), 16, 1.0), c.put);
    }
}

}  // namespace

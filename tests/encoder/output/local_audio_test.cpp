/*
 * Runs the audio monitor and the local audio output against a null device, which takes buffers
 * without sound hardware and can be told to fail. The monitor tests go through global functions
 * that share one output: enabling creates it, the first accepted push opens it and disabling
 * removes it. The LocalAudioOut tests drive an object of their own through open, start, put, stop
 * and close. Playing and device loss happen asynchronously, so the tests poll for them with a
 * limit.
 */
#include "encoder/output/local_audio.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/core/audio_format.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Switches the null device on for one test. Declare it before any output: locals are destroyed in
// reverse order, so the output goes while the null device is still in place.
struct NullSound {
    explicit NullSound(const char* wav = nullptr) { XAudio2LayerUseNullDevice(true, wav); }
    ~NullSound() {
        // The monitor is closed first, while its device still exists; the failure switches are
        // global and would otherwise leak into the next test.
        AudioMonitorEnable(false);
        XAudio2LayerUseNullDevice(false);
        XAudio2LayerHideEntryPoints(false);
        XAudio2LayerNeverDrain(false);
    }
};

std::vector<int16_t> Block(int channels, int frames, int16_t v) {
    return std::vector<int16_t>(static_cast<size_t>(channels) * static_cast<size_t>(frames), v);
}

// Waits (bounded) until the null device has played n more buffers.
bool WaitPlayed(uint64_t from, uint64_t n) {
    // At most 300 waits of 5 ms, about 1.5 seconds. The caller passes the count it read earlier,
    // because the counter does not start at zero for each test.
    for (int i = 0; i < 300; ++i) {
        if (XAudio2LayerBuffersPlayed() >= from + n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

TEST(AudioMonitor, SixChannelsPlayAsStereoOnTheNullDevice) {
    TempDir dir;
    const std::string wav = dir.File("played.wav");
    NullSound sound(wav.c_str());
    LogCapture log;
    AudioMonitorEnable(true);
    AudioMonitorSetVolume(0.5);
    const AudioFormat f{48000, 6, 16};
    const auto samples = Block(6, 480, 1000);
    const uint64_t before = XAudio2LayerBuffersPlayed();
    AudioMonitorPush(0.0, samples.data(), f, 480);
    ASSERT_NE(AudioMonitorOutput(), nullptr);
    EXPECT_TRUE(AudioMonitorOutput()->IsOpen());
    // The input format keeps its six channels in the log line below, while the device side has
    // two.
    EXPECT_EQ(AudioMonitorOutput()->GetOutputFormat().channels, 2);
    EXPECT_TRUE(log.Contains("Windows Audio Output Open call with Rate:48000 Chans:6 Bits:16"));
    EXPECT_TRUE(log.Contains("AudioOutput started"));
    // Ten pushes of 480 frames are 100 ms at 48000, which is five device buffers of 20 ms; waiting
    // for four leaves one to spare.
    for (int i = 1; i < 10; ++i) AudioMonitorPush(i * 0.01, samples.data(), f, 480);
    EXPECT_TRUE(WaitPlayed(before, 4));
    AudioMonitorEnable(false);
    EXPECT_TRUE(log.Contains("AudioMonitor Closed"));
    EXPECT_EQ(AudioMonitorOutput(), nullptr);
    const std::string bytes = dir.Read("played.wav");
    // A plain PCM WAV header has 44 bytes, so a longer file holds samples. Byte 22 is the low byte
    // of the channel count.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes[22], 2);  // channels of the WAV header
}

TEST(AudioMonitor, APushWhileTheLockIsHeldIsDropped) {
    NullSound sound;
    AudioMonitorEnable(true);
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;  // 1 held, 2 release
    // The lock is taken and released on this second thread, so that the push on the test thread
    // meets a lock held by another. A failed attempt sets the stage to -1, which still wakes the
    // test instead of leaving it waiting.
    std::thread holder([&] {
        const bool held = AudioMonitorLockForTest(true);
        std::unique_lock<std::mutex> g(m);
        stage = held ? 1 : -1;
        cv.notify_all();
        cv.wait(g, [&] { return stage == 2; });
        if (held) AudioMonitorLockForTest(false);
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return stage != 0; });
    }
    // This must not be an ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the process.
    EXPECT_EQ(stage, 1);
    const AudioFormat f{48000, 2, 16};
    const auto samples = Block(2, 480, 1000);
    // The push has to return without waiting, since the lock is released only further down; a
    // blocking push would hang the test.
    AudioMonitorPush(0.0, samples.data(), f, 480);
    EXPECT_FALSE(AudioMonitorOutput()->IsOpen());
    {
        std::lock_guard<std::mutex> g(m);
        stage = 2;
        cv.notify_all();
    }
    holder.join();
    AudioMonitorPush(0.0, samples.data(), f, 480);
    EXPECT_TRUE(AudioMonitorOutput()->IsOpen());
}

TEST(LocalAudioOut, AVoiceThatNeverDrainsIsGivenUpAfterAbout100ms) {
    NullSound sound;
    LogCapture log;
    LocalAudioOut out;
    ASSERT_EQ(out.OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 256), 0);
    out.StartOutput();
    // Set after the start, so that only the draining in the stop and close below is affected.
    XAudio2LayerNeverDrain(true);
    const auto start = std::chrono::steady_clock::now();
    out.StopOutput();
    out.CloseOutput();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(log.Contains("ACHTUNG Timeout of BuffersQueue! remains "));
    // The lower limit leaves some slack below 100 ms for timer rounding, the upper one is wide
    // enough for a slow machine.
    EXPECT_GE(ms.count(), 90);
    EXPECT_LT(ms.count(), 2000);
}

// The device takes 20 ms a buffer: its sound starts once 20 ms are ready,
// not 10 ms (which ran its first buffer short), and a rate switch keeps that.
TEST(LocalAudioOut, SoundStartsWithTwentyMillisecondsReady) {
    NullSound sound;
    LocalAudioOut out;
    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        if (rate == 48000) {
            ASSERT_EQ(out.OpenOutput(nullptr, rate, 2, 25000, 0, 2, 256), 0);
            // Pulls while rebuffering take nothing; no self-sync, so an
            // underflow after it does not rebuffer again.
            ASSERT_EQ(out.StartOutput(), 0);
        } else {
            ASSERT_EQ(out.SwitchAudioFormat(AudioFormat{static_cast<uint32_t>(rate), 2, 16}), 0);
        }
        // Frames in 10 ms: 480 at 48000 and 441 at 44100. One block leaves the output rebuffering,
        // the second completes the 20 ms.
        const int ten = rate / 100;
        const auto samples = Block(2, ten, 100);
        EXPECT_EQ(out.PutSamples(2, rate, 2, samples.data(), ten, 0.0), 0);
        EXPECT_TRUE(out.IsRebuffering());
        EXPECT_EQ(out.PutSamples(2, rate, 2, samples.data(), ten, 0.01), 0);
        EXPECT_FALSE(out.IsRebuffering());
    }
    out.CloseOutput();
}

TEST(LocalAudioOut, FailuresOfTheEngineAreReportedAndCloseWhatWasOpened) {
    NullSound sound;
    LogCapture log;
    XAudio2LayerHideEntryPoints(true);
    LocalAudioOut out;
    EXPECT_EQ(out.OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 256), 1);
    EXPECT_TRUE(log.Contains("Error Audio2Create code=8007007F"));
    XAudio2LayerHideEntryPoints(false);
    // The same object is opened again, so the failed attempt must have left nothing half open.
    ASSERT_EQ(out.OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 256), 0);
    out.StartOutput();
    // The same rate with other channels changes nothing.
    EXPECT_EQ(out.SetFormat(48000, 6, 2), 0);
    EXPECT_TRUE(out.Playing());
    XAudio2LayerLoseDevice();
    // The loss is reported some time after the call, hence the polling. Stop and close must still
    // work afterwards.
    for (int i = 0; i < 300 && !out.CriticalError(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(out.CriticalError());
    EXPECT_TRUE(log.Contains("OnCriticalError code 80070490 Sound device disconnected"));
    out.StopOutput();
    out.CloseOutput();
}

/*
 * Plays small generated clips through the file capture device and checks which pictures and sound
 * reach a fake sink. Rig ties the parts together: it writes the clip and settings, probes the
 * driver, opens the device on a fake clock and then calls the worker's steps on the test's own
 * thread. Time moves only when a test advances g_now, so frame timing is exact and needs no real
 * waiting. Settings must be in the profile before Open, which probes and opens in one go.
 */
#include "encoder/capture/file_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <memory>

#include "encoder/video/video_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/test_clip.h"

namespace {

// Shared by the tests in this program and never reset, so checks use differences between times,
// not absolute values.
double g_now = 1000.0;
double TestNow() { return g_now; }
void NoSleep(int) {}

// A sink that keeps what the device delivers and gives lent views back at once.
struct FakeSink : CaptureFrameSink, CaptureSoundSink {
    CaptureDevice* device = nullptr;
    // Addresses are kept, not pixels: equal pointers prove that a looped picture was lent again
    // and not copied. They are compared while the device is still open.
    std::vector<const uint8_t*> pictures;  // plane 0 of each delivered frame
    std::vector<double> times;
    std::vector<std::vector<int16_t>> sound;
    std::vector<int> soundChannels;
    // When false, the sink acts as if it had run out of frames.
    bool giveFrames = true;
    // Frames stay here until the sink is destroyed, so a pointer given to the device remains valid
    // even as more are added.
    std::deque<std::unique_ptr<VideoFrame>> frames;

    int OnVideoFrame(double time, const FrameBuffer* view0, const FrameBuffer*) override {
        pictures.push_back(view0->planes.plane0);
        times.push_back(time);
        return 0;
    }
    int OnCaptionData(double, const uint8_t*) override { return 0; }
    VideoFrame* GetFrameBuffer() override {
        if (!giveFrames) return nullptr;
        frames.push_back(std::make_unique<VideoFrame>());
        return frames.back().get();
    }
    void QueueFrame(VideoFrame* frame) override {
        // The address and time are noted first, since the release below gives the lent view back.
        pictures.push_back(frame->frameViews[0].buffer.planes.plane0);
        times.push_back(frame->time);
        frame->ReleaseExternal();
    }
    int GetBlockCount() override { return 4; }
    int LimitBlockCount(int count) override { return count; }
    int GetQueueLength() override { return 0; }
    void ReclaimQueuedFrames() override {}
    bool IsStreaming() override { return true; }
    bool RestartOnSyncLoss() override { return true; }
    bool AllowsFormatChange() override { return false; }
    void ShowPanelText(const char*) override {}
    int OnAudioData(double, const int16_t* samples, int channels, int count) override {
        // Count is per channel, so channels x count values are copied out of the caller's buffer.
        sound.emplace_back(samples, samples + channels * count);
        soundChannels.push_back(channels);
        // The result is in bytes: 1920 samples of 2 channels give 7680.
        return channels * count * 2;
    }
};

struct Rig {
    ScopedProfile profile;
    FileSourceDriver driver;
    FakeSink sink;
    // Points into sink, so it is declared after it.
    CaptureSink capture{&sink, &sink, nullptr};

    std::string WriteClip(const char* name, int frames, uint32_t w = 320, uint32_t h = 240) {
        std::string bytes = MakeYuvHeader(w, h, 0, 25);
        for (int f = 0; f < frames; ++f) bytes += MakeBarsFrame(w, h, 0, f);
        profile.Dir().Write(name, bytes);
        return profile.Dir().File(name);
    }
    FileSourceDevice* Open(const std::string& files) {
        profile->SetString("FileSource", files.c_str());
        // Defaults fill in only what the test has not set itself.
        if (!profile->HasKey("video_type")) profile->SetInt("video_type", 3200240);
        if (!profile->HasKey("file422")) profile->SetInt("file422", 1);
        // Devices exist only once the probe has found usable files.
        if (!driver.Probe(profile.Section())) return nullptr;
        auto* d = static_cast<FileSourceDevice*>(driver.GetDevice(0));
        d->SetClockForTest(TestNow, NoSleep);
        sink.device = d;
        return d->OpenDevice(-1) ? d : nullptr;
    }
    // Runs the worker's steps on this thread, one frame time apart.
    void Steps(FileSourceDevice* d, int frames) {
        d->TaskInit();
        const double start = g_now;
        for (int i = 0; i < frames; ++i) {
            // Each time is computed from the start, so rounding errors do not add up. The extra
            // nanosecond puts the clock just past the frame's due time; at 25 frames per second
            // step 3 runs at start + 0.12 s and a little.
            g_now = start + i / d->FrameRate() + 1e-9;
            d->TaskStep();
        }
        // Leaves the clock well ahead, so a step called directly afterwards finds a frame due.
        g_now += 1.0;
    }
    // The worker stays parked: the test runs the steps itself.
    void Start(FileSourceDevice* d) { d->SetSinkForTest(capture); }
    // Shuts the driver down while the sink and profile still exist, since members are destroyed
    // only after this body.
    ~Rig() { driver.Shutdown(); }
};

// Turns a picture address into its position in the given order, or -1 when it is not there.
int IndexOf(FileSourceDevice*, const std::vector<const uint8_t*>& order, const uint8_t* p) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == p) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(FileSource, ProbeFindsUsableFilesOnly) {
    Rig rig;
    LogCapture log;
    const std::string good = rig.WriteClip("a.yuv", 1);
    // 16 bytes hold the header and no picture.
    rig.profile.Dir().Write("short.yuv", "0123456789abcdef");
    const std::string fifo = rig.profile.Dir().File("pipe.yuv");
    // A FIFO exists under its name but is no regular file. Opening one for reading normally blocks
    // until a writer comes, so a probe that tried would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string list = good + "," + rig.profile.Dir().File("short.yuv") + "," + fifo + ",/no/such.yuv";
    rig.profile->SetString("FileSource", list.c_str());
    EXPECT_EQ(rig.driver.Probe(rig.profile.Section()), 1);
    EXPECT_EQ(rig.driver.DeviceCount(), 1);
    EXPECT_STREQ(rig.driver.GetDevice(0)->GetName(), good.c_str());
    // The 16-byte header plus one 320 x 240 picture at 1.5 bytes per pixel, 115200 bytes.
    EXPECT_TRUE(log.Contains("Source file \"" + good + "\" found 115216 bytes"));
    EXPECT_TRUE(log.Contains("too short 16 bytes"));
    EXPECT_TRUE(log.Contains("Source file \"" + fifo + "\" not found"));
    EXPECT_TRUE(log.Contains("Source file \"/no/such.yuv\" not found"));
}

TEST(FileSource, FrameRatesFromTheSetting) {
    struct Case {
        int rate;
        // 59940 and 29970 select the exact 1001-based rates. 50 is not a known setting and falls
        // back to 29.97, although it looks like a plain frame rate.
        double fps;
    } cases[] = {{25000, 25.0}, {59940, 60 * 1000.0 / 1001}, {29970, 30 * 1000.0 / 1001}, {50, 30 * 1000.0 / 1001}};
    for (const Case& c : cases) {
        Rig rig;
        rig.profile->SetInt("video_rate", c.rate);
        FileSourceDevice* d = rig.Open(rig.WriteClip("a.yuv", 1));
        ASSERT_NE(d, nullptr);
        EXPECT_DOUBLE_EQ(d->FrameRate(), c.fps) << c.rate;
        d->CloseDevice();
    }
}

TEST(FileSource, LoopsAndSkipsFramesWithoutCopying) {
    {
        Rig rig;
        rig.profile->SetInt("video_rate", 25000);
        FileSourceDevice* d = rig.Open(rig.WriteClip("one.yuv", 1));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->FrameCount(), 1);
        EXPECT_EQ(d->UsesSinkBuffers(), 1);
        rig.Start(d);
        rig.Steps(d, 5);
        ASSERT_EQ(rig.sink.pictures.size(), 5u);
        for (const uint8_t* p : rig.sink.pictures) EXPECT_EQ(p, rig.sink.pictures[0]);
        EXPECT_NEAR(rig.sink.times[1] - rig.sink.times[0], 0.04, 1e-9);
        d->CloseDevice();
    }
    Rig rig;
    rig.profile->SetInt("video_rate", 25000);
    rig.profile->SetInt("FileSkipFrame", 3);
    FileSourceDevice* d = rig.Open(rig.WriteClip("four.yuv", 4));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->FrameCount(), 4);
    rig.Start(d);
    rig.Steps(d, 14);
    ASSERT_EQ(rig.sink.pictures.size(), 14u);
    // No skip happens before the sixth delivery, so the first four addresses are the file's frames
    // in order and serve as their numbers.
    std::vector<const uint8_t*> order(rig.sink.pictures.begin(), rig.sink.pictures.begin() + 4);
    std::vector<int> seen;
    for (const uint8_t* p : rig.sink.pictures) seen.push_back(IndexOf(d, order, p));
    // One extra frame is skipped when 6, 9 and 12 frames have been delivered.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 0, 1, 3, 0, 1, 3, 0, 1, 3, 0}));

    // No free frame from the sink: not delivered, timing goes on.
    rig.sink.giveFrames = false;
    rig.sink.pictures.clear();
    // The frame is due, so only the missing buffer keeps it from being delivered.
    d->TaskStep();
    EXPECT_TRUE(rig.sink.pictures.empty());
    d->CloseDevice();
}

TEST(FileSource, SoundChannelsRateAndResampling) {
    // A setting of 40 is cut to 16 channels, and 0 turns sound off.
    struct Case {
        int setting, channels;
    } cases[] = {{40, 16}, {0, 0}, {2, 2}};
    for (const Case& c : cases) {
        Rig rig;
        rig.profile->SetInt("FileAudioChannels", c.setting);
        FileSourceDevice* d = rig.Open(rig.WriteClip("a.yuv", 1));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->SoundChannels(), c.channels) << c.setting;
        d->CloseDevice();
    }

    Rig rig;
    rig.profile->SetInt("video_rate", 25000);
    rig.profile->SetInt("FileAudioChannels", 4);
    std::vector<int16_t> stereo;
    // A ramp whose value is its own index, negated on the right, so each output sample tells which
    // input sample it came from. The 4410 samples last 0.1 s, longer than the 0.08 s of pictures,
    // so the file is not repeated within the loop.
    for (int i = 0; i < 4410; ++i) {
        stereo.push_back(static_cast<int16_t>(i));
        stereo.push_back(static_cast<int16_t>(-i));
    }
    rig.profile.Dir().Write("a.wav", MakeWavBytes(2, 44100, 16, stereo));
    FileSourceDevice* d = rig.Open(rig.WriteClip("a.yuv", 2));
    ASSERT_NE(d, nullptr);
    ASSERT_FALSE(d->UsesToneGenerator());
    const std::vector<int16_t>& loop = d->SoundLoop();
    // Two frames at 25 per second are 3840 samples at 48000.
    ASSERT_EQ(loop.size(), 3840u * 4);
    for (int i : {0, 1, 100, 3839}) {
        // Resampling takes the sample at the truncated position, without interpolation: output 100
        // falls at 91.875 and reads input 91.
        const int from = i * 44100 / 48000;
        EXPECT_EQ(loop[static_cast<size_t>(i * 4)], from) << i;
        EXPECT_EQ(loop[static_cast<size_t>(i * 4 + 1)], -from) << i;
        // With 4 channels from a stereo file, the third carries the left signal again.
        EXPECT_EQ(loop[static_cast<size_t>(i * 4 + 2)], from) << i;
    }
    d->CloseDevice();
}

TEST(FileSource, LoopLengthFollowsTheDeviceRate) {
    Rig rig;
    rig.profile->SetInt("video_rate", 25000);
    rig.profile->SetInt("FileAudioRate", 32000);
    rig.profile->SetInt("FileAudioChannels", 1);
    // One second of sound against 0.2 s of pictures: the loop is cut to the length of the
    // pictures.
    rig.profile.Dir().Write("a.wav", MakeWavBytes(1, 32000, 16, ToneSamples(1, 32000, 440, 32000)));
    FileSourceDevice* d = rig.Open(rig.WriteClip("a.yuv", 5));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SoundLoop().size(), 6400u);  // 5 frames / 25 x 32000
    d->CloseDevice();
}

TEST(FileSource, ToneWhenNoSoundFile) {
    Rig rig;
    LogCapture log;
    rig.profile->SetInt("FileAudioChannels", 2);
    FileSourceDevice* d = rig.Open(rig.WriteClip("a.yuv", 1));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(log.Contains("use Sin generator"));
    EXPECT_TRUE(d->UsesToneGenerator());
    rig.Start(d);
    rig.Steps(d, 3);
    ASSERT_FALSE(rig.sink.sound.empty());
    int16_t peak = 0;
    for (int16_t v : rig.sink.sound[0]) peak = std::max<int16_t>(peak, v);
    // -7 dB of the generator's full scale.
    EXPECT_NEAR(peak, std::pow(10.0, -7 / 20.0) * 22826.1888, 60);
    d->CloseDevice();
}

TEST(FileSource, SyncTestSignalFlashesAndBeeps) {
    Rig rig;
    rig.profile->SetInt("FileSyncGen", 1);
    rig.profile->SetInt("video_rate", 25000);
    rig.profile->SetInt("FileAudioChannels", 2);
    FileSourceDevice* d = rig.Open(rig.WriteClip("a.yuv", 1));
    ASSERT_NE(d, nullptr);
    // Plain file playback answers 1 here; the generated signal does not use that delivery path.
    EXPECT_EQ(d->UsesSinkBuffers(), 0);
    EXPECT_EQ(d->CaptureFormat().bits, 8u);
    rig.Start(d);
    // One step past two seconds, so that the second beep, in block 50, is included.
    rig.Steps(d, 51);
    ASSERT_EQ(rig.sink.sound.size(), 51u);
    // Takes the peak of both half waves, so a block counts as loud whatever the phase of the beep.
    auto loud = [&](size_t block) {
        int16_t peak = 0;
        for (int16_t v : rig.sink.sound[block]) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
        return peak > 1000;
    };
    // A beep once every 2 x 25 frames.
    for (size_t i = 0; i < 51; ++i) EXPECT_EQ(loud(i), i == 0 || i == 50) << i;
    d->CloseDevice();
}

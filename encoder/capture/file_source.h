#pragma once
// The file source: picture files played in a loop as a live input, with the
// sound of an associated WAV or AIFF file or a tone, paced by the wall
// clock; optionally an audio-video synchronisation test signal.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/capture_sink.h"
#include "encoder/capture/capture_task.h"
#include "encoder/capture/device_list_driver.h"
#include "encoder/output/frame_canvas.h"
#include "encoder/video/frame_buffer.h"

// Recursive cosine oscillator; the audio output base uses it too.
struct ToneGenerator {
    double coefficient = 0;
    double amplitude = 0;
    double previous = 0;
    double before = 0;

    // The next sample to every one of channels values at out.
    int16_t Next();
    void Fill(int16_t* out, int channels, int count);
};
// level in dB; a frequency of exactly rate / 4 is nudged by half a hertz so
// that the recursion does not settle on a pattern of zeros.
void ToneGeneratorInit(ToneGenerator& tone, double frequency, int rate, double level);

class FileSourceDriver;

// A preloaded picture shared with the pipeline through its reference count.
struct PreloadedFrame {
    FrameBuffer buffer;
    std::atomic<int> references{1};
};

class FileSourceDevice : public CaptureDevice, public CaptureTask {
public:
    FileSourceDevice(int index, FileSourceDriver* driver, const char* path);
    ~FileSourceDevice() override;

    const char* GetName() override { return path_.c_str(); }
    const char* GetDescription() override { return path_.c_str(); }
    int GetIndex() override { return index_; }
    CaptureDriver* GetDriver() override;
    int UsesSinkBuffers() override { return useSinkBuffers_ ? 1 : 0; }
    int GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio) override;
    void ReleaseFrame(FrameView& view) override;
    int OpenDevice(int input) override;
    void CloseDevice() override;
    int StartCapture(CaptureSink* sink, VideoFormat* video, AudioFormat* audio, int flags) override;
    void StopCapture() override;

    int TaskInit() override;
    int TaskStep() override;
    int TaskFinish(int last) override;

    // For tests and the statistics line.
    double FrameRate() const { return frameRate_; }
    int FrameCount() const { return static_cast<int>(frames_.size()); }
    int SoundChannels() const { return soundOff_ ? 0 : audio_.channels; }
    int SoundRate() const { return static_cast<int>(audio_.sampleRate); }
    const std::vector<int16_t>& SoundLoop() const { return loop_; }
    bool UsesToneGenerator() const { return loop_.empty(); }
    const VideoFormat& CaptureFormat() const { return capture_; }
    // Test clock: replaces the wall clock and the sleep of TaskStep.
    void SetClockForTest(double (*now)(), void (*sleep)(int ms));
    // Test: the sink without a run, for steps driven on the caller's thread.
    void SetSinkForTest(const CaptureSink& sink) { sink_ = sink; }

    int LoadFrames();
    void ReleaseFrames();
    int LoadSound();

private:
    int ConvertLoaded(FrameBuffer& loaded, FrameBuffer& out);
    int PackFrame(FrameBuffer& planar, FrameBuffer& out);
    void DrawTestSignal(FrameBuffer& frame, int phase);
    void DeliverSound(double soundTime, int phase);
    void Deliver(PreloadedFrame* frame, double time);
    void UseToneGenerator();
    void Unref(PreloadedFrame* frame);

    int index_;
    FileSourceDriver* driver_;
    CaptureSink sink_{};
    std::string path_;
    bool testSignal_ = false;
    CanvasColour black_{16, 16, 16}, white_{235, 235, 235}, captionBlue_{32, 96, 176};
    int flashWidth_ = 0, flashHeight_ = 0;
    VideoFormat loaded_, capture_, output_;
    AudioFormat audio_{48000, 16, 16};
    bool soundOff_ = false;
    double frameRate_ = 29.97;
    int skipInterval_ = 0;
    bool useSinkBuffers_ = true;
    PixelFormat pixelFormat_ = 0;
    std::vector<PreloadedFrame*> frames_;
    size_t frameIndex_ = 0;
    ToneGenerator tone_;
    std::vector<int16_t> block_;
    std::vector<int16_t> loop_;
    size_t readPosition_ = 0;
    double startTime_ = 0;
    int64_t deliveredFrames_ = 0;
    int64_t deliveredSound_ = 0;
    int frameTimeMs_ = 33;
    int64_t lastStatistics_ = 0;

    // Frames the pipeline still holds after the list let go of them.
    std::mutex liveLock_;
    std::vector<PreloadedFrame*> live_;

    double (*now_)() = nullptr;
    void (*sleep_)(int ms) = nullptr;
};

class FileSourceDriver final : public DeviceListDriver<FileSourceDevice> {
public:
    const char* DriverTag() override { return "FSRC"; }
    const char* DriverName() override { return "File"; }
    int Probe(ProfileSection* settings) override;

    ProfileSection* Settings() const { return settings_; }

private:
    ProfileSection* settings_ = nullptr;
};

// The one registered instance.
FileSourceDriver& FileSourceDriverInstance();

#pragma once
// The video monitor: the encoder's input picture and sound passed on to a
// monitoring output (NDI or CDI receivers) while the encoder runs. The
// capture pipeline hands it every frame and sound block through the hooks of
// monitors.h; a worker converts each frame to the output's format and
// schedules it, shows a banner while no picture arrives, and reopens the
// outputs when the input format, the sound format or the settings change.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "encoder/capture/capture_task.h"
#include "encoder/control/registered_keys.h"
#include "encoder/core/audio_format.h"
#include "encoder/core/module.h"
#include "encoder/video/frame_buffer.h"
#include "encoder/video/video_format.h"
#include "platform/sync.h"

class CAudioOutputComponent;
class CVideoOutputComponent;
class CaptureDevice;
class OutputFrame;
struct VideoFrame;

class VideoMonitorModule : public CaptureTask, public Module, public ControlKeyHandler {
public:
    // Frames waiting for the worker at most: the blocks the pipeline adds
    // for the monitor.
    static constexpr size_t kMaxQueued = 8;
    static constexpr int kWaitMs = 500;

    VideoMonitorModule();
    ~VideoMonitorModule() override;

    const char* ModuleName() override { return "VideoMonitor"; }
    int ModuleCreate(ProfileSection* settings, CommandLine* line) override;
    int ModuleInit() override;
    int ModuleStart() override;
    void ModuleRestart() override;
    void ModuleStopEvent() override;
    void ModuleStopWait() override;
    void ModuleClose() override;
    void ModuleDestroy() override;

    int TaskInit() override;
    int TaskStep() override;
    int TaskFinish(int last) override;

    bool HandleGet(int id, const char* argument, ControlReply* reply) override;
    bool HandleSet(int id, const char* argument, ControlReply* reply) override;

    void PushFrame(VideoFrame* frame);
    void PushAudio(double time, const int16_t* samples, int channels, int count);
    void SetCaptureDevice(CaptureDevice* device);
    void SetSoundFormat(const AudioFormat& format);
    void FlushQueue();
    // At a capture stop: also waits for the frame the worker has in hand,
    // since the pipeline closes its block pool next.
    void CaptureFlush();
    bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    bool IsDriver(const char* name);
    void RequestRestart() { restartRequest_.store(true, std::memory_order_relaxed); }

    // For tests and the status key.
    void StatusText(char* out, size_t size);
    size_t QueuedFrames();
    CVideoOutputComponent* VideoOutput() { return video_; }
    int OpenAttempts() const { return openAttempts_.load(); }
    // The banner's last two lines (tests).
    std::string BannerLine();
    // Test hook: the monotonic milliseconds the worker reads.
    void SetClockForTest(int64_t (*nowMs)());

    // Draws the banner into an output frame of the output's format (the
    // worker's step, and tests that look at its pixels).
    bool RenderBanner(OutputFrame* frame);

private:
    void NoteMonitorable(bool converted);
    int StartWorker();
    bool OpenOutputs(const VideoFormat& input);
    void CloseOutputs();
    void SetStatus(const char* text);
    void ReleaseQueued();
    int64_t NowMs() const { return nowMs_(); }

    bool forced_ = false;
    char driverName_[32] = "AUTO";
    ProfileSection* settings_ = nullptr;
    ProfileSection* monitorSettings_ = nullptr;
    int64_t lastOpenAttempt_ = 0;

    // Held by the worker while it has a frame in hand; taken before
    // queueLock_.
    plat::CriticalSection forwardLock_;
    plat::CriticalSection queueLock_;
    std::atomic<bool> enabled_{false};
    bool flushed_ = false;
    std::atomic<bool> reopening_{false};
    std::deque<VideoFrame*> queue_;

    plat::CriticalSection outputsLock_;
    CVideoOutputComponent* video_ = nullptr;
    CAudioOutputComponent* audio_ = nullptr;
    VideoFormat current_, default_;
    AudioFormat sound_{48000, 2, 16};
    bool soundChanged_ = false;
    std::atomic<bool> restartRequest_{false};
    bool deviceChanged_ = false;
    CaptureDevice* device_ = nullptr;
    bool unmonitorable_ = false;  // the device's last picture did not convert
    FrameBuffer banner_{};
    int64_t lastFrameTime_ = 0;

    plat::CriticalSection statusLock_;
    char status_[256] = "N/A";
    char currentDriver_[32] = "AUTO";
    int64_t lastStatusRefresh_ = 0;

    std::atomic<int> openAttempts_{0};
    std::string bannerLine_;
    int64_t (*nowMs_)();
};

VideoMonitorModule& VideoMonitorModuleInstance();

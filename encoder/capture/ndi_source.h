#pragma once
// NDI receive: every NDI source the finder lists is a capture device; a
// device receives its source through a receiver and a frame-sync and hands
// the pipeline the runtime's pictures without copying them, with the sound
// kept on the video clock. Interlaced sources sent as separate fields are
// delivered as frames of both fields.
#include <atomic>
#include <string>
#include <vector>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/capture_sink.h"
#include "encoder/capture/capture_task.h"
#include "encoder/capture/ndi_library.h"
#include "platform/sync.h"

class NdiSourceDevice;

// One record of the runtime's v2 video frame layout, with a link.
struct NdiFrameRecord {
    NDIlib_video_frame_v2_t frame{};
    NdiFrameRecord* next = nullptr;
    void Clear();
};

// Records taken without failing (one is made when none is free).
class NdiFramePool {
public:
    ~NdiFramePool() { DeleteAll(); }
    NdiFrameRecord* Take();
    void Give(NdiFrameRecord* r);
    int Made() const { return made_; }
    int Out() const { return made_ - free_; }
    void DeleteAll();
    plat::CriticalSection lock;

private:
    NdiFrameRecord* head_ = nullptr;
    std::vector<NdiFrameRecord*> all_;
    int made_ = 0, free_ = 0;
};

// NDI FOURCC to the encoder's pixel format; 0 when unsupported.
PixelFormat NdiFrameFormat(uint32_t fourcc);
// The format of a received picture (a field keeps its own height).
VideoFormat NdiFrameVideoFormat(const NDIlib_video_frame_v2_t& frame);

class NdiSourceDriver final : public CaptureDriver {
public:
    ~NdiSourceDriver();
    const char* DriverTag() override { return "NDI"; }
    const char* DriverName() override { return "NDI_Source"; }
    bool IsActive() override { return probed_; }
    int Probe(ProfileSection* settings) override;
    void UpdateDevices() override;
    int DeviceCount() override;
    CaptureDevice* GetDevice(int index) override;
    void Shutdown() override;

private:
    NDIlib_find_instance_t finder_ = nullptr;
    std::atomic<bool> probed_{false};
    std::atomic<bool> scanning_{false};
    plat::CriticalSection lock_;
    std::vector<NdiSourceDevice*> devices_;
};

NdiSourceDriver& NdiSourceDriverInstance();

class NdiSourceDevice : public CaptureDevice, public CaptureTask {
public:
    NdiSourceDevice(int index, NdiSourceDriver* driver, const char* ndiName, const char* url);
    ~NdiSourceDevice() override;

    CaptureDriver* GetDriver() override { return driver_; }
    int GetIndex() override { return index_; }
    const char* GetName() override { return name_; }
    const char* GetDescription() override { return description_.c_str(); }
    int GetStatus(char* buffer, size_t size) override;
    int UsesSinkBuffers() override { return 1; }
    int IsAvailable() override { return present_.load(); }
    int GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio) override;
    void ReleaseFrame(FrameView& view) override;
    int OpenDevice(int input) override;
    void CloseDevice() override;
    int StartCapture(CaptureSink* sink, VideoFormat* video, AudioFormat* audio, int flags) override;
    void StopCapture() override;

    int TaskInit() override;
    int TaskStep() override;
    int TaskFinish(int last) override;

    bool Matches(const char* ndiName, const char* url) const { return ndiName_ == ndiName && url_ == url; }
    void SetPresent(bool on) { present_ = on; }
    bool ClosePending() const { return closePending_.load(); }
    int FramesOut() const { return pool_.Out(); }
    // Test hooks: the clock (seconds) and the sleep the worker uses.
    void SetClockForTest(double (*now)(), void (*sleep)(int ms));

private:
    void ResetStream();
    void CaptureFrame();
    bool CheckAudioFormat();
    void TrimAudio(double seconds);
    NdiFrameRecord* CaptureSecondField(double deadline);
    void SetFramePace(double fps);
    void CaptureVideo(NdiFrameRecord* r, int type);
    void ReturnFrame(NdiFrameRecord* r);
    int CaptureSound(double t, int v);
    void Deliver(NdiFrameRecord* q, NdiFrameRecord* p, double t, bool& deliveredQ, bool& deliveredP);
    void SleepUntil(double due);
    void LogStats(double t, int samples, bool both, bool repeat);
    double Now() const { return now_(); }

    int index_;
    NdiSourceDriver* driver_;
    char name_[32];
    std::string description_, ndiName_, url_, recvName_;
    std::atomic<int> present_{1};

    NDIlib_recv_instance_t recv_ = nullptr;
    NDIlib_framesync_instance_t sync_ = nullptr;
    plat::CriticalSection streamLock_, formatLock_;

    VideoFormat received_, reported_, requested_;
    AudioFormat requestedAudio_{48000, 2, 16};
    AudioFormat reportedAudio_{96, 8, 16};
    int streamRate_ = 0, streamChannels_ = 0;
    int deviceRate_ = 48000;

    std::atomic<bool> connected_{false}, lost_{false}, delivering_{false}, closePending_{false};
    bool hasSink_ = false;
    CaptureSink sink_{};

    double fps_ = 24;
    bool segmented_ = false;
    double videoStart_ = 0, audioStart_ = 0, nextDue_ = 0;
    int64_t framesDelivered_ = 0, samplesDelivered_ = 0;
    double lastStats_ = 0;
    int64_t firstTimestamp_ = 0, firstTimecode_ = 0, lastTimestamp_ = -1, lastTimecode_ = 0;
    // The last sound taken, for the statistics line's offsets.
    int64_t lastAudioTimestamp_ = 0, lastAudioTimecode_ = 0;
    uint32_t lastFourcc_ = 0;
    double statsVideoFrom_ = 0, statsAudioFrom_ = 0;

    NdiFramePool pool_;
    std::vector<int16_t> sound_;
    double (*now_)();
    void (*sleep_)(int ms);
};

#pragma once
// NDI output: the monitoring picture and sound published as an NDI source.
// The output bases own the frame queue, the output thread and the sound
// ring; these classes are the device operations over the NDI runtime.
#include <atomic>
#include <cstdint>
#include <string>

#include "encoder/capture/ndi_library.h"
#include "encoder/pipeline/audio_output.h"
#include "encoder/pipeline/output_driver.h"
#include "encoder/pipeline/video_output.h"

class NdiAudioOutput;

// What the video side calls of the sound output that follows it.
class NdiAudioSync {
public:
    virtual void SyncTo(double videoTime) = 0;
    virtual void GetFormat(int& rate, int& channels, int& bits) = 0;

protected:
    ~NdiAudioSync() = default;
};

class NdiOutputDriver final : public OutputDriver {
public:
    const char* Tag() override { return "NDI"; }
    const char* Description() override { return "NDI_Sender"; }
    bool IsActive() override { return usable_; }
    int Probe(ProfileSection* settings) override;
    int DeviceCount() override { return usable_ ? 1 : 0; }

private:
    bool usable_ = false;
};

NdiOutputDriver& NdiOutputDriverInstance();

// The frame clock's rate: 1000/1001 rates for a rate that is not a whole
// number of frames (29970 gives 30000/1001).
double NdiFrameRate(int32_t rateX1000);
// FOURCC for an output pixel format: RGBA and BGRA go as RGBX and BGRX.
uint32_t NdiPixelFormat(PixelFormat format);

class CNdiVideo : public CVideoOutputComponent {
public:
    CNdiVideo();
    ~CNdiVideo() override;

    int OpenDevice() override;
    int CloseDevice() override;
    int SetupDevice() override;
    int PoolAlloc(int count) override;
    void PoolRelease() override;
    bool StartDevice() override;
    void StopDevice() override;
    double WaitFrame() override;  // the frame time of the frames sent
    void Send2Device() override;
    int GetDeviceFrameCount() override { return held_ ? 1 : 0; }
    double GetRequestTime() override;  // frames sent / frame rate
    double GetDeviceTime() override;
    void GetStatusText(char* out, size_t size) override;
    int ConnectionState() override { return connections_ > 0 ? 1 : -1; }

    void LinkAudio(NdiAudioSync* audio) { audio_ = audio; }
    NDIlib_send_instance_t Sender() const { return sender_; }
    double StartTime() const { return startTime_; }
    uint64_t FramesSent() const { return framesSent_; }
    const char* SourceName() const { return sourceName_.c_str(); }
    const VideoFormat& DeviceFormat() const { return outputFormat_; }
    // Test hook: the clock of the frame timing (seconds).
    void SetFrameClockForTest(double (*now)());

private:
    double Rate() const { return NdiFrameRate(outputFormat_.rate); }

    std::atomic<NdiAudioSync*> audio_{nullptr};
    NDIlib_send_instance_t sender_ = nullptr;
    std::string sourceName_;
    std::atomic<uint64_t> framesSent_{0};
    uint32_t videoSent_ = 0;
    std::atomic<uint32_t> audioSent_{0};
    double startTime_ = 0;
    OutputFrame* held_ = nullptr;
    std::string metadata_;
    std::atomic<int> connections_{0};
    char status_[256] = {};
    char ndiName_[256] = {};
    PixelFormat pixelFormat_ = 0;
    double (*now_)();

    friend class NdiAudioOutput;
};

// The current NDI video output, or null.
CNdiVideo* CurrentNdiVideo();
// Null unless the runtime loads; the new output becomes the current one.
CNdiVideo* CreateNdiVideoOutput();
// Null unless a current NDI video output exists.
NdiAudioOutput* CreateNdiAudioOutput();

class NdiAudioOutput : public CAudioOutputComponent, public NdiAudioSync {
public:
    static constexpr int kSendBlock = 4800;
    ~NdiAudioOutput() override;

    int OpenDevice(ProfileSection* settings, int rate, int channels, int bytes) override;
    int GetMaxChannels() override { return 16; }
    int StartDevice(double startTime) override;
    void StopDevice() override { running_ = false; }
    int DevClose() override;
    void PushBlock() override;
    int SetFormat(int rate, int channels, int bytes) override;
    double GetPlayTime() override;
    double GetDeviceTime() override;

    void SyncTo(double videoTime) override;
    void GetFormat(int& rate, int& channels, int& bits) override;
    // Sends the sound due up to the video time; sample frames per channel sent.
    int SendUntil(double videoTime);
    int64_t SampleFramesSent() const { return sent_; }
    bool logResync = true;

private:
    std::atomic<bool> running_{false};
    std::atomic<int64_t> sent_{0};
    CNdiVideo* video_ = nullptr;
    int rate_ = 48000, channels_ = 2;
    plat::CriticalSection sendLock_;
    int16_t block_[kSendBlock * 16] = {};
};

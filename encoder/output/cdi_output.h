/*
 * Declares the two CDI devices of the output pipeline, one for picture and one for sound, and the
 * driver that reports whether CDI can be used. The video device holds the connection, the transmit
 * buffer and the list of pictures in flight; the audio device has no connection of its own, only a
 * pointer to the video device. Sound therefore leaves at the pace of the video output thread,
 * through SendAudio. Counters and connection state are atomic, so other threads can read them
 * without a lock.
 */
#pragma once
// CDI output: the monitored picture and sound sent uncompressed to one CDI
// receiver through the CDI SDK's functions (our layer over libfabric,
// platform/cdi/). The output bases own the frame queue and the output
// thread; these classes are the device operations.
#include <atomic>
#include <cstdint>
#include <vector>

#include "encoder/pipeline/audio_output.h"
#include "encoder/pipeline/output_driver.h"
#include "encoder/pipeline/video_output.h"
#include "platform/cdi/cdi_api.h"
#include "platform/sync.h"

class CCdiAudio;

// Once per process; false after CdiCoreStop.
bool CdiCoreStart();
void CdiCoreStop();
void CdiLogForward(const CdiLogMessageCbData* data);

// Presents CDI as a driver with at most one device. The count stays 0 until Probe has started the
// SDK, so Probe has to run before the count means anything.
class CdiOutputDriver final : public OutputDriver {
public:
    const char* Tag() override { return "CDI"; }
    const char* Description() override { return "AWS CDI Output"; }
    bool IsActive() override { return active_; }
    // The profile section is ignored: the answer depends on CdiCoreStart alone, and a later call
    // overwrites the earlier result.
    int Probe(ProfileSection*) override {
        active_ = CdiCoreStart();
        return active_;
    }
    int DeviceCount() override { return active_ ? 1 : 0; }

private:
    bool active_ = false;
};

CdiOutputDriver& CdiOutputDriverInstance();

// Pixel aspect of the stream: 16:15 for SD at 25 or 50 frames, 8:9 for other
// SD rates, 1:1 above SD.
void CdiPixelAspect(uint32_t width, uint32_t height, int32_t rateX1000, uint16_t& w, uint16_t& h);
// The frame rate as a fraction: 29970 is 30000/1001, 25000 is 25/1.
void CdiFrameRate(int32_t rateX1000, uint32_t& num, uint32_t& den);
// int16 samples as 24-bit big-endian: high byte, low byte, zero.
void PackPcm24BE(const int16_t* in, size_t count, uint8_t* out);

class CCdiVideo : public CVideoOutputComponent {
public:
    CCdiVideo();
    ~CCdiVideo() override;

    int OpenDevice() override;
    int CloseDevice() override;
    int SetupDevice() override;
    int PoolAlloc(int count) override;
    void PoolRelease() override;
    bool StartDevice() override;
    void StopDevice() override;
    double WaitFrame() override;  // CdiWaitFrameTime
    void Send2Device() override;
    double GetRequestTime() override;  // frame count / fps
    double GetDeviceTime() override;
    void GetStatusText(char* out, size_t size) override;
    // Only the value 1 counts as connected. Any other value, including the initial 0, is reported
    // as -1, so callers never see 0.
    int ConnectionState() override { return connection_.load() == 1 ? 1 : -1; }

    void Attach(CCdiAudio* audio) { audio_ = audio; }
    bool Connected() const { return connection_.load() == 1; }
    double StartTime() const { return startTime_; }
    CdiConnectionHandle Connection() const { return connectionHandle_; }
    // The sound area begins at the very start of the transmit buffer, while picture data has its
    // own pointer, videoArea_. Null until the buffer exists.
    uint8_t* AudioArea() const { return static_cast<uint8_t*>(txBuffer_); }
    const VideoFormat& DeviceFormat() const { return outputFormat_; }
    const CdiAvmConfig& VideoConfig() const { return videoConfig_; }
    int DestinationPort() const { return destinationPort_; }
    uint32_t VideoSent() const { return videoSent_.load(); }
    uint32_t Failures() const { return failures.load(); }

    // Static, so it can serve as a plain function pointer; without an object of its own it must
    // find one through the callback data or CurrentCdiVideo.
    static void TxPayloadDone(const CdiAvmTxCbData* data);
    static void ConnectionEvent(const CdiCoreConnectionCbData* data);

    std::atomic<uint32_t> audioSent{0};
    std::atomic<uint32_t> failures{0};

private:
    // The frame is a plain pointer: removing an entry from the list neither frees nor returns the
    // frame.
    struct InFlight {
        OutputFrame* frame;
        int64_t sentUs;
        int64_t periodUs;
    };
    // The rate is held in thousandths of a frame per second, so 29970 gives 29.97.
    double Fps() const { return outputFormat_.rate / 1000.0; }

    // Null until Attach is called, so a reader has to check it before use.
    std::atomic<CCdiAudio*> audio_{nullptr};
    std::atomic<uint32_t> videoSent_{0};
    CdiTxConfigData txConfig_{};
    CdiConnectionHandle connectionHandle_ = nullptr;
    CdiAdapterHandle adapter_ = nullptr;
    void* txBuffer_ = nullptr;
    uint64_t txSize_ = 0;
    uint8_t* videoArea_ = nullptr;
    uint64_t videoSize_ = 0;
    uint64_t largestFrame_ = 0;
    int framePeriod_ = 0;
    CdiAvmConfig videoConfig_{};
    int videoUnitSize_ = 0;
    double startTime_ = 0;
    std::atomic<int> connection_{0};
    std::vector<InFlight> inFlight_;
    plat::CriticalSection inFlightLock_;
    CdiAdapterData adapterData_{};
    int destinationPort_ = 5000;
    char destinationAddress_[22] = {};
    char adapterAddress_[22] = {};
    char destinationHost_[256] = {};
    char status_[256] = {};
    std::atomic<uint64_t> frameCount_{0};
};

CCdiVideo* CurrentCdiVideo();
CCdiVideo* CreateCdiVideoOutput();
CCdiAudio* CreateCdiAudioOutput();

class CCdiAudio : public CAudioOutputComponent {
public:
    // Samples per channel: at the 48000 per second that GetPlayTime assumes, 4800 is a tenth of a
    // second.
    static constexpr int kBlock = 4800;
    ~CCdiAudio() override;
    int OpenDevice(ProfileSection* settings, int rate, int channels, int bytes) override;
    int SetupDevice() override;
    int GetMaxChannels() override { return 24; }
    // The start time is ignored and nothing is sent here; the call only raises the flag that
    // Started reports.
    int StartDevice(double) override {
        started_ = true;
        return 0;
    }
    void StopDevice() override { started_ = false; }
    int DevClose() override;
    int SetFormat(int rate, int channels, int bytes) override;
    int GetQueuedFrames() override;
    // The divisor is fixed, so sent_ has to count samples per channel at 48 kHz: 96000 gives 2.0
    // seconds.
    double GetPlayTime() override { return static_cast<double>(sent_.load()) / 48000; }
    double GetDeviceTime() override;

    bool Started() const { return started_.load(); }
    int Channels() const { return channels_; }
    // Once per video frame, from the video device's output thread.
    int SendAudio();

private:
    bool MakeConfig(int grouping);
    void SizeBlocks();
    int ChannelsFor(int input, int* grouping) const;

    std::atomic<bool> started_{false};
    bool pending_ = false;
    CdiAvmConfig pendingConfig_{};
    int unitSize_ = 0;
    CdiAvmConfig activeConfig_{};
    int channelLimit_ = 0;
    std::atomic<int64_t> sent_{0};
    CCdiVideo* video_ = nullptr;
    int channels_ = 2;
    plat::CriticalSection lock_;
    // Room for one full block at the 24 channels GetMaxChannels allows, so the two limits must
    // change together. That is 115200 samples, or 230400 bytes, inside the object itself.
    int16_t samples_[kBlock * 24] = {};
};

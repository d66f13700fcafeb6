#pragma once
// Local sound output and the sound monitor: captured sound played on the
// machine's default sound device through the XAudio2-like engine, which the
// base feeds with rate adaption, buffering, down-mix and volume.
#include <atomic>
#include <cstdint>

#include "encoder/pipeline/audio_output.h"
#include "platform/xaudio/xaudio_api.h"

struct AudioFormat;

class LocalAudioOut final : public CAudioOutputComponent, public IXAudio2EngineCallback, public IXAudio2VoiceCallback {
public:
    static constexpr int kBuffers = 4;
    ~LocalAudioOut() override;

    int OpenDevice(ProfileSection* settings, int rate, int channels, int bytes) override;
    int SetupDevice() override;
    int GetMaxChannels() override { return 2; }
    bool CanPull() override { return true; }
    int StartDevice(double startTime) override;
    void StopDevice() override;
    int DevClose() override;
    int SetFormat(int rate, int channels, int bytes) override;
    int GetQueuedFrames() override;
    double GetPlayTime() override { return endTime_.load(); }

    bool CriticalError() const { return criticalError_.load(); }
    bool Playing() const { return playing_.load(); }

private:
    struct Buffer {
        XAUDIO2_BUFFER desc{};
        uint8_t* data = nullptr;
    };
    void OnProcessingPassStart() override {}
    void OnProcessingPassEnd() override {}
    void OnCriticalError(HRESULT error) override;
    void OnVoiceProcessingPassStart(uint32_t) override {}
    void OnVoiceProcessingPassEnd() override {}
    void OnStreamEnd() override {}
    void OnBufferStart(void* context) override;
    void OnBufferEnd(void* context) override;
    void OnLoopEnd(void*) override {}
    void OnVoiceError(void*, HRESULT) override {}
    void FreeBuffers();

    Buffer buffers_[kBuffers];
    std::atomic<bool> engineStarted_{false}, sourceStarted_{false}, playing_{false}, criticalError_{false};
    std::atomic<double> endTime_{0};
    int64_t samplePosition_ = 0;
    IXAudio2* engine_ = nullptr;
    IXAudio2MasteringVoice* mastering_ = nullptr;
    IXAudio2SourceVoice* source_ = nullptr;
    int rate_ = 48000, channels_ = 2, bytes_ = 2, block_ = 960;
    plat::CriticalSection deviceLock_;
};

void AudioMonitorEnable(bool on);
void AudioMonitorSetVolume(double factor);
// Plays a captured block; dropped when the monitor is off or its lock busy.
void AudioMonitorPush(double time, const int16_t* samples, const AudioFormat& format, int count);
void AudioMonitorRestart();
void AudioMonitorClose();
// The monitor's output, or null (tests).
LocalAudioOut* AudioMonitorOutput();
// Test hook: holds the monitor lock until released (returns false when busy).
bool AudioMonitorLockForTest(bool hold);

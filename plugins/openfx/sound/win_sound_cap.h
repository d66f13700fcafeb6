#pragma once
// The system-sound capture over the Core Audio-like layer: loopback capture
// of the default render end-point in shared mode, restarted on a change of
// the default device.
#include <atomic>
#include <cstdint>

#include "platform/coreaudio/coreaudio_api.h"
#include "plugins/openfx/sound/sound_cap.h"

class CWinSoundCap final : public CSoundCap, public IMMNotificationClient {
public:
    using EnumeratorFactory = HRESULT (*)(IMMDeviceEnumerator** enumerator);

    explicit CWinSoundCap(EnumeratorFactory makeEnumerator = CoreAudioCreateEnumerator);
    ~CWinSoundCap() override;
    CWinSoundCap(const CWinSoundCap&) = delete;
    CWinSoundCap& operator=(const CWinSoundCap&) = delete;

    // The default end-point, an audio client on it and its mix format;
    // false when any is missing or the format is not one the link carries.
    bool TestFormat();

    int GetNativeRate() override;
    int GetNativeChannels() override;
    int GetNativeSampleType() override { return sampleType_; }
    int GetLatencyMs() override { return 0; }
    bool SetFormat(int channels, int rate, int option) override;
    int GetRate() override { return GetNativeRate(); }
    int GetChannels() override { return GetNativeChannels(); }
    int GetSampleType() override { return sampleType_; }
    bool Start(CSoundCapCallback* callback) override;
    void Stop() override;
    bool Poll() override;

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT OnDeviceStateChanged(const char*, uint32_t) override { return S_OK; }
    HRESULT OnDeviceAdded(const char*) override { return S_OK; }
    HRESULT OnDeviceRemoved(const char*) override { return S_OK; }
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, const char* deviceId) override;
    HRESULT OnPropertyValueChanged(const char*, uint32_t) override { return S_OK; }

    // For tests.
    HRESULT LastResult() const { return result_; }
    REFERENCE_TIME BufferDuration() const { return bufferDuration_; }
    int Option() const { return option_; }
    bool RestartNeeded() const { return restartNeeded_.load(std::memory_order_relaxed); }

private:
    bool InitClient();
    bool StartClient();
    void Close();
    bool Restart();

    HRESULT result_ = S_OK;
    IMMDeviceEnumerator* enumerator_ = nullptr;
    IMMDevice* device_ = nullptr;
    IAudioClient* client_ = nullptr;
    IAudioCaptureClient* capture_ = nullptr;
    WAVEFORMATEX* mix_ = nullptr;
    const REFERENCE_TIME requestedDuration_ = 10000000;  // one second
    REFERENCE_TIME bufferDuration_ = 0;
    CSoundCapCallback* callback_ = nullptr;
    int sampleType_ = kSoundInt16;
    int option_ = 0;
    bool running_ = false;
    bool wantRunning_ = false;
    std::atomic<bool> restartNeeded_{false};  // set on the layer's thread
    bool notificationsRegistered_ = false;
    double lastRestartTry_ = 0;
    std::atomic<uint32_t> refs_{1};
};

// The layer SoundCapCreate makes its enumerator with (tests give a fake);
// null: the system's.
void SoundCapSetEnumeratorFactory(CWinSoundCap::EnumeratorFactory factory);

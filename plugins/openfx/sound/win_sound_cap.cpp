/*
 * Captures what the default output device plays and hands each packet to a callback. Set-up runs
 * in a fixed order: TestFormat finds the end-point, client and mix format, InitClient prepares the
 * loopback stream, and StartClient runs it. Close undoes all of this but keeps the enumerator. A
 * failed SetFormat or a change of default device only sets restartNeeded_; the next Poll calls do
 * the rebuilding through Restart.
 */
#include "plugins/openfx/sound/win_sound_cap.h"

#include "plugins/openfx/sound/sound_log.h"

namespace {

template <class T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

constexpr REFERENCE_TIME kHnsPerSecond = 10000000;

}  // namespace

CWinSoundCap::CWinSoundCap(EnumeratorFactory makeEnumerator) {
    result_ = makeEnumerator ? makeEnumerator(&enumerator_) : E_POINTER;
    // On failure enumerator_ stays null, which makes TestFormat return false. A failed
    // registration below is not fatal: capture works but does not follow device changes.
    if (result_ < 0 || !enumerator_) {
        enumerator_ = nullptr;
        SoundLog(5, "COM EnumInst Err %X", static_cast<unsigned>(result_));
        return;
    }
    result_ = enumerator_->RegisterEndpointNotificationCallback(this);
    if (result_ >= 0) {
        notificationsRegistered_ = true;
        SoundLog(3, "Notifications registered");
    }
}

CWinSoundCap::~CWinSoundCap() {
    Close();
    // Registration succeeds only with a valid enumerator, so the flag also guards the pointer.
    if (notificationsRegistered_) enumerator_->UnregisterEndpointNotificationCallback(this);
    SafeRelease(enumerator_);
}

// On failure the objects obtained so far are kept; Close, called by the next test, a restart or
// the destructor, releases them.
bool CWinSoundCap::TestFormat() {
    if (!enumerator_) return false;
    Close();  // a second test starts from nothing, as a restart does
    result_ = enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_);
    if (result_ < 0 || !device_) {
        device_ = nullptr;
        SoundLog(5, "No OutputDevice? End-Point Err %X", static_cast<unsigned>(result_));
        return false;
    }
    SoundLog(3, "Default End-point found");
    result_ = device_->Activate(CLSCTX_ALL, &client_);
    if (result_ < 0 || !client_) {
        client_ = nullptr;
        SoundLog(5, "Activate Err");
        return false;
    }
    SoundLog(3, "Client activated");
    result_ = client_->GetMixFormat(&mix_);
    if (result_ < 0 || !mix_) {
        mix_ = nullptr;
        SoundLog(5, "MixFmt Err");
        return false;
    }
    // An extensible record names its real encoding in the sub-format, where the low 16 bits of
    // Data1 carry the classic format tag.
    uint16_t tag = mix_->wFormatTag;
    // The sub-format is read only where the record says it is there.
    if (tag == WAVE_FORMAT_EXTENSIBLE && mix_->cbSize >= kWaveFormatExtensibleExtra)
        tag = static_cast<uint16_t>(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix_)->SubFormat.Data1);
    const uint16_t bits = mix_->wBitsPerSample;
    // Stays -1 for a pair not listed below, such as 24-bit PCM, and the format is then refused.
    int type = -1;
    if (tag == WAVE_FORMAT_PCM) {
        SoundLog(3, "ASampleFmt - Fixed %hub", bits);
        if (bits == 16) type = kSoundInt16;
        if (bits == 32) type = kSoundInt32;
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
        SoundLog(3, "ASampleFmt - Float %hub", bits);
        if (bits == 32) type = kSoundFloat32;
        if (bits == 64) type = kSoundFloat64;
    }
    SoundLog(3, "SampleRate %uHz Channels %hu", mix_->nSamplesPerSec, mix_->nChannels);
    if (type < 0) {
        SoundLog(5, "Found format 0x%hX is unsupported by Varnock", tag);
        return false;
    }
    sampleType_ = type;
    return true;
}

// Gives 0 while closed, since Close drops the mix format.
int CWinSoundCap::GetNativeRate() { return mix_ ? static_cast<int>(mix_->nSamplesPerSec) : 0; }

int CWinSoundCap::GetNativeChannels() { return mix_ ? mix_->nChannels : 0; }

bool CWinSoundCap::SetFormat(int, int, int option) {
    option_ = option;
    if (InitClient()) return true;
    // After a failed set-up everything is released, so rate and channels read 0 until Poll manages
    // a restart.
    Close();
    restartNeeded_.store(true, std::memory_order_relaxed);
    return false;
}

bool CWinSoundCap::InitClient() {
    // Without an end-point's client there is nothing to initialise.
    if (!client_ || !mix_) return false;
    // Initialize has to come before the buffer size and the capture service can be asked for.
    // Loopback on a render end-point works only in shared mode.
    result_ = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, requestedDuration_, 0, mix_,
                                  nullptr);
    if (result_ < 0) {
        SoundLog(5, "Client Init Err");
        return false;
    }
    uint32_t frames = 0;
    result_ = client_->GetBufferSize(&frames);
    if (result_ < 0) {
        SoundLog(5, "BuffSize Err");
        return false;
    }
    SoundLog(3, "Buffer alloced");
    // Frames become 100 ns units, multiplied first to keep precision: 48000 frames at 48000 Hz
    // give 10000000, one second.
    bufferDuration_ = mix_->nSamplesPerSec ? static_cast<REFERENCE_TIME>(frames) * kHnsPerSecond / mix_->nSamplesPerSec
                                           : 0;
    result_ = client_->GetCaptureClient(&capture_);
    if (result_ < 0 || !capture_) {
        capture_ = nullptr;
        SoundLog(5, "GetService Err");
        return false;
    }
    SoundLog(3, "Capture service accessed");
    return true;
}

bool CWinSoundCap::StartClient() {
    // Starting twice is harmless to the state: it reports true when already running and false when
    // InitClient has not provided a capture service.
    if (!capture_ || running_) return running_;
    result_ = client_->Start();
    if (result_ < 0) return false;
    SoundLog(3, "Capture Device started Successfully");
    // The sink drops what it staged before the gap, ahead of the first packet of this run.
    if (callback_) callback_->Reset();
    running_ = true;
    return true;
}

bool CWinSoundCap::Start(CSoundCapCallback* callback) {
    wantRunning_ = true;
    // Kept even when the device does not start now: the restarts that
    // follow a failed set-up are timed by the callback's clock.
    callback_ = callback;
    StartClient();
    return running_;
}

void CWinSoundCap::Stop() {
    // Cleared even when nothing runs, so that a later Poll or restart does not start the device
    // again.
    wantRunning_ = false;
    if (!running_) return;
    client_->Stop();
    SoundLog(3, "Capture Device Stopped");
    running_ = false;
}

// wantRunning_ is left alone, which lets Restart resume a capture that was running. The mix format
// was allocated by the layer and goes back through CoTaskMemFree; interfaces are released in
// reverse order of creation.
void CWinSoundCap::Close() {
    if (running_) {
        client_->Stop();
        SoundLog(3, "Capture Device Stopped");
        running_ = false;
    }
    if (mix_) CoTaskMemFree(mix_);
    mix_ = nullptr;
    SafeRelease(capture_);
    SafeRelease(client_);
    SafeRelease(device_);
}

bool CWinSoundCap::Restart() {
    Close();
    // On failure restartNeeded_ stays set, so Poll tries again later.
    if (!TestFormat() || !InitClient()) return false;
    restartNeeded_.store(false, std::memory_order_relaxed);
    SoundLog(3, "Capture Device Restarted Successfully");
    // The sink learns the new format before the device starts, so no packet reaches it under the
    // old channel count.
    if (callback_) callback_->FormatChanged();
    if (wantRunning_) {
        SoundLog(3, "Need to start (runVal=%s)", running_ ? "ON" : "OFF");
        StartClient();
    }
    return true;
}

bool CWinSoundCap::Poll() {
    if (restartNeeded_.load(std::memory_order_relaxed)) {
        const double t = callback_ ? callback_->Now() : 0;
        // Limits attempts to one per 0.1 s: after a failure at 5.0 s the next comes at 5.1 s or
        // later. Without a callback t stays 0 and no restart is tried.
        if (t >= lastRestartTry_ + 0.1) {
            lastRestartTry_ = t;
            SoundLog(3, "Try to Restart");
            Restart();
        }
        return false;
    }
    if (!running_) {
        // Retries a start that failed although the set-up had succeeded; packets are read from the
        // next call on.
        if (wantRunning_ && capture_) StartClient();
        return false;
    }
    const int channels = mix_->nChannels;
    // Stereo 32-bit float gives 8 bytes a frame, so a packet of 480 frames is reported as 3840
    // bytes.
    const uint64_t frameBytes = static_cast<uint64_t>(channels) * SoundSampleBytes(sampleType_);
    for (;;) {
        uint32_t next = 0;
        // Drains all waiting packets; an error ends the loop just as an empty queue does, and the
        // result is still true.
        if (capture_->GetNextPacketSize(&next) < 0 || next == 0) break;
        uint8_t* data = nullptr;
        uint32_t frames = 0;
        uint32_t flags = 0;
        if (capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr) < 0) break;
        // The contents of a packet flagged silent are not to be used; the null pointer tells the
        // sink to count that many bytes of silence.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) data = nullptr;
        if (callback_)
            callback_->OnSound(data, static_cast<uint32_t>(frames * frameBytes), channels,
                               static_cast<int>(mix_->nSamplesPerSec), sampleType_);
        // The packet's memory is valid only until this call, so the sink must have taken its
        // samples by then.
        capture_->ReleaseBuffer(frames);
    }
    return true;
}

HRESULT CWinSoundCap::QueryInterface(const GUID&, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CWinSoundCap::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

// The count starts at 1 for the owner, who ends the object with delete; balanced AddRef and
// Release calls therefore do not bring it to 0.
uint32_t CWinSoundCap::Release() {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT CWinSoundCap::OnDefaultDeviceChanged(EDataFlow flow, ERole role, const char*) {
    SoundLog(4, "Default Device changed!");
    // Only the flow and role that TestFormat opens matter. The flag alone is set here, leaving the
    // device objects to the polling thread.
    if (flow == eRender && role == eConsole) {
        restartNeeded_.store(true, std::memory_order_relaxed);
        SoundLog(4, "Render Device needs restart");
    }
    return S_OK;
}

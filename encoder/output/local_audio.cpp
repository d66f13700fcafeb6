/*
 * Plays PCM through XAudio2 by keeping four 20 ms buffers in circulation: a buffer is filled when
 * the voice starts on it and queued again when the voice has finished it. OpenDevice, SetupDevice
 * and StartDevice must run in that order, and DevClose undoes them and also cleans up when one of
 * the first two fails. The monitor functions at the end own a single such output behind a lock and
 * open its device when the first block of sound arrives. The callbacks share state with the other
 * methods through atomics.
 */
#include "encoder/output/local_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/core/audio_format.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "platform/clock.h"

#define WAUD_LOG(level, ...) LogPrint(level, AppTimeMs(), "WAUD", __VA_ARGS__)
#define AMON_LOG(level, ...) LogPrint(level, AppTimeMs(), "AMON", __VA_ARGS__)

namespace {

constexpr uint32_t kXAudio2Version = 0x0A00000B;

// An HRESULT is signed. Going through uint32_t first keeps a failure code from being sign-extended
// where unsigned long has 64 bits, so 0x88960001 prints as it stands.
unsigned long Code(HRESULT h) { return static_cast<unsigned long>(static_cast<uint32_t>(h)); }

// The engine's two entry points, looked up once they are there.
XAudio2CreateWithVersionInfoFn g_createVersioned = nullptr;
XAudio2CreateFn g_create = nullptr;

// Prefers the versioned entry point and looks for the plain one only when that is missing. The
// pointers are kept, but the symbol is asked for again before each use, so an entry point that can
// no longer be found gives an error instead of a call. A failed lookup is not remembered, and the
// next call tries again.
HRESULT CreateEngine(IXAudio2** engine) {
    if (!g_createVersioned && !g_create) {
        g_createVersioned = reinterpret_cast<XAudio2CreateWithVersionInfoFn>(XAudio2LayerSymbol("XAudio2CreateWithVersionInfo"));
        if (!g_createVersioned) g_create = reinterpret_cast<XAudio2CreateFn>(XAudio2LayerSymbol("XAudio2Create"));
    }
    if (g_createVersioned) {
        if (!XAudio2LayerSymbol("XAudio2CreateWithVersionInfo")) return HresultFromSystemError(kErrorProcNotFound);
        return g_createVersioned(engine, 0, XAUDIO2_DEFAULT_PROCESSOR, kXAudio2Version);
    }
    if (g_create && XAudio2LayerSymbol("XAudio2Create")) return g_create(engine, 0, XAUDIO2_DEFAULT_PROCESSOR);
    return HresultFromSystemError(kErrorProcNotFound);
}

}  // namespace

// DevClose may run on a device that is already closed, since its steps test their pointers first.
LocalAudioOut::~LocalAudioOut() {
    CloseOutput();
    DevClose();
}

// Creates the engine and the mastering voice, and returns 0 or E_FAIL. On failure it has already
// closed everything, so the caller has nothing to undo.
int LocalAudioOut::OpenDevice(ProfileSection*, int rate, int channels, int bytes) {
    WAUD_LOG(3, "Windows Audio Output Open call with Rate:%i Chans:%i Bits:%i", rate, channels, bytes * 8);
    bytes_ = bytes;
    channels_ = 2;  // always stereo: the base down-mixes
    rate_ = rate;
    // At 48000 Hz a block is 960 frames. The lower bound keeps it above zero for rates under 50.
    block_ = std::max(1, rate / 50);
    // The base's blocks and its rebuffer follow the 20 ms this device
    // takes at a time: with 10 ms ready it would start short of its first
    // buffer.
    SetBlockFrames(block_, block_);
    output_ = {rate_, channels_, bytes_};
    const HRESULT h = CreateEngine(&engine_);
    if (h != S_OK || !engine_) {
        WAUD_LOG(5, "Error Audio2Create code=%lX", Code(h));
        engine_ = nullptr;
        DevClose();
        return E_FAIL;
    }
    WAUD_LOG(3, "XAudio2 created");
    // An XAudio2 engine runs as soon as it is created, so no StartEngine call is needed.
    engineStarted_ = true;
    const HRESULT m = engine_->CreateMasteringVoice(&mastering_, 2, static_cast<uint32_t>(rate_), 0, nullptr, nullptr,
                                                    AudioCategory_GameEffects);
    if (m != S_OK) {
        WAUD_LOG(5, "Error MasteringVoice code=%lX", Code(m));
        mastering_ = nullptr;
        DevClose();
        return E_FAIL;
    }
    WAUD_LOG(3, "MasterVoice created");
    return 0;
}

// Runs once per opened device: the loop below overwrites the buffer pointers, which DevClose has
// to free first.
int LocalAudioOut::SetupDevice() {
    if (!engine_) return E_FAIL;
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(channels_);
    f.nSamplesPerSec = static_cast<uint32_t>(rate_);
    // One stereo frame of 16-bit samples takes 4 bytes, which makes 192000 bytes a second at 48000
    // Hz.
    f.nBlockAlign = static_cast<uint16_t>(channels_ * bytes_);
    f.wBitsPerSample = static_cast<uint16_t>(bytes_ * 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    // Passing this object as the voice callback is what brings OnBufferStart and OnBufferEnd here.
    const HRESULT s = engine_->CreateSourceVoice(&source_, &f, 0, 2.0f, this, nullptr, nullptr);
    if (s != S_OK) {
        WAUD_LOG(5, "Error SourceVoice code=%lX", Code(s));
        source_ = nullptr;
        DevClose();
        return E_FAIL;
    }
    WAUD_LOG(3, "SourceVoice created");
    sourceStarted_ = false;
    playing_ = false;
    // Two channels of 960 frames at 2 bytes make 3840 bytes.
    const size_t bytes = static_cast<size_t>(channels_) * static_cast<size_t>(block_) * static_cast<size_t>(bytes_);
    for (Buffer& b : buffers_) {
        // Zeroed, so that a buffer nobody has filled yet plays as silence.
        b.data = new uint8_t[bytes]();
        b.desc = XAUDIO2_BUFFER{};
        b.desc.AudioBytes = static_cast<uint32_t>(bytes);
        b.desc.pAudioData = b.data;
        // The context pointer leads the callbacks back from a finished descriptor to its buffer.
        b.desc.pContext = &b;
    }
    const HRESULT r = engine_->RegisterForCallbacks(this);
    if (r != S_OK) {
        WAUD_LOG(5, "Error RegisterForCallbacks code=%lX", Code(r));
        DevClose();
        return E_FAIL;
    }
    WAUD_LOG(3, "CallBack registered");
    criticalError_ = false;
    return 0;
}

// Fails once StopDevice has stopped the engine: nothing here starts it again, so the device has to
// be opened anew.
int LocalAudioOut::StartDevice(double) {
    if (!engineStarted_ || !source_) return E_FAIL;
    endTime_ = GetDeviceTime();
    // The same moment as endTime_, counted in frames: 2.5 s at 48000 Hz is 120000.
    samplePosition_ = static_cast<int64_t>(std::llround(rate_ * endTime_.load()));
    int accepted = 0;
    for (Buffer& b : buffers_) {
        const HRESULT h = source_->SubmitSourceBuffer(&b.desc);
        if (h != S_OK) WAUD_LOG(5, "Err SubmitBuff 0x%lX", Code(h));
        else ++accepted;
    }
    // A single accepted buffer is enough to begin with, but without one no callback would ever
    // come to supply sound.
    if (!accepted) return E_FAIL;
    // Set before Start because callbacks can arrive at once. While this is false OnBufferEnd
    // returns early, and the buffer it was called for would drop out of circulation.
    playing_ = true;
    if (source_->Start(0) != S_OK) {
        playing_ = false;
        return E_FAIL;
    }
    sourceStarted_ = true;
    WAUD_LOG(3, "AudioOutput started");
    return 0;
}

void LocalAudioOut::StopDevice() {
    if (source_ && (playing_ || sourceStarted_)) {
        WAUD_LOG(3, "AudioOutput StopOutput");
        if (sourceStarted_ && source_->Discontinuity() == S_OK) {
            playing_ = false;
            WAUD_LOG(3, "AudioOutput at pause");
        }
        source_->Stop(0);
        sourceStarted_ = false;
        // Must be false before the flush: XAudio2 reports flushed buffers through OnBufferEnd,
        // which would otherwise queue them again.
        playing_ = false;
        source_->FlushSourceBuffers();
    }
    if (engine_ && engineStarted_) {
        WAUD_LOG(3, "AudioOutput StopEngine due RestartRequired");
        engine_->StopEngine();
        engineStarted_ = false;
    }
}

// Takes things down in the reverse order of their making. The source voice feeds the mastering
// voice and goes first, the engine goes after both, and the sample memory is freed last because
// queued descriptors point into it.
int LocalAudioOut::DevClose() {
    WAUD_LOG(3, "%s", "DevClose");
    StopDevice();
    if (engine_) engine_->UnregisterForCallbacks(this);
    if (source_) {
        WAUD_LOG(3, "Close SourceVoice SourceStarted=%i EngineStarted=%i", sourceStarted_ ? 1 : 0, engineStarted_ ? 1 : 0);
        playing_ = false;
        if (sourceStarted_) {
            source_->Stop(0);
            sourceStarted_ = false;
        }
        source_->FlushSourceBuffers();
        XAUDIO2_VOICE_STATE state{};
        bool drained = false;
        // Polls up to 100 times, 1 ms apart. If buffers are still queued after that, their number
        // is logged and closing goes on.
        for (int ms = 0; ms < 100; ++ms) {
            source_->GetState(&state, XAUDIO2_VOICE_NOSAMPLESPLAYED);
            if (state.BuffersQueued == 0) {
                drained = true;
                break;
            }
            plat::SleepMs(1);
        }
        if (!drained) WAUD_LOG(5, "ACHTUNG Timeout of BuffersQueue! remains %u", state.BuffersQueued);
        WAUD_LOG(3, "Destroy SourceVoice");
        source_->DestroyVoice();
        source_ = nullptr;
    }
    if (mastering_) {
        WAUD_LOG(3, "Destroy MasterVoice");
        mastering_->DestroyVoice();
        mastering_ = nullptr;
    }
    if (engine_) {
        WAUD_LOG(3, "Release Audio2");
        engineStarted_ = false;
        engine_->Release();
        engine_ = nullptr;
    }
    FreeBuffers();
    return 0;
}

void LocalAudioOut::FreeBuffers() {
    for (Buffer& b : buffers_) {
        delete[] b.data;
        // Resets the pointer as well, so a second call deletes null, which does nothing.
        b = Buffer{};
    }
}

// Both voices were created for the old rate, so a new one, say 44100 after 48000, means closing
// and rebuilding the whole device.
int LocalAudioOut::SetFormat(int rate, int channels, int bytes) {
    if (rate == rate_) return 0;  // a change of channels alone is not applied
    plat::LockGuard g(deviceLock_);
    DevClose();
    WAUD_LOG(3, "New audio settings Hz = %d; Channels = %d", rate, channels);
    int r = OpenDevice(nullptr, rate, channels, bytes);
    if (r == 0) r = SetupDevice();
    if (r == 0) {
        output_ = {rate_, channels_, bytes_};
        r = StartDevice(0);
    }
    return r;
}

int LocalAudioOut::GetQueuedFrames() {
    if (!playing_) return 0;
    // The time already supplied beyond the device clock, in frames: 0.06 s ahead at 48000 Hz gives
    // 2880. A clock that has passed endTime_ gives 0.
    return static_cast<int>(std::max(0.0, rate_ * (endTime_.load() - GetDeviceTime())));
}

// Fetches the block for the time endTime_ into the buffer the voice is about to play. It runs on
// XAudio2's thread, where waiting would break up the sound, hence the fetch that does not wait.
void LocalAudioOut::OnBufferStart(void* context) {
    auto* b = static_cast<Buffer*>(context);
    if (!b || !source_ || !playing_) return;
    GetSamplesFilledNoWait(reinterpret_cast<int16_t*>(b->data), block_, block_, endTime_.load());
    samplePosition_ += block_;
    // Recomputed from the whole frame count so that rounding errors do not add up: 120000 + 960
    // frames at 48000 Hz gives 2.52 s.
    endTime_ = static_cast<double>(samplePosition_) / rate_;
}

// Puts the finished buffer at the back of the queue. If that fails the buffer is lost to the
// rotation, so criticalError_ is raised.
void LocalAudioOut::OnBufferEnd(void* context) {
    auto* b = static_cast<Buffer*>(context);
    if (!b || !source_ || !playing_) return;
    const HRESULT h = source_->SubmitSourceBuffer(&b->desc);
    if (h != S_OK) {
        WAUD_LOG(5, "Error Rescheduling buffer code=%lX", Code(h));
        criticalError_ = true;
    }
}

// Only sets a flag, because XAudio2 does not allow voices to be destroyed or the engine released
// from inside a callback. The low 16 bits of an HRESULT are its code, so the comparison ignores
// which facility reported it.
void LocalAudioOut::OnCriticalError(HRESULT error) {
    WAUD_LOG(5, "OnCriticalError code %lX %s", Code(error),
             (static_cast<uint32_t>(error) & 0xFFFF) == kErrorNotFound ? "Sound device disconnected" : "");
    criticalError_ = true;
}

// ---- monitor ----

namespace {

// Built on first use, so it is ready whichever caller comes first.
plat::CriticalSection& MonitorLock() {
    static plat::CriticalSection lock;
    return lock;
}
LocalAudioOut* g_monitor = nullptr;
// Atomic because it is set without the lock. The next push applies it, scaled so that 1.0 becomes
// 256 and 0.5 becomes 128.
std::atomic<double> g_volume{1.0};

}  // namespace

LocalAudioOut* AudioMonitorOutput() { return g_monitor; }

// Switching on only creates the object; AudioMonitorPush opens the device, since the format is
// known only there.
void AudioMonitorEnable(bool on) {
    plat::LockGuard g(MonitorLock());
    if (on) {
        if (!g_monitor) g_monitor = new LocalAudioOut;
    } else {
        // Takes MonitorLock a second time on this thread, so the lock has to allow nested entry.
        AudioMonitorClose();
    }
}

void AudioMonitorSetVolume(double factor) { g_volume = factor; }

void AudioMonitorPush(double time, const int16_t* samples, const AudioFormat& format, int count) {
    // Tries the lock instead of waiting, so that a close or restart in progress cannot hold up the
    // thread that delivers sound. The pointer is read again under the lock, because the output may
    // have been deleted since the first test.
    if (!g_monitor || !MonitorLock().TryEnter()) return;
    LocalAudioOut* out = g_monitor;
    if (out) {
        const int bytes = format.bitsPerSample / 8;
        if (!out->IsOpen()) {
            AMON_LOG(3, "Opening local audio for %s", AudioFormatText(&format));
            if (out->OpenOutput(ProfileGlobal(), static_cast<int>(format.sampleRate), format.channels, 24000, 0, bytes,
                                static_cast<int>(g_volume.load() * 256)) == 0) {
                AMON_LOG(3, "AudioOut opened, try to start");
                out->selfSync = true;
                // A device that does not start leaves the output closed:
                // the next block tries again.
                if (const int r = out->StartOutput()) {
                    AMON_LOG(5, "AudioOut start failed, code=%X", static_cast<unsigned>(r));
                    out->CloseOutput();
                }
            }
        }
        out->SetVolume(static_cast<int>(g_volume.load() * 256));
        if (out->IsOpen())
            out->PutSamples(format.channels, static_cast<int>(format.sampleRate), bytes, samples, count, time);
    }
    // Every path after a successful TryEnter has to reach this, so the block above must not return
    // early.
    MonitorLock().Leave();
}

// Only closes the device and keeps the object; the next AudioMonitorPush finds it closed and opens
// it with the settings of that time.
void AudioMonitorRestart() {
    plat::LockGuard g(MonitorLock());
    if (!g_monitor) return;
    AMON_LOG(3, "Restarting AudioMonitor...");
    g_monitor->StopOutput();
    if (g_monitor->IsOpen()) g_monitor->CloseOutput();
    AMON_LOG(3, "AudioMonitor Closed and will re-opened");
}

// Deletes the object too, so later blocks are dropped until AudioMonitorEnable(true). A pointer
// from AudioMonitorOutput is invalid afterwards.
void AudioMonitorClose() {
    plat::LockGuard g(MonitorLock());
    if (!g_monitor) return;
    AMON_LOG(3, "Closing AudioMonitor...");
    g_monitor->StopOutput();
    if (g_monitor->IsOpen()) g_monitor->CloseOutput();
    delete g_monitor;
    g_monitor = nullptr;
    AMON_LOG(3, "AudioMonitor Closed");
}

// A successful hold has to be matched by a call with false from the same thread.
bool AudioMonitorLockForTest(bool hold) {
    if (!hold) {
        MonitorLock().Leave();
        return true;
    }
    return MonitorLock().TryEnter();
}

// The XAudio2-like engine: one thread per source voice plays the submitted
// buffers in order on the mastering voice's device, calling the voice's
// callbacks around each buffer, as XAudio2's own thread does.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/xaudio/xaudio_api.h"

namespace {

// Plays submitted PCM buffers on one worker thread for each source voice. The caller creates an
// engine, then a mastering voice, then source voices, which are refused until the mastering voice
// exists. SubmitSourceBuffer queues descriptors, Start opens the voice's device, and Run takes the
// front buffer, lets the blocking Device::Write set the pace and pops it once played. Queue,
// device and frame count are shared under the voice's mutex, which Run releases around callbacks.
// The flags below are set by the hooks at the end and read by voices and devices while they run.
std::atomic<bool> g_null{false}, g_hidden{false}, g_neverDrain{false}, g_loseDevice{false};
std::atomic<uint64_t> g_played{0};
std::mutex g_wavLock;
std::string g_wavPath;

// A playback device: Write blocks for about the time the frames play; it
// returns 1 when interrupted, 0 when played, -1 when the device is gone.
class Device {
public:
    virtual ~Device() = default;
    virtual int Write(const uint8_t* data, uint32_t frames, const std::atomic<bool>& interrupt,
                      std::condition_variable& cv, std::unique_lock<std::mutex>& lock) = 0;
};

// A clock that takes each buffer in the time it would play.
class NullDevice final : public Device {
public:
    NullDevice(uint32_t rate, uint32_t channels, std::string wav) : rate_(rate), channels_(channels) {
        if (wav.empty()) return;
        file_ = std::fopen(wav.c_str(), "wb");
        // Reserves the header's 44 bytes with a data size of zero; the destructor writes it again
        // once the real size is known.
        if (file_) WriteHeader();
    }
    ~NullDevice() override {
        if (!file_) return;
        WriteHeader();
        std::fclose(file_);
    }
    int Write(const uint8_t* data, uint32_t frames, const std::atomic<bool>& interrupt, std::condition_variable& cv,
              std::unique_lock<std::mutex>& lock) override {
        // Widened to 64 bits before multiplying: 480 frames at 48000 Hz give 10000 microseconds.
        // The max keeps a zero rate from dividing by zero.
        const auto duration = std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / std::max(1u, rate_));
        // Waiting on the voice's own condition variable gives up its mutex, so Stop and
        // SubmitSourceBuffer can get in. The predicate keeps a submission's notify from cutting
        // the buffer short. An interrupted buffer is neither written to the file nor counted.
        if (cv.wait_for(lock, duration, [&] { return interrupt.load(); })) return 1;
        // The exchange uses up the request, so one call of the hook fails one write.
        if (g_loseDevice.exchange(false)) return -1;
        if (file_) {
            const size_t bytes = static_cast<size_t>(frames) * channels_ * 2;
            std::fwrite(data, 1, bytes, file_);
            dataBytes_ += static_cast<uint32_t>(bytes);
        }
        g_played.fetch_add(1);
        return 0;
    }

private:
    void WriteHeader() {
        const uint32_t byteRate = rate_ * channels_ * 2;
        const uint16_t align = static_cast<uint16_t>(channels_ * 2), bits = 16, pcm = 1,
                       ch = static_cast<uint16_t>(channels_);
        // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, so 1920
        // data bytes give 1956.
        const uint32_t riff = 36 + dataBytes_, fmt = 16;
        std::fseek(file_, 0, SEEK_SET);
        std::fwrite("RIFF", 1, 4, file_);
        std::fwrite(&riff, 4, 1, file_);
        std::fwrite("WAVEfmt ", 1, 8, file_);
        std::fwrite(&fmt, 4, 1, file_);
        std::fwrite(&pcm, 2, 1, file_);
        std::fwrite(&ch, 2, 1, file_);
        std::fwrite(&rate_, 4, 1, file_);
        std::fwrite(&byteRate, 4, 1, file_);
        std::fwrite(&align, 2, 1, file_);
        std::fwrite(&bits, 2, 1, file_);
        std::fwrite("data", 1, 4, file_);
        std::fwrite(&dataBytes_, 4, 1, file_);
        // Back to the end, so that the samples written next follow the header instead of
        // overwriting it.
        std::fseek(file_, 0, SEEK_END);
    }
    uint32_t rate_, channels_;
    std::FILE* file_ = nullptr;
    uint32_t dataBytes_ = 0;
};

// ALSA's "default" PCM, 16-bit interleaved.
class AlsaDevice final : public Device {
public:
    static std::unique_ptr<AlsaDevice> Open(uint32_t rate, uint32_t channels) {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
        // The last two arguments allow ALSA to resample when the hardware lacks the rate and ask
        // for 100000 microseconds of latency.
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, 100000) <
            0) {
            // No AlsaDevice owns the handle yet, so it has to be closed here.
            snd_pcm_close(pcm);
            return nullptr;
        }
        return std::unique_ptr<AlsaDevice>(new AlsaDevice(pcm, channels));
    }
    ~AlsaDevice() override {
        // Drop discards what is still buffered; draining would hold up the voice's destruction
        // until it had played.
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
    int Write(const uint8_t* data, uint32_t frames, const std::atomic<bool>& interrupt, std::condition_variable&,
              std::unique_lock<std::mutex>& lock) override {
        // snd_pcm_writei blocks without knowing the voice's mutex, so the mutex is released by
        // hand and taken again before returning, as Run expects. The interrupt flag is looked at
        // between writes, not during one.
        lock.unlock();
        int result = 0;
        while (frames && !interrupt) {
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
            if (n == -EPIPE || n == -EINTR) {
                snd_pcm_prepare(pcm_);  // an underrun: start again
                continue;
            }
            if (n == -ESTRPIPE) {
                while (snd_pcm_resume(pcm_) == -EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                snd_pcm_prepare(pcm_);
                continue;
            }
            if (n < 0) {
                result = -1;  // -ENODEV, -EBADFD: the device went away
                break;
            }
            // ALSA may accept fewer frames than offered. For stereo, 100 accepted frames move the
            // pointer 400 bytes, and the loop offers the rest.
            data += static_cast<size_t>(n) * channels_ * 2;
            frames -= static_cast<uint32_t>(n);
        }
        lock.lock();
        if (result == 0 && g_loseDevice.exchange(false)) result = -1;
        if (result == 0 && interrupt) result = 1;
        return result;
    }

private:
    AlsaDevice(snd_pcm_t* pcm, uint32_t channels) : pcm_(pcm), channels_(channels) {}
    snd_pcm_t* pcm_;
    uint32_t channels_;
};

class Engine;

// Holds no device: it marks that the engine has an output, and its format is kept only for
// reference. The caller ends it through DestroyVoice.
class Mastering final : public IXAudio2MasteringVoice {
public:
    Mastering(Engine* e, uint32_t channels, uint32_t rate) : engine(e), channels(channels), rate(rate) {}
    void DestroyVoice() override;
    Engine* engine;
    uint32_t channels, rate;
};

class Source final : public IXAudio2SourceVoice {
public:
    Source(Engine* e, const WAVEFORMATEX& f, IXAudio2VoiceCallback* cb);
    void DestroyVoice() override;
    HRESULT Start(uint32_t, uint32_t) override;
    HRESULT Stop(uint32_t, uint32_t) override;
    HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const void*) override;
    HRESULT FlushSourceBuffers() override;
    HRESULT Discontinuity() override { return S_OK; }
    void GetState(XAUDIO2_VOICE_STATE* state, uint32_t flags) override;

private:
    void Run();
    Engine* engine_;
    WAVEFORMATEX format_;
    IXAudio2VoiceCallback* callback_;
    std::unique_ptr<Device> device_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<XAUDIO2_BUFFER> queue_;
    // started_ lets Run take buffers, stopping_ interrupts a Write in progress and quit_ ends the
    // thread. They change under m_, but are atomic because AlsaDevice::Write reads its interrupt
    // flag with m_ released.
    std::atomic<bool> started_{false}, quit_{false}, stopping_{false};
    // Counts frames of buffers played to the end; an interrupted buffer adds nothing.
    uint64_t played_ = 0;
    std::thread thread_;
};

class Engine final : public IXAudio2 {
public:
    HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, uint32_t, float,
                              IXAudio2VoiceCallback* callback, const void*, const void*) override {
        if (!voice || !format || format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16 ||
            !format->nChannels || !format->nSamplesPerSec)
            return E_INVALIDARG;
        if (!mastering_) return E_FAIL;
        auto* s = new Source(this, *format, callback);
        *voice = s;
        return S_OK;
    }
    HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t channels, uint32_t rate, uint32_t,
                                 const char*, const void*, int) override {
        if (!voice || !channels || !rate) return E_INVALIDARG;
        // Opening is only a probe: the temporary device closes again within the condition, leaving
        // "default" free for the source voice that opens it in Start.
        if (!g_null) {
            // The device must exist now, as a mastering voice on a missing
            // device fails at creation.
            if (!AlsaDevice::Open(rate, channels)) return HresultFromSystemError(kErrorNotFound);
        }
        mastering_ = new Mastering(this, channels, rate);
        *voice = mastering_;
        return S_OK;
    }
    HRESULT RegisterForCallbacks(IXAudio2EngineCallback* cb) override {
        if (!cb) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_);
        callbacks_.push_back(cb);
        return S_OK;
    }
    void UnregisterForCallbacks(IXAudio2EngineCallback* cb) override {
        std::lock_guard<std::mutex> g(m_);
        callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), cb), callbacks_.end());
    }
    HRESULT StartEngine() override { return S_OK; }
    void StopEngine() override {}
    // There is no reference count; the first call deletes the engine. Voices keep a plain pointer
    // to it and use it in Start, in Run and in the mastering voice's DestroyVoice, so they must be
    // destroyed first.
    uint32_t Release() override {
        delete this;
        return 0;
    }
    void CriticalError(HRESULT code) {
        std::lock_guard<std::mutex> g(m_);
        for (IXAudio2EngineCallback* cb : callbacks_) cb->OnCriticalError(code);
    }
    // The choice is made when a voice first starts, so switching the null device on or off leaves
    // devices already open as they are.
    std::unique_ptr<Device> OpenDevice(uint32_t rate, uint32_t channels) {
        if (g_null) {
            std::lock_guard<std::mutex> g(g_wavLock);
            return std::make_unique<NullDevice>(rate, channels, g_wavPath);
        }
        return AlsaDevice::Open(rate, channels);
    }
    void Forget(Mastering* m) {
        // A later mastering voice may have taken the place of this one; then the newer pointer
        // must stay.
        if (mastering_ == m) mastering_ = nullptr;
    }

private:
    std::mutex m_;
    std::vector<IXAudio2EngineCallback*> callbacks_;
    Mastering* mastering_ = nullptr;
};

void Mastering::DestroyVoice() {
    engine->Forget(this);
    delete this;
}

Source::Source(Engine* e, const WAVEFORMATEX& f, IXAudio2VoiceCallback* cb) : engine_(e), format_(f), callback_(cb) {
    // Started in the body, when all members are initialised, since Run locks m_ at once. The
    // thread then sleeps until Start and a buffer arrive.
    thread_ = std::thread([this] { Run(); });
}

void Source::DestroyVoice() {
    {
        // Setting the flags under m_ keeps Run from testing its condition just before the change
        // and then missing the notify. The block ends before the join because Run needs m_ to
        // finish. A voice callback must not call this: the thread would join itself.
        std::lock_guard<std::mutex> g(m_);
        quit_ = true;
        stopping_ = true;
        cv_.notify_all();
    }
    thread_.join();
    delete this;
}

HRESULT Source::Start(uint32_t, uint32_t) {
    std::lock_guard<std::mutex> g(m_);
    // Opened on the first Start and kept through later Stop and Start calls until the voice is
    // destroyed.
    if (!device_) device_ = engine_->OpenDevice(format_.nSamplesPerSec, format_.nChannels);
    if (!device_) return HresultFromSystemError(kErrorNotFound);
    started_ = true;
    stopping_ = false;
    cv_.notify_all();
    return S_OK;
}

HRESULT Source::Stop(uint32_t, uint32_t) {
    std::lock_guard<std::mutex> g(m_);
    started_ = false;
    stopping_ = true;
    cv_.notify_all();
    return S_OK;
}

HRESULT Source::SubmitSourceBuffer(const XAUDIO2_BUFFER* b, const void*) {
    // Only whole frames are accepted: with a block of 4 bytes, 1920 bytes are 480 frames and 1922
    // are refused.
    if (!b || !b->pAudioData || !b->AudioBytes || b->AudioBytes % format_.nBlockAlign) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_);
    // The buffer being played still counts, as Run removes it only afterwards.
    if (queue_.size() >= 64) return E_FAIL;
    // Copies the descriptor, not the samples: the caller's memory must stay valid until
    // OnBufferEnd.
    queue_.push_back(*b);
    cv_.notify_all();
    return S_OK;
}

HRESULT Source::FlushSourceBuffers() {
    std::lock_guard<std::mutex> g(m_);
    // Buffers dropped while waiting get no OnBufferEnd; one that Run is already playing carries on
    // from its own copy of the descriptor.
    if (!g_neverDrain) queue_.clear();
    return S_OK;
}

void Source::GetState(XAUDIO2_VOICE_STATE* state, uint32_t flags) {
    if (!state) return;
    std::lock_guard<std::mutex> g(m_);
    state->BuffersQueued = static_cast<uint32_t>(queue_.size());
    state->pCurrentBufferContext = queue_.empty() ? nullptr : queue_.front().pContext;
    state->SamplesPlayed = flags & XAUDIO2_VOICE_NOSAMPLESPLAYED ? 0 : played_;
}

void Source::Run() {
    std::unique_lock<std::mutex> lock(m_);
    while (!quit_) {
        cv_.wait(lock, [&] { return quit_ || (started_ && !queue_.empty() && device_ && !g_neverDrain); });
        if (quit_) break;
        // A copy, because a flush can empty the queue while the mutex is released.
        XAUDIO2_BUFFER b = queue_.front();
        // Callbacks run unlocked so that they can call SubmitSourceBuffer or GetState, which take
        // the same non-recursive mutex.
        lock.unlock();
        if (callback_) callback_->OnBufferStart(b.pContext);
        lock.lock();
        // A Stop may have come during the callback. The buffer is still at the front, so
        // OnBufferStart is called for it again after the next Start.
        if (!started_ || quit_) continue;
        const uint32_t frames = b.AudioBytes / format_.nBlockAlign;
        const int r = device_->Write(b.pAudioData, frames, stopping_, cv_, lock);
        if (r < 0) {
            // Without this the loop would go straight back to the failed device with the same
            // buffer; now it waits for another Start.
            started_ = false;
            lock.unlock();
            engine_->CriticalError(HresultFromSystemError(kErrorNotFound));
            lock.lock();
            continue;
        }
        // No position within the buffer is kept, so it plays from its beginning next time.
        if (r > 0) continue;  // stopped: the buffer stays queued
        // A flush during Write may have left nothing to remove.
        if (!queue_.empty()) queue_.pop_front();
        played_ += frames;
        lock.unlock();
        if (callback_) callback_->OnBufferEnd(b.pContext);
        lock.lock();
    }
}

HRESULT Create(IXAudio2** engine, uint32_t flags, uint32_t processor) {
    if (!engine) return E_INVALIDARG;
    *engine = new Engine;
    return S_OK;
}

HRESULT CreateWithVersionInfo(IXAudio2** engine, uint32_t flags, uint32_t processor, uint32_t) {
    return Create(engine, flags, processor);
}

}  // namespace

void* XAudio2LayerSymbol(const char* name) {
    // Hiding affects lookups only; a pointer handed out earlier keeps working.
    if (g_hidden || !name) return nullptr;
    if (std::strcmp(name, "XAudio2Create") == 0) return reinterpret_cast<void*>(&Create);
    if (std::strcmp(name, "XAudio2CreateWithVersionInfo") == 0) return reinterpret_cast<void*>(&CreateWithVersionInfo);
    return nullptr;
}

void XAudio2LayerUseNullDevice(bool on, const char* wavPath) {
    g_null = on;
    // OpenDevice copies the path under the same lock, so it never reads a half-assigned string. A
    // null path means no file.
    std::lock_guard<std::mutex> g(g_wavLock);
    g_wavPath = wavPath ? wavPath : "";
}
void XAudio2LayerHideEntryPoints(bool hide) { g_hidden = hide; }
void XAudio2LayerNeverDrain(bool on) { g_neverDrain = on; }
void XAudio2LayerLoseDevice() { g_loseDevice = true; }
uint64_t XAudio2LayerBuffersPlayed() { return g_played.load(); }

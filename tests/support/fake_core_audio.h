/*
 * Serves a chain of fake COM objects over one shared FakeSoundSystem: Create gives an enumerator,
 * which makes devices, which make clients, which make capture objects. Tones and silence queued by
 * the test wait in a deque that the capture object reads from the front and pops on release. The
 * lock covers the packet queue, the release log and the notification clients, while the script
 * fields and plain counters have none, so tests change them between calls. Each object keeps a
 * bare pointer to the system, which must therefore outlive them all.
 */
#pragma once
// A fake machine behind the Core Audio-like layer: one default render
// device whose mix format the test sets, packets the test queues (a tone,
// silent packets), failures of any call, and default-device changes the
// test announces. FakeSoundSystem::Create is an enumerator factory; it
// serves the system object made last.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/coreaudio_api.h"

// The tag names the real sample type even with extensible set: GetMixFormat then writes
// WAVE_FORMAT_EXTENSIBLE in the header and carries the tag in SubFormat.
struct FakeMix {
    uint16_t tag = WAVE_FORMAT_IEEE_FLOAT;
    uint16_t bits = 32;
    uint32_t rate = 48000;
    uint16_t channels = 2;
    bool extensible = true;
};

class FakeSoundSystem {
public:
    struct Packet {
        std::vector<uint8_t> bytes;  // empty for a silent packet
        uint32_t frames = 0;
    };

    FakeSoundSystem() { CurrentSlot() = this; }
    ~FakeSoundSystem() {
        // Clears the slot only if it is still this system's, so destroying an older system leaves
        // a newer one current.
        if (CurrentSlot() == this) CurrentSlot() = nullptr;
    }
    FakeSoundSystem(const FakeSoundSystem&) = delete;
    FakeSoundSystem& operator=(const FakeSoundSystem&) = delete;

    static HRESULT Create(IMMDeviceEnumerator** enumerator);

    // What the machine does; the test changes it between calls.
    FakeMix mix;
    std::string deviceId = "speakers";
    // failInitialize and failBufferSize are returned as they stand, after the call has done its
    // work; the others take effect only when negative and end the call early.
    HRESULT failEnumerator = S_OK, failEndpoint = S_OK, failActivate = S_OK, failMixFormat = S_OK,
            failInitialize = S_OK, failBufferSize = S_OK, failService = S_OK, failStart = S_OK;
    int failEndpointTimes = -1;  // with failEndpoint: how many look-ups fail (-1: all)
    uint32_t bufferFrames = 48000;

    // What the layer saw.
    int endpointLookups = 0, initializeCalls = 0, starts = 0, stops = 0;
    AUDCLNT_SHAREMODE initMode = AUDCLNT_SHAREMODE_EXCLUSIVE;
    uint32_t initFlags = 0;
    REFERENCE_TIME initDuration = 0;
    std::vector<uint32_t> released;  // frames of each ReleaseBuffer
    // Counts enumerators, devices, clients and capture objects not yet destroyed; 0 after teardown
    // shows that the layer gave back its references.
    std::atomic<int> liveObjects{0};

    // A packet of a sine tone in the current mix format (16- or 32-bit
    // integer, 32- or 64-bit float), the same on every channel.
    void QueueTone(uint32_t frames, double hz = 1000, double amplitude = 0.5) {
        Packet p;
        p.frames = frames;
        const uint32_t sampleBytes = mix.bits / 8;
        // For example, 480 frames of stereo 32-bit float take 480 * 2 * 4 = 3840 bytes.
        p.bytes.resize(static_cast<size_t>(frames) * mix.channels * sampleBytes);
        uint8_t* out = p.bytes.data();
        // toneFrame_ runs on across calls, so consecutive packets of one tone join without a phase
        // jump: after a first packet of 480 frames the next starts at frame 480. Silent packets do
        // not advance it.
        for (uint32_t f = 0; f < frames; ++f, ++toneFrame_) {
            const double v = amplitude * std::sin(2 * M_PI * hz * toneFrame_ / mix.rate);
            for (uint16_t c = 0; c < mix.channels; ++c, out += sampleBytes) {
                if (mix.tag == WAVE_FORMAT_IEEE_FLOAT && mix.bits == 32) {
                    const float x = static_cast<float>(v);
                    std::memcpy(out, &x, 4);
                } else if (mix.tag == WAVE_FORMAT_IEEE_FLOAT && mix.bits == 64) {
                    std::memcpy(out, &v, 8);
                } else if (mix.bits == 16) {
                    // Scaling by 32767 keeps amplitudes up to 1 within int16_t: +1 gives 32767 and
                    // -1 gives -32767.
                    const int16_t x = static_cast<int16_t>(std::lrint(v * 32767));
                    std::memcpy(out, &x, 2);
                } else {
                    const int32_t x = static_cast<int32_t>(std::lrint(v * 2147483647.0));
                    std::memcpy(out, &x, sampleBytes < 4 ? sampleBytes : 4);
                }
            }
        }
        // Only the push is locked. The mix and toneFrame_ are used outside the lock, so tones must
        // be queued from one thread at a time.
        std::lock_guard<std::mutex> g(lock_);
        packets_.push_back(std::move(p));
    }
    void QueueSilent(uint32_t frames) {
        std::lock_guard<std::mutex> g(lock_);
        packets_.push_back(Packet{{}, frames});
    }
    size_t PacketsLeft() {
        std::lock_guard<std::mutex> g(lock_);
        return packets_.size();
    }

    // Announces a new default device to every registered client (all three
    // roles, as the system does), on the calling thread.
    void ChangeDefault(const std::string& id, EDataFlow flow = eRender) {
        // The id changes before the callbacks run, so a client that looks up the default from its
        // callback gets the new one. The lock is held throughout and is not recursive, so a
        // callback must not register, unregister or queue packets.
        deviceId = id;
        std::lock_guard<std::mutex> g(lock_);
        for (IMMNotificationClient* c : clients_)
            for (ERole role : {eConsole, eMultimedia, eCommunications}) c->OnDefaultDeviceChanged(flow, role, id.c_str());
    }
    size_t Registered() {
        std::lock_guard<std::mutex> g(lock_);
        return clients_.size();
    }

private:
    // Reference counting shared by the fake interfaces. An object starts with one reference, which
    // belongs to whoever receives it, and the protected destructor means it must come from new and
    // end through Release.
    template <class Interface>
    class Object : public Interface {
    public:
        explicit Object(FakeSoundSystem* s) : sys(s) { ++sys->liveObjects; }
        HRESULT QueryInterface(const GUID&, void** object) override {
            if (object) *object = nullptr;
            return E_NOINTERFACE;
        }
        uint32_t AddRef() override { return ++refs; }
        uint32_t Release() override {
            // The count is copied first because refs is gone once the object deletes itself.
            const uint32_t left = --refs;
            if (left == 0) delete this;
            return left;
        }

    protected:
        virtual ~Object() { --sys->liveObjects; }
        FakeSoundSystem* sys;
        std::atomic<uint32_t> refs{1};
    };

    class Capture final : public Object<IAudioCaptureClient> {
    public:
        using Object::Object;
        HRESULT GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t*, uint64_t*) override {
            std::lock_guard<std::mutex> g(sys->lock_);
            *data = nullptr;
            *frames = 0;
            *flags = 0;
            if (sys->packets_.empty()) return AUDCLNT_S_BUFFER_EMPTY;
            // The packet stays queued while the caller reads it. Its data pointer holds until
            // ReleaseBuffer pops it, since adding to the back of a deque does not move existing
            // elements.
            Packet& p = sys->packets_.front();
            *frames = p.frames;
            if (p.bytes.empty())
                *flags = AUDCLNT_BUFFERFLAGS_SILENT;
            else
                *data = p.bytes.data();
            return S_OK;
        }
        HRESULT ReleaseBuffer(uint32_t frames) override {
            std::lock_guard<std::mutex> g(sys->lock_);
            sys->released.push_back(frames);
            // Any nonzero count drops the whole front packet. Releasing 0 frames keeps it, so the
            // next GetBuffer serves the same packet again.
            if (frames && !sys->packets_.empty()) sys->packets_.pop_front();
            return S_OK;
        }
        HRESULT GetNextPacketSize(uint32_t* frames) override {
            std::lock_guard<std::mutex> g(sys->lock_);
            *frames = sys->packets_.empty() ? 0 : sys->packets_.front().frames;
            return S_OK;
        }
    };

    class Client final : public Object<IAudioClient> {
    public:
        using Object::Object;
        HRESULT Initialize(AUDCLNT_SHAREMODE mode, uint32_t flags, REFERENCE_TIME duration, REFERENCE_TIME,
                           const WAVEFORMATEX*, const GUID*) override {
            // Recorded before the result is returned, so failed attempts are counted too; the
            // offered format is not checked.
            ++sys->initializeCalls;
            sys->initMode = mode;
            sys->initFlags = flags;
            sys->initDuration = duration;
            return sys->failInitialize;
        }
        HRESULT GetBufferSize(uint32_t* frames) override {
            *frames = sys->bufferFrames;
            return sys->failBufferSize;
        }
        HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
            *latency = 0;
            return S_OK;
        }
        HRESULT GetMixFormat(WAVEFORMATEX** format) override {
            if (sys->failMixFormat < 0) return sys->failMixFormat;
            // Allocated with CoTaskMemAlloc because the caller owns the format and frees it with
            // CoTaskMemFree.
            auto* f = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
            std::memset(f, 0, sizeof *f);
            const FakeMix& m = sys->mix;
            f->Format.wFormatTag = m.extensible ? WAVE_FORMAT_EXTENSIBLE : m.tag;
            f->Format.nChannels = m.channels;
            f->Format.nSamplesPerSec = m.rate;
            f->Format.wBitsPerSample = m.bits;
            // With the default mix this is 2 * 32 / 8 = 8 bytes a frame, and so 8 * 48000 = 384000
            // bytes a second.
            f->Format.nBlockAlign = static_cast<uint16_t>(m.channels * m.bits / 8);
            f->Format.nAvgBytesPerSec = f->Format.nBlockAlign * m.rate;
            // A size of 0 tells the reader that only the plain header counts, though the extended
            // fields are filled in either way.
            f->Format.cbSize = m.extensible ? kWaveFormatExtensibleExtra : 0;
            f->Samples.wValidBitsPerSample = m.bits;
            f->SubFormat = KsSubFormat(m.tag);
            *format = &f->Format;
            return S_OK;
        }
        HRESULT Start() override {
            // Unlike initializeCalls, starts counts successful calls only.
            if (sys->failStart < 0) return sys->failStart;
            ++sys->starts;
            return S_OK;
        }
        HRESULT Stop() override {
            ++sys->stops;
            return S_OK;
        }
        HRESULT GetCaptureClient(IAudioCaptureClient** client) override {
            if (sys->failService < 0) return sys->failService;
            *client = new Capture(sys);
            return S_OK;
        }
    };

    class Device final : public Object<IMMDevice> {
    public:
        using Object::Object;
        HRESULT Activate(uint32_t, IAudioClient** client) override {
            if (sys->failActivate < 0) return sys->failActivate;
            *client = new Client(sys);
            return S_OK;
        }
        // Points into deviceId rather than at a copy, so the caller must not free it, and a change
        // of default can invalidate it.
        HRESULT GetId(const char** id) override {
            *id = sys->deviceId.c_str();
            return S_OK;
        }
    };

    class Enumerator final : public Object<IMMDeviceEnumerator> {
    public:
        using Object::Object;
        HRESULT GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** device) override {
            ++sys->endpointLookups;
            // With failEndpointTimes at 2, two look-ups fail while it counts down to 0 and the
            // third succeeds; -1 is never counted down, so the failure lasts.
            if (sys->failEndpoint < 0 && sys->failEndpointTimes != 0) {
                if (sys->failEndpointTimes > 0) --sys->failEndpointTimes;
                return sys->failEndpoint;
            }
            *device = new Device(sys);
            return S_OK;
        }
        HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* c) override {
            std::lock_guard<std::mutex> g(sys->lock_);
            // Takes no reference, so a client must unregister before it is destroyed.
            sys->clients_.push_back(c);
            return S_OK;
        }
        HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* c) override {
            std::lock_guard<std::mutex> g(sys->lock_);
            // Removes one entry per call; a client registered twice hears each change twice and
            // must unregister twice.
            for (auto it = sys->clients_.begin(); it != sys->clients_.end(); ++it)
                if (*it == c) {
                    sys->clients_.erase(it);
                    return S_OK;
                }
            return E_NOTFOUND;
        }
    };

    // A static inside an inline function is one object for the whole program, so each source file
    // that includes this header sees the same slot.
    static FakeSoundSystem*& CurrentSlot() {
        static FakeSoundSystem* current = nullptr;
        return current;
    }

    std::mutex lock_;
    std::deque<Packet> packets_;
    std::vector<IMMNotificationClient*> clients_;
    uint64_t toneFrame_ = 0;
};

// A plain factory function has no object to work on, so it finds the system through the slot. The
// result is nulled first, so a failure never leaves a stale pointer.
inline HRESULT FakeSoundSystem::Create(IMMDeviceEnumerator** enumerator) {
    FakeSoundSystem* sys = CurrentSlot();
    *enumerator = nullptr;
    if (!sys) return E_FAIL;
    if (sys->failEnumerator < 0) return sys->failEnumerator;
    *enumerator = new Enumerator(sys);
    return S_OK;
}

// The Core Audio-like capture layer over PulseAudio: the default sink's
// monitor, recorded through a threaded main loop.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/coreaudio_api.h"

// A zero-byte request becomes one byte, because malloc(0) may return null and GetMixFormat takes
// null as out of memory.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

namespace {

constexpr REFERENCE_TIME kHnsPerSecond = 10000000;

// Reference counting shared by the layer's objects: the last Release
// destroys the object.
template <class Interface>
class RefCounted : public Interface {
public:
    HRESULT QueryInterface(const GUID&, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // fetch_sub gives the count before the decrement, so just the caller that takes it from 1 to 0
    // deletes the object. Acquire-release ordering makes other threads' earlier use of the object
    // visible before its destructor runs.
    uint32_t Release() override {
        const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Virtual, so that "delete this" reaches the derived destructor although the interfaces' own
    // destructors are not virtual.
    virtual ~RefCounted() = default;

private:
    // Starts at 1: the reference the creator hands to its caller.
    std::atomic<uint32_t> refs_{1};
};

// Counts without a case of their own take the lowest bits, one per channel: 4 gives (1 << 4) - 1 =
// 0xF. From 32 on the mask is full, as a shift by the type's width would be undefined.
uint32_t ChannelMask(uint16_t channels) {
    switch (channels) {
        case 1: return 0x4;                     // front centre
        case 2: return 0x3;                     // front left and right
        case 6: return 0x3F;                    // 5.1
        case 8: return 0x63F;                   // 7.1
        default: return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    }
}

// GetMixFormat and SameAsMix both build their format here, so one handed out matches when it comes
// back. FLOAT32LE at 48000 Hz with 2 channels gives 32 bits, block align 8, 384000 bytes per
// second and mask 0x3.
void FillMixFormat(pa_sample_format_t format, uint32_t rate, uint16_t channels, WAVEFORMATEXTENSIBLE* out) {
    uint16_t tag = 0;
    uint16_t bits = static_cast<uint16_t>(pa_sample_size_of_format(format) * 8);
    switch (format) {
        case PA_SAMPLE_S16LE: tag = WAVE_FORMAT_PCM; break;
        case PA_SAMPLE_S32LE: tag = WAVE_FORMAT_PCM; break;
        case PA_SAMPLE_FLOAT32LE: tag = WAVE_FORMAT_IEEE_FLOAT; break;
        // 24 valid bits, in three bytes or in the low bytes of four.
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24_32LE: tag = WAVE_FORMAT_PCM; bits = 24; break;
        case PA_SAMPLE_U8: tag = WAVE_FORMAT_PCM; break;
        case PA_SAMPLE_ALAW: tag = WAVE_FORMAT_ALAW; break;
        case PA_SAMPLE_ULAW: tag = WAVE_FORMAT_MULAW; break;
        default: break;  // big-endian and the rest: no tag describes them
    }
    // Counted from the stored sample size, not from bits: stereo S24_32LE takes 4 * 2 = 8 bytes a
    // frame although bits is 24.
    const uint32_t frameBytes = static_cast<uint32_t>(pa_sample_size_of_format(format)) * channels;
    std::memset(out, 0, sizeof *out);
    out->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    out->Format.nChannels = channels;
    out->Format.nSamplesPerSec = rate;
    out->Format.nBlockAlign = static_cast<uint16_t>(frameBytes);
    out->Format.nAvgBytesPerSec = frameBytes * rate;
    out->Format.wBitsPerSample = bits;
    out->Format.cbSize = kWaveFormatExtensibleExtra;
    out->Samples.wValidBitsPerSample = bits;
    out->dwChannelMask = ChannelMask(channels);
    out->SubFormat = KsSubFormat(tag);
}

// The main loop, the connection and the default-sink notifications, shared
// by every object that came from one enumerator.
class PulseCore {
public:
    PulseCore() = default;
    // Stopping the loop first means no callback can run while the connection is taken down, so no
    // lock is needed. The last owner must not hold the loop's lock here, since stopping waits for
    // the loop's thread to end.
    ~PulseCore() {
        if (!loop_) return;
        pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_free(loop_);
    }
    PulseCore(const PulseCore&) = delete;
    PulseCore& operator=(const PulseCore&) = delete;

    bool Start() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        pa_threaded_mainloop_set_name(loop_, "qv-coreaudio");
        return pa_threaded_mainloop_start(loop_) == 0;
    }

    void Lock() { pa_threaded_mainloop_lock(loop_); }
    void Unlock() { pa_threaded_mainloop_unlock(loop_); }
    // Gives up the loop's lock while asleep and holds it again on return. A wake-up may be meant
    // for another waiter, so callers test their condition in a loop. The loop's own thread must
    // not call this: it would wait for itself.
    void Wait() { pa_threaded_mainloop_wait(loop_); }
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
    pa_context* Context() { return context_; }

    // Under the lock: a ready connection, made now when there is none (the
    // server may have gone and come back). Never starts a server.
    bool ConnectLocked() {
        if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
        // A connection that is not ready is replaced, not revived; this also clears away one left
        // by an attempt that failed further down.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "system sound capture");
        if (!context_) return false;
        pa_context_set_state_callback(context_, OnContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        // OnContextState signals each state change. A state that is neither ready nor on the way
        // there, such as a refused connection, ends the attempt.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return false;
            Wait();
        }
        pa_context_set_subscribe_callback(context_, OnSubscription, this);
        // Subscribed before the name is asked for, so a change in between still raises an event.
        // The reply is not waited for, so the operation is released at once.
        if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
            pa_operation_unref(op);
        std::string sink;
        QueryDefaultSinkLocked(&sink);
        // The name OnServerInfo compares later ones with; setting it here notifies no client.
        defaultSink_ = sink;
        return true;
    }

    // Under the lock: waits for the operation to end.
    bool RunLocked(pa_operation* op) {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) Wait();
        // A lost connection cancels the operation, and the signal from OnContextState ends the
        // wait, so that failure shows as a state other than DONE.
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

    // True says that the query ran to its end, not that a default sink exists: the name can still
    // be empty. Ask may live on the stack because RunLocked does not return while the callback can
    // still come.
    bool QueryDefaultSinkLocked(std::string* name) {
        struct Ask {
            PulseCore* core;
            std::string* name;
        } ask{this, name};
        name->clear();
        return RunLocked(pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* a = static_cast<Ask*>(user);
                if (info && info->default_sink_name) *a->name = info->default_sink_name;
                a->core->Signal();
            },
            &ask));
    }

    // A client registered twice is stored twice and told twice of a change; one Unregister takes
    // out one entry.
    void Register(IMMNotificationClient* client) {
        std::lock_guard<std::mutex> g(clientsLock_);
        clients_.push_back(client);
    }
    // Waits for the mutex that OnServerInfo holds while it calls the clients, so no call through
    // the removed entry is running once this returns. From inside a notification it would block on
    // that same mutex.
    bool Unregister(IMMNotificationClient* client) {
        std::lock_guard<std::mutex> g(clientsLock_);
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (*it == client) {
                clients_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    static void OnContextState(pa_context*, void* user) { static_cast<PulseCore*>(user)->Signal(); }

    // On the loop's thread, with its lock held.
    static void OnSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t, void* user) {
        // The type packs the facility together with the kind of change; the mask leaves the
        // facility.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
        // Asked without waiting: QueryDefaultSinkLocked would block the very thread that has to
        // deliver the answer.
        if (pa_operation* op = pa_context_get_server_info(context, OnServerInfo, user)) pa_operation_unref(op);
    }

    static void OnServerInfo(pa_context*, const pa_server_info* info, void* user) {
        auto* core = static_cast<PulseCore*>(user);
        core->Signal();  // a waiter of the same query, if any
        if (!info) return;
        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
        // Server events can come for other changes too, so just a new name goes on to the clients.
        if (sink == core->defaultSink_) return;
        core->defaultSink_ = sink;
        // Taken while the loop's lock is held, so the order is loop first, then this mutex. One
        // change makes three calls per entry, one for each role, with the same sink name, empty
        // when there is no default.
        std::lock_guard<std::mutex> g(core->clientsLock_);
        for (IMMNotificationClient* client : core->clients_)
            for (ERole role : {eConsole, eMultimedia, eCommunications})
                client->OnDefaultDeviceChanged(eRender, role, sink.c_str());
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string defaultSink_;  // under the loop's lock
    std::mutex clientsLock_;   // never held while the loop's lock is taken
    std::vector<IMMNotificationClient*> clients_;
};

// Holds the loop's lock for a scope, so early returns release it. Not for callbacks, which already
// run under that lock.
class Locked {
public:
    explicit Locked(PulseCore& core) : core_(core) { core_.Lock(); }
    ~Locked() { core_.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    PulseCore& core_;
};

// What the look-up learned of a sink, copied to the device and its audio clients. It is a
// snapshot: their mix format stays the same even if the sink changes later.
struct SinkInfo {
    std::string name;
    std::string monitor;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

class PulseAudioClient;

// Hands out the stream's fragments as packets, one at a time: GetBuffer shows a fragment and
// ReleaseBuffer drops it. The data belongs to PulseAudio and is valid until that drop.
class PulseCaptureClient final : public RefCounted<IAudioCaptureClient> {
public:
    PulseCaptureClient(std::shared_ptr<PulseCore> core, PulseAudioClient* owner, pa_stream* stream,
                       size_t frameBytes);

    // Peeking leaves the fragment in place, so a following GetBuffer gets the same one. With
    // 8-byte frames, 3840 bytes are 480 frames.
    HRESULT GetNextPacketSize(uint32_t* frames) override {
        if (!frames) return E_POINTER;
        *frames = 0;
        Locked lock(*core_);
        const void* data = nullptr;
        size_t bytes = 0;
        if (!PeekLocked(&data, &bytes)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *frames = static_cast<uint32_t>(bytes / frameBytes_);
        return S_OK;
    }

    HRESULT GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* devicePosition,
                      uint64_t* counterPosition) override {
        if (!data || !frames || !flags) return E_POINTER;
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        Locked lock(*core_);
        // Refused while a packet is out, since another peek would give the same fragment again,
        // not the next one.
        if (pending_) return AUDCLNT_E_OUT_OF_ORDER;
        const void* peeked = nullptr;
        size_t bytes = 0;
        if (!PeekLocked(&peeked, &bytes)) return AUDCLNT_E_DEVICE_INVALIDATED;
        // Counts the frames released before this packet, silent ones included; written even when
        // nothing waits.
        if (devicePosition) *devicePosition = position_;
        if (counterPosition) *counterPosition = 0;
        // pending_ stays false: without a fragment there is nothing to release or drop.
        if (bytes == 0) return AUDCLNT_S_BUFFER_EMPTY;
        *frames = static_cast<uint32_t>(bytes / frameBytes_);
        // A hole in the recording (data lost or never written) is silence.
        if (!peeked)
            *flags = AUDCLNT_BUFFERFLAGS_SILENT;
        else
            *data = static_cast<uint8_t*>(const_cast<void*>(peeked));
        pending_ = true;
        pendingFrames_ = *frames;
        return S_OK;
    }

    HRESULT ReleaseBuffer(uint32_t frames) override {
        Locked lock(*core_);
        if (!pending_) return AUDCLNT_E_OUT_OF_ORDER;
        // All or nothing, as a fragment can only be dropped whole. A wrong count leaves the packet
        // pending, so the caller may try again.
        if (frames != 0 && frames != pendingFrames_) return E_INVALIDARG;
        pending_ = false;
        if (frames == 0) return S_OK;  // the packet stays for the next GetBuffer
        position_ += frames;
        // Holes need the drop as much as data does; otherwise the next peek would return them
        // again.
        return pa_stream_drop(stream_) == 0 ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }

protected:
    ~PulseCaptureClient() override;

private:
    // Under the lock: the next fragment (bytes 0 when none). A fragment
    // shorter than one frame would never be handed out: dropped.
    bool PeekLocked(const void** data, size_t* bytes) {
        // When the sink or the server goes away the stream leaves READY, and the callers report an
        // invalidated device.
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
        for (;;) {
            if (pa_stream_peek(stream_, data, bytes) < 0) return false;
            if (*bytes == 0 || *bytes >= frameBytes_) return true;
            if (pa_stream_drop(stream_) < 0) return false;
        }
    }

    std::shared_ptr<PulseCore> core_;
    PulseAudioClient* owner_;
    // Borrowed from owner_, which disconnects and releases it.
    pa_stream* stream_;
    size_t frameBytes_;
    // True from a GetBuffer that gave a packet until its ReleaseBuffer; pendingFrames_ counts just
    // in between.
    bool pending_ = false;
    uint32_t pendingFrames_ = 0;
    uint64_t position_ = 0;
};

// Records one sink's monitor. Initialize opens the stream corked, Start lets it run and a capture
// client reads it. GetMixFormat works before Initialize, since it answers from the sink snapshot.
class PulseAudioClient final : public RefCounted<IAudioClient> {
public:
    PulseAudioClient(std::shared_ptr<PulseCore> core, SinkInfo sink) : core_(std::move(core)), sink_(std::move(sink)) {}

    HRESULT Initialize(AUDCLNT_SHAREMODE mode, uint32_t streamFlags, REFERENCE_TIME bufferDuration, REFERENCE_TIME,
                       const WAVEFORMATEX* format, const GUID*) override {
        if (!format) return E_POINTER;
        if (stream_) return AUDCLNT_E_ALREADY_INITIALIZED;
        // A render end-point is recorded only through its monitor.
        if (mode != AUDCLNT_SHAREMODE_SHARED || !(streamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK))
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        // The stream is opened with the sink's own spec and nothing here converts samples, so the
        // caller must take the mix format.
        if (!SameAsMix(*format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (bufferDuration <= 0) bufferDuration = kHnsPerSecond;
        const size_t frameBytes = pa_frame_size(&sink_.spec);
        // 2000000 units (200 ms) at 48000 Hz give 9600 frames, or 76800 bytes at 8 bytes a frame.
        // Multiplying before dividing keeps fractions of a second; the max below covers durations
        // too short for one frame.
        const uint64_t frames = static_cast<uint64_t>(bufferDuration) * sink_.spec.rate / kHnsPerSecond;
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(std::max<uint64_t>(frames, 1) * frameBytes);
        // Asks for about 10 ms per fragment: 48000 / 100 = 480 frames. Rates under 100 would give
        // 0, hence the lower bound.
        attr.fragsize = static_cast<uint32_t>(std::max<uint32_t>(sink_.spec.rate / 100, 1) * frameBytes);
        // These three concern playback streams; -1 leaves them to the server.
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);

        Locked lock(*core_);
        if (!core_->ConnectLocked()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
        pa_stream* stream = pa_stream_new(core_->Context(), "system sound", &sink_.spec, &sink_.map);
        if (!stream) return E_OUTOFMEMORY;
        pa_stream_set_state_callback(stream, OnStreamState, core_.get());
        // Corked until Start; never moved to another sink, so a change of
        // the default device is seen as one (the notification).
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream, sink_.monitor.c_str(), &attr, flags) < 0) {
            pa_stream_unref(stream);
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_unref(stream);
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            core_->Wait();
        }
        // The server may settle on other sizes than those asked for, so the reported buffer size
        // and latency follow its figures.
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream);
        bufferFrames_ = static_cast<uint32_t>((got ? got->maxlength : attr.maxlength) / frameBytes);
        fragmentFrames_ = static_cast<uint32_t>((got ? got->fragsize : attr.fragsize) / frameBytes);
        frameBytes_ = frameBytes;
        // Assigned last: a failed attempt leaves stream_ null, and Initialize may be called again.
        stream_ = stream;
        return S_OK;
    }

    HRESULT GetBufferSize(uint32_t* frames) override {
        if (!frames) return E_POINTER;
        if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
        *frames = bufferFrames_;
        return S_OK;
    }

    // The length of one fragment: 480 frames at 48000 Hz give 480 * 10000000 / 48000 = 100000
    // units, or 10 ms.
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        if (!latency) return E_POINTER;
        if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
        *latency = static_cast<REFERENCE_TIME>(fragmentFrames_) * kHnsPerSecond / sink_.spec.rate;
        return S_OK;
    }

    // The caller frees the block with CoTaskMemFree. Format is the first member, so the pointer
    // given out is also the start of the block.
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (!format) return E_POINTER;
        auto* mix = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (!mix) return E_OUTOFMEMORY;
        FillMixFormat(sink_.spec.format, sink_.spec.rate, sink_.spec.channels, mix);
        *format = &mix->Format;
        return S_OK;
    }

    HRESULT Start() override {
        if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
        if (started_) return AUDCLNT_E_NOT_STOPPED;
        if (!Cork(false)) return AUDCLNT_E_DEVICE_INVALIDATED;
        // Set after uncorking has worked, so a failed Start can be repeated.
        started_ = true;
        return S_OK;
    }

    HRESULT Stop() override {
        if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
        if (!started_) return S_FALSE;
        // Cleared before corking, so the client counts as stopped even when the stream is gone.
        started_ = false;
        return Cork(true) ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }

    HRESULT GetCaptureClient(IAudioCaptureClient** client) override {
        if (!client) return E_POINTER;
        *client = nullptr;
        if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
        *client = new PulseCaptureClient(core_, this, stream_, frameBytes_);
        return S_OK;
    }

protected:
    // Clearing the callback first keeps the teardown from signalling. The lock ends with this
    // body, before core_ is released, because dropping the last PulseCore stops the loop's thread.
    ~PulseAudioClient() override {
        if (!stream_) return;
        Locked lock(*core_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

private:
    static void OnStreamState(pa_stream*, void* user) { static_cast<PulseCore*>(user)->Signal(); }

    // Accepts the plain tag as well as the extensible form: WAVE_FORMAT_PCM with 16 bits fits an
    // S16LE mix of the same rate and channels. A mix that no tag describes has 0 on both sides, so
    // the format from GetMixFormat still matches.
    bool SameAsMix(const WAVEFORMATEX& format) const {
        WAVEFORMATEXTENSIBLE mix;
        FillMixFormat(sink_.spec.format, sink_.spec.rate, sink_.spec.channels, &mix);
        if (format.nChannels != mix.Format.nChannels || format.nSamplesPerSec != mix.Format.nSamplesPerSec ||
            format.wBitsPerSample != mix.Format.wBitsPerSample || format.nBlockAlign != mix.Format.nBlockAlign)
            return false;
        uint16_t tag = format.wFormatTag;
        if (tag == WAVE_FORMAT_EXTENSIBLE) {
            // With fewer extra bytes the caller's block may end before SubFormat, so the size is
            // tested before the cast.
            if (format.cbSize < kWaveFormatExtensibleExtra) return false;
            tag = static_cast<uint16_t>(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat.Data1);
        }
        return tag == static_cast<uint16_t>(mix.SubFormat.Data1);
    }

    bool Cork(bool cork) {
        Locked lock(*core_);
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
        return core_->RunLocked(pa_stream_cork(
            stream_, cork ? 1 : 0, [](pa_stream*, int, void* user) { static_cast<PulseCore*>(user)->Signal(); },
            core_.get()));
    }

    std::shared_ptr<PulseCore> core_;
    SinkInfo sink_;
    // Null until Initialize succeeds; the other methods take it as the sign of an initialised
    // client.
    pa_stream* stream_ = nullptr;
    size_t frameBytes_ = 0;
    uint32_t bufferFrames_ = 0;
    uint32_t fragmentFrames_ = 0;
    bool started_ = false;
};

PulseCaptureClient::PulseCaptureClient(std::shared_ptr<PulseCore> core, PulseAudioClient* owner, pa_stream* stream,
                                       size_t frameBytes)
    : core_(std::move(core)), owner_(owner), stream_(stream), frameBytes_(frameBytes) {
    owner_->AddRef();  // the stream lives as long as its audio client
}

// This may be the audio client's last reference, in which case its destructor closes the stream.
PulseCaptureClient::~PulseCaptureClient() { owner_->Release(); }

class PulseDevice final : public RefCounted<IMMDevice> {
public:
    PulseDevice(std::shared_ptr<PulseCore> core, SinkInfo sink) : core_(std::move(core)), sink_(std::move(sink)) {}

    // Opens nothing yet: the stream waits for Initialize. The client gets its own copy of the sink
    // and a share of the core, so it can outlive the device.
    HRESULT Activate(uint32_t, IAudioClient** client) override {
        if (!client) return E_POINTER;
        *client = new PulseAudioClient(core_, sink_);
        return S_OK;
    }

    HRESULT GetId(const char** id) override {
        if (!id) return E_POINTER;
        *id = sink_.name.c_str();
        return S_OK;
    }

private:
    std::shared_ptr<PulseCore> core_;
    SinkInfo sink_;
};

class PulseEnumerator final : public RefCounted<IMMDeviceEnumerator> {
public:
    explicit PulseEnumerator(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}

    // The role makes no difference, as the server has one default sink. The first query gets its
    // name, the second its monitor and format.
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (flow != eRender) return E_NOTFOUND;
        SinkInfo sink;
        {
            Locked lock(*core_);
            if (!core_->ConnectLocked()) return E_NOTFOUND;
            if (!core_->QueryDefaultSinkLocked(&sink.name) || sink.name.empty()) return E_NOTFOUND;
            struct Ask {
                PulseCore* core;
                SinkInfo* sink;
                bool found;
            } ask{core_.get(), &sink, false};
            const bool ran = core_->RunLocked(pa_context_get_sink_info_by_name(
                core_->Context(), sink.name.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                    auto* a = static_cast<Ask*>(user);
                    // The callback comes with the sink and then again with a non-zero eol and no
                    // sink, which marks the end or an error.
                    if (eol == 0 && info) {
                        a->sink->monitor = info->monitor_source_name ? info->monitor_source_name : "";
                        a->sink->spec = info->sample_spec;
                        a->sink->map = info->channel_map;
                        a->found = true;
                    }
                    a->core->Signal();
                },
                &ask));
            // The query can end without a sink, for instance when it vanished after its name was
            // read, and without a monitor there is nothing to record.
            if (!ran || !ask.found || sink.monitor.empty()) return E_NOTFOUND;
        }
        *device = new PulseDevice(core_, std::move(sink));
        return S_OK;
    }

    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        // Entered before connecting, so a change seen as soon as the connection stands finds the
        // client in the list.
        core_->Register(client);
        // Notifications need the connection; without a server they start
        // with the first connection an end-point look-up makes.
        Locked lock(*core_);
        core_->ConnectLocked();
        return S_OK;
    }

    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        return core_->Unregister(client) ? S_OK : E_NOTFOUND;
    }

private:
    std::shared_ptr<PulseCore> core_;
};

}  // namespace

// Needs no server: it succeeds once the loop's thread runs, and the first look-up or registration
// connects.
HRESULT CoreAudioCreateEnumerator(IMMDeviceEnumerator** enumerator) {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    auto core = std::make_shared<PulseCore>();
    if (!core->Start()) return E_FAIL;
    *enumerator = new PulseEnumerator(std::move(core));
    return S_OK;
}

// Works without a connection and leaves out untouched on failure. "s16le" at 44100 Hz with 2
// channels gives block align 4 and 176400 bytes per second.
bool CoreAudioMixFormatFor(const char* sampleFormat, uint32_t rate, uint16_t channels, WAVEFORMATEXTENSIBLE* out) {
    if (!sampleFormat || !out) return false;
    const pa_sample_format_t format = pa_parse_sample_format(sampleFormat);
    if (format == PA_SAMPLE_INVALID) return false;
    FillMixFormat(format, rate, channels, out);
    return true;
}

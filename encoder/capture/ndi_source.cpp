/*
 * Lists NDI sources as capture devices and turns each one's stream into timed pictures and sound
 * for a sink. The driver's finder feeds the device list; an opened device owns a receiver, a frame
 * synchroniser on top of it and a worker whose TaskStep pulls one frame when it is due, then the
 * sound that belongs to it. Pictures are not copied: a pooled record travels to the sink and
 * returns through ReleaseFrame, so the synchroniser has to outlive the records still out.
 * streamLock_ covers the stream state and the sink, formatLock_ the formats that other threads ask
 * for. The driver must have probed successfully before devices exist, since they call through the
 * runtime's table.
 */
#include "encoder/capture/ndi_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/video/video_frame.h"
#include "platform/thread.h"

#define CNDI_LOG(level, ...) LogPrint(level, AppTimeMs(), "CNDI", __VA_ARGS__)

namespace {

constexpr int kReceiveColourUyvyBgra = NDIlib_recv_color_format_UYVY_BGRA;
// Sound the worker takes in one step at most, per channel: a second at the
// device rate, far beyond one frame's share.
constexpr int kSoundRoom = 48000;

double WallNow() { return TimeSeconds(); }
void WallSleep(int ms) { SleepUs(static_cast<uint64_t>(ms) * 1000); }

// An empty record never counts as a field, so the retry loops can test a failed capture with this
// directly.
bool IsField1(const NDIlib_video_frame_v2_t& f) {
    return f.p_data && f.frame_format_type == NDIlib_frame_format_type_field_1;
}
// Does not look at p_data; callers check for a picture first.
bool IsField(const NDIlib_video_frame_v2_t& f) {
    return f.frame_format_type == NDIlib_frame_format_type_field_0 ||
           f.frame_format_type == NDIlib_frame_format_type_field_1;
}
// Reads the code from its low byte up, so 0x59565955 gives "UYVY". Unprintable bytes become '?',
// and the text lives in the caller's buffer.
const char* FourccText(uint32_t fourcc, char (&out)[5]) {
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        out[i] = c >= 32 && c < 127 ? c : '?';
    }
    out[4] = 0;
    return out;
}
const char* FrameTypeName(int type) {
    switch (type) {
        case NDIlib_frame_format_type_progressive: return "progressive";
        case NDIlib_frame_format_type_field_0: return "field 0";
        case NDIlib_frame_format_type_field_1: return "field 1";
        default: return "interleaved";
    }
}
// The runtime's "no time stamp" and synthesised values count as unknown.
bool Known(int64_t t) { return t != 0 && t != INT64_MAX && t != INT64_MIN; }

// Seconds from one NDI stamp or time code (100 ns units) to another; 0
// while either is unknown.
double Offset(int64_t to, int64_t from) {
    return Known(to) && Known(from) ? static_cast<double>(to - from) / 1e7 : 0.0;
}

}  // namespace

// ---- records and pool ----

void NdiFrameRecord::Clear() {
    // A null p_data marks a record without a picture; ReturnFrame relies on that to know whether
    // there is anything to free.
    frame = NDIlib_video_frame_v2_t{};
    frame.FourCC = NdiFourcc("UYVY");
    frame.frame_rate_N = 30000;
    frame.frame_rate_D = 1001;
    frame.frame_format_type = NDIlib_frame_format_type_progressive;
    frame.timecode = NDIlib_send_timecode_synthesize;
    frame.p_data = nullptr;
}

NdiFrameRecord* NdiFramePool::Take() {
    // Reuses the record given back last and allocates only when the free list is empty. The pool
    // therefore grows to the largest number of records in use at once and keeps them until
    // DeleteAll.
    plat::LockGuard g(lock);
    NdiFrameRecord* r = head_;
    if (r) {
        head_ = r->next;
        --free_;
    } else {
        r = new NdiFrameRecord;
        all_.push_back(r);
        ++made_;
    }
    r->next = nullptr;
    r->Clear();
    return r;
}

void NdiFramePool::Give(NdiFrameRecord* r) {
    if (!r) return;
    plat::LockGuard g(lock);
    r->next = head_;
    head_ = r;
    ++free_;
}

void NdiFramePool::DeleteAll() {
    // Deletes through all_, which includes records still handed out, so the caller must first make
    // sure that none are.
    plat::LockGuard g(lock);
    for (NdiFrameRecord* r : all_) delete r;
    all_.clear();
    head_ = nullptr;
    made_ = free_ = 0;
}

// Variants with alpha or padding share the plain format's layout here, so a separate alpha plane
// is not passed on. Zero means unsupported, and CaptureFrame tests for it.
PixelFormat NdiFrameFormat(uint32_t code) {
    using namespace fourcc;
    switch (code) {
        case NdiFourcc("I420"): return I420;
        case NdiFourcc("NV12"): return NV12;
        case NdiFourcc("YV12"): return YV12;
        case NdiFourcc("P216"): case NdiFourcc("PA16"): return P216;
        case NdiFourcc("RGBA"): case NdiFourcc("RGBX"): return RGBA;
        case NdiFourcc("BGRA"): case NdiFourcc("BGRX"): return BGRA;
        case NdiFourcc("UYVY"): case NdiFourcc("UYVA"): return UYVY;
        default: return 0;
    }
}

// For a stream of separate fields the height is that of one field, for instance 540 lines of a
// 1080 line picture; CaptureFrame doubles it for reporting.
VideoFormat NdiFrameVideoFormat(const NDIlib_video_frame_v2_t& f) {
    VideoFormat v;
    const PixelFormat pf = NdiFrameFormat(f.FourCC);
    v.width = static_cast<uint32_t>(std::max(0, f.xres));
    v.height = static_cast<uint32_t>(std::max(0, f.yres));
    v.sampling = static_cast<uint32_t>(PixelFormatSampling(pf));
    v.bits = static_cast<uint32_t>(PixelFormatBits(pf));
    // The rate is in thousandths of a frame per second: 30000/1001 gives 29970. The product is
    // formed in 64 bits because numerators above 2147483 would overflow 32. An invalid denominator
    // gives 0, which the status functions treat as unknown.
    v.rate = f.frame_rate_D > 0 ? static_cast<int32_t>(static_cast<int64_t>(f.frame_rate_N) * 1000 / f.frame_rate_D) : 0;
    v.interlaced = f.frame_format_type != NDIlib_frame_format_type_progressive;
    v.mode = PixelFormatIsRgb(pf) ? 1 : 0;
    return v;
}

// ---- driver ----

NdiSourceDriver& NdiSourceDriverInstance() {
    // The static initialiser runs once even with concurrent first calls, so the driver is
    // registered a single time.
    static NdiSourceDriver* driver = [] {
        auto* d = new NdiSourceDriver;
        RegisterCaptureDriver(d);
        return d;
    }();
    return *driver;
}

NdiSourceDriver::~NdiSourceDriver() { Shutdown(); }

int NdiSourceDriver::Probe(ProfileSection*) {
    if (!NdiLibLoad()) {
        CNDI_LOG(5, "Can't init NDI lib, driver probe FAIL");
        return 0;
    }
    // The first member asks the finder to list sources on this machine as well.
    NDIlib_find_create_t settings{true, nullptr, nullptr};
    finder_ = NdiFn().find_create_v2(&settings);
    if (!finder_) {
        CNDI_LOG(5, "Can't create NDI Finder instance, driver probe FAIL");
        return 0;
    }
    // Set last: UpdateDevices uses the finder on the strength of this flag.
    probed_ = true;
    return 1;
}

void NdiSourceDriver::UpdateDevices() {
    // The exchange works as a try-lock: a second caller returns at once instead of waiting for the
    // scan in progress.
    if (!probed_ || scanning_.exchange(true)) return;
    uint32_t count = 0;
    const NDIlib_source_t* sources = NdiFn().find_get_current_sources(finder_, &count);
    {
        plat::LockGuard g(lock_);
        std::vector<bool> seen(devices_.size(), false);
        // A null list skips the loop, so every known device is then marked absent.
        for (uint32_t i = 0; sources && i < count; ++i) {
            const char* name = sources[i].p_ndi_name ? sources[i].p_ndi_name : "";
            const char* url = sources[i].p_url_address ? sources[i].p_url_address : "";
            bool found = false;
            for (size_t k = 0; k < devices_.size(); ++k)
                if (devices_[k]->Matches(name, url)) {
                    devices_[k]->SetPresent(true);
                    seen[k] = true;
                    found = true;
                }
            if (found) continue;
            CNDI_LOG(3, "New NDI source found");
            const int index = static_cast<int>(devices_.size());
            CNDI_LOG(3, "Card#%i: Name=%s URL=%s", index, name, url);
            // Devices are only appended and a vanished source is just marked absent, so indexes
            // and device pointers stay valid until Shutdown.
            devices_.push_back(new NdiSourceDevice(index, this, name, url));
            seen.push_back(true);
        }
        for (size_t k = 0; k < devices_.size(); ++k)
            if (!seen[k]) devices_[k]->SetPresent(false);
    }
    scanning_ = false;
}

int NdiSourceDriver::DeviceCount() {
    plat::LockGuard g(lock_);
    return static_cast<int>(devices_.size());
}

CaptureDevice* NdiSourceDriver::GetDevice(int index) {
    plat::LockGuard g(lock_);
    return index >= 0 && index < static_cast<int>(devices_.size()) ? devices_[static_cast<size_t>(index)] : nullptr;
}

void NdiSourceDriver::Shutdown() {
    plat::LockGuard g(lock_);
    CNDI_LOG(3, "Shutdown %u devices", static_cast<unsigned>(devices_.size()));
    if (!probed_) return;
    // Cleared before waiting, so new scans turn back at their first test. A second Shutdown also
    // ends at the check above.
    probed_ = false;
    while (scanning_) {
        // A running scan needs this lock to finish, so holding it while waiting would block both
        // sides.
        lock_.Leave();
        plat::LockGuard none(nullptr);
        SleepUs(5000);
        lock_.Enter();
    }
    // Devices go first, because their destructors still call the runtime; then the finder, and the
    // library last. Deleting through the base class needs its destructor to be virtual.
    for (NdiSourceDevice* d : devices_) delete static_cast<CaptureTask*>(d);
    devices_.clear();
    if (finder_) NdiFn().find_destroy(finder_);
    finder_ = nullptr;
    NdiLibUnload();
}

// ---- device ----

NdiSourceDevice::NdiSourceDevice(int index, NdiSourceDriver* driver, const char* ndiName, const char* url)
    : index_(index), driver_(driver), ndiName_(ndiName ? ndiName : ""), url_(url ? url : ""), now_(WallNow),
      sleep_(WallSleep) {
    // Index 0 gives "Stream_0". The receiver name below is built from this, so it has to be filled
    // first.
    splprintf_32(name_, "Stream_%i", index);
    description_ = ndiName_;
    for (char& c : description_)
        if (c == ':' || c == '[' || c == ']') c = ' ';
    char recv[320];
    splprintf_320(recv, "Varnock %s", name_);
    recvName_ = recv;
}

NdiSourceDevice::~NdiSourceDevice() {
    // The worker must have ended before its objects go. The synchroniser was created on the
    // receiver and is therefore destroyed before it.
    Stop(plat::kInfinite);
    if (sync_) NdiFn().framesync_destroy(sync_);
    if (recv_) NdiFn().recv_destroy(recv_);
    sync_ = nullptr;
    recv_ = nullptr;
}

// Replaces the clock and the sleep behind frame pacing and field deadlines; null restores the real
// one.
void NdiSourceDevice::SetClockForTest(double (*now)(), void (*sleep)(int)) {
    now_ = now ? now : WallNow;
    sleep_ = sleep ? sleep : WallSleep;
}

int NdiSourceDevice::GetStatus(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    if (!connected_) {
        splprintf(buffer, size, "No connection, listen %s (%s)", ndiName_.c_str(), url_.c_str());
        return 0;
    }
    plat::LockGuard g(formatLock_);
    // Connected does not yet mean a known format: until the first picture has been examined the
    // video shows as N/A.
    const bool known = reported_.width && reported_.height && reported_.rate;
    splprintf(buffer, size, "Connected, Video:%s", known ? VideoFormatFullText(reported_) : "N/A");
    if (streamRate_) splcatprintf(buffer, size, " Audio: %ich %iHz", streamChannels_, streamRate_);
    else splcatprintf(buffer, size, " Audio: N/A");
    return 0;
}

int NdiSourceDevice::GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio) {
    if (input) *input = 0;
    plat::LockGuard g(formatLock_);
    if (video) *video = reported_;
    if (audio) *audio = reportedAudio_;
    // Valid needs both a connection and a complete format, so a connected source that has sent no
    // picture still reads as no signal.
    return connected_ && reported_.width && reported_.height && reported_.rate ? kCaptureValid : kCaptureNoSignal;
}

void NdiSourceDevice::ReleaseFrame(FrameView& view) {
    // The worker holds this lock for a whole step, so a release from another thread waits until
    // that step is over.
    plat::LockGuard g(streamLock_);
    auto* q = static_cast<NdiFrameRecord*>(view.buffer.planes.block);
    auto* p = static_cast<NdiFrameRecord*>(view.buffer.secondField.block);
    view.buffer.planes.block = nullptr;
    view.buffer.secondField.block = nullptr;
    ReturnFrame(q);
    // When a second field was missing, Deliver attached the same record for both fields; returning
    // it twice would put it on the free list twice.
    if (p != q) ReturnFrame(p);
}

// Frees the picture, returns the record and completes a postponed close. It is reached from
// ReleaseFrame and from the worker's step, both under streamLock_.
void NdiSourceDevice::ReturnFrame(NdiFrameRecord* r) {
    if (!r) return;
    if (r->frame.p_data && sync_) NdiFn().framesync_free_video(sync_, &r->frame);
    // Cleared before the record is given back, since the pool may hand it out again straight away.
    r->frame.p_data = nullptr;
    pool_.Give(r);
    // A close is postponed only after the worker has stopped, so calling CloseDevice under
    // streamLock_ does not wait for a step that needs the same lock.
    if (closePending_ && pool_.Out() == 0) {
        CNDI_LOG(3, "Close Device after last frame collected");
        CloseDevice();
    }
}

int NdiSourceDevice::OpenDevice(int) {
    CNDI_LOG(3, "%s", "OpenDevice");
    if (recv_ || sync_) CloseDevice();
    // Still set when the close was postponed because the sink holds frames. Opening fails then,
    // and the caller can try again after they are released.
    if (recv_ || sync_) {
        CNDI_LOG(5, "The device still not fully Closed, required some time before re-open (perhaps some frames still "
                    "not released)");
        return 0;
    }
    {
        plat::LockGuard g(formatLock_);
        received_.Reset();
        reported_.Reset();
        reportedAudio_ = AudioFormat{96, 8, 16};
        streamRate_ = 0;
        streamChannels_ = 0;
    }
    deviceRate_ = 48000;
    requestedAudio_ = AudioFormat{48000, 2, 16};
    NDIlib_recv_create_v3_t settings{};
    settings.source_to_connect_to = {ndiName_.c_str(), url_.c_str()};
    settings.color_format = kReceiveColourUyvyBgra;
    settings.bandwidth = NDIlib_recv_bandwidth_highest;
    // Lets separate fields arrive as such instead of as whole frames; the segmented path in
    // CaptureFrame depends on it.
    settings.allow_video_fields = true;
    settings.p_ndi_recv_name = recvName_.c_str();
    recv_ = NdiFn().recv_create_v3(&settings);
    if (!recv_) {
        CNDI_LOG(5, "Can't create Recv obj");
        return 0;
    }
    sync_ = NdiFn().framesync_create(recv_);
    if (!sync_) {
        CNDI_LOG(5, "Can't create FrameSync obj");
        // With no records out, this frees the receiver just created, so a failed open leaves
        // nothing behind.
        CloseDevice();
        return 0;
    }
    connected_ = false;
    // The worker is started last because its step uses both the receiver and the synchroniser.
    if (!Create(0, 0, 15)) {
        CNDI_LOG(3, "Can't create Tsk err %i - %s", plat::ThreadStartError(),
                 plat::ErrorNumberText(plat::ThreadStartError()));
        CloseDevice();
        return 0;
    }
    if (!busy) {
        CNDI_LOG(3, "Tsk Start");
        Run();
    }
    return 1;
}

void NdiSourceDevice::CloseDevice() {
    // Stops the worker first, so no new records are taken while the rest is decided. The caller
    // must not hold streamLock_ while the worker runs, as a step waiting for it could not end.
    CNDI_LOG(3, "%s", "CloseDevice");
    while (Stop(50)) CNDI_LOG(3, "Wait for TskClose");
    // Held across the count and the flag: a record given back meanwhile is either already counted
    // here or its ReturnFrame finds closePending_ set. DeleteAll takes the lock again, so it has
    // to be re-entrant.
    plat::LockGuard g(pool_.lock);
    if (pool_.Out() == 0) {
        closePending_ = false;
        if (sync_) NdiFn().framesync_destroy(sync_);
        if (recv_) NdiFn().recv_destroy(recv_);
        sync_ = nullptr;
        recv_ = nullptr;
        connected_ = false;
        pool_.DeleteAll();
    } else {
        CNDI_LOG(4, "Closing postponed due %i frames are still not released", pool_.Out());
        // The records out still point at pictures that must be freed through sync_, so both
        // objects stay alive until the last one returns.
        closePending_ = true;
    }
}

// Only attaches a sink; the worker has been receiving since OpenDevice. The sink structure is
// copied, but the objects it points to must stay alive while they are in use. A null sink leaves
// delivery off.
int NdiSourceDevice::StartCapture(CaptureSink* sink, VideoFormat* video, AudioFormat* audio, int) {
    CNDI_LOG(3, "--------------------------------------------------------------------");
    CNDI_LOG(3, "%s %s", "StartCapture", video ? VideoFormatFullText(*video) : "");
    StopCapture();
    plat::LockGuard g(streamLock_);
    if (video) requested_ = *video;
    if (audio) requestedAudio_ = *audio;
    hasSink_ = sink != nullptr;
    if (sink) sink_ = *sink;
    delivering_ = sink != nullptr;
    return 0;
}

void NdiSourceDevice::StopCapture() {
    CNDI_LOG(3, "%s", "StopCapture");
    plat::LockGuard g(streamLock_);
    delivering_ = false;
}

int NdiSourceDevice::TaskInit() {
    CNDI_LOG(3, "NDI receiving thread started");
    // A tenth of a frame at an assumed 24 fps until the real rate is known: 1000/24 rounds to 42,
    // giving 4.
    sleepTime = std::max(1, static_cast<int>(std::lround(1000.0 / 24)) / 10);
    ResetStream();
    return 0;
}

int NdiSourceDevice::TaskFinish(int last) {
    CNDI_LOG(6, "TSK exits");
    return last;
}

// Zero delivered frames sends the next CaptureFrame down its start path, and zero samples makes
// CaptureSound set a new audio start. segmented_ is kept, so the next capture asks for the same
// kind of picture.
void NdiSourceDevice::ResetStream() {
    framesDelivered_ = 0;
    samplesDelivered_ = 0;
    videoStart_ = audioStart_ = nextDue_ = 0;
    lastStats_ = 0;
    lastTimestamp_ = -1;
    lastTimecode_ = lastAudioTimestamp_ = lastAudioTimecode_ = 0;
}

// Polls about ten times per frame: 25 fps gives 40 / 10 = 4. Rates below 10 count as 10, and the
// result never drops below 1, as at 120 fps where 8 / 10 is 0.
void NdiSourceDevice::SetFramePace(double fps) {
    sleepTime = std::max(1, static_cast<int>(std::lround(1000.0 / std::max(10.0, fps))) / 10);
}

int NdiSourceDevice::TaskStep() {
    // Held for the whole step, including the waits for a second field, so starting or stopping
    // capture can take that long.
    plat::LockGuard g(streamLock_);
    if (!recv_) return 0;
    const bool now = NdiFn().recv_get_no_connections(recv_) > 0;
    if (now != connected_) {
        connected_ = now;
        if (now) {
            CNDI_LOG(3, lost_ ? "NDI stream Connection Restored, awaiting data" : "NDI stream Connection Accepted, awaiting data");
            lost_ = false;
            // Drops sound queued around the connection down to 50 ms, so that it does not start
            // out late.
            TrimAudio(0.05);
        } else {
            CNDI_LOG(3, "NDI connection LOST");
            lost_ = true;
            bool known;
            {
                plat::LockGuard f(formatLock_);
                known = reported_.width && reported_.height && reported_.rate;
            }
            // The sink hears of a loss only if a format was known before, that is, if there was a
            // signal to lose.
            if (hasSink_ && known) {
                if (sink_.events) sink_.events->OnSignalLost();
                ResetStream();
            }
        }
    }
    if (connected_) CaptureFrame();
    return 0;
}

void NdiSourceDevice::CaptureVideo(NdiFrameRecord* r, int type) {
    NdiFn().framesync_capture_video(sync_, &r->frame, type);
}

void NdiSourceDevice::SleepUntil(double due) {
    while (Now() < due) sleep_(1);
}

// Tries at least once, then once per millisecond until the deadline. Returns null, with the record
// already back in the pool, when no second field came.
NdiFrameRecord* NdiSourceDevice::CaptureSecondField(double deadline) {
    NdiFrameRecord* r = pool_.Take();
    CaptureVideo(r, NDIlib_frame_format_type_field_1);
    while (!IsField1(r->frame) && Now() < deadline) {
        // The record holds one picture at a time, so the wrong one is freed before the next
        // capture overwrites it.
        NdiFn().framesync_free_video(sync_, &r->frame);
        sleep_(1);
        CaptureVideo(r, NDIlib_frame_format_type_field_1);
    }
    if (IsField1(r->frame)) return r;
    if (r->frame.p_data) CNDI_LOG(4, "Incorrect field type 0 instead of 1");
    ReturnFrame(r);
    return nullptr;
}

bool NdiSourceDevice::CheckAudioFormat() {
    NDIlib_audio_frame_v2_t a{};
    // Asks for zero samples, as only the channel count and rate are wanted here and the sound
    // should stay queued.
    NdiFn().framesync_capture_audio(sync_, &a, 48000, 2, 0);
    const int channels = a.no_channels, rate = a.sample_rate;
    NdiFn().framesync_free_audio(sync_, &a);
    if (channels <= 0 || rate <= 0) return false;
    plat::LockGuard g(formatLock_);
    if (channels != streamChannels_ || rate != streamRate_) {
        CNDI_LOG(3, "New Audio Stream parameters %ix%iHz (was %ix%iHz)", channels, rate, streamChannels_, streamRate_);
        streamChannels_ = channels;
        streamRate_ = rate;
        // The reported count is a single byte, hence the cap at 255.
        reportedAudio_.channels = static_cast<uint8_t>(std::min(channels, 255));
    }
    return true;
}

// Reads the oldest surplus and throws it away, leaving the given time queued. At 48000 Hz, 0.05 s
// keeps 2400 samples, so a queue of 10000 loses 7600.
void NdiSourceDevice::TrimAudio(double seconds) {
    if (!sync_) return;
    const int queued = NdiFn().framesync_audio_queue_depth(sync_);
    const int keep = static_cast<int>(std::lround(deviceRate_ * seconds));
    const int drop = queued - keep;
    if (drop < 1) return;
    NDIlib_audio_frame_v2_t a{};
    // The channel count is still 0 before the first format check, so at least one channel is
    // requested.
    NdiFn().framesync_capture_audio(sync_, &a, deviceRate_, std::max(1, streamChannels_), drop);
    NdiFn().framesync_free_audio(sync_, &a);
    CNDI_LOG(3, "Removed %i samples (%.3fms)", drop, drop * 1000.0 / deviceRate_);
}

// The sound that brings the delivered sound up to the delivered pictures'
// clock (t: the picture's time). Returns the samples taken.
int NdiSourceDevice::CaptureSound(double t, int v) {
    const int R = deviceRate_;
    const double fps = fps_;
    // The end of the current picture, counted from the start so that rounding errors do not add
    // up. At 30000/1001 fps a frame lasts 1601.6 samples: the first takes 1602, the second 1601
    // (3203.2 - 1602) and the third 1602.
    const double videoEnd = v / fps + videoStart_;
    NDIlib_audio_frame_v2_t a{};
    double time = 0;
    int K = streamChannels_;
    if (samplesDelivered_ > 0) {
        double needed = std::nearbyint((videoEnd - (static_cast<double>(samplesDelivered_) / R + audioStart_)) * R);
        // A stall (or a clock step) can ask for less than nothing or for more
        // than the buffer holds: take what fits.
        needed = std::clamp(needed, 0.0, static_cast<double>(kSoundRoom));
        if (needed > 0 && K > 0) NdiFn().framesync_capture_audio(sync_, &a, R, K, static_cast<int>(needed));
        time = static_cast<double>(samplesDelivered_) / R + audioStart_;
        // Counted even when no sink takes the sound, so the audio clock keeps step with the
        // pictures.
        samplesDelivered_ += a.no_samples;
    } else if (CheckAudioFormat()) {
        K = streamChannels_;
        double required = std::nearbyint(R * (videoEnd - t));
        required = std::clamp(required, 0.0, static_cast<double>(kSoundRoom));
        CNDI_LOG(4, "Total %i required %i", NdiFn().framesync_audio_queue_depth(sync_), static_cast<int>(required));
        if (required > 0) NdiFn().framesync_capture_audio(sync_, &a, R, K, static_cast<int>(required));
        // Sound more than a quarter frame older than this picture means a backlog, for example
        // over 10 ms at 25 fps. The surplus is dropped so that the following sound is closer to
        // the picture.
        if (a.p_data && Known(a.timestamp) && Known(lastTimestamp_) && fps > 0 &&
            (lastTimestamp_ - a.timestamp) / 1e7 > 0.25 / fps) {
            CNDI_LOG(3, "Audio behind at %.3f, flush exceeding", (lastTimestamp_ - a.timestamp) / 1e7);
            TrimAudio(0.25 / fps);
        }
        if (a.no_samples > 0) {
            // The audio clock starts at this picture's time, and only once samples have come;
            // until then each picture tries this branch again.
            samplesDelivered_ = a.no_samples;
            audioStart_ = t;
            time = t;
        } else {
            CNDI_LOG(3, "Skip this audio frame");
        }
    }
    const int got = a.p_data ? a.no_samples : 0;
    if (got > 0) {
        lastAudioTimestamp_ = a.timestamp;
        lastAudioTimecode_ = a.timecode;
    }
    if (got > 0 && hasSink_ && delivering_ && sink_.sound) {
        sound_.resize(static_cast<size_t>(got) * static_cast<size_t>(a.no_channels));
        NDIlib_audio_frame_interleaved_16s_t out{};
        out.reference_level = 4;
        out.p_data = sound_.data();
        // Converts to interleaved 16 bit into sound_, which was sized above for samples times
        // channels because the call writes through that pointer.
        NdiFn().util_audio_to_interleaved_16s_v2(&a, &out);
        sink_.sound->OnAudioData(time, sound_.data(), a.no_channels, got);
    }
    NdiFn().framesync_free_audio(sync_, &a);
    return got;
}

// Describes q (and the second field p) in a frame of the sink without copying.
void NdiSourceDevice::Deliver(NdiFrameRecord* q, NdiFrameRecord* p, double t, bool& deliveredQ, bool& deliveredP) {
    // On each early return both flags stay false, which tells CaptureFrame that it still owns the
    // records.
    if (!q || !q->frame.p_data || !hasSink_ || !delivering_ || !sink_.frames) return;
    VideoFrame* frame = sink_.frames->GetFrameBuffer();
    if (!frame) return;
    const NDIlib_video_frame_v2_t& f = q->frame;
    const PixelFormat pf = NdiFrameFormat(f.FourCC);
    VideoFormat fmt;
    {
        // The layout comes from the stream; only colour space, range and transfer are then taken
        // from what the capture caller requested.
        plat::LockGuard g(formatLock_);
        fmt = received_;
    }
    fmt.space = requested_.space;
    fmt.range = requested_.range;
    fmt.otf = requested_.otf;
    FrameBuffer& b = frame->frameViews[0].buffer;
    const uint64_t stride = static_cast<uint64_t>(f.line_stride_in_bytes);
    bool ok;
    if (PixelFormatIsSemiPlanar(pf)) ok = b.AttachSemiPlanar(fmt, pf, f.p_data, stride, 0, stride, q, 0);
    else if (PixelFormatIsPlanar(pf)) ok = b.AttachPlanar(fmt, pf, f.p_data, stride, stride / 2, q, 0);
    else ok = b.AttachPacked(fmt, pf, f.p_data, stride, 0, q, 0);
    if (ok && segmented_) {
        // Without a second field the first is shown in both places, so the sink still gets a
        // complete frame.
        NdiFrameRecord* second = p ? p : q;
        const uint64_t s2 = static_cast<uint64_t>(second->frame.line_stride_in_bytes);
        ok = b.AttachSecondField(second->frame.p_data, s2, 0, PixelFormatIsPlanar(pf) ? s2 / 2 : s2, second, 0);
    }
    if (!ok) {
        // The attached record is dropped from the buffer before the empty frame is queued, because
        // CaptureFrame will return that record itself.
        b.Reset();
        frame->state = kFrameEmpty;
        sink_.frames->QueueFrame(frame);
        return;
    }
    // Names this device as the one to take the records back; from here they belong to the frame
    // until ReleaseFrame.
    b.owner = this;
    frame->time = t;
    frame->state = kFrameReady;
    deliveredQ = true;
    deliveredP = p != nullptr && segmented_;
    sink_.frames->QueueFrame(frame);
}

void NdiSourceDevice::LogStats(double t, int samples, bool both, bool repeat) {
    // At most one line per second of stream time; the ranges printed run from the previous line to
    // this one.
    if (t < lastStats_ + 1.0) return;
    const double a1 = static_cast<double>(samplesDelivered_) / deviceRate_ + audioStart_;
    CNDI_LOG(3,
             "Fr#%lli @%.3ffps %ix%i %s TS V:%.3f..%.3f  A:%.3f..%.3f   NDI: V:%.3f A:%+.3f %ismp Tail %i   Code V:%.3f "
             "A:%+.3f %s %s",
             static_cast<long long>(framesDelivered_), fps_, received_.width, reported_.height,
             PixelFormatName(NdiFrameFormat(lastFourcc_)), statsVideoFrom_, t, statsAudioFrom_, a1,
             (lastTimestamp_ - firstTimestamp_) / 1e7, Offset(lastAudioTimestamp_, lastTimestamp_), samples,
             NdiFn().framesync_audio_queue_depth(sync_), Offset(lastTimecode_, firstTimecode_),
             Offset(lastAudioTimecode_, lastTimecode_), both ? "BOTH" : "ONCE", repeat ? "repeat" : "");
    lastStats_ = t;
    statsVideoFrom_ = t;
    statsAudioFrom_ = a1;
}

void NdiSourceDevice::CaptureFrame() {
    const double now = Now();
    NdiFrameRecord* q = nullptr;
    NdiFrameRecord* p = nullptr;
    double t = 0;
    bool first = framesDelivered_ == 0;
    if (!first) {
        // Computed from the frame count, so late steps do not shift the schedule. At 25 fps with
        // nextDue_ at 10.001, frame 1 is due at 10.041 and frame 2 at 10.081. After a delay, each
        // step captures until the count has caught up.
        double due = framesDelivered_ / fps_ + nextDue_;
        if (due > now) return;
        q = pool_.Take();
        CaptureVideo(q, segmented_ ? NDIlib_frame_format_type_field_0 : NDIlib_frame_format_type_progressive);
        if (IsField1(q->frame)) {
            // Waits up to a quarter frame for the first field. At 25 fps that is 10 ms after the
            // due time; the second field is due at 20 ms and awaited until 30 ms, which leaves
            // time before the next frame at 40 ms.
            while (IsField1(q->frame) && Now() < due + 0.25 / fps_) {
                CNDI_LOG(4, "Incorrect field type 1 instead of 0");
                NdiFn().framesync_free_video(sync_, &q->frame);
                sleep_(1);
                CaptureVideo(q, NDIlib_frame_format_type_field_0);
            }
            if (q->frame.p_data && !IsField1(q->frame)) CNDI_LOG(4, "Correct field received since %.1fms", (Now() - due) * 1000);
            else CNDI_LOG(5, "Still Incorrect field since %.1fms", (Now() - due) * 1000);
        }
        // The frame count is not advanced, so the next step tries for the same frame again.
        if (!q->frame.p_data) {
            ReturnFrame(q);
            return;
        }
        const VideoFormat fmt = NdiFrameVideoFormat(q->frame);
        const bool field = IsField(q->frame);
        // Compares with received_, which holds the height of a single field, not with the doubled
        // height in reported_.
        if (VideoFormatEqual(fmt, received_) && field == segmented_ && NdiFrameFormat(q->frame.FourCC)) {
            t = framesDelivered_ / fps_ + videoStart_;
            ++framesDelivered_;
            if (segmented_) {
                due += 0.5 / fps_;
                SleepUntil(due);
                p = CaptureSecondField(due + 0.25 / fps_);
            }
        } else {
            CNDI_LOG(6, "NDI frame format changed -> %s", VideoFormatFullText(fmt));
            // Restarts the stream within this same step: the picture is given back and the start
            // path below captures a new one with the new field setting.
            ResetStream();
            segmented_ = field;
            ReturnFrame(q);
            q = nullptr;
            first = true;
        }
    }
    if (first) {
        CheckAudioFormat();
        q = pool_.Take();
        CaptureVideo(q, segmented_ ? NDIlib_frame_format_type_field_0 : NDIlib_frame_format_type_progressive);
        if (!q->frame.p_data) {
            ReturnFrame(q);
            TrimAudio(0.05);
            return;
        }
        // Refers into the record, so what is needed from it must be read before ReturnFrame.
        const NDIlib_video_frame_v2_t& f = q->frame;
        fps_ = f.frame_rate_D > 0 && f.frame_rate_N > 0 ? static_cast<double>(f.frame_rate_N) / f.frame_rate_D : 24;
        // Set before the checks below can leave, so that after a skipped odd field the next
        // attempt asks for field 0.
        segmented_ = IsField(f);
        SetFramePace(fps_);
        if (IsField1(f)) {
            ReturnFrame(q);
            TrimAudio(0.05);
            CNDI_LOG(4, "Skip first OddField");
            return;
        }
        // The code is turned into text before the record goes back, because its contents must not
        // be read after that.
        if (!NdiFrameFormat(f.FourCC)) {
            char text[5];
            FourccText(f.FourCC, text);
            ReturnFrame(q);
            TrimAudio(0.05);
            CNDI_LOG(4, "Unsupported NDI Video format - \"%s\"", text);
            return;
        }
        VideoFormat fmt = NdiFrameVideoFormat(f);
        CNDI_LOG(3, "First Video data received %s - %s", name_, VideoFormatFullText(fmt));
        CNDI_LOG(3, "Fps %i/%i = %.3f AR=%f", f.frame_rate_N, f.frame_rate_D, fps_, f.picture_aspect_ratio);
        if (f.p_metadata) CNDI_LOG(3, "META: %s", f.p_metadata);
        else CNDI_LOG(3, "No META");
        CNDI_LOG(6, "NDI frame format %s %s", PixelFormatName(NdiFrameFormat(f.FourCC)), FrameTypeName(f.frame_format_type));
        {
            plat::LockGuard g(formatLock_);
            received_ = fmt;
            // Callers see the whole picture: two fields of 540 lines are reported as 1080
            // interlaced.
            reported_ = fmt;
            if (segmented_) {
                reported_.height = fmt.height * 2;
                reported_.interlaced = 1;
            }
        }
        // The sink's answer decides whether pictures and sound are delivered in this format;
        // without an event receiver the setting stays as it was.
        if (hasSink_ && sink_.events) delivering_ = sink_.events->OnNewInputFormat(reported_, false);
        nextDue_ = now + 0.001;
        firstTimestamp_ = f.timestamp;
        firstTimecode_ = f.timecode;
        if (segmented_) {
            CNDI_LOG(3, "Interlaced Segmented mode, wait for Odd field");
            const double h = 0.5 / fps_ + nextDue_;
            SleepUntil(h);
            p = CaptureSecondField(h + 0.25 / fps_);
            // framesDelivered_ is still 0 here, so the next step starts over with a new first
            // field.
            if (!p) {
                CNDI_LOG(4, "No true Odd field received since %.1fms, retry StartSync", (Now() - h) * 1000);
                ReturnFrame(q);
                TrimAudio(0.05);
                return;
            }
            CNDI_LOG(3, "Odd field received since %.1fms, add %.1fms off", (Now() - h) * 1000, (Now() - h) * 1000);
            // Moves the schedule by the time the second field came late. If it arrived 6 ms after
            // h, all later frames are polled 6 ms later, when both fields are more likely to be
            // there.
            nextDue_ += Now() - h;
        }
        framesDelivered_ = 1;
        // Rounded down to a whole millisecond, so 12.3456 becomes 12.345; picture times are
        // counted from here, polling times from nextDue_.
        videoStart_ = std::floor(now * 1000) / 1000;
        t = videoStart_;
        statsVideoFrom_ = t;
        statsAudioFrom_ = t;
        lastStats_ = t;
    }
    // An unchanged time stamp means the synchroniser handed out the same picture again. This only
    // shows in the log; the picture is delivered all the same.
    const bool repeat = q->frame.timestamp == lastTimestamp_;
    // Copied before the sound and the delivery: CaptureSound compares its time stamp with this
    // picture's, and LogStats runs when the records may already belong to the sink.
    lastTimestamp_ = q->frame.timestamp;
    lastTimecode_ = q->frame.timecode;
    lastFourcc_ = q->frame.FourCC;
    const int samples = CaptureSound(t, static_cast<int>(framesDelivered_));
    bool deliveredQ = false, deliveredP = false;
    Deliver(q, p, t, deliveredQ, deliveredP);
    LogStats(t, samples, p != nullptr, repeat);
    // Whatever the sink did not take goes back here, so every record has exactly one owner when
    // the step ends.
    if (!deliveredQ) ReturnFrame(q);
    if (p && !deliveredP) ReturnFrame(p);
}

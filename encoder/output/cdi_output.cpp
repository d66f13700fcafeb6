/*
 * Sends pictures and sound as AWS CDI payloads over one shared connection. CCdiVideo holds the
 * adapter, the connection and the transmit buffer, whose start takes sound and whose rest is cut
 * into pool frames. Send2Device advances the frame clock, lets a started CCdiAudio send its
 * samples and then queues one picture, which stays in inFlight_ until TxPayloadDone or a failed
 * send takes it out and returns it to the pool. CCdiAudio borrows the connection, buffer area and
 * clock of the current video output, so that output must exist first.
 */
#include "encoder/output/cdi_output.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "encoder/core/audio_format.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/dest_address.h"
#include "encoder/video/video_frame.h"

#define CDIL_LOG(level, ...) LogPrint(level, AppTimeMs(), "CDIL", __VA_ARGS__)
#define CDIV_LOG(level, ...) LogPrint(level, AppTimeMs(), "CDIV", __VA_ARGS__)

namespace {

// SendAudio writes at most 1152000 samples of 3 bytes, which is exactly this size. The two limits
// must change together, or sound runs into the first pool frame.
constexpr uint64_t kAudioArea = 3456000;
constexpr int kMaxInFlight = 8;

bool g_coreInitialised = false, g_coreShutDown = false;
CdiLogMethodData g_logMethod{kLogMethodCallback, CdiLogForward, nullptr};
// Completion callbacks get a frame, not the output, as their parameter, so TxPayloadDone finds the
// output through this pointer.
std::atomic<CCdiVideo*> g_current{nullptr};

uint64_t LineBytes() { return PackedLineBytes(fourcc::R12B, 4096); }

int Int(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}
void Text(const char* key, char* out, size_t size) {
    ProfileSection* s = ProfileGlobal();
    if (s) s->GetString(key, out, "", size);
    else if (size) out[0] = 0;
}

CdiPtpTimestamp SecondsToPtpTimestamp(double t) {
    CdiPtpTimestamp p{};
    if (t < 0) t = 0;
    const double whole = std::floor(t);
    p.seconds = static_cast<uint32_t>(whole);
    // 2.5 gives 2 s and 500000000 ns. The cap matters for a fraction such as 0.9999999999, which
    // would round to 1000000000 ns, a full second.
    p.nanoseconds = static_cast<uint32_t>(std::min(999999999.0, std::round((t - whole) * 1e9)));
    return p;
}

int64_t NowUs() { return MonotonicUs(); }

}  // namespace

// ---- core and driver ----

bool CdiCoreStart() {
    if (g_coreInitialised) return true;
    // A core that was shut down is not started again in this process.
    if (g_coreShutDown) return false;
    CdiLoggerInitialize();
    CDIL_LOG(6, "Try to Initialize AWS CDI Core");
    CdiCoreConfigData config{kLogInfo, &g_logMethod, nullptr};
    const CdiReturnStatus s = CdiCoreInitialize(&config);
    if (s != kCdiStatusOk) {
        CDIL_LOG(5, "SDK core initialize failed. Error=[%d], Message=[%s]", s, CdiCoreStatusToString(s));
        return false;
    }
    g_coreInitialised = true;
    // The static runs the registration once, on the first successful start, so the core is shut
    // down at process exit.
    static const bool stopAtExit = [] { return std::atexit(CdiCoreStop) == 0; }();
    (void)stopAtExit;
    return true;
}

void CdiCoreStop() {
    if (!g_coreInitialised || g_coreShutDown) return;
    g_coreShutDown = true;
    g_coreInitialised = false;
    CdiCoreShutdown();
}

void CdiLogForward(const CdiLogMessageCbData* d) {
    if (!d || !d->message_str) return;
    const char* line = d->message_str;
    // message_str holds line_count strings back to back, each with its own zero. For "ab" and "cd"
    // the second line starts 3 bytes in.
    for (int i = 0; i < d->line_count; ++i) {
        CDIL_LOG(3, "%s", line);
        line += std::strlen(line) + 1;
    }
}

CdiOutputDriver& CdiOutputDriverInstance() {
    static CdiOutputDriver* driver = [] {
        auto* d = new CdiOutputDriver;
        RegisterOutputDriver(d);
        return d;
    }();
    return *driver;
}

// Pixels are square except at resolution index 0, where rates near 25 or 50 give 16:15 and the
// rest 8:9. At 16:15 a 720 x 576 picture shows as 768 x 576, and at 8:9 a 720 x 480 one as 640 x
// 480, both 4:3.
void CdiPixelAspect(uint32_t width, uint32_t height, int32_t rate, uint16_t& w, uint16_t& h) {
    w = h = 1;
    if (ResolutionIndex(width, height) != 0) return;
    if ((rate >= 24500 && rate <= 25499) || (rate >= 49500 && rate <= 50499)) {
        w = 16;
        h = 15;
    } else {
        w = 8;
        h = 9;
    }
}

void CdiFrameRate(int32_t rate, uint32_t& num, uint32_t& den) {
    // The rate is in thousandths of a frame per second and is rounded up to whole frames. 29970
    // becomes 30000 over 1001, which does not divide and is kept; 25000 over 1000 divides and
    // becomes 25/1. Zero and negative rates give 0/1.
    const uint32_t n = static_cast<uint32_t>((std::max(0, rate) + 999) / 1000 * 1000);
    const uint32_t d = rate % 1000 ? 1001 : 1000;
    if (n % d) {
        num = n;
        den = d;
    } else {
        num = n / d;
        den = 1;
    }
}

// The 16-bit value fills the two upper bytes, high byte first, and the lowest is zero, so 0x1234
// becomes 12 34 00. out needs 3 * count bytes.
void PackPcm24BE(const int16_t* in, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(in[i]);
        *out++ = static_cast<uint8_t>(v >> 8);
        *out++ = static_cast<uint8_t>(v);
        *out++ = 0;
    }
}

CCdiVideo* CurrentCdiVideo() { return g_current.load(); }
CCdiVideo* CreateCdiVideoOutput() { return new CCdiVideo; }
CCdiAudio* CreateCdiAudioOutput() { return CurrentCdiVideo() ? new CCdiAudio : nullptr; }

// ---- video ----

CCdiVideo::CCdiVideo() {
    inFlight_.reserve(kPoolSlots);
    deviceFrames = 1;
    g_current = this;
}

CCdiVideo::~CCdiVideo() {
    CCdiVideo* self = this;
    // Clears the pointer only if a newer output has not replaced it. This comes before
    // CloseOutput, so that completions arriving during the close find no output and are dropped.
    g_current.compare_exchange_strong(self, nullptr);
    CDIV_LOG(6, "CCdiVideo DESTRUCT");
    CloseOutput();
}

// Returns 0 from one place only, after the connection is created. Failures from the adapter step
// on run CloseDevice to undo what exists. Address, adapter and connection failures leave their
// reason in status_ for GetStatusText.
int CCdiVideo::OpenDevice() {
    CDIV_LOG(6, "OpenDevice");
    if (!CdiCoreStart()) return -1;
    char text[64];
    Text("CdiTxAddr", text, sizeof text);
    uint32_t ip = 0;
    if (!text[0] || !ParseDottedIPv4(text, &ip)) {
        CDIV_LOG(6, "CDI TX Adapter not specified by XML CdiTxAddr or incorrect (%s), use system default", text);
        if (!GetAdapterIP4(0, adapterAddress_, nullptr) || !ParseDottedIPv4(adapterAddress_, &ip)) {
            CDIV_LOG(5, "CDI TX Adapter address not found!");
            strlcpy_256(status_, "CDI Error: TX Adapter address not found");
            return -1;
        }
    } else {
        strlcpy(adapterAddress_, text, sizeof adapterAddress_);
    }
    CDIV_LOG(6, "Setup CDI TX Adapter to %s", adapterAddress_);
    // A port of 0 counts as unset: CdiDstPort is tried first, then CdiPort, whose default is 5000.
    // The destination host falls back from CdiDstAddr to CdiAddr in the same way, but has no
    // default.
    destinationPort_ = Int("CdiDstPort", 0);
    if (destinationPort_ == 0) destinationPort_ = Int("CdiPort", 5000);
    Text("CdiDstAddr", destinationHost_, sizeof destinationHost_);
    if (!destinationHost_[0]) Text("CdiAddr", destinationHost_, sizeof destinationHost_);
    // Emptied first, so that an address left from an earlier open cannot pass the check below when
    // no host is set.
    destinationAddress_[0] = 0;
    if (destinationHost_[0]) ResolveDestAddress(destinationHost_, destinationAddress_, sizeof destinationAddress_);
    if (!ParseDottedIPv4(destinationAddress_, nullptr)) {
        CDIV_LOG(4, "Incorrect CDI destination IPv4 address specified =%s", destinationHost_);
        strlcpy_256(status_, "CDI Error: Incorrect destination address");
        CDIV_LOG(5, "CDI destination address undefined, FAIL");
        return -1;
    }
    const uint64_t L = LineBytes();
    largestFrame_ = 2160 * L;
    // Room for 20 frames of largestFrame_ (43200 / 2160), whatever format is set up later.
    videoSize_ = 43200 * L;
    txSize_ = kAudioArea + videoSize_;
    char unit[16];
    CDIV_LOG(6, "Try to Initialize CDI TX Adapter %s with TX buffer size %s", adapterAddress_,
             FormatWithUnit(static_cast<int64_t>(txSize_), unit, sizeof unit));
    adapterData_ = CdiAdapterData{adapterAddress_, txSize_, nullptr, kCdiAdapterTypeEfa};
    CdiReturnStatus s = CdiCoreNetworkAdapterInitialize(&adapterData_, &adapter_);
    if (s != kCdiStatusOk) {
        CDIV_LOG(5, "Adapter Error: %s", CdiCoreStatusToString(s));
        splprintf_256(status_, "CDI Adapter Error: %s", CdiCoreStatusToString(s));
    } else {
        // The buffer comes back from the adapter call. Sound takes its first kAudioArea bytes and
        // the pool frames start right after.
        txBuffer_ = adapterData_.ret_tx_buffer_ptr;
        videoArea_ = static_cast<uint8_t*>(txBuffer_) + kAudioArea;
        txConfig_ = CdiTxConfigData{};
        txConfig_.adapter_handle = adapter_;
        txConfig_.dest_ip_addr_str = destinationAddress_;
        txConfig_.dest_port = destinationPort_;
        txConfig_.thread_core_num = -1;
        txConfig_.max_simultaneous_tx_payloads = kMaxInFlight;
        txConfig_.max_simultaneous_tx_payload_sgl_entries = 33600;
        txConfig_.connection_log_method_data_ptr = &g_logMethod;
        txConfig_.connection_cb_ptr = ConnectionEvent;
        txConfig_.connection_user_cb_param = this;
        txConfig_.stats_config.disable_cloudwatch_stats = true;
        CDIV_LOG(6, "Try to Create CDI TX Path to %s:%i", destinationAddress_, destinationPort_);
        s = CdiAvmTxCreate(&txConfig_, TxPayloadDone, &connectionHandle_);
        if (s == kCdiStatusOk) return 0;
        CDIV_LOG(5, "Connection Error: %s", CdiCoreStatusToString(s));
        splprintf_256(status_, "CDI Connection Error: %s", CdiCoreStatusToString(s));
    }
    CDIV_LOG(5, "FAILed Error=%i str=%s", s, CdiCoreStatusToString(s));
    CloseDevice();
    return -1;
}

// Undoes OpenDevice in reverse, as the connection was created on the adapter. Each handle is
// cleared, so a second call, or one after a half-finished open, touches only what still exists.
int CCdiVideo::CloseDevice() {
    CDIV_LOG(6, "CloseDevice");
    StopDevice();
    if (connectionHandle_) {
        CDIV_LOG(6, "Closing connection...");
        CdiCoreConnectionDestroy(connectionHandle_);
        connectionHandle_ = nullptr;
    }
    if (adapter_) {
        CDIV_LOG(6, "Closing adapter...");
        CdiCoreNetworkAdapterDestroy(adapter_);
        adapter_ = nullptr;
        txBuffer_ = nullptr;
        videoArea_ = nullptr;
    }
    connection_ = 0;
    return 0;
}

// Narrows the requested format to what can be sent, stores it in outputFormat_ and driverFormat_,
// and has the SDK build the configuration and unit size that go with each picture.
int CCdiVideo::SetupDevice() {
    CDIV_LOG(6, "SetupDevice");
    VideoFormat f = outputFormat_;
    f.width = std::min<uint32_t>(f.width, 4096);
    f.height = std::min<uint32_t>(f.height, 2160);
    // Depths are cut to 8, 10 or 12, so 9 and 11 become 10 and 16 becomes 12.
    f.bits = f.bits <= 8 ? 8 : f.bits < 12 ? 10 : 12;
    PixelFormat pf;
    if (f.mode == 1) {
        f.sampling = 2;
        pf = f.bits == 8 ? fourcc::RGB8 : f.bits == 10 ? fourcc::PR10 : fourcc::R12B;
    } else if (f.sampling == 2) {
        pf = f.bits == 8 ? fourcc::UYV8 : f.bits == 10 ? fourcc::P410 : fourcc::P412;
    } else {
        f.sampling = 1;
        pf = f.bits == 8 ? fourcc::UYVY : f.bits == 10 ? fourcc::P210 : fourcc::P212;
    }
    (void)pf;
    f.views = 0;
    f.alpha = 0;
    if (f.space == 0) f.space = 1;
    if (f.range == -1) f.range = 0;
    // Transfer functions other than 2 (PQ) and 3 (HLG) fall back to 0, which goes out as SDR.
    if (f.otf != 2 && f.otf != 3) f.otf = 0;
    outputFormat_ = f;
    driverFormat_ = f;
    framePeriod_ = f.rate > 0 ? static_cast<int>(std::lround(1e9 / (f.rate * 1000.0))) : 0;
    CdiAvmBaselineConfig b{};
    b.payload_type = kCdiAvmVideo;
    CdiAvmVideoConfig& v = b.video_config;
    v.version = {1, 0};
    v.width = static_cast<uint16_t>(f.width);
    v.height = static_cast<uint16_t>(f.height);
    // Sampling and depth must agree with DevicePixelFormat, which decides how the pool frames are
    // laid out; a new format needs both changed.
    v.sampling = f.mode == 1 ? kCdiAvmVidRGB : f.sampling == 1 ? kCdiAvmVidYCbCr422 : kCdiAvmVidYCbCr444;
    v.alpha_channel = kCdiAvmAlphaUnused;
    v.depth = f.bits == 8 ? kCdiAvmVidBitDepth8 : f.bits == 10 ? kCdiAvmVidBitDepth10 : kCdiAvmVidBitDepth12;
    CdiFrameRate(f.rate, v.frame_rate_num, v.frame_rate_den);
    // Colour-space indices of the picture model (VideoSpaceName).
    switch (f.space) {
        case 2: v.colorimetry = kCdiAvmVidColorimetryBT601; break;
        case 3: v.colorimetry = kCdiAvmVidColorimetryBT2020; break;
        case 4: v.colorimetry = kCdiAvmVidColorimetryBT2100; break;
        case 7: v.colorimetry = kCdiAvmVidColorimetryXYZ; break;
        default: v.colorimetry = kCdiAvmVidColorimetryBT709; break;
    }
    v.interlace = f.interlaced != 0;
    v.segmented = false;
    v.tcs = f.otf == 2 ? kCdiAvmVidTcsPQ : f.otf == 3 ? kCdiAvmVidTcsHLG : kCdiAvmVidTcsSDR;
    v.range = f.range == 1 ? kCdiAvmVidRangeNarrow : kCdiAvmVidRangeFull;
    CdiPixelAspect(f.width, f.height, f.rate, v.par_width, v.par_height);
    const CdiReturnStatus s = CdiAvmMakeBaselineConfiguration(&b, &videoConfig_, &videoUnitSize_);
    if (s != kCdiStatusOk) {
        CDIV_LOG(5, "Error make baseline config=[%d], Message=[%s]", s, CdiCoreStatusToString(s));
        return -1;
    }
    return 0;
}

namespace {
PixelFormat DevicePixelFormat(const VideoFormat& f) {
    if (f.mode == 1) return f.bits == 8 ? fourcc::RGB8 : f.bits == 10 ? fourcc::PR10 : fourcc::R12B;
    if (f.sampling == 2) return f.bits == 8 ? fourcc::UYV8 : f.bits == 10 ? fourcc::P410 : fourcc::P412;
    return f.bits == 8 ? fourcc::UYVY : f.bits == 10 ? fourcc::P210 : fourcc::P212;
}
}  // namespace

// Cuts videoArea_ into frames placed one after another, frame i beginning at i * size. It stops
// early at kPoolSlots, near the end of the area or when a buffer will not attach, so the returned
// count can be below the request. Entries of frames_ are overwritten without a delete, so
// PoolRelease must run before a second allocation.
int CCdiVideo::PoolAlloc(int count) {
    CDIV_LOG(6, "PoolAlloc");
    const PixelFormat pf = DevicePixelFormat(outputFormat_);
    const uint64_t size = PackedLineBytes(pf, outputFormat_.width) * outputFormat_.height;
    int i = 0;
    for (; i < count && i < kPoolSlots && videoArea_ && size; ++i) {
        if (static_cast<uint64_t>(i) * size + size >= videoSize_) break;
        auto* f = new OutputFrame;
        FrameBuffer& b = f->frame.frameViews[0].buffer;
        if (!b.AttachPacked(outputFormat_, pf, videoArea_ + static_cast<uint64_t>(i) * size, 0, 0, nullptr, 0)) {
            delete f;
            break;
        }
        // Fields are split before SaveLayout, so that the saved layout includes the split.
        if (outputFormat_.interlaced) b.SplitSequentialFields();
        f->SaveLayout();
        f->index = i;
        frames_[i] = f;
    }
    char a[16], b[16];
    CDIV_LOG(6, "Alloced %i of %i frames of size %s from %s buffer", i, count,
             FormatWithUnit(static_cast<int64_t>(size), a, sizeof a), FormatWithUnit(static_cast<int64_t>(videoSize_), b, sizeof b));
    if (i > 0) CDIV_LOG(6, "Frames are %s with %s pack", VideoFormatName(outputFormat_), PixelFormatName(pf));
    return i;
}

// The pixels lie in the adapter's buffer, so only the frame objects are deleted here. The slots
// are nulled, which lets a repeated call do nothing.
void CCdiVideo::PoolRelease() {
    CDIV_LOG(6, "PoolRelease");
    for (OutputFrame*& f : frames_) {
        delete f;
        f = nullptr;
    }
}

bool CCdiVideo::StartDevice() {
    CDIV_LOG(6, "StartDevice");
    frameCount_ = 0;
    failures = 0;
    videoSent_ = 0;
    startTime_ = TimeSeconds();
    return true;
}

void CCdiVideo::StopDevice() { CDIV_LOG(6, "StopDevice"); }

// The due time counts from the start, not from the last frame, so one late frame does not push
// back those after it. At 50 fps frame 100 is due 2 s after the start. An overdue frame or a zero
// rate does not wait.
double CCdiVideo::WaitFrame() {
    const double fps = Fps();
    const double due = fps > 0 ? startTime_ + static_cast<double>(frameCount_) / fps : TimeSeconds();
    // Sleeps are rounded up to whole milliseconds, 3.4 ms to 4, and the clock is read again in
    // case a sleep ended early.
    for (double left = due - TimeSeconds(); left > 0; left = due - TimeSeconds())
        SleepUs(static_cast<uint64_t>(std::ceil(left * 1000)) * 1000);
    return due;
}

double CCdiVideo::GetRequestTime() {
    const double fps = Fps();
    return fps > 0 ? static_cast<double>(frameCount_) / fps : 0;
}

double CCdiVideo::GetDeviceTime() { return TimeSeconds() - startTime_; }

void CCdiVideo::Send2Device() {
    OutputFrame* frame = GetNextFrame(GetDeviceTime());
    const uint64_t n = frameCount_;
    // About one second of frames, which spaces out the status line: 30 at a rate of 29970. The
    // lower bound of 1 keeps the modulo from dividing by zero when the rate is 0.
    const uint64_t every = static_cast<uint64_t>(std::max(1.0, std::ceil(outputFormat_.rate / 1000.0)));
    if (n % every == 0)
        CDIV_LOG(6, "TimeLine %ufr Connection %s Fmt %s VideoSent %ufr AudioSent %u Fail %ufr", static_cast<unsigned>(n),
                 Connected() ? "YES" : "NO", PixelFormatName(DevicePixelFormat(outputFormat_)), videoSent_.load(),
                 audioSent.load(), failures.load());
    double f = Fps();
    // Fractional rates are taken as whole frames * 1000 / 1001, so 29970 becomes 29.97003 and the
    // time stamps agree with the 30000/1001 that CdiFrameRate announces.
    if (outputFormat_.rate % 1000) f = std::ceil(outputFormat_.rate / 1000.0) * 1000.0 / 1001.0;
    const double t = startTime_ + (f > 0 ? static_cast<double>(n) / f : 0);
    // Counted before the early returns, so the clock moves on even without a picture or a
    // connection.
    frameCount_ = n + 1;
    // Sound goes before the test for a picture, so a missing picture does not interrupt it.
    if (CCdiAudio* a = audio_.load(); a && a->Started()) a->SendAudio();
    if (!frame) {
        CDIV_LOG(4, "Send2Device - NO media!");
        return;
    }
    if (Connected()) {
        const FrameBuffer& b = frame->frame.frameViews[0].buffer;
        const uint64_t bytes = PackedLineBytes(DevicePixelFormat(outputFormat_), outputFormat_.width) * outputFormat_.height;
        CdiSglEntry entry{b.planes.plane0, static_cast<int>(bytes), nullptr, nullptr};
        CdiSgList sgl{static_cast<int>(bytes), &entry, &entry, nullptr};
        CdiAvmTxPayloadConfig pc{};
        pc.core_config_data.core_extra_data_origination_ptp = SecondsToPtpTimestamp(t);
        pc.core_config_data.user_cb_param = frame;
        pc.core_config_data.unit_size = videoUnitSize_;
        pc.avm_extra_data_stream_identifier = 0;
        {
            // Listed before the send, as the completion may run before CdiAvmTxPayload returns.
            // TxPayloadDone returns only frames it finds here, so a frame listed later could stay
            // out of the pool.
            plat::LockGuard g(inFlightLock_);
            inFlight_.push_back({frame, NowUs(), framePeriod_});
        }
        CdiReturnStatus s;
        while ((s = CdiAvmTxPayload(connectionHandle_, &pc, &videoConfig_, &sgl, framePeriod_)) == kCdiStatusQueueFull) {
        }
        if (s == kCdiStatusOk) {
            videoSent_.fetch_add(1);
            return;  // back to the pool when the payload is done
        }
        if (Connected()) failures.fetch_add(1);
        CDIV_LOG(4, "Send2Device FAIL - err[%s]", CdiCoreStatusToString(s));
        // The entry is removed because the frame goes back through FrameReturn below; left in, it
        // could be returned twice.
        plat::LockGuard g(inFlightLock_);
        for (size_t i = 0; i < inFlight_.size(); ++i)
            if (inFlight_[i].frame == frame) {
                inFlight_.erase(inFlight_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    FrameReturn(frame);
}

// Sound payloads come through here too. They carry no frame pointer, so they end at the null test,
// after a failure has been counted.
void CCdiVideo::TxPayloadDone(const CdiAvmTxCbData* d) {
    CCdiVideo* v = CurrentCdiVideo();
    if (!d || !v) return;
    if (d->core_cb_data.status_code != kCdiStatusOk) {
        if (v->Connected()) v->failures.fetch_add(1);
        CDIV_LOG(5, "TxCB: Send payload failed[%s]", CdiCoreStatusToString(d->core_cb_data.status_code));
    }
    auto* frame = static_cast<OutputFrame*>(d->core_cb_data.user_cb_param);
    if (!frame) return;
    bool known = false;
    {
        // The pointer is only compared until it is found in the list, so a completion for a frame
        // already taken out returns nothing to the pool. FrameReturn runs after the lock is
        // released.
        plat::LockGuard g(v->inFlightLock_);
        for (size_t i = 0; i < v->inFlight_.size(); ++i) {
            if (v->inFlight_[i].frame != frame) continue;
            const int64_t late = NowUs() - (v->inFlight_[i].sentUs + v->inFlight_[i].periodUs);
            if (v->inFlight_[i].periodUs > 0 && late > 0) CDIV_LOG(4, "TxCB: Payload late by [%i]us", static_cast<int>(late));
            v->inFlight_.erase(v->inFlight_.begin() + static_cast<std::ptrdiff_t>(i));
            known = true;
            break;
        }
    }
    if (known) v->FrameReturn(frame);
}

void CCdiVideo::ConnectionEvent(const CdiCoreConnectionCbData* d) {
    if (!d) return;
    auto* v = static_cast<CCdiVideo*>(d->connection_user_cb_param);
    if (v) v->connection_ = d->status_code == kCdiConnectionStatusConnected ? 1 : 0;
    CDIV_LOG(6, "CONN: Connection State = %s", d->status_code ? "CONNECTED" : "DISCONNECTED");
    if (d->err_msg_str)
        CDIV_LOG(5, "CONN: Error of CDI connection to %s:%i = %s", d->remote_ip ? d->remote_ip : "", d->remote_dest_port,
                 d->err_msg_str);
}

void CCdiVideo::GetStatusText(char* out, size_t size) {
    // While closed, status_ is left as it is, so the error text of a failed open is what callers
    // see.
    if (IsOpen()) {
        char audio[64] = "N/A";
        if (CCdiAudio* a = audio_.load()) {
            AudioFormat f{48000, static_cast<uint8_t>(a->Channels()), 24};
            FormatAudioFormat(audio, sizeof audio, &f);
        }
        char video[128];
        PrintVideoFormatFull(video, sizeof video, outputFormat_);
        splprintf_256(status_, "CDI Format Video:%s Audio:%s, TX from %s to %s:%i, %s", video, audio, adapterAddress_,
                      destinationAddress_, destinationPort_, Connected() ? "Connected" : "NO connection");
    }
    if (out && size) strlcpy(out, status_, size);
}

// ---- sound ----

CCdiAudio::~CCdiAudio() {
    CloseOutput();
    DevClose();
}

int CCdiAudio::OpenDevice(ProfileSection*, int, int channels, int) {
    video_ = CurrentCdiVideo();
    if (!video_) return -1;
    video_->Attach(this);
    channelLimit_ = Int("CdiChanLimit", 0);
    channels_ = channels;
    return 0;
}

int CCdiAudio::ChannelsFor(int n, int* grouping) const {
    // The limit is applied first, then the count is rounded up to the next offered layout: 3
    // becomes 6 and 9 becomes 24. The comma expressions store the grouping and return the count.
    if (channelLimit_ > 0) n = std::min(n, channelLimit_);
    if (n <= 1) return *grouping = kCdiAvmAudioM, 1;
    if (n <= 2) return *grouping = kCdiAvmAudioST, 2;
    if (n <= 6) return *grouping = kCdiAvmAudio51, 6;
    if (n <= 8) return *grouping = kCdiAvmAudio71, 8;
    return *grouping = kCdiAvmAudio222, 24;
}

// One block is one video frame's sound, which each sent picture takes with
// it, and a rebuffer ends at two of them.
void CCdiAudio::SizeBlocks() {
    const double fps = video_ ? video_->DeviceFormat().rate / 1000.0 : 0;
    if (fps <= 0) return;
    // 1920 samples at 25 fps and 1602 at 29.97 (1601.6 rounded).
    const int block = static_cast<int>(std::lround(48000 / fps));
    SetBlockFrames(block, 2 * block);
}

int CCdiAudio::SetupDevice() {
    SizeBlocks();
    int grouping = 0;
    channels_ = ChannelsFor(input_.channels, &grouping);
    output_ = {48000, channels_, 2};
    return MakeConfig(grouping) ? 0 : -1;
}

bool CCdiAudio::MakeConfig(int grouping) {
    CdiAvmBaselineConfig b{};
    b.payload_type = kCdiAvmAudio;
    b.audio_config.version = {1, 0};
    b.audio_config.grouping = static_cast<CdiAvmAudioChannelGrouping>(grouping);
    b.audio_config.sample_rate_khz = kCdiAvmAudioSampleRate48kHz;
    CdiAvmConfig config{};
    int unit = 0;
    const CdiReturnStatus s = CdiAvmMakeBaselineConfiguration(&b, &config, &unit);
    if (s != kCdiStatusOk) {
        CDIV_LOG(5, "Error make SND baseline config=[%d], Message=[%s]", s, CdiCoreStatusToString(s));
        return false;
    }
    // The new configuration is only parked here. SendAudio takes it over under the same lock, so
    // it cannot copy a half-written one.
    plat::LockGuard g(lock_);
    pendingConfig_ = config;
    pending_ = true;
    unitSize_ = unit;
    return true;
}

int CCdiAudio::DevClose() {
    if (video_) video_->Attach(nullptr);
    video_ = nullptr;
    return 0;
}

int CCdiAudio::SetFormat(int rate, int channels, int bytes) {
    // PackPcm24BE reads 16-bit samples and the configuration is fixed at 48 kHz, so other input is
    // refused before any state changes.
    if (rate != 48000 || bytes != 2) {
        CDIV_LOG(5, "Audio %iHz %ibits can't be processed", rate, bytes * 8);
        return -1;
    }
    const int old = channels_;
    SizeBlocks();
    int grouping = 0;
    channels_ = ChannelsFor(channels, &grouping);
    output_ = {48000, channels_, 2};
    if (!MakeConfig(grouping)) return -1;
    CDIV_LOG(6, "Apply new channel count %i (old %i)", channels_, old);
    return 0;
}

double CCdiAudio::GetDeviceTime() { return video_ ? video_->GetDeviceTime() : 0; }

int CCdiAudio::GetQueuedFrames() { return static_cast<int>(std::max(0.0, std::floor(GetDeviceTime() - GetPlayTime()))); }

int CCdiAudio::SendAudio() {
    if (!video_) return 0;
    const double fps = video_->DeviceFormat().rate / 1000.0;
    const double clock = video_->GetDeviceTime();
    // Sound is sent up to the end of the coming frame. At 25 fps with 1 s on the clock, due is
    // 1.04 * 48000 = 49920, and with 48000 already sent n is 1920.
    const int64_t due = static_cast<int64_t>((clock + (fps > 0 ? 1 / fps : 0)) * 48000);
    int64_t n = due - sent_;
    if (n > kBlock) {
        // After a stall more than kBlock samples can be due. The excess is counted as sent and
        // dropped, so the sound catches up with the clock instead of staying behind.
        sent_ += n - kBlock;
        n = kBlock;
    }
    if (n < 0) n = 0;
    int got = 0;
    CdiAvmConfig config{};
    {
        plat::LockGuard g(lock_);
        if (n > 0) got = GetSamples(samples_, static_cast<int>(n), kBlock, GetPlayTime());
        if (pending_) {
            activeConfig_ = pendingConfig_;
            pending_ = false;
        }
        config = activeConfig_;
    }
    int result = 0;
    if (got > 0 && video_->Connected()) {
        const size_t v = std::min<size_t>(static_cast<size_t>(got) * channels_, 1152000);
        uint8_t* area = video_->AudioArea();
        PackPcm24BE(samples_, v, area);
        CdiSglEntry entry{area, static_cast<int>(3 * v), nullptr, nullptr};
        CdiSgList sgl{static_cast<int>(3 * v), &entry, &entry, nullptr};
        CdiAvmTxPayloadConfig pc{};
        pc.core_config_data.core_extra_data_origination_ptp = SecondsToPtpTimestamp(video_->StartTime() + GetPlayTime());
        pc.core_config_data.unit_size = unitSize_;
        pc.avm_extra_data_stream_identifier = 2;
        CdiReturnStatus s;
        while ((s = CdiAvmTxPayload(video_->Connection(), &pc, &config, &sgl, 0)) == kCdiStatusQueueFull) {
        }
        if (s != kCdiStatusOk) {
            if (video_->Connected()) video_->failures.fetch_add(1);
            CDIV_LOG(4, "SendAudio FAIL - err[%s]", CdiCoreStatusToString(s));
        } else {
            video_->audioSent.fetch_add(1);
            result = got;
        }
    }
    // Fetched samples count as sent even without a connection or after a failed send, so the
    // position keeps up with the clock and old sound is not sent later.
    sent_ += got;
    return result;
}

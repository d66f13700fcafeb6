/*
 * Sends pictures and 16-bit sound to NDI receivers, with the video output setting the pace. Each
 * Send2Device takes the frame due at the current frame count, pulls the linked sound output up to
 * the same time, and hands the picture to the runtime, which goes on reading it until the next
 * send. The sound output finds the video output through g_current and uses its sender and its
 * clock. The video output therefore has to exist before the sound output opens, and must stay
 * alive while the two are linked.
 */
#include "encoder/output/ndi_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/core/audio_format.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/core/version.h"
#include "encoder/video/video_frame.h"

#define NDIO_LOG(level, ...) LogPrint(level, AppTimeMs(), "NDIO", __VA_ARGS__)

namespace {

constexpr const char kRuntimeDownload[] = "https://ndi.video/tools/";
constexpr const char kModelName[] = "Varnock Encoder";

// The output constructed last, which is the one a new sound output attaches to.
std::atomic<CNdiVideo*> g_current{nullptr};

double WallNow() { return TimeSeconds(); }

bool StandardDefinition(const VideoFormat& f) { return ResolutionIndex(f.width, f.height) == 0; }

}  // namespace

// ---- driver ----

NdiOutputDriver& NdiOutputDriverInstance() {
    // Built and registered on the first call, and never deleted, so the pointer given to
    // RegisterOutputDriver stays valid.
    static NdiOutputDriver* driver = [] {
        auto* d = new NdiOutputDriver;
        RegisterOutputDriver(d);
        return d;
    }();
    return *driver;
}

int NdiOutputDriver::Probe(ProfileSection*) {
    usable_ = NdiLibLoad();
    return usable_;
}

// Takes thousandths of a frame per second. 25000 gives 25; a rate that is not whole is read as the
// next whole rate times 1000/1001, so 29970 gives 30000/1001, about 29.97003. Zero and negative
// rates give 0.
double NdiFrameRate(int32_t rate) {
    if (rate <= 0) return 0;
    if (rate % 1000 == 0) return rate * 0.001;
    return std::ceil(rate / 1000.0) * 1000.0 / 1001.0;
}

uint32_t NdiPixelFormat(PixelFormat f) {
    // The X codes keep the byte order but mark the fourth byte as unused, so receivers do not take
    // it for transparency.
    if (f == fourcc::RGBA) return NdiFourcc("RGBX");
    if (f == fourcc::BGRA) return NdiFourcc("BGRX");
    return f;  // I420, NV12, YV12, P216 and UYVY carry the same codes
}

CNdiVideo* CurrentNdiVideo() { return g_current.load(); }

CNdiVideo* CreateNdiVideoOutput() {
    if (!NdiLibLoad()) return nullptr;
    return new CNdiVideo;
}

NdiAudioOutput* CreateNdiAudioOutput() { return CurrentNdiVideo() ? new NdiAudioOutput : nullptr; }

// ---- video ----

CNdiVideo::CNdiVideo() : now_(WallNow) { g_current = this; }

CNdiVideo::~CNdiVideo() {
    // A failed exchange writes the current value into its first argument, hence the local copy. If
    // a newer output has taken the place, it stays there.
    CNdiVideo* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    NDIO_LOG(3, "CNdiVideo DESTRUCT");
    // Closed here and not left to the base destructor, where virtual calls would no longer reach
    // this class.
    CloseOutput();
}

// Null brings back the wall clock. Set it before StartDevice, which reads the clock for
// startTime_; changing it later would mix two time bases.
void CNdiVideo::SetFrameClockForTest(double (*now)()) { now_ = now ? now : WallNow; }

// Returns 0 or -1, with the reason for a failure left in status_ for GetStatusText.
int CNdiVideo::OpenDevice() {
    NDIO_LOG(3, "%s", "OpenDevice");
    if (!NdiLibLoad()) {
        splprintf_256(status_, "Install NDI redistributable %s", kRuntimeDownload);
        NDIO_LOG(5, "Open NDI Device FAIL");
        return -1;
    }
    ProfileSection* settings = ProfileGlobal();
    const int port = settings ? settings->GetInt("PHPENCODER", 1802) : 1802;
    char fallback[64];
    // Channels of one machine differ by their control port; the first keeps
    // the plain name.
    if (port != 1802) splprintf_64(fallback, "Monitor#%d", port - 1801);
    else strlcpy_64(fallback, "QvelMonitor");
    if (settings) settings->GetString("ndiName", ndiName_, fallback, sizeof ndiName_);
    else strlcpy_256(ndiName_, fallback);
    if (!ndiName_[0]) strlcpy_256(ndiName_, fallback);
    // The two false values turn off the runtime's own pacing of video and sound; WaitFrame does
    // the waiting instead.
    NDIlib_send_create_t create{ndiName_, nullptr, false, false};
    sender_ = NdiFn().send_create(&create);
    if (sender_) {
        // The runtime's name for the source also carries the machine's name. The plain name serves
        // if it reports none.
        const NDIlib_source_t* s = NdiFn().send_get_source_name(sender_);
        sourceName_ = s && s->p_ndi_name ? s->p_ndi_name : ndiName_;
        return 0;
    }
    strlcpy_256(status_, "Failed to create NDI sender");
    NDIO_LOG(5, "FAILed to create NDI Sender device");
    CloseDevice();
    return -1;
}

int CNdiVideo::CloseDevice() {
    NDIO_LOG(3, "%s", "CloseDevice");
    // Has to precede send_destroy, as it still uses the sender to get the last picture back.
    StopDevice();
    if (sender_) {
        NdiFn().send_destroy(sender_);
        sender_ = nullptr;
        sourceName_.clear();
    }
    return 0;
}

int CNdiVideo::SetupDevice() {
    NDIO_LOG(3, "%s", "SetupDevice");
    framesSent_ = 0;
    VideoFormat f = outputFormat_;
    // Up to 8 bits go out as UYVY, and deeper input as P216, both 4:2:2. The size is capped at
    // 4096 x 2160, and the depth, sampling and mode below are rewritten from the chosen pixel
    // format, so outputFormat_ describes what is really sent. PoolAlloc depends on both values.
    pixelFormat_ = f.bits < 9 ? fourcc::UYVY : fourcc::P216;
    f.width = std::min<uint32_t>(f.width, 4096);
    f.height = std::min<uint32_t>(f.height, 2160);
    f.bits = static_cast<uint32_t>(PixelFormatBits(pixelFormat_));
    f.sampling = static_cast<uint32_t>(PixelFormatSampling(pixelFormat_));
    f.mode = PixelFormatIsRgb(pixelFormat_) ? 1 : 0;
    f.views = 0;
    f.alpha = 0;
    f.range = -1;
    f.otf = -1;
    outputFormat_ = f;
    driverFormat_ = f;
    return 0;
}

// Returns how many frames were made, which can be fewer than asked: the first failed allocation
// ends the loop and the frames before it stay usable.
int CNdiVideo::PoolAlloc(int count) {
    NDIO_LOG(3, "%s", "PoolAlloc");
    int i = 0;
    for (; i < count && i < kPoolSlots; ++i) {
        auto* f = new OutputFrame;
        if (!f->frame.Alloc(outputFormat_, pixelFormat_, true)) {
            delete f;
            NDIO_LOG(5, "Media allocation error of %s %s", PixelFormatName(pixelFormat_), VideoFormatFullText(outputFormat_));
            break;
        }
        f->SaveLayout();
        f->index = i;
        frames_[i] = f;
    }
    NDIO_LOG(3, "Alloced %i of %i frames: %s %s", i, count, PixelFormatName(pixelFormat_), VideoFormatFullText(outputFormat_));
    return i;
}

// Call this only after StopDevice. Until then held_ points at one of these frames and the runtime
// may still be reading it.
void CNdiVideo::PoolRelease() {
    NDIO_LOG(3, "%s", "PoolRelease");
    for (OutputFrame*& f : frames_) {
        if (!f) continue;
        f->frame.Free();
        delete f;
        f = nullptr;
    }
}

bool CNdiVideo::StartDevice() {
    NDIO_LOG(3, "%s", "StartDevice");
    char text[1024];
    splprintf_1024(text,
                   "<ndi_product long_name=\"Corvastel Decoder\"  short_name=\"KWT Decoder\"  manufacturer=\"Corvastel "
                   "Inc.\"  model_name=\"%s\"  version=\"%s\"  session_name=\"Decoded video stream\" />",
                   kModelName, GetVersionShort());
    metadata_ = text;
    // The runtime hands connection metadata to each receiver as it connects, so it is set once
    // here and not with every frame.
    if (sender_) {
        NDIlib_metadata_frame_t m{static_cast<int32_t>(metadata_.size()), NDIlib_send_timecode_synthesize, metadata_.data()};
        NdiFn().send_add_connection_metadata(sender_, &m);
    }
    // The counters restart together with startTime_, because due times and timecodes are frame
    // counts measured from it.
    framesSent_ = 0;
    videoSent_ = 0;
    audioSent_ = 0;
    startTime_ = now_();
    return true;
}

void CNdiVideo::StopDevice() {
    NDIO_LOG(3, "%s", "StopDevice");
    // Sending null makes the runtime finish with the last picture before returning. Only after
    // that may held_ go back to the pool.
    if (sender_) NdiFn().send_send_video_async_v2(sender_, nullptr);
    if (held_) {
        FrameReturn(held_);
        held_ = nullptr;
    }
    if (sender_) NdiFn().send_clear_connection_metadata(sender_);
    metadata_.clear();
}

// Works out the due time from the frame count, so one late frame does not shift those after it: at
// 25 frames a second frame 50 is due 2 s after the start. Without a rate it returns at once.
double CNdiVideo::WaitFrame() {
    const double rate = Rate();
    const double due = rate > 0 ? startTime_ + static_cast<double>(framesSent_) / rate : now_();
    for (double left = due - now_(); left > 0; left = due - now_())
        SleepUs(static_cast<uint64_t>(std::ceil(left * 1000)) * 1000);
    return due;
}

// Counts from 0 at the start of sending, unlike WaitFrame, which adds startTime_.
double CNdiVideo::GetRequestTime() {
    const double rate = Rate();
    return rate > 0 ? static_cast<double>(framesSent_) / rate : 0;
}

double CNdiVideo::GetDeviceTime() { return now_() - startTime_; }

void CNdiVideo::Send2Device() {
    const double t = GetRequestTime();
    OutputFrame* frame = GetNextFrame(t);
    connections_ = sender_ ? NdiFn().send_get_no_connections(sender_, 0) : 0;
    const uint64_t n = framesSent_;
    // Logs about every two seconds: 29970 gives every 60th frame. The lower bound keeps the
    // divisor from being zero when there is no rate.
    const uint64_t every = 2 * static_cast<uint64_t>(std::max(1.0, std::ceil(outputFormat_.rate / 1000.0)));
    if (n % every == 0)
        NDIO_LOG(3, "TimeLine %ufr %s Connections %i Fmt %s VideoSent %ufr AudioSent %u", static_cast<unsigned>(n),
                 VideoFormatBriefText(outputFormat_), connections_.load(), PixelFormatName(pixelFormat_), videoSent_,
                 audioSent_.load());
    // Counts even when there is no picture, so the timeline moves on and later frames keep their
    // times.
    framesSent_ = n + 1;
    // Comes before the check for a missing frame, so that sound goes on while pictures are
    // lacking.
    if (NdiAudioSync* a = audio_.load()) a->SyncTo(t);
    if (!frame) {
        NDIO_LOG(4, "Send2Device - NO media!");
        return;
    }
    const FrameBuffer& b = frame->frame.frameViews[0].buffer;
    const int32_t rate = outputFormat_.rate;
    NDIlib_video_frame_v2_t v{};
    v.xres = static_cast<int32_t>(b.format.width);
    v.yres = static_cast<int32_t>(b.format.height);
    v.FourCC = NdiPixelFormat(b.fourcc ? b.fourcc : pixelFormat_);
    // The exact fraction for the rate: 29970 becomes 30000/1001 and 25000 becomes 25000/1000.
    v.frame_rate_N = (rate + 999) / 1000 * 1000;
    v.frame_rate_D = rate % 1000 ? 1001 : 1000;
    // 0 tells NDI to assume square pixels; standard definition needs its 4:3 shape stated.
    v.picture_aspect_ratio = StandardDefinition(b.format) ? 4.0f / 3.0f : 0.0f;
    v.frame_format_type = b.format.interlaced ? NDIlib_frame_format_type_interleaved : NDIlib_frame_format_type_progressive;
    const double rateF = Rate();
    // NDI timecodes count 100 ns units, so frame 50 at 25 frames a second lies 20000000 after the
    // start. n is the count before the increment above.
    v.timecode = static_cast<int64_t>((startTime_ + (rateF > 0 ? n / rateF : 0)) * 1e7);
    v.p_data = b.planes.plane0;
    v.line_stride_in_bytes = static_cast<int32_t>(b.planes.pitch);
    NdiFn().send_send_video_async_v2(sender_, &v);
    // The runtime has let go of the frame sent before this one.
    if (held_) FrameReturn(held_);
    // Kept until the next send or StopDevice. Returned now, it could be refilled while the runtime
    // is still reading it.
    held_ = frame;
    ++videoSent_;
}

// While open, the text is rebuilt on each call; when closed, status_ still holds the last message,
// such as why opening failed.
void CNdiVideo::GetStatusText(char* out, size_t size) {
    if (IsOpen()) {
        char audio[64] = "N/A";
        if (NdiAudioSync* a = audio_.load()) {
            int r = 0, c = 0, bits = 0;
            a->GetFormat(r, c, bits);
            AudioFormat f{static_cast<uint32_t>(r), static_cast<uint8_t>(c), static_cast<uint8_t>(bits)};
            FormatAudioFormat(audio, sizeof audio, &f);
        }
        splprintf_256(status_, "NDI Format Video:%s Audio:%s,  %i connections", VideoFormatBriefText(outputFormat_),
                      audio, connections_.load());
    }
    if (out && size) strlcpy(out, status_, size);
}

// ---- sound ----

NdiAudioOutput::~NdiAudioOutput() { CloseOutput(); }

int NdiAudioOutput::OpenDevice(ProfileSection*, int rate, int channels, int) {
    video_ = CurrentNdiVideo();
    if (!video_) return -1;
    // From here on Send2Device finds this object and drives it through SyncTo.
    video_->LinkAudio(this);
    rate_ = rate;
    // A count of 0 becomes 1, and 20 becomes 16.
    channels_ = std::clamp(channels, 1, 16);
    output_ = {rate_, channels_, 2};
    return 0;
}

int NdiAudioOutput::StartDevice(double) {
    running_ = true;
    return 0;
}

int NdiAudioOutput::DevClose() {
    // Unlinks first, so that Send2Device no longer calls into an output that has closed.
    if (video_) video_->LinkAudio(nullptr);
    video_ = nullptr;
    return 0;
}

// Sends newly arrived sound only as far as the time of the next video frame, so it does not run
// ahead of the picture.
void NdiAudioOutput::PushBlock() {
    if (video_) SendUntil(video_->GetRequestTime());
}

// Only 2-byte samples are taken; for other sizes the format stays as it was.
int NdiAudioOutput::SetFormat(int rate, int channels, int bytes) {
    if (bytes == 2) {
        rate_ = rate;
        channels_ = std::clamp(channels, 1, 16);
        output_ = {rate_, channels_, 2};
    } else {
        NDIO_LOG(5, "Audio %iHz %ibits can't be processed", rate, bytes * 8);
    }
    return -1;
}

// The length of the sound sent so far: 96000 frames at 48000 Hz make 2 s.
double NdiAudioOutput::GetPlayTime() { return rate_ > 0 ? static_cast<double>(sent_) / rate_ : 0; }

double NdiAudioOutput::GetDeviceTime() { return video_ ? video_->GetDeviceTime() : 0; }

void NdiAudioOutput::SyncTo(double videoTime) {
    if (running_) SendUntil(videoTime);
}

void NdiAudioOutput::GetFormat(int& rate, int& channels, int& bits) {
    rate = rate_;
    channels = channels_;
    bits = 16;
}

// Sends the sound between sent_ and the time x, given in seconds on the video timeline. At 48000
// Hz, x = 0.04 makes the target 1920.
int NdiAudioOutput::SendUntil(double x) {
    const int R = rate_, K = channels_;
    if (R <= 0 || !video_) return 0;
    const int64_t target = static_cast<int64_t>(std::llround(R * x));
    int64_t n = target - sent_;
    if (n > kSendBlock) {
        // When more than one block is outstanding, the older part is skipped and only the newest
        // kSendBlock is sent, which also keeps the request within block_.
        sent_ = target - kSendBlock;
        n = kSendBlock;
    }
    if (n < 0) n = 0;
    int f = 0;
    double p = 0;
    {
        plat::LockGuard g(sendLock_);
        // The start time of this piece, taken before sent_ moves on.
        p = static_cast<double>(sent_) / R;
        if (n > 0) f = GetSamples(block_, static_cast<int>(n), kSendBlock, p);
    }
    if (f > 0 && video_->Sender()) {
        NDIlib_audio_frame_interleaved_16s_t a{};
        a.sample_rate = R;
        a.no_channels = K;
        a.no_samples = f;
        // Adds the video output's start time, so sound and pictures carry timecodes on the same
        // base.
        a.timecode = static_cast<int64_t>((p + video_->StartTime()) * 1e7);
        a.reference_level = 0;
        a.p_data = block_;
        NdiFn().util_send_send_audio_interleaved_16s(video_->Sender(), &a);
        video_->audioSent_.fetch_add(1);
        sent_ += f;
    }
    const double device = video_->GetDeviceTime();
    // Either no sound was to be had or this piece starts behind the device clock. Moving sent_ to
    // the target gives up the missing stretch, so the sound does not stay late from then on.
    if ((f == 0 && n > 0) || p < device) {
        if (logResync)
            NDIO_LOG(4, "Resync to %.3f | got %i AudioTail %.3f VideoPlay %.3f", x, f, p, device);
        sent_ = static_cast<int64_t>(std::llround(R * x));
    }
    return K > 0 ? f / K : 0;
}

// The driver object: its slices and threads, the settings and slice layout
// of every open, and the statistics reset.
#include "encoder/pipeline/video_encoder.h"

#include <algorithm>
#include <cmath>

#include "encoder/core/cpu_control.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/smp.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/stream_cipher.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/video_encoder_inputs.h"

std::atomic<int> PlanPayloadRate{0};
std::atomic<int> SentRate{0};
std::atomic<double> BufferFreePercent{100};
std::atomic<int> PacketsSent{0};
std::atomic<int> FramesCoded{0};
std::atomic<int> dropCounts[9];
std::atomic<int> DroppedPictures{0};
std::atomic<uint32_t> FirstFrameMs{0};
std::atomic<int> imitateDrops{0}, imitateSkips{0};
std::atomic<int> testValue1{0}, testValue2{0};
std::atomic<int> PVD{0};

namespace {

std::atomic<int64_t (*)()> testClock{nullptr};

const char* OnOff(int v) { return v ? "ON" : "OFF"; }

}  // namespace

// The codec's event sink: only the fast-motion report does something.
struct VideoEncoder::Callbacks : qvcodec::SliceEventSink {
    void SliceFastMotion(int) override { WarpSpeed("Fast motion"); }
};

void VideoEncoder::SetClockForTest(int64_t (*clock)()) { testClock = clock; }
int64_t VideoEncoder::NowMs() {
    int64_t (*c)() = testClock.load(std::memory_order_relaxed);
    return c ? c() : MonotonicMs();
}

// From five remaining slices up, slices and processors are both halved before dividing. The
// remainder is added to the share: 8 processors for 3 slices give 2 + 2 = 4, for 8 slices 4 / 4 =
// 1. With no slices left the result is all of cpus.
int CpuShareRemaining(int cpus, int remaining) {
    const int k = remaining < 5 ? remaining : remaining / 2;
    const int p = remaining < 5 ? cpus : cpus / 2;
    return k == 0 ? p : p / k + p % k;
}

int CpuSliceShare(int cpus, int slices) {
    if ((slices ? cpus / slices : cpus) > 3) return 4;
    return CpuShareRemaining(cpus, slices);
}

double FrameRateFromMilli(int32_t rate) {
    if (rate % 1000 == 0) return rate / 1000;
    // Fractional rates are taken as a whole rate times 1000/1001: 29970 rounds up to 30 and gives
    // about 29.97003.
    return std::ceil(rate / 1000.0) * 0.999000999000999;
}

VideoEncoder& TheVideoEncoder() {
    static VideoEncoder encoder;
    return encoder;
}

VideoEncoder::VideoEncoder() : callbacks_(std::make_unique<Callbacks>()) {}

VideoEncoder::~VideoEncoder() { Exit(); }

bool VideoEncoder::StreamIdle() const { return OfflineFlag.load(std::memory_order_relaxed) != 0; }
int VideoEncoder::PacketSize() const { return PacketPayloadSize.load(std::memory_order_relaxed); }

int VideoEncoder::Init() {
    if (initialised_) return 0;
    codec_ = ActiveCodec();
    VENC_LOG(3, "%s, max %i slices", "Init", kMaxSlices);
    if (!codec_) {
        VENC_LOG(5, "Error of initialization of %i slice, %s terminates", 0, "Init");
        return -1;
    }
    const qvcodec::CodecEncoderEntries& e = codec_->encoder;
    for (int i = 0; i < kMaxSlices; ++i) {
        auto slice = std::make_unique<VideoEncoderSlice>(this, &workers_, i);
        const int32_t bytes = e.encMemSize();
        VENC_LOG(3, "Memory per Slice %i", bytes);
        // The thread start also allocates the memory block that is handed to encOpen, so it has to
        // come before the codec context is opened.
        bool ok = slice->SliceThreadStart(static_cast<size_t>(bytes), 0,
                                          static_cast<int>(plat::ThreadPriority::TimeCritical)) == 1;
        if (ok) {
            slice->codec = e.newContext();
            ok = slice->codec && e.encOpen(slice->codec, slice->Memory(), bytes) == 0;
        }
        if (!ok) {
            slice.reset();
            VENC_LOG(5, "Error of initialization of %i slice, %s terminates", i, "Init");
            // Destroying a slice ends and joins its thread. initialised_ stays false, so Open
            // keeps returning 3 and Init can be called again.
            for (int j = 0; j < i; ++j) slices_[j].reset();
            return -1;
        }
        slices_[i] = std::move(slice);
    }
    initialised_ = true;
    return 0;
}

void VideoEncoder::Exit() {
    if (!initialised_) return;
    Close();
    workA_.Free();
    workB_.Free();
    // Every thread is asked to end first, so that they end together.
    for (auto& s : slices_)
        if (s) s->SliceThreadRequestEnd();
    for (auto& s : slices_) s.reset();
    // Each ending thread signals done once for a driver that might still
    // wait: those signals must not count for the pictures after a new Init.
    while (workers_.DoneSemaphore().Wait(0) != plat::kWaitTimeout) {
    }
    delete audioCipher_;
    delete extraCipher_;
    audioCipher_ = extraCipher_ = nullptr;
    initialised_ = false;
}

int VideoEncoder::Close() {
    plat::LockGuard hold(lock_);
    // Slices, threads and codec contexts survive a close; a zero slice count is what marks the
    // encoder as closed, which makes a second call do nothing.
    if (numSlices_ != 0) {
        VENC_LOG(3, "%s NumSlices=%d", "Close", numSlices_);
        numSlices_ = 0;
        workers_.SetActiveCount(0);
        VENC_LOG(3, "-----------------------");
        // Takes lock_ again on the thread that already holds it, as Open also does, so the lock
        // has to be re-entrant.
        ResetStats();
        VENC_LOG(3, "CloseCodec Done!");
    }
    return 0;
}

int VideoEncoder::ChooseSliceCount(int width, int height, int views, int wholeFps, int target, bool atSwitch) {
    const int64_t area = static_cast<int64_t>(width) * height;
    auto ceilDiv = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
    int64_t g = 557056;
    int64_t f = views * ceilDiv(area, g);
    // g is the area one slice is meant to cover. It grows until 8 slices are enough or g reaches
    // its ceiling: 3840x2160 needs 15 slices at 557056, 10 at 835584 and 8 at 1114112.
    while (f > 8 && g < 2359296) {
        g = std::min<int64_t>(g + 278528, 2359296);
        f = views * ceilDiv(area, g);
    }
    // A second minimum, one slice per started 576 lines of each view: 1080 lines need 2. The
    // larger minimum is then rounded up to a power of two, so 1920x1080 with 4 by area and 2 by
    // height gives 4.
    const int64_t k = views * ceilDiv(height, 576);
    int64_t r = 1;
    while (r < std::max(k, f)) r *= 2;
    if (!atSwitch && r < 2 && CodecGeneration() == 3) {
        // Until a capture format has a width, inputFormat_ stands in, so Open has to store it
        // before calling here.
        const VideoFormat& capture = CaptureFormat().width ? CaptureFormat() : inputFormat_;
        if (ResolutionIndex(capture.width, capture.height) != 0) r = 2;
    }
    // Target rate per slice, scaled to 30 pictures per second: 120000 Kbps at 60 fps over 2 slices
    // is 30000, above either limit, so the count doubles to 4. The doubling happens once, even if
    // the new share is still over the limit. wholeFps must not be zero, which Open checks
    // beforehand.
    const int64_t e = static_cast<int64_t>(target) * 30 / wholeFps / r;
    if (e > (CodecGeneration() == 3 ? 18000 : 25000)) {
        const int64_t m = std::min<int64_t>(2 * r, 8);
        if (m != r) {
            VENC_LOG(3, "Increase count of slices for better bitrate %u -> %u", static_cast<unsigned>(r),
                     static_cast<unsigned>(m));
            return static_cast<int>(m);
        }
    }
    return static_cast<int>(r);
}

int VideoEncoder::InitSlice(int s, int width, int height, int sampling, int rgb, int bits) {
    VideoEncoderSlice* slice = slices_[s].get();
    const int code = codec_->encoder.encInitSlice(slice->codec, width, height, sampling, rgb, bits, 0, callbacks_.get());
    if (code != 0) VENC_LOG(5, "%s : Slice=%d %dx%d - FAIL, Error Code %i", "InitSlice", s, width, height, code);
    else VENC_LOG(3, "%s : Slice=%d %dx%d - OK", "InitSlice", s, width, height);
    delete slice->cipher;
    slice->cipher = CreateStreamCipher();
    return code;
}

// Line positions add up the heights the slices were set up with, starting from 0 for each view,
// while sliceIndex runs on across views. The first and last slice of a view get a null neighbour,
// so views are not linked to each other.
void VideoEncoder::LinkSlices(int first, int end, int view) {
    int line = 0;
    for (int i = first; i < end; ++i) {
        qvcodec::SliceCore* c = slices_[i]->codec;
        c->viewIndex = view;
        c->sliceIndex = i;
        c->firstLine = line;
        line += c->height;
        codec_->encoder.linkNeighbours(c, i > first ? slices_[i - 1]->codec : nullptr,
                                       i + 1 < end ? slices_[i + 1]->codec : nullptr);
    }
}

// Steps shared by Open and SwitchFormat: slice heights, width, limits and
// the slices' set-up. 0, 3 or 5.
int VideoEncoder::LayoutSlices(const VideoFormat& f, int views, int height, int bits, bool atSwitch,
                               int* sliceHeight, int* width) {
    (void)atSwitch;
    // The slice count is a power of two and the views need not be (three,
    // or six fields of them): only whole sets of slices per view are laid
    // out and run. Counting the rest ran slices that were never set up,
    // without block records for their chroma planes.
    const int n = numSlices_ / views;
    // Four slices for three views become one per view, three in total. On entry numSlices_ must be
    // at least views, as n is used as a divisor below.
    numSlices_ = n * views;
    const int h = CodecAlignHeight(height / n);
    const int W = CodecAlignWidth(static_cast<int>(f.width));
    VENC_LOG(3, "Init %u planes Selected %d Slices per plane, %d Slices total", static_cast<unsigned>(views), n,
             numSlices_);
    if (W < 1 || W > kMaxSliceWidth || h < 1 || h > kMaxSliceLines ||
        static_cast<int64_t>(W) * h > kMaxSliceArea) {
        VENC_LOG(5, "%s : The resolution (%dx%dx%d) exceeds built-in limit (%dx%dx%d)", "Open", W, h, numSlices_,
                 kMaxSliceWidth, kMaxSliceLines, kMaxSlices);
        return 5;
    }
    for (int v = 0; v < views; ++v) {
        int given = 0;
        for (int j = 0; j < n; ++j) {
            const int s = v * n + j;
            // The last slice takes what the others left. With an alignment of 16 lines, 1080 lines
            // in two slices would be 544 and 536, the latter rounded up to 544.
            const int sh = j + 1 < n ? h : CodecAlignHeight(height - given);
            given += sh;
            if (InitSlice(s, W, sh, static_cast<int>(f.sampling), f.mode == 1, bits) != 0) return 3;
        }
    }
    // Linking waits for all slices to be set up, because each one is given its neighbour's context
    // and its position depends on the heights above it.
    for (int v = 0; v < views; ++v) LinkSlices(v * n, (v + 1) * n, v);
    *sliceHeight = h;
    *width = W;
    return 0;
}

void VideoEncoder::StoreLayout(const VideoFormat& f, int views, int height, int width, int n) {
    codedWidth_ = width;
    codedHeight_ = height;
    // With split fields height is that of one field, so 540 is stored as a picture of 1080.
    pictureHeight_ = splitInterlaced ? 2 * height : height;
    inputFormat_ = f;
    codedFormat_ = f;
    codedFormat_.height = static_cast<uint32_t>(height);
    codedFormat_.views = views - 1;
    if (splitInterlaced) codedFormat_.interlaced = 0;
    fps_ = FrameRateFromMilli(codedFormat_.rate);
    framePeriodMs_ = static_cast<int64_t>(std::floor(1000 / fps_));
    numSlices_ = n;
    // RunAll wakes only the slices below this count, so it is raised after they have been set up
    // and linked.
    workers_.SetActiveCount(n);
}

// Returns 0 when open, 2 for more views or slices than allowed, 3 when there was no Init, the
// sampling is unsupported or a slice cannot be set up, and 5 for an unusable size or frame rate. A
// failure leaves the encoder closed with numSlices_ at 0, since the previous session is closed
// first.
int VideoEncoder::Open(const VideoFormat& F, int bits, int audioBitrate) {
    Close();
    plat::LockGuard hold(lock_);
    if (!initialised_) return 3;
    ProfileSection* p = ProfileGlobal();
    auto setting = [p](const char* key, int def) { return p ? p->GetInt(key, def) : def; };
    cpuCount_ = setting("EnableMultipleCPU", 1) ? 1 : 0;
    shareSliceCpu_ = cpuCount_ ? setting("ShareSliceCpu", 0) : 0;
    debugMode_ = setting("DebugMode", 0);
    logDrops_ = setting("EnableLogDrop", 0);
    disableBitrateControl_ = setting("DisableBitrateControl", 0);
    const int interlacedSetting = std::clamp(setting("codecInterlaced", 0), 0, 2);
    maxSearchComplexity_ = setting("MaxSearchComplexity", 12);
    const int extSetting = setting("QvelExt", 0);
    dynamicIntraFlags_ = std::clamp(setting("codecDynamicIntra", 0), 0, 255);

    const int target = GetTargetBitrate();
    const double X = GetEncoderBufferTime();
    lastMetaMs_ = static_cast<uint32_t>(NowMs() - 100000);
    netOverBuffer_ = 0;
    sliceCounter_ = 0;
    const FecConfig fec = FecSettings();
    const int packet = PacketSize();
    const int wire = packet + NET_GetPacketOverhead() + CipherGetTrailerSize();
    // Share of the sent bytes that is payload. A 1200 byte packet with 60 bytes of overhead and
    // trailer gives 0.952; 10 data and 2 parity packets reduce that to 0.794.
    payloadShare_ = wire > 0 ? static_cast<double>(packet) / wire : 1.0;
    if (fec.on && fec.data + fec.parity > 0) payloadShare_ *= static_cast<double>(fec.data) / (fec.data + fec.parity);
    audioKbps_ = audioBitrate / 1000;
    planBitrate_ = target;
    PlanPayloadRate = target;
    sentRateAverage_ = target;
    sentRateLast_ = target;
    rateTrim_ = 1;
    askedBytesAverage_ = packetBytesAverage_ = 0;
    frameBudget_ = static_cast<int>(target * 128.0 * X);

    delete audioCipher_;
    delete extraCipher_;
    audioCipher_ = CreateStreamCipher();
    extraCipher_ = CreateStreamCipher();
    VENC_LOG(3, "%s : requested %ux%u x%u planes", "Open", F.width, F.height, static_cast<unsigned>(F.views + 1));

    // The format may come from another process: every figure is checked
    // before it is used in a size or a division.
    if (F.sampling > static_cast<uint32_t>(CodecMaxSampling())) {
        VENC_LOG(5, "Required Color Sampling %s unsupported by QvelCodecLib, maximal is %s",
                 VideoSamplingName(static_cast<int>(F.sampling)), VideoSamplingName(CodecMaxSampling()));
        return 3;
    }
    if (bits > CodecMaxBits()) {
        const int chosen = std::max(6, std::min(bits, CodecMaxBits()));
        VENC_LOG(4, "%s : requested %ubit precision unsupported by QvelCodecLib, %ubit selected", "Open",
                 static_cast<unsigned>(bits), static_cast<unsigned>(chosen));
        bits = chosen;
    }
    int E = extSetting;
    if (F.width > 4096 || F.height > 2160) {
        if (E == 0) E = 1;
        VENC_LOG(5, "Qvel Extended mode selected!");
    } else if (E != 0) {
        VENC_LOG(5, "Qvel Extended mode selected!");
    }
    SetCodecExtendedMode(E);
    ApplyCodecGeneration();

    // F.views counts the views beyond the first. Adding and doubling in 64 bits keeps a huge value
    // from wrapping round to one that passes the kMaxViews check.
    int64_t V = static_cast<int64_t>(F.views) + 1;
    int64_t H = F.height;
    splitInterlaced = 0;
    interlaceMode_ = 0;
    if (interlacedSetting == 2 && F.interlaced) {
        // Each field becomes a view of its own: one interlaced view of 1080 lines is coded as two
        // views of 540.
        splitInterlaced = 1;
        V *= 2;
        H /= 2;
        VENC_LOG(3, "SplitInterlaced mode will encoded as %ux%u x%u planes", F.width, static_cast<unsigned>(H),
                 static_cast<unsigned>(V));
    } else {
        interlaceMode_ = interlacedSetting == 1 && F.interlaced ? 1 : 0;
    }
    if (V > kMaxViews || V < 1) {
        VENC_LOG(5, "Required Stereo planes (%u) more than QVEL limit (%u)", static_cast<unsigned>(V), kMaxViews);
        return 2;
    }
    // Rounded up, so 29970 counts as 30; it divides the bitrate in ChooseSliceCount and must be
    // positive.
    const int wholeFps = F.rate > 0 ? (F.rate + 999) / 1000 : 0;
    if (wholeFps <= 0 || FrameRateFromMilli(F.rate) <= 0) {
        VENC_LOG(5, "%s : The frame rate (%d) gives no pictures per second", "Open", F.rate);
        return 5;
    }
    // H can be zero here even when F.height is not: a single line split into fields halves to 0.
    if (F.width == 0 || F.width > 65535 || H == 0 || H > 65535) {
        VENC_LOG(5, "%s : The resolution (%dx%dx%d) exceeds built-in limit (%dx%dx%d)", "Open",
                 static_cast<int>(F.width), static_cast<int>(H), 0, kMaxSliceWidth, kMaxSliceLines, kMaxSlices);
        return 5;
    }
    inputFormat_ = F;
    const int N = ChooseSliceCount(static_cast<int>(F.width), static_cast<int>(H), static_cast<int>(V), wholeFps,
                                   target, false);
    if (N > kMaxSlices) {
        VENC_LOG(5, "Required number of slices (%i) more than QVEL limit (%i)", N, kMaxSlices);
        return 2;
    }
    // Until here cpuCount_ is only an on/off setting; now it becomes a thread count. It ends at 0
    // when there are no critical threads and N is not below the normal thread count.
    if (cpuCount_ != 0) {
        cpuCount_ = static_cast<int>(SmpCriticalThreadCount());
        if (cpuCount_ == 0 && N < static_cast<int>(SmpNormalThreadCount()))
            cpuCount_ = static_cast<int>(SmpNormalThreadCount());
    }
    // LayoutSlices reads this and may lower it, which is why numSlices_ rather than N is passed to
    // StoreLayout.
    numSlices_ = N;
    int h = 0, W = 0;
    const int laid = LayoutSlices(F, static_cast<int>(V), static_cast<int>(H), bits, false, &h, &W);
    if (laid != 0) {
        numSlices_ = 0;
        return laid;
    }
    VENC_LOG(3, "  Latency........... %1.1f seconds", X);
    VENC_LOG(3, "  TargetBitrate........... %d Kbps", target);
    StoreLayout(F, static_cast<int>(V), static_cast<int>(H), W, numSlices_);
    VENC_LOG(3, "%s: initialized %s %s %ib at %d Slices", "Open", VideoFormatName(F),
             VideoSamplingName(static_cast<int>(F.sampling)), bits, numSlices_);
    VENC_LOG(3, "MultipleCPU=%s CPUs=%icpu PerSlice=%i ShareCPU=%s", OnOff(cpuCount_), cpuCount_,
             CpuSliceShare(cpuCount_, numSlices_), OnOff(shareSliceCpu_));
    // Comes after StoreLayout because the refresh band is computed from codedWidth_.
    ResetStats();
    return 0;
}

double VideoEncoder::RefreshDistance() const {
    ProfileSection* p = ProfileGlobal();
    const int setting = p ? p->GetInt("codecMAXIFrameDistance", 300) : 300;
    // The setting 300 gives 299, and so does 100000000. The result is kept at 1 or more because
    // ResetRefreshBand divides by it.
    double D = setting == 100000000 ? 299 : setting - 1.0;
    return D < 1 ? 1 : D;
}

void VideoEncoder::ResetRefreshBand() {
    const double D = RefreshDistance();
    const double cols = codedWidth_ / 16;
    // The latch only ever falls: a short key-frame distance, once seen,
    // starts every later sweep at the left edge.
    if (D < refreshLatch_) refreshLatch_ = 0;
    refreshStart_ = refreshEnd_ = refreshPrev_ = (1 - refreshLatch_ / D) * cols;
    // D steps cross the picture once: a width of 1920 has 120 columns, so with D at 299 a step is
    // about 0.4 column.
    refreshStep_ = cols / D;
    intraRequested_ = 0;
}

void VideoEncoder::ResetStats() {
    plat::LockGuard hold(lock_);
    ClearStats();
    FramesCoded = 0;
    PlanPayloadRate = 0;
    SentRate = 0;
    BufferFreePercent = 100;
    FirstFrameMs = 0;
    prevDropped_ = 0;
    anyDrop_ = 0;
    sentRateAverage_ = GetTargetBitrate();
    sentRateLast_ = GetTargetBitrate();
    rateTrim_ = 1;
    askedBytesAverage_ = packetBytesAverage_ = 0;
    windowBytes_ = 0;
    windowStartMs_ = -1;
    maxRounds_ = 3;
    ProfileSection* p = ProfileGlobal();
    refreshActive_ = p ? p->GetInt("codecRecycleIntraBlock", 0) : 0;
    ResetRefreshBand();
    MeanQuant = 0;
    MeanMinQuant = 0;
    QuantAverage = 0;
}

int VideoEncoder::FrameNumber() const {
    // The first slice's counter stands for the whole picture; before Init there is no slice and
    // the result is 0.
    return slices_[0] && slices_[0]->codec ? slices_[0]->codec->frameCount : 0;
}

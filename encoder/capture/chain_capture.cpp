// The ChainCapture module: a worker that forwards the captured frames and
// sound to another encoder channel through the link client.
#include "encoder/capture/chain_capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>

#include "encoder/capture/capture_task.h"
#include "encoder/capture/link_client.h"
#include "encoder/core/command_line.h"
#include "encoder/core/log.h"
#include "encoder/core/module.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/kernels/basic_kernels.h"
#include "encoder/kernels/convert_kernels.h"
#include "encoder/video/pixel_format.h"
#include "encoder/video/video_frame.h"
#include "platform/sync.h"

#define CCAP_LOG(level, ...) LogPrint(level, AppTimeMs(), "CCAP", __VA_ARGS__)

namespace {

void LinkLogSink(int level, const char* text) {
    static constexpr unsigned kLevels[] = {3, 4, 5};
    if (level < 0 || level > 2) return;
    LogPrint(kLevels[level], AppTimeMs(), "CCAP", "%s", text);
}

// A planar picture has no layout on the link: it goes as the packing of
// its sampling and depth that the other encoder reads like a capture card's.
PixelFormat LinkPackingOf(const VideoFormat& f) {
    const bool deep = f.bits > 8;
    if (f.sampling == 1) return deep ? fourcc::V210 : fourcc::UYVY;
    if (f.sampling != 2) return 0;
    if (f.mode == 1) return deep ? fourcc::R10L : fourcc::BGRA;
    return deep ? fourcc::P410 : fourcc::UYV8;
}

// A planar view holds its whole picture: a frame without one (a stop can
// leave a queued frame's planes empty) is not packed.
bool HoldsPlanes(const FrameBuffer& view) {
    return view.planes.plane0 && view.planes.plane1 && view.planes.plane2 && view.planes.rows >= view.format.height;
}

// Packs one view of a planar picture line by line into the lent block.
void PackView(LinkFrame* lent, const FrameBuffer& view, PackLineFn pack, bool secondView) {
    uint8_t* to = lent->View(secondView ? 1 : 0);
    if (!to) return;
    for (uint32_t y = 0; y < lent->height; ++y)
        pack(to + static_cast<uint64_t>(y) * lent->pitch, view.Plane0Line(y), view.Plane1Line(y), view.Plane2Line(y),
             static_cast<int>(lent->width));
}

class ChainCapture final : public Module, public CaptureTask {
public:
    ChainCapture() : Module(kApplicationModules) {}
    ~ChainCapture() override {
        ReleaseQueued();
        Stop(plat::kInfinite);
    }

    const char* ModuleName() override { return "ChainCapture"; }

    int ModuleCreate(ProfileSection* settings, CommandLine* line) override {
        settings_ = settings;
        enabled_ = forced_ = false;
        if (settings && settings->GetInt("ChainCapture", 0) != 0) {
            channel_ = settings->GetInt("ChainChannel", 0);
            enabled_ = true;
        }
        if (line && line->Has("chain")) {
            channel_ = line->GetInt("chain", 0);
            enabled_ = true;
            forced_ = true;
        }
        if (enabled_) CCAP_LOG(3, "ChainCapture enabled on channel #%i", channel_.load());
        return 0;
    }
    int ModuleInit() override { return 0; }
    int ModuleStart() override { return enabled_ ? StartWorker() : 0; }

    void ModuleRestart() override {
        const bool wanted = forced_ || (settings_ && settings_->GetInt("ChainCapture", 0) != 0);
        const int channel = forced_ ? channel_.load() : settings_ ? settings_->GetInt("ChainChannel", channel_) : channel_.load();
        const bool change = wanted && enabled_ && channel != channel_;
        if (change || (!wanted && enabled_)) {
            enabled_ = false;
            Stop(plat::kInfinite);
        }
        if (change || (wanted && !enabled_)) {
            channel_ = channel;
            if (StartWorker() == 0) enabled_ = true;
        }
    }

    void ModuleStopEvent() override {
        if (enabled_ && running.load() && !stopRequest.load()) {
            stopRequest = 1;
            waitMode = 0;
            if (busy.load()) Wake();
        }
    }
    void ModuleStopWait() override {
        if (enabled_) Stop(plat::kInfinite);
    }

    int TaskInit() override {
        CCAP_LOG(3, "Starting ChainCapture...");
        VarnockSetLogCallback(&LinkLogSink);
        // The other encoder's worker reads each block on its own core:
        // streaming stores leave the picture in memory rather than in lines
        // that core would first have to take over from this one.
        VarnockSetBlockCopy(&StreamCopyViaTable);
        VarnockSetClientKind("DUAL");
        // An overwritten descriptor's block would stay used on the other
        // side until it restarts, and its slots run out.
        VarnockSetRefuseUnread(true);
        VarnockSetChannel(channel_);
        VarnockUpdateConnection();
        // A run is a new connection: its first frame announces the format,
        // and until a frame came the keep-alive only keeps the connection
        // (the previous run's last frame would have it send stills without
        // a picture, which the other encoder must read before the first
        // frame is let through).
        announced_ = VideoFormat{};
        {
            plat::LockGuard g(queueLock_);
            lastTime_ = 0;
            lastArrival_ = 0;
        }
        return 0;
    }

    int TaskStep() override {
        if (!waitMode.load()) KeepAlive();
        VarnockPostSound();
        for (;;) {
            // The frame in hand is a reference on a pipeline block: a
            // capture stop waits for it here before the pool is closed.
            plat::LockGuard forwarding(forwardLock_);
            VideoFrame* frame = nullptr;
            bool differs = false;
            {
                plat::LockGuard g(queueLock_);
                if (queue_.empty()) break;
                frame = queue_.front();
                queue_.pop_front();
                const VideoFormat& f = frame->frameViews[0].buffer.format;
                if (frame->state != kFrameDrop) differs = !VideoFormatEqual(f, announced_);
                if (frame->state == kFrameDrop || frame->state == kFrameSkip || frame->state == kFrameReady) {
                    lastTime_ = frame->time;
                    lastArrival_ = MonotonicUs() * 1e-6;
                }
            }
            Forward(frame, differs);
            if (frame->release) frame->release(frame);
        }
        return 0;
    }

    int TaskFinish(int last) override {
        ReleaseQueued();
        if (held_) VarnockReleaseFrame(held_);
        held_ = nullptr;
        VarnockDisconnect();
        return last;
    }

    // ---- hooks ----

    void Push(VideoFrame* frame) {
        if (!enabled_ || !frame) return;
        if (frame->hold) frame->hold(frame);
        VideoFrame* dropped = nullptr;
        {
            plat::LockGuard g(queueLock_);
            queue_.push_back(frame);
            // A worker that cannot keep up must not hold the pipeline's
            // blocks: the queue is bounded and the oldest frame goes.
            if (queue_.size() > static_cast<size_t>(kChainQueueFrames)) {
                dropped = queue_.front();
                queue_.pop_front();
            }
        }
        if (dropped && dropped->release) dropped->release(dropped);
        if (busy.load()) Wake();
    }

    void PushAudio(double time, const int16_t* samples, int channels, int count) {
        if (enabled_) VarnockPutSamples(time, samples, channels, count, 0);
    }

    void Start() {
        if (!enabled_) return;
        waitTime = -1;
        waitMode = 1;
    }

    // After a capture stop the pipeline closes its block pool: by then the
    // chain gives back every block, the one the worker forwards included,
    // or the pool frees (and a restart hands out again) a block it holds.
    void StopHook() {
        if (!enabled_) return;
        VarnockPostSound();
        {
            plat::LockGuard forwarding(forwardLock_);
            ReleaseQueued();
        }
        waitMode = 0;
        if (busy.load()) Wake();
    }

    void SetAudioFormat(const AudioFormat& f) {
        if (!enabled_) return;
        if (f.sampleRate == soundRate_ && f.channels == soundChannels_ && f.bitsPerSample == soundBits_) return;
        plat::LockGuard g(queueLock_);
        VarnockSendInactive();
        soundRate_ = f.sampleRate;
        soundChannels_ = f.channels;
        soundBits_ = f.bitsPerSample;
        VarnockSetSoundFormat(f.channels, f.sampleRate);
    }

    bool RaiseBits(unsigned* bits) {
        if (!enabled_ || !bits) return false;
        const unsigned wanted = VarnockGetRequiredBits();
        if (wanted <= *bits) return false;
        *bits = wanted;
        return true;
    }

    int ReleaseQueued() {
        std::deque<VideoFrame*> frames;
        {
            plat::LockGuard g(queueLock_);
            frames.swap(queue_);
        }
        for (VideoFrame* f : frames)
            if (f->release) f->release(f);
        return static_cast<int>(frames.size());
    }

    int QueueLength() {
        plat::LockGuard g(queueLock_);
        return static_cast<int>(queue_.size());
    }

    std::atomic<bool> enabled_{false};
    std::atomic<int> channel_{0};

private:
    int StartWorker() {
        if (running.load()) return -1;
        if (!Create(0, 0, 0)) return -1;
        sleepTime = 50;
        Run();
        return 0;
    }

    void KeepAlive() {
        if (lastArrival_ == 0) {
            VarnockUpdateConnection();
            CCAP_LOG(4, "Support CONN");
            return;
        }
        const double elapsed = MonotonicUs() * 1e-6 - lastArrival_;
        if (elapsed > announced_.rate * 0.001) {
            VarnockSendStill(lastTime_ + elapsed, nullptr);
            CCAP_LOG(4, "Support stream");
        }
    }

    void Forward(VideoFrame* frame, bool differs) {
        if (VarnockIsOffline() && held_) {
            VarnockReleaseFrame(held_);
            held_ = nullptr;
        }
        // Copies of the views' descriptions: a device that reclaims its
        // lent views empties them in a queued frame the chain shares.
        const FrameBuffer view0 = frame->frameViews[0].buffer;
        const FrameBuffer view1 = frame->frameViews[1].buffer;
        const VideoFormat& f = view0.format;
        uint32_t code = view0.fourcc;
        uint64_t pitch = view0.planes.pitch;
        PackLineFn pack = nullptr;
        if (code == fourcc::PLAN) {
            code = LinkPackingOf(f);
            pack = code ? PackLineKernel(code, static_cast<int>(f.bits), static_cast<int>(f.sampling)) : nullptr;
            pitch = 0;
        }
        if (differs) {
            const uint32_t bits = pack ? static_cast<uint32_t>(PixelFormatBits(code)) : f.bits;
            VarnockSetVideoFormat(f.width, f.height, f.rate * 0.001, f.interlaced, f.mode == 1, bits, f.views > 0);
            announced_ = f;
            if (view0.fourcc == fourcc::PLAN && !pack)
                CCAP_LOG(5, "No link packing for the planar %s, the frames are not forwarded", VideoFormatFullText(f));
        }
        const bool stereo = f.views > 0;
        const bool unpackable =
            view0.fourcc == fourcc::PLAN &&
            (!pack || !HoldsPlanes(view0) || (stereo && !HoldsPlanes(view1)));
        if (frame->state == kFrameDrop || unpackable) {
            VarnockSendRepeat(frame->time, held_);
            return;
        }
        LinkFrame* lent =
            VarnockAcquireFrame(code, f.width, f.height, stereo, static_cast<uint32_t>(std::min<uint64_t>(pitch, UINT32_MAX)));
        if (!lent) {
            if (held_) VarnockSendRepeat(frame->time, held_);
            return;
        }
        if (pack)
            PackView(lent, view0, pack, false);
        else
            lent->CopyLines(view0.planes.plane0, view0.planes.pitch, false);
        const FrameView& v0 = frame->frameViews[0];
        if (v0.HasTimecode(0)) {
            const Timecode t = v0.GetTimecode(0);
            lent->SetTimecode0(t.hours, t.minutes, t.seconds, t.frames, t.flags & Timecode::kSecondField,
                               t.flags & Timecode::kDropFrame);
        }
        if (v0.HasTimecode(2)) {
            const Timecode t = v0.GetTimecode(2);
            lent->SetTimecode2(t.hours, t.minutes, t.seconds, t.frames, t.flags & Timecode::kSecondField,
                               t.flags & Timecode::kDropFrame);
        }
        if (stereo) {
            if (pack)
                PackView(lent, view1, pack, true);
            else
                lent->CopyLines(view1.planes.plane0, view1.planes.pitch, true);
        }
        if (!VarnockSendFrame(frame->time, lent)) {
            // Refused (the link logs why): the block goes back unposted and
            // the held picture stays the one the other side last had.
            VarnockReleaseFrame(lent);
            return;
        }
        if (held_) VarnockReleaseFrame(held_);
        held_ = lent;
    }

    ProfileSection* settings_ = nullptr;
    std::atomic<bool> forced_{false};
    // Taken before queueLock_ (and before the link client's lock).
    plat::CriticalSection forwardLock_;
    plat::CriticalSection queueLock_;
    std::deque<VideoFrame*> queue_;
    double lastTime_ = 0;
    double lastArrival_ = 0;
    VideoFormat announced_{};
    LinkFrame* held_ = nullptr;
    uint32_t soundRate_ = 48000;
    uint32_t soundChannels_ = 2;
    uint32_t soundBits_ = 16;
};

ChainCapture& Instance() {
    static ChainCapture module;
    return module;
}

}  // namespace

Module& ChainCaptureModule() { return Instance(); }

bool ChainCaptureIsEnabled() { return Instance().enabled_; }
void ChainCapturePushFrame(VideoFrame* frame) { Instance().Push(frame); }
void ChainCapturePushAudio(double time, const int16_t* samples, int channels, int count) {
    Instance().PushAudio(time, samples, channels, count);
}
void ChainCaptureStart(const VideoFormat&) { Instance().Start(); }
void ChainCaptureStop() { Instance().StopHook(); }
void ChainCaptureSetAudioFormat(const AudioFormat& format) { Instance().SetAudioFormat(format); }
bool ChainCaptureRaiseBits(unsigned* bits) { return Instance().RaiseBits(bits); }
int ChainCaptureChannel() { return Instance().channel_; }
int ChainCaptureQueueLength() { return Instance().QueueLength(); }

void ChainCaptureHoldFramesForTest(bool on) {
    Instance().enabled_ = on;
}

int ChainCaptureReleaseHeldForTest() { return Instance().ReleaseQueued(); }

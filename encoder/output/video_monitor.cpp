/*
 * Shows the captured video and sound on a local output card. The pipeline pushes referenced frames
 * into a short queue, and a worker thread takes them out in TaskStep, converts them into the
 * output's own frames and schedules them; sound goes straight from PushAudio to the audio output.
 * The worker also opens, reopens and closes the outputs when the format, the sound or the settings
 * change, and draws a banner when no video arrives. queueLock_ guards the queue, outputsLock_ the
 * output pointers, sound and device state, statusLock_ the texts, and forwardLock_ is held while
 * the worker has a frame in hand. Where forwardLock_ and queueLock_ are both needed, forwardLock_
 * is taken first.
 */
#include "encoder/output/video_monitor.h"

#include <algorithm>
#include <cstring>

#include "encoder/capture/capture_device.h"
#include "encoder/control/control_reply.h"
#include "encoder/core/command_line.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/output/frame_canvas.h"
#include "encoder/output/monitors.h"
#include "encoder/output/monitor_outputs.h"
#include "encoder/pipeline/audio_output.h"
#include "encoder/pipeline/output_driver.h"
#include "encoder/pipeline/video_output.h"
#include "encoder/video/video_frame.h"

#define VMON_LOG(level, ...) LogPrint(level, AppTimeMs(), "VMON", __VA_ARGS__)

namespace {

// The position in this table is the id given to HandleGet and HandleSet, so the order must match
// the cases in both.
const char* const kKeys[8] = {"VideoMonitor",        "VideoMonitorStatus",    "VideoMonitorSpace",
                              "VideoMonitorBits",    "VideoMonitorDriverList", "VideoMonitorDriver",
                              "VideoMonitorEnableVANC", "VideoMonitorEnableATC"};

int64_t DefaultNow() { return MonotonicMs(); }

int Int(ProfileSection* s, const char* key, int def) { return s ? s->GetInt(key, def) : def; }

// Frames in these two states carry a picture whose format counts and which has to be converted;
// other states pass through without pixels.
bool Timed(int32_t state) { return state == kFrameReady || state == kFrameBanner; }

// Accepts null, so callers can hand over a frame they may not have.
void Release(VideoFrame* f) {
    if (f && f->release) f->release(f);
}

bool ReplyResultText(ControlReply* reply, const char* text) { return PhpReplyAddPair(reply, "result", text); }
bool ReplyDone(ControlReply* reply) { return ReplyResultText(reply, "DONE"); }

}  // namespace

VideoMonitorModule& VideoMonitorModuleInstance() {
    static VideoMonitorModule module;
    return module;
}

// The default format serves as current_ until a frame brings a real one, so the outputs can open
// and show a banner before any capture. The rate is in thousandths: 29970 is 29.97 per second.
VideoMonitorModule::VideoMonitorModule() : Module(kApplicationModules), nowMs_(DefaultNow) {
    default_.width = 1920;
    default_.height = 1080;
    default_.rate = 29970;
    default_.interlaced = 1;
    default_.sampling = static_cast<uint32_t>(PixelFormatSampling(fourcc::BGRA));
    default_.bits = static_cast<uint32_t>(PixelFormatBits(fourcc::BGRA));
    default_.mode = PixelFormatIsRgb(fourcc::BGRA) ? 1 : 0;
    current_ = default_;
    banner_.Reset();
}

VideoMonitorModule::~VideoMonitorModule() {
    // The worker must be gone before the outputs and the banner buffer it uses are freed.
    Stop(plat::kInfinite);
    CloseOutputs();
    banner_.planes.Free();
    delete monitorSettings_;
}

void VideoMonitorModule::SetClockForTest(int64_t (*nowMs)()) { nowMs_ = nowMs ? nowMs : DefaultNow; }

void VideoMonitorModule::SetStatus(const char* text) {
    plat::LockGuard g(statusLock_);
    strlcpy_256(status_, text ? text : "");
}

void VideoMonitorModule::StatusText(char* out, size_t size) {
    plat::LockGuard g(statusLock_);
    if (out && size) strlcpy(out, status_, size);
}

std::string VideoMonitorModule::BannerLine() {
    plat::LockGuard g(statusLock_);
    return bannerLine_;
}

size_t VideoMonitorModule::QueuedFrames() {
    plat::LockGuard g(queueLock_);
    return queue_.size();
}

// ---- module passes ----

int VideoMonitorModule::ModuleCreate(ProfileSection* settings, CommandLine* line) {
    settings_ = settings;
    delete monitorSettings_;
    monitorSettings_ = new ProfileSection(settings ? settings->Profile() : nullptr, "VideoMonitor", nullptr);
    bool on = false;
    if (line && line->Has("vmon")) {
        char name[64];
        line->GetString("vmon", "AUTO", name, sizeof name);
        strlcpy_32(driverName_, name[0] ? name : "AUTO");
        forced_ = true;
        on = true;
    } else if (Int(settings, "VideoMonitor", 0) != 0) {
        char name[64];
        monitorSettings_->GetString("Driver", name, "AUTO", sizeof name);
        strlcpy_32(driverName_, name[0] ? name : "AUTO");
        on = true;
    }
    {
        // PushFrame tests enabled_ again under this lock, so after it has been cleared here no
        // further frame can enter the queue.
        plat::LockGuard g(queueLock_);
        enabled_ = on;
    }
    if (on) VMON_LOG(3, "%s enabled to %s driver", ModuleName(), driverName_);
    else SetStatus("Disabled");
    current_ = default_;
    return 0;
}

int VideoMonitorModule::ModuleInit() {
    OutputSystemInit(monitorSettings_);
    for (int i = 0; i < 8; ++i) PhpRegisterKey(kKeys[i], i, this);
    return 0;
}

// Returns -1 if the worker is already running or cannot be created, otherwise 0.
int VideoMonitorModule::StartWorker() {
    if (running.load()) return -1;
    if (!Create(0)) return -1;
    waitTime = kWaitMs;
    waitMode = 1;
    Run();
    return 0;
}

int VideoMonitorModule::ModuleStart() {
    if (!enabled_) return 0;
    const int r = StartWorker();
    if (r != 0) {
        {
            plat::LockGuard g(queueLock_);
            // Cleared before the cleanup, so that the pipeline adds no frames to a queue that no
            // worker will empty.
            enabled_ = false;
        }
        TaskFinish(0);
    }
    return r;
}

// Compares what is wanted now with what is running. A switched-off monitor or a new driver name
// stops the worker, and a newly wanted or changed one starts it; a change from one driver to
// another does both. If neither differs, the worker is left running.
void VideoMonitorModule::ModuleRestart() {
    const bool wish = forced_ || Int(settings_, "VideoMonitor", 0) != 0;
    char name[64];
    if (forced_) strlcpy_64(name, driverName_);
    else if (monitorSettings_) monitorSettings_->GetString("Driver", name, "AUTO", sizeof name);
    else name[0] = 0;  // a restart before the module was created: nothing is asked of it
    if (!name[0]) strlcpy_64(name, "AUTO");
    const bool changed = std::strcmp(name, driverName_) != 0;
    // Remembered now, because enabled_ is cleared below and the second half still has to know the
    // earlier state.
    const bool wasOn = enabled_;
    if (wasOn && (!wish || changed)) {
        VMON_LOG(3, "Switching OFF%s", wish ? " - Restarting" : "");
        {
            plat::LockGuard g(queueLock_);
            enabled_ = false;
        }
        stopRequest = 1;
        waitMode = 0;
        if (busy.load()) startEvent.Set();
        Stop(plat::kInfinite);
    }
    if (!enabled_) SetStatus("Disabled");
    if (wish && (!wasOn || changed)) {
        VMON_LOG(3, "Switching ON with %s device", name);
        strlcpy_32(driverName_, name);
        if (StartWorker() == 0) {
            plat::LockGuard g(queueLock_);
            // Set only after the worker has started; if that fails, the module stays off and
            // frames are refused.
            enabled_ = true;
        }
    }
}

// Only asks the worker to stop and returns at once; ModuleStopWait does the waiting. Frames are
// refused from here on.
void VideoMonitorModule::ModuleStopEvent() {
    {
        plat::LockGuard g(queueLock_);
        enabled_ = false;
    }
    if (running.load() && !stopRequest.load()) {
        stopRequest = 1;
        waitMode = 0;
        if (busy.load()) startEvent.Set();
    }
}

void VideoMonitorModule::ModuleStopWait() {
    Stop(plat::kInfinite);
    SetStatus("Disabled");
}

void VideoMonitorModule::ModuleClose() {
    // The keys go first, because some of their handlers ask the output system for its drivers.
    PhpUnregisterKeys(this);
    OutputSystemShutdown();
}

void VideoMonitorModule::ModuleDestroy() {
    delete monitorSettings_;
    monitorSettings_ = nullptr;
    settings_ = nullptr;
}

// ---- hooks ----

void VideoMonitorModule::PushFrame(VideoFrame* frame) {
    // A cheap test without the lock for the usual case of a monitor that is off. It is repeated
    // under the lock, where the answer holds until the frame is queued.
    if (!frame || !enabled_ || reopening_) return;
    VideoFrame* dropped = nullptr;
    {
        plat::LockGuard g(queueLock_);
        if (!enabled_ || reopening_) return;
        // The queue owns one reference per frame, taken before the frame becomes visible to the
        // worker and given back by whoever removes it.
        if (frame->hold) frame->hold(frame);
        queue_.push_back(frame);
        // A worker that falls behind loses the oldest frames, not the
        // pipeline's blocks.
        if (queue_.size() > kMaxQueued) {
            // The new frame is already in, so the queue holds at most kMaxQueued again once the
            // oldest is gone.
            dropped = queue_.front();
            queue_.pop_front();
        }
        Release(dropped);
    }
    if (busy.load()) startEvent.Set();
}

void VideoMonitorModule::PushAudio(double time, const int16_t* samples, int channels, int count) {
    // Keeps CloseOutputs from taking the audio output away during the call. While soundChanged_ is
    // set, the samples are dropped, because the open output still runs in the old format.
    plat::LockGuard g(outputsLock_);
    if (audio_ && !soundChanged_)
        audio_->PutSamples(channels, static_cast<int>(sound_.sampleRate), (sound_.bitsPerSample + 7) / 8, samples,
                           count, time);
}

void VideoMonitorModule::SetCaptureDevice(CaptureDevice* device) {
    if (device) {
        const char* tag = device->GetDriver() ? device->GetDriver()->DriverTag() : "N/A";
        if (enabled_) VMON_LOG(6, "CaptDevice = %s:%s, monitoring:Enabled", tag, device->GetName());
        else VMON_LOG(3, "CaptDevice = %s:%s, monitoring:Disabled", tag, device->GetName());
    } else {
        VMON_LOG(enabled_ ? 4 : 3, "No Capture device");
    }
    plat::LockGuard g(outputsLock_);
    // Another device, or none, calls for a new banner, and the verdict on the old device's
    // pictures no longer applies.
    if (device != device_) {
        deviceChanged_ = true;
        unmonitorable_ = false;
    }
    device_ = device;
}

// A device whose pictures do not convert to the output's format cannot be
// monitored: the banner says so, at once, until one converts again.
void VideoMonitorModule::NoteMonitorable(bool converted) {
    plat::LockGuard g(outputsLock_);
    // Nothing to do without a device or when the verdict is unchanged, so the banner is redrawn
    // only on a switch and not for each frame.
    if (!device_ || unmonitorable_ == !converted) return;
    unmonitorable_ = !converted;
    deviceChanged_ = true;
}

// An open audio output is first asked to switch in place. If it refuses, soundChanged_ makes the
// worker reopen both outputs. The format is stored either way, so the next open uses the latest
// one.
void VideoMonitorModule::SetSoundFormat(const AudioFormat& f) {
    plat::LockGuard g(outputsLock_);
    if (audio_ && (f.sampleRate != sound_.sampleRate || f.channels != sound_.channels ||
                   f.bitsPerSample != sound_.bitsPerSample)) {
        if (audio_->SwitchAudioFormat(f) != 0) {
            soundChanged_ = true;
            char old[64];
            FormatAudioFormat(old, sizeof old, &sound_);
            VMON_LOG(3, "Sound format changed, old %s", old);
            VMON_LOG(3, "New incomapible format    %s", AudioFormatText(&f));
        }
    }
    sound_ = f;
}

// The caller must hold queueLock_.
void VideoMonitorModule::ReleaseQueued() {
    while (!queue_.empty()) {
        Release(queue_.front());
        queue_.pop_front();
    }
}

void VideoMonitorModule::FlushQueue() {
    plat::LockGuard g(queueLock_);
    // The worker picks this up with the next frame as restartMark and passes it to FrameOut, which
    // tells the output that the stream was interrupted.
    flushed_ = true;
    ReleaseQueued();
}

void VideoMonitorModule::CaptureFlush() {
    // Waits until the worker has given back the frame it holds. With the queue then emptied, no
    // reference taken by this module is left when capture stop goes on.
    plat::LockGuard forwarding(forwardLock_);
    FlushQueue();
}

bool VideoMonitorModule::IsDriver(const char* name) {
    if (!name) return false;
    plat::LockGuard g(statusLock_);
    return std::strcmp(name, currentDriver_) == 0;
}

// ---- worker ----

int VideoMonitorModule::TaskInit() {
    VMON_LOG(3, "Starting %s thread", ModuleName());
    const int64_t now = NowMs();
    // The times are set back beyond their limits of 2000, 500 and 3000 ms, so the first step may
    // open the outputs, refresh the status and show the banner without waiting.
    lastOpenAttempt_ = now - 4000;
    lastStatusRefresh_ = now - 1000;
    lastFrameTime_ = now - 6000;
    SetStatus("Starting...");
    return 0;
}

// One wake-up of the worker: it goes round until the queue is empty. Each round takes a frame,
// reopens the outputs if something changed, puts up a banner if one is due and then schedules the
// frame.
int VideoMonitorModule::TaskStep() {
    const int64_t now = NowMs();
    for (;;) {
        VideoFrame* frame = nullptr;
        bool restartMark = false;
        // A frame in hand is a reference on a pipeline block: a capture stop
        // waits for its release before the pool is closed.
        forwardLock_.Enter();
        {
            plat::LockGuard g(queueLock_);
            if (!queue_.empty()) {
                frame = queue_.front();
                queue_.pop_front();
            }
            restartMark = flushed_;
            flushed_ = false;
        }
        bool inHand = frame != nullptr;
        if (!inHand) forwardLock_.Leave();
        // Releases the frame and leaves the lock at most once, so it can be called early on a
        // reopen and again at the end of the round.
        auto giveBack = [&] {
            Release(frame);
            frame = nullptr;
            if (inHand) forwardLock_.Leave();
            inHand = false;
        };
        if (frame) lastFrameTime_ = now;
        const bool formatChanged =
            frame && Timed(frame->state) && !VideoFormatEqual(frame->frameViews[0].buffer.format, current_);
        const bool needReopen = video_ && video_->NeedsReopen();
        bool soundChanged;
        {
            plat::LockGuard g(outputsLock_);
            soundChanged = soundChanged_;
        }
        if (!video_ || formatChanged || soundChanged || needReopen || restartRequest_) {
            if (!video_) VMON_LOG(3, "Try to create VideoOut component");
            else if (needReopen) VMON_LOG(3, "ReOpen VideoMonitor NeedReopen status");
            else if (formatChanged) VMON_LOG(3, "ReOpen VideoMonitor due input format changed");
            else if (soundChanged) VMON_LOG(3, "ReOpen VideoMonitor due Sound format changed");
            else VMON_LOG(3, "ReOpen VideoMonitor due API Restart Request");
            // Copied by value, because the frame is given back on the next line. Without a picture
            // frame the last format is used again.
            const VideoFormat wanted = frame && Timed(frame->state) ? frame->frameViews[0].buffer.format : current_;
            // Opening hardware can be slow, and a capture stop must not wait for it. The frame
            // that caused the reopen is not shown.
            giveBack();
            // Open outputs are replaced at once; with none open, a new attempt is made only when
            // more than 2000 ms have passed since the last.
            if (video_ || now - lastOpenAttempt_ > 2000) {
                lastOpenAttempt_ = now;
                // From here PushFrame refuses new frames. The flushes around the closing remove
                // those already queued and any that slipped in as the flag changed.
                reopening_ = true;
                FlushQueue();
                CloseOutputs();
                FlushQueue();
                restartRequest_ = false;
                OpenOutputs(wanted);
                reopening_ = false;
            }
            FlushQueue();
        }
        bool deviceChanged;
        {
            plat::LockGuard g(outputsLock_);
            deviceChanged = deviceChanged_;
        }
        // The banner is due after a device change, or when no frame has come for more than 3000 ms
        // while the output runs. RenderBanner clears deviceChanged_.
        if (video_ && (deviceChanged || (now - lastFrameTime_ > 3000 && video_->IsRunning()))) {
            if (OutputFrame* b = video_->GetEmptyFrame(-1)) {
                // An output frame obtained here must go on to the output or back through
                // FrameReturn, or the output would lose it.
                if (RenderBanner(b)) video_->SetBanner(b);
                else video_->FrameReturn(b);
            }
        }
        if (!frame) break;
        if (video_ && frame->state >= kFrameDrop && frame->state <= kFrameBanner) {
            OutputFrame* out = video_->GetEmptyFrame(-1);
            if (out) {
                bool ok = true;
                if (Timed(frame->state)) {
                    // Input and output may differ in their number of views; only those both have
                    // are copied.
                    const int views = std::min(frame->ViewCount(), out->frame.ViewCount());
                    for (int v = 0; v < views; ++v) {
                        ok = frame->frameViews[v].buffer.ConvertTo(out->frame.frameViews[v].buffer);
                        if (ok) frame->frameViews[v].CopySideData(&out->frame.frameViews[v]);
                        else
                            VMON_LOG(3, "Convert %s -> %s  %s", PixelFormatName(frame->frameViews[v].buffer.fourcc),
                                     PixelFormatName(out->frame.frameViews[v].buffer.fourcc), "FAIL");
                    }
                }
                // Frames without pixels say nothing about convertibility, so they leave the
                // verdict alone.
                if (Timed(frame->state)) NoteMonitorable(ok);
                if (!ok) {
                    video_->FrameReturn(out);
                } else {
                    out->frame.state = frame->state;
                    out->frame.time = frame->time;
                    // A banner frame replaces the standing picture, while other frames join the
                    // schedule with the mark that tells whether the queue was flushed before them.
                    const int r = frame->state == kFrameBanner ? video_->SetBanner(out) : video_->FrameOut(out, restartMark);
                    if (r != 0) {
                        VMON_LOG(5, "Frame scheduling error, code=%i", r);
                        video_->FrameReturn(out);
                    } else if (audio_ && video_->IsRunning()) {
                        // Sound is muted under a banner and back at 256 with the next other frame,
                        // then aligned to the picture's play time.
                        audio_->SetVolume(frame->state == kFrameBanner ? 0 : 256);
                        audio_->PlaySync(video_->GetPlayTime());
                    }
                }
            }
        }
        // The input frame is kept up to here because the conversion reads its buffers.
        giveBack();
    }
    if (video_ && now - lastStatusRefresh_ > 500) {
        lastStatusRefresh_ = now;
        char text[256];
        video_->GetStatusText(text, sizeof text);
        SetStatus(text);
    }
    return 0;
}

// Also called directly by ModuleStart when no worker came up, so it must work with nothing open.
// It hands its argument back as the result.
int VideoMonitorModule::TaskFinish(int last) {
    VMON_LOG(3, "Stopping...");
    SetStatus("Stopping...");
    FlushQueue();
    CloseOutputs();
    banner_.planes.Free();
    banner_.Reset();
    return last;
}

// Builds the output pair for an input format and returns true only when picture and sound have
// both started, or the picture alone if there is no sound output. Until then both objects belong
// to this function, and each failure path deletes them.
bool VideoMonitorModule::OpenOutputs(const VideoFormat& input) {
    openAttempts_.fetch_add(1);
    OutputDriver* driver = forced_ ? OutputFindDriver(driverName_) : OutputSelectDriver(nullptr);
    {
        plat::LockGuard g(outputsLock_);
        // Both are settled before anything can fail, so a failed open is retried by time with this
        // format and not reported as a change again.
        soundChanged_ = false;
        current_ = input;
    }
    if (!driver) {
        VMON_LOG(4, "No active output drivers found for VideoMonitor");
        SetStatus("No VideoOut cards found");
        plat::LockGuard g(statusLock_);
        strlcpy_32(currentDriver_, "AUTO");
        return false;
    }
    {
        plat::LockGuard g(statusLock_);
        strlcpy_32(currentDriver_, driver->Tag());
    }
    VMON_LOG(3, "Try to Open Monitors, specified driver:%s", driver->Tag());
    MonitorOutputs outputs = CreateMonitorOutputs(driver->Tag());
    if (!outputs.video) {
        VMON_LOG(4, "Create VideoOut %s FAILS", driver->Tag());
        char text[256];
        splprintf_256(text, "Open VideoOut %s card fails", driver->Tag());
        SetStatus(text);
        delete outputs.audio;
        return false;
    }
    VMON_LOG(3, "Try to open videoOutput");
    VMON_LOG(6, "Request Fmt %s", VideoFormatFullText(input));
    uint64_t options = 0;
    if (Int(monitorSettings_, "EnableVANC", 1) > 0) options |= CVideoOutputComponent::kMoveAncillary;
    if (Int(monitorSettings_, "EnableATC", 1) > 0) options |= CVideoOutputComponent::kKeepTimecodes;
    // The output follows the input unless Space overrides it: above 0 gives RGB, -2 gives YUV
    // 4:4:4 and other negative values give YUV 4:2:2.
    VideoFormat out = input;
    const int space = Int(monitorSettings_, "Space", 0);
    if (space > 0) {
        out.sampling = 2;
        out.mode = 1;
        VMON_LOG(4, "RGB output forced by Profile option");
    } else if (space == -2) {
        out.sampling = 2;
        out.mode = 0;
        VMON_LOG(4, "YUV-444 output forced by Profile option");
    } else if (space < 0) {
        out.sampling = 1;
        out.mode = 0;
        VMON_LOG(4, "YUV-422 output forced by Profile option");
    }
    // Applies only when RGB input is turned into YUV and names no colour space: otf 2 or 3 then
    // gives space 3, other values give 1.
    if (space != 0 && input.mode == 1 && out.mode == 0 && out.space == 0)
        out.space = input.space ? input.space : (input.otf == 2 || input.otf == 3 ? 3 : 1);
    int bits = Int(monitorSettings_, "Bits", static_cast<int>(input.bits));
    // Input of 8 bits is raised to 10 at most, whatever the profile says: a setting of 12 gives 10
    // there but 12 for 10-bit input. The next line rounds to 8, 10 or 12, so 9 and 11 both become
    // 10.
    if (input.bits <= 8) bits = std::min(bits, 10);
    out.bits = bits <= 8 ? 8 : bits >= 12 ? 12 : 10;
    CVideoOutputComponent* video = outputs.video;
    CAudioOutputComponent* audio = outputs.audio;
    if (video->OpenOutput(out, out, options, monitorSettings_) != 0) {
        char text[256];
        // The reason must be read before the component is deleted below.
        video->GetStatusText(text, sizeof text);
        SetStatus(text);
        VMON_LOG(5, "ERR: >>>>>> Cannot initialize video hardware");
        VMON_LOG(5, "Status: %s", text);
        delete audio;
        delete video;
        return false;
    }
    AudioFormat sound;
    {
        // Copied under the lock, so the slow opening below can run without blocking PushAudio.
        plat::LockGuard g(outputsLock_);
        sound = sound_;
    }
    if (audio) {
        VMON_LOG(3, "Try to open audioOutput");
        if (audio->OpenOutput(settings_, static_cast<int>(sound.sampleRate), sound.channels, out.rate,
                              Int(monitorSettings_, "DolbyDigital", 0), 2, 256) != 0) {
            VMON_LOG(5, "Unsuccesful");
            delete audio;
            // A sound output that cannot be opened is dropped and the monitor goes on with the
            // picture alone.
            audio = nullptr;
        }
    }
    const double fps = out.rate / 1000.0;
    const double frameTime = out.rate ? 1000.0 / out.rate : 0;
    const double vdel = video->GetOutputDelay(), adel = audio ? audio->GetOutputDelay() : 0;
    const int minBuffer = Int(monitorSettings_, "MinVideoBuffer", 0);
    const double prebuffer = minBuffer * frameTime;
    VMON_LOG(3, "FPS %3.3f(%.3fs) VDel %.3f ADel %.3f Prebuff %.3f(%ifr) AVoffset %.3f", fps, frameTime, vdel, adel,
             prebuffer, minBuffer, 0.0);
    // The buffers even out the two delays, in seconds. With a video delay of 0.1, an audio delay
    // of 0.04 and two frames of prebuffer at 29.97 (0.067), the video prebuffer is 0.1 and the
    // audio buffer 0.06 + 0.067 + 1.335, about 1.46. The last term is the time of 40 frames, but
    // at least one second.
    const double m = std::min(vdel, adel);
    const double vpre = std::max({prebuffer, vdel, adel - m});
    const double abuf = std::max(adel, vdel - m) + prebuffer + std::max(1.0, fps > 0 ? 40 / fps : 1.0);
    VMON_LOG(3, "Vprebuff %.3fs Abuff %.3fs AVoff %.3fs", vpre, abuf, 0.0);
    video->PrebufferTime(vpre);
    // A sound output that does not start fails the open as the picture's
    // would: no monitor that reports success without its sound, and the
    // worker tries again after its wait.
    bool started = true;
    if (audio) {
        audio->SetBufferTime(abuf);
        started = audio->StartOutput() == 0;
    }
    if (started) {
        // The output starts with a banner, so there is a picture before the first frame arrives.
        // If it cannot be drawn, the frame goes back and the start runs with null.
        OutputFrame* b = video->GetEmptyFrame(-1);
        if (b && !RenderBanner(b)) {
            video->FrameReturn(b);
            b = nullptr;
        }
        if (video->StartOutput(b) == 0) {
            video->timestampSwitchCheck = true;
            // The pointers are published only now, so PushAudio and SetSoundFormat do not see
            // half-opened outputs. The lock must not be held earlier, because RenderBanner takes
            // it too.
            plat::LockGuard g(outputsLock_);
            video_ = video;
            audio_ = audio;
            VMON_LOG(3, "VideoMonitor open success");
            return true;
        }
        char text[256];
        video->GetStatusText(text, sizeof text);
        SetStatus(text);
    }
    started = false;
    VMON_LOG(5, "Unsuccesful start of output device");
    if (audio) audio->StopOutput();
    video->StopOutput();
    if (audio) audio->CloseOutput();
    video->CloseOutput();
    delete audio;
    delete video;
    return started;
}

// Does nothing when no output is open. The pointers are taken out under the lock, after which the
// other threads can no longer reach the objects, and the slow calls run without it. Both outputs
// are stopped before either is closed, and both are closed before either is deleted.
void VideoMonitorModule::CloseOutputs() {
    CVideoOutputComponent* video;
    CAudioOutputComponent* audio;
    {
        plat::LockGuard g(outputsLock_);
        video = video_;
        audio = audio_;
        video_ = nullptr;
        audio_ = nullptr;
    }
    if (audio) audio->StopOutput();
    if (video) video->StopOutput();
    if (audio) {
        VMON_LOG(3, "----- Stopping AudioSubsystem");
        audio->CloseOutput();
    }
    if (video) {
        VMON_LOG(3, "----- Stopping VideoSubsystem");
        video->CloseOutput();
    }
    if (audio) {
        VMON_LOG(3, "----- Closing AudioSubsystem");
        delete audio;
    }
    if (video) {
        VMON_LOG(3, "----- Closing VideoSubsystem");
        delete video;
    }
}

// Draws in BGRA into the module's own banner_ buffer at the target's size and then converts into
// the output frame, so the drawing code needs to know one pixel format only. Returns false if the
// buffer or the conversion fails; the caller then still owns the frame.
bool VideoMonitorModule::RenderBanner(OutputFrame* frame) {
    FrameBuffer& target = frame->frame.frameViews[0].buffer;
    VideoFormat f = target.format;
    f.sampling = static_cast<uint32_t>(PixelFormatSampling(fourcc::BGRA));
    f.mode = PixelFormatIsRgb(fourcc::BGRA) ? 1 : 0;
    f.bits = static_cast<uint32_t>(PixelFormatBits(fourcc::BGRA));
    // The banner is one still picture, so it is drawn as a single progressive view.
    f.interlaced = 0;
    f.views = 0;
    if (!banner_.AllocPacked(f, fourcc::BGRA)) return false;
    VMON_LOG(3, "Create banner with %s", VideoFormatName(f));
    // The packed value 224 is blue in BGRA (its first byte), whatever the
    // output's own format is: the conversion below carries it over.
    FrameCanvas::FillRectPacked(banner_, 0, 0, static_cast<int>(f.width) - 1, static_cast<int>(f.height) - 1, 224);
    constexpr uint32_t kText = 0xE0E000;
    FrameCanvas::DrawTextPacked(banner_, FrameCanvas::kCentre, 2, 8, "Varnock", kText, nullptr);
    FrameCanvas::DrawTextPacked(banner_, FrameCanvas::kCentre, 6, 16, "Video Monitoring", kText, nullptr);
    char first[64] = "", second[64] = "";
    {
        plat::LockGuard g(outputsLock_);
        if (!device_) {
            strlcpy_64(second, "No video source");
        } else if (unmonitorable_) {
            CaptureDriver* d = device_->GetDriver();
            strlcpy_64(first, d ? d->DriverName() : "N/A");
            strlcpy_64(second, "monitoring not supported");
        } else {
            strlcpy_64(second, "Waiting video");
        }
        // Cleared under the same lock that read the device, so a change arriving after this sets
        // the flag again and causes another banner.
        deviceChanged_ = false;
    }
    {
        plat::LockGuard g(statusLock_);
        // Keeps both lines for BannerLine, joined by a bar; with an empty first line this reads
        // "|Waiting video".
        bannerLine_ = std::string(first) + "|" + second;
    }
    if (first[0]) FrameCanvas::DrawTextPacked(banner_, FrameCanvas::kCentre, 9, 16, first, kText, nullptr);
    if (second[0]) FrameCanvas::DrawTextPacked(banner_, FrameCanvas::kCentre, 10, 16, second, kText, nullptr);
    return banner_.ConvertTo(target);
}

// ---- control-port keys ----

bool VideoMonitorModule::HandleGet(int id, const char*, ControlReply* reply) {
    char text[256];
    switch (id) {
        // A monitor forced on by the command line reports 1 even if the profile has it off.
        case 0: return ReplyResultText(reply, forced_ || Int(settings_, "VideoMonitor", 0) ? "1" : "0");
        case 1: StatusText(text, sizeof text); return ReplyResultText(reply, text);
        case 2: return PhpReplyAddResult(reply, Int(monitorSettings_, "Space", 0));
        case 3: return PhpReplyAddResult(reply, Int(monitorSettings_, "Bits", 10));
        case 4: OutputListDrivers(text, sizeof text, ":"); return ReplyResultText(reply, text);
        case 5: {
            // The same choice as in OpenOutputs, so the answer names the driver the next open
            // would use, or AUTO if there is none.
            OutputDriver* d = forced_ ? OutputFindDriver(driverName_) : OutputSelectDriver(nullptr);
            return ReplyResultText(reply, d ? d->Tag() : "AUTO");
        }
        case 6: return PhpReplyAddResult(reply, Int(monitorSettings_, "EnableVANC", 1));
        case 7: return PhpReplyAddResult(reply, Int(monitorSettings_, "EnableATC", 1));
        default: return false;
    }
}

// Cases that break out have changed an output setting and share the restart request at the end;
// the others return their reply directly. Text that is not a number counts as 0 in n.
bool VideoMonitorModule::HandleSet(int id, const char* argument, ControlReply* reply) {
    const char* value = argument ? argument : "";
    const int n = std::atoi(value);
    switch (id) {
        case 0:
            // Only a real change between on and off is stored and raises the restart event. A
            // forced monitor ignores the value but still answers DONE.
            if (!forced_ && ((n != 0) != (Int(settings_, "VideoMonitor", 0) != 0))) {
                if (settings_) settings_->SetInt("VideoMonitor", n != 0 ? 1 : 0);
                RaiseRestartEvent("PHP: VideoMonitor", 0);
            }
            return ReplyDone(reply);
        // The status can only be read.
        case 1: return false;
        case 2:
            // An unchanged value must not interrupt the running output with a reopen.
            if (n == Int(monitorSettings_, "Space", 0)) return ReplyDone(reply);
            monitorSettings_->SetString("Space", value);
            break;
        case 3: monitorSettings_->SetString("Bits", value); break;
        case 4: OutputUpdateDevices(); return ReplyDone(reply);
        case 5: monitorSettings_->SetString("Driver", value); break;
        case 6: monitorSettings_->SetInt("EnableVANC", n > 0 ? 1 : 0); break;
        case 7: monitorSettings_->SetInt("EnableATC", std::clamp(n, 0, 2)); break;
        default: return false;
    }
    RequestRestart();
    return ReplyDone(reply);
}

// ---- the pipeline's and the control port's calls ----

bool VideoMonitorIsEnabled() { return VideoMonitorModuleInstance().IsEnabled(); }
void VideoMonitorPushFrame(VideoFrame* frame) { VideoMonitorModuleInstance().PushFrame(frame); }
void VideoMonitorPushAudio(double time, const int16_t* samples, int channels, int count) {
    VideoMonitorModuleInstance().PushAudio(time, samples, channels, count);
}
// Empties the queue without waiting for the worker; the next frame then carries the restart mark.
void VideoMonitorOnCaptureStart(const VideoFormat&) { VideoMonitorModuleInstance().FlushQueue(); }
// Takes the waiting form, because the frame blocks may go away after a capture stop.
void VideoMonitorOnCaptureStop() { VideoMonitorModuleInstance().CaptureFlush(); }
void VideoMonitorSetCaptureDevice(CaptureDevice* device) { VideoMonitorModuleInstance().SetCaptureDevice(device); }
void VideoMonitorSetSoundFormat(const AudioFormat& format) { VideoMonitorModuleInstance().SetSoundFormat(format); }
bool VideoMonitorIsDriver(const char* name) { return VideoMonitorModuleInstance().IsDriver(name); }
void VideoMonitorRequestRestart() { VideoMonitorModuleInstance().RequestRestart(); }

/*
 * Runs a thread that once per frame period posts the staged sound and then a new picture, a repeat
 * of the last one or a bare state. Between posts Run polls the capture, which calls back into
 * OnSound, Reset and FormatChanged on that same thread, so the staged sound needs no lock.
 * Pictures and sound share the origin pt_: picture L is due at pt_ + L / rate, and sum_ counts
 * sound frames from pt_. Callers outside the thread start and stop it and read its progress
 * through atomics.
 */
#include "plugins/openfx/sender.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/thread.h"
#include "plugins/openfx/pack_format.h"
#include "plugins/openfx/plug_log.h"
#include "plugins/openfx/plugin_link.h"

namespace {

double WallSeconds() { return static_cast<double>(plat::WallClockTicks()) / 1e7; }

void TellLink(const ProjectFormat& f) {
    VarnockSetVideoFormat(f.width, f.height, f.rate);
    VarnockSetInfoRange(0);
}

}  // namespace

PlugSender::PlugSender(SenderContext& context) : context_(context) {}

PlugSender::~PlugSender() { Stop(); }

bool PlugSender::Start() {
    if (thread_) return true;
    // Both flags are cleared before the thread exists, so a second Start after Stop does not see
    // the values of the earlier run.
    stop_.store(false);
    started_.store(false);
    thread_ = plat::ThreadStart(&PlugSender::Main, this);
    // Run sets started_ only after TellLink, so when Start returns true the link already has the
    // project's format.
    if (!thread_) return false;
    while (!started_.load(std::memory_order_acquire)) plat::SleepMs(1);
    return true;
}

void PlugSender::Stop() {
    if (!thread_) return;
    stop_.store(true);
    // There is no overall time limit: this repeats until the thread has ended. Run tests stop_ at
    // each cycle and each 1 ms wait step.
    while (!plat::ThreadJoinTimed(thread_, 10)) {
    }
    thread_ = nullptr;
}

void* PlugSender::Main(void* self) {
    static_cast<PlugSender*>(self)->Run();
    return nullptr;
}

double PlugSender::Now() { return WallSeconds(); }

// Called by the capture when its device starts, and by Run when it has fallen far behind. Staged
// sound is dropped, and the next PostSound that has enough frames sets sum_ afresh from the wall
// clock.
void PlugSender::Reset() {
    sound_.Clear();
    firstSync_ = true;
}

// Only stages the samples; PostSound sends them in the next cycle. The rate argument is not used,
// as soundRate_ is set from the capture in Run and FormatChanged.
void PlugSender::OnSound(const void* samples, uint32_t byteCount, int channels, int rate, int sampleType) {
    if (channels <= 0) return;
    sound_.Append(samples, byteCount, channels, sampleType);
}

// Channels and rate are set in two steps, each reading the other value back from the link. A count
// above 16 therefore leaves the link's channels as they were but still lets the new rate through.
void PlugSender::ApplySoundFormat(int channels, int rate) {
    if (channels > 16)
        VarnockLog(2, "Invalid value of chanNum %i", channels);
    else
        VarnockSetSoundFormat(static_cast<uint32_t>(std::max(channels, 0)), VarnockGetSoundRate());
    if (rate > 0) VarnockSetSoundFormat(VarnockGetSoundChannels(), static_cast<uint32_t>(rate));
}

// Reached from the capture's restart inside Poll. Samples staged in the old layout cannot be mixed
// with the new one, so they are dropped and the sound is synchronised again.
void PlugSender::FormatChanged() {
    sound_.Clear();
    firstSync_ = true;
    if (!capture_) {
        PlugLogNow(5, "OFXP", "SoundCap is NULL!");
        return;
    }
    sound_.SetChannels(capture_->GetChannels());
    soundRate_ = capture_->GetRate();
    PlugLogNow(3, "OFXP", "Sound format changed, new Fmt = %ix%iHz", capture_->GetChannels(), soundRate_);
    ApplySoundFormat(capture_->GetChannels(), soundRate_);
}

// Places the staged block on the sound's time line, corrects drift against the pictures, then
// pushes and clears it. Here now is the wall clock and o the due time of the current picture.
void PlugSender::PostSound(double now, double o) {
    const int frames = sound_.Frames();
    const int rate = soundRate_;
    if (frames == 0 || sound_.Channels() == 0 || rate <= 0) return;
    // The frames stay staged and grow over the next cycles; at 48000 Hz the first sync needs 4800
    // of them.
    if (firstSync_ && frames < 0.1 * rate) {
        PlugLogNow(3, "OFXP", "wait for 100ms of sound frames for sync");
        return;
    }
    // The start is set back by the length of the first block, so that arate_ begins at the nominal
    // rate: 4800 frames at 48000 Hz put t0_ 0.1 s before now, and 4800 / 0.1 is 48000.
    if (received_ == 0) t0_ = now - static_cast<double>(frames) / rate;
    received_ += static_cast<uint64_t>(frames);
    arate_ = now > t0_ ? static_cast<double>(received_) / (now - t0_) : 0;
    if (firstSync_) {
        PlugLogNow(3, "OFXP", "Sound ReSync - START");
        PlugLogNow(3, "OFXP", "Curr VTS %.3f Rcvd %ifr->%.3fs Latency %.3f", o - pt_, frames,
                   static_cast<double>(frames) / rate, latency_);
        // Sets sum_ so that the block ends at the present moment less the latency. With now 2 s
        // after pt_, no latency, 48000 Hz and 4800 frames, it is 96000 - 4800 = 91200, a block
        // starting at 1.9 s.
        sum_ = static_cast<int64_t>(rate * ((now - pt_) - latency_)) - frames;
        PlugLogNow(3, "OFXP", "Result ATS %.3f frcnt %i", static_cast<double>(sum_) / rate, static_cast<int>(sum_));
        firstSync_ = false;
    } else {
        // Both times are passed relative to pt_, the same origin sum_ counts from. A block that
        // would leave a gap is padded with silence, and one that runs ahead is shortened.
        const SoundSyncDecision d = DecideSoundSync(sum_, frames, rate, (o - pt_) - latency_, (now - pt_) - latency_);
        if (d.kind == SoundSyncDecision::kUnderflow) {
            PlugLogNow(4, "OFXP", "Sound ReSync - due Underflow at %.3fs", d.v - d.fr);
            PlugLogNow(4, "OFXP", "(ATS %.3f + %ifr = %.3f) + max %.3f < syncTS %.3f",
                       static_cast<double>(sum_) / rate, frames, d.fr, 1.0 / 60, d.v);
            sound_.AppendSilence(d.frames);
        } else if (d.kind == SoundSyncDecision::kOverflow) {
            PlugLogNow(4, "OFXP", "Sound ReSync - Overflow at %.3f", d.fr - d.e);
            PlugLogNow(4, "OFXP", "(ATS %.3f + %ifr = %.3f) > WIN %.3f (VTS %.3f) + %.3f",
                       static_cast<double>(sum_) / rate, frames, d.fr, d.e, d.v, 1.0 / 60);
            sound_.CrossfadeDrop(d.frames);
        }
    }
    // Wall-clock time of the block's first frame; Run also uses it to recount sum_ when the frame
    // rate changes.
    g_ = static_cast<double>(sum_) / rate + pt_;
    // Unwanted sound is muted but still pushed and counted, so the time line goes on without a new
    // sync.
    if (!context_.SoundWanted()) sound_.Silence();
    step_.store(7, std::memory_order_relaxed);
    VarnockPushSound(g_, sound_.Samples(), sound_.Channels(), sound_.Frames());
    // The count is read again because the correction above may have changed it since frames was
    // taken.
    sum_ += sound_.Frames();
    sound_.Clear();
    step_.store(8, std::memory_order_relaxed);
    VarnockSendSound();
}

// The thread's body: it tells the link the format, sets up the capture, loops once per frame
// period until stop_, then gives back the frame and the capture it holds.
void PlugSender::Run() {
    PlugLogNow(3, "OFXP", "Varnock Thread runned");
    // step_ holds the number of the stage being entered, so Step() shows from another thread where
    // the loop is or which call it is held in; 30 means the loop has ended.
    step_.store(1, std::memory_order_relaxed);
    ProjectFormat stream = context_.Project();
    TellLink(stream);
    started_.store(true, std::memory_order_release);
    PlugLogNow(3, "OFXP", "Stream Fmt = %ux%u @%.3f", stream.width, stream.height, stream.rate);

    sound_.SetChannels(0);
    soundRate_ = 48000;
    firstSync_ = true;
    received_ = 0;
    capture_ = context_.CreateSoundCap();
    if (capture_) {
        PlugLogNow(3, "OFXP", "Native   Sound Fmt = %ix%iHz", capture_->GetNativeChannels(), capture_->GetNativeRate());
        // The link's current sound format is the default; a connected encoder's wish replaces it
        // only when both its channels and its rate are non-zero.
        uint32_t channels = VarnockGetSoundChannels(), rate = VarnockGetSoundRate();
        uint32_t askedChannels = 0, askedRate = 0;
        VarnockGetSoundFormat(&askedChannels, &askedRate);
        if (VarnockIsConnected() && askedChannels && askedRate) {
            channels = std::min<uint32_t>(askedChannels, 16);
            rate = askedRate;
        }
        // The encoder's wish is outside input: rates it cannot mean fall back.
        if (rate < 8000 || rate > 192000) rate = 48000;
        PlugLogNow(3, "OFXP", "Required Sound Fmt = %ix%iHz", static_cast<int>(channels), static_cast<int>(rate));
        capture_->SetFormat(static_cast<int>(channels), static_cast<int>(rate), 0);
        // The values are read back because the capture may deliver another format than the one
        // asked for. After a failed SetFormat they can be 0, and PostSound then sends nothing
        // until FormatChanged brings real ones.
        const int have = capture_->GetChannels();
        soundRate_ = capture_->GetRate();
        // More than 16 channels overrun the buffer: the first 16 are staged.
        sound_.SetChannels(std::min(have, SoundBuffer::kChannels));
        PlugLogNow(3, "OFXP", "Selected Sound Fmt = %ix%iHz", have, soundRate_);
        ApplySoundFormat(std::min(have, SoundBuffer::kChannels), soundRate_);
        // A failed start does not drop capture_, since the polling below may still bring it up.
        if (capture_->Start(this))
            PlugLogNow(3, "OFXP", "Snd Stream started");
        else
            PlugLogNow(5, "OFXP", "Sound FAIL");
        latency_ = capture_->GetLatencyMs() * 0.001;
    }

    const double t0 = std::round(WallSeconds() * 1000.0) / 1000.0;
    pt_ = g_ = t0;
    double o = t0;
    sum_ = 0;
    int64_t L = 0;
    LinkFrameBuffer* previous = nullptr;
    uint32_t lastFourcc = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        cycles_.fetch_add(1, std::memory_order_relaxed);
        step_.store(2, std::memory_order_relaxed);
        const uint32_t cycleStart = plat::MultimediaTimeMs();
        SequencerFrameInfo info;
        size_t vbuff = 0;
        LinkFrameBuffer* fresh = context_.Sequencer().PopFrame(&info, &vbuff);

        step_.store(3, std::memory_order_relaxed);
        if (info.valid) {
            ProjectFormat seen{static_cast<uint32_t>(std::max(info.width, 0)),
                               static_cast<uint32_t>(std::max(info.height, 0)), info.rate};
            // A format carried by a popped frame is written to the shared project first; the
            // comparison with stream further down then picks up changes from here and from
            // elsewhere alike.
            context_.LockInstances();
            ProjectFormat& project = context_.Project();
            if (!(seen == project)) {
                PlugLogNow(3, "OFXP", "Project format changed %ux%u @%.3f -> %ux%u @%.3f", project.width,
                           project.height, project.rate, seen.width, seen.height, seen.rate);
                project = seen;
            }
            context_.UnlockInstances();
        }
        step_.store(4, std::memory_order_relaxed);
        context_.LockInstances();
        const ProjectFormat project = context_.Project();
        if (!(project == stream)) {
            // The kept picture has the old size and must not be repeated under the new format.
            // Without a fresh frame this cycle sends a bare state instead.
            if (project.width != stream.width || project.height != stream.height) {
                if (previous) VarnockReleaseFrame(previous);
                previous = nullptr;
            }
            if (project.rate != stream.rate && project.rate > 0) {
                // Moves the origin so that picture L stays due at o under the new rate. With pt_
                // 100, L 240 and 24 fps, o is 110; at 30 fps the origin becomes 110 - 8 = 102, and
                // the next picture is due at 110.033.
                const double newPt = o - static_cast<double>(L) / project.rate;
                PlugLogNow(3, "OFXP", "Frame rate changed %.3f -> %.3f  PT %.3f -> %.3f", stream.rate, project.rate,
                           pt_, newPt);
                sum_ = static_cast<int64_t>((g_ - newPt) * soundRate_);
                pt_ = newPt;
            }
            step_.store(5, std::memory_order_relaxed);
            stream = project;
            TellLink(stream);
        }
        context_.UnlockInstances();
        // A stream rate of 0 or less would break the divisions below, so the loop is then paced at
        // 24.
        const double rate = stream.rate > 0 ? stream.rate : 24.0;
        const double next = static_cast<double>(L + 1) / rate + pt_;

        step_.store(6, std::memory_order_relaxed);
        PostSound(WallSeconds(), o);

        step_.store(9, std::memory_order_relaxed);
        // While the link is offline only frames marked isPrivate are held; others go back at once,
        // and the cycle falls through to a repeat or a bare state.
        if (VarnockIsOffline()) {
            if (fresh && !fresh->isPrivate) {
                VarnockReleaseFrame(fresh);
                fresh = nullptr;
            }
            if (previous && !previous->isPrivate) {
                VarnockReleaseFrame(previous);
                previous = nullptr;
            }
        }
        step_.store(10, std::memory_order_relaxed);
        if (observer_) observer_(observerUser_, o, WallSeconds());
        if (fresh) {
            step_.store(11, std::memory_order_relaxed);
            lastFourcc = fresh->fourcc;
            // Both timecode words of the descriptor carry it.
            fresh->timecode0 = fresh->timecode2 = MakeTimecode(fresh->renderTime, stream.rate);
            if (!VarnockSendFrame(kPlugStateNewPicture, o, fresh)) PlugLogNow(4, "OFXP", "Not sent");
            // The older picture is released only once its successor has been offered. The new one
            // is kept even if it was not sent, because later cycles repeat it.
            if (previous) VarnockReleaseFrame(previous);
            previous = fresh;
        } else if (previous) {
            step_.store(12, std::memory_order_relaxed);
            VarnockSendFrame(kPlugStateRepeat, o, previous);
        } else {
            step_.store(13, std::memory_order_relaxed);
            VarnockSendState(kPlugStateRepeat, o);
        }

        step_.store(14, std::memory_order_relaxed);
        o = next;
        double now = WallSeconds();
        const long long sleepMs = std::llround((next - now) * 1000.0);
        const double period = 1000.0 / rate;
        PlugLogNow(3, "OFXP",
                   "ThreadSleep for %llims  (%ifr * %.3f) VBUFF = %zu %ux%u @ %.3f %s (req=%ib) pt=%u VTS %.3f "
                   "ATS %.3f ARate=%u NT=%i %s",
                   sleepMs, static_cast<int>(L), 1.0 / rate, vbuff, stream.width, stream.height, stream.rate,
                   lastFourcc ? FourccName(lastFourcc) : "EMPTY", static_cast<int>(VarnockRequestedBits()),
                   plat::MultimediaTimeMs() - cycleStart, o - pt_,
                   soundRate_ > 0 ? static_cast<double>(sum_) / soundRate_ : 0.0, static_cast<unsigned>(arate_),
                   context_.Sequencer().MaxInFlight(), "");
        // More than two periods late, the loop skips pictures rather than rushing through them. At
        // 25 fps and 200 ms late, L grows by 5 here and by 1 below, which puts the next due time
        // one period after now. Smaller delays are caught up by cycles that do not wait.
        if (sleepMs < -2 * std::llround(period)) {
            PlugLogNow(4, "OFXP", "Negaive wait time, time synchronization error!");
            Reset();
            L += static_cast<int64_t>((now - next) * rate);
        }
        // The capture is polled only while there is time left, so a late cycle takes in no sound.
        while (!stop_.load(std::memory_order_relaxed) && (now = WallSeconds()) < next) {
            step_.store(15, std::memory_order_relaxed);
            if (capture_) capture_->Poll();
            step_.store(16, std::memory_order_relaxed);
            plat::SleepMs(1);
        }
        ++L;
    }
    // Gives back the one frame the loop still holds.
    if (previous) VarnockReleaseFrame(previous);
    if (capture_) {
        capture_->Stop();
        capture_->Poll();
        delete capture_;
        capture_ = nullptr;
    }
    PlugLogNow(3, "OFXP", "Varnock Thread exits");
    step_.store(30, std::memory_order_relaxed);
}

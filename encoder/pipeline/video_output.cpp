/*
 * Buffers timestamped video frames in a fixed pool and hands them to an output device at the
 * device's own pace. A producer takes a frame from GetEmptyFrame and gives it to FrameOut; the
 * device side draws the frame nearest its time with GetNextFrame and hands it back through
 * FrameReturn. Hold counts, changed under lock_, track a frame through the ready queue, banner_
 * and last_, and a count of zero puts it back on the free list. When CanPull() is false, a thread
 * started by StartOutput paces the device by the clock. OpenOutput must succeed before
 * StartOutput, and CloseOutput joins that thread before the pool is deleted.
 */
#include "encoder/pipeline/video_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/video/vanc_packet.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

#define VOUT_LOG(level, ...) LogPrint(level, AppTimeMs(), "VOUT", __VA_ARGS__)

constexpr size_t kOutputThreadStack = 1000000;
constexpr int kAncillaryKeys = 8;

// Rates in hundredths of a frame per second, rounded, from frames per 1000 s.
int64_t Hundredths(int64_t rateX1000) { return (rateX1000 + 5) / 10; }

}  // namespace

CVideoOutputComponent::CVideoOutputComponent() : clock_(OutputDefaultClock) {
    std::fill(std::begin(ancillaryLineMap_), std::end(ancillaryLineMap_), -1);
    freeList_.reserve(kPoolSlots);
    readyQueue_.reserve(kPoolSlots);
}

CVideoOutputComponent::~CVideoOutputComponent() { CloseOutput(); }

// The clock must count microseconds, since Now() divides by 1e6. Set it before StartOutput:
// startTime_ is a reading of the current clock, and a later switch would make GetDeviceTime()
// jump.
void CVideoOutputComponent::SetClock(MicroClock clock, void* context) {
    clock_ = clock ? clock : OutputDefaultClock;
    clockContext_ = context;
}

// The callback runs inside FrameOut with lock_ held, when prebuffering completes, and receives the
// timestamp of the frame that completed it. It must not wait for another thread that needs lock_.
void CVideoOutputComponent::SetStartCallback(void (*callback)(void*, double), void* context) {
    startCallback_ = callback;
    startContext_ = context;
}

double CVideoOutputComponent::Now() const { return static_cast<double>(clock_(clockContext_)) / 1e6; }

// Stops at the first frame that fails to allocate and returns how many were made, so the usable
// frames are exactly frames_[0] to frames_[count - 1]. The caller accepts a smaller pool as long
// as it has one frame.
int CVideoOutputComponent::PoolAlloc(int count) {
    int made = 0;
    for (int i = 0; i < count && i < kPoolSlots; ++i) {
        auto* f = new OutputFrame;
        if (!f->Allocate(inputFormat_)) {
            delete f;
            break;
        }
        f->index = i;
        frames_[i] = f;
        ++made;
    }
    return made;
}

// Deletes every frame whatever its hold count, so a pointer still kept by a producer or device
// dangles afterwards.
void CVideoOutputComponent::PoolRelease() {
    for (OutputFrame*& f : frames_) {
        delete f;
        f = nullptr;
    }
}

// Sleeps until the slot after the framesOut_ frames already sent. At 25 fps with framesOut_ at 0
// that is 0.04 s after startTime_. Measuring from the start rather than from the last frame keeps
// sleep errors from adding up, and a late thread skips the sleep and catches up.
double CVideoOutputComponent::WaitFrame() {
    const double rate = OutputRate();
    const double next = rate > 0 ? static_cast<double>(framesOut_ + 1) / rate : 0;
    const double wait = next - GetDeviceTime();
    if (wait > 0) plat::SleepMicros(static_cast<uint64_t>(wait * 1e6));
    return next;
}

void CVideoOutputComponent::Send2Device() {
    if (OutputFrame* f = GetNextFrame(GetRequestTime())) FrameReturn(f);
    // Counts the slot even when no frame was found. WaitFrame computes its next deadline from this
    // count, so without the step the thread would stop sleeping and spin.
    ++framesOut_;
}

// The time at which a frame handed over now would be shown: the current frame boundary plus the
// frames the device already has, at least one. At 25 fps, device time 1.013 aligns to 1.00, and
// with two frames in the device the result is 1.08.
double CVideoOutputComponent::GetRequestTime() {
    const double rate = OutputRate();
    return GetAlignedDeviceTime() + (rate > 0 ? std::max(1, GetDeviceFrameCount()) / rate : 0);
}

double CVideoOutputComponent::GetDeviceTime() { return Now() - startTime_; }

double CVideoOutputComponent::GetAlignedDeviceTime() {
    const double rate = OutputRate();
    const double t = GetDeviceTime();
    // Rounds down to a whole output frame so that jitter in the calling time does not leak into
    // the timestamp being sought.
    return rate > 0 ? std::floor(t * rate) / rate : t;
}

void CVideoOutputComponent::GetStatusText(char* out, size_t size) {
    if (out && size) out[0] = 0;
}

int CVideoOutputComponent::FreeCount() {
    plat::LockGuard g(lock_);
    return static_cast<int>(freeList_.size());
}

int CVideoOutputComponent::ReadyCount() {
    plat::LockGuard g(lock_);
    return static_cast<int>(readyQueue_.size());
}

// Call with lock_ held, since the count and the free list are shared. Null and already free frames
// are ignored, which lets callers release banner_ or last_ without checking. The layout is
// restored before the frame becomes available, so the next producer gets it as allocated.
void CVideoOutputComponent::Release(OutputFrame* f) {
    if (!f || f->holdCount == 0) return;
    if (--f->holdCount) return;
    f->RestoreLayout();
    freeList_.push_back(f);
    frameFreed_.Wake();
}

// Starts prebuffering again and forgets the device-to-stream offset, which GetNextFrame then takes
// from the first queued frame. OpenOutput and FrameOut call this while already holding lock_, so
// that lock has to be re-entrant.
void CVideoOutputComponent::ResetSync() {
    plat::LockGuard g(lock_);
    rebuffering_ = true;
    streamShift_ = 0;
    streamSynced_ = false;
}

// Gives up only the queue's own hold. A frame that is also last_ or is still with the device stays
// out of the free list until those holds go too.
void CVideoOutputComponent::ReleaseQueued() {
    for (OutputFrame* f : readyQueue_) Release(f);
    readyQueue_.clear();
}

int CVideoOutputComponent::OpenOutput(const VideoFormat& input, const VideoFormat& output, uint64_t options,
                                      ProfileSection* settings) {
    CloseOutput();
    startTime_ = 0;
    framesOut_ = framesHandedOut_ = 0;
    inputFormat_ = input;
    outputFormat_ = output;
    driverFormat_ = output;
    options_ = options;
    if (OpenDevice() != 0) {
        VOUT_LOG(5, "ERROR: OpenDevice() failed");
        // CloseDevice runs even though OpenDevice failed, so a device has to cope with being
        // closed half open.
        CloseDevice();
        return -1;
    }
    char name[64];
    output.PrintName(name, sizeof name);
    VOUT_LOG(3, "Init to %s", name);
    if (SetupDevice() != 0) {
        CloseDevice();
        VOUT_LOG(5, "ERROR: SetupDevice() failed");
        return -1;
    }
    {
        plat::LockGuard g(lock_);
        allocated_ = PoolAlloc(kPoolSlots);
        if (allocated_ <= 0) {
            allocated_ = 0;
            VOUT_LOG(5, "Can't allocate Frame Pool");
            CloseDevice();
            return -1;
        }
        VOUT_LOG(3, "Allocated %i frames of %i", allocated_, kPoolSlots);
        // Resets the depth to a single frame, so PrebufferTime has to be called after OpenOutput
        // to have an effect.
        prebufferDepth_ = 1;
        freeList_.clear();
        readyQueue_.clear();
        for (int i = 0; i < allocated_; ++i) {
            frames_[i]->holdCount = 0;
            freeList_.push_back(frames_[i]);
        }
        // One frame is set aside as the initial banner so there is something to show before the
        // first real picture. The producer therefore has allocated_ - 1 frames until GetNextFrame
        // or SetBanner releases it.
        banner_ = freeList_.front();
        freeList_.erase(freeList_.begin());
        banner_->holdCount = 1;
        banner_->frame.state = kFrameBanner;
        last_ = nullptr;
        // Rates are compared in hundredths so that tiny differences in notation do not count as
        // different rates: 29970 becomes 2997.
        const int64_t o = Hundredths(output.rate), i = Hundredths(input.rate);
        outputSlower_ = o < i;
        outputFaster_ = i < o;
        ratesDiffer_ = o != i;
        // Compatible means equal or exactly double. Doubling comes before rounding because the
        // order matters: 23976 doubled is 47952 and rounds to 4795, while rounding first gives
        // 2398 and then 4796.
        ratesCompatible_ = o == i || i == Hundredths(2 * static_cast<int64_t>(output.rate)) ||
                           o == Hundredths(2 * static_cast<int64_t>(input.rate));
        // Cleared on each open, so a caller that wants timestamp jumps detected has to set it
        // afterwards.
        timestampSwitchCheck = false;
        ResetSync();
        open_ = true;
        stopRequested_ = false;
        lastTimecode_ = -1;
    }
    ReadAncillaryMap(settings);
    char in[64], drv[64];
    input.PrintName(in, sizeof in);
    driverFormat_.PrintName(drv, sizeof drv);
    VOUT_LOG(3, ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>");
    VOUT_LOG(3, "CVideoOutputComponent::Stream %s", in);
    VOUT_LOG(3, "CVideoOutputComponent::Output %s", name);
    VOUT_LOG(3, "CVideoOutputComponent::Driver %s", drv);
    return 0;
}

// Fills ancillaryLineMap_ from the pairs VANC_DID_0 to VANC_DID_7 and VANC_LINE_0 to VANC_LINE_7.
// An empty or rejected entry is skipped rather than ending the list, so gaps in the numbering are
// fine, and when two entries name the same DID the later one wins. Without settings the test modes
// are off and the map stays as it was.
void CVideoOutputComponent::ReadAncillaryMap(ProfileSection* settings) {
    testTimecodes_ = settings ? settings->GetInt("vout_test_tc", 0) : 0;
    testAncillary_ = settings ? settings->GetInt("vout_test_vanc", 0) : 0;
    if (!settings) return;
    for (int i = 0; i < kAncillaryKeys; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "VANC_DID_%i", i);
        const int d = settings->GetInt(key, 0);
        if ((d & 0xFFFF) == 0) continue;
        const uint8_t did = static_cast<uint8_t>(d & 0xFF);
        // A value of 256 or more names the DID as its 10-bit word.
        if (d >= 256 && d != AncWord10(did)) continue;
        std::snprintf(key, sizeof key, "VANC_LINE_%i", i);
        const int line = settings->GetInt(key, 0);
        ancillaryLineMap_[did] = line;
        ancillaryMapped_ = true;
        VOUT_LOG(3, "Move VANC DID %hu to line %u", static_cast<unsigned short>(did), static_cast<unsigned>(line));
    }
}

// Turns a delay into the number of frames FrameOut must queue before playback starts, using the
// longer of t and the device's own delay. At 25 fps, 0.2 s gives 5 frames. The depth is then
// capped so that deviceFrames plus one stay outside the queue: with 6 frames allocated and
// deviceFrames at 2, the 5 becomes 3. A deeper target could never be reached, because the pool
// would run dry while still prebuffering.
bool CVideoOutputComponent::PrebufferTime(double t) {
    const double a = std::max(GetOutputDelay(), t);
    const int n = static_cast<int>(std::lround(InputRate() * a));
    const int k = deviceFrames;
    int depth = std::min(std::max(n, std::max(1, k)), kPoolSlots - 1 - k);
    if (allocated_ - k - 1 < depth) {
        if (allocated_ < k + 1) {
            VOUT_LOG(5, "ERROR: Insufficient frames alloced");
            return false;
        }
        depth = allocated_ - k - 1;
    }
    prebufferDepth_ = depth;
    VOUT_LOG(3, "CVideoOutputComponent::PrebufferTime %.3fs PrebufferDeep %d", a, depth);
    return true;
}

int CVideoOutputComponent::StartOutput(OutputFrame* banner) {
    if (!open_) return -1;
    VOUT_LOG(3, "%s with bann=%p", "StartOutput", static_cast<void*>(banner));
    {
        plat::LockGuard g(lock_);
        // Must be cleared before SetBanner below, which releases the banner instead of installing
        // it while a stop is requested.
        stopRequested_ = false;
        framesOut_ = framesHandedOut_ = 0;
    }
    if (banner) SetBanner(banner);
    if (!CanPull()) {
        // The lock is held while the thread is created and is given up only inside Sleep. The new
        // thread needs it to start the device, so this call returns only after threadRunning_ is
        // set and stopRequested_ shows whether the start worked.
        plat::LockGuard g(lock_);
        threadRunning_ = false;
        outThread_ = plat::ThreadStartWithStack(OutputThread, this, kOutputThreadStack);
        while (outThread_ && !threadRunning_) threadStarted_.Sleep(lock_);
        if (!outThread_) stopRequested_ = true;
    } else if (StartDevice()) {
        startTime_ = Now();
    } else {
        stopRequested_ = true;
    }
    return stopRequested_ ? -1 : 0;
}

void* CVideoOutputComponent::OutputThread(void* self) {
    auto* c = static_cast<CVideoOutputComponent*>(self);
    if (!plat::SetCurrentThreadPriority(plat::ThreadPriority::TimeCritical))
        VOUT_LOG(4, "Video out thread runs at normal priority: no privilege to raise it");
    VOUT_LOG(3, "Video out thread started");
    {
        plat::LockGuard g(c->lock_);
        if (!c->StartDevice()) {
            VOUT_LOG(5, "Unsuccessful start of video output Device");
            c->stopRequested_ = true;
        }
        // Taken after StartDevice, so the time the device needs to start is not counted as playing
        // time and WaitFrame does not begin late.
        c->startTime_ = c->Now();
        c->threadRunning_ = true;
        c->threadStarted_.WakeAll();
    }
    while (!c->stopRequested_) {
        c->WaitFrame();
        // Checked again because a stop may have arrived during the sleep in WaitFrame.
        if (!c->stopRequested_) c->Send2Device();
    }
    c->StopDevice();
    c->ResetSync();
    VOUT_LOG(3, "Video-out thread completed");
    return nullptr;
}

// Without pull mode this only raises the flag: the output thread stops the device itself when it
// leaves its loop, and CloseOutput joins it. With pull mode there is no such thread, so the device
// is stopped here. The wake lets producers blocked in GetEmptyFrame return null.
void CVideoOutputComponent::StopOutput() {
    if (!open_) return;
    {
        plat::LockGuard g(lock_);
        stopRequested_ = true;
        frameFreed_.WakeAll();
    }
    if (CanPull()) {
        StopDevice();
        ResetSync();
    }
}

int CVideoOutputComponent::CloseOutput() {
    stopRequested_ = true;
    if (!open_) return 0;
    VOUT_LOG(3, "CloseOutput");
    if (outThread_) {
        // The guard covers only the loop body, so lock_ is free during the timed join. The thread
        // needs it in GetNextFrame and ResetSync, and joining with the lock held would never
        // finish. Each 50 ms round also wakes waiting producers again.
        do {
            plat::LockGuard g(lock_);
            stopRequested_ = true;
            frameFreed_.WakeAll();
        } while (!plat::ThreadJoinTimed(outThread_, 50));
        outThread_ = nullptr;
    }
    CloseDevice();
    open_ = false;
    plat::LockGuard g(lock_);
    ReleaseQueued();
    Release(banner_);
    banner_ = nullptr;
    Release(last_);
    last_ = nullptr;
    // Every hold of this class has been dropped by now, so a shortfall means a producer or the
    // device still has frames. They are deleted all the same.
    if (static_cast<int>(freeList_.size()) != allocated_)
        VOUT_LOG(4, "Not all frames collected, %zu of %i", freeList_.size(), allocated_);
    PoolRelease();
    freeList_.clear();
    readyQueue_.clear();
    allocated_ = 0;
    std::fill(std::begin(ancillaryLineMap_), std::end(ancillaryLineMap_), -1);
    ancillaryMapped_ = false;
    return 0;
}

// Returns a frame with one hold, which FrameOut or SetBanner later takes over. Null means the pool
// was empty with a zero timeout, or output is stopped or closed. A wait that runs out does not end
// the call; it logs and goes round again.
OutputFrame* CVideoOutputComponent::GetEmptyFrame(int timeoutMs) {
    plat::LockGuard g(lock_);
    while (open_ && !stopRequested_) {
        if (!freeList_.empty()) {
            OutputFrame* f = freeList_.front();
            freeList_.erase(freeList_.begin());
            f->holdCount = 1;
            return f;
        }
        if (timeoutMs == 0) return nullptr;
        // Waiting makes sense once the stream plays, since the device will free frames, or when
        // the queue is empty and there is nothing to discard. Otherwise nothing is draining the
        // queue, and a wait could last forever.
        if (streamSynced_ || readyQueue_.empty()) {
            uint32_t wait = static_cast<uint32_t>(timeoutMs);
            // A negative timeout waits two periods of the slower of the two rates: 80 ms at 25
            // fps, 40 ms at 50 fps, and 80 ms when the rate is unknown.
            if (timeoutMs < 0) {
                const double rate = outputSlower_ ? OutputRate() : InputRate();
                wait = rate > 0 ? static_cast<uint32_t>(2 * 1000 / rate) : 80;
            }
            if (!frameFreed_.Sleep(lock_, wait) && !timestampSwitchCheck && freeList_.empty() && !stopRequested_) {
                const double first = readyQueue_.empty() ? 0 : readyQueue_.front()->frame.time;
                const double lastTs = readyQueue_.empty() ? 0 : readyQueue_.back()->frame.time;
                VOUT_LOG(5, "VideoOutput frozen! No empty frames Ready:%i Pool:%i Total:%lli",
                         static_cast<int>(readyQueue_.size()), static_cast<int>(freeList_.size()),
                         static_cast<long long>(framesHandedOut_));
                VOUT_LOG(5, "First #%s TS %.3f Last #%s TS %.3f Drv PlayTS %.3f TailTS %.3f Fr#%i StrShift %.3f",
                         readyQueue_.empty() ? "-" : "Q", first, readyQueue_.empty() ? "-" : "Q", lastTs,
                         GetDeviceTime(), lastQueuedTs_, GetDeviceFrameCount(), streamShift_);
            }
        } else {
            // Not yet playing: the oldest picture makes room for the newest.
            Release(readyQueue_.front());
            readyQueue_.erase(readyQueue_.begin());
        }
    }
    return nullptr;
}

// True only if the size differs from the output and the device accepts neither this frame nor its
// format for conversion.
bool CVideoOutputComponent::SizeDiffers(OutputFrame* f) {
    const VideoFormat& fmt = f->frame.frameViews[0].buffer.format;
    return (fmt.width != outputFormat_.width || fmt.height != outputFormat_.height) && !AcceptsFrame(f) &&
           !AcceptsFormat(fmt, outputFormat_);
}

void CVideoOutputComponent::PrepareTimecodes(VideoFrame& frame) {
    for (int v = 0; v < frame.ViewCount() && v < VideoFrame::kMaxViews; ++v) {
        FrameView& view = frame.frameViews[v];
        // Applies when pairing is the only option set. If a view has just one of the VITC1 and LTC
        // timecodes, it is copied and the kind bits in its flags are rewritten, so both carry the
        // same time. Views with both or neither are left alone.
        if (options_ == kPairTimecodes) {
            const bool has0 = view.HasTimecode(Timecode::kVitc1), has2 = view.HasTimecode(Timecode::kLtc);
            if (has0 != has2) {
                Timecode copy = view.GetTimecode(has0 ? Timecode::kVitc1 : Timecode::kLtc);
                const int kind = has0 ? Timecode::kLtc : Timecode::kVitc1;
                copy.flags = (copy.flags & ~(3u << Timecode::kKindShift)) | (static_cast<uint32_t>(kind) << Timecode::kKindShift);
                view.timecodes.push_back(copy);
            }
        } else if (!(options_ & (kKeepTimecodes | kPairTimecodes))) {
            view.timecodes.clear();
        }
    }
}

// Without kMoveAncillary the packets are dropped from each view. With it, packets whose DID is
// mapped get the configured line, and a map entry of -1 leaves the packet's line unchanged.
void CVideoOutputComponent::MoveAncillary(VideoFrame& frame) {
    for (FrameView& view : frame.frameViews) {
        if (!(options_ & kMoveAncillary)) {
            view.ReleaseAncPackets();
            continue;
        }
        if (!ancillaryMapped_) continue;
        for (AncPacket* p : view.packets)
            if (ancillaryLineMap_[p->packet.did] >= 0)
                p->packet.line = static_cast<uint16_t>(ancillaryLineMap_[p->packet.did]);
    }
}

// The queue takes over the caller's hold, so after a result of 0 or -3 the caller must not use the
// frame again. A result of 0 does not prove the frame was queued, since it is also returned when a
// stop is under way and the frame is simply released.
int CVideoOutputComponent::FrameOut(OutputFrame* f, bool newStream) {
    if (!open_) return -1;
    if (!f) {
        VOUT_LOG(4, "NULL frame in FrameOut!");
        return -2;
    }
    if (SizeDiffers(f)) {
        const VideoFormat& fmt = f->frame.frameViews[0].buffer.format;
        VOUT_LOG(5, "ERR! FrameOut: Incorrect resolution of input frame! %d!=%d %d!=%d", fmt.width,
                 outputFormat_.width, fmt.height, outputFormat_.height);
    }
    if (f->frame.state > kFrameReady) {
        VOUT_LOG(5, "Only Timed frame can be passed into %s, this frame is %s", "FrameOut",
                 FrameStateName(f->frame.state));
        plat::LockGuard g(lock_);
        Release(f);
        return -3;
    }
    if (logLevel > 1)
        VOUT_LOG(3, "%s: add frame TS:%.3f state %i, ready %zi", "FrameOut", f->frame.time, f->frame.state,
                 static_cast<ssize_t>(readyQueue_.size()));
    PrepareTimecodes(f->frame);
    MoveAncillary(f->frame);

    plat::LockGuard g(lock_);
    if (stopRequested_) {
        Release(f);
        return 0;
    }
    // Old frames belong to another timeline, so they are thrown out before the new one is queued
    // and the offset is learned afresh. last_ is kept, which gives GetNextFrame a picture to
    // repeat during the new prebuffering.
    if (newStream) {
        VOUT_LOG(4, "First frame of new Stream, do Re-Sync");
        ReleaseQueued();
        ResetSync();
    }
    readyQueue_.push_back(f);
    const double t = f->frame.time;
    if (rebuffering_ && static_cast<int>(readyQueue_.size()) >= prebufferDepth_) {
        rebuffering_ = false;
        if (startCallback_) startCallback_(startContext_, t);
        VOUT_LOG(6, "OutOfRebuff with %zi", static_cast<ssize_t>(readyQueue_.size()));
    } else if (streamSynced_ && logLevel != 0) {
        // The device has already asked for this timestamp, within 10 ms, so the frame came too
        // late for its slot. The test needs equal rates, as otherwise requests and frames do not
        // line up.
        if (!ratesDiffer_ && std::fabs(t - lastRequestTs_) <= 0.01) {
            VOUT_LOG(4, "Out DELAYED FRAME: %ims ago WasOut %.3f  this %.3f  Dif %.3f",
                     static_cast<int>((TimeSeconds() - lastRequestAt_) * 1000), lastRequestTs_, t, t - lastRequestTs_);
        }
        // A step of more than 1.1 input periods counts as a gap, which is 44 ms at 25 fps; the
        // extra tenth tolerates rounding in timestamps.
        if (InputRate() > 0 && std::fabs(lastQueuedTs_ - t) > 1.1 / InputRate())
            VOUT_LOG(4, "Out HOLE InpFrames =%.3fs TS[Arrived %.3f Expected %.3f NowPlay %.3f]", t - lastQueuedTs_, t,
                     lastQueuedTs_ + 1 / InputRate(), GetDeviceTime() + streamShift_);
    }
    lastQueuedTs_ = t;
    OnFrameQueued();
    return 0;
}

// Call with lock_ held. On a tie the earlier queue entry wins because the comparison is strict.
// index is written only when a frame is found.
OutputFrame* CVideoOutputComponent::Nearest(double t, bool readyOnly, size_t* index) {
    OutputFrame* best = nullptr;
    double bestDistance = 0;
    for (size_t i = 0; i < readyQueue_.size(); ++i) {
        OutputFrame* f = readyQueue_[i];
        if (readyOnly && f->frame.state != kFrameReady) continue;
        const double distance = std::fabs(f->frame.time - t);
        if (!best || distance < bestDistance) {
            best = f;
            bestDistance = distance;
            *index = i;
        }
    }
    return best;
}

void CVideoOutputComponent::LogQueue(double d, double T, OutputFrame* s) {
    VOUT_LOG(3, "LogLev#%i DrvTS %.3f StrShift %.3f SeekTS %.3f FoundTS %.3f", logLevel, d, streamShift_, T,
             s ? s->frame.time : -1.0);
    VOUT_LOG(3, "DrvHas %i firstTS %.3f endAt %.3f", GetDeviceFrameCount(),
             readyQueue_.empty() ? 0.0 : readyQueue_.front()->frame.time,
             readyQueue_.empty() ? 0.0 : readyQueue_.back()->frame.time);
    const double now = TimeSeconds();
    // The two lines above are logged on each call, but the full queue listing at most once in five
    // seconds.
    if (now - lastQueueDump_ < 5) return;
    lastQueueDump_ = now;
    if (last_) VOUT_LOG(3, "Last TS:%.3f", last_->frame.time);
    else VOUT_LOG(3, "No LAST");
    for (size_t i = 0; i < readyQueue_.size(); ++i)
        VOUT_LOG(3, "Q#%i TS:%.3f State:%s", static_cast<int>(i), readyQueue_[i]->frame.time,
                 FrameStateName(readyQueue_[i]->frame.state));
}

// Picks the picture for device time d and returns it with a hold that the caller gives back
// through FrameReturn. With optional set, a missing frame gives null instead of a repeat of last_;
// with noRepeat set, the frame returned last time also gives null. T is d moved onto the stream's
// timeline by streamShift_.
OutputFrame* CVideoOutputComponent::GetNextFrame(double d, bool optional, bool noRepeat) {
    plat::LockGuard g(lock_);
    double T = d + streamShift_;
    OutputFrame* s = nullptr;
    if (rebuffering_) {
        if (!optional) s = banner_ ? banner_ : last_;
        if (logLevel >= 2)
            VOUT_LOG(3, "GetNextFrame InRebuff banner=%p  Last=%p", static_cast<void*>(banner_),
                     static_cast<void*>(last_));
    } else {
        if (!streamSynced_ && !readyQueue_.empty()) {
            // Ties the first queued frame to the present request. With a first timestamp of 100.00
            // and d at 0.04 the shift is 99.96, so T becomes exactly 100.00.
            streamShift_ = readyQueue_.front()->frame.time - d;
            streamSynced_ = true;
            VOUT_LOG(6, "Stream Sync offset %.3fs = (FirstFrameTS %.3fs - DriverTS %.3fs)", streamShift_,
                     readyQueue_.front()->frame.time, d);
            T = d + streamShift_;
        }
        size_t index = 0;
        // A slower output has to pass over some input frames, so frames in the ready state are
        // preferred and others are used only if there are none.
        if (outputSlower_) s = Nearest(T, true, &index);
        if (!s) s = Nearest(T, false, &index);
        if (logLevel >= 2) LogQueue(d, T, s);
        // Detects a jump in the source's timestamps: the search keeps finding the frame already
        // shown although the queue is well filled, and the next frame lies more than 12 input
        // periods from T, 0.48 s at 25 fps. The offset is then tied to that next frame, so
        // playback goes on instead of repeating the old picture.
        if (s && timestampSwitchCheck && s == last_ && index + 1 < readyQueue_.size() &&
            static_cast<int>(readyQueue_.size()) >= prebufferDepth_ + 1 && InputRate() > 0) {
            OutputFrame* after = readyQueue_[index + 1];
            if (std::fabs(after->frame.time - T) > 12 / InputRate()) {
                VOUT_LOG(6, "Timestamp switch detected %.3f -> %.3f diff %.3f, seq %dfr", s->frame.time,
                         after->frame.time, after->frame.time - s->frame.time, static_cast<int>(readyQueue_.size()));
                streamShift_ = after->frame.time - d;
                VOUT_LOG(6, "Stream New offset %.3fs", streamShift_);
                T = d + streamShift_;
                s = after;
                ++index;
            }
        }
        if (s) {
            if (index > 1 && !outputSlower_) VOUT_LOG(4, "Warn %i removed", static_cast<int>(index));
            // Drops the frames before the chosen one but leaves that one at the front, so a later
            // request can find it again until a newer frame is closer.
            for (size_t i = 0; i < index; ++i) Release(readyQueue_[i]);
            readyQueue_.erase(readyQueue_.begin(), readyQueue_.begin() + static_cast<std::ptrdiff_t>(index));
            const double inPeriod = InputRate() > 0 ? 1 / InputRate() : 0;
            const double outPeriod = OutputRate() > 0 ? 1 / OutputRate() : inPeriod;
            const double p = std::min(inPeriod, outPeriod);
            // Half of the shorter period is the tolerance. With 25 fps in and 50 fps out p is
            // 0.02, so a frame at 1.04 is refused for T = 1.02, being later than 1.03. A refused
            // frame stays queued for a later request.
            if (s->frame.time > T + p / 2) {
                if (logLevel >= 2) VOUT_LOG(3, "Rejected due VTimeStamp > SeekTime + %.3fs", s->frame.time - T);
                s = nullptr;
            } else if (optional && s->frame.time < T - p / 2) {
                if (logLevel >= 2)
                    VOUT_LOG(3, "Rejected due optional and VTimeStamp < SeekTime + %.3fs", s->frame.time - T);
                s = nullptr;
            }
            // Follows slow drift between the source and device clocks by moving 1% of the way per
            // new frame: a shift of 10.000 with a frame suggesting 10.010 becomes 10.0001. Repeats
            // are left out so one frame is not counted twice.
            if (s && s != last_ && ratesCompatible_ && std::fabs(T - s->frame.time) <= inPeriod / 2)
                streamShift_ = (99 * streamShift_ + s->frame.time - d) / 100;
            if (s && (s->frame.state == kFrameDrop || s->frame.state == kFrameSkip)) {
                if (logLevel >= 2) VOUT_LOG(3, "The frame with Skip/Drop state");
                s = nullptr;
            }
        }
        // The banner is shown until the first usable frame appears and is then given up for good.
        // If last_ still refers to it, that separate hold keeps it alive until last_ is replaced
        // below.
        if (banner_) {
            if (s) {
                Release(banner_);
                banner_ = nullptr;
            } else {
                s = banner_;
            }
        }
    }
    bool repeat = false;
    if (noRepeat) {
        if (!s || s == last_) {
            if (logLevel >= 2) VOUT_LOG(3, "Skip it due noRepeat & == LastFrame");
            return nullptr;
        }
    } else if (!s) {
        if (optional || !last_) return nullptr;
        s = last_;
        repeat = true;
        if (!outputFaster_ && logLevel != 0) VOUT_LOG(3, "Repeat LastFrame");
    }
    if (logLevel != 0) {
        lastRequestTs_ = T;
        lastRequestAt_ = TimeSeconds();
        if (!rebuffering_) {
            if (repeat && !outputFaster_) {
                VOUT_LOG(4, "Drv got REPEAT [Vout: %ifr Drv: %ifr] FLat:%i StrSft %.3f",
                         static_cast<int>(readyQueue_.size()), GetDeviceFrameCount(),
                         static_cast<int>(readyQueue_.size()) + GetDeviceFrameCount(), streamShift_);
            } else if (!ratesDiffer_ && std::fabs(T - s->frame.time) > 0.01) {
                VOUT_LOG(4, "Drv got NOTORDER FRAME DrvReqTS %.3f  FndFrmTS %.3f  DiffTS %.3f", T, s->frame.time,
                         T - s->frame.time);
                VOUT_LOG(3, "BUFFER info [Vout: %ifr Drv: %ifr] FstTS %.3f LstTS %.3f FullLat:%i StrSft %.3f",
                         static_cast<int>(readyQueue_.size()), GetDeviceFrameCount(),
                         readyQueue_.empty() ? 0.0 : readyQueue_.front()->frame.time,
                         readyQueue_.empty() ? 0.0 : readyQueue_.back()->frame.time,
                         static_cast<int>(readyQueue_.size()) + GetDeviceFrameCount(), streamShift_);
            }
        }
    }
    lastTimecode_ = s->frame.state == kFrameBanner ? -1 : s->frame.frameViews[0].TimecodeBcd();
    lastTs_ = s->frame.time;
    lastWallTime_ = TimeSeconds();
    // One hold is for the caller, and a second one is for last_ when the picture changes. Taking
    // the caller's hold first means that releasing the old last_ can never free the frame being
    // returned.
    Hold(s);
    if (s != last_) {
        Release(last_);
        Hold(s);
        last_ = s;
    }
    ++framesHandedOut_;
    if (logLevel >= 2)
        VOUT_LOG(3, "GetNextFrame returns %p, total output %lli", static_cast<void*>(s),
                 static_cast<long long>(framesHandedOut_));
    return s;
}

int CVideoOutputComponent::FrameReturn(OutputFrame* f) {
    if (!open_) return -1;
    if (!f) {
        VOUT_LOG(4, "NULL frame in FrameReturn!");
        return -2;
    }
    plat::LockGuard g(lock_);
    Release(f);
    return 0;
}

// SetBanner is the only caller, so test packets and timecodes appear on banner frames and not on
// the stream's pictures.
void CVideoOutputComponent::AddTestData(VideoFrame& frame) {
    FrameView& view = frame.frameViews[0];
    VancPacket p;
    if (testAncillary_ == 1) {
        uint8_t data[43];
        for (int i = 0; i < 43; ++i) data[i] = static_cast<uint8_t>(i + 1);
        p.Set8(0x41, 0x01, data, 43, 9, 0);
        view.AddAncPacket(p);
    } else if (testAncillary_ == 2) {
        p.Set8(96, 0x60, reinterpret_cast<const uint8_t*>("1234567890"), 10, 9, 0);
        view.AddAncPacket(p);
    }
    if (testTimecodes_) {
        for (int kind = Timecode::kVitc1; kind <= Timecode::kLtc; ++kind) {
            Timecode tc;
            tc.Set(1, 2, 3, 4, kind);
            view.timecodes.push_back(tc);
        }
    }
}

// Takes over the caller's hold on b, including when a stop is pending and b is just released. The
// queue and last_ are emptied so that no older picture is repeated in place of the new banner.
int CVideoOutputComponent::SetBanner(OutputFrame* b) {
    if (!open_) return -1;
    if (!b) {
        VOUT_LOG(4, "NULL frame in SetBanner!");
        return -2;
    }
    VOUT_LOG(3, "SetBanner");
    plat::LockGuard g(lock_);
    if (stopRequested_) {
        Release(b);
        return 0;
    }
    if (SizeDiffers(b)) {
        const VideoFormat& fmt = b->frame.frameViews[0].buffer.format;
        VOUT_LOG(5, "ERR! Incorrect resolution of input frame! %d!=%d %d!=%d", fmt.width, outputFormat_.width,
                 fmt.height, outputFormat_.height);
    }
    b->frame.state = kFrameBanner;
    lastTimecode_ = -1;
    ReleaseQueued();
    Release(last_);
    last_ = nullptr;
    // Setting the same frame again must not release it, because banner_ would then point at a
    // frame in the free list.
    if (banner_ != b) Release(banner_);
    banner_ = b;
    AddTestData(b->frame);
    VOUT_LOG(3, "SetBanner frame");
    OnFrameQueued();
    return 0;
}

// The stream timestamp playing now, or 0 while no offset has been established.
double CVideoOutputComponent::GetPlayTime() {
    plat::LockGuard g(lock_);
    return streamSynced_ ? GetDeviceTime() + streamShift_ : 0;
}

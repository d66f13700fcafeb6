/*
 * Queues 16-bit sound from a producer and hands it to an output device, which either pulls it or
 * is fed by a push thread in blocks of about 10 ms. Store takes blocks from the free list, fills
 * and stamps them and appends them to the ready list; GetSamples and RemoveFrames drain them and
 * give them back. Two clocks are tied together: outTime_ is the stream time of the oldest queued
 * frame, and streamShift_ turns device time into stream time. The queue is guarded by lock_, which
 * the methods take again while already holding it. The order of calls is OpenOutput, StartOutput,
 * StopOutput, CloseOutput.
 */
#include "encoder/pipeline/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/core/audio_format.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/pipeline/audio_remap.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

#define AOUT_LOG(level, ...) LogPrint(level, AppTimeMs(), "AOUT", __VA_ARGS__)

constexpr size_t kPushThreadStack = 1000000;
// The number of overflows in a row that Store accepts; the next one makes it call OnFrozen. A call
// that stores all its frames sets the count back to 0.
constexpr int kFrozenOverflows = 60;
// Below 100 Hz a 10 ms block holds no frame; above the highest rate the
// sound formats know, the pool would be sized from a value no capture has.
constexpr int kMinRate = 100;
constexpr int kMaxRate = 192000;
// The sound format record carries the channel count in 8 bits.
constexpr int kMaxChannels = 255;

}  // namespace

// The link lives inside the block, so a block can be in one list at a time and must be popped from
// the old list before it is appended here.
void CAudioOutputComponent::List::Append(Block* b) {
    b->next = nullptr;
    if (tail) tail->next = b;
    else head = b;
    tail = b;
    ++count;
}

CAudioOutputComponent::Block* CAudioOutputComponent::List::PopFront() {
    Block* b = head;
    if (!b) return nullptr;
    head = b->next;
    // Without this, the next Append on the emptied list would hang its block behind the one just
    // removed and leave head null.
    if (!head) tail = nullptr;
    b->next = nullptr;
    --count;
    return b;
}

CAudioOutputComponent::CAudioOutputComponent() : clock_(OutputDefaultClock) {}

CAudioOutputComponent::~CAudioOutputComponent() {
    CloseOutput();
    // CloseOutput returns early when nothing is open, yet SetBufferTime may have built a pool by
    // then, so the pool is freed here as well.
    FreeBufferPool();
}

void CAudioOutputComponent::SetClock(MicroClock clock, void* context) {
    clock_ = clock ? clock : OutputDefaultClock;
    clockContext_ = context;
}

// The clock counts microseconds; all times in this class are seconds.
double CAudioOutputComponent::Now() const { return static_cast<double>(clock_(clockContext_)) / 1e6; }

// The lower rate limit keeps rate / 100 at 1 or more, and 2 bytes per sample is required because
// the samples are handled as int16_t throughout.
bool CAudioOutputComponent::UsableFormat(int rate, int channels, int bytes) {
    return rate >= kMinRate && rate <= kMaxRate && channels > 0 && channels <= kMaxChannels && bytes == 2;
}

// Setup runs only on a device that opened; the first non-zero result is returned and makes
// OpenOutput fail.
int CAudioOutputComponent::Open(ProfileSection* settings, int digital, const Format& format) {
    int r = OpenDevice(settings, format.rate, format.channels, format.bytes);
    if (r == 0) r = SetupDevice();
    return r;
}

double CAudioOutputComponent::GetDeviceDelay() {
    return input_.rate > 0 ? static_cast<double>(blockFrames_) / input_.rate : 0;
}

// Paces the push thread by sleeping for one block: 480 frames at 48000 Hz give 10 ms. The division
// truncates, so 110 frames at 11025 Hz give 9 ms.
void CAudioOutputComponent::WaitBlock() {
    if (output_.rate > 0) plat::SleepMs(static_cast<uint32_t>(static_cast<int64_t>(blockFrames_) * 1000 / output_.rate));
}

// Consumes one block as if it had been played, which keeps the queue moving in time without any
// device.
void CAudioOutputComponent::PushBlock() {
    plat::LockGuard g(lock_);
    RemoveFrames(blockFrames_);
}

// Takes the input format unchanged as the output format. A non-zero result would make
// SwitchAudioFormat put the old block sizes back.
int CAudioOutputComponent::SetFormat(int rate, int channels, int bytes) {
    output_ = {rate, channels, bytes};
    return 0;
}

// The device time at which the next frame handed over will be heard: the frames the device still
// holds have to play first.
double CAudioOutputComponent::GetPlayTime() {
    return GetDeviceTime() + (output_.rate > 0 ? static_cast<double>(GetQueuedFrames()) / output_.rate : 0);
}

double CAudioOutputComponent::GetDeviceTime() { return Now() - startTime_; }

// Returns 0 when open and 1 on failure. The mode only affects the log, as the output is PCM in
// each case. Sound is not accepted yet after this call: CloseOutput leaves stopping_ set, and
// Store refuses frames until StartOutput clears it.
int CAudioOutputComponent::OpenOutput(ProfileSection* settings, int rate, int channels, int fpsX1000, int mode,
                                      int bytes, int volume) {
    AOUT_LOG(3, "CAudioOutputComponent::OpenOutput for %ix%i stream %.2ffps Mode #%i Vol:%i", channels, rate,
             fpsX1000 / 1000.0, mode, volume);
    if (mode == 2 && !deviceSupportsDDPlus) {
        AOUT_LOG(4, "Required DD+ Audio Codec not supported by driver or destination device");
        if (deviceSupportsDD) AOUT_LOG(4, "Switch to DD Audio Codec");
    } else if (mode == 1 && !deviceSupportsDD) {
        AOUT_LOG(4, "Required DD Audio Codec not supported by driver or destination device");
    }
    AOUT_LOG(3, "Output mode: %s", "PCM");
    // Checked before CloseOutput, so an unusable request leaves the current output running.
    if (!UsableFormat(rate, channels, bytes)) {
        AOUT_LOG(5, "Unusable audio format Rate: %i Ch: %i BS: %i", rate, channels, bytes);
        return 1;
    }
    CloseOutput();
    {
        plat::LockGuard g(lock_);
        input_ = output_ = {rate, channels, bytes};
        bufferSeconds_ = 0.1;
        // One block is 10 ms of sound, 480 frames at 48000 Hz, and playback starts as soon as that
        // much is queued.
        blockFrames_ = rebufferFrames_ = rate / 100;
        FlushReady();
        rebuffering_ = true;
        synced_ = false;
        insertedFrames_ = handedOut_ = underflowFrames_ = 0;
        inUnderflow_ = inRemoveUnderflow_ = false;
        lateArrivals_ = overflows_ = 0;
        streamShift_ = outTime_ = 0;
        audioOffset = 0;
        meterFrames_ = 0;
        std::memset(meterPeak_, 0, sizeof meterPeak_);
        std::memset(meterLevel_, 0, sizeof meterLevel_);
    }
    if (settings && settings->GetInt("DownmixForce", 0)) AOUT_LOG(3, "Enable Forced Downmix Plug-in");
    if (Open(settings, digitalOutput, input_) != 0) {
        DevClose();
        return 1;
    }
    // The format the device ends up with is checked on its own, because the pool is sized from it
    // and later code divides by its rate.
    if (!UsableFormat(output_.rate, output_.channels, output_.bytes)) {
        AOUT_LOG(5, "Unusable audio format Rate: %i Ch: %i BS: %i", output_.rate, output_.channels, output_.bytes);
        DevClose();
        return 1;
    }
    SetVolume(volume);
    // Built after the device is open, when the output format is known. open_ is set after it
    // because Store and GetSamples go by that flag before they touch blocks.
    ResetBufferPool();
    open_ = true;
    AOUT_LOG(3, "Opened for Inp/Out Ch: %i/%i  Rate: %i/%i  BS: %i/%i", input_.channels, output_.channels,
             input_.rate, output_.rate, input_.bytes, output_.bytes);
    return 0;
}

// The lists hold plain pointers to the blocks, and the blocks point into blockMemory_, so they are
// dropped in that order. Queued sound is lost, and other threads must be kept out by the caller.
void CAudioOutputComponent::FreeBufferPool() {
    free_ = {};
    ready_ = {};
    blocks_.clear();
    blockMemory_.reset();
}

// Throws the queued sound away but keeps the pool. The callers hold lock_.
void CAudioOutputComponent::FlushReady() {
    while (Block* b = ready_.PopFront()) {
        b->buffer.Clear();
        free_.Append(b);
    }
    readyFrames_ = 0;
}

// Rebuilds the pool for the current block size and output format. Queued sound is lost, so
// playback has to go through rebuffering again.
void CAudioOutputComponent::ResetBufferPool() {
    plat::LockGuard g(lock_);
    FreeBufferPool();
    readyFrames_ = 0;
    rebuffering_ = true;
    // Before a format is set there is nothing to size the pool from, and the division below would
    // be by zero.
    if (blockFrames_ <= 0 || FrameBytes() <= 0) return;
    // Room for twice the buffer time plus ten blocks: 0.1 s at 48000 Hz gives 9600 / 480 + 10 = 30
    // blocks.
    const int64_t n = std::lround(bufferSeconds_ * 2 * output_.rate) / blockFrames_ + 10;
    const uint64_t blockBytes = static_cast<uint64_t>(blockFrames_) * static_cast<uint64_t>(FrameBytes());
    blockMemory_.reset(new uint8_t[blockBytes * static_cast<uint64_t>(n)]);
    blocks_.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        blocks_.push_back(std::make_unique<Block>(blockMemory_.get() + i * blockBytes, blockBytes));
        free_.Append(blocks_.back().get());
    }
}

// Times below 0.1 s are raised to 0.1 s. The pool is rebuilt at once, so a call during playback
// drops what is queued.
void CAudioOutputComponent::SetBufferTime(double seconds) {
    bufferSeconds_ = std::max(0.1, seconds);
    ResetBufferPool();
}

// 256 is full volume and 0 is silence. The value is atomic because GetSamples reads it after it
// has released lock_.
void CAudioOutputComponent::SetVolume(int volume) { volume_.store(std::clamp(volume, 0, 256), std::memory_order_relaxed); }

int CAudioOutputComponent::Level(int channel) const {
    return channel >= 0 && channel < kMeterChannels ? meterLevel_[channel] : 0;
}

// Collects the peak of each metered channel over several calls and publishes a level each time a
// tenth of a second has been measured. It works on the input samples, before channels are remapped
// or volume is applied.
void CAudioOutputComponent::MeterLevels(const int16_t* samples, int frames) {
    const int channels = input_.channels;
    const int measured = std::min(channels, kMeterChannels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < measured; ++c)
            meterPeak_[c] = std::max(meterPeak_[c], std::abs(static_cast<int>(samples[f * channels + c])));
    meterFrames_ += frames;
    if (static_cast<int64_t>(meterFrames_) * 10 < input_.rate) return;
    for (int c = 0; c < measured; ++c) {
        int level = 0;
        // A silent channel keeps level 0; the logarithm of a zero peak would be infinite.
        if (meterPeak_[c] > 0) {
            const int db = static_cast<int>(std::trunc(-20 * std::log10(meterPeak_[c] / 32768.0)));
            // Maps 50 dB below full scale to 0 and full scale to 237. A peak of 16384 is 6 dB down
            // and gives 44 * 256 / 54 = 208.
            level = std::clamp(((50 - db) * 256) / 54, 0, 255);
        }
        meterLevel_[c] = static_cast<uint8_t>(level);
        meterPeak_[c] = 0;
    }
    meterFrames_ = 0;
}

// Takes interleaved frames whose first one belongs at the given time in seconds. Returns 0 when
// all were stored, 1 when some were dropped for lack of room, and -1 when the output is not
// running or cannot take the format. A new format is switched to before the frame count is looked
// at, so even an empty call can change it.
int CAudioOutputComponent::PutSamples(int channels, int rate, int bytes, const int16_t* samples, int frames,
                                      double time) {
    if (rate != input_.rate || channels != input_.channels || bytes != input_.bytes) {
        AudioFormat f{};
        f.sampleRate = rate < 0 ? 0u : static_cast<uint32_t>(rate);
        f.channels = static_cast<uint8_t>(std::clamp(channels, 0, 255));
        f.bitsPerSample = static_cast<uint8_t>(std::clamp(bytes * 8, 0, 255));
        // A count that did not survive the clamp, such as 300 becoming 255, must not be mistaken
        // for a format the output could switch to.
        if (channels != f.channels || SwitchAudioFormat(f) != 0) {
            RaiseRestartEvent("Audio settings incompatible with current output", 1);
            return -1;
        }
    }
    if (!samples || frames <= 0) return 0;
    return Store(samples, frames, time);
}

// Going back to rebuffering makes RebufferCheck compute streamShift_ afresh from the oldest frame
// left, so the stream is lined up again with the device.
void CAudioOutputComponent::ForceRebufferOnOverflow() {
    if (!selfSync) return;
    rebuffering_ = true;
    AOUT_LOG(4, "SelfSync mode forces Rebuffer, seems Input rate more than Output");
}

int CAudioOutputComponent::Store(const int16_t* samples, int frames, double t) {
    if (!open_ || stopping_) return -1;
    if (levelMeterOn_) MeterLevels(samples, frames);
    t += audioOffset;
    plat::LockGuard g(lock_);
    // With nothing queued there is no older frame to keep time by, so the stream time restarts at
    // this stamp.
    if (!ready_.head) outTime_ = t;
    lastReceived_ = t;
    lastArrivalMs_ = MonotonicMs();
    lastReceivedFrames_ = frames;

    // Sound too far ahead of the playing position is cut back to one buffer time. With a 0.1 s
    // buffer, outTime_ 10.0 and t 10.2, the limit of 10.15 is passed, e is 0.1 and 4800 frames go
    // at 48000 Hz.
    if (t > outTime_ + 1.5 * bufferSeconds_) {
        const double e = t - (outTime_ + bufferSeconds_);
        RemoveFrames(std::llround(output_.rate * e));
        ++overflows_;
        AOUT_LOG(4, "Audio overflow by %.3fsec, TS: %.3fs OutTime: %.3fs StrSft %.3f +DPT %.3f PT %.3f", e, t,
                 outTime_, streamShift_, GetDeviceTime(), GetPlayTime() + streamShift_);
        ForceRebufferOnOverflow();
    }
    if (!rebuffering_ && synced_) {
        // The stream time the device will have reached when it plays the next frame it gets. A
        // stamp more than 2 ms behind it is counted as late, but the frames are still stored;
        // GetSamples drops what is overdue.
        const double p = GetPlayTime() + streamShift_;
        if (p > t + 0.002) {
            ++lateArrivals_;
            AOUT_LOG(4, "Late1 Audio %i frames at %ims", frames, static_cast<int>((p - t) * 1000));
        }
        if (outTime_ > t + 0.001) AOUT_LOG(4, "Late2 Audio Data at %ims", static_cast<int>((outTime_ - t) * 1000));
    }

    const int frameBytes = FrameBytes();
    int stored = 0;
    while (stored < frames) {
        Block* tail = ready_.tail;
        // A partly filled last block is topped up first. It keeps its own start stamp, so a small
        // jump in t shows only from the next new block on.
        if (!tail || tail->buffer.Capacity() - tail->buffer.Count() < static_cast<uint64_t>(frameBytes)) {
            tail = free_.PopFront();
            if (!tail) break;
            tail->buffer.Clear();
            // A block begun in the middle of the call is stamped by its offset: after 240 stored
            // frames at 48000 Hz it starts at t + 0.005.
            tail->start = t + static_cast<double>(stored) / input_.rate;
            tail->channels = output_.channels;
            tail->bytes = output_.bytes;
            ready_.Append(tail);
        }
        const uint64_t used = tail->buffer.Count();
        const int room = static_cast<int>((tail->buffer.Capacity() - used) / static_cast<uint64_t>(frameBytes));
        const int k = std::min(room, frames - stored);
        // Only the channel layout is converted, so the number of frames stays the same.
        RemapChannels(reinterpret_cast<int16_t*>(tail->buffer.PointerAt(used)), output_.channels,
                      samples + static_cast<int64_t>(stored) * input_.channels, input_.channels,
                      static_cast<size_t>(k));
        tail->buffer.Commit(static_cast<uint64_t>(k) * static_cast<uint64_t>(frameBytes));
        stored += k;
    }
    readyFrames_ += stored;
    // These frames may complete the amount needed to start, so this comes before the device is
    // told about new data.
    RebufferCheck();
    if (!rebuffering_) OnDataAdded(readyFrames_);

    int result = 0;
    // The pool ran out of free blocks; the frames not yet stored are dropped.
    if (stored < frames) {
        if (synced_)
            AOUT_LOG(4, "Audio overflow by %dfr (buff %dfr of %.3fs) TS: %.3fs PlayTime: %.3fs", frames - stored,
                     readyFrames_, bufferSeconds_, t, GetPlayTime());
        ++overflows_;
        ForceRebufferOnOverflow();
        result = 1;
    } else {
        overflows_ = 0;
    }
    if (overflows_ > kFrozenOverflows) {
        AOUT_LOG(5, "Repeated audio error (HW frozen?) EffRate %i", static_cast<int>(GetEffectiveRate()));
        overflows_ = 0;
        OnFrozen();
    }
    return result;
}

// Ends rebuffering once enough is queued and ties the clocks together so that the oldest frame is
// due right after what the device already holds. With a start stamp of 100.0 and a play time of
// 2.5 the shift becomes 97.5, and a request for device time 2.6 then means stream time 100.1.
void CAudioOutputComponent::RebufferCheck() {
    plat::LockGuard g(lock_);
    if (!rebuffering_ || readyFrames_ < rebufferFrames_ || !ready_.head) return;
    outTime_ = ready_.head->start;
    const double play = GetPlayTime();
    streamShift_ = outTime_ - play;
    AOUT_LOG(3, "Rebuff Off %d >= %d BuffTS(%.3f)-DrvTailT(%.3f)=StrSft(%.3f) DrvPT(%.3f)", readyFrames_,
             rebufferFrames_, outTime_, play, streamShift_, GetDeviceTime());
    rebuffering_ = false;
}

// Drops up to n of the oldest frames and returns how many there were. Both the block's start and
// outTime_ move along, so the remaining frames keep their stamps.
int CAudioOutputComponent::RemoveFrames(int64_t n) {
    plat::LockGuard g(lock_);
    if (n <= 0) return 0;
    const int frameBytes = FrameBytes();
    int64_t removed = 0;
    while (removed < n && ready_.head) {
        Block* b = ready_.head;
        const int held = static_cast<int>(b->buffer.Count() / static_cast<uint64_t>(frameBytes));
        const int k = static_cast<int>(std::min<int64_t>(held, n - removed));
        b->buffer.Drop(static_cast<uint64_t>(k) * static_cast<uint64_t>(frameBytes));
        b->start += static_cast<double>(k) / input_.rate;
        outTime_ += static_cast<double>(k) / output_.rate;
        readyFrames_ -= k;
        removed += k;
        if (b->buffer.Count() < static_cast<uint64_t>(frameBytes)) {
            free_.Append(ready_.PopFront());
            // The next block's own stamp replaces the added-up time, so rounding does not pile up
            // and a gap between blocks becomes visible.
            if (ready_.head) outTime_ = ready_.head->start;
        }
    }
    if (removed < n) {
        // Logged on the first shortage of a run only; a removal that is met in full ends the run.
        if (!inRemoveUnderflow_) AOUT_LOG(4, "Remove: Audio underflow by %d Frames", static_cast<int>(n - removed));
        inRemoveUnderflow_ = true;
    } else {
        inRemoveUnderflow_ = false;
    }
    return static_cast<int>(removed);
}

// Copies queued sound for device time d: want is what the device needs, allow is the most it has
// room for. Returns the frames written, which can be fewer than want, or 0 while rebuffering;
// GetSamplesFilled adds the missing silence.
int CAudioOutputComponent::GetSamples(int16_t* buffer, int want, int allow, double d) {
    RebufferCheck();
    if (rebuffering_ || !buffer) return 0;
    want = std::max(want, 0);
    allow = std::max(allow, 0);
    const int channels = output_.channels;
    int written = 0;
    {
        plat::LockGuard g(lock_);
        // Asked again under the lock, because another thread may have flushed the queue or closed
        // the output since the first test.
        if (rebuffering_ || !open_) return 0;
        const double e = streamShift_ + d;
        // An empty queue counts as exactly on time, so neither the dropping nor the silence below
        // is triggered.
        if (readyFrames_ == 0) outTime_ = e;
        if (logLevel >= 2) {
            AOUT_LOG(3, "StrShift %.5f Sync-%s OutTime %.5f Ready:%i Inserted:%i BuffTS:%.5f", streamShift_,
                     synced_ ? "ON" : "OFF", outTime_, readyFrames_, static_cast<int>(insertedFrames_),
                     ready_.head ? ready_.head->start : 0.0);
            AOUT_LOG(3, "Driver requiests TS %.5f (%.5f) from %ifr to %ifr", e, d, want, allow);
            const double play = GetPlayTime();
            const int queued = GetQueuedFrames();
            const double tail = outTime_ + static_cast<double>(readyFrames_) / output_.rate;
            AOUT_LOG(3, "PlayTime %.5f (%.5f) TailLen:%i (%i) TailTime %.5f (%.5f) PlayTime+DrvFrames %.5f", play,
                     play + streamShift_, queued, readyFrames_, tail, tail - streamShift_,
                     play + static_cast<double>(queued) / output_.rate);
        }
        // The queue is behind the device, so overdue frames are skipped. For e 100.05 and outTime_
        // 100.00 that is 2400 frames at 48000 Hz. Differences up to 2 ms are left alone, which
        // avoids constant small corrections.
        if (e > outTime_ + 0.002 && readyFrames_ > 0) {
            const int64_t drop = std::llround((e - outTime_) * output_.rate);
            AOUT_LOG(4, "GetSamples: DrvTS(%.3f)+StrShift(%.3f)=%.3f DataTS %.3f -> Remove %.3fs (%ismp)", d,
                     streamShift_, e, outTime_, e - outTime_, static_cast<int>(drop));
            RemoveFrames(drop);
        }
        // The queued sound belongs to a later moment. An optional request is refused, a gap
        // covering the whole request returns 0, and a shorter gap becomes leading silence: 5 ms at
        // 48000 Hz puts 240 silent frames before the sound.
        if (outTime_ > e + 0.002) {
            if (want < 1) {
                if (logLevel >= 2)
                    AOUT_LOG(3, "GetSamples: Optional future %ifr requested TS %.3f has %.3f, skip request", allow, e,
                             outTime_);
                return 0;
            }
            const int64_t gap = std::llround((outTime_ - e) * output_.rate);
            if (gap >= want || readyFrames_ == 0) {
                insertedFrames_ += gap;
                if (logLevel >= 1)
                    AOUT_LOG(3, "GetSamples: No real %ifr for requested TS %.3f has %.3f, skip request", want, e,
                             outTime_);
                return 0;
            }
            AOUT_LOG(4, "GetSamples: Insert %ifr (req %i max %i) from TS %.3f to TS %.3f (prev %.3f to %.3f)",
                     static_cast<int>(gap), want, allow, e, outTime_, lastRequestStart_, lastRequestEnd_);
            // Silence only up to the room the device gave, never beyond it.
            const int silence = static_cast<int>(std::min<int64_t>(gap, allow));
            std::memset(buffer, 0, static_cast<size_t>(silence) * static_cast<size_t>(channels) * sizeof(int16_t));
            insertedFrames_ += silence;
            written = silence;
        }
        const int frameBytes = FrameBytes();
        // Runs up to allow rather than want, so the device gets extra sound when it has room. A
        // gap between two blocks is not filled here; outTime_ jumps to the next stamp and the
        // following request corrects for it.
        while (written < allow && ready_.head) {
            Block* b = ready_.head;
            const int held = static_cast<int>(b->buffer.Count() / static_cast<uint64_t>(frameBytes));
            const int k = std::min(held, allow - written);
            b->buffer.Read(buffer + static_cast<int64_t>(written) * channels,
                           static_cast<uint64_t>(k) * static_cast<uint64_t>(frameBytes));
            readyFrames_ -= k;
            b->start += static_cast<double>(k) / input_.rate;
            outTime_ += static_cast<double>(k) / output_.rate;
            written += k;
            if (b->buffer.Count() < static_cast<uint64_t>(frameBytes)) {
                free_.Append(ready_.PopFront());
                if (ready_.head) {
                    if (logLevel >= 2 && std::fabs(ready_.head->start - outTime_) > 0.0011)
                        AOUT_LOG(6, "Switch OutTime %.5f -> %.5f (d=%.5f)", outTime_, ready_.head->start,
                                 ready_.head->start - outTime_);
                    outTime_ = ready_.head->start;
                }
            }
        }
        handedOut_ += written;
        lastRequestStart_ = e;
        lastRequestEnd_ = e + static_cast<double>(want) / output_.rate;
        if (written < want) {
            if (!inUnderflow_) {
                // Only the first short request of a run adds to the count; the run ends when a
                // request is met in full.
                underflowFrames_ += want - written;
                AOUT_LOG(4,
                         "GetSamples: Audio underflow %d Frames : Ready %d : Ch:%ii/%io : DrvReqTS: %.3f-%.3f : "
                         "LastRcvdTS %.3f-%.3f ago %ums",
                         want - written, readyFrames_, input_.channels, output_.channels, lastRequestStart_,
                         lastRequestEnd_, lastReceived_,
                         lastReceived_ + static_cast<double>(lastReceivedFrames_) / input_.rate,
                         static_cast<unsigned>(MonotonicMs() - lastArrivalMs_));
            }
            inUnderflow_ = true;
            if (selfSync) {
                rebuffering_ = true;
                AOUT_LOG(4, "SelfSync mode forces Rebuffer, seems Input rate less than Output");
            }
        } else {
            inUnderflow_ = false;
        }
    }
    const int volume = volume_.load(std::memory_order_relaxed);
    if (volume != 256 && !HasDeviceVolume()) {
        const int64_t n = static_cast<int64_t>(written) * channels;
        // Scales with 256 as one: at volume 128 a sample of 1000 becomes 500. This is skipped when
        // the device applies the volume itself.
        for (int64_t i = 0; i < n; ++i) buffer[i] = static_cast<int16_t>((buffer[i] * volume) >> 8);
    }
    return written;
}

// For a caller that must not wait. If another thread holds lock_ the buffer gets want frames of
// silence and the result is -1. Otherwise the lock is held over the whole fill, while the inner
// calls enter it again.
int CAudioOutputComponent::GetSamplesFilledNoWait(int16_t* buffer, int want, int allow, double d) {
    if (!lock_.TryEnter()) {
        if (buffer && want > 0)
            std::memset(buffer, 0, static_cast<size_t>(want) * static_cast<size_t>(output_.channels) * sizeof(int16_t));
        return -1;
    }
    const int got = GetSamplesFilled(buffer, want, allow, d);
    lock_.Leave();
    return got;
}

// Gives the device the full number of frames it wants by padding with silence after the real
// sound. The padding counts as handed out, so it is part of the effective rate.
int CAudioOutputComponent::GetSamplesFilled(int16_t* buffer, int want, int allow, double d) {
    if (!buffer || want <= 0) return std::max(want, 0);
    const int got = GetSamples(buffer, want, allow, d);
    if (got < want) {
        std::memset(buffer + static_cast<int64_t>(got) * output_.channels, 0,
                    static_cast<size_t>(want - got) * static_cast<size_t>(output_.channels) * sizeof(int16_t));
        plat::LockGuard g(lock_);
        handedOut_ += want - got;
        // After a partial fill the stream time has to move past the silence too. When nothing was
        // delivered, outTime_ stays where it is, because any queued sound is still to come.
        if (got > 0) {
            insertedFrames_ += want - got;
            outTime_ += static_cast<double>(want - got) / output_.rate;
        }
    }
    return want;
}

void CAudioOutputComponent::PlaySync(double v) {
    if (rebuffering_) return;
    const double x = v - (GetDeviceTime() + streamShift_);
    if (std::fabs(x) > 0.001) AOUT_LOG(4, "PlaySync StrShift at %+.3fs -> %.3fs", x, x + streamShift_);
    plat::LockGuard g(lock_);
    streamShift_ += x;
    synced_ = true;
    if (x - 0.002 > 0) RemoveFrames(std::llround(output_.rate * (x - 0.002)));
}

// Moves a running output to another input format. Returns 0 on success or when nothing changes;
// otherwise input_ keeps the old format.
int CAudioOutputComponent::SwitchAudioFormat(const AudioFormat& format) {
    const int rate = static_cast<int>(std::min<uint32_t>(format.sampleRate, 1u << 30));
    const int channels = format.channels;
    // Bits are rounded up to whole bytes, so 12 bits count as 2 bytes; 8 bits count as 1 and are
    // refused below.
    const int bytes = (format.bitsPerSample + 7) / 8;
    if (rate == input_.rate && channels == input_.channels && bytes == input_.bytes) return 0;
    AOUT_LOG(4, "Incomatible audio stream (RL%i->%i, Ch:%i->%i, BW:%i->%i, try switch", input_.rate, rate,
             input_.channels, channels, input_.bytes, bytes);
    if (!UsableFormat(rate, channels, bytes)) {
        AOUT_LOG(5, "Unusable audio format Rate: %i Ch: %i BS: %i", rate, channels, bytes);
        return -1;
    }
    plat::LockGuard g(lock_);
    // Queued frames have the old layout and cannot be played in the new one. They go before the
    // device is asked, so a refused switch loses them too.
    FlushReady();
    rebuffering_ = true;
    // The blocks are sized from the output format and hold 10 ms of the
    // input, unless the device's switch sizes them its own way: both follow
    // the new format.
    const int oldBlock = blockFrames_, oldRebuffer = rebufferFrames_;
    blockFrames_ = rebufferFrames_ = rate / 100;
    const int r = SetFormat(rate, channels, bytes);
    if (r == 0 && !UsableFormat(output_.rate, output_.channels, output_.bytes)) {
        blockFrames_ = oldBlock;
        rebufferFrames_ = oldRebuffer;
        return -1;
    }
    if (r != 0) {
        blockFrames_ = oldBlock;
        rebufferFrames_ = oldRebuffer;
        return r;
    }
    // Set only after the device agreed, since PutSamples compares incoming sound with it to decide
    // whether a switch is needed.
    input_ = {rate, channels, bytes};
    if (open_) ResetBufferPool();
    return 0;
}

// Late arrivals count calls, underflow counts frames. Both read as zero while rebuffering or
// before the first PlaySync, but a reset clears the counters even then.
CAudioOutputComponent::LateStats CAudioOutputComponent::GetLateStats(bool reset) {
    plat::LockGuard g(lock_);
    LateStats s;
    if (!rebuffering_ && synced_) s = {lateArrivals_, underflowFrames_};
    if (reset) {
        lateArrivals_ = 0;
        underflowFrames_ = 0;
    }
    return s;
}

// Frames handed out per second of clock time since the start, inserted silence included; 0 when no
// time has passed.
double CAudioOutputComponent::GetEffectiveRate() {
    const double elapsed = Now() - startTime_;
    return elapsed > 0 ? static_cast<double>(handedOut_) / elapsed : 0;
}

// Needs an open output, otherwise returns -1. Clearing stopping_ is what lets Store accept sound.
// A pulling device is started on the calling thread; for others the push thread starts it.
int CAudioOutputComponent::StartOutput() {
    if (!open_) return -1;
    stopping_ = false;
    if (CanPull()) {
        AOUT_LOG(3, "The device can pull, just Start");
        startTime_ = Now();
        return StartDevice(startTime_);
    }
    AOUT_LOG(3, "Create AudioOut thread");
    pushThread_ = plat::ThreadStartWithStack(PushThread, this, kPushThreadStack);
    return pushThread_ ? 0 : -1;
}

void* CAudioOutputComponent::PushThread(void* self) {
    auto* c = static_cast<CAudioOutputComponent*>(self);
    if (!plat::SetCurrentThreadPriority(plat::ThreadPriority::TimeCritical))
        AOUT_LOG(4, "Audio out thread runs at normal priority: no privilege to raise it");
    AOUT_LOG(3, "Audio out thread started");
    // The time base is taken just before the device starts, so thread start-up does not count as
    // device time.
    c->startTime_ = c->Now();
    c->StartDevice(c->startTime_);
    while (!c->stopping_) {
        c->WaitBlock();
        // A stop may have been requested during the wait, and then no further block is handed
        // over.
        if (!c->stopping_) c->PushBlock();
    }
    c->StopDevice();
    AOUT_LOG(3, "Audio-out thread completed");
    return nullptr;
}

// Returns once the thread has ended, renewing the stop flag before each 50 ms wait. It must not be
// called with lock_ held: PushBlock takes that lock, and the thread could then never finish.
void CAudioOutputComponent::EndPushThread() {
    if (!pushThread_) return;
    do stopping_ = true;
    while (!plat::ThreadJoinTimed(pushThread_, 50));
    pushThread_ = nullptr;
}

// Leaves the output open and the queue in place, so StartOutput can follow without another
// OpenOutput.
void CAudioOutputComponent::StopOutput() {
    if (!open_) return;
    if (CanPull()) {
        stopping_ = true;
        StopDevice();
        return;
    }
    EndPushThread();
}

void CAudioOutputComponent::CloseOutput() {
    // Set even when nothing is open, so that Store refuses sound until the next StartOutput.
    stopping_ = true;
    if (!open_) return;
    AOUT_LOG(3, "CloseOutput");
    // The push thread uses both the device and the queued blocks, so it has to end before either
    // is released.
    EndPushThread();
    DevClose();
    open_ = false;
    plat::LockGuard g(lock_);
    FreeBufferPool();
}

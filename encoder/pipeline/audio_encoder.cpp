/*
 * Turns 16-bit capture sound into coded packets on a worker thread. PutSamples cuts the sound into
 * codec-sized blocks; each block goes from the free list to the ready list, is encoded by TaskStep
 * once its time lies before the release time, and returns to the free list. AddFrame gathers the
 * coded frames and SendStaging stamps them and hands them to the sender. The lists, format and
 * times are shared under one lock, which the worker leaves while it encodes and sends.
 * SetTimeOffset has to follow every Open, since nothing is encoded without it.
 */
#include "encoder/pipeline/audio_encoder.h"

#include <gsm/gsm.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/pipeline/aac_adapter.h"
#include "encoder/pipeline/audio_remap.h"
#include "encoder/pipeline/encoder_driver_api.h"

// Number of the last point the worker passed, for example 21 before a block is encoded, 22 after
// it, 50 when a packet is sent and 9 once the thread has finished.
std::atomic<int> AET{0};

namespace {

#define AENC_LOG(level, ...) LogPrint(level, AppTimeMs(), "AENC", __VA_ARGS__)

constexpr size_t kStagingBytes = 1048576;
constexpr int kMaxChannels = 16;
constexpr int kSpeexMaxFrames = 249;     // a Speex buffer holds at most 250 frames
// Upper limit given to speex_bits_write, and the headroom Open adds to the frame buffer.
constexpr int kSpeexFrameBytes = 200;
constexpr int kGsmFrameBytes = 33;
// The worker's wait for work; the wall-clock gate is checked this often.
constexpr uint32_t kIdleWaitMs = 10;

void SetAet(int v) { AET.store(v, std::memory_order_relaxed); }

// Zero when there is no profile or no such key; callers treat anything below 1 as not set.
int AacCustomKbps() {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt("AAC_custom", 0) : 0;
}

long Clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Channels the AAC stream codes: at most 16, and even above one.
int AacChannels(int channels) {
    // The cap comes first, then the lowest bit is cleared: 3 channels become 2, 7 become 6, and 1
    // stays 1.
    if (channels > kMaxChannels) channels = kMaxChannels;
    if (channels > 1) channels &= ~1;
    return channels;
}

// Bits per second for one channel. A custom rate wins over the target; otherwise the sound gets 5%
// of the target, or 2% in low-rate mode, shared by the channels and clamped. With a target of 5000
// and 2 channels that is 5000 * 5120 / 100 / 2 = 128000, or 51200 in low-rate mode; a target of
// 1000 gives 25600, which is raised to 64000.
long AacRatePerChannel(int targetKbps, int channels, bool lowRate) {
    const int k = AacCustomKbps();
    if (k >= 1) return Clamp(static_cast<long>(k) * 1024, 15000, 256000);
    if (channels <= 0) return 0;
    if (lowRate) return Clamp(static_cast<long>(targetKbps) * 2048 / 100 / channels, 15000, 64000);
    return Clamp(static_cast<long>(targetKbps) * 5120 / 100 / channels, 64000, 256000);
}

// Blocks per second times the 33 bytes each one codes to: 8000 Hz in blocks of 160 is 50 blocks,
// so 13200 bit/s. 32000 Hz in blocks of 640 gives the same.
int GsmBitrate(unsigned rate, size_t samplesPerFrame) {
    return static_cast<int>(static_cast<double>(rate) / static_cast<double>(samplesPerFrame) * 33.0 * 8.0);
}

// Samples of delay AAC adds between a block's input and its frame's stamp:
// one frame of look-ahead plus the encoder's priming samples (checked
// against the opened encoder in the tests).
constexpr int kAacDelaySamples = 2048;

double DefaultClock(void*) { return TimeSeconds(); }

int DefaultSender(const uint8_t* bytes, int length, int kind, uint32_t stamp, void*) {
    return SendAudioData(bytes, length, kind, stamp);
}

// Quarters the sample rate by averaging groups of four, so the input must hold four times outCount
// samples. The sum is formed as int and cannot overflow; the division drops the fraction, so 10,
// 11, 12, 14 give 11.
void Average4(const int16_t* in, int16_t* out, size_t outCount) {
    for (size_t i = 0; i < outCount; ++i)
        out[i] = static_cast<int16_t>((in[4 * i] + in[4 * i + 1] + in[4 * i + 2] + in[4 * i + 3]) / 4);
}

}  // namespace

// Works out the bit rate from the format alone, without opening a codec. AAC and GSM use the same
// helpers as OpenCodec, so a change to the rate rules there belongs in those helpers.
int AudioStreamBitrate(const AudioFormat& f, int targetKbps) {
    if (f.channels == 0) return 0;
    switch (f.codecKind) {
        case kAudioAac: {
            const int ch = AacChannels(f.channels);
            return static_cast<int>(ch * AacRatePerChannel(targetKbps, ch, f.lowRate != 0));
        }
        case kAudioGsm: return GsmBitrate(f.sampleRate, f.lowRate ? 640 : 160);
        case kAudioSpeex: return f.lowRate ? 12000 : 37000;
        case kAudioPcm: return static_cast<int>(f.channels * f.sampleRate * 16u);
        default: return 0;
    }
}

// Nominal delay in seconds, 2048 / 48000 = 0.043 at 48 kHz. A format without channels or a rate
// gives 0, which also avoids dividing by zero.
double AudioCodecDelay(const AudioFormat& f) {
    return f.codecKind == kAudioAac && f.channels && f.sampleRate ? double(kAacDelaySamples) / f.sampleRate : 0.0;
}

class AudioEncoder::Worker : public CaptureTask {
public:
    explicit Worker(AudioEncoder* owner) : owner_(owner) {}
    // The thread has to end here: once the base destructor runs, the overrides below can no longer
    // be reached.
    ~Worker() override { Stop(plat::kInfinite); }
    int TaskInit() override {
        AENC_LOG(3, "Audio encoding thread runned");
        return 0;
    }
    int TaskStep() override { return owner_->TaskStep(); }
    int TaskFinish(int last) override {
        // Lets go anyone still waiting for idle, since no further step will signal it.
        owner_->idle_.Set();
        AENC_LOG(3, "Audio encoding thread stopped.");
        SetAet(9);
        return last;
    }

private:
    AudioEncoder* owner_;
};

// A ring of block numbers. Its capacity is the number of blocks and a block sits in one list at a
// time, so Push needs no check for a full ring. Pop and Front need a list that is not empty; after
// Reset(0) even the modulo would divide by zero.
void AudioEncoder::BlockList::Reset(size_t capacity) {
    slots.assign(capacity, 0);
    head = count = 0;
}

void AudioEncoder::BlockList::Push(int block) {
    slots[(head + count) % slots.size()] = block;
    ++count;
}

int AudioEncoder::BlockList::Pop() {
    const int b = slots[head];
    head = (head + 1) % slots.size();
    --count;
    return b;
}

AudioEncoder::AudioEncoder() : sender_(&DefaultSender), clock_(&DefaultClock) {
    // The extra byte in front is kept for the header that SendStaging puts before Speex and PCM
    // data.
    staging_.assign(kStagingBytes + 1, 0);
}

// Close only halts the worker so that a later Open can reuse it. Here the thread is woken and
// ended while the events and lists it uses still exist.
AudioEncoder::~AudioEncoder() {
    Close();
    if (worker_) {
        work_.Set();
        worker_->Stop(plat::kInfinite);
        worker_.reset();
    }
    AENC_LOG(3, "AudioEncoder Exit done.");
}

// Null brings back the default sender. The worker reads both fields without the lock, so change
// them only while it is not encoding.
void AudioEncoder::SetSender(Sender sender, void* context) {
    sender_ = sender ? sender : &DefaultSender;
    senderContext_ = context;
}

void AudioEncoder::SetClock(Clock clock, void* context) {
    clock_ = clock ? clock : &DefaultClock;
    clockContext_ = context;
}

double AudioEncoder::Now() { return clock_(clockContext_); }

// Capture threads ask while the encoder thread opens: the format is read
// and written under the lock.
int AudioEncoder::GetCodecKind() {
    plat::LockGuard g(lock_);
    return format_.codecKind;
}
const char* AudioEncoder::GetCodecName() { return AudioCodecName(GetCodecKind()); }
int AudioEncoder::GetChannels() {
    plat::LockGuard g(lock_);
    return format_.channels;
}
unsigned AudioEncoder::GetSampleRate() {
    plat::LockGuard g(lock_);
    return format_.sampleRate;
}
int AudioEncoder::GetBitrate() {
    plat::LockGuard g(lock_);
    return bitrate_;
}

// Counted per channel. A partly filled block is included, and a block being encoded counts until
// it is finished.
uint64_t AudioEncoder::GetBufferedSamples() {
    plat::LockGuard g(lock_);
    return bufferedSamples_;
}

// Time of the oldest sample held: the first ready block, else the block being filled, else 0.
double AudioEncoder::GetHeadTime() {
    plat::LockGuard g(lock_);
    if (!ready_.Empty()) return blocks_[static_cast<size_t>(ready_.Front())].time;
    if (!free_.Empty() && blocks_[static_cast<size_t>(free_.Front())].fill) return blocks_[static_cast<size_t>(free_.Front())].time;
    return 0;
}

double AudioEncoder::GetReleaseTime() {
    plat::LockGuard g(lock_);
    return releaseTime_;
}

// The exchange reads and clears in one step, so time the worker adds in between is not lost.
uint32_t AudioEncoder::GetBusyMs(bool reset) { return reset ? busyMs_.exchange(0) : busyMs_.load(); }

// Until this is called the worker leaves ready blocks where they are, because their stamps could
// not be worked out. Open clears the flag again.
void AudioEncoder::SetTimeOffset(double seconds) {
    plat::LockGuard g(lock_);
    timeOffset_ = seconds;
    offsetSet_ = true;
}

// Call with lock_ held. The release time only moves forward and follows the clock, so blocks go
// out 0.1 s before they reach the buffer's length: with a 2 s buffer at time 10, blocks from
// before 8.1 are due.
void AudioEncoder::WakeCheckLocked() {
    releaseTime_ = std::max(releaseTime_, Now() - bufferSeconds_ + 0.1);
    if (offsetSet_ && active_.load() && !ready_.Empty() &&
        blocks_[static_cast<size_t>(ready_.Front())].time < releaseTime_) {
        // Idle is cleared before the worker is woken; the other way round, this could wipe out the
        // idle signal of a worker that had already finished.
        idle_.Reset();
        work_.Set();
    }
}

// Returns the samples per channel it took, which is less than count when the free blocks run out.
// Only 16-bit input is accepted; the channels are remapped to those the codec uses.
size_t AudioEncoder::PutSamples(const int16_t* samples, int sourceChannels, int bytesPerSample, size_t count,
                                double time) {
    if (!active_.load() || !samples || sourceChannels <= 0 || bytesPerSample != 2 || count == 0) return 0;
    plat::LockGuard g(lock_);
    // Checked again under the lock, because Close clears the flag under it and drops the blocks
    // afterwards.
    if (!active_.load()) return 0;
    const int channels = format_.channels;
    size_t taken = 0;
    while (taken < count && !free_.Empty()) {
        Block& b = blocks_[static_cast<size_t>(free_.Front())];
        // A block is dated by its first sample, even when it starts in the middle of the input:
        // 480 samples in at 48000 Hz adds 0.01 s. A block carried over from the last call keeps
        // its time.
        if (b.fill == 0) b.time = time + static_cast<double>(taken) / format_.sampleRate;
        const size_t n = std::min(samplesPerFrame_ - b.fill, count - taken);
        RemapChannels(b.samples + b.fill * static_cast<size_t>(channels), channels,
                      samples + taken * static_cast<size_t>(sourceChannels), sourceChannels, n);
        b.fill += n;
        taken += n;
        bufferedSamples_ += n;
        // A block that is not yet full stays at the front of the free list, where the next call
        // goes on filling it. The worker returns blocks at the back, so it does not disturb this
        // one.
        if (b.fill == samplesPerFrame_) ready_.Push(free_.Pop());
    }
    WakeCheckLocked();
    return taken;
}

void AudioEncoder::SetReleaseTime(double t) {
    if (!active_.load()) return;
    plat::LockGuard g(lock_);
    if (t > releaseTime_) {
        releaseTime_ = t;
        WakeCheckLocked();
    }
}

// Waits in slices of 10 ms so that it also ends when the encoder is closed or the worker is asked
// to stop.
void AudioEncoder::WaitIdle() {
    while (active_.load() && worker_ && !worker_->stopRequest.load() && idle_.Wait(10) != plat::kWaitObject0) {
    }
}

// Opens the codec for format_ and sets the block size, bit rate and delay; Open calls it under
// lock_. Returns 0 on success, a negative number when the encoder cannot be created, and 1 for a
// format or setting that is refused. It may leave a codec half set up, which Open then releases.
int AudioEncoder::OpenCodec(int targetKbps, int packetSize) {
    const unsigned rate = format_.sampleRate;
    const bool low = format_.lowRate != 0;
    codecDelay_ = 0;
    switch (format_.codecKind) {
        case kAudioGsm: {
            gsm_ = gsm_create();
            AENC_LOG(3, "GSM audio encoder.. %s", gsm_ ? "OK" : "FAIL");
            if (!gsm_) return -2;
            format_.channels = 1;
            // Low-rate blocks hold four times the samples, which EncodeBlock averages down to the
            // 160 that GSM codes.
            samplesPerFrame_ = low ? 640 : 160;
            bitrate_ = GsmBitrate(rate, samplesPerFrame_);
            AENC_LOG(3, "GSM bitrate %iKbps", bitrate_ / 1000);
            return 0;
        }
        case kAudioSpeex: {
            format_.channels = 1;
            speex_ = speex_encoder_init(&speex_nb_mode);
            AENC_LOG(3, "SPX audio encoder.. %s", speex_ ? "OK" : "FAIL");
            if (!speex_) return -4;
            auto* bits = new SpeexBits;
            speex_bits_init(bits);
            speexBits_ = bits;
            // Speex is fed at a quarter of the input rate: 32000 Hz is coded as 8000, and one
            // frame of 160 takes a block of 640 input samples.
            int off = 0, quality = low ? 4 : 10, complexity = 10, sampling = static_cast<int>(rate / 4), frame = 160;
            speex_encoder_ctl(speex_, SPEEX_SET_VBR, &off);
            speex_encoder_ctl(speex_, SPEEX_SET_QUALITY, &quality);
            bitrate_ = low ? 12000 : 37000;
            AENC_LOG(3, "Speex quality selected: %d (%ikbps)", quality, bitrate_ / 1000);
            speex_encoder_ctl(speex_, SPEEX_SET_COMPLEXITY, &complexity);
            AENC_LOG(3, "Speex complexity selected: %d", complexity);
            speex_encoder_ctl(speex_, SPEEX_SET_SAMPLING_RATE, &sampling);
            AENC_LOG(3, "Speex sample rate selected: %d", sampling);
            int reported = 0;
            speex_encoder_ctl(speex_, SPEEX_GET_BITRATE, &reported);
            AENC_LOG(3, "Speex bitrate = %dbps", reported);
            speex_encoder_ctl(speex_, SPEEX_GET_FRAME_SIZE, &frame);
            samplesPerFrame_ = static_cast<size_t>(frame) * 4;
            return 0;
        }
        case kAudioPcm: {
            if (format_.channels > kMaxChannels) format_.channels = kMaxChannels;
            // One byte of the packet is left for the channel header. With a packet size of 1400
            // and stereo, 1399 / 4 gives 349 samples, or 1396 bytes plus the header.
            const int per = packetSize - 1;
            samplesPerFrame_ = per > 0 ? static_cast<size_t>(per) / (format_.channels * 2u) : 0;
            // A packet too small for one sample still gets a block of one, since Open divides by
            // this value.
            if (samplesPerFrame_ == 0) samplesPerFrame_ = 1;
            bitrate_ = static_cast<int>(format_.channels * rate * 16u);
            AENC_LOG(3, "Uncompressed PCM audio %hhd channels, %lusmp per frame, %iKbps",
                     static_cast<signed char>(format_.channels), static_cast<unsigned long>(samplesPerFrame_),
                     bitrate_ / 1000);
            return 0;
        }
        case kAudioAac: {
            format_.channels = static_cast<uint8_t>(AacChannels(format_.channels));
            const int ch = format_.channels;
            const long perChannel = AacRatePerChannel(targetKbps, ch, low);
            if (AacCustomKbps() >= 1) AENC_LOG(3, "AAC_custom bitrate per channel=%i Kbps", AacCustomKbps() * 1024 / 1000);
            unsigned long input = 0, maxOut = 0;
            aac_ = AacOpen(rate, static_cast<unsigned>(ch), &input, &maxOut);
            AacConfig config;
            config.bitRatePerChannel = static_cast<unsigned long>(perChannel);
            config.bandwidth = rate / 2;
            // Low-rate mode narrows the band along with the bit rate: 48000 Hz at 32000 bit/s
            // gives 12000 Hz, and from 64000 bit/s up half the sample rate applies. The product
            // needs 64 bits, as a custom rate of 256000 at 48000 Hz overflows 32.
            if (low) config.bandwidth = std::min<unsigned>(rate / 2, static_cast<unsigned>(uint64_t(rate) * perChannel / 128000));
            // A configuration the encoder refuses is a settings error the
            // core retries; only an encoder that cannot exist is fatal.
            const bool configured = aac_ && AacConfigure(aac_, config);
            // AacOpen counts the samples of all channels together, while blocks are measured per
            // channel.
            samplesPerFrame_ = ch ? input / static_cast<unsigned long>(ch) : 0;
            AENC_LOG(3, "AAC audio encoder %hhd channels x%i(%lu spc) max sz %lu.. %s", static_cast<signed char>(ch),
                     static_cast<int>(rate), static_cast<unsigned long>(samplesPerFrame_), maxOut,
                     configured ? "OK" : "FAIL");
            if (!aac_) return -3;
            if (!configured) {
                AacClose(aac_);
                aac_ = nullptr;
                format_.channels = 0;
                return 1;
            }
            bitrate_ = static_cast<int>(ch * perChannel);
            AENC_LOG(3, "AAC Bitrate Full %iKbps PerChan=%luKbps Band %uKHz", bitrate_ / 1000,
                     static_cast<unsigned long>(perChannel / 1000), config.bandwidth / 1000);
            codecDelay_ = static_cast<double>(AacDelaySamples(aac_)) / rate;
            frameOut_.assign(static_cast<size_t>(ch) * 768 + 1024, 0);
            return 0;
        }
        default:
            AENC_LOG(5, "Incorrect AudioCodecType: %d\n", format_.codecKind);
            format_.channels = 0;
            bitrate_ = 0;
            return 1;
    }
}

// Starts a new stream, closing a running one first. Returns OpenCodec's result; a format with no
// channels is a valid silent mode that returns 0 and leaves the encoder inactive.
int AudioEncoder::Open(const AudioFormat& format, double bufferSeconds, int targetKbps, int packetSize) {
    if (active_.load()) Close();
    // The worker is halted now; it waits for this lock when it runs again.
    plat::LockGuard g(lock_);
    format_ = format;
    bufferedSamples_ = 0;
    offsetSet_ = false;
    releaseTime_ = Now();
    bufferSeconds_ = bufferSeconds;
    // Close leaves work_ signalled to wake the worker, so the events are put back before the
    // worker runs again.
    idle_.Set();
    work_.Reset();
    bitrate_ = 0;
    if (format_.channels == 0) {
        AENC_LOG(3, "No audio mode");
        return 0;
    }
    if (format_.sampleRate == 0) {
        AENC_LOG(5, "Incorrect AudioCodecType: %d\n", format_.codecKind);
        format_.channels = 0;
        return 1;
    }
    const int rc = OpenCodec(targetKbps, packetSize);
    if (rc != 0) {
        ReleaseCodec();
        if (rc < 0) format_.channels = 0;
        return rc;
    }
    // Makes room for at least one uncompressed block plus 200 bytes. Stereo AAC grows from 2560 to
    // 1024 * 2 * 2 + 200 = 4296 bytes.
    if (frameOut_.size() < samplesPerFrame_ * format_.channels * 2u + kSpeexFrameBytes)
        frameOut_.assign(samplesPerFrame_ * format_.channels * 2u + kSpeexFrameBytes, 0);

    packetKind_ = AudioKindByte(format_.codecKind, format_.sampleRate, format_.lowRate);
    // Never 0, or the loop in SendStaging would not advance.
    chunkSize_ = packetSize > 0 ? static_cast<size_t>(packetSize) : 1;
    used_ = 0;
    frames_ = 0;
    stagingSamples_ = 0;
    // Gives the new stream's first packet its allowance for priming and frees it from the last
    // stream's stamp.
    stampSent_ = false;
    {
        const uint64_t perBuffer = static_cast<uint64_t>(std::llround(format_.sampleRate * bufferSeconds_));
        // Ten blocks more than the buffer's length: 2 s at 48000 Hz in blocks of 1024 is 93 + 10 =
        // 103.
        const size_t count = static_cast<size_t>(perBuffer / samplesPerFrame_) + 10;
        sampleStore_.assign(count * samplesPerFrame_ * format_.channels, 0);
        blocks_.assign(count, Block{nullptr, 0, 0});
        free_.Reset(count);
        ready_.Reset(count);
        for (size_t i = 0; i < count; ++i) {
            // The blocks point into one shared store, so it must not be resized while they are in
            // use.
            blocks_[i].samples = sampleStore_.data() + i * samplesPerFrame_ * format_.channels;
            free_.Push(static_cast<int>(i));
        }
    }
    if (!worker_) worker_ = std::make_unique<Worker>(this);
    if (!worker_->running.load()) worker_->Create(1, 4u << 20, 1);
    worker_->Run();
    // Set after the lists are ready. It stays false when the thread does not run, and PutSamples
    // then takes nothing.
    active_.store(worker_->running.load() != 0);
    const double frameTime = static_cast<double>(samplesPerFrame_) / format_.sampleRate;
    AENC_LOG(3, "inputSamp %lu CodecFrameTime %2.3fs CodecLatency %2.3fs", static_cast<unsigned long>(samplesPerFrame_),
             frameTime, codecDelay_);
    return 0;
}

// Each handle is cleared after its release, so a second call does nothing. The Speex bit buffer
// needs both its own destroy call and the delete that matches its new.
void AudioEncoder::ReleaseCodec() {
    if (gsm_) gsm_destroy(static_cast<gsm>(gsm_));
    gsm_ = nullptr;
    if (aac_) AacClose(aac_);
    aac_ = nullptr;
    if (speex_) speex_encoder_destroy(speex_);
    speex_ = nullptr;
    if (speexBits_) {
        speex_bits_destroy(static_cast<SpeexBits*>(speexBits_));
        delete static_cast<SpeexBits*>(speexBits_);
    }
    speexBits_ = nullptr;
}

// Stops input, lets the worker finish its step, then frees the codec and drops the blocks not yet
// encoded. The lock is not held during the wait, because the worker needs it to complete a block.
// The format stays readable afterwards.
void AudioEncoder::Close() {
    {
        plat::LockGuard g(lock_);
        active_.store(false);
    }
    if (worker_ && worker_->running.load()) {
        while (worker_->busy.load() && idle_.Wait(100) != plat::kWaitObject0) AENC_LOG(3, "Thread Wait");
        worker_->Halt();
        work_.Set();
    }
    ReleaseCodec();
    plat::LockGuard g(lock_);
    free_.Reset(0);
    ready_.Reset(0);
    blocks_.clear();
    sampleStore_.clear();
    bufferedSamples_ = 0;
}

// Returns the bytes written, 0 when AAC has no frame to give yet, or a negative number on failure.
// Runs without the lock: PutSamples writes only to free blocks, and this one is still on the ready
// list.
int AudioEncoder::EncodeBlock(Block& b, uint8_t* out, size_t room) {
    switch (format_.codecKind) {
        case kAudioGsm: {
            gsm_signal in[160];
            if (samplesPerFrame_ == 640) Average4(b.samples, in, 160);
            else std::memcpy(in, b.samples, sizeof in);
            gsm_encode(static_cast<gsm>(gsm_), in, out);
            return kGsmFrameBytes;
        }
        case kAudioAac: return AacEncode(aac_, b.samples, samplesPerFrame_ * format_.channels, out, room);
        case kAudioSpeex: {
            spx_int16_t in[160];
            Average4(b.samples, in, 160);
            auto* bits = static_cast<SpeexBits*>(speexBits_);
            speex_bits_reset(bits);
            speex_encode_int(speex_, in, bits);
            return speex_bits_write(bits, reinterpret_cast<char*>(out), kSpeexFrameBytes);
        }
        case kAudioPcm: {
            const size_t bytes = samplesPerFrame_ * format_.channels * 2u;
            if (bytes > room) return -1;
            std::memcpy(out, b.samples, bytes);
            return static_cast<int>(bytes);
        }
        default: return -1;
    }
}

// Packs frames up to a packet's size and sends early when waiting would add delay.
void AudioEncoder::AddFrame(const uint8_t* frame, int length, double blockTime) {
    uint8_t* data = staging_.data() + 1;
    const size_t len = static_cast<size_t>(length);
    // Equality counts as full, which leaves a byte for the header: with 600 bytes staged and a
    // packet size of 1400, a frame of 800 sends the 600 first.
    if (used_ > 0 && used_ + len >= chunkSize_) SendStaging();
    // The packet carries the time of its first frame.
    if (used_ == 0) stagingTime_ = blockTime;
    std::memcpy(data + used_, frame, len);
    used_ += len;
    ++frames_;
    stagingSamples_ += samplesPerFrame_;
    // Sends at half a packet, at half the buffer's duration, when staging could run out of room,
    // or at 250 Speex frames, whose count has to fit in one byte.
    if (used_ + chunkSize_ > kStagingBytes || used_ >= chunkSize_ / 2 ||
        static_cast<double>(stagingSamples_) * 2 >= format_.sampleRate * bufferSeconds_ ||
        (format_.codecKind == kAudioSpeex && frames_ > kSpeexMaxFrames))
        SendStaging();
}

// Sends what is staged as one stamped unit and empties the staging area, even if a send fails.
// Speex data gets its frame count in front and PCM its channel count less one; AAC and GSM go out
// bare.
void AudioEncoder::SendStaging() {
    if (used_ == 0) return;
    SetAet(50);
    uint8_t* data = staging_.data() + 1;
    size_t length = used_;
    if (format_.codecKind == kAudioSpeex) {
        --data;
        data[0] = static_cast<uint8_t>(frames_);
        ++length;
    } else if (format_.codecKind == kAudioPcm) {
        --data;
        data[0] = static_cast<uint8_t>((format_.channels - 1) & 15);
        ++length;
    }
    double offset;
    {
        plat::LockGuard g(lock_);
        offset = timeOffset_;
    }
    // AAC hands out a frame later than the block it belongs to, so the delay comes off the block's
    // time. A block at 0.5 s with a delay of 0.043 and an offset of 0.2 is stamped 657 ms.
    double d = stagingTime_ - codecDelay_ + offset;
    // The stream's first packet holds the codec's priming: its stamp lies
    // up to the codec delay before the stream's start, which is where it
    // is aligned. Only a stamp earlier than that, or a later packet's, is
    // a fault worth the warning.
    if (!stampSent_ && d < 0 && d >= -codecDelay_) d = 0;
    if (d < 0) {
        AENC_LOG(5, "ACHTUNG: dTS[%.3f] - CDel[%.3f] + sOff[%.3f] = %.3f < 0 !!!", stagingTime_, codecDelay_,
                 offset, d);
        d = 0;
    }
    uint32_t stamp = static_cast<uint32_t>(static_cast<uint64_t>(std::llround(d * 1000)));
    // Stamps never step back; an earlier one repeats the last. The signed difference keeps this
    // true when 32 bits wrap: 4 after 4294967290 counts as 10 ms later.
    if (stampSent_ && static_cast<int32_t>(stamp - lastStamp_) < 0) stamp = lastStamp_;
    lastStamp_ = stamp;
    stampSent_ = true;
    // Data longer than a packet is split under the same stamp: 3000 bytes at a size of 1400 go out
    // as 1400, 1400 and 200.
    for (size_t at = 0; at < length; at += chunkSize_) {
        const int n = static_cast<int>(std::min(chunkSize_, length - at));
        if (!sender_(data + at, n, packetKind_, stamp, senderContext_)) LogPrint(4, AppTimeMs(), "AENC", "Can't send Audio (%iB)", n);
    }
    used_ = 0;
    frames_ = 0;
    stagingSamples_ = 0;
}

// One pass of the worker: wait for work, encode every block that is due, then send what is left in
// staging so that no frame waits for the next pass.
int AudioEncoder::TaskStep() {
    SetAet(1);
    // Low enough to change nothing in the max below. After a wake-up the release time has already
    // been moved; only a timeout brings in the clock, so that old blocks still go out when no new
    // sound arrives.
    double gate = -1e300;
    if (work_.Wait(0) != plat::kWaitObject0) {
        idle_.Set();
        SetAet(3);
        if (work_.Wait(kIdleWaitMs) != plat::kWaitObject0) gate = Now() - bufferSeconds_ + 0.1;
    }
    if (!active_.load() || worker_->stopRequest.load()) return 0;
    const int64_t start = MonotonicMs();
    bool encoded = false;
    {
        plat::LockGuard g(lock_);
        if (!offsetSet_ || !active_.load()) return 0;
        releaseTime_ = std::max(releaseTime_, gate);
        SetAet(4);
        while (!ready_.Empty() && blocks_[static_cast<size_t>(ready_.Front())].time < releaseTime_) {
            Block& b = blocks_[static_cast<size_t>(ready_.Front())];
            // Left during encoding and sending so that capture threads can go on adding sound. It
            // must be entered again before the lists are touched and before the guard leaves it at
            // the end.
            lock_.Leave();
            SetAet(21);
            const int n = EncodeBlock(b, frameOut_.data(), frameOut_.size());
            SetAet(22);
            // A block that yields no frame, or fails to encode, is still used up and its space
            // freed.
            if (n > 0) AddFrame(frameOut_.data(), n, b.time);
            encoded = true;
            lock_.Enter();
            bufferedSamples_ -= samplesPerFrame_;
            b.fill = 0;
            free_.Push(ready_.Pop());
        }
    }
    SendStaging();
    // Covers encoding and sending together, and passes that encoded nothing are not counted.
    if (encoded) busyMs_.fetch_add(static_cast<uint32_t>(MonotonicMs() - start));
    SetAet(7);
    return 0;
}

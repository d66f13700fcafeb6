#pragma once
// The audio encoder: capture threads put interleaved 16-bit sound into
// sample blocks of one codec frame each; a worker codes every full block
// whose first sample lies below the release time (AAC, GSM, Speex or PCM),
// gathers the frames and sends them in chunks of at most one packet. The
// release time is the sound/picture gate: the encoder thread opens it to each
// picture's time, and the wall clock minus the buffer time keeps sound
// flowing when pictures stop.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/capture/capture_task.h"
#include "encoder/core/audio_format.h"
#include "platform/sync.h"

struct AacEncoder;

enum AudioCodecKind : int { kAudioAac = 0, kAudioGsm = 1, kAudioSpeex = 2, kAudioPcm = 3 };

// Bits per second the stream will use, without opening anything.
int AudioStreamBitrate(const AudioFormat& format, int targetKbps);
// Seconds of delay the codec adds to the sound's stamps.
double AudioCodecDelay(const AudioFormat& format);

// The worker's progress marker (1 step start, 3 idle wait, 4 encoding, 7 step
// end, 9 stopped, 21-39 inside the encode loop, 50 sending).
extern std::atomic<int> AET;

class AudioEncoder {
public:
    // How the coded chunks leave; the driver's packet sender by default.
    using Sender = int (*)(const uint8_t* bytes, int length, int kind, uint32_t stampMs, void* context);
    // The wall clock in seconds; the system's by default.
    using Clock = double (*)(void* context);

    AudioEncoder();
    virtual ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    virtual int GetCodecKind();
    virtual const char* GetCodecName();
    virtual int GetChannels();
    virtual unsigned GetSampleRate();
    virtual int GetBytesPerSample() { return 2; }
    virtual int GetBitrate();
    virtual uint64_t GetBufferedSamples();
    virtual double GetHeadTime();
    virtual double GetReleaseTime();
    virtual uint32_t GetBusyMs(bool reset);
    virtual void SetTimeOffset(double seconds);
    // Samples per channel taken.
    virtual size_t PutSamples(const int16_t* samples, int sourceChannels, int bytesPerSample, size_t count,
                              double time);
    virtual void SetReleaseTime(double seconds);
    virtual void WaitIdle();
    // 0 ready (also "no audio"), 1 a settings error (unknown codec, or an AAC
    // configuration the encoder refuses), -2 GSM, -3 AAC, -4 Speex encoder
    // not created.
    virtual int Open(const AudioFormat& format, double bufferSeconds, int targetKbps, int packetSize);
    virtual void Close();

    // Test and benchmark hooks; set before Open.
    void SetSender(Sender sender, void* context);
    void SetClock(Clock clock, void* context);
    double CodecDelay() const { return codecDelay_; }
    int SamplesPerFrame() const { return static_cast<int>(samplesPerFrame_); }

private:
    class Worker;
    struct Block {
        int16_t* samples;
        double time;
        size_t fill;  // samples per channel
    };
    // A FIFO of block indexes over storage allocated at Open.
    struct BlockList {
        std::vector<int> slots;
        size_t head = 0, count = 0;
        void Reset(size_t capacity);
        bool Empty() const { return count == 0; }
        int Front() const { return slots[head]; }
        void Push(int block);
        int Pop();
    };

    int TaskStep();
    void WakeCheckLocked();
    double Now();
    int OpenCodec(int targetKbps, int packetSize);
    void ReleaseCodec();
    int EncodeBlock(Block& block, uint8_t* out, size_t room);
    void AddFrame(const uint8_t* frame, int length, double blockTime);
    void SendStaging();

    AudioFormat format_{48000, 2, 16, kAudioAac, 0};
    int bitrate_ = 0;
    size_t samplesPerFrame_ = 0;
    uint64_t bufferedSamples_ = 0;
    std::atomic<bool> active_{false};
    double releaseTime_ = 0;
    double timeOffset_ = 0;
    bool offsetSet_ = false;
    double bufferSeconds_ = 1.0;
    double codecDelay_ = 0;
    int packetKind_ = 0;
    size_t chunkSize_ = 0;
    std::atomic<uint32_t> busyMs_{0};

    // Codec state.
    AacEncoder* aac_ = nullptr;
    void* gsm_ = nullptr;
    void* speex_ = nullptr;
    void* speexBits_ = nullptr;

    // Sample blocks.
    std::vector<int16_t> sampleStore_;
    std::vector<Block> blocks_;
    BlockList free_, ready_;

    // Staging buffer: one spare byte in front for the prefix.
    std::vector<uint8_t> staging_;
    size_t used_ = 0;
    int frames_ = 0;
    double stagingTime_ = 0;
    uint64_t stagingSamples_ = 0;
    uint32_t lastStamp_ = 0;
    bool stampSent_ = false;
    std::vector<uint8_t> frameOut_;

    Sender sender_;
    void* senderContext_ = nullptr;
    Clock clock_;
    void* clockContext_ = nullptr;

    plat::CriticalSection lock_;
    plat::Event idle_{true, true};
    plat::Event work_{false, false};
    std::unique_ptr<Worker> worker_;
};

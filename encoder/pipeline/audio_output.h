#pragma once
// Base of every sound output: keeps interleaved 16-bit sound with stream
// time stamps in a pool of 10 ms blocks and hands the device the samples
// that belong to the time it asks for, with a stream shift between device
// and stream time, rebuffering, silence for gaps, drops for late or early
// sound, and either device pulls or a time-critical push thread. A derived
// output supplies the device operations.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/core/byte_fifo.h"
#include "encoder/pipeline/output_clock.h"
#include "platform/sync.h"

class ProfileSection;
struct AudioFormat;
namespace plat {
struct Thread;
}

class CAudioOutputComponent {
public:
    struct Format {
        int rate = 48000;
        int channels = 2;
        int bytes = 2;
    };
    struct LateStats {
        int lateArrivals = 0;
        int64_t underflowFrames = 0;
    };
    static constexpr int kMeterChannels = 16;

    CAudioOutputComponent();
    CAudioOutputComponent(const CAudioOutputComponent&) = delete;
    CAudioOutputComponent& operator=(const CAudioOutputComponent&) = delete;

    // Device operations, in slot order.
    virtual ~CAudioOutputComponent();
    virtual int Open(ProfileSection* settings, int digital, const Format& format);
    virtual int OpenDevice(ProfileSection* settings, int rate, int channels, int bytes) { return 0; }
    virtual int SetupDevice() { return 0; }
    virtual double GetDeviceDelay();
    virtual int GetMaxChannels() { return 2; }
    virtual bool CanPull() { return true; }
    virtual bool HasDeviceVolume() { return false; }
    virtual int StartDevice(double startTime) { return 0; }
    virtual void StopDevice() {}
    virtual int DevClose() { return 0; }
    virtual void WaitBlock();
    virtual void PushBlock();
    virtual void OnDataAdded(int readyFrames) {}
    virtual void OnFrozen() {}
    virtual int SetFormat(int rate, int channels, int bytes);
    virtual int GetQueuedFrames() { return 0; }
    virtual double GetPlayTime();
    virtual double GetDeviceTime();

    // 0, or 1 when the format is unusable or the device did not open.
    int OpenOutput(ProfileSection* settings, int rate, int channels, int fpsX1000, int mode, int bytes, int volume);
    // 0 started; a pulling device's start error, or -1 when not open or
    // the push thread could not be created.
    int StartOutput();
    void StopOutput();
    void CloseOutput();
    // 0 stored, 1 some frames did not fit, -1 not open or incompatible.
    int PutSamples(int channels, int rate, int bytes, const int16_t* samples, int frames, double time);
    // Frames written for the device time (seconds).
    int GetSamples(int16_t* buffer, int want, int allow, double deviceTime);
    // Always want frames: silence for the rest.
    int GetSamplesFilled(int16_t* buffer, int want, int allow, double deviceTime);
    // The same for a device thread that must never wait for the base (a
    // format switch holds its lock while it closes the device and joins that
    // thread): silence, and -1, while the lock is held elsewhere.
    int GetSamplesFilledNoWait(int16_t* buffer, int want, int allow, double deviceTime);
    void PlaySync(double videoPlayTime);
    // 0, or the device's SetFormat error (-1 for a format no block can hold).
    int SwitchAudioFormat(const AudioFormat& format);
    void SetBufferTime(double seconds);
    void SetVolume(int volume);
    double GetOutputDelay() { return GetDeviceDelay(); }
    Format GetOutputFormat() const { return {output_.rate, output_.channels, 2}; }
    LateStats GetLateStats(bool reset);
    double GetEffectiveRate();
    // Frames dropped from the front of the ready sound; the frames removed.
    int RemoveFrames(int64_t frames);

    // The clock of GetDeviceTime and the start time (default MonotonicUs).
    void SetClock(MicroClock clock, void* context);
    void EnableLevelMeter(bool on) { levelMeterOn_ = on; }
    // Level byte of a channel (0 for silence), from the last tenth of a second.
    int Level(int channel) const;

    bool IsOpen() const { return open_; }
    bool IsRebuffering() const { return rebuffering_; }
    int64_t InsertedFrames() const { return insertedFrames_; }
    int ReadyFrames() const { return readyFrames_; }
    double StreamShift() const { return streamShift_; }

    int logLevel = 0;
    bool selfSync = false;
    double audioOffset = 0;
    bool deviceSupportsDD = false, deviceSupportsDDPlus = false, digitalOutput = false;

protected:
    double Now() const;
    int BlockFrames() const { return blockFrames_; }
    // For the device operations (open, set-up, format switch) of a device
    // that plays in other units than the base's 10 ms: input frames per
    // block, and the ready frames that end a rebuffer. The pool is sized
    // from them afterwards.
    void SetBlockFrames(int block, int rebuffer) {
        if (block > 0) blockFrames_ = block;
        if (rebuffer > 0) rebufferFrames_ = rebuffer;
    }
    Format input_, output_;

private:
    struct Block {
        Block(uint8_t* memory, uint64_t bytes) : buffer(memory, bytes, ByteBuffer::WithoutLock{}) {}
        ByteBuffer buffer;
        Block* next = nullptr;
        double start = 0;
        int channels = 0;
        int bytes = 0;
    };
    struct List {
        Block* head = nullptr;
        Block* tail = nullptr;
        int count = 0;
        void Append(Block* b);
        Block* PopFront();
    };

    static bool UsableFormat(int rate, int channels, int bytes);
    int FrameBytes() const { return output_.channels * output_.bytes; }
    void ResetBufferPool();
    void FreeBufferPool();
    void FlushReady();
    void RebufferCheck();
    int Store(const int16_t* samples, int frames, double time);
    void MeterLevels(const int16_t* samples, int frames);
    void ForceRebufferOnOverflow();
    void EndPushThread();
    static void* PushThread(void* self);

    plat::CriticalSection lock_;
    bool open_ = false;
    // Read by the output thread without the lock.
    std::atomic<bool> stopping_{true};
    plat::Thread* pushThread_ = nullptr;
    double startTime_ = 0;
    MicroClock clock_ = nullptr;
    void* clockContext_ = nullptr;

    std::atomic<int> volume_{256};  // set by the monitor while the device callback reads it
    bool levelMeterOn_ = false;
    int meterPeak_[kMeterChannels] = {};
    int meterFrames_ = 0;
    uint8_t meterLevel_[kMeterChannels] = {};

    std::unique_ptr<uint8_t[]> blockMemory_;
    std::vector<std::unique_ptr<Block>> blocks_;
    List free_, ready_;
    int blockFrames_ = 480;
    int rebufferFrames_ = 480;
    double bufferSeconds_ = 0.1;

    double streamShift_ = 0;
    double outTime_ = 0;
    int readyFrames_ = 0;
    bool rebuffering_ = true;
    bool synced_ = false;

    int64_t insertedFrames_ = 0;
    int64_t handedOut_ = 0;
    int64_t underflowFrames_ = 0;
    bool inUnderflow_ = false;
    bool inRemoveUnderflow_ = false;
    int lateArrivals_ = 0;
    int overflows_ = 0;
    double lastReceived_ = 0;
    int64_t lastArrivalMs_ = 0;
    int lastReceivedFrames_ = 0;
    double lastRequestStart_ = 0, lastRequestEnd_ = 0;
};

#pragma once
// Base of every picture output: a pool of up to 20 output frames, a queue of
// timed pictures, a banner shown when nothing else is due, and the timing
// that answers each device request with the queued picture whose time
// matches the device's time (stream shift, prebuffering, repeats of the
// last picture, drops of pictures that fell behind). The device either
// pulls pictures or is fed by a time-critical push thread. A derived output
// supplies the device operations.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/output/output_frame.h"
#include "encoder/pipeline/output_clock.h"
#include "encoder/video/video_format.h"
#include "platform/sync.h"

class ProfileSection;
namespace plat {
struct Thread;
}

class CVideoOutputComponent {
public:
    static constexpr int kPoolSlots = 20;
    // options bits
    static constexpr uint64_t kMoveAncillary = 2;
    static constexpr uint64_t kKeepTimecodes = 4;
    static constexpr uint64_t kPairTimecodes = 8;

    CVideoOutputComponent();
    CVideoOutputComponent(const CVideoOutputComponent&) = delete;
    CVideoOutputComponent& operator=(const CVideoOutputComponent&) = delete;

    // Device operations, in slot order.
    virtual ~CVideoOutputComponent();
    virtual int OpenDevice() { return 0; }
    virtual int CloseDevice() { return 0; }
    virtual int SetupDevice() { return 0; }
    // Up to count frames in the input format; how many were made.
    virtual int PoolAlloc(int count);
    virtual void PoolRelease();
    virtual bool StartDevice() { return true; }
    virtual void StopDevice() {}
    // Until the next output frame time; returns that time.
    virtual double WaitFrame();
    // Takes the picture due at GetRequestTime and gives it straight back.
    virtual void Send2Device();
    virtual bool NeedsReopen() { return false; }
    virtual double GetOutputDelay() { return 0; }
    virtual bool CanPull() { return false; }
    virtual bool AcceptsFormat(const VideoFormat& frame, const VideoFormat& output) { return false; }
    virtual bool AcceptsFrame(OutputFrame* frame) { return false; }
    virtual void OnFrameQueued() {}
    virtual int GetDeviceFrameCount() { return deviceFrames; }
    virtual double GetRequestTime();
    virtual double GetDeviceTime();
    virtual double GetAlignedDeviceTime();
    virtual void GetStatusText(char* out, size_t size);
    // 1 receivers connected, -1 none, 0 unknown.
    virtual int ConnectionState() { return 0; }

    // 0 or -1. The settings give the ancillary line map and the test options.
    int OpenOutput(const VideoFormat& input, const VideoFormat& output, uint64_t options,
                   ProfileSection* settings = nullptr);
    bool PrebufferTime(double seconds);
    // 0, or -1 when the device did not start.
    int StartOutput(OutputFrame* banner);
    void StopOutput();
    int CloseOutput();
    // timeoutMs: negative two frame periods, 0 no wait.
    OutputFrame* GetEmptyFrame(int timeoutMs);
    // 0, -1 not open, -2 no frame, -3 not a timed frame.
    int FrameOut(OutputFrame* frame, bool newStream);
    // The picture for the device time, held for the caller (give it back
    // with FrameReturn), or none.
    OutputFrame* GetNextFrame(double deviceTime, bool optional = false, bool noRepeat = false);
    int FrameReturn(OutputFrame* frame);
    int SetBanner(OutputFrame* banner);
    double GetPlayTime();

    void SetClock(MicroClock clock, void* context);
    // Told the time stamp of the first picture played after a rebuffer.
    void SetStartCallback(void (*callback)(void* context, double time), void* context);

    bool IsOpen() const { return open_; }
    // Open, started and not asked to stop.
    bool IsRunning() const { return open_ && !stopRequested_; }
    int Allocated() const { return allocated_; }
    int FreeCount();
    int ReadyCount();
    int PrebufferDepth() const { return prebufferDepth_; }
    double StreamShift() const { return streamShift_; }
    bool StreamSynced() const { return streamSynced_; }
    int AncillaryLine(uint8_t did) const { return ancillaryLineMap_[did]; }

    int deviceFrames = 1;
    int logLevel = 0;
    bool timestampSwitchCheck = false;

protected:
    double Now() const;
    void Hold(OutputFrame* frame) { ++frame->holdCount; }
    // Under the lock: the last release restores the layout and frees it.
    void Release(OutputFrame* frame);
    double InputRate() const { return inputFormat_.rate / 1000.0; }
    double OutputRate() const { return outputFormat_.rate / 1000.0; }

    VideoFormat inputFormat_, outputFormat_, driverFormat_;
    OutputFrame* frames_[kPoolSlots] = {};
    plat::CriticalSection lock_;

private:
    void ResetSync();
    void ReleaseQueued();
    bool SizeDiffers(OutputFrame* frame);
    void PrepareTimecodes(VideoFrame& frame);
    void MoveAncillary(VideoFrame& frame);
    void ReadAncillaryMap(ProfileSection* settings);
    void AddTestData(VideoFrame& frame);
    OutputFrame* Nearest(double t, bool readyOnly, size_t* index);
    // The request and the queue, for logLevel 2 (the queue at most every 5 s).
    void LogQueue(double deviceTime, double seekTime, OutputFrame* found);
    static void* OutputThread(void* self);

    plat::ConditionVariable frameFreed_, threadStarted_;
    bool open_ = false;
    // Read by the output thread without the lock.
    std::atomic<bool> stopRequested_{true};
    bool threadRunning_ = false;
    plat::Thread* outThread_ = nullptr;
    double startTime_ = 0;
    MicroClock clock_ = nullptr;
    void* clockContext_ = nullptr;
    uint64_t options_ = 0;

    int allocated_ = 0;
    std::vector<OutputFrame*> freeList_, readyQueue_;
    OutputFrame* banner_ = nullptr;
    OutputFrame* last_ = nullptr;

    double streamShift_ = 0;
    bool streamSynced_ = false;
    bool rebuffering_ = true;
    int prebufferDepth_ = 1;
    bool outputSlower_ = false, outputFaster_ = false, ratesDiffer_ = false, ratesCompatible_ = false;
    double lastQueuedTs_ = 0;
    double lastRequestTs_ = 0, lastRequestAt_ = 0;

    int64_t framesOut_ = 0;
    int64_t framesHandedOut_ = 0;
    int32_t lastTimecode_ = -1;
    double lastTs_ = 0, lastWallTime_ = 0;
    double lastQueueDump_ = 0;

    int ancillaryLineMap_[256];
    bool ancillaryMapped_ = false;
    int testTimecodes_ = 0, testAncillary_ = 0;
    void (*startCallback_)(void*, double) = nullptr;
    void* startContext_ = nullptr;
};

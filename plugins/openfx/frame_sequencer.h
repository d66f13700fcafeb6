#pragma once
// Between the host's rendering and the sender's one picture a period: render
// asks for a frame buffer and leaves a queue entry, the back-ends report the
// buffer packed (or skipped), the sender pops the head once a period. On the
// way small reorderings are repaired, playback start and stop are noticed,
// the frames of an abandoned sequence are dropped and, after the time stamps
// jump during playback, the queue's growth is held for a while (LockGrow).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/openfx/plugin_link.h"

// The lock the sequencer is handed (the factory's queue mutex).
class SequencerLock {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~SequencerLock() = default;
};

// The link and the clock behind a seam, so that tests run over plain memory.
class SequencerLink {
public:
    virtual LinkFrameBuffer* GetFreeFrame(uint32_t fourcc, uint32_t width, uint32_t height) = 0;
    virtual LinkFrameBuffer* GetCacheFrame(uint32_t fourcc, uint32_t width, uint32_t height) = 0;
    virtual void ReleaseFrame(LinkFrameBuffer* buffer) = 0;
    virtual bool IsConnected() = 0;
    // Wall-clock seconds.
    virtual double Now() = 0;

protected:
    ~SequencerLink() = default;
};

// The plug-in's link client and the wall clock.
SequencerLink& PluginSequencerLink();

struct SequencerFrameInfo {
    double rate = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool valid = false;
};

class FrameSequencer {
public:
    // Room reserved at the start, and the most entries the queue keeps: past
    // it the head goes first.
    static constexpr size_t kReserved = 64;
    static constexpr size_t kMaxEntries = 256;

    FrameSequencer(SequencerLock& lock, SequencerLink& link);

    LinkFrameBuffer* QueueRenderFrame(uint32_t fourcc, uint32_t width, uint32_t height, double renderTime,
                                      int32_t projectWidth, int32_t projectHeight, double projectRate);
    bool FrameDone(LinkFrameBuffer* buffer);
    void FrameSkip(LinkFrameBuffer* buffer);
    LinkFrameBuffer* PopFrame(SequencerFrameInfo* info, size_t* queueLength);
    size_t TrimAtStop();
    void DrainQueue();
    void ResetSequencer();

    // Read under the lock.
    uint32_t InFlight();
    int32_t MaxInFlight();
    size_t Length();
    bool Playing();
    uint32_t LockGrow();

private:
    struct Entry {
        LinkFrameBuffer* buffer = nullptr;
        double rate = 0;
        int32_t width = 0, height = 0;
        uint32_t stamp = 0;
        bool ready = false;
    };
    class Guard;

    void ResetLockGrow();
    void RemoveHead(bool countDropped);
    void ReleaseIfReady(const Entry& e);
    void LockGrowTrim();
    size_t TrimAtStopLocked();
    void DoneLocked();

    SequencerLock& lock_;
    SequencerLink& link_;
    std::vector<Entry> queue_;
    uint32_t inFlight_ = 0;
    int32_t maxInFlight_ = 0;
    uint64_t run1_ = 0, run2_ = 0, run3_ = 0, drain_ = 0, lastSize_ = 0;
    bool playing_ = false;
    uint32_t lastStamp_ = 0;
    uint32_t lockGrow_ = 0;
    int32_t dropQueueLength_ = 0;
    double lockGrowEnd_ = 0;
    uint32_t in_ = 0, out_ = 0;
    int32_t dropped_ = 0;
};

// The render time as the host's frame number: non-finite 0, else the low 32
// bits of the truncated value.
uint32_t SequencerStamp(double renderTime);

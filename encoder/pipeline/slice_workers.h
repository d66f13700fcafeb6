#pragma once
// The slice threads of the video encoder driver: one thread per slice,
// created once, started together for every picture and collected through
// one counting semaphore. Nothing is queued: a slice runs its job once per
// start.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sync.h"
#include "platform/thread.h"

class SliceWorkers {
public:
    enum RunFlag : uint32_t { kIdle = 0, kToldToRun = 1, kRunning = 2 };

    explicit SliceWorkers(int capacity);
    ~SliceWorkers();
    SliceWorkers(const SliceWorkers&) = delete;
    SliceWorkers& operator=(const SliceWorkers&) = delete;

    // Every slice below activeCount is told to run.
    void RunAll();
    void WakeOne(int index);
    // Blocks until the slice is told to run (or woken to end); marks it running.
    void WaitRun(int index);
    // Back to idle: a slice's new thread starts with no run request left
    // from its last thread.
    void ClearRun(int index);
    void SignalDone(int index);
    // The flag as the driver reads it for its log mask: without the lock.
    uint32_t Flag(int index) const { return runFlags_[index].load(std::memory_order_relaxed); }
    // Whether the slice is back to idle; when it is, everything its job
    // wrote is visible to the caller.
    bool Finished(int index) const { return runFlags_[index].load(std::memory_order_acquire) == kIdle; }

    plat::Semaphore& DoneSemaphore() { return done_; }
    int Capacity() const { return capacity_; }
    int ActiveCount() const { return activeCount_.load(std::memory_order_relaxed); }
    void SetActiveCount(int n) { activeCount_.store(n, std::memory_order_relaxed); }

private:
    const int capacity_;
    std::unique_ptr<std::atomic<uint32_t>[]> runFlags_;
    plat::CriticalSection lock_;
    // One per slice: a start wakes only the threads told to run.
    std::unique_ptr<plat::ConditionVariable[]> wakes_;
    plat::Semaphore done_;
    std::atomic<int> activeCount_{0};
};

// The part of a slice that owns its thread and its memory block.
class SliceThread {
public:
    // Priority for SliceThreadStart that only allocates the memory block.
    static constexpr int kAllocateOnly = -1;

    SliceThread(SliceWorkers* workers, int index) : workers_(workers), index_(index) {}
    virtual ~SliceThread();
    SliceThread(const SliceThread&) = delete;
    SliceThread& operator=(const SliceThread&) = delete;

    // The job run once per start.
    virtual int Job() = 0;

    // 1 or 0. Priority: a plat::ThreadPriority value, or kAllocateOnly.
    int SliceThreadStart(size_t memoryBytes, size_t stackBytes, int priority);
    void SliceThreadRequestEnd();
    void SliceThreadStop();

    int Index() const { return index_; }
    uint8_t* Memory() const { return memory_; }
    size_t MemorySize() const { return memorySize_; }
    bool HasThread() const { return thread_ != nullptr; }
    uint32_t LastRunMs() const { return lastRunMs_.load(std::memory_order_relaxed); }
    // How many jobs the thread has run.
    uint64_t Runs() const { return runs_.load(std::memory_order_relaxed); }

private:
    static void* Body(void* self);
    void Run();
    void FreeMemory();

    SliceWorkers* workers_;
    const int index_;
    uint8_t* memory_ = nullptr;
    size_t memorySize_ = 0;
    plat::Thread* thread_ = nullptr;
    std::atomic<uint32_t> threadId_{0};
    std::atomic<int> terminate_{0};
    std::atomic<uint32_t> lastRunMs_{0};
    std::atomic<uint64_t> runs_{0};
};

// The fast-CPU mask of slice s on a fast cluster of n processors (0: no pinning).
uint64_t SliceCpuMask(int slice, int n);

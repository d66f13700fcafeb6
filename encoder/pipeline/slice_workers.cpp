#include "encoder/pipeline/slice_workers.h"

#include "encoder/core/cpu_control.h"
#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"

#define STRD_LOG(level, ...) LogPrint(level, AppTimeMs(), "STRD", __VA_ARGS__)

SliceWorkers::SliceWorkers(int capacity)
    : capacity_(capacity),
      runFlags_(new std::atomic<uint32_t>[static_cast<size_t>(capacity)]),
      wakes_(new plat::ConditionVariable[static_cast<size_t>(capacity)]),
      done_(0, 2147483647) {
    for (int i = 0; i < capacity_; ++i) runFlags_[i].store(kIdle);
}

SliceWorkers::~SliceWorkers() = default;

void SliceWorkers::RunAll() {
    plat::LockGuard hold(lock_);
    const int n = ActiveCount() < capacity_ ? ActiveCount() : capacity_;
    // The slices above the active count stay asleep: a wake-up that finds
    // nothing to do costs a thread switch every picture.
    for (int i = 0; i < n; ++i) {
        runFlags_[i].store(kToldToRun, std::memory_order_relaxed);
        wakes_[i].WakeAll();
    }
}

void SliceWorkers::WakeOne(int index) {
    if (index < 0 || index >= capacity_) return;
    plat::LockGuard hold(lock_);
    runFlags_[index].store(kToldToRun, std::memory_order_relaxed);
    wakes_[index].WakeAll();
}

void SliceWorkers::WaitRun(int index) {
    plat::LockGuard hold(lock_);
    while (runFlags_[index].load(std::memory_order_relaxed) == kIdle) wakes_[index].Sleep(lock_);
    runFlags_[index].store(kRunning, std::memory_order_relaxed);
}

void SliceWorkers::ClearRun(int index) {
    if (index < 0 || index >= capacity_) return;
    plat::LockGuard hold(lock_);
    runFlags_[index].store(kIdle, std::memory_order_relaxed);
}

void SliceWorkers::SignalDone(int index) {
    // Only the owning thread writes its flag while running. The driver
    // looks at every slice after any one semaphore count, so the flag, not
    // the semaphore, publishes the slice's results (Finished).
    runFlags_[index].store(kIdle, std::memory_order_release);
    done_.Release(1);
}

uint64_t SliceCpuMask(int s, int n) {
    if (n < 2) return 0;
    switch (n) {
    case 2: return 1ull << (s % 2);
    case 4: return 1ull << (s % 4);
    case 6: return (s & 1) ? 0x38 : 0x07;
    case 8: return (1ull << (s % 4)) | (1ull << (s % 4 + 4));
    case 12: return 0x7ull << ((3 * s) % 12);
    case 16: return (1ull << (s % 8)) | (1ull << (s % 8 + 8));
    default: {
        const int k = s % (n / 2);
        return (1ull << k) | (1ull << (n / 2 + k));
    }
    }
}

SliceThread::~SliceThread() { SliceThreadStop(); }

int SliceThread::SliceThreadStart(size_t memoryBytes, size_t stackBytes, int priority) {
    SliceThreadStop();
    // Committed once, here: the slice never allocates while coding.
    memory_ = static_cast<uint8_t*>(AlignedAlloc(memoryBytes, 4096));
    if (!memory_) return 0;
    memorySize_ = memoryBytes;
    if (priority < 0) return 1;
    terminate_ = 0;
    // A stop that had to wake the old thread again after its wait for the
    // join timed out leaves the flag told to run once that thread is gone;
    // the new one would run the job at once, before the driver has set up
    // what the job reads (the codec context, the picture).
    workers_->ClearRun(index_);
    thread_ = stackBytes ? plat::ThreadStartWithStack(&SliceThread::Body, this, stackBytes)
                         : plat::ThreadStart(&SliceThread::Body, this);
    if (!thread_) {
        FreeMemory();
        return 0;
    }
    // Best effort: without the privilege the thread runs at normal priority,
    // and the log says so once for every slice thread.
    if (!plat::SetThreadPriority(thread_, static_cast<plat::ThreadPriority>(priority))) {
        static std::atomic<int> once{0};
        if (!once.exchange(1)) STRD_LOG(4, "SliceThreads: priority %i refused, they run at normal priority", priority);
    }
    return 1;
}

void SliceThread::SliceThreadRequestEnd() {
    if (!thread_) return;
    terminate_ = 1;
    workers_->WakeOne(index_);
}

void SliceThread::SliceThreadStop() {
    if (thread_) {
        if (!terminate_.load()) SliceThreadRequestEnd();
        while (!plat::ThreadJoinTimed(thread_, 5)) {
            STRD_LOG(4, "Wait for SliceThread #%i TASK", index_);
            SliceThreadRequestEnd();
        }
        thread_ = nullptr;
    }
    FreeMemory();
}

void SliceThread::FreeMemory() {
    AlignedFree(memory_);
    memory_ = nullptr;
    memorySize_ = 0;
}

void* SliceThread::Body(void* self) {
    static_cast<SliceThread*>(self)->Run();
    return nullptr;
}

void SliceThread::Run() {
    threadId_ = plat::CurrentThreadId();
    const int n = static_cast<int>(CpuFastCount());
    if (const uint64_t mask = SliceCpuMask(index_, n)) {
        if (PinThreadToFastCpus(mask) != 0)
            STRD_LOG(4, "AFFINITY ERROR slice %i CPU num %d mask %lX", index_, n, static_cast<unsigned long>(mask));
        else
            STRD_LOG(3, "AFFINITY SET--slice %i CPU num %d mask %lX", index_, n, static_cast<unsigned long>(mask));
    }
    STRD_LOG(3, "%s slice=%d TID=%u ReadyForRun term == %i", "SliceThread", index_, threadId_.load(),
             terminate_.load());
    while (!terminate_.load()) {
        workers_->WaitRun(index_);
        if (terminate_.load()) break;
        const int64_t t0 = MonotonicMs();
        Job();
        lastRunMs_.store(static_cast<uint32_t>(MonotonicMs() - t0), std::memory_order_relaxed);
        runs_.fetch_add(1, std::memory_order_relaxed);
        workers_->SignalDone(index_);
    }
    threadId_ = 0;
    // Released here, not by the stop that joins: the encoder asks every
    // slice to end at once, so their large blocks are given back side by
    // side rather than one after another on the stopping thread.
    FreeMemory();
    // A driver still waiting for this slice is not left behind.
    workers_->SignalDone(index_);
}

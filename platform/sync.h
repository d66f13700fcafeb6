#pragma once
// Synchronisation objects in the shape the encoder's components expect:
// events with Set/Reset/Pulse, re-entrant critical sections, condition
// variables and counting semaphores.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kWaitTimeout = 258;   // result of a wait that timed out
constexpr int kWaitObject0 = 0;     // first signalled object of a wait

class Event;

// Re-entrant lock: the owning thread may enter again; each Enter needs a Leave.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }
    std::recursive_mutex& Native() { return mutex_; }
private:
    std::recursive_mutex mutex_;
};

// Scoped holder of one critical section.
class LockGuard {
public:
    explicit LockGuard(CriticalSection& cs) : cs_(&cs) { cs_->Enter(); }
    explicit LockGuard(CriticalSection* cs) : cs_(cs) { if (cs_) cs_->Enter(); }
    ~LockGuard() { if (cs_) cs_->Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
private:
    CriticalSection* cs_;
};

// Auto-reset (one waiter released per Set, then clear) or manual-reset
// (stays set until Reset). Pulse releases only the threads waiting at that
// moment and leaves the event clear: a pulse with no waiter is lost.
class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    void Pulse();
    bool IsSet() const;
    // Threads blocked on this event right now (for diagnosis and tests).
    int WaitingThreads() const;
    // kWaitObject0 when signalled, kWaitTimeout when the time ran out.
    int Wait(uint32_t timeoutMs = kInfinite);
    // true once a thread waits on this event (at once when one already
    // does); false when cancel is set (consumed when auto-reset) or the time
    // ran out. Lets a thread that only pulses the event sleep while no pulse
    // could find anyone.
    bool AwaitWaiter(Event* cancel, uint32_t timeoutMs = kInfinite);
    bool ManualReset() const { return manual_; }

private:
    friend int WaitForAnyEvent(Event* const* events, int count, uint32_t timeoutMs);
    friend int WaitForAllEvents(Event* const* events, int count, uint32_t timeoutMs);
    bool TryConsumeLocked();
    const bool manual_;
    bool signalled_;
    uint64_t pulseGeneration_ = 0;
};

// Waits until one of the events is signalled: returns kWaitObject0 + index of
// the lowest signalled event (consuming it when auto-reset), or kWaitTimeout.
int WaitForAnyEvent(Event* const* events, int count, uint32_t timeoutMs);
// Waits until every event is signalled at once; consumes the auto-reset ones.
int WaitForAllEvents(Event* const* events, int count, uint32_t timeoutMs);

// Condition variable used with a CriticalSection (entered exactly once by the
// waiter). Sleep returns false on time-out.
class ConditionVariable {
public:
    bool Sleep(CriticalSection& cs, uint32_t timeoutMs = kInfinite);
    void Wake();
    void WakeAll();
private:
    std::condition_variable_any cv_;
};

// Plain (not re-entrant) mutex that knows its owner, for code written against
// POSIX-style mutexes: unlocking from a thread that does not hold it is refused
// instead of being undefined.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock();
    bool TryLock();
    // false (and nothing changes) when the calling thread does not own it.
    bool Unlock();
    bool OwnedByCaller() const;

private:
    friend class MutexCondition;
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
};

// Condition variable over a Mutex held once by the waiter.
class MutexCondition {
public:
    void Wait(Mutex& m);
    // Waits at most until the wall-clock time (microseconds since 1970 UTC);
    // false when that time passed. The mutex is held again in both cases.
    bool WaitUntilWallMicros(Mutex& m, int64_t deadlineUs);
    void Signal();
    void Broadcast();

private:
    std::condition_variable cv_;
};

// Counting semaphore with a maximum count.
class Semaphore {
public:
    Semaphore(long initial, long maximum);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    // false when the release would pass the maximum (nothing released).
    bool Release(long count = 1, long* previous = nullptr);
    int Wait(uint32_t timeoutMs = kInfinite);
    long Count() const;
private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    long count_;
    const long max_;
    long waiters_ = 0;  // under m_: a release with nobody waiting signals nothing
};

}  // namespace plat

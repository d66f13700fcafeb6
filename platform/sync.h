#pragma once
// Synchronisation objects in the shape the encoder's components expect:
// events with Set/Reset/Pulse, re-entrant critical sections, condition
// variables and counting semaphores.
#include <cstdint>
#include <condition_variable>
#include <mutex>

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
    // kWaitObject0 when signalled, kWaitTimeout when the time ran out.
    int Wait(uint32_t timeoutMs = kInfinite);
    bool ManualReset() const { return manual_; }

private:
    friend int WaitForAnyEvent(Event* const* events, int count, uint32_t timeoutMs);
    friend int WaitForAllEvents(Event* const* events, int count, uint32_t timeoutMs);
    bool TryConsumeLocked();
    const bool manual_;
    bool signalled_;
    uint64_t pulseGeneration_ = 0;
    int waiters_ = 0;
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
};

}  // namespace plat

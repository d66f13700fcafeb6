/*
 * Builds events, semaphores, mutexes and condition variables on the C++ standard library. An event
 * wait for a single signal first tries to take one, then registers a Waiter and sleeps; Set and
 * Pulse choose waiters from the registry under the shared lock and write the outcome into their
 * records, so a sleeper reads its result there and not from the event's flag. A wait for all
 * events instead looks at the flags again after each wake-up and takes the signals together.
 * Semaphore, Mutex and the condition classes stay outside the registry and work on their own
 * members.
 */
#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace plat {
namespace {

// Every event shares one lock, so a thread can wait on several events at once
// without lock ordering; each waiter sleeps on its own condition variable and
// is released individually, which keeps auto-reset hand-over and pulses exact.
struct Waiter {
    std::condition_variable cv;
    int released = -1;   // index of the event that released this waiter
    bool all = false;    // waits for every event (never released by hand-over)
    bool sawWaiter = false;  // AwaitWaiter: a thread began to wait on the watched event
    // Borrowed from the waiting call, which stays blocked while the record is registered, so the
    // array outlives its use here.
    Event* const* events = nullptr;
    int count = 0;
};

// Both live until the process ends (never destroyed): events held by static
// objects are still set and waited on while exit runs the static destructors.
std::mutex& Lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

struct Registry {
    // One entry per listed event, in order of registration; Set and Pulse walk from the front, so
    // the longest registered waiter is served first. The pointers lead to records on the waiting
    // threads' stacks, so a wait must unregister before it returns.
    std::vector<std::pair<const Event*, Waiter*>> entries;
    // Threads in AwaitWaiter, by the event they watch.
    std::vector<std::pair<const Event*, Waiter*>> watchers;
};
Registry& Waiters() {
    static Registry* r = new Registry;
    return *r;
}

// An event listed twice yields its first position, so {A, B, A} released by A reports 0.
int IndexOf(const Waiter* w, const Event* e) {
    for (int i = 0; i < w->count; ++i)
        if (w->events[i] == e) return i;
    return -1;
}

// Needs Lock() held. Waits for all events are not announced to watchers, because AwaitWaiter looks
// for a thread that Set or Pulse can release directly.
void Register(Waiter* w) {
    Registry& r = Waiters();
    for (int i = 0; i < w->count; ++i) {
        r.entries.emplace_back(w->events[i], w);
        for (auto& [e, watcher] : r.watchers)
            if (e == w->events[i] && !w->all) {
                watcher->sawWaiter = true;
                watcher->cv.notify_one();
            }
    }
}
void Unregister(Waiter* w) {
    auto& v = Waiters().entries;
    v.erase(std::remove_if(v.begin(), v.end(), [w](auto& p) { return p.second == w; }), v.end());
}

using Clock = std::chrono::steady_clock;

// Gives up the shared lock while asleep and holds it again on return. False means the deadline
// passed; true may also be a spurious wake-up, so callers check their own state and loop.
bool SleepUntil(std::unique_lock<std::mutex>& lk, Waiter& w, bool timed, Clock::time_point deadline) {
    if (!timed) {
        w.cv.wait(lk);
        return true;
    }
    return w.cv.wait_until(lk, deadline) != std::cv_status::timeout;
}

}  // namespace

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), signalled_(initialState) {}

// Drops the registrations under this address, so that a later event created at the same place
// cannot match them.
Event::~Event() {
    std::lock_guard<std::mutex> lk(Lock());
    auto& v = Waiters().entries;
    v.erase(std::remove_if(v.begin(), v.end(), [this](auto& p) { return p.first == this; }), v.end());
}

// Needs Lock() held. An auto-reset event is cleared by the one caller that takes the signal, a
// manual-reset event stays set for others.
bool Event::TryConsumeLocked() {
    if (!signalled_) return false;
    if (!manual_) signalled_ = false;
    return true;
}

void Event::Set() {
    std::lock_guard<std::mutex> lk(Lock());
    auto& v = Waiters().entries;
    if (manual_) {
        signalled_ = true;
        // Waits for a single event are released here for good, even if Reset follows before they
        // run. Waits for all are only woken to look at the flags again.
        for (auto& [e, w] : v)
            if (e == this && w->released < 0) {
                if (!w->all) w->released = IndexOf(w, this);
                w->cv.notify_one();
            }
        return;
    }
    // The flag is set only when no single-event waiter can take the signal. Setting it as well as
    // releasing a waiter would let two threads through on one Set.
    for (auto& [e, w] : v)
        if (e == this && !w->all && w->released < 0) {
            w->released = IndexOf(w, this);  // handed over, the event stays clear
            w->cv.notify_one();
            return;
        }
    signalled_ = true;
    for (auto& [e, w] : v)
        if (e == this && w->all) w->cv.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lk(Lock());
    // Waiters that were already released keep their result, since it is stored in their own
    // record.
    signalled_ = false;
}

// Releases only threads already registered: all of them for manual reset, the first for auto
// reset. Waits for all events are passed over, because they go by the flag and that is clear
// afterwards.
void Event::Pulse() {
    std::lock_guard<std::mutex> lk(Lock());
    for (auto& [e, w] : Waiters().entries)
        if (e == this && !w->all && w->released < 0) {
            w->released = IndexOf(w, this);
            w->cv.notify_one();
            if (!manual_) break;
        }
    signalled_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lk(Lock());
    return signalled_;
}

int Event::WaitingThreads() const {
    std::lock_guard<std::mutex> lk(Lock());
    int n = 0;
    // A released waiter stays in the registry until it runs and unregisters, so it has to be left
    // out here.
    for (auto& [e, w] : Waiters().entries)
        if (e == this && w->released < 0) ++n;
    return n;
}

// Returns true once a thread waits on this event through a single-event wait, false on cancel or
// time-out. Cancelling takes the signal of an auto-reset cancel event. The lock is held from the
// first look until the sleep begins, so a waiter cannot slip in unnoticed between them.
bool Event::AwaitWaiter(Event* cancel, uint32_t timeoutMs) {
    const bool timed = timeoutMs != kInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
    std::unique_lock<std::mutex> lk(Lock());
    Registry& r = Waiters();
    for (auto& [e, w] : r.entries)
        if (e == this && !w->all && w->released < 0) return true;
    if (cancel && cancel->TryConsumeLocked()) return false;
    if (timed && timeoutMs == 0) return false;
    Waiter w;
    Event* const cancels[1] = {cancel};
    w.events = cancels;
    w.count = cancel ? 1 : 0;
    // Registered before it joins the watchers, so its own wait on cancel is not mistaken for the
    // awaited thread if cancel is this same event.
    Register(&w);
    r.watchers.emplace_back(this, &w);
    bool result = false;
    for (;;) {
        const bool inTime = SleepUntil(lk, w, timed, deadline);
        // Looked at first, so a cancel wins when both happened before this thread ran again.
        if (w.released >= 0) break;  // cancelled
        if (w.sawWaiter) {
            result = true;
            break;
        }
        if (!inTime) break;
    }
    r.watchers.erase(std::remove_if(r.watchers.begin(), r.watchers.end(), [&w](auto& p) { return p.second == &w; }),
                     r.watchers.end());
    Unregister(&w);
    return result;
}

int Event::Wait(uint32_t timeoutMs) {
    Event* self = this;
    return WaitForAnyEvent(&self, 1, timeoutMs);
}

int WaitForAnyEvent(Event* const* events, int count, uint32_t timeoutMs) {
    if (!events || count <= 0) return kWaitTimeout;
    const bool timed = timeoutMs != kInfinite;
    // Fixed once and before taking the lock, so neither lock contention nor spurious wake-ups
    // lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
    std::unique_lock<std::mutex> lk(Lock());
    // The lowest index wins when several events are set, and only that one is consumed. Null
    // entries are skipped.
    for (int i = 0; i < count; ++i)
        if (events[i] && events[i]->TryConsumeLocked()) return kWaitObject0 + i;
    if (timed && timeoutMs == 0) return kWaitTimeout;
    Waiter w;
    w.events = events;
    w.count = count;
    Register(&w);
    int result = kWaitTimeout;
    for (;;) {
        bool inTime = SleepUntil(lk, w, timed, deadline);
        // Checked before the time-out: a Set may have handed over its signal just as the deadline
        // passed, and with the event's flag left clear, returning a time-out would lose it.
        if (w.released >= 0) {
            result = kWaitObject0 + w.released;
            break;
        }
        if (!inTime) break;
    }
    Unregister(&w);
    return result;
}

// Takes no signal until every event is set at once, so a time-out leaves the auto-reset events as
// they were. Success returns kWaitObject0, without an index.
int WaitForAllEvents(Event* const* events, int count, uint32_t timeoutMs) {
    if (!events || count <= 0) return kWaitTimeout;
    const bool timed = timeoutMs != kInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
    std::unique_lock<std::mutex> lk(Lock());
    Waiter w;
    w.events = events;
    w.count = count;
    w.all = true;
    Register(&w);
    int result = kWaitTimeout;
    for (;;) {
        bool every = true;
        // A null entry keeps this false, so such a list can only time out.
        for (int i = 0; i < count; ++i) every = every && events[i] && events[i]->signalled_;
        if (every) {
            // Still under the lock of the check above, so no other thread can take one of the
            // signals in between.
            for (int i = 0; i < count; ++i)
                if (!events[i]->manual_) events[i]->signalled_ = false;
            result = kWaitObject0;
            break;
        }
        if (timed && timeoutMs == 0) break;
        if (!SleepUntil(lk, w, timed, deadline)) {
            // one more look: the last Set may have raced the time-out
            timeoutMs = 0;
        }
    }
    Unregister(&w);
    return result;
}

// The caller holds cs, and holds it again on return, after a time-out too. True may be a spurious
// wake-up, so the awaited condition must be tested again.
bool ConditionVariable::Sleep(CriticalSection& cs, uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) {
        cv_.wait(cs.Native());
        return true;
    }
    return cv_.wait_for(cs.Native(), std::chrono::milliseconds(timeoutMs)) != std::cv_status::timeout;
}
void ConditionVariable::Wake() { cv_.notify_one(); }
void ConditionVariable::WakeAll() { cv_.notify_all(); }

Semaphore::Semaphore(long initial, long maximum) : count_(initial), max_(maximum) {}

bool Semaphore::Release(long count, long* previous) {
    std::lock_guard<std::mutex> lk(m_);
    if (previous) *previous = count_;
    // All or nothing: with a count of 3 and a maximum of 5, releasing 3 is refused and the count
    // stays 3. The previous count is reported even then.
    if (count <= 0 || count_ + count > max_) return false;
    count_ += count;
    // waiters_ changes only under m_, so zero proves that nobody sleeps and the notification can
    // be saved.
    if (waiters_ == 0) return true;
    if (count == 1) cv_.notify_one(); else cv_.notify_all();
    return true;
}

int Semaphore::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    // A poll (time-out 0) reads no clock and never sleeps.
    if (count_ == 0 && timeoutMs == 0) return kWaitTimeout;
    if (count_ == 0) {
        ++waiters_;
        bool got = true;
        // The predicate is needed because a thread that did not sleep may take the count before
        // the woken one gets the lock.
        if (timeoutMs == kInfinite) cv_.wait(lk, [this] { return count_ > 0; });
        else got = cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return count_ > 0; });
        --waiters_;
        if (!got) return kWaitTimeout;
    }
    --count_;
    return kWaitObject0;
}

long Semaphore::Count() const {
    std::lock_guard<std::mutex> lk(m_);
    return count_;
}

}  // namespace plat

namespace plat {

void Mutex::Lock() {
    m_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool Mutex::TryLock() {
    if (!m_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

bool Mutex::Unlock() {
    if (!OwnedByCaller()) return false;
    // Cleared while the mutex is still held; afterwards the store could overwrite the id of the
    // next owner.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    m_.unlock();
    return true;
}

// Relaxed order is enough: only the calling thread stores its own id, so it sees a match exactly
// while it is the recorded owner.
bool Mutex::OwnedByCaller() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

// The caller must own m. The wait adopts the lock, and release() at the end stops the guard from
// unlocking it, so the caller owns m again on return. The owner is cleared first because other
// threads may lock m meanwhile.
void MutexCondition::Wait(Mutex& m) {
    std::unique_lock<std::mutex> lk(m.m_, std::adopt_lock);
    m.owner_.store(std::thread::id(), std::memory_order_relaxed);
    cv_.wait(lk);
    m.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    lk.release();
}

// deadlineUs counts microseconds from the system clock's epoch and is no duration. The mutex is
// owned again on return, whether or not the deadline passed.
bool MutexCondition::WaitUntilWallMicros(Mutex& m, int64_t deadlineUs) {
    // system_clock waits map onto the realtime clock, so a change of the
    // wall clock moves the deadline as the absolute-time contract expects.
    const auto deadline = std::chrono::system_clock::time_point(std::chrono::microseconds(deadlineUs));
    std::unique_lock<std::mutex> lk(m.m_, std::adopt_lock);
    m.owner_.store(std::thread::id(), std::memory_order_relaxed);
    const bool inTime = cv_.wait_until(lk, deadline) != std::cv_status::timeout;
    m.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    lk.release();
    return inTime;
}

void MutexCondition::Signal() { cv_.notify_one(); }
void MutexCondition::Broadcast() { cv_.notify_all(); }

}  // namespace plat

#include "encoder/core/smp.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <deque>
#include <memory>
#include <vector>

#include "encoder/capture/capture_task.h"
#include "encoder/core/command_line.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/profile.h"
#include "encoder/core/log.h"
#include "encoder/core/text.h"
#include "platform/thread.h"

namespace {

#define SMP_LOG(level, ...) LogPrint(level, AppTimeMs(), "SMPU", __VA_ARGS__)

int StopMarker(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

// A sharing caller's watch for the tasks threads took (see WaitCount).
constexpr int64_t kWatchForTakenNs = 50000;
// Sharing waits that watched before they slept (for tests).
std::atomic<unsigned> watchCount{0};

// A parked thread's wake-up. The pool keeps every one for the process's
// life, so a waker that popped it under the lock may still release it after
// the thread has ended and the pool has stopped. A semaphore, not an atomic
// wait: the standard library's wait on an atomic yields the processor a few
// times before it sleeps, and on a machine with more threads than free
// processors every yield is a thread switch, several for every park.
struct Parker {
    plat::Semaphore woken{0, 1};
    Parker* next = nullptr;
};

std::atomic<unsigned> wakeCount{0};

void Unpark(Parker* w) {
    if (!w) return;
    wakeCount.fetch_add(1, std::memory_order_relaxed);
    w->woken.Release(1);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The queues' lock is held only for list steps of a few hundred
// nanoseconds, while a thread that blocks on it must later be woken by the
// holder, which on a virtual machine costs tens of microseconds: the busy
// paths try it for a while before they block.
void EnterSoon(plat::CriticalSection& lock) {
    for (int i = 0; i < 2000; ++i) {
        if (lock.TryEnter()) return;
        CpuRelax();
    }
    lock.Enter();
}

class SoonGuard {
public:
    explicit SoonGuard(plat::CriticalSection& lock) : lock_(lock) { EnterSoon(lock_); }
    ~SoonGuard() { lock_.Leave(); }
    SoonGuard(const SoonGuard&) = delete;
    SoonGuard& operator=(const SoonGuard&) = delete;

private:
    plat::CriticalSection& lock_;
};

// Critical and normal queues hold the callers' own tasks, ordered by class
// (highest first, first-in first-out within a class).
struct LinkedQueue {
    SmpTask* head = nullptr;
    unsigned count = 0;
    unsigned waiters = 0;
    // Threads woken that have not come back for the lock yet: each will
    // take a queued task, so a task they cover needs no other wake-up.
    unsigned waking = 0;
    Parker* sleepers = nullptr;
    bool hasSlow = false;
    // Threads of this queue that have parked once: those not parked now
    // are running or on their way (a thread still starting counts as none).
    unsigned threads = 0;
    // Batches whose caller takes back what no thread has taken (see
    // SmpRunTasksSharing), and how many of their tasks are still queued:
    // those never wait for a thread, so waking one for them only pays when
    // it has a processor to run on.
    struct SharedBatch {
        const SmpTask* first = nullptr;
        int n = 0;
    };
    static constexpr int kMaxSharedBatches = 16;
    SharedBatch shared[kMaxSharedBatches];
    unsigned sharedQueued = 0;

    // True (and the batch counted) when there was room to note it; a batch
    // not noted counts as any other, so its tasks are covered by threads.
    bool NoteShared(const SmpTask* tasks, int n, unsigned queued) {
        for (SharedBatch& b : shared) {
            if (b.first) continue;
            b = {tasks, n};
            sharedQueued += queued;
            return true;
        }
        return false;
    }
    // Called once the caller took back the last of them: none is queued.
    void ForgetShared(const SmpTask* tasks) {
        for (SharedBatch& b : shared)
            if (b.first == tasks) b = {};
    }
    bool IsShared(const SmpTask* t) const {
        if (sharedQueued == 0) return false;
        for (const SharedBatch& b : shared)
            if (b.first && t >= b.first && t < b.first + b.n) return true;
        return false;
    }

    void Insert(SmpTask* t) {
        t->next = nullptr;
        SmpTask** p = &head;
        while (*p && (*p)->cls >= t->cls) p = &(*p)->next;
        t->next = *p;
        *p = t;
        ++count;
    }
    SmpTask* Unlink(SmpTask** p) {
        SmpTask* t = *p;
        *p = t->next;
        t->next = nullptr;
        --count;
        if (IsShared(t)) --sharedQueued;
        return t;
    }
    // First task when any is wanted, else the first of class 1.
    SmpTask* Take(bool classOneOnly) {
        for (SmpTask** p = &head; *p; p = &(*p)->next) {
            if (classOneOnly && (*p)->cls != 1) continue;
            return Unlink(p);
        }
        return nullptr;
    }
    // Unlinks the first queued task that lies in tasks[0..n), or null.
    SmpTask* TakeOwn(const SmpTask* tasks, int n) {
        for (SmpTask** p = &head; *p; p = &(*p)->next) {
            if (*p < tasks || *p >= tasks + n) continue;
            return Unlink(p);
        }
        return nullptr;
    }
    void Park(Parker* w) {
        w->next = sleepers;
        sleepers = w;
        ++waiters;
    }
    Parker* PopSleeper() {
        Parker* w = sleepers;
        if (!w) return nullptr;
        sleepers = w->next;
        w->next = nullptr;
        --waiters;
        ++waking;
        return w;
    }
    // The sleepers to wake once the lock is left: one for each queued task
    // that no woken thread (nor a sharing caller, counted as one until its
    // first take) is already on its way to. A
    // wake-up is a system call and a thread switch, tens of microseconds on
    // a virtual machine, and one that finds the queue empty is all loss; a
    // thread that takes a task wakes more while tasks remain uncovered.
    // Tasks of sharing batches have their callers besides: for them no more
    // threads are woken than there are free processors (freeProcessors),
    // since a thread woken onto a busy processor only pushes a running
    // thread off it and, once it gets its turn, mostly finds its callers
    // have taken the tasks back. A slow thread may take only class-1 tasks,
    // so a woken one covers no other: with slow threads every sleeper is
    // woken while anything is queued, and no task waits while a thread that
    // may take it sleeps.
    Parker* SleepersToWake(unsigned freeProcessors) {
        if (!sleepers || count == 0) return nullptr;
        unsigned want = hasSlow ? waiters : count > waking ? count - waking : 0;
        if (!hasSlow) {
            // A thread woken for a task of another kind may take a shared one
            // first; it then wakes the next when it takes, so every task no
            // caller takes back still finds a thread.
            const unsigned others = count - sharedQueued;
            const unsigned needed = others > waking ? others - waking : 0;
            want = std::min(want, std::max(needed, freeProcessors));
        }
        Parker* list = nullptr;
        for (; want > 0 && sleepers; --want) {
            Parker* w = PopSleeper();
            w->next = list;
            list = w;
        }
        return list;
    }
};

void UnparkAll(Parker* list) {
    while (list) {
        Parker* next = list->next;
        Unpark(list);
        list = next;
    }
}

// The common queue copies tasks into recycled ring slots, so the caller's
// array may be reused at once.
struct RingQueue {
    std::vector<SmpTask> slots = std::vector<SmpTask>(16);
    size_t first = 0, count = 0;
    unsigned waiters = 0;
    plat::ConditionVariable cv;

    void Push(const SmpTask& t) {
        if (count == slots.size()) {
            std::vector<SmpTask> grown(slots.size() * 2);
            for (size_t i = 0; i < count; ++i) grown[i] = slots[(first + i) % slots.size()];
            slots.swap(grown);
            first = 0;
        }
        slots[(first + count) % slots.size()] = t;
        slots[(first + count) % slots.size()].next = nullptr;
        ++count;
    }
    SmpTask Pop() {
        SmpTask t = slots[first];
        first = (first + 1) % slots.size();
        --count;
        return t;
    }
};

enum class Kind { Critical, Normal, Common };

class SmpThread;

struct Pool {
    plat::CriticalSection lock;
    std::atomic<unsigned> total{0};
    std::atomic<int> on{0};
    int useSlow = 0;
    std::atomic<int> disabled{0};
    std::unique_ptr<LinkedQueue> normal, critical;
    std::unique_ptr<RingQueue> common;
    std::vector<std::unique_ptr<SmpThread>> normalThreads, criticalThreads, commonThreads;
    // Never shrinks (see Parker); one for every thread ever started.
    std::deque<Parker> parkers;
    // The processors the pool's threads may run on, and the sharing callers
    // that queued a batch and still take tasks back: each keeps one busy.
    unsigned processors = 0;
    unsigned sharers = 0;

    // Under the lock: the processors neither a pool thread that is not
    // parked nor a sharing caller is using.
    unsigned FreeProcessors() const {
        unsigned busy = sharers;
        for (const LinkedQueue* q : {normal.get(), critical.get()})
            if (q) busy += q->threads - std::min(q->threads, q->waiters);
        return processors > busy ? processors - busy : 0;
    }
};

Pool& P() {
    static Pool* p = new Pool;  // outlives every static module
    return *p;
}

bool FastOrdinal(int i) { return IsUsedOrdinalFast(i) != 0; }
const SmpTopology& DefaultSmpTopology() {
    static const SmpTopology t{&CpuFastCount,       &CpuSlowCount,       &FastOrdinalToUsed,
                               &SlowOrdinalToUsed,  &FastOrdinal,        &PinThreadToFastCpu,
                               &PinThreadToSlowCpu, &CpuNumberOfUsed,    &CurrentUsedOrdinal};
    return t;
}

std::atomic<const SmpTopology*> topology{nullptr};
std::atomic<int64_t (*)()> clockForTest{nullptr};
std::atomic<unsigned> processorsForTest{0};

// The processors the process may run on (its affinity), at most the pool's.
unsigned PoolProcessors(unsigned total) {
    if (unsigned n = processorsForTest.load()) return std::min(n, total);
    const unsigned allowed = static_cast<unsigned>(std::popcount(plat::GetProcessAffinity()));
    return allowed ? std::min(allowed, total) : total;
}
std::atomic<void (*)()> beforeQueueHook{nullptr};
std::atomic<void (*)()> beforeWakeHook{nullptr};

// Between the unlocked look at the flag and the queue's lock.
void BeforeQueue() {
    if (void (*hook)() = beforeQueueHook.exchange(nullptr)) hook();
}
const SmpTopology& Topo() {
    const SmpTopology* t = topology.load();
    return t ? *t : DefaultSmpTopology();
}

class SmpThread : public CaptureTask {
public:
    SmpThread(Kind kind, int index, int usedOrdinal, Parker* parker)
        : kind_(kind), index_(index), ordinal_(usedOrdinal), parker_(parker) {
        fast_ = usedOrdinal < 0 || Topo().isUsedOrdinalFast(usedOrdinal);
    }
    ~SmpThread() override { Stop(plat::kInfinite); }

    int TaskInit() override {
        char name[32];
        splprintf(name, sizeof name, "%s%i",
                  kind_ == Kind::Critical ? "SmpCritical" : kind_ == Kind::Normal ? "SmpNormal" : "SmpCommon", index_);
        plat::SetCurrentThreadName(name);
        if (kind_ == Kind::Common) {
            SMP_LOG(3, "COMM thread #%i started", index_);
            return 0;
        }
        int rc = fast_ ? Topo().pinToFast(-1) : Topo().pinToSlow(-1);
        if (rc != 0) {
            SMP_LOG(5, "CPU fix failed");
        } else {
            SMP_LOG(3, "%s thread of %s CPU#%i (Phys %i) started", kind_ == Kind::Critical ? "CRIT" : "NORM",
                    fast_ ? "FAST" : "SLOW", ordinal_, ordinal_ >= 0 ? Topo().cpuNumberOfUsed(ordinal_) : -1);
        }
        return 0;
    }

    int TaskStep() override {
        Pool& p = P();
        SmpTask copy;
        SmpTask* task = nullptr;
        if (kind_ == Kind::Common) {
            p.lock.Enter();
            RingQueue& q = *p.common;
            while (q.count == 0) {
                ++q.waiters;
                q.cv.Sleep(p.lock);
                --q.waiters;
            }
            copy = q.Pop();
            task = &copy;
            p.lock.Leave();
        } else {
            task = TakeLinked(p, kind_ == Kind::Critical ? *p.critical : *p.normal);
        }
        if (!task) return 0;  // woken with nothing for this thread: wait again
        const bool stop = task->function == &StopMarker;
        task->Run(true);
        return stop ? -2 : 0;
    }

    int TaskFinish(int last) override {
        if (kind_ == Kind::Common) {
            SMP_LOG(3, "COMM task #%i exit", index_);
        } else {
            int now = Topo().currentUsedOrdinal();
            SMP_LOG(3, "%s task of %s CPU#%i exit, runned on CPU %i", kind_ == Kind::Critical ? "Critical" : "Normal",
                    fast_ ? "Fast" : "Slow", ordinal_, now);
        }
        return last;
    }

    bool fast() const { return fast_; }

private:
    // The next task for this thread, or null after it parked and was
    // woken. With none queued it parks at once: a thread that watched the
    // queue instead would cost its processor whenever no batch follows soon,
    // and the putting thread wakes exactly as many threads as it queued
    // tasks for.
    SmpTask* TakeLinked(Pool& p, LinkedQueue& q) {
        EnterSoon(p.lock);
        if (woken_) {
            woken_ = false;
            --q.waking;
        }
        if (SmpTask* task = q.Take(!fast_)) {
            Parker* next = q.SleepersToWake(p.FreeProcessors());
            p.lock.Leave();
            UnparkAll(next);
            return task;
        }
        if (!parkedOnce_) {
            parkedOnce_ = true;
            ++q.threads;
        }
        q.Park(parker_);
        p.lock.Leave();
        parker_->woken.Wait();
        woken_ = true;
        return nullptr;
    }

    Kind kind_;
    int index_;
    int ordinal_;
    Parker* parker_;
    bool fast_;
    bool parkedOnce_ = false;
    bool woken_ = false;  // back from a park: the queue counts it as waking
};

// Windows priority numbers, as the worker object takes them.
constexpr int kTimeCritical = 15, kHighest = 2, kAboveNormal = 1;

bool StartThread(std::vector<std::unique_ptr<SmpThread>>& list, Kind kind, int index, int ordinal, int priority) {
    auto t = std::make_unique<SmpThread>(kind, index, ordinal, &P().parkers.emplace_back());
    if (!t->Create(0, 0, priority)) return false;
    t->Run();
    list.push_back(std::move(t));
    return true;
}

// Queues under the lock; false (nothing queued) once the pool is off, unless
// the stop markers themselves are queued. The flag is read again under the
// lock because the stop clears it under the lock before it queues the
// markers: a task queued after them would wait for threads that have gone.
// A sharing caller takes its first task itself (from the critical queue when
// it put any there): with sharing it names that queue, which counts the
// caller as a thread on its way until that take, and the caller as a busy
// processor until it has taken back the last of its tasks.
struct SharingCaller {
    LinkedQueue* arrived = nullptr;  // counted as waking until the first take
    LinkedQueue* noted = nullptr;    // holds the batch among its shared ones
    bool busy = false;               // counted in the pool's sharers
};

bool QueueByClass(SmpTask* tasks, int n, bool stopping = false, SharingCaller* sharing = nullptr) {
    if (!stopping) BeforeQueue();
    Pool& p = P();
    Parker* wake[2] = {nullptr, nullptr};
    {
        SoonGuard lk(p.lock);
        if (!stopping && !p.on.load(std::memory_order_relaxed)) return false;
        int common = 0;
        unsigned critical = 0, normal = 0;
        for (int i = 0; i < n; ++i) {
            SmpTask* t = &tasks[i];
            if (t->cls <= 0) {
                p.common->Push(*t);
                ++common;
            } else if (t->cls >= 3 && !p.criticalThreads.empty()) {
                p.critical->Insert(t);
                ++critical;
            } else {
                p.normal->Insert(t);
                ++normal;
            }
        }
        if (sharing && (critical || normal)) {
            LinkedQueue* q = critical ? p.critical.get() : p.normal.get();
            sharing->arrived = q;
            ++q->waking;
            if (q->NoteShared(tasks, n, critical ? critical : normal)) sharing->noted = q;
            ++p.sharers;
            sharing->busy = true;
        }
        // Each call counts the threads the one before it woke as busy.
        if (critical) wake[0] = p.critical->SleepersToWake(p.FreeProcessors());
        if (normal) wake[1] = p.normal->SleepersToWake(p.FreeProcessors());
        if (common > 1) p.common->cv.WakeAll();
        else if (common == 1) p.common->cv.Wake();
    }
    // Outside the lock, so the woken threads do not wait for it; the wake
    // flags outlive the pool, so a stop meanwhile frees nothing touched here.
    if (wake[0] || wake[1])
        if (void (*hook)() = beforeWakeHook.exchange(nullptr)) hook();
    UnparkAll(wake[0]);
    UnparkAll(wake[1]);
    return true;
}

// Highest class first, array order within a class: one pass per class, so
// nothing is allocated (every short batch a sharing caller keeps runs here).
void RunHighestClassFirst(SmpTask* tasks, int n, bool release) {
    for (int below = INT_MAX;;) {  // every class at or above `below` has run
        int cls = INT_MIN;
        for (int i = 0; i < n; ++i)
            if (tasks[i].cls < below && tasks[i].cls > cls) cls = tasks[i].cls;
        if (cls == INT_MIN) return;
        for (int i = 0; i < n; ++i)
            if (tasks[i].cls == cls) tasks[i].Run(release);
        below = cls;
    }
}

void StopClass(std::vector<std::unique_ptr<SmpThread>>& threads, const char* what, int cls) {
    // Threads that already ended (a second stop) take no marker.
    size_t alive = 0;
    for (auto& t : threads) alive += t->running.load() ? 1 : 0;
    SMP_LOG(3, "Close %u %s threads...", static_cast<unsigned>(alive), what);
    for (size_t i = 0; i < alive; ++i) {
        plat::Semaphore done(0, 1);
        SmpTask marker;
        marker.cls = cls;
        marker.function = &StopMarker;
        marker.semaphore = &done;
        QueueByClass(&marker, 1, true);
        done.Wait();
    }
    for (auto& t : threads) t->Stop(plat::kInfinite);
}

}  // namespace

void SmpTask::Run(bool release) {
    if (function) {
        result = function(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
        if (resultOut) *resultOut = result;
    }
    if (release && semaphore) semaphore->Release(1);
}

void SmpSetTopology(const SmpTopology* t) { topology.store(t); }

void SmpSetBeforeQueueHookForTest(void (*hook)()) { beforeQueueHook.store(hook); }

void SmpSetBeforeWakeHookForTest(void (*hook)()) { beforeWakeHook.store(hook); }

void SmpSetClockForTest(int64_t (*clock)()) { clockForTest.store(clock); }

void SmpSetProcessorsForTest(unsigned n) { processorsForTest.store(n); }

unsigned SmpParkedNormalThreadsForTest() {
    Pool& p = P();
    plat::LockGuard lk(p.lock);
    return p.normal ? p.normal->waiters : 0;
}

unsigned SmpWakeCountForTest() { return wakeCount.load(std::memory_order_relaxed); }

unsigned SmpWatchCountForTest() { return watchCount.load(std::memory_order_relaxed); }

bool SmpIsOn() { return P().on.load(std::memory_order_relaxed) != 0; }

namespace {

// The common queue under the lock; false once the pool is off (see
// QueueByClass).
bool QueueCommon(SmpTask* tasks, int n) {
    BeforeQueue();
    Pool& p = P();
    plat::LockGuard lk(p.lock);
    if (!p.on.load(std::memory_order_relaxed)) return false;
    for (int i = 0; i < n; ++i) p.common->Push(tasks[i]);
    if (n > 1) p.common->cv.WakeAll();
    else if (n == 1) p.common->cv.Wake();
    return true;
}

}  // namespace

void SmpPutTasks(SmpTask* tasks, int n) {
    if (SmpIsOn() && QueueCommon(tasks, n)) return;
    for (int i = 0; i < n; ++i) tasks[i].Run(true);
}

void SmpRunTasks(SmpTask* tasks, int n) {
    if (n <= 0) return;
    if (!SmpIsOn()) {
        for (int i = 0; i < n; ++i) tasks[i].Run(false);
        return;
    }
    plat::Semaphore done(0, n);
    SmpSetTaskSemaphore(tasks, n, &done);
    SmpPutTasks(tasks, n);
    for (int i = 0; i < n; ++i) done.Wait();
}

void SmpPutTasksByClass(SmpTask* tasks, int n) {
    if (SmpIsOn() && QueueByClass(tasks, n)) return;
    RunHighestClassFirst(tasks, n, true);
}

namespace {

// The first of tasks[0..n) still queued, in the order the threads would
// take them (critical queue first), unlinked; null when none is. The first
// take after the batch was queued hands back the caller's place (arrived);
// the one that finds none left gives up its processor, and wakes threads
// for what other batches have queued if that freed one.
SmpTask* TakeQueuedOwn(SmpTask* tasks, int n, SharingCaller& caller) {
    Pool& p = P();
    Parker* wake[2] = {nullptr, nullptr};
    {
        SoonGuard lk(p.lock);
        if (caller.arrived) {
            --caller.arrived->waking;
            caller.arrived = nullptr;
        }
        SmpTask* t = p.critical ? p.critical->TakeOwn(tasks, n) : nullptr;
        if (!t && p.normal) t = p.normal->TakeOwn(tasks, n);
        if (t || !caller.busy) return t;
        if (caller.noted) {
            caller.noted->ForgetShared(tasks);
            caller.noted = nullptr;
        }
        --p.sharers;
        caller.busy = false;
        if (p.critical) wake[0] = p.critical->SleepersToWake(p.FreeProcessors());
        if (p.normal) wake[1] = p.normal->SleepersToWake(p.FreeProcessors());
    }
    UnparkAll(wake[0]);
    UnparkAll(wake[1]);
    return nullptr;
}

int64_t NowNs() {
    if (int64_t (*clock)() = clockForTest.load(std::memory_order_relaxed)) return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes count releases. A sharing caller has run everything nobody took, so
// what it waits for is already running and often ends within a stripe's
// time: with watch it watches for a while before it sleeps, which spares the
// releasing thread a wake-up and itself the time to be scheduled again.
void WaitCount(plat::Semaphore& done, int count, bool watch) {
    if (watch) watchCount.fetch_add(1, std::memory_order_relaxed);
    const int64_t until = NowNs() + kWatchForTakenNs;
    unsigned spins = 0;
    for (int i = 0; i < count; ++i) {
        // Polled about every microsecond: the poll takes the semaphore's
        // lock, which the releasing thread needs too.
        while (watch && done.Wait(0) != plat::kWaitObject0) {
            for (int k = 0; k < 16; ++k) CpuRelax();
            if (++spins % 8 == 0 && NowNs() >= until) watch = false;
        }
        if (!watch) done.Wait();
    }
}



// A sharing batch that takes a caller less than this to run alone is run
// alone: waking a parked thread costs the waker a system call and the woken
// thread a switch in and out, tens of microseconds together on a virtual
// machine, and on so short a batch the caller has taken most tasks back
// before a woken thread arrives, which then finds nothing and parks again.
constexpr int64_t kRunAloneBelowNs = 200000;

// What a caller learnt of its recent sharing batches: the time one task
// took it, for each batch it runs again and again (a slice codes the same
// stages, with the same functions and job records, for every picture). One
// table per thread, so no lock; a batch is known by its function, its first
// argument word, its class and its size.
class BatchTimes {
public:
    struct Entry {
        SmpFunction function = nullptr;
        intptr_t arg = 0;
        int cls = 0, n = 0;
        int64_t perTaskNs = -1;  // -1: not seen yet
        // A running share (of 256) of its waits for the threads' share that
        // ended within the watch.
        int caught = 256;
    };
    Entry& Find(const SmpTask* tasks, int n) {
        const uintptr_t h = reinterpret_cast<uintptr_t>(tasks[0].function) ^
                            static_cast<uintptr_t>(tasks[0].args[0]) * 0x9E3779B97F4A7C15ull ^
                            static_cast<uintptr_t>(n) << 7 ^ static_cast<uintptr_t>(tasks[0].cls);
        Entry& e = entries_[(h ^ h >> 29 ^ h >> 47) % kEntries];
        if (e.function != tasks[0].function || e.arg != tasks[0].args[0] || e.cls != tasks[0].cls || e.n != n)
            e = Entry{tasks[0].function, tasks[0].args[0], tasks[0].cls, n, -1, 256};
        return e;
    }
    static bool RunAlone(const Entry& e) { return e.perTaskNs >= 0 && e.perTaskNs * e.n < kRunAloneBelowNs; }
    // A running mean over the last few batches: one preempted run does not
    // send a short batch back to the threads for long.
    static void Learn(Entry& e, int64_t ns, int tasks) {
        if (tasks <= 0) return;
        const int64_t perTask = ns / tasks;
        e.perTaskNs = e.perTaskNs < 0 ? perTask : e.perTaskNs + (perTask - e.perTaskNs) / 4;
    }
    // A watch that runs out is the whole watch of spin thrown away before the
    // sleep, while one that catches the share spares a sleep and a wake-up,
    // less than the watch costs: it pays only while most waits end within
    // it. Below three in four the caller sleeps at once, and goes on timing
    // its waits, so a batch whose share comes to end sooner is watched again.
    static bool Watch(const Entry& e) { return e.caught >= kWatchWhenCaught; }
    static void LearnWait(Entry& e, int64_t ns) { e.caught += ((ns <= kWatchForTakenNs ? 256 : 0) - e.caught) / 4; }

private:
    static constexpr int kWatchWhenCaught = 192;
    static constexpr size_t kEntries = 64;
    Entry entries_[kEntries];
};

BatchTimes& ThreadBatchTimes() {
    thread_local BatchTimes times;
    return times;
}

// Queues the batch by class and waits for all of it. With share the caller
// first takes back, one at a time, what no thread has taken yet and runs it
// here: it never sleeps while a task of its own waits in a queue. A sharing
// batch the caller has lately run in less than a wake-up is worth runs here
// without queueing, in the order the threads would take it.
void RunBatch(SmpTask* tasks, int n, bool share) {
    if (n <= 0) return;
    if (!SmpIsOn() || (share && n == 1)) {
        RunHighestClassFirst(tasks, n, false);
        return;
    }
    BatchTimes::Entry* known = share ? &ThreadBatchTimes().Find(tasks, n) : nullptr;
    if (known && BatchTimes::RunAlone(*known)) {
        const int64_t t0 = NowNs();
        RunHighestClassFirst(tasks, n, false);
        BatchTimes::Learn(*known, NowNs() - t0, n);
        return;
    }
    plat::Semaphore done(0, n);
    SmpSetTaskSemaphore(tasks, n, &done);
    SharingCaller place;
    if (!QueueByClass(tasks, n, false, share ? &place : nullptr)) {
        RunHighestClassFirst(tasks, n, false);
        return;
    }
    int ranHere = 0;
    int64_t hereNs = 0;
    for (SmpTask* t; share && (t = TakeQueuedOwn(tasks, n, place)) != nullptr; ++ranHere) {
        const int64_t t0 = NowNs();
        t->Run(false);
        hereNs += NowNs() - t0;
    }
    if (!known) {
        WaitCount(done, n - ranHere, false);
        return;
    }
    BatchTimes::Learn(*known, hereNs, ranHere);
    if (ranHere == n) return;
    const int64_t w0 = NowNs();
    WaitCount(done, n - ranHere, BatchTimes::Watch(*known));
    BatchTimes::LearnWait(*known, NowNs() - w0);
}

}  // namespace

void SmpRunTasksByClass(SmpTask* tasks, int n) { RunBatch(tasks, n, false); }

void SmpRunTasksSharing(SmpTask* tasks, int n) { RunBatch(tasks, n, true); }

int SmpSetTaskSemaphore(SmpTask* tasks, int n, plat::Semaphore* semaphore) {
    for (int i = 0; i < n; ++i) tasks[i].semaphore = semaphore;
    return n;
}

int SmpReleaseTasks(SmpTask* tasks, int n) {
    for (int i = 0; i < n; ++i)
        if (tasks[i].semaphore) tasks[i].semaphore->Release(1);
    return n;
}

int SmpWaitTasks(SmpTask* tasks, int n) {
    for (int i = 0; i < n; ++i)
        if (tasks[i].semaphore) tasks[i].semaphore->Wait();
    return n;
}

int SmpRunInline(SmpTask* tasks, int n, bool release, int cls) {
    for (int i = 0; i < n; ++i)
        if (cls == -1 || tasks[i].cls == cls) tasks[i].Run(release);
    return n;
}

unsigned SmpCriticalThreadCount() { return SmpIsOn() ? static_cast<unsigned>(P().criticalThreads.size()) : 0; }
unsigned SmpNormalThreadCount() { return SmpIsOn() ? static_cast<unsigned>(P().normalThreads.size()) : 0; }
unsigned SmpCommonThreadCount() { return SmpIsOn() ? static_cast<unsigned>(P().commonThreads.size()) : 0; }

SmpUtils::SmpUtils() : Module(1) {}
SmpUtils::~SmpUtils() = default;

SmpUtils& SmpUtilsModule() {
    static SmpUtils module;
    return module;
}

int SmpUtils::ModuleCreate(ProfileSection* pSect, CommandLine* pLine) {
    Pool& p = P();
    p.disabled = 0;
    if (pLine && (pLine->Has("recv") || pLine->Has("test"))) {
        p.disabled = 1;
        SMP_LOG(4, "SMP service disabled");
        return 0;
    }
    plat::LockGuard lk(p.lock);
    p.normal = std::make_unique<LinkedQueue>();
    p.critical = std::make_unique<LinkedQueue>();
    p.common = std::make_unique<RingQueue>();
    p.useSlow = pSect ? pSect->GetInt("SmpUseSlow", 0) : 0;
    return p.normal && p.critical ? 0 : 1;
}

int SmpUtils::ModuleInit() {
    Pool& p = P();
    if (p.disabled || !p.normal) return 0;
    const SmpTopology& topo = Topo();
    unsigned fast = topo.fastCount();
    unsigned slow = p.useSlow ? topo.slowCount() : 0;
    if (fast == 0 && slow == 0) fast = 4;
    p.total = fast + slow;
    {
        plat::LockGuard lk(p.lock);
        p.processors = PoolProcessors(p.total);
        p.sharers = 0;
        p.normal->threads = p.critical->threads = 0;
    }
    SMP_LOG(3, "Init for %u CPUs = %u Fast + %u Slow", p.total.load(), fast, slow);
    p.criticalThreads.reserve(p.total);
    p.normalThreads.reserve(p.total);
    p.commonThreads.reserve(p.total);
    for (unsigned i = 0; i < fast; ++i)
        if (!StartThread(p.criticalThreads, Kind::Critical, static_cast<int>(i),
                         topo.fastOrdinalToUsed(static_cast<int>(i)), kTimeCritical))
            SMP_LOG(5, "Create Fast::CRIT TSK ERR");
    for (unsigned i = 0; i < fast; ++i)
        if (!StartThread(p.normalThreads, Kind::Normal, static_cast<int>(i),
                         topo.fastOrdinalToUsed(static_cast<int>(i)), kHighest))
            SMP_LOG(5, "Create Fast::NORM TSK ERR");
    for (unsigned i = 0; i < slow; ++i) {
        int ordinal = topo.slowOrdinalToUsed(static_cast<int>(i));
        if (!StartThread(p.normalThreads, Kind::Normal, static_cast<int>(fast + i), ordinal, kHighest))
            SMP_LOG(5, "Create Slow::NORM TSK ERR");
        else if (!p.normalThreads.back()->fast())
            p.normal->hasSlow = true;
    }
    for (unsigned i = 0; i < p.total; ++i)
        if (!StartThread(p.commonThreads, Kind::Common, static_cast<int>(i), -1, kAboveNormal))
            SMP_LOG(5, "Create Common TSK ERR");
    const unsigned nc = static_cast<unsigned>(p.criticalThreads.size());
    const unsigned nn = static_cast<unsigned>(p.normalThreads.size());
    if (nc == 0 && nn == 0) {
        SMP_LOG(5, "SMP service initialization FAILs");
    } else if (nc) {
        SMP_LOG(3, "SMP service starts with %uc+%un config", nc, nn);
    } else {
        SMP_LOG(4, "SMP service Critical tasks are disabled, %un threads only", nn);
    }
    SMP_LOG(3, "SMP %u Common threads", static_cast<unsigned>(p.commonThreads.size()));
    p.on = nn > 0 ? 1 : 0;
    return 0;
}

namespace {

// Cleared under the queues' lock: a put either queued before this (and runs
// before the markers) or sees the pool off and runs on its caller's thread.
void SwitchOff() {
    Pool& p = P();
    plat::LockGuard lk(p.lock);
    p.on = 0;
}

}  // namespace

void SmpUtils::ModuleStopEvent() { SwitchOff(); }

void SmpUtils::ModuleStopWait() {
    Pool& p = P();
    SwitchOff();
    if (p.normal) {
        StopClass(p.criticalThreads, "Critical", kSmpCritical);
        StopClass(p.normalThreads, "Normal", kSmpNormal);
        StopClass(p.commonThreads, "Common", kSmpCommon);
    }
    if (!p.disabled) SMP_LOG(3, "Service stopped");
}

void SmpUtils::ModuleDestroy() {
    Pool& p = P();
    p.on = 0;
    p.criticalThreads.clear();
    p.normalThreads.clear();
    p.commonThreads.clear();
    plat::LockGuard lk(p.lock);
    p.normal.reset();
    p.critical.reset();
    p.common.reset();
    p.total = 0;
}

/*
 * Starts, joins and tunes threads through pthreads and Linux calls. A heap record links creator
 * and new thread: the creator fills in the handle and sets started, while the trampoline publishes
 * its thread id, waits for that flag and then runs the routine. A detached thread deletes its
 * record itself; a joinable one leaves its result there for ThreadJoin, which frees it. Priority,
 * affinity and name go directly to the system, with affinity kept inside the processors the
 * process started with.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>

namespace plat {

struct Thread {
    pthread_t handle{};
    ThreadRoutine routine = nullptr;
    void* argument = nullptr;
    void* result = nullptr;
    bool detached = false;
    // Zero until the new thread has stored its kernel id; ThreadId waits for that.
    std::atomic<uint32_t> tid{0};
    std::mutex m;
    std::condition_variable cv;
    bool started = false;  // creator filled in the handle
    bool done = false;     // routine returned (joinable threads)
};

namespace {

// The id is stored before the lock is taken and announced after it, so a ThreadId caller that
// still saw zero is already asleep when the notification comes and cannot miss it.
void* Trampoline(void* p) {
    Thread* t = static_cast<Thread*>(p);
    t->tid.store(CurrentThreadId());
    {
        // The record's handle must be complete before a detached thread frees it.
        std::unique_lock<std::mutex> lk(t->m);
        t->cv.wait(lk, [t] { return t->started; });
    }
    t->cv.notify_all();  // ThreadId may be waiting for the tid
    void* r = t->routine(t->argument);
    // Nobody joins a detached thread, so the record ends here and must not be touched afterwards.
    if (t->detached) {
        delete t;
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(t->m);
    t->result = r;
    // Lets ThreadJoinTimed stop waiting. The record outlives the unlocking below because
    // ThreadJoin waits for the thread's real end before deleting it.
    t->done = true;
    t->cv.notify_all();
    return r;
}

thread_local int lastStartError = 0;

// The error is set ahead of each step that can fail, and ends as pthread_create's code, 0 on
// success. For a detached thread the returned pointer only signals success, since the record may
// already be gone.
Thread* ThreadStartImpl(ThreadRoutine routine, void* argument, bool detached, size_t stackBytes) {
    lastStartError = EINVAL;
    if (!routine) return nullptr;
    lastStartError = ENOMEM;
    Thread* t = new (std::nothrow) Thread;
    if (!t) return nullptr;
    t->routine = routine;
    t->argument = argument;
    t->detached = detached;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the system's default size. Smaller requests are raised to the minimum, because
    // pthread_attr_setstacksize rejects them and the default would stay in force.
    if (stackBytes) {
        size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attr, stackBytes < minimum ? minimum : stackBytes);
    }
    int rc = pthread_create(&t->handle, &attr, Trampoline, t);
    pthread_attr_destroy(&attr);
    lastStartError = rc;
    if (rc != 0) {
        delete t;
        return nullptr;
    }
    {
        // Notified under the lock: a detached thread may free the record as
        // soon as it sees the flag, and this thread must not touch it after.
        std::lock_guard<std::mutex> lk(t->m);
        t->started = true;
        t->cv.notify_all();
    }
    return t;
}

}  // namespace

Thread* ThreadStart(ThreadRoutine routine, void* argument, bool detached) {
    return ThreadStartImpl(routine, argument, detached, 0);
}

Thread* ThreadStartWithStack(ThreadRoutine routine, void* argument, size_t stackBytes) {
    return ThreadStartImpl(routine, argument, false, stackBytes);
}

int ThreadStartError() { return lastStartError; }

// The text may lie in a buffer of the calling thread, so it holds only until that thread's next
// call.
const char* ErrorNumberText(int error) {
    // strerror's buffer may be shared between threads; the texts of the
    // numbers themselves are fixed.
    thread_local char text[128];
    const char* r = strerror_r(error, text, sizeof text);  // the GNU form
    return r ? r : "unknown error";
}

// Frees the record, so t must not be used again after true. The result is read without the lock,
// which is sound because pthread_join has seen the thread end.
bool ThreadJoin(Thread* t, void** result) {
    if (!t || t->detached) return false;
    pthread_join(t->handle, nullptr);
    if (result) *result = t->result;
    delete t;
    return true;
}

// Waits for the done flag, as pthread_join has no time limit. After a time-out the record is
// untouched and the join can be tried again.
bool ThreadJoinTimed(Thread* t, uint32_t timeoutMs, void** result) {
    if (!t || t->detached) return false;
    {
        std::unique_lock<std::mutex> lk(t->m);
        if (!t->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [t] { return t->done; })) return false;
    }
    return ThreadJoin(t, result);
}

// Blocks until a thread just started has stored its id, so 0 is returned only for a null pointer.
uint32_t ThreadId(const Thread* t) {
    if (!t) return 0;
    Thread* m = const_cast<Thread*>(t);
    std::unique_lock<std::mutex> lk(m->m);
    m->cv.wait(lk, [m] { return m->tid.load() != 0; });
    return m->tid.load();
}

namespace {

// On Linux a nice value belongs to a single thread when its kernel id is given. Lower values get
// more processor time, and going below the current value normally needs a privilege, so raising a
// priority can return false.
bool ApplyPriority(pid_t tid, ThreadPriority p) {
    int nice = 0;
    switch (p) {
        case ThreadPriority::Idle: nice = 19; break;
        case ThreadPriority::Lowest: nice = 10; break;
        case ThreadPriority::BelowNormal: nice = 5; break;
        case ThreadPriority::Normal: nice = 0; break;
        case ThreadPriority::AboveNormal: nice = -5; break;
        case ThreadPriority::Highest: nice = -10; break;
        case ThreadPriority::TimeCritical: nice = -15; break;
    }
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

}  // namespace

bool SetThreadPriority(Thread* t, ThreadPriority p) {
    if (!t) return false;
    return ApplyPriority(static_cast<pid_t>(ThreadId(t)), p);
}

bool SetCurrentThreadPriority(ThreadPriority p) {
    return ApplyPriority(static_cast<pid_t>(CurrentThreadId()), p);
}

namespace {

// The process's processors as it was started, read once, before any thread
// of ours narrows itself: the namespace-scope copy below takes it while the
// program loads.
struct StartAffinity {
    cpu_set_t set;
    bool known = false;
    uint64_t low = 0;  // first 64 processors
};

// A function-local static, so a static initializer elsewhere that asks before takenAtLoad is set
// still gets a complete record.
const StartAffinity& ProcessStartAffinity() {
    static const StartAffinity start = [] {
        StartAffinity a{};
        CPU_ZERO(&a.set);
        a.known = sched_getaffinity(0, sizeof(a.set), &a.set) == 0;
        // Processors 0 and 2 give low = 5. Higher-numbered processors are kept only in set.
        if (a.known)
            for (int i = 0; i < 64; ++i)
                if (CPU_ISSET(i, &a.set)) a.low |= uint64_t{1} << i;
        return a;
    }();
    return start;
}

[[maybe_unused]] const StartAffinity& takenAtLoad = ProcessStartAffinity();

}  // namespace

// Zero means "no limit" on either side. Otherwise the common processors remain: requested 12 and
// allowed 6 give 4, while requested 8 and allowed 6 give 0, which the caller must not take for "no
// limit".
uint64_t AffinityWithin(uint64_t requested, uint64_t allowed) {
    if (!allowed) return requested;
    if (!requested) return allowed;
    return requested & allowed;
}

bool SetCurrentThreadAffinity(uint64_t mask) {
    const StartAffinity& start = ProcessStartAffinity();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (mask == 0) {
        if (start.known) {
            // The full set is copied, as a 64-bit mask could not restore processors from number 64
            // up.
            set = start.set;
        } else {
            for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
        }
    } else {
        // With an unknown start set, 0 is passed as the allowed mask, so the request goes through
        // unchanged.
        const uint64_t within = AffinityWithin(mask, start.known ? start.low : 0);
        if (!within) return false;
        for (int i = 0; i < 64; ++i)
            if (within & (uint64_t{1} << i)) CPU_SET(i, &set);
    }
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

uint64_t GetProcessAffinity() { return ProcessStartAffinity().low; }

bool SetCurrentThreadName(const char* name) {
    if (!name) return false;
    // Linux allows 15 characters and the terminating zero and refuses longer names, so a
    // 20-character name is cut to its first 15.
    char shortName[16] = {};
    for (int i = 0; i < 15 && name[i]; ++i) shortName[i] = name[i];
    return pthread_setname_np(pthread_self(), shortName) == 0;
}

// The kernel's thread id, which setpriority needs; the pthread handle is a different number.
uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
uint64_t CurrentThreadHandle() { return static_cast<uint64_t>(pthread_self()); }
uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// Processor time used by the calling thread, not elapsed time: 2 s and 500000000 ns give 2.5. A
// failed query gives 0.
double CurrentThreadCpuSeconds() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
int CurrentProcessor() { return sched_getcpu(); }
int ProcessorCount() {
    // sysconf answers -1 on failure; 1 is returned then, so callers can divide by the count.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace plat

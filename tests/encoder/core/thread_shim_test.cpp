/*
 * Runs the shim's thread, mutex and condition variable calls against real threads. Small routines
 * run in the created threads and report through a return value, a struct or an event; the last two
 * live on the test's stack, so the tests wait for the thread before using the outcome. The
 * condition tests share one waiter routine and a polling helper, so that a wake is sent only once
 * the waiters are waiting.
 */
#include "encoder/core/thread_shim.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

void* SetEventRoutine(void* p) {
    static_cast<plat::Event*>(p)->Set();
    return nullptr;
}

// The argument is a number carried in the pointer itself and is never dereferenced: 21 comes back
// as 42.
void* Double(void* p) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) * 2); }

TEST(ThreadShim, AttributesAcceptOnlyZeroOrOne) {
    ThreadShimAttr attr;
    ASSERT_EQ(ThreadShimAttrInit(&attr), 0);
    EXPECT_EQ(attr.detachState, 0);
    EXPECT_EQ(ThreadShimAttrSetDetach(&attr, 1), 0);
    EXPECT_EQ(ThreadShimAttrSetDetach(&attr, 2), -1);
    EXPECT_EQ(attr.detachState, 1);
    EXPECT_EQ(ThreadShimAttrDestroy(&attr), 0);
}

TEST(ThreadShim, JoinableThreadHandsItsResultToTheJoiner) {
    ThreadShimId t;
    ASSERT_EQ(ThreadShimCreate(&t, nullptr, Double, reinterpret_cast<void*>(uintptr_t{21})), 0);
    void* r = nullptr;
    EXPECT_EQ(ThreadShimJoin(t, &r), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r), 42u);
    EXPECT_NE(ThreadShimSelf(), 0u);
    EXPECT_NE(ThreadShimCreate(&t, nullptr, nullptr, nullptr), 0);
}

// The record of a detached thread may be gone by the time of the join; the
// join must refuse without touching it (ASan catches a read of freed memory,
// LeakSanitizer a record the thread did not free).
TEST(ThreadShim, DetachedThreadFreesItselfAndRefusesAJoin) {
    ThreadShimAttr attr;
    ThreadShimAttrInit(&attr);
    ThreadShimAttrSetDetach(&attr, 1);
    plat::Event done(false, false);
    ThreadShimId t;
    ASSERT_EQ(ThreadShimCreate(&t, &attr, SetEventRoutine, &done), 0);
    ThreadShimAttrDestroy(&attr);
    ASSERT_EQ(done.Wait(20000), plat::kWaitObject0);
    // The event is set before the routine returns, so the yields give the thread time to end; the
    // join must return -1 whether or not it has.
    for (int i = 0; i < 100; ++i) plat::YieldThread();
    EXPECT_EQ(ThreadShimJoin(t, nullptr), -1);
}

// Both results start at -1, which neither check expects, so a routine that never ran cannot pass.
struct MutexCtx {
    ThreadShimMutex* m;
    int tryResult = -1, unlockResult = -1;
};

void* TouchMutex(void* p) {
    auto* c = static_cast<MutexCtx*>(p);
    c->tryResult = ThreadShimMutexTryLock(c->m);
    c->unlockResult = ThreadShimMutexUnlock(c->m);
    return nullptr;
}

TEST(ThreadShim, MutexBelongsToItsOwner) {
    ThreadShimMutex m;
    ASSERT_EQ(ThreadShimMutexInit(&m), 0);
    EXPECT_EQ(ThreadShimMutexUnlock(&m), 1);
    ASSERT_EQ(ThreadShimMutexLock(&m), 0);
    MutexCtx c{&m};
    ThreadShimId t;
    ASSERT_EQ(ThreadShimCreate(&t, nullptr, TouchMutex, &c), 0);
    ASSERT_EQ(ThreadShimJoin(t, nullptr), 0);
    EXPECT_EQ(c.tryResult, 1);
    EXPECT_EQ(c.unlockResult, 1);
    EXPECT_EQ(ThreadShimMutexUnlock(&m), 0);
    EXPECT_EQ(ThreadShimMutexTryLock(&m), 0);
    EXPECT_EQ(ThreadShimMutexUnlock(&m), 0);
    EXPECT_EQ(ThreadShimMutexDestroy(&m), 0);
    EXPECT_EQ(ThreadShimMutexDestroy(&m), 1);
}

TEST(ThreadShim, TimedWaitPastDeadlineTimesOutWithTheMutexHeld) {
    ThreadShimMutex m;
    ThreadShimCond c;
    ASSERT_EQ(ThreadShimMutexInit(&m), 0);
    ASSERT_EQ(ThreadShimCondInit(&c), 0);
    ThreadShimMutexLock(&m);
    const int64_t nowUs = plat::WallClockMicros();
    // The deadline is an absolute wall-clock time, not a duration: 1700000050000000 microseconds
    // gives 1700000050 seconds, less 10 is 1700000040, already past.
    ThreadShimTimespec past{nowUs / 1000000 - 10, 0};
    const int64_t start = plat::PerformanceCounter();
    EXPECT_EQ(ThreadShimCondTimedWait(&c, &m, &past), kThreadShimTimedOut);
    EXPECT_LT(plat::PerformanceCounter() - start, 10000000);  // did not wait for long
    EXPECT_EQ(ThreadShimMutexUnlock(&m), 0);                 // held again
    EXPECT_EQ(ThreadShimCondTimedWait(&c, &m, &past), 1);   // needs the mutex held
    ThreadShimCondDestroy(&c);
    ThreadShimMutexDestroy(&m);
}

struct Crowd {
    ThreadShimMutex m;
    ThreadShimCond c;
    int waiting = 0, woke = 0;
    bool go = false;
    bool timed = false;
    int lastResult = -1;
};

// The count rises under m, and while go is false m is released only inside the condition wait.
// Whoever then takes m and sees the count knows this thread is waiting. The loop tests go again
// after each return, which covers spurious wakes.
void* WaitForGo(void* p) {
    auto* s = static_cast<Crowd*>(p);
    ThreadShimMutexLock(&s->m);
    ++s->waiting;
    while (!s->go) {
        if (s->timed) {
            ThreadShimTimespec later{plat::WallClockMicros() / 1000000 + 60, 0};
            s->lastResult = ThreadShimCondTimedWait(&s->c, &s->m, &later);
        } else {
            s->lastResult = ThreadShimCondWait(&s->c, &s->m);
        }
    }
    ++s->woke;
    ThreadShimMutexUnlock(&s->m);
    return nullptr;
}

// Here n must be the number of threads started: a larger one is never reached and the loop would
// not end.
void WaitForWaiters(Crowd& s, int n) {
    for (;;) {
        ThreadShimMutexLock(&s.m);
        const bool all = s.waiting == n;
        ThreadShimMutexUnlock(&s.m);
        if (all) return;
        plat::YieldThread();
    }
}

TEST(ThreadShim, BroadcastWakesEveryWaiter) {
    Crowd s;
    ThreadShimMutexInit(&s.m);
    ThreadShimCondInit(&s.c);
    ThreadShimId t[3];
    for (auto& id : t) ASSERT_EQ(ThreadShimCreate(&id, nullptr, WaitForGo, &s), 0);
    WaitForWaiters(s, 3);
    ThreadShimMutexLock(&s.m);
    s.go = true;
    EXPECT_EQ(ThreadShimCondBroadcast(&s.c), 0);
    ThreadShimMutexUnlock(&s.m);
    // Joining first lets woke be read without the lock and keeps s alive until the threads have
    // finished with it.
    for (auto& id : t) EXPECT_EQ(ThreadShimJoin(id, nullptr), 0);
    EXPECT_EQ(s.woke, 3);
    ThreadShimCondDestroy(&s.c);
    ThreadShimMutexDestroy(&s.m);
}

TEST(ThreadShim, SignalWakesATimedWaiterBeforeItsDeadline) {
    Crowd s;
    s.timed = true;
    ThreadShimMutexInit(&s.m);
    ThreadShimCondInit(&s.c);
    ThreadShimId t;
    ASSERT_EQ(ThreadShimCreate(&t, nullptr, WaitForGo, &s), 0);
    WaitForWaiters(s, 1);
    ThreadShimMutexLock(&s.m);
    s.go = true;
    EXPECT_EQ(ThreadShimCondSignal(&s.c), 0);
    ThreadShimMutexUnlock(&s.m);
    EXPECT_EQ(ThreadShimJoin(t, nullptr), 0);
    EXPECT_EQ(s.woke, 1);
    // After a lost signal the waiter would still leave the loop at its deadline, since go is set,
    // and count as woke; the result tells that case from a wake in time.
    EXPECT_EQ(s.lastResult, 0);
    ThreadShimCondDestroy(&s.c);
    ThreadShimMutexDestroy(&s.m);
}

}  // namespace

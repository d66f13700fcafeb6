/*
 * Drives the plat events, semaphore, critical section, condition variable and mutex, and checks
 * both what the calls return and the state they leave behind. A wait of 0 polls without blocking,
 * so many checks need no second thread. Where a thread must be blocked first, the test holds back
 * its signal until the waiter count shows it, since a pulse leaves nothing for a late arrival.
 * Threads started here work on objects on the test's stack, so the join comes before those objects
 * end.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// Spins without a time limit, so the caller must have started enough threads that will block on
// this event.
void WaitUntilWaiting(const plat::Event& e, int n) {
    while (e.WaitingThreads() < n) plat::YieldThread();
}

TEST(Event, AutoResetReleasesOneWaitAndClears) {
    plat::Event e(false, false);
    EXPECT_EQ(e.Wait(0), plat::kWaitTimeout);
    e.Set();
    EXPECT_EQ(e.Wait(0), plat::kWaitObject0);
    EXPECT_EQ(e.Wait(0), plat::kWaitTimeout);
}

TEST(Event, ManualResetStaysSetUntilReset) {
    plat::Event e(true, false);
    e.Set();
    EXPECT_EQ(e.Wait(0), plat::kWaitObject0);
    EXPECT_EQ(e.Wait(0), plat::kWaitObject0);
    e.Reset();
    EXPECT_EQ(e.Wait(0), plat::kWaitTimeout);
    plat::Event initiallySet(true, true);
    EXPECT_TRUE(initiallySet.IsSet());
}

TEST(Event, TimedWaitRunsOutAfterItsTime) {
    plat::Event e(false, false);
    const int64_t start = plat::PerformanceCounter();
    EXPECT_EQ(e.Wait(30), plat::kWaitTimeout);
    // The check takes 10000 counter ticks per unit of timeout, so 30 must span at least 300000;
    // there is no upper bound because a busy machine can wake the thread late.
    EXPECT_GE(plat::PerformanceCounter() - start, 30 * 10000);
}

TEST(Event, PulseWithoutWaiterIsLost) {
    plat::Event a(false, false), m(true, false);
    a.Pulse();
    m.Pulse();
    EXPECT_EQ(a.Wait(0), plat::kWaitTimeout);
    EXPECT_EQ(m.Wait(0), plat::kWaitTimeout);
    // A pulse also clears a set event.
    m.Set();
    m.Pulse();
    EXPECT_FALSE(m.IsSet());
}

struct Waiters {
    plat::Event* e;
    std::atomic<int> woke{0};
};

void* WaitAndCount(void* p) {
    auto* c = static_cast<Waiters*>(p);
    // Only a signal counts, not a timeout, so woke is the number of threads the event released.
    if (c->e->Wait(20000) == plat::kWaitObject0) c->woke++;
    return nullptr;
}

// The wait for a waiter: nobody waits (it runs out, or a cancel ends it and
// an auto-reset cancel is consumed); a thread that begins to wait later ends
// it, and one already waiting ends it at once.
TEST(Event, AwaitWaiterReturnsWhenAThreadWaitsOrOnCancel) {
    plat::Event e(false, false), autoCancel(false, false), manualCancel(true, false);
    EXPECT_FALSE(e.AwaitWaiter(nullptr, 0));
    EXPECT_FALSE(e.AwaitWaiter(&manualCancel, 20));
    autoCancel.Set();
    EXPECT_FALSE(e.AwaitWaiter(&autoCancel));
    EXPECT_FALSE(autoCancel.IsSet());
    manualCancel.Set();
    EXPECT_FALSE(e.AwaitWaiter(&manualCancel));
    EXPECT_TRUE(manualCancel.IsSet());
    // Left set, the cancel could end the next wait before the new thread blocks.
    manualCancel.Reset();

    Waiters ctx{&e};
    plat::Thread* later = plat::ThreadStart(WaitAndCount, &ctx);
    ASSERT_TRUE(later);
    EXPECT_TRUE(e.AwaitWaiter(&manualCancel));
    EXPECT_TRUE(e.AwaitWaiter(nullptr, 0));  // still waiting
    e.Pulse();
    ASSERT_TRUE(plat::ThreadJoin(later));
    EXPECT_EQ(ctx.woke.load(), 1);
    EXPECT_FALSE(e.AwaitWaiter(nullptr, 0));
}

TEST(Event, PulseOnManualEventWakesEveryWaiterAndLeavesItClear) {
    plat::Event e(true, false);
    Waiters ctx{&e};
    plat::Thread* a = plat::ThreadStart(WaitAndCount, &ctx);
    plat::Thread* b = plat::ThreadStart(WaitAndCount, &ctx);
    ASSERT_TRUE(a && b);
    // With one thread still on its way, the pulse would release the other alone and the late one
    // would run out its time, leaving woke at 1.
    WaitUntilWaiting(e, 2);
    e.Pulse();
    ASSERT_TRUE(plat::ThreadJoin(a));
    ASSERT_TRUE(plat::ThreadJoin(b));
    EXPECT_EQ(ctx.woke.load(), 2);
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.Wait(0), plat::kWaitTimeout);
}

TEST(Event, PulseOnAutoEventWakesOneWaiterOnly) {
    plat::Event e(false, false);
    Waiters ctx{&e};
    plat::Thread* a = plat::ThreadStart(WaitAndCount, &ctx);
    plat::Thread* b = plat::ThreadStart(WaitAndCount, &ctx);
    ASSERT_TRUE(a && b);
    WaitUntilWaiting(e, 2);
    e.Pulse();
    while (ctx.woke.load() < 1) plat::YieldThread();
    // The count went up after the released thread left its wait, so one of the two is still
    // blocked.
    EXPECT_EQ(e.WaitingThreads(), 1);
    EXPECT_FALSE(e.IsSet());
    // A Set with a waiter hands the event over: it stays clear.
    e.Set();
    ASSERT_TRUE(plat::ThreadJoin(a));
    ASSERT_TRUE(plat::ThreadJoin(b));
    EXPECT_EQ(ctx.woke.load(), 2);
    EXPECT_FALSE(e.IsSet());
}

struct SetLater {
    plat::Event* watch;
    plat::Event* target;
};

// Sets target only once a thread waits on watch; with two different events this shows that a wait
// on a list counts as a waiter on a while c ends it.
void* SetWhenWaited(void* p) {
    auto* s = static_cast<SetLater*>(p);
    WaitUntilWaiting(*s->watch, 1);
    s->target->Set();
    return nullptr;
}

TEST(Event, WaitForAnyReportsLowestSignalledAndWakesOnAnyOne) {
    plat::Event a(false, false), b(true, false), c(false, false);
    plat::Event* list[] = {&a, &b, &c};
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 0), plat::kWaitTimeout);
    c.Set();
    b.Set();
    // b at index 1 and c at index 2 are both set: the lower index wins, and c keeps its signal for
    // the call after the reset.
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 0), plat::kWaitObject0 + 1);
    b.Reset();
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 0), plat::kWaitObject0 + 2);
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 0), plat::kWaitTimeout);

    SetLater s{&a, &c};
    plat::Thread* t = plat::ThreadStart(SetWhenWaited, &s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 20000), plat::kWaitObject0 + 2);
    ASSERT_TRUE(plat::ThreadJoin(t));
    EXPECT_FALSE(c.IsSet());  // consumed by the wait
}

TEST(Semaphore, CountsAndRespectsMaximum) {
    plat::Semaphore s(0, 2);
    EXPECT_EQ(s.Wait(0), plat::kWaitTimeout);
    long previous = -1;
    EXPECT_TRUE(s.Release(2, &previous));
    EXPECT_EQ(previous, 0);
    // The count is 2 of 2, so one more is refused and the count stays as it was.
    EXPECT_FALSE(s.Release(1));
    EXPECT_EQ(s.Count(), 2);
    EXPECT_EQ(s.Wait(0), plat::kWaitObject0);
    EXPECT_EQ(s.Wait(0), plat::kWaitObject0);
    EXPECT_EQ(s.Wait(0), plat::kWaitTimeout);
}

// Releases wake threads already blocked in a wait: one by one, and two at
// once.
TEST(Semaphore, ReleasesWakeBlockedWaiters) {
    for (long step : {1L, 2L}) {
        plat::Semaphore s(0, 10);
        std::atomic<int> passed{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 2; ++i) waiters.emplace_back([&] {
            if (s.Wait() == plat::kWaitObject0) ++passed;
        });
        // A step of 1 releases twice, a step of 2 once. A release that comes before a thread waits
        // stays in the count, so no handshake is needed.
        for (long given = 0; given < 2; given += step) EXPECT_TRUE(s.Release(step));
        for (auto& t : waiters) t.join();
        EXPECT_EQ(passed.load(), 2) << step;
        EXPECT_EQ(s.Count(), 0);
    }
}

TEST(CriticalSection, IsReentrant) {
    plat::CriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
    cs.Leave();
}

struct CvCtx {
    plat::CriticalSection cs;
    plat::ConditionVariable cv;
    bool ready = false;
};

void* MakeReady(void* p) {
    auto* c = static_cast<CvCtx*>(p);
    // Blocks until the test sleeps on cv, which gives up cs; ready is thus written and read under
    // the same lock.
    plat::LockGuard g(c->cs);
    c->ready = true;
    c->cv.WakeAll();
    return nullptr;
}

TEST(ConditionVariable, SleepTimesOutAndWakes) {
    CvCtx c;
    c.cs.Enter();
    EXPECT_FALSE(c.cv.Sleep(c.cs, 10));
    plat::Thread* t = plat::ThreadStart(MakeReady, &c);
    ASSERT_NE(t, nullptr);
    while (!c.ready) c.cv.Sleep(c.cs, 20000);
    c.cs.Leave();
    EXPECT_TRUE(plat::ThreadJoin(t));
}

struct MutexCtx {
    plat::Mutex m;
    // unlocked starts as the opposite of what the test expects, so a false can only come from the
    // thread's Unlock.
    bool tried = false, unlocked = true;
};

void* TryFromOtherThread(void* p) {
    auto* c = static_cast<MutexCtx*>(p);
    c->tried = c->m.TryLock();
    c->unlocked = c->m.Unlock();
    return nullptr;
}

TEST(Mutex, RefusesUnlockByNonOwnerAndTimedWaitKeepsItHeld) {
    MutexCtx c;
    c.m.Lock();
    plat::Thread* t = plat::ThreadStart(TryFromOtherThread, &c);
    ASSERT_TRUE(plat::ThreadJoin(t));
    EXPECT_FALSE(c.tried);
    EXPECT_FALSE(c.unlocked);

    plat::MutexCondition cond;
    // The deadline is an absolute wall time one second in the past, so the wait gives up at once;
    // it must still return with the mutex held.
    EXPECT_FALSE(cond.WaitUntilWallMicros(c.m, plat::WallClockMicros() - 1000000));
    EXPECT_TRUE(c.m.OwnedByCaller());
    EXPECT_TRUE(c.m.Unlock());
    EXPECT_FALSE(c.m.Unlock());
}

}  // namespace

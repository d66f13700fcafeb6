#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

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
}

TEST(Event, PulseWithoutWaiterIsLost) {
    plat::Event a(false, false), m(true, false);
    a.Pulse();
    m.Pulse();
    EXPECT_EQ(a.Wait(0), plat::kWaitTimeout);
    EXPECT_EQ(m.Wait(0), plat::kWaitTimeout);
}

struct PulseCtx {
    plat::Event* e;
    plat::Event* ready;
    std::atomic<int> woke{0};
};

void* WaitAndCount(void* p) {
    auto* c = static_cast<PulseCtx*>(p);
    c->ready->Set();
    if (c->e->Wait(10000) == plat::kWaitObject0) c->woke++;
    return nullptr;
}

TEST(Event, PulseReleasesTheWaiterAndLeavesClear) {
    plat::Event e(true, false), ready(false, false);
    PulseCtx ctx{&e, &ready};
    plat::Thread* t = plat::ThreadStart(WaitAndCount, &ctx);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ready.Wait(10000), plat::kWaitObject0);
    // Pulse until the waiter has registered; each lost pulse leaves the event clear.
    while (ctx.woke.load() == 0) {
        e.Pulse();
        plat::YieldThread();
    }
    ASSERT_TRUE(plat::ThreadJoin(t));
    EXPECT_EQ(ctx.woke.load(), 1);
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, WaitForAnyReportsLowestSignalled) {
    plat::Event a(false, false), b(true, false), c(false, false);
    plat::Event* list[] = {&a, &b, &c};
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 0), plat::kWaitTimeout);
    c.Set();
    b.Set();
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 0), plat::kWaitObject0 + 1);
    b.Reset();
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 0), plat::kWaitObject0 + 2);
    EXPECT_EQ(plat::WaitForAnyEvent(list, 3, 0), plat::kWaitTimeout);
}

TEST(Semaphore, CountsAndRespectsMaximum) {
    plat::Semaphore s(0, 2);
    EXPECT_EQ(s.Wait(0), plat::kWaitTimeout);
    EXPECT_TRUE(s.Release(2));
    EXPECT_FALSE(s.Release(1));
    EXPECT_EQ(s.Wait(0), plat::kWaitObject0);
    EXPECT_EQ(s.Wait(0), plat::kWaitObject0);
    EXPECT_EQ(s.Wait(0), plat::kWaitTimeout);
}

TEST(CriticalSection, IsReentrant) {
    plat::CriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
    cs.Leave();
}

}  // namespace

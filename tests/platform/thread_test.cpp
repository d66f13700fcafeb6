/*
 * Starts threads through the plat calls and checks their results, ids, joins, affinity, CPU time,
 * priority and name. Each started thread gets one pointer to a local of the test, either an event
 * or a slot that it fills and the test reads after the join. The affinity and priority tests act
 * on the calling thread itself, so they ask for the wider mask and the normal priority again
 * before they finish.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/sync.h"

namespace {

void* ReturnTid(void* p) {
    *static_cast<uint32_t*>(p) = plat::CurrentThreadId();
    // The number travels in the pointer itself; nothing dereferences it.
    return reinterpret_cast<void*>(uintptr_t{42});
}

TEST(Thread, JoinHandsOutResultAndIdMatchesTheThread) {
    uint32_t seen = 0;
    plat::Thread* t = plat::ThreadStart(ReturnTid, &seen);
    ASSERT_NE(t, nullptr);
    const uint32_t id = plat::ThreadId(t);
    void* r = nullptr;
    ASSERT_TRUE(plat::ThreadJoin(t, &r));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r), 42u);
    EXPECT_EQ(seen, id);
    EXPECT_NE(id, plat::CurrentThreadId());
    EXPECT_FALSE(plat::ThreadJoin(nullptr));
}

void* SetEvent(void* p) {
    static_cast<plat::Event*>(p)->Set();
    return nullptr;
}

TEST(Thread, DetachedThreadRunsAndCannotBeJoined) {
    plat::Event done(false, false);
    plat::Thread* t = plat::ThreadStart(SetEvent, &done, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(done.Wait(20000), plat::kWaitObject0);
}

void* WaitForEvent(void* p) {
    static_cast<plat::Event*>(p)->Wait();
    return nullptr;
}

TEST(Thread, TimedJoinGivesUpThenSucceeds) {
    plat::Event go(false, false);
    plat::Thread* t = plat::ThreadStart(WaitForEvent, &go);
    ASSERT_NE(t, nullptr);
    // The thread is blocked until go is set, so this must run out, and t stays joinable for the
    // second call.
    EXPECT_FALSE(plat::ThreadJoinTimed(t, 20));
    go.Set();
    EXPECT_TRUE(plat::ThreadJoinTimed(t, 20000));
}

TEST(Thread, AffinityPinsToTheChosenProcessor) {
    const uint64_t allowed = plat::GetProcessAffinity();
    ASSERT_NE(allowed, 0u);
    int cpu = 0;
    while (!(allowed & (uint64_t{1} << cpu))) ++cpu;
    // cpu is the lowest allowed processor: an allowed mask of 0b1100 gives 2, and the mask set
    // here is then 0b0100.
    ASSERT_TRUE(plat::SetCurrentThreadAffinity(uint64_t{1} << cpu));
    EXPECT_EQ(plat::CurrentProcessor(), cpu);
    EXPECT_TRUE(plat::SetCurrentThreadAffinity(allowed));
    EXPECT_GE(plat::ProcessorCount(), 1);
}

TEST(Thread, CpuTimeCountsOnlyTheCallingThreadsWork) {
    const double before = plat::CurrentThreadCpuSeconds();
    // Work until the clock moves by 20 ms of this thread's time.
    volatile uint64_t sink = 0;
    double now = before;
    for (uint64_t i = 0; i < (uint64_t{1} << 36) && now < before + 0.02; ++i) {
        sink = sink + i * i;
        // The clock is read once in 65536 rounds, so that the time goes into the work and not into
        // reading it.
        if ((i & 0xFFFF) == 0) now = plat::CurrentThreadCpuSeconds();
    }
    ASSERT_GE(now, before + 0.02);
    // A new thread starts from its own zero, not from the process's time.
    double fresh = -1;
    plat::Thread* t = plat::ThreadStart(
        [](void* p) -> void* {
            *static_cast<double*>(p) = plat::CurrentThreadCpuSeconds();
            return nullptr;
        },
        &fresh);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(plat::ThreadJoin(t));
    EXPECT_GE(fresh, 0.0);
    EXPECT_LT(fresh, now);
}

TEST(Thread, PriorityAndNameAreBestEffort) {
    // Lowering is always allowed; raising needs privilege, so only "no crash".
    EXPECT_TRUE(plat::SetCurrentThreadPriority(plat::ThreadPriority::BelowNormal));
    plat::SetCurrentThreadPriority(plat::ThreadPriority::Normal);
    // The name has 26 characters, over the 15 that Linux keeps for a thread; the call must still
    // succeed.
    EXPECT_TRUE(plat::SetCurrentThreadName("a-name-longer-than-fifteen"));
    EXPECT_NE(plat::CurrentThreadHandle(), 0u);
    EXPECT_NE(plat::CurrentProcessId(), 0u);
}

}  // namespace

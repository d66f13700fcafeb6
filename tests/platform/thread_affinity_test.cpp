// A thread's affinity stays within the processors the process was started
// with: an operator's taskset (or a service's CPUAffinity=) must hold for
// every thread the encoder pins.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "platform/thread.h"

namespace {

TEST(ThreadAffinity, RequestIsTakenWithinTheProcessProcessors) {
    struct Case {
        uint64_t requested, allowed, expected;
    };
    const Case cases[] = {
        {0x0F, 0xFF, 0x0F},                  // wholly inside: as asked
        {0x7FFF, 0x7E00, 0x7E00},            // whole machine under taskset 9-14: cut to 9-14
        {0x0204, 0x7E00, 0x0200},            // partly inside: the part inside
        {0x0081, 0x7E00, 0},                 // wholly outside: nothing
        {0, 0x7E00, 0x7E00},                 // "every processor": every one the process has
        {0x30, 0, 0x30},                     // process set not known: no limit
        {uint64_t{1} << 63, uint64_t{1} << 63, uint64_t{1} << 63},  // top bit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::AffinityWithin(c.requested, c.allowed), c.expected)
            << std::hex << "requested " << c.requested << " allowed " << c.allowed;
    }
}

uint64_t ThreadMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) mask |= uint64_t{1} << i;
    return mask;
}

int Lowest(uint64_t mask) {
    int i = 0;
    while (!(mask & (uint64_t{1} << i))) ++i;
    return i;
}

// Run only in a child that the next test starts under a process mask of two
// processors; it checks the rule against the real system.
TEST(ThreadAffinityNarrowed, DISABLED_ThreadsStayWithinTheStartMask) {
    const uint64_t process = plat::GetProcessAffinity();
    ASSERT_EQ(__builtin_popcountll(process), 2) << std::hex << process;
    const int a = Lowest(process);
    const int b = Lowest(process & ~(uint64_t{1} << a));
    int outside = 0;
    while (outside < 63 && (process & (uint64_t{1} << outside))) ++outside;
    const uint64_t bitA = uint64_t{1} << a, bitB = uint64_t{1} << b, bitOut = uint64_t{1} << outside;

    // Partly inside: cut to the part inside.
    ASSERT_TRUE(plat::SetCurrentThreadAffinity(bitB | bitOut));
    EXPECT_EQ(ThreadMask(), bitB);
    // Wholly outside: fails, the thread keeps what it had.
    EXPECT_FALSE(plat::SetCurrentThreadAffinity(bitOut));
    EXPECT_EQ(ThreadMask(), bitB);
    // The process's set is the one it started with, not this thread's.
    EXPECT_EQ(plat::GetProcessAffinity(), process);
    // "Every processor" is every processor the process was given.
    uint64_t seen = 0;
    plat::Thread* t = plat::ThreadStart(
        [](void* p) -> void* {
            *static_cast<uint64_t*>(p) = plat::SetCurrentThreadAffinity(0) ? ThreadMask() : 0;
            return nullptr;
        },
        &seen);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(plat::ThreadJoin(t));
    EXPECT_EQ(seen, bitA | bitB);
    EXPECT_TRUE(plat::SetCurrentThreadAffinity(~uint64_t{0}));
    EXPECT_EQ(ThreadMask(), bitA | bitB);
}

TEST(ThreadAffinity, ThreadsOfANarrowedProcessCannotLeaveIt) {
    const uint64_t allowed = plat::GetProcessAffinity();
    if (__builtin_popcountll(allowed) < 2) {
        GTEST_SKIP() << "needs two processors";
    }
    const int a = Lowest(allowed);
    const int b = Lowest(allowed & ~(uint64_t{1} << a));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const plat::ProcessResult r = plat::RunProcess(
        {"taskset", "-c", std::to_string(a) + "," + std::to_string(b), self,
         "--gtest_filter=ThreadAffinityNarrowed.*", "--gtest_also_run_disabled_tests"},
        120000);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace

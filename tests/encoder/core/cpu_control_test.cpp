/*
 * Drives the CPU control module: its list of used processors, its load readings and its thread
 * pinning. The fixture opens a settings profile in a temporary directory and looks the module up
 * in the system module list. A test then writes settings, calls ModuleCreate to apply them, and
 * reads the outcome through free functions and the log. That outcome is process-wide state, so it
 * is reset before and after each fixture test, and injected values are withdrawn afterwards. The
 * load tests also call ModuleStart and end with ModuleClose. The parser for processor time text is
 * tested without the module.
 */
#include "encoder/core/cpu_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoder/core/module.h"
#include "encoder/core/profile.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Walks the linked list of system modules by name; null means the module is not in the list, which
// SetUp turns into a failed test.
Module* FindCpuControl() {
    for (ModuleNode* n = GetModuleList(kSystemModules)->head; n; n = n->next)
        if (std::string(n->module->ModuleName()) == "CpuControl") return n->module;
    return nullptr;
}

class CpuControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        CpuControlResetForTest();
        profile = std::make_unique<XmlProfile>(dir.File("settings.xml").c_str(), "KV_HD_ENCODER", true);
        profile->Open(true);
        section = std::make_unique<ProfileSection>(profile.get(), nullptr, nullptr);
        module = FindCpuControl();
        ASSERT_NE(module, nullptr);
    }
    // GoogleTest runs this after a failed assertion too, so a test that stops early does not pass
    // its overrides on to the next one.
    void TearDown() override {
        CpuControlResetForTest();
        // Zero and null withdraw the overrides; the pinning test depends on seeing the real
        // processors again.
        CpuControlSetProcessorCountForTest(0);
        CpuControlSetTimesSourceForTest(nullptr);
        CpuFeaturesResetForTest();
        // The section was built on the raw profile pointer, so it goes first.
        section.reset();
        profile.reset();
    }
    // Turns ordinals back into processor numbers: with "0-3,6" in use, ordinal 4 gives processor
    // 6.
    std::vector<int> UsedProcessors() {
        std::vector<int> out;
        for (unsigned i = 0; i < CpuUsedCount(); ++i) out.push_back(CpuNumberOfUsed(static_cast<int>(i)));
        return out;
    }
    TempDir dir;
    std::unique_ptr<XmlProfile> profile;
    std::unique_ptr<ProfileSection> section;
    Module* module = nullptr;
};

// An entry is a single number, a range first-last, or first+count, so 1+3 means 1, 2 and 3. One
// unreadable entry spoils the whole list: "x,1" falls back to all eight processors although the 1
// is valid.
TEST_F(CpuControlTest, UseAndSkipLists) {
    struct Case {
        const char* use;
        const char* skip;
        std::vector<int> used;
        bool warned;
    } cases[] = {
        {"0-3,6", "", {0, 1, 2, 3, 6}, false},
        {"0-3,6", "2", {0, 1, 3, 6}, false},
        {"4-99", "", {4, 5, 6, 7}, false},
        {"1+3", "", {1, 2, 3}, false},
        {"*", "0-6", {7}, false},
        {"9", "", {0, 1, 2, 3, 4, 5, 6, 7}, true},
        {"x,1", "", {0, 1, 2, 3, 4, 5, 6, 7}, true},
        // Ends too large to read are cut to the last processor as well.
        {"0-9999999999999999999", "", {0, 1, 2, 3, 4, 5, 6, 7}, false},
        {"6-9223372036854775808", "", {6, 7}, false},
        {"5+99999999999999999999", "", {5, 6, 7}, false},
        {"*", "1-9999999999999999999", {0}, false},
    };
    // Eight pretended processors make the table independent of the machine: 4-99 is cut to 4 to 7,
    // while 9 matches none and leads to the fallback.
    CpuControlSetProcessorCountForTest(8);
    for (const auto& c : cases) {
        // Without the reset, creation from the second case on would take the restart path that
        // CreationLogAndSecondCreation checks.
        CpuControlResetForTest();
        section->SetString("CpuControlUse", c.use);
        section->SetString("CpuControlSkip", c.skip);
        LogCapture log;
        EXPECT_EQ(module->ModuleCreate(section.get(), nullptr), 0);
        EXPECT_EQ(UsedProcessors(), c.used) << c.use << " / " << c.skip;
        EXPECT_EQ(log.Contains("Incorrect CPU list specified, result list is empy, use first 8"), c.warned) << c.use;
        EXPECT_EQ(CpuFastCount(), c.used.size());
        EXPECT_EQ(CpuSlowCount(), 0u);
        EXPECT_EQ(CpuSlowMask(), 0u);
    }
    // The last case left one used processor, so 8 and -1 are both outside the ordinals.
    EXPECT_EQ(CpuNumberOfUsed(8), -1);
    EXPECT_EQ(CpuNumberOfUsed(-1), -1);
}

// Each cpuN line lands at its own number, so an offline processor (no
// line) leaves a gap instead of ending the per-processor counters.
TEST(CpuProcStatTest, LinesArePlacedByProcessorNumber) {
    // Idle is the sum of the fourth and fifth numbers, 70 + 10 = 80, and the total is 10 + 0 + 10
    // + 70 + 10 = 100.
    const char* const kTotal = "cpu  10 0 10 70 10 0 0 0 0 0\n";
    struct Case {
        const char* what;
        std::string text;
        unsigned count;
        unsigned filled;
        std::vector<uint64_t> idle;  // per slot, 0 for no line
    } cases[] = {
        {"all online", std::string(kTotal) + "cpu0 1 0 1 7 1 0 0 0\ncpu1 2 0 2 6 0 0 0 0\nintr 5\n", 2, 2, {8, 6}},
        {"cpu1 offline", std::string(kTotal) + "cpu0 1 0 1 7 1 0 0 0\ncpu2 2 0 2 6 0 0 0 0\ncpu3 0 0 0 9 0 0 0 0\n", 4, 4,
         {8, 0, 6, 9}},
        {"more lines than slots", std::string(kTotal) + "cpu0 1 0 1 7 1 0 0 0\ncpu5 1 0 1 7 1 0 0 0\n", 3, 1, {8, 0, 0}},
        {"no processor lines", std::string(kTotal) + "intr 1\ncpu0 1 1 1 1 1 1 1 1\n", 2, 0, {0, 0}},
    };
    for (const auto& c : cases) {
        CpuTimes total{}, per[8];
        // 99 is expected by no case, so a parser that leaves the value untouched is noticed.
        unsigned filled = 99;
        ASSERT_TRUE(CpuParseProcStat(c.text.c_str(), &total, per, c.count, &filled)) << c.what;
        EXPECT_EQ(total.idle, 80u) << c.what;
        EXPECT_EQ(total.total, 100u) << c.what;
        EXPECT_EQ(filled, c.filled) << c.what;
        for (unsigned i = 0; i < c.count; ++i) EXPECT_EQ(per[i].idle, c.idle[i]) << c.what << " slot " << i;
    }
    CpuTimes total{}, per[2];
    unsigned filled = 0;
    // Text that does not begin with the line for the total is refused.
    EXPECT_FALSE(CpuParseProcStat("cpu0 1 2 3 4\n", &total, per, 2, &filled));
}

TEST_F(CpuControlTest, CreationLogAndSecondCreation) {
    CpuControlSetProcessorCountForTest(8);
    section->SetString("CpuControlUse", "0-3,6");
    LogCapture log;
    ASSERT_EQ(module->ModuleCreate(section.get(), nullptr), 0);
    EXPECT_TRUE(log.Contains("CPUC: Add range 0..3"));
    EXPECT_TRUE(log.Contains("CPUC: Add range 6..6"));
    // Processors 0 to 3 and 6 give 0x0F + 0x40 = 0x4F. The cluster mask below counts ordinals
    // instead, so five used processors give 0x1F.
    EXPECT_TRUE(log.Contains("CPUC: CPU mask 0000004F "));
    EXPECT_TRUE(log.Contains("App uses 5 CPU cores"));
    int thermal = log.Find("Thermal points not found");
    // A negative position means no match and must stop the test before it is used as an index.
    ASSERT_GE(thermal, 0);
    EXPECT_EQ(log.Lines()[static_cast<size_t>(thermal)][0], '*');
    EXPECT_TRUE(log.Contains("Claster Mask 1F Num 5 of 8"));
    EXPECT_TRUE(log.Contains("HeatProtection OFF"));
    EXPECT_TRUE(log.Contains("CpuControlLog OFF"));
    EXPECT_EQ(CpuTemperature(), 0);
    EXPECT_EQ(FastOrdinalToUsed(4), 4);
    EXPECT_EQ(SlowOrdinalToUsed(0), -1);
    // Ordinals run from 0 to 4 here, so 5 belongs to no used processor.
    EXPECT_EQ(IsUsedOrdinalFast(4), 1);
    EXPECT_EQ(IsUsedOrdinalFast(5), 0);

    log.Clear();
    // There is no reset before this second call, which is what leads to the restart lines.
    EXPECT_EQ(module->ModuleCreate(section.get(), nullptr), 0);
    EXPECT_TRUE(log.Contains("Already initialized, Restart CPU service "));
    EXPECT_TRUE(log.Contains("Found 5 CPU (homogeneous system)"));

    // Beyond 32 processors the mask has a second word and high ordinals work.
    CpuControlResetForTest();
    CpuControlSetProcessorCountForTest(40);
    section->SetString("CpuControlUse", "*");
    log.Clear();
    ASSERT_EQ(module->ModuleCreate(section.get(), nullptr), 0);
    // The low word comes first: 32 of the 40 processors fill it, and the other 8 give 000000FF.
    EXPECT_TRUE(log.Contains("CPU mask FFFFFFFF 000000FF "));
    EXPECT_EQ(FastOrdinalToUsed(39), 39);
    EXPECT_EQ(CpuNumberOfUsed(39), 39);
}

TEST_F(CpuControlTest, DisableAvx2ReachesEveryLaterReader) {
    // Injected features make the result independent of the build machine, and avx is set to show
    // that it survives when avx2 is cleared.
    CpuFeatures f{};
    f.sse = f.sse2 = f.avx = f.avx2 = f.x64 = 1;
    CpuFeaturesInjectForTest(f);
    section->SetInt("CpuDisableAvx2", 1);
    LogCapture log;
    ASSERT_EQ(module->ModuleCreate(section.get(), nullptr), 0);
    EXPECT_TRUE(log.Contains("CPUC: Disable AVX2"));
    CpuFeatures after;
    GetCpuFeatures(&after);
    EXPECT_EQ(after.avx2, 0);
    EXPECT_EQ(after.avx, 1);
}

TEST_F(CpuControlTest, PinningOnTheRealProcessors) {
    // A thread cannot leave the processors the test was started on (taskset),
    // so only those are numbered.
    std::string use;
    const uint64_t allowed = plat::GetProcessAffinity();
    // The mask holds one bit for each of the first 64 processors; a mask of 5, for example,
    // becomes "0,2".
    for (int cpu = 0; cpu < 64; ++cpu)
        if (allowed & (uint64_t{1} << cpu)) use += (use.empty() ? "" : ",") + std::to_string(cpu);
    if (!use.empty()) {
        section->SetString("CpuControlUse", use.c_str());
    }
    ASSERT_EQ(module->ModuleCreate(section.get(), nullptr), 0);
    unsigned n = CpuUsedCount();
    ASSERT_GT(n, 0u);
    std::atomic<int> fails{0};
    // Pinning happens on a thread of its own, so the affinity of the test thread stays as it was;
    // failures are counted there and checked after the join.
    std::thread t([&] {
        if (PinThreadToFastCpu(0) != 0) ++fails;
        if (CurrentUsedOrdinal() != 0) ++fails;
        if (PinThreadToUsedCpu(static_cast<int>(n) - 1) != 0) ++fails;
        if (CurrentUsedOrdinal() != static_cast<int>(n) - 1) ++fails;
        // Here -1 is accepted, unlike the ordinal n further down.
        if (PinThreadToFastCpu(-1) != 0) ++fails;
        if (PinThreadToSlowCpu(0) != 0) ++fails;  // no slow cluster: the fast one
        if (PinThreadToFastCpus(1) != 0) ++fails;
        // From here on the calls must be refused: an empty mask, the ordinal just past the last
        // one, and an argument of zero.
        if (SetAffinityFromUsedMask(0) != -1) ++fails;
        if (PinThreadToUsedCpu(static_cast<int>(n)) != -1) ++fails;
        if (PinThreadToFastCpus(0) != -1) ++fails;
    });
    t.join();
    EXPECT_EQ(fails.load(), 0);
}

// Never reset between tests: idle and total grow in a fixed ratio, so the loads do not depend on
// where the count starts. It is atomic because the load thread advances it too.
std::atomic<uint64_t> ticks{0};
// Stands in for the system's processor times and knows four processors; filled tells the caller
// when fewer slots were written than it asked for.
bool FakeTimes(CpuTimes* total, CpuTimes* perCpu, unsigned count, unsigned* filled) {
    uint64_t k = ticks.fetch_add(1) + 1;
    *total = {k * 50, k * 100};  // half busy overall
    for (unsigned i = 0; i < count && i < 4; ++i) perCpu[i] = {k * 25 * i, k * 100};
    *filled = count < 4 ? count : 4;
    return true;
}

TEST_F(CpuControlTest, LoadReaderSamplesAndBothThreadsStop) {
    CpuControlSetProcessorCountForTest(4);
    CpuControlSetTimesSourceForTest(&FakeTimes);
    section->SetInt("CpuControlLog", 1);
    LogCapture log;
    ASSERT_EQ(module->ModuleCreate(section.get(), nullptr), 0);
    ASSERT_EQ(module->ModuleStart(), 0);
    // Processor i is idle a quarter of the time per i: loads 1, .75, .5, .25.
    int64_t deadline = plat::MultimediaTimeMs() + 10000;
    while (CpuCoreLoad(3) != 0.25 && plat::MultimediaTimeMs() < deadline) plat::SleepMs(5);
    // The wait above gives up after ten seconds, so a reader that delivers nothing ends in failed
    // checks and not in a hang.
    EXPECT_TRUE(IsCpuLoadRunning());
    EXPECT_DOUBLE_EQ(CpuCoreLoad(0), 1.0);
    EXPECT_DOUBLE_EQ(CpuCoreLoad(1), 0.75);
    EXPECT_DOUBLE_EQ(CpuCoreLoad(3), 0.25);
    EXPECT_EQ(CpuCoreLoad(4), 0.0);
    // The mean over the fast processors: (1 + 0.75 + 0.5 + 0.25) / 4 = 0.625.
    EXPECT_NEAR(CpuFastLoad(), 0.625, 1e-9);
    EXPECT_TRUE(log.Contains("CpuLoad Thread started"));
    EXPECT_TRUE(log.Contains("CpuControl Thread started"));

    MoreSpeed("test");
    RequestClockPolicy(2);
    EXPECT_TRUE(log.Contains("MoreSpeed request: test"));
    EXPECT_TRUE(log.Contains("Request RELAX clock Policy"));

    // The finishing lines are expected right after this call, so it has to wait for the threads to
    // end.
    module->ModuleClose();
    EXPECT_FALSE(IsCpuLoadRunning());
    EXPECT_TRUE(log.Contains("CpuLoad Thread finished"));
    EXPECT_TRUE(log.Contains("CpuControl Quiet Down"));
}

TEST_F(CpuControlTest, NoLoadReaderWithoutPerProcessorTimes) {
    CpuControlSetProcessorCountForTest(6);  // the fake knows 4
    CpuControlSetTimesSourceForTest(&FakeTimes);
    LogCapture log;
    ASSERT_EQ(module->ModuleCreate(section.get(), nullptr), 0);
    // Six processors in use against four filled slots: the start still succeeds, just without the
    // load thread.
    ASSERT_EQ(module->ModuleStart(), 0);
    EXPECT_FALSE(IsCpuLoadRunning());
    // With no reader running, the load reads as 0.1 and not as 0.
    EXPECT_DOUBLE_EQ(CpuCoreLoad(0), 0.1);
    module->ModuleClose();
    EXPECT_FALSE(log.Contains("CpuLoad Thread started"));
}

}  // namespace

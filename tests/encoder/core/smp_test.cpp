#include "encoder/core/smp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "encoder/core/command_line.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

std::mutex orderLock;
std::vector<int> order;
std::set<uint32_t> threadIds;

int Record(intptr_t value, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    std::lock_guard<std::mutex> lk(orderLock);
    order.push_back(static_cast<int>(value));
    threadIds.insert(plat::CurrentThreadId());
    return static_cast<int>(value) * 10;
}

// Holds its thread until the test lets it go, so queued tasks pile up.
int Block(intptr_t started, intptr_t release, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    reinterpret_cast<plat::Event*>(started)->Set();
    reinterpret_cast<plat::Event*>(release)->Wait();
    return 0;
}

SmpTask MakeTask(int cls, int value, int* out = nullptr) {
    SmpTask t;
    t.cls = cls;
    t.function = &Record;
    t.args[0] = value;
    t.resultOut = out;
    return t;
}

class SmpTest : public ::testing::Test {
protected:
    // As many processors as the pool has threads, whatever this machine
    // lets the test run on; a test that needs fewer says so before Start.
    void SetUp() override { SmpSetProcessorsForTest(64); }
    void Start(std::vector<const char*> args) {
        args.insert(args.begin(), "encoder");
        argv_ = args;
        line_.Set(static_cast<int>(argv_.size()), const_cast<char**>(argv_.data()));
        SmpUtilsModule().ModuleCreate(nullptr, &line_);
        SmpUtilsModule().ModuleInit();
        order.clear();
        threadIds.clear();
    }
    // Joins the pool's threads: before any log capture of the test goes,
    // since the threads log as they end.
    static void StopPool() {
        SmpUtilsModule().ModuleStopEvent();
        SmpUtilsModule().ModuleStopWait();
    }
    void TearDown() override {
        StopPool();
        SmpUtilsModule().ModuleDestroy();
        SmpSetTopology(nullptr);
        SmpSetClockForTest(nullptr);
        SmpSetProcessorsForTest(0);
    }
    std::vector<const char*> argv_;
    CommandLine line_;
};

TEST_F(SmpTest, TestOptionKeepsThePoolOff) {
    LogCapture log;
    Start({"-test"});
    EXPECT_TRUE(log.Contains("SMP service disabled"));
    EXPECT_FALSE(SmpIsOn());
    EXPECT_EQ(SmpNormalThreadCount(), 0u);
    EXPECT_EQ(SmpCriticalThreadCount(), 0u);
    int out = 0;
    SmpTask tasks[3] = {MakeTask(0, 1, &out), MakeTask(0, 2), MakeTask(0, 3)};
    SmpRunTasks(tasks, 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(threadIds, std::set<uint32_t>{plat::CurrentThreadId()});
    EXPECT_EQ(out, 10);
    EXPECT_EQ(tasks[2].result, 30);
}

// With the pool off every class runs, highest first, and every semaphore is
// released (classes 0 and above 3 used to be skipped, leaving their waiters
// stuck).
TEST_F(SmpTest, PoolOffRunsEveryClassHighestFirst) {
    Start({"-test"});
    plat::Semaphore done(0, 16);
    SmpTask tasks[] = {MakeTask(0, 0), MakeTask(3, 3), MakeTask(1, 1), MakeTask(5, 5),
                       MakeTask(2, 2), MakeTask(-1, -1), MakeTask(2, 22)};
    const int n = static_cast<int>(std::size(tasks));
    SmpSetTaskSemaphore(tasks, n, &done);
    SmpPutTasksByClass(tasks, n);
    EXPECT_EQ(order, (std::vector<int>{5, 3, 2, 22, 1, 0, -1}));
    EXPECT_EQ(done.Count(), n);

    order.clear();
    SmpRunTasksByClass(tasks, n);
    EXPECT_EQ(order, (std::vector<int>{5, 3, 2, 22, 1, 0, -1}));
    EXPECT_EQ(done.Count(), n);  // the Run form does not release

    order.clear();
    SmpRunInline(tasks, n, false, 2);
    EXPECT_EQ(order, (std::vector<int>{2, 22}));
}

unsigned One() { return 1; }
unsigned Zero() { return 0; }
int Ordinal(int k) { return k; }
int NoOrdinal(int) { return -1; }
bool Fast(int) { return true; }
int Pin(int) { return 0; }
int Number(int i) { return i; }
int Current() { return 0; }

TEST_F(SmpTest, WithoutTopologyRunsFourOfEachOnItsThreads) {
    static const SmpTopology none{&Zero, &Zero, &NoOrdinal, &NoOrdinal, &Fast, &Pin, &Pin, &Number, &Current};
    SmpSetTopology(&none);
    LogCapture log;
    Start({});
    EXPECT_TRUE(log.Contains("Init for 4 CPUs = 4 Fast + 0 Slow"));
    EXPECT_TRUE(log.Contains("SMP service starts with 4c+4n config"));
    EXPECT_TRUE(log.Contains("SMP 4 Common threads"));
    ASSERT_TRUE(SmpIsOn());
    EXPECT_EQ(SmpCriticalThreadCount(), 4u);
    EXPECT_EQ(SmpNormalThreadCount(), 4u);

    std::vector<SmpTask> tasks;
    std::vector<int> out(32);
    for (int i = 0; i < 32; ++i) tasks.push_back(MakeTask(i % 5, i, &out[static_cast<size_t>(i)]));
    SmpRunTasksByClass(tasks.data(), 32);
    SmpRunTasks(tasks.data(), 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], i * 10);
    EXPECT_EQ(order.size(), 64u);
    EXPECT_EQ(threadIds.count(plat::CurrentThreadId()), 0u);

    log.Clear();
    SmpUtilsModule().ModuleStopEvent();
    SmpUtilsModule().ModuleStopWait();
    EXPECT_TRUE(log.Contains("Close 4 Critical threads..."));
    EXPECT_TRUE(log.Contains("Close 4 Normal threads..."));
    EXPECT_TRUE(log.Contains("Close 4 Common threads..."));
    EXPECT_EQ(log.Find("COMM task #3 exit") >= 0, true);
    EXPECT_TRUE(log.Contains("Service stopped"));
    EXPECT_FALSE(SmpIsOn());
}

unsigned Four() { return 4; }
unsigned Two() { return 2; }

// Each task waits until all of a batch are running at once: a batch put on
// the normal queue must wake a thread per task, not one thread for all.
struct Rendezvous {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    int together = 0;
};
int Meet(intptr_t r, intptr_t n, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    auto* v = reinterpret_cast<Rendezvous*>(r);
    std::unique_lock<std::mutex> lk(v->m);
    ++v->arrived;
    v->cv.notify_all();
    // The time-out only ends a failing run; a passing one never waits for it.
    if (v->cv.wait_for(lk, std::chrono::seconds(20), [&] { return v->arrived >= int(n); })) ++v->together;
    return 0;
}

TEST_F(SmpTest, BatchOfNormalTasksRunsOnAllThreadsAtOnce) {
    static const SmpTopology four{&Four, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
    SmpSetTopology(&four);
    Start({});
    ASSERT_EQ(SmpNormalThreadCount(), 4u);
    for (int cls : {1, 3}) {
        Rendezvous r;
        SmpTask tasks[4];
        for (SmpTask& t : tasks) {
            t.cls = cls;
            t.function = &Meet;
            t.args[0] = reinterpret_cast<intptr_t>(&r);
            t.args[1] = 4;
        }
        SmpRunTasksByClass(tasks, 4);
        EXPECT_EQ(r.together, 4) << "class " << cls;
    }
}

unsigned Eight() { return 8; }

// With every thread parked, a batch wakes one thread per task it queued, and
// a sharing caller, which runs its first task itself, one fewer: a thread
// that takes a task wakes no more while the tasks left are covered by
// threads already woken. Each batch is a rendezvous, so every task still
// runs beside the others and none waits on an idle thread.
TEST_F(SmpTest, BatchWakesOneParkedThreadPerTaskNoOtherRuns) {
    static const SmpTopology eight{&Eight, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
    SmpSetTopology(&eight);
    Start({});
    ASSERT_EQ(SmpNormalThreadCount(), 8u);
    struct Case {
        const char* name;
        void (*run)(SmpTask*, int);
        int tasks;
        unsigned wakes;
    };
    const Case cases[] = {
        {"one task", &SmpRunTasksByClass, 1, 1},
        {"batch of four", &SmpRunTasksByClass, 4, 4},
        {"batch of seven", &SmpRunTasksByClass, 7, 7},
        {"sharing two", &SmpRunTasksSharing, 2, 1},
        {"sharing five", &SmpRunTasksSharing, 5, 4},
    };
    for (const Case& c : cases) {
        while (SmpParkedNormalThreadsForTest() != 8) plat::YieldThread();
        const unsigned before = SmpWakeCountForTest();
        Rendezvous r;
        SmpTask tasks[8];
        for (int i = 0; i < c.tasks; ++i) {
            tasks[i].cls = 1;
            tasks[i].function = &Meet;
            tasks[i].args[0] = reinterpret_cast<intptr_t>(&r);
            tasks[i].args[1] = c.tasks;
        }
        c.run(tasks, c.tasks);
        EXPECT_EQ(r.together, c.tasks) << c.name;
        EXPECT_EQ(SmpWakeCountForTest() - before, c.wakes) << c.name;
    }
}

// The pool's one normal thread held by a task until Release: tasks queued
// meanwhile wait.
struct HeldNormalThread {
    plat::Event started{true, false}, release{true, false};
    plat::Semaphore done{0, 1};
    SmpTask blocker;
    HeldNormalThread() {
        blocker.cls = 1;
        blocker.function = &Block;
        blocker.args[0] = reinterpret_cast<intptr_t>(&started);
        blocker.args[1] = reinterpret_cast<intptr_t>(&release);
        blocker.semaphore = &done;
        SmpPutTasksByClass(&blocker, 1);
    }
    bool Running() { return started.Wait(10000) == plat::kWaitObject0; }
    void Release() { release.Set(); }
    void WaitDone() { done.Wait(); }
};

// A pool of one thread of each kind, its normal thread held.
class SmpHeldTest : public SmpTest {
protected:
    void StartHeld() {
        static const SmpTopology one{&One, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
        SmpSetTopology(&one);
        Start({});
        ASSERT_EQ(SmpNormalThreadCount(), 1u);
        held_ = std::make_unique<HeldNormalThread>();
        ASSERT_TRUE(held_->Running());
    }
    std::unique_ptr<HeldNormalThread> held_;
    plat::Semaphore done_{0, 8};
};

// One normal thread: while it is held, queued tasks wait in class order,
// highest first and first-in first-out within a class.
TEST_F(SmpHeldTest, NormalQueueTakesHigherClassesFirst) {
    ASSERT_NO_FATAL_FAILURE(StartHeld());
    HeldNormalThread& held = *held_;
    SmpTask tasks[] = {MakeTask(1, 1), MakeTask(2, 2), MakeTask(1, 11), MakeTask(2, 22)};
    SmpSetTaskSemaphore(tasks, 4, &done_);
    SmpPutTasksByClass(tasks, 4);
    held.Release();
    SmpWaitTasks(tasks, 4);
    held.WaitDone();
    EXPECT_EQ(order, (std::vector<int>{2, 22, 1, 11}));
}

// The pool's thread is held: the sharing run takes its own queued tasks
// back and runs them here, in the order the thread would have (class 2 before
// class 1), and leaves another caller's task queued.
TEST_F(SmpHeldTest, SharingRunTakesItsQueuedTasksBack) {
    ASSERT_NO_FATAL_FAILURE(StartHeld());
    HeldNormalThread& held = *held_;
    SmpTask theirs[] = {MakeTask(2, 7)};
    SmpSetTaskSemaphore(theirs, 1, &done_);
    SmpPutTasksByClass(theirs, 1);
    int results[3] = {};
    SmpTask mine[] = {MakeTask(1, 1, &results[0]), MakeTask(2, 2, &results[1]), MakeTask(1, 3, &results[2])};
    SmpRunTasksSharing(mine, 3);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(threadIds, (std::set<uint32_t>{plat::CurrentThreadId()}));
    EXPECT_EQ(results[0], 10);
    EXPECT_EQ(results[2], 30);
    held.Release();
    SmpWaitTasks(theirs, 1);
    held.WaitDone();
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 7}));
}

std::atomic<int64_t> fakeNs{0};
std::atomic<int64_t> fakeStepNs{0};
// Every reading is one step later: each task a caller times takes one step.
int64_t FakeClock() { return fakeNs.fetch_add(fakeStepNs.load()) + fakeStepNs.load(); }

// A sharing caller times the tasks it runs itself. A batch it has run in
// less than waking a thread is worth runs there alone the next time: no
// parked thread is woken, and the tasks run in the order the threads take
// them (class 2 before class 1) with their results. A batch of long tasks
// goes on waking a thread for every task but the caller's.
TEST_F(SmpTest, SharingRunKeepsShortBatchesOnTheCaller) {
    static const SmpTopology four{&Four, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
    SmpSetTopology(&four);
    Start({});
    ASSERT_EQ(SmpNormalThreadCount(), 4u);
    SmpSetClockForTest(&FakeClock);
    struct Case {
        const char* name;
        int64_t taskNs;
        int first;  // the batch's values: first .. first + 3
        bool alone;
    };
    const Case cases[] = {
        {"tasks of a microsecond", 1000, 100, true},
        {"tasks of a millisecond", 1000000, 200, false},
    };
    const uint32_t self = plat::CurrentThreadId();
    for (const Case& c : cases) {
        fakeStepNs = c.taskNs;
        int results[4] = {};
        auto run = [&] {
            order.clear();
            threadIds.clear();
            SmpTask tasks[] = {MakeTask(1, c.first, &results[0]), MakeTask(2, c.first + 1, &results[1]),
                               MakeTask(1, c.first + 2, &results[2]), MakeTask(2, c.first + 3, &results[3])};
            SmpRunTasksSharing(tasks, 4);
        };
        // The caller learns a batch's time from the tasks it ran: until it
        // has run one, the threads may have taken them all.
        for (int i = 0; i < 1000 && threadIds.count(self) == 0; ++i) run();
        ASSERT_EQ(threadIds.count(self), 1u) << c.name;
        while (SmpParkedNormalThreadsForTest() != 4) plat::YieldThread();
        const unsigned before = SmpWakeCountForTest();
        run();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], (c.first + i) * 10) << c.name;
        if (c.alone) {
            EXPECT_EQ(SmpWakeCountForTest() - before, 0u) << c.name;
            EXPECT_EQ(threadIds, std::set<uint32_t>{self}) << c.name;
            EXPECT_EQ(order, (std::vector<int>{c.first + 1, c.first + 3, c.first, c.first + 2})) << c.name;
        } else {
            EXPECT_EQ(SmpWakeCountForTest() - before, 3u) << c.name;
            EXPECT_EQ(order.size(), 4u) << c.name;
        }
    }
}

// A sharing caller runs what no thread takes, so for its tasks threads are
// woken only onto free processors: the caller holds one, so with three
// processors a batch of six wakes two threads and with one processor none,
// all tasks running with their results. A plain batch's tasks have no caller
// to run them and wake a thread each, more than the processors: six of them
// still meet. Every task takes the caller a millisecond on the fake clock,
// so it never keeps the batch to itself as a short one.
TEST_F(SmpTest, SharingBatchWakesThreadsOnlyForFreeProcessors) {
    static const SmpTopology eight{&Eight, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
    struct Case {
        const char* name;
        unsigned processors;
        bool share;
        unsigned wakes;
    };
    const Case cases[] = {
        {"sharing on three processors", 3, true, 2},
        {"sharing on one processor", 1, true, 0},
        {"plain batch on three processors", 3, false, 6},
    };
    const uint32_t self = plat::CurrentThreadId();
    SmpSetClockForTest(&FakeClock);
    fakeStepNs = 1000000;
    for (const Case& c : cases) {
        SmpSetTopology(&eight);
        SmpSetProcessorsForTest(c.processors);
        Start({});
        ASSERT_EQ(SmpNormalThreadCount(), 8u) << c.name;
        while (SmpParkedNormalThreadsForTest() != 8) plat::YieldThread();
        const unsigned before = SmpWakeCountForTest();
        Rendezvous r;
        int results[6] = {};
        SmpTask tasks[6];
        for (int i = 0; i < 6; ++i) {
            tasks[i] = MakeTask(1, 300 + i, &results[i]);
            if (!c.share) {
                tasks[i].function = &Meet;
                tasks[i].args[0] = reinterpret_cast<intptr_t>(&r);
                tasks[i].args[1] = 6;
            }
        }
        if (c.share) {
            SmpRunTasksSharing(tasks, 6);
            std::sort(order.begin(), order.end());
            EXPECT_EQ(order, (std::vector<int>{300, 301, 302, 303, 304, 305})) << c.name;
            for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], (300 + i) * 10) << c.name;
            if (c.wakes == 0) {
                EXPECT_EQ(threadIds, std::set<uint32_t>{self}) << c.name;
            }
        } else {
            SmpRunTasksByClass(tasks, 6);
            EXPECT_EQ(r.together, 6) << c.name;
        }
        EXPECT_EQ(SmpWakeCountForTest() - before, c.wakes) << c.name;
        StopPool();
        SmpUtilsModule().ModuleDestroy();
    }
}

// A sharing caller that has run its part watches for the threads' share a
// while before it sleeps. On the fake clock every wait lasts a millisecond,
// far past the watch: the first two waits of a batch watch, and once most of
// its waits ran out later ones sleep at once. Each batch is a meeting of two, so a thread runs one task while
// the caller runs the other and then waits for it.
TEST_F(SmpTest, SharingCallerStopsWatchingOnceItsWaitsOutlastTheWatch) {
    static const SmpTopology four{&Four, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
    SmpSetTopology(&four);
    Start({});
    ASSERT_EQ(SmpNormalThreadCount(), 4u);
    SmpSetClockForTest(&FakeClock);
    fakeStepNs = 1000000;
    // The caller knows a batch by its function and first argument: one
    // meeting place per run of the test, so a repeat starts unknown.
    static std::deque<Rendezvous> places;
    Rendezvous& r = places.emplace_back();
    const unsigned before = SmpWatchCountForTest();
    for (int batch = 0; batch < 6; ++batch) {
        r.arrived = r.together = 0;
        SmpTask tasks[2];
        for (SmpTask& t : tasks) {
            t.cls = 1;
            t.function = &Meet;
            t.args[0] = reinterpret_cast<intptr_t>(&r);
            t.args[1] = 2;
        }
        SmpRunTasksSharing(tasks, 2);
        EXPECT_EQ(r.together, 2) << "batch " << batch;
        EXPECT_EQ(SmpWatchCountForTest() - before, static_cast<unsigned>(std::min(batch + 1, 2))) << "batch " << batch;
    }
}

int NoteThread(intptr_t out, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    *reinterpret_cast<uint32_t*>(out) = plat::CurrentThreadId();
    return 0;
}
int BlockAndNote(intptr_t started, intptr_t release, intptr_t out, intptr_t, intptr_t, intptr_t, intptr_t,
                 intptr_t) {
    *reinterpret_cast<uint32_t*>(out) = plat::CurrentThreadId();
    return Block(started, release, 0, 0, 0, 0, 0, 0);
}
bool OnlyFirstFast(int i) { return i == 0; }
int SlowOrdinal(int k) { return k + 1; }

// One fast and one slow normal thread ("SmpUseSlow" on): with the fast one
// held, a class-1 task runs on the slow thread, a class-2 task waits for the
// fast one.
TEST_F(SmpTest, SlowThreadTakesOnlyClassOne) {
    static const SmpTopology mixed{&One, &One, &Ordinal, &SlowOrdinal, &OnlyFirstFast, &Pin, &Pin, &Number, &Current};
    SmpSetTopology(&mixed);
    ScopedProfile profile;
    profile->SetInt("SmpUseSlow", 1);
    LogCapture log;
    std::vector<const char*> none = {"encoder"};
    CommandLine line(1, const_cast<char**>(none.data()));
    SmpUtilsModule().ModuleCreate(profile.Section(), &line);
    SmpUtilsModule().ModuleInit();
    EXPECT_TRUE(log.Contains("Init for 2 CPUs = 1 Fast + 1 Slow"));
    ASSERT_EQ(SmpNormalThreadCount(), 2u);

    plat::Event started(true, false), release(true, false);
    uint32_t fastTid = 0, oneTid = 0, twoTid = 0;
    SmpTask blocker;
    blocker.cls = 2;
    blocker.function = &BlockAndNote;
    blocker.args[0] = reinterpret_cast<intptr_t>(&started);
    blocker.args[1] = reinterpret_cast<intptr_t>(&release);
    blocker.args[2] = reinterpret_cast<intptr_t>(&fastTid);
    plat::Semaphore blockerDone(0, 1);
    blocker.semaphore = &blockerDone;
    SmpPutTasksByClass(&blocker, 1);
    ASSERT_EQ(started.Wait(10000), plat::kWaitObject0);

    SmpTask one, two;
    one.cls = 1;
    one.function = &NoteThread;
    one.args[0] = reinterpret_cast<intptr_t>(&oneTid);
    two.cls = 2;
    two.function = &NoteThread;
    two.args[0] = reinterpret_cast<intptr_t>(&twoTid);
    plat::Semaphore oneDone(0, 1), twoDone(0, 1);
    one.semaphore = &oneDone;
    two.semaphore = &twoDone;
    SmpPutTasksByClass(&two, 1);
    SmpPutTasksByClass(&one, 1);
    ASSERT_EQ(oneDone.Wait(10000), plat::kWaitObject0);  // done while the fast thread is held
    EXPECT_NE(oneTid, fastTid);
    release.Set();
    ASSERT_EQ(twoDone.Wait(10000), plat::kWaitObject0);
    EXPECT_EQ(twoTid, fastTid);
    blockerDone.Wait();
    StopPool();
}

// The names of the pool's threads as the system shows them.
std::multiset<std::string> ThreadNames() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("Smp", 0) == 0) names.insert(name);
    }
    return names;
}

TEST_F(SmpTest, ThreadsCarryTheirClassNames) {
    static const SmpTopology two{&Two, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
    SmpSetTopology(&two);
    Start({});
    ASSERT_EQ(SmpNormalThreadCount(), 2u);
    // Each thread names itself as it starts: a task on every thread first.
    Rendezvous r;
    std::vector<SmpTask> tasks(6);
    for (size_t i = 0; i < tasks.size(); ++i) {
        tasks[i].cls = i < 2 ? 3 : i < 4 ? 1 : 0;
        tasks[i].function = &Meet;
        tasks[i].args[0] = reinterpret_cast<intptr_t>(&r);
        tasks[i].args[1] = 6;
    }
    SmpRunTasksByClass(tasks.data(), 6);
    EXPECT_EQ(r.together, 6);
    EXPECT_EQ(ThreadNames(), (std::multiset<std::string>{"SmpCommon0", "SmpCommon1", "SmpCritical0",
                                                         "SmpCritical1", "SmpNormal0", "SmpNormal1"}));
}

// A put that saw the pool on while the pool then stops in full (the stop
// markers taken, the threads gone) runs its tasks on the caller's thread;
// queued behind the markers no thread would ever take them.
void StopPoolNow() {
    SmpUtilsModule().ModuleStopEvent();
    SmpUtilsModule().ModuleStopWait();
}

TEST_F(SmpTest, TaskPutWhileThePoolStopsRunsOnTheCaller) {
    static const SmpTopology two{&Two, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
    struct Case {
        const char* form;
        int cls;
        void (*put)(SmpTask*, int);
        long released;  // the Put forms release the tasks' own semaphores
    } cases[] = {
        {"SmpPutTasks", 0, &SmpPutTasks, 2},
        {"SmpRunTasks", 0, &SmpRunTasks, 0},
        {"SmpPutTasksByClass normal", 1, &SmpPutTasksByClass, 2},
        {"SmpPutTasksByClass critical", 3, &SmpPutTasksByClass, 2},
        {"SmpRunTasksByClass", 2, &SmpRunTasksByClass, 0},
    };
    for (const auto& c : cases) {
        SmpSetTopology(&two);
        Start({});
        ASSERT_TRUE(SmpIsOn()) << c.form;
        SmpSetBeforeQueueHookForTest(&StopPoolNow);
        plat::Semaphore done(0, 4);
        SmpTask tasks[2] = {MakeTask(c.cls, 1), MakeTask(c.cls, 2)};
        SmpSetTaskSemaphore(tasks, 2, &done);
        c.put(tasks, 2);
        EXPECT_FALSE(SmpIsOn()) << c.form;
        EXPECT_EQ(order, (std::vector<int>{1, 2})) << c.form;
        EXPECT_EQ(threadIds, std::set<uint32_t>{plat::CurrentThreadId()}) << c.form;
        EXPECT_EQ(done.Count(), c.released) << c.form;
        SmpUtilsModule().ModuleDestroy();
    }
    SmpSetBeforeQueueHookForTest(nullptr);
}

// The putting thread is held after it left the queues' lock and before it
// wakes the parked thread it chose, while the pool stops: the stop waits for
// that thread, which the held wake alone can reach, so the wake must still
// arrive and touch nothing the stop frees (the sanitisers see it); the task
// runs once, before the thread's stop marker.
plat::Event* wakeHeld = nullptr;
plat::Event* wakeGo = nullptr;
void HoldBeforeWake() {
    wakeHeld->Set();
    wakeGo->Wait();
}

TEST_F(SmpTest, StopWhileAWakeIsHeldWaitsForItAndFreesNothingItTouches) {
    static const SmpTopology one{&One, &Zero, &Ordinal, &Ordinal, &Fast, &Pin, &Pin, &Number, &Current};
    SmpSetTopology(&one);
    Start({});
    ASSERT_EQ(SmpNormalThreadCount(), 1u);
    while (SmpParkedNormalThreadsForTest() != 1) plat::YieldThread();
    plat::Event held(true, false), go(true, false);
    wakeHeld = &held;
    wakeGo = &go;
    SmpSetBeforeWakeHookForTest(&HoldBeforeWake);
    plat::Semaphore done(0, 1);
    SmpTask task = MakeTask(1, 5);
    task.semaphore = &done;
    std::thread putter([&] { SmpPutTasksByClass(&task, 1); });
    ASSERT_EQ(held.Wait(10000), plat::kWaitObject0);
    std::thread stopper([] { StopPool(); });
    while (SmpIsOn()) plat::YieldThread();
    go.Set();
    putter.join();
    stopper.join();
    SmpUtilsModule().ModuleDestroy();
    EXPECT_EQ(done.Wait(0), plat::kWaitObject0);
    EXPECT_EQ(order, (std::vector<int>{5}));
}

}  // namespace

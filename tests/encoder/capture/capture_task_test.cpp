/*
 * Runs a probe task on a real thread and checks the life cycle of its base class: create, run,
 * init, steps, finish, then halt or stop. The probe's counters are atomic because the test thread
 * reads them while the task runs, and its semaphore and events let the tests wait for a certain
 * point instead of sleeping. Settings such as endAfter are plain fields, so they are set before
 * Run.
 */
#include "encoder/capture/capture_task.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/sync.h"

namespace {

// Counts the calls and signals each one; steps may be told to block on a
// gate or to end the run after a number of steps.
class ProbeTask : public CaptureTask {
public:
    // The thread calls this class's overrides and uses its members, so it must end here; by the
    // time the base destructor runs, both are gone.
    ~ProbeTask() override { Stop(plat::kInfinite); }
    int TaskInit() override {
        ++inits;
        return initResult;
    }
    int TaskStep() override {
        int n = ++steps;
        if (stopFromStep) stopFromStepResult = Stop(plat::kInfinite);  // must not wait for itself
        stepped.Release();
        if (blockSteps) gate.Wait();
        // A nonzero result ends the run and is passed to TaskFinish. Steps count from 1, so the
        // default endAfter of -1 never matches.
        return n == endAfter ? 7 : 0;
    }
    int TaskFinish(int last) override {
        // Stored before the event is set, so a test woken by it reads the final value.
        lastSeen = last;
        ++finishes;
        finished.Set();
        return last + 100;
    }
    std::atomic<int> inits{0}, steps{0}, finishes{0}, lastSeen{-1};
    int initResult = 0;
    int endAfter = -1;
    bool blockSteps = false;
    bool stopFromStep = false;
    std::atomic<int> stopFromStepResult{-1};
    // Counts steps, so two that come before a wait are not merged into one signal.
    plat::Semaphore stepped{0, 1000};
    plat::Event finished{false, false};
    plat::Event gate{false, false};
};

TEST(CaptureTaskTest, CreatedThreadWaitsForRun) {
    ProbeTask t;
    ASSERT_TRUE(t.Create(0));
    EXPECT_EQ(t.running.load(), 1);
    EXPECT_EQ(t.Stop(plat::kInfinite), 0);
    // The thread existed but was never told to run, so stopping it calls neither init nor finish.
    EXPECT_EQ(t.inits.load(), 0);
    EXPECT_EQ(t.finishes.load(), 0);
}

TEST(CaptureTaskTest, RunStepsUntilAStepEndsItAndFinishGetsItsResult) {
    ProbeTask t;
    t.endAfter = 3;
    ASSERT_TRUE(t.Create(0));
    t.Run();
    ASSERT_EQ(t.finished.Wait(10000), plat::kWaitObject0);
    // The finished event is set before TaskFinish returns, so result may be read only after this
    // stop has seen the thread end.
    EXPECT_EQ(t.Stop(plat::kInfinite), 0);
    EXPECT_EQ(t.steps.load(), 3);
    EXPECT_EQ(t.lastSeen.load(), 7);
    EXPECT_EQ(t.result.load(), 107);
}

TEST(CaptureTaskTest, FailedInitSkipsTheStepsButStillFinishes) {
    ProbeTask t;
    t.initResult = 5;
    ASSERT_TRUE(t.Create(0));
    t.Run();
    ASSERT_EQ(t.finished.Wait(10000), plat::kWaitObject0);
    EXPECT_EQ(t.Stop(plat::kInfinite), 0);
    EXPECT_EQ(t.steps.load(), 0);
    EXPECT_EQ(t.lastSeen.load(), 5);
}

TEST(CaptureTaskTest, HaltEndsTheRunAndARestartTaskRunsAgain) {
    ProbeTask t;
    ASSERT_TRUE(t.Create(1));
    for (int run = 1; run <= 2; ++run) {
        // Steps add up over both runs; comparing with this count makes the second pass wait for a
        // step of its own.
        int before = t.steps.load();
        t.Run();
        while (t.steps.load() == before) plat::YieldThread();
        t.Halt();
        EXPECT_EQ(t.busy.load(), 0);
        EXPECT_EQ(t.finishes.load(), run);
        // Halt ends the run, not the thread, which is why Run works again without another Create.
        EXPECT_EQ(t.running.load(), 1);
    }
    EXPECT_EQ(t.inits.load(), 2);
    EXPECT_EQ(t.Stop(plat::kInfinite), 0);
}

TEST(CaptureTaskTest, WaitModeStepsOncePerWake) {
    ProbeTask t;
    ASSERT_TRUE(t.Create(0));
    t.waitMode = 1;  // infinite wait between steps
    t.Run();
    for (int i = 1; i <= 3; ++i) {
        while (!t.waiting.load()) plat::YieldThread();
        EXPECT_EQ(t.steps.load(), i - 1);
        t.Wake();
        ASSERT_EQ(t.stepped.Wait(10000), plat::kWaitObject0);
    }
    EXPECT_EQ(t.Stop(plat::kInfinite), 0);
    // Stopping a waiting task ends the wait without one more step.
    EXPECT_EQ(t.steps.load(), 3);
    EXPECT_EQ(t.finishes.load(), 1);
}

TEST(CaptureTaskTest, StopWithATimeOutReportsAThreadStillBusy) {
    ProbeTask t;
    t.blockSteps = true;
    ASSERT_TRUE(t.Create(0));
    t.Run();
    ASSERT_EQ(t.stepped.Wait(10000), plat::kWaitObject0);
    // The step is held at the gate, so the wait times out. The request stays in force: once the
    // gate opens, no second step runs.
    EXPECT_EQ(t.Stop(20), 1);
    t.gate.Set();
    EXPECT_EQ(t.Stop(plat::kInfinite), 0);
    EXPECT_EQ(t.steps.load(), 1);
    EXPECT_EQ(t.finishes.load(), 1);
}

TEST(CaptureTaskTest, StopFromTheTaskItselfEndsTheRun) {
    ProbeTask t;
    t.stopFromStep = true;
    ASSERT_TRUE(t.Create(1));
    t.Run();
    ASSERT_EQ(t.finished.Wait(10000), plat::kWaitObject0);
    EXPECT_EQ(t.stopFromStepResult.load(), 1);  // still running when it asked
    EXPECT_EQ(t.Stop(plat::kInfinite), 0);
    EXPECT_EQ(t.steps.load(), 1);
}

}  // namespace

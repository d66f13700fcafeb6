/*
 * Runs slice threads against their shared SliceWorkers, which holds a flag for each slice and one
 * semaphore for finished work. A test starts threads, sets the active count, requests a run and
 * waits on the semaphore once per expected job. The counts left over then show whether a thread
 * signalled too often or ran when it should not have.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "encoder/pipeline/slice_workers.h"
#include "platform/sync.h"

namespace {

// Counts its jobs. With the two optional events a test learns that a job has begun and keeps it
// from finishing.
class CountingSlice : public SliceThread {
public:
    CountingSlice(SliceWorkers* w, int i, plat::Event* hold = nullptr, plat::Event* entered = nullptr)
        : SliceThread(w, i), hold_(hold), entered_(entered) {}
    // Stops the thread here rather than leaving it to the base class, because Job() uses members
    // that are gone once this destructor has finished.
    ~CountingSlice() override { SliceThreadStop(); }
    int Job() override {
        if (entered_) entered_->Set();
        if (hold_) hold_->Wait();
        runs.fetch_add(1);
        return 0;
    }
    std::atomic<int> runs{0};

private:
    plat::Event* hold_;
    plat::Event* entered_;
};

TEST(SliceWorkers, OnlyActiveSlicesRun) {
    SliceWorkers w(8);
    // Declared after the workers and so destroyed first: the threads are joined while the workers
    // still exist.
    std::unique_ptr<CountingSlice> s[8];
    for (int i = 0; i < 8; ++i) {
        s[i] = std::make_unique<CountingSlice>(&w, i);
        ASSERT_EQ(s[i]->SliceThreadStart(4096, 0, static_cast<int>(plat::ThreadPriority::Normal)), 1);
    }
    w.SetActiveCount(3);
    for (int picture = 0; picture < 4; ++picture) {
        w.RunAll();
        // One wait per active slice ends the picture before the next is requested. Four pictures
        // give slices 0 to 2 four runs each and leave the semaphore at 0.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(w.DoneSemaphore().Wait(10000), plat::kWaitObject0);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s[i]->runs.load(), i < 3 ? 4 : 0) << i;
    for (int i = 3; i < 8; ++i) EXPECT_EQ(w.Flag(i), SliceWorkers::kIdle);
    EXPECT_EQ(w.DoneSemaphore().Count(), 0);
}

TEST(SliceWorkers, EndingMidJobFinishesSignalsTwiceAndJoins) {
    SliceWorkers w(8);
    plat::Event hold(true, false), entered(true, false);
    CountingSlice s(&w, 0, &hold, &entered);
    ASSERT_EQ(s.SliceThreadStart(4096, 0, static_cast<int>(plat::ThreadPriority::Normal)), 1);
    w.SetActiveCount(1);
    w.RunAll();
    // Makes sure that the end request arrives in the middle of the job and not before it.
    ASSERT_EQ(entered.Wait(10000), plat::kWaitObject0);
    s.SliceThreadRequestEnd();
    // Must come before the stop, which joins a thread that would otherwise still be waiting on
    // this event.
    hold.Set();
    s.SliceThreadStop();
    EXPECT_FALSE(s.HasThread());
    EXPECT_EQ(s.runs.load(), 1);
    // One signal is for the finished job and one for the thread's end.
    EXPECT_EQ(w.DoneSemaphore().Count(), 2);
}

// A run request left from an earlier thread of the slice (its stop woke it
// once more after it had ended) is not the new thread's: it waits for the
// driver's next picture.
TEST(SliceWorkers, ANewThreadIgnoresARunRequestLeftFromTheLastOne) {
    SliceWorkers w(8);
    w.SetActiveCount(1);
    w.WakeOne(0);
    CountingSlice s(&w, 0);
    ASSERT_EQ(s.SliceThreadStart(4096, 0, static_cast<int>(plat::ThreadPriority::Normal)), 1);
    // Starting the thread clears the old request, so the single run counted below comes from
    // RunAll.
    EXPECT_EQ(w.Flag(0), SliceWorkers::kIdle);
    EXPECT_EQ(w.DoneSemaphore().Count(), 0);
    w.RunAll();
    ASSERT_EQ(w.DoneSemaphore().Wait(10000), plat::kWaitObject0);
    s.SliceThreadStop();
    EXPECT_EQ(s.runs.load(), 1);
}

// The encoder asks every slice to end at once; each thread gives its block
// back as it ends, so the stops that join them free nothing one by one.
TEST(SliceWorkers, AnEndingThreadGivesItsMemoryBack) {
    SliceWorkers w(8);
    w.SetActiveCount(1);
    CountingSlice s(&w, 0);
    ASSERT_EQ(s.SliceThreadStart(1 << 20, 0, static_cast<int>(plat::ThreadPriority::Normal)), 1);
    EXPECT_NE(s.Memory(), nullptr);
    s.SliceThreadRequestEnd();
    // An ending thread signals even though it ran no job. Its memory is already gone when the
    // signal arrives, before the stop joins it.
    ASSERT_EQ(w.DoneSemaphore().Wait(10000), plat::kWaitObject0);
    EXPECT_EQ(s.Memory(), nullptr);
    s.SliceThreadStop();
    EXPECT_EQ(s.runs.load(), 0);
}

// The constant takes the place of the priority. With no thread to release the block, it stays
// until the stop.
TEST(SliceWorkers, AllocateOnlyStartsNoThread) {
    SliceWorkers w(8);
    CountingSlice s(&w, 0);
    ASSERT_EQ(s.SliceThreadStart(1 << 20, 0, SliceThread::kAllocateOnly), 1);
    EXPECT_FALSE(s.HasThread());
    EXPECT_NE(s.Memory(), nullptr);
    s.SliceThreadStop();
    EXPECT_EQ(s.Memory(), nullptr);
}

TEST(SliceWorkers, FastCpuMasks) {
    // With 8 or more processors in an even split, a slice gets a pair half the count apart: slice
    // 3 on 10 has 3 and 3 + 5 = 8, mask 0x108. On 6 and 12 it gets a group of three: slice 1 has 3
    // to 5, mask 0x38. Slice numbers wrap, so slice 4 on 12 is back at 0x7. A single processor
    // gives 0.
    struct Case {
        int slice, n;
        uint64_t mask;
    } cases[] = {{0, 1, 0},     {1, 2, 0x2},   {5, 4, 0x2},      {0, 6, 0x07},     {1, 6, 0x38},  {6, 6, 0x07},
                 {7, 6, 0x38},  {5, 8, 0x22},  {1, 12, 0x38},    {4, 12, 0x7},     {9, 16, 0x202}, {3, 10, 0x108}};
    for (const Case& c : cases) EXPECT_EQ(SliceCpuMask(c.slice, c.n), c.mask) << c.slice << " on " << c.n;
}

}  // namespace

// The frame sequencer over plain buffers: placement, playback start and
// stop, repeated and moved time stamps, buffers released once.
#include "plugins/openfx/frame_sequencer.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "tests/plugins/openfx/fake_sequencer_link.h"

namespace {

using qvtest::FakeSequencerLink;
using qvtest::PlainLock;

class SequencerTest : public ::testing::Test {
protected:
    PlainLock lock;
    FakeSequencerLink link;
    FrameSequencer seq{lock, link};

    LinkFrameBuffer* Queue(double t) { return seq.QueueRenderFrame(packfmt::RGBA, 16, 8, t, 16, 8, 25); }
    // Pops and returns the popped entry's time stamp (-1: nothing valid).
    int64_t Pop(LinkFrameBuffer** buffer = nullptr) {
        SequencerFrameInfo info;
        size_t n = 0;
        LinkFrameBuffer* b = seq.PopFrame(&info, &n);
        if (buffer) *buffer = b;
        if (b) {
            const int64_t t = static_cast<int64_t>(b->renderTime);
            link.ReleaseFrame(b);
            return t;
        }
        return info.valid ? -2 : -1;
    }
};

TEST_F(SequencerTest, JitterWithinTheWindowIsReordered) {
    // Two buffers in flight make the window 2.
    LinkFrameBuffer* a = Queue(11);
    LinkFrameBuffer* b = Queue(10);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(seq.MaxInFlight(), 2);
    seq.FrameDone(a);
    seq.FrameDone(b);
    LinkFrameBuffer* c = Queue(13);
    LinkFrameBuffer* d = Queue(12);
    seq.FrameDone(c);
    seq.FrameDone(d);
    std::vector<int64_t> order;
    for (int i = 0; i < 4; ++i) order.push_back(Pop());
    // 10 came after 11 within the window and went before it; so did 12.
    EXPECT_EQ(order, (std::vector<int64_t>{10, 11, 12, 13}));
    EXPECT_EQ(link.Outstanding(), 0);
}

TEST_F(SequencerTest, APackedHeadWaitsAndAnUnpackedOneDoesNotBlockForGood) {
    LinkFrameBuffer* a = Queue(1);
    ASSERT_TRUE(a);
    EXPECT_EQ(Pop(), -1);  // being packed: stays queued
    seq.FrameSkip(a);      // the back-end could not pack it
    EXPECT_EQ(Pop(), -2);  // the entry goes, without a picture
    EXPECT_EQ(seq.InFlight(), 0u);
    EXPECT_EQ(link.Outstanding(), 0);
    // A report for a buffer never counted leaves the count at 0.
    LinkFrameBuffer stray;
    link.Lend(&stray);
    seq.FrameSkip(&stray);
    EXPECT_EQ(seq.InFlight(), 0u);
}

TEST_F(SequencerTest, PlaybackStartsAndStops) {
    struct Case {
        int queued;  // entries kept at each pop
        int pops;    // pops until playing
    } cases[] = {{3, 1}, {1, 6}, {2, 3}};
    for (const Case& c : cases) {
        FrameSequencer s(lock, link);
        int t = 0;
        int pops = 0;
        while (!s.Playing() && pops < 20) {
            while (s.Length() < size_t(c.queued)) {
                LinkFrameBuffer* b = s.QueueRenderFrame(packfmt::RGBA, 16, 8, t++, 16, 8, 25);
                s.FrameDone(b);
            }
            SequencerFrameInfo info;
            size_t n;
            if (LinkFrameBuffer* b = s.PopFrame(&info, &n)) link.ReleaseFrame(b);
            ++pops;
        }
        EXPECT_EQ(pops, c.pops) << c.queued;
        // An empty queue at a pop stops playback.
        s.DrainQueue();
        SequencerFrameInfo info;
        size_t n;
        s.PopFrame(&info, &n);
        EXPECT_FALSE(s.Playing());
    }
    EXPECT_EQ(link.Outstanding(), 0);
}

TEST_F(SequencerTest, AJumpDuringPlaybackLocksGrowthForAWhile) {
    for (int t = 100; t < 104; ++t) seq.FrameDone(Queue(t));
    Pop();  // run3 > 0: playing
    ASSERT_TRUE(seq.Playing());
    seq.FrameDone(Queue(200));
    EXPECT_EQ(seq.LockGrow(), 4u + 1 + 2) << "queue length + max in flight + 2";
    // Growth beyond the lock is trimmed while it runs.
    for (int t = 201; t < 210; ++t) seq.FrameDone(Queue(t));
    EXPECT_LE(seq.Length(), size_t(seq.LockGrow()));
    // After 0.6 s the next pop ends it.
    link.now += 0.7;
    Pop();
    EXPECT_EQ(seq.LockGrow(), 0u);
    seq.DrainQueue();
    EXPECT_EQ(link.Outstanding(), 0);
}

TEST_F(SequencerTest, ARepeatedFrameDropsTheOldSequenceButNotItself) {
    for (int t = 10; t < 14; ++t) seq.FrameDone(Queue(t));
    Pop();
    ASSERT_TRUE(seq.Playing());
    // A jump starts LockGrow (its limit comes from the queue), then the
    // same frame again.
    seq.FrameDone(Queue(50));
    seq.FrameDone(Queue(50));
    std::vector<int64_t> left;
    while (seq.Length() > 0) left.push_back(Pop());
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back(), 50);
    EXPECT_EQ(link.Outstanding(), 0);
}

TEST_F(SequencerTest, ABufferDroppedWhilePackedIsReleasedWhenDone) {
    LinkFrameBuffer* a = Queue(1);
    ASSERT_TRUE(a);
    seq.DrainQueue();
    EXPECT_EQ(link.Outstanding(), 1);  // still being packed: not released
    EXPECT_FALSE(seq.FrameDone(a));
    EXPECT_EQ(link.Outstanding(), 0);
    EXPECT_EQ(link.TwiceReleased(), 0);
}

TEST_F(SequencerTest, OfflineRendersTakeACacheFrame) {
    link.freeSlots = 0;
    link.connected = false;
    LinkFrameBuffer* a = Queue(1);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isPrivate);
    link.connected = true;  // connected without a free slot: none
    EXPECT_EQ(Queue(2), nullptr);
    seq.FrameDone(a);
    seq.DrainQueue();
    EXPECT_EQ(link.Outstanding(), 0);
}

TEST_F(SequencerTest, TheQueueKeepsToItsCap) {
    link.freeSlots = 0;
    for (int t = 0; t < 600; ++t) Queue(t);
    EXPECT_EQ(seq.Length(), FrameSequencer::kMaxEntries);
}

TEST(SequencerStamp, RenderTimes) {
    EXPECT_EQ(SequencerStamp(12.9), 12u);
    EXPECT_EQ(SequencerStamp(-1.5), 0xFFFFFFFFu);
    EXPECT_EQ(SequencerStamp(4294967296.0 + 5), 5u);
    EXPECT_EQ(SequencerStamp(std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(SequencerStamp(std::numeric_limits<double>::quiet_NaN()), 0u);
}

}  // namespace

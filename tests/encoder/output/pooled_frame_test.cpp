/*
 * Checks a word buffer of fixed room and the output frame that carries one. Plain operations take
 * the full count or nothing, while the Some and All forms take what fits or is held. Words can
 * enter and leave at both ends, and transfers between two buffers must respect the receiver's
 * room. The last test checks what OutputFrame's Reset clears and what it keeps for the next use.
 */
#include "encoder/output/pooled_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoder/output/output_frame.h"
#include "encoder/video/video_format.h"

namespace {

std::vector<uint32_t> Held(PooledFrame& f) {
    std::vector<uint32_t> out(f.Count());
    // Peeking leaves the buffer as it was, so a test can look between steps. An empty vector may
    // have a null data pointer, hence the check.
    if (!out.empty()) f.PeekAt(out.data(), out.size(), 0);
    return out;
}

TEST(PooledFrame, AllOrNothingAndSomeOperations) {
    uint32_t storage[4];
    PooledFrame f(storage, 4);
    const uint32_t words[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(f.Append(words, 5));
    EXPECT_EQ(f.Count(), 0u);
    EXPECT_EQ(f.AppendSome(words, 5), 4u);
    EXPECT_EQ(Held(f), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_FALSE(f.Push(9));

    uint32_t back[2], front[1];
    // ReadBack takes the last two words but returns them in stored order, 3 then 4, leaving 1 and
    // 2.
    EXPECT_TRUE(f.ReadBack(back, 2));
    EXPECT_EQ(back[0], 3u);
    EXPECT_EQ(back[1], 4u);
    EXPECT_TRUE(f.Read(front, 1));
    EXPECT_EQ(front[0], 1u);
    EXPECT_EQ(Held(f), (std::vector<uint32_t>{2}));
    // One word is left, so a read of two fails and takes nothing; the Prepend check below still
    // finds the 2.
    EXPECT_FALSE(f.Read(back, 2));
    EXPECT_TRUE(f.Prepend(words + 4, 1));
    EXPECT_EQ(Held(f), (std::vector<uint32_t>{5, 2}));
    // Held words stay at the storage start after removals.
    EXPECT_EQ(f.Drop(1), 1u);
    EXPECT_EQ(f.At(0), storage);
    EXPECT_EQ(storage[0], 2u);
    // Drop follows the same rule: asked for five with one word held, it drops none.
    EXPECT_EQ(f.Drop(5), 0u);
    f.Reset();
    uint32_t w;
    EXPECT_FALSE(f.Pop(&w));
    EXPECT_FALSE(f.Peek(&w));
}

TEST(PooledFrame, MovesBetweenBuffersRespectTheRoom) {
    PooledFrameStorage big;
    uint32_t small[2];
    PooledFrame little(small, 2);
    const uint32_t words[] = {7, 8, 9};
    ASSERT_TRUE(big.Append(words, 3));
    EXPECT_FALSE(big.MoveTo(&little, 3));
    EXPECT_TRUE(big.CopyTo(&little, 1));
    EXPECT_EQ(big.Count(), 3u);
    // The copy left one free place in little, so one word moves and 8 and 9 stay behind.
    EXPECT_EQ(big.MoveAllTo(&little), 1u);
    EXPECT_EQ(Held(little), (std::vector<uint32_t>{7, 7}));
    EXPECT_EQ(Held(big), (std::vector<uint32_t>{8, 9}));
    EXPECT_EQ(big.MoveAllFrom(&little), 2u);
    EXPECT_EQ(Held(big), (std::vector<uint32_t>{8, 9, 7, 7}));
    EXPECT_TRUE(little.MoveFrom(&big, 2));
    EXPECT_FALSE(little.MoveFrom(&big, 1));
    EXPECT_EQ(Held(little), (std::vector<uint32_t>{8, 9}));
    uint32_t out[4];
    // big holds 7 and 7 here; peeking from offset 1 finds one word, and the read afterwards still
    // gets both.
    EXPECT_EQ(big.PeekSome(out, 4, 1), 1u);
    EXPECT_EQ(big.ReadSome(out, 4), 2u);
}

TEST(OutputFrame, ResetKeepsIndexAndLayout) {
    OutputFrame f;
    VideoFormat format;
    format.width = 64;
    format.height = 32;
    format.bits = 8;
    format.sampling = 1;
    format.rate = 25000;
    ASSERT_TRUE(f.Allocate(format));
    f.index = 7;
    f.frame.state = kFrameReady;
    f.frame.time = 3.5;
    ASSERT_TRUE(f.anc.Push(1));
    uint8_t* plane = f.frame.frameViews[0].buffer.planes.plane0;
    f.frame.frameViews[0].buffer.planes.plane0 = nullptr;  // a consumer that changed it
    f.Reset();
    EXPECT_EQ(f.index, 7);
    EXPECT_EQ(f.frame.state, kFrameEmpty);
    EXPECT_EQ(f.frame.time, 0);
    EXPECT_EQ(f.anc.Count(), 0u);
    // The pointer comes back although the view's own copy was overwritten, so Reset must restore
    // it from a layout kept elsewhere.
    EXPECT_EQ(f.frame.frameViews[0].buffer.planes.plane0, plane);
    EXPECT_EQ(f.frame.frameViews[0].buffer.format.width, 64u);
}

}  // namespace

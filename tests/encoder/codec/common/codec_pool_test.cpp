/*
 * Drives the codec memory pool through its public calls and checks the results against the pool's
 * own tables and counters. The pool hands out 64-byte lines from one caller-supplied block and
 * tracks them in a free and a used table. The fixture owns the block, so each test calls Lay first
 * and then allocates, frees, compacts or resets. Failures show up as a null result, a failure
 * count or a log line, which LogCapture must be in place beforehand to catch.
 */
#include "encoder/codec/common/codec_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// A pool over a 64-byte aligned block with room for `data` bytes of pieces.
class PoolFixture : public ::testing::Test {
protected:
    void Lay(int32_t data) {
        // The spare 64 bytes cover the up to 63 that rounding the start up to a 64-byte boundary
        // skips.
        block_.assign(static_cast<size_t>(kCodecPoolOverhead + data + 64), 0);
        uint8_t* p = block_.data();
        uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
        pool_ = CodecMemInit(aligned, kCodecPoolHeaderBytes + 24 + data);
    }
    std::vector<uint8_t> block_;
    CodecPool* pool_ = nullptr;
};

TEST_F(PoolFixture, LaysOneFreePieceAfterTheAlignedHeader) {
    Lay(64 * 100);
    EXPECT_EQ(pool_->self, pool_);
    EXPECT_EQ(pool_->freeCount, 1);
    EXPECT_EQ(pool_->usedCount, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool_->dataStart) % 64, 0u);
    // 65600 is 1,025 whole lines of 64 bytes, so the data start inherits the pool's own alignment.
    EXPECT_EQ(pool_->dataStart, reinterpret_cast<uint8_t*>(pool_) + 65600);
    EXPECT_EQ(CodecMemFreeTotal(pool_), 64 * 100);
}

TEST_F(PoolFixture, RoundsRequestsToWholeLinesAndAligns) {
    Lay(64 * 100);
    struct Case {
        // 65 rounds up to two lines, 128 bytes. The pool is not reset between cases, hence the
        // before and after differences.
        int32_t request, taken;
    } cases[] = {{1, 64}, {64, 64}, {65, 128}, {0, 0}};
    for (const Case& c : cases) {
        int32_t before = CodecMemFreeTotal(pool_);
        int usedBefore = pool_->usedCount;
        void* p = CodecMemAlloc(pool_, c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        EXPECT_EQ(before - CodecMemFreeTotal(pool_), c.taken) << c.request;
        EXPECT_EQ(pool_->usedCount, usedBefore + 1) << "a zero request still takes a used entry";
    }
}

TEST_F(PoolFixture, ExactFitIsRefusedAfterCompactionAndLogged) {
    Lay(128);
    LogCapture log;
    EXPECT_EQ(CodecMemAlloc(pool_, 192), nullptr);
    EXPECT_TRUE(log.Contains("CodecMemAlloc: >>>>>>>>>>>>> !!!! memory overflow !!!!"));
    // The one piece is exactly 128 bytes: a piece must be strictly larger.
    EXPECT_EQ(CodecMemAlloc(pool_, 128), nullptr);
    // Neither log text contains the other, so the two checks cannot be met by one message.
    EXPECT_TRUE(log.Contains("CodecMemAlloc: memory overflow!!!!"));
    EXPECT_EQ(CodecMemFailures(pool_), 2);
    EXPECT_EQ(CodecMemFreeTotal(pool_), 128);
    // Negative sizes fail as an overflow instead of growing the piece.
    EXPECT_EQ(CodecMemAlloc(pool_, -100), nullptr);
    EXPECT_EQ(CodecMemFailures(pool_), 3);
    EXPECT_EQ(CodecMemFreeTotal(pool_), 128);
}

TEST_F(PoolFixture, FreedPieceIsPassedOverForALargerOne) {
    Lay(64 * 10);
    uint8_t* a = static_cast<uint8_t*>(CodecMemAlloc(pool_, 64));
    CodecMemFree(pool_, a);
    // Freeing only adds an entry: the piece touches the tail, yet the two stay separate until a
    // compaction.
    EXPECT_EQ(pool_->freeCount, 2);
    uint8_t* b = static_cast<uint8_t*>(CodecMemAlloc(pool_, 64));
    EXPECT_EQ(b, a + 64) << "the freed 64-byte piece is not strictly larger";
}

TEST_F(PoolFixture, UnknownPointerIsLoggedAndChangesNothing) {
    Lay(64 * 10);
    int x = 0;
    LogCapture log;
    CodecMemFree(pool_, &x);
    EXPECT_TRUE(log.Contains("CodecMemFree: pointer not found!!!!"));
    EXPECT_EQ(pool_->freeCount, 1);
    EXPECT_EQ(CodecMemFreeTotal(pool_), 640);
}

TEST_F(PoolFixture, NeighbouringFreesMergeOnCompaction) {
    Lay(64 * 4);
    uint8_t* a = static_cast<uint8_t*>(CodecMemAlloc(pool_, 64));
    uint8_t* b = static_cast<uint8_t*>(CodecMemAlloc(pool_, 64));
    CodecMemFree(pool_, a);
    CodecMemFree(pool_, b);
    // The tail of 128 bytes plus the two freed pieces of 64; compaction joins them into 256
    // starting at a.
    EXPECT_EQ(pool_->freeCount, 3);
    CodecMemCompact(pool_);
    ASSERT_EQ(pool_->freeCount, 1);
    EXPECT_EQ(pool_->free[0].pointer, a);
    EXPECT_EQ(pool_->free[0].size, 256);
}

TEST_F(PoolFixture, CompactsOnceTheFreeListPassesItsThreshold) {
    Lay(64 * 2100);
    std::vector<void*> pieces;
    for (int i = 0; i < 2047; ++i) pieces.push_back(CodecMemAlloc(pool_, 64));
    // Every other piece: 1,023 pieces that touch no other free piece, plus
    // the tail, leave the list at its threshold without a merge.
    for (int i = 0; i < 2046; i += 2) CodecMemFree(pool_, pieces[static_cast<size_t>(i)]);
    EXPECT_EQ(pool_->freeCount, 1024);
    CodecMemFree(pool_, pieces[1]);  // the 1,025th entry: pieces 0, 1 and 2 merge
    // Three entries become one, so 1,025 drops by two.
    EXPECT_EQ(pool_->freeCount, 1023);
    EXPECT_EQ(CodecMemFreeTotal(pool_), 64 * (2100 - 2047) + 64 * 1024);
}

TEST_F(PoolFixture, ResetClearsFailuresAndFreesEverything) {
    Lay(64 * 4);
    CodecMemAlloc(pool_, 64);
    // One mebibyte cannot fit in 256 bytes, which gives the reset a failure to clear beside the
    // used entry.
    CodecMemAlloc(pool_, 1 << 20);
    ASSERT_EQ(CodecMemFailures(pool_), 1);
    CodecMemReset(pool_);
    EXPECT_EQ(CodecMemFailures(pool_), 0);
    EXPECT_EQ(pool_->usedCount, 0);
    ASSERT_EQ(pool_->freeCount, 1);
    EXPECT_EQ(pool_->free[0].pointer, pool_->dataStart);
    EXPECT_EQ(pool_->free[0].size, 256);
}

TEST(CodecPool, NullPoolIsHarmless) {
    EXPECT_EQ(CodecMemAlloc(nullptr, 64), nullptr);
    CodecMemFree(nullptr, nullptr);
    CodecMemCompact(nullptr);
    CodecMemReset(nullptr);
    EXPECT_EQ(CodecMemFreeTotal(nullptr), 0);
    EXPECT_EQ(CodecMemFailures(nullptr), 0);
}

// The tables hold 2,048 entries each; the pool refuses to write past them.
TEST_F(PoolFixture, FullUsedTableFailsTheAllocation) {
    // 2,100 lines leave 52 free after 2,048 allocations, so the next refusal comes from the full
    // table and not from lack of memory.
    Lay(64 * 2100);
    for (int i = 0; i < kCodecPoolTableEntries; ++i) ASSERT_NE(CodecMemAlloc(pool_, 64), nullptr);
    LogCapture log;
    EXPECT_EQ(CodecMemAlloc(pool_, 64), nullptr);
    EXPECT_EQ(CodecMemFailures(pool_), 1);
    EXPECT_TRUE(log.Contains("CodecMemAlloc: used table full!!!!"));
    EXPECT_EQ(pool_->usedCount, kCodecPoolTableEntries);
}

TEST_F(PoolFixture, FullFreeTableSkipsTheFree) {
    Lay(64 * 6500);
    std::vector<void*> pieces;
    for (int i = 0; i < 2048; ++i) pieces.push_back(CodecMemAlloc(pool_, 64));
    // Fill the free table with pieces no compaction can merge.
    for (int i = 0; i < kCodecPoolTableEntries - 1; ++i) {
        pool_->free[pool_->freeCount++] = {pool_->dataStart + 64 * 2200 + 128 * i, 64};
    }
    ASSERT_EQ(pool_->freeCount, kCodecPoolTableEntries);
    int32_t freeBefore = CodecMemFreeTotal(pool_);
    LogCapture log;
    CodecMemFree(pool_, pieces[100]);
    EXPECT_TRUE(log.Contains("CodecMemFree: free table full!!!!"));
    EXPECT_EQ(pool_->freeCount, kCodecPoolTableEntries);
    // The refused piece keeps its used entry, so the tables still agree with the unchanged free
    // total.
    EXPECT_EQ(pool_->usedCount, 2048);
    EXPECT_EQ(CodecMemFreeTotal(pool_), freeBefore);
}

}  // namespace

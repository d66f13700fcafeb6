#include "encoder/codec/gen3/loop_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "tests/encoder/codec/gen3/open_slice.h"
#include "tests/support/log_capture.h"

using namespace qvel3;

namespace {

// Two 8x8 blocks side by side (16 x 8 pixels, with margins), left value a,
// right value b.
struct Pair {
    std::vector<uint8_t> mem = std::vector<uint8_t>(64 * 32, 0);
    uint8_t* px = mem.data() + 64 * 8 + 16;  // pitch 16 rows of the two blocks
    BlockInfo rec[2] = {};
    FilterPlane plane() { return FilterPlane{rec, px, 2, 1, 0, nullptr}; }
    Pair(int a, int b) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c) px[r * 16 + c] = static_cast<uint8_t>(c < 8 ? a : b);
    }
};

uint32_t Flags(bool coded, int level) {
    return (coded ? kBlockActive : 0) | kBlockProgressive | (static_cast<uint32_t>(level) << kBlockQuantShift);
}

}  // namespace

TEST(LoopFilter, EdgeStrengthFollowsTheLevels) {
    struct Case {
        bool codedLeft, codedRight;
        int levelLeft, levelRight;
        bool filtered;
    };
    const Case cases[] = {
        {true, true, 3, 3, false},   // levels of at most 3: no edge filtering
        {true, false, 0, 4, true},   // 4 on either side with one coded block
        {false, false, 0, 0, false}, // two uncoded inter blocks
        {false, false, 9, 9, false}, // uncoded on both sides
    };
    for (const Case& k : cases) {
        Pair p(100, 104);
        p.rec[0].flags = Flags(k.codedLeft, k.levelLeft);
        p.rec[1].flags = Flags(k.codedRight, k.levelRight);
        std::vector<uint8_t> before = p.mem;
        DeblockLumaBlock(p.plane(), 1, 0);
        const bool changed = p.px[7] != 100 || p.px[8] != 104;
        EXPECT_EQ(changed, k.filtered) << k.levelLeft << "/" << k.levelRight;
    }
}

TEST(LoopFilter, LevelFourMovesOnlyTheEdgeSamples) {
    // k(4) = 0: p0 and q0 move by at most (i + j) >> 1, p1 and q1 stay,
    // unless both sides are flat enough for the strong smoothing.
    uint8_t row[16];
    for (int c = 0; c < 16; ++c) row[c] = static_cast<uint8_t>(c < 8 ? 60 + (c & 1) * 4 : 90 + (c & 1) * 4);
    std::vector<uint8_t> px(16 * 8);
    for (int r = 0; r < 8; ++r) std::memcpy(&px[r * 16], row, 16);
    EdgeFilterVertical_c(&px[8], 16, 4, 1);
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(px[r * 16 + 6], row[6]);
        EXPECT_EQ(px[r * 16 + 9], row[9]);
        EXPECT_LE(std::abs(px[r * 16 + 7] - row[7]), 2);
        EXPECT_LE(std::abs(px[r * 16 + 8] - row[8]), 2);
    }
    // Both sides flat with a step of 2..11: strong smoothing changes p1/q1.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) px[r * 16 + c] = static_cast<uint8_t>(c < 8 ? 100 : 108);
    EdgeFilterVertical_c(&px[8], 16, 4, 1);
    EXPECT_NE(px[6], 100);
    EXPECT_NE(px[9], 108);
}

TEST(LoopFilter, DeringLeavesFlatAreasAlone) {
    uint8_t bordered[100];
    for (int i = 0; i < 100; ++i) bordered[i] = static_cast<uint8_t>(80 + (i % 3));
    uint8_t dst[64];
    std::memset(dst, 7, sizeof dst);
    DeringFilter_c(bordered, QuantLevelSteps[10] >> 1, dst, 8);
    for (uint8_t v : dst) EXPECT_EQ(v, 7) << "max - min below the threshold";
    // A block of two levels: inner samples of uniform neighbourhoods are
    // smoothed within thr >> 2 of themselves.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) bordered[10 * r + c] = static_cast<uint8_t>(c < 5 ? 50 + (r & 1) : 150);
    DeringFilter_c(bordered, 40, dst, 8);
    EXPECT_EQ(dst[8 * 2 + 1], 50) << "(sum of 50 and 51 rows + 7) >> 4 keeps 50";
}

TEST(LoopFilter, RefreshScheduleSkipsShortPlanes) {
    // One or two block rows: the refresh-aware schedule never filters.
    std::vector<uint8_t> mem(64 * 40, 0);
    uint8_t* px = mem.data() + 64 * 8;
    for (int i = 0; i < 64 * 16; ++i) px[i] = static_cast<uint8_t>((i % 64) < 32 ? 40 : 200);
    std::vector<BlockInfo> rec(16);
    for (auto& r : rec) r.flags = Flags(true, 15) | (3u << kBlockRecycleShift);
    const int32_t limits[3] = {64, 64, 16};
    FilterPlane p{rec.data(), px, 8, 2, 0, limits};
    std::vector<uint8_t> before = mem;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 8; ++j) RefreshDeblockScheduleLuma(p, j, i);
    EXPECT_EQ(mem, before);
}

TEST(LoopFilter, ScheduleSkipsOnlyBlocksWithNothingToFilter) {
    // Noisy samples under records of every kind (coded or not, intra, field
    // or frame transform, levels around the edge threshold of 4): the
    // schedule, which passes over the blocks its level test finds idle,
    // gives the picture of a schedule that runs the filter of every block.
    // So does the intra frame's form, which takes a coded intra block by a
    // shorter way: on an intra frame's records (all coded and intra) and on
    // any others.
    struct Case {
        const char* what;
        bool luma;
        int maxLevel, codedPercent, intraPercent;
    };
    const Case cases[] = {
        {"luma, low levels", true, 5, 30, 12},
        {"luma, all levels", true, 15, 50, 12},
        {"luma, few coded", true, 7, 5, 12},
        {"luma, all coded", true, 15, 100, 12},
        {"chroma, all coded", false, 15, 100, 12},
        {"chroma, low levels", false, 5, 30, 12},
        {"chroma, all levels", false, 15, 50, 12},
        {"luma, intra frame", true, 15, 100, 100},
        {"luma, intra frame, low levels", true, 5, 100, 100},
        {"luma, mostly intra", true, 15, 80, 80},
        {"chroma, intra frame", false, 15, 100, 100},
        {"chroma, mostly intra", false, 15, 80, 80},
    };
    constexpr int kCols = 12, kRows = 8, kPitch = 8 * kCols, kMargin = 16;
    for (const Case& k : cases) {
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        std::vector<BlockInfo> rec(kCols * kRows);
        for (BlockInfo& b : rec) {
            const bool coded = static_cast<int>(next() % 100) < k.codedPercent;
            const int level = static_cast<int>(next() % (k.maxLevel + 1));
            const bool intra = static_cast<int>(next() % 100) < k.intraPercent;
            b.flags = (coded ? kBlockActive : 0) | (intra ? kBlockIntra : 0) |
                      ((!k.luma || next() % 3 != 0) ? kBlockProgressive : 0) |
                      (k.luma ? 0 : kBlockChroma) |
                      (static_cast<uint32_t>(coded ? level : (next() % 2 ? level : 0)) << kBlockQuantShift);
        }
        std::vector<uint8_t> scheduled(static_cast<size_t>(kPitch) * (8 * kRows + 2 * kMargin));
        for (uint8_t& v : scheduled) v = static_cast<uint8_t>(96 + next() % 64);
        std::vector<uint8_t> everyBlock = scheduled, intraFirst = scheduled;
        const auto plane = [&](std::vector<uint8_t>& mem) {
            return FilterPlane{rec.data(), mem.data() + kMargin * kPitch, kCols, kRows, 1, nullptr};
        };
        const FilterPlane a = plane(scheduled), b = plane(everyBlock), c = plane(intraFirst);
        for (int i = 0; i < kRows; ++i)
            for (int j = 0; j < kCols; ++j) {
                if (k.luma) DeblockScheduleLuma(a, j, i);
                else DeblockScheduleChroma(a, j, i);
                if (k.luma) DeblockScheduleLuma<true>(c, j, i);
                else DeblockScheduleChroma<true>(c, j, i);
                deblock_detail::Schedule(b, j, i, [&](int col, int row) {
                    if (k.luma) DeblockLumaBlock(b, col, row);
                    else DeblockChromaBlock(b, col, row);
                });
            }
        EXPECT_EQ(scheduled, everyBlock) << k.what;
        EXPECT_EQ(intraFirst, everyBlock) << k.what << ", the intra frame's form";
    }
}

TEST(LoopFilter, StartUpChoosesTheScaledTransform) {
    LogCapture log;
    InitTransformAndQuantTables();
    EXPECT_TRUE(log.Contains("Use SCALED FDCT"));
    EXPECT_FALSE(log.Contains("WARNING: incorrect FDCT used!"));
}

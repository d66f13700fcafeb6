#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/motion_cluster32.h"
#include "encoder/codec/common/motion_search.h"
#include "encoder/codec/common/motion_stage.h"
#include "encoder/codec/gen3/block_coding.h"
#include "tests/encoder/codec/gen3/motion_support.h"

namespace {

using namespace motiontest;

// Unrelated noise in source and reference: no vector predicts anything.
void Noise(MotionSlice& ms) {
    for (int p = 0; p < 3; ++p) {
        const int w = ms.PlaneWidth(p), h = ms.PlaneHeight(p);
        for (int y = -31; y < h + 31; ++y)
            for (int x = 0; x < w; ++x) {
                ms.Ref(0, p)[y * w + x] = NoiseAt(x, y, 11 + p);
                ms.Ref(1, p)[y * w + x] = NoiseAt(x, y, 17 + p);
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ms.Input(p)[y * w + x] = NoiseAt(x, y, 23 + p);
    }
}

TEST(MotionPenalty, ClampsWithoutARate) {
    qvcodec::SliceCore s{};
    s.width = 1920;
    s.height = 272;
    s.fps = 25.0;
    const struct {
        int bitrate, base;
        double factor;
        int lo, hi, want;
    } cases[] = {
        {0, 5, 5.0, 5, 64, 64},        // no rate, a base: the upper clamp
        {0, 0, 5.0, 5, 64, 5},         // no rate, no base: the lower clamp
        {0, 7, 10.0, 10, 128, 128},
        {0, 3, 1.0, 10, 128, 128},
        {20000, 0, 5.0, 5, 64, 5},
        {1000, 25, 5.0, 5, 64, 21},    // 5 * 25 / (1000 * 1024 / 25 * 0.3 / 2040) = 20.75
    };
    for (const auto& c : cases) {
        s.bitrate = c.bitrate;
        EXPECT_EQ(qvcodec::MotionPenalty(&s, c.base, c.factor, (1920 * 272) >> 8, false, c.lo, c.hi), c.want)
            << c.bitrate << " " << c.base;
    }
}

// The searches test a candidate against bounds folded once per block; they
// must accept exactly what the window rule accepts, at every edge of the
// plain window and of each part of a refreshed area.
TEST(MotionSearch, FoldedWindowAcceptsWhatTheRuleAccepts) {
    const int width = 128, height = 64;
    const struct {
        bool refresh;
        int32_t limits[3];  // full-column edge, right limit, partial-column rows
    } areas[] = {
        {false, {0, 0, 0}},
        {true, {48, 64, 24}},   // a partial column beside the full ones
        {true, {64, 64, 64}},   // no partial column
        {true, {0, 16, 8}},     // only a partial column
        {true, {128, 128, 0}},  // the whole width
    };
    const int blocks[][2] = {{0, 0}, {48, 32}, {112, 48}};
    int accepted = 0, refused = 0;
    for (const auto& a : areas)
        for (const int size : {8, 16})
            for (const auto& at : blocks) {
                const int bx = at[0], by = at[1];
                if (bx + size > width || by + size > height) continue;
                const qvcodec::SearchWindow window(bx, by, size, size, width, height, a.refresh, a.limits);
                for (int hy : {0, 1, 2})
                    for (int hx : {0, 1})
                        for (int dy = -by - 40; dy <= height - by + 40; ++dy)
                            for (int dx = -bx - 24; dx <= width - bx + 24; ++dx) {
                                const qvcodec::CandidatePos p{bx + dx, by + dy, hx, hy};
                                const bool rule = qvcodec::InWindow(p, hy, size, size, width, height, a.refresh, a.limits);
                                ASSERT_EQ(window.Contains(dx, dy, hx, hy), rule)
                                    << "refresh " << a.refresh << " limits " << a.limits[0] << "," << a.limits[1] << ","
                                    << a.limits[2] << " size " << size << " block " << bx << "," << by << " offset " << dx
                                    << "," << dy << " half " << hx << "," << hy;
                                (rule ? accepted : refused) += 1;
                            }
            }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// The 8x8 search tests a block outside a refreshed area on the candidate's
// position in the picture rather than on the block's window: both tests must
// agree with the window's, whole samples and boxes alike, at every edge.
TEST(MotionSearch, PlainWindowOfAn8x8BlockIsTheWindowRule) {
    const int width = 64, height = 40, reach = 20;
    const int32_t noLimits[3] = {0, 0, 0};
    const qvcodec::PlainWindow8 plain{width, height};
    const struct {
        int bias, limit;
    } rules[] = {{4096, 8191}, {40, 70}};
    const int blocks[][2] = {{0, 0}, {24, 16}, {56, 32}, {56, 0}, {0, 32}};
    int accepted = 0, refused = 0;
    for (const auto& at : blocks) {
        const int bx = at[0], by = at[1];
        const qvcodec::SearchWindow window(bx, by, 8, 8, width, height, false, noLimits);
        for (int dy = -by - 40; dy <= height - by + 40; ++dy)
            for (int dx = -bx - 24; dx <= width - bx + 24; ++dx) {
                const bool rule = window.Contains(dx, dy, 0, 0);
                ASSERT_EQ(plain.Contains(bx, by, dx, dy), rule) << "block " << bx << "," << by << " offset " << dx << ","
                                                                << dy;
                (rule ? accepted : refused) += 1;
            }
        for (const auto& r : rules)
            for (int cy = r.bias - 2 * (by + 40); cy <= r.bias + 2 * (height - by + 40); ++cy)
                for (int cx = r.bias - 2 * (bx + 40); cx <= r.bias + 2 * (width - bx + 40); ++cx) {
                    const int x0 = cx - reach, x1 = cx + reach, y0 = cy - reach, y1 = cy + reach;
                    ASSERT_EQ(plain.ContainsBox(bx, by, x0, x1, y0, y1, r.bias, r.limit),
                              window.ContainsBox(x0, x1, y0, y1, r.bias, r.limit))
                        << "block " << bx << "," << by << " bias " << r.bias << " centre " << cx << "," << cy;
                }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// Every vector on the box of `reach` around (cx, cy) passes the component
// limit and the window. The window at one phase is two rectangles side by
// side, so a box is inside when the ends of each of its columns are: its
// two top and two bottom rows (both parities), and the same for its rows.
// hyScale 2: field vectors, whose vertical half reaches two lines.
void ExpectBoxEdgesInside(const qvcodec::SearchWindow& window, int bias, int limit, int cx, int cy, int reach,
                          int hyScale) {
    const int edges[4] = {-reach, 1 - reach, reach - 1, reach};
    for (int e = 0; e < 4; ++e)
        for (int t = -reach; t <= reach; ++t)
            for (int side = 0; side < 2; ++side) {
                const int vx = cx + (side ? edges[e] : t), vy = cy + (side ? t : edges[e]);
                const int dx = (vx - (bias - 1)) >> 1, dy = (vy - (bias - 1)) >> 1;
                ASSERT_TRUE(qvcodec::ComponentsValid(vx, vy, limit) && window.Contains(dx, dy, vx & 1, hyScale * (vy & 1)))
                    << "bias " << bias << " limit " << limit << " centre " << cx << "," << cy << " reach " << reach
                    << " vector " << vx << "," << vy;
            }
}

// The 8x8 refinement skips its per-candidate tests where the box of all it
// can reach passes as a whole: every vector in an admitted box must pass
// the component limit and the window, at every phase, or the search would
// read outside the reference. Centres run across the window's edges and
// the component limits.
TEST(MotionSearch, AdmittedBoxHoldsOnlyCandidatesTheWindowAccepts) {
    const int width = 64, height = 32, reach = 20, bias = 4096;
    const struct {
        bool refresh;
        int32_t limits[3];
    } areas[] = {{false, {0, 0, 0}}, {true, {24, 40, 16}}, {true, {0, 16, 8}}, {true, {64, 64, 0}}};
    const int blocks[][2] = {{0, 0}, {24, 16}, {56, 24}};
    // A small bias and a small limit bring both component bounds inside
    // the window.
    const struct {
        int bias, limit;
    } rules[] = {{bias, 8191}, {40, 70}};
    int admitted = 0, refused = 0;
    for (const auto& rule : rules)
        for (const auto& a : areas)
            for (const auto& at : blocks) {
                const int bx = at[0], by = at[1];
                const qvcodec::SearchWindow window(bx, by, 8, 8, width, height, a.refresh, a.limits);
                SCOPED_TRACE("refresh " + std::to_string(a.refresh) + " block " + std::to_string(bx) + "," +
                             std::to_string(by));
                for (int cy = rule.bias - 2 * (by + 40); cy <= rule.bias + 2 * (height - by + 40); cy += 2)
                    for (int cx = rule.bias - 2 * (bx + 40); cx <= rule.bias + 2 * (width - bx + 40); cx += 2) {
                        if (!window.ContainsBox(cx - reach, cx + reach, cy - reach, cy + reach, rule.bias, rule.limit)) {
                            ++refused;
                            continue;
                        }
                        ++admitted;
                        ExpectBoxEdgesInside(window, rule.bias, rule.limit, cx, cy, reach, 1);
                        if (HasFatalFailure()) return;
                    }
            }
    EXPECT_GT(admitted, 0);
    EXPECT_GT(refused, 0);
}

// The 16x16 refinement tests each round's box against bounds on the
// components folded from the window: for frames they must admit exactly
// the boxes ContainsBox admits, and for fields (a vertical half reaching
// two lines up) only boxes whose every vector the window accepts. Centres
// of both parities run across the window's edges and the component limits.
TEST(MotionSearch, FoldedComponentBoundsAdmitWhatTheBoxTestAdmits) {
    const int width = 64, height = 48;
    const struct {
        bool refresh;
        int32_t limits[3];
    } areas[] = {{false, {0, 0, 0}}, {true, {24, 48, 32}}, {true, {64, 64, 0}}};
    const int blocks[][2] = {{0, 0}, {16, 16}, {48, 32}};
    const struct {
        int bias, limit;
    } rules[] = {{4096, 8191}, {40, 70}};
    int admitted = 0, refused = 0;
    for (const auto& rule : rules)
        for (const auto& a : areas)
            for (const auto& at : blocks)
                for (int hyScale = 1; hyScale <= 2; ++hyScale) {
                    const int bx = at[0], by = at[1];
                    const qvcodec::SearchWindow window(bx, by, 16, 16, width, height, a.refresh, a.limits);
                    SCOPED_TRACE("refresh " + std::to_string(a.refresh) + " block " + std::to_string(bx) + "," +
                                 std::to_string(by));
                    const qvcodec::SearchWindow::Bounds bounds = window.ComponentBounds(rule.bias, rule.limit, hyScale);
                    for (int reach : {1, 2, 8})
                        for (int cy = rule.bias - 2 * (by + 36); cy <= rule.bias + 2 * (height - by + 20); ++cy)
                            for (int cx = rule.bias - 2 * (bx + 20); cx <= rule.bias + 2 * (width - bx + 20); ++cx) {
                                const bool admit = bounds.Admit(cx, cy, reach);
                                if (hyScale == 1) {
                                    ASSERT_EQ(admit, window.ContainsBox(cx - reach, cx + reach, cy - reach, cy + reach,
                                                                        rule.bias, rule.limit))
                                        << "refresh " << a.refresh << " block " << bx << "," << by << " bias "
                                        << rule.bias << " centre " << cx << "," << cy << " reach " << reach;
                                }
                                if (!admit) {
                                    ++refused;
                                    continue;
                                }
                                ++admitted;
                                if (hyScale == 1) continue;
                                ExpectBoxEdgesInside(window, rule.bias, rule.limit, cx, cy, reach, hyScale);
                                if (HasFatalFailure()) return;
                            }
                }
    EXPECT_GT(admitted, 0);
    EXPECT_GT(refused, 0);
}

// The bi-search's predictions take a vector when it passes the component
// limit and its 16x16 block, half-sample reach included, lies in the
// window: px - hx in -16..width, py - hy in -29..height + 12. Its test on
// the vector alone must agree at every edge, the limit's too (a picture
// wide enough to reach it), and point where the rule's sample is.
TEST(MotionSearch, BiSearchPredictionWindowIsTheWindowRule) {
    using T = qvcodec::MotionTraits<CSlice>;
    constexpr int bias = T::kBias, limit = T::kComponentLimit;
    const int width = 4352, height = 48, above = 30, below = 14;
    std::vector<uint8_t> picture(static_cast<size_t>(above + height + below) * width);
    const uint8_t* ref = picture.data() + static_cast<ptrdiff_t>(above) * width;
    const uint8_t cur[256] = {};
    qvcodec::BiSearch<CSlice> bi{width, height, ref, ref, cur, 0};
    auto rule = [&](int bx, int by, int x, int y) {
        if (!qvcodec::ComponentsValid(x, y, limit)) return false;
        const int px = bx + ((x - (bias - 1)) >> 1) - (x & 1), py = by + ((y - (bias - 1)) >> 1) - (y & 1);
        return px >= -16 && px <= width && py >= -29 && py <= height + 12;
    };
    const int blocks[][2] = {{0, 0}, {2048, 16}, {width - 16, height - 16}, {16, height - 16}};
    int accepted = 0, refused = 0;
    for (const auto& at : blocks) {
        const int bx = at[0], by = at[1];
        bi.SetBlock(bx, by);
        auto check = [&](int x, int y) {
            int index = -1;
            const uint8_t* src = bi.Source(ref, x, y, &index);
            const bool expected = rule(bx, by, x, y);
            ASSERT_EQ(src != nullptr, expected) << "block " << bx << "," << by << " vector " << x << "," << y;
            if (!expected) {
                ++refused;
                return;
            }
            ++accepted;
            const int px = bx + ((x - (bias - 1)) >> 1), py = by + ((y - (bias - 1)) >> 1);
            EXPECT_EQ(src, ref + static_cast<ptrdiff_t>(py) * width + px);
            EXPECT_EQ(index, 3 - ((x & 1) + 2 * (y & 1)));
        };
        // The rule is one test per component: each swept with the other
        // inside, then both outside together.
        for (int x = -4; x <= limit + 4; ++x) {
            check(x, bias);
            if (HasFatalFailure()) return;
        }
        for (int y = bias - 2 * (by + 40); y <= bias + 2 * (height - by + 40); ++y) {
            check(bias, y);
            if (HasFatalFailure()) return;
        }
        for (int x : {-1, 0, limit, limit + 1})
            for (int y = bias - 2 * (by + 31); y <= bias + 2 * (height - by + 14); ++y) check(x, y);
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

TEST(MotionSearch, SixteenGridFindsAShiftedPicture) {
    MotionSlice ms(128, 64);
    CSlice* s = ms.s();
    ms.MovingPicture(3, 2);
    s->motionFlags = 0x1 | 0x2;
    EstimateMotion16x16(s, nullptr, 0);
    // Interior blocks: three samples right and two down, in half samples.
    int found = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) {
            const MotionRecord& m = s->motionField16[r * 8 + c];
            if (m.x0 == 4096 - 6 && m.y0 == 4096 - 4) ++found;
            EXPECT_EQ(std::memcmp(&s->motionField[2 * r * 16 + 2 * c], &m, 10), 0);
        }
    EXPECT_GE(found, 28);
    EXPECT_EQ(s->motionFieldMode, 1);
    EXPECT_EQ(s->staticMotion, 0);
}

TEST(MotionSearch, CostlyResultsFallBackToTheZeroVector) {
    MotionSlice ms(64, 64);
    CSlice* s = ms.s();
    Noise(ms);
    s->motionFlags = 0x1 | 0x2 | 0x20 | 0x400;
    s->bitrate = 0;  // also: no rate must not break the penalty
    s->motionPenaltyBase = 10;
    EstimateMotion16x16(s, nullptr, 0);
    for (int b = 0; b < 16; ++b) {
        const MotionRecord& m = s->motionField16[b];
        const int x = 16 * (b % 4), y = 16 * (b / 4);
        uint8_t cur[256];
        qvcodec::Copy16x16Packed_c(ms.Input(0) + y * 64 + x, cur, 64);
        EXPECT_EQ(m.x0, 4096) << b;
        EXPECT_EQ(m.y0, 4096) << b;
        EXPECT_EQ(m.ref2, 0) << b;  // a second-reference result of 12800 or more never wins
        EXPECT_EQ(static_cast<uint32_t>(m.cost), qvcodec::Sad16x16_c(ms.Ref(0, 0) + y * 64 + x, cur, 64)) << b;
    }
    // The 8x8 pass: every group splits against a 16x16 cost it cannot
    // reach, and every cell falls back to zero at its own zero cost.
    for (int b = 0; b < 16; ++b) s->motionField16[b].cost = qvcodec::kNoCost;
    for (int i = 0; i < 64; ++i) s->motionField[i].cost = qvcodec::kNoCost;
    EstimateMotion8x8(s);
    auto zeroCost = [&](int r, int c) {
        const MotionRecord& m = s->motionField[r * 8 + c];
        uint8_t cur[64];
        qvcodec::Copy8x8Packed_c(ms.Input(0) + 8 * r * 64 + 8 * c, cur, 64);
        return qvcodec::Sad8x8_c(ms.Ref(m.ref2 ? 1 : 0, 0) + 8 * r * 64 + 8 * c, cur, 64);
    };
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const MotionRecord& m = s->motionField[r * 8 + c];
            ASSERT_GE(zeroCost(r, c), 3200u);
            EXPECT_EQ(m.x0, 4096);
            EXPECT_EQ(m.y0, 4096);
            // A split group's top-left cell carries the group's sum.
            const uint32_t want = (r % 2 || c % 2) ? zeroCost(r, c)
                                                   : zeroCost(r, c) + zeroCost(r, c + 1) + zeroCost(r + 1, c) +
                                                         zeroCost(r + 1, c + 1);
            EXPECT_EQ(static_cast<uint32_t>(m.cost), want) << r << "," << c;
            if (!(r % 2 || c % 2)) {
                EXPECT_EQ(m.level, 0);
            }
        }
    EXPECT_EQ(s->motionFieldMode, 0);
}

TEST(MotionSearch, NeighboursPastTheFieldAreTheZeroRecord) {
    MotionSlice ms(64, 32);  // 4 x 2 macroblocks
    CSlice* s = ms.s();
    ms.MovingPicture(5, 3);
    // The records just past the field's end hold the right answer; a block
    // of the last row must not see them as its lower neighbour.
    for (int i = 0; i < 8; ++i) {
        s->motionField16[i] = MotionRecord{4096, 4096, 4096, 4096, 0, 0, 0, 1, 0};
        s->motionField16[8 + i] = MotionRecord{4086, 4090, 4086, 4090, 0, 0, 0, 1, 0};
    }
    s->motionFlags = 0x1;  // fast mode: the candidates and one cross only
    EstimateMotion16x16(s, nullptr, 0);
    for (int c = 0; c < 4; ++c) {
        const MotionRecord& m = s->motionField16[4 + c];
        EXPECT_FALSE(m.x0 == 4086 && m.y0 == 4090) << c;
    }
}

// In an R frame a block the cycle already refreshed (map value 1) may only
// point into the part its reference holds refreshed: the first reference
// (the frame before) up to the previous front, the second (the one before
// that) up to the older front. The picture moves 8 samples left, so the
// blocks want vectors 8 samples to the right, past both fronts.
TEST(MotionSearch, RefreshedBlocksStayInTheirReferencesRefreshedArea) {
    MotionSlice ms(128, 32);  // 8 x 2 macroblocks
    CSlice* s = ms.s();
    ms.MovingPicture(-8, 0);
    s->frameType = qvcodec::kFrameR;
    s->refreshActive = 1;
    s->refreshFronts[0] = 4.0;  // this frame: columns 2 and 3 renewed
    s->refreshFronts[1] = 2.0;  // columns 0 and 1 renewed before
    s->refreshFronts[2] = 1.0;
    SetupRefreshMap(s);
    ASSERT_EQ(s->refreshMap[0], 1);
    ASSERT_EQ(s->refreshMap[2 * 2], 3);
    for (int ref2 : {0, 1}) {
        // Then the second reference holds the first one's picture and the
        // first one noise, so that the second-reference result wins wherever
        // the window lets it (the previous pass's vectors are its candidates).
        if (ref2)
            for (int y = -31; y < 32 + 31; ++y)
                for (int x = 0; x < 128; ++x) {
                    ms.Ref(1, 0)[y * 128 + x] = ms.Ref(0, 0)[y * 128 + x];
                    ms.Ref(0, 0)[y * 128 + x] = NoiseAt(x, y, 5);
                }
        s->motionFlags = 0x1 | 0x2 | (ref2 ? 0x20 : 0);
        s->motionStats8x8[0] = s->motionStats32x32[1] = 7;
        EstimateMotion16x16(s, nullptr, 0);
        const int limit = ref2 ? 16 : 32;  // the right edge of the reference's refreshed area
        int wanted = 0;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 8; ++c) {
                const MotionRecord& m = s->motionField16[r * 8 + c];
                const int px = 16 * c + ((m.x0 - 4095) >> 1);
                if (m.refresh == 1 && m.ref2 == ref2) {
                    EXPECT_LT(px + 15, limit) << c << "," << r;
                    EXPECT_GE(px - (m.x0 & 1), 0) << c << "," << r;
                }
                if (m.refresh != 1 && c < 6 && m.ref2 == ref2 && m.x0 == 4096 + 16) ++wanted;
            }
        EXPECT_GE(wanted, 4) << ref2;  // blocks outside the refreshed area do follow the motion
    }
    // The 8x8 pass and the 32x32 analysis start their counters afresh.
    EstimateMotion8x8(s);
    ClusterMotion32x32(s, 0);
    EXPECT_EQ(s->motionStats8x8[0], 0);
    EXPECT_EQ(s->motionStats32x32[1], 0);
}

TEST(VoteOfFour, Consensus) {
    const struct {
        int a, b, c, d, want;
    } cases[] = {
        {4100, 4100, 4100, 4100, 4100}, {4100, 4100, 4100, 4090, 4100}, {4100, 4100, 4090, 4080, 4100},
        {4100, 4090, 4100, 4090, 4100}, {4094, 4098, 4098, 4094, 4098}, {4098, 4094, 4094, 4098, 4094},
        {4100, 4102, 4104, 4107, 4103},
    };
    for (const auto& c : cases) EXPECT_EQ(qvcodec::VoteOfFour(c.a, c.b, c.c, c.d), c.want) << c.a << c.b << c.c << c.d;
}

TEST(Clustering, MergesStepwiseAndNeverTheCorner) {
    MotionSlice ms(80, 48);  // clusters: 2 full-width columns + a half one, a half row below
    CSlice* s = ms.s();
    ms.MovingPicture(2, 0);
    s->motionFlags = 0x1 | 0x2;
    EstimateMotion16x16(s, nullptr, 0);
    for (int i = 0; i < 15; ++i) s->motionField16[i].cost += 40;  // quadrants a little dearer than merged
    ClusterMotion32x32(s, 0);
    EXPECT_EQ(MergeMotionClusters(s, 12), 0);
    const int cols16 = 5;
    // Every cluster with a right or bottom quadrant merged; the corner
    // cluster (column 2, row 1) only has its single block.
    EXPECT_EQ(s->motionField16[0].level, 2);
    EXPECT_EQ(s->motionField16[2].level, 2);
    EXPECT_EQ(s->motionField16[4].level, 2);       // half-width column
    EXPECT_EQ(s->motionField16[2 * cols16].level, 2);  // half-height row
    EXPECT_NE(s->motionField16[2 * cols16 + 4].level, 2);
    EXPECT_EQ(s->motionField16[1].x0, s->motionField16[0].x0);
    EXPECT_EQ(std::memcmp(&s->motionField[8 * 1 + 2], &s->motionField16[0], 10), 0);
}

TEST(Clustering, DearClusterFallsBackToZero) {
    MotionSlice ms(64, 64);
    CSlice* s = ms.s();
    // Source all 255; the reference 0 except a brighter patch that one
    // quadrant's vector points to: better than zero, still far too dear.
    std::memset(ms.Input(0), 255, 64 * 64);
    for (int y = -31; y < 64 + 31; ++y)
        for (int x = 0; x < 64; ++x) ms.Ref(0, 0)[y * 64 + x] = (x >= 32 && y >= 16 && y < 56) ? 60 : 0;
    for (int i = 0; i < 16; ++i) {
        s->motionField16[i] = MotionRecord{4096, 4096, 4096, 4096, 0, 0, 0, 1, 200000};
    }
    s->motionField16[0].x0 = 4096 + 64;  // 32 samples right
    s->motionField16[0].y0 = 4096 + 32;
    ClusterMotion32x32(s, 1);
    EXPECT_EQ(s->motionField16[0].x0, 4096);
    EXPECT_EQ(s->motionField16[0].y0, 4096);
    EXPECT_EQ(s->motionField16[0].level, 2);
    EXPECT_EQ(s->motionFieldMode, 2);
}

TEST(MotionFlags, FollowLevelAndReferences) {
    qvcodec::SliceCore s{};
    s.allowSecondRef = s.allowBiPred = s.allowDcSearch = s.allowFieldSearch = 1;
    s.allowMv8x8 = s.allowMv32x32 = 1;
    s.interlaced = 1;
    const struct {
        int level, lastRefIntra, refreshActive, want;
    } cases[] = {
        {-3, 0, 0, 0},      {0, 0, 0, 0},          {1, 0, 0, 0x1},      {2, 0, 0, 0x3},
        {3, 0, 0, 0xB},     {5, 0, 0, 0x1F},       {7, 0, 0, 0x7F},     {9, 0, 0, 0x37F},
        {12, 0, 0, 0x77F},  {12, 1, 0, 0x31F},     {12, 0, 1, 0x33F},
    };
    for (const auto& c : cases) {
        s.motionModeLevel = c.level;
        s.lastRefIntra = c.lastRefIntra;
        s.refreshActive = c.refreshActive;
        EXPECT_EQ(qvcodec::ChooseMotionFlags(&s, s.lastRefIntra != 0), c.want) << c.level;
    }
}

}  // namespace

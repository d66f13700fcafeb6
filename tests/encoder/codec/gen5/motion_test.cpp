// Generation 5's motion: the tool table, the searches through the shared
// templates on 8-bit copies, and the 12-bit prediction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "encoder/codec/common/motion_estimate16.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/motion.h"
#include "encoder/codec/gen5/mv_coding.h"
#include "encoder/codec/gen5/slice.h"
#include "encoder/kernels/kernel_install.h"

namespace {

using namespace qvel5;

constexpr int Z = 0x4000;

uint8_t Texture(int x, int y) {
    const double v =
        128 + 50 * std::sin(x * 0.21 + 1) * std::cos(y * 0.17 - 1) + 30 * std::sin((x + 2 * y) * 0.07);
    return static_cast<uint8_t>(v);
}
uint16_t Noise(int x, int y, int seed) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995;
    h ^= h >> 15;
    return static_cast<uint16_t>(h & 4095);
}

// One encoder context for the suite (the block is 116 MB, cleared once, as
// a fresh one is: the searches run without an intra picture before them),
// initialised per test.
class Gen5Motion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CodecInitOnce(0);
        block_ = new uint8_t[kEncMemSize]();
        slice_ = new CSlice{};
    }
    static void TearDownTestSuite() {
        delete slice_;
        delete[] block_;
    }
    void Open(int width, int height, int chromaFormat) {
        ASSERT_EQ(CodecEncOpen(slice_, block_, kEncMemSize), 0);
        ASSERT_EQ(CodecEncInitSlice(slice_, width, height, chromaFormat, 0, 12, 0, nullptr), 0);
        s = slice_;
        s->secondReference = s->pictureC;
        s->fps = 25.0;
        s->bitrate = 20000;
        s->workerCount = 0;
        for (int p = 0; p < 3; ++p) {
            const int w = p ? s->chromaWidth : width, h = p ? s->chromaHeight : height;
            source_[p].assign(static_cast<size_t>(w) * h, 2048);
            s->sourcePlanes[p] = source_[p].data();
            s->sourcePitches[p] = w;
        }
    }
    // Reference 1 (8-bit luma and 12-bit planes, padding rows included) is
    // the texture; the source is the texture moved by (dx, dy).
    void MovingPicture(int dx, int dy) {
        const int W = s->width, H = s->height;
        for (int y = -31; y < H + 31; ++y)
            for (int x = 0; x < W; ++x) {
                s->pictureB.luma8[y * W + x] = Texture(x, y);
                s->pictureB.y[y * W + x] = static_cast<uint16_t>(Texture(x, y) * 16);
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) source_[0][y * W + x] = static_cast<uint16_t>(Texture(x + dx, y + dy) * 16);
    }
    MvRecord& Cell(int c, int r) { return s->motionField[r * (s->width / 8) + c]; }
    MvRecord& Block16(int c, int r) { return s->motionField16[r * (s->width / 16) + c]; }

    static uint8_t* block_;
    static CSlice* slice_;
    CSlice* s = nullptr;
    std::vector<uint16_t> source_[3];
};
uint8_t* Gen5Motion::block_ = nullptr;
CSlice* Gen5Motion::slice_ = nullptr;

TEST_F(Gen5Motion, ToolFlagsFollowTheLevelTable) {
    Open(64, 64, 0);
    struct Case {
        int level, interlaced, field, forced, second, bi, fade, mv8, mv32, refresh, kept;
        int want;
    } cases[] = {
        {0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0x1},
        {3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x8B},
        {3, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x3},
        {4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x13},
        {6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x27},
        {8, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0x167},
        // 0x400 from level 10 only, and never in refresh frames.
        {9, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0x227},
        {10, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0x627},
        {10, 0, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0x227},
        // The decoder kept its reference: nothing to gain from a second.
        {12, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0x307},
    };
    for (const Case& c : cases) {
        s->interlaced = c.interlaced;
        s->allowFieldSearch = c.field;
        s->alwaysTestField = c.forced;
        s->allowSecondRef = c.second;
        s->allowBiPred = c.bi;
        s->allowDcSearch = c.fade;
        s->allowMv8x8 = c.mv8;
        s->allowMv32x32 = c.mv32;
        s->refreshActive = c.refresh;
        s->referenceKept = c.kept;
        EXPECT_EQ(SetMotionToolFlags(s, c.level), c.want) << "level " << c.level;
        EXPECT_EQ(s->motionFlags, c.want);
        EXPECT_EQ(s->secondRefInUse, (c.want & 0x460) ? 1 : 0) << "level " << c.level;
    }
}

TEST(Gen5Vote, VoteOfFourComponents) {
    EXPECT_EQ(VoteVector4(0x4002, 0x4002, 0x3FFE, 0x3FFE), 0x3FFE);  // equal distances: the later pair
    EXPECT_EQ(VoteVector4(0x4000, 0x4004, 0x4008, 0x400C), 0x4006);
    EXPECT_EQ(VoteVector4(0x4010, 0x4000, 0x4010, 0x4010), 0x4010);
    EXPECT_EQ(VoteVector4(0x4000, 0x4008, 0x4008, 0x3FF0), 0x4008);
}

TEST_F(Gen5Motion, WithoutToolsEveryBlockKeepsTheZeroVector) {
    Open(64, 48, 0);
    MovingPicture(3, 1);
    s->motionFlags = 0;
    EstimateMotion16x16(s, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(Block16(c, r).x0, Z);
            EXPECT_EQ(Block16(c, r).y0, Z);
            EXPECT_EQ(Block16(c, r).cost, 0x100000);
        }
    EXPECT_EQ(s->motionStats[2], int64_t{0x100000} * 12);
    EXPECT_EQ(s->motionStats[0], 0);
}

// The shared search finds a moved picture in generation 5's bias, on both
// grids, threaded or not.
TEST_F(Gen5Motion, SearchesFindAMovedPicture) {
    for (int workers : {0, 4}) {
        Open(128, 96, 0);
        MovingPicture(3, -2);
        s->workerCount = workers;
        SetMotionToolFlags(s, 5);
        EstimateMotion16x16(s, 0);
        int found = 0;
        for (int r = 1; r < 5; ++r)
            for (int c = 1; c < 7; ++c) found += Block16(c, r).x0 == Z + 6 && Block16(c, r).y0 == Z - 4;
        EXPECT_GE(found, 22) << workers << " workers";
        EXPECT_EQ(Cell(4, 4).x0, Block16(2, 2).x0);
        s->allowMv8x8 = 1;
        EstimateMotion8x8(s);
        int cells = 0;
        for (int r = 2; r < 10; ++r)
            for (int c = 2; c < 14; ++c) cells += Cell(c, r).x0 == Z + 6 && Cell(c, r).y0 == Z - 4;
        EXPECT_GE(cells, 90) << workers << " workers";
    }
}

// The bi-predicted search on a source between two references that moved
// apart, with noise, so that the pairs' phases alternate long and go
// through more vectors than the search keeps predictions of: the field is
// pinned as the search left it before its predictions were kept.
TEST_F(Gen5Motion, BiPredictedSearchStaysAsItWas) {
    Open(128, 96, 0);
    const int W = 128, H = 96;
    auto clip = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int y = -31; y < H + 31; ++y)
        for (int x = 0; x < W; ++x) {
            s->pictureB.luma8[y * W + x] = clip(Texture(x, y) + (Noise(x, y, 3) & 15) - 8);
            s->secondReference.luma8[y * W + x] = clip(Texture(x + 3, y - 2) + (Noise(x, y, 4) & 15) - 8);
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int v = (Texture(x + 1, y - 1) + Texture(x + 2, y - 1) + 1) / 2 + (Noise(x, y, 5) & 7) - 4;
            source_[0][y * W + x] = static_cast<uint16_t>(clip(v) * 16);
        }
    s->motionFlags = 0x67;
    s->secondRefInUse = 1;
    EstimateMotion16x16(s, 0);
    uint64_t h = 1469598103934665603ull;
    int bi = 0;
    for (int i = 0; i < (W / 16) * (H / 16); ++i) {
        const MvRecord& m = s->motionField16[i];
        for (uint64_t v : {uint64_t{m.x0}, uint64_t{m.y0}, uint64_t{m.x1}, uint64_t{m.y1}, uint64_t{m.bi},
                           uint64_t{m.ref2}, static_cast<uint64_t>(static_cast<uint32_t>(m.cost))})
            h = (h ^ v) * 1099511628211ull;
        bi += m.bi == 1 && m.ref2 == 1;
    }
    EXPECT_GT(bi, 0);
    EXPECT_EQ(h, 17374201196394216216ull);
}

// One phase of the bi-search's alternating refinement moves one vector a
// half sample a round against the other, held, vector's prediction; a
// move that brings the budget to the phase's floor costs one more unit
// and ends the phase, a phase entered at its floor costs one unit and
// scores nothing. The first reference is flat (100) and the second a
// ramp of 4 a sample, and the source is their mean with the second
// moved a whole sample right: from the zero pair the second vector
// reaches the exact pair in two rounds (costs 512, 256, 0). With every
// kernel table, since the fused and the one-by-one sums must agree.
TEST_F(Gen5Motion, BiSearchPhaseChargesItsBudgetAsItMoves) {
    const int W = 64, H = 48, margin = 32;
    std::vector<uint8_t> flat(static_cast<size_t>(W) * (H + 2 * margin), 100), ramp(flat.size());
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(4 * (i % W));
    const int bx = 16, by = 16;
    alignas(32) uint8_t cur[256];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) cur[16 * y + x] = static_cast<uint8_t>((100 + 4 * (bx + x - 1) + 1) >> 1);
    const uint8_t* ref0 = flat.data() + static_cast<ptrdiff_t>(margin) * W;
    const uint8_t* ref1 = ramp.data() + static_cast<ptrdiff_t>(margin) * W;
    struct Case {
        const char* what;
        int budget;
        uint16_t x0;  // the held vector's x
        bool moved;
        int budgetAfter, x1, cost;
    } cases[] = {
        {"budget to spare", 64, Z, true, 61, Z - 2, 0},
        {"one round above the floor", 5, Z, true, 3, Z - 1, 256},
        {"entered at the floor", 4, Z, false, 3, Z, 512},
        {"held vector outside the window", 64, 0, false, 63, Z, 512},
    };
    for (const KernelCpu& cpu : {KernelCpu{}, KernelCpuOfProcessor()}) {
        qvel5::InstallCodecKernelsFor(cpu);
        for (const Case& c : cases) {
            qvcodec::BiSearch<CSlice> bi{W, H, ref0, ref1, cur, 0};
            bi.SetBlock(bx, by);
            MvRecord r{};
            r.x0 = c.x0;
            r.y0 = r.x1 = r.y1 = Z;
            r.bi = r.ref2 = 1;
            r.cost = 512;
            int budget = c.budget;
            EXPECT_EQ(bi.Phase5(&r, true, 4, &budget), c.moved) << c.what;
            EXPECT_EQ(budget, c.budgetAfter) << c.what;
            EXPECT_EQ(r.x1, c.x1) << c.what;
            EXPECT_EQ(r.y1, Z) << c.what;
            EXPECT_EQ(r.x0, c.x0) << c.what;
            EXPECT_EQ(r.cost, c.cost) << c.what;
        }
    }
    qvel5::InstallCodecKernels();
}

// A block that matches nothing ends at the zero vector with its zero cost.
TEST_F(Gen5Motion, EightByEightFallsBackToZeroOnNoise) {
    Open(64, 64, 0);
    for (int y = -31; y < 95; ++y)
        for (int x = 0; x < 64; ++x) s->pictureB.luma8[y * 64 + x] = static_cast<uint8_t>(Noise(x, y, 1) >> 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) source_[0][y * 64 + x] = Noise(x, y, 2);
    s->motionFlags = 0x201;
    for (int i = 0; i < 64; ++i) {
        s->motionField[i].x0 = Z + 8;
        s->motionField[i].y0 = Z + 2;
        s->motionField[i].cost = 0x7FFFFFFF;
        s->motionField[i].bi = s->motionField[i].ref2 = 0;
    }
    EstimateMotion8x8(s);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(s->motionField[i].x0, Z) << i;
        EXPECT_EQ(s->motionField[i].y0, Z) << i;
    }
}

// The motion stage codes the field in generation 5's format: a decoder
// reads back the vectors the prediction was built from. When the 8x8 field
// costs more than 22 % of the target, the 16x16 coding is kept.
TEST_F(Gen5Motion, MotionPartRoundTripsAndFallsBackToTheKeptField) {
    struct Case {
        int bitrate;
        int wantMode;
    } cases[] = {{200000, 0}, {20, 1}};
    for (const Case& c : cases) {
        Open(128, 96, 0);
        MovingPicture(3, -2);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x)  // a second motion in the lower left
                if (x < 64 && y >= 48) source_[0][y * 128 + x] = static_cast<uint16_t>(Texture(x - 5, y + 1) * 16);
        s->bitrate = c.bitrate;
        s->motionModeLevel = 9;
        s->forceMv8x8 = 1;
        std::vector<uint8_t> part(600000);
        const int32_t size = EncodeMotionSection(s, part.data());
        ASSERT_GT(size, 0);
        ASSERT_LT(size, 510000);
        EXPECT_EQ(s->motionFieldMode, c.wantMode) << c.bitrate;
        std::vector<MvRecord> decoded(16 * 12);
        EXPECT_EQ(qvel5::DecodeMvField(part.data(), size, s->refreshMap, decoded.data(), 128, 96), size);
        for (int i = 0; i < 16 * 12; ++i) {
            const MvRecord& a = decoded[i];
            const MvRecord& b = s->motionField[i];
            ASSERT_TRUE(a.x0 == b.x0 && a.y0 == b.y0 && a.bi == b.bi && a.ref2 == b.ref2) << c.bitrate << " cell " << i;
        }
    }
}

class Gen5Compensation : public Gen5Motion {
protected:
    void Prepare(int chromaFormat, int width = 32, int height = 32) {
        Open(width, height, chromaFormat);
        qvcodec::ResetMotionRecords(s->motionField, (width / 8) * (height / 8), Z, 0, 0, 0);
        // Each plane of each reference its own noise, so that a kernel reading
        // the wrong plane or reference changes the prediction.
        int seed = 1;
        for (PictureSet* p : {&s->pictureB, &s->secondReference})
            for (uint16_t* plane : {p->y, p->u, p->v}) {
                for (int i = -kPlanePadSamples; i < 32 * 32 + 2048; ++i)
                    plane[i] = static_cast<uint16_t>(Noise(i & 31, i >> 5, seed));
                ++seed;
            }
    }
    uint16_t* Out(int plane) { return plane == 0 ? s->encoderPicture.y : (plane == 1 ? s->encoderPicture.u : s->encoderPicture.v); }
    void Run() { MotionCompensateRows(s, s->motionField, 0, 4, s->encoderPicture); }
    // The whole-picture row driver and the plane jobs ({1, 6}, {4, 2, 1})
    // must build what the block handler builds one block at a time.
    void ExpectRowsAsBlockByBlock(int format, int cols, int rows) {
        const int luma = s->width * s->height, chroma = s->chromaWidth * s->chromaHeight;
        auto planes = [&] {
            std::vector<uint16_t> all(Out(0), Out(0) + luma);
            all.insert(all.end(), Out(1), Out(1) + chroma);
            all.insert(all.end(), Out(2), Out(2) + chroma);
            return all;
        };
        auto clear = [&] {
            std::fill(Out(0), Out(0) + luma, 0);
            std::fill(Out(1), Out(1) + chroma, 0);
            std::fill(Out(2), Out(2) + chroma, 0);
        };
        clear();
        for (int r = 0; r < rows; ++r)
            for (int b = 0; b < cols; ++b)
                MotionCompensateBlock(s, s->motionField + r * cols + b, b, r, s->encoderPicture);
        const std::vector<uint16_t> expect = planes();
        clear();
        EXPECT_EQ(MotionCompensateRows(s, s->motionField, 0, rows, s->encoderPicture), 0);
        EXPECT_EQ(planes(), expect) << "format " << format << " rows";
        using Jobs = std::vector<int>;
        for (const Jobs& jobs : {Jobs{1, 6}, Jobs{4, 2, 1}}) {
            clear();
            for (int p : jobs) MotionCompensatePlanes(s, s->motionField, 0, rows, s->encoderPicture, p);
            EXPECT_EQ(planes(), expect) << "format " << format << " jobs " << jobs[0];
        }
    }
};

TEST_F(Gen5Compensation, ChromaVectorsHalveTheLumaVector) {
    // 4:2:0: (0x4003, 0x4000) is half a chroma sample to the right.
    // One vector everywhere, so no edge is smoothed.
    Prepare(0);
    qvcodec::ResetMotionRecords(s->motionField, 16, Z, 0, 0, 0);
    for (int i = 0; i < 16; ++i) s->motionField[i].x0 = s->motionField[i].x1 = Z + 3;
    Run();
    const uint16_t* u = s->pictureB.u;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const int t = u[(4 + r) * 16 + 4 + c] + u[(4 + r) * 16 + 5 + c];
            EXPECT_EQ(Out(1)[(4 + r) * 16 + 4 + c], (t + (t >> 12)) >> 1);
        }
    // 4:2:2: four luma lines down read chroma two lines down.
    Prepare(1);
    for (int i = 0; i < 16; ++i) s->motionField[i].y0 = s->motionField[i].y1 = Z + 8;
    Run();
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Out(2)[(8 + r) * 16 + 4 + c], s->pictureB.v[(10 + r) * 16 + 4 + c]);
}

TEST_F(Gen5Compensation, LeftEdgeSmoothedOnlyWhereVectorsDiffer) {
    struct Case {
        int x;
        uint8_t leftRefresh, refresh;
        bool smoothed;
    } cases[] = {{Z + 1, 0, 0, false}, {Z + 3, 0, 0, true}, {Z + 3, 1, 0, false}, {Z + 3, 1, 1, true}};
    for (const Case& c : cases) {
        Prepare(0);
        Cell(1, 1).x0 = Cell(1, 1).x1 = static_cast<uint16_t>(c.x);
        Cell(0, 1).refresh = c.leftRefresh;
        Cell(1, 1).refresh = c.refresh;
        Run();
        // Unsmoothed: the block's prediction alone.
        uint16_t alone[64];
        PredictLumaBlock8x8(32, alone, s->pictureB.y, c.x, Z, 8, 8, 8);
        bool differs = false;
        for (int r = 0; r < 8; ++r) differs |= Out(0)[(8 + r) * 32 + 8] != alone[8 * r];
        EXPECT_EQ(differs, c.smoothed) << std::hex << c.x << " " << int(c.leftRefresh) << int(c.refresh);
    }
}

TEST_F(Gen5Compensation, PlaneJobsBuildTheAllPlanesPrediction) {
    for (int format : {0, 1, 2}) {
        Prepare(format);
        for (int i = 0; i < 16; ++i) {
            MvRecord& m = s->motionField[i];
            m.x0 = static_cast<uint16_t>(Z - 7 + (i * 5) % 15);
            m.y0 = static_cast<uint16_t>(Z - 5 + (i * 3) % 11);
            m.bi = i % 3 == 1;
            m.ref2 = i % 3 == 2 || i % 6 == 4;
            m.x1 = static_cast<uint16_t>(m.bi ? Z + (i % 4) : m.x0);
            m.y1 = static_cast<uint16_t>(m.bi ? Z + 2 - (i % 3) : m.y0);
            m.refresh = i % 5 == 0;
        }
        Run();
        const int cw = format == 2 ? 32 : 16, ch = format == 0 ? 16 : 32;
        std::vector<uint16_t> whole[3];
        for (int p = 0; p < 3; ++p) whole[p].assign(Out(p), Out(p) + (p ? cw * ch : 32 * 32));
        for (int p = 0; p < 3; ++p) std::fill(Out(p), Out(p) + (p ? cw * ch : 32 * 32), 0);
        MotionCompensatePlanes(s, s->motionField, 0, 4, s->encoderPicture, 1);
        MotionCompensatePlanes(s, s->motionField, 0, 4, s->encoderPicture, 6);
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE(std::equal(whole[p].begin(), whole[p].end(), Out(p))) << "format " << format << " plane " << p;
    }
}

uint64_t HashPlanes(const PictureSet& out, int lumaSamples, int chromaSamples) {
    uint64_t h = 1469598103934665603ull;
    for (int p = 0; p < 3; ++p) {
        const uint16_t* plane = p == 0 ? out.y : (p == 1 ? out.u : out.v);
        for (int i = 0, n = p ? chromaSamples : lumaSamples; i < n; ++i) h = (h ^ plane[i]) * 1099511628211ull;
    }
    return h;
}

// Every kind of block on a field of 6 x 4 blocks (more columns than rows, so
// that a neighbour taken from the wrong row shows): one vector at each
// phase from either reference, field pairs, bi-predicted pairs, refresh
// boundaries across and down, neighbours 0 to 11 half samples apart. Every
// driver and the block handler in raster order build the same pinned
// prediction in each chroma format, with the portable kernels and with
// the processor's.
TEST_F(Gen5Compensation, EveryDriverBuildsThePinnedPrediction) {
    struct Case {
        int format;
        uint64_t hash;
    } cases[] = {{0, 0x107a56183cf45346ull}, {1, 0x106dca6c5da783a6ull}, {2, 0xf1c9e08d868ad585ull}};
    const int dx[24] = {0, 1, 3, 3, 5, 2, -1, -4, -4, -2, 7, 6, 0, 0, 3, -3, 1, 2, 2, -5, -6, 0, 4, 1};
    const int dy[24] = {0, 0, 2, -1, 1, 4, 4, -3, 0, 5, -2, -2, 1, 3, 3, -5, 0, 6, 6, 2, -4, -3, 1, 1};
    for (const KernelCpu& cpu : {KernelCpu{}, KernelCpuOfProcessor()}) {
        for (const Case& c : cases) {
            Prepare(c.format, 48, 32);
            qvel5::InstallCodecKernelsFor(cpu);
            for (int i = 0; i < 24; ++i) {
                MvRecord& m = s->motionField[i];
                const int kind = (i + i / 6) % 4;  // 0 one vector, 1 from reference 2, 2 field pair, 3 bi
                m.x0 = static_cast<uint16_t>(Z + dx[i]);
                m.y0 = static_cast<uint16_t>(Z + dy[i]);
                m.bi = kind >= 2;
                m.ref2 = kind == 1 || kind == 3;
                m.x1 = static_cast<uint16_t>(m.bi ? Z + dx[23 - i] : m.x0);
                m.y1 = static_cast<uint16_t>(m.bi ? Z + dy[23 - i] + (kind == 2) : m.y0);
                m.refresh = i % 7 == 3 || i == 8 || i == 14 || i == 20;
            }
            const int luma = 48 * 32, chroma = s->chromaWidth * s->chromaHeight;
            auto clear = [&] {
                std::fill(Out(0), Out(0) + luma, 0);
                std::fill(Out(1), Out(1) + chroma, 0);
                std::fill(Out(2), Out(2) + chroma, 0);
            };
            clear();
            EXPECT_EQ(MotionCompensateRows(s, s->motionField, 0, 4, s->encoderPicture), 0);
            const uint64_t hash = HashPlanes(s->encoderPicture, luma, chroma);
            EXPECT_EQ(hash, c.hash) << "format " << c.format << std::hex << " 0x" << hash;
            using Jobs = std::vector<int>;
            for (const Jobs& jobs : {Jobs{1, 6}, Jobs{4, 2, 1}, Jobs{7}}) {
                clear();
                for (int planes : jobs) MotionCompensatePlanes(s, s->motionField, 0, 4, s->encoderPicture, planes);
                EXPECT_EQ(HashPlanes(s->encoderPicture, luma, chroma), hash)
                    << "format " << c.format << " jobs " << jobs[0];
            }
            clear();
            for (int r = 0; r < 4; ++r)
                for (int b = 0; b < 6; ++b)
                    MotionCompensateBlock(s, s->motionField + r * 6 + b, b, r, s->encoderPicture);
            EXPECT_EQ(HashPlanes(s->encoderPicture, luma, chroma), hash) << "format " << c.format << " by block";
        }
    }
    qvel5::InstallCodecKernels();
}

// Runs of neighbours with one vector along each row (lengths 1 to 4; a pair
// ending at the last column), at every phase, from either reference, a run
// of bi-predicted and one of field blocks, one vector from two references,
// refresh boundaries inside runs;
// most runs start more than the smoothing's bar from the run before. The
// row drivers, which predict such neighbours together, build what the
// block handler builds one block at a time, in each chroma format, with
// the portable kernels and with the processor's.
TEST_F(Gen5Compensation, NeighboursWithOneVectorComeOutAsBlockByBlock) {
    const int run[4][6] = {{0, 0, 1, 1, 1, 2}, {0, 0, 1, 1, 2, 2}, {0, 1, 1, 2, 2, 2}, {0, 0, 0, 0, 1, 1}};
    const int dx[12] = {0, 1, 4, 3, -2, -5, 6, 7, 0, -1, 2, 5};
    const int dy[12] = {0, 0, 1, 1, 2, -3, -4, 3, 5, 0, -2, 6};
    for (const KernelCpu& cpu : {KernelCpu{}, KernelCpuOfProcessor()}) {
        for (int format = 0; format < 3; ++format) {
            Prepare(format, 48, 32);
            qvel5::InstallCodecKernelsFor(cpu);
            for (int r = 0; r < 4; ++r)
                for (int b = 0; b < 6; ++b) {
                    MvRecord& m = s->motionField[r * 6 + b];
                    const int g = 3 * r + run[r][b];
                    m.x0 = static_cast<uint16_t>(Z + dx[g]);
                    m.y0 = static_cast<uint16_t>(Z + dy[g]);
                    m.bi = g == 4 || g == 7;
                    // The last of row 3's first run reads the other reference.
                    m.ref2 = (g % 3 == 1 && g != 7) || (r == 3 && b == 3);
                    m.x1 = static_cast<uint16_t>(m.bi ? Z + dx[11 - g] : m.x0);
                    m.y1 = static_cast<uint16_t>(m.bi ? Z + dy[11 - g] + (g == 7) : m.y0);
                    m.refresh = (r == 1 && b >= 3) || (r == 3 && b == 1);
                }
            ExpectRowsAsBlockByBlock(format, 6, 4);
        }
    }
    qvel5::InstallCodecKernels();
}

TEST_F(Gen5Compensation, BiPredictedNeighboursWithBothVectorsComeOutAsBlockByBlock) {
    // Per block: first and second vector (luma offsets) and kind: 'b'
    // bi-predicted, 'f' field pair, '1' / '2' one vector from that reference.
    // Runs of 1-4 equal bi-predicted blocks (every chroma phase of either
    // vector), a pair at the last column, neighbours that differ only in the
    // second vector or only in kind, a refresh boundary inside a pair, and
    // vectors that differ from the block to the left and above.
    struct B {
        int x0, y0, x1, y1;
        char kind;
    };
    const B field[4][6] = {
        {{0, 0, 4, -2, 'b'}, {0, 0, 4, -2, 'b'}, {6, 2, -3, 5, 'b'}, {6, 2, -3, 5, 'b'}, {6, 2, -3, 5, 'b'},
         {6, 2, 6, 2, '1'}},
        {{2, 6, -6, 2, 'b'}, {2, 6, -6, 2, 'b'}, {2, 6, -6, 2, 'b'}, {2, 6, -6, 2, 'b'}, {-5, 3, 2, 7, 'b'},
         {-5, 3, 2, 5, 'b'}},
        {{3, -2, 7, 0, 'b'}, {3, -2, 7, 0, 'b'}, {3, 5, 2, -6, 'b'}, {3, 5, 2, -6, 'b'}, {5, 7, -1, 3, 'b'},
         {5, 7, -1, 3, 'b'}},
        {{7, -6, 0, 4, 'b'}, {7, -6, 0, 4, 'b'}, {2, 4, -2, 6, 'f'}, {2, 4, -2, 6, 'f'}, {-6, 0, 6, 2, 'b'},
         {-6, 0, -6, 0, '2'}},
    };
    for (const KernelCpu& cpu : {KernelCpu{}, KernelCpuOfProcessor()}) {
        for (int format = 0; format < 3; ++format) {
            Prepare(format, 48, 32);
            qvel5::InstallCodecKernelsFor(cpu);
            for (int r = 0; r < 4; ++r)
                for (int b = 0; b < 6; ++b) {
                    const B& f = field[r][b];
                    MvRecord& m = s->motionField[r * 6 + b];
                    m.x0 = static_cast<uint16_t>(Z + f.x0);
                    m.y0 = static_cast<uint16_t>(Z + f.y0);
                    m.x1 = static_cast<uint16_t>(Z + f.x1);
                    m.y1 = static_cast<uint16_t>(Z + f.y1);
                    m.bi = f.kind == 'b' || f.kind == 'f';
                    m.ref2 = f.kind == 'b' || f.kind == '2';
                    m.refresh = r == 3 && b == 1;
                }
            ExpectRowsAsBlockByBlock(format, 6, 4);
        }
    }
    qvel5::InstallCodecKernels();
}

TEST_F(Gen5Compensation, AbortBeforeTheFirstRowWritesNothing) {
    Prepare(0);
    std::fill(Out(0), Out(0) + 32 * 32, 7);
    s->abortFlag = 1;
    EXPECT_EQ(MotionCompensateRows(s, s->motionField, 0, 4, s->encoderPicture), 1);
    for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(Out(0)[i], 7);
}

TEST_F(Gen5Compensation, FieldsReadingPastThePaddingAreRefused) {
    Prepare(1);
    EXPECT_TRUE(MotionFieldInsidePlanes(s, s->motionField));
    // The farthest the encoder's position rule lets a vector go.
    Cell(0, 0).y0 = Cell(0, 0).y1 = Z - 58;
    Cell(0, 0).x0 = Cell(0, 0).x1 = Z - 32;
    Cell(3, 3).y0 = Cell(3, 3).y1 = Z + 2 * 28;
    EXPECT_TRUE(MotionFieldInsidePlanes(s, s->motionField));
    Cell(2, 1).y0 = Cell(2, 1).y1 = 0xFFFF;
    EXPECT_FALSE(MotionFieldInsidePlanes(s, s->motionField));
    Cell(2, 1).y0 = Cell(2, 1).y1 = Z;
    Cell(1, 3).bi = 1;
    Cell(1, 3).ref2 = 1;
    Cell(1, 3).y1 = Z + 2 * 60;
    EXPECT_FALSE(MotionFieldInsidePlanes(s, s->motionField));
}

TEST(Gen5FlagBits, SetsAndClearsTheNamedBits) {
    EXPECT_EQ(SetFlagBits(0xFFFFFFFFu, 0, 0), 0xFFFFFFE5u);
    EXPECT_EQ(SetFlagBits(0, 1, 3), 0x1Fu);
    EXPECT_EQ(SetFlagBits(0x100, 2, 6), 0x115u);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "encoder/codec/common/motion_kernels.h"
#include "tests/encoder/codec/gen3/motion_support.h"

namespace {

using namespace motiontest;

MotionRecord Vector(int x0, int y0, int x1, int y1, int bi, int ref2) {
    MotionRecord m{};
    m.x0 = static_cast<uint16_t>(x0);
    m.y0 = static_cast<uint16_t>(y0);
    m.x1 = static_cast<uint16_t>(x1);
    m.y1 = static_cast<uint16_t>(y1);
    m.bi = static_cast<uint8_t>(bi);
    m.ref2 = static_cast<uint8_t>(ref2);
    return m;
}

class Compensation : public ::testing::Test {
protected:
    Compensation() : ms_(64, 64) {}
    void SetAll(const MotionRecord& m) {
        for (int i = 0; i < 64; ++i) ms_.s()->motionField[i] = m;
    }
    MotionSlice ms_;
};

TEST_F(Compensation, ZeroVectorCopiesAndHalfSampleRoundsUp) {
    CSlice* s = ms_.s();
    ms_.MovingPicture(0, 0);
    SetAll(Vector(4096, 4096, 4096, 4096, 0, 0));
    MotionCompensatePicture(s);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(std::memcmp(ms_.Pred(p), ms_.Ref(0, p), static_cast<size_t>(ms_.PlaneWidth(p)) * ms_.PlaneHeight(p)),
                  0)
            << p;

    // Samples 10 and 11 side by side: half a sample right gives 11.
    uint8_t* y = ms_.Ref(0, 0);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) y[r * 64 + c] = static_cast<uint8_t>(c % 2 ? 11 : 10);
    SetAll(Vector(4097, 4096, 4097, 4096, 0, 0));
    MotionCompensatePicture(s);
    // Inner blocks: every vector equal, so no edge is smoothed.
    EXPECT_EQ(ms_.Pred(0)[8 * 64 + 8], 11);
    EXPECT_EQ(ms_.Pred(0)[8 * 64 + 9], 11);
}

TEST_F(Compensation, FieldModeTakesRowsOfEachField) {
    CSlice* s = ms_.s();
    ms_.MovingPicture(0, 0);
    SetAll(Vector(4096, 4096, 4096, 4098, 1, 0));
    MotionCompensatePicture(s);
    EXPECT_EQ(std::memcmp(ms_.Pred(0), ms_.Ref(0, 0), 64 * 64), 0);
    SetAll(Vector(4096, 4096, 4096, 4096, 1, 0));
    MotionCompensatePicture(s);
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(std::memcmp(ms_.Pred(0) + 16 * 64 + r * 64, ms_.Ref(0, 0) + 16 * 64 + (r & ~1) * 64, 64), 0) << r;
}

TEST_F(Compensation, ChromaTakesHalfTheLumaVector) {
    CSlice* s = ms_.s();
    uint8_t* cb = ms_.Ref(0, 1);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; c += 2) {
            cb[r * 32 + c] = r < 16 ? 100 : 200;
            cb[r * 32 + c + 1] = r < 16 ? 101 : 201;
        }
    SetAll(Vector(4098, 4096, 4098, 4096, 0, 0));
    MotionCompensatePicture(s);
    EXPECT_EQ(ms_.Pred(1)[4 * 32 + 4], 100);   // (201 + 0) >> 1
    EXPECT_EQ(ms_.Pred(1)[20 * 32 + 4], 201);  // (401 + 1) >> 1
}

TEST_F(Compensation, SmoothsOnlyWhereVectorsDiffer) {
    CSlice* s = ms_.s();
    uint8_t* y = ms_.Ref(0, 0);
    for (int r = -31; r < 64 + 31; ++r)
        for (int c = 0; c < 64; ++c) y[r * 64 + c] = static_cast<uint8_t>((c * 37 + r * 11) & 0xFF);
    const struct {
        int dx, refreshLeft;
        bool smoothed;
    } cases[] = {{1, 0, false}, {2, 0, true}, {2, 3, true}};
    for (const auto& c : cases) {
        SetAll(Vector(4096, 4096, 4096, 4096, 0, 0));
        MotionRecord right = Vector(4096 + c.dx, 4096, 4096 + c.dx, 4096, 0, 0);
        for (int r = 0; r < 8; ++r) s->motionField[r * 8 + 3] = right;
        for (int r = 0; r < 8; ++r) s->motionField[r * 8 + 2].refresh = static_cast<uint8_t>(c.refreshLeft);
        MotionCompensatePicture(s);
        // Unsmoothed: the left block's last column is the reference copy.
        const bool same = ms_.Pred(0)[16 * 64 + 23] == y[16 * 64 + 23];
        EXPECT_EQ(!same, c.smoothed) << c.dx << " " << c.refreshLeft;
    }
    // A refreshed block (1) next to one that is not is never smoothed.
    SetAll(Vector(4096, 4096, 4096, 4096, 0, 0));
    for (int r = 0; r < 8; ++r) {
        s->motionField[r * 8 + 3] = Vector(4106, 4096, 4106, 4096, 0, 0);
        s->motionField[r * 8 + 3].refresh = 1;
    }
    MotionCompensatePicture(s);
    EXPECT_EQ(ms_.Pred(0)[16 * 64 + 23], y[16 * 64 + 23]);
}

// The row loops compensate both chroma planes in one pass, or one plane a
// job (the decoder's banded jobs and the workers' whole planes), and take
// blocks that share a vector together; the 16x16 search builds its
// prediction block by block through CompensateBlock. All must give the same
// planes for every kind of record: one, two references, field mode, mixed
// refresh values, vectors that do and do not smooth an edge.
TEST(CompensationRows, PlaneByPlaneEqualsBlockByBlock) {
    for (int chromaFormat : {0, 1, 2}) {
        MotionSlice ms(64, 48, chromaFormat);
        CSlice* s = ms.s();
        const int cols = s->width / 8, rows = s->height / 8;
        for (int p = 0; p < 3; ++p) {
            const int w = ms.PlaneWidth(p), h = ms.PlaneHeight(p);
            for (int which = 0; which < 2; ++which) {
                uint8_t* r = ms.Ref(which, p);
                for (int y = -8; y < h + 8; ++y)
                    for (int x = 0; x < w; ++x) r[y * w + x] = NoiseAt(x, y, 3 * p + which);
            }
        }
        uint32_t seed = 12345u + static_cast<uint32_t>(chromaFormat);
        auto next = [&](int n) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
        };
        for (int i = 0; i < cols * rows; ++i) {
            // Neighbours often share a vector, so both sides of every edge test occur.
            MotionRecord m = i > 0 && next(3) == 0 ? s->motionField[i - 1]
                                                   : Vector(4090 + next(13), 4090 + next(13), 4090 + next(13),
                                                            4090 + next(13), next(2), next(2));
            m.refresh = static_cast<uint8_t>(next(3));
            s->motionField[i] = m;
        }
        // Half the 2x2 groups under one vector (16x16 motion), each cell
        // with its own refresh value; a third of those from both
        // references, which the rows predict as whole groups too.
        for (int r = 0; r + 1 < rows; r += 2)
            for (int c = 0; c + 1 < cols; c += 2) {
                if (next(2)) continue;
                MotionRecord* g = s->motionField + r * cols + c;
                if (next(3) == 0) g[0].bi = g[0].ref2 = 1;
                for (int d : {1, cols, cols + 1}) {
                    const uint8_t refresh = g[d].refresh;
                    g[d] = g[0];
                    g[d].refresh = refresh;
                }
            }
        std::vector<uint8_t> rowsResult[3];
        for (int p = 0; p < 3; ++p) std::memset(ms.Pred(p), 0, static_cast<size_t>(ms.PlaneWidth(p)) * ms.PlaneHeight(p));
        MotionCompensatePicture(s);
        for (int p = 0; p < 3; ++p)
            rowsResult[p].assign(ms.Pred(p), ms.Pred(p) + static_cast<size_t>(ms.PlaneWidth(p)) * ms.PlaneHeight(p));
        for (int p = 0; p < 3; ++p) std::memset(ms.Pred(p), 0, rowsResult[p].size());
        // In the decoder's bands: rows 0-2, then two rows at a time from an odd row.
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < rows; i += 2)
                EXPECT_EQ(CompensatePlanesJob(s, s->motionField, i == 0 ? 0 : i + 1, std::min(i + 3, rows), 1 << p), 0);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(std::memcmp(rowsResult[p].data(), ms.Pred(p), rowsResult[p].size()), 0)
                << "one plane a job, in bands: format " << chromaFormat << " plane " << p;
        for (int p = 0; p < 3; ++p) std::memset(ms.Pred(p), 0, rowsResult[p].size());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) CompensateBlock(s, s->motionField, c, r);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(std::memcmp(rowsResult[p].data(), ms.Pred(p), rowsResult[p].size()), 0)
                << "block by block: format " << chromaFormat << " plane " << p;
    }
}

TEST(EdgeSmoothers, RecursiveOneTwoOne) {
    uint8_t row[16] = {0, 0, 0, 0, 0, 0, 0, 0, 80, 80, 80, 80, 80, 80, 80, 80};
    uint8_t block[8 * 16];
    for (int r = 0; r < 8; ++r) std::memcpy(block + 16 * r, row, 16);
    qvcodec::SmoothLumaVerticalEdge_c(block + 8, 16);
    // Samples -4 .. 3 around the edge at 8; each uses the value just written.
    const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 20, 65, 76, 79, 80, 80, 80, 80, 80};
    for (int r = 0; r < 8; ++r) EXPECT_EQ(std::memcmp(block + 16 * r, want, 16), 0) << r;
}

TEST(ReferencePadding, MirrorsWithoutNeighbours) {
    MotionSlice ms(64, 64);
    CSlice* s = ms.s();
    ms.MovingPicture(0, 0);
    s->lastRefIntra = 0;
    PadReferenceLuma(s);
    PadReferenceChroma(s, ms.Ref(0, 1), ms.Ref(0, 2));
    const uint8_t* y = ms.Ref(0, 0);
    EXPECT_EQ(std::memcmp(y - 64, y + 64, 64), 0);
    EXPECT_EQ(std::memcmp(y - 31 * 64, y + 31 * 64, 64), 0);
    EXPECT_EQ(std::memcmp(y + 64 * 64, y + 62 * 64, 64), 0);
    const uint8_t* cb = ms.Ref(0, 1);
    EXPECT_EQ(std::memcmp(cb - 32, cb + 32, 32), 0);
    EXPECT_EQ(std::memcmp(cb + 32 * 32, cb + 30 * 32, 32), 0);
}

// Row -k comes from row H - k of the slice above, H being this slice's
// height (luma and chroma), whatever the height of the slice above; a slice
// taller than the one above mirrors.
TEST(ReferencePadding, TakesRowsFromAdjacentSlices) {
    struct Case { int topHeight, midHeight; bool fromAbove; };
    for (Case c : {Case{64, 64, true}, Case{96, 64, true}, Case{80, 64, true}, Case{64, 80, false}}) {
        MotionSlice top(64, c.topHeight), mid(64, c.midHeight), bottom(64, 64);
        top.MovingPicture(0, 0, 3);
        mid.MovingPicture(0, 0, 5);
        bottom.MovingPicture(0, 0, 7);
        mid.s()->sliceAbove = top.s();
        mid.s()->sliceBelow = bottom.s();
        mid.s()->lastRefIntra = 0;
        PadReferenceLuma(mid.s());
        PadReferenceChroma(mid.s(), mid.Ref(0, 1), mid.Ref(0, 2));
        const int H = c.midHeight, Hc = H / 2;
        const uint8_t* y = mid.Ref(0, 0);
        const uint8_t* cb = mid.Ref(0, 1);
        for (int k : {1, 2, 31}) {
            const uint8_t* wantY = c.fromAbove ? top.Ref(0, 0) + (H - k) * 64 : y + k * 64;
            EXPECT_EQ(std::memcmp(y - k * 64, wantY, 64), 0) << c.topHeight << "/" << H << " luma row -" << k;
            if (k > 15) continue;
            const uint8_t* wantCb = c.fromAbove ? top.Ref(0, 1) + (Hc - k) * 32 : cb + k * 32;
            EXPECT_EQ(std::memcmp(cb - k * 32, wantCb, 32), 0) << c.topHeight << "/" << H << " chroma row -" << k;
        }
        EXPECT_EQ(std::memcmp(y + H * 64, bottom.Ref(0, 0), 64), 0);
    }
}

TEST(MotionCompensateRows, StopsAtTheNextRowWhenAborted) {
    MotionSlice ms(64, 64);
    CSlice* s = ms.s();
    ms.MovingPicture(0, 0);
    std::memset(ms.Pred(0), 7, 64 * 64);
    qvcodec::SliceAbort(s);
    EXPECT_EQ(MotionCompensateRows(s, s->motionField, 0, 8), 1);
    EXPECT_EQ(ms.Pred(0)[0], 7);
}

}  // namespace

#include "encoder/codec/gen5/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/motion.h"
#include "encoder/codec/gen5/overflow_test.h"
#include "encoder/codec/gen5/quantise.h"
#include "residual_slice.h"

using namespace qvel5;

namespace {

class Gen5Analysis : public gen5_test::ResidualSlice {
protected:
    std::vector<uint16_t> planes[3];
    CSlice* Picture(int width, int height, int type, uint16_t grey, int noise) {
        CSlice* s = Slice(width, height, 1);
        s->frameType = type;
        s->frameCount = 5;
        s->prevFrameType = qvcodec::kFrameP;
        std::mt19937 rng(1);
        for (int p = 0; p < 3; ++p) {
            const int w = p ? s->chromaWidth : width, h = p ? s->chromaHeight : height;
            planes[p].assign(static_cast<size_t>(w) * h, grey);
            if (noise)
                for (auto& v : planes[p]) v = static_cast<uint16_t>(grey + rng() % noise);
            s->sourcePlanes[p] = planes[p].data();
            s->sourcePitches[p] = w;
        }
        return s;
    }
};

}  // namespace

TEST_F(Gen5Analysis, FlatGreyHasActivityOneAndTheFirstIntraQuantiserFollowsIt) {
    CSlice* s = Picture(64, 32, qvcodec::kFrameI, 2048, 0);
    EXPECT_EQ(AnalyseSlicePicture(s), 0);
    EXPECT_EQ(s->analysisLevel, 1);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(s->blockInfo[0][k].flags & 0x1F, 7u);

    s = Picture(64, 32, qvcodec::kFrameI, 1000, 3000);
    s->frameCount = 0;
    s->quant = 70;
    s->maxQuantI = 300;
    AnalyseSlicePicture(s);
    ASSERT_GT(s->analysisLevel, 1);
    EXPECT_EQ(s->quant, std::min(300, s->analysisLevel * 70 / 600 * 2));
}

TEST_F(Gen5Analysis, PredictedBlocksWithoutResidualAreNotCoded) {
    CSlice* s = Picture(32, 16, qvcodec::kFrameP, 1500, 0);
    s->motionClass = 3;
    for (uint16_t* p : {s->encoderPicture.y, s->encoderPicture.u, s->encoderPicture.v})
        for (int i = 0; i < 32 * 16; ++i) p[i] = 1500;
    const int16_t sentinel = 0x1234;
    for (int i = 0; i < 64 * 8; ++i) TransformCoefficients(s, 0)[i] = sentinel;
    // The right 16x16 block is being refreshed: coded although it matches.
    s->refreshMap[1] = 3;
    AnalyseSlicePicture(s);
    EXPECT_FALSE(s->blockInfo[0][0].flags & kBlockActive);
    EXPECT_EQ(TransformCoefficients(s, 0)[0], sentinel) << "an uncoded block is not transformed";
    EXPECT_TRUE(s->blockInfo[0][2].flags & kBlockActive);
    EXPECT_EQ(BlockRefresh(s->blockInfo[0][2].flags), 3);
}

TEST_F(Gen5Analysis, PredictedFramesKeepTheMotionSectionsLumaBytes) {
    // The motion section reduces the luma source to bytes in picture set A
    // before the analysis; the analysis writes the same bytes unless told
    // they are there, and then leaves them alone.
    for (int type : {qvcodec::kFrameP, qvcodec::kFrameI}) {
        CSlice* s = Picture(64, 32, type, 1000, 3000);
        s->motionClass = 3;
        const size_t n = 64 * 32;
        ReduceSourceToBytes(s);
        const std::vector<uint8_t> motionBytes(s->pictureA.side, s->pictureA.side + n);
        std::fill_n(s->pictureA.side, n, uint8_t{0xA5});
        AnalyseSlicePicture(s);
        EXPECT_TRUE(std::equal(motionBytes.begin(), motionBytes.end(), s->pictureA.side)) << type;
        std::fill_n(s->pictureA.side, n, uint8_t{0xA5});
        AnalyseSlicePicture(s, true);
        EXPECT_TRUE(std::all_of(s->pictureA.side, s->pictureA.side + n, [](uint8_t v) { return v == 0xA5; })) << type;
    }
}

// What the analysis leaves (flags, activities and the coefficients of
// every active block), pinned from the code before the transforms went in
// pairs: I and P frames, chroma 4:2:0, 4:2:2 and 4:4:4, pairs taken as
// fields and as frames, runs of inactive blocks between active ones. The
// progressive P cases (pinned from the code before a P block's residual was
// transformed with its measures) have the luma bytes made beforehand, as
// an encoder's motion section leaves them, and an odd number of chroma
// columns where the chroma is subsampled across. The last six add
// progressive I frames and P frames with 16x16 areas being refreshed (each
// state beside the others), each with its digest from the code before the
// per-row loops.
TEST_F(Gen5Analysis, ResultsStayPinned) {
    struct Case {
        int type, chroma;
        bool interlaced;
        uint64_t digest;
        bool refreshing = false;
    };
    const Case cases[] = {{qvcodec::kFrameI, 1, true, 8396026079357815975ull},
                          {qvcodec::kFrameP, 1, true, 12399278821142585651ull},
                          {qvcodec::kFrameP, 0, true, 9246905105337012109ull},
                          {qvcodec::kFrameP, 2, true, 16423557410354657523ull},
                          {qvcodec::kFrameI, 2, true, 5690222714226194061ull},
                          {qvcodec::kFrameP, 0, false, 10800604071457867631ull},
                          {qvcodec::kFrameP, 1, false, 187298702809363821ull},
                          {qvcodec::kFrameP, 2, false, 17743473110241477095ull},
                          {qvcodec::kFrameI, 0, false, 13502651607176693929ull},
                          {qvcodec::kFrameI, 1, false, 11590846766613259837ull},
                          {qvcodec::kFrameI, 2, false, 12078316674275060441ull},
                          {qvcodec::kFrameP, 0, false, 4423060606748158671ull, true},
                          {qvcodec::kFrameP, 1, false, 14964417490434271565ull, true},
                          {qvcodec::kFrameP, 2, false, 10418075391790083975ull, true}};
    for (const Case& c : cases) {
        CSlice* s = Slice(c.interlaced ? 160 : 176, 64, c.chroma);
        s->frameType = c.type;
        s->frameCount = 5;
        s->prevFrameType = qvcodec::kFrameP;
        s->quant = 40;
        s->motionClass = 3;
        s->interlaced = c.interlaced;
        s->allowFieldTransform = 1;
        std::mt19937 rng(static_cast<uint32_t>(3 + c.type + 4 * c.chroma));
        uint16_t* pred[3] = {s->encoderPicture.y, s->encoderPicture.u, s->encoderPicture.v};
        for (int p = 0; p < 3; ++p) {
            const int w = p ? s->chromaWidth : s->width, h = p ? s->chromaHeight : s->height;
            planes[p].assign(static_cast<size_t>(w) * h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Some 16x16 areas interlaced (odd lines apart), the rest
                    // gradients with noise; the prediction exact on some
                    // 8x16 pairs, a little off on others, or noise.
                    const bool comb = ((x / 16) + (y / 16)) % 3 == 0;
                    const int v = 800 + 3 * x + 2 * y + static_cast<int>(rng() % 40) + (comb && (y & 1) ? 900 : 0);
                    planes[p][y * w + x] = static_cast<uint16_t>(v);
                    const int kind = ((x / 8) * 7 + (y / 16) * 3) % 4;  // one kind for both blocks of a pair
                    const int off = kind == 0 ? 0 : kind == 1 ? static_cast<int>(rng() % 9) - 4 : 20;
                    pred[p][y * w + x] = kind == 2 ? static_cast<uint16_t>(rng() % 4096)
                                                   : static_cast<uint16_t>(std::clamp(v + off, 0, 4095));
                }
            s->sourcePlanes[p] = planes[p].data();
            s->sourcePitches[p] = w;
        }
        if (c.refreshing) {
            // The map is column-major (a 16x16 column's rows in turn); the
            // states 0, 1 and 3 as the refresh writes them, and 2.
            const int n = (s->width / 16) * (s->height / 16);
            for (int i = 0; i < n; ++i) s->refreshMap[i] = static_cast<uint8_t>((i * 5 + i / 3) % 4);
        }
        if (!c.interlaced) ReduceSourceToBytes(s);
        AnalyseSlicePicture(s, !c.interlaced);
        uint64_t h = 1469598103934665603ull;
        auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        int fields = 0, inactive = 0, intra = 0;
        for (int p = 0; p < 3; ++p) {
            const int n = (p ? s->chromaWidth * s->chromaHeight : s->width * s->height) / 64;
            for (int k = 0; k < n; ++k) {
                const BlockInfo& b = s->blockInfo[p][k];
                mix(b.flags);
                fields += p == 0 && !(b.flags & kBlockProgressive);
                inactive += !(b.flags & kBlockActive);
                intra += (b.flags & kBlockActive) && (b.flags & kBlockIntra);
                if (!(b.flags & kBlockActive)) continue;
                for (int i = 0; i < 64; ++i) mix(static_cast<uint16_t>(TransformCoefficients(s, p)[64 * k + i]));
            }
        }
        EXPECT_EQ(h, c.digest) << "type " << c.type << " chroma " << c.chroma << " interlaced " << c.interlaced
                               << " refreshing " << c.refreshing;
        if (c.interlaced) {
            EXPECT_GT(fields, 0) << "pairs taken as fields, type " << c.type << " chroma " << c.chroma;
        }
        if (c.type == qvcodec::kFrameP && !c.refreshing) {
            EXPECT_GT(inactive, 0);
            EXPECT_GT(intra, 0);
        }
    }
}

TEST(Gen5Classify, LargeResidualIsIntra) {
    qvel5::CodecInitOnce(0);
    int16_t source[64], residual[64];
    std::vector<uint16_t> prediction(64, 0);
    for (int16_t& v : source) v = 1121;  // residual energy 314,160
    uint32_t flags = kBlockActive;
    EXPECT_EQ(ClassifyBlock(&flags, source, prediction.data(), residual, 8, 100, 0, Kernel(codec5::BlockActivity8x8)(source)), source);
    EXPECT_TRUE(flags & kBlockIntra);
    // A small residual on a textured block stays inter.
    for (int i = 0; i < 64; ++i) {
        source[i] = static_cast<int16_t>(1000 + (i % 7) * 300);
        prediction[i] = static_cast<uint16_t>(source[i] - 1);
    }
    flags = kBlockActive;
    EXPECT_EQ(ClassifyBlock(&flags, source, prediction.data(), residual, 8, 100, 0, Kernel(codec5::BlockActivity8x8)(source)), residual);
    EXPECT_FALSE(flags & kBlockIntra);
}

// The shortcut past the classification holds only where no rule could make
// the block intra, whatever the residual's activity and the quantiser, and
// it takes the blocks most P frames are made of. Activities and energies
// on each side of every bound of the rules.
TEST(Gen5Classify, PlainlyPredictedBlocksAreWhatTheRulesMakeThem) {
    const uint32_t activities[] = {0, 1, 2, 3, 24, 48, 49, 50, 51, 152, 153, 154, 1000, (1u << 21) - 1, 1u << 21,
                                   (1u << 21) + 1, 0xFFFFFFFFu};
    const uint32_t energies[] = {0, 1, 100, 101, 2048, 2049, 4095, 4096, 4097, 4098, 101'376, 102'400, 102'401,
                                 313'599, 313'600, 313'601, 1'000'000, 0xFFFFFFFFu};
    const uint32_t residualActivities[] = {0, 1, 49, 50, 51, 90, 91, 200, 5000, 0xFFFFFFFFu};
    for (uint32_t A : activities)
        for (uint32_t E : energies) {
            if (!PlainlyPredicted(A, E)) continue;
            EXPECT_NE(E, 0u) << "A " << A;  // an uncoded block may not be coded
            for (uint32_t R : residualActivities)
                for (int quant : {1, 19, 20, 100}) {
                    EXPECT_FALSE(IntraByMeasures(A, E, R, quant))
                        << "A " << A << " E " << E << " R " << R << " quant " << quant;
                }
        }
    const struct {
        uint32_t A, E;
    } plain[] = {{50, 1}, {50, 102'400}, {1000, 313'600}, {2, 4096}, {49, 4096}, {30, 500}};
    for (const auto& c : plain) {
        EXPECT_TRUE(PlainlyPredicted(c.A, c.E)) << "A " << c.A << " E " << c.E;
    }
}

TEST_F(Gen5Analysis, OneRowWithEightJobsIsOneBand) {
    CSlice* s = Picture(64, 16, qvcodec::kFrameI, 900, 2000);
    s->workerCount = 8;
    AnalyseSlicePicture(s);
    const int withJobs = s->analysisLevel;
    s = Picture(64, 16, qvcodec::kFrameI, 900, 2000);
    AnalyseSlicePicture(s);
    EXPECT_EQ(withJobs, s->analysisLevel);
}

TEST(Gen5SceneChange, RuleOfTheActivityAndIntraShares) {
    struct Case {
        int prev, avg, luma, u;
        bool previousIntra;
        int want;
    } cases[] = {
        {14, 8, 0, 0, false, 1},      // d = 6, G = 52
        {14, 9, 0, 0, false, 0},      // d = 5: only the initial rule
        {100, 100, 60, 0, false, 1},  // most luma blocks intra
        {100, 100, 60, 0, true, 0},   // ...right after an I frame
        {100, 120, 20, 0, false, 1},  // G = 18, J = 20, M = 20
        {100, 120, 10, 0, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SceneChangeVerdict(c.prev, c.avg, c.previousIntra, c.luma, c.u, 0, 100, 50), c.want)
            << c.prev << " " << c.avg << " " << c.luma;
}

TEST(Gen5Overflow, RulesOfTheBudget) {
    auto s = std::make_unique<CSlice>();
    s->bitrate = 1000000;
    s->bufferRoom = 100000000;
    s->bufferSeconds = 10;
    s->targetSize = 100000000;
    s->fps = 1;
    s->frameType = qvcodec::kFrameP;
    s->packetSize = 1392;
    EXPECT_EQ(OverflowTest(s.get(), 346800), 1);
    EXPECT_EQ(OverflowTest(s.get(), 346799), 0);
    s->packetSize = 0;
    EXPECT_EQ(OverflowTest(s.get(), 459000), 1);
    EXPECT_EQ(OverflowTest(s.get(), 458999), 0);
    // A buffer nearly full: the size against the room.
    s->bufferRoom = 10000;
    s->targetSize = 3000;
    EXPECT_EQ(OverflowTest(s.get(), 10000), 1);
    EXPECT_EQ(OverflowTest(s.get(), 6000), 0);
    EXPECT_EQ(OverflowTest(s.get(), 6700), 1) << "two thirds of the room";
    s->frameType = qvcodec::kFrameI;
    EXPECT_EQ(OverflowTest(s.get(), 6700), 1);
}

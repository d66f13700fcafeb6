#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/codec/common/zigzag.h"
#include "residual_slice.h"

using namespace qvel5;

namespace {

class Gen5Quant : public gen5_test::ResidualSlice {};

}  // namespace

TEST_F(Gen5Quant, ScaleAndQuantiserValues) {
    EXPECT_NEAR(QuantScale(300), 1024.0, 1e-9);
    EXPECT_EQ(QuantScale(0), 0.0);
    uint16_t w[64];
    BuildWeightTable(w, 0.0, 0);
    for (uint16_t v : w) EXPECT_EQ(v, 0);
    CSlice* s = Slice(32, 16, 1, 8);
    s->quant = 0;
    s->frameType = qvcodec::kFrameP;
    QuantizeResidual(s);
    EXPECT_EQ(s->quantLuma, 8) << "Q 0 at 8 bits";
    EXPECT_EQ(s->quantChroma, 4);
    for (uint16_t v : s->quantTables->t[kBankInter][3][kTableB]) EXPECT_LE(v, 0x7FFF);
}

TEST_F(Gen5Quant, HugeStepsQuantiseToNothing) {
    CSlice* s = Slice(32, 16);
    s->frameType = qvcodec::kFrameI;
    BuildQuantTables(s, 255, 255, s->quantTables);
    // Level 15 of the inter bank uses the graded matrix: 48 at the corner.
    const int corner = 63;
    EXPECT_EQ(SliceSteps(s)[kBankInter][15][corner], 0);
    EXPECT_EQ(s->quantTables->t[kBankInter][15][kTableR][corner], 0);
    EXPECT_EQ(s->quantTables->t[kBankInter][15][kTableB][corner], 0x7FFF);
    // Quantiser 0: steps of 1 take the full-scale reciprocal.
    BuildQuantTables(s, 0, 0, s->quantTables);
    EXPECT_EQ(SliceSteps(s)[kBankInter][0][1], 1);
    EXPECT_EQ(s->quantTables->t[kBankInter][0][kTableR][1], 0x7FFF);
}

TEST(Gen5QuantLevel, LevelChoiceByTarget) {
    InitQuantTables();
    EXPECT_EQ(FindNearestQuantLevel(0, 2, 12), 2);
    EXPECT_EQ(FindNearestQuantLevel(8 * 8192, 0, 15), 1);
    EXPECT_EQ(FindNearestQuantLevel(10 * 8192, 0, 15), 1) << "midway between 8 and 12: the lower";
    EXPECT_EQ(FindNearestQuantLevel(10 * 8192 + 1, 0, 15), 2);
    EXPECT_EQ(FindNearestQuantLevel(100 * 8192, 0, 13), 13);
    CSlice s{};
    s.minQuantLevel = 2;
    s.analysisLimit = 11;
    s.analysisLevel = 400;
    EXPECT_EQ(ChooseQuantLevel(&s, 3), 2);
    EXPECT_EQ(ChooseQuantLevel(&s, 164), 11);
    // Above the smallest scales predicted frames keep off the lowest
    // level, whose step is half the next one's; I frames may take it.
    s.minQuantLevel = 0;
    for (int type : {qvcodec::kFrameI, qvcodec::kFrameP, qvcodec::kFrameR}) {
        s.frameType = type;
        EXPECT_EQ(ChooseQuantLevel(&s, 3), 0) << type;
        EXPECT_EQ(ChooseQuantLevel(&s, 4), type == qvcodec::kFrameI ? 0 : 1) << type;
        EXPECT_EQ(ChooseQuantLevel(&s, 8), 1) << type;
    }
    // K above 81: V = 20K + 10E, L = 17E + 10K.
    EXPECT_EQ(QuantTargetForActivity(400, 400, 20), (20LL * 12000 * 8192 + 5400 - 1) / 10800);
}

TEST_F(Gen5Quant, EveryBlockTakesTheLevelOfTheAverageBlock) {
    // A flat and a busy 16x16 block beside each other, both coded: the
    // level follows the slice's average activity, not each block's own.
    CSlice* s = Slice(32, 16);
    s->frameType = qvcodec::kFrameP;
    s->quant = 60;
    s->analysisLevel = 400;
    s->activity16[0] = 5;
    s->activity16[1] = 4000;
    for (int k = 0; k < 8; ++k) s->blockInfo[0][k].flags = kBlockActive | kBlockProgressive;
    std::memset(TransformCoefficients(s, 0), 0, 8 * 128);
    QuantizeResidual(s);
    const int expected = ChooseQuantLevel(s, static_cast<int>(std::lround(QuantScale(60))));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(BlockLevel(s->blockInfo[0][k].flags), expected) << k;
    EXPECT_GT(expected, 0);
    EXPECT_LT(expected, 15);
}

TEST_F(Gen5Quant, NegligiblePredictedBlocksAreNotCoded) {
    // Coefficients that quantise to the given values at raster 0 (DC), 1
    // and 8: a predicted block left with at most a DC of 1 and one AC
    // coefficient of 1 is not coded; an intra block keeps what it has.
    CSlice* s = Slice(32, 16);
    s->frameType = qvcodec::kFrameP;
    s->quant = 60;
    s->analysisLevel = 400;
    for (int c = 1; c < 3; ++c)
        for (int k = 0; k < s->chromaWidth * s->chromaHeight / 64; ++k) s->blockInfo[c][k].flags = 0;
    for (int k = 0; k < 8; ++k) s->blockInfo[0][k].flags = 0;
    QuantizeResidual(s);  // builds the tables
    const int level = ChooseQuantLevel(s, static_cast<int>(std::lround(QuantScale(60))));
    const uint16_t* steps = SliceSteps(s)[kBankInter][level];
    struct Case {
        int dc, ac1, ac8;
        bool intra, coded;
    };
    const Case cases[] = {{1, 0, 0, false, false},  {-1, 1, 0, false, false}, {0, -1, 0, false, false},
                          {0, 1, 1, false, true},   {0, 2, 0, false, true},   {2, 0, 0, false, true},
                          {1, -1, 1, false, true},  {1, 0, 0, true, true}};
    std::memset(TransformCoefficients(s, 0), 0, 8 * 128);
    for (int k = 0; k < 8; ++k) {
        const Case& c = cases[k];
        s->blockInfo[0][k].flags = kBlockActive | kBlockProgressive | (c.intra ? kBlockIntra : 0);
        int16_t* b = TransformCoefficients(s, 0) + 64 * k;
        const uint16_t* st = c.intra ? SliceSteps(s)[kBankLumaIntra][level] : steps;
        b[0] = static_cast<int16_t>(c.dc * st[0]);
        b[1] = static_cast<int16_t>(std::lround(c.ac1 * steps[1] / VisualWeight[1]));
        b[8] = static_cast<int16_t>(std::lround(c.ac8 * steps[8] / VisualWeight[8]));
    }
    QuantizeResidual(s);
    for (int k = 0; k < 8; ++k) {
        const Case& c = cases[k];
        const BlockInfo& b = s->blockInfo[0][k];
        EXPECT_EQ((b.flags & kBlockActive) != 0, c.coded) << k;
        if (!c.coded) continue;
        const int16_t* q = s->encCoefficients[0] + 64 * k;
        EXPECT_EQ(b.dc, c.dc) << k;
        EXPECT_EQ(q[1], c.ac1) << k;
        EXPECT_EQ(q[8], c.ac8) << k;
    }
}

TEST_F(Gen5Quant, IntraFramesCarryTheirDcStepAtTheAcStep) {
    // qc of an I frame: the step of the lowest AC frequencies at the
    // blocks' level, at most the byte's 255, never below qi. Predicted
    // frames keep half of qi. The decoder's DC steps follow what the
    // section carries.
    struct Case {
        int quant;
        bool capped;
    };
    for (const Case c : {Case{5, false}, Case{12, false}, Case{20, false}, Case{40, true}, Case{250, true}}) {
        CSlice* s = Slice(32, 16);
        s->analysisLevel = 400;
        s->quant = c.quant;
        s->frameType = qvcodec::kFrameI;
        QuantizeResidual(s);
        const int qi = s->quantLuma, q = static_cast<int>(std::lround(QuantScale(c.quant)));
        const int acStep = SliceSteps(s)[kBankLumaIntra][ChooseQuantLevel(s, q)][1];
        EXPECT_EQ(s->quantChroma, c.capped ? 255 : std::max(qi, acStep)) << c.quant;
        EXPECT_EQ(acStep > 255, c.capped) << c.quant;
        EXPECT_EQ(SliceSteps(s)[kBankLumaIntra][7][0], std::max(1, s->quantChroma)) << c.quant;
        EXPECT_EQ(SliceSteps(s)[kBankChromaIntra][7][0], std::max(1, s->quantChroma)) << c.quant;
        s->frameType = qvcodec::kFrameP;
        QuantizeResidual(s);
        EXPECT_EQ(s->quantChroma, std::min(255, (q + 1) / 2)) << c.quant;
    }
}

TEST_F(Gen5Quant, BlocksTakeClassesAndTheAccumulator) {
    CSlice* s = Slice(32, 16);
    s->frameType = qvcodec::kFrameP;
    s->quant = 60;
    s->analysisLevel = 400;
    for (int k = 0; k < 8; ++k) s->blockInfo[0][k].flags = kBlockActive | kBlockProgressive;
    std::memset(TransformCoefficients(s, 0), 0, 8 * 128);
    s->blockInfo[0][0].flags |= kBlockIntra;  // all zero, intra: stays coded
    // Block 2: a large coefficient at raster 8u + v = 9 (inside the 4x4)
    // and at scan position 11 (raster 17... see the mend).
    TransformCoefficients(s, 0)[64 * 2 + 9] = 3000;
    TransformCoefficients(s, 0)[64 * 3 + 63] = 30000;
    for (int c = 1; c < 3; ++c)
        for (int k = 0; k < s->chromaWidth * s->chromaHeight / 64; ++k) s->blockInfo[c][k].flags = 0;
    s->activity16[0] = s->activity16[1] = 400;
    QuantizeResidual(s);
    const BlockInfo* b = s->blockInfo[0];
    EXPECT_TRUE(b[0].flags & kBlockActive);
    EXPECT_EQ(BlockClass(b[0].flags), 1);
    EXPECT_EQ(s->quantMatrix[0], 1);
    EXPECT_FALSE(b[1].flags & kBlockActive) << "a non-intra block of zeros is not coded";
    EXPECT_EQ(BlockClass(b[1].flags), 0);
    ASSERT_TRUE(b[2].flags & kBlockActive);
    EXPECT_EQ(BlockClass(b[2].flags), DecoderExtentClass(s->encCoefficients[0] + 128));
    EXPECT_EQ(BlockClass(b[3].flags), 8);
    EXPECT_NE(s->quantMatrix[63], 0);
}

TEST_F(Gen5Quant, TheSlicesLevelsGetTheTablesOfTheFullBuild) {
    // A round builds the quantiser tables of the levels its blocks take
    // (the slice's and level 0) and the steps of all: they must be those
    // of every level's build, whatever rounds came before.
    struct Case {
        int type, quant;
    };
    for (const Case c : {Case{qvcodec::kFrameI, 20}, Case{qvcodec::kFrameP, 60}, Case{qvcodec::kFrameP, 140},
                         Case{qvcodec::kFrameI, 250}}) {
        CSlice* s = Slice(32, 16);
        s->frameType = c.type;
        s->analysisLevel = 400;
        s->quant = 90;  // another round's tables first
        QuantizeResidual(s);
        s->quant = c.quant;
        QuantizeResidual(s);
        const QuantTables round = *s->quantTables;
        uint16_t roundSteps[3][16][64];
        std::memcpy(roundSteps, SliceSteps(s), sizeof roundSteps);
        const double sc = QuantScale(c.quant);
        BuildWeightBanks(s, sc, c.type == qvcodec::kFrameI ? sc : sc * 0.5);
        BuildQuantTables(s, s->quantLuma, s->quantChroma, s->quantTables);
        SetDcQuantSteps(s, s->quantLuma, s->quantChroma, s->quantTables);
        const int level = ChooseQuantLevel(s, static_cast<int>(std::lround(sc)));
        for (int bank = 0; bank < 3; ++bank) {
            for (int L : {0, level})
                EXPECT_EQ(std::memcmp(round.t[bank][L], s->quantTables->t[bank][L], sizeof round.t[bank][L]), 0)
                    << "quant " << c.quant << " bank " << bank << " level " << L;
            EXPECT_EQ(std::memcmp(roundSteps[bank], SliceSteps(s)[bank], sizeof roundSteps[bank]), 0)
                << "quant " << c.quant << " bank " << bank;
        }
    }
}

TEST_F(Gen5Quant, ARoundQuantisesTheAnalysisTransformAgain) {
    // A recode round restores only the analysis's block choices and
    // quantises again: the quantiser must leave the transform as the
    // analysis wrote it, so that a round at a quantiser gives what a first
    // round at that quantiser gives, whatever round came before. Intra,
    // inter and refreshed blocks of a predicted frame, 4:2:2.
    CSlice* s = Slice(64, 32);
    ASSERT_TRUE(TransformKeptApart(s));
    s->frameType = qvcodec::kFrameP;
    s->analysisLevel = 400;
    std::mt19937 rng(5);
    std::vector<uint32_t> flags[3];
    std::vector<int16_t> transform[3];
    for (int p = 0; p < 3; ++p) {
        const int columns = (p ? s->chromaWidth : s->width) / 8;
        const int n = (p ? s->chromaWidth * s->chromaHeight : s->width * s->height) / 64;
        for (int k = 0; k < n; ++k) {
            // The 16x16 block at the top left is being refreshed.
            const bool refresh = (k % columns) < (p ? 1 : 2) && k / columns < 2;
            uint32_t f = kBlockProgressive | (refresh ? 3u << kBlockRefreshShift : 0);
            if (k % 5 != 4) f |= kBlockActive;
            if (k % 3 == 0) f |= kBlockIntra;
            flags[p].push_back(f);
            int16_t* c = TransformCoefficients(s, p) + 64 * k;
            for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
            c[0] = static_cast<int16_t>(rng() % 8000);
        }
        transform[p].assign(TransformCoefficients(s, p), TransformCoefficients(s, p) + 64 * n);
    }
    struct Result {
        std::vector<uint32_t> flags;
        std::vector<int16_t> coefficients;
        std::vector<int16_t> accumulator;
        bool operator==(const Result&) const = default;
    };
    auto round = [&](int quant) {
        for (int p = 0; p < 3; ++p)
            for (size_t k = 0; k < flags[p].size(); ++k) s->blockInfo[p][k].flags = flags[p][k];
        // The refreshed blocks are rebuilt on the prediction.
        std::fill_n(s->pictureA.y, 64 * 32, 1000);
        std::fill_n(s->pictureA.u, s->chromaWidth * s->chromaHeight, 2000);
        std::fill_n(s->pictureA.v, s->chromaWidth * s->chromaHeight, 2000);
        s->quant = quant;
        QuantizeResidual(s);
        Result r;
        for (int p = 0; p < 3; ++p) {
            for (size_t k = 0; k < flags[p].size(); ++k) {
                const BlockInfo& b = s->blockInfo[p][k];
                r.flags.push_back(b.flags);
                if (b.flags & kBlockActive)
                    r.coefficients.insert(r.coefficients.end(), s->encCoefficients[p] + 64 * k,
                                          s->encCoefficients[p] + 64 * (k + 1));
            }
            EXPECT_TRUE(std::equal(transform[p].begin(), transform[p].end(), TransformCoefficients(s, p)))
                << "the transform of plane " << p << " after quantiser " << quant;
        }
        r.accumulator.assign(s->quantMatrix, s->quantMatrix + 64);
        return r;
    };
    const Result fine = round(30);
    const Result coarse = round(90);
    EXPECT_FALSE(fine == coarse);
    EXPECT_TRUE(round(30) == fine) << "after a round at 90";
    EXPECT_TRUE(round(90) == coarse) << "after a round at 30";
}

TEST(Gen5QuantClass, EncoderTakesTheDecodersClass) {
    // Scan positions inside the top-left 4x4 at 10 or beyond: the decoder
    // rebuilds those with the 8x8 inverse, so the encoder must too.
    for (int p : {11, 12, 13, 17, 18, 24}) {
        int16_t block[64] = {};
        const int raster = qvcodec::kInverseZigzag.v[p];
        ASSERT_LT(raster >> 3, 4);
        ASSERT_LT(raster & 7, 4);
        block[raster] = 1;
        int16_t acc[64] = {};
        EXPECT_EQ(AccumulateMagnitudesClass(block, acc), 4) << p;
        EXPECT_EQ(DecoderExtentClass(block), 8) << p;
    }
    int16_t dcOnly[64] = {5};
    EXPECT_EQ(DecoderExtentClass(dcOnly), 1);
}

TEST(Gen5QuantClass, DecoderClassFollowsTheLastScanPosition) {
    // Each scan position alone and below a DC, with values whose low or
    // high byte alone is zero; and a position 1..9 beside a later one.
    for (int p = 1; p < 64; ++p)
        for (int16_t v : {int16_t{1}, int16_t{-1}, int16_t{0x100}, int16_t{-32768}}) {
            int16_t block[64] = {};
            block[qvcodec::kInverseZigzag.v[p]] = v;
            EXPECT_EQ(DecoderExtentClass(block), p >= 10 ? 8 : 4) << p << " " << v;
            block[0] = 7;
            EXPECT_EQ(DecoderExtentClass(block), p >= 10 ? 8 : 4) << p << " with DC";
            block[qvcodec::kInverseZigzag.v[p < 9 ? 9 : 1]] = 2;
            EXPECT_EQ(DecoderExtentClass(block), p >= 10 ? 8 : 4) << p << " with another";
        }
    const int16_t none[64] = {};
    EXPECT_EQ(DecoderExtentClass(none), 1);
}

TEST_F(Gen5Quant, QuantSectionRoundTripsAndRefusesBadExtents) {
    CSlice* s = Slice(32, 16);
    s->frameType = qvcodec::kFrameP;
    uint8_t section[80];
    std::memset(s->quantMatrix, 0, 128);
    EXPECT_EQ(WriteQuantSection(s, 0, section), 5);
    EXPECT_EQ(std::vector<uint8_t>(section, section + 5), (std::vector<uint8_t>{0x01, 0x00, 0x80, 0x00, 0x00}));

    BuildQuantTables(s, 40, 20, s->quantTables);
    int16_t scan[64] = {};
    scan[0] = 7;
    scan[1] = 1;
    scan[2] = 9;
    scan[4] = 1;
    std::memcpy(s->quantMatrix, scan, sizeof scan);
    const int32_t n = WriteQuantSection(s, 5, section);
    ASSERT_GT(n, 3);
    ASSERT_LT(n, qvcodec::kSectionOverflow);
    int16_t map[64];
    int extent = -1;
    ASSERT_EQ(ReadQuantSection(section, n, s, map, &extent), n);
    EXPECT_EQ(extent, 5);
    EXPECT_EQ(s->quantLuma, 40);
    EXPECT_EQ(s->quantChroma, 20);
    EXPECT_EQ(std::vector<int16_t>(map, map + 6), (std::vector<int16_t>{-1, 1, -1, 0, 1, 0}));

    // An extent past the 64 positions of the map is no section an encoder
    // writes.
    uint8_t bad[5] = {0x01, 0x00, 0x80, 65, 0};
    EXPECT_EQ(ReadQuantSection(bad, 5, s, map, &extent), 0);
    // Counts that disagree.
    uint8_t section2[80];
    std::memcpy(section2, section, sizeof section2);
    section2[6] ^= 1;
    EXPECT_EQ(ReadQuantSection(section2, n, s, map, &extent), 0);
}

TEST_F(Gen5Quant, RefreshedBlocksAreRebuiltAsInterThenCodedIntra) {
    CSlice* s = Slice(32, 16);
    s->frameType = qvcodec::kFrameR;
    s->quant = 40;
    s->refreshMap[0] = 3;  // the left 16x16 block is being refreshed
    for (int p = 0; p < 3; ++p) {
        const int n = (p == 0 ? 32 * 16 : s->chromaWidth * s->chromaHeight) / 64;
        for (int k = 0; k < n; ++k) s->blockInfo[p][k].flags = kBlockActive | kBlockProgressive | (3u << kBlockRefreshShift);
        std::memset(TransformCoefficients(s, p), 0, static_cast<size_t>(n) * 128);
    }
    for (int k = 0; k < 8; ++k) s->blockInfo[0][k].flags &= ~(3u << kBlockRefreshShift);
    for (int k : {0, 1, 4, 5}) s->blockInfo[0][k].flags |= 3u << kBlockRefreshShift;
    TransformCoefficients(s, 0)[0] = 4000;  // an inter DC on block 0
    for (int i = 0; i < 32 * 16; ++i) s->pictureA.y[i] = 1000;
    QuantizeResidual(s);
    const BlockInfo& b = s->blockInfo[0][0];
    EXPECT_TRUE(b.flags & kBlockIntra);
    EXPECT_EQ(BlockLevel(b.flags), 0);
    EXPECT_GT(s->pictureA.y[0], 1000) << "the inter residual was added to the prediction";
    EXPECT_NE(b.dc, 0) << "recoded from the rebuilt samples";
    EXPECT_FALSE(s->blockInfo[0][2].flags & kBlockIntra) << "blocks outside the refreshed area keep their path";
}

TEST_F(Gen5Quant, ASliceQuantisesAsItsBlocksOneByOne) {
    // The slice's quantiser against the blocks' own entry points, 16x16
    // block by 16x16 block: refreshed blocks at the row's start, in its
    // middle, side by side and at its end, between intra, inter and
    // inactive blocks, in every chroma format.
    for (int format : {0, 1, 2}) {
        CSlice* s = Slice(96, 32, format);
        ASSERT_TRUE(TransformKeptApart(s));
        s->frameType = qvcodec::kFrameP;
        s->analysisLevel = 400;
        s->quant = 50;
        const int lumaColumns = s->width / 8;
        const int chromaColumns = s->chromaWidth / 8;
        const int across = format == 2 ? 2 : 1, down = format == 0 ? 1 : 2;
        auto refreshed = [](int x, int y) { return y == 0 ? (x == 0 || x == 3) : (x == 4 || x == 5); };
        std::mt19937 rng(11 + format);
        std::vector<uint32_t> flags[3];
        int blocks[3];
        for (int p = 0; p < 3; ++p) {
            const int columns = p ? chromaColumns : lumaColumns;
            blocks[p] = (p ? s->chromaWidth * s->chromaHeight : s->width * s->height) / 64;
            for (int k = 0; k < blocks[p]; ++k) {
                const int x = (k % columns) / (p ? across : 2), y = (k / columns) / (p ? down : 2);
                uint32_t f = kBlockProgressive | (refreshed(x, y) ? 3u << kBlockRefreshShift : 0);
                if (k % 7 != 6) f |= kBlockActive;
                if (k % 4 == 1) f |= kBlockIntra;
                flags[p].push_back(f);
                int16_t* c = TransformCoefficients(s, p) + 64 * k;
                // Near-empty blocks as well, so that some predicted ones are left out.
                const int spread = k % 3 == 0 ? 4 : 1500;
                for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
                c[0] = static_cast<int16_t>(rng() % (k % 3 == 0 ? 8 : 6000));
            }
        }
        auto reset = [&] {
            for (int p = 0; p < 3; ++p)
                for (int k = 0; k < blocks[p]; ++k) s->blockInfo[p][k].flags = flags[p][k];
            std::fill_n(s->pictureA.y, s->width * s->height, 1000);
            std::fill_n(s->pictureA.u, s->chromaWidth * s->chromaHeight, 2000);
            std::fill_n(s->pictureA.v, s->chromaWidth * s->chromaHeight, 2000);
        };
        struct Result {
            std::vector<uint32_t> flags;
            std::vector<int16_t> dc, coefficients, accumulator;
            std::vector<uint16_t> picture;
            bool operator==(const Result&) const = default;
        };
        auto result = [&](const int16_t* acc) {
            Result r;
            for (int p = 0; p < 3; ++p)
                for (int k = 0; k < blocks[p]; ++k) {
                    const BlockInfo& b = s->blockInfo[p][k];
                    r.flags.push_back(b.flags);
                    r.dc.push_back(b.dc);
                    if (b.flags & kBlockActive)
                        r.coefficients.insert(r.coefficients.end(), s->encCoefficients[p] + 64 * k,
                                              s->encCoefficients[p] + 64 * (k + 1));
                }
            r.accumulator.assign(acc, acc + 64);
            r.picture.assign(s->pictureA.y, s->pictureA.y + s->width * s->height);
            r.picture.insert(r.picture.end(), s->pictureA.u, s->pictureA.u + s->chromaWidth * s->chromaHeight);
            r.picture.insert(r.picture.end(), s->pictureA.v, s->pictureA.v + s->chromaWidth * s->chromaHeight);
            return r;
        };
        reset();
        QuantizeResidual(s);
        const Result slice = result(s->quantMatrix);

        reset();
        const int level = ChooseQuantLevel(s, static_cast<int>(std::lround(QuantScale(s->quant))));
        int16_t acc[64] = {};
        auto settle = [&](int p, int index) {
            BlockInfo& b = s->blockInfo[p][index];
            if ((b.flags & kBlockActive) && BlockClass(b.flags) != 1)
                b.flags = WithClass(b.flags, DecoderExtentClass(s->encCoefficients[p] + 64 * index));
        };
        for (int y = 0; y < s->height / 16; ++y)
            for (int x = 0; x < s->width / 16; ++x) {
                const bool refresh = refreshed(x, y);
                for (int k = 0; k < 4; ++k) {
                    const int column = 2 * x + (k & 1), row = 2 * y + (k >> 1), index = row * lumaColumns + column;
                    if (refresh) {
                        RequantizeRefreshLumaBlock(s, index, acc, level, s->quantTables, column, row);
                        settle(0, index);
                    } else {
                        QuantizeLumaBlock(s, index, acc, level, s->quantTables);
                    }
                }
                for (int p = 1; p <= 2; ++p)
                    for (int k = 0; k < across * down; ++k) {
                        const int column = across * x + k % across, row = down * y + k / across;
                        const int index = row * chromaColumns + column;
                        if (refresh) {
                            (p == 1 ? RequantizeRefreshChromaBlockU : RequantizeRefreshChromaBlockV)(
                                s, index, acc, level, s->quantTables, column, row);
                            settle(p, index);
                        } else {
                            (p == 1 ? QuantizeChromaBlockU : QuantizeChromaBlockV)(s, index, acc, level,
                                                                                  s->quantTables);
                        }
                    }
            }
        const Result one = result(acc);
        EXPECT_TRUE(slice.flags == one.flags) << "format " << format;
        EXPECT_TRUE(slice.dc == one.dc) << "format " << format;
        EXPECT_TRUE(slice.coefficients == one.coefficients) << "format " << format;
        EXPECT_TRUE(slice.accumulator == one.accumulator) << "format " << format;
        EXPECT_TRUE(slice.picture == one.picture) << "format " << format;
        // The case holds every kind of block.
        int refreshedBlocks = 0, leftOut = 0;
        for (int k = 0; k < blocks[0]; ++k) {
            refreshedBlocks += (s->blockInfo[0][k].flags & kBlockIntra) && !(flags[0][k] & kBlockIntra);
            leftOut += (flags[0][k] & kBlockActive) && !(s->blockInfo[0][k].flags & kBlockActive);
        }
        EXPECT_GT(refreshedBlocks, 0) << "format " << format;
        EXPECT_GT(leftOut, 0) << "format " << format;
    }
}

TEST(Gen5QuantSteps, StepsAreTheRoundedProductAtEveryQuantiser) {
    // A step is 0.25 * (qi * multiplier * 0.25) * base, rounded half away
    // from zero; a step of 0x8000 or more is 0 (that position quantises to
    // nothing), below 1 it is 1. Every qi a section can carry, every bank
    // and level, with and without the quantiser's own tables.
    InitQuantTables();
    for (int qi = 0; qi <= 255; ++qi)
        for (int bank = 0; bank < 3; ++bank)
            for (int level = 0; level < kQuantLevels; ++level) {
                uint16_t alone[64] = {}, full[64] = {}, r[64] = {}, a[64] = {}, b[64] = {};
                BuildQuantLevel(qi, bank, level, alone, nullptr, nullptr, nullptr);
                BuildQuantLevel(qi, bank, level, full, r, a, b);
                const uint8_t* base = bank == kBankInter ? (level <= 13 ? FlatMatrix : GradedMatrix)
                                      : bank == kBankLumaIntra ? (level <= 3 ? FlatMatrix : GradedMatrix)
                                                               : (level == 0 ? FlatMatrix : GradedMatrix);
                for (int i = 1; i < 64; ++i) {
                    const long rounded = std::lround(0.25 * (qi * QuantMultipliers[level] * 0.25) * base[i]);
                    const int expected = rounded >= 0x8000 ? 0 : static_cast<int>(std::max(rounded, 1L));
                    if (alone[i] != expected || full[i] != expected) {
                        ADD_FAILURE() << "qi " << qi << " bank " << bank << " level " << level << " position " << i
                                      << ": " << alone[i] << " / " << full[i] << ", expected " << expected;
                        return;
                    }
                }
            }
}

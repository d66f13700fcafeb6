#include "encoder/codec/gen5/reconstruct.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/quantise.h"
#include "residual_slice.h"

using namespace qvel5;

namespace {

class Gen5Reconstruct : public gen5_test::ResidualSlice {};

uint16_t At(const uint16_t* plane, int pitch, int x, int y) { return plane[static_cast<int64_t>(y) * pitch + x]; }

// The two-block inverses of the table, counted on their way through.
InverseTransformPairKernel g_pairInverse[2];
int g_pairCalls[2];
template <int K>
void CountedPair(const int16_t* a, const int16_t* b, int16_t* outA, int16_t* outB) {
    ++g_pairCalls[K];
    g_pairInverse[K](a, b, outA, outB);
}
struct CountedPairInverses {
    CountedPairInverses() {
        g_pairInverse[0] = Kernel(codec5::InverseTransform8x8Pair);
        g_pairInverse[1] = Kernel(codec5::InverseTransform4x4LimitedPair);
        entry(codec5::InverseTransform8x8Pair.index) = reinterpret_cast<AnyKernel>(CountedPair<0>);
        entry(codec5::InverseTransform4x4LimitedPair.index) = reinterpret_cast<AnyKernel>(CountedPair<1>);
        g_pairCalls[0] = g_pairCalls[1] = 0;
    }
    ~CountedPairInverses() {
        entry(codec5::InverseTransform8x8Pair.index) = reinterpret_cast<AnyKernel>(g_pairInverse[0]);
        entry(codec5::InverseTransform4x4LimitedPair.index) = reinterpret_cast<AnyKernel>(g_pairInverse[1]);
    }
    static AnyKernel& entry(int index) { return g_codecKernels.entries[static_cast<size_t>(index)]; }
};

}  // namespace

TEST_F(Gen5Reconstruct, DcOnlyBlocksTruncateTheProductTo16Bits) {
    Slice(16, 16);
    uint16_t steps[16][64] = {};
    steps[2][0] = 700;
    BlockInfo b{WithClass(WithLevel(kBlockActive | kBlockIntra, 2), 1), 0, 0};
    int16_t c[64] = {100};
    std::vector<uint16_t> out(8 * 8, 0);
    ReconstructIntraBlock(steps, b, c, out.data(), 8);
    EXPECT_EQ(out[0], (4464 + 2) >> 2) << "70,000 taken as 16 bits";
    c[0] = -100;
    ReconstructIntraBlock(steps, b, c, out.data(), 8);
    EXPECT_EQ(out[63], 0) << "clamped at 0";
    // Inter: added to the prediction.
    for (auto& v : out) v = 4000;
    c[0] = 1;
    ReconstructInterBlock(steps, b, c, out.data(), 8);
    EXPECT_EQ(out[10], 4095);
}

TEST_F(Gen5Reconstruct, IntraFramesRebuildEveryBlockPredictedOnesOnlyCoded) {
    for (int type : {qvcodec::kFrameI, qvcodec::kFrameP}) {
        CSlice* s = Slice(16, 16);
        s->frameType = type;
        BuildQuantTables(s, 20, 20, nullptr);
        SetDcQuantSteps(s, 20, 20, nullptr);
        for (int k = 0; k < 4; ++k) {
            s->blockInfo[0][k] = BlockInfo{WithClass(kBlockProgressive | (k == 1 ? kBlockActive : 0), 1), 0, 0};
            for (int i = 0; i < 64; ++i) s->encCoefficients[0][64 * k + i] = 0;
            s->encCoefficients[0][64 * k] = 40;
        }
        uint16_t* plane = s->pictureA.y;
        for (int i = 0; i < 256; ++i) plane[i] = 1000;
        ReconstructLumaRows(s, plane, s->encCoefficients[0], 0, 1);
        const int dcStep = SliceSteps(s)[kBankLumaIntra][0][0];
        const int flat = (40 * (type == qvcodec::kFrameI ? dcStep : SliceSteps(s)[kBankInter][0][0]) + 2) >> 2;
        // Block 1 (top right) is coded in both; block 0 only in the I frame.
        EXPECT_EQ(At(plane, 16, 0, 0), type == qvcodec::kFrameI ? flat : 1000);
        EXPECT_EQ(At(plane, 16, 8, 0), type == qvcodec::kFrameI ? flat : 1000 + flat);
    }
}

TEST_F(Gen5Reconstruct, FieldBlocksInterleaveTheirLines) {
    CSlice* s = Slice(16, 16);
    s->frameType = qvcodec::kFrameI;
    SetDcQuantSteps(s, 20, 20, nullptr);
    for (int k = 0; k < 4; ++k) {
        s->blockInfo[0][k] = BlockInfo{WithClass(kBlockActive | kBlockIntra, 1), 0, 0};
        for (int i = 0; i < 64; ++i) s->encCoefficients[0][64 * k + i] = 0;
    }
    s->encCoefficients[0][0] = 10;   // upper left: even lines
    s->encCoefficients[0][128] = 30;  // lower left: odd lines
    ReconstructLumaRows(s, s->pictureA.y, s->encCoefficients[0], 0, 1);
    const uint16_t even = At(s->pictureA.y, 16, 0, 0), odd = At(s->pictureA.y, 16, 0, 1);
    EXPECT_NE(even, odd);
    for (int line = 0; line < 16; ++line) EXPECT_EQ(At(s->pictureA.y, 16, 3, line), line % 2 ? odd : even) << line;
}

TEST_F(Gen5Reconstruct, BandsFromTheirOwnCoefficientsRebuildAsTheWholePlane) {
    // Rows of 16x16 blocks rebuilt one at a time, each from coefficients
    // that start at its first block, give the picture of one whole-plane
    // call; in both frame types, in 4:2:0 and 4:2:2 chroma.
    std::mt19937 rng(5);
    for (int chroma : {0, 1})
        for (int type : {qvcodec::kFrameI, qvcodec::kFrameP}) {
            CSlice* s = Slice(32, 48, chroma);
            s->frameType = type;
            BuildQuantTables(s, 20, 20, nullptr);
            SetDcQuantSteps(s, 20, 20, nullptr);
            std::vector<uint16_t> whole[3], banded[3];
            for (int c = 0; c < 3; ++c) {
                const int w = c ? s->chromaWidth : s->width, h = c ? s->chromaHeight : s->height;
                const int blocks = w * h / 64;
                for (int k = 0; k < blocks; ++k) {
                    const uint32_t kind = rng() % 3 == 0 ? 0u : (rng() % 2 ? kBlockActive | kBlockIntra : kBlockActive);
                    const int cls = std::array<int, 3>{1, 4, 8}[rng() % 3];
                    s->blockInfo[c][k] =
                        BlockInfo{WithClass(WithLevel(kind | (rng() % 2 ? kBlockProgressive : 0), rng() % 16), cls), 0, 0};
                    int16_t* blk = s->encCoefficients[c] + 64 * k;
                    for (int i = 0; i < 64; ++i) blk[i] = 0;
                    blk[0] = static_cast<int16_t>(rng() % 200);
                    for (int i = 1; i < (cls == 8 ? 64 : cls == 4 ? 4 : 1); ++i)
                        blk[i % 4 + 8 * (i / 4 % 4) + (cls == 8 ? 32 * (i / 16 % 2) : 0)] =
                            static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
                }
                whole[c].assign(static_cast<size_t>(w) * h, 0);
                banded[c].assign(static_cast<size_t>(w) * h, 0);
                for (size_t i = 0; i < whole[c].size(); ++i) whole[c][i] = banded[c][i] = static_cast<uint16_t>(rng() % 4096);
                if (c == 0) ReconstructLumaRows(s, whole[0].data(), s->encCoefficients[0], 0, s->height / 16);
                else ReconstructChromaRows(s, c, whole[c].data(), s->encCoefficients[c], 0, s->height / 16);
                const int bandBlocks = blocks / (s->height / 16);
                for (int band = 0; band < s->height / 16; ++band) {
                    std::vector<int16_t> own(s->encCoefficients[c] + 64 * band * bandBlocks,
                                             s->encCoefficients[c] + 64 * (band + 1) * bandBlocks);
                    if (c == 0) ReconstructLumaRows(s, banded[0].data(), own.data(), band, band + 1);
                    else ReconstructChromaRows(s, c, banded[c].data(), own.data(), band, band + 1);
                }
                EXPECT_EQ(whole[c], banded[c]) << "chroma format " << chroma << " type " << type << " plane " << c;
            }
        }
}

TEST_F(Gen5Reconstruct, PaddingMirrorsOrCopiesTheNeighbours) {
    CSlice* s = Slice(16, 64, 1);
    uint16_t* y = s->pictureB.y;
    for (int line = 0; line < 64; ++line)
        for (int x = 0; x < 16; ++x) y[line * 16 + x] = static_cast<uint16_t>(16 * line);
    s->luma8RefreshPending = 1;
    PadReferenceLuma(s);
    for (int k = 1; k <= 31; ++k) ASSERT_EQ(At(y, 16, 5, -k), 16 * k) << "top slice mirrors rows 1..31";
    for (int k = 0; k < 31; ++k) ASSERT_EQ(At(y, 16, 5, 64 + k), 16 * (62 - k));
    EXPECT_EQ(s->luma8RefreshPending, 0);
    EXPECT_EQ(s->pictureB.luma8[-16 * 3], (48 + 8) >> 4) << "the 8-bit copy mirrored too";
    EXPECT_EQ(s->pictureB.luma8[16 * 70], (16 * 56 + 8) >> 4);

    // Neighbours: one of 32 rows counts, one of 16 does not.
    auto tall = std::make_unique<CSlice>();
    std::vector<uint16_t> tallPlane(48 * 16, 0);
    tall->height = 32;
    tall->pictureB.y = tallPlane.data() + 8 * 16;
    for (int line = 0; line < 32; ++line)
        for (int x = 0; x < 16; ++x) tall->pictureB.y[line * 16 + x] = static_cast<uint16_t>(1000 + line);
    s->sliceAbove = tall.get();
    auto shortOne = *tall;
    shortOne.height = 16;
    s->sliceBelow = &shortOne;
    s->chromaHeight = 0;  // luma only here
    PadReferenceLuma(s);
    for (int k = 1; k <= 31; ++k) ASSERT_EQ(At(y, 16, 0, -k), 1000 + 32 - k);
    for (int k = 0; k < 31; ++k) ASSERT_EQ(At(y, 16, 0, 64 + k), 16 * (62 - k)) << "a neighbour under 31 rows is absent";
    s->sliceAbove = s->sliceBelow = nullptr;
}

// A predicted picture's chroma row with neighbours of every kind: two coded
// inter blocks that take the same inverse (8x8, or the one limited to 4x4)
// go through one two-block call, each with its own level; every other
// block (a different inverse, the DC alone, intra, not coded, the last of
// a row) is rebuilt on its own. The plane must be the one rebuilt block by
// block.
TEST_F(Gen5Reconstruct, ChromaNeighboursWithTheSameInverseShareOneCall) {
    CSlice* s = Slice(176, 16, 1);  // 4:2:2: two rows of 11 chroma blocks
    s->frameType = qvcodec::kFrameP;
    BuildQuantTables(s, 20, 20, nullptr);
    SetDcQuantSteps(s, 20, 20, nullptr);
    const int columns = s->chromaWidth / 8, P = s->chromaWidth;
    ASSERT_EQ(columns, 11);
    struct Kind {
        uint32_t flags;
        int cls, level;
    };
    constexpr uint32_t kInter = kBlockActive, kIntra = kBlockActive | kBlockIntra;
    const Kind row[11] = {
        {kInter, 8, 3}, {kInter, 8, 7},   // one 8x8 call, two levels
        {kInter, 8, 3},                   // beside a different inverse
        {kInter, 4, 3}, {kIntra, 4, 3},   // inter beside intra
        {kInter, 4, 2}, {kInter, 4, 9},   // one limited call
        {0, 8, 1},                        // not coded
        {kInter, 1, 4}, {kInter, 1, 5},   // the DC alone takes no inverse
        {kInter, 8, 6},                   // the last of its row, beside the next row's first
    };
    std::mt19937 rng(11);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < columns; ++x) {
            const Kind& k = row[x];
            const int index = y * columns + x;
            s->blockInfo[1][index] = BlockInfo{WithClass(WithLevel(k.flags, k.level), k.cls), 0, 0};
            int16_t* blk = s->encCoefficients[1] + 64 * index;
            for (int i = 0; i < 64; ++i) blk[i] = 0;
            blk[0] = static_cast<int16_t>(static_cast<int>(rng() % 200) - 100);
            const int extent = k.cls == 8 ? 8 : k.cls == 4 ? 4 : 1;
            for (int v = 0; v < extent; ++v)
                for (int u = 0; u < extent; ++u)
                    if (u + v > 0) blk[8 * v + u] = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
        }
    std::vector<uint16_t> expect(static_cast<size_t>(P) * s->chromaHeight);
    for (uint16_t& v : expect) v = static_cast<uint16_t>(rng() % 4096);
    std::vector<uint16_t> got = expect;
    const StepTables& steps = SliceSteps(s);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < columns; ++x) {
            const int index = y * columns + x;
            const BlockInfo& b = s->blockInfo[1][index];
            uint16_t* at = expect.data() + 8 * y * P + 8 * x;
            const int16_t* c = s->encCoefficients[1] + 64 * index;
            if (!(b.flags & kBlockActive)) continue;
            if (b.flags & kBlockIntra) ReconstructIntraChromaBlock(steps[kBankChromaIntra], b, c, at, P, s->dcBias);
            else ReconstructInterBlock(steps[kBankInter], b, c, at, P);
        }
    {
        CountedPairInverses counted;
        ReconstructChromaRows(s, 1, got.data(), s->encCoefficients[1], 0, 1);
        EXPECT_EQ(g_pairCalls[0], 2) << "one 8x8 pair in each of the two rows";
        EXPECT_EQ(g_pairCalls[1], 2) << "one limited pair in each of the two rows";
    }
    EXPECT_EQ(got, expect);
}

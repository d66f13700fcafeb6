/*
 * Rebuilds 8x8 blocks from quantised coefficients and pads the reference planes, checking samples
 * against values worked out by hand or against a second way of making the same picture. A
 * coefficient times its step, rounded by (v + 2) >> 2, either replaces the samples or is added to
 * what the plane already holds, so the tests fill the plane first where that difference matters.
 * Block flags, class and level choose the path, and the quantiser tables must be set on the slice
 * before its rows are rebuilt.
 */
#include "encoder/codec/gen5/reconstruct.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "encoder/codec/gen5/quantise.h"
#include "residual_slice.h"

using namespace qvel5;

namespace {

class Gen5Reconstruct : public gen5_test::ResidualSlice {};

// The row offset is formed in signed 64 bits, so a negative y reaches the padding rows above the
// plane; the caller must know that those rows exist.
uint16_t At(const uint16_t* plane, int pitch, int x, int y) { return plane[static_cast<int64_t>(y) * pitch + x]; }

}  // namespace

TEST_F(Gen5Reconstruct, DcOnlyBlocksTruncateTheProductTo16Bits) {
    Slice(16, 16);
    uint16_t steps[16][64] = {};
    // The first index is the block's level, 2 here. The other rows stay zero, so a step taken from
    // the wrong level would give 0 instead of 1,116.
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
    // 1 x 700 gives (700 + 2) >> 2 = 175, and 4,000 + 175 passes the 12-bit maximum. The block
    // still carries the intra flag: the function called decides that the value is added.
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
            // Blocks that are not active get a DC value too. With zeros there, a P frame that
            // wrongly rebuilt block 0 would still leave 1,000 and the test would not notice.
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
        // Without the progressive flag, the upper and lower block of a 16x16 block hold alternate
        // lines. Class 1 blocks need their DC step alone, so the full tables are not built.
        s->blockInfo[0][k] = BlockInfo{WithClass(kBlockActive | kBlockIntra, 1), 0, 0};
        for (int i = 0; i < 64; ++i) s->encCoefficients[0][64 * k + i] = 0;
    }
    s->encCoefficients[0][0] = 10;   // upper left: even lines
    s->encCoefficients[0][128] = 30;  // lower left: odd lines
    // The even lines come from block 0 and the odd ones from block 2, whose coefficients start at
    // 2 x 64 = 128. Column 3 lies inside both.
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
                    // Class 1 has the DC alone, class 4 fills indices 0 to 3, and class 8 fills
                    // the first four columns of all eight rows.
                    const int cls = std::array<int, 3>{1, 4, 8}[rng() % 3];
                    s->blockInfo[c][k] =
                        BlockInfo{WithClass(WithLevel(kind | (rng() % 2 ? kBlockProgressive : 0), rng() % 16), cls), 0, 0};
                    int16_t* blk = s->encCoefficients[c] + 64 * k;
                    for (int i = 0; i < 64; ++i) blk[i] = 0;
                    blk[0] = static_cast<int16_t>(rng() % 200);
                    // For class 8, i = 21 lands at 1 + 8 + 32 = 41. From i = 32 on, the indices
                    // repeat and overwrite earlier values, the DC included.
                    for (int i = 1; i < (cls == 8 ? 64 : cls == 4 ? 4 : 1); ++i)
                        blk[i % 4 + 8 * (i / 4 % 4) + (cls == 8 ? 32 * (i / 16 % 2) : 0)] =
                            static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
                }
                whole[c].assign(static_cast<size_t>(w) * h, 0);
                banded[c].assign(static_cast<size_t>(w) * h, 0);
                // Both planes start from the same noise, because P frames add to it and leave
                // uncoded blocks as they are; different starting samples would fail the
                // comparison.
                for (size_t i = 0; i < whole[c].size(); ++i) whole[c][i] = banded[c][i] = static_cast<uint16_t>(rng() % 4096);
                if (c == 0) ReconstructLumaRows(s, whole[0].data(), s->encCoefficients[0], 0, s->height / 16);
                else ReconstructChromaRows(s, c, whole[c].data(), s->encCoefficients[c], 0, s->height / 16);
                const int bandBlocks = blocks / (s->height / 16);
                for (int band = 0; band < s->height / 16; ++band) {
                    // Luma has 24 blocks in 3 bands, so band 1 copies coefficients 512 to 1,023
                    // into a vector of 512. Block information is still looked up by the band's
                    // place in the slice, while coefficients count from 0.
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
    // The edge row itself is not repeated: row -1 takes row 1, and row 64 takes row 62.
    for (int k = 1; k <= 31; ++k) ASSERT_EQ(At(y, 16, 5, -k), 16 * k) << "top slice mirrors rows 1..31";
    for (int k = 0; k < 31; ++k) ASSERT_EQ(At(y, 16, 5, 64 + k), 16 * (62 - k));
    EXPECT_EQ(s->luma8RefreshPending, 0);
    // Row -3 mirrors row 3, whose 48 rounds to 3 in 8 bits; row 70 mirrors row 56, whose 896
    // rounds to 56.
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
    // The copy points at the same samples, so its height is what makes it unusable as a neighbour.
    auto shortOne = *tall;
    shortOne.height = 16;
    s->sliceBelow = &shortOne;
    s->chromaHeight = 0;  // luma only here
    PadReferenceLuma(s);
    // The rows come from the bottom of the slice above, in picture order: row -1 takes its row 31
    // (1,031) and row -31 its row 1 (1,001).
    for (int k = 1; k <= 31; ++k) ASSERT_EQ(At(y, 16, 0, -k), 1000 + 32 - k);
    for (int k = 0; k < 31; ++k) ASSERT_EQ(At(y, 16, 0, 64 + k), 16 * (62 - k)) << "a neighbour under 31 rows is absent";
    // Both neighbours are locals of this test, so the fixture's slice must not keep pointing at
    // them.
    s->sliceAbove = s->sliceBelow = nullptr;
}

// The slice loop's judges and measures.
#include "encoder/codec/gen5/encode_slice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace qvel5;
using qvcodec::kFrameI;
using qvcodec::kFrameP;
using qvcodec::kFrameS;

struct Judge {
    CSlice s{};
    Judge() {
        s.fps = 25;
        s.bitrate = 10000;
        s.bufferSeconds = 1;
        s.maxQuantI = 200;
        s.maxQuantP = 250;
        s.dropEnable = 1;
        s.rateDrops = 1;
        s.frameCount = 10;
        s.bufferRoom = 1000000;
        s.frameType = kFrameP;
        s.prevFrameType = kFrameP;
    }
};

TEST(Gen5SliceBudget, OversizedFramesRecodeAtTheLowestQualityThenAsIntraThenDrop) {
    struct Case {
        int quant, type;
        RecodeVerdict verdict;
        int quantAfter, typeAfter;
    } cases[] = {
        {100, kFrameP, RecodeVerdict::kFullRecode, 250, kFrameP},
        {250, kFrameP, RecodeVerdict::kFullRecode, 250, kFrameI},
        {250, kFrameI, RecodeVerdict::kFullRecode, 250, kFrameS},
        {260, kFrameP, RecodeVerdict::kFullRecode, 250, kFrameS},
    };
    for (const Case& c : cases) {
        Judge j;
        j.s.quant = c.quant;
        j.s.frameType = c.type;
        j.s.partSizes[kPartCoded] = 510000;
        EXPECT_EQ(CheckSliceBudget(&j.s), c.verdict) << c.quant;
        EXPECT_EQ(j.s.quant, c.quantAfter) << c.quant;
        EXPECT_EQ(j.s.frameType, c.typeAfter) << c.quant;
    }
}

TEST(Gen5SliceBudget, BufferAndEarlyDrops) {
    // Budget 10000 x 128 / 25 = 51,200 bytes.
    Judge ok;
    ok.s.partSizes[kPartCoded] = 60000;
    EXPECT_EQ(CheckSliceBudget(&ok.s), RecodeVerdict::kAccept);
    // The buffer cannot take the frame and its rate passes the target.
    Judge low;
    low.s.bufferRoom = 1000;
    low.s.quant = 90;
    low.s.partSizes[kPartCoded] = 300000;
    EXPECT_EQ(CheckSliceBudget(&low.s), RecodeVerdict::kFullRecode);
    EXPECT_EQ(low.s.frameType, kFrameS);
    EXPECT_EQ(low.s.quant, 250);
    EXPECT_EQ(low.s.quantP, 90);
    EXPECT_EQ(low.s.sizeP, 300000);
    // After a dropped frame it is accepted.
    Judge after;
    after.s.bufferRoom = 1000;
    after.s.prevFrameType = kFrameS;
    after.s.partSizes[kPartCoded] = 300000;
    EXPECT_EQ(CheckSliceBudget(&after.s), RecodeVerdict::kAccept);
    // Without a buffer, a frame of more than twelve budgets is dropped early.
    Judge early;
    early.s.bufferSeconds = 0;
    early.s.bitrate = 1000;  // budget 5,120
    early.s.partSizes[kPartCoded] = 12 * 5120 + 1;
    EXPECT_EQ(CheckSliceBudget(&early.s), RecodeVerdict::kFullRecode);
    EXPECT_EQ(early.s.frameType, kFrameS);
}

TEST(Gen5Quality, PeakIsTwelveBits) {
    CSlice s{};
    s.width = 16;
    s.height = 8;
    s.chromaWidth = 8;
    s.chromaHeight = 8;
    std::vector<uint16_t> src[3], pic[3];
    PictureSet set{};
    uint16_t** planes[3] = {&set.y, &set.u, &set.v};
    for (int p = 0; p < 3; ++p) {
        const int n = p ? 64 : 128;
        src[p].assign(n + 16, 1000);  // the source has a wider pitch
        pic[p].assign(n, 1001);
        s.sourcePlanes[p] = src[p].data();
        s.sourcePitches[p] = p ? 8 : 16;
        *planes[p] = pic[p].data();
    }
    EXPECT_NEAR(QualityMeasure(&s, set), 20 * std::log10(4095.0), 1e-9);
    pic[0].assign(128, 1003);  // luma off by 3: mse 9, mean (9 + 1 + 1) / 3
    EXPECT_NEAR(QualityMeasure(&s, set), 20 * std::log10(4095.0) - 10 * std::log10(11.0 / 3), 1e-9);
    EXPECT_DOUBLE_EQ(SumSquaredDiffRows(src[0].data(), pic[0].data(), 16, 8, 16), 9.0);
}

}  // namespace

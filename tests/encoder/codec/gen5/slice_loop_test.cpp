// The slice loop's judges and measures.
#include "encoder/codec/gen5/encode_slice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace qvel5;
using qvcodec::kFrameI;
using qvcodec::kFrameP;
using qvcodec::kFrameR;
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

// 470,000 bytes overflow whatever the buffer (above 458,999).
constexpr int32_t kOverflowing = 470000;

TEST(Gen5OverflowRecode, QuantRisesByAQuarterAndTwicePerOverflow) {
    Judge j;
    j.s.quant = 70;
    j.s.maxRounds = 16;
    j.s.partSizes[kPartCoded] = kOverflowing;
    EXPECT_EQ(OverflowRecodeControl(&j.s), RecodeVerdict::kRequantise);
    EXPECT_EQ(j.s.quant, 89);
    // The next frames stay above the quantiser of the overflowing round for
    // half a second.
    EXPECT_EQ(j.s.quantFloorP, 70);
    EXPECT_EQ(j.s.quantFloorPFrames, 12);
    EXPECT_EQ(OverflowRecodeControl(&j.s), RecodeVerdict::kRequantise);
    EXPECT_EQ(j.s.quant, 115);
    EXPECT_EQ(j.s.overflowCount, 2);

    // A round past the frame limit raises it once, by an eighth and four a
    // round. The P average is kept (a fine one too: lifting it to a fixed
    // coarse value starved the next frames); the hold keeps the next frames
    // above the overflowing round.
    struct Over {
        int quant, quantP, quantAfter;
    } overs[] = {
        {12, 10, 12 + 1 + 4},  // the high-rate case: one AC part past its cap
        {70, 10, 70 + 8 + 4},
        {70, 45, 70 + 8 + 4},
    };
    for (const Over& c : overs) {
        Judge over;
        over.s.quant = c.quant;
        over.s.quantP = c.quantP;
        over.s.maxRounds = 16;
        over.s.motionClass = 3;
        over.s.partSizes[kPartCoded] = 510000;
        EXPECT_EQ(OverflowRecodeControl(&over.s), RecodeVerdict::kRequantise) << c.quant;
        EXPECT_EQ(over.s.quant, c.quantAfter) << c.quant;
        EXPECT_EQ(over.s.quantP, c.quantP) << c.quant;
        EXPECT_EQ(over.s.quantFloorP, c.quant) << c.quant;
        EXPECT_EQ(over.s.quantFloorPFrames, 6) << c.quant;  // a quarter second while the motion is fast
    }

    Judge fits;
    fits.s.quant = 70;
    fits.s.targetSize = 51200;
    fits.s.partSizes[kPartCoded] = 1000;
    EXPECT_EQ(OverflowRecodeControl(&fits.s), RecodeVerdict::kAccept);
    EXPECT_EQ(fits.s.quant, 70);
    EXPECT_EQ(fits.s.overflowCount, 0);
}

TEST(Gen5OverflowRecode, AtTheTopTheFrameSwitchesIsKeptOrDrops) {
    struct Case {
        const char* what;
        int type, skipRun, dropEnable, maxRounds;
        int32_t size;
        RecodeVerdict verdict;
    } cases[] = {
        {"P after a long run of drops", kFrameP, 20, 1, 3, kOverflowing, RecodeVerdict::kForceIntra},
        {"drops off", kFrameP, 0, 0, 3, kOverflowing, RecodeVerdict::kAccept},
        {"drops off, past the limit", kFrameP, 0, 0, 3, 510000, RecodeVerdict::kDrop},
        {"rounds used", kFrameI, 20, 1, 3, kOverflowing, RecodeVerdict::kDrop},
        {"rounds left", kFrameP, 0, 1, 16, kOverflowing, RecodeVerdict::kRequantise},
    };
    for (const Case& c : cases) {
        Judge j;
        j.s.frameType = c.type;
        j.s.skipRun = c.skipRun;
        j.s.dropEnable = c.dropEnable;
        j.s.maxRounds = c.maxRounds;
        j.s.quant = 300;
        j.s.overflowCount = 2;
        j.s.partSizes[kPartCoded] = c.size;
        EXPECT_EQ(OverflowRecodeControl(&j.s), c.verdict) << c.what;
    }
}

TEST(Gen5OverflowRecode, RefreshRoundsWithAnUnchangedResidualAreKept) {
    Judge j;
    j.s.frameType = kFrameR;
    j.s.quant = 70;
    j.s.maxRounds = 16;
    j.s.partSizes[kPartCoded] = kOverflowing;
    j.s.partSizes[kPartResidual] = 400000;
    EXPECT_EQ(OverflowRecodeControl(&j.s), RecodeVerdict::kRequantise);  // nothing to compare with yet
    EXPECT_EQ(j.s.lastResidualSize, 400000);
    j.s.partSizes[kPartResidual] = 399991;
    EXPECT_EQ(OverflowRecodeControl(&j.s), RecodeVerdict::kAccept);
    j.s.partSizes[kPartResidual] = 399981;  // ten bytes less: recoded
    EXPECT_EQ(OverflowRecodeControl(&j.s), RecodeVerdict::kRequantise);
    EXPECT_EQ(j.s.lastResidualSize, 399981);
}

// A frame buffer with header, motion and quantiser bytes written and the
// four coded parts beside it.
struct Assembly {
    CSlice s{};
    std::vector<uint8_t> frame = std::vector<uint8_t>(600000, 0xEE);
    std::vector<uint8_t> parts[4];  // base, AC Y, U, V
    int32_t sections[64]{};
    Assembly(int32_t base, int32_t y, int32_t u, int32_t v) {
        s.frameBuffer = frame.data();
        s.sectionSizes = sections;
        s.partSizes[kPartHeader] = 20;
        s.partSizes[kPartMotion] = 30;
        s.partSizes[kPartQuant] = 10;
        const int32_t sizes[4] = {base, y, u, v};
        for (int i = 0; i < 4; ++i) parts[i].assign(static_cast<size_t>(sizes[i]) + 1, static_cast<uint8_t>(i + 1));
        s.basePart = parts[0].data();
        s.baseSize = base;
        for (int c = 0; c < 3; ++c) {
            s.acParts[c] = parts[c + 1].data();
            s.acSizes[c] = sizes[c + 1];
        }
    }
    int32_t Run(int written, int flags = 0) { return AssembleSlice(&s, frame.data() + written, flags); }
};

TEST(Gen5AssembleSlice, CopiesBaseThenVUYAndRecordsTheAcSections) {
    Assembly a(5, 7, 4, 6);
    ASSERT_EQ(a.Run(60), 22);
    const uint8_t* out = a.frame.data() + 60;
    const uint8_t expected[] = {1, 1, 1, 1, 1, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 0xEE};
    EXPECT_EQ(0, std::memcmp(out, expected, sizeof expected));
    EXPECT_EQ(a.sections[7], 4);
    EXPECT_EQ(a.sections[8], 1);
    EXPECT_EQ(a.sections[9], 3);
    EXPECT_EQ(a.s.partSizes[kPartAcY], 7);
    EXPECT_EQ(a.s.partSizes[kPartBase], 5);
    // A position that does not match the parts written so far is reported
    // and the parts are still copied.
    Assembly off(5, 7, 4, 6);
    EXPECT_EQ(off.Run(61), 22);
}

TEST(Gen5AssembleSlice, PartLimitsMakeTheRoundAnOverflow) {
    struct Case {
        const char* what;
        int32_t base, y, u, v;
        int flags;
    } cases[] = {
        {"a task's overflow", 5, 7, 4, 6, 1},
        {"base part at the limit", 510000, 7, 4, 6, 0},
        {"luma part", 5, 131074, 4, 6, 0},
        {"first chroma part", 5, 7, 131074, 6, 0},
        {"second chroma part", 5, 7, 4, 131074, 0},
        {"total", 509999 - 60 - 7 - 4 - 6 + 1, 7, 4, 6, 0},
    };
    for (const Case& c : cases) {
        Assembly a(c.base, c.y, c.u, c.v);
        EXPECT_EQ(a.Run(60, c.flags), 510000) << c.what;
        EXPECT_EQ(a.frame[60], 0xEE) << c.what;
    }
    Assembly largest(509999 - 60 - 7 - 4 - 6, 7, 4, 6);
    EXPECT_EQ(largest.Run(60), 509999 - 60);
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

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/gen5/slice.h"

namespace {

using namespace qvel5;

// A context with the rate-control defaults of a fresh slice, without the
// memory block (the chooser reads no buffer).
std::unique_ptr<CSlice> RateSlice(int width, int height, int bits) {
    auto s = std::make_unique<CSlice>();
    s->width = width;
    s->height = height;
    s->bitDepth = bits;
    s->quant = 70;
    s->quantI = 3;
    s->quantP = 70;
    s->fps = 25;
    s->bufferSeconds = 5;
    s->maxQuantI = s->maxQuantP = 300;
    s->gopLength = 100000000;
    s->dropEnable = 1;
    s->minQuant = s->quantSum = 7;
    s->quantWindowCount = 1;
    s->prevFrameType = -1;
    s->motionClass = 3;
    return s;
}

TEST(Gen5RateControl, SkipFramesKeepTheQuantiser) {
    auto s = RateSlice(1920, 544, 12);
    s->frameType = qvcodec::kFrameS;
    s->targetSize = 1234;
    s->quant = 55;
    EXPECT_EQ(qvel5::RateControlChooseQuant(s.get()), 55);
    EXPECT_EQ(s->targetSize, 1234);
}

TEST(Gen5RateControl, WithoutTargetEachTypeKeepsItsQuantiser) {
    auto s = RateSlice(1920, 544, 12);
    s->bitrate = 0;
    s->quantI = -1;
    s->frameType = qvcodec::kFrameI;
    EXPECT_EQ(qvel5::RateControlChooseQuant(s.get()), 17);
    EXPECT_EQ(s->quantP, 70);
    EXPECT_EQ(s->quantI, 17);
    EXPECT_EQ(s->targetSize, 1024);
    s->frameType = qvcodec::kFrameP;
    EXPECT_EQ(qvel5::RateControlChooseQuant(s.get()), 70);
}

TEST(Gen5RateControl, FirstIntraGuessFromTheArea) {
    auto s = RateSlice(1920, 544, 12);
    s->bitrate = 8000;
    s->bufferRoom = 8000 * 128 * 5 / 2;
    s->frameType = qvcodec::kFrameI;
    s->quantP = 100;  // the I smoothing toward (quantI + quantP) / 2 stays above 40
    const double area = 1920.0 * 544;
    EXPECT_EQ(std::lround(3000.0 / 8000 * 7 / 7136870400.0 * area * area / 3 * 12 * 0.125), 201);
    EXPECT_EQ(qvel5::RateControlChooseQuant(s.get()), 40);
}

TEST(Gen5RateControl, StepAndItsClamp) {
    EXPECT_EQ(qvcodec::RateControlStep(1000, 3500), -5);
    EXPECT_EQ(qvcodec::RateControlStep(3500, 1000), 5);
    // quantP 30: the P step is clamped to -6..3, and quant stays within 40
    // of quantP between two P frames.
    auto s = RateSlice(1920, 544, 12);
    s->bitrate = 3000;
    s->frameType = s->prevFrameType = qvcodec::kFrameP;
    s->frameCount = 10;
    s->quant = s->quantP = 30;
    s->sizeP = s->sizeI = 50000;
    for (int& v : s->sizeHistory) v = 50000;
    s->bufferRoom = 300000;
    const int q = qvel5::RateControlChooseQuant(s.get());
    EXPECT_GE(q, 0);
    EXPECT_LE(q, 70);
    EXPECT_GE(q, 30);  // far over budget: never finer
}

// A P frame at its budget with the buffer nearly full goes one step finer
// only while the recent frames' whole rate is under the target: a stream a
// few per cent over its target (under it at 85 % of its rate) keeps its
// quantiser, else P frames settle above the target.
TEST(Gen5RateControl, FinerOnlyWhileTheRecentRateIsUnderTheTarget) {
    struct Case {
        double recentOverTarget;
        int quant;
    };
    const Case cases[] = {{0.95, 39}, {1.03, 40}, {1.08, 40}, {1.20, 42}};
    for (const Case& c : cases) {
        auto s = RateSlice(1920, 272, 12);
        s->fps = 60;
        s->bitrate = 20000;
        s->frameType = s->prevFrameType = qvcodec::kFrameP;
        s->frameCount = 10;
        s->quant = s->quantP = 40;
        const int budget = static_cast<int>(std::lround(20000 * 128 / 60.0));
        s->sizeP = budget;
        s->sizeI = 4 * budget;
        for (int& v : s->sizeHistory) v = static_cast<int>(std::lround(budget * c.recentOverTarget));
        s->bufferRoom = 20000 * 128 * 5 * 9 / 10;
        EXPECT_EQ(qvel5::RateControlChooseQuant(s.get()), c.quant) << "recent rate " << c.recentOverTarget;
    }
}

// A P frame far over its budget raises the quantiser by twice the step
// limit, but by one and a half while the buffer is nearly full and the
// stream so far is under 98 % of its target: one large frame then does not
// push the frames after it far under the target, and a stream near its
// target keeps the full raise.
TEST(Gen5RateControl, SmallerRaiseOnlyWhileRoomyAndUnderTheTarget) {
    struct Case {
        int room;
        double runOverTarget;
        int quant;
    };
    // Buffer 20,000 x 128 x 0.8 = 2,048,000 bytes; quantP 30, step limit 3.
    const Case cases[] = {
        {2048000, 0.95, 34}, {1900000, 0.97, 34},  // room above 90 %, under the target: 30 + 4
        {1800000, 0.95, 36}, {1000000, 0.50, 36},  // less room: 30 + 6
        {2048000, 0.99, 36}, {2048000, 1.10, 36},  // near or over the target
    };
    for (const Case& c : cases) {
        auto s = RateSlice(1920, 272, 12);
        s->bitrate = 20000;
        s->bufferSeconds = 0.8;
        s->frameType = s->prevFrameType = qvcodec::kFrameP;
        s->frameCount = 10;
        s->totalBits = std::llround(c.runOverTarget * 20000 * 1024 / 25 * 10);
        s->motionClass = 0;
        s->quant = s->quantP = 30;
        s->sizeP = 400000;
        s->sizeI = 50000;
        for (int& v : s->sizeHistory) v = 120000;  // the recent frames a little over the target
        s->bufferRoom = c.room;
        EXPECT_EQ(qvel5::RateControlChooseQuant(s.get()), c.quant) << c.room << " " << c.runOverTarget;
    }
}

}  // namespace

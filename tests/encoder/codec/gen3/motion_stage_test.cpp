/*
 * Runs the motion section coder on a textured picture shifted by (3, -2) and checks that its
 * output is repeatable, can be decoded and does not depend on threading. Most tests go through one
 * helper that builds a new slice, codes it and copies out the bytes, fields, luma prediction and
 * flags, so that results can be compared after the slice is gone. The decode test holds its own
 * slice instead, because it compensates a second time with the decoded field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/codec/common/motion_field.h"
#include "encoder/core/smp.h"
#include "tests/encoder/codec/gen3/motion_support.h"
#include "tests/support/scoped_task_pool.h"

namespace {

using namespace motiontest;

struct StageResult {
    int32_t size;
    std::vector<uint8_t> bytes;
    std::vector<MotionRecord> field, field16;
    std::vector<uint8_t> luma;
    int flags, mode;
};

// One inter slice through the motion stage from a fresh context.
StageResult RunStage(int level, int workers, int width = 256, int height = 96, bool lastRefIntra = false) {
    MotionSlice ms(width, height);
    CSlice* s = ms.s();
    ms.MovingPicture(3, -2);
    s->motionModeLevel = level;
    s->workerCount = workers;
    s->motionPenaltyBase = 10;
    s->lastRefIntra = lastRefIntra ? 1 : 0;
    s->forceMv32x32 = 1;  // exercise the clustering path whatever the rate
    StageResult r;
    r.bytes.assign(600000, 0);
    r.size = EncodeMotionSection(s, r.bytes.data());
    // An unusable size leaves bytes empty, but r.size keeps the returned value for the caller to
    // check.
    r.bytes.resize(static_cast<size_t>(r.size > 0 && r.size < 600000 ? r.size : 0));
    // One record per 8x8 cell: 256x96 gives 384, and field16 holds a quarter of that, 96.
    const int cells = width * height / 64;
    r.field.assign(s->motionField, s->motionField + cells);
    r.field16.assign(s->motionField16, s->motionField16 + cells / 4);
    r.luma.assign(ms.Pred(0), ms.Pred(0) + width * height);
    r.flags = s->motionFlags;
    r.mode = s->motionFieldMode;
    // EXPECT, because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(s->motionSectionSize, r.size);
    return r;
}

// Compares raw bytes, so every member counts; the size check comes first to keep memcmp inside
// both vectors.
bool SameRecords(const std::vector<MotionRecord>& a, const std::vector<MotionRecord>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(MotionRecord)) == 0;
}

TEST(MotionStage, RepeatedRunsAgreeForEveryJobSplit) {
    for (int workers : {1, 2, 4, 8}) {
        for (int level : {12}) {
            const StageResult a = RunStage(level, workers);
            const StageResult b = RunStage(level, workers);
            ASSERT_GT(a.size, 0);
            // Being under the 600000-byte buffer also means RunStage kept the bytes; two emptied
            // vectors would compare equal.
            ASSERT_LT(a.size, 510000);
            EXPECT_EQ(a.bytes, b.bytes) << workers << " " << level;
            EXPECT_TRUE(SameRecords(a.field, b.field)) << workers << " " << level;
            EXPECT_TRUE(SameRecords(a.field16, b.field16)) << workers << " " << level;
            EXPECT_EQ(a.luma, b.luma) << workers << " " << level;
        }
    }
}

TEST(MotionStage, CodedPartDecodesToTheCompensatedField) {
    for (int level : {0, 2, 9, 12}) {
        MotionSlice ms(256, 96);
        CSlice* s = ms.s();
        ms.MovingPicture(3, -2);
        s->motionModeLevel = level;
        s->motionPenaltyBase = 10;
        std::vector<uint8_t> bytes(600000);
        const int32_t size = EncodeMotionSection(s, bytes.data());
        ASSERT_GT(size, 0) << level;
        ASSERT_LT(size, 510000) << level;
        std::vector<MotionRecord> decoded(256 * 96 / 64 + 64);
        // The decoder has to consume exactly the bytes the encoder reported.
        ASSERT_EQ(qvcodec::DecodeMvField(bytes.data(), size, s->refreshMap, decoded.data(), 256, 96), size) << level;
        // The decoder's field predicts the same picture as the encoder's.
        for (int i = 0; i < 256 * 96 / 64; ++i) decoded[i].refresh = s->motionField[i].refresh;
        // Copied first, since the second compensation is read back from this same plane.
        std::vector<uint8_t> encoderLuma(ms.Pred(0), ms.Pred(0) + 256 * 96);
        // Rows count 8 lines each, so 96 lines are rows 0 to 12.
        MotionCompensateRows(s, decoded.data(), 0, 96 / 8);
        EXPECT_EQ(std::memcmp(encoderLuma.data(), ms.Pred(0), encoderLuma.size()), 0) << level;
        if (level == 0) {
            EXPECT_EQ(s->motionFlags, 0);
            for (int i = 0; i < 256 * 96 / 64; ++i) EXPECT_EQ(decoded[i].x0, 4096);
        }
    }
}

TEST(MotionStage, FirstInterFrameAfterIntraUsesOneReference) {
    const StageResult r = RunStage(12, 0, 256, 96, true);
    // 0x460 covers bits 5, 6 and 10.
    EXPECT_EQ(r.flags & 0x460, 0);
    for (const MotionRecord& m : r.field) {
        EXPECT_EQ(m.ref2, 0);
        EXPECT_FALSE(m.bi == 1 && m.ref2 == 1);
    }
}

// The jobs on real task-pool threads give what they give run one after the
// other: neighbours across job borders come from the copy taken before the
// pass, never from a job running beside. (Also the case to run under
// ThreadSanitizer.)
TEST(MotionStage, PoolThreadsGiveTheInlineResult) {
    // Pairs are (workers, level), the reverse of RunStage's argument order.
    std::vector<std::pair<int, int>> runs = {{4, 12}, {8, 12}, {2, 9}, {4, 2}};
    std::vector<StageResult> inlineResults;
    for (auto [workers, level] : runs) inlineResults.push_back(RunStage(level, workers));

    // Started only after the inline results are taken, and kept until the test ends.
    qvtest::ScopedTaskPool pool;
    // Without a running pool the comparisons below would prove nothing about threads.
    ASSERT_TRUE(SmpIsOn());
    for (size_t i = 0; i < runs.size(); ++i) {
        // Thread timing differs between runs, so each setting gets a second try.
        for (int repeat = 0; repeat < 2; ++repeat) {
            const StageResult r = RunStage(runs[i].second, runs[i].first);
            EXPECT_EQ(r.bytes, inlineResults[i].bytes) << runs[i].first << " " << runs[i].second;
            EXPECT_TRUE(SameRecords(r.field16, inlineResults[i].field16));
            EXPECT_TRUE(SameRecords(r.field, inlineResults[i].field));
            EXPECT_EQ(r.luma, inlineResults[i].luma);
        }
    }
}

}  // namespace

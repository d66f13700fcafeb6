/*
 * Steers a slice's rate control between frames: one path may turn a frame into a skip frame before
 * it is coded, the other sorts the motion just measured into a class and guards the rate state
 * around calm stretches. Both meet in sizeHistory: the drop test reads it and a restore overwrites
 * it along with the quantisers, so a restore also changes what the next drop test sees.
 */
#include "encoder/codec/common/slice_loop.h"

#include <algorithm>
#include <cmath>

#include "encoder/core/log.h"

namespace qvcodec {
namespace {

// Before coding a frame the rate drops look back at the four recent sizes,
// newest first, against these multiples of the frame budget.
constexpr double kRecentSizeDropFactors[4] = {1.4, 2.0, 3.0, 4.0};

double SafeFps(const SliceCore* s) { return s->fps > 0 ? s->fps : 1.0; }

// Nearly every macroblock matched well, the mean vector is under a sample
// and few motion blocks were coded.
bool IsLowMotion(const SliceCore* s) {
    const unsigned macroblocks = static_cast<unsigned>(s->width * s->height / 256);
    if (!(s->motionFlags & 1) || macroblocks == 0) return false;
    const int64_t wellMatched = s->motionStats[0];
    const uint64_t sumY = static_cast<uint64_t>(s->motionStats[4]), sumX = static_cast<uint64_t>(s->motionStats[3]);
    constexpr int kWellMatchedPercent = 90;
    // Both integer quotients must be 0, so each vector sum has to stay below the macroblock count.
    // At 1280x720 (3600 macroblocks) this takes more than 3240 well matched and at most 900 coded
    // motion blocks.
    return wellMatched * 100 > static_cast<int64_t>(macroblocks) * kWellMatchedPercent &&
           sumY / macroblocks + 1 + sumX / macroblocks < 2 && static_cast<unsigned>(s->mvBlocksCoded) <= macroblocks / 4;
}

void SaveRateState(SliceCore* s, int32_t* savedActivity, int32_t* savedMotionSize) {
    *savedMotionSize = s->motionSizeAverage;
    s->savedRate.quant = s->quant;
    s->savedRate.quantP = s->quantP;
    s->savedRate.sizeP = s->sizeP;
    s->savedRate.quantFloorP = s->quantFloorP;
    for (int i = 0; i < 4; ++i) s->savedRate.sizeHistory[i] = s->sizeHistory[i];
    *savedActivity = s->analysisLevel;
}

}  // namespace

void UpdateMotionClass(SliceCore* s, int staticBefore, int32_t* savedActivity, int32_t* savedMotionSize) {
    const bool low = IsLowMotion(s);
    int motionClass;
    // lowMotion still holds the previous result here, so class 1 needs two low results in a row;
    // it may be overwritten only after this choice.
    if (staticBefore && s->staticMotion) motionClass = 0;
    else if (s->lowMotion && low) motionClass = 1;
    else motionClass = (s->motionFlags & 1) ? 2 : 3;
    s->lowMotion = low ? 1 : 0;
    const int window = HalfSecondFrames(s);
    const int oldAverage = s->motionSizeAverage;
    // With a window of 15, an average of 1000 and 2500 new bytes give (14 * 1000 + 2500) / 15 =
    // 1100.
    s->motionSizeAverage = static_cast<int32_t>((static_cast<int64_t>(window - 1) * oldAverage + s->motionSize) / window);
    const int previous = s->motionClass;
    // Saves only on the step down from 2 or 3: a move between 0 and 1 must not replace the
    // snapshot with values that have already drifted.
    if (motionClass <= 1 && previous >= 2) SaveRateState(s, savedActivity, savedMotionSize);
    if (motionClass >= 2) {
        constexpr int kMotionBurstFactor = 4;
        if (previous <= 1) {
            s->analysisLevel = *savedActivity;
            s->motionSizeAverage = *savedMotionSize;
            RestoreRateState(s);
            if (s->eventSink) s->eventSink->SliceFastMotion(s->sliceIndex);
        } else if (s->motionSize > kMotionBurstFactor * oldAverage) {
            // The burst is judged against the average from before this frame entered it: at 500,
            // it takes more than 2000 bytes.
            RestoreRateState(s);
            if (s->eventSink) s->eventSink->SliceFastMotion(s->sliceIndex);
        }
    }
    s->motionClass = motionClass;
}

int HalfSecondFrames(const SliceCore* s) { return std::max(1, static_cast<int>(std::trunc(0.5 * s->fps))); }

long FrameBudget(const SliceCore* s) { return std::lround(s->bitrate * 128.0 / SafeFps(s)); }

int CheckDropBeforeEncode(SliceCore* s) {
    const long budget = FrameBudget(s);
    const int32_t* recent = s->sizeHistory;  // oldest first
    bool recentLarge = false;
    for (int age = 0; age < 4; ++age) recentLarge |= recent[3 - age] > kRecentSizeDropFactors[age] * budget;
    if (s->bufferRoom < budget && s->rateDrops && s->bufferSeconds == 0 && s->dropEnable && recentLarge) {
        s->frameType = kFrameS;
        LogPrint(3, AppTimeMs(), "QVEL", "DROP: Fr#%i Sl#%i Reason LN2789", s->frameCount, s->sliceIndex);
        return 1;
    }
    // This test stops dropping once skipRun reaches the frame rate, and it never drops frame 0.
    if (s->bufferRoom < 0 && s->skipRun < s->fps && s->frameCount != 0 && s->dropEnable) {
        s->frameType = kFrameS;
        LogPrint(3, AppTimeMs(), "QVEL", "DROP: Fr#%i Sl#%i Reason LN2794 (Buffer<0)", s->frameCount, s->sliceIndex);
        return 1;
    }
    return 0;
}

void RestoreRateState(SliceCore* s) {
    const SavedRate& r = s->savedRate;
    if (s->quant >= r.quant) return;
    s->quant = r.quant;
    s->quantP = r.quantP;
    s->sizeP = r.sizeP;
    s->quantFloorP = r.quantFloorP;
    for (int i = 0; i < 4; ++i) s->sizeHistory[i] = r.sizeHistory[i];
}

}  // namespace qvcodec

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

}  // namespace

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

#include "encoder/codec/common/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qvcodec {

namespace {

using i64 = int64_t;

}  // namespace

int RateControlStep(i64 target, i64 size) {
    if (target >= size) return static_cast<int>(std::lround(std::sqrt(static_cast<double>((target - size) / 100))));
    return -static_cast<int>(std::lround(std::sqrt(static_cast<double>((size - target) / 100))));
}

namespace {

int BufferWindowFrames(const SliceCore* s) {
    return static_cast<int>(std::min<long>(std::lround(s->fps * s->bufferSeconds - 1.5), 5));
}

void ShiftSizeHistory(SliceCore* s, int32_t size) {
    for (int i = 0; i < 3; ++i) s->sizeHistory[i] = s->sizeHistory[i + 1];
    s->sizeHistory[3] = size;
}

// The per-type figures both updates share.
void UpdateTypeFigures(SliceCore* s, bool full) {
    const int32_t size = s->frameSize;
    if (s->frameType == kFrameI) {
        s->sumQuantI += s->quant;
        s->sumSizeI += size;
        ++s->intraCount;
        s->quantI = s->quant;
        s->sizeI = size;
        if (full) {
            if (std::lround(s->fps) < s->framesSinceIntra) ++s->quantWindowIntra;
            if (s->interCount == 0) {
                s->quantP = s->quant;
                s->sizeP = size;
            }
        } else if (s->interCount != 0) {
            s->quantP = static_cast<int32_t>(std::lround(static_cast<double>(s->sumQuantP) / s->interCount));
            s->sizeP = static_cast<int32_t>(s->sumSizeP / s->interCount);
        }
    } else if (s->frameType == kFrameP || s->frameType == kFrameR) {
        const int k = BufferWindowFrames(s);
        if (s->interCount == 0 || k < 1) {
            s->quantP = s->quant;
            s->sizeP = size;
        } else {
            s->quantP = (s->quant + (k - 1) * s->quantP) / k;
            s->sizeP = static_cast<int32_t>(((k - 1) * static_cast<i64>(s->sizeP) + size) / k);
        }
        ++s->interCount;
        s->sumQuantP += s->quant;
        s->sumSizeP += size;
    }
}

}  // namespace

bool RateControlBeginFrame(SliceCore* s, int skip, int forceIntra, QuantChooser choose) {
    SliceClearAbort(s);
    s->resultSize = 0;
    s->packetCount = 0;
    const double b = s->bitrate * 128.0 * s->bufferSeconds;
    if (s->bufferRoom == kBufferRoomUnset) s->bufferRoom = static_cast<int32_t>(b * 0.5);
    if (s->bufferSeconds != 0 && static_cast<i64>(b) < s->bufferRoom) s->bufferRoom = static_cast<int32_t>(b);
    if (s->frameCount == 0) s->framesSinceIntra = s->gopLength + 1;
    if (skip) {
        s->frameType = kFrameS;
        return false;
    }
    if (s->frameCount != 0 && !forceIntra) {
        if (s->refreshActive) s->frameType = kFrameR;
        else s->frameType = s->framesSinceIntra >= s->gopLength ? kFrameI : kFrameP;
    } else {
        s->frameType = kFrameI;
    }
    if (s->singlePassMode) return false;
    choose(s);
    return true;
}

namespace {

// Recent frames are taken at 85 % of their rate, so that a stream running
// close to its target is not pushed coarser.
constexpr double kRecentRateShare = 0.85;
// The first I frame's guess from the picture size never goes past this.
constexpr i64 kFirstIntraQuantCap = 40;
// An I frame's quantiser moves by at most this per frame from the size step.
constexpr int kIntraStepLimit = 14;
// A frame of the same type as the one before stays within this of its
// type's quantiser.
constexpr i64 kSameTypeQuantSwing = 40;
// With the buffer below one frame's budget the long-run floor is raised to
// this.
constexpr int32_t kEmptyBufferMinQuant = 15;
// Under the rate-drop rules no quantiser reaches the top of the range.
constexpr i64 kDropRuleQuantTop = 299;

}  // namespace

RateFigures RateControlFigures(SliceCore* s) {
    RateFigures f;
    f.intra = s->frameType == kFrameI;
    f.bitrate = s->bitrate;
    f.fps = s->fps;
    f.recentSize =
        (static_cast<i64>(s->sizeHistory[0]) + s->sizeHistory[1] + s->sizeHistory[2] + s->sizeHistory[3]) / 4;
    f.recentRate = std::lround(static_cast<double>(std::lround(f.recentSize * 8 * f.fps / 1024)) * kRecentRateShare);
    f.frameBudget = std::lround(f.bitrate * 128 / f.fps);
    f.room = s->bufferRoom;
    const i64 buffer = s->bufferSeconds > 0 ? static_cast<i64>(f.bitrate * 128 * s->bufferSeconds) : f.room;
    f.bufferSize = buffer < 2 ? 1 : buffer;
    s->minQuant = s->frameCount != 0 ? static_cast<int32_t>(s->quantSum / static_cast<uint64_t>(s->quantWindowCount)) : 0;
    f.maxQuant = f.intra ? s->maxQuantI : s->maxQuantP;
    f.interRate = std::lround(s->sizeP * 8.0 * f.fps / 1024);
    return f;
}

i64 RateControlNoTarget(SliceCore* s, bool intra) {
    constexpr int32_t kFixedTarget = 1024;
    s->targetSize = kFixedTarget;
    if (s->quantI == -1) {
        s->quantP = s->quant;
        s->quantI = s->quant / 4;
    }
    return intra ? s->quantI : s->quantP;
}

namespace {

// The frame's target: its share of the rate, less while the recent rate is
// over the target, four shares for an I frame, never more than the room.
i64 FrameTarget(const SliceCore* s, const RateFigures& f) {
    i64 budget;
    if (f.bitrate < f.recentRate) {
        budget = static_cast<i64>((f.bitrate * 2 - f.recentRate) / f.fps * 128);
    } else {
        i64 bufferFrames = std::lround(f.fps * s->bufferSeconds);
        if (bufferFrames == 0) bufferFrames = 1;
        budget = std::min(f.frameBudget, f.bufferSize / bufferFrames);
        constexpr int kIntraBudgetShares = 4;
        if (f.intra && !s->refreshActive) budget *= kIntraBudgetShares;
    }
    return std::max<i64>(1, std::min(budget, f.room));
}

// I frames, and inter frames before any inter frame's size is known.
i64 IntraQuant(SliceCore* s, const RateFigures& f, i64 target) {
    i64 q = std::min<i64>(s->quant, s->maxQuantI);
    if (s->sizeI == 0) {
        // No I frame yet: a guess from the picture area against the rate.
        constexpr double kAreaScale = 7136870400.0;  // 84,480 squared
        const double area = static_cast<double>(s->width) * s->height;
        q = std::lround(((3000.0 / f.bitrate) * 7 / kAreaScale * area * area / 3) * s->bitDepth * 0.125);
        return std::min<i64>(q, kFirstIntraQuantCap);
    }
    int step = std::clamp(RateControlStep(target, s->sizeI), -kIntraStepLimit, kIntraStepLimit);
    if (f.bitrate < f.recentRate && step > 0) step = 0;
    if (f.recentRate - s->sizeI * 8LL / 1024 - f.bitrate > 0) {
        step = std::min(step, 0);
        s->quantI = std::min(s->quantI, s->minQuant);
    }
    q = s->quantI - step;
    const i64 half = s->quantI / 2;
    if (s->quantFloorI == 0) {
        if (half < q && s->sizeI < f.room) q = half;
    } else {
        q = std::max(q, half);
    }
    return q;
}

// P and R frames: a step from the size against the target, turned finer
// while the buffer has room and the recent rate is low.
i64 InterQuant(const SliceCore* s, const RateFigures& f, i64 target) {
    const i64 stepLimit = (s->quantP + 9) / 10;
    int step = std::clamp<int>(RateControlStep(target, s->sizeP), static_cast<int>(-2 * stepLimit), static_cast<int>(stepLimit));
    if (f.bitrate < f.recentRate && step > 0) step = 0;
    const i64 interRate = f.interRate;
    const i64 room = f.room, buffer = f.bufferSize;
    if (s->bufferSeconds != 0 && step < 1) {
        if (interRate < f.bitrate / 2 && f.frameBudget < room) step = 2;
        if (interRate * 3 < f.bitrate * 2 && f.frameBudget < room) step = 1;
        if (f.recentRate < f.bitrate && buffer / 4 < room) step = 1;
        else if (step < 0 && f.recentRate < f.bitrate) step = 0;
    }
    constexpr int kFineInterQuant = 11;
    if (s->frameCount != 0 && s->quantP - step < kFineInterQuant &&
        f.bitrate < std::lround(static_cast<double>(s->totalBits) * f.fps / s->frameCount / 1024))
        step = (step + 1) / 2;
    i64 q = s->quant - step;
    const i64 floor = s->minQuant;
    if (s->bufferSeconds != 0 && s->prevFrameType == s->frameType) {
        if (floor < q && interRate * 3 < f.bitrate * 2 && f.frameBudget < room) q = floor;
        if (floor < q && interRate < f.bitrate && buffer / 4 < room) q = (floor + q) / 2;
        if (floor < q && interRate < f.bitrate / 2) q = (floor + q) / 2;
    }
    if (s->bufferSeconds != 0 && f.frameBudget < room && s->sizeP < target) {
        if (floor < q - stepLimit) q -= stepLimit;
        if (f.recentRate * 10 < f.bitrate * 9 && buffer / 2 < room && s->quantP <= q) q -= 1;
    }
    constexpr i64 kFullBufferQuant = 10;
    if (q < kFullBufferQuant && f.bitrate * 8 < f.recentRate * 10 && room * 100 < buffer * 95) q = kFullBufferQuant;
    return q;
}

// An I frame stays at or below the mean of the two types, and above its floor.
i64 AdjustIntraQuant(SliceCore* s, i64 q) {
    const i64 mean = (static_cast<i64>(s->quantI) + s->quantP) / 2;
    if (mean < q && s->quantP > 1) q = mean;
    if (s->quantFloorIFrames != 0) {
        if (q <= s->quantFloorI) q = s->quantFloorI + 1;
        --s->quantFloorIFrames;
    }
    return q;
}

// With a buffer: smooth toward the inter average and go coarser as the
// buffer empties.
i64 BufferedInterQuant(const SliceCore* s, const RateFigures& f, i64 q) {
    const i64 average = s->quantP, floor = s->minQuant, room = f.room, buffer = f.bufferSize;
    if (s->oversize == 0 && s->motionClass > 1) q = average < q ? (3 * q + average) / 4 : (q + 3 * average) / 4;
    if (s->oversize == 1) {
        const i64 v = std::max(floor, average);
        q = v > q ? v : q + 1;
    }
    if (room < s->sizeI / 2 && room < buffer / 2) q = std::max(q, ((2 * static_cast<i64>(s->maxQuantP)) / 3 + floor) / 2);
    // A buffer that cannot take four inter frames or an I frame: at most 30 %
    // left takes quantiser 15, at most 20 % quantiser 20 (where the type's
    // bound allows); with room for them, a half-empty buffer still leaves the
    // finest quantisers.
    struct Floor { i64 quant; i64 roomPercent; };
    constexpr Floor kLowRoomFloors[2] = {{15, 30}, {20, 20}};
    constexpr i64 kHalfRoomFloor = 4;
    if (room < std::max<i64>(4LL * s->sizeP, s->sizeI)) {
        for (const Floor& fl : kLowRoomFloors)
            if (q < fl.quant && f.maxQuant >= fl.quant && room * 100 < buffer * fl.roomPercent) q = fl.quant;
    } else if (q < kHalfRoomFloor && room < buffer / 2 && f.maxQuant >= kHalfRoomFloor) {
        q = kHalfRoomFloor;
    }
    return q;
}

i64 AdjustInterQuant(SliceCore* s, const RateFigures& f, i64 q) {
    const i64 average = s->quantP;
    if (s->sizeP != 0 && s->bufferSeconds != 0) q = BufferedInterQuant(s, f, q);
    if (s->sizeP != 0 && s->bufferSeconds == 0) {
        if (f.recentRate * 10 < f.bitrate * 11 && average <= q) q -= 2;
        if (f.recentRate * 8 <= f.bitrate * 5 && average * 3 <= q * 4) q = average * 3 / 4;
        if (f.bitrate * 8 <= f.recentRate * 5 && q * 3 <= average * 4) q = average * 4 / 3;
    }
    if (f.bitrate * 11 <= f.recentRate * 10 && q <= average) q += 2;
    if (s->quantFloorPFrames != 0) {
        if (q <= s->quantFloorP) q = s->quantFloorP + 1;
        --s->quantFloorPFrames;
    }
    // The I floor only counts down between I frames.
    if (s->quantFloorIFrames != 0) --s->quantFloorIFrames;
    return q;
}

// Limits every type shares: short GOPs lean on the long-run average, a
// frame of the same type as the last moves boundedly, the level floor holds,
// and a nearly empty buffer raises the floor.
i64 CommonQuantLimits(SliceCore* s, const RateFigures& f, i64 q) {
    constexpr int kShortGop = 6;
    if (s->gopLength < kShortGop) q = (q + s->minQuant) >> 1;
    if (s->prevFrameType == s->frameType) {
        const i64 base = f.intra ? s->quantI : s->quantP;
        q = std::clamp(q, base - kSameTypeQuantSwing, base + kSameTypeQuantSwing);
    }
    q = std::max<i64>(q, 2LL * s->minQuantLevel);
    if (f.room < f.frameBudget) {
        s->minQuant = std::max(s->minQuant, kEmptyBufferMinQuant);
        q = std::max<i64>(q, s->minQuant);
    }
    return q;
}

// With drops on, a buffer that is emptying lifts the quantiser over the
// long-run floor in steps, before frames have to be dropped.
i64 DropRuleQuant(const SliceCore* s, const RateFigures& f, i64 q) {
    const i64 bufferFrames = std::min<long>(std::lround(s->bufferSeconds * f.fps - 1.5), 5);
    const i64 floor = s->minQuant, room = f.room, buffer = f.bufferSize;
    if ((room * 10 < buffer * 3 || room < bufferFrames * f.recentSize) && s->motionModeLevel < 3 && s->motionClass > 1)
        q = std::min<i64>(kDropRuleQuantTop, std::max(q, floor + 6));
    if ((2 * f.bitrate) / 3 < f.recentRate) {
        if (room * 10 < buffer * 5) q = std::max(q, (floor + 1) * 11 / 10);
        if (room * 10 < buffer * 4) q = std::max(q, (floor + 1) * 6 / 5);
        if (room * 10 < buffer * 3) q = std::max(q, (floor + 1) * 6 / 5);
        if (room * 10 < buffer * 2) q = std::max(q, (floor + 1) * 3 / 2);
        if (room * 10 < buffer) q = std::max(q, 2 * floor + 2);
    }
    return q;
}

i64 RatedQuant(SliceCore* s, const RateFigures& f) {
    const i64 target = FrameTarget(s, f);
    s->targetSize = static_cast<int32_t>(target);
    const bool fromIntraFigures = f.intra || s->sizeP == 0;
    i64 q = fromIntraFigures ? IntraQuant(s, f, target) : InterQuant(s, f, target);
    q = std::min<i64>(q, fromIntraFigures ? s->maxQuantI : s->maxQuantP);
    if (q < 1) q = 0;
    q = f.intra ? AdjustIntraQuant(s, q) : AdjustInterQuant(s, f, q);
    q = CommonQuantLimits(s, f, q);
    if (s->dropEnable) q = DropRuleQuant(s, f, q);
    return std::min(q, f.maxQuant);
}

}  // namespace

int RateControlChooseQuant(SliceCore* s) {
    if (s->frameType == kFrameS) return s->quant;
    const RateFigures f = RateControlFigures(s);
    i64 q = f.bitrate < 1 ? RateControlNoTarget(s, f.intra) : RatedQuant(s, f);
    if (q < 0) q = 0;
    if (f.intra) s->quantI = static_cast<int32_t>(q);
    else s->quantP = static_cast<int32_t>(q);
    s->quant = static_cast<int32_t>(q);
    return s->quant;
}

void RateControlUpdate(SliceCore* s) {
    const int32_t size = s->frameSize;
    UpdateTypeFigures(s, true);
    s->bufferRoom -= size;
    ++s->frameCount;
    s->totalBits += static_cast<i64>(size) * 8 + 16;
    const bool skipped = s->frameType == kFrameS;
    if (!skipped) {
        s->sumQuant += s->quant;
        s->quantSum += static_cast<uint64_t>(s->quant);
        ++s->quantWindowCount;
    }
    if ((s->quantWindowCount >= std::lround(s->fps * 10) || s->quantWindowIntra > 9) &&
        s->quantWindowCount >= s->gopLength) {
        const double avg = static_cast<double>(s->quantSum) / s->quantWindowCount;
        i64 n = s->quantWindowIntra != 0 ? s->quantWindowCount / s->quantWindowIntra : s->quantWindowCount;
        n = std::min<i64>({n, s->gopLength, std::lround(2 * s->fps)});
        if (n < 2) n = 2;
        s->quantWindowIntra = 0;
        s->quantWindowCount = static_cast<int32_t>(n / 2);
        s->quantSum = static_cast<uint64_t>(std::lround(static_cast<double>(n / 2) * avg));
    }
    if (!skipped) ShiftSizeHistory(s, size);
    s->prevFrameType = s->frameType;
    if (s->frameType == kFrameI) {
        s->framesSinceIntra = 1;
        s->skipRun = 0;
    } else {
        ++s->framesSinceIntra;
        s->skipRun = skipped ? s->skipRun + 1 : 0;
    }
}

void RateControlUpdateAverages(SliceCore* s) {
    UpdateTypeFigures(s, false);
    ShiftSizeHistory(s, s->frameSize);
}

}  // namespace qvcodec

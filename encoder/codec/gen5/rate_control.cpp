// Generation 5's quantiser choice per frame. The figures it reads (recent
// rate, frame share, buffer size, long-run average) and the rule without a
// target rate are those of the shared rate control; the I and P rules, the
// smoothing, the overflow hold and the drop raises are this generation's.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

namespace {

using i64 = int64_t;
using qvcodec::RateFigures;
using qvcodec::SliceCore;

// The first I frame's guess from the slice area never goes past this.
constexpr i64 kFirstIntraQuantCap = 40;
// An I frame's quantiser moves by at most this per frame from the size step.
constexpr int kIntraStepLimit = 14;
// A frame of the same type as the one before stays within this of its
// type's quantiser.
constexpr i64 kSameTypeQuantSwing = 40;
// The drop raise never reaches the top of the range.
constexpr i64 kDropRaiseTop = 299;
// The smaller P raise holds while the stream so far is under this share of
// its target (per cent): the start of a stream codes under it, and without
// the margin that deficit lets the frames after it run over the target.
constexpr i64 kSmallerRaiseRunPercent = 98;

i64 FrameBudget(const SliceCore* s, const RateFigures& f) {
    i64 b;
    if (f.bitrate < f.recentRate) {
        b = static_cast<i64>((f.bitrate * 2 - f.recentRate) / f.fps * 128);
    } else {
        const i64 frames = std::max<i64>(1, std::lround(f.fps * s->bufferSeconds));
        b = std::min(f.bufferSize / frames, f.frameBudget);
        if (f.intra && !s->refreshActive) b *= 4;
    }
    return std::max<i64>(1, std::min(b, f.room));
}

i64 IntraRule(SliceCore* s, const RateFigures& f, i64 budget) {
    i64 q = std::min<i64>(s->quant, s->maxQuantI);
    if (s->sizeI == 0) {
        // No I frame yet: a guess from the slice area against the rate.
        const double area = static_cast<double>(s->width) * s->height;
        const double guess = (3000.0 / static_cast<double>(f.bitrate)) * 7 / 7136870400.0 * (area * area) / 3 *
                             s->bitDepth * 0.125;
        q = std::min<i64>(std::lround(guess), kFirstIntraQuantCap);
    } else {
        int d = std::clamp(qvcodec::RateControlStep(budget, s->sizeI), -kIntraStepLimit, kIntraStepLimit);
        if (d > 0 && f.bitrate < f.recentRate) d = 0;
        if (f.recentRate - static_cast<i64>(s->sizeI) * 8 / 1024 > f.bitrate) {
            d = std::min(d, 0);
            s->quantI = std::min(s->quantI, s->minQuant);
        }
        q = s->quantI - d;
        const i64 half = s->quantI / 2;
        if (s->quantFloorI == 0) {
            if (half < q && s->sizeI < f.room) q = half;
        } else if (q < half) {
            q = half;
        }
    }
    return std::min<i64>(q, s->maxQuantI);
}

// The recent frames' whole rate (the shared figures keep 85 % of it).
i64 FullRecentRate(const RateFigures& f) { return std::lround(f.recentSize * 8 * f.fps / 1024); }

// The stream's coded rate so far, over all of this slice's frames.
i64 RunRate(const SliceCore* s, const RateFigures& f) {
    return std::lround(static_cast<double>(s->totalBits) * f.fps / s->frameCount / 1024);
}

// How far one frame over its budget may raise the P quantiser. Twice the
// step limit, while a frame under its budget lowers it by one step limit:
// on content whose frames swing around the budget the quantiser then
// settles coarser than the rate needs. So while the buffer is nearly full
// and the stream so far is under its target, the raise is one and a half
// step limits; once the stream comes near its target the full raise holds
// it there, so a coder near its target does not overshoot into the send
// queue.
i64 CoarserStepLimit(const SliceCore* s, const RateFigures& f, i64 t10) {
    const bool roomy = f.room * 10 > f.bufferSize * 9;
    const bool under = s->frameCount > 0 && RunRate(s, f) * 100 < f.bitrate * kSmallerRaiseRunPercent;
    return roomy && under ? t10 + t10 / 2 : 2 * t10;
}

i64 InterRule(const SliceCore* s, const RateFigures& f, i64 budget, i64 q0) {
    const i64 t10 = (s->quantP + 9) / 10;
    i64 d = std::clamp<i64>(qvcodec::RateControlStep(budget, s->sizeP), -CoarserStepLimit(s, f, t10), t10);
    if (d > 0 && f.bitrate < f.recentRate) d = 0;
    const i64 room = f.room, buffer = f.bufferSize, average = s->minQuant;
    if (s->bufferSeconds != 0 && d < 1) {
        if (f.interRate * 3 < f.bitrate * 2 && f.frameBudget < room) d = 1;
        const bool under = FullRecentRate(f) < f.bitrate;
        if (under && buffer / 4 < room) d = 1;
        else if (d < 0 && under) d = 0;
    }
    if (s->frameCount > 0 && s->quantP - d < 11 && RunRate(s, f) > f.bitrate) d = (d + 1) / 2;
    i64 t = q0 - d;
    if (s->bufferSeconds != 0 && s->prevFrameType == s->frameType && average < t &&
        f.interRate * 3 < f.bitrate * 2 && f.frameBudget < room && budget < room && buffer / 4 < room)
        t = (average + t) / 2;
    if (s->bufferSeconds != 0 && f.frameBudget < room && s->sizeP < budget) {
        const i64 u = q0 - t10;
        if (average < u && u <= t) t = u;
        if (f.recentRate * 10 < f.bitrate * 9 && buffer / 2 < room && s->quantP < q0 && q0 - 1 <= t) t = q0 - 1;
    }
    if (t < 10 && f.bitrate * 8 < f.recentRate * 10 && room * 100 < buffer * 95) t = 10;
    return std::min<i64>(t, s->maxQuantP);
}

// With a buffer model: smooth toward the P average, hold after an
// overshoot, and go coarser as the buffer empties.
i64 BufferedInterSmoothing(const SliceCore* s, const RateFigures& f, i64 q, i64 q0) {
    const i64 room = f.room, buffer = f.bufferSize;
    if (s->oversize == 0 && s->motionClass > 1)
        q = (s->quantP < q ? s->quantP + 3 * q : 3 * s->quantP + q) / 4;
    if (s->oversize == 1 && q < q0) {
        q = (q + 3 * q0) / 4;
        if (q < q0) q = q0 + 1;
    }
    if (room < s->sizeI / 2 && room < buffer / 2)
        q = std::max(q, ((static_cast<i64>(s->maxQuantP) * 2) / 3 + s->minQuant) / 2);
    if (room < std::max<i64>(4LL * s->sizeP, s->sizeI)) {
        if (q < 15 && f.maxQuant > 14 && room * 100 < buffer * 30) q = 15;
        if (q < 20 && f.maxQuant >= 20 && room * 100 < buffer * 20) q = 20;
    } else if (q <= 3 && room < buffer / 2 && f.maxQuant >= 4) {
        q = 4;
    }
    return q;
}

i64 InterSmoothing(SliceCore* s, const RateFigures& f, i64 q, i64 q0) {
    if (s->sizeP > 0 && s->bufferSeconds != 0) q = BufferedInterSmoothing(s, f, q, q0);
    if (s->sizeP > 0 && s->bufferSeconds == 0) {
        if (f.recentRate * 10 < f.bitrate * 11 && s->quantP <= q) q -= 2;
        if (f.recentRate * 8 <= f.bitrate * 5 && s->quantP * 3LL <= q * 4) q = s->quantP * 3 / 4;
        if (f.bitrate * 8 <= f.recentRate * 5 && q * 3 <= s->quantP * 4LL) q = s->quantP * 4 / 3;
    }
    if (f.bitrate * 11 <= f.recentRate * 10 && q <= s->quantP) q += 2;
    // After an overflow the quantiser stays above the one that overflowed
    // for a few frames.
    if (s->quantFloorPFrames != 0) {
        if (q <= s->quantFloorP) q = s->quantFloorP + 1;
        --s->quantFloorPFrames;
    }
    return q;
}

// With drops on, a buffer that is emptying raises the quantiser over the
// long-run average in steps before frames have to be dropped.
i64 DropRaise(const SliceCore* s, const RateFigures& f, i64 q) {
    const i64 h = std::min<i64>(std::lround(f.fps * s->bufferSeconds - 1.5), 5);
    const i64 room = f.room, buffer = f.bufferSize, average = s->minQuant;
    if ((room * 10 < buffer * 3 || room < h * f.recentSize) && s->motionModeLevel < 3 && s->motionClass > 1)
        q = std::min(std::max(q, average + 6), kDropRaiseTop);
    if ((f.bitrate * 2) / 3 < f.recentRate) {
        if (room * 10 < buffer * 5) q = std::max(q, (average + 1) * 11 / 10);
        if (room * 10 < buffer * 4) q = std::max(q, 6 * (average + 1) / 5);
        if (room * 10 < buffer * 3) q = std::max(q, 6 * (average + 1) / 5);
        if (room * 10 < buffer * 2) q = std::max(q, 3 * (average + 1) / 2);
        if (room * 10 < buffer) q = std::max(q, 2 * average + 2);
    }
    return q;
}

i64 RatedQuant(SliceCore* s, const RateFigures& f) {
    const i64 q0 = s->quant;
    const i64 budget = FrameBudget(s, f);
    s->targetSize = static_cast<int32_t>(budget);
    i64 q = f.intra || s->sizeP == 0 ? IntraRule(s, f, budget) : InterRule(s, f, budget, q0);
    if (q < 1) q = 0;
    if (f.intra) {
        const i64 mean = (static_cast<i64>(s->quantI) + s->quantP) / 2;
        if (mean < q && s->quantP > 1) q = mean;
    } else {
        q = InterSmoothing(s, f, q, q0);
    }
    if (s->gopLength < 6) q = (q + s->minQuant) >> 1;
    if (s->prevFrameType == s->frameType) {
        const i64 base = f.intra ? s->quantI : s->quantP;
        q = std::clamp(q, base - kSameTypeQuantSwing, base + kSameTypeQuantSwing);
    }
    q = std::max<i64>(q, 2LL * s->minQuantLevel);
    if (s->dropEnable) q = DropRaise(s, f, q);
    return std::min(q, f.maxQuant);
}

}  // namespace

int RateControlChooseQuant(SliceCore* s) {
    if (s->frameType == qvcodec::kFrameS) return s->quant;
    const RateFigures f = qvcodec::RateControlFigures(s);
    i64 q = f.bitrate < 1 ? qvcodec::RateControlNoTarget(s, f.intra) : RatedQuant(s, f);
    if (q < 0) q = 0;
    s->quant = static_cast<int32_t>(q);
    return s->quant;
}

}  // namespace qvel5

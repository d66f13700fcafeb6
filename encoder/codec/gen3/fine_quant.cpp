#include "encoder/codec/gen3/fine_quant.h"

#include <algorithm>
#include <cmath>

#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

using qvcodec::kFrameP;
using qvcodec::kFrameR;

namespace {

// Each frame moves the quantiser by this power of the smoothed size ratio:
// about a third of the way, since a P frame's size goes roughly with the
// inverse of its quantiser and a frame's error echoes in the next ones.
constexpr double kGain = 0.3;
// And by at most a tenth either way.
constexpr double kMostStep = 1.1;
// After a dropped, overflowing frame the quantiser grows by a quarter.
constexpr double kOverflowStep = 1.25;
// Weight of the newest frame in the smoothed ratio.
constexpr double kRatioWeight = 0.25;
// One frame's size over target counts at most this far either way, so a
// frame against a wild target cannot hold the smoothed ratio for dozens of
// frames.
constexpr double kMostRatio = 8.0;
// The I frames' excess is paid back over this time.
constexpr double kExcessSeconds = 1.0;
// A P or R frame is judged against at least this share of its target, so a
// run of I frames cannot ask the next frames for nothing.
constexpr double kLeastJudgedTarget = 0.25;

bool IsInter(int frameType) { return frameType == kFrameP || frameType == kFrameR; }

bool Active(const CSlice* s) {
    return IsInter(s->frameType) && s->bitrate >= 1 && !s->singlePassMode && s->bufferSeconds > 0 &&
           s->targetSize >= 1;
}

// Less than half of the buffer left: the rate control's coarser choice holds.
bool BufferFilling(const CSlice* s) {
    const double buffer = static_cast<double>(s->bitrate) * 128.0 * s->bufferSeconds;
    return s->bufferRoom <= buffer / 2;
}

}  // namespace

void FloorFrameTarget(CSlice* s) {
    if (s->frameType == qvcodec::kFrameS || s->bitrate < 1 || s->bufferSeconds <= 0 || s->fps <= 0 ||
        BufferFilling(s))
        return;
    const int64_t halfShare = std::lround(s->bitrate * 128.0 / s->fps / 2);
    const int64_t floor = std::min<int64_t>(halfShare, s->bufferRoom);
    if (s->targetSize < floor) s->targetSize = static_cast<int32_t>(floor);
}

void FineQuantChoose(CSlice* s) {
    FineQuant& f = s->fineQuant;
    f.offset = 0;
    f.frameType = s->frameType;
    f.droppedOverflowing = 0;
    f.planned = 0;
    if (!Active(s)) return;
    const double chosen = 16.0 * s->quant;
    if (f.q16 <= 0 || f.meanRatio <= 0) {
        f.q16 = chosen;
        return;
    }
    double q = f.q16 * std::clamp(std::pow(f.meanRatio, kGain), 1.0 / kMostStep, kMostStep);
    if (BufferFilling(s)) q = std::max(q, chosen);
    // The floor is the quantiser that overflowed: the frames it holds for
    // stay above it, as the rate control's own floor does.
    if (s->quantFloorPFrames != 0) q = std::max(q, 16.0 * (s->quantFloorP + 1));
    const double floor = 16.0 * 2 * s->minQuantLevel, top = 16.0 * s->maxQuantP;
    q = std::clamp(q, floor, std::max(floor, top));
    f.q16 = q;
    const int q16 = static_cast<int>(std::lround(q));
    s->quant = (q16 + 8) >> 4;
    s->quantP = s->quant;
    f.offset = q16 - 16 * s->quant;
    f.planned = 1;
}

bool FineQuantPlanned(const CSlice* s) {
    return s->fineQuant.planned != 0 && s->fineQuant.frameType == s->frameType;
}

int32_t FineQuantOfRound(const CSlice* s, int L) {
    const FineQuant& f = s->fineQuant;
    const int offset = L == s->quant && f.frameType == s->frameType ? f.offset : 0;
    return std::max(0, 16 * L + offset);
}

void FineQuantOverflowDrop(CSlice* s) { s->fineQuant.droppedOverflowing = 1; }

namespace {

// Every frame's end, coded or not: an I frame adds what it took past a
// frame's share of the rate, every frame lets a window's share of it go.
void RecordIntraExcess(CSlice* s) {
    FineQuant& f = s->fineQuant;
    if (s->bitrate < 1 || s->fps <= 0) {
        f.intraExcess = 0;
        return;
    }
    const double share = s->bitrate * 128.0 / s->fps;
    const double excess = s->frameType == qvcodec::kFrameI ? std::max(0.0, s->frameSize - share) : 0.0;
    const double window = std::max(1.0, kExcessSeconds * s->fps);
    f.intraExcess += (excess - f.intraExcess) / window;
}

}  // namespace

void FineQuantRecord(CSlice* s) {
    FineQuant& f = s->fineQuant;
    RecordIntraExcess(s);
    // A frame the loop dropped after overflowing in its own rounds (they ran
    // out, or its sections passed what they can carry) was planned too
    // fine: the controller starts coarser, past the quantiser that
    // overflowed. A frame the driver stopped, or dropped before coding,
    // says nothing of the quantiser.
    const bool droppedOverflowing = s->frameType == qvcodec::kFrameS && f.droppedOverflowing != 0;
    if (droppedOverflowing && f.q16 > 0) {
        f.q16 = std::max(f.q16 * kOverflowStep, 16.0 * (s->quant + 1));
        return;
    }
    if (!Active(s) || s->frameSize <= kFrameHeaderBytes) return;
    const double judged = std::max(kLeastJudgedTarget * s->targetSize, s->targetSize - f.intraExcess);
    const double ratio = std::clamp(static_cast<double>(s->frameSize) / judged, 1.0 / kMostRatio, kMostRatio);
    f.meanRatio = f.meanRatio > 0 ? f.meanRatio + kRatioWeight * (ratio - f.meanRatio) : ratio;
    // A frame the loop had to code coarser than planned (an overflow, the
    // largest quantiser) moves the controller there.
    // A raise that only kept the sections inside their coders leaves the
    // controller where it was: the frame's size already tells it.
    const SectionFit& fit = s->sectionFit;
    const bool onlyFitted = fit.plannedQ16 != 0 && s->quant <= fit.fitQuant;
    const double coded = onlyFitted ? fit.plannedQ16 : 16.0 * s->quant + (s->maxQuantRound ? 0 : f.offset);
    if (coded > f.q16) f.q16 = coded;
}

}  // namespace qvel3

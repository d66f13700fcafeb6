#include "encoder/codec/gen3/section_fit.h"

#include <algorithm>
#include <cmath>

#include "encoder/codec/common/ac_block_coder.h"
#include "encoder/codec/common/slice_core.h"
#include "encoder/codec/gen3/ac_coding.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

using qvcodec::kFrameI;

namespace {

// A forecast may take this share of a section's capacity: a section's
// bytes per unit of cost move by about a tenth from frame to frame.
constexpr double kFitShare = 0.8;
// Bytes per unit of cost before a slice has coded a section of the kind;
// above what coded sections show, so the first frames err coarse.
constexpr double kFirstBytesPerCost = 0.2;
// Learnt figures rise to a section that cost more at once and fall back by
// this share of the difference.
constexpr double kFallBack = 0.25;
// Sections with fewer bytes tell too little of the cost.
constexpr int kSmallestLearntSection = 1024;
// Sampled requantisations a round's fit may try, and whole ones after the
// first at its choice.
constexpr int kMostFitPasses = 4;
constexpr int kMostWholeRaises = 2;
// The sample: every fourth macroblock row.
constexpr int kSampleRowStep = 4;
// A sample of the round's pass this far over the goal stands for the
// whole pass; closer, the whole pass decides.
constexpr double kSurelyOver = 1.1;
// How fast a section's cost falls with the quantiser (the power of its
// ratio), taken for the first raise.
constexpr double kFirstSlope = 1.5;
// Between a quantiser that overflows and one that fits, the fit aims its
// forecast at this share of the goal, and stops once one fits above the
// second share.
constexpr double kAimedShare = 0.95;
constexpr double kCloseEnough = 0.85;
// The fit's least step, in sixteenths of a quantiser.
constexpr int kLeastStep = 4;
// Below this quantiser every macroblock takes the finest level, so a raise
// starts from it.
constexpr int kLowestAdaptiveQuant = 3;

int Kind(const CSlice* s) { return s->frameType == kFrameI ? 0 : 1; }

}  // namespace

namespace {

// A sample's cost scaled to the whole slice.
int64_t ScaledCost(const CSlice* s, int64_t cost, int rowStep) {
    const int mbRows = std::max(1, SliceBlockPlanes(s).mbRows);
    const int sampled = (mbRows + rowStep - 1) / rowStep;
    return cost * mbRows / sampled;
}

}  // namespace

int64_t RequantizedAcCost(CSlice* s, int component, int rowStep) {
    SectionFit& f = s->sectionFit;
    rowStep = std::max(1, rowStep);
    if (f.levelCostRowStep != rowStep) return AcSectionCost(s, component, rowStep);
    const int64_t cost = ScaledCost(s, f.levelCost[component], rowStep);
    if (component == 2) f.levelCostRowStep = 0;
    return cost;
}

// Every AC position counts, not only those the section's plan keeps: the
// plan leaves out only positions where no block of the slice has a level.
int64_t AcSectionCost(const CSlice* s, int component, int rowStep) {
    const BlockPlanes g = SliceBlockPlanes(s);
    const BlockInfo* rec = s->planeBlockInfo[component];
    const int16_t* coeff = s->encCoefficients[component];
    const bool intra = s->frameType == kFrameI;
    const int cols = g.cols[component], rows = g.rows[component];
    const int mbRows = std::max(1, g.mbRows);
    rowStep = std::max(1, rowStep);
    const BlockMeasureKernel levelCost = Kernel(codec::AcLevelCost);
    int64_t cost = 0;
    for (int y = 0; y < rows; ++y) {
        if ((y * mbRows / rows) % rowStep != 0) continue;
        for (int x = 0; x < cols; ++x) {
            const int b = y * cols + x;
            if (BlockHasCodedAc(rec[b].flags, intra)) cost += levelCost(coeff + 64 * b);
        }
    }
    return ScaledCost(s, cost, rowStep);
}

double AcSectionForecast(const CSlice* s, int component, int64_t cost) {
    const double learnt = s->sectionFit.bytesPerCost[Kind(s)][component];
    return static_cast<double>(cost) * (learnt > 0 ? learnt : kFirstBytesPerCost);
}

void SectionFitBeginFrame(CSlice* s) {
    s->sectionFit.plannedQ16 = 0;
    s->sectionFit.fitQuant = 0;
    s->sectionFit.spread = 0;
}

namespace {

// Where the round's first pass may be a sample: a frame without refreshed
// macroblocks (a refreshed block turns intra at the first pass over it,
// from that pass's level), below the largest quantiser and not at the
// overflow rounds' largest quantiser, each of which the fit leaves as the
// round's whole pass set it.
bool SampleFirst(const CSlice* s, int planned, int top) {
    if (s->frameType == qvcodec::kFrameR || planned >= top) return false;
    return !MaxQuantRoundDue(s);
}

}  // namespace

void RequantizeRoundToSections(CSlice* s) {
    SectionFit& f = s->sectionFit;
    const double goal = kFitShare * kAcBufferBytes;
    const int top = 16 * (s->frameType == kFrameI ? s->maxQuantI : s->maxQuantP);
    auto worst = [&](int rowStep) {
        double w = 0;
        for (int c = 0; c < 3; ++c) {
            f.cost[c] = RequantizedAcCost(s, c, rowStep);
            w = std::max(w, AcSectionForecast(s, c, f.cost[c]) / goal);
        }
        return w;
    };
    const int planned = FineQuantOfRound(s, s->quant);
    // The round's pass at the planned quantiser, or where a sample of it
    // already passes the goal clearly, only that sample: at high rates
    // most frames are fitted (the planned quantiser stays where the
    // frames' sizes keep the rate, and a frame's cost at one quantiser
    // varies severalfold), and that whole pass was then thrown away. A
    // sample that fits, or nearly, is completed into the whole pass as it
    // would have been.
    double overWorst = 0;
    bool sampleOver = false;
    SampledRows first;
    if (SampleFirst(s, planned, top)) {
        RequantizeSliceRows(s, kSampleRowStep);
        if (qvcodec::SliceAbortFlagged(s)) return;
        first = SampledRowsOf(s, kSampleRowStep);
        if (first.rowStep != 0) {
            overWorst = worst(kSampleRowStep);
            sampleOver = overWorst > kSurelyOver;
        }
    }
    if (!sampleOver) {
        if (first.rowStep != 0) RequantizeSliceAfterSample(s, first);
        else RequantizeSlice(s);
        overWorst = worst(1);
    }
    if (qvcodec::SliceAbortFlagged(s)) return;
    if (overWorst <= 1 || s->maxQuantRound || planned >= top) return;
    // The macroblock levels come from the quantiser in sixteenths, as the
    // fine quantiser's do, and their rounding is spread: most macroblocks
    // of a picture cross to the next level at once, so without it a
    // section's cost stays put over several quantisers and then falls
    // fourfold.
    // The whole pass at the quantiser the last sampled pass tried (the
    // search's choice, as it ends on a pass that fits) leaves the sampled
    // rows as they are. Refreshed blocks must have been rebuilt before
    // that pass, as the round's whole pass rebuilds them all: a frame with
    // them always had that pass.
    SampledRows sampled;
    int sampledQ16 = 0;
    auto requantize = [&](int q16, int rowStep) {
        s->quant = (q16 + 8) >> 4;
        s->fineQuant.offset = q16 - 16 * s->quant;
        s->fineQuant.frameType = s->frameType;
        f.spread = 1;
        for (int32_t& r : s->roundQuants) r = s->quant;
        if (rowStep == 1 && sampled.rowStep != 0 && sampledQ16 == q16) {
            RequantizeSliceAfterSample(s, sampled);
        } else {
            RequantizeSliceRows(s, rowStep);
        }
        sampled = rowStep > 1 ? SampledRowsOf(s, rowStep) : SampledRows{};
        sampledQ16 = q16;
        return worst(rowStep);
    };
    // The search tries quantisers on a sample of the macroblock rows. It
    // keeps the coarsest quantiser known to overflow and the finest known
    // to fit (0 while none is known), each with its forecast over the
    // goal, and aims near the goal rather than anywhere under it: a frame
    // fitted far under its target drags the rate down.
    int over = planned, fits = 0;
    double fitsWorst = 0;
    f.plannedQ16 = planned;
    for (int pass = 0; pass < kMostFitPasses; ++pass) {
        const double from = std::max(over, 16 * kLowestAdaptiveQuant);
        double aim;
        if (fits == 0) {
            aim = from * std::pow(overWorst, 1.0 / kFirstSlope);
        } else {
            if (fitsWorst >= kCloseEnough || fits - over <= kLeastStep) break;
            // Between the two, where the log-log line through them meets
            // the aimed share.
            const double t = std::log(overWorst / kAimedShare) / std::log(overWorst / fitsWorst);
            aim = from * std::pow(fits / from, std::clamp(t, 0.0, 1.0));
        }
        int next = std::max(over + kLeastStep, static_cast<int>(std::ceil(aim)));
        if (fits != 0) next = std::min(next, fits - kLeastStep);
        next = std::min(next, top);
        const double w = requantize(next, kSampleRowStep);
        if (w <= 1) {
            fits = next;
            fitsWorst = w;
        } else {
            over = next;
            overWorst = w;
            if (next >= top) break;
        }
    }
    // The whole slice at the choice; where the sample misjudged it, raised
    // as if the sections fell no faster than the quantiser grows.
    int chosen = fits != 0 ? fits : over;
    double w = requantize(chosen, 1);
    for (int raise = 0; w > 1 && raise < kMostWholeRaises && chosen < top; ++raise) {
        chosen = std::min(top, std::max(chosen + kLeastStep, static_cast<int>(std::ceil(std::max(chosen, 16 * kLowestAdaptiveQuant) * w))));
        w = requantize(chosen, 1);
    }
    f.fitQuant = s->quant;
}

void SectionFitLearn(CSlice* s) {
    SectionFit& f = s->sectionFit;
    for (int c = 0; c < 3; ++c) {
        const int32_t bytes = s->acSizes[c];
        if (f.cost[c] <= 0 || bytes < kSmallestLearntSection || bytes > kAcBufferBytes) continue;
        const double seen = static_cast<double>(bytes) / static_cast<double>(f.cost[c]);
        double& learnt = f.bytesPerCost[Kind(s)][c];
        learnt = learnt <= 0 || seen > learnt ? seen : learnt + kFallBack * (seen - learnt);
    }
}

}  // namespace qvel3

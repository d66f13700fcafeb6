#include "encoder/codec/gen3/encode_slice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/common/slice_loop.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/denoise.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/motion_share.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/residual.h"
#include "encoder/codec/gen3/transform_stage.h"
#include "encoder/core/log.h"

namespace qvel3 {

using qvcodec::kFrameI;
using qvcodec::kFrameP;
using qvcodec::kFrameR;
using qvcodec::kFrameS;

namespace {

// Rounds a frame may take at most, whatever the driver asks.
constexpr int kRoundCap = 16;
// Above this a slice counts as overflowing even with room in the buffer:
// what is left under the compressed-frame limit must carry the largest
// residual rounds' growth.
constexpr int32_t kOverflowMark = 458999;
// A coded frame this many budgets large is dropped outright.
constexpr int kDropBudgets = 12;
// The mean of the recent sizes and this frame may not pass 1.2 budgets.
constexpr double kDropMeanBudgets = 1.2;
// A quality step down is tried only while the frame is below 80 % of its
// target.
constexpr int kStepDownTargetPercent = 80;
// Quantisers up to 20 step by one, coarser ones by a tenth.
constexpr int kFineQuantSteps = 20;
// Below this quantiser there is nothing to step down to, and the overflow
// raise starts from it.
constexpr int kLowestRaisedQuant = 3;
// The overflow bound never exceeds the quantiser range.
constexpr int kQuantRangeTop = 300;
// Overflowing rounds at the bound before an I frame or a drop is considered.
constexpr int kOverflowsBeforeSwitch = 3;
// A requantise request above this quantiser that moves it by less than the
// step changes the frame too little to be worth a round.
constexpr int kCoarseQuant = 100;
constexpr int kCoarseQuantStep = 16;
// A round's mask must reach past the DC for a finer round to differ.
constexpr int kMaskExtentPastDc = 2;

double SafeFps(const CSlice* s) { return s->fps > 0 ? s->fps : 1.0; }

// Rules 7 and 8 of the overflow test: the frame against its own target and
// the recent sizes, when there is no rate buffer to absorb it.
bool OverflowsWithoutBuffer(const CSlice* s, int64_t size, int64_t recentMean) {
    const int64_t target = s->targetSize;
    const double fps = SafeFps(s);
    if (s->frameType != kFrameI) {
        const long rateWithFrame =
            std::lround((static_cast<double>(s->totalBits) + 8.0 * size) * s->fps / (s->frameCount + 1) / 1024.0);
        constexpr int kHighQualityQuant = 40;
        if (s->quant < kHighQualityQuant && rateWithFrame > s->bitrate && size > 2 * target) return true;
        const int64_t recentExcess = target < recentMean ? std::lround((recentMean - target) * 1.5) : 0;
        if (size > 3 * target - recentExcess) return true;
        if (size > std::lround(target * fps / 3)) return true;
        if (s->bufferRoom - size < -4 * target) return true;
    } else {
        if (size > (target < recentMean ? 5 * target - recentMean : 4 * target)) return true;
        if (size > 6 * target) return true;
    }
    return s->bufferRoom - size < -8 * target;
}

}  // namespace


int IsSliceOverflow(const CSlice* s, int64_t size) {
    // A frame travels in at most kMaxPackets packets, each carrying its size
    // less the headers.
    if (s->packetSize != 0 && size >= static_cast<int64_t>(s->packetSize - kPacketOverhead) * kMaxPackets)
        return 1;
    if (size > kOverflowMark) return 1;
    if (size >= s->bufferRoom) return 1;
    const int64_t room = s->bufferRoom;
    if (s->frameType == kFrameI ? size * 4 >= room * 3 : size * 3 >= room * 2) return 1;
    constexpr int kSmallestJudgedSize = 16;
    if (s->bitrate == 0 || s->rateDrops == 0 || size < kSmallestJudgedSize) return 0;
    const int64_t target = s->targetSize;
    const int64_t highMark =
        s->gopLength < 6 ? target * 11 / 10 : (s->frameType == kFrameI ? 6 * target : target * 7 / 2);
    if (size > highMark) return 1;
    int64_t recentMean;
    if (s->frameCount != 0) {
        int64_t sum = 0;
        for (int32_t v : s->sizeHistory) sum += v;
        recentMean = (sum + 3 * size) / 7;  // this frame weighs three of the four recent ones
    } else {
        recentMean = size / 3;
    }
    if (highMark * 25 / 10 < recentMean) return 1;
    if (s->bufferSeconds != 0) return 0;
    return OverflowsWithoutBuffer(s, size, recentMean) ? 1 : 0;
}


namespace {

// Rule 1 of the budget check: with rate drops and no buffer, a frame far
// over budget, or one that lifts the recent mean too high, is dropped.
bool DropsOverBudget(CSlice* s, long budget) {
    const int32_t size = s->frameSize;
    if (s->frameCount == 0 || 4.0 * s->skipRun >= 3.0 * s->fps || !s->rateDrops || s->bufferSeconds != 0 ||
        !s->dropEnable)
        return false;
    if (size > kDropBudgets * budget) {
        s->frameType = kFrameS;
        LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2834", s->sliceIndex);
        return true;
    }
    int64_t sum = size;
    for (int32_t v : s->sizeHistory) sum += v;
    constexpr int kShortSkipRun = 3;
    if (s->skipRun < kShortSkipRun && sum / 5 > kDropMeanBudgets * budget) {
        s->frameType = kFrameS;
        LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2843", s->sliceIndex);
        return true;
    }
    return false;
}

// Rule 2: a frame well under its target may take a finer quantiser, unless
// the rounds or the buffer are nearly used up.
RecodeVerdict StepQualityDown(CSlice* s) {
    const int32_t size = s->frameSize;
    if (s->singlePassMode || s->overflowCount != 0 || s->quant <= kLowestRaisedQuant) return RecodeVerdict::kAccept;
    const bool lateRound = s->rounds >= s->maxRounds - 2;
    const bool nearTarget =
        static_cast<int64_t>(size) >= static_cast<int64_t>(s->targetSize) * kStepDownTargetPercent / 100;
    const bool bufferTight = 2 * s->rounds >= s->maxRounds && 4LL * size >= s->bufferRoom;
    // The fine quantiser's frames are left to it (see FineQuantPlanned).
    if (lateRound || nearTarget || bufferTight || FineQuantPlanned(s)) return RecodeVerdict::kAccept;
    int finer = s->quant <= kFineQuantSteps ? s->quant - 1 : s->quant - s->quant * 10 / 100;
    if (s->frameType == kFrameI) {
        if (s->quantFloorIFrames != 0) finer = std::max(finer, s->quantFloorI);
    } else if (s->quantFloorPFrames != 0) {
        finer = std::max(finer, s->quantFloorP);
    }
    // Finer than this frame's sections were fitted to, the round would only
    // be fitted back.
    if (finer == s->quant || finer < s->sectionFit.fitQuant) return RecodeVerdict::kAccept;
    s->quant = finer;
    return RecodeVerdict::kRequantise;
}

// Rule 3: a frame at or over the compressed-frame limit goes to the largest
// quantiser, then to an I frame, then to a drop.
RecodeVerdict RecodeOverLimit(CSlice* s) {
    const int largest = std::max(s->maxQuantI, s->maxQuantP);
    if (s->quant < largest) {
        s->quant = largest;
        LogPrint(2, AppTimeMs(), "QVEL", "MIN_QUALITY FULL_RECODE");
        return RecodeVerdict::kFullRecode;
    }
    if (s->quant == largest && s->frameType == kFrameP) {
        s->frameType = kFrameI;
        return RecodeVerdict::kFullRecode;
    }
    LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2874 %d bytes", s->sliceIndex, s->frameSize);
    FineQuantOverflowDrop(s);
    s->frameType = kFrameS;
    s->quant = s->quantI = s->quantP = largest;
    return RecodeVerdict::kFullRecode;
}

// The quantiser step of an overflowing round: coarser when the frame is far
// over, the more so the more overflows share the rounds left.
void RaiseQuantAfterOverflow(CSlice* s) {
    const int step = s->quant <= kFineQuantSteps ? 1 : s->quant / 10;
    const int extra = s->overflowCount * 4 / std::max(1, s->maxRounds - s->rounds);
    const bool overLimit = s->frameSize >= kFrameSizeLimit;
    int raise = std::max(step + extra, overLimit ? 3 : 2);
    if (!overLimit && s->frameSize > 2 * s->targetSize) raise *= 2;
    s->quant = std::max(s->quant, kLowestRaisedQuant) + raise;
}

// The floors an overflow leaves for the next frames of its type: half a
// second (a quarter while the motion is fast for P and R frames).
void SetFloorsAfterOverflow(CSlice* s, int roundQuant) {
    if (s->frameType != kFrameI) {
        s->quantFloorPFrames = static_cast<int32_t>(std::trunc((s->motionClass < 2 ? 0.5 : 0.25) * s->fps));
        s->quantFloorP = roundQuant;
    } else {
        s->quantFloorI = std::max(s->quantFloorI, roundQuant);
        s->quantFloorIFrames = static_cast<int32_t>(std::trunc(0.5 * s->fps));
    }
}

}  // namespace

RecodeVerdict CheckSliceBudget(CSlice* s) {
    if (DropsOverBudget(s, FrameBudget(s))) return RecodeVerdict::kFullRecode;
    if (s->frameSize < kFrameSizeLimit) return StepQualityDown(s);
    return RecodeOverLimit(s);
}

RecodeVerdict OverflowRecodeControl(CSlice* s) {
    const int roundQuant = s->quant;
    if (!IsSliceOverflow(s, s->frameSize)) {
        if (s->frameType == kFrameI && s->maxQuantRound == 0 && roundQuant < s->quantFloorI)
            s->quantFloorI = roundQuant;
        return RecodeVerdict::kAccept;
    }
    const int bound = std::clamp(s->frameType == kFrameI ? s->maxQuantI : s->maxQuantP, 0, kQuantRangeTop);
    ++s->overflowCount;
    const int base = s->dcPartSize;
    LogPrint(2, AppTimeMs(), "QVEL",
             "%c-Sl#%i FR#%d Overflow#%i at Q=%d Sizes: Full=%d MV=%d Res=%d (Base=%d [DC=%d QNT=%d IPS=%d]AC=%d) - "
             "Max=%d mqaulity=%d",
             CodecFrameTypeLetter(s), s->sliceIndex, s->frameCount, s->overflowCount, s->quant, s->frameSize,
             s->motionSectionSize, s->residualSize, base, s->sectionSizes[kSectDcVal], s->sectionSizes[kSectQuant],
             s->sectionSizes[kSectIntra] + s->sectionSizes[kSectPresent], s->residualSize - base, s->sizeLimit, bound);
    if (s->rounds != s->maxRounds) RaiseQuantAfterOverflow(s);
    if (s->quant >= bound && s->overflowCount >= kOverflowsBeforeSwitch) {
        if (s->frameType == kFrameP && s->skipRun > HalfSecondFrames(s) + 1) {
            LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i FR#%d Overflow>=3 - Switching to I-Frame", s->sliceIndex,
                     s->frameCount);
            return RecodeVerdict::kForceIntra;
        }
        if (s->dropEnable == 0 && s->frameSize < kFrameSizeLimit) {
            LogPrint(3, AppTimeMs(), "QVEL",
                     "Sl#%i FR#%d Overflow with Drop frames disabled - Q=%d res_size=%d pred_limit=%d mqaulity=%d",
                     s->sliceIndex, s->frameCount, s->quant, s->residualSize, s->sizeLimit, bound);
            return RecodeVerdict::kAccept;
        }
    }
    SetFloorsAfterOverflow(s, roundQuant);
    return RecodeVerdict::kRequantise;
}


namespace {

uint64_t PlaneSsd(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int width, int rows) {
    uint64_t sum = 0;
    for (int y = 0; y < rows; ++y)
        sum += SumSquaredDiff(a + static_cast<size_t>(y) * aPitch, b + static_cast<size_t>(y) * bPitch, width);
    return sum;
}

}  // namespace

double PicturePsnr(const CSlice* s, const PictureSet& picture) {
    const uint8_t* planes[3] = {picture.y, picture.u, picture.v};
    double mse = 0;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? s->width : s->chromaWidth;
        const int h = p == 0 ? s->height : s->chromaHeight;
        const int pitch = s->inputPitches[p] ? s->inputPitches[p] : w;
        if (w == 0 || h == 0) continue;
        mse += static_cast<double>(PlaneSsd(planes[p], w, s->inputPlanes[p], pitch, w, h)) / (static_cast<double>(w) * h);
    }
    return 20.0 * std::log10(255.0) - 10.0 * std::log10(mse / 3.0);
}

uint64_t PictureSumOfSquares(const CSlice* s, const PictureSet& picture) {
    return qvcodec::PictureSumOfSquares(s, picture, &SumOfSquares);
}

namespace {

void ClearRoundFigures(CSlice* s) {
    s->frameSize = 0;
    s->motionSectionSize = 0;
    s->residualSize = 0;
    s->dcPartSize = 0;
    s->maskSize = 0;
    for (int32_t& a : s->acSizes) a = 0;
    for (int i = 0; i < 64; ++i) s->sectionSizes[i] = 0;
}

// An I frame gets at least two rounds: its first round's quantiser is only
// a guess from the P frames' figures.
constexpr int kIntraRoundsAtLeast = 2;

void ChooseIntra(CSlice* s, int* roundLimit) {
    s->frameType = kFrameI;
    s->rounds = 0;
    *roundLimit = std::max(*roundLimit, kIntraRoundsAtLeast);
    qvcodec::RateControlChooseQuant(s);
    FloorFrameTarget(s);
    SetupRefreshMap(s);
}

// A scene cut makes the frame an I frame only while the last I frame fitted
// what the rate control plans for one (four frame shares). Past that, every
// cut costs several frames' share on top of the rate, and the cuts come as
// often as the picture's detail swings (a pan whose sharpness changes with
// its sub-sample phase cut every ten frames); a P frame codes the changed
// blocks as intra blocks instead.
constexpr int kIntraBudgetShares = 4;

bool IntraAffordable(const CSlice* s) {
    const long share = FrameBudget(s);
    return s->bitrate < 1 || share <= 0 || s->sizeI <= kIntraBudgetShares * share;
}

// Motion stage of a P or R frame and the motion class it implies.
void MotionPart(CSlice* s, uint8_t*& pos) {
    const int staticBefore = s->staticMotion;
    pos += WriteRefreshHeader(s, pos);
    const int32_t motionBytes = FitMotionToShare(s, pos, EncodeMotionSection(s, pos));
    // An overflowed motion part wrote only what fitted its sections; the
    // write position stays, and the rounds see the overflow in the size.
    if (motionBytes < kFrameSizeLimit) pos += motionBytes;
    s->motionSize = motionBytes;
    qvcodec::UpdateMotionClass(s, staticBefore, &s->analysisLevelSaved, &s->motionSizeSaved);
    if (s->psnrEnable) s->psnrPrediction = PicturePsnr(s, s->pictures[kSlotPrediction]);
}

// Where a pass of the loop goes next.
enum class LoopStep {
    kRounds,   // code the residual rounds
    kRestart,  // code the whole frame again from its header
    kFinish,   // the frame in frameBuffer is the result
    kEmpty,    // no frame: oversized, and drops are off
};

// Header, motion part, prefilter and transform stage of a full code. With
// kRounds, pos is where the residual rounds append.
LoopStep CodeFrameStart(CSlice* s, int* roundLimit, uint8_t** pos) {
    if (qvcodec::SliceAbortFlagged(s)) s->frameType = kFrameS;
    else if (s->frameType != kFrameS) CheckDropBeforeEncode(s);
    ClearRoundFigures(s);
    uint8_t* const frame = s->frameBuffer;
    WriteLe32(frame, 0);
    *pos = frame + 4;
    *pos += WriteFrameHeader(*pos, s->frameType, s->width, s->height);
    if (s->frameType == kFrameS) return LoopStep::kFinish;
    if (s->frameType != kFrameI) MotionPart(s, *pos);
    if (qvcodec::SliceAbortFlagged(s)) return LoopStep::kRestart;
    Prefilter(s);
    if (qvcodec::SliceAbortFlagged(s)) return LoopStep::kRestart;
    constexpr int kSceneCut = 1;
    if (TransformStage(s) == kSceneCut && !s->singlePassMode && IntraAffordable(s)) {
        ChooseIntra(s, roundLimit);
        return LoopStep::kRestart;
    }
    return LoopStep::kRounds;
}

// Requantisation and residual pass of one round, then the round's figures;
// false when an abort stopped it.
bool CodeRound(CSlice* s, uint8_t* pos, int32_t headerBytes) {
    for (int32_t& q : s->roundQuants) q = s->quant;
    RequantizeRoundToSections(s);
    if (qvcodec::SliceAbortFlagged(s)) return false;
    s->frameSize = headerBytes;
    s->headerSectionsSize = headerBytes;
    const bool motionOverflow = s->frameType != kFrameI && s->motionSize >= kFrameSizeLimit;
    const int32_t appended = motionOverflow ? kFrameSizeLimit : EncodeResidual(s, pos);
    if (qvcodec::SliceAbortFlagged(s)) return false;
    if (appended < qvcodec::kSectionOverflow) SectionFitLearn(s);
    s->roundQuant = s->quant;
    s->frameSize = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(headerBytes) + appended, 0x7FFFFFFF));
    s->oversize = static_cast<int64_t>(s->targetSize) * 11 < static_cast<int64_t>(s->frameSize) * 10 ? 1 : 0;
    if (s->psnrEnable) s->psnrResult = PicturePsnr(s, s->pictures[kSlotCurrent]);
    ++s->rounds;
    qvcodec::SliceClearAbortRequest(s);
    return true;
}

RecodeVerdict JudgeRound(CSlice* s) {
    if (s->singlePassMode) return s->frameSize >= kFrameSizeLimit ? RecodeVerdict::kDrop : RecodeVerdict::kAccept;
    const RecodeVerdict overflow = OverflowRecodeControl(s);
    return overflow != RecodeVerdict::kAccept ? overflow : CheckSliceBudget(s);
}

// The rounds are used up: a frame under the limit stays, else it is dropped
// (or, with drops off, the slice gives nothing).
LoopStep RoundsUsedUp(CSlice* s, int roundLimit) {
    qvcodec::RateControlUpdateAverages(s);
    if (s->frameSize < kFrameSizeLimit) return LoopStep::kFinish;
    if (s->dropEnable == 0) return LoopStep::kEmpty;
    LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i DROP selected due overflow at Q:%i and max rounds %i reached",
             s->sliceIndex, s->quant, roundLimit);
    FineQuantOverflowDrop(s);
    s->frameType = kFrameS;
    return LoopStep::kRestart;
}

// A requantise request the round already answers: its quantiser was at
// least as fine and the mask ends at the DC, or both are coarse and close.
bool RoundAnswersRequantise(const CSlice* s) {
    return (s->roundQuant <= s->quant && s->coeffExtent < kMaskExtentPastDc) ||
           (s->roundQuant > kCoarseQuant && std::abs(s->roundQuant - s->quant) < kCoarseQuantStep);
}

// Acts on a round's verdict; kRounds runs another round on the same header
// and motion part.
LoopStep ApplyVerdict(CSlice* s, RecodeVerdict verdict, int* roundLimit) {
    if (verdict == RecodeVerdict::kAccept) return LoopStep::kFinish;
    if (s->rounds >= *roundLimit) return RoundsUsedUp(s, *roundLimit);
    switch (verdict) {
    case RecodeVerdict::kDrop:
        LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i DROP selected by Recode control", s->sliceIndex);
        s->frameType = kFrameS;
        return LoopStep::kRestart;
    case RecodeVerdict::kForceIntra:
        LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i Force I-FRAME Recode", s->sliceIndex);
        ChooseIntra(s, roundLimit);
        return LoopStep::kRestart;
    case RecodeVerdict::kRequantise:
        if (RoundAnswersRequantise(s)) {
            s->quant = s->roundQuant;
            return LoopStep::kFinish;
        }
        if (s->frameType != kFrameI) MotionCompensatePicture(s);
        qvcodec::SliceClearAbortRequest(s);
        return LoopStep::kRounds;
    case RecodeVerdict::kFullRecode:
        LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i Force Full Re-Code", s->sliceIndex);
        return LoopStep::kRestart;
    case RecodeVerdict::kAccept:
        break;
    }
    return LoopStep::kFinish;
}

// The coding rounds of one full code, until a verdict leaves them.
LoopStep CodeRounds(CSlice* s, uint8_t* pos, int* roundLimit) {
    const int32_t headerBytes = static_cast<int32_t>(pos - s->frameBuffer);
    qvcodec::SliceClearAbortRequest(s);
    for (;;) {
        if (qvcodec::SliceAbortFlagged(s) || !CodeRound(s, pos, headerBytes)) return LoopStep::kRestart;
        const LoopStep next = ApplyVerdict(s, JudgeRound(s), roundLimit);
        if (next != LoopStep::kRounds) return next;
    }
}

}  // namespace

int32_t CodecEncodeSlice(CSlice* s) {
    s->rounds = 0;
    if (s->maxRounds > kRoundCap) s->maxRounds = kRoundCap;
    int roundLimit = s->singlePassMode ? 1 : s->maxRounds;
    SectionFitBeginFrame(s);
    SetupRefreshMap(s);
    LoopStep step = LoopStep::kRestart;
    while (step == LoopStep::kRestart) {
        uint8_t* pos = nullptr;
        step = CodeFrameStart(s, &roundLimit, &pos);
        if (step == LoopStep::kRounds) step = CodeRounds(s, pos, &roundLimit);
    }
    if (step == LoopStep::kEmpty) {
        s->frameSize = 0;
        return 0;
    }
    if (s->frameType == kFrameS) s->frameSize = kFrameHeaderBytes;
    WriteLe32(s->frameBuffer, s->frameSize - 4);
    if (s->energyEnable) s->energy = static_cast<int64_t>(PictureSumOfSquares(s, s->pictures[kSlotCurrent]));
    return s->frameSize;
}

}  // namespace qvel3

#include "encoder/codec/gen5/encode_slice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/common/slice_loop.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/overflow_test.h"
#include "encoder/codec/gen5/ac_coding.h"
#include "encoder/codec/gen5/base_part.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/reconstruct.h"
#include "encoder/codec/gen5/analysis.h"
#include "encoder/codec/gen5/motion.h"
#include "encoder/codec/gen5/refresh.h"
#include "encoder/core/smp.h"
#include "encoder/core/log.h"

namespace qvel5 {

using qvcodec::kFrameI;
using qvcodec::kFrameP;
using qvcodec::kFrameR;
using qvcodec::kFrameS;

namespace {

constexpr int32_t kOverflowMark = qvcodec::kSectionOverflow;  // 510,000
// A frame this many budgets large is dropped outright, and the mean of the
// recent sizes with it may not pass 1.2 budgets.
constexpr int kDropBudgets = 12;
constexpr double kDropMeanBudgets = 1.2;

long SliceBudget(const CSlice* s) { return qvcodec::FrameBudget(s); }

// The quantiser's top for the frame type is clamped to the range the
// tables cover.
constexpr int kQuantRangeTop = 300;
// Overflows in one frame before the quantiser at its top may switch to I,
// keep the frame (drops off) or drop it.
constexpr int kOverflowsBeforeSwitch = 3;
// A refresh round whose residual is this close to the last one is kept: a
// new quantiser would not change it.
constexpr int kRefreshSameResidual = 10;
// Largest AC part (payload and its 3-byte header).
constexpr int32_t kAcPartLimit = 131073;
constexpr int32_t kTotalLimit = kOverflowMark - 1;

RecodeVerdict Drop(CSlice* s) {
    s->frameType = kFrameS;
    return RecodeVerdict::kFullRecode;
}

}  // namespace

int32_t WriteSliceHeader(CSlice* s, uint8_t* output) {
    qvcodec::WriteLe32(output, 0);
    const int h = WriteFrameHeader(output + 4, s->frameType, s->width, s->height, s->headerFlags);
    return h + 4;
}

RecodeVerdict CheckSliceBudget(CSlice* s) {
    const int32_t size = s->partSizes[kPartCoded];
    const long budget = SliceBudget(s);
    if (s->frameCount > 0 && s->skipRun * 4.0 < s->fps * 3 && s->rateDrops && s->bufferSeconds == 0 && s->dropEnable) {
        if (size > kDropBudgets * budget) {
            LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2834", s->sliceIndex);
            return Drop(s);
        }
        int64_t sum = size;
        for (int32_t v : s->sizeHistory) sum += v;
        if (s->skipRun < 3 && static_cast<double>(sum) / 5 > kDropMeanBudgets * budget) {
            LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2843", s->sliceIndex);
            return Drop(s);
        }
    }
    if (size < kOverflowMark) {
        if (s->frameCount <= 0 || !s->dropEnable || s->prevFrameType == kFrameS) return RecodeVerdict::kAccept;
        const int64_t room = s->bufferRoom;
        const bool bufferShort = s->bufferSeconds != 0 && s->sizeP + static_cast<int64_t>(s->sizeI) - size + room < 0 &&
                                 static_cast<int64_t>(s->bitrate) * 512 < size - room;
        if (!bufferShort && !(room < std::lround(size - 4.0 * budget))) return RecodeVerdict::kAccept;
        if (std::lround(size * 8.0 * s->fps / 1024.0) <= s->bitrate) return RecodeVerdict::kAccept;
        if (s->frameType == kFrameP) {
            s->quantP = s->quant;
            s->sizeP = size;
        } else {
            s->sizeI = size;
            s->quantI = s->quant;
        }
        LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2908 Buff(%i) Byte(%i) Max(%i) Rate(%i) P(%i) I(%i)",
                 s->sliceIndex, s->bufferRoom, size, static_cast<int>(budget), s->bitrate, s->sizeP, s->sizeI);
        s->quant = s->maxQuantP;
        return Drop(s);
    }
    const int m = std::max(s->maxQuantI, s->maxQuantP);
    if (s->quant < m) {
        s->quant = m;
        LogPrint(2, AppTimeMs(), "QVEL", "MIN_QUALITY FULL_RECODE");
        return RecodeVerdict::kFullRecode;
    }
    if (s->quant == m && s->frameType == kFrameP) {
        s->frameType = kFrameI;
        return RecodeVerdict::kFullRecode;
    }
    LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2874 %d bytes", s->sliceIndex, size);
    s->quant = s->quantI = s->quantP = m;
    return Drop(s);
}

RecodeVerdict OverflowRecodeControl(CSlice* s) {
    const int32_t coded = s->partSizes[kPartCoded];
    const int32_t residual = s->partSizes[kPartResidual];
    if (s->frameType == kFrameR) {
        const int32_t last = s->lastResidualSize;
        s->lastResidualSize = residual;
        if (last != 0 && residual < kOverflowMark && std::abs(residual - last) < kRefreshSameResidual)
            return RecodeVerdict::kAccept;
    }
    if (!OverflowTest(s, coded)) return RecodeVerdict::kAccept;
    const int entryQuant = s->quant;
    const int mq = std::clamp(s->frameType == kFrameI ? s->maxQuantI : s->maxQuantP, 0, kQuantRangeTop);
    ++s->overflowCount;
    const int32_t base = s->partSizes[kPartBase];
    LogPrint(2, AppTimeMs(), "QVEL",
             "Sl#%i FR#%d Overflow#%i at Q=%d Sizes: Full=%d MV=%d Res=%d (Base=%d AC=%d) - Max=%d mqaulity=%d "
             "CCQR: %i CCQI: %i",
             s->sliceIndex, s->frameCount, s->overflowCount, s->quant, coded, s->partSizes[kPartMotion], residual, base,
             residual - base, s->predictionLimit, mq, s->quantChroma, s->dcQuantChroma);
    // A round past the frame limit raises the quantiser once, by an eighth
    // and four a round, and leaves the P average as it is: at high rates the
    // limit is one luma AC part's cap, met by a frame little over the
    // budget. A second raise on top (about double the quantiser) and a lift
    // of the average to a fixed coarse value coded those frames and the next
    // twenty far under the target. A round that still overflows raises
    // again; the hold set below keeps the next frames above this round's
    // quantiser.
    if (coded >= kOverflowMark)
        s->quant += s->quant / 8 + 4 * s->overflowCount;
    else if (s->frameType == kFrameI && s->quant >= s->maxQuantI)
        s->quant += s->quant / 4 + 4 * s->overflowCount;
    else
        s->quant += s->quant / 4 + 2 * s->overflowCount;
    if (s->quant >= mq && s->overflowCount >= kOverflowsBeforeSwitch) {
        if (s->frameType == kFrameP && s->skipRun > qvcodec::HalfSecondFrames(s) + 1) return RecodeVerdict::kForceIntra;
        if (!s->dropEnable && coded < kOverflowMark) {
            LogPrint(3, AppTimeMs(), "QVEL",
                     "Sl#%i FR#%d Overflow with Drop frames disabled - Q=%d res_size=%d pred_limit=%d mqaulity=%d",
                     s->sliceIndex, s->frameCount, s->quant, residual, s->predictionLimit, mq);
            return RecodeVerdict::kAccept;
        }
        if (s->overflowCount >= s->maxRounds) {
            LogPrint(4, AppTimeMs(), "QVEL",
                     "Sl#%i FR#%d Overflow dropping frame - EnableLowQuality=%d Q=%d res_size=%d pred_limit=%d "
                     "mqaulity=%d",
                     s->sliceIndex, s->frameCount, s->quant > 256 ? 1 : 0, s->quant, residual, s->predictionLimit, mq);
            return RecodeVerdict::kDrop;
        }
    }
    if (s->frameType != kFrameI) {
        // Read by the next frames' quantiser choice: it stays above this one
        // for half a second, a quarter while the motion is fast.
        s->quantFloorP = entryQuant;
        s->quantFloorPFrames = static_cast<int32_t>((s->motionClass > 1 ? 0.25 : 0.5) * s->fps);
    } else {
        s->quantFloorI = entryQuant;
    }
    return RecodeVerdict::kRequantise;
}

int32_t AssembleSlice(CSlice* s, uint8_t* destination, int overflowFlags) {
    int32_t* part = s->partSizes;
    const int32_t expected = part[kPartHeader] + part[kPartRefresh] + part[kPartMotion] + part[kPartQuant];
    const int32_t written = static_cast<int32_t>(destination - s->frameBuffer);
    if (written != expected)
        LogPrint(5, AppTimeMs(), "QVEL", "!ACHTUNG! : data size RL %i SUM %i HD %i MV %i QM %i", written, expected,
                 part[kPartHeader], part[kPartMotion], part[kPartQuant]);
    const int32_t acY = s->acSizes[0], acU = s->acSizes[1], acV = s->acSizes[2];
    s->sectionSizes[7] = acY - kSectionHeaderBytes;
    s->sectionSizes[8] = acU - kSectionHeaderBytes;
    s->sectionSizes[9] = acV - kSectionHeaderBytes;
    const int64_t t = static_cast<int64_t>(expected) + s->baseSize + acY;
    const bool over = overflowFlags != 0 || s->baseSize >= kOverflowMark || acY > kAcPartLimit || t > kTotalLimit ||
                      acU > kAcPartLimit || t + acU > kTotalLimit || acV > kAcPartLimit ||
                      t + acU + acV > kTotalLimit;
    part[kPartBase] = s->baseSize;
    part[kPartAcY] = acY;
    part[kPartAcU] = acU;
    part[kPartAcV] = acV;
    if (over) return kOverflowMark;
    uint8_t* out = destination;
    const std::pair<const uint8_t*, int32_t> order[] = {
        {s->basePart, s->baseSize}, {s->acParts[2], acV}, {s->acParts[1], acU}, {s->acParts[0], acY}};
    for (const auto& [data, size] : order) {
        if (size <= 0) continue;
        std::memcpy(out, data, static_cast<size_t>(size));
        out += size;
    }
    return static_cast<int32_t>(out - destination);
}

namespace {

// The residual's jobs: the three plane reconstructions, the three AC parts
// and the base part.
enum ResidualJob { kRebuildY, kRebuildU, kRebuildV, kCodeAcY, kCodeAcU, kCodeAcV, kCodeBase, kResidualJobs };

struct ResidualWork {
    CSlice* s;
    const BlockInfo* saved[3];
};

int RunResidualJob(CSlice* s, const BlockInfo* const* saved, int job) {
    const int rows16 = s->height / 16;
    switch (job) {
        case kRebuildY:
            ReconstructLumaRows(s, s->pictureA.y, s->encCoefficients[0], 0, rows16);
            return 0;
        case kRebuildU:
            ReconstructChromaRows(s, 1, s->pictureA.u, s->encCoefficients[1], 0, rows16);
            return 0;
        case kRebuildV:
            ReconstructChromaRows(s, 2, s->pictureA.v, s->encCoefficients[2], 0, rows16);
            return 0;
        case kCodeAcY:
        case kCodeAcU:
        case kCodeAcV:
            return EncodeAcPart(s, job - kCodeAcY);
        default:
            return EncodeBaseSections(s, saved);
    }
}

// A job's task class: the highest runs first. The luma AC part is one
// coder's run over most of the residual's bits, the longest job by far,
// so it starts first; then the luma plane and the chroma parts; the chroma
// planes and the base part last. The planes rebuilt alone keep luma
// before chroma.
int ResidualJobClass(int job) {
    switch (job) {
        case kCodeAcY: return kSmpCritical;
        case kRebuildY:
        case kCodeAcU:
        case kCodeAcV: return kSmpNormalFast;
        default: return kSmpNormal;
    }
}

// Jobs [first, end): on the task pool when threading (all of them), else in
// order, each only while the ones before reported no overflow. Returns
// their overflow flags OR-ed. On the pool the slice thread takes the jobs
// no pool thread has taken, highest class first, rather than sleeping
// while they wait for a thread.
int RunResidualJobs(CSlice* s, const BlockInfo* const* saved, int first, int end) {
    int overflow = 0;
    if (!s->threadMode) {
        for (int job = first; job < end && overflow == 0; ++job) overflow |= RunResidualJob(s, saved, job);
        return overflow;
    }
    ResidualWork work{s, {saved[0], saved[1], saved[2]}};
    SmpTask tasks[kResidualJobs];
    int results[kResidualJobs] = {};
    for (int job = first; job < end; ++job) {
        SmpTask& task = tasks[job - first];
        task.cls = ResidualJobClass(job);
        task.function = [](intptr_t w, intptr_t j, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) -> int {
            ResidualWork* r = reinterpret_cast<ResidualWork*>(w);
            return RunResidualJob(r->s, r->saved, static_cast<int>(j));
        };
        task.args[0] = reinterpret_cast<intptr_t>(&work);
        task.args[1] = job;
        task.resultOut = &results[job - first];
    }
    SmpRunTasksSharing(tasks, end - first);
    for (int k = 0; k < end - first; ++k) overflow |= results[k];
    return overflow;
}

}  // namespace

int32_t EncodeResidual(CSlice* s, uint8_t* destination) {
    s->scanExtent = CoefficientModeMap(s);
    const int32_t quantSize = WriteQuantSection(s, s->scanExtent, destination);
    s->partSizes[kPartQuant] = quantSize;
    s->acSizes[0] = s->acSizes[1] = s->acSizes[2] = 0;
    s->baseSize = 0;
    if (quantSize >= kOverflowMark) return kOverflowMark;
    BlockInfo* saved[3] = {s->savedBlockInfo, nullptr, nullptr};
    const int lumaBlocks = s->width * s->height / 64, chromaBlocks = s->chromaWidth * s->chromaHeight / 64;
    saved[1] = saved[0] + lumaBlocks;
    saved[2] = saved[1] + chromaBlocks;
    if (s->scanExtent == 0) {
        RunResidualJobs(s, saved, kRebuildY, kCodeAcY);
        return quantSize;
    }
    std::memcpy(saved[0], s->blockInfo[0], sizeof(BlockInfo) * static_cast<size_t>(lumaBlocks + 2 * chromaBlocks));
    // Threading codes the parts beside the reconstruction; without it the
    // planes are rebuilt only for a round that fits.
    const int overflow = s->threadMode ? RunResidualJobs(s, saved, kRebuildY, kResidualJobs)
                                       : RunResidualJobs(s, saved, kCodeAcY, kResidualJobs);
    const int32_t n = AssembleSlice(s, destination + quantSize, overflow);
    if (!s->threadMode && quantSize + n < kOverflowMark) RunResidualJobs(s, saved, kRebuildY, kCodeAcY);
    return quantSize + n;
}

double SumSquaredDiffRows(const uint16_t* source, const uint16_t* picture, int width, int rows, int sourcePitch) {
    if (width <= 0 || rows <= 0) return 0;
    uint64_t sum = 0;
    for (int r = 0; r < rows; ++r)
        sum += Kernel(codec5::SumSquaredDiff)(source + static_cast<ptrdiff_t>(r) * sourcePitch,
                                              picture + static_cast<ptrdiff_t>(r) * width, width);
    return static_cast<double>(sum) / (static_cast<double>(width) * rows);
}

double QualityMeasure(const CSlice* s, const PictureSet& set) {
    const uint16_t* planes[3] = {set.y, set.u, set.v};
    double mse = 0;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? s->chromaWidth : s->width, h = p ? s->chromaHeight : s->height;
        mse += SumSquaredDiffRows(s->sourcePlanes[p], planes[p], w, h, s->sourcePitches[p]);
    }
    constexpr double peak = qvcodec::SliceTraits<CSlice>::kPsnrPeak;
    return 20.0 * std::log10(peak) - 10.0 * std::log10(mse / 3.0);
}

namespace {

constexpr int kRoundCap = 16;
constexpr int kIntraRoundsAtLeast = 2;

// Where a pass of the loop goes next.
enum class LoopStep {
    kRounds,   // code the residual rounds
    kRestart,  // code the whole frame again from its header
    kFinish,   // the frame in frameBuffer is the result
    kEmpty,    // no frame: oversized, and drops are off
};

struct FrameStart {
    uint8_t* pos;       // where the residual rounds append
    int headerType;     // the frame type the header carries
    int analysisQuant;  // the quantiser the analysis classified the blocks with
    bool transformed;   // the coefficients are the analysis's, not yet quantised
    bool whole;         // no abort request cut the frame start short (prediction, analysis)
    bool kept;          // the analysis's block choices are kept for later rounds
    bool sourceBytesMade;  // the motion section left the 8-bit luma copy
    bool predictionTaken;  // picture set A took the prediction's planes from the encoder picture set
};

void ChooseIntra(CSlice* s, int* roundLimit) {
    s->frameType = kFrameI;
    s->rounds = 0;
    *roundLimit = std::max(*roundLimit, kIntraRoundsAtLeast);
    qvel5::RateControlChooseQuant(s);
    SetupRefreshMap(s);
}

// Header, refresh section and motion part, then the analysis.
LoopStep CodeFrameStart(CSlice* s, int* roundLimit, FrameStart* start) {
    if (qvcodec::SliceAbortFlagged(s)) s->frameType = kFrameS;
    else if (s->frameType != kFrameS) qvcodec::CheckDropBeforeEncode(s);
    std::memset(s->partSizes, 0, sizeof s->partSizes);
    start->headerType = s->frameType;
    const int32_t header = WriteSliceHeader(s, s->frameBuffer);
    s->partSizes[kPartHeader] = header;
    start->pos = s->frameBuffer + header;
    if (s->frameType == kFrameS) return LoopStep::kFinish;
    if (s->frameType != kFrameI) {
        const int staticBefore = s->staticMotion;
        const int32_t refresh = WriteRefreshHeader(s, start->pos);
        s->partSizes[kPartRefresh] = refresh;
        start->pos += refresh;
        const int32_t motion = EncodeMotionSection(s, start->pos);
        // An overflowed motion part leaves the position; the rounds see the
        // overflow in the size.
        s->partSizes[kPartMotion] = motion;
        if (motion < kOverflowMark) start->pos += motion;
        s->motionSize = motion;
        qvcodec::UpdateMotionClass(s, staticBefore, &s->savedActivityAverage, &s->savedMotionSizeAverage);
        if (s->psnrEnable) s->psnrPrediction = QualityMeasure(s, s->encoderPicture);
    }
    if (qvcodec::SliceAbortFlagged(s)) return LoopStep::kRestart;
    ResetOverflowState(s);
    // A predicted frame's motion section reduced the luma source to bytes
    // where the analysis would.
    start->sourceBytesMade = s->frameType != kFrameI;
    if (AnalyseSlicePicture(s, start->sourceBytesMade) && !s->singlePassMode) {
        ChooseIntra(s, roundLimit);
        return LoopStep::kRestart;
    }
    start->analysisQuant = s->quant;
    start->transformed = true;
    start->whole = !qvcodec::SliceAbortRequested(s);
    start->kept = false;
    start->predictionTaken = false;
    return LoopStep::kRounds;
}

// A later round takes the residual's transform and the block choices from
// the analysis again (same source, same prediction, same analysis
// quantiser), not the last round's quantised blocks. The quantiser leaves
// the transform where the analysis put it; the first round keeps the block
// choices the quantiser changes, and later rounds put them back rather than
// analysing the picture again. An analysis an abort cut short is not kept,
// nor one quantised in place, and a later round analyses again.
void TransformAgain(CSlice* s, FrameStart* start) {
    if (start->transformed) {
        start->transformed = false;
        start->kept = start->whole && KeepAnalysis(s);
        return;
    }
    if (start->kept) {
        RestoreAnalysis(s);
        return;
    }
    const int quant = s->quant;
    s->quant = start->analysisQuant;
    AnalyseSlicePicture(s, start->sourceBytesMade);
    s->quant = quant;
}

// Inactive blocks keep the prediction and inter blocks add to it, in picture
// set A as in a decoder's picture. The analysis read the prediction from the
// encoder picture set; A takes those planes over whole, by exchanging the
// planes of the two sets, rather than copying 2 MB a slice each round (the
// two sets' planes are allocated alike). The encoder set then holds A's old
// planes, whose samples nothing reads: a later round compensates into them
// again before its analysis or placement reads the prediction.
void TakePrediction(CSlice* s, FrameStart* start) {
    PictureSet& to = s->pictureA;
    PictureSet& from = s->encoderPicture;
    std::swap(to.base, from.base);
    std::swap(to.y, from.y);
    std::swap(to.u, from.u);
    std::swap(to.v, from.v);
    // Without its own byte plane a set's 8-bit view is its luma plane.
    if (!to.luma8Base) to.luma8 = reinterpret_cast<uint8_t*>(to.y);
    start->predictionTaken = true;
}

// One residual round; false when an abort stopped it.
bool CodeRound(CSlice* s, FrameStart* start) {
    uint8_t* const pos = start->pos;
    // A stop request is cleared first: the compensation below stops at one
    // (a completed round clears its own as it ends).
    qvcodec::SliceClearAbortRequest(s);
    if (qvcodec::SliceAbortFlagged(s)) return false;
    // The last round's picture set A took the prediction's planes: the
    // prediction is built again from the same field and references (also
    // whole where an abort request cut the frame start's short).
    if (s->frameType != kFrameI && start->predictionTaken) {
        MotionCompensatePicture(s);
        start->predictionTaken = false;
        if (qvcodec::SliceAbortFlagged(s)) return false;
    }
    TransformAgain(s, start);
    if (qvcodec::SliceAbortFlagged(s)) return false;
    if (s->frameType != kFrameI) TakePrediction(s, start);
    QuantizeResidual(s);
    if (qvcodec::SliceAbortFlagged(s)) return false;
    const int32_t before = static_cast<int32_t>(pos - s->frameBuffer);
    const bool motionOverflow = s->frameType != kFrameI && s->partSizes[kPartMotion] >= kOverflowMark;
    const int32_t residual = motionOverflow ? kOverflowMark : EncodeResidual(s, pos);
    if (qvcodec::SliceAbortFlagged(s)) return false;
    s->partSizes[kPartResidual] = residual;
    const int32_t coded = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(before) + residual, 0x7FFFFFFF));
    s->partSizes[kPartCoded] = coded;
    s->frameSize = coded;
    s->roundQuant = s->quant;
    s->oversize = static_cast<int64_t>(s->targetSize) * 11 < static_cast<int64_t>(coded) * 10 ? 1 : 0;
    if (s->psnrEnable) s->psnrResult = QualityMeasure(s, s->pictureA);
    ++s->rounds;
    // A part coder's request to stop the other parts ends with its round: a
    // frame coded again from its start (an intra recode) must not stop at it.
    qvcodec::SliceClearAbortRequest(s);
    return true;
}

RecodeVerdict JudgeRound(CSlice* s) {
    if (s->singlePassMode)
        return s->partSizes[kPartCoded] >= kOverflowMark ? RecodeVerdict::kDrop : RecodeVerdict::kAccept;
    const RecodeVerdict overflow = OverflowRecodeControl(s);
    return overflow != RecodeVerdict::kAccept ? overflow : CheckSliceBudget(s);
}

// The rounds are used up: a frame under the limit is sent as its header
// says, even when a judge had made it S, so that the reference swap follows
// the decoder's; else it is dropped (or, with drops off, nothing is sent).
LoopStep RoundsUsedUp(CSlice* s, int roundLimit, int headerType) {
    qvcodec::RateControlUpdateAverages(s);
    if (s->partSizes[kPartCoded] < kOverflowMark) {
        s->frameType = headerType;
        return LoopStep::kFinish;
    }
    if (s->dropEnable == 0) return LoopStep::kEmpty;
    LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i DROP selected due overflow at Q:%i and max rounds %i reached",
             s->sliceIndex, s->quant, roundLimit);
    s->frameType = kFrameS;
    return LoopStep::kRestart;
}

LoopStep ApplyVerdict(CSlice* s, RecodeVerdict verdict, int* roundLimit, const FrameStart& start) {
    if (verdict == RecodeVerdict::kAccept) return LoopStep::kFinish;
    // A fixed quantiser has one round: its oversized frame is the recode
    // control's drop, not a lack of rounds.
    const bool fixedDrop = s->singlePassMode && verdict == RecodeVerdict::kDrop;
    if (s->rounds >= *roundLimit && !fixedDrop) return RoundsUsedUp(s, *roundLimit, start.headerType);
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
        if (s->roundQuant <= s->quant && s->scanExtent < 2) {
            s->quant = s->roundQuant;
            return LoopStep::kFinish;
        }
        // The rounds change neither the field nor the references: the next
        // round builds the same prediction (CodeRound).
        return LoopStep::kRounds;
    case RecodeVerdict::kFullRecode:
        LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i Force Full Re-Code", s->sliceIndex);
        return LoopStep::kRestart;
    case RecodeVerdict::kAccept:
        break;
    }
    return LoopStep::kFinish;
}

LoopStep CodeRounds(CSlice* s, FrameStart* start, int* roundLimit) {
    for (;;) {
        if (!CodeRound(s, start)) return LoopStep::kRestart;
        const LoopStep next = ApplyVerdict(s, JudgeRound(s), roundLimit, *start);
        if (next != LoopStep::kRounds) return next;
    }
}

}  // namespace

int32_t CodecEncodeSlice(CSlice* s) {
    s->rounds = 0;
    if (s->maxRounds > kRoundCap) s->maxRounds = kRoundCap;
    int roundLimit = s->singlePassMode ? 1 : s->maxRounds;
    SetupRefreshMap(s);
    LoopStep step = LoopStep::kRestart;
    FrameStart start{};
    while (step == LoopStep::kRestart) {
        step = CodeFrameStart(s, &roundLimit, &start);
        if (step == LoopStep::kRounds) step = CodeRounds(s, &start, &roundLimit);
    }
    if (step == LoopStep::kEmpty) {
        s->frameSize = s->resultSize = 0;
        return 0;
    }
    if (s->frameType == kFrameS) s->partSizes[kPartCoded] = s->partSizes[kPartHeader];
    const int32_t coded = s->partSizes[kPartCoded];
    qvcodec::WriteLe32(s->frameBuffer, static_cast<uint32_t>(coded - 4));
    s->frameSize = s->resultSize = coded;
    if (s->energyEnable)
        s->energy = static_cast<int64_t>(qvcodec::PictureSumOfSquares(s, s->pictureA, &SumOfSquares));
    return coded;
}

}  // namespace qvel5

#include "encoder/codec/gen3/encode_slice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/denoise.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/motion.h"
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
constexpr int kRoundCap = 16;
constexpr int32_t kOverflowMark = 458999;

double SafeFps(const CSlice* s) { return s->fps > 0 ? s->fps : 1.0; }
}  // namespace

int HalfSecondFrames(const CSlice* s) { return std::max(1, static_cast<int>(std::trunc(0.5 * s->fps))); }

long FrameBudget(const CSlice* s) { return std::lround(s->bitrate * 128.0 / SafeFps(s)); }

int IsSliceOverflow(const CSlice* s, int64_t size) {
    if (s->packetSize != 0 && size >= static_cast<int64_t>(s->packetSize - 26) * 255) return 1;
    if (size > kOverflowMark) return 1;
    if (size >= s->bufferRoom) return 1;
    if (s->frameType == kFrameI ? size * 4 >= static_cast<int64_t>(s->bufferRoom) * 3
                                : size * 3 >= static_cast<int64_t>(s->bufferRoom) * 2)
        return 1;
    if (s->bitrate == 0 || s->rateDrops == 0 || size < 16) return 0;
    const int64_t T = s->targetSize;
    const int64_t h = s->gopLength < 6 ? T * 11 / 10 : (s->frameType == kFrameI ? 6 * T : T * 7 / 2);
    if (size > h) return 1;
    int64_t a;
    if (s->frameCount != 0) {
        int64_t sum = 0;
        for (int32_t v : s->sizeHistory) sum += v;
        a = (sum + 3 * size) / 7;
    } else {
        a = size / 3;
    }
    if (h * 25 / 10 < a) return 1;
    if (s->bufferSeconds != 0) return 0;
    const double fps = SafeFps(s);
    if (s->frameType != kFrameI) {
        if (s->quant < 40 &&
            std::lround((static_cast<double>(s->totalBits) + 8.0 * size) * s->fps / (s->frameCount + 1) / 1024.0) >
                s->bitrate &&
            size > 2 * T)
            return 1;
        if (size > 3 * T - (T < a ? std::lround((a - T) * 1.5) : 0)) return 1;
        if (size > std::lround(T * fps / 3)) return 1;
        if (s->bufferRoom - size < -4 * T) return 1;
    } else {
        if (size > (T < a ? 5 * T - a : 4 * T)) return 1;
        if (size > 6 * T) return 1;
    }
    if (s->bufferRoom - size < -8 * T) return 1;
    return 0;
}

int CheckDropBeforeEncode(CSlice* s) {
    const long F = FrameBudget(s);
    const int32_t* h = s->sizeHistory;
    if (s->bufferRoom < F && s->rateDrops && s->bufferSeconds == 0 && s->dropEnable &&
        (h[3] > 1.4 * F || h[2] > 2 * F || h[1] > 3 * F || h[0] > 4 * F)) {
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

int CheckSliceBudget(CSlice* s) {
    const long F = FrameBudget(s);
    const int32_t sz = s->frameSize;
    if (s->frameCount != 0 && 4.0 * s->skipRun < 3.0 * s->fps && s->rateDrops && s->bufferSeconds == 0 &&
        s->dropEnable) {
        if (sz > 12 * F) {
            s->frameType = kFrameS;
            LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2834", s->sliceIndex);
            return 2;
        }
        int64_t sum = sz;
        for (int32_t v : s->sizeHistory) sum += v;
        if (s->skipRun < 3 && sum / 5 > 1.2 * F) {
            s->frameType = kFrameS;
            LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2843", s->sliceIndex);
            return 2;
        }
    }
    if (sz < kFrameSizeLimit) {
        if (s->singlePassMode || s->overflowCount != 0 || s->quant <= 3) return 0;
        if (s->rounds >= s->maxRounds - 2 || static_cast<int64_t>(sz) >= static_cast<int64_t>(s->targetSize) * 80 / 100 ||
            (2 * s->rounds >= s->maxRounds && 4LL * sz >= s->bufferRoom))
            return 0;
        int q = s->quant <= 20 ? s->quant - 1 : s->quant - s->quant * 10 / 100;
        if (s->frameType == kFrameI) {
            if (s->quantFloorIFrames != 0) q = std::max(q, s->quantFloorI);
        } else if (s->quantFloorPFrames != 0) {
            q = std::max(q, s->quantFloorP);
        }
        if (q == s->quant) return 0;
        s->quant = q;
        return 3;
    }
    const int M = std::max(s->maxQuantI, s->maxQuantP);
    if (s->quant < M) {
        s->quant = M;
        LogPrint(2, AppTimeMs(), "QVEL", "MIN_QUALITY FULL_RECODE");
        return 2;
    }
    if (s->quant == M && s->frameType == kFrameP) {
        s->frameType = kFrameI;
        return 2;
    }
    LogPrint(3, AppTimeMs(), "QVEL", "DROP: Sl#%i Reason LN2874 %d bytes", s->sliceIndex, sz);
    s->frameType = kFrameS;
    s->quant = s->quantI = s->quantP = M;
    return 2;
}

int OverflowRecodeControl(CSlice* s) {
    const int q0 = s->quant;
    if (!IsSliceOverflow(s, s->frameSize)) {
        if (s->frameType == kFrameI && s->maxQuantRound == 0 && q0 < s->quantFloorI) s->quantFloorI = q0;
        return 0;
    }
    const int b = std::clamp(s->frameType == kFrameI ? s->maxQuantI : s->maxQuantP, 0, 300);
    ++s->overflowCount;
    const int base = s->dcPartSize;
    LogPrint(2, AppTimeMs(), "QVEL",
             "%c-Sl#%i FR#%d Overflow#%i at Q=%d Sizes: Full=%d MV=%d Res=%d (Base=%d [DC=%d QNT=%d IPS=%d]AC=%d) - "
             "Max=%d mqaulity=%d",
             CodecFrameTypeLetter(s), s->sliceIndex, s->frameCount, s->overflowCount, s->quant, s->frameSize,
             s->motionSectionSize, s->residualSize, base, s->sectionSizes[kSectDcVal], s->sectionSizes[kSectQuant],
             s->sectionSizes[kSectIntra] + s->sectionSizes[kSectPresent], s->residualSize - base, s->sizeLimit, b);
    if (s->rounds != s->maxRounds) {
        const int t = s->quant <= 20 ? 1 : s->quant / 10;
        const int e = s->overflowCount * 4 / std::max(1, s->maxRounds - s->rounds);
        int u = std::max(t + e, s->frameSize >= kFrameSizeLimit ? 3 : 2);
        if (s->frameSize < kFrameSizeLimit && s->frameSize > 2 * s->targetSize) u *= 2;
        s->quant = std::max(s->quant, 3) + u;
    }
    if (s->quant >= b && s->overflowCount >= 3) {
        if (s->frameType == kFrameP && s->skipRun > HalfSecondFrames(s) + 1) {
            LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i FR#%d Overflow>=3 - Switching to I-Frame", s->sliceIndex,
                     s->frameCount);
            return 1;
        }
        if (s->dropEnable == 0 && s->frameSize < kFrameSizeLimit) {
            LogPrint(3, AppTimeMs(), "QVEL",
                     "Sl#%i FR#%d Overflow with Drop frames disabled - Q=%d res_size=%d pred_limit=%d mqaulity=%d",
                     s->sliceIndex, s->frameCount, s->quant, s->residualSize, s->sizeLimit, b);
            return 0;
        }
    }
    if (s->frameType != kFrameI) {
        s->quantFloorPFrames = static_cast<int32_t>(std::trunc((s->motionClass < 2 ? 0.5 : 0.25) * s->fps));
        s->quantFloorP = q0;
    } else {
        s->quantFloorI = std::max(s->quantFloorI, q0);
        s->quantFloorIFrames = static_cast<int32_t>(std::trunc(0.5 * s->fps));
    }
    return 3;
}

void RestoreRateState(CSlice* s) {
    const qvcodec::SavedRate& r = s->savedRate;
    if (s->quant >= r.quant) return;
    s->quant = r.quant;
    s->quantP = r.quantP;
    s->sizeP = r.sizeP;
    s->quantFloorP = r.quantFloorP;
    for (int i = 0; i < 4; ++i) s->sizeHistory[i] = r.sizeHistory[i];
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
    const int luma = s->width * s->height, chroma = s->chromaWidth * s->chromaHeight;
    return SumOfSquares(picture.y, luma) + SumOfSquares(picture.u, chroma) + SumOfSquares(picture.v, chroma);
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

void ChooseIntra(CSlice* s, int* L) {
    s->frameType = kFrameI;
    s->rounds = 0;
    *L = std::max(*L, 2);
    qvcodec::RateControlChooseQuant(s);
    SetupRefreshMap(s);
}

// Motion stage of a P or R frame and the motion class it implies.
void MotionPart(CSlice* s, uint8_t*& pos) {
    const int staticBefore = s->staticMotion;
    pos += WriteRefreshHeader(s, pos);
    const int32_t mv = EncodeMotionSection(s, pos);
    // An overflowed motion part wrote only what fitted its sections; the
    // write position stays, and the rounds see the overflow in the size.
    if (mv < kFrameSizeLimit) pos += mv;
    s->motionSize = mv;
    const unsigned n = static_cast<unsigned>(s->width * s->height / 256);
    const bool low = (s->motionFlags & 1) && s->motionStats[0] * 100 > static_cast<int64_t>(n) * 90 && n != 0 &&
                     static_cast<uint64_t>(s->motionStats[4]) / n + 1 + static_cast<uint64_t>(s->motionStats[3]) / n < 2 &&
                     static_cast<unsigned>(s->mvBlocksCoded) <= n / 4;
    int cls;
    if (staticBefore && s->staticMotion) cls = 0;
    else if (s->lowMotion && low) cls = 1;
    else cls = (s->motionFlags & 1) ? 2 : 3;
    s->lowMotion = low ? 1 : 0;
    const int W = HalfSecondFrames(s);
    const int A = s->motionSizeAverage;
    s->motionSizeAverage = static_cast<int32_t>((static_cast<int64_t>(W - 1) * A + s->motionSize) / W);
    const int prev = s->motionClass;
    if (cls <= 1 && prev >= 2) {
        s->motionSizeSaved = s->motionSizeAverage;
        s->savedRate.quant = s->quant;
        s->savedRate.quantP = s->quantP;
        s->savedRate.sizeP = s->sizeP;
        s->savedRate.quantFloorP = s->quantFloorP;
        for (int i = 0; i < 4; ++i) s->savedRate.sizeHistory[i] = s->sizeHistory[i];
        s->analysisLevelSaved = s->analysisLevel;
    }
    if (cls >= 2) {
        if (prev <= 1) {
            s->analysisLevel = s->analysisLevelSaved;
            s->motionSizeAverage = s->motionSizeSaved;
            RestoreRateState(s);
            if (s->eventSink) s->eventSink->SliceFastMotion(s->sliceIndex);
        } else if (s->motionSize > 4 * A) {
            RestoreRateState(s);
            if (s->eventSink) s->eventSink->SliceFastMotion(s->sliceIndex);
        }
    }
    s->motionClass = cls;
    if (s->psnrEnable) s->psnrPrediction = PicturePsnr(s, s->pictures[kSlotPrediction]);
}

}  // namespace

int32_t CodecEncodeSlice(CSlice* s) {
    s->rounds = 0;
    if (s->maxRounds > kRoundCap) s->maxRounds = kRoundCap;
    int L = s->singlePassMode ? 1 : s->maxRounds;
    SetupRefreshMap(s);
    uint8_t* const frame = s->frameBuffer;
    for (;;) {  // full code
        if (qvcodec::SliceAbortFlagged(s)) s->frameType = kFrameS;
        else if (s->frameType != kFrameS) CheckDropBeforeEncode(s);
        ClearRoundFigures(s);
        WriteLe32(frame, 0);
        uint8_t* pos = frame + 4;
        pos += WriteFrameHeader(pos, s->frameType, s->width, s->height);
        if (s->frameType == kFrameS) break;
        if (s->frameType != kFrameI) MotionPart(s, pos);
        if (qvcodec::SliceAbortFlagged(s)) continue;
        Prefilter(s);
        if (qvcodec::SliceAbortFlagged(s)) continue;
        if (TransformStage(s) == 1 && !s->singlePassMode) {
            ChooseIntra(s, &L);
            continue;
        }
        const int32_t before = static_cast<int32_t>(pos - frame);
        qvcodec::SliceClearAbortRequest(s);
        int m = 0;
        bool restart = false;
        for (;;) {  // coding rounds
            if (qvcodec::SliceAbortFlagged(s)) {
                restart = true;
                break;
            }
            for (int32_t& q : s->roundQuants) q = s->quant;
            RequantizeSlice(s);
            if (qvcodec::SliceAbortFlagged(s)) {
                restart = true;
                break;
            }
            s->frameSize = before;
            s->headerSectionsSize = before;
            const bool motionOverflow = s->frameType != kFrameI && s->motionSize >= kFrameSizeLimit;
            const int32_t appended = motionOverflow ? kFrameSizeLimit : EncodeResidual(s, pos);
            if (qvcodec::SliceAbortFlagged(s)) {
                restart = true;
                break;
            }
            s->roundQuant = s->quant;
            s->frameSize = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(before) + appended, 0x7FFFFFFF));
            s->oversize = static_cast<int64_t>(s->targetSize) * 11 < static_cast<int64_t>(s->frameSize) * 10 ? 1 : 0;
            if (s->psnrEnable) s->psnrResult = PicturePsnr(s, s->pictures[kSlotCurrent]);
            ++s->rounds;
            qvcodec::SliceClearAbortRequest(s);
            if (s->singlePassMode) {
                m = s->frameSize > 509999 ? 4 : 0;
            } else {
                m = OverflowRecodeControl(s);
                if (m == 0) m = CheckSliceBudget(s);
            }
            if (m == 0) break;
            if (s->rounds >= L) {
                qvcodec::RateControlUpdateAverages(s);
                if (s->frameSize < kFrameSizeLimit) {
                    m = 0;
                    break;
                }
                if (s->dropEnable == 0) {
                    s->frameSize = 0;
                    return 0;
                }
                LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i DROP selected due overflow at Q:%i and max rounds %i reached",
                         s->sliceIndex, s->quant, L);
                s->frameType = kFrameS;
                restart = true;
                break;
            }
            if (m == 4) {
                LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i DROP selected by Recode control", s->sliceIndex);
                s->frameType = kFrameS;
                restart = true;
                break;
            }
            if (m == 1) {
                LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i Force I-FRAME Recode", s->sliceIndex);
                ChooseIntra(s, &L);
                restart = true;
                break;
            }
            if (m == 3) {
                if ((s->roundQuant <= s->quant && s->coeffExtent < 2) ||
                    (s->roundQuant > 100 && std::abs(s->roundQuant - s->quant) < 16)) {
                    s->quant = s->roundQuant;
                    m = 0;
                    break;
                }
                if (s->frameType != kFrameI) MotionCompensatePicture(s);
                qvcodec::SliceClearAbortRequest(s);
                continue;
            }
            if (m == 2) {
                LogPrint(3, AppTimeMs(), "QVEL", "Sl#%i Force Full Re-Code", s->sliceIndex);
                restart = true;
                break;
            }
            m = 0;
            break;
        }
        if (!restart) break;
    }
    // finish
    if (s->frameType == kFrameS) s->frameSize = kFrameHeaderBytes;
    WriteLe32(frame, s->frameSize - 4);
    if (s->energyEnable) s->energy = static_cast<int64_t>(PictureSumOfSquares(s, s->pictures[kSlotCurrent]));
    return s->frameSize;
}

}  // namespace qvel3

#include "encoder/codec/gen5/encode_slice.h"

#include <algorithm>
#include <cmath>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/common/slice_loop.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/frame_format.h"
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

double SumSquaredDiffRows(const uint16_t* source, const uint16_t* picture, int width, int rows, int sourcePitch) {
    if (width <= 0 || rows <= 0) return 0;
    uint64_t sum = 0;
    for (int r = 0; r < rows; ++r)
        sum += SumSquaredDiff(source + static_cast<ptrdiff_t>(r) * sourcePitch, picture + static_cast<ptrdiff_t>(r) * width,
                              width);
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

}  // namespace qvel5

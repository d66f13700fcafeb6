#include "encoder/codec/gen5/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/common/motion_traits.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/overflow_test.h"
#include "encoder/codec/gen5/quantise.h"

namespace qvel5 {

namespace {

constexpr uint32_t kLowBits = 0x1F;

int16_t* ActivityPlane(CSlice* s, int plane) { return s->activityMaps[0] + (s->blockInfo[plane] - s->blockInfo[0]); }

// The refresh state of 16x16 block (m, r); read once per block, with the
// map's column height taken once per pass.
struct RefreshStates {
    const uint8_t* map;
    int rows16;
    explicit RefreshStates(const CSlice* s) : map(s->refreshMap), rows16(s->height / 16) {}
    uint8_t operator()(int m, int r) const { return map ? map[m * rows16 + r] & 3 : 0; }
};

// The source block's copy, with its activity where the analysis uses it,
// else the plain copy (answering 0).
uint32_t CopyOnly(const uint16_t* src, int16_t* dst, int pitch) {
    Kernel(codec5::CopyBlock8x8)(src, dst, pitch);
    return 0;
}
CopyActivityKernel CopySourceKernel(bool activityUsed) {
    return activityUsed ? Kernel(codec5::CopyBlockActivity8x8) : CopyOnly;
}

// R(): the residual's activity, measured only when a rule reaches it.
template <class ResidualActivity>
[[gnu::always_inline]] inline bool IntraRule(uint32_t A, uint32_t E, ResidualActivity&& R, int quant) {
    if (E >= 313601) return true;
    if (E >= 101 && A < 2 && quant < 20) return true;
    if ((A >= 50 || E < 4097) && A * 2048 < E && A < R()) return true;
    return A < 50 && E >= 4097 && (R() >= 91 || A + 50 < R() || (A * 2048 < E && A < R()));
}

// ClassifyBlock on both measures already made (A: the source's activity,
// E: the residual's energy): true for an intra block. residualActivity()
// measures the residual's activity, asked for only when a rule reaches it.
template <class ResidualActivity>
[[gnu::always_inline]] inline bool ClassifyMeasured(uint32_t* flags, int quant, int forceCoded, uint32_t A, uint32_t E,
                                                    ResidualActivity&& residualActivity) {
    if (E == 0 && !forceCoded) {
        *flags &= ~kBlockActive;
        return false;
    }
    // Most blocks are decided before a rule asks for the residual's
    // activity, and then it is never measured.
    uint32_t measured = 0;
    bool known = false;
    auto R = [&] {
        if (!known) measured = residualActivity(), known = true;
        return measured;
    };
    if (IntraRule(A, E, R, quant)) {
        *flags |= kBlockIntra;
        return true;
    }
    return false;
}

// ClassifyMeasured of the block copy and residual already made: the one the
// transform takes.
const int16_t* ClassifyMeasured(uint32_t* flags, const int16_t* source, const int16_t* residual, int quant,
                                int forceCoded, uint32_t A, uint32_t E) {
    const bool intra = ClassifyMeasured(flags, quant, forceCoded, A, E,
                                        [residual] { return Kernel(codec5::BlockActivity8x8)(residual); });
    return intra ? source : residual;
}

// The activity of a block's residual, made again from the source (pitch sp)
// and the prediction (pitch pp); rarely needed, kept out of line.
[[gnu::noinline]] uint32_t ResidualActivityAgain(const uint16_t* at, int sp, const uint16_t* p, int pp) {
    int16_t block[64], residual[64];
    uint32_t energy;
    Kernel(codec5::CopyResidualMeasures8x8)(at, sp, p, pp, block, residual, &energy);
    return Kernel(codec5::BlockActivity8x8)(residual);
}

// A block of a classified P frame whose residual's transform is already in
// out (made on the guess that it is predicted, nearly always right): its
// flags' low bits from its refresh state and classification, and an intra
// block's transform made again from the source at (pitch sp; prediction p,
// pitch pp). An inactive block's transform is left unread. True for an
// intra block.
[[gnu::always_inline]] inline bool SettleTransformed(uint32_t* flags, uint32_t refresh, int quant, uint32_t A,
                                                     uint32_t E, const uint16_t* at, int sp, const uint16_t* p,
                                                     int pp, int16_t* out) {
    uint32_t f = (*flags & ~kLowBits) | refresh << kBlockRefreshShift | 5;
    const bool intra =
        ClassifyMeasured(&f, quant, refresh == 3, A, E, [&] { return ResidualActivityAgain(at, sp, p, pp); });
    if (intra) Kernel(codec5::ForwardTransform8x8)(reinterpret_cast<const int16_t*>(at), sp, out);
    *flags = f;
    return intra;
}

}  // namespace

const int16_t* ClassifyBlock(uint32_t* flags, const int16_t* source, const uint16_t* prediction, int16_t* residual,
                             int pitch, int quant, int forceCoded, uint32_t sourceActivity) {
    const uint32_t E = Kernel(codec5::ResidualEnergy8x8)(source, prediction, residual, pitch);
    return ClassifyMeasured(flags, source, residual, quant, forceCoded, sourceActivity, E);
}

int64_t SumAndSquares16(const int16_t* v, int count, int64_t* squareSum) {
    int64_t sum = 0, sq = 0;
    for (int i = 0; i < count; ++i) {
        sum += v[i];
        sq += static_cast<int64_t>(v[i]) * v[i];
    }
    if (squareSum) *squareSum = sq;
    return sum;
}

int64_t Average2x2Activity(const CSlice* s, const int16_t* act, int16_t* averages, int firstRow, int endRow,
                           int64_t* squareSum) {
    const int columns = s->width / 8, cols16 = s->width / 16;
    int64_t sum = 0, sq = 0;
    for (int r = firstRow; r < endRow; ++r) {
        const int16_t* top = act + 2 * r * columns;
        const int16_t* bottom = top + columns;
        int64_t rowSq = 0;
        sum += SumAndSquares16(top, 2 * columns, &rowSq);
        sq += rowSq;
        if (!averages) continue;
        for (int m = 0; m < cols16; ++m) {
            const int a = top[2 * m], b = top[2 * m + 1], c = bottom[2 * m], d = bottom[2 * m + 1];
            averages[r * cols16 + m] = static_cast<int16_t>((((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1);
        }
    }
    if (squareSum) *squareSum = sq;
    return sum;
}

namespace {

int64_t PlaneBlocks(const CSlice* s, int plane) {
    return plane == 0 ? static_cast<int64_t>(s->width) * s->height / 64
                      : static_cast<int64_t>(s->chromaWidth) * s->chromaHeight / 64;
}

}  // namespace

bool KeepAnalysis(CSlice* s) {
    if (!TransformKeptApart(s)) return false;
    uint8_t* flags = s->analysisFlags;
    for (int p = 0; p < 3; ++p) {
        const BlockInfo* info = s->blockInfo[p];
        const int64_t n = PlaneBlocks(s, p);
        for (int64_t i = 0; i < n; ++i) flags[i] = static_cast<uint8_t>(info[i].flags & kLowBits);
        flags += n;
    }
    return true;
}

void RestoreAnalysis(CSlice* s) {
    const uint8_t* flags = s->analysisFlags;
    for (int p = 0; p < 3; ++p) {
        BlockInfo* info = s->blockInfo[p];
        const int64_t n = PlaneBlocks(s, p);
        for (int64_t i = 0; i < n; ++i) info[i].flags = (info[i].flags & ~kLowBits) | flags[i];
        flags += n;
    }
}

void ResetOverflowState(CSlice* s) {
    s->overflowCount = 0;
    s->lastResidualSize = 0;
}

namespace {

// The frame kinds the analysis loops are made for: an I frame, a P frame
// below motion class 2 (its activities are its residuals'), and one from
// class 2 on (each block classified from its source and residual measures).
enum FrameKind { kIntraKind, kPlainPredictedKind, kClassifiedKind };

FrameKind KindOf(const CSlice* s) {
    if (s->frameType == qvcodec::kFrameI) return kIntraKind;
    return s->motionClass >= 2 ? kClassifiedKind : kPlainPredictedKind;
}

template <FrameKind Kind>
int LumaRows(AnalysisJob* job, int firstRow, int endRow, int64_t* activitySum, int64_t* squareSum) {
    CSlice* s = job->s;
    constexpr bool intraFrame = Kind == kIntraKind;
    const int W = s->width, columns = W / 8;
    const uint16_t* src = s->sourcePlanes[0];
    const int sp = s->sourcePitches[0];
    const uint16_t* pred = s->encoderPicture.y;
    int16_t* act = ActivityPlane(s, 0);
    BlockInfo* info = s->blockInfo[0];
    int16_t* coefficients = TransformCoefficients(s, 0);
    const bool fieldAllowed = s->interlaced && s->allowFieldTransform;
    // Below motion class 2 a P frame's activities are its residuals';
    // from it on, a P frame's copy also makes the residual and its energy.
    constexpr bool classified = Kind == kClassifiedKind;
    const CopyActivityKernel copy = CopySourceKernel(Kind != kPlainPredictedKind);
    const CopyResidualKernel copyResidual = Kernel(codec5::CopyResidualMeasures8x8);
    const RefreshStates refreshOf(s);
    // Predicted column pairs are measured in horizontal twos: the right
    // pair's samples and measures wait in the second buffers for its turn.
    const CopyResidualPairKernel copyResidualPair = Kernel(codec5::CopyResidualMeasuresPair8x8);
    int16_t pairs[2][128], residuals[2][128];
    uint32_t upper[4] = {}, lower[4] = {};
    const CopyActivityTransformPairKernel copyTransform = Kernel(codec5::CopyActivityTransformPair8x8);
    // Without the field transform and the source reduced elsewhere, no
    // block needs its copy: two neighbours of a row go through one pass.
    const bool transformFirst = classified && !fieldAllowed && !job->reduceSource;
    const ResidualTransformPairKernel transformPair = Kernel(codec5::ResidualMeasuresTransformPair8x8);
    int intra = 0;
    int r = firstRow;
    for (; r < endRow; ++r) {
        if (qvcodec::SliceAbortRequested(s)) break;
        for (int x = 0; x < columns; ++x) {
            const int iu = 2 * r * columns + x, il = iu + columns;
            const uint16_t* at = src + static_cast<int64_t>(16 * r) * sp + 8 * x;
            if constexpr (classified) {
                if (transformFirst && x + 1 < columns) {
                    // The upper blocks of both column pairs, then the lower.
                    const uint16_t* p = pred + static_cast<int64_t>(16 * r) * W + 8 * x;
                    for (int half = 0; half < 2; ++half) {
                        const int i = iu + half * columns;
                        const uint16_t* a = at + static_cast<int64_t>(8 * half) * sp;
                        const uint16_t* q = p + 8 * half * W;
                        uint32_t m[4];
                        transformPair(a, sp, q, W, coefficients + 64 * i, m);
                        const uint32_t refresh = refreshOf(x / 2, r);
                        for (int k = 0; k < 2; ++k) {
                            intra += SettleTransformed(&info[i + k].flags, refresh, s->quant, m[k], m[2 + k],
                                                       a + 8 * k, sp, q + 8 * k, W, coefficients + 64 * (i + k));
                            act[i + k] = static_cast<int16_t>(m[k]);
                        }
                    }
                    ++x;
                    continue;
                }
            }
            const bool measured = classified && (x & 1) != 0;
            int16_t* pair = pairs[measured ? 1 : 0];
            int16_t* residual = residuals[measured ? 1 : 0];
            const uint16_t* p = intraFrame ? nullptr : pred + static_cast<int64_t>(16 * r) * W + 8 * x;
            uint32_t au, al, eu = 0, el = 0;
            bool transformed = false;
            if constexpr (classified) {
                if (measured) {
                    au = upper[1], eu = upper[3], al = lower[1], el = lower[3];
                } else if (x + 1 < columns) {
                    copyResidualPair(at, sp, p, W, pair, pairs[1], residual, residuals[1], upper);
                    copyResidualPair(at + 8 * sp, sp, p + 8 * W, W, pair + 64, pairs[1] + 64, residual + 64,
                                     residuals[1] + 64, lower);
                    au = upper[0], eu = upper[2], al = lower[0], el = lower[2];
                } else {
                    au = copyResidual(at, sp, p, W, pair, residual, &eu);
                    al = copyResidual(at + 8 * sp, sp, p + 8 * W, W, pair + 64, residual + 64, &el);
                }
            } else if (intraFrame && !fieldAllowed) {
                // Both blocks are intra and go through the frame transform:
                // measured, reduced and transformed from the source in one
                // pass, with no copy.
                uint32_t activities[2];
                uint8_t* bytes =
                    job->reduceSource ? s->pictureA.side + static_cast<int64_t>(16 * r) * W + 8 * x : nullptr;
                copyTransform(at, at + 8 * sp, sp, coefficients + 64 * iu, coefficients + 64 * il, bytes, W,
                              activities);
                au = activities[0], al = activities[1];
                transformed = true;
            } else {
                au = copy(at, pair, sp);
                al = copy(at + 8 * sp, pair + 64, sp);
            }
            if (job->reduceSource && !transformed)
                Kernel(codec5::ReduceRowsToPlane8x16)(reinterpret_cast<const uint16_t*>(pair),
                                                      s->pictureA.side + static_cast<int64_t>(16 * r) * W + 8 * x, W);
            uint32_t fu = info[iu].flags & ~kLowBits, fl = info[il].flags & ~kLowBits;
            const int16_t* tu = pair;
            const int16_t* tl = pair + 64;
            if constexpr (intraFrame) {
                fu |= 7;
                fl |= 7;
            } else {
                const uint32_t refresh = refreshOf(x / 2, r);
                fu |= refresh << kBlockRefreshShift | 5;
                fl |= refresh << kBlockRefreshShift | 5;
                if constexpr (classified) {
                    tu = ClassifyMeasured(&fu, pair, residual, s->quant, refresh == 3, au, eu);
                    tl = ClassifyMeasured(&fl, pair + 64, residual + 64, s->quant, refresh == 3, al, el);
                } else {
                    Kernel(codec5::ResidualBlock8x8)(pair, p, residual, W);
                    Kernel(codec5::ResidualBlock8x8)(pair + 64, p + 8 * W, residual + 64, W);
                    au = Kernel(codec5::BlockActivity8x8)(residual);
                    al = Kernel(codec5::BlockActivity8x8)(residual + 64);
                    tu = residual;
                    tl = residual + 64;
                }
            }
            const bool bothActive = (fu & kBlockActive) && (fl & kBlockActive);
            const bool sameKind = ((fu ^ fl) & kBlockIntra) == 0;
            bool field = fieldAllowed && bothActive && sameKind &&
                         (s->forceFieldTransform || Kernel(codec5::FieldTransformTest)(pair, pair + 64));
            if (field) {
                fu &= ~kBlockProgressive;
                fl &= ~kBlockProgressive;
                au = Kernel(codec5::FieldActivity8x8)(reinterpret_cast<const uint16_t*>(pair), 16);
                al = Kernel(codec5::FieldActivity8x8)(reinterpret_cast<const uint16_t*>(pair + 8), 16);
                // The pair as two fields: even lines, then odd lines.
                const int16_t* base = (fu & kBlockIntra) ? pair : residual;
                Kernel(codec5::ForwardTransform8x8Pair)(base, base + 8, 16, coefficients + 64 * iu,
                                                        coefficients + 64 * il);
            } else if (transformed) {
                // The copy made the coefficients.
            } else if (bothActive) {
                Kernel(codec5::ForwardTransform8x8Pair)(tu, tl, 8, coefficients + 64 * iu, coefficients + 64 * il);
            } else {
                if (fu & kBlockActive) Kernel(codec5::ForwardTransform8x8)(tu, 8, coefficients + 64 * iu);
                if (fl & kBlockActive) Kernel(codec5::ForwardTransform8x8)(tl, 8, coefficients + 64 * il);
            }
            info[iu].flags = fu;
            info[il].flags = fl;
            act[iu] = static_cast<int16_t>(au);
            act[il] = static_cast<int16_t>(al);
            intra += ((fu & kBlockIntra) && (fu & kBlockActive)) + ((fl & kBlockIntra) && (fl & kBlockActive));
        }
    }
    // The totals only: no quantiser reads a 16x16 activity map.
    *activitySum = Average2x2Activity(s, act, nullptr, firstRow, r, squareSum);
    return intra;
}

}  // namespace

int AnalyseLumaRows(AnalysisJob* job, int firstRow, int endRow, int64_t* activitySum, int64_t* squareSum) {
    switch (KindOf(job->s)) {
        case kIntraKind: return LumaRows<kIntraKind>(job, firstRow, endRow, activitySum, squareSum);
        case kPlainPredictedKind: return LumaRows<kPlainPredictedKind>(job, firstRow, endRow, activitySum, squareSum);
        default: return LumaRows<kClassifiedKind>(job, firstRow, endRow, activitySum, squareSum);
    }
}

namespace {

template <FrameKind Kind>
int ChromaRows(AnalysisJob* job, int plane, int firstRow, int endRow) {
    CSlice* s = job->s;
    constexpr bool intraFrame = Kind == kIntraKind;
    const int W = s->chromaWidth, columns = W / 8;
    const int perRow = s->chromaHeight == s->height ? 2 : 1;
    const uint16_t* src = s->sourcePlanes[plane];
    const int sp = s->sourcePitches[plane];
    const uint16_t* pred = plane == 1 ? s->encoderPicture.u : s->encoderPicture.v;
    int16_t* act = ActivityPlane(s, plane);
    BlockInfo* info = s->blockInfo[plane];
    int16_t* coefficients = TransformCoefficients(s, plane);
    constexpr bool classified = Kind == kClassifiedKind;
    const CopyActivityKernel copy = CopySourceKernel(Kind != kPlainPredictedKind);
    const CopyResidualKernel copyResidual = Kernel(codec5::CopyResidualMeasures8x8);
    const RefreshStates refreshOf(s);
    const int chromaFormat = s->chromaFormat;
    int intra = 0;
    // The transforms go in twos: an active block waits, with its samples in
    // one of the buffer sets, for the next active block of its row.
    const ResidualTransformPairKernel transformPair = Kernel(codec5::ResidualMeasuresTransformPair8x8);
    int16_t blocks[2][64], residuals[2][64];
    const CopyActivityTransformPairKernel copyTransform = Kernel(codec5::CopyActivityTransformPair8x8);
    auto transformed = [&](int index) {
        int16_t& dc = coefficients[64 * index];
        if (info[index].flags & kBlockIntra) dc = static_cast<int16_t>(dc - s->dcBias);
    };
    for (int y = firstRow * perRow; y < endRow * perRow && y < s->chromaHeight / 8; ++y) {
        if (qvcodec::SliceAbortRequested(s)) break;
        int pending = -1, pendingSet = 0;
        const int16_t* pendingSamples = nullptr;
        for (int x = 0; x < columns; ++x) {
            const int index = y * columns + x;
            const int set = pending >= 0 ? 1 - pendingSet : 0;
            const uint16_t* at = src + static_cast<int64_t>(8 * y) * sp + 8 * x;
            if constexpr (intraFrame) {
                // Every block is intra and active: the blocks pair off from
                // the left, measured and transformed in one pass.
                if (x + 1 < columns) {
                    uint32_t activities[2];
                    copyTransform(at, at + 8, sp, coefficients + 64 * index, coefficients + 64 * (index + 1),
                                  nullptr, 0, activities);
                    for (int k = 0; k < 2; ++k) {
                        info[index + k].flags = (info[index + k].flags & ~kLowBits) | 7;
                        act[index + k] = static_cast<int16_t>(activities[k]);
                        transformed(index + k);
                    }
                    intra += 2;
                    ++x;
                    continue;
                }
            }
            const uint16_t* p = intraFrame ? nullptr : pred + static_cast<int64_t>(8 * y) * W + 8 * x;
            if constexpr (classified) {
                // Two neighbours measured and transformed in one pass, as
                // predicted blocks; the last of an odd row as below.
                if (x + 1 < columns) {
                    uint32_t m[4];
                    transformPair(at, sp, p, W, coefficients + 64 * index, m);
                    for (int k = 0; k < 2; ++k) {
                        const int column = x + k;
                        const uint32_t refresh =
                            refreshOf(chromaFormat == 2 ? column / 2 : column, chromaFormat == 0 ? y : y / 2);
                        if (SettleTransformed(&info[index + k].flags, refresh, s->quant, m[k], m[2 + k], at + 8 * k,
                                              sp, p + 8 * k, W, coefficients + 64 * (index + k))) {
                            transformed(index + k);
                            ++intra;
                        }
                        act[index + k] = static_cast<int16_t>(m[k]);
                    }
                    ++x;
                    continue;
                }
            }
            uint32_t e = 0;
            uint32_t a;
            if constexpr (classified) {
                a = copyResidual(at, sp, p, W, blocks[set], residuals[set], &e);
            } else {
                a = copy(at, blocks[set], sp);
            }
            int16_t* block = blocks[set];
            int16_t* residual = residuals[set];
            uint32_t f = info[index].flags & ~kLowBits;
            const int16_t* t = block;
            if constexpr (intraFrame) {
                f |= 7;
            } else {
                const int m = chromaFormat == 2 ? x / 2 : x;
                const int r = chromaFormat == 0 ? y : y / 2;
                const uint32_t refresh = refreshOf(m, r);
                f |= refresh << kBlockRefreshShift | 5;
                if constexpr (classified) {
                    t = ClassifyMeasured(&f, block, residual, s->quant, refresh == 3, a, e);
                } else {
                    Kernel(codec5::ResidualBlock8x8)(block, p, residual, W);
                    a = Kernel(codec5::BlockActivity8x8)(residual);
                    t = residual;
                }
            }
            info[index].flags = f;
            act[index] = static_cast<int16_t>(a);
            if (!(f & kBlockActive)) continue;
            if (f & kBlockIntra) ++intra;
            if (pending < 0) {
                pending = index;
                pendingSet = set;
                pendingSamples = t;
                continue;
            }
            Kernel(codec5::ForwardTransform8x8Pair)(pendingSamples, t, 8, coefficients + 64 * pending,
                                                    coefficients + 64 * index);
            transformed(pending);
            transformed(index);
            pending = -1;
        }
        if (pending >= 0) {
            Kernel(codec5::ForwardTransform8x8)(pendingSamples, 8, coefficients + 64 * pending);
            transformed(pending);
        }
    }
    return intra;
}

}  // namespace

int AnalyseChromaRows(AnalysisJob* job, int plane, int firstRow, int endRow) {
    switch (KindOf(job->s)) {
        case kIntraKind: return ChromaRows<kIntraKind>(job, plane, firstRow, endRow);
        case kPlainPredictedKind: return ChromaRows<kPlainPredictedKind>(job, plane, firstRow, endRow);
        default: return ChromaRows<kClassifiedKind>(job, plane, firstRow, endRow);
    }
}

int AnalyseBandJob(AnalysisJob* job) {
    job->lumaIntra = AnalyseLumaRows(job, job->firstRow, job->endRow, &job->activitySum, &job->squareSum);
    job->chromaIntra[0] = AnalyseChromaRows(job, 1, job->firstRow, job->endRow);
    job->chromaIntra[1] = AnalyseChromaRows(job, 2, job->firstRow, job->endRow);
    return 0;
}

int AnalyseSlicePicture(CSlice* s, bool sourceBytesMade) {
    const int prev = s->analysisLevel;
    const int lumaBlocks = std::max(1, s->width * s->height / 64);
    const int chromaBlocks = std::max(1, s->chromaWidth * s->chromaHeight / 64);
    s->analysisLevel = 0;

    int64_t L = static_cast<int64_t>(s->bitrate) * 1280;
    while (L != 0 && OverflowTest(s, L + s->motionSectionSize)) L = L * 15 >> 4;
    s->predictionLimit = static_cast<int32_t>(L);

    const int rows = s->height / 16;
    AnalysisJob jobs[8];
    int count = 1;
    if (s->workerCount < 2) {
        jobs[0] = AnalysisJob{s, 0, rows, 0, {0, 0}, 0, 0, !sourceBytesMade};
        AnalyseBandJob(&jobs[0]);
    } else {
        const int n = std::min(s->workerCount, 8);
        const int band = std::max(1, (rows + n - 1) / n);
        count = 0;
        for (int k = 0; k < n && k * band < rows; ++k)
            jobs[count++] = AnalysisJob{s, k * band, std::min(rows, (k + 1) * band), 0, {0, 0}, 0, 0, !sourceBytesMade};
        qvcodec::RunMotionJobs(jobs, count, &AnalyseBandJob);
    }
    int64_t sum = 0, sq = 0;
    int lumaIntra = 0, uIntra = 0, vIntra = 0;
    for (int k = 0; k < count; ++k) {
        sum += jobs[k].activitySum;
        sq += jobs[k].squareSum;
        lumaIntra += jobs[k].lumaIntra;
        uIntra += jobs[k].chromaIntra[0];
        vIntra += jobs[k].chromaIntra[1];
    }
    s->analysisLevel = static_cast<int32_t>(sum / lumaBlocks);
    s->activityRms = static_cast<int32_t>(std::sqrt(static_cast<double>(sq) / lumaBlocks));
    const bool intraFrame = s->frameType == qvcodec::kFrameI;
    if (s->frameCount == 0 && intraFrame)
        s->quant = std::min(s->maxQuantI, s->analysisLevel * s->quant / 600 * 2);

    const int pY = lumaIntra * 100 / lumaBlocks, pU = uIntra * 100 / chromaBlocks, pV = vIntra * 100 / chromaBlocks;
    s->intraPercent = (pU + pV + pY + 2) / 3;
    int refreshing = 0;
    if (s->refreshMap)
        for (int i = 0; i < rows * (s->width / 16); ++i) refreshing += (s->refreshMap[i] & 3) == 3;
    s->lumaIntraPercent = (lumaIntra * 100 - refreshing * 400) / lumaBlocks;

    if (intraFrame || s->frameType == qvcodec::kFrameS || !s->sceneCheck || s->motionClass <= 1) return 0;
    return SceneChangeVerdict(prev, s->analysisLevel, s->prevFrameType == qvcodec::kFrameI, lumaIntra, uIntra, vIntra,
                              lumaBlocks, chromaBlocks);
}

int SceneChangeVerdict(int prev, int avg, bool previousIntra, int lumaIntra, int uIntra, int vIntra, int lumaBlocks,
                       int chromaBlocks) {
    const bool initial = !previousIntra &&
                         (2 * lumaIntra > lumaBlocks || 2 * uIntra > chromaBlocks || 2 * vIntra > chromaBlocks);
    const int d = std::abs(prev - avg);
    if (d <= 5) return initial ? 1 : 0;
    const long G = std::lround(d * 200.0 / (prev + avg + 1));
    const long J = std::lround(lumaIntra * 100.0 / lumaBlocks);
    const long C1 = std::lround(uIntra * 100.0 / chromaBlocks);
    const long M = std::lround(2 * (uIntra * 100.0 / chromaBlocks) + lumaIntra * 100.0 / lumaBlocks);
    if (initial || G > 50 || (G > 30 && J > 5 && M >= 8) || (G > 10 && 2 * C1 + J + G > 65) ||
        (G >= 4 && J >= 14 && M >= 20))
        return 1;
    return 0;
}

}  // namespace qvel5

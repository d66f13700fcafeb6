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

// The refresh states of one row r of 16x16 blocks, column m's at (m). The
// map is column-major (a column's rows in turn), so a row's states are a
// column height apart; without a map every state is 0, read from one zero.
class RefreshRow {
public:
    RefreshRow(const CSlice* s, int r) {
        static constexpr uint8_t kNone = 0;
        if (s->refreshMap)
            at_ = s->refreshMap + r, step_ = s->height / 16;
        else
            at_ = &kNone, step_ = 0;
    }
    uint32_t operator()(int m) const { return at_[m * step_] & 3u; }
    // Column 0's state, and how far the next column's is.
    const uint8_t* First() const { return at_; }
    int Step() const { return step_; }

private:
    const uint8_t* at_;
    int step_;
};

// The flags' low bits of a P frame's block in refresh state refresh before
// its classification: active, progressive, the state.
constexpr uint32_t PredictedBits(uint32_t refresh) { return refresh << kBlockRefreshShift | 5; }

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

}  // namespace

bool IntraByMeasures(uint32_t A, uint32_t E, uint32_t R, int quant) {
    return IntraRule(A, E, [R] { return R; }, quant);
}

namespace {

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
// flags' low bits from bits (PredictedBits of its refresh state) and its
// classification, and an intra block's transform made again from the
// source at (pitch sp; prediction p, pitch pp). An inactive block's
// transform is left unread. True for an intra block. The few blocks the
// rules have to decide go out of line, leaving the loops their registers.
[[gnu::noinline]] bool SettleByTheRules(uint32_t* flags, uint32_t bits, int quant, uint32_t A, uint32_t E,
                                        const uint16_t* at, int sp, const uint16_t* p, int pp, int16_t* out) {
    uint32_t f = (*flags & ~kLowBits) | bits;
    const bool forced = bits >> kBlockRefreshShift == 3;
    const bool intra =
        ClassifyMeasured(&f, quant, forced, A, E, [&] { return ResidualActivityAgain(at, sp, p, pp); });
    if (intra) Kernel(codec5::ForwardTransform8x8)(reinterpret_cast<const int16_t*>(at), sp, out);
    *flags = f;
    return intra;
}
[[gnu::always_inline]] inline bool SettleTransformed(uint32_t* flags, uint32_t bits, int quant, uint32_t A,
                                                     uint32_t E, const uint16_t* at, int sp, const uint16_t* p,
                                                     int pp, int16_t* out) {
    if (PlainlyPredicted(A, E)) [[likely]] {
        *flags = (*flags & ~kLowBits) | bits;
        return false;
    }
    return SettleByTheRules(flags, bits, quant, A, E, at, sp, p, pp, out);
}

// Two horizontal neighbours of a classified P frame through one pass (block
// positions at and p, their pitches; flags and activities of the left block
// then the right, bits of each as SettleTransformed takes them; out the
// left's coefficients, the right's following): a mask of the intra blocks
// (1 the left, 2 the right).
[[gnu::always_inline]] inline unsigned TransformSettlePair(ResidualTransformPairKernel transformPair, BlockInfo* info,
                                                           int16_t* act, uint32_t leftBits, uint32_t rightBits,
                                                           int quant, const uint16_t* at, int sp, const uint16_t* p,
                                                           int pp, int16_t* out) {
    uint32_t m[4];
    transformPair(at, sp, p, pp, out, m);
    act[0] = static_cast<int16_t>(m[0]);
    act[1] = static_cast<int16_t>(m[1]);
    const unsigned left = SettleTransformed(&info[0].flags, leftBits, quant, m[0], m[2], at, sp, p, pp, out);
    const unsigned right =
        SettleTransformed(&info[1].flags, rightBits, quant, m[1], m[3], at + 8, sp, p + 8, pp, out + 64);
    return left | right << 1;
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

// Luma row r of a classified P frame without the field transform, its bytes
// made elsewhere, up to its last even column: each 16x16 block's two column
// pairs, upper then lower, through one pass each. Returns the intra blocks.
int TransformSettleLumaRow(CSlice* s, int r, const RefreshRow& refreshOf) {
    const ResidualTransformPairKernel transformPair = Kernel(codec5::ResidualMeasuresTransformPair8x8);
    const int W = s->width, columns = W / 8, sp = s->sourcePitches[0], quant = s->quant;
    const int first = 2 * r * columns;
    const uint16_t* at = s->sourcePlanes[0] + static_cast<int64_t>(16 * r) * sp;
    const uint16_t* p = s->encoderPicture.y + static_cast<int64_t>(16 * r) * W;
    BlockInfo* info = s->blockInfo[0] + first;
    int16_t* act = ActivityPlane(s, 0) + first;
    int16_t* out = TransformCoefficients(s, 0) + 64 * first;
    const uint8_t* state = refreshOf.First();
    const int step = refreshOf.Step();
    // The upper blocks' row across the band, then the lower blocks': each
    // pass reads eight source and eight prediction rows side by side, not
    // sixteen of each, and the pair kernel waits less on its loads of the
    // 16-bit rows (on the slice bench its share of a P slice's time fell by
    // a quarter to a third). No block reads another's results, so the order
    // changes no byte.
    int intra = 0;
    for (int half = 0; half < 2; ++half) {
        const int below = half * columns;
        const uint16_t* atHalf = at + static_cast<int64_t>(8 * half) * sp;
        const uint16_t* pHalf = p + 8 * half * W;
        const uint8_t* stateHalf = state;
        for (int x = 0; x + 1 < columns; x += 2, stateHalf += step) {
            const uint32_t bits = PredictedBits(*stateHalf & 3u);
            const unsigned both = TransformSettlePair(transformPair, info + below + x, act + below + x, bits, bits,
                                                      quant, atHalf + 8 * x, sp, pHalf + 8 * x, W,
                                                      out + 64 * (below + x));
            intra += static_cast<int>((both & 1) + (both >> 1));
        }
    }
    return intra;
}

// Luma row r of an I frame without the field transform: each column's two
// blocks measured and transformed from the source in one pass (and reduced
// to the 8-bit luma copy when reduce), with no sample copy. Every block is
// intra.
void IntraLumaRow(CSlice* s, int r, bool reduce) {
    const CopyActivityTransformPairKernel copyTransform = Kernel(codec5::CopyActivityTransformPair8x8);
    const int W = s->width, columns = W / 8, sp = s->sourcePitches[0];
    const int first = 2 * r * columns;
    const uint16_t* at = s->sourcePlanes[0] + static_cast<int64_t>(16 * r) * sp;
    uint8_t* bytes = reduce ? s->pictureA.side + static_cast<int64_t>(16 * r) * W : nullptr;
    BlockInfo* upper = s->blockInfo[0] + first;
    BlockInfo* lower = upper + columns;
    int16_t* act = ActivityPlane(s, 0) + first;
    int16_t* out = TransformCoefficients(s, 0) + 64 * first;
    for (int x = 0; x < columns; ++x) {
        uint32_t activities[2];
        copyTransform(at + 8 * x, at + 8 * sp + 8 * x, sp, out + 64 * x, out + 64 * (x + columns),
                      bytes ? bytes + 8 * x : nullptr, W, activities);
        upper[x].flags = (upper[x].flags & ~kLowBits) | 7;
        lower[x].flags = (lower[x].flags & ~kLowBits) | 7;
        act[x] = static_cast<int16_t>(activities[0]);
        act[x + columns] = static_cast<int16_t>(activities[1]);
    }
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
    // Predicted column pairs are measured in horizontal twos: the right
    // pair's samples and measures wait in the second buffers for its turn.
    const CopyResidualPairKernel copyResidualPair = Kernel(codec5::CopyResidualMeasuresPair8x8);
    int16_t pairs[2][128], residuals[2][128];
    uint32_t upper[4] = {}, lower[4] = {};
    // Without the field transform and the source reduced elsewhere, no
    // block of a classified P frame needs its copy: two neighbours of a row
    // go through one pass. Nor does an I frame's without the field
    // transform.
    const bool transformFirst = classified && !fieldAllowed && !job->reduceSource;
    const bool intraFirst = intraFrame && !fieldAllowed;
    [[maybe_unused]] const int quant = s->quant;
    int intra = 0;
    int r = firstRow;
    for (; r < endRow; ++r) {
        if (qvcodec::SliceAbortRequested(s)) break;
        const RefreshRow refreshOf(s, r);
        int x = 0;
        if (transformFirst) {
            intra += TransformSettleLumaRow(s, r, refreshOf);
            x = columns & ~1;
        } else if (intraFirst) {
            IntraLumaRow(s, r, job->reduceSource);
            intra += 2 * columns;
            x = columns;
        }
        for (; x < columns; ++x) {
            const int iu = 2 * r * columns + x, il = iu + columns;
            const uint16_t* at = src + static_cast<int64_t>(16 * r) * sp + 8 * x;
            const bool measured = classified && (x & 1) != 0;
            int16_t* pair = pairs[measured ? 1 : 0];
            int16_t* residual = residuals[measured ? 1 : 0];
            const uint16_t* p = intraFrame ? nullptr : pred + static_cast<int64_t>(16 * r) * W + 8 * x;
            uint32_t au, al, eu = 0, el = 0;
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
            } else {
                au = copy(at, pair, sp);
                al = copy(at + 8 * sp, pair + 64, sp);
            }
            if (job->reduceSource)
                Kernel(codec5::ReduceRowsToPlane8x16)(reinterpret_cast<const uint16_t*>(pair),
                                                      s->pictureA.side + static_cast<int64_t>(16 * r) * W + 8 * x, W);
            uint32_t fu = info[iu].flags & ~kLowBits, fl = info[il].flags & ~kLowBits;
            const int16_t* tu = pair;
            const int16_t* tl = pair + 64;
            if constexpr (intraFrame) {
                fu |= 7;
                fl |= 7;
            } else {
                const uint32_t refresh = refreshOf(x / 2);
                fu |= PredictedBits(refresh);
                fl |= PredictedBits(refresh);
                if constexpr (classified) {
                    tu = ClassifyMeasured(&fu, pair, residual, quant, refresh == 3, au, eu);
                    tl = ClassifyMeasured(&fl, pair + 64, residual + 64, quant, refresh == 3, al, el);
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

// Chroma row y of a plane of a classified P frame up to its last even
// column (the refresh states of its 16x16 row in refreshOf): two neighbours
// through one pass, an intra block's DC with the bias taken off. Returns the
// intra blocks.
int TransformSettleChromaRow(CSlice* s, int plane, int y, const RefreshRow& refreshOf) {
    const ResidualTransformPairKernel transformPair = Kernel(codec5::ResidualMeasuresTransformPair8x8);
    const int W = s->chromaWidth, columns = W / 8, sp = s->sourcePitches[plane], quant = s->quant;
    const int16_t dcBias = s->dcBias;
    // In 4:4:4 a pair's blocks share a 16x16 column; else each has its own.
    const uint8_t* state = refreshOf.First();
    const int step = refreshOf.Step(), rightStep = s->chromaFormat == 2 ? 0 : step, pairStep = step + rightStep;
    const int first = y * columns;
    const uint16_t* at = s->sourcePlanes[plane] + static_cast<int64_t>(8 * y) * sp;
    const uint16_t* p = (plane == 1 ? s->encoderPicture.u : s->encoderPicture.v) + static_cast<int64_t>(8 * y) * W;
    BlockInfo* info = s->blockInfo[plane] + first;
    int16_t* act = ActivityPlane(s, plane) + first;
    int16_t* out = TransformCoefficients(s, plane) + 64 * first;
    int intra = 0;
    for (int x = 0; x + 1 < columns; x += 2, state += pairStep) {
        const unsigned mask =
            TransformSettlePair(transformPair, info + x, act + x, PredictedBits(*state & 3u),
                                PredictedBits(state[rightStep] & 3u), quant, at + 8 * x, sp, p + 8 * x, W,
                                out + 64 * x);
        if (mask) [[unlikely]] {
            for (int k = 0; k < 2; ++k) {
                if (!(mask >> k & 1)) continue;
                int16_t& dc = out[64 * (x + k)];
                dc = static_cast<int16_t>(dc - dcBias);
                ++intra;
            }
        }
    }
    return intra;
}

// Chroma row y of a plane of an I frame up to its last even column: two
// neighbours measured and transformed from the source in one pass, every
// block intra with its DC's bias taken off.
void IntraChromaRow(CSlice* s, int plane, int y) {
    const CopyActivityTransformPairKernel copyTransform = Kernel(codec5::CopyActivityTransformPair8x8);
    const int columns = s->chromaWidth / 8, sp = s->sourcePitches[plane];
    const int16_t dcBias = s->dcBias;
    const int first = y * columns;
    const uint16_t* at = s->sourcePlanes[plane] + static_cast<int64_t>(8 * y) * sp;
    BlockInfo* info = s->blockInfo[plane] + first;
    int16_t* act = ActivityPlane(s, plane) + first;
    int16_t* out = TransformCoefficients(s, plane) + 64 * first;
    for (int x = 0; x + 1 < columns; x += 2) {
        uint32_t activities[2];
        copyTransform(at + 8 * x, at + 8 * x + 8, sp, out + 64 * x, out + 64 * (x + 1), nullptr, 0, activities);
        for (int k = 0; k < 2; ++k) {
            info[x + k].flags = (info[x + k].flags & ~kLowBits) | 7;
            act[x + k] = static_cast<int16_t>(activities[k]);
            int16_t& dc = out[64 * (x + k)];
            dc = static_cast<int16_t>(dc - dcBias);
        }
    }
}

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
    const int chromaFormat = s->chromaFormat;
    int intra = 0;
    // The transforms go in twos: an active block waits, with its samples in
    // one of the buffer sets, for the next active block of its row.
    int16_t blocks[2][64], residuals[2][64];
    auto transformed = [&](int index) {
        int16_t& dc = coefficients[64 * index];
        if (info[index].flags & kBlockIntra) dc = static_cast<int16_t>(dc - s->dcBias);
    };
    for (int y = firstRow * perRow; y < endRow * perRow && y < s->chromaHeight / 8; ++y) {
        if (qvcodec::SliceAbortRequested(s)) break;
        int pending = -1, pendingSet = 0;
        const int16_t* pendingSamples = nullptr;
        const RefreshRow refreshOf(s, chromaFormat == 0 ? y : y / 2);
        // Every block of an I frame is intra and active, and every block of
        // a classified P frame is transformed on the guess that it is
        // predicted: the blocks pair off from the left, measured and
        // transformed in one pass; the last of an odd row as below.
        int x = 0;
        if constexpr (intraFrame) {
            IntraChromaRow(s, plane, y);
            x = columns & ~1;
            intra += x;
        } else if constexpr (classified) {
            intra += TransformSettleChromaRow(s, plane, y, refreshOf);
            x = columns & ~1;
        }
        for (; x < columns; ++x) {
            const int index = y * columns + x;
            const int set = pending >= 0 ? 1 - pendingSet : 0;
            const uint16_t* at = src + static_cast<int64_t>(8 * y) * sp + 8 * x;
            const uint16_t* p = intraFrame ? nullptr : pred + static_cast<int64_t>(8 * y) * W + 8 * x;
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
                const uint32_t refresh = refreshOf(chromaFormat == 2 ? x / 2 : x);
                f |= PredictedBits(refresh);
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

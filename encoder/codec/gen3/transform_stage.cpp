#include "encoder/codec/gen3/transform_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/codec_jobs.h"
#include "encoder/codec/gen3/denoise.h"
#include "encoder/codec/gen3/encode_slice.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/quant_tables.h"

namespace qvel3 {

using qvcodec::kFrameI;

uint32_t FieldActivity(const int16_t* values, int lineStep) {
    int32_t T = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) T += values[r * lineStep + c];
    uint32_t D = 0, R = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int64_t h = 64 * static_cast<int64_t>(values[r * lineStep + c]) - T;
            const uint64_t h2 = static_cast<uint64_t>(h * h);
            D += static_cast<uint32_t>(h2 / 64);
            R += static_cast<uint32_t>(h2 % 64);
        }
    return ((((R + 32) >> 6) + D + 2048) >> 12) + 1;
}

bool FieldPreferred(const int16_t* upper, const int16_t* lower) { return FieldDecisionCoeffs(upper, lower) != 0; }

namespace {

bool FieldTestEnabled(const CSlice* s) { return s->interlaced != 0 && s->allowFieldTransform != 0; }

// What the inter decision reads of the slice, taken once a walk: the
// stores to the block records would make it be read again per block.
struct InterRules {
    int motionClass, quant;
    explicit InterRules(const CSlice* s) : motionClass(s->motionClass), quant(s->quant) {}
};

// Inter decision of one block; A is updated. Returns the flags.
// residualVariance() gives the residual's variance plus one.
template <class ResidualVariance>
[[gnu::always_inline]] inline uint32_t DecideInterWith(const InterRules& rules, uint32_t flags, uint32_t* A,
                                                      uint32_t E, int refresh, ResidualVariance residualVariance) {
    if (E == 0) {
        if (refresh != 3) flags &= ~kBlockActive;
        return flags;
    }
    if (rules.motionClass < 2) {
        *A = residualVariance();
        return flags;
    }
    const uint32_t a = *A;
    bool intra = E > 313600 || E > 2048u * a || (E > 100 && a < 2 && rules.quant < 20);
    if (!intra && a < 50 && E > 4096) {
        const uint32_t vr = residualVariance();
        intra = vr > 90 || vr > a + 50;
    }
    if (intra) flags |= kBlockIntra;
    return flags;
}

[[gnu::always_inline]] inline uint32_t DecideInter(const CSlice* s, uint32_t flags, uint32_t* A, uint32_t E,
                                                  const int16_t* residual, int refresh) {
    return DecideInterWith(InterRules(s), flags, A, E, refresh,
                           [residual] { return Kernel(codec::Variance8x8)(residual); });
}

// Out of line, so that the walks keep their frames small for the rare
// block that needs it.
[[gnu::noinline]] uint32_t ResidualVarianceOfBytes(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep) {
    alignas(32) int16_t source[64], residual[64];
    uint32_t energy;
    Kernel(codec::VarianceResidual8x8)(src, srcStep, pred, predStep, source, residual, &energy);
    return Kernel(codec::Variance8x8)(residual);
}

// The same where the residual went straight into its transform and was
// not kept: the few blocks that need its variance form it again.
[[gnu::always_inline]] inline uint32_t DecideInterFromBytes(const InterRules& rules, uint32_t flags, uint32_t* A,
                                                           uint32_t E, int refresh, const uint8_t* src, int srcStep,
                                                           const uint8_t* pred, int predStep) {
    return DecideInterWith(rules, flags, A, E, refresh,
                           [=] { return ResidualVarianceOfBytes(src, srcStep, pred, predStep); });
}

// The walks take the fused kernels where they apply: no field decision,
// which reads the samples, and a motion class whose decisions read the
// residual's variance only now and then.
bool ResidualDctFused(const CSlice* s) { return !FieldTestEnabled(s) && s->motionClass >= 2; }

// An intra-decided block of an inter pair: its transform again, of its
// samples, over the residual's.
[[gnu::noinline]] void TransformSamples(const uint8_t* src, int srcStep, int16_t* out) {
    alignas(32) int16_t samples[64];
    Kernel(codec::LoadBlock8x8)(src, samples, srcStep);
    ActiveForwardDct(samples, 8, out);
}

struct LumaPair {
    alignas(32) int16_t source[128];    // 16 lines of 8: upper block, then lower
    alignas(32) int16_t residual[128];
    uint32_t flags[2];
    uint32_t A[2];
};

// The field decision of a pair and the transform of its coded blocks.
[[gnu::always_inline]] inline void FinishLumaPair(CSlice* s, LumaPair& p, bool usePrediction, int16_t* coeffUpper,
                                                  int16_t* coeffLower) {
    const bool coded = (p.flags[0] & kBlockActive) && (p.flags[1] & kBlockActive);
    const bool sameIntra = (p.flags[0] & kBlockIntra) == (p.flags[1] & kBlockIntra);
    const bool intraPair = (p.flags[0] & kBlockIntra) != 0;
    const int16_t* values[2] = {(p.flags[0] & kBlockIntra) || !usePrediction ? p.source : p.residual,
                                (p.flags[1] & kBlockIntra) || !usePrediction ? p.source + 64 : p.residual + 64};
    bool field = false;
    if (FieldTestEnabled(s) && coded && sameIntra)
        field = s->forceFieldTransform != 0 || FieldPreferred(values[0], values[1]);
    int16_t* out[2] = {coeffUpper, coeffLower};
    if (field) {
        const int16_t* base = intraPair || !usePrediction ? p.source : p.residual;
        const int16_t* act = usePrediction && s->motionClass < 2 ? p.residual : p.source;
        for (int k = 0; k < 2; ++k) {
            p.flags[k] &= ~kBlockProgressive;
            p.A[k] = FieldActivity(act + 8 * k, 16);
        }
        ActiveForwardDctPair(base, base + 8, 16, out[0], out[1]);
        return;
    }
    if (coded) {
        ActiveForwardDctPair(values[0], values[1], 8, out[0], out[1]);
        return;
    }
    for (int k = 0; k < 2; ++k)
        if (p.flags[k] & kBlockActive) ActiveForwardDct(values[k], 8, out[k]);
}

// What a plane's walk reads of the slice and the job, taken once: the
// stores to the block records would make them be read again per block.
struct PlaneWalk {
    const uint8_t* source;
    int sourcePitch;
    const uint8_t* prediction;  // null for intra blocks only
    int predPitch;
    const uint8_t* refreshMap;
    int mbRows;  // the refresh map's column height
    BlockInfo* rec;
    int16_t* coeff;
    PlaneWalk(const PlaneJob& job, bool intraFrame, int width)
        : source(job.source),
          sourcePitch(job.sourcePitch),
          prediction(intraFrame ? nullptr : job.prediction),
          predPitch(width),
          refreshMap(job.s->refreshMap),
          mbRows(job.s->height / 16),
          rec(job.s->planeBlockInfo[job.plane]),
          coeff(job.s->coefficients[job.plane]) {}
    int Refresh(int mbCol, int mbRow) const { return refreshMap[mbCol * mbRows + mbRow] & 3; }
};

// The walks are the first to read the source since the motion search, and
// the inter walks read the prediction the compensation wrote for the whole
// picture before them (long out of the cache), 8 or 16 bytes of each row a
// call: a call fetches one line of
// `count` of its rows, 256 bytes (32 or 16 calls) ahead, the rows in turn,
// so each row's lines come in before its reads wait on them; the I
// picture's copy fetches the lines it will write the same way (its stores
// then find them in the cache). A fetch past the plane cannot fault.
[[gnu::always_inline]] inline void FetchRowsAhead(const uint8_t* src, int pitch, int call, int count) {
    const uint8_t* p = src + 256 + static_cast<ptrdiff_t>(call * count) * pitch;
    for (int k = 0; k < count; ++k) __builtin_prefetch(p + k * pitch);
}

// The coefficients of two blocks side by side in memory, which a pair
// kernel stores whole into lines nothing has read: the lines 16 blocks on
// are fetched now, so that the stores there do not wait for them.
[[gnu::always_inline]] inline void FetchPairOutputAhead(const int16_t* coeff) {
    for (int k = 0; k < 4; ++k) __builtin_prefetch(coeff + 64 * 16 + 32 * k, 1);
}

// The same for a luma column pair's two blocks, a block row apart.
[[gnu::always_inline]] inline void FetchColumnOutputAhead(const int16_t* upper, const int16_t* lower) {
    for (int k = 0; k < 2; ++k) {
        __builtin_prefetch(upper + 64 * 16 + 32 * k, 1);
        __builtin_prefetch(lower + 64 * 16 + 32 * k, 1);
    }
}

// An intra frame's luma bands without a field decision (which reads the
// samples), an even number of blocks wide: each macroblock's bytes go
// straight to its variances and transforms, its upper and lower blocks
// each a side-by-side pair. Kept apart from LumaBands, whose inter walk
// GCC compiled worse with this loop beside it.
int LumaBandsDirect(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum) {
    CSlice* s = job.s;
    const PlaneWalk w(job, true, s->width);
    const int cols = s->width / 8;
    uint8_t* copy = s->pictures[kSlotCurrent].companion;
    const qvcodec::VarianceDctRowKernel direct = ActiveVarianceDctRow;
    int count = 0;
    int64_t sum = 0;
    for (int band = firstBand; band < endBand; ++band) {
        if (qvcodec::SliceAbortRequested(s)) break;
        for (int x = 0; x < cols; x += 2) {
            const uint8_t* src = w.source + static_cast<size_t>(16 * band) * w.sourcePitch + 8 * x;
            if (copy) Kernel(codec::Copy16x16)(src, copy + static_cast<size_t>(16 * band) * w.predPitch + 8 * x,
                                               w.sourcePitch, w.predPitch);
            FetchRowsAhead(src, w.sourcePitch, (x >> 1) & 3, 4);
            if (copy)
                FetchRowsAhead(copy + static_cast<size_t>(16 * band) * w.predPitch + 8 * x, w.predPitch,
                               (x >> 1) & 3, 4);
            const int i0 = (2 * band) * cols + x, i1 = i0 + cols;
            FetchPairOutputAhead(w.coeff + 64 * i0);
            FetchPairOutputAhead(w.coeff + 64 * i1);
            uint32_t A[4];
            direct(src, w.sourcePitch, w.coeff + 64 * i0, w.coeff + 64 * (i0 + 1), A);
            direct(src + static_cast<size_t>(8) * w.sourcePitch, w.sourcePitch, w.coeff + 64 * i1,
                   w.coeff + 64 * (i1 + 1), A + 2);
            const int idx[4] = {i0, i0 + 1, i1, i1 + 1};
            for (int k = 0; k < 4; ++k) {
                w.rec[idx[k]].flags = kBlockActive | kBlockIntra | kBlockProgressive;
                w.rec[idx[k]].activity = static_cast<uint16_t>(A[k]);
                sum += A[k];
            }
            count += 4;
        }
    }
    *activitySum += sum;
    return count;
}

// An intra chroma pair's blocks i and i + 1 once transformed: the DC less
// the transform's gain, the records and the activities (returned summed).
[[gnu::always_inline]] inline int64_t NoteIntraChromaPair(const PlaneWalk& w, int i, const uint32_t (&A)[2],
                                                           int16_t dcGain) {
    for (int k = 0; k < 2; ++k) {
        int16_t* out = w.coeff + 64 * (i + k);
        out[0] = static_cast<int16_t>(out[0] - dcGain);
        w.rec[i + k].flags = kBlockActive | kBlockProgressive | kBlockChroma | kBlockIntra;
        w.rec[i + k].activity = static_cast<uint16_t>(A[k]);
    }
    return int64_t{A[0]} + A[1];
}

// An intra frame's chroma rows, an even number of blocks wide, in
// side-by-side pairs; apart from ChromaBands for the same reason.
int ChromaBandsDirect(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum) {
    CSlice* s = job.s;
    const PlaneWalk w(job, true, s->chromaWidth);
    const int cols = s->chromaWidth / 8;
    const int perBand = s->chromaFormat == 0 ? 1 : 2;
    const int16_t dcGain = g_codecKernels.fdctDcGain;
    const qvcodec::VarianceDctRowKernel direct = ActiveVarianceDctRow;
    int count = 0;
    int64_t sum = 0;
    for (int row = firstBand * perBand; row < endBand * perBand; ++row) {
        if (qvcodec::SliceAbortRequested(s)) break;
        for (int c = 0; c < cols; c += 2) {
            const uint8_t* src = w.source + static_cast<size_t>(8 * row) * w.sourcePitch + 8 * c;
            FetchRowsAhead(src, w.sourcePitch, (c >> 1) & 3, 2);
            const int i = row * cols + c;
            FetchPairOutputAhead(w.coeff + 64 * i);
            uint32_t A[2];
            direct(src, w.sourcePitch, w.coeff + 64 * i, w.coeff + 64 * (i + 1), A);
            sum += NoteIntraChromaPair(w, i, A, dcGain);
            count += 2;
        }
    }
    *activitySum += sum;
    return count;
}

// An inter frame's luma bands through the fused residual transforms: each
// column pair's residuals go straight to their transforms. Kept apart from
// the walks with the field decision and the unfused paths: beside them GCC
// kept this loop's values on the stack (about 25 instructions a pair).
int LumaBandsFused(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum) {
    CSlice* s = job.s;
    const PlaneWalk w(job, false, s->width);
    const int cols = s->width / 8;
    const qvcodec::VarianceResidualDctPairKernel fused = ActiveVarianceResidualDctColumn;
    const InterRules rules(s);
    int count = 0;
    int64_t sum = 0;
    for (int band = firstBand; band < endBand; ++band) {
        if (qvcodec::SliceAbortRequested(s)) break;
        for (int x = 0; x < cols; ++x) {
            const uint8_t* src = w.source + static_cast<size_t>(16 * band) * w.sourcePitch + 8 * x;
            const int refresh = w.Refresh(x >> 1, band);
            const uint8_t* pr = w.prediction + static_cast<size_t>(16 * band) * w.predPitch + 8 * x;
            const int i0 = (2 * band) * cols + x, i1 = i0 + cols;
            int16_t* out[2] = {w.coeff + 64 * i0, w.coeff + 64 * i1};
            FetchRowsAhead(src, w.sourcePitch, x & 7, 2);
            FetchRowsAhead(pr, w.predPitch, x & 7, 2);
            FetchColumnOutputAhead(out[0], out[1]);
            uint32_t E[2];
            const uint64_t v = fused(src, w.sourcePitch, pr, w.predPitch, out[0], out[1], E);
            uint32_t A[2] = {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
            const int idx[2] = {i0, i1};
            for (int k = 0; k < 2; ++k) {
                const uint8_t* sk = src + static_cast<size_t>(8 * k) * w.sourcePitch;
                const uint8_t* pk = pr + static_cast<size_t>(8 * k) * w.predPitch;
                constexpr uint32_t kInter = kBlockActive | kBlockProgressive;
                const uint32_t recycle = static_cast<uint32_t>(refresh) << kBlockRecycleShift;
                const uint32_t flags = DecideInterFromBytes(rules, kInter | recycle, &A[k], E[k], refresh, sk,
                                                            w.sourcePitch, pk, w.predPitch);
                if (flags & kBlockIntra) {
                    TransformSamples(sk, w.sourcePitch, out[k]);
                    ++count;
                }
                w.rec[idx[k]].flags = flags;
                w.rec[idx[k]].activity = static_cast<uint16_t>(A[k]);
                sum += A[k];
            }
        }
    }
    *activitySum += sum;
    return count;
}

// An inter frame's chroma rows through the fused residual transforms, an
// even number of blocks wide, in side-by-side pairs; apart from
// ChromaBands for the same reason (which takes planes of an odd number of
// blocks unfused: the same coefficients and decisions).
int ChromaBandsFused(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum) {
    CSlice* s = job.s;
    const PlaneWalk w(job, false, s->chromaWidth);
    const int cols = s->chromaWidth / 8;
    const int chromaFormat = s->chromaFormat;
    const int perBand = chromaFormat == 0 ? 1 : 2;
    const int16_t dcGain = g_codecKernels.fdctDcGain;
    const qvcodec::VarianceResidualDctPairKernel fused = ActiveVarianceResidualDctRow;
    const InterRules rules(s);
    int count = 0;
    int64_t sum = 0;
    for (int row = firstBand * perBand; row < endBand * perBand; ++row) {
        if (qvcodec::SliceAbortRequested(s)) break;
        const int mbRow = chromaFormat == 0 ? row : row >> 1;
        for (int c = 0; c < cols; c += 2) {
            const uint8_t* src = w.source + static_cast<size_t>(8 * row) * w.sourcePitch + 8 * c;
            const uint8_t* pr = w.prediction + static_cast<size_t>(8 * row) * w.predPitch + 8 * c;
            const int i = row * cols + c;
            int16_t* out = w.coeff + 64 * i;
            FetchRowsAhead(src, w.sourcePitch, (c >> 1) & 3, 2);
            FetchRowsAhead(pr, w.predPitch, (c >> 1) & 3, 2);
            FetchPairOutputAhead(out);
            uint32_t E[2] = {0, 0};
            const uint64_t v = fused(src, w.sourcePitch, pr, w.predPitch, out, out + 64, E);
            uint32_t A[2] = {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
            for (int k = 0; k < 2; ++k) {
                const int refresh = w.Refresh(chromaFormat == 2 ? (c + k) >> 1 : c + k, mbRow);
                constexpr uint32_t kInter = kBlockActive | kBlockProgressive | kBlockChroma;
                const uint32_t f =
                    DecideInterFromBytes(rules, kInter | (static_cast<uint32_t>(refresh) << kBlockRecycleShift), &A[k],
                                         E[k], refresh, src + 8 * k, w.sourcePitch, pr + 8 * k, w.predPitch);
                int16_t* o = out + 64 * k;
                if (f & kBlockIntra) {
                    TransformSamples(src + 8 * k, w.sourcePitch, o);
                    o[0] = static_cast<int16_t>(o[0] - dcGain);
                    ++count;
                }
                w.rec[i + k].flags = f;
                w.rec[i + k].activity = static_cast<uint16_t>(A[k]);
                sum += A[k];
            }
        }
    }
    *activitySum += sum;
    return count;
}

int LumaBands(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum, bool intraFrame) {
    CSlice* s = job.s;
    const PlaneWalk w(job, intraFrame, s->width);
    const int cols = s->width / 8;
    uint8_t* copy = intraFrame ? s->pictures[kSlotCurrent].companion : nullptr;
    // Without a field decision, which reads the samples, an intra pair's
    // bytes go straight to its variances and transforms.
    const qvcodec::VarianceDctPairKernel direct = intraFrame && !FieldTestEnabled(s) ? ActiveVarianceDctPair : nullptr;
    int count = 0;
    int64_t sum = 0;
    for (int band = firstBand; band < endBand; ++band) {
        if (qvcodec::SliceAbortRequested(s)) break;
        for (int x = 0; x < cols; ++x) {
            const uint8_t* src = w.source + static_cast<size_t>(16 * band) * w.sourcePitch + 8 * x;
            if (copy) Kernel(codec::Copy8x16)(src, copy + static_cast<size_t>(16 * band) * w.predPitch + 8 * x,
                                              w.sourcePitch, w.predPitch);
            if (direct) {
                const int i0 = (2 * band) * cols + x, i1 = i0 + cols;
                uint32_t A[2];
                direct(src, src + static_cast<size_t>(8) * w.sourcePitch, w.sourcePitch, w.coeff + 64 * i0,
                       w.coeff + 64 * i1, A);
                const int idx[2] = {i0, i1};
                for (int k = 0; k < 2; ++k) {
                    w.rec[idx[k]].flags = kBlockActive | kBlockIntra | kBlockProgressive;
                    w.rec[idx[k]].activity = static_cast<uint16_t>(A[k]);
                    sum += A[k];
                }
                count += 2;
                continue;
            }
            LumaPair p;
            const int refresh = intraFrame ? 0 : w.Refresh(x >> 1, band);
            if (!w.prediction) {
                for (int k = 0; k < 2; ++k) {
                    const uint8_t* b = src + static_cast<size_t>(8 * k) * w.sourcePitch;
                    p.A[k] = Kernel(codec::VarianceBlock8x8)(b, p.source + 64 * k, w.sourcePitch);
                    p.flags[k] = intraFrame ? kBlockActive | kBlockIntra | kBlockProgressive
                                            : kBlockActive | kBlockProgressive | kBlockIntra |
                                                  (static_cast<uint32_t>(refresh) << kBlockRecycleShift);
                }
            } else {
                const uint8_t* pr = w.prediction + static_cast<size_t>(16 * band) * w.predPitch + 8 * x;
                uint32_t E[2];
                const uint64_t v = Kernel(codec::VarianceResidualColumn8x16)(src, w.sourcePitch, pr, w.predPitch,
                                                                             p.source, p.residual, E);
                p.A[0] = static_cast<uint32_t>(v);
                p.A[1] = static_cast<uint32_t>(v >> 32);
                for (int k = 0; k < 2; ++k) {
                    p.flags[k] = kBlockActive | kBlockProgressive | (static_cast<uint32_t>(refresh) << kBlockRecycleShift);
                    p.flags[k] = DecideInter(s, p.flags[k], &p.A[k], E[k], p.residual + 64 * k, refresh);
                }
            }
            const int i0 = (2 * band) * cols + x, i1 = i0 + cols;
            FinishLumaPair(s, p, w.prediction != nullptr, w.coeff + 64 * i0, w.coeff + 64 * i1);
            const int idx[2] = {i0, i1};
            for (int k = 0; k < 2; ++k) {
                w.rec[idx[k]].flags = p.flags[k];
                w.rec[idx[k]].activity = static_cast<uint16_t>(p.A[k]);
                sum += p.A[k];
                if (intraFrame || (p.flags[k] & kBlockIntra)) ++count;
            }
        }
    }
    *activitySum += sum;
    return count;
}

int ChromaBands(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum, bool intraFrame) {
    CSlice* s = job.s;
    const PlaneWalk w(job, intraFrame, s->chromaWidth);
    const int cols = s->chromaWidth / 8;
    const int chromaFormat = s->chromaFormat;
    const int perBand = chromaFormat == 0 ? 1 : 2;
    const int16_t dcGain = g_codecKernels.fdctDcGain;
    const qvcodec::VarianceDctPairKernel direct = intraFrame ? ActiveVarianceDctPair : nullptr;
    int count = 0;
    int64_t sum = 0;
    for (int row = firstBand * perBand; row < endBand * perBand; ++row) {
        if (qvcodec::SliceAbortRequested(s)) break;
        const int mbRow = chromaFormat == 0 ? row : row >> 1;
        // Two blocks at a time, so that their transforms run as a pair; an
        // intra frame's pairs in a loop of their own.
        int c = 0;
        if (direct)
            for (; c + 1 < cols; c += 2) {
                const uint8_t* src = w.source + static_cast<size_t>(8 * row) * w.sourcePitch + 8 * c;
                const int i = row * cols + c;
                uint32_t A[2];
                direct(src, src + 8, w.sourcePitch, w.coeff + 64 * i, w.coeff + 64 * (i + 1), A);
                sum += NoteIntraChromaPair(w, i, A, dcGain);
                count += 2;
            }
        for (; c < cols; c += 2) {
            struct Pair {
                alignas(32) int16_t source[128];  // the left block, then the right
                alignas(32) int16_t residual[128];
                uint32_t flags[2], A[2];
            } b;
            const int n = std::min(2, cols - c);
            const uint8_t* src = w.source + static_cast<size_t>(8 * row) * w.sourcePitch + 8 * c;
            const uint8_t* pr = w.prediction ? w.prediction + static_cast<size_t>(8 * row) * w.predPitch + 8 * c : nullptr;
            uint32_t E[2] = {0, 0};
            if (pr && n == 2) {
                // An inter pair, the common case, written out for its two
                // blocks: the loops below over one or two blocks cost about
                // a quarter of the pair's own instructions.
                const uint64_t v = Kernel(codec::VarianceResidualRow16x8)(src, w.sourcePitch, pr, w.predPitch, b.source,
                                                                          b.residual, E);
                uint32_t A0 = static_cast<uint32_t>(v), A1 = static_cast<uint32_t>(v >> 32);
                const int refresh0 = w.Refresh(chromaFormat == 2 ? c >> 1 : c, mbRow);
                const int refresh1 = w.Refresh(chromaFormat == 2 ? (c + 1) >> 1 : c + 1, mbRow);
                constexpr uint32_t kInter = kBlockActive | kBlockProgressive | kBlockChroma;
                const uint32_t f0 = DecideInter(s, kInter | (static_cast<uint32_t>(refresh0) << kBlockRecycleShift), &A0,
                                                E[0], b.residual, refresh0);
                const uint32_t f1 = DecideInter(s, kInter | (static_cast<uint32_t>(refresh1) << kBlockRecycleShift), &A1,
                                                E[1], b.residual + 64, refresh1);
                const int i = row * cols + c;
                int16_t* out = w.coeff + 64 * i;
                const int16_t* v0 = (f0 & kBlockIntra) ? b.source : b.residual;
                const int16_t* v1 = (f1 & kBlockIntra) ? b.source + 64 : b.residual + 64;
                if (f0 & f1 & kBlockActive) {
                    ActiveForwardDctPair(v0, v1, 8, out, out + 64);
                } else {
                    if (f0 & kBlockActive) ActiveForwardDct(v0, 8, out);
                    if (f1 & kBlockActive) ActiveForwardDct(v1, 8, out + 64);
                }
                constexpr uint32_t kCodedIntra = kBlockActive | kBlockIntra;
                if ((f0 & kCodedIntra) == kCodedIntra) out[0] = static_cast<int16_t>(out[0] - dcGain);
                if ((f1 & kCodedIntra) == kCodedIntra) out[64] = static_cast<int16_t>(out[64] - dcGain);
                w.rec[i].flags = f0;
                w.rec[i].activity = static_cast<uint16_t>(A0);
                w.rec[i + 1].flags = f1;
                w.rec[i + 1].activity = static_cast<uint16_t>(A1);
                sum += A0;
                sum += A1;
                count += ((f0 & kBlockIntra) != 0) + ((f1 & kBlockIntra) != 0);
                continue;
            }
            for (int k = 0; k < n; ++k) {
                b.flags[k] = kBlockActive | kBlockProgressive | kBlockChroma;
                const int refresh = intraFrame ? 0 : w.Refresh(chromaFormat == 2 ? (c + k) >> 1 : c + k, mbRow);
                if (!pr) {
                    b.A[k] = Kernel(codec::VarianceBlock8x8)(src + 8 * k, b.source + 64 * k, w.sourcePitch);
                    b.flags[k] |= kBlockIntra | (static_cast<uint32_t>(refresh) << kBlockRecycleShift);
                } else {
                    b.flags[k] |= static_cast<uint32_t>(refresh) << kBlockRecycleShift;
                    if (n != 2)
                        b.A[k] = Kernel(codec::VarianceResidual8x8)(src + 8 * k, w.sourcePitch, pr + 8 * k, w.predPitch,
                                                                   b.source + 64 * k, b.residual + 64 * k, &E[k]);
                    b.flags[k] = DecideInter(s, b.flags[k], &b.A[k], E[k], b.residual + 64 * k, refresh);
                }
            }
            const int i = row * cols + c;
            const int16_t* values[2];
            for (int k = 0; k < n; ++k) values[k] = (b.flags[k] & kBlockIntra) ? b.source + 64 * k : b.residual + 64 * k;
            if (n == 2 && (b.flags[0] & b.flags[1] & kBlockActive)) {
                ActiveForwardDctPair(values[0], values[1], 8, w.coeff + 64 * i, w.coeff + 64 * (i + 1));
            } else {
                for (int k = 0; k < n; ++k)
                    if (b.flags[k] & kBlockActive) ActiveForwardDct(values[k], 8, w.coeff + 64 * (i + k));
            }
            for (int k = 0; k < n; ++k) {
                const uint32_t flags = b.flags[k];
                int16_t* out = w.coeff + 64 * (i + k);
                if ((flags & kBlockActive) && (flags & kBlockIntra)) out[0] = static_cast<int16_t>(out[0] - dcGain);
                w.rec[i + k].flags = flags;
                w.rec[i + k].activity = static_cast<uint16_t>(b.A[k]);
                sum += b.A[k];
                if (intraFrame || (flags & kBlockIntra)) ++count;
            }
        }
    }
    *activitySum += sum;
    return count;
}

struct StageJob {
    PlaneJob planes[3];
    int firstBand, endBand;
    int64_t result[4];
};

int RunStageJob(void* p) {
    auto* j = static_cast<StageJob*>(p);
    const bool intra = j->planes[0].s->frameType == kFrameI;
    int64_t sum = 0;
    for (int k = 0; k < 3; ++k)
        j->result[k] = intra ? TransformPlaneIntra(j->planes[k], j->firstBand, j->endBand, &sum)
                             : TransformPlaneInter(j->planes[k], j->firstBand, j->endBand, &sum);
    j->result[3] = sum;
    return 0;
}

}  // namespace

int TransformPlaneInter(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum) {
    const CSlice* s = job.s;
    const bool fused = ResidualDctFused(s) && job.prediction != nullptr;
    if (job.plane == 0)
        return fused && ActiveVarianceResidualDctColumn ? LumaBandsFused(job, firstBand, endBand, activitySum)
                                                        : LumaBands(job, firstBand, endBand, activitySum, false);
    return fused && ActiveVarianceResidualDctRow && s->chromaWidth % 16 == 0
               ? ChromaBandsFused(job, firstBand, endBand, activitySum)
               : ChromaBands(job, firstBand, endBand, activitySum, false);
}

int TransformPlaneIntra(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum) {
    const CSlice* s = job.s;
    if (job.plane == 0)
        return ActiveVarianceDctRow && !FieldTestEnabled(s) && s->width % 16 == 0
                   ? LumaBandsDirect(job, firstBand, endBand, activitySum)
                   : LumaBands(job, firstBand, endBand, activitySum, true);
    return ActiveVarianceDctRow && s->chromaWidth % 16 == 0 ? ChromaBandsDirect(job, firstBand, endBand, activitySum)
                                                            : ChromaBands(job, firstBand, endBand, activitySum, true);
}

int SceneCutVerdict(const CSlice* s, int nY, int nB, int m0, int m) {
    if (s->frameType == kFrameI || !s->sceneCheck || s->motionClass < 2) return 0;
    const int lumaBlocks = s->width * s->height / 64;
    const int chromaBlocks = s->chromaWidth * s->chromaHeight / 64;
    if (lumaBlocks == 0 || chromaBlocks == 0) return 0;
    const int r = s->refreshCount;
    if (r > 0) {
        const int k = s->chromaFormat == 0 ? 1 : s->chromaFormat == 1 ? 2 : 4;
        nY = std::max(0, nY - 4 * r);
        nB = std::max(0, nB - r * k);
    }
    const int Y = 100 * nY / lumaBlocks;
    const int Ccb = 100 * nB / chromaBlocks;
    const long G = std::lround(100.0 * nY / lumaBlocks + 2.0 * 100.0 * nB / chromaBlocks);
    const int u = static_cast<int>(static_cast<int64_t>(std::abs(m0 - m)) * 200 / (static_cast<int64_t>(m0) + m + 1));
    if (s->prevFrameType != kFrameI && (Y > 50 || Ccb > 50)) return 1;
    if (u > 50) return 1;
    if (u > 10 && u + 2 * Ccb + Y > 65) return 1;
    if (u > 30 && Y > 5 && G >= 8) return 1;
    if (Y >= 14 && G >= 20 && u >= 4) return 1;
    return 0;
}

int TransformStage(CSlice* s) {
    int32_t limit = 1280 * s->bitrate;
    while (limit != 0 && IsSliceOverflow(s, s->motionSectionSize + limit)) limit = (limit * 15) >> 4;
    s->sizeLimit = limit;

    const bool intra = s->frameType == kFrameI;
    const bool filtered = PrefilterActive(s);
    const PictureSet& work = s->pictures[kSlotWork];
    const PictureSet& pred = s->pictures[kSlotPrediction];
    PlaneJob planes[3];
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? s->width : s->chromaWidth;
        planes[p].s = s;
        planes[p].plane = p;
        planes[p].prediction = intra ? nullptr : (p == 0 ? pred.y : p == 1 ? pred.u : pred.v);
        if (filtered) {
            planes[p].source = p == 0 ? work.y : p == 1 ? work.u : work.v;
            planes[p].sourcePitch = w;
        } else {
            planes[p].source = s->inputPlanes[p];
            planes[p].sourcePitch = s->inputPitches[p] ? s->inputPitches[p] : w;
        }
    }
    const int bands = s->height / 16;
    int64_t counts[3] = {0, 0, 0};
    int64_t sum = 0;
    if (s->workerCount <= 1) {
        StageJob j{{planes[0], planes[1], planes[2]}, 0, bands, {0, 0, 0, 0}};
        RunStageJob(&j);
        for (int k = 0; k < 3; ++k) counts[k] = j.result[k];
        sum = j.result[3];
    } else {
        BandRange ranges[kMaxBandJobs];
        const int count = SplitIntoBands(bands, s->workerCount, ranges);
        StageJob jobs[kMaxBandJobs];
        CodecJob run[kMaxBandJobs];
        for (int i = 0; i < count; ++i) {
            jobs[i] = StageJob{{planes[0], planes[1], planes[2]}, ranges[i].firstRow, ranges[i].endRow, {0, 0, 0, 0}};
            run[i] = CodecJob{2, RunStageJob, &jobs[i], 0};
        }
        RunCodecJobs(run, count);
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k) counts[k] += jobs[i].result[k];
            sum += jobs[i].result[3];
        }
    }
    const int lumaBlocks = s->width * s->height / 64;
    const int chromaBlocks = s->chromaWidth * s->chromaHeight / 64;
    const int m0 = s->analysisLevel;
    const int M = lumaBlocks ? static_cast<int>(sum / lumaBlocks) : 0;
    s->analysisLevel = M;
    if (intra && s->frameCount == 0) s->quant = std::min(s->maxQuantI, 2 * static_cast<int>((static_cast<int64_t>(M) * s->quant) / 600));
    if (lumaBlocks && chromaBlocks)
        s->intraPercent = static_cast<int32_t>((100 * counts[0] / lumaBlocks + 100 * counts[1] / chromaBlocks +
                                                100 * counts[2] / chromaBlocks + 2) / 3);
    return SceneCutVerdict(s, static_cast<int>(counts[0]), static_cast<int>(counts[1]), m0, M);
}

}  // namespace qvel3

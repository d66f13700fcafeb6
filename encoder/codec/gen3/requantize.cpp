#include "encoder/codec/gen3/requantize.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/codec_jobs.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "encoder/codec/gen3/reconstruct.h"

namespace qvel3 {

using qvcodec::kFrameI;

const uint16_t DeadzoneBase[64] = {
    0,  10, 16, 20, 24, 28, 32, 40,  10, 16, 20, 24, 28, 32, 40,  48,  16, 20, 24, 28, 32, 40,
    48, 64, 20, 24, 28, 32, 40, 48,  64, 64, 24, 28, 32, 40, 48,  64,  64, 64, 28, 32, 40, 48,
    64, 64, 64, 96, 32, 40, 48, 64,  64, 64, 96, 128, 40, 48, 64,  64,  64, 96, 128, 128,
};
const uint8_t RefreshLevel[16] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 7};

namespace {

// The DC steps stop at 46 up to quantiser 150. Past it they may grow with
// the quantiser, to 128 at 300: at the top quantisers every macroblock
// already takes the coarsest AC level, and with DC steps held at 46 a
// P frame still coded most blocks' DC, which kept low rates far over
// their target with the quantiser at its top. A decoder reads the steps
// from the one byte each that carries them.
constexpr int kDcStepCap = 46;
constexpr int kDcCapFromQuant = 150;
constexpr int kTopQuantDcStep = 128;
constexpr int kTopQuant = 300;
constexpr int kMostDcStep = 255;

int DcStepCap(int Q) {
    if (Q <= kDcCapFromQuant) return kDcStepCap;
    const int grown = kDcStepCap + (Q - kDcCapFromQuant) * (kTopQuantDcStep - kDcStepCap) / (kTopQuant - kDcCapFromQuant);
    return std::min(grown, kMostDcStep);
}

// Row of a kind and level in the per-slice tables: multipliers, plain
// thresholds, deadzone thresholds.
int16_t* Row(int16_t* tables, int kind, int level) { return tables + (kind * 16 + level) * 192; }
const int16_t* Row(const int16_t* tables, int kind, int level) { return tables + (kind * 16 + level) * 192; }
const uint16_t* Thresholds(const int16_t* row, bool deadzone) {
    return reinterpret_cast<const uint16_t*>(row + (deadzone ? 128 : 64));
}

void DeadzoneKind(int16_t* tables, int kind, int Q, int limit) {
    for (int level = 0; level < 16; ++level) {
        auto* tA = reinterpret_cast<uint16_t*>(Row(tables, kind, level) + 128);
        std::memcpy(tA, QuantThresholds[kind][level], 128);
    }
    if (Q < limit) return;
    uint16_t base[64];
    for (int k = 0; k < 64; ++k) {
        int32_t b = std::min(2047, ((DeadzoneBase[k] * (Q - limit)) / 4 + 7) >> 3);
        base[k] = static_cast<uint16_t>((static_cast<int64_t>(b) * ScaleReciprocals[k]) >> 16);
    }
    for (int level = 0; level < 16; ++level) {
        auto* tA = reinterpret_cast<uint16_t*>(Row(tables, kind, level) + 128);
        for (int k = 0; k < 64; ++k) tA[k] = std::max(tA[k], base[k]);
    }
}

}  // namespace

void ClampLevels(int16_t* levels, const uint16_t* limits) { Kernel(codec::ClampAcLevels)(levels, limits); }

void ClampLevels_c(int16_t* levels, const uint16_t* limits) {
    for (int k = 1; k < 64; ++k) {
        const int v = levels[k];
        const int limit = std::min<int>(kMaxLevelMagnitude, limits[k]);
        const int m = std::min(v & 0x7FFF, limit);
        levels[k] = static_cast<int16_t>(m != 0 ? (v & 0x8000) | m : 0);
    }
}

void BuildDeadzoneThresholds(int Q, int16_t* tables) {
    DeadzoneKind(tables, kSetInter, Q, 20);
    DeadzoneKind(tables, kSetIntraLuma, Q, 50);
    DeadzoneKind(tables, kSetIntraChroma, Q, 50);
}

void SetDcQuantizers(CSlice* s, int Q, int16_t* tables) {
    const int x = std::max(2, (Q * 21845 + 16384) >> 15);
    int a = (x * 36044 + 16384) >> 15;
    int b = (x + 1) >> 1;
    int k = (s->frameType != kFrameI && s->motionClass > 1) ? 16 : 8;
    if (x > 100) k = k * x / 100;
    // An I frame's chroma DC takes the luma's step where that is coarser.
    // Held at 8 while the luma's grew with the quantiser (48 at 142), it
    // took a share of a low-rate I frame's bits that its luma and AC put
    // to better use: the same rate codes 0.4 to 1.5 dB more PSNR at 20,000
    // kbit/s. Intra blocks of P frames keep their step.
    if (s->frameType == kFrameI) k = std::max(k, b);
    const int cap = DcStepCap(Q);
    a = std::min(a, cap);
    b = std::min(b, cap);
    k = std::min(k, cap);
    s->dcSteps[0] = static_cast<uint16_t>(a);
    s->dcSteps[1] = static_cast<uint16_t>(k);
    s->dcSteps[2] = static_cast<uint16_t>(b);
    const int64_t d = ScaleReciprocals[0];
    const int steps[3] = {k, a, b};  // by kind: chroma intra, inter, luma intra
    for (int kind = 0; kind < 3; ++kind) {
        const int step = steps[kind];
        const int shift = kind == kSetInter ? 16 : 17;
        const uint16_t t = static_cast<uint16_t>((step * d) >> shift);
        int32_t m = (DctScaleFactors[0] + ((step * 10813) >> 15)) / step;
        int16_t m16 = static_cast<int16_t>(m);
        if (m16 < 0) m16 = 32767;
        for (int level = 0; level < 16; ++level) {
            int16_t* row = Row(tables, kind, level);
            row[0] = m16;
            reinterpret_cast<uint16_t*>(row + 64)[0] = t;
            reinterpret_cast<uint16_t*>(row + 128)[0] = t;
            s->dequantTables[(kind * 16 + level) * 64] = static_cast<int16_t>(8 * step);
        }
    }
}

int MacroblockLevel(uint32_t A, int L, int q0, int lo, int hi) { return MacroblockLevelFine(A, 16 * L, q0, lo, hi); }

int MacroblockLevelFine(uint32_t A, int L16, int q0, int lo, int hi) {
    return MacroblockLevelShifted(A, L16, q0, lo, hi, 0);
}

namespace {

// Inlined into the band walk, whose every macroblock takes a level.
[[gnu::always_inline]] inline int LevelShifted(uint32_t A, int L16, int q0, int lo, int hi, int shift) {
    const int64_t a = A;
    const int64_t e = 17 * static_cast<int64_t>(q0) + 10 * a;
    const int64_t f = a < 82 ? 15 * a + 10 * q0 + 10 : 10 * q0 + 20 * a;
    // L f 32 with L in sixteenths.
    int64_t v = e > 0 ? (static_cast<int64_t>(L16) * f * 2 + (e >> 1) - 1) / e : 0;
    v = (v - 64 + shift) >> 7;
    v = std::max<int64_t>(v, lo);
    if (v >= 15 && v <= 22) v = 14;
    return static_cast<int>(std::min<int64_t>(hi, v));
}

}  // namespace

int MacroblockLevelShifted(uint32_t A, int L16, int q0, int lo, int hi, int shift) {
    return LevelShifted(A, L16, q0, lo, hi, shift);
}

namespace {

// A block's record, stored coefficients and levels. The requantisation
// reaches them through these rather than the slice: the stores to a record
// would make the slice's pointers be read again.
struct BlockAt {
    BlockInfo* info;
    const int16_t* coeff;
    int16_t* levels;
};

struct PlaneAt {
    BlockInfo* info;
    const int16_t* coeff;
    int16_t* levels;
    BlockAt operator[](int block) const { return {info + block, coeff + 64 * block, levels + 64 * block}; }
};

PlaneAt PlaneOf(const CSlice* s, int plane) {
    return {s->planeBlockInfo[plane], s->coefficients[plane], s->encCoefficients[plane]};
}

// Returns the level cost of the block's new levels.
uint32_t QuantizeInto(BlockAt at, int16_t* usage, int level, const int16_t* tables, int kind, bool deadzone) {
    BlockInfo& b = *at.info;
    const int16_t* row = Row(tables, kind, level);
    const uint32_t codeAndCost = Kernel(codec::QuantizeClampCost)(at.coeff, Thresholds(row, deadzone), row,
                                                                  LevelMagnitudeLimits[kind][level], at.levels, usage);
    b.flags = (b.flags & ~(15u << kBlockExtentShift)) | ((codeAndCost & 15) << kBlockExtentShift);
    const int16_t dc = at.levels[0];
    b.storedDc = static_cast<int16_t>(dc < 0 ? -(dc & 0x7FFF) : dc);
    return codeAndCost >> 4;
}

void SetLevel(BlockInfo& b, int level) {
    b.flags = (b.flags & ~(15u << kBlockQuantShift)) | (static_cast<uint32_t>(level & 15) << kBlockQuantShift);
}

// A plane's two quantiser sets at level 0, by whether the block is intra
// (the plane's intra set, else the inter one), the deadzone thresholds
// within each row; a level's row lies 192 entries on per level, its limits
// 64.
struct PlaneQuantizers {
    const int16_t* rows[2];
    const uint16_t* limits[2];
    PlaneQuantizers(const int16_t* tables, int intraKind)
        : rows{Row(tables, kSetInter, 0), Row(tables, intraKind, 0)},
          limits{LevelMagnitudeLimits[kSetInter][0], LevelMagnitudeLimits[intraKind][0]} {}
};
static_assert(sizeof LevelMagnitudeLimits[0][0] == 64 * sizeof(uint16_t), "a level's limits are 64 entries on");

// A macroblock's level as its blocks take it, worked out once for all the
// macroblock's blocks.
using qvcodec::MacroblockQuant;
MacroblockQuant QuantOfLevel(int level) {
    return {static_cast<uint32_t>(level & 15) << kBlockQuantShift, 192 * level, 64 * level};
}

// The level cost of what the block's coder will code. The flags are worked
// on in a register and stored once: the kernel call would make them be
// read again after it.
[[gnu::always_inline]] inline uint32_t Requantize(BlockAt at, const PlaneQuantizers& q, int16_t* usage,
                                                  MacroblockQuant mq, bool intraFrame) {
    BlockInfo& b = *at.info;
    uint32_t flags = (b.flags & ~(15u << kBlockQuantShift)) | mq.bits;
    // An inactive block keeps the levels it has.
    if (!(flags & kBlockActive)) {
        b.flags = flags;
        return BlockHasCodedAc(flags, intraFrame) ? Kernel(codec::AcLevelCost)(at.levels) : 0;
    }
    const int intra = (flags & kBlockIntra) != 0 ? 1 : 0;
    const int16_t* row = q.rows[intra] + mq.rowOffset;
    const uint16_t* limits = q.limits[intra] + mq.limitOffset;
    const uint32_t codeAndCost =
        Kernel(codec::QuantizeClampCost)(at.coeff, Thresholds(row, true), row, limits, at.levels, usage);
    flags = (flags & ~(15u << kBlockExtentShift)) | ((codeAndCost & 15) << kBlockExtentShift);
    const int16_t dc = at.levels[0];
    b.storedDc = static_cast<int16_t>(dc < 0 ? -(dc & 0x7FFF) : dc);
    if (BlockExtent(flags) == 0) {
        if (flags & kBlockIntra) {
            flags |= 1u << kBlockExtentShift;
            usage[0] = 1;
        } else {
            flags &= ~kBlockActive;
        }
    }
    b.flags = flags;
    // Where the coder codes no AC (an extent of 0 or 1, the block left
    // coded or not) every AC level is 0, and so is the kernel's cost; past
    // it the block stays coded.
    return codeAndCost >> 4;
}

int IntraKind(int plane) { return plane == 0 ? kSetIntraLuma : kSetIntraChroma; }

uint32_t Requantize(CSlice* s, int plane, int block, int16_t* usage, int level, const int16_t* tables, bool intraFrame) {
    return Requantize(PlaneOf(s, plane)[block], PlaneQuantizers(tables, IntraKind(plane)), usage, QuantOfLevel(level),
                      intraFrame);
}

// The level cost of what the block's coder will code.
uint32_t Refresh(CSlice* s, int plane, int block, int16_t* usage, int G, int R, const int16_t* tables, int column,
                 int row, bool intraFrame) {
    BlockInfo& b = s->planeBlockInfo[plane][block];
    int16_t* coeff = s->coefficients[plane] + 64 * block;
    const int width = plane == 0 ? s->width : s->chromaWidth;
    int firstLine = 8 * row, pitch = width;
    if (!(b.flags & kBlockProgressive)) {
        firstLine = 8 * (row & ~1) + (row & 1);
        pitch = 2 * width;
    }
    if (!(b.flags & kBlockIntra)) {
        alignas(32) int16_t samples[64];
        if (G == 0) {
            b.flags |= kBlockIntra;
            const uint8_t* src = s->inputPlanes[plane];
            const int srcPitch = s->inputPitches[plane] ? s->inputPitches[plane] : width;
            const int sp = (b.flags & kBlockProgressive) ? srcPitch : 2 * srcPitch;
            Kernel(codec::LoadBlock8x8)(src + static_cast<size_t>(firstLine) * srcPitch + 8 * column, samples, sp);
            ActiveForwardDct(samples, 8, coeff);
        } else {
            alignas(32) int16_t levels[64];
            alignas(32) int16_t back[64];
            alignas(32) int16_t usageScratch[64] = {};
            const int16_t dc = coeff[0];
            const int16_t* row = Row(tables, kSetInter, G);
            Kernel(codec::QuantizeClampAccum)(coeff, Thresholds(row, true), row, LevelMagnitudeLimits[kSetInter][G],
                                              levels, usageScratch);
            Kernel(codec::Dequantize8x8)(levels, reinterpret_cast<const uint16_t*>(s->dequantTables) + (16 + G) * 64, back);
            back[0] = dc;
            const PictureSet& pic = s->pictures[kSlotPrediction];
            const uint8_t* pred = plane == 0 ? pic.y : plane == 1 ? pic.u : pic.v;
            Kernel(codec::LoadBlock8x8)(pred + static_cast<size_t>(firstLine) * width + 8 * column, samples, pitch);
            alignas(32) int16_t p[64];
            ActiveForwardDct(samples, 8, p);
            for (int k = 0; k < 64; ++k) coeff[k] = static_cast<int16_t>(back[k] + p[k]);
        }
        if (plane != 0) coeff[0] = static_cast<int16_t>(coeff[0] - g_codecKernels.fdctDcGain);
    }
    SetLevel(b, R);
    const bool deadzone = (b.flags & kBlockIntra) != 0;
    const uint32_t cost = QuantizeInto(PlaneOf(s, plane)[block], usage, R, tables, IntraKind(plane), deadzone);
    b.flags |= kBlockIntra;
    if (BlockExtent(b.flags) == 0) {
        b.flags |= 1u << kBlockExtentShift;
        usage[0] = 1;
    }
    return BlockHasCodedAc(b.flags, intraFrame) ? cost : 0;
}

int RunBand(void* p) { return RequantizeBand(static_cast<RequantBand*>(p)); }

}  // namespace

void RequantizeLumaBlock(CSlice* s, int block, int16_t* usage, int level, const int16_t* tables) {
    Requantize(s, 0, block, usage, level, tables, s->frameType == kFrameI);
}
void RequantizeCbBlock(CSlice* s, int block, int16_t* usage, int level, const int16_t* tables) {
    Requantize(s, 1, block, usage, level, tables, s->frameType == kFrameI);
}
void RequantizeCrBlock(CSlice* s, int block, int16_t* usage, int level, const int16_t* tables) {
    Requantize(s, 2, block, usage, level, tables, s->frameType == kFrameI);
}
void RefreshLumaBlock(CSlice* s, int block, int16_t* usage, int G, int R, const int16_t* tables, int column, int row) {
    Refresh(s, 0, block, usage, G, R, tables, column, row, s->frameType == kFrameI);
}
void RefreshCbBlock(CSlice* s, int block, int16_t* usage, int G, int R, const int16_t* tables, int column, int row) {
    Refresh(s, 1, block, usage, G, R, tables, column, row, s->frameType == kFrameI);
}
void RefreshCrBlock(CSlice* s, int block, int16_t* usage, int G, int R, const int16_t* tables, int column, int row) {
    Refresh(s, 2, block, usage, G, R, tables, column, row, s->frameType == kFrameI);
}

namespace {

// An ordered 4x4 pattern of rounding shifts, evenly over -60..60: any 4x4
// group of macroblocks takes each once, so a fraction of a level becomes
// that share of the group a level coarser, spread out rather than banded.
constexpr int kLevelSpread[4][4] = {
    {-60, 4, -44, 20},
    {36, -28, 52, -12},
    {-36, 28, -52, 12},
    {60, -4, 44, -20},
};

}  // namespace

namespace {

// The level of each macroblock of a run of a row and whether it is
// refreshed; a refreshed macroblock's level is its inter level G, with R
// its own.
constexpr int kLevelRun = 128;
struct RunLevels {
    int level[kLevelRun];
    MacroblockQuant quant[kLevelRun];
    int refreshLevel[kLevelRun];
    bool refresh[kLevelRun];
    // For a macroblock not refreshed, the first refreshed one after it or
    // the run's end.
    int stretchEnd[kLevelRun];
};

}  // namespace

namespace {

// A row's levels first, then each plane's block rows from left to right:
// a block's work does not depend on the others' (the mask's DC entry is
// only ever read as zero or not), and each pass walks the coefficients in
// the order they lie in memory. A macroblock has chromaAcross by
// chromaDown blocks of each chroma plane. The frame's type is a parameter,
// so that a block's cost test is decided for the whole band.
template <int chromaAcross, int chromaDown, bool intraFrame>
void RequantizeBandT(RequantBand* job) {
    CSlice* s = job->s;
    const int L = job->L;
    int lo = std::max(0, s->minQuantLevel);
    if (s->frameType == kFrameI && s->quant >= 16) lo = std::max(lo, 1);
    const int hi = std::min(s->analysisLimit, 15);
    const int defaultLevel = L < 164 ? lo : hi;
    const int mbCols = s->width / 16;
    const int16_t* tables = s->quantTables;
    const bool levelFromActivity = L >= 4 && L < 164;
    const int L16 = job->L16, q0 = s->analysisLevel;
    const bool spread = job->spread;
    const bool lowMotion = s->motionClass <= 1;
    int64_t cost[3] = {0, 0, 0};
    const PlaneAt planes[3] = {PlaneOf(s, 0), PlaneOf(s, 1), PlaneOf(s, 2)};
    const int lumaCols = s->width / 8, chromaCols = s->chromaWidth / 8;
    RunLevels run;
    for (int r = job->firstRow; r < job->endRow; ++r) {
        if (r % job->rowStep != 0 || (job->knownStep != 0 && r % job->knownStep == 0)) continue;
        if (qvcodec::SliceAbortRequested(s)) return;
        const BlockInfo* luma = planes[0].info + 2 * r * lumaCols;
        const BlockInfo* cb = planes[1].info + chromaDown * r * chromaCols;
        const BlockInfo* cr = planes[2].info + chromaDown * r * chromaCols;
        for (int m0 = 0; m0 < mbCols; m0 += kLevelRun) {
            const int m1 = std::min(mbCols, m0 + kLevelRun);
            for (int m = m0; m < m1; ++m) {
                int level = defaultLevel;
                if (levelFromActivity) {
                    const BlockInfo* y = luma + 2 * m;
                    uint16_t A = std::min(std::min(y[0].activity, y[1].activity),
                                          std::min(y[lumaCols].activity, y[lumaCols + 1].activity));
                    for (int dy = 0; dy < chromaDown; ++dy)
                        for (int dx = 0; dx < chromaAcross; ++dx) {
                            const int k = dy * chromaCols + chromaAcross * m + dx;
                            A = std::min(A, std::min(cb[k].activity, cr[k].activity));
                        }
                    const int shift = spread ? kLevelSpread[r & 3][m & 3] : 0;
                    level = LevelShifted(A, L16, q0, lo, hi, shift);
                }
                const bool refresh = BlockRecycle(luma[2 * m].flags) == 3;
                run.refresh[m - m0] = refresh;
                if (refresh) {
                    run.refreshLevel[m - m0] = RefreshLevel[level & 15];
                    if (lowMotion && level <= 1) level = 0;
                }
                run.level[m - m0] = level;
                run.quant[m - m0] = QuantOfLevel(level);
            }
            // Once for the row's block rows of every plane, each of which
            // had scanned the flags for its stretches.
            for (int m = m1 - 1, end = m1; m >= m0; --m) {
                if (run.refresh[m - m0]) end = m;
                run.stretchEnd[m - m0] = end;
            }
            // The levels' costs come with them; the fit would read them
            // again. The macroblocks between refreshed ones are one call of
            // the run kernel, which keeps the mask, the tables and the
            // record's flags in registers, where a call per block spilled
            // them around it.
            const qvcodec::RequantizeRunKernel requantizeRun = Kernel(codec::RequantizeRun);
            auto blockRow = [&](int p, int rowOfBlocks, int cols, auto across) {
                const PlaneQuantizers q(tables, IntraKind(p));
                const int first = rowOfBlocks * cols;
                const BlockAt at = planes[p][first];
                uint64_t sum = 0;
                for (int m = m0; m < m1;) {
                    if (run.refresh[m - m0]) {
                        for (int x = 0; x < across; ++x) {
                            const int column = across * m + x;
                            sum += Refresh(s, p, first + column, job->usage, run.level[m - m0],
                                           run.refreshLevel[m - m0], tables, column, rowOfBlocks, intraFrame);
                        }
                        ++m;
                        continue;
                    }
                    const int end = run.stretchEnd[m - m0];
                    const int block = across * m;
                    const qvcodec::RequantRun stretch{at.info + block,
                                                      at.coeff + 64 * block,
                                                      at.levels + 64 * block,
                                                      run.quant + (m - m0),
                                                      end - m,
                                                      across,
                                                      {q.rows[0], q.rows[1]},
                                                      {q.limits[0], q.limits[1]},
                                                      job->usage,
                                                      intraFrame};
                    sum += requantizeRun(stretch);
                    m = end;
                }
                cost[p] += static_cast<int64_t>(sum);
            };
            for (int y = 0; y < 2; ++y) blockRow(0, 2 * r + y, lumaCols, std::integral_constant<int, 2>{});
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < chromaDown; ++y)
                    blockRow(p, chromaDown * r + y, chromaCols, std::integral_constant<int, chromaAcross>{});
        }
    }
    for (int c = 0; c < 3; ++c) job->levelCost[c] = cost[c];
    job->complete = true;
}

}  // namespace

int RequantizeBand(RequantBand* job) {
    job->complete = false;
    const bool intra = job->s->frameType == kFrameI;
    switch (job->s->chromaFormat) {
    case 0: intra ? RequantizeBandT<1, 1, true>(job) : RequantizeBandT<1, 1, false>(job); break;
    case 1: intra ? RequantizeBandT<1, 2, true>(job) : RequantizeBandT<1, 2, false>(job); break;
    default: intra ? RequantizeBandT<2, 2, true>(job) : RequantizeBandT<2, 2, false>(job); break;
    }
    return 0;
}

namespace {

// Whether the macroblocks' blocks are every block of each plane, so that
// the bands' cost figures cover what the fit's own count would.
bool MacroblocksCoverPlanes(const CSlice* s) {
    const BlockPlanes g = SliceBlockPlanes(s);
    if (g.cols[0] != 2 * g.mbCols || g.rows[0] != 2 * g.mbRows) return false;
    const int cx = s->chromaFormat == 2 ? 2 : 1, cy = s->chromaFormat == 0 ? 1 : 2;
    return g.cols[1] == cx * g.mbCols && g.rows[1] == cy * g.mbRows;
}

}  // namespace

namespace {

int RequantizeRows(CSlice* s, int rowStep, const SampledRows* known) {
    std::memset(s->coefficientMask, 0, 64 * sizeof(int16_t));
    BuildDeadzoneThresholds(s->quant, s->quantTables);
    SetDcQuantizers(s, s->quant, s->quantTables);
    int L = s->quant;
    if (MaxQuantRoundDue(s)) {
        L = s->frameType == kFrameI ? s->maxQuantI : s->maxQuantP;
        s->maxQuantRound = 1;
    } else {
        s->maxQuantRound = 0;
    }
    BandRange ranges[kMaxBandJobs];
    const int count = SplitIntoBands(s->height / 16, s->workerCount, ranges);
    RequantBand bands[kMaxBandJobs];
    CodecJob jobs[kMaxBandJobs];
    for (int i = 0; i < count; ++i) {
        bands[i].s = s;
        bands[i].firstRow = ranges[i].firstRow;
        bands[i].endRow = ranges[i].endRow;
        bands[i].L = L;
        bands[i].L16 = FineQuantOfRound(s, L);
        bands[i].spread = s->sectionFit.spread != 0;
        bands[i].rowStep = std::max(1, rowStep);
        bands[i].knownStep = known ? known->rowStep : 0;
        std::memset(bands[i].usage, 0, sizeof bands[i].usage);
        jobs[i] = CodecJob{2, RunBand, &bands[i], 0};
    }
    if (count == 1) RequantizeBand(&bands[0]);
    else if (count > 1) RunCodecJobs(jobs, count);
    alignas(32) int16_t usage[64] = {};
    for (int i = 0; i < count; ++i) Kernel(codec::OrCoeffs)(bands[i].usage, usage);
    if (known) Kernel(codec::OrCoeffs)(known->mask, usage);
    Kernel(codec::CopyCoeffs)(s->coefficientMask, usage);
    SectionFit& fit = s->sectionFit;
    bool complete = MacroblocksCoverPlanes(s);
    for (int c = 0; c < 3; ++c) fit.levelCost[c] = known ? known->levelCost[c] : 0;
    for (int i = 0; i < count; ++i) {
        complete = complete && bands[i].complete;
        for (int c = 0; c < 3; ++c) fit.levelCost[c] += bands[i].levelCost[c];
    }
    fit.levelCostRowStep = complete ? std::max(1, rowStep) : 0;
    return 0;
}

}  // namespace

int RequantizeSlice(CSlice* s) { return RequantizeSliceRows(s, 1); }

int RequantizeSliceRows(CSlice* s, int rowStep) { return RequantizeRows(s, rowStep, nullptr); }

SampledRows SampledRowsOf(const CSlice* s, int rowStep) {
    SampledRows known;
    // The pass's own figures stand for its rows only where it went over
    // all of them.
    if (rowStep <= 1 || s->sectionFit.levelCostRowStep != rowStep) return known;
    known.rowStep = rowStep;
    std::memcpy(known.mask, s->coefficientMask, sizeof known.mask);
    for (int c = 0; c < 3; ++c) known.levelCost[c] = s->sectionFit.levelCost[c];
    return known;
}

int RequantizeSliceAfterSample(CSlice* s, const SampledRows& known) { return RequantizeRows(s, 1, &known); }

}  // namespace qvel3

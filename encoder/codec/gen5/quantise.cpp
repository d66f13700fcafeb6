#include "encoder/codec/gen5/quantise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/common/motion_traits.h"
#include "encoder/codec/common/zigzag.h"
#include "encoder/codec/gen5/codec_tables.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/quant_kernels.h"
#include "encoder/codec/gen5/reconstruct.h"
#include "encoder/codec/gen5/sections.h"

namespace qvel5 {

static_assert(quant_stretch::kActive == kBlockActive && quant_stretch::kIntra == kBlockIntra &&
                  quant_stretch::kLevelShift == kBlockLevelShift && quant_stretch::kClassShift == kBlockClassShift,
              "the stretch kernels' flag bits");

const int QuantMultipliers[kQuantLevels] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 63};
int32_t QuantLevelTable[kQuantLevels];
double VisualWeight[64];

const uint8_t FlatMatrix[64] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
                                8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
                                8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
const uint8_t GradedMatrix[64] = {0,  8,  9,  10, 11, 12, 13, 16, 8,  9,  10, 11, 12, 13, 16, 16,
                                  9,  10, 11, 12, 13, 16, 16, 16, 10, 11, 12, 13, 16, 16, 16, 16,
                                  11, 12, 13, 16, 16, 16, 16, 16, 12, 13, 16, 16, 16, 16, 16, 32,
                                  13, 16, 16, 16, 16, 16, 32, 48, 16, 16, 16, 16, 16, 32, 48, 48};
const uint8_t ThresholdWeightMatrix[64] = {0,  10, 16, 20, 24, 28, 32,  40,  10, 16, 20, 24, 28, 32,  40,  48,
                                           16, 20, 24, 28, 32, 40, 48,  64,  20, 24, 28, 32, 40, 48,  64,  64,
                                           24, 28, 32, 40, 48, 64, 64,  64,  28, 32, 40, 48, 64, 64,  64,  96,
                                           32, 40, 48, 64, 64, 64, 96,  128, 40, 48, 64, 64, 64, 96,  128, 128};

void InitQuantTables() {
    static const double T[8] = {1.0, 0.993587, 0.974495, 0.943165, 0.900316, 0.846928, 0.784213, 0.713585};
    for (int i = 0; i < kQuantLevels; ++i) QuantLevelTable[i] = QuantMultipliers[i] * 8192;
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) VisualWeight[8 * r + k] = T[r] * T[k];
}

double QuantScale(int quality) {
    return (std::exp(quality * 0.015625 / 1.6) - 1) * 1024 / (std::exp(2.9296875) - 1);
}

void BuildWeightTable(uint16_t* out, double scale, int shift) {
    double e = scale - 12;
    if (e <= 0) {
        std::memset(out, 0, 64 * sizeof(uint16_t));
        return;
    }
    if (e >= 255 && shift != 0) e = e * std::ldexp(1.0, shift);
    e = std::min(e, 32767.0);
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<uint16_t>(std::min(std::lround(ThresholdWeightMatrix[i] * e * TransformScale[i]), 32767L));
}

void BuildWeightBanks(CSlice* s, double scale, double chromaScale) {
    if (!s->quantTables) return;
    uint16_t wL[64], wC[64];
    BuildWeightTable(wL, scale, s->weightShift);
    BuildWeightTable(wC, chromaScale, s->weightShift);
    auto& t = s->quantTables->t;
    for (int L = 0; L < kQuantLevels; ++L) {
        std::memcpy(t[kBankInter][L][kTableB], wL, sizeof wL);
        for (int bank : {kBankChromaIntra, kBankLumaIntra}) {
            if (L == 0) std::memset(t[bank][L][kTableB], 0, sizeof wC);
            else std::memcpy(t[bank][L][kTableB], wC, sizeof wC);
        }
    }
}

namespace {

const uint8_t* BaseMatrix(int bank, int level) {
    switch (bank) {
        case kBankInter: return level <= 13 ? FlatMatrix : GradedMatrix;
        case kBankLumaIntra: return level <= 3 ? FlatMatrix : GradedMatrix;
        default: return level == 0 ? FlatMatrix : GradedMatrix;
    }
}

// A step is qi * multiplier * base / 16 rounded half away from zero: the
// product is an integer, so integers round it exactly as lround does.
inline int RoundedSixteenth(int n) { return n >= 0 ? (n + 8) >> 4 : -((8 - n) >> 4); }

}  // namespace

void BuildQuantLevel(int qi, int bank, int level, uint16_t* steps, uint16_t* R, uint16_t* A, uint16_t* B) {
    const int multiplier = qi * QuantMultipliers[level];
    const uint8_t* base = BaseMatrix(bank, level);
    if (!R) {
        // The steps alone, as every level but the quantiser's own needs them.
        for (int i = 1; i < 64; ++i) {
            const int b = RoundedSixteenth(multiplier * base[i]);
            steps[i] = static_cast<uint16_t>(b >= 0x8000 ? 0 : std::max(b, 1));
        }
        return;
    }
    const double g = multiplier * 0.25;
    const bool plain = level == 0 && (bank != kBankInter || qi <= 8);
    for (int i = 1; i < 64; ++i) {
        const double a = 0.25 * g * base[i];
        const double w = plain ? 1.0 : VisualWeight[i];
        const long b = RoundedSixteenth(multiplier * base[i]);
        if (b >= 0x8000) {
            steps[i] = 0;
            R[i] = 0;
            B[i] = 0x7FFF;
            continue;
        }
        const int step = std::max<long>(b, 1);
        steps[i] = static_cast<uint16_t>(step);
        const uint16_t t = static_cast<uint16_t>(std::min(std::ceil(a * 2 / 3 / w), 32767.0));
        // A step of 1 passes every magnitude at full scale; its dead zone
        // is this position's own threshold, like every other position's.
        A[i] = t;
        if (step == 1) {
            R[i] = 0x7FFF;
            continue;
        }
        R[i] = static_cast<uint16_t>(std::lround(w * 32768 / step));
        B[i] = std::max(B[i], t);
    }
}

void BuildQuantTables(CSlice* s, int qi, int qc, QuantTables* tables) {
    s->quantLuma = qi;
    s->quantChroma = qc;
    StepTables& steps = SliceSteps(s);
    for (int bank = 0; bank < 3; ++bank)
        for (int L = 0; L < kQuantLevels; ++L) {
            uint16_t* R = tables ? tables->t[bank][L][kTableR] : nullptr;
            uint16_t* A = tables ? tables->t[bank][L][kTableA] : nullptr;
            uint16_t* B = tables ? tables->t[bank][L][kTableB] : nullptr;
            BuildQuantLevel(qi, bank, L, steps[bank][L], R, A, B);
        }
}

namespace {

int DcStep(int v) { return std::clamp(v, 1, 368); }
uint16_t Reciprocal(int step) { return step == 1 ? 0x7FFF : static_cast<uint16_t>(std::lround(32768.0 / step)); }

// The DC steps of every level: luma-scale steps in the inter bank, the
// chroma value in the luma intra bank, twice it (predicted frames) in the
// chroma intra bank, as decoders outside this system expect them.
void SetDcSteps(CSlice* s, int qi, int qc, QuantTables* tables) {
    const int dL = DcStep((qi * 72088 + 0x4000) >> 15);
    const int dC = DcStep(qc);
    const int dX = DcStep(s->frameType == qvcodec::kFrameI ? qc : 2 * qc);
    StepTables& steps = SliceSteps(s);
    const int byBank[3] = {dX, dL, dC};
    for (int bank = 0; bank < 3; ++bank)
        for (int L = 0; L < kQuantLevels; ++L) {
            steps[bank][L][0] = static_cast<uint16_t>(byBank[bank]);
            if (!tables) continue;
            auto& t = tables->t[bank][L];
            t[kTableR][0] = Reciprocal(byBank[bank]);
            const uint16_t threshold = bank == kBankInter ? static_cast<uint16_t>(2 * dL / 3) : 1;
            t[kTableA][0] = t[kTableB][0] = threshold;
        }
}

}  // namespace

void SetDcQuantSteps(CSlice* s, int qi, int qc, QuantTables* tables) {
    s->dcQuantLuma = qi;
    s->dcQuantChroma = qc;
    SetDcSteps(s, qi, qc, tables);
}

int FindNearestQuantLevel(int64_t target, int lo, int hi) {
    if (target <= 0) return lo;
    int best = lo;
    int64_t bestDiff = -1;
    for (int L = lo; L <= hi; ++L) {
        const int64_t d = std::llabs(static_cast<int64_t>(QuantLevelTable[L]) - target);
        if (bestDiff < 0 || d < bestDiff) {
            best = L;
            bestDiff = d;
        }
    }
    return best;
}

int64_t QuantTargetForActivity(int K, int E, int q) {
    const int64_t L = 17LL * E + 10LL * K;
    const int64_t V = K <= 81 ? 15LL * K + 10LL * E + 10 : 20LL * K + 10LL * E;
    if (L <= 0) return 0;
    return (static_cast<int64_t>(q) * V * 8192 + (L >> 1) - 1) / L;
}

double ActivityScaleFraction(int K, int q) {
    const int64_t d = 27LL * K;
    if (d == 0) return 0;
    const int64_t n = ((27LL * K) >> 1) - 1 + (K <= 81 ? 25LL * K + 10 : 30LL * K) * q * 8192;
    return static_cast<double>(n / d - 0x4000) / 32768.0;
}

int ChooseQuantLevel(const CSlice* s, int q) {
    const int lo = std::max(s->minQuantLevel, 0), hi = std::min(s->analysisLimit, 15);
    if (q <= 3) return lo;
    if (q >= 164) return hi;
    // One level for all blocks. Levels that follow each block's own
    // activity (finer on flat blocks, up to twice as coarse on busy ones)
    // cost 0.2-0.9 dB at the same rate on camera-like pictures.
    const int E = s->analysisLevel;
    // Predicted frames skip the lowest level above the smallest scales:
    // from its multiplier of 4 to the next one's 8 every step of the slice
    // halves at once, and the frame that doubles in size there takes the
    // overflow recode; the quantiser then climbs back slowly and the rate
    // stays far under its target (at 80,000 kbit/s and 25 fps).
    const int floor = s->frameType == qvcodec::kFrameI ? lo : std::min(lo + 1, hi);
    return FindNearestQuantLevel(QuantTargetForActivity(E, E, q), floor, hi);
}

int IntraDcQuant(const CSlice* s, int qi, int q) {
    // A DC step of qi is 1/2 to 1/31 of the AC steps beside it: the DC
    // section then spends an I frame's bits on precision the AC part
    // does not have. At the AC step it measured 0.4-1.7 dB better at the
    // same rate.
    const int acStep = (qi * QuantMultipliers[ChooseQuantLevel(s, q)] + 1) / 2;
    return std::min(255, std::max(qi, acStep));
}

namespace {

// Per group of four coefficients (one 64-bit word), the lanes at scan
// position 10 or beyond and the lanes of AC positions.
struct ExtentLaneMasks {
    uint64_t late[16], ac[16];
    constexpr ExtentLaneMasks() : late(), ac() {
        for (int raster = 0; raster < 64; ++raster) {
            const uint64_t lane = uint64_t{0xFFFF} << (16 * (raster & 3));
            if (qvcodec::kZigzagScan[raster] >= 10) late[raster >> 2] |= lane;
            if (raster != 0) ac[raster >> 2] |= lane;
        }
    }
};
constexpr ExtentLaneMasks kExtentLanes{};

}  // namespace

// Called for every active block after quantisation: the last non-zero scan
// position only matters as "10 or beyond", "1 to 9" or "none", which whole
// words of the block answer without walking the scan.
int DecoderExtentClass(const int16_t* block) {
    uint64_t late = 0, ac = 0;
    for (int w = 0; w < 16; ++w) {
        uint64_t v;
        std::memcpy(&v, block + 4 * w, sizeof v);
        late |= v & kExtentLanes.late[w];
        ac |= v & kExtentLanes.ac[w];
    }
    return late ? 8 : (ac ? 4 : 1);
}

int AccumulateMagnitudesClass(const int16_t* b, int16_t* acc) {
    int orIndex = 0;
    for (int i = 0; i < 64; ++i) {
        if (b[i] == 0) continue;
        acc[i] = static_cast<int16_t>(acc[i] | std::abs(b[i]));
        if (i) orIndex |= i;
    }
    if (orIndex == 0) return b[0] != 0 ? 1 : 0;
    return (orIndex >= 32 || (orIndex & 4)) ? 8 : 4;
}

namespace {

struct PlaneRef {
    BlockInfo* info;
    const int16_t* transform;  // the analysis's, read only
    int16_t* coefficients;     // the quantised blocks
    uint16_t* picture;
    int columns;   // blocks per row
    int pitch;     // samples
    bool chroma;
};

PlaneRef Plane(CSlice* s, int plane) {
    const int width = plane == 0 ? s->width : s->chromaWidth;
    uint16_t* pictures[3] = {s->pictureA.y, s->pictureA.u, s->pictureA.v};
    return {s->blockInfo[plane], TransformCoefficients(s, plane), s->encCoefficients[plane], pictures[plane], width / 8,
            width & ~7, plane != 0};
}

// The quantised block's class and DC; a block quantised to nothing stays
// coded (class 1, the DC position marked) only when it is intra.
void SettleBlock(BlockInfo& b, int cls, const int16_t* out, int16_t* acc) {
    b.dc = out[0];
    if (cls == 0) {
        if (b.flags & kBlockIntra) {
            cls = 1;
            acc[0] = 1;
        } else {
            b.flags &= ~kBlockActive;
        }
    }
    b.flags = WithClass(b.flags, cls);
}

// A stretch of blocks of a plane, in storage order, at the slice's level,
// in one kernel call: each block quantised and settled with the class a
// decoder derives. An intra block quantised to nothing stays coded (class
// 1, the DC position marked). A predicted block that holds no more than a DC of 1
// and one AC coefficient of 1 (either sign) is not worth its bits: its
// present flag, DC and AC cost more than the little it adds to the
// prediction (at 20,000 kbit/s on the photographic pan 0.6 dB at the same
// rate); left out, it keeps only its DC of 0 in the block information (no
// reader looks at an inactive block's coefficients).
void QuantizeStretch(const PlaneRef& p, int first, int count, int16_t* acc, const uint16_t* intraTables,
                     const uint16_t* interTables, int level) {
    const QuantStretchJob job{intraTables, interTables, level};
    const int64_t at = 64 * static_cast<int64_t>(first);
    Kernel(codec5::QuantizeStretchB)(job, p.info + first, p.transform + at, p.coefficients + at, count, acc);
}

const uint16_t* IntraTables(const QuantTables* tables, bool chroma, int level) {
    return tables->t[chroma ? kBankChromaIntra : kBankLumaIntra][level][0];
}

void QuantizeNormal(CSlice* s, int plane, int index, int16_t* acc, int level, const QuantTables* tables) {
    const PlaneRef p = Plane(s, plane);
    QuantizeStretch(p, index, 1, acc, IntraTables(tables, p.chroma, level), tables->t[kBankInter][level][0], level);
}

void QuantizeRefresh(CSlice* s, int plane, int index, int16_t* acc, int level, const QuantTables* tables,
                     int column, int row) {
    PlaneRef p = Plane(s, plane);
    BlockInfo& b = p.info[index];
    const int16_t* in = p.transform + 64 * index;
    int16_t* c = p.coefficients + 64 * index;
    alignas(32) int16_t again[64];
    const bool intraOnEntry = (b.flags & kBlockIntra) != 0;
    if (!intraOnEntry) {
        // Rebuilt as the inter block it would have been, then coded again
        // from that picture as intra: the refreshed area then holds what a
        // decoder rebuilds from intra data alone.
        b.flags = WithLevel(b.flags, level);
        const auto& t = tables->t[kBankInter][level];
        const int cls = Kernel(codec5::QuantizeBlock)(in, t[kTableB], t[kTableR], c);
        int16_t scratchAcc[64] = {};
        SettleBlock(b, cls, c, scratchAcc);
        const bool progressive = (b.flags & kBlockProgressive) != 0 || p.chroma;
        const int line = progressive ? 8 * row : 8 * (row & ~1) + (row & 1);
        const int pitch = progressive ? p.pitch : 2 * p.pitch;
        uint16_t* at = p.picture + static_cast<int64_t>(line) * p.pitch + 8 * column;
        ReconstructInterBlock(SliceSteps(s)[kBankInter], b, c, at, pitch);
        alignas(32) int16_t samples[64];
        Kernel(codec5::CopyBlock8x8)(at, samples, pitch);
        Kernel(codec5::ForwardTransform8x8)(samples, 8, again);
        if (p.chroma) again[0] = static_cast<int16_t>(again[0] - s->dcBias);
        in = again;
    }
    b.flags = WithLevel(b.flags, 0);
    const int bank = p.chroma ? kBankChromaIntra : kBankLumaIntra;
    const uint16_t* levelTables = tables->t[bank][0][0];
    const int cls = intraOnEntry ? Kernel(codec5::QuantizeAccumulateB)(in, levelTables, c, acc)
                                 : Kernel(codec5::QuantizeAccumulateA)(in, levelTables, c, acc);
    b.dc = c[0];
    b.flags = WithClass(b.flags | kBlockIntra, cls == 0 ? 1 : cls);
    if (cls == 0) acc[0] = 1;
}

// Every active block ends with the class the decoder derives, so that the
// encoder rebuilds it with the inverse transform a decoder uses (the
// refreshed blocks here; the others have it from their quantiser).
void SettleDecoderClass(const PlaneRef& p, int index) {
    BlockInfo& b = p.info[index];
    // A block the quantiser left at class 1 (its DC alone, or an intra
    // block of zeros) is the decoder's class 1 too.
    if ((b.flags & kBlockActive) && BlockClass(b.flags) != 1)
        b.flags = WithClass(b.flags, DecoderExtentClass(p.coefficients + 64 * index));
}

}  // namespace

void QuantizeLumaBlock(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables) {
    QuantizeNormal(s, 0, index, acc, level, tables);
}
void QuantizeChromaBlockU(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables) {
    QuantizeNormal(s, 1, index, acc, level, tables);
}
void QuantizeChromaBlockV(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables) {
    QuantizeNormal(s, 2, index, acc, level, tables);
}
void RequantizeRefreshLumaBlock(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables, int column,
                                int row) {
    QuantizeRefresh(s, 0, index, acc, level, tables, column, row);
}
void RequantizeRefreshChromaBlockU(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables,
                                   int column, int row) {
    QuantizeRefresh(s, 1, index, acc, level, tables, column, row);
}
void RequantizeRefreshChromaBlockV(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables,
                                   int column, int row) {
    QuantizeRefresh(s, 2, index, acc, level, tables, column, row);
}

namespace {

struct QuantJob {
    CSlice* s;
    int firstRow, endRow;
    int level;  // of every block but the refreshed ones
    int16_t acc[64];
};

// Chroma blocks of the 16x16 block (x, y) in its plane: column, row.
int ChromaBlocksOf(const CSlice* s, int x, int y, int* columns, int* rows) {
    switch (s->chromaFormat) {
        case 0: columns[0] = x, rows[0] = y; return 1;
        case 1:
            columns[0] = columns[1] = x;
            rows[0] = 2 * y, rows[1] = 2 * y + 1;
            return 2;
        default:
            for (int k = 0; k < 4; ++k) columns[k] = 2 * x + (k & 1), rows[k] = 2 * y + (k >> 1);
            return 4;
    }
}

void QuantizeRefreshed(QuantJob* j, const PlaneRef planes[3], int x, int y, int chromaColumns) {
    CSlice* s = j->s;
    const int lumaColumns = planes[0].columns;
    for (int k = 0; k < 4; ++k) {
        const int column = 2 * x + (k & 1), row = 2 * y + (k >> 1);
        const int index = row * lumaColumns + column;
        QuantizeRefresh(s, 0, index, j->acc, j->level, s->quantTables, column, row);
        SettleDecoderClass(planes[0], index);
    }
    int cc[4], cr[4];
    const int nc = ChromaBlocksOf(s, x, y, cc, cr);
    for (int plane = 1; plane <= 2; ++plane)
        for (int k = 0; k < nc; ++k) {
            const int index = cr[k] * chromaColumns + cc[k];
            QuantizeRefresh(s, plane, index, j->acc, j->level, s->quantTables, cc[k], cr[k]);
            SettleDecoderClass(planes[plane], index);
        }
}

// A row of 16x16 blocks at a time: the refreshed ones on their own path,
// the stretches between them plane by plane, block row by block row.
int QuantizeRows(QuantJob* j) {
    CSlice* s = j->s;
    const QuantTables* tables = s->quantTables;
    const int cols16 = s->width / 16, lumaColumns = s->width / 8, chromaColumns = s->chromaWidth / 8;
    const int level = j->level;
    const PlaneRef planes[3] = {Plane(s, 0), Plane(s, 1), Plane(s, 2)};
    const uint16_t* interTables = tables->t[kBankInter][level][0];
    const uint16_t* lumaIntra = IntraTables(tables, false, level);
    const uint16_t* chromaIntra = IntraTables(tables, true, level);
    // Chroma blocks of a 16x16 block: across (1 or 2) and down (1 or 2).
    const int chromaAcross = s->chromaFormat >= 2 ? 2 : 1;
    const int chromaDown = s->chromaFormat == 0 ? 1 : 2;
    for (int y = j->firstRow; y < j->endRow; ++y) {
        if (qvcodec::SliceAbortRequested(s)) break;
        const BlockInfo* top = planes[0].info + static_cast<int64_t>(2 * y) * lumaColumns;
        for (int x0 = 0; x0 < cols16;) {
            int x1 = x0;
            while (x1 < cols16 && BlockRefresh(top[2 * x1].flags) != 3) ++x1;
            if (x1 > x0) {
                for (int r = 2 * y; r < 2 * y + 2; ++r)
                    QuantizeStretch(planes[0], r * lumaColumns + 2 * x0, 2 * (x1 - x0), j->acc, lumaIntra,
                                    interTables, level);
                for (int plane = 1; plane <= 2; ++plane)
                    for (int r = chromaDown * y; r < chromaDown * (y + 1); ++r)
                        QuantizeStretch(planes[plane], r * chromaColumns + chromaAcross * x0,
                                        chromaAcross * (x1 - x0), j->acc, chromaIntra, interTables, level);
            }
            if (x1 == cols16) break;
            QuantizeRefreshed(j, planes, x1, y, chromaColumns);
            x0 = x1 + 1;
        }
    }
    return 0;
}

// The steps of every level, as a decoder derives them from the section's
// qi, but the quantiser's own tables (reciprocals, dead zones) only of the
// levels its blocks take: the slice's level and level 0 (refreshed
// blocks). Those of all sixteen levels were most of a round's set-up.
void BuildUsedQuantTables(CSlice* s, int qi, int qc, QuantTables* tables, int level) {
    s->quantLuma = qi;
    s->quantChroma = qc;
    StepTables& steps = SliceSteps(s);
    for (int bank = 0; bank < 3; ++bank)
        for (int L = 0; L < kQuantLevels; ++L) {
            if (L != 0 && L != level) {
                BuildQuantLevel(qi, bank, L, steps[bank][L], nullptr, nullptr, nullptr);
                continue;
            }
            auto& t = tables->t[bank][L];
            BuildQuantLevel(qi, bank, L, steps[bank][L], t[kTableR], t[kTableA], t[kTableB]);
        }
}

}  // namespace

void QuantizeResidual(CSlice* s) {
    std::memset(s->quantMatrix, 0, 64 * sizeof(int16_t));
    const double sc = QuantScale(s->quant);
    const double scChroma = s->frameType == qvcodec::kFrameI ? sc : sc * 0.5;
    BuildWeightBanks(s, sc, scChroma);
    const int qiRaw = static_cast<int>(std::lround(sc)) + (1 << (12 - std::clamp(s->bitDepth, 8, 12))) / 2;
    const int qi = std::clamp(qiRaw, 0, 255);
    const int qc = s->frameType == qvcodec::kFrameI ? IntraDcQuant(s, qiRaw, static_cast<int>(std::lround(sc)))
                                                    : std::clamp((qiRaw + 1) / 2, 0, 255);
    const int level = ChooseQuantLevel(s, static_cast<int>(std::lround(sc)));
    if (s->quantTables) BuildUsedQuantTables(s, qi, qc, s->quantTables, level);
    else BuildQuantTables(s, qi, qc, nullptr);
    SetDcQuantSteps(s, qi, qc, s->quantTables);
    if (!s->quantTables) return;

    const int n = std::clamp(s->workerCount, 1, 8);
    const int rows16 = s->height / 16;
    const int band = std::max(1, (rows16 + n - 1) / n);
    QuantJob jobs[8];
    int count = 0;
    for (int k = 0; k < n && k * band < rows16; ++k) {
        jobs[count] = QuantJob{s, k * band, std::min((k + 1) * band, rows16), level, {}};
        ++count;
    }
    if (count == 1) QuantizeRows(&jobs[0]);
    else if (count > 1) qvcodec::RunMotionJobs(jobs, count, &QuantizeRows);
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < 64; ++i) s->quantMatrix[i] = static_cast<int16_t>(s->quantMatrix[i] | jobs[k].acc[i]);
}

int CoefficientModeMap(CSlice* s) {
    int16_t scan[64];
    for (int p = 0; p < 64; ++p) scan[p] = s->quantMatrix[qvcodec::kInverseZigzag.v[p]];
    std::memcpy(s->quantMatrix, scan, sizeof scan);
    int extent = 0;
    for (int p = 63; p >= 0; --p)
        if (scan[p] != 0) {
            extent = p + 1;
            break;
        }
    s->scanExtent = extent;
    return extent;
}

int32_t WriteQuantSection(CSlice* s, int extent, uint8_t* destination) {
    uint8_t raw[64], output[64 + kSections.headerBytes];
    ByteSectionWriter w;
    ByteSectionWriterInit(&w, output, sizeof output, raw, sizeof raw);
    PutByteChecked(&w, static_cast<uint8_t>(extent));
    if (extent != 0) {
        PutByteChecked(&w, static_cast<uint8_t>(s->quantChroma));
        PutByteChecked(&w, static_cast<uint8_t>(s->quantLuma));
        const int n = qvcodec::ReduceModeMap(s->quantMatrix, extent);
        PutByteChecked(&w, static_cast<uint8_t>(n));
        if (n > 0) qvcodec::PutModeMap(&w, s->quantMatrix, extent);
    }
    int32_t payload = 0;
    const int32_t size = FinishSection(&w, destination, &payload);
    if (size == kSectionOverflow) return size;
    if (s->sectionSizes) s->sectionSizes[1] = payload;
    s->quantSectionSize = size;
    return size;
}

int32_t ReadQuantSection(const uint8_t* section, int32_t available, CSlice* s, int16_t* map, int* extentOut) {
    uint8_t buffer[66];
    SectionReader r;
    ReaderInit(&r, buffer, sizeof buffer);
    const int32_t used = OpenSectionReader(section, available, &r);
    if (used == 0) return 0;
    std::memset(map, 0, 64 * sizeof(int16_t));
    const int extent = ReadByteChecked(&r);
    // The map and the scan have 64 positions: a larger extent is no
    // section an encoder writes.
    if (extent > 64) return 0;
    *extentOut = extent;
    if (extent == 0) return r.exhausted ? 0 : used;
    map[0] = -1;
    const int qc = ReadByteChecked(&r);
    const int qi = ReadByteChecked(&r);
    SetDcQuantSteps(s, qi, qc, nullptr);
    BuildQuantTables(s, qi, qc, nullptr);
    const int n = ReadByteChecked(&r);
    if (n > 0) {
        if (qvcodec::ReadModeMap(&r, map, extent) != n) return 0;
    } else {
        for (int p = 1; p < extent; ++p) map[p] = -1;
    }
    return r.exhausted ? 0 : used;
}

}  // namespace qvel5

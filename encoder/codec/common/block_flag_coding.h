#pragma once
// The base part of a coded slice for both codec generations: per 16x16
// block the present pattern, the intra decisions, the quantiser level and
// the frame/field bits, and the DC of every coded block, written and read
// back over one block-information entry per 8x8 block and plane (32-bit
// flags: bit 0 coded, 1 intra, 2 frame transform, 8-11 level; a 16-bit
// quantised DC reached through BlockDc). Decoders outside this system read
// these sections, so the syntax is fixed to the bit; the generations differ
// only in the section header, the DC section's capacity and where the
// refresh state and a chroma mark sit in the flags (BlockFlagFormat).
#include <bit>
#include <cstdint>
#include <cstdlib>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/section_io.h"
#include "encoder/codec/common/slice_core.h"
#include "encoder/core/log.h"

namespace qvcodec {

struct BlockFlagFormat {
    SectionFormat sections;
    uint32_t chromaFlag;   // set in every chroma entry the decoder writes (0: none)
    int refreshShift;      // where the refresh-map value goes
    uint32_t refreshMask;  // of the map value
    int32_t dcCapacity;    // DC section payload
    int dcMaxMagnitude;    // the largest DC a stream carries
};

// Section buffer sizes (they cover the largest slice).
constexpr int32_t kPresentBuffer = 13840;
constexpr int32_t kIntraBuffer = 13840;
constexpr int32_t kLevelBuffer = 4624;
constexpr int32_t kFieldBuffer = 3472;
constexpr int32_t kPresentReader = 13826;
constexpr int32_t kLevelReader = 4610;
constexpr int32_t kFieldReader = 3458;

constexpr uint32_t kInfoActive = 1u << 0;
constexpr uint32_t kInfoIntra = 1u << 1;
constexpr uint32_t kInfoProgressive = 1u << 2;
constexpr int kInfoLevelShift = 8;

// Block planes of a slice: geometry and the entries of each plane.
template <class Info>
struct InfoPlanes {
    int cols[3], rows[3];
    int mbCols, mbRows;
    int chromaFormat;
    Info* plane[3];
    const uint8_t* refreshMap;  // column-major, one byte per 16x16 block
    int sliceIndex;
};

template <class Info>
InfoPlanes<Info> MakeInfoPlanes(const SliceCore* s, Info* y, Info* u, Info* v) {
    InfoPlanes<Info> g;
    g.cols[0] = s->width / 8;
    g.rows[0] = s->height / 8;
    g.cols[1] = g.cols[2] = s->chromaWidth / 8;
    g.rows[1] = g.rows[2] = s->chromaHeight / 8;
    g.mbCols = s->width / 16;
    g.mbRows = s->height / 16;
    g.chromaFormat = s->chromaFormat;
    g.plane[0] = y;
    g.plane[1] = u;
    g.plane[2] = v;
    g.refreshMap = s->refreshMap;
    g.sliceIndex = s->sliceIndex;
    return g;
}

namespace block_flags {

inline int RoundPrediction(int s) {
    const int m = (std::abs(s) >> 2) & ~3;
    return s < 0 ? -m : m;
}

// The blocks of one 16x16 block in pattern order: TL, TR, BL, BR, Cb, Cr,
// lower Cb, lower Cr, right Cb, right Cr, lower-right Cb, lower-right Cr.
struct Blocks {
    int count;  // 6, 8 or 12
    int plane[12];
    int index[12];  // entry inside the plane
};

template <class Info>
Blocks BlocksOf(const InfoPlanes<Info>& g, int m, int r) {
    Blocks b;
    const int lw = g.cols[0], cw = g.cols[1];
    const int luma[4] = {(2 * r) * lw + 2 * m, (2 * r) * lw + 2 * m + 1, (2 * r + 1) * lw + 2 * m,
                         (2 * r + 1) * lw + 2 * m + 1};
    for (int i = 0; i < 4; ++i) {
        b.plane[i] = 0;
        b.index[i] = luma[i];
    }
    int c[4];
    int n;
    switch (g.chromaFormat) {
    case 0:
        c[0] = r * cw + m;
        n = 1;
        break;
    case 1:
        c[0] = (2 * r) * cw + m;
        c[1] = (2 * r + 1) * cw + m;
        n = 2;
        break;
    default:
        c[0] = (2 * r) * cw + 2 * m;
        c[1] = (2 * r + 1) * cw + 2 * m;
        c[2] = (2 * r) * cw + 2 * m + 1;
        c[3] = (2 * r + 1) * cw + 2 * m + 1;
        n = 4;
        break;
    }
    b.count = 4;
    for (int k = 0; k < n; ++k) {
        b.plane[b.count] = 1;
        b.index[b.count++] = c[k];
        b.plane[b.count] = 2;
        b.index[b.count++] = c[k];
    }
    return b;
}

// Pattern bit of pattern-order position k: TL 5, TR 4, BL 3, BR 2, Cb 1,
// Cr 0, lower Cb 6, lower Cr 7, then 8..11.
inline constexpr int kPatternBit[12] = {5, 4, 3, 2, 1, 0, 6, 7, 8, 9, 10, 11};

constexpr int PatternBits(int chromaFormat) { return chromaFormat == 2 ? 12 : 8; }

template <class Info>
uint8_t MapEntry(const InfoPlanes<Info>& g, int m, int r) {
    if (!g.refreshMap || m >= g.mbCols || r >= g.mbRows) return 0;
    return g.refreshMap[m * g.mbRows + r];
}

inline int Level(uint32_t flags) { return (flags >> kInfoLevelShift) & 15; }

}  // namespace block_flags

// An I frame's prediction: the DCs left of and above the block (coded or
// not), either standing in for the other at the plane's edges.
[[gnu::always_inline]] inline int PredictIntraDcFrom(bool haveLeft, bool haveUp, int leftDc, int upDc) {
    int left = haveLeft ? leftDc : 0;
    const int up = haveUp ? upDc : left;
    if (!haveLeft) left = up;
    return block_flags::RoundPrediction(2 * (left + up));
}

template <class Info>
int PredictIntraDcT(const Info* rec, int x, int y, int w) {
    return PredictIntraDcFrom(x > 0, y > 0, x > 0 ? BlockDc(rec[y * w + x - 1]) : 0,
                              y > 0 ? BlockDc(rec[(y - 1) * w + x]) : 0);
}

// The nearest coded block of one kind (intra or not) to the left of a block
// in its row, or above it in its column: its DC and its column or row (-1:
// none, so that the distance is that to the plane's edge plus one).
struct DcNeighbour {
    int dc;
    int at;
};
inline constexpr DcNeighbour kNoDcNeighbour{0, -1};

// RoundPrediction(s) as a truncating division: its magnitude is
// 4 * (|s| / 16) with the sign of s, fewer steps than the magnitude's
// shift, mask and sign.
[[gnu::always_inline]] inline int PredictionOfSum(int s) { return 4 * (s / 16); }

// An inter frame's prediction from those neighbours: their mean, or
// weighted toward the nearer one when the other lies more than two blocks
// further off.
[[gnu::always_inline]] inline int PredictDcFrom(int x, int y, DcNeighbour leftBlock, DcNeighbour upBlock) {
    int left = leftBlock.dc, up = upBlock.dc;
    if (upBlock.at < 0) up = left;
    if (leftBlock.at < 0) left = up;
    const int dl = x - leftBlock.at, du = y - upBlock.at;
    int sum = 2 * (left + up);
    if (dl > du + 2) sum = left + 3 * up;
    if (du > dl + 2) sum = up + 3 * left;
    return PredictionOfSum(sum);
}

template <class Info>
int PredictDcT(const Info* rec, int x, int y, int w) {
    const uint32_t intra = rec[y * w + x].flags & kInfoIntra;
    auto usable = [&](const Info& b) { return (b.flags & kInfoActive) && (b.flags & kInfoIntra) == intra; };
    DcNeighbour left = kNoDcNeighbour, up = kNoDcNeighbour;
    for (int d = 1; d <= x; ++d) {
        const Info& b = rec[y * w + x - d];
        if (usable(b)) {
            left = {BlockDc(b), x - d};
            break;
        }
    }
    for (int d = 1; d <= y; ++d) {
        const Info& b = rec[(y - d) * w + x];
        if (usable(b)) {
            up = {BlockDc(b), y - d};
            break;
        }
    }
    return PredictDcFrom(x, y, left, up);
}

// ---- encoder ----

template <class Info>
void EncodeIntraBlockFlagsT(const InfoPlanes<Info>& g, SectionWriter* level, SectionWriter* field) {
    const int lw = g.cols[0];
    const Info* luma = g.plane[0];
    SectionBitRun levelBits(level), fieldBits(field);
    for (int r = 0; r < g.mbRows; ++r)
        for (int m = 0; m < g.mbCols; ++m) {
            const Info& tl = luma[(2 * r) * lw + 2 * m];
            const Info& tr = luma[(2 * r) * lw + 2 * m + 1];
            // A 0 first (every block coded), then TL's and TR's frame bits.
            fieldBits.Put(((tl.flags >> 1) & 2) | (tr.flags & 4), 3);
            levelBits.Put(static_cast<uint32_t>(block_flags::Level(tl.flags)), 4);
        }
    levelBits.Store();
    fieldBits.Store();
}

namespace block_flags {

// The pattern of the blocks coded, given as bit k for pattern-order block k:
// kPatternBit reverses the first six.
struct PatternOfCoded {
    uint8_t low[64];
    constexpr PatternOfCoded() : low() {
        for (int m = 0; m < 64; ++m)
            for (int k = 0; k < 6; ++k)
                if (m & (1 << k)) low[m] = static_cast<uint8_t>(low[m] | (1 << kPatternBit[k]));
    }
};
inline constexpr PatternOfCoded kPatternOfCoded{};

// The intra decision's context of pattern-order block k, less the level.
inline constexpr int16_t kIntraContext[12] = {0, 0, 0, 0, 128, 256, 128, 256, 128, 256, 128, 256};

}  // namespace block_flags

// One chroma format's walk: the blocks of a 16x16 block at fixed offsets,
// their coded and intra bits gathered over unrolled loops and the plain
// sections' bits gathered in words. The intra decisions are made for the
// set bits of the coded mask (whether a block is coded is close to a coin
// toss at low rates, and a branch on it at every block missed often), or
// for all blocks in turn when all are coded.
template <class Info, int kChromaFormat>
void EncodeInterBlockFlagsFormatT(const InfoPlanes<Info>& g, SectionWriter* level, SectionWriter* present,
                                  SectionWriter* field, ArithCoder* intra) {
    using namespace block_flags;
    CoderSink sink{ArithEncoderRun(intra), 0};
    constexpr int kChromaBlocks = kChromaFormat == 0 ? 1 : (kChromaFormat == 1 ? 2 : 4);
    constexpr int kCount = 4 + 2 * kChromaBlocks;
    const int bits = PatternBits(kChromaFormat);
    SectionBitRun presentBits(present), levelBits(level), fieldBits(field);
    const int lw = g.cols[0], cw = g.cols[1];
    for (int r = 0; r < g.mbRows; ++r)
        for (int m = 0; m < g.mbCols; ++m) {
            const Info* top = g.plane[0] + (2 * r) * lw + 2 * m;
            // The chroma blocks' common index (BlocksOf's order).
            int c[4];
            if constexpr (kChromaFormat == 0) {
                c[0] = r * cw + m;
            } else if constexpr (kChromaFormat == 1) {
                c[0] = (2 * r) * cw + m;
                c[1] = c[0] + cw;
            } else {
                c[0] = (2 * r) * cw + 2 * m;
                c[1] = c[0] + cw;
                c[2] = c[0] + 1;
                c[3] = c[1] + 1;
            }
            const Info* blocks[kCount];
            blocks[0] = top;
            blocks[1] = top + 1;
            blocks[2] = top + lw;
            blocks[3] = top + lw + 1;
            for (int k = 0; k < kChromaBlocks; ++k) {
                blocks[4 + 2 * k] = g.plane[1] + c[k];
                blocks[5 + 2 * k] = g.plane[2] + c[k];
            }
            uint32_t coded = 0, intraBits = 0;
#pragma GCC unroll 12
            for (int k = 0; k < kCount; ++k) {
                const uint32_t f = blocks[k]->flags;
                coded |= (f & kInfoActive) << k;
                intraBits |= ((f >> 1) & 1) << k;
            }
            presentBits.Put(kPatternOfCoded.low[coded & 63] | (coded & ~63u), bits);
            if (coded == 0) continue;
            // The four luma blocks are the pattern's bits 2 to 5.
            if (coded & 15) fieldBits.Put(((top[0].flags >> 2) & 1) | ((top[1].flags >> 1) & 2), 2);
            const int lv = Level(top[0].flags);
            levelBits.Put(static_cast<uint32_t>(lv), 4);
            // At high rates every block is coded: no mask to walk. The four
            // luma blocks share a context, and each chroma plane's blocks
            // one, so most decisions follow one on their counts closely.
            if (coded == (1u << kCount) - 1) {
#pragma GCC unroll 12
                for (int k = 0; k < kCount; ++k)
                    sink.run.CodeAfterSame(kIntraContext[k] + lv, static_cast<int>((intraBits >> k) & 1));
                continue;
            }
            for (; coded != 0; coded &= coded - 1) {
                const int k = std::countr_zero(coded);
                sink.run.CodeAfterSame(kIntraContext[k] + lv, static_cast<int>((intraBits >> k) & 1));
            }
        }
    presentBits.Store();
    levelBits.Store();
    fieldBits.Store();
    sink.run.Store();
}

// The intra decisions go straight into their coder (after whatever its
// queue holds): the section has no room check, so where a queue would flush
// changes nothing.
template <class Info>
void EncodeInterBlockFlagsT(const InfoPlanes<Info>& g, SectionWriter* level, SectionWriter* present,
                            SectionWriter* field, ArithCoder* intra) {
    SymbolQueueFlush(intra);
    switch (g.chromaFormat) {
    case 0:
        EncodeInterBlockFlagsFormatT<Info, 0>(g, level, present, field, intra);
        break;
    case 1:
        EncodeInterBlockFlagsFormatT<Info, 1>(g, level, present, field, intra);
        break;
    default:
        EncodeInterBlockFlagsFormatT<Info, 2>(g, level, present, field, intra);
        break;
    }
}

// The DC walks: luma in column pairs (TL, BL, TR, BR of each 16x16 block),
// then each chroma plane row-major, over row pointers. The coder's state
// lives in the walk's locals for the whole section.

// An I frame's prediction from the two DCs it stands on (the left and
// upper ones, or one of them twice at the plane's edges, or zeros at its
// corner): RoundPrediction(2 * (a + b)) is 4 * ((a + b) / 8), the division
// truncating as RoundPrediction's magnitude does.
[[gnu::always_inline]] inline int IntraDcPrediction(int a, int b) { return 4 * ((a + b) / 8); }

// A DC against its prediction, the decisions of PutPredictedValue: the
// length found by a bit scan (its xor form, which compilers fold into the
// scan instruction), the first two prefix and suffix decisions (most
// differences take no more) and the sign out of the loops, the sign's test
// folded into the length's.
template <class Sink>
[[gnu::always_inline]] inline void PutDcDifference(Sink& o, int value, int prediction, int kind) {
    const int d = value - prediction;
    const unsigned ad = static_cast<unsigned>(d < 0 ? -d : d);
    const unsigned av = static_cast<unsigned>(value < 0 ? -value : value);
    int g;
    unsigned n;
    bool negative;
    if (ad > 2 * av + 1) [[unlikely]] {
        o.Put(1023, 1);
        g = 4 * kind + 1;
        n = av + 1;
        negative = value < 0;
    } else {
        o.Put(1023, 0);
        g = 4 * kind + (prediction < 0 ? 2 : 0);
        n = ad + 1;
        negative = d < 0;
    }
    const int len = std::countl_zero(n) ^ 31;
    const int prefix = 16 * g;
    if (len == 0) {
        o.Put(prefix, 1);
        return;
    }
    o.Put(prefix, 0);
    if (len > 1) {
        o.Put(prefix + 1, 0);
        for (int k = 2; k < len; ++k) o.Put(prefix + k, 0);
    }
    o.Put(prefix + len, 1);
    o.Put(512, static_cast<int>(n & 1));
    if (len > 1) {
        o.Put(513, static_cast<int>((n >> 1) & 1));
        for (int j = 2; j < len; ++j) o.Put(512 + j, static_cast<int>((n >> j) & 1));
    }
    o.Put(1022 - g, negative ? 1 : 0);
}

namespace block_flags {

// A coded block's DC and its prediction, noted before the coder runs: the
// walk of the neighbours and the binariser beside the coder's state took
// more registers than there are, and the compiler spilled and copied
// values around every decision. Both the intra and the inter walk note
// their DCs so.
struct DcJob {
    int16_t value;
    int16_t prediction;
    int32_t kind;
};

#if defined(__x86_64__) && defined(__ELF__)
#define QV_DC_JOBS_ASM 1
#else
#define QV_DC_JOBS_ASM 0
#endif

#if QV_DC_JOBS_ASM
// The jobs' decisions written out in assembly (ac_walk_x86_64.cpp, beside
// the AC walk whose step and byte path it shares), the coder's state in
// registers throughout.
struct DcJobsResult {
    uint64_t logRange;
    uint32_t range;
    uint32_t low;
    int32_t bitCounter;
    int32_t unused;
    uintptr_t out;
};
extern "C" [[gnu::visibility("hidden")]] void qv_dc_code_jobs(uint16_t* contexts, const ArithStepTables* tables,
                                                              const DcJob* jobs, const DcJob* end,
                                                              uint32_t range, uint32_t low, uint64_t logRange,
                                                              int32_t bitCounter, uintptr_t unused, uintptr_t out,
                                                              uintptr_t outEnd, DcJobsResult* result,
                                                              uintptr_t scratch);
#endif

// The jobs in the C++ step: the form of other targets and the reference
// the assembly is checked against.
inline void PutDcJobsPortable(CoderSink& sink, const DcJob* jobs, int count) {
    for (int i = 0; i < count; ++i) PutDcDifference(sink, jobs[i].value, jobs[i].prediction, jobs[i].kind);
}

inline void PutDcJobs(CoderSink& sink, const DcJob* jobs, int count) {
#if QV_DC_JOBS_ASM
    if (count == 0) return;
    ArithCoder* coder = sink.run.Coder();
    const ArithEncoderRun::Registers r = sink.run.Save();
    const uintptr_t buffer = reinterpret_cast<uintptr_t>(coder->buffer);
    DcJobsResult result;
    qv_dc_code_jobs(coder->contexts, &kArithStepTables, jobs, jobs + count, r.range, r.low, r.logRange, r.bitCounter,
                    0, buffer + static_cast<uint32_t>(coder->position),
                    buffer + static_cast<uint32_t>(coder->capacity), &result, 0);
    sink.run.Restore({result.logRange, result.range, result.low, result.bitCounter});
    coder->position = static_cast<int32_t>(result.out - buffer);
#else
    PutDcJobsPortable(sink, jobs, count);
#endif
}

// Columns of a row (of a luma row pair) whose decisions are worked out
// before they are coded.
constexpr int kIntraDcStretch = 64;

}  // namespace block_flags

// An I frame's DCs. At a row's start the upper DC stands in for the left
// one, and in the top row the left one for the upper: there the block to
// the left is read as the one above, so that the walk along a row is the
// same in every row. Each stretch of a row is binarised first and then
// coded.
template <class Info>
void EncodeIntraDcsT(const InfoPlanes<Info>& g, ArithCoder* dc) {
    using namespace block_flags;
    CoderSink sink{ArithEncoderRun(dc), 0};
    DcJob jobs[2 * kIntraDcStretch];
    int count = 0;
    // Notes b against the prediction from the DCs a and c; a block not
    // coded is written over by the next. (The flags are read once: the
    // build has no strict aliasing, so the job's store would reload them.)
    const auto note = [&](const Info& b, int a, int c) __attribute__((always_inline)) {
        const uint32_t flags = b.flags;
        jobs[count] = {BlockDc(b), static_cast<int16_t>(IntraDcPrediction(a, c)), static_cast<int32_t>((flags >> 1) & 1)};
        count += static_cast<int>(flags & kInfoActive);
    };
    const auto code = [&]() __attribute__((always_inline)) {
        PutDcJobs(sink, jobs, count);
        count = 0;
    };
    const int lw = g.cols[0];
    for (int r = 0; r + 1 < g.rows[0] && lw > 0; r += 2) {
        const Info* upper = g.plane[0] + r * lw;
        const Info* lower = upper + lw;
        const bool top = r == 0;
        const int up = top ? 0 : BlockDc(upper[-lw]);
        // Entry x - 1: the block above column x (the top row's: left of it).
        const Info* above = upper + (top ? 0 : 1 - lw);
        for (int x0 = 0; x0 < lw; x0 += kIntraDcStretch) {
            const int end = lw - x0 < kIntraDcStretch ? lw : x0 + kIntraDcStretch;
            int x = x0;
            if (x == 0) {
                note(upper[0], up, up);
                note(lower[0], BlockDc(upper[0]), BlockDc(upper[0]));
                x = 1;
            }
            for (; x < end; ++x) {
                note(upper[x], BlockDc(upper[x - 1]), BlockDc(above[x - 1]));
                note(lower[x], BlockDc(lower[x - 1]), BlockDc(upper[x]));
            }
            code();
        }
    }
    for (int p = 1; p < 3; ++p) {
        const int w = g.cols[p];
        for (int y = 0; y < g.rows[p] && w > 0; ++y) {
            const Info* row = g.plane[p] + y * w;
            const bool top = y == 0;
            const int up = top ? 0 : BlockDc(row[-w]);
            const Info* above = row + (top ? 0 : 1 - w);
            for (int x0 = 0; x0 < w; x0 += kIntraDcStretch) {
                const int end = w - x0 < kIntraDcStretch ? w : x0 + kIntraDcStretch;
                int x = x0;
                if (x == 0) {
                    note(row[0], up, up);
                    x = 1;
                }
                for (; x < end; ++x) note(row[x], BlockDc(row[x - 1]), BlockDc(above[x - 1]));
                code();
            }
        }
    }
    sink.run.Store();
}

// Columns of the widest plane an inter frame's DC walk keeps neighbours for
// (4096 samples, the widest slice of either generation).
constexpr int kDcWalkColumns = 512;

// The coded bits of n columns from x0 of kRows rows (kRows * n at most 64),
// bit kRows * i + h for column x0 + i of row h: a byte's worth at a time,
// its shifts fixed.
template <int kRows, class Info>
[[gnu::always_inline]] inline uint64_t CodedBitsOf(const Info* const* rows, int x0, int n) {
    constexpr int kColumns = 8 / kRows;
    uint64_t bits = 0;
    int i = 0;
    for (; i + kColumns <= n; i += kColumns) {
        uint32_t byte = 0;
#pragma GCC unroll 8
        for (int k = 0; k < kColumns; ++k)
#pragma GCC unroll 2
            for (int h = 0; h < kRows; ++h) byte |= (rows[h][x0 + i + k].flags & kInfoActive) << (kRows * k + h);
        bits |= static_cast<uint64_t>(byte) << (kRows * i);
    }
    for (; i < n; ++i)
        for (int h = 0; h < kRows; ++h)
            bits |= static_cast<uint64_t>(rows[h][x0 + i].flags & kInfoActive) << (kRows * i + h);
    return bits;
}

// An inter frame's DCs, with the nearest coded neighbours of each kind kept
// as the walk passes them instead of searched for at every block: the walk
// reaches every block left of a block in its row, and every block above
// it, before the block itself, so the last coded one it passed of a kind
// is the nearest. The coded blocks of a stretch of a row (of a luma row
// pair, interleaved in walk order) are gathered into a mask first and
// visited by its set bits: whether a block is coded is close to a coin
// toss at low rates, and a branch on it at every block missed often. Each
// row's DCs and predictions are noted first and then coded by the intra
// walk's routine: the neighbours' updates, the prediction and the
// binariser beside the coder's state took more registers than there are.
template <class Info>
void EncodeInterDcsT(const InfoPlanes<Info>& g, ArithCoder* dc) {
    using namespace block_flags;
    CoderSink sink{ArithEncoderRun(dc), 0};
    DcNeighbour up[kDcWalkColumns][2];
    DcJob jobs[2 * kDcWalkColumns];
    int count = 0;
    const auto note = [&](const Info& b, int x, int y, DcNeighbour* left) __attribute__((always_inline)) {
        const uint32_t flags = b.flags;
        const int kind = (flags >> 1) & 1;
        const int value = BlockDc(b);
        const int pred = PredictDcFrom(x, y, left[kind], up[x][kind]);
        left[kind] = {value, x};
        up[x][kind] = {value, y};
        jobs[count++] = {static_cast<int16_t>(value), static_cast<int16_t>(pred), kind};
    };
    const auto code = [&]() __attribute__((always_inline)) {
        PutDcJobs(sink, jobs, count);
        count = 0;
    };
    const auto clearUp = [&](int w) {
        for (int x = 0; x < w; ++x) up[x][0] = up[x][1] = kNoDcNeighbour;
    };
    const int lw = g.cols[0];
    clearUp(lw);
    for (int r = 0; r + 1 < g.rows[0]; r += 2) {
        const Info* rows[2] = {g.plane[0] + r * lw, g.plane[0] + (r + 1) * lw};
        DcNeighbour left[2][2] = {{kNoDcNeighbour, kNoDcNeighbour}, {kNoDcNeighbour, kNoDcNeighbour}};
        // Bit 2i: the upper block of column x0 + i coded, bit 2i + 1 the lower.
        for (int x0 = 0; x0 < lw; x0 += 32) {
            const int n = lw - x0 < 32 ? lw - x0 : 32;
            for (uint64_t coded = CodedBitsOf<2>(rows, x0, n); coded != 0; coded &= coded - 1) {
                const int k = std::countr_zero(coded);
                const int h = k & 1, x = x0 + (k >> 1);
                note(rows[h][x], x, r + h, left[h]);
            }
        }
        code();
    }
    for (int p = 1; p < 3; ++p) {
        const int w = g.cols[p];
        clearUp(w);
        for (int y = 0; y < g.rows[p]; ++y) {
            const Info* row = g.plane[p] + y * w;
            DcNeighbour left[2] = {kNoDcNeighbour, kNoDcNeighbour};
            for (int x0 = 0; x0 < w; x0 += 64) {
                const int n = w - x0 < 64 ? w - x0 : 64;
                for (uint64_t coded = CodedBitsOf<1>(&row, x0, n); coded != 0; coded &= coded - 1) {
                    const int x = x0 + std::countr_zero(coded);
                    note(row[x], x, y, left);
                }
            }
            code();
        }
    }
    sink.run.Store();
}

// The inter walk with each block's neighbours searched for instead, for
// planes wider than the kept neighbours reach (no slice is).
template <class Info>
void EncodeSearchedInterDcsT(const InfoPlanes<Info>& g, ArithCoder* dc) {
    CoderSink sink{ArithEncoderRun(dc), 0};
    const auto code = [&](int p, int x, int y) __attribute__((always_inline)) {
        const Info& b = g.plane[p][y * g.cols[p] + x];
        if (!(b.flags & kInfoActive)) return;
        PutDcDifference(sink, BlockDc(b), PredictDcT(g.plane[p], x, y, g.cols[p]), (b.flags >> 1) & 1);
    };
    for (int r = 0; r + 1 < g.rows[0]; r += 2)
        for (int x = 0; x < g.cols[0]; ++x) {
            code(0, x, r);
            code(0, x, r + 1);
        }
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < g.rows[p]; ++y)
            for (int x = 0; x < g.cols[p]; ++x) code(p, x, y);
    sink.run.Store();
}

// The DCs go straight into the coder (after whatever its queue holds): the
// section has no room check, so where a queue would flush changes nothing.
template <class Info>
void EncodeDcSectionT(const InfoPlanes<Info>& g, ArithCoder* dc, int frameType) {
    SymbolQueueFlush(dc);
    if (frameType == kFrameI) EncodeIntraDcsT(g, dc);
    else if (g.cols[0] <= kDcWalkColumns && g.cols[1] <= kDcWalkColumns) EncodeInterDcsT(g, dc);
    else EncodeSearchedInterDcsT(g, dc);
}

// ---- decoder ----

// Opens the base part's sections one after the other, logging the first
// that cannot be opened.
class BaseSectionReader {
public:
    BaseSectionReader(int sliceIndex, const SectionFormat& f, const uint8_t* data, int32_t available)
        : slice_(sliceIndex), f_(f), data_(data), available_(available) {}

    int32_t used() const { return used_; }

    bool OpenPlain(SectionReader* r, uint8_t* buffer, int readerSize, const char* what) {
        SectionReaderInit(r, buffer, readerSize + 1, f_);
        const int32_t left = available_ - used_;
        const int32_t n = OpenSectionReader(data_ + used_, left, r);
        if (n == 0) {
            const int32_t plain = left >= f_.headerBytes ? f_.PayloadOf(f_.ReadHeader(data_ + used_)) : 0;
            LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::%s error Size %i Body %i", slice_, what, plain, readerSize);
            return false;
        }
        used_ += n;
        return true;
    }

    bool OpenCoded(ArithCoder* d, const char* what) {
        const int32_t left = available_ - used_;
        const int32_t hb = f_.headerBytes;
        const uint32_t h = left >= hb ? f_.ReadHeader(data_ + used_) : 0;
        const int32_t n = f_.PayloadOf(h);
        if (left < hb || !f_.Stored(h) || n > left - hb) {
            LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::%s error (not store mode) Size %i", slice_, what, n);
            return false;
        }
        ArithDecoderInit(d, data_ + used_ + hb, n, true);
        used_ += n + hb;
        return true;
    }

    // A plain section that ran out of bits in the walk: the frame is broken.
    bool Exhausted(const SectionReader& r, const char* what) {
        if (!r.exhausted) return false;
        LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::%s error Size %i Body %i", slice_, what, r.size, r.bytePosition);
        return true;
    }

private:
    int slice_;
    SectionFormat f_;
    const uint8_t* data_;
    int32_t available_;
    int32_t used_ = 0;
};

// Reader buffers of the three plain sections.
struct BaseReadBuffers {
    uint8_t present[kPresentReader + 2];
    uint8_t level[kLevelReader + 2];
    uint8_t field[kFieldReader + 2];
};

// Rebuilds the entries from the sections at data (available bytes left in
// the frame). Returns the bytes the sections occupy, or 0 (logged).
template <class Info>
int32_t DecodeBaseSectionsT(const InfoPlanes<Info>& g, const BlockFlagFormat& fmt, int frameType, const uint8_t* data,
                            int32_t available, BaseReadBuffers* buffers) {
    using namespace block_flags;
    const bool intraFrame = frameType == kFrameI;
    const int maxDc = fmt.dcMaxMagnitude;
    BaseSectionReader in(g.sliceIndex, fmt.sections, data, available);
    SectionReader present{}, quant{}, interlace{};
    // An intra frame has no intra section: its coder is left cleared.
    ArithCoder intra{}, dc;
    if (!intraFrame) {
        if (!in.OpenPlain(&present, buffers->present, kPresentReader, "Present")) return 0;
        if (!in.OpenCoded(&intra, "Intra")) return 0;
    }
    if (!in.OpenPlain(&quant, buffers->level, kLevelReader, "Quant")) return 0;
    if (!in.OpenCoded(&dc, "DC")) return 0;
    if (!in.OpenPlain(&interlace, buffers->field, kFieldReader, "Scan")) return 0;

    // The coders' states stay in registers through the walk.
    ArithDecoderRun intraRun(&intra), dcRun(&dc);
    bool broken = false;
    const int bits = PatternBits(g.chromaFormat);
    Info* luma = g.plane[0];
    const int lw = g.cols[0];
    const uint32_t chroma = kInfoProgressive | fmt.chromaFlag;
    for (int r = 0; r < g.mbRows; ++r)
        for (int m = 0; m < g.mbCols; ++m) {
            const Blocks b = BlocksOf(g, m, r);
            const uint32_t map = (static_cast<uint32_t>(MapEntry(g, m, r)) & fmt.refreshMask) << fmt.refreshShift;
            if (intraFrame) {
                const uint32_t level = ReadNibble(&quant) << kInfoLevelShift;
                const int first = ReadBitChecked(&interlace);
                const uint32_t left = ReadBitChecked(&interlace) ? kInfoProgressive : 0;
                const uint32_t right = ReadBitChecked(&interlace) ? kInfoProgressive : 0;
                for (int k = 0; k < b.count; ++k) {
                    Info& rec = g.plane[b.plane[k]][b.index[k]];
                    uint32_t f = kInfoActive | kInfoIntra | level;
                    if (b.plane[k] == 0) {
                        f |= (k == 0 || k == 2) ? left : right;
                        // A set first bit leaves only TL coded.
                        if (first && k != 0) f &= ~(kInfoActive | kInfoIntra);
                    } else {
                        f |= chroma;
                    }
                    rec.flags = f;
                    BlockDc(rec) = 0;
                }
            } else {
                unsigned pattern = ReadBits(&present, bits);
                if (pattern == 0) {
                    for (int k = 0; k < b.count; ++k) {
                        Info& rec = g.plane[b.plane[k]][b.index[k]];
                        rec.flags = chroma | kInfoProgressive | map;
                        BlockDc(rec) = 0;
                    }
                    continue;
                }
                uint32_t left = kInfoProgressive, right = kInfoProgressive;
                if (pattern & 0x3C) {
                    left = ReadBitChecked(&interlace) ? kInfoProgressive : 0;
                    right = ReadBitChecked(&interlace) ? kInfoProgressive : 0;
                }
                const int level = static_cast<int>(ReadNibble(&quant));
                for (int k = 0; k < b.count; ++k) {
                    Info& rec = g.plane[b.plane[k]][b.index[k]];
                    const bool codedBlock = pattern & (1u << kPatternBit[k]);
                    uint32_t f = (static_cast<uint32_t>(level) << kInfoLevelShift) | map;
                    if (codedBlock) {
                        f |= kInfoActive;
                        if (intraRun.Decode(128 * b.plane[k] + level)) f |= kInfoIntra;
                    }
                    if (b.plane[k] == 0) f |= (k == 0 || k == 2) ? left : right;
                    else f |= chroma;
                    rec.flags = f;
                    BlockDc(rec) = 0;
                }
            }
            // Luma DCs of the 16x16 block: TL, BL, TR, BR.
            const int order[4] = {0, 2, 1, 3};
            for (int o : order) {
                Info& rec = luma[b.index[o]];
                if (!(rec.flags & kInfoActive)) continue;
                const int x = 2 * m + (o & 1), y = 2 * r + (o >> 1);
                const int pred = intraFrame ? PredictIntraDcT(luma, x, y, lw) : PredictDcT(luma, x, y, lw);
                BlockDc(rec) = static_cast<int16_t>(
                    DecodeSignedValue(pred, dcRun, intraFrame ? 1 : (rec.flags >> 1) & 1, &broken, maxDc));
            }
            if (broken || present.exhausted || quant.exhausted || interlace.exhausted) goto walkEnd;
        }
walkEnd:
    if (in.Exhausted(present, "Present") || in.Exhausted(quant, "Quant") || in.Exhausted(interlace, "Scan")) return 0;
    if (!broken) {
        for (int p = 1; p < 3 && !broken; ++p) {
            Info* rec = g.plane[p];
            for (int y = 0; y < g.rows[p] && !broken; ++y)
                for (int x = 0; x < g.cols[p]; ++x) {
                    Info& b = rec[y * g.cols[p] + x];
                    if (!(b.flags & kInfoActive)) continue;
                    const int pred = intraFrame ? PredictIntraDcT(rec, x, y, g.cols[p]) : PredictDcT(rec, x, y, g.cols[p]);
                    BlockDc(b) = static_cast<int16_t>(DecodeSignedValue(pred, dcRun, (b.flags >> 1) & 1, &broken, maxDc));
                    if (broken) break;
                }
        }
    }
    intraRun.Store();
    dcRun.Store();
    if (broken || dc.overread != 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::DC Underflow", g.sliceIndex);
        return 0;
    }
    if (!intraFrame && intra.overread != 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::Intra Underflow", g.sliceIndex);
        return 0;
    }
    return in.used();
}

}  // namespace qvcodec

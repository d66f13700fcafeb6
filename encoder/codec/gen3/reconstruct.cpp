#include "encoder/codec/gen3/reconstruct.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encoder/codec/gen3/ac_coding.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/codec_jobs.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/loop_filter.h"
#include "encoder/codec/gen3/motion.h"

namespace qvel3 {

using qvcodec::kFrameI;

ReconSource EncoderReconSource(CSlice* s) {
    return {s->planeBlockInfo[0], {s->encCoefficients[0], s->encCoefficients[1], s->encCoefficients[2]}};
}

ReconSource DecoderReconSource(CSlice* s) {
    return {s->planeBlockInfo[0], {s->coefficients[0], s->coefficients[1], s->coefficients[2]}};
}

namespace {

const uint16_t* DequantRow(const uint16_t* dequant, int set, int level) { return dequant + (set * 16 + level) * 64; }

const uint16_t* Steps(const CSlice* s) { return reinterpret_cast<const uint16_t*>(s->dequantTables); }

// The dequantised DC of a block of the DC class, its only coefficient.
int16_t DcValue(const uint16_t* row, const BlockInfo& info) {
    return static_cast<int16_t>((info.storedDc * static_cast<int>(row[0])) >> 3);
}

// The inverse transform of a block whose only coefficient is its DC D, in
// each form (reduced or whole; prescaled or not, as the prescale keeps the
// DC), is the same in every column: the row pass gives z = 8 D + 32,
// saturated, across row 0 (its DC weight is 2^14, its rounder 2^16), ones
// across rows 1 and 2 (their rounders alone, 3597 and 2260, shifted by 11)
// and zeros below; the column pass of that is z >> 6 in output rows 0-2 and
// 5-7 and (z - 1, saturated) >> 6 in rows 3 and 4. A block of the DC class
// is so stored or added without the transform.
struct DcOnlyRows {
    int outer, middle;  // rows 0-2 and 5-7; rows 3 and 4
    explicit DcOnlyRows(int dc) {
        const int z = std::clamp(8 * dc + 32, -32768, 32767);
        outer = z >> 6;
        middle = std::max(z - 1, -32768) >> 6;
    }
};

// Stored, the rows clip to 0..255, past which the row pass's saturation
// never shows: z >> 6 and (z - 1) >> 6 of the unsaturated z clip to the
// same bytes, so the store takes them without the saturating steps.
[[gnu::always_inline]] inline void StoreDcOnly(int dc, uint8_t* destination, int lineStep) {
    constexpr uint64_t kEveryByte = 0x0101010101010101ull;
    const int z = 8 * dc + 32;
    const uint64_t outer = kEveryByte * static_cast<uint8_t>(std::clamp(z >> 6, 0, 255));
    const uint64_t middle = kEveryByte * static_cast<uint8_t>(std::clamp((z - 1) >> 6, 0, 255));
    for (int r = 0; r < 8; ++r, destination += lineStep) std::memcpy(destination, r == 3 || r == 4 ? &middle : &outer, 8);
}

// Out of line: the row loops inline the other inter blocks' dispatch, and
// this one's table fetch and clamps would only crowd their registers.
[[gnu::noinline]] void AddDcOnly(int dc, uint8_t* destination, int lineStep) {
    const DcOnlyRows v(dc);
    if (v.outer == 0 && v.middle == 0) return;  // the prediction stays as it is
    Kernel(codec::AddDcOnly8x8)(destination, lineStep, v.outer, v.middle);
}

// The inter kernels by extent (whole block or top-left 4x4) and level
// (plain or prescaled).
struct InterAddKernels {
    qvcodec::DequantInverseAddKernel k[2][2];
    InterAddKernels()
        : k{{Kernel(codec::DequantInverseDctLowAdd), Kernel(codec::DequantInverseDctLowScaledAdd)},
            {Kernel(codec::DequantInverseDctAdd8x8), Kernel(codec::DequantInverseDctScaledAdd8x8)}} {}

    // Past the DC class the extent picks the whole block or its top-left
    // 4x4 (all the reduced transforms read), the level the plain transform
    // (0) or the prescaled one.
    [[gnu::always_inline]] void Add(const uint16_t* dequant, const BlockInfo& info, const int16_t* coefficients,
                                    uint8_t* destination, int lineStep) const {
        const uint32_t flags = info.flags;
        const int L = BlockLevel(flags);
        const uint16_t* row = DequantRow(dequant, kSetInter, L);
        const int extent = BlockExtent(flags);
        if (extent < 2) AddDcOnly(DcValue(row, info), destination, lineStep);
        else k[extent >= 5][L != 0](coefficients, row, destination, lineStep);
    }
};

// The intra kernels by extent (top-left 4x4 or whole block), taken once a
// run for the reason the inter ones are.
struct IntraStoreKernels {
    qvcodec::DequantInverseStoreKernel k[2];
    IntraStoreKernels() : k{Kernel(codec::DequantInverseDctLowStore), Kernel(codec::DequantInverseDctStore8x8)} {}

    // setRows: the dequantiser rows of the block's set, level 0 first.
    [[gnu::always_inline]] void Store(const uint16_t* setRows, const BlockInfo& info, const int16_t* coefficients,
                                      uint8_t* destination, int lineStep) const {
        const uint32_t flags = info.flags;
        const uint16_t* row = setRows + BlockLevel(flags) * 64;
        const int extent = BlockExtent(flags);
        if (extent < 2) {
            int16_t dc = DcValue(row, info);
            if (flags & kBlockChroma) dc = static_cast<int16_t>(dc + 1024);
            StoreDcOnly(dc, destination, lineStep);
            return;
        }
        k[extent >= 5](coefficients, row, (flags & kBlockChroma) ? 1024 : 0, destination, lineStep);
    }
};

}  // namespace

void ReconstructIntraBlock(const uint16_t* dequant, int set, const BlockInfo& info, const int16_t* coefficients,
                           uint8_t* destination, int lineStep) {
    IntraStoreKernels().Store(DequantRow(dequant, set, 0), info, coefficients, destination, lineStep);
}

void ReconstructInterBlock(const uint16_t* dequant, const BlockInfo& info, const int16_t* coefficients,
                           uint8_t* destination, int lineStep) {
    InterAddKernels().Add(dequant, info, coefficients, destination, lineStep);
}

namespace {

// One block of a plane: reconstructed by the frame type's rule, then the
// edge filter runs for what became final. What every block reads is taken
// once a run; the filter's record is apart, as the filter takes its
// address: with it inside, every field was reloaded after each call. The
// inter kernels are taken once a run too, as the kernel table is writable
// memory that every call may have changed for the compiler. The loops are
// made for each frame kind (Kind), so that no block tests it.
struct PlaneRun {
    BlockInfo* records;
    const int16_t* coefficients;
    const uint16_t* steps;
    int cols, rows, pitch;
    int intraSet;
    bool intraFrame;
    bool refreshSchedule;  // the schedule of a frame that refreshes an area
    const uint16_t* intraRows;  // the plane's intra set, level 0 first
    IntraStoreKernels intra;
    InterAddKernels inter;

    // An intra frame; an inter frame with the plain schedule; one with the
    // refresh schedule.
    enum Kind { kIntra, kInter, kInterRefresh };
    Kind FrameKind() const { return intraFrame ? kIntra : (refreshSchedule ? kInterRefresh : kInter); }

    // A block's coefficients were stored long before (an inter block's by
    // the transform stage; an intra frame's levels have been streamed
    // through the caches by the AC coding since), and the inverse
    // transforms' first loads of them waited for memory, in both kinds of
    // frame: a block's two lines are asked for some columns ahead. The
    // address is an integer, as near the end of the plane it lies past the
    // coefficients (where a prefetch, which never faults, is harmless).
    static constexpr int kFetchAhead = 8;
    uintptr_t FetchAddress(int row) const {
        return reinterpret_cast<uintptr_t>(coefficients + 64 * row * cols) + 128 * kFetchAhead;
    }
    static void FetchCoefficients(uintptr_t block) {
        __builtin_prefetch(reinterpret_cast<const void*>(block));
        __builtin_prefetch(reinterpret_cast<const void*>(block + 64));
    }

    // The prediction was written by the compensation before the transform
    // stage and is out of the cache by now too: one line of the rows the
    // walk adds to is asked for per column, the rows in turn, so each row's
    // next 64 bytes are asked for before the walk reaches them.
    static void FetchPrediction(const uint8_t* rows, int pitch, int line, int col) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(rows) + static_cast<uintptr_t>(line) * pitch +
                            8 * static_cast<uintptr_t>(col + kFetchAhead);
        __builtin_prefetch(reinterpret_cast<const void*>(a));
    }

    // The records were last read when the coders' copy of them was taken,
    // and the AC coding has streamed the slice's levels through the caches
    // since: a luma block's flags load waited for them. The luma walk asks
    // for both rows of its band two lines ahead (the chroma walk, with one
    // shorter row a pass, gained nothing from it). As an integer for the
    // reason FetchAddress is.
    static constexpr int kRecordsAhead = 16;
    uintptr_t RecordsAhead(int row) const {
        return reinterpret_cast<uintptr_t>(records + row * cols) + sizeof(BlockInfo) * kRecordsAhead;
    }
    static void FetchRecord(uintptr_t ahead, int col) {
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + sizeof(BlockInfo) * static_cast<uintptr_t>(col)));
    }

    template <Kind K, bool Luma>
    [[gnu::always_inline]] void Block(const FilterPlane& filter, int row, int col, uint8_t* dst, int step) const {
        BlockInfo& b = records[row * cols + col];
        const int16_t* c = coefficients + 64 * (row * cols + col);
        if (K == kIntra) {
            intra.Store(intraRows, b, c, dst, step);
        } else if (b.flags & kBlockActive) {
            if (b.flags & kBlockIntra) ReconstructIntraBlock(steps, intraSet, b, c, dst, step);
            else inter.Add(steps, b, c, dst, step);
        } else {
            b.flags &= ~(15u << kBlockQuantShift);
        }
        if (K != kInterRefresh) {
            if (Luma) DeblockScheduleLuma<K == kIntra>(filter, col, row);
            else DeblockScheduleChroma<K == kIntra>(filter, col, row);
        } else {
            if (Luma) RefreshDeblockScheduleLuma(filter, col, row);
            else RefreshDeblockScheduleChroma(filter, col, row);
        }
    }
};

PlaneRun MakeRun(CSlice* s, const ReconSource& src, int plane) {
    const BlockPlanes g = SliceBlockPlanes(s);
    PlaneRun r;
    r.records = PlaneRecords(s, src.records, plane);
    r.coefficients = src.coefficients[plane];
    r.steps = Steps(s);
    r.cols = g.cols[plane];
    r.rows = g.rows[plane];
    r.pitch = plane == 0 ? s->width : s->chromaWidth;
    r.intraSet = plane == 0 ? kSetIntraLuma : kSetIntraChroma;
    r.intraRows = DequantRow(r.steps, r.intraSet, 0);
    r.intraFrame = s->frameType == kFrameI;
    r.refreshSchedule = !r.intraFrame && s->refreshActive;
    return r;
}

FilterPlane MakeFilter(const CSlice* s, const PlaneRun& r, uint8_t* destination) {
    return FilterPlane{r.records, destination, r.cols, r.rows, s->chromaFormat, s->refreshLimits[0]};
}

}  // namespace

namespace {

template <PlaneRun::Kind K>
void LumaRows(CSlice* s, const PlaneRun& run, uint8_t* destination, int firstBand, int endBand) {
    const FilterPlane filter = MakeFilter(s, run, destination);
    const int P = run.pitch;
    for (int band = firstBand; band < endBand; ++band) {
        const int r0 = 2 * band;
        if (r0 + 1 >= run.rows) break;
        uint8_t* top = destination + static_cast<ptrdiff_t>(band) * 16 * P;
        const uintptr_t ahead = run.FetchAddress(r0), rowBytes = 128 * static_cast<uintptr_t>(run.cols);
        const uintptr_t recordsAhead = run.RecordsAhead(r0), recordRow = sizeof(BlockInfo) * run.cols;
        for (int x = 0; x < run.cols; ++x) {
            PlaneRun::FetchCoefficients(ahead + 128 * static_cast<uintptr_t>(x));
            PlaneRun::FetchCoefficients(ahead + rowBytes + 128 * static_cast<uintptr_t>(x));
            if (K != PlaneRun::kIntra) {
                PlaneRun::FetchPrediction(top, P, 2 * (x & 7), x);
                PlaneRun::FetchPrediction(top, P, 2 * (x & 7) + 1, x);
                PlaneRun::FetchRecord(recordsAhead, x);
                PlaneRun::FetchRecord(recordsAhead + recordRow, x);
            }
            for (int half = 0; half < 2; ++half) {
                if (qvcodec::SliceAbortRequested(s)) return;
                const int row = r0 + half;
                const uint32_t flags = run.records[row * run.cols + x].flags;
                // Field blocks interleave the band's lines: the even block
                // takes lines 0, 2, ..., the odd one lines 1, 3, ...
                if (flags & kBlockProgressive) run.Block<K, true>(filter, row, x, top + half * 8 * P + 8 * x, P);
                else run.Block<K, true>(filter, row, x, top + half * P + 8 * x, 2 * P);
            }
        }
    }
}

template <PlaneRun::Kind K>
void ChromaRows(CSlice* s, const PlaneRun& run, uint8_t* destination, int firstBand, int endBand) {
    const FilterPlane filter = MakeFilter(s, run, destination);
    const int perBand = s->chromaHeight * 2 <= s->height ? 1 : 2;
    for (int row = firstBand * perBand; row < endBand * perBand && row < run.rows; ++row) {
        const uintptr_t ahead = run.FetchAddress(row);
        const uint8_t* line = destination + static_cast<ptrdiff_t>(row) * 8 * run.pitch;
        for (int x = 0; x < run.cols; ++x) {
            if (qvcodec::SliceAbortRequested(s)) return;
            PlaneRun::FetchCoefficients(ahead + 128 * static_cast<uintptr_t>(x));
            if (K != PlaneRun::kIntra) PlaneRun::FetchPrediction(line, run.pitch, x & 7, x);
            run.Block<K, false>(filter, row, x, destination + static_cast<ptrdiff_t>(row) * 8 * run.pitch + 8 * x,
                                run.pitch);
        }
    }
}

}  // namespace

void ReconstructLumaRows(CSlice* s, const ReconSource& src, uint8_t* destination, int firstBand, int endBand) {
    const PlaneRun run = MakeRun(s, src, 0);
    switch (run.FrameKind()) {
        case PlaneRun::kIntra: return LumaRows<PlaneRun::kIntra>(s, run, destination, firstBand, endBand);
        case PlaneRun::kInter: return LumaRows<PlaneRun::kInter>(s, run, destination, firstBand, endBand);
        case PlaneRun::kInterRefresh:
            return LumaRows<PlaneRun::kInterRefresh>(s, run, destination, firstBand, endBand);
    }
}

void ReconstructChromaRows(CSlice* s, const ReconSource& src, int plane, uint8_t* destination, int firstBand,
                           int endBand) {
    const PlaneRun run = MakeRun(s, src, plane);
    switch (run.FrameKind()) {
        case PlaneRun::kIntra: return ChromaRows<PlaneRun::kIntra>(s, run, destination, firstBand, endBand);
        case PlaneRun::kInter: return ChromaRows<PlaneRun::kInter>(s, run, destination, firstBand, endBand);
        case PlaneRun::kInterRefresh:
            return ChromaRows<PlaneRun::kInterRefresh>(s, run, destination, firstBand, endBand);
    }
}

void ReconstructPlaneJob(CSlice* s, const ReconSource& src, int plane, uint8_t* destination, int firstBand,
                         int endBand) {
    if (plane == 0) ReconstructLumaRows(s, src, destination, firstBand, endBand);
    else ReconstructChromaRows(s, src, plane, destination, firstBand, endBand);
}

bool ReconstructPlane(CSlice* s, qvcodec::ArithCoder* decoder, int plane, uint8_t* destination) {
    const ReconSource src = DecoderReconSource(s);
    if (s->coeffExtent > 0 &&
        !DecodeCoefficients(s, plane, src.records, src.coefficients[plane], decoder, s->coefficientMask, s->coeffExtent))
        return false;
    // Bands of two block rows. The prediction runs one block row ahead of
    // the rebuilt rows: its edge smoothing writes into the row above, which
    // must still be prediction then. The margins are mirrored from the
    // prediction, as the encoder's residual pass mirrors them before it
    // rebuilds, so that both filter the same margins.
    const bool inter = s->frameType != kFrameI;
    const int rows = s->height / 8;
    for (int i = 0; i < rows; i += 2) {
        if (inter) CompensatePlanesJob(s, s->motionField, i == 0 ? 0 : i + 1, std::min(i + 3, rows), 1 << plane);
        if (i == 0) MirrorTopRows(s, plane);
        if (i + 2 >= rows) MirrorBottomRows(s, plane);
        ReconstructPlaneJob(s, src, plane, destination, i / 2, i / 2 + 1);
    }
    return true;
}

namespace {

struct PictureJobArg {
    CSlice* s;
    qvcodec::ArithCoder* decoder;
    int plane;
};

int PictureJob(void* p) {
    auto* a = static_cast<PictureJobArg*>(p);
    const PictureSet& pic = a->s->pictures[kSlotCurrent];
    uint8_t* dst = a->plane == 0 ? pic.y : (a->plane == 1 ? pic.u : pic.v);
    return ReconstructPlane(a->s, a->decoder, a->plane, dst) ? 0 : 1;
}

}  // namespace

bool ReconstructPicture(CSlice* s, qvcodec::ArithCoder* decoders) {
    PictureJobArg args[3] = {{s, &decoders[0], 0}, {s, &decoders[1], 1}, {s, &decoders[2], 2}};
    CodecJob jobs[3] = {{2, PictureJob, &args[0], 0}, {1, PictureJob, &args[1], 0}, {1, PictureJob, &args[2], 0}};
    if (s->threadMode) {
        RunCodecJobs(jobs, 3);
    } else {
        for (CodecJob& j : jobs) j.result = j.run(j.arg);
    }
    return (jobs[0].result | jobs[1].result | jobs[2].result) == 0;
}

namespace {

void PlaneGeometry(const CSlice* s, int plane, uint8_t** base, int* pitch, int* height) {
    const PictureSet& p = s->pictures[kSlotCurrent];
    *base = plane == 0 ? p.y : (plane == 1 ? p.u : p.v);
    *pitch = plane == 0 ? s->width : s->chromaWidth;
    *height = plane == 0 ? s->height : s->chromaHeight;
}

}  // namespace

void MirrorTopRows(CSlice* s, int plane) {
    uint8_t* b;
    int p, h;
    PlaneGeometry(s, plane, &b, &p, &h);
    if (h < 4) return;
    for (int k = 1; k <= 3; ++k) std::memcpy(b - k * p, b + k * p, static_cast<size_t>(p));
}

void MirrorBottomRows(CSlice* s, int plane) {
    uint8_t* b;
    int p, h;
    PlaneGeometry(s, plane, &b, &p, &h);
    if (h < 4) return;
    for (int k = 0; k < 3; ++k)
        std::memcpy(b + static_cast<ptrdiff_t>(h + k) * p, b + static_cast<ptrdiff_t>(h - 2 - k) * p, static_cast<size_t>(p));
}

void MirrorPictureEdgeRows(CSlice* s) {
    for (int plane = 0; plane < 3; ++plane) {
        MirrorTopRows(s, plane);
        MirrorBottomRows(s, plane);
    }
}

namespace {

// Rows above each plane that an I frame's first band can reach.
constexpr int kRowsAbove = 12;

// The rows of a plane whose former content reconstruction reads, in runs
// [first, end), the rows above first. An inter frame's prediction covers
// the picture, so it reads only the rows above. An I frame rebuilds every
// row before it reads it, except: the rows above, rows 1-3 and h-4 to h-2
// (which the margins are mirrored from before the rebuild), and in luma the
// first two lines of each band after the first, which the deringing of a
// field block of the band above takes as its border row below (with a
// 2-line step it lies in the next band, not yet rebuilt).
template <class Run>
void ForEachReadRun(int plane, int height, Run run) {
    run(-kRowsAbove, 4);
    run(height - 4, height - 1);
    if (plane == 0)
        for (int y = 16; y < height; y += 16) run(y, y + 2);
}

// Bytes of the copy for the current geometry, or -1 when it does not fit.
int64_t CurrentPictureCopyBytes(const CSlice* s) {
    int64_t bytes = 0;
    for (int plane = 0; plane < 3; ++plane) {
        uint8_t* b;
        int p, h;
        PlaneGeometry(s, plane, &b, &p, &h);
        ForEachReadRun(plane, h, [&](int first, int end) { bytes += static_cast<int64_t>(p) * (end - first); });
    }
    return bytes <= kSplitBufferBytes ? bytes : -1;
}

// Copies the runs of each plane of the current picture to or from the copy:
// all of them, or only the rows above the plane.
template <class Copy>
bool ForEachCurrentPlane(CSlice* s, bool allRuns, Copy copy) {
    if (!s->splitHalves[0] || CurrentPictureCopyBytes(s) < 0) return false;
    uint8_t* saved = s->splitHalves[0];
    for (int plane = 0; plane < 3; ++plane) {
        uint8_t* b;
        int p, h;
        PlaneGeometry(s, plane, &b, &p, &h);
        if (!b) return false;
        bool firstRun = true;
        ForEachReadRun(plane, h, [&](int first, int end) {
            const size_t bytes = static_cast<size_t>(p) * static_cast<size_t>(end - first);
            if (allRuns || firstRun) {
                const size_t n = allRuns ? bytes : static_cast<size_t>(p) * kRowsAbove;
                copy(b + static_cast<ptrdiff_t>(first) * p, saved, n);
            }
            firstRun = false;
            saved += bytes;
        });
    }
    return true;
}

}  // namespace

bool SaveCurrentPicture(CSlice* s) {
    s->currentRowsAboveWritten = false;
    return ForEachCurrentPlane(s, true, [](uint8_t* plane, uint8_t* saved, size_t n) { std::memcpy(saved, plane, n); });
}

bool RestoreCurrentPicture(CSlice* s) {
    const bool allRuns = s->frameType == kFrameI;
    // An inter frame's first round finds the rows above as they were saved
    // (the prediction lies within the picture), unless a dropped picture's
    // rounds wrote them; the round that follows does.
    const bool written = s->currentRowsAboveWritten;
    s->currentRowsAboveWritten = true;
    if (!allRuns && !written) return s->splitHalves[0] && CurrentPictureCopyBytes(s) >= 0;
    return ForEachCurrentPlane(s, allRuns,
                               [](uint8_t* plane, uint8_t* saved, size_t n) { std::memcpy(plane, saved, n); });
}

namespace {

// The rows above each plane of the references in refs (bit 0 the first,
// bit 1 the second), to or from their places in splitHalves[1] (at most
// 2 x 3 x 4096 x 12 bytes).
template <class Copy>
void ForEachReferenceRowsAbove(CSlice* s, unsigned refs, Copy copy) {
    uint8_t* kept = s->splitHalves[1];
    for (int ref = 0; ref < 2; ++ref) {
        const PictureSet& pic = s->pictures[ref == 0 ? kSlotReference : kSlotSecondRef];
        uint8_t* const planes[3] = {pic.y, pic.u, pic.v};
        for (int plane = 0; plane < 3; ++plane) {
            const size_t n = static_cast<size_t>(plane == 0 ? s->width : s->chromaWidth) * kRowsAbove;
            if (((refs >> ref) & 1) && planes[plane]) copy(planes[plane] - n, kept, n);
            kept += n;
        }
    }
}

}  // namespace

void KeepReferenceRowsAbove(CSlice* s) {
    if (!s->splitHalves[1]) return;
    // Only what the padding writes: in most frames the second reference
    // keeps the padding it had as the first. A picture in both slots is
    // kept once, before either is padded (kept again after, the copy would
    // hold the padding and be put back last).
    const bool onePicture = s->pictures[kSlotReference].y == s->pictures[kSlotSecondRef].y;
    unsigned keep = 0;
    for (int ref = 0; ref < 2; ++ref) {
        const unsigned bit = 1u << ref;
        if ((s->referenceRowsKept & bit) || !PadsRowsAbove(s, ref)) continue;
        if (onePicture && (s->referenceRowsKept | keep)) continue;
        keep |= bit;
    }
    ForEachReferenceRowsAbove(s, keep, [](uint8_t* rows, uint8_t* kept, size_t n) { std::memcpy(kept, rows, n); });
    s->referenceRowsKept = static_cast<uint8_t>(s->referenceRowsKept | keep);
}

void RestoreReferenceRowsAbove(CSlice* s) {
    if (s->referenceRowsKept)
        ForEachReferenceRowsAbove(s, s->referenceRowsKept,
                                  [](uint8_t* rows, uint8_t* kept, size_t n) { std::memcpy(rows, kept, n); });
    s->referenceRowsKept = 0;
}

}  // namespace qvel3

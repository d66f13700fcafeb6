#include "encoder/codec/gen5/ac_coding.h"

#include <algorithm>
#include <atomic>

#include "encoder/codec/gen5/ac_kernels.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/sections.h"

namespace qvel5 {

using Traits = qvcodec::Gen5AcTraits;

int BinarizeAcBlock(int first, int extent, const int16_t* block, ArithSymbol** list, const int16_t* map) {
    return qvcodec::BinarizeAcBlockT<Traits>(first, extent, block, list, map);
}

uint64_t AcScanNonZero_c(const uint8_t* raster, int count, const int16_t* block) {
    uint64_t bits = 0;
    for (int k = 0; k < count; ++k)
        if (block[raster[k]] != 0) bits |= uint64_t{1} << k;
    return bits;
}

static_assert(ac_gather::kActive == kBlockActive && ac_gather::kClassShift == kBlockClassShift);

int AcGatherIntra_c(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    return ac_gather::Gather<true>(job, first, second, n, out, [&job](const int16_t* block) {
        return AcScanNonZero_c(job.raster, job.count, block);
    });
}

int AcGatherInter_c(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    return ac_gather::Gather<false>(job, first, second, n, out, [&job](const int16_t* block) {
        return AcScanNonZero_c(job.raster, job.count, block);
    });
}

int DecodeAcBlock(int first, int extent, int16_t* block, ArithCoder* d, const int16_t* map) {
    if (extent < 2) return 1;
    return qvcodec::DecodeAcBlockT<Traits>(first, extent, block, d, map);
}

namespace {

// First context of a block: half the level for intra frames, the level
// for predicted ones.
int FirstContext(uint32_t flags, bool intraFrame) { return intraFrame ? (flags >> 9) & 7 : (flags >> 8) & 15; }

template <class Visit>
void WalkBlocks(const CSlice* s, int component, int first, int end, Visit&& visit) {
    WalkAcBlocks(s, component, first, end, static_cast<Visit&&>(visit));
}

// Blocks gathered before they are coded in one run, and the columns a
// gathering call takes (two blocks each in luma).
constexpr int kRunBlocks = 64;
constexpr int kStretch = 32;

template <bool kIntra>
int EncodeAc(CSlice* s, int component, int extent) {
    SymbolWriter w;
    // The decisions go straight into the coder; no queue is kept.
    SymbolWriterInit(&w, s->acParts[component], kSections.payloadLimit + kSections.headerBytes, nullptr, kAcBatch);
    qvcodec::AcSectionCoder section(&w, kAcBatch);
    if (extent >= 2) {
        const qvcodec::AcScanPlan plan = qvcodec::PlanAcScan(extent, s->quantMatrix);
        AcGatherKernel gather;
        if constexpr (kIntra) gather = Kernel(codec5::AcGatherIntra);
        else gather = Kernel(codec5::AcGatherInter);
        // The stop is tested where a block-by-block walk would: before
        // every block of an intra frame; in a predicted frame before a luma
        // row (below) and before a chroma block, where the test waits for
        // the next active block (an inactive one adds nothing).
        const int32_t* stop = &s->abortRequest;
        const AcGatherJob job{plan.raster, plan.count, s->encCoefficients[component], s->blockInfo[component],
                              kIntra || component != 0 ? stop : nullptr};
        // The blocks go to the coder in runs: a block that finds too little
        // room stops its run and the walk, as it would one by one.
        qvcodec::AcRunBlock run[kRunBlocks + 2 * kStretch];
        int pending = 0;
        bool full = false;
        // Blocks first + x (then second + x) for x in [0, n); false once
        // the stop or the room ends the section.
        const auto put = [&](int first, int second, int n) {
            for (int x = 0; x < n; x += kStretch) {
                const int got = gather(job, first + x, second < 0 ? -1 : second + x, std::min(kStretch, n - x),
                                       run + pending);
                pending += got < 0 ? -1 - got : got;
                if (got < 0 || pending >= kRunBlocks) {
                    if (pending > 0 && !section.Run<Traits>(plan, run, pending, s->quantMatrix)) full = true;
                    pending = 0;
                    if (got < 0 || full) return false;
                }
            }
            return true;
        };
        const int columns = (component == 0 ? s->width : s->chromaWidth) / 8;
        const int rows = (component == 0 ? s->height : s->chromaHeight) / 8;
        const int rows16 = s->height / 16;
        if (component == 0) {
            for (int r16 = 0; r16 < rows16 && 2 * r16 + 1 < rows; ++r16) {
                if (!kIntra && qvcodec::SliceAbortRequested(s)) break;
                const int upper = 2 * r16 * columns;
                if (!put(upper, upper + columns, columns)) break;
            }
        } else {
            const int perRow = s->chromaHeight == s->height ? 2 : 1;
            put(0, -1, std::min(rows16 * perRow, rows) * columns);
        }
        if (pending > 0 && !full) section.Run<Traits>(plan, run, pending, s->quantMatrix);
    }
    section.Store();
    const int32_t size = SymbolWriterFinish(&w);
    s->acSizes[component] = size;
    return size > kSections.payloadLimit + kSections.headerBytes ? 1 : 0;
}

// The index of the first block of 16x16 row `row` in the component's plane.
int FirstBlockOfRow(const CSlice* s, int component, int row) {
    if (component == 0) return 2 * row * (s->width / 8);
    const int perRow = s->chromaHeight == s->height ? 2 : 1;
    return row * perRow * (s->chromaWidth / 8);
}

// blocks: the coefficients of row first's blocks on.
bool DecodeRows(CSlice* s, int component, BlockInfo* info, int16_t* blocks, ArithCoder* d, const int16_t* map,
                int extent, int first, int end, bool intraFrame) {
    bool ok = true;
    // The coder's state stays in registers through the rows.
    qvcodec::ArithDecoderRun run(d);
    const int base = FirstBlockOfRow(s, component, first);
    WalkBlocks(s, component, first, end, [&](int index, bool) {
        BlockInfo& b = info[index];
        if (!intraFrame && !(b.flags & kBlockActive)) return true;
        int16_t* block = blocks + 64 * (index - base);
        for (int k = 0; k < 64; ++k) block[k] = 0;
        block[0] = b.dc;
        const int cls = extent < 2 ? 1 : qvcodec::DecodeAcBlockT<Traits>(FirstContext(b.flags, intraFrame), extent,
                                                                         block, run, map);
        if (cls < 0) {
            ok = false;
            return false;
        }
        b.flags = WithClass(b.flags, cls);
        return true;
    });
    run.Store();
    return ok && d->overread == 0;
}

}  // namespace

int EncodeAcPartIntra(CSlice* s, int component, int extent) { return EncodeAc<true>(s, component, extent); }
int EncodeAcPartInter(CSlice* s, int component, int extent) { return EncodeAc<false>(s, component, extent); }

int EncodeAcPart(CSlice* s, int component) {
    const int r = s->frameType == qvcodec::kFrameI ? EncodeAcPartIntra(s, component, s->scanExtent)
                                                   : EncodeAcPartInter(s, component, s->scanExtent);
    if (r) std::atomic_ref<int32_t>(s->abortRequest).store(1, std::memory_order_relaxed);
    return r;
}

bool DecodeIntraCoefficients(CSlice* s, int component, BlockInfo* info, int16_t* blocks, ArithCoder* d,
                             const int16_t* map, int extent) {
    return DecodeRows(s, component, info, blocks, d, map, extent, 0, s->height / 16, true);
}

bool DecodeInterCoefficients(CSlice* s, int component, BlockInfo* info, int16_t* blocks, ArithCoder* d,
                             const int16_t* map, int extent) {
    return DecodeRows(s, component, info, blocks, d, map, extent, 0, s->height / 16, false);
}

bool DecodeIntraCoefficientRows(CSlice* s, int component, ArithCoder* d, const int16_t* map, int extent, int first,
                                int end) {
    return DecodeRows(s, component, s->blockInfo[component], s->decCoefficients[component], d, map, extent, first,
                      end, true);
}

bool DecodeInterCoefficientRows(CSlice* s, int component, ArithCoder* d, const int16_t* map, int extent, int first,
                                int end) {
    return DecodeRows(s, component, s->blockInfo[component], s->decCoefficients[component], d, map, extent, first,
                      end, false);
}

}  // namespace qvel5

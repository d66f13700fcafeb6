#include "encoder/codec/gen5/ac_coding.h"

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

// Blocks gathered before they are coded in one run.
constexpr int kRunBlocks = 64;

int EncodeAc(CSlice* s, int component, int extent, bool intraFrame) {
    SymbolWriter w;
    // The decisions go straight into the coder; no queue is kept.
    SymbolWriterInit(&w, s->acParts[component], kSections.payloadLimit + kSections.headerBytes, nullptr, kAcBatch);
    qvcodec::AcSectionCoder section(&w, kAcBatch);
    if (extent >= 2) {
        const qvcodec::AcScanPlan plan = qvcodec::PlanAcScan(extent, s->quantMatrix);
        const BlockInfo* info = s->blockInfo[component];
        const int16_t* coefficients = s->encCoefficients[component];
        const qvcodec::AcScanNonZeroKernel scanNonZero = Kernel(codec5::AcScanNonZero);
        // The blocks go to the coder in runs: a block that finds too little
        // room stops its run and the walk, as it would one by one.
        qvcodec::AcRunBlock run[kRunBlocks];
        int pending = 0;
        bool full = false;
        const auto flush = [&] {
            if (pending > 0 && !section.Run<Traits>(plan, run, pending, s->quantMatrix)) full = true;
            pending = 0;
            return !full;
        };
        WalkBlocks(s, component, 0, s->height / 16, [&](int index, bool rowStart) {
            const bool testHere = intraFrame || component != 0 || rowStart;
            if (testHere && qvcodec::SliceAbortRequested(s)) return false;
            const BlockInfo& b = info[index];
            if (!intraFrame && !(b.flags & kBlockActive)) return true;
            const int first = FirstContext(b.flags, intraFrame);
            const int16_t* block = coefficients + 64 * index;
            // Class 1 (the DC alone) has every AC level 0, as the
            // reconstruction's DC-only inverse relies on too: its scan would
            // find none.
            const uint64_t nonZero = BlockClass(b.flags) == 1 ? 0 : scanNonZero(plan.raster, plan.count, block);
            run[pending++] = {block, nonZero, first + 129, first};
            return pending < kRunBlocks || flush();
        });
        if (!full) flush();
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

int EncodeAcPartIntra(CSlice* s, int component, int extent) { return EncodeAc(s, component, extent, true); }
int EncodeAcPartInter(CSlice* s, int component, int extent) { return EncodeAc(s, component, extent, false); }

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

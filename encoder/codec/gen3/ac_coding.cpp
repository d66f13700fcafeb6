#include "encoder/codec/gen3/ac_coding.h"

#include <atomic>
#include <bit>
#include <cstdlib>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/codec_tables.h"
#include "encoder/codec/gen3/kernels.h"

namespace qvel3 {

using namespace qvcodec;

int BinarizeAcBlock(int a, int X, const int16_t* block, ArithSymbol** out, const int16_t* mask) {
    return BinarizeAcBlockT<Gen3AcTraits>(a, X, block, out, mask);
}

int BinarizeAcBlockPlanned(int a, const AcScanPlan& plan, const int16_t* block, ArithSymbol** out,
                           const int16_t* mask) {
    return BinarizeAcBlockPlannedT<Gen3AcTraits>(a, plan, block, out, mask);
}

int DecodeAcBlock(int a, int X, int16_t* block, ArithCoder* d, const int16_t* mask) {
    return DecodeAcBlockT<Gen3AcTraits>(a, X, block, d, mask);
}

namespace {

// Blocks gathered before they are coded in one run.
constexpr int kRunBlocks = 64;
// How far along a block row the gathering asks for coefficients.
constexpr int kAhead = 8;

struct AcEncoder {
    CSlice* s;
    int component;
    AcScanPlan plan;
    ArithCoder coder;
    bool full = false;
    AcRunBlock run[kRunBlocks];

    // The run stops where a block fails its room check; the loops stop at
    // full (returned), which the blocks gathered after that block do not
    // change.
    [[gnu::noinline]] bool Flush(AcSectionCoder& section, int pending) {
        if (!full && !section.Run<Gen3AcTraits>(plan, run, pending, s->coefficientMask)) full = true;
        return full;
    }
    int Finish(AcSectionCoder& section, int pending) {
        Flush(section, pending);
        section.Store();
        const int32_t size = CodedSectionFinish(&coder);
        s->acSizes[component] = size;
        return size > kAcBufferBytes ? 1 : 0;
    }
};

int EncodeAc(CSlice* s, const BlockInfo* records, int component, int extent, bool intraFrame) {
    // The coder lives on the coding thread's stack: nothing is
    // allocated while a frame is coded.
    AcEncoder encoder{s, component, PlanAcScan(extent, s->coefficientMask), {}};
    AcEncoder* e = &encoder;
    // The decisions go straight into the coder; no queue is kept.
    CodedSectionInit(&e->coder, AcSection(s, component), kAcBufferBytes, nullptr, kAcQueueThreshold);
    AcSectionCoder section(&e->coder, kAcQueueThreshold);
    AcRunBlock* next = e->run;
    bool full = false;
    if (extent >= 2) {
        const BlockPlanes g = SliceBlockPlanes(s);
        const BlockInfo* rec = PlaneRecords(s, records, component);
        const int16_t* coeff = s->encCoefficients[component];
        const int w = g.cols[component];
        const AcScanNonZeroKernel scanNonZero = Kernel(codec::AcScanNonZero);
        // The run's next entry and full stay in registers: as the
        // encoder's members, which the compiler took the entries' stores
        // to reach, each block reloaded both and waited on the store of
        // the count the block before had made.
        // A block whose extent class codes no AC (0 or 1) has every AC level
        // 0, as the reconstruction relies on too: its scan would find none.
        auto gather = [&](int a, const int16_t* block, uint32_t flags) __attribute__((always_inline)) {
            const uint64_t nonZero = BlockExtent(flags) < 2 ? 0 : scanNonZero(e->plan.raster, e->plan.count, block);
            *next++ = {block, nonZero, a + 129, a};
            if (next == e->run + kRunBlocks) {
                full = e->Flush(section, kRunBlocks);
                next = e->run;
            }
        };
        // Inlined at each of its calls: out of line, its captures cost
        // about as much as gathering the block.
        auto one = [&](int x, int y) __attribute__((always_inline)) {
            const BlockInfo& b = rec[y * w + x];
            const int16_t* block = coeff + 64 * (y * w + x);
            // The transform stage wrote the coefficients a whole plane
            // earlier, and the loads of an active block's first line
            // waited on memory: both lines of the block kAhead on are
            // asked for (past a row's end they are the next rows' first).
            __builtin_prefetch(block + 64 * kAhead);
            __builtin_prefetch(block + 64 * kAhead + 32);
            if (intraFrame) gather((b.flags >> 9) & 7, block, b.flags);
            else if (b.flags & kBlockActive) gather(std::abs(b.storedDc), block, b.flags);
        };
        if (component == 0) {
            for (int r = 0; r + 1 < g.rows[0] && !full; r += 2) {
                if (!intraFrame && SliceAbortRequested(s)) break;
                for (int x = 0; x < w && !full; ++x) {
                    if (intraFrame && SliceAbortRequested(s)) break;
                    one(x, r);
                    if (full || (intraFrame && SliceAbortRequested(s))) break;
                    one(x, r + 1);
                }
                if (intraFrame && SliceAbortRequested(s)) break;
            }
        } else {
            for (int y = 0; y < g.rows[component] && !full; ++y)
                for (int x = 0; x < w && !full; ++x) {
                    if (SliceAbortRequested(s)) goto done;
                    one(x, y);
                }
        }
    }
done:
    return e->Finish(section, static_cast<int>(next - e->run));
}

}  // namespace

int EncodeAcPartByDc(CSlice* s, int component, int extent) {
    return EncodeAc(s, s->encBlockInfo, component, extent, false);
}
int EncodeAcPartByClass(CSlice* s, int component, int extent) {
    return EncodeAc(s, s->encBlockInfo, component, extent, true);
}

int EncodeAcPart(CSlice* s, int component, const BlockInfo* records) {
    const int r = EncodeAc(s, records, component, s->coeffExtent, s->frameType == kFrameI);
    if (r) std::atomic_ref<int32_t>(s->abortRequest).store(1, std::memory_order_relaxed);
    return r;
}

int EncodeAcPart(CSlice* s, int component) { return EncodeAcPart(s, component, s->encBlockInfo); }

int EncodeAcPartTask(CSlice* s, int component, SmpTask* followUps, int count) {
    const int r = EncodeAcPart(s, component);
    if (SliceAbortRequested(s)) SmpReleaseTasks(followUps, count);
    else SmpPutTasksByClass(followUps, count);
    return r;
}

bool DecodeCoefficientRows(CSlice* s, int component, BlockInfo* records, int16_t* coefficients,
                           ArithCoder* decoder, const int16_t* mask, int extent, int firstBand, int endBand) {
    const BlockPlanes g = SliceBlockPlanes(s);
    const bool intraFrame = s->frameType == kFrameI;
    BlockInfo* rec = PlaneRecords(s, records, component);
    const int w = g.cols[component];
    // The coder's state stays in registers through the rows.
    ArithDecoderRun run(decoder);
    auto one = [&](int x, int y) {
        BlockInfo& b = rec[y * w + x];
        if (!intraFrame && !(b.flags & kBlockActive)) return true;
        int16_t* block = coefficients + 64 * (y * w + x);
        for (int k = 0; k < 64; ++k) block[k] = 0;
        const int dc = b.storedDc;
        block[0] = static_cast<int16_t>(dc < 0 ? (0x8000 | -dc) : dc);
        int cls = 1;
        if (extent >= 2) {
            const int a = intraFrame ? static_cast<int>((b.flags >> 9) & 7) : std::abs(dc);
            cls = DecodeAcBlockT<Gen3AcTraits>(a, extent, block, run, mask);
            if (cls < 0) return false;
        }
        b.flags = (b.flags & ~(15u << kBlockExtentShift)) | (static_cast<uint32_t>(cls) << kBlockExtentShift);
        return true;
    };
    const auto walk = [&] {
        if (component == 0) {
            for (int band = firstBand; band < endBand; ++band) {
                const int r = 2 * band;
                if (r + 1 >= g.rows[0]) break;
                for (int x = 0; x < w; ++x)
                    if (!one(x, r) || !one(x, r + 1)) return false;
            }
        } else {
            const int perBand = s->chromaHeight * 2 <= s->height ? 1 : 2;
            for (int y = firstBand * perBand; y < endBand * perBand && y < g.rows[component]; ++y)
                for (int x = 0; x < w; ++x)
                    if (!one(x, y)) return false;
        }
        return true;
    };
    const bool whole = walk();
    run.Store();
    return whole && decoder->overread == 0;
}

bool DecodeCoefficients(CSlice* s, int component, BlockInfo* records, int16_t* coefficients, ArithCoder* decoder,
                        const int16_t* mask, int extent) {
    return DecodeCoefficientRows(s, component, records, coefficients, decoder, mask, extent, 0, s->height / 16);
}

}  // namespace qvel3

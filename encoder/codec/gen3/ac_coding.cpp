#include "encoder/codec/gen3/ac_coding.h"

#include <atomic>
#include <bit>
#include <cstdlib>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/codec_tables.h"

namespace qvel3 {

using namespace qvcodec;

namespace {

inline int RunContext(int q, int k, int threshold) { return 2 * (q + k) + (k < threshold ? 1 : 0); }
inline int MoreContext(int a, int q) { return (a + q + 128) & 1023; }
inline int RunThreshold(int extent) { return extent < 37 ? 3 : 2; }

// The symbols of a non-zero level at scan position i after j zeros kept by
// the mask since position q: more flag, the run, the magnitude bits (unless
// the mask says magnitude 1) and the sign.
inline ArithSymbol* AppendLevel(ArithSymbol* o, int a, int q, int j, int T, int i, int X, uint16_t v,
                                const int16_t* mask) {
    *o++ = MakeSymbol(MoreContext(a, q), 0);
    for (int k = 0; k < j; ++k) *o++ = MakeSymbol(RunContext(q, k, T), 0);
    if (i != X - 1) *o++ = MakeSymbol(RunContext(q, j, T), 1);
    if (mask[i] != 1) {
        const unsigned m = v & 0x1FF;
        const int B = 256 + 8 * i;
        int n = 0;
        while ((m >> (n + 1)) != 0) {
            *o++ = MakeSymbol(B + n, 0);
            *o++ = MakeSymbol(1000 + n, (m >> n) & 1);
            ++n;
        }
        *o++ = MakeSymbol(B + n, 1);
    }
    *o++ = MakeSymbol(1023, v >> 15);
    return o;
}

// Symbols of one block can reach ~20 per position: room for the largest
// block behind a full queue.
constexpr int kAcQueueStorage = kAcQueueThreshold + 64 * 24;

}  // namespace

int BinarizeAcBlock(int a, int X, const int16_t* block, ArithSymbol** out, const int16_t* mask) {
    ArithSymbol* o = *out;
    const int T = RunThreshold(X);
    int q = 1, j = 0;
    for (int i = 1; i < X; ++i) {
        if (mask[i] == 0) continue;
        const uint16_t v = static_cast<uint16_t>(block[InverseScan[i]]);
        if ((v & 0x7FFF) == 0) {
            ++j;
            continue;
        }
        o = AppendLevel(o, a, q, j, T, i, X, v, mask);
        q = i + 1;
        j = 0;
    }
    if (j > 0) *o++ = MakeSymbol(MoreContext(a, q), 1);
    *out = o;
    return q;
}

AcScanPlan PlanAcScan(int X, const int16_t* mask) {
    AcScanPlan plan;
    plan.extent = X;
    for (int i = 1; i < X && i < 64; ++i) {
        if (mask[i] == 0) continue;
        plan.scan[plan.count] = static_cast<uint8_t>(i);
        plan.raster[plan.count] = InverseScan[i];
        ++plan.count;
    }
    return plan;
}

int BinarizeAcBlockPlanned(int a, const AcScanPlan& plan, const int16_t* block, ArithSymbol** out,
                           const int16_t* mask) {
    // Bit k: the k-th kept position holds a non-zero level. Most blocks
    // have a few, so the walk goes from one to the next and counts the
    // zeros between them instead of testing every position.
    uint64_t nonZero = 0;
    for (int k = 0; k < plan.count; ++k)
        nonZero |= static_cast<uint64_t>((block[plan.raster[k]] & 0x7FFF) != 0) << k;
    ArithSymbol* o = *out;
    const int X = plan.extent;
    const int T = RunThreshold(X);
    int q = 1, last = -1;
    while (nonZero) {
        const int k = std::countr_zero(nonZero);
        nonZero &= nonZero - 1;
        const int j = k - last - 1;
        last = k;
        const int i = plan.scan[k];
        const uint16_t v = static_cast<uint16_t>(block[plan.raster[k]]);
        o = AppendLevel(o, a, q, j, T, i, X, v, mask);
        q = i + 1;
    }
    if (plan.count - last - 1 > 0) *o++ = MakeSymbol(MoreContext(a, q), 1);
    *out = o;
    return q;
}

int DecodeAcBlock(int a, int X, int16_t* block, ArithCoder* d, const int16_t* mask) {
    const int T = RunThreshold(X);
    int q = 1, i = 1;
    while (i < X) {
        if (mask[i] == 0) {
            ++i;
            continue;
        }
        if (ArithDecodeBit(d, MoreContext(a, q))) break;
        if (i != X - 1) {
            for (int j = 0;; ++j) {
                if (ArithDecodeBit(d, RunContext(q, j, T))) break;
                ++i;
                while (i < X - 1 && mask[i] == 0) ++i;
                if (i == X - 1) break;
            }
        }
        int m = 1;
        if (mask[i] != 1) {
            m = 0;
            int n = 0;
            for (;; ++n) {
                // Nine magnitude bits at most: a longer prefix is no level
                // the encoder writes, and exhausted input would repeat zeros.
                if (n > 8) return -1;
                if (ArithDecodeBit(d, 256 + 8 * i + n)) {
                    m |= 1 << n;
                    break;
                }
                m |= ArithDecodeBit(d, 1000 + n) << n;
            }
        }
        const int sign = ArithDecodeBit(d, 1023);
        block[InverseScan[i]] = static_cast<int16_t>(static_cast<uint16_t>(m | (sign << 15)));
        q = i + 1;
        ++i;
    }
    return q > 10 ? 8 : (q == 1 ? 1 : 4);
}

namespace {

struct AcEncoder {
    CSlice* s;
    int component;
    AcScanPlan plan;
    ArithCoder coder;
    ArithSymbol queue[kAcQueueStorage];
    bool full = false;

    void Block(int a, const int16_t* coefficients) {
        ArithSymbol* end = coder.queue.end;
        BinarizeAcBlockPlanned(a, plan, coefficients, &end, s->coefficientMask);
        coder.queue.end = end;
        if (coder.queue.Count() >= kAcQueueThreshold && SymbolQueueFlushCheckRoom(&coder)) full = true;
    }
    int Finish() {
        const int32_t size = CodedSectionFinish(&coder);
        s->acSizes[component] = size;
        return size > kAcBufferBytes ? 1 : 0;
    }
};

int EncodeAc(CSlice* s, int component, int extent, bool intraFrame) {
    // The coder and its queue live on the coding thread's stack: nothing is
    // allocated while a frame is coded.
    AcEncoder encoder{s, component, PlanAcScan(extent, s->coefficientMask), {}, {}};
    AcEncoder* e = &encoder;
    CodedSectionInit(&e->coder, AcSection(s, component), kAcBufferBytes, e->queue, kAcQueueThreshold);
    if (extent >= 2) {
        const BlockPlanes g = SliceBlockPlanes(s);
        const BlockInfo* rec = PlaneRecords(s, s->encBlockInfo, component);
        const int16_t* coeff = s->encCoefficients[component];
        const int w = g.cols[component];
        auto one = [&](int x, int y) {
            const BlockInfo& b = rec[y * w + x];
            const int16_t* block = coeff + 64 * (y * w + x);
            if (intraFrame) e->Block((b.flags >> 9) & 7, block);
            else if (b.flags & kBlockActive) e->Block(std::abs(b.storedDc), block);
        };
        if (component == 0) {
            for (int r = 0; r + 1 < g.rows[0] && !e->full; r += 2) {
                if (!intraFrame && SliceAbortRequested(s)) break;
                for (int x = 0; x < w && !e->full; ++x) {
                    if (intraFrame && SliceAbortRequested(s)) break;
                    one(x, r);
                    if (e->full || (intraFrame && SliceAbortRequested(s))) break;
                    one(x, r + 1);
                }
                if (intraFrame && SliceAbortRequested(s)) break;
            }
        } else {
            for (int y = 0; y < g.rows[component] && !e->full; ++y)
                for (int x = 0; x < w && !e->full; ++x) {
                    if (SliceAbortRequested(s)) goto done;
                    one(x, y);
                }
        }
    }
done:
    return e->Finish();
}

}  // namespace

int EncodeAcPartByDc(CSlice* s, int component, int extent) { return EncodeAc(s, component, extent, false); }
int EncodeAcPartByClass(CSlice* s, int component, int extent) { return EncodeAc(s, component, extent, true); }

int EncodeAcPart(CSlice* s, int component) {
    const int r = s->frameType == kFrameI ? EncodeAcPartByClass(s, component, s->coeffExtent)
                                          : EncodeAcPartByDc(s, component, s->coeffExtent);
    if (r) std::atomic_ref<int32_t>(s->abortRequest).store(1, std::memory_order_relaxed);
    return r;
}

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
            cls = DecodeAcBlock(a, extent, block, decoder, mask);
            if (cls < 0) return false;
        }
        b.flags = (b.flags & ~(15u << kBlockExtentShift)) | (static_cast<uint32_t>(cls) << kBlockExtentShift);
        return true;
    };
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
    return decoder->overread == 0;
}

bool DecodeCoefficients(CSlice* s, int component, BlockInfo* records, int16_t* coefficients, ArithCoder* decoder,
                        const int16_t* mask, int extent) {
    return DecodeCoefficientRows(s, component, records, coefficients, decoder, mask, extent, 0, s->height / 16);
}

}  // namespace qvel3

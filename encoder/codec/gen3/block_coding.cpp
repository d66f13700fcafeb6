#include "encoder/codec/gen3/block_coding.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/gen3/frame_format.h"
#include "encoder/core/log.h"

namespace qvel3 {

using namespace qvcodec;

BlockPlanes SliceBlockPlanes(const CSlice* s) {
    BlockPlanes p;
    p.cols[0] = s->width / 8;
    p.rows[0] = s->height / 8;
    p.cols[1] = p.cols[2] = s->chromaWidth / 8;
    p.rows[1] = p.rows[2] = s->chromaHeight / 8;
    p.mbCols = s->width / 16;
    p.mbRows = s->height / 16;
    return p;
}

namespace {

inline int RoundPrediction(int s) {
    const int m = (std::abs(s) >> 2) & ~3;
    return s < 0 ? -m : m;
}

// The blocks of one macroblock in pattern order: TL, TR, BL, BR, Cb, Cr,
// lower Cb, lower Cr, right Cb, right Cr, lower-right Cb, lower-right Cr.
struct MacroblockBlocks {
    int count;          // 6, 8 or 12
    int plane[12];
    int index[12];      // record index inside the plane
};

MacroblockBlocks BlocksOf(const CSlice* s, const BlockPlanes& g, int m, int r) {
    MacroblockBlocks b;
    const int lw = g.cols[0], cw = g.cols[1];
    const int luma[4] = {(2 * r) * lw + 2 * m, (2 * r) * lw + 2 * m + 1, (2 * r + 1) * lw + 2 * m,
                         (2 * r + 1) * lw + 2 * m + 1};
    for (int i = 0; i < 4; ++i) {
        b.plane[i] = 0;
        b.index[i] = luma[i];
    }
    int c[4];  // chroma block indices: upper(-left), lower, right, lower-right
    int n;
    switch (s->chromaFormat) {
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
constexpr int kPatternBit[12] = {5, 4, 3, 2, 1, 0, 6, 7, 8, 9, 10, 11};

int PatternBits(int chromaFormat) { return chromaFormat == 2 ? 12 : 8; }

uint8_t MapEntry(const CSlice* s, const BlockPlanes& g, int m, int r) {
    if (m >= g.mbCols || r >= g.mbRows) return 0;
    return s->refreshMap[m * g.mbRows + r];
}

// Visits the coded blocks in DCVAL order: luma in column pairs, then Cb and
// Cr in raster order.
template <class F>
void ForEachDcBlock(const BlockPlanes& g, F&& f) {
    for (int r = 0; r + 1 < g.rows[0]; r += 2)
        for (int x = 0; x < g.cols[0]; ++x) {
            f(0, x, r);
            f(0, x, r + 1);
        }
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < g.rows[p]; ++y)
            for (int x = 0; x < g.cols[p]; ++x) f(p, x, y);
}

}  // namespace

int PredictIntraDc(const BlockInfo* rec, int x, int y, int w) {
    int left = x > 0 ? rec[y * w + x - 1].storedDc : 0;
    const int up = y > 0 ? rec[(y - 1) * w + x].storedDc : left;
    if (x == 0) left = up;
    return RoundPrediction(2 * (left + up));
}

int PredictDc(const BlockInfo* rec, int x, int y, int w) {
    const uint32_t intra = rec[y * w + x].flags & kBlockIntra;
    auto usable = [&](const BlockInfo& b) { return (b.flags & kBlockActive) && (b.flags & kBlockIntra) == intra; };
    int left = 0, dl = x + 1;
    bool haveLeft = false;
    for (int d = 1; d <= x; ++d) {
        const BlockInfo& b = rec[y * w + x - d];
        if (usable(b)) {
            left = b.storedDc;
            dl = d;
            haveLeft = true;
            break;
        }
    }
    int up = 0, du = y + 1;
    bool haveUp = false;
    for (int d = 1; d <= y; ++d) {
        const BlockInfo& b = rec[(y - d) * w + x];
        if (usable(b)) {
            up = b.storedDc;
            du = d;
            haveUp = true;
            break;
        }
    }
    if (!haveUp) up = left;
    if (!haveLeft) left = up;
    int sum = 2 * (left + up);
    if (dl > du + 2) sum = left + 3 * up;
    if (du > dl + 2) sum = up + 3 * left;
    return RoundPrediction(sum);
}

int BlockInfoEqual(const BlockInfo& a, const BlockInfo& b) {
    const uint32_t always = kBlockActive | kBlockChroma | (3u << kBlockRecycleShift);
    if ((a.flags ^ b.flags) & always) return 0;
    if (!(a.flags & kBlockActive)) return 1;
    const uint32_t coded = kBlockIntra | kBlockProgressive | (15u << kBlockQuantShift);
    if ((a.flags ^ b.flags) & coded) return 0;
    return a.storedDc == b.storedDc ? 1 : 0;
}

// ---- encoder ----

void EncodeIntraBlockFlags(const CSlice* s, const BlockInfo* records, SectionWriter* quant, SectionWriter* interlace) {
    const BlockPlanes g = SliceBlockPlanes(s);
    const int lw = g.cols[0];
    for (int r = 0; r < g.mbRows; ++r)
        for (int m = 0; m < g.mbCols; ++m) {
            const BlockInfo& tl = records[(2 * r) * lw + 2 * m];
            const BlockInfo& tr = records[(2 * r) * lw + 2 * m + 1];
            PutBitChecked(interlace, 0);
            PutBitChecked(interlace, (tl.flags >> 2) & 1);
            PutBitChecked(interlace, (tr.flags >> 2) & 1);
            PutBits(quant, static_cast<unsigned>(BlockLevel(tl.flags)), 4);
        }
}

void EncodeInterBlockFlags(const CSlice* s, const BlockInfo* records, SectionWriter* quant, SectionWriter* present,
                           SectionWriter* interlace, ArithCoder* intra) {
    const BlockPlanes g = SliceBlockPlanes(s);
    const int bits = PatternBits(s->chromaFormat);
    for (int r = 0; r < g.mbRows; ++r)
        for (int m = 0; m < g.mbCols; ++m) {
            const MacroblockBlocks b = BlocksOf(s, g, m, r);
            unsigned pattern = 0;
            for (int k = 0; k < b.count; ++k)
                if (PlaneRecords(s, const_cast<BlockInfo*>(records), b.plane[k])[b.index[k]].flags & kBlockActive)
                    pattern |= 1u << kPatternBit[k];
            PutBits(present, pattern, bits);
            if (pattern == 0) continue;
            const BlockInfo& tl = records[b.index[0]];
            if (pattern & 0x3C) {
                PutBitChecked(interlace, (tl.flags >> 2) & 1);
                PutBitChecked(interlace, (records[b.index[1]].flags >> 2) & 1);
            }
            const int level = BlockLevel(tl.flags);
            PutBits(quant, static_cast<unsigned>(level), 4);
            for (int k = 0; k < b.count; ++k) {
                if (!(pattern & (1u << kPatternBit[k]))) continue;
                const BlockInfo& rec = PlaneRecords(s, const_cast<BlockInfo*>(records), b.plane[k])[b.index[k]];
                intra->queue.Append(128 * b.plane[k] + level, (rec.flags >> 1) & 1);
            }
            SymbolQueueFlushIfFull(intra);
        }
}

void EncodeDcSection(const CSlice* s, const BlockInfo* records, ArithCoder* dc, int frameType) {
    const BlockPlanes g = SliceBlockPlanes(s);
    ForEachDcBlock(g, [&](int p, int x, int y) {
        const BlockInfo* rec = PlaneRecords(s, const_cast<BlockInfo*>(records), p);
        const BlockInfo& b = rec[y * g.cols[p] + x];
        if (!(b.flags & kBlockActive)) return;
        const int pred = frameType == kFrameI ? PredictIntraDc(rec, x, y, g.cols[p]) : PredictDc(rec, x, y, g.cols[p]);
        BinarizePredictedValue(b.storedDc, pred, &dc->queue, (b.flags >> 1) & 1);
        SymbolQueueFlushIfFull(dc);
    });
}

namespace {

// Work areas of the block-information coders inside the slice's 327,680-byte
// working buffer (the part itself is assembled at its start).
struct DcWork {
    uint8_t* dcCoder;
    uint8_t* intraCoder;
    uint8_t* presentStaging;
    uint8_t* presentOut;
    uint8_t* quantStaging;
    uint8_t* quantOut;
    uint8_t* interlaceStaging;
    uint8_t* interlaceOut;
};

DcWork DcWorkAreas(CSlice* s) {
    uint8_t* p = s->work327680 + 131072;
    DcWork w;
    w.dcCoder = p;
    p += kDcBuffer;
    w.intraCoder = p;
    p += kIntraBuffer;
    w.presentStaging = p;
    p += kPresentBuffer;
    w.presentOut = p;
    p += kPresentBuffer;
    w.quantStaging = p;
    p += kQuantBuffer;
    w.quantOut = p;
    p += kQuantBuffer;
    w.interlaceStaging = p;
    p += kInterlaceBuffer;
    w.interlaceOut = p;
    return w;
}

}  // namespace

int EncodeBlockInfoAndDc(CSlice* s, uint8_t* output) {
    const bool intraFrame = s->frameType == kFrameI;
    DcWork w = DcWorkAreas(s);
    SectionWriter present, quant, interlace;
    SectionWriterInit(&present, w.presentOut, kPresentBuffer, w.presentStaging, kPresentBuffer);
    SectionWriterInit(&quant, w.quantOut, kQuantBuffer, w.quantStaging, kQuantBuffer);
    SectionWriterInit(&interlace, w.interlaceOut, kInterlaceBuffer, w.interlaceStaging, kInterlaceBuffer);
    ArithSymbol intraQueue[128 + 16];
    ArithSymbol dcQueue[256 + 32];
    ArithCoder intra, dc;
    CodedSectionInit(&intra, w.intraCoder, kIntraBuffer, intraQueue, 128);
    CodedSectionInit(&dc, w.dcCoder, kDcBuffer, dcQueue, 256);

    const BlockInfo* records = s->encBlockInfo;
    if (intraFrame) EncodeIntraBlockFlags(s, records, &quant, &interlace);
    else EncodeInterBlockFlags(s, records, &quant, &present, &interlace, &intra);
    EncodeDcSection(s, records, &dc, s->frameType);

    int32_t total = 0;
    auto overflow = [&]() {
        std::atomic_ref<int32_t>(s->abortRequest).store(1, std::memory_order_relaxed);
        s->dcPartSize = kSectionOverflow;
        return 1;
    };
    // Each closed section goes behind the last; false on overflow.
    auto plain = [&](SectionWriter* writer, int id) {
        int32_t len = 0;
        const int32_t n = FinishSection(writer, output + total, &len);
        if (n >= kSectionOverflow || s->frameSize + total + n >= kFrameSizeLimit) return false;
        s->sectionSizes[id] = len;
        total += n;
        return true;
    };
    auto coded = [&](ArithCoder* coder, int id) {
        int32_t len = 0;
        const int32_t n = CodedSectionFinishCopy(coder, output + total, &len);
        if (n >= kSectionOverflow || s->frameSize + total + n >= kFrameSizeLimit) return false;
        s->sectionSizes[id] = len;
        total += n;
        return true;
    };
    auto stopped = [&]() { return SliceAbortRequested(s); };
    if (!intraFrame) {
        if (!plain(&present, kSectPresent)) return overflow();
        if (stopped()) return (s->dcPartSize = total), 0;
        if (!coded(&intra, kSectIntra)) return overflow();
        if (stopped()) return (s->dcPartSize = total), 0;
    }
    if (!plain(&quant, kSectQuant)) return overflow();
    if (stopped()) return (s->dcPartSize = total), 0;
    if (!coded(&dc, kSectDcVal)) return overflow();
    if (stopped()) return (s->dcPartSize = total), 0;
    if (!plain(&interlace, kSectInterlace)) return overflow();
    s->dcPartSize = total;
    return 0;
}

// ---- decoder ----

namespace {

struct PlainSection {
    const char* name;
    int readerSize;
};

class BlockInfoReader {
public:
    BlockInfoReader(CSlice* s, const uint8_t* data, int32_t available)
        : s_(s), data_(data), available_(available) {}

    int32_t used() const { return used_; }

    bool OpenPlain(SectionReader* r, uint8_t* buffer, int readerSize, const char* what) {
        SectionReaderInit(r, buffer, readerSize + 1);
        const int32_t left = available_ - used_;
        const int32_t n = OpenSectionReader(data_ + used_, left, r);
        if (n == 0) {
            const int32_t plain = left >= 2 ? 2 * (SectionHeaderAt(data_ + used_) & 0x7FFF) : 0;
            LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::%s error Size %i Body %i", s_->sliceIndex, what, plain,
                     readerSize);
            return false;
        }
        used_ += n;
        return true;
    }

    bool OpenCoded(ArithCoder* d, const char* what) {
        const int32_t left = available_ - used_;
        const uint16_t h = left >= 2 ? SectionHeaderAt(data_ + used_) : 0;
        const int32_t n = 2 * (h & 0x7FFF);
        if (left < 2 || !(h & kSectionStored) || n > left - 2) {
            LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::%s error (not store mode) Size %i", s_->sliceIndex, what, n);
            return false;
        }
        ArithDecoderInit(d, data_ + used_ + 2, n, true);
        used_ += n + 2;
        return true;
    }

    // A plain section that ran out of bits in the walk: the frame is broken.
    bool Exhausted(const SectionReader& r, const char* what) {
        if (!r.exhausted) return false;
        LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::%s error Size %i Body %i", s_->sliceIndex, what, r.size,
                 r.bytePosition);
        return true;
    }

private:
    CSlice* s_;
    const uint8_t* data_;
    int32_t available_;
    int32_t used_ = 0;
};

}  // namespace

void FillUncodedBlockInfo(const CSlice* s, BlockInfo* records) {
    const BlockPlanes g = SliceBlockPlanes(s);
    for (int p = 0; p < 3; ++p) {
        BlockInfo* rec = PlaneRecords(s, records, p);
        for (int y = 0; y < g.rows[p]; ++y)
            for (int x = 0; x < g.cols[p]; ++x) {
                int m = x / 2, r = y / 2;
                if (p > 0) {
                    if (s->chromaFormat == 0) m = x, r = y;
                    else if (s->chromaFormat == 1) m = x;
                }
                BlockInfo& b = rec[y * g.cols[p] + x];
                b.flags = kBlockProgressive | (p ? kBlockChroma : 0) |
                          (static_cast<uint32_t>(MapEntry(s, g, m, r)) << kBlockRecycleShift);
                b.storedDc = 0;
            }
    }
}

int32_t DecodeBlockInfoAndDc(CSlice* s, const uint8_t* data, int32_t available, BlockInfo* records) {
    const bool intraFrame = s->frameType == kFrameI;
    const BlockPlanes g = SliceBlockPlanes(s);
    BlockInfoReader in(s, data, available);
    // Decoded plain sections land in the slice's working buffer.
    uint8_t* work = s->work327680;
    uint8_t* presentBuf = work;
    uint8_t* quantBuf = presentBuf + kPresentReader + 2;
    uint8_t* interlaceBuf = quantBuf + kQuantReader + 2;
    SectionReader present{}, quant{}, interlace{};
    ArithCoder intra, dc;
    if (!intraFrame) {
        if (!in.OpenPlain(&present, presentBuf, kPresentReader, "Present")) return 0;
        if (!in.OpenCoded(&intra, "Intra")) return 0;
    }
    if (!in.OpenPlain(&quant, quantBuf, kQuantReader, "Quant")) return 0;
    if (!in.OpenCoded(&dc, "DC")) return 0;
    if (!in.OpenPlain(&interlace, interlaceBuf, kInterlaceReader, "Scan")) return 0;

    bool broken = false;
    const int bits = PatternBits(s->chromaFormat);
    BlockInfo* luma = records;
    const int lw = g.cols[0];
    for (int r = 0; r < g.mbRows; ++r)
        for (int m = 0; m < g.mbCols; ++m) {
            const MacroblockBlocks b = BlocksOf(s, g, m, r);
            const uint32_t map = static_cast<uint32_t>(MapEntry(s, g, m, r)) << kBlockRecycleShift;
            if (intraFrame) {
                const uint32_t level = ReadNibble(&quant) << kBlockQuantShift;
                const int first = ReadBitChecked(&interlace);
                const uint32_t left = ReadBitChecked(&interlace) ? kBlockProgressive : 0;
                const uint32_t right = ReadBitChecked(&interlace) ? kBlockProgressive : 0;
                for (int k = 0; k < b.count; ++k) {
                    BlockInfo& rec = PlaneRecords(s, records, b.plane[k])[b.index[k]];
                    uint32_t f = kBlockActive | kBlockIntra | level;
                    if (b.plane[k] == 0) {
                        f |= (k == 0 || k == 2) ? left : right;
                        // A set first bit leaves only TL coded.
                        if (first && k != 0) f &= ~(kBlockActive | kBlockIntra);
                    } else {
                        f |= kBlockProgressive | kBlockChroma;
                    }
                    rec.flags = f;
                    rec.storedDc = 0;
                }
            } else {
                unsigned pattern = ReadBits(&present, bits);
                if (pattern == 0) {
                    for (int k = 0; k < b.count; ++k) {
                        BlockInfo& rec = PlaneRecords(s, records, b.plane[k])[b.index[k]];
                        rec.flags = kBlockProgressive | kBlockChroma | map;
                        rec.storedDc = 0;
                    }
                    continue;
                }
                uint32_t left = kBlockProgressive, right = kBlockProgressive;
                if (pattern & 0x3C) {
                    left = ReadBitChecked(&interlace) ? kBlockProgressive : 0;
                    right = ReadBitChecked(&interlace) ? kBlockProgressive : 0;
                }
                const int level = static_cast<int>(ReadNibble(&quant));
                for (int k = 0; k < b.count; ++k) {
                    BlockInfo& rec = PlaneRecords(s, records, b.plane[k])[b.index[k]];
                    const bool codedBlock = pattern & (1u << kPatternBit[k]);
                    uint32_t f = (static_cast<uint32_t>(level) << kBlockQuantShift) | map;
                    if (codedBlock) {
                        f |= kBlockActive;
                        if (ArithDecodeBit(&intra, 128 * b.plane[k] + level)) f |= kBlockIntra;
                    }
                    if (b.plane[k] == 0) f |= (k == 0 || k == 2) ? left : right;
                    else f |= kBlockProgressive | kBlockChroma;
                    rec.flags = f;
                    rec.storedDc = 0;
                }
            }
            // Luma DCs of the macroblock: TL, BL, TR, BR.
            const int order[4] = {0, 2, 1, 3};
            for (int o : order) {
                BlockInfo& rec = luma[b.index[o]];
                if (!(rec.flags & kBlockActive)) continue;
                const int x = 2 * m + (o & 1), y = 2 * r + (o >> 1);
                const int pred = intraFrame ? PredictIntraDc(luma, x, y, lw) : PredictDc(luma, x, y, lw);
                rec.storedDc = static_cast<int16_t>(ArithDecodeSigned(pred, &dc, intraFrame ? 1 : (rec.flags >> 1) & 1, &broken));
            }
            if (broken || present.exhausted || quant.exhausted || interlace.exhausted) goto walkEnd;
        }
walkEnd:
    if (in.Exhausted(present, "Present") || in.Exhausted(quant, "Quant") || in.Exhausted(interlace, "Scan")) return 0;
    if (!broken) {
        for (int p = 1; p < 3 && !broken; ++p) {
            BlockInfo* rec = PlaneRecords(s, records, p);
            for (int y = 0; y < g.rows[p] && !broken; ++y)
                for (int x = 0; x < g.cols[p]; ++x) {
                    BlockInfo& b = rec[y * g.cols[p] + x];
                    if (!(b.flags & kBlockActive)) continue;
                    const int pred = intraFrame ? PredictIntraDc(rec, x, y, g.cols[p]) : PredictDc(rec, x, y, g.cols[p]);
                    b.storedDc = static_cast<int16_t>(ArithDecodeSigned(pred, &dc, (b.flags >> 1) & 1, &broken));
                    if (broken) break;
                }
        }
    }
    if (broken || dc.overread != 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::DC Underflow", s->sliceIndex);
        return 0;
    }
    if (!intraFrame && intra.overread != 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Sl#%i Sect::Intra Underflow", s->sliceIndex);
        return 0;
    }
    return in.used();
}

// ---- refresh map ----

void SetupRefreshMap(CSlice* s) {
    const BlockPlanes g = SliceBlockPlanes(s);
    const int R = g.mbRows;
    const int n = R * g.mbCols;
    std::memset(s->refreshMap, 0, static_cast<size_t>(n > 0 ? n : 0));
    if (!s->refreshActive || s->frameType != kFrameR) {
        s->refreshEnd = 0;
        s->refreshCount = 0;
        return;
    }
    int f = static_cast<int>(R * s->refreshFronts[0]);
    if (f > n) f = n;
    if (f < 0) f = 0;
    int count = f - static_cast<int>(R * s->refreshFronts[1]);
    if (count < 0) count = 0;
    if (count > f) count = f;
    s->refreshCount = static_cast<uint16_t>(count);
    s->refreshEnd = static_cast<uint16_t>(f == n ? 0 : f);
    for (int i = 0; i < f - count; ++i) s->refreshMap[i] = 1;
    for (int i = f - count; i < f; ++i) s->refreshMap[i] = 3;
    for (int k = 0; k < 3; ++k) {
        const double F = s->refreshFronts[k];
        const double fl = std::floor(F);
        s->refreshLimits[k][0] = static_cast<int32_t>(fl) * 16;
        s->refreshLimits[k][1] = static_cast<int32_t>(std::ceil(F)) * 16;
        s->refreshLimits[k][2] = static_cast<int32_t>(std::floor((F - fl) * R)) * 16;
    }
}

int32_t WriteRefreshHeader(CSlice* s, uint8_t* output) {
    if (s->frameType != kFrameR) return 0;
    WriteLe16(output, 0x8002);
    WriteLe16(output + 2, s->refreshEnd);
    WriteLe16(output + 4, s->refreshCount);
    s->sectionSizes[kSectRecycle] = 4;
    return 6;
}

int32_t ReadRefreshHeader(const uint8_t* data, int32_t available, CSlice* s) {
    const BlockPlanes g = SliceBlockPlanes(s);
    const int R = g.mbRows;
    const int n = R * g.mbCols;
    if (s->frameType != kFrameR) {
        s->refreshActive = 0;
        s->refreshEnd = s->refreshCount = 0;
        std::memset(s->refreshMap, 0, static_cast<size_t>(n > 0 ? n : 0));
        return 0;
    }
    s->refreshActive = 1;
    uint8_t buffer[16];
    SectionReader r;
    SectionReaderInit(&r, buffer, sizeof buffer);
    const int32_t used = OpenSectionReader(data, available, &r);
    if (used == 0 || r.size < 4) return 0;
    const int e = ReadByteChecked(&r) | (ReadByteChecked(&r) << 8);
    const int c = ReadByteChecked(&r) | (ReadByteChecked(&r) << 8);
    if (r.size >= 6 && (r.data[4] | (r.data[5] << 8)) != 0) return 0;
    if (e >= n || c > n || R == 0) return 0;
    const int previousEnd = s->refreshEnd;
    if (s->refreshState == 0 && e != 0 && previousEnd == 0) s->refreshState = 1;
    else if (s->refreshState == 1 && e == 0) s->refreshState = 2;
    if (s->refreshState == 0 && c == n) s->refreshState = 2;
    s->refreshEnd = static_cast<uint16_t>(e);
    s->refreshCount = static_cast<uint16_t>(c);
    const int E = e == 0 ? n : e;
    s->refreshLimits[0][0] = (E / R) * 16;
    s->refreshLimits[0][1] = ((E + R - 1) / R) * 16;
    s->refreshLimits[0][2] = ((E - 1) % R + 1) * 16;
    std::memset(s->refreshMap, 0, static_cast<size_t>(n));
    const int from = E - c < 0 ? 0 : E - c;
    for (int i = 0; i < from; ++i) s->refreshMap[i] = 1;
    for (int i = from; i < E; ++i) s->refreshMap[i] = 3;
    return used;
}

}  // namespace qvel3

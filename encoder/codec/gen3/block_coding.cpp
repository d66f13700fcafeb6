/*
 * Codes and decodes what a frame says about its blocks before the AC data: flags, quantisers, DC
 * values and the refresh map. The encoder codes all sections into separate areas of the slice's
 * working buffer, then closes them one behind the other into the output; the decoder hands the
 * same sections to a shared reader. The refresh map has to be set up, or read from the frame,
 * before block records are filled from it, and both sides derive it from the same end and count.
 */
#include "encoder/codec/gen3/block_coding.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/common/block_flag_coding.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/core/log.h"

namespace qvel3 {

using namespace qvcodec;

// The divisions round down, so a luma height of 1080 gives 135 block rows but only 67 macroblock
// rows; the last block row then belongs to no macroblock.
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

constexpr BlockFlagFormat kBlockFlags{kGen3Sections, kBlockChroma, kBlockRecycleShift, 0xFFFFFFFFu, kDcBuffer - 2,
                                      kMaxBinarizedMagnitude};

InfoPlanes<const BlockInfo> Planes(const CSlice* s, const BlockInfo* records) {
    BlockInfo* base = const_cast<BlockInfo*>(records);
    return MakeInfoPlanes<const BlockInfo>(s, PlaneRecords(s, base, 0), PlaneRecords(s, base, 1),
                                           PlaneRecords(s, base, 2));
}

// The map runs down each macroblock column before the next one starts. Blocks beyond the last
// whole macroblock, such as block row 134 of 135 (r = 67 with 67 rows), count as 0 and do not read
// into the next column.
uint8_t MapEntry(const CSlice* s, const BlockPlanes& g, int m, int r) {
    if (m >= g.mbCols || r >= g.mbRows) return 0;
    return s->refreshMap[m * g.mbRows + r];
}

}  // namespace

int PredictIntraDc(const BlockInfo* rec, int x, int y, int w) { return PredictIntraDcT(rec, x, y, w); }

int PredictDc(const BlockInfo* rec, int x, int y, int w) { return PredictDcT(rec, x, y, w); }

int BlockInfoEqual(const BlockInfo& a, const BlockInfo& b) {
    const uint32_t always = kBlockActive | kBlockChroma | (3u << kBlockRecycleShift);
    // Differences outside the two masks do not count, and two inactive blocks are equal even when
    // their quantiser or storedDc differ.
    if ((a.flags ^ b.flags) & always) return 0;
    if (!(a.flags & kBlockActive)) return 1;
    const uint32_t coded = kBlockIntra | kBlockProgressive | (15u << kBlockQuantShift);
    if ((a.flags ^ b.flags) & coded) return 0;
    return a.storedDc == b.storedDc ? 1 : 0;
}

// ---- encoder ----

void EncodeIntraBlockFlags(const CSlice* s, const BlockInfo* records, SectionWriter* quant, SectionWriter* interlace) {
    EncodeIntraBlockFlagsT(Planes(s, records), quant, interlace);
}

void EncodeInterBlockFlags(const CSlice* s, const BlockInfo* records, SectionWriter* quant, SectionWriter* present,
                           SectionWriter* interlace, ArithCoder* intra) {
    EncodeInterBlockFlagsT(Planes(s, records), quant, present, interlace, intra);
}

void EncodeDcSection(const CSlice* s, const BlockInfo* records, ArithCoder* dc, int frameType) {
    EncodeDcSectionT(Planes(s, records), dc, frameType);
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
    // The areas follow one another behind the first 131072 bytes, which stay free for the part
    // being assembled. Together they must fit in the remaining 196608 bytes, and each step must
    // match the size given to that area's writer or coder.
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

int EncodeBlockInfoAndDc(CSlice* s, uint8_t* output) { return EncodeBlockInfoAndDc(s, output, s->encBlockInfo); }

// Returns 1 on overflow, with the stop flag set and dcPartSize at kSectionOverflow. A return of 0
// can also mean that a stop request cut the part short, so the caller has to look at the stop flag
// before using it.
int EncodeBlockInfoAndDc(CSlice* s, uint8_t* output, const BlockInfo* records) {
    const bool intraFrame = s->frameType == kFrameI;
    DcWork w = DcWorkAreas(s);
    SectionWriter present, quant, interlace;
    SectionWriterInit(&present, w.presentOut, kPresentBuffer, w.presentStaging, kPresentBuffer);
    SectionWriterInit(&quant, w.quantOut, kQuantBuffer, w.quantStaging, kQuantBuffer);
    SectionWriterInit(&interlace, w.interlaceOut, kInterlaceBuffer, w.interlaceStaging, kInterlaceBuffer);
    // Each queue is longer than the threshold passed to its coder below (144 entries for 128, 288
    // for 256), so queue and threshold have to change together. They live on this stack, so the
    // coders must be finished before the return.
    ArithSymbol intraQueue[128 + 16];
    ArithSymbol dcQueue[256 + 32];
    ArithCoder intra, dc;
    CodedSectionInit(&intra, w.intraCoder, kIntraBuffer, intraQueue, 128);
    CodedSectionInit(&dc, w.dcCoder, kDcBuffer, dcQueue, 256);

    if (intraFrame) EncodeIntraBlockFlags(s, records, &quant, &interlace);
    else EncodeInterBlockFlags(s, records, &quant, &present, &interlace, &intra);
    EncodeDcSection(s, records, &dc, s->frameType);

    int32_t total = 0;
    auto overflow = [&]() {
        // Relaxed order is enough because the flag only asks other work to stop; no data is handed
        // over through it.
        std::atomic_ref<int32_t>(s->abortRequest).store(1, std::memory_order_relaxed);
        s->dcPartSize = kSectionOverflow;
        return 1;
    };
    // Each closed section goes behind the last; false on overflow.
    auto plain = [&](SectionWriter* writer, int id) {
        int32_t len = 0;
        const int32_t n = FinishSection(writer, output + total, &len);
        // Fails on the section's own overflow and also when the frame so far, this part and the
        // new section together reach the frame limit. sectionSizes and total change only after
        // both tests pass.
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
        // dcPartSize then covers just the sections closed so far.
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

void FillUncodedBlockInfo(const CSlice* s, BlockInfo* records) {
    const BlockPlanes g = SliceBlockPlanes(s);
    for (int p = 0; p < 3; ++p) {
        BlockInfo* rec = PlaneRecords(s, records, p);
        for (int y = 0; y < g.rows[p]; ++y)
            for (int x = 0; x < g.cols[p]; ++x) {
                int m = x / 2, r = y / 2;
                if (p > 0) {
                    // Format 0 has one chroma block per macroblock in each direction, so block and
                    // macroblock positions agree; format 1 halves only the row; otherwise both are
                    // halved as for luma.
                    if (s->chromaFormat == 0) m = x, r = y;
                    else if (s->chromaFormat == 1) m = x;
                }
                BlockInfo& b = rec[y * g.cols[p] + x];
                // Replaces the whole flag word, so no active bit, quantiser or extent class of an
                // earlier frame survives.
                b.flags = kBlockProgressive | (p ? kBlockChroma : 0) |
                          (static_cast<uint32_t>(MapEntry(s, g, m, r)) << kBlockRecycleShift);
                b.storedDc = 0;
            }
    }
}

int32_t DecodeBlockInfoAndDc(CSlice* s, const uint8_t* data, int32_t available, BlockInfo* records) {
    // Decoded plain sections land in the slice's working buffer.
    auto* buffers = reinterpret_cast<BaseReadBuffers*>(s->work327680);
    const auto g = MakeInfoPlanes<BlockInfo>(s, PlaneRecords(s, records, 0), PlaneRecords(s, records, 1),
                                             PlaneRecords(s, records, 2));
    return DecodeBaseSectionsT(g, kBlockFlags, s->frameType, data, available, buffers);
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
    // Fronts count macroblock columns, fractions included. With R = 45, fronts of 10.5 and 8 give
    // f = 472 and count = 472 - 360 = 112: entries 0 to 359 become 1, entries 360 to 471 become 3
    // and the rest stay 0.
    int f = static_cast<int>(R * s->refreshFronts[0]);
    if (f > n) f = n;
    if (f < 0) f = 0;
    int count = f - static_cast<int>(R * s->refreshFronts[1]);
    if (count < 0) count = 0;
    if (count > f) count = f;
    s->refreshCount = static_cast<uint16_t>(count);
    // A front that has reached the end is stored as 0, which ReadRefreshHeader turns back into n.
    s->refreshEnd = static_cast<uint16_t>(f == n ? 0 : f);
    for (int i = 0; i < f - count; ++i) s->refreshMap[i] = 1;
    for (int i = f - count; i < f; ++i) s->refreshMap[i] = 3;
    for (int k = 0; k < 3; ++k) {
        const double F = s->refreshFronts[k];
        const double fl = std::floor(F);
        // For a front of 10.5 and R = 45 the limits are 160, 176 and 22 * 16 = 352 samples.
        s->refreshLimits[k][0] = static_cast<int32_t>(fl) * 16;
        s->refreshLimits[k][1] = static_cast<int32_t>(std::ceil(F)) * 16;
        s->refreshLimits[k][2] = static_cast<int32_t>(std::floor((F - fl) * R)) * 16;
    }
}

int32_t WriteRefreshHeader(CSlice* s, uint8_t* output) {
    if (s->frameType != kFrameR) return 0;
    // Six bytes in all, four of them the payload recorded as the section size. An end of 472 and a
    // count of 112 are written as D8 01 70 00.
    WriteLe16(output, 0x8002);
    WriteLe16(output + 2, s->refreshEnd);
    WriteLe16(output + 4, s->refreshCount);
    s->sectionSizes[kSectRecycle] = 4;
    return 6;
}

// A 0 is the normal result for a frame that is not an R frame, but a refusal for one that is. A
// refused section leaves the end, the count and the map as they were.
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
    // An end of n is refused because a full sweep is coded as 0, while a count of n is valid.
    if (e >= n || c > n || R == 0) return 0;
    const int previousEnd = s->refreshEnd;
    // State 1 begins when the end leaves 0, and state 2, a complete picture, is reached when it
    // comes back to 0. The previous end must therefore be read before it is overwritten below.
    if (s->refreshState == 0 && e != 0 && previousEnd == 0) s->refreshState = 1;
    else if (s->refreshState == 1 && e == 0) s->refreshState = 2;
    // One frame that refreshes every macroblock completes the picture at once.
    if (s->refreshState == 0 && c == n) s->refreshState = 2;
    s->refreshEnd = static_cast<uint16_t>(e);
    s->refreshCount = static_cast<uint16_t>(c);
    const int E = e == 0 ? n : e;
    s->refreshLimits[0][0] = (E / R) * 16;
    s->refreshLimits[0][1] = ((E + R - 1) / R) * 16;
    // The last row lies in 1 to R, so an end on a column boundary gives the full column height and
    // not 0. E = 472 with R = 45 gives 160, 176 and 352.
    s->refreshLimits[0][2] = ((E - 1) % R + 1) * 16;
    std::memset(s->refreshMap, 0, static_cast<size_t>(n));
    // A count larger than the end is accepted and cut here, so the map is never written before its
    // start.
    const int from = E - c < 0 ? 0 : E - c;
    for (int i = 0; i < from; ++i) s->refreshMap[i] = 1;
    for (int i = from; i < E; ++i) s->refreshMap[i] = 3;
    return used;
}

}  // namespace qvel3

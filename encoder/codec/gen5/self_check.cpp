/*
 * Replays what the encoder produced and reports where it disagrees with what the encoder holds.
 * The three checks are independent: one walks the motion field, one decodes the base part into
 * separate entries and compares them through CompareBlockInfo, one decodes an AC part against the
 * quantised coefficients. Base differences go to the log, the others to the console. CheckAcDecode
 * is not read-only: it overwrites the block class in the encoder's entries.
 */
#include "encoder/codec/gen5/self_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/codec/common/block_flag_coding.h"
#include "encoder/codec/gen5/ac_coding.h"
#include "encoder/codec/gen5/base_part.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/core/log.h"

namespace qvel5 {
namespace {

// Masks over BlockInfo flags. Bits outside them, such as 5 to 7, take no part in CompareBlockInfo.
constexpr uint32_t kActive = 1u << 0;
constexpr uint32_t kIntra = 1u << 1;
constexpr uint32_t kProgressive = 1u << 2;
constexpr uint32_t kRefreshBits = 3u << 3;
constexpr uint32_t kLevelBits = 15u << 8;

// Whole samples of a biased half-sample component, truncated toward zero.
int WholeSamples(int v) { return (v - kVectorBias) / 2; }

void Field(const char* format, int dec, int org) { LogPrint(5, AppTimeMs(), "QVEL", format, dec, org); }

// The first difference of a plane, field by field.
void ReportEntry(const CSlice* s, int plane, int index, const BlockInfo* dec, const BlockInfo* org, int cols,
                 int rows) {
    const BlockInfo& d = dec[index];
    const BlockInfo& o = org[index];
    LogPrint(5, AppTimeMs(), "QVEL", "Comp#%i err, bn#%i", plane, index);
    // XOR leaves just the bits in which the two entries differ, so each mask reports its own
    // field.
    if ((d.flags ^ o.flags) & kActive) Field("field Active   dec %d != org %d", d.flags & 1, o.flags & 1);
    if ((d.flags ^ o.flags) & kRefreshBits)
        Field("field Recycle  dec %d != org %d", BlockRefresh(d.flags), BlockRefresh(o.flags));
    // Two inactive entries have no further fields worth comparing; if either one is active, the
    // rest is still reported.
    if (!((d.flags | o.flags) & kActive)) return;
    if ((d.flags ^ o.flags) & kIntra) Field("field intra   dec %d != org %d", (d.flags >> 1) & 1, (o.flags >> 1) & 1);
    if ((d.flags ^ o.flags) & kProgressive)
        Field("field Progressive dec %d != org %d", (d.flags >> 2) & 1, (o.flags >> 2) & 1);
    if ((d.flags ^ o.flags) & kLevelBits)
        Field("field Quant   dec %d != org %d", BlockLevel(d.flags), BlockLevel(o.flags));
    // Position and prediction are logged for a DC difference alone.
    if (d.dc == o.dc) return;
    Field(plane == 2 ? "field QuantDC  dec %d != org %d " : "field QuantDC  dec %d != org %d", d.dc, o.dc);
    LogPrint(5, AppTimeMs(), "QVEL", "RI=%i : Intra=%i : Quant=%i : Quality = %i/%i", BlockRefresh(d.flags),
             (d.flags >> 1) & 1, BlockLevel(d.flags), s->quantLuma, s->quantChroma);
    const int x = index % cols, y = index / cols;
    LogPrint(5, AppTimeMs(), "QVEL", "Position xy = [%d:%d] of [%d:%d]", x, y, cols, rows);
    const bool intraFrame = s->frameType == qvcodec::kFrameI;
    // The same predictor runs over each array, so equal results show that the neighbours it used
    // led to the same value on both sides.
    const int pd = intraFrame ? qvcodec::PredictIntraDcT(dec, x, y, cols) : qvcodec::PredictDcT(dec, x, y, cols);
    const int po = intraFrame ? qvcodec::PredictIntraDcT(org, x, y, cols) : qvcodec::PredictDcT(org, x, y, cols);
    LogPrint(5, AppTimeMs(), "QVEL", "Prediction DC dec = %d  org %d", pd, po);
}

}  // namespace

// Walks the field column by column, top to bottom, and reads a block's vectors only at its first
// unvisited 8x8 cell. Horizontal displacement is printed but not tested.
int CheckMvBorderCross(const CSlice* s) {
    const int W = s->width, H = s->height;
    if (W < 8) return 0;
    const int cols = W / 8, rows = H / 8;
    std::vector<uint8_t> visited(static_cast<size_t>(cols) * rows, 0);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            if (visited[static_cast<size_t>(r) * cols + c]) continue;
            const MvRecord& m = s->motionField[static_cast<ptrdiff_t>(r) * cols + c];
            // Tested before the shift below, which would otherwise give a block size beyond 64.
            if (m.level > 3) {
                std::printf("MVCV: Bad vector size = %i\n", m.level);
                return 1;
            }
            const int size = 8 << m.level, span = size / 8;
            // Marks every cell the block covers, clipped to the field because a large block may
            // reach past its right or bottom edge. Level 2 is a 32-sample block and marks up to 4
            // by 4 cells.
            for (int dr = 0; dr < span && r + dr < rows; ++dr)
                for (int dc = 0; dc < span && c + dc < cols; ++dc) visited[static_cast<size_t>(r + dr) * cols + c + dc] = 1;
            // The lower limit counts at most 16 lines of a block. With H = 1088 a 32-sample block
            // may start anywhere from -30 to 1088 - 16 + 30 = 1102, an 8-sample block down to
            // 1110.
            const int x = 8 * c, y = 8 * r, band = std::min(size, 16);
            const int dx1 = WholeSamples(m.x0), dy1 = WholeSamples(m.y0);
            const int dx2 = WholeSamples(m.x1), dy2 = WholeSamples(m.y1);
            auto outside = [&](int dy) { return y + dy < -30 || y + dy > H - band + 30; };
            // The result is held until the second vector has been tested, so a block with both
            // vectors outside prints both lines.
            const bool main = outside(dy1);
            if (main)
                std::printf("MVCV: BorderCross MAIN fr[%ix%i] %i-block[%i:%i]=xy[%i:%i] + vec[%i:%i] -> xy[%i:%i] | "
                            "crossH=0..%i allowed %+i/H%+i\n",
                            W, H, size, c, r, x, y, dx1, dy1, x + dx1, y + dy1, H, -30, 30 - band);
            if (outside(dy2)) {
                std::printf("MVCV: BorderCross SECs  fr[%ix%i] %i-block[%i:%i]=xy[%i:%i] + vec[%i:%i] -> xy[%i:%i] | "
                            "crossH=0..%i allowed %+i/H%+i\n",
                            W, H, size, c, r, x, y, dx2, dy2, x + dx2, y + dy2, H, -30, 30 - band);
                return 1;
            }
            if (main) return 1;
        }
    return 0;
}

int CheckBaseDecode(CSlice* s, const uint8_t* basePart, BlockInfo* const* decoded, BlockInfo* const* encoder) {
    if (s->scanExtent == 0) return 0;
    // The entries are initialised before DecodeBaseSections fills them, so nothing from an earlier
    // check takes part in the comparison.
    InitBlockInfo(s, decoded);
    if (DecodeBaseSections(s, basePart, s->baseSize, decoded) == 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Base decompress err");
        return 1;
    }
    int total = 0;
    for (int p = 0; p < 3; ++p) {
        const int cols = (p == 0 ? s->width : s->chromaWidth) / 8;
        const int rows = (p == 0 ? s->height : s->chromaHeight) / 8;
        // Restarts for each plane, while total runs on: the total logged after a chroma plane
        // includes the planes before it.
        int first = -1;
        for (int i = 0; i < cols * rows; ++i) {
            if (CompareBlockInfo(decoded[p][i], encoder[p][i])) continue;
            ++total;
            if (first < 0) {
                first = i;
                ReportEntry(s, p, i, decoded[p], encoder[p], cols, rows);
            }
        }
        if (first >= 0)
            LogPrint(5, AppTimeMs(), "QVEL", "Total err %i FrameType = %c", total, CodecFrameTypeLetter(s));
    }
    return total;
}

int CheckAcDecode(CSlice* s, int component, BlockInfo* encoderInfo, const int16_t* quantised, const int16_t* modeMap,
                  int extent, bool verbose) {
    qvcodec::ArithCoder decoder;
    // When the section does not open, the decoder is set up over no bytes and the walk goes on,
    // leaving the comparison to count the blocks that then differ.
    if (OpenContextSection(s->acParts[component], s->acSizes[component], &decoder) == 0)
        qvcodec::ArithDecoderInit(&decoder, nullptr, 0, true);
    int errors = 0;
    bool printed = false;
    WalkAcBlocks(s, component, 0, s->height / 16, [&](int index, bool) {
        BlockInfo& b = encoderInfo[index];
        // Inactive blocks take nothing from the decoder, which keeps it in step with the blocks
        // that were coded.
        if (!(b.flags & kActive)) return true;
        int16_t block[64] = {};
        // The DC is not in the AC part, so it comes from the encoder's entry; the comparison below
        // therefore also checks that entry against the first quantised coefficient.
        block[0] = b.dc;
        // Has to be read before WithClass replaces it two steps further on.
        const int encoderClass = BlockClass(b.flags);
        // An extent below 2 leaves no AC coefficients to read: the block keeps its DC alone and
        // gets class 1.
        const int cls = extent >= 2 ? DecodeAcBlock(BlockLevel(b.flags), extent, block, &decoder, modeMap) : 1;
        b.flags = WithClass(b.flags, cls);
        const int16_t* org = quantised + 64 * static_cast<ptrdiff_t>(index);
        const bool differ = std::memcmp(block, org, sizeof block) != 0;
        // In luma a decoded class below the encoder's counts as an error even when all 64
        // coefficients match; in chroma the coefficients alone decide.
        if (!differ && (component != 0 || cls >= encoderClass)) return true;
        ++errors;
        if (component != 0 || !verbose || printed) return true;
        printed = true;
        std::printf("ORG Bsize %u NEW %i luma_len %i QuantDC %i\n", static_cast<unsigned>(encoderClass), cls, extent,
                    b.dc);
        if (differ) {
            std::printf("Org Coeffs\n");
            PrintBlock(org);
            std::printf("New Coeffs\n");
            PrintBlock(block);
            std::printf("ZERO MAP\n");
            PrintMaskBlock(reinterpret_cast<const uint16_t*>(modeMap));
        }
        return true;
    });
    return errors;
}

// The DC and the remaining flags of two inactive entries may differ freely, since neither is
// looked at once both are known to be inactive.
bool CompareBlockInfo(const BlockInfo& a, const BlockInfo& b) {
    if ((a.flags ^ b.flags) & (kActive | kRefreshBits)) return false;
    if (!(a.flags & kActive)) return true;
    if ((a.flags ^ b.flags) & (kIntra | kProgressive | kLevelBits)) return false;
    return a.dc == b.dc;
}

void PrintBlock(const int16_t* block) {
    for (int r = 0; r < 8; ++r) {
        std::printf("[%2i] :", r);
        for (int c = 0; c < 8; ++c) std::printf(" %5i", block[8 * r + c]);
        std::printf("\n");
    }
}

// The unsigned type matters: a word of 65535 prints as 65535 here, where PrintBlock would show -1.
void PrintMaskBlock(const uint16_t* block) {
    for (int r = 0; r < 8; ++r) {
        std::printf("[%2i] :", r);
        for (int c = 0; c < 8; ++c) std::printf(" %5i", block[8 * r + c]);
        std::printf("\n");
    }
}

}  // namespace qvel5

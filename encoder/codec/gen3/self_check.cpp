/*
 * Runs the decoder over sections the encoder has produced and counts the blocks that come back
 * different. One check covers the per-block records and DC values, the other the AC levels of one
 * component. The AC check takes its active flags and DC values from the records passed in, not
 * from the stream, so it tests the AC section alone. Both count every mismatch they meet but give
 * details only for the first, to keep the output short enough to read.
 */
#include "encoder/codec/gen3/self_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/gen3/ac_coding.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/section.h"
#include "encoder/core/log.h"

namespace qvel3 {

using qvcodec::kFrameI;

namespace {

void Field(const char* format, int dec, int org) { LogPrint(5, AppTimeMs(), "QVEL", format, dec, org); }

}  // namespace

// Decodes all three planes in one call, then compares them plane by plane. A decoding failure
// returns 1, the same value as one differing block, so only the log tells the two apart.
int VerifyBlockInfo(CSlice* s, const uint8_t* data, int32_t available, BlockInfo* decoded, const BlockInfo* encoder) {
    if (s->coeffExtent == 0) return 0;
    if (DecodeBlockInfoAndDc(s, data, available, decoded) == 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Base decompress err");
        return 1;
    }
    const BlockPlanes g = SliceBlockPlanes(s);
    const bool intraFrame = s->frameType == kFrameI;
    int total = 0;
    for (int c = 0; c < 3; ++c) {
        const BlockInfo* dec = PlaneRecords(s, decoded, c);
        const BlockInfo* org = PlaneRecords(s, encoder, c);
        const int cols = g.cols[c], rows = g.rows[c];
        int errors = 0;
        for (int i = 0; i < cols * rows; ++i) {
            const BlockInfo& d = dec[i];
            const BlockInfo& o = org[i];
            if (BlockInfoEqual(d, o) & 1) continue;
            // The post-increment lets only the first mismatch of each component into the detailed
            // report; later ones just raise the count.
            if (errors++ == 0) {
                LogPrint(5, AppTimeMs(), "QVEL", "Comp#%i err, bn#%i", c, i);
                if ((d.flags ^ o.flags) & kBlockActive) Field("field Active   dec %d != org %d", d.flags & 1, o.flags & 1);
                if (BlockRecycle(d.flags) != BlockRecycle(o.flags))
                    Field("field Recycle  dec %d != org %d", BlockRecycle(d.flags), BlockRecycle(o.flags));
                if ((d.flags ^ o.flags) & kBlockChroma)
                    Field("field Chroma   dec %d != org %d", (d.flags >> 3) & 1, (o.flags >> 3) & 1);
                // The remaining fields are compared when at least one side is active. If neither
                // is, only the Recycle and Chroma differences above are reported.
                if ((d.flags | o.flags) & kBlockActive) {
                    if ((d.flags ^ o.flags) & kBlockIntra)
                        Field("field intra   dec %d != org %d", (d.flags >> 1) & 1, (o.flags >> 1) & 1);
                    if ((d.flags ^ o.flags) & kBlockProgressive)
                        Field("field Progressive dec %d != org %d", (d.flags >> 2) & 1, (o.flags >> 2) & 1);
                    if (BlockLevel(d.flags) != BlockLevel(o.flags))
                        Field("field Quant   dec %d != org %d", BlockLevel(d.flags), BlockLevel(o.flags));
                    if (d.storedDc != o.storedDc) {
                        Field("field stored_dc  dec %d != org %d", d.storedDc, o.storedDc);
                        LogPrint(5, AppTimeMs(), "QVEL", "RI=%i : Intra=%i : Quant=%i : Quality = %i/%i",
                                 BlockRecycle(d.flags), (d.flags >> 1) & 1, BlockLevel(d.flags), s->roundQuants[0],
                                 s->roundQuants[1]);
                        // Records lie in raster order: with 5 columns, i = 13 gives x = 3, y = 2.
                        const int x = i % cols, y = i / cols;
                        LogPrint(5, AppTimeMs(), "QVEL", "Position xy = [%d:%d] of [%d:%d]", x, y, cols, rows);
                        // Each prediction is formed from its own side's records, so the log shows
                        // whether both sides started from the same predicted DC.
                        const int pd = intraFrame ? PredictIntraDc(dec, x, y, cols) : PredictDc(dec, x, y, cols);
                        const int po = intraFrame ? PredictIntraDc(org, x, y, cols) : PredictDc(org, x, y, cols);
                        LogPrint(5, AppTimeMs(), "QVEL", "Prediction DC dec = %d  org %d", pd, po);
                    }
                }
            }
        }
        total += errors;
        // The count printed is the running total, not this component's own: 2 errors in component
        // 0 and 3 in component 1 print 2, then 5.
        if (errors)
            LogPrint(5, AppTimeMs(), "QVEL", "Total err %i FrameType = %c", total, CodecFrameTypeLetter(s));
    }
    return total;
}

int VerifyAcCoefficients(CSlice* s, int component, const BlockInfo* records, const int16_t* coefficients,
                         const int16_t* mask, int extent, bool print) {
    const uint8_t* section = AcSection(s, component);
    const uint16_t h = SectionHeaderAt(section);
    qvcodec::ArithCoder decoder;
    // The low 15 bits of the header count 16-bit words after the 2-byte header, so a count of 5
    // means 10 bytes of payload. A section not marked as stored gets a decoder with no input.
    if (h & kSectionStored) qvcodec::ArithDecoderInit(&decoder, section + 2, 2 * (h & 0x7FFF), true);
    else qvcodec::ArithDecoderInit(&decoder, nullptr, 0, true);
    const BlockPlanes g = SliceBlockPlanes(s);
    const BlockInfo* rec = PlaneRecords(s, records, component);
    const int w = g.cols[component];
    int errors = 0;
    bool printed = false;
    // All calls share one decoder, whose position moves on with each block, so blocks must be
    // visited in coding order and inactive ones must leave the decoder untouched.
    auto one = [&](int x, int y) {
        const BlockInfo& b = rec[y * w + x];
        if (!(b.flags & kBlockActive)) return;
        int16_t block[64] = {};
        const int dc = b.storedDc;
        // The DC is put into sign-magnitude form to match the encoder's levels: -5 becomes 0x8005,
        // 5 stays 5.
        block[0] = static_cast<int16_t>(dc < 0 ? (0x8000 | -dc) : dc);
        int cls = 1;
        if (extent >= 2) cls = DecodeAcBlock(std::abs(dc), extent, block, &decoder, mask);
        const int16_t* org = coefficients + 64 * (y * w + x);
        const bool differ = std::memcmp(block, org, sizeof block) != 0;
        // Equal levels are not enough: a decoded class below the extent recorded in the block's
        // flags also counts as a mismatch.
        if (!differ && cls >= BlockExtent(b.flags)) return;
        ++errors;
        if (component != 0 || !print || printed) return;
        printed = true;
        std::printf("ORG Bsize %i NEW %i luma_len %i QuantDC %i\n", BlockExtent(b.flags), cls, extent, dc);
        if (differ) {
            std::printf("Org Coeffs\n");
            PrintCoeffBlock(org);
            std::printf("\nNew Coeffs\n");
            PrintCoeffBlock(block);
            std::printf("\nZERO MAP\n");
            PrintCoeffBlock(mask);
        }
    };
    if (component == 0) {
        // Luma is walked in pairs of block rows, top then bottom in each column: (0,0), (0,1),
        // (1,0), (1,1) as x,y. Chroma goes in plain raster order.
        for (int r = 0; r + 1 < g.rows[0]; r += 2)
            for (int x = 0; x < w; ++x) {
                one(x, r);
                one(x, r + 1);
            }
    } else {
        for (int y = 0; y < g.rows[component]; ++y)
            for (int x = 0; x < w; ++x) one(x, y);
    }
    return errors;
}

uint32_t LogBufferChecksum(const char* label, const uint8_t* data, int32_t size) {
    uint32_t k = 0;
    for (int32_t i = 0; i < size; ++i) {
        k += data[i];
        // Rotates the 24-bit value left by one, which makes the result depend on byte order: bytes
        // 1, 2 give 8, while 2, 1 give 10. A carry out of the addition is dropped by the mask.
        k = (2 * k + ((k >> 23) & 1)) & 0xFFFFFF;
    }
    LogPrint(2, AppTimeMs(), "QVEL", "%s CRC=%d Size=%d", label, static_cast<int>(k), size);
    return k;
}

void PrintCoeffBlock(const int16_t* block) {
    for (int r = 0; r < 8; ++r) {
        std::printf("[%2i] :", r);
        // Prints the raw 16-bit pattern, so a sign-magnitude -5 shows as 8005.
        for (int c = 0; c < 8; ++c) std::printf(" %4hX", static_cast<unsigned short>(block[8 * r + c]));
        std::printf("\n");
    }
}

}  // namespace qvel3

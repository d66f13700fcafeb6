/*
 * Sends random block information through EncodeBaseSections and back through DecodeBaseSections,
 * then checks the blocks after the round trip, digests of the bytes, section sizes, and the
 * refusal of damaged input with a named log line. Fill writes the slice's blockInfo, the encoder
 * turns it into basePart, baseSize and two arrays of section sizes, and the decoder writes into
 * separate copies. Encoding has to come first, because the decoder is given the bytes and size
 * which that call leaves in the slice.
 */
#include "encoder/codec/gen5/base_part.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/quantise.h"
#include "residual_slice.h"
#include "tests/support/log_capture.h"

using namespace qvel5;

namespace {

class Gen5BasePart : public gen5_test::ResidualSlice {
protected:
    // Random block information the quantiser could leave.
    void Fill(CSlice* s, std::mt19937& rng, int type, int presentOdds) {
        // The number and order of the draws below are part of the pinned results: BytesStayPinned
        // hashes what this data encodes to, so one more rng call here changes its digests.
        s->frameType = type;
        for (int p = 0; p < 3; ++p) {
            const int n = (p == 0 ? s->width * s->height : s->chromaWidth * s->chromaHeight) / 64;
            for (int k = 0; k < n; ++k) {
                BlockInfo& b = s->blockInfo[p][k];
                const bool active = type == qvcodec::kFrameI || static_cast<int>(rng() % 4) < presentOdds;
                b.flags = active ? kBlockActive : 0;
                if (type == qvcodec::kFrameI || (active && rng() % 3 == 0)) b.flags |= kBlockIntra;
                b.flags |= kBlockProgressive;
                // DC runs from -10000 (draw 0) to 10000 (draw 20000). The inner cast comes before
                // the subtraction, which would otherwise wrap round as unsigned.
                b.dc = active ? static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000) : 0;
            }
        }
        // Level, progressive bits and refresh state are per 16x16 block.
        const int lw = s->width / 8;
        for (int r = 0; r < s->height / 16; ++r)
            for (int m = 0; m < s->width / 16; ++m) {
                const int level = rng() % 16;
                // One progressive bit for each 8x16 pair: the upper and lower block of a column
                // always agree, while the left and right columns may differ.
                const uint32_t left = rng() % 2 ? kBlockProgressive : 0, right = rng() % 2 ? kBlockProgressive : 0;
                for (int k = 0; k < 4; ++k) {
                    // k walks the four 8x8 blocks as top left, top right, bottom left, bottom
                    // right. With a width of 96, lw is 12, so r = 1, m = 2, k = 3 gives block 3 *
                    // 12 + 5 = 41.
                    BlockInfo& b = s->blockInfo[0][(2 * r + k / 2) * lw + 2 * m + k % 2];
                    b.flags = WithLevel((b.flags & ~kBlockProgressive) | (k % 2 ? right : left), level);
                }
            }
        // Chroma takes its level from the luma blocks, so this has to run after the loop that sets
        // them.
        for (int p = 1; p < 3; ++p) {
            const int n = s->chromaWidth * s->chromaHeight / 64, cw = s->chromaWidth / 8;
            for (int k = 0; k < n; ++k) {
                const int x = k % cw, y = k / cw;
                // Finds the 16x16 block a chroma block lies in: only 4:4:4 has two chroma blocks
                // across it, and only 4:2:0 has a single one down. In 4:2:2 at width 96, cw is 6,
                // so k = 20 is x = 2, y = 3, hence m = 2, r = 1 and luma block 28.
                const int m = s->chromaFormat == 2 ? x / 2 : x;
                const int r = s->chromaFormat == 0 ? y : y / 2;
                s->blockInfo[p][k].flags = WithLevel(s->blockInfo[p][k].flags, BlockLevel(s->blockInfo[0][2 * r * lw + 2 * m].flags));
            }
        }
    }
    static std::vector<BlockInfo> Copy(CSlice* s, int p) {
        const int n = (p == 0 ? s->width * s->height : s->chromaWidth * s->chromaHeight) / 64;
        return std::vector<BlockInfo>(s->blockInfo[p], s->blockInfo[p] + n);
    }
};

}  // namespace

TEST_F(Gen5BasePart, RoundTripsInEveryChromaFormat) {
    std::mt19937 rng(21);
    for (int chroma = 0; chroma < 3; ++chroma)
        for (int type : {qvcodec::kFrameI, qvcodec::kFrameP, qvcodec::kFrameR}) {
            CSlice* s = Slice(96, 48, chroma);
            Fill(s, rng, type, 2);
            ASSERT_EQ(EncodeBaseSections(s, s->blockInfo), 0);
            std::vector<BlockInfo> want[3] = {Copy(s, 0), Copy(s, 1), Copy(s, 2)};
            std::vector<BlockInfo> got[3] = {want[0], want[1], want[2]};
            // Values the encoder's blocks are unlikely to hold, so that a field the decoder fails
            // to write shows up as a difference.
            for (auto& v : got)
                for (auto& b : v) b = BlockInfo{0xFFFF, 77, 0};
            BlockInfo* planes[3] = {got[0].data(), got[1].data(), got[2].data()};
            // Success returns the number of bytes read, which has to be the whole base part.
            ASSERT_EQ(DecodeBaseSections(s, s->basePart, s->baseSize, planes), s->baseSize) << chroma << type;
            for (int p = 0; p < 3; ++p)
                for (size_t k = 0; k < want[p].size(); ++k) {
                    const BlockInfo& w = want[p][k];
                    const BlockInfo& g = got[p][k];
                    ASSERT_EQ(g.flags & kBlockActive, w.flags & kBlockActive) << chroma << type << p << k;
                    // For an inactive block only the active flag has to survive; its other flags
                    // and its DC are not compared.
                    if (!(w.flags & kBlockActive)) continue;
                    // Chroma blocks are expected back with the progressive bit set, whatever the
                    // encoder's copy holds.
                    EXPECT_EQ(g.flags & 0xF07, (w.flags & 0xF07) | (p ? kBlockProgressive : 0)) << p << " " << k;
                    EXPECT_EQ(g.dc, w.dc) << "dc " << chroma << type << p << " " << k;
                }
            // I frames carry level, DC and field only.
            EXPECT_EQ(s->baseSectionSizes[type == qvcodec::kFrameI ? 2 : 4] > 0, true);
            if (type == qvcodec::kFrameI) {
                EXPECT_EQ(s->baseSectionSizes[3], 0) << "three sections";
            }
        }
}

// The sections' bytes are fixed for outside decoders: these were taken from
// the coder before its decisions went straight into it, so any change in a
// decision, its context or the order shows here even where a round trip
// would still pass.
TEST_F(Gen5BasePart, BytesStayPinned) {
    struct Case {
        int chroma, type;
        uint64_t digest;
    };
    const Case cases[] = {
        {0, qvcodec::kFrameI, 2511245612793197606ull},
        {0, qvcodec::kFrameP, 1970942404476799797ull},
        {0, qvcodec::kFrameR, 12109177918113862448ull},
        {1, qvcodec::kFrameI, 10530490003181796622ull},
        {1, qvcodec::kFrameP, 14346032619150802996ull},
        {1, qvcodec::kFrameR, 820017080591370476ull},
        {2, qvcodec::kFrameI, 4034571596078191214ull},
        {2, qvcodec::kFrameP, 13301386101120021021ull},
        {2, qvcodec::kFrameR, 1260084308872626576ull},
    };
    for (const Case& c : cases) {
        // A fresh generator for each case keeps its digest independent of the cases before it.
        std::mt19937 rng(static_cast<uint32_t>(100 + 3 * c.chroma + c.type));
        CSlice* s = Slice(400, 96, c.chroma);
        Fill(s, rng, c.type, 2);
        ASSERT_EQ(EncodeBaseSections(s, s->blockInfo), 0);
        uint64_t h = 1469598103934665603ull;
        // Xor, then multiply, in the manner of FNV-1a: the digest depends on the order of the
        // bytes as well as on their values.
        for (int32_t i = 0; i < s->baseSize; ++i) h = (h ^ s->basePart[i]) * 1099511628211ull;
        EXPECT_EQ(h, c.digest) << "chroma " << c.chroma << " type " << c.type << " size " << s->baseSize;
    }
}

TEST_F(Gen5BasePart, EmptyBlocksWriteNothingAndPresentBitsPackAcrossBytes) {
    std::mt19937 rng(4);
    CSlice* s = Slice(64, 32, 1);
    Fill(s, rng, qvcodec::kFrameP, 0);  // nothing present
    ASSERT_EQ(EncodeBaseSections(s, s->blockInfo), 0);
    // present: 8 bytes of zeros; intra, level, field: empty sections.
    EXPECT_EQ(s->sectionSizes[kSlotPresent], 8);
    EXPECT_EQ(s->sectionSizes[kSlotLevel], 0);
    EXPECT_EQ(s->sectionSizes[kSlotField], 0);

    // 4:4:4: twelve bits per 16x16 block, least significant first.
    s = Slice(32, 16, 2);
    Fill(s, rng, qvcodec::kFrameP, 4);
    ASSERT_EQ(EncodeBaseSections(s, s->blockInfo), 0);
    // Two 16x16 blocks of 12 bits fill three bytes, yet the section's size is 4. The bits start at
    // byte 3 of the base part.
    EXPECT_EQ(s->sectionSizes[kSlotPresent], 4) << "24 bits, stored";
    EXPECT_EQ(s->basePart[3], 0xFF);
    EXPECT_EQ(s->basePart[4], 0xFF);
    EXPECT_EQ(s->basePart[5], 0xFF);
}

TEST_F(Gen5BasePart, LargestPresentSectionFitsTheReader) {
    // 9216 16x16 blocks of 4:4:4 (4096 x 576): 13,824 bytes.
    CSlice* s = Slice(4096, 576, 2);
    std::mt19937 rng(8);
    s->frameType = qvcodec::kFrameP;
    for (int p = 0; p < 3; ++p) {
        const int n = (p == 0 ? s->width * s->height : s->chromaWidth * s->chromaHeight) / 64;
        for (int k = 0; k < n; ++k) s->blockInfo[p][k] = BlockInfo{static_cast<uint32_t>((rng() % 2) | kBlockProgressive), 0, 0};
    }
    ASSERT_EQ(EncodeBaseSections(s, s->blockInfo), 0);
    // 9216 blocks of 12 bits are 110,592 bits, or 13,824 bytes.
    EXPECT_EQ(s->sectionSizes[kSlotPresent], 13824);
    std::vector<BlockInfo> planes[3] = {Copy(s, 0), Copy(s, 1), Copy(s, 2)};
    BlockInfo* out[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    EXPECT_EQ(DecodeBaseSections(s, s->basePart, s->baseSize, out), s->baseSize);
}

TEST_F(Gen5BasePart, BrokenSectionsAreNamed) {
    std::mt19937 rng(5);
    CSlice* s = Slice(64, 32, 0);
    Fill(s, rng, qvcodec::kFrameP, 3);
    ASSERT_EQ(EncodeBaseSections(s, s->blockInfo), 0);
    std::vector<uint8_t> part(s->basePart, s->basePart + s->baseSize);
    std::vector<BlockInfo> planes[3] = {Copy(s, 0), Copy(s, 1), Copy(s, 2)};
    BlockInfo* out[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    {
        LogCapture log;
        std::vector<uint8_t> bad = part;
        bad[2] = 0x7F;  // a present section claiming more than its reader holds
        // A refused part returns 0, where a good one returns its size.
        EXPECT_EQ(DecodeBaseSections(s, bad.data(), static_cast<int32_t>(bad.size()), out), 0);
        EXPECT_TRUE(log.Contains("Sect::Present error Size")) << (log.Lines().empty() ? "" : log.Lines()[0]);
    }
    {
        // The DC section cut to its first bytes: its decoder runs dry.
        LogCapture log;
        // In a P frame the DC section is the fourth, so the three sizes before it add up to its
        // offset. These sizes span whole sections as they lie in the part.
        const int dcAt = s->baseSectionSizes[0] + s->baseSectionSizes[1] + s->baseSectionSizes[2];
        std::vector<uint8_t> cut(part.begin(), part.begin() + dcAt);
        cut.insert(cut.end(), {0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00});
        // The sections after DC are put back unchanged, so only the DC section is damaged.
        cut.insert(cut.end(), part.begin() + dcAt + s->baseSectionSizes[3], part.end());
        EXPECT_EQ(DecodeBaseSections(s, cut.data(), static_cast<int32_t>(cut.size()), out), 0);
        EXPECT_TRUE(log.Contains("Sect::DC Underflow"));
    }
}

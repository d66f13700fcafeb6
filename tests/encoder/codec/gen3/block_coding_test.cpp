#include "encoder/codec/gen3/block_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/codec/common/block_flag_coding.h"
#include "encoder/codec/gen3/frame_format.h"
#include "tests/encoder/codec/gen3/open_slice.h"

using namespace qvel3;
using qvel3test::OpenSlice;

TEST(DcPrediction, IntraAndInterNeighbours) {
    BlockInfo rec[4 * 8] = {};
    // Intra: the first block predicts 0; a first-row block with left DC 13
    // gives s = 52 and the prediction 12.
    EXPECT_EQ(PredictIntraDc(rec, 0, 0, 8), 0);
    rec[0].storedDc = 13;
    EXPECT_EQ(PredictIntraDc(rec, 1, 0, 8), 12);
    rec[0].storedDc = -13;
    EXPECT_EQ(PredictIntraDc(rec, 1, 0, 8), -12) << "rounded toward zero";

    // Inter: the left candidate 5 blocks away, the upper one adjacent: the
    // upper DC weighs three times.
    std::memset(rec, 0, sizeof rec);
    rec[1 * 8 + 0] = {kBlockActive, 40, 0};   // row 1, column 0: 5 to the left of (5, 1)
    rec[0 * 8 + 5] = {kBlockActive, 100, 0};  // directly above (5, 1)
    rec[1 * 8 + 5] = {kBlockActive, 0, 0};
    EXPECT_EQ(PredictDc(rec, 5, 1, 8), ((40 + 300) >> 2) & ~3);
    // A neighbour of the other kind (intra) does not count.
    rec[0 * 8 + 5].flags |= kBlockIntra;
    EXPECT_EQ(PredictDc(rec, 5, 1, 8), ((2 * (40 + 40)) >> 2) & ~3);
}

// The part's bytes are fixed for outside decoders: these were taken from
// the coder before the DC and intra decisions went straight into it, so a
// change in any decision, context or order shows even where a round trip
// would still pass.
TEST(BlockInfoAndDc, BytesStayPinned) {
    struct Case {
        int chroma, type;
        uint64_t digest;
    };
    const Case cases[] = {{0, kFrameI, 6894582656165922070ull},
                          {0, kFrameP, 3547212426427696809ull},
                          {1, kFrameI, 5200360101047711942ull},
                          {1, kFrameP, 8730313919917268121ull},
                          {2, kFrameP, 1578196880803352698ull}};
    for (const Case& c : cases) {
        OpenSlice s(320, 64, c.chroma);
        ASSERT_TRUE(s.ok);
        s->frameType = c.type;
        std::mt19937 rng(static_cast<uint32_t>(7 + 2 * c.chroma + c.type));
        const BlockPlanes g = SliceBlockPlanes(s.get());
        for (int p = 0; p < 3; ++p) {
            BlockInfo* rec = PlaneRecords(s.get(), s->encBlockInfo, p);
            for (int k = 0; k < g.cols[p] * g.rows[p]; ++k) {
                const bool active = c.type == kFrameI || rng() % 4 != 0;
                uint32_t f = (active ? kBlockActive : 0) | (rng() % 2 ? kBlockProgressive : 0);
                if (c.type == kFrameI || rng() % 3 == 0) f |= kBlockIntra;
                f |= (rng() % 16) << kBlockQuantShift;
                // Mostly small DCs near their neighbours, some far off.
                const int dc =
                    rng() % 8 == 0 ? static_cast<int>(rng() % 16001) - 8000 : static_cast<int>(rng() % 61) - 30;
                rec[k] = BlockInfo{f, static_cast<int16_t>(active ? dc : 0), 0};
            }
        }
        std::vector<uint8_t> out(300000);
        ASSERT_EQ(EncodeBlockInfoAndDc(s.get(), out.data()), 0);
        uint64_t h = 1469598103934665603ull;
        for (int32_t i = 0; i < s->dcPartSize; ++i) h = (h ^ out[i]) * 1099511628211ull;
        EXPECT_EQ(h, c.digest) << "chroma " << c.chroma << " type " << c.type << " size " << s->dcPartSize;
    }
}

// The inter DC walk keeps each block's nearest coded neighbours as it
// passes them; searching for them at every block, as the decoder does,
// gives the same bytes: coded blocks sparse or dense, of both kinds (so
// that searches run long and pass over the other kind), in every chroma
// format, in a slice one 16x16 block wide and in rows of several stretches
// the walk gathers at once, with DCs near their predictions and spread to
// the largest magnitude (coded against no prediction, the longest
// prefixes).
namespace {

// Two ways of coding one section must give the same bytes.
template <class First, class Second>
void ExpectSameSection(First first, Second second, const std::string& what) {
    std::vector<uint8_t> x(65536), y(65536);
    qvcodec::ArithSymbol xQueue[256 + 32], yQueue[256 + 32];
    qvcodec::ArithCoder a, b;
    qvcodec::CodedSectionInit(&a, x.data(), 65536, xQueue, 256);
    qvcodec::CodedSectionInit(&b, y.data(), 65536, yQueue, 256);
    first(&a);
    second(&b);
    const int32_t n = qvcodec::CodedSectionFinish(&a);
    ASSERT_EQ(qvcodec::CodedSectionFinish(&b), n) << what;
    EXPECT_EQ(std::memcmp(x.data(), y.data(), static_cast<size_t>(n)), 0) << what;
}

}  // namespace

TEST(DcSection, KeptNeighboursCodeAsSearchedOnes) {
    struct Case {
        int width, height, chroma;
    };
    // The walk gathers the coded blocks of 32 luma columns (64 chroma
    // columns) at a time: rows of whole and partial stretches.
    const Case cases[] = {{320, 64, 0}, {320, 64, 1}, {208, 48, 2}, {16, 64, 1}, {512, 32, 2}, {1088, 32, 1}};
    for (const Case& c : cases)
        for (int activePercent : {20, 80})
            for (int largest : {200, 8191}) {
                OpenSlice s(c.width, c.height, c.chroma);
                ASSERT_TRUE(s.ok);
                std::mt19937 rng(static_cast<uint32_t>(c.width + c.chroma + activePercent + largest));
                const BlockPlanes g = SliceBlockPlanes(s.get());
                for (int p = 0; p < 3; ++p) {
                    BlockInfo* rec = PlaneRecords(s.get(), s->encBlockInfo, p);
                    for (int k = 0; k < g.cols[p] * g.rows[p]; ++k) {
                        const bool active = static_cast<int>(rng() % 100) < activePercent;
                        const uint32_t f = (active ? kBlockActive : 0) | (rng() % 2 ? kBlockIntra : 0);
                        int dc = static_cast<int>(rng() % (2 * largest + 1)) - largest;
                        if (largest > 200 && rng() % 6 == 0) dc = rng() % 2 ? largest : -largest;
                        rec[k] = BlockInfo{f, static_cast<int16_t>(active ? dc : 0), 0};
                    }
                }
                BlockInfo* base = s->encBlockInfo;
                const auto planes = qvcodec::MakeInfoPlanes<const BlockInfo>(s.get(), PlaneRecords(s.get(), base, 0),
                                                                             PlaneRecords(s.get(), base, 1),
                                                                             PlaneRecords(s.get(), base, 2));
                ExpectSameSection([&](qvcodec::ArithCoder* a) { qvcodec::EncodeInterDcsT(planes, a); },
                                  [&](qvcodec::ArithCoder* b) { qvcodec::EncodeSearchedInterDcsT(planes, b); },
                                  std::to_string(c.width) + "x" + std::to_string(c.height) + " chroma " +
                                      std::to_string(c.chroma) + " active " + std::to_string(activePercent) +
                                      " largest " + std::to_string(largest));
            }
}

// The intra DC walk keeps its neighbours' DCs as it passes them; each
// block predicted as the decoder predicts it and binarised on its own
// gives the same bytes: in every chroma format, in slices one and two
// 16x16 blocks wide, with rows of several stretches (the walk notes 64
// columns at a time: a whole number of them, and a part one), with DCs
// near their neighbours, far off (coded against no prediction) and at the
// largest magnitude, and with some blocks not coded (their DCs still
// predict).
TEST(DcSection, IntraWalkCodesAsBlockByBlock) {
    struct Case {
        int width, height, chroma;
    };
    const Case cases[] = {{320, 64, 0}, {320, 64, 1}, {208, 48, 2}, {16, 64, 1},
                          {16, 32, 2},  {32, 16, 0},  {1024, 16, 2}, {1088, 32, 1}};
    for (const Case& c : cases)
        for (int spread : {0, 1, 2}) {
            OpenSlice s(c.width, c.height, c.chroma);
            ASSERT_TRUE(s.ok);
            std::mt19937 rng(static_cast<uint32_t>(c.width + 3 * c.chroma + 11 * spread));
            const BlockPlanes g = SliceBlockPlanes(s.get());
            BlockInfo* base = s->encBlockInfo;
            for (int p = 0; p < 3; ++p) {
                BlockInfo* rec = PlaneRecords(s.get(), base, p);
                int dc = 0;
                for (int k = 0; k < g.cols[p] * g.rows[p]; ++k) {
                    uint32_t f = kBlockActive | kBlockIntra;
                    if (spread == 2 && rng() % 5 == 0) f &= ~kBlockActive;
                    if (spread == 2 && rng() % 7 == 0) f &= ~kBlockIntra;
                    if (spread == 0) dc += static_cast<int>(rng() % 9) - 4;
                    else if (rng() % 6 == 0) dc = rng() % 2 ? 8191 : -8191;
                    else dc = static_cast<int>(rng() % 16383) - 8191;
                    dc = std::clamp(dc, -8191, 8191);
                    rec[k] = BlockInfo{f, static_cast<int16_t>(dc), 0};
                }
            }
            const auto planes = qvcodec::MakeInfoPlanes<const BlockInfo>(
                s.get(), PlaneRecords(s.get(), base, 0), PlaneRecords(s.get(), base, 1), PlaneRecords(s.get(), base, 2));
            std::vector<qvcodec::ArithSymbol> symbols(40 * 3 * 64 * 64);
            qvcodec::SymbolQueue q{symbols.data(), symbols.data(), 0};
            const auto binarise = [&](int p, int x, int y) {
                const BlockInfo& b = planes.plane[p][y * g.cols[p] + x];
                if (!(b.flags & kBlockActive)) return;
                const int pred = PredictIntraDc(planes.plane[p], x, y, g.cols[p]);
                qvcodec::BinarizePredictedValue(b.storedDc, pred, &q, (b.flags & kBlockIntra) ? 1 : 0);
            };
            for (int r = 0; r + 1 < g.rows[0]; r += 2)
                for (int x = 0; x < g.cols[0]; ++x) {
                    binarise(0, x, r);
                    binarise(0, x, r + 1);
                }
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < g.rows[p]; ++y)
                    for (int x = 0; x < g.cols[p]; ++x) binarise(p, x, y);
            ExpectSameSection([&](qvcodec::ArithCoder* a) { qvcodec::EncodeIntraDcsT(planes, a); },
                              [&](qvcodec::ArithCoder* b) { qvcodec::ArithEncodeSymbols(b, symbols.data(), q.Count()); },
                              std::to_string(c.width) + "x" + std::to_string(c.height) + " chroma " +
                                  std::to_string(c.chroma) + " spread " + std::to_string(spread));
        }
}

TEST(BlockFlags, InterMacroblockWithOnlyCbCoded) {
    OpenSlice s(16, 16);
    ASSERT_TRUE(s.ok);
    s->frameType = kFrameP;
    BlockInfo* rec = s->planeBlockInfo[0];
    for (int i = 0; i < 6; ++i) rec[i].flags = kBlockProgressive | (7u << kBlockQuantShift);
    s->planeBlockInfo[1][0].flags |= kBlockActive | kBlockIntra;  // Cb
    uint8_t so[64], ss[64], po[64], ps[64], io[64], is[64], co[64];
    SectionWriter quant, present, interlace;
    SectionWriterInit(&quant, so, 64, ss, 64);
    SectionWriterInit(&present, po, 64, ps, 64);
    SectionWriterInit(&interlace, io, 64, is, 64);
    qvcodec::ArithSymbol q[32];
    qvcodec::ArithCoder intra;
    CodedSectionInit(&intra, co, 64, q, 128);
    EncodeInterBlockFlags(s.get(), rec, &quant, &present, &interlace, &intra);
    EXPECT_EQ(present.bytePosition, 1);
    EXPECT_EQ(ps[0], 0x02);
    EXPECT_EQ(interlace.bytePosition + interlace.bitPosition, 0) << "no INTERLACE bits";
    EXPECT_EQ(quant.bitPosition, 4);
    EXPECT_EQ(ss[0] & 15, 7);
    // One intra decision, 1 on Cb's context at level 7.
    const int32_t n = qvcodec::CodedSectionFinish(&intra);
    qvcodec::ArithCoder d;
    qvcodec::ArithDecoderInit(&d, co + 2, n - 2, true);
    EXPECT_EQ(qvcodec::ArithDecodeBit(&d, 128 + 7), 1);
    qvcodec::ArithCoder one;
    uint8_t oo[64];
    qvcodec::ArithSymbol oq[4];
    CodedSectionInit(&one, oo, 64, oq, 128);
    qvcodec::ArithEncodeBit(&one, 1, 128 + 7);
    ASSERT_EQ(qvcodec::CodedSectionFinish(&one), n);
    EXPECT_EQ(std::memcmp(oo, co, static_cast<size_t>(n)), 0);
}

TEST(RefreshMap, CycleEndAndBrokenSections) {
    OpenSlice s(64, 32);  // 4 x 2 macroblocks
    ASSERT_TRUE(s.ok);
    s->refreshActive = 1;
    s->frameType = kFrameR;
    s->refreshFronts[0] = 4.0;  // the whole slice: the cycle completes
    s->refreshFronts[1] = 2.5;
    s->refreshFronts[2] = 1.0;
    SetupRefreshMap(s.get());
    EXPECT_EQ(s->refreshEnd, 0);
    EXPECT_EQ(s->refreshCount, 3);
    const uint8_t expect[8] = {1, 1, 1, 1, 1, 3, 3, 3};
    EXPECT_EQ(0, std::memcmp(s->refreshMap, expect, 8));
    EXPECT_EQ(s->refreshLimits[1][0], 32);
    EXPECT_EQ(s->refreshLimits[1][1], 48);
    EXPECT_EQ(s->refreshLimits[1][2], 16);
    uint8_t sect[6];
    ASSERT_EQ(WriteRefreshHeader(s.get(), sect), 6);
    EXPECT_EQ(SectionHeaderAt(sect), 0x8002);
    EXPECT_EQ(sect[2] | sect[3] << 8, 0);

    OpenSlice d(64, 32);
    d->frameType = kFrameR;
    EXPECT_EQ(ReadRefreshHeader(sect, 6, d.get()), 6);
    EXPECT_EQ(0, std::memcmp(d->refreshMap, expect, 8));
    const uint8_t beyond[6] = {0x02, 0x80, 8, 0, 1, 0};  // e = n
    EXPECT_EQ(ReadRefreshHeader(beyond, 6, d.get()), 0);
    const uint8_t third[8] = {0x03, 0x80, 2, 0, 1, 0, 5, 0};  // a third value that is not 0
    EXPECT_EQ(ReadRefreshHeader(third, 8, d.get()), 0);
    d->frameType = kFrameP;
    EXPECT_EQ(ReadRefreshHeader(sect, 6, d.get()), 0);
    EXPECT_EQ(d->refreshActive, 0);
}

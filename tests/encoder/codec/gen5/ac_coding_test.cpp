/*
 * Tests the coding of AC coefficients, first for single blocks and then for whole component
 * sections of a slice. A block is turned into a list of context and bit decisions, the symbol
 * writer codes these into bytes, and an arithmetic decoder opened on those bytes rebuilds the
 * block. Both sides need the same extent and the same map, whose entry for a scan position is -1
 * for an ordinary coefficient, 1 for one without a magnitude and 0 for one that is not coded. The
 * slice tests fill block infos and coefficients, encode a section and compare what the decoders
 * return.
 */
#include "encoder/codec/gen5/ac_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/codec/common/zigzag.h"
#include "encoder/codec/gen5/ac_kernels.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/sections.h"
#include "encoder/codec/gen5/quantise.h"
#include "residual_slice.h"

using namespace qvel5;
using qvcodec::MakeSymbol;

namespace {

// Blocks are stored in raster order while maps and extents count in zigzag positions, where
// position 0 is the DC.
int16_t* AtScan(int16_t* block, int p) { return &block[qvcodec::kInverseZigzag.v[p]]; }

std::vector<qvcodec::ArithSymbol> Decisions(int first, int extent, const int16_t* block, const int16_t* map) {
    // The binariser writes through the pointer and moves it on, so the list starts at the largest
    // size a block can need and is cut to the part written.
    std::vector<qvcodec::ArithSymbol> out(qvcodec::kAcBlockSymbolsMax);
    qvcodec::ArithSymbol* end = out.data();
    BinarizeAcBlock(first, extent, block, &end, map);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

// Decodes one block from its own decisions.
int DecodeBack(int first, int extent, const int16_t* block, const int16_t* map, int16_t* out) {
    std::vector<uint8_t> bytes(8192);
    std::vector<qvcodec::ArithSymbol> list = Decisions(first, extent, block, map);
    SymbolWriter w;
    SymbolWriterInit(&w, bytes.data(), 8192, list.data(), 1 << 20);
    // The decisions are already in the list, so moving the queue's end past them presents them as
    // queued and Finish codes the lot.
    w.queue.end = list.data() + list.size();
    const int32_t n = SymbolWriterFinish(&w);
    ArithCoder d;
    EXPECT_EQ(OpenContextSection(bytes.data(), n, &d), n);
    std::memset(out, 0, 128);
    return DecodeAcBlock(first, extent, out, &d, map);
}

}  // namespace

TEST(Gen5AcBlock, DecisionsOfSmallCases) {
    int16_t map[64], block[64] = {};
    std::fill(map, map + 64, -1);
    // Magnitude 2 at scan position 1: end 0, run stop, prefix 0, bit 0 = 0,
    // prefix 1, sign.
    *AtScan(block, 1) = 2;
    // Contexts are built from the position: with first 5, the end flag at position 1 uses 5 + 1 +
    // 128 = 134 and the run decision 2 * 1 + 1 = 3. Magnitude 2 is 2^1 plus a low bit of 0, so one
    // prefix 0 comes before the closing prefix 1. The next end flag belongs to position 2 and uses
    // context 135.
    const int first = 5;
    EXPECT_EQ(Decisions(first, 20, block, map),
              (std::vector<qvcodec::ArithSymbol>{MakeSymbol(first + 1 + 128, 0), MakeSymbol(2 * 1 + 1, 1),
                                                 MakeSymbol(12 + 256, 0), MakeSymbol(1000, 0),
                                                 MakeSymbol(12 + 256 + 1, 1), MakeSymbol(1023, 0),
                                                 MakeSymbol(first + 2 + 128, 1)}));
    // Map entry 1: no magnitude; a single coefficient at extent - 1 gets no
    // run terminator, and nothing follows it.
    std::memset(block, 0, sizeof block);
    map[3] = 1;
    *AtScan(block, 3) = -1;
    // Contexts 3 and 5 say that positions 1 and 2 are zero. Position 3 is extent - 1, so a
    // coefficient there is implied, and with map entry 1 its size is too, which leaves the sign
    // alone to code.
    EXPECT_EQ(Decisions(0, 4, block, map),
              (std::vector<qvcodec::ArithSymbol>{MakeSymbol(129, 0), MakeSymbol(3, 0), MakeSymbol(5, 0),
                                                 MakeSymbol(1023, 1)}));
    int16_t out[64];
    EXPECT_EQ(DecodeBack(0, 4, block, map, out), 4);
    EXPECT_EQ(*AtScan(out, 3), -1) << "map entry 1: magnitude 1 restored";
    // Prefix contexts of high positions wrap at 1024.
    std::fill(map, map + 64, -1);
    std::memset(block, 0, sizeof block);
    *AtScan(block, 63) = 0x7FFF;
    const auto d = Decisions(0, 64, block, map);
    bool wrapped = false;
    // 0x7FFF lies between 2^14 and 2^15, so it takes 14 prefix zeros and the closing 1 has prefix
    // index 14. Its context is 12 * 63 + 256 + 14 = 1026, which wraps to 2. A symbol carries its
    // context above the lowest bit, hence the shift.
    for (auto sym : d) wrapped |= (sym >> 1) == ((12 * 63 + 256 + 14) & 1023);
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(DecodeBack(0, 64, block, map, out), 8);
    EXPECT_EQ(*AtScan(out, 63), 0x7FFF);
}

TEST(Gen5AcBlock, RandomBlocksRoundTripWithTwosComplement) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 300; ++trial) {
        int16_t map[64], block[64] = {}, out[64];
        const int extent = 2 + rng() % 63;
        map[0] = -1;
        for (int p = 1; p < 64; ++p) map[p] = static_cast<int16_t>(rng() % 4 == 0 ? 0 : (rng() % 4 == 0 ? 1 : -1));
        int last = 0;
        for (int p = 1; p < extent; ++p) {
            // A value at map entry 0 would be lost, and entry 1 sends no magnitude, so the value
            // there has to be 1 or -1. The DC and positions past the extent stay zero because the
            // comparison covers the whole block.
            if (map[p] == 0 || rng() % 3) continue;
            const int m = map[p] == 1 ? 1 : 1 + rng() % (trial % 2 ? 32767 : 40);
            *AtScan(block, p) = static_cast<int16_t>(rng() % 2 ? -m : m);
            last = p;
        }
        const int cls = DecodeBack(trial % 16, extent, block, map, out);
        // The class follows from the last coded position: none gives 1, position 9 gives 9 + 1 =
        // 10 and class 4, and position 10 gives 11 and class 8.
        EXPECT_EQ(cls, last == 0 ? 1 : (last + 1 > 10 ? 8 : 4)) << trial;
        ASSERT_EQ(std::memcmp(block, out, sizeof block), 0) << trial;
    }
}

// The section's planned walk (what the encoder runs) gives every block the
// decisions of the plain one: random maps and extents, sparse and dense
// blocks, values whose low or high byte alone is set, and -32768.
TEST(Gen5AcBlock, PlannedWalkGivesThePlainWalksDecisions) {
    std::mt19937 rng(38);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t map[64], block[64];
        map[0] = -1;
        for (int p = 1; p < 64; ++p) map[p] = static_cast<int16_t>(rng() % 4 == 0 ? 0 : (rng() % 4 == 0 ? 1 : -1));
        const unsigned density = rng() % 8;
        for (int16_t& v : block) {
            const unsigned r = static_cast<unsigned>(rng());
            // 0x100 has a zero low byte and 1 a zero high byte, so a non-zero test that looks at
            // half of the value would miss one of them; -32768 has no positive counterpart in 16
            // bits.
            static const int16_t kOdd[4] = {0x100, -0x100, 1, -32768};
            // Values also land on the DC, on map entries of 0 and past the extent. Nothing is
            // decoded here, so that is allowed; both walks just have to treat them alike.
            v = r % 8 < density ? (r % 11 == 0 ? kOdd[(r >> 4) % 4] : static_cast<int16_t>(static_cast<int>(r >> 8) % 600 - 300))
                                : 0;
        }
        const int extent = 1 + static_cast<int>(rng() % 64);
        const int first = static_cast<int>(rng() % 16);
        std::vector<qvcodec::ArithSymbol> planned(qvcodec::kAcBlockSymbolsMax);
        qvcodec::ArithSymbol* end = planned.data();
        // The plan depends on the extent and map alone, so one can serve all blocks of a section.
        // The template, the plain C routine and the selected kernel each work out its non-zero
        // bits and have to agree.
        const qvcodec::AcScanPlan plan = qvcodec::PlanAcScan(extent, map);
        const uint64_t bits = qvcodec::ac_detail::PlannedNonZero<qvcodec::Gen5AcTraits>(plan, block);
        ASSERT_EQ(AcScanNonZero_c(plan.raster, plan.count, block), bits) << trial;
        ASSERT_EQ(Kernel(codec5::AcScanNonZero)(plan.raster, plan.count, block), bits) << trial;
        const int q = qvcodec::BinarizeAcBlockPlannedT<qvcodec::Gen5AcTraits>(first, plan, block, &end, map);
        planned.resize(static_cast<size_t>(end - planned.data()));
        std::vector<qvcodec::ArithSymbol> plain(qvcodec::kAcBlockSymbolsMax);
        end = plain.data();
        ASSERT_EQ(q, qvcodec::BinarizeAcBlockT<qvcodec::Gen5AcTraits>(first, extent, block, &end, map)) << trial;
        plain.resize(static_cast<size_t>(end - plain.data()));
        ASSERT_EQ(planned, plain) << trial;
    }
}

TEST(Gen5AcBlock, MagnitudePrefixStopsAt15Bits) {
    // Input of zeros decodes as endless 0 decisions.
    std::vector<uint8_t> zeros(64, 0);
    ArithCoder d;
    qvcodec::ArithDecoderInit(&d, zeros.data(), 64, true);
    int16_t map[64], out[64] = {};
    std::fill(map, map + 64, -1);
    // The end flag reads 0, positions 1 to 62 read as zero and position 63 is implied, so its
    // magnitude prefix gets zeros that never close. The decoder has to give up with -1 rather than
    // loop, at a limit above the 14 zeros that 0x7FFF needs.
    EXPECT_EQ(DecodeAcBlock(0, 64, out, &d, map), -1);
}

class Gen5AcPart : public gen5_test::ResidualSlice {};

TEST_F(Gen5AcPart, PlanesRoundTripInEveryChromaFormat) {
    std::mt19937 rng(9);
    for (int chroma = 0; chroma < 3; ++chroma)
        for (int type : {qvcodec::kFrameI, qvcodec::kFrameP}) {
            CSlice* s = Slice(64, 48, chroma);
            s->frameType = type;
            // EncodeAcPart finds the map and extent in the slice while the decoders get them as
            // arguments, so both sides work from this one array.
            int16_t* map = s->quantMatrix;
            std::fill(map, map + 64, -1);
            map[5] = 0;
            map[6] = 1;
            s->scanExtent = 40;
            for (int c = 0; c < 3; ++c) {
                const int blocks = (c == 0 ? s->width * s->height : s->chromaWidth * s->chromaHeight) / 64;
                for (int k = 0; k < blocks; ++k) {
                    BlockInfo& b = s->blockInfo[c][k];
                    b.flags = WithLevel(rng() % 2 ? kBlockActive : 0, rng() % 16);
                    b.dc = static_cast<int16_t>(rng() % 100);
                    int16_t* blk = s->encCoefficients[c] + 64 * k;
                    std::memset(blk, 0, 128);
                    for (int p = 1; p < s->scanExtent; ++p)
                        if (map[p] != 0 && rng() % 4 == 0) *AtScan(blk, p) = static_cast<int16_t>(map[p] == 1 ? 1 : -(int)(rng() % 300));
                    // The DC is not coded in this section: the decoder takes it from the block's
                    // info for coefficient 0, so the two must match for the whole-block
                    // comparison.
                    blk[0] = b.dc;
                }
                ASSERT_EQ(EncodeAcPart(s, c), 0);
                // The decoder stores the class it finds in the info, so it works on a copy.
                std::vector<BlockInfo> info(s->blockInfo[c], s->blockInfo[c] + blocks);
                // The filler shows what the decoder wrote: a coded block has to be written in
                // full, zeros included, and a skipped one not at all.
                std::vector<int16_t> decoded(static_cast<size_t>(blocks) * 64, 0x5555);
                ArithCoder d;
                ASSERT_EQ(OpenContextSection(s->acParts[c], s->acSizes[c], &d), s->acSizes[c]);
                const bool ok = type == qvcodec::kFrameI
                                    ? DecodeIntraCoefficients(s, c, info.data(), decoded.data(), &d, map, s->scanExtent)
                                    : DecodeInterCoefficients(s, c, info.data(), decoded.data(), &d, map, s->scanExtent);
                ASSERT_TRUE(ok);
                for (int k = 0; k < blocks; ++k) {
                    if (type != qvcodec::kFrameI && !(info[k].flags & kBlockActive)) {
                        EXPECT_EQ(decoded[64 * k + 1], 0x5555) << "inactive blocks are left untouched";
                        continue;
                    }
                    ASSERT_EQ(std::memcmp(&decoded[64 * k], s->encCoefficients[c] + 64 * k, 128), 0)
                        << chroma << " " << type << " " << c << " " << k;
                    EXPECT_EQ(BlockClass(info[k].flags), DecoderExtentClass(&decoded[64 * k]));
                }
                // The row decoders a band at a time: each band's blocks from
                // the start of the decoder's coefficients.
                ASSERT_EQ(OpenContextSection(s->acParts[c], s->acSizes[c], &d), s->acSizes[c]);
                const int columns = (c == 0 ? s->width : s->chromaWidth) / 8;
                // A band is 16 luma lines, so the 48 lines make 3 bands. Luma has 48 / 3 = 16
                // blocks a band, two rows of 8, and 4:2:0 chroma has 12 / 3 = 4, one row.
                const int bandBlocks = blocks / (s->height / 16);
                for (int band = 0; band < s->height / 16; ++band) {
                    // Bands are written to the start of the same buffer, so without this refill
                    // the previous band's output could pass for this one's. The coder d carries on
                    // from band to band, which is why they are decoded in order.
                    std::fill(s->decCoefficients[c], s->decCoefficients[c] + 64 * blocks, int16_t{0x5555});
                    ASSERT_TRUE(type == qvcodec::kFrameI
                                    ? DecodeIntraCoefficientRows(s, c, &d, map, s->scanExtent, band, band + 1)
                                    : DecodeInterCoefficientRows(s, c, &d, map, s->scanExtent, band, band + 1));
                    ASSERT_EQ(bandBlocks % columns, 0);
                    for (int k = 0; k < bandBlocks; ++k) {
                        const int at = band * bandBlocks + k;
                        const int16_t* got = s->decCoefficients[c] + 64 * k;
                        if (type != qvcodec::kFrameI && !(info[at].flags & kBlockActive)) continue;
                        ASSERT_EQ(std::memcmp(got, s->encCoefficients[c] + 64 * at, 128), 0)
                            << chroma << " " << type << " " << c << " band " << band << " block " << k;
                    }
                    if (band > 0 && bandBlocks < blocks) {
                        EXPECT_EQ(s->decCoefficients[c][64 * (band * bandBlocks) + 1], 0x5555)
                            << "nothing written at the band's place in the plane";
                    }
                }
            }
        }
}

// The coder takes a block's class as the quantiser left it: class 1 codes
// the end flag alone (its AC, were there any, would be lost, as the DC-only
// reconstruction loses it), the other classes every coefficient.
TEST_F(Gen5AcPart, AClassOneBlockCodesNoAc) {
    for (int type : {qvcodec::kFrameI, qvcodec::kFrameP}) {
        CSlice* s = Slice(32, 16);
        s->frameType = type;
        int16_t* map = s->quantMatrix;
        std::fill(map, map + 64, -1);
        s->scanExtent = 64;
        const int blocks = s->width * s->height / 64;
        for (int k = 0; k < blocks; ++k) {
            BlockInfo& b = s->blockInfo[0][k];
            // All blocks are active and get non-zero AC below, so the class alone decides what is
            // coded: of the 8 blocks, the four odd ones lose their AC and the four even ones keep
            // it.
            b.flags = WithClass(WithLevel(kBlockActive, 3), k % 2 ? 1 : 8);
            b.dc = static_cast<int16_t>(k + 1);
            int16_t* blk = s->encCoefficients[0] + 64 * k;
            std::memset(blk, 0, 128);
            blk[0] = b.dc;
            *AtScan(blk, 1) = -5;
            *AtScan(blk, 3 + k) = static_cast<int16_t>(40 + k);
        }
        ASSERT_EQ(EncodeAcPart(s, 0), 0);
        std::vector<BlockInfo> info(s->blockInfo[0], s->blockInfo[0] + blocks);
        std::vector<int16_t> decoded(static_cast<size_t>(blocks) * 64);
        ArithCoder d;
        ASSERT_EQ(OpenContextSection(s->acParts[0], s->acSizes[0], &d), s->acSizes[0]);
        ASSERT_TRUE(type == qvcodec::kFrameI ? DecodeIntraCoefficients(s, 0, info.data(), decoded.data(), &d, map, 64)
                                             : DecodeInterCoefficients(s, 0, info.data(), decoded.data(), &d, map, 64));
        for (int k = 0; k < blocks; ++k) {
            const int16_t* got = &decoded[64 * k];
            if (k % 2) {
                EXPECT_EQ(BlockClass(info[k].flags), 1) << type << " block " << k;
                EXPECT_TRUE(std::all_of(got + 1, got + 64, [](int16_t v) { return v == 0; })) << type << " block " << k;
            } else {
                EXPECT_EQ(std::memcmp(got, s->encCoefficients[0] + 64 * k, 128), 0) << type << " block " << k;
            }
        }
    }
}

TEST_F(Gen5AcPart, ExtentBelowTwoCodesOnlyTheFlush) {
    CSlice* s = Slice(32, 16);
    s->frameType = qvcodec::kFrameI;
    for (int extent : {0, 1}) {
        // Position 0 is the DC, so an extent of 0 or 1 leaves no AC to code. The info below starts
        // as zeros, so class 1 has to come from the decoder, for all 32 * 16 / 64 = 8 blocks.
        ASSERT_EQ(EncodeAcPartIntra(s, 0, extent), 0);
        EXPECT_EQ(s->acSizes[0], 7);
        BlockInfo info[8] = {};
        int16_t blocks[8 * 64];
        ArithCoder d;
        ASSERT_EQ(OpenContextSection(s->acParts[0], 7, &d), 7);
        ASSERT_TRUE(DecodeIntraCoefficients(s, 0, info, blocks, &d, s->quantMatrix, extent));
        for (const BlockInfo& b : info) EXPECT_EQ(BlockClass(b.flags), 1);
    }
}

// Planes wider than one gathering call's stretch, dense enough that runs
// fill and split inside a row: every coded block decodes back. A stop
// asked for before the section codes no block at all.
TEST_F(Gen5AcPart, WidePlanesRoundTripAndAStopBeforeTheSectionCodesNothing) {
    std::mt19937 rng(21);
    for (int type : {qvcodec::kFrameI, qvcodec::kFrameP})
        for (int stopped = 0; stopped < 2; ++stopped) {
            CSlice* s = Slice(592, 32);
            s->frameType = type;
            int16_t* map = s->quantMatrix;
            std::fill(map, map + 64, -1);
            s->scanExtent = 64;
            for (int c = 0; c < 3; ++c) {
                const int blocks = (c == 0 ? s->width * s->height : s->chromaWidth * s->chromaHeight) / 64;
                for (int k = 0; k < blocks; ++k) {
                    BlockInfo& b = s->blockInfo[c][k];
                    b.flags = WithClass(WithLevel(rng() % 3 ? kBlockActive : 0, rng() % 16), rng() % 4 ? 8 : 1);
                    b.dc = static_cast<int16_t>(rng() % 100);
                    int16_t* blk = s->encCoefficients[c] + 64 * k;
                    std::memset(blk, 0, 128);
                    // Class 1 blocks get no AC here, because the encoder would drop it and the
                    // comparison would fail.
                    if (BlockClass(b.flags) != 1) {
                        for (int p = 1; p < 64; ++p)
                            if (rng() % 3 == 0) *AtScan(blk, p) = static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
                    }
                    blk[0] = b.dc;
                }
                // A stop is not reported as an error: the encoder still returns 0 and leaves a
                // section of 7 bytes, the same flush as with an extent below 2. The request is
                // taken back right after the call.
                s->abortRequest = stopped;
                ASSERT_EQ(EncodeAcPart(s, c), 0);
                s->abortRequest = 0;
                if (stopped) {
                    EXPECT_EQ(s->acSizes[c], 7) << type << " component " << c;
                    continue;
                }
                std::vector<BlockInfo> info(s->blockInfo[c], s->blockInfo[c] + blocks);
                std::vector<int16_t> decoded(static_cast<size_t>(blocks) * 64);
                ArithCoder d;
                ASSERT_EQ(OpenContextSection(s->acParts[c], s->acSizes[c], &d), s->acSizes[c]);
                ASSERT_TRUE(type == qvcodec::kFrameI
                                ? DecodeIntraCoefficients(s, c, info.data(), decoded.data(), &d, map, 64)
                                : DecodeInterCoefficients(s, c, info.data(), decoded.data(), &d, map, 64));
                for (int k = 0; k < blocks; ++k) {
                    if (type != qvcodec::kFrameI && !(info[k].flags & kBlockActive)) continue;
                    ASSERT_EQ(std::memcmp(&decoded[64 * k], s->encCoefficients[c] + 64 * k, 128), 0)
                        << type << " component " << c << " block " << k;
                }
            }
        }
}

// The residual part of a frame coded by the encoder and read back by the
// section decoders: same block information, same coefficients, and the same
// reconstructed and filtered planes on both sides.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>
#include <vector>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/gen3/ac_coding.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/codec_tables.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/codec/gen3/residual.h"
#include "encoder/codec/gen3/section.h"
#include "tests/encoder/codec/gen3/open_slice.h"
#include "encoder/core/smp.h"
#include "tests/support/scoped_task_pool.h"
#include "tests/support/log_capture.h"

using namespace qvel3;
using qvel3test::OpenSlice;

namespace {

uint16_t SignMagnitude(int v) { return static_cast<uint16_t>(v < 0 ? (0x8000 | -v) : v); }

int ExtentClassOf(const int16_t* block) {
    int q = 1;
    for (int i = 1; i < 64; ++i)
        if (block[InverseScan[i]] & 0x7FFF) q = i + 1;
    return q > 10 ? 8 : (q == 1 ? 1 : 4);
}

// Fills the encoder's records and quantised levels of one frame by the
// decoder's own rules for the flags, so that every record can be compared.
void FillFrame(CSlice* s, int frameType, uint32_t seed) {
    std::mt19937 rng(seed);
    const BlockPlanes g = SliceBlockPlanes(s);
    s->frameType = frameType;
    s->dcSteps[0] = 9;
    s->dcSteps[1] = 11;
    s->dcSteps[2] = 13;
    int16_t* dq = s->dequantTables;
    for (int level = 0; level < 16; ++level) {
        dq[(2 * 16 + level) * 64] = 8 * 13;
        dq[(0 * 16 + level) * 64] = 8 * 11;
        dq[(1 * 16 + level) * 64] = 8 * 9;
    }
    for (int16_t* m = s->coefficientMask; m < s->coefficientMask + 64; ++m) *m = 0;
    const bool intraFrame = frameType == kFrameI;
    auto coin = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    for (int r = 0; r < g.mbRows; ++r)
        for (int m = 0; m < g.mbCols; ++m) {
            const int level = static_cast<int>(rng() % 16);
            const bool codedMb = intraFrame || coin(75);
            const uint32_t left = coin(70) ? kBlockProgressive : 0, right = coin(70) ? kBlockProgressive : 0;
            // Blocks of the macroblock, as the pattern walks them.
            struct B { int plane, x, y; };
            std::vector<B> blocks = {{0, 2 * m, 2 * r}, {0, 2 * m + 1, 2 * r}, {0, 2 * m, 2 * r + 1}, {0, 2 * m + 1, 2 * r + 1}};
            for (int p = 1; p < 3; ++p) {
                if (s->chromaFormat == 0) blocks.push_back({p, m, r});
                if (s->chromaFormat == 1) {
                    blocks.push_back({p, m, 2 * r});
                    blocks.push_back({p, m, 2 * r + 1});
                }
                if (s->chromaFormat == 2)
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) blocks.push_back({p, 2 * m + dx, 2 * r + dy});
            }
            bool anyCoded = false;
            for (size_t k = 0; k < blocks.size(); ++k) {
                const B& b = blocks[k];
                BlockInfo& rec = s->planeBlockInfo[b.plane][b.y * g.cols[b.plane] + b.x];
                int16_t* c = s->encCoefficients[b.plane] + 64 * (b.y * g.cols[b.plane] + b.x);
                std::memset(c, 0, 128);
                bool coded = intraFrame || (codedMb && coin(60));
                if (!intraFrame && codedMb && k + 1 == blocks.size() && !anyCoded) coded = true;
                anyCoded |= coded;
                uint32_t f;
                if (!codedMb) {
                    f = kBlockProgressive | kBlockChroma;
                } else {
                    f = static_cast<uint32_t>(level) << kBlockQuantShift;
                    if (coded) f |= kBlockActive | ((intraFrame || coin(30)) ? kBlockIntra : 0);
                    if (b.plane == 0) f |= (b.x & 1) ? right : left;
                    else f |= kBlockProgressive | kBlockChroma;
                }
                rec.flags = f;
                rec.storedDc = 0;
                if (coded) {
                    const int dc = static_cast<int>(rng() % 401) - 200;
                    rec.storedDc = static_cast<int16_t>(dc);
                    c[0] = static_cast<int16_t>(SignMagnitude(dc));
                    const int nonzero = coin(30) ? 0 : static_cast<int>(rng() % 12);
                    for (int n = 0; n < nonzero; ++n) {
                        const int pos = 1 + static_cast<int>(rng() % (coin(50) ? 9 : 40));
                        int mag = coin(60) ? 1 : 1 + static_cast<int>(rng() % (coin(90) ? 20 : 511));
                        if (pos == 7) mag = 1;  // a position where only magnitude 1 occurs
                        c[InverseScan[pos]] = static_cast<int16_t>(SignMagnitude(coin(50) ? -mag : mag));
                    }
                    const int E = ExtentClassOf(c);
                    rec.flags |= static_cast<uint32_t>(E) << kBlockExtentShift;
                    for (int i = 0; i < 64; ++i) s->coefficientMask[i] = static_cast<int16_t>(s->coefficientMask[i] | c[i]);
                }
            }
        }
}

// Decodes the residual part at data into the decoder slice; returns false
// on a broken frame.
bool DecodeResidual(CSlice* d, const uint8_t* data, int32_t size) {
    int extent = 0;
    int32_t used = ReadCoefficientMaskSection(data, size, d, d->coefficientMask, &extent);
    if (used == 0) return false;
    if (extent == 0) {
        FillUncodedBlockInfo(d, d->planeBlockInfo[0]);
        d->coeffExtent = 0;
        return true;
    }
    const int32_t part = DecodeBlockInfoAndDc(d, data + used, size - used, d->planeBlockInfo[0]);
    if (part == 0) return false;
    used += part;
    qvcodec::ArithCoder coders[3];
    for (int c : {2, 1, 0}) {
        const uint16_t h = SectionHeaderAt(data + used);
        const int32_t n = 2 * (h & 0x7FFF);
        if (!(h & kSectionStored) || n + 2 > size - used) return false;
        qvcodec::ArithDecoderInit(&coders[c], data + used + 2, n, true);
        used += n + 2;
    }
    d->coeffExtent = extent;
    // Coefficients and reconstruction plane by plane, as the decoder does.
    return ReconstructPicture(d, coders) && used == size;
}

void FillPrediction(CSlice* s, uint32_t seed, int slot = kSlotCurrent) {
    std::mt19937 rng(seed);
    const PictureSet& p = s->pictures[slot];
    for (int y = 0; y < s->height; ++y)
        for (int x = 0; x < s->width; ++x) p.y[y * s->width + x] = static_cast<uint8_t>(96 + (x * 3 + y) % 64 + rng() % 3);
    for (uint8_t* plane : {p.u, p.v})
        for (int i = 0; i < s->chromaWidth * s->chromaHeight; ++i) plane[i] = static_cast<uint8_t>(120 + rng() % 16);
}

bool PlanesEqual(CSlice* a, CSlice* b, std::string* where) {
    const PictureSet& pa = a->pictures[kSlotCurrent];
    const PictureSet& pb = b->pictures[kSlotCurrent];
    const uint8_t* A[3] = {pa.y, pa.u, pa.v};
    const uint8_t* B[3] = {pb.y, pb.u, pb.v};
    for (int c = 0; c < 3; ++c) {
        const int n = c == 0 ? a->width * a->height : a->chromaWidth * a->chromaHeight;
        for (int i = 0; i < n; ++i)
            if (A[c][i] != B[c][i]) {
                *where = "plane " + std::to_string(c) + " sample " + std::to_string(i);
                return false;
            }
    }
    return true;
}

struct Case {
    int width, height, chromaFormat, frameType;
    bool parallel;
};

}  // namespace

class ResidualRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(ResidualRoundTrip, SectionsDecodeToTheSameBlocksAndPlanes) {
    const Case k = GetParam();
    OpenSlice enc(k.width, k.height, k.chromaFormat), dec(k.width, k.height, k.chromaFormat);
    ASSERT_TRUE(enc.ok && dec.ok);
    FillFrame(enc.get(), k.frameType, 1000u + static_cast<uint32_t>(k.width + k.chromaFormat * 7 + k.frameType));
    enc->threadMode = k.parallel ? 1 : 0;
    if (k.frameType != kFrameI) {
        // The decoder builds its prediction from the reference with the
        // field it holds, the zero vector everywhere: a copy.
        FillPrediction(enc.get(), 5);
        FillPrediction(dec.get(), 5, kSlotReference);
    }
    dec->frameType = k.frameType;

    std::vector<uint8_t> out(600000);
    enc->frameSize = 7;
    enc->headerSectionsSize = 7;
    LogCapture log;
    const int32_t n = EncodeResidual(enc.get(), out.data());
    ASSERT_GT(n, 0);
    ASSERT_LT(n, qvcodec::kSectionOverflow);
    EXPECT_FALSE(log.Contains("ACHTUNG"));

    ASSERT_TRUE(DecodeResidual(dec.get(), out.data(), n));
    // (Uncoded blocks report level 0 after reconstruction on both sides;
    // the comparison leaves their level out.)
    const BlockPlanes g = SliceBlockPlanes(enc.get());
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < g.cols[p] * g.rows[p]; ++i) {
            const BlockInfo& e = PlaneRecords(enc.get(), CodedRecords(enc.get()), p)[i];
            const BlockInfo& d = dec->planeBlockInfo[p][i];
            ASSERT_TRUE(BlockInfoEqual(e, d) & 1) << "plane " << p << " block " << i << std::hex << " enc " << e.flags
                                                   << " dec " << d.flags;
            if (e.flags & kBlockActive) {
                ASSERT_EQ(0, std::memcmp(enc->encCoefficients[p] + 64 * i, dec->coefficients[p] + 64 * i, 128))
                    << "plane " << p << " block " << i;
            }
        }

    // The encoder did reconstruct: its picture left the value it started from.
    {
        const PictureSet& pe = enc->pictures[kSlotCurrent];
        int changed = 0;
        for (int i = 0; i < k.width * k.height; ++i) changed += pe.y[i] != 128;
        EXPECT_GT(changed, k.width * k.height / 4);
    }
    std::string where;
    EXPECT_TRUE(PlanesEqual(enc.get(), dec.get(), &where)) << where;
}

INSTANTIATE_TEST_SUITE_P(Formats, ResidualRoundTrip,
                         ::testing::Values(Case{64, 32, 0, kFrameI, false}, Case{128, 48, 0, kFrameI, true},
                                           Case{64, 32, 1, kFrameI, false}, Case{64, 32, 2, kFrameI, false},
                                           Case{128, 48, 0, kFrameP, false}, Case{64, 32, 1, kFrameP, true},
                                           Case{64, 64, 2, kFrameP, false}, Case{1920, 64, 0, kFrameI, true}));

TEST(ResidualPass, EmptyMaskWritesOnlyQmatrix) {
    OpenSlice enc(64, 32);
    ASSERT_TRUE(enc.ok);
    enc->frameType = kFrameI;
    for (int i = 0; i < 64; ++i) enc->coefficientMask[i] = 0;
    enc->frameSize = enc->headerSectionsSize = 7;
    uint8_t out[64];
    EXPECT_EQ(EncodeResidual(enc.get(), out), 4);
    EXPECT_EQ(SectionHeaderAt(out), 0x8001);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
}

TEST(ResidualPass, MaskOfLargeValuesHasNoBits) {
    OpenSlice enc(64, 32);
    ASSERT_TRUE(enc.ok);
    for (int i = 0; i < 64; ++i) enc->coefficientMask[InverseScan[i]] = static_cast<int16_t>(i < 10 ? 5 : 0);
    const int X = ScanOrderBlock(enc->coefficientMask);
    EXPECT_EQ(X, 10);
    uint8_t out[32];
    const int32_t size = WriteCoefficientMaskSection(enc.get(), X, out);
    EXPECT_EQ(size, 2 + 6) << "X, three DC steps, count 0, padding";
    OpenSlice dec(64, 32);
    int16_t mask[64];
    int extent = 0;
    EXPECT_EQ(ReadCoefficientMaskSection(out, size, dec.get(), mask, &extent), size);
    int16_t expect[64] = {};
    for (int i = 0; i < 10; ++i) expect[i] = -1;
    EXPECT_EQ(0, std::memcmp(mask, expect, sizeof mask));
}

TEST(ResidualPass, DecoderRefusesTruncatedAndBrokenSections) {
    OpenSlice enc(128, 48), dec(128, 48);
    ASSERT_TRUE(enc.ok && dec.ok);
    FillFrame(enc.get(), kFrameP, 77);
    std::vector<uint8_t> out(600000);
    enc->frameSize = enc->headerSectionsSize = 7;
    const int32_t n = EncodeResidual(enc.get(), out.data());
    ASSERT_GT(n, 0);
    dec->frameType = kFrameP;
    int extent = 0;
    const int32_t qm = ReadCoefficientMaskSection(out.data(), n, dec.get(), dec->coefficientMask, &extent);
    ASSERT_GT(qm, 0);
    // Every cut of the block-information part is refused, never read past.
    const int32_t part = enc->dcPartSize;
    for (int32_t cut = 0; cut < part; cut += 7) {
        LogCapture log;
        std::vector<uint8_t> piece(out.begin() + qm, out.begin() + qm + cut);
        EXPECT_EQ(DecodeBlockInfoAndDc(dec.get(), piece.data(), cut, dec->planeBlockInfo[0]), 0) << cut;
        EXPECT_FALSE(log.Lines().empty()) << cut;
    }
    // Well-formed sections whose PRESENT runs out of bits in the macroblock
    // walk (2 bytes for 24 macroblocks).
    const uint8_t shortPresent[] = {
        0x01, 0x80, 0, 0,        // PRESENT: two uncoded macroblocks
        0x02, 0x80, 0, 0, 0, 0,  // INTRA: the flush alone
        0x01, 0x80, 0, 0,        // QUANT
        0x02, 0x80, 0, 0, 0, 0,  // DCVAL
        0x01, 0x80, 0, 0,        // INTERLACE
    };
    LogCapture log;
    EXPECT_EQ(DecodeBlockInfoAndDc(dec.get(), shortPresent, sizeof shortPresent, dec->planeBlockInfo[0]), 0);
    EXPECT_TRUE(log.Contains("Sl#0 Sect::Present error Size 2")) << (log.Lines().empty() ? "" : log.Lines()[0]);
}

TEST(AcBlock, SymbolsOfTheEdgeCases) {
    CodecInitOnce();  // the scan table
    int16_t mask[64];
    for (int i = 0; i < 64; ++i) mask[i] = -1;
    int16_t block[64] = {};
    qvcodec::ArithSymbol sym[256];
    qvcodec::ArithSymbol* o = sym;
    // All AC zero: the end flag alone, on (a + 129) mod 1024.
    EXPECT_EQ(BinarizeAcBlock(900, 20, block, &o, mask), 1);
    ASSERT_EQ(o - sym, 1);
    EXPECT_EQ(sym[0], qvcodec::MakeSymbol((900 + 129) % 1024, 1));
    // Magnitude 5 at the last position: more flag, run zeros, magnitude and
    // sign, no run end and no end symbol.
    block[InverseScan[3]] = 5;
    o = sym;
    EXPECT_EQ(BinarizeAcBlock(0, 4, block, &o, mask), 4);
    const int B = 256 + 8 * 3;
    const qvcodec::ArithSymbol expect[] = {
        qvcodec::MakeSymbol(129, 0), qvcodec::MakeSymbol(3, 0),    qvcodec::MakeSymbol(5, 0),
        qvcodec::MakeSymbol(B, 0),   qvcodec::MakeSymbol(1000, 1), qvcodec::MakeSymbol(B + 1, 0),
        qvcodec::MakeSymbol(1001, 0), qvcodec::MakeSymbol(B + 2, 1), qvcodec::MakeSymbol(1023, 0)};
    ASSERT_EQ(o - sym, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sym[i], expect[i]) << i;
    // Mask entry 1: no magnitude bits.
    mask[3] = 1;
    block[InverseScan[3]] = 1;
    o = sym;
    BinarizeAcBlock(0, 4, block, &o, mask);
    EXPECT_EQ(o - sym, 4);
}

// The section's planned walk gives every block the symbols of the plain
// one: random masks (zeros, ones, the rest), extents and levels, sparse and
// dense, signed zeros and magnitudes of 0 among them.
TEST(AcBlock, PlannedWalkGivesThePlainWalksSymbols) {
    CodecInitOnce();
    std::mt19937 rng(26);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t mask[64], block[64];
        for (int16_t& m : mask) m = static_cast<int16_t>(rng() % 4 == 0 ? 0 : rng() % 4 == 1 ? 1 : 0x1FF);
        const int density = static_cast<int>(rng() % 8);
        for (int16_t& v : block) {
            const unsigned r = static_cast<unsigned>(rng());
            v = r % 8 < static_cast<unsigned>(density) ? static_cast<int16_t>((r >> 3) % 512 | (r & 0x8000)) : 0;
            if (r % 97 == 0) v = static_cast<int16_t>(0x8000);
            // Bits above the nine magnitude bits only: non-zero, magnitude 0.
            if (r % 89 == 0) v = static_cast<int16_t>(0x0200 << (r % 5) | (r & 0x8000));
        }
        const int extent = 1 + static_cast<int>(rng() % 64);
        const int a = static_cast<int>(rng() % 1024);
        qvcodec::ArithSymbol plain[2048], planned[2048];
        qvcodec::ArithSymbol *p = plain, *q = planned;
        const int r1 = BinarizeAcBlock(a, extent, block, &p, mask);
        const int r2 = BinarizeAcBlockPlanned(a, PlanAcScan(extent, mask), block, &q, mask);
        ASSERT_EQ(r1, r2) << "trial " << trial;
        ASSERT_EQ(p - plain, q - planned) << "trial " << trial;
        ASSERT_TRUE(std::equal(plain, p, planned)) << "trial " << trial;
    }
}

TEST(AcBlock, ExhaustedInputEndsTheMagnitudeReader) {
    CodecInitOnce();
    int16_t mask[64];
    for (int i = 0; i < 64; ++i) mask[i] = -1;
    int16_t block[64] = {};
    // A crafted stream: the more flag and the run end as they come, then
    // zeros forever on the magnitude contexts.
    qvcodec::ArithCoder d;
    qvcodec::ArithDecoderInit(&d, nullptr, 0, true);
    EXPECT_GE(DecodeAcBlock(0, 64, block, &d, mask), -1);  // terminates
    EXPECT_GT(d.overread, 0);
}

// With the task pool running, the seven jobs of the residual pass code the
// same bytes and rebuild the same picture as the pass in turn.
TEST(ResidualPass, PoolJobsMatchTheSequentialPass) {
    qvtest::ScopedTaskPool pool;
    ASSERT_TRUE(SmpIsOn());

    for (int type : {kFrameI, kFrameP}) {
        OpenSlice a(1920, 64), b(1920, 64);
        ASSERT_TRUE(a.ok && b.ok);
        FillFrame(a.get(), type, 99);
        FillFrame(b.get(), type, 99);
        if (type == kFrameP) {
            FillPrediction(a.get(), 3);
            FillPrediction(b.get(), 3);
        }
        a->threadMode = 1;
        b->threadMode = 0;
        std::vector<uint8_t> outA(600000), outB(600000);
        a->frameSize = a->headerSectionsSize = b->frameSize = b->headerSectionsSize = 7;
        const int32_t na = EncodeResidual(a.get(), outA.data());
        const int32_t nb = EncodeResidual(b.get(), outB.data());
        ASSERT_EQ(na, nb);
        EXPECT_EQ(0, std::memcmp(outA.data(), outB.data(), static_cast<size_t>(na)));
        std::string where;
        EXPECT_TRUE(PlanesEqual(a.get(), b.get(), &where)) << where;
    }
}

// The slice's threadMode switch, which the driver sets, is what splits the
// pass into its seven jobs: they rebuild the picture while the coders run,
// so even a frame that overflows comes back rebuilt, where the pass in turn
// leaves the picture alone.
TEST(ResidualPass, TheSlicesThreadModeRunsTheSevenJobs) {
    for (int threadMode : {1, 0}) {
        OpenSlice enc(64, 32);
        ASSERT_TRUE(enc.ok);
        FillFrame(enc.get(), kFrameP, 5);
        FillPrediction(enc.get(), 3);
        enc->threadMode = static_cast<uint8_t>(threadMode);
        const PictureSet& pic = enc->pictures[kSlotCurrent];
        const std::vector<uint8_t> prediction(pic.y, pic.y + 64 * 32);
        std::vector<uint8_t> out(600000);
        enc->frameSize = enc->headerSectionsSize = qvcodec::kSectionOverflow - 8;
        EXPECT_EQ(EncodeResidual(enc.get(), out.data()), qvcodec::kSectionOverflow) << threadMode;
        const bool rebuilt = !std::equal(prediction.begin(), prediction.end(), pic.y);
        EXPECT_EQ(rebuilt, threadMode == 1);
    }
}

TEST(ResidualPass, RunningTotalAtTheLimitIsAnOverflow) {
    OpenSlice enc(64, 32);
    ASSERT_TRUE(enc.ok);
    FillFrame(enc.get(), kFrameI, 5);
    std::vector<uint8_t> out(600000);
    enc->frameSize = enc->headerSectionsSize = 7;
    ASSERT_LT(EncodeResidual(enc.get(), out.data()), qvcodec::kSectionOverflow);
    // The same sections behind a frame that already holds nearly 510,000 bytes.
    enc->frameSize = qvcodec::kSectionOverflow - enc->dcPartSize - enc->acSizes[0] - enc->acSizes[1] - enc->acSizes[2];
    enc->headerSectionsSize = enc->frameSize - enc->maskSize;
    EXPECT_EQ(AppendResidualSections(enc.get(), out.data(), 0), qvcodec::kSectionOverflow);
    EXPECT_EQ(enc->residualSize, qvcodec::kSectionOverflow);
    enc->frameSize -= 1;
    enc->headerSectionsSize -= 1;
    EXPECT_LT(AppendResidualSections(enc.get(), out.data(), 0), qvcodec::kSectionOverflow);
}

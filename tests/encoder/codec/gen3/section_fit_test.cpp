// Frames whose AC sections would pass what their coders carry: coded
// coarser within the round instead of overflowing (and, with one round,
// being dropped), near the capacity rather than far under it, and read
// back by the decoder as the encoder rebuilt them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "encoder/codec/gen3/ac_coding.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/encode_slice.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/section_fit.h"
#include "tests/support/codec/codec_harness.h"

namespace {

using namespace qvel3;
using qvtest::DecoderHarness;
using qvtest::EncodedFrame;
using qvtest::EncoderHarness;
using qvtest::RawPicture;

constexpr int kWidth = 1920, kHeight = 272, k422 = 1;

// Fine texture under strong noise: at the finest quantiser its luma AC is
// several times what one section carries, intra or predicted.
RawPicture Busy(int frame) { return qvtest::SyntheticPicture(kWidth, kHeight, k422, frame, 3, 1, 60); }

// Codes one picture as the driver does, but at a quantiser set after the
// rate control's choice.
int32_t CodeAt(EncoderHarness& h, const RawPicture& picture, int type, int quant, EncodedFrame* out) {
    CSlice* s = h.slice();
    for (int p = 0; p < 3; ++p) {
        s->inputPlanes[p] = const_cast<uint8_t*>(picture.planes[p].data());
        s->inputPitches[p] = picture.PlaneWidth(p);
    }
    CodecEncBeginFrame(s, 0, type == qvcodec::kFrameI ? 1 : 0);
    s->frameType = type;
    s->quant = quant;
    s->fineQuant.offset = 0;
    const int32_t size = CodecEncodeSlice(s);
    out->size = size;
    out->frameType = s->frameType;
    out->frame.assign(s->frameBuffer, s->frameBuffer + std::max(size, 0));
    out->reconstruction = qvtest::CurrentPicture(s);
    s->frameSize = size;
    s->resultSize = size;
    return size;
}

// A quarter of 80,000 kbit/s at 60 fps, as the driver shares it out.
void HighRate(CSlice* s, int singlePass, int maxRounds) {
    s->bitrate = 20000;
    s->fps = 60;
    s->bufferSeconds = 0.8;
    s->dropEnable = 1;
    s->rateDrops = 1;
    s->singlePassMode = singlePass;
    s->maxRounds = maxRounds;
}

// A slice at that rate past a first, coarse frame that fits as it is: the
// reference of a P frame, and past the first frame's own intra quantiser
// choice.
bool StartAtHighRate(EncoderHarness& enc, int maxRounds, DecoderHarness* dec = nullptr) {
    if (!enc.ok()) return false;
    HighRate(enc.slice(), 0, maxRounds);
    EncodedFrame frame;
    RawPicture decoded;
    if (CodeAt(enc, Busy(0), qvcodec::kFrameI, 120, &frame) <= 0) return false;
    if (dec && dec->DecodeFrame(frame.frame.data(), &decoded) <= 0) return false;
    enc.EndFrame();
    return true;
}

struct FitCase {
    const char* name;
    int type;
    int singlePass;
    int maxRounds;
};

class SectionFitFrames : public ::testing::TestWithParam<FitCase> {};

TEST_P(SectionFitFrames, OverfullFrameIsCodedCoarserNearTheCapacityInOneRound) {
    const FitCase c = GetParam();
    EncoderHarness enc(kWidth, kHeight, k422);
    DecoderHarness dec(k422);
    ASSERT_TRUE(dec.ok() && StartAtHighRate(enc, c.maxRounds, &dec));
    CSlice* s = enc.slice();
    s->singlePassMode = c.singlePass;
    EncodedFrame frame;
    RawPicture decoded;
    constexpr int kPlanned = 2;
    ASSERT_GT(CodeAt(enc, Busy(1), c.type, kPlanned, &frame), 0);
    EXPECT_EQ(frame.frameType, c.type) << "kept, not dropped";
    EXPECT_EQ(s->rounds, 1) << "no round spent on overflowing or on stepping back finer";
    EXPECT_GT(s->quant, kPlanned);
    EXPECT_EQ(s->sectionFit.fitQuant, s->quant);
    EXPECT_LE(s->acSizes[0], kAcBufferBytes);
    EXPECT_GE(s->acSizes[0], kAcBufferBytes / 2) << "fitted near the capacity, not far under it";
    ASSERT_GT(dec.DecodeFrame(frame.frame.data(), &decoded), 0);
    EXPECT_TRUE(decoded.planes[0] == frame.reconstruction.planes[0] &&
                decoded.planes[1] == frame.reconstruction.planes[1] &&
                decoded.planes[2] == frame.reconstruction.planes[2])
        << "the decoder rebuilds what the encoder did";
    enc.EndFrame();
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionFitFrames,
                         ::testing::Values(FitCase{"IntraOneRound", qvcodec::kFrameI, 0, 1},
                                           FitCase{"IntraFiveRounds", qvcodec::kFrameI, 0, 5},
                                           FitCase{"IntraSinglePass", qvcodec::kFrameI, 1, 1},
                                           FitCase{"PredictedOneRound", qvcodec::kFrameP, 0, 1},
                                           FitCase{"PredictedFiveRounds", qvcodec::kFrameP, 0, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame that fits as planned is left as it was.
TEST(SectionFit, FrameThatFitsIsLeftAlone) {
    EncoderHarness enc(kWidth, kHeight, k422);
    ASSERT_TRUE(StartAtHighRate(enc, 1));
    CSlice* s = enc.slice();
    EncodedFrame frame;
    constexpr int kFits = 60;
    for (int type : {qvcodec::kFrameI, qvcodec::kFrameP}) {
        ASSERT_GT(CodeAt(enc, Busy(type), type, kFits, &frame), 0);
        EXPECT_EQ(frame.frameType, type);
        EXPECT_EQ(s->sectionFit.fitQuant, 0);
        EXPECT_EQ(s->sectionFit.plannedQ16, 0);
        EXPECT_GT(s->sectionFit.bytesPerCost[type == qvcodec::kFrameI ? 0 : 1][0], 0) << "learnt from the round";
        EXPECT_EQ(s->quant, kFits);
        enc.EndFrame();
    }
}

// The fit's sampled pass quantises every fourth macroblock row only, as
// the whole pass would, and its cost stands for the whole slice.
TEST(SectionFit, SampledPassTouchesItsRowsAndCostsForTheWholeSlice) {
    EncoderHarness enc(kWidth, kHeight, k422);
    ASSERT_TRUE(StartAtHighRate(enc, 1));
    CSlice* s = enc.slice();
    EncodedFrame frame;
    ASSERT_GT(CodeAt(enc, Busy(1), qvcodec::kFrameP, 60, &frame), 0);
    const size_t lumaValues = static_cast<size_t>(kWidth) * kHeight;
    auto levels = [&] { return std::vector<int16_t>(s->encCoefficients[0], s->encCoefficients[0] + lumaValues); };
    s->quant = 30;
    RequantizeSlice(s);
    const std::vector<int16_t> at30 = levels();
    s->quant = 12;
    RequantizeSlice(s);
    const std::vector<int16_t> at12 = levels();
    const int64_t whole = AcSectionCost(s, 0);
    s->quant = 30;
    RequantizeSlice(s);
    s->quant = 12;
    RequantizeSliceRows(s, 4);
    const std::vector<int16_t> sampled = levels();
    const int blocksPerRow = kWidth / 8;
    for (size_t i = 0; i < lumaValues; i += 64) {
        const int mbRow = static_cast<int>(i / 64) / blocksPerRow / 2;
        const auto& expected = mbRow % 4 == 0 ? at12 : at30;
        ASSERT_TRUE(std::equal(sampled.begin() + i, sampled.begin() + i + 64, expected.begin() + i))
            << "macroblock row " << mbRow;
    }
    const int64_t estimate = AcSectionCost(s, 0, 4);
    EXPECT_GT(estimate, whole * 3 / 4);
    EXPECT_LT(estimate, whole * 5 / 4);
}

// The requantisation counts the cost figure while it quantises; the fit
// takes that figure instead of reading the levels again, so it must be the
// figure the levels give, for every component, whole and sampled, intra
// and predicted (with blocks left uncoded), in 4:2:2 and 4:2:0.
TEST(SectionFit, RequantisationFindsTheCostTheLevelsGive) {
    struct Case {
        int chroma, type;
    };
    for (const Case c : {Case{k422, qvcodec::kFrameI}, Case{k422, qvcodec::kFrameP}, Case{0, qvcodec::kFrameP}}) {
        SCOPED_TRACE(testing::Message() << "chroma " << c.chroma << " type " << c.type);
        EncoderHarness enc(kWidth, kHeight, c.chroma);
        ASSERT_TRUE(enc.ok());
        CSlice* s = enc.slice();
        HighRate(s, 0, 1);
        EncodedFrame frame;
        ASSERT_GT(CodeAt(enc, qvtest::SyntheticPicture(kWidth, kHeight, c.chroma, 0, 3, 1, 60), qvcodec::kFrameI,
                         120, &frame), 0);
        enc.EndFrame();
        ASSERT_GT(CodeAt(enc, qvtest::SyntheticPicture(kWidth, kHeight, c.chroma, 1, 3, 1, 60), c.type, 40, &frame),
                  0);
        for (int quant : {4, 30}) {
            for (int rowStep : {1, 4}) {
                s->quant = quant;
                RequantizeSliceRows(s, rowStep);
                ASSERT_EQ(s->sectionFit.levelCostRowStep, rowStep);
                for (int component = 0; component < 3; ++component) {
                    const int64_t counted = AcSectionCost(s, component, rowStep);
                    EXPECT_GT(counted, 0);
                    EXPECT_EQ(RequantizedAcCost(s, component, rowStep), counted)
                        << "quant " << quant << " rows " << rowStep << " component " << component;
                }
                EXPECT_EQ(s->sectionFit.levelCostRowStep, 0) << "taken once";
            }
        }
        enc.EndFrame();
    }
}

// Expects two slices' requantised state the same: every block's record and
// levels, the coefficient mask and the cost figures. Returns the blocks left
// uncoded.
int ExpectSameLevels(const CSlice* x, const CSlice* y) {
    const size_t blocks[3] = {static_cast<size_t>(kWidth / 8) * (kHeight / 8),
                              static_cast<size_t>(x->chromaWidth / 8) * (x->chromaHeight / 8),
                              static_cast<size_t>(x->chromaWidth / 8) * (x->chromaHeight / 8)};
    int uncoded = 0;
    for (int p = 0; p < 3; ++p) {
        for (size_t i = 0; i < blocks[p]; ++i) {
            const BlockInfo& u = x->planeBlockInfo[p][i];
            const BlockInfo& v = y->planeBlockInfo[p][i];
            const bool sameRecord = u.flags == v.flags && u.storedDc == v.storedDc;
            const bool sameLevels = std::equal(x->encCoefficients[p] + 64 * i, x->encCoefficients[p] + 64 * i + 64,
                                               y->encCoefficients[p] + 64 * i);
            // The first block that differs tells; the rest would repeat it.
            if (!sameRecord || !sameLevels) {
                ADD_FAILURE() << (sameRecord ? "levels" : "record") << " differ, plane " << p << " block " << i;
                return uncoded;
            }
            uncoded += (u.flags & kBlockActive) == 0;
        }
    }
    EXPECT_TRUE(std::equal(x->coefficientMask, x->coefficientMask + 64, y->coefficientMask));
    for (int component = 0; component < 3; ++component)
        EXPECT_EQ(x->sectionFit.levelCost[component], y->sectionFit.levelCost[component]) << "component " << component;
    return uncoded;
}

// The fit's whole pass after a sampled one at the same quantiser leaves the
// sampled rows as they are: levels, block records, mask and cost figures
// must be what a whole pass over every row gives. The sampled pass goes
// coarser than the round's pass, so that it turns blocks uncoded, and the
// fine quantiser's offset moves the macroblock levels between its steps.
TEST(SectionFit, WholePassAfterASampleGivesWhatAFullPassGives) {
    struct Case {
        int type, planned, q16;
    };
    for (const Case c : {Case{qvcodec::kFrameP, 40, 16 * 70 + 5}, Case{qvcodec::kFrameP, 8, 16 * 24 - 3},
                         Case{qvcodec::kFrameI, 40, 16 * 90}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " q16 " << c.q16);
        // Two slices brought to the same state, then the two ways.
        EncoderHarness a(kWidth, kHeight, k422), b(kWidth, kHeight, k422);
        for (EncoderHarness* h : {&a, &b}) {
            ASSERT_TRUE(StartAtHighRate(*h, 1));
            EncodedFrame frame;
            ASSERT_GT(CodeAt(*h, Busy(1), c.type, c.planned, &frame), 0);
            CSlice* s = h->slice();
            s->quant = c.planned;
            s->fineQuant.offset = 0;
            RequantizeSlice(s);
            ASSERT_EQ(s->sectionFit.levelCostRowStep, 1);
            s->quant = (c.q16 + 8) >> 4;
            s->fineQuant.offset = c.q16 - 16 * s->quant;
            s->sectionFit.spread = 1;
            RequantizeSliceRows(s, 4);
        }
        const SampledRows known = SampledRowsOf(a.slice(), 4);
        ASSERT_EQ(known.rowStep, 4);
        RequantizeSliceAfterSample(a.slice(), known);
        RequantizeSlice(b.slice());
        const int uncoded = ExpectSameLevels(a.slice(), b.slice());
        if (c.type == qvcodec::kFrameP) {
            EXPECT_GT(uncoded, 0) << "some blocks turned uncoded";
        }
        EXPECT_EQ(a.slice()->sectionFit.levelCostRowStep, b.slice()->sectionFit.levelCostRowStep);
    }
}

// A round whose first pass is a sample that fits completes it into the
// whole pass: what the round leaves (levels, records, mask, cost figures)
// is what one whole pass at the planned quantiser gives, and the quantiser
// stays.
TEST(SectionFit, RoundSampledFirstThatFitsGivesTheWholePass) {
    for (int type : {qvcodec::kFrameP, qvcodec::kFrameI}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        EncoderHarness a(kWidth, kHeight, k422), b(kWidth, kHeight, k422);
        constexpr int kFits = 60;
        for (EncoderHarness* h : {&a, &b}) {
            ASSERT_TRUE(StartAtHighRate(*h, 1));
            EncodedFrame frame;
            ASSERT_GT(CodeAt(*h, Busy(1), type, 8, &frame), 0);
            CSlice* s = h->slice();
            s->quant = kFits;
            s->fineQuant.offset = 0;
            s->sectionFit.spread = 0;
        }
        RequantizeRoundToSections(a.slice());
        RequantizeSlice(b.slice());
        EXPECT_EQ(a.slice()->quant, kFits);
        ExpectSameLevels(a.slice(), b.slice());
    }
}

// Spread over the macroblocks, the levels follow the quantiser in steps of
// a sixteenth of a level; unspread, most macroblocks cross at once.
TEST(SectionFit, SpreadLevelsFollowTheQuantiserSmoothly) {
    constexpr int kShifts = 16;
    for (uint32_t A : {40u, 400u, 3000u}) {
        double previous = -1;
        int between = 0;
        for (int L16 = 64; L16 < 16 * 60; ++L16) {
            ASSERT_EQ(MacroblockLevelShifted(A, L16, 400, 0, 15, 0), MacroblockLevelFine(A, L16, 400, 0, 15));
            int lo = 99, hi = -1, sum = 0;
            for (int k = 0; k < kShifts; ++k) {
                const int level = MacroblockLevelShifted(A, L16, 400, 0, 15, -60 + 8 * k);
                lo = std::min(lo, level);
                hi = std::max(hi, level);
                sum += level;
            }
            const double mean = static_cast<double>(sum) / kShifts;
            EXPECT_LE(hi - lo, 1) << "only neighbouring levels mix, A " << A << " L16 " << L16;
            EXPECT_GE(mean, previous) << "A " << A << " L16 " << L16;
            between += hi != lo;
            previous = mean;
        }
        EXPECT_GT(between, 0) << "some quantisers mix two levels, A " << A;
    }
}

}  // namespace

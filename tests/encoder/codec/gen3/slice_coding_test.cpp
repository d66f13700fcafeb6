// The slice encoder's stages (prefilter, requantisation, the encode loop)
// and the decoder, checked against each other: the decoder must give back
// the encoder's own reconstruction byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/denoise.h"
#include "encoder/codec/gen3/denoise_tables.h"
#include "encoder/codec/gen3/encode_slice.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/transform_kernels.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/residual.h"
#include "encoder/codec/gen3/self_check.h"
#include "encoder/codec/gen3/transform_stage.h"
#include "tests/encoder/codec/gen3/kernel_levels.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_task_pool.h"

using namespace qvel3;
using qvtest::DecoderHarness;
using qvtest::EncodedFrame;
using qvtest::EncoderHarness;
using qvtest::RawPicture;

namespace {

std::vector<uint8_t> NoisePlane(int w, int h, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    for (auto& b : v) b = static_cast<uint8_t>(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
    return v;
}

}  // namespace

// ---- prefilter ----

TEST(Prefilter, FlatPlaneAndFlatBlockComeBackUnchanged) {
    CodecInitOnce();
    for (int value : {0, 1, 77, 128, 254, 255}) {
        const int w = 40, h = 30;
        std::vector<uint8_t> src(w * h, static_cast<uint8_t>(value)), dst(w * h, 0);
        std::vector<int16_t> acc(w * h);
        DenoisePlane(acc.data(), src.data(), w, dst.data(), h, w, 300, 0);
        EXPECT_EQ(dst, src) << value;
    }
    // One interior block alone accumulates window x value.
    std::vector<uint8_t> src(24 * 24, 90);
    std::vector<int16_t> acc(24 * 24, 0);
    DenoiseBlock(src.data() + 6 * 24 + 6, 24, acc.data() + 6 * 24 + 6, DenoiseOffsetsLuma, 24, 455.0 / 301);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(acc[(5 + r) * 24 + 5 + c], DenoiseWindow[8 * r + c] * 90);
}

TEST(Prefilter, NoiseIsReducedAndASplitPlaneGivesTheSameBytes) {
    CodecInitOnce();
    struct Size { int w, h; };
    for (Size sz : {Size{64, 48}, Size{50, 37}, Size{1920 / 4, 272}, Size{13, 12}, Size{96, 24}}) {
        const auto src = NoisePlane(sz.w, sz.h, 11u + sz.w, 100, 140);
        std::vector<uint8_t> whole(src.size()), split(src.size());
        std::vector<int16_t> a0(src.size()), a1(src.size());
        DenoisePlane(a0.data(), src.data(), sz.w, whole.data(), sz.h, sz.w, 60, 0);
        const int m = (sz.h / 12) * 6;
        DenoisePlaneTop(a0.data(), src.data(), sz.w, split.data(), sz.h, sz.w, 60, 0, m);
        DenoisePlaneBottom(a1.data(), src.data(), sz.w, split.data(), sz.h, sz.w, 60, 0, m);
        EXPECT_EQ(whole, split) << sz.w << "x" << sz.h;
        // The filtered plane is smoother than the source.
        auto roughness = [&](const std::vector<uint8_t>& p) {
            int64_t s = 0;
            for (int y = 1; y < sz.h - 1; ++y)
                for (int x = 1; x < sz.w - 1; ++x) s += std::abs(p[y * sz.w + x] - p[y * sz.w + x - 1]);
            return s;
        };
        EXPECT_LT(roughness(whole), roughness(src)) << sz.w << "x" << sz.h;
    }
}

TEST(Prefilter, StrengthFromTheQuantisers) {
    EncoderHarness h(64, 32, 0);
    ASSERT_TRUE(h.ok());
    CSlice* s = h.slice();
    struct Case { int quantI, quantP, quant, luma; };
    for (Case c : {Case{10, 20, 40, 71}, Case{10, 0, 40, static_cast<int>(std::sqrt(41.0 * 10 * 75 + 1) / 3)},
                   Case{30, 20, 40, static_cast<int>(std::sqrt(41.0 * 20 * 75 + 1) / 3)}, Case{300, 300, 300, 300},
                   Case{1, 0, 0, 2}}) {
        s->quantI = c.quantI;
        s->quantP = c.quantP;
        s->quant = c.quant;
        EXPECT_EQ(PrefilterStrength(s), c.luma) << c.quantI << "/" << c.quantP << "/" << c.quant;
    }
    s->quantI = 10, s->quantP = 20, s->quant = 40;
    EXPECT_EQ(PrefilterStrength(s) / 2 + 2, 37);
}

TEST(Prefilter, LowQuantiserOrSwitchOffLeavesTheWorkPictureAndClearsOverflows) {
    for (int workers : {1, 4}) {
        EncoderHarness h(64, 48, 1);
        ASSERT_TRUE(h.ok());
        CSlice* s = h.slice();
        RawPicture pic = qvtest::SyntheticPicture(64, 48, 1, 0, 1, 0, 20);
        for (int p = 0; p < 3; ++p) s->inputPlanes[p] = pic.planes[p].data(), s->inputPitches[p] = 0;
        s->workerCount = workers;
        PictureSet& w = s->pictures[kSlotWork];
        std::memset(w.y, 7, 64 * 48);
        s->toolFlags = 0x80;
        s->quant = 3;
        s->overflowCount = 5;
        Prefilter(s);
        EXPECT_EQ(s->overflowCount, 0);
        EXPECT_EQ(w.y[0], 7);
        EXPECT_EQ(w.y[64 * 48 - 1], 7);
        s->quant = 40;
        s->toolFlags = 0;
        Prefilter(s);
        EXPECT_EQ(w.y[100], 7);
        // Switched on, the work picture holds the filtered planes; one
        // worker and four give the same bytes.
        s->toolFlags = 0x80;
        Prefilter(s);
        std::vector<uint8_t> ref(64 * 48);
        std::vector<int16_t> acc(64 * 48);
        DenoisePlane(acc.data(), pic.planes[0].data(), 64, ref.data(), 48, 64, PrefilterStrength(s), 0);
        EXPECT_EQ(0, std::memcmp(ref.data(), w.y, ref.size())) << workers;
    }
}

// ---- requantisation ----

TEST(Requantize, MacroblockLevelFormula) {
    // With A = 0 and q0 = 400 the raw value is ((L * 128320 + 3399) / 6800 - 64) >> 7.
    struct Case { uint32_t A; int L, q0, lo, hi, expect; };
    const Case cases[] = {
        {0, 90, 400, 0, 15, 12},    // raw 12
        {0, 106, 400, 0, 15, 14},   // raw 15 folds to 14
        {0, 130, 400, 0, 15, 14},   // raw 18
        {0, 163, 400, 0, 15, 15},   // raw 23: hi
        {0, 163, 400, 0, 12, 12},   // capped by hi
        {0, 106, 400, 0, 13, 13},   // the fold, then hi
        {5000, 4, 400, 3, 15, 3},   // raw below lo
    };
    for (const Case& c : cases) EXPECT_EQ(MacroblockLevel(c.A, c.L, c.q0, c.lo, c.hi), c.expect) << c.A << "/" << c.L;
}

// Each round's deadzone thresholds are the plain ones raised, per entry, to
// the quantiser's base (inter blocks from 20 on, intra blocks from 50 on).
TEST(Requantize, DeadzoneThresholdsFollowTheQuantiser) {
    EncoderHarness h(32, 16, 0);
    ASSERT_TRUE(h.ok());
    CSlice* s = h.slice();
    struct Kind { int set, from; };
    const Kind kinds[] = {{kSetInter, 20}, {kSetIntraLuma, 50}, {kSetIntraChroma, 50}};
    for (int Q : {0, 19, 20, 21, 49, 50, 51, 120, 300}) {
        BuildDeadzoneThresholds(Q, s->quantTables);
        for (const Kind& k : kinds)
            for (int level : {0, 7, 15}) {
                const auto* deadzone =
                    reinterpret_cast<const uint16_t*>(s->quantTables + (k.set * 16 + level) * 192 + 128);
                for (int e = 0; e < 64; ++e) {
                    uint16_t want = QuantThresholds[k.set][level][e];
                    if (Q >= k.from) {
                        const int32_t b = std::min(2047, ((DeadzoneBase[e] * (Q - k.from)) / 4 + 7) >> 3);
                        want = std::max<uint16_t>(
                            want, static_cast<uint16_t>((static_cast<int64_t>(b) * ScaleReciprocals[e]) >> 16));
                    }
                    ASSERT_EQ(deadzone[e], want) << "Q " << Q << " set " << k.set << " level " << level << " entry " << e;
                }
            }
    }
    // At 120 the inter thresholds of the high frequencies are well above the
    // plain ones.
    BuildDeadzoneThresholds(120, s->quantTables);
    const auto* inter = reinterpret_cast<const uint16_t*>(s->quantTables + (kSetInter * 16 + 7) * 192 + 128);
    EXPECT_GT(inter[63], QuantThresholds[kSetInter][7][63]);
}

TEST(Requantize, LevelsAreKeptWithinTheCodersNineBits) {
    int16_t levels[64] = {};
    levels[0] = static_cast<int16_t>(0x8000 | 900);  // the DC has its own coder
    levels[1] = 600;
    levels[2] = static_cast<int16_t>(0x8000 | 512);
    levels[3] = 511;
    levels[4] = static_cast<int16_t>(0x8000 | 3);
    CodecInitOnce();
    ClampLevels(levels, LevelMagnitudeLimits[kSetInter][0]);
    EXPECT_EQ(levels[0], static_cast<int16_t>(0x8000 | 900));
    EXPECT_EQ(levels[1], 511);
    EXPECT_EQ(levels[2], static_cast<int16_t>(0x8000 | 511));
    EXPECT_EQ(levels[3], 511);
    EXPECT_EQ(levels[4], static_cast<int16_t>(0x8000 | 3));
}

// Dequantisers form m·q in 16-bit lanes on vector machines and in 32 bits
// in the portable kernel: every level the encoder keeps must give the same
// picture on both, so m·q stays below 32765 for every set, level and entry.
TEST(Requantize, LevelsStayWithinTheDequantiserProduct) {
    CodecInitOnce();
    int cut = 0;
    for (int set = 0; set < kQuantSets; ++set)
        for (int level = 0; level < kQuantLevels; ++level) {
            const uint16_t* limits = LevelMagnitudeLimits[set][level];
            const auto* steps = reinterpret_cast<const uint16_t*>(QuantSteps[set][level]);
            alignas(32) int16_t levels[64];
            for (int k = 0; k < 64; ++k)
                levels[k] = static_cast<int16_t>((k & 1 ? 0x8000 : 0) | kMaxLevelMagnitude);
            levels[0] = 40;
            ClampLevels(levels, limits);
            for (int k = 1; k < 64; ++k) {
                const int m = levels[k] & 0x7FFF;
                EXPECT_LT(m * steps[k], kDequantProductLimit) << set << "/" << level << "/" << k;
                // The largest that fits, or the coder's nine bits.
                EXPECT_TRUE(m == kMaxLevelMagnitude || (m + 1) * steps[k] >= kDequantProductLimit)
                    << set << "/" << level << "/" << k;
                if (m == 0) {
                    EXPECT_EQ(levels[k], 0) << "no sign on a zero level";
                }
                cut += m < kMaxLevelMagnitude;
            }
            alignas(32) int16_t portable[64], installed[64];
            Dequantize8x8_c(levels, steps, portable);
            Kernel(codec::Dequantize8x8)(levels, steps, installed);
            EXPECT_EQ(0, std::memcmp(portable, installed, sizeof portable)) << set << "/" << level;
        }
    // Set 2's coarsest steps (128 x 330 at entry 63) leave no room at all.
    EXPECT_EQ(LevelMagnitudeLimits[kSetIntraLuma][15][63], 0);
    EXPECT_GT(cut, 0);
}

// Strong content coded at every quantiser: no block the encoder keeps holds
// a level past the rule.
TEST(Requantize, StrongContentAtEveryLevelKeepsTheRule) {
    const int w = 64, h = 32;
    RawPicture pic;
    pic.Allocate(w, h, 2);
    // A full-swing checkerboard (the strongest last AC entry there is) with
    // noise in half of the blocks.
    for (int p = 0; p < 3; ++p) {
        pic.planes[p] = NoisePlane(w, h, 40u + p);
        for (int i = 0; i < w * h; ++i)
            if ((i / w / 8 + i % w / 8) & 1) pic.planes[p][i] = (i / w + i % w) & 1 ? 255 : 0;
    }
    int levelsSeen = 0;
    for (int quant : {0, 2, 8, 20, 40, 80, 120, 160, 200, 240, 280, 300}) {
        EncoderHarness e(w, h, 2);
        ASSERT_TRUE(e.ok());
        CSlice* s = e.slice();
        s->maxRounds = 1;
        s->dropEnable = 0;
        s->bitrate = 0;
        s->quantI = s->quantP = quant;
        EncodedFrame f;
        e.Encode(pic, kFrameI, &f, 0);
        const BlockPlanes g = SliceBlockPlanes(s);
        uint32_t seen = 0;
        for (int p = 0; p < 3; ++p)
            for (int b = 0; b < g.cols[p] * g.rows[p]; ++b) {
                const BlockInfo& info = s->planeBlockInfo[p][b];
                const int level = BlockLevel(info.flags);
                const int set = p == 0 ? kSetIntraLuma : kSetIntraChroma;
                seen |= 1u << level;
                const int16_t* levels = s->encCoefficients[p] + 64 * b;
                const auto* steps = reinterpret_cast<const uint16_t*>(QuantSteps[set][level]);
                for (int k = 1; k < 64; ++k)
                    ASSERT_LT((levels[k] & 0x7FFF) * steps[k], kDequantProductLimit)
                        << "quant " << quant << " plane " << p << " block " << b << " entry " << k;
            }
        levelsSeen += __builtin_popcount(seen);
    }
    EXPECT_GT(levelsSeen, 8);
}

// ---- encode loop ----

TEST(EncodeLoop, RoundLimitAbortAndDropsBeforeCoding) {
    EncoderHarness h(64, 32, 0);
    ASSERT_TRUE(h.ok());
    CSlice* s = h.slice();
    RawPicture pic = qvtest::SyntheticPicture(64, 32, 0, 0, 1, 0, 4);
    EncodedFrame f;
    s->maxRounds = 40;
    ASSERT_TRUE(h.Encode(pic, 0, &f));
    EXPECT_EQ(s->maxRounds, 16);

    // An abort ends in the skip frame.
    for (int p = 0; p < 3; ++p) s->inputPlanes[p] = pic.planes[p].data();
    CodecEncBeginFrame(s, 0, 0);
    CodecEncAbort(s);
    EXPECT_EQ(CodecEncodeSlice(s), 7);
    EXPECT_EQ(s->frameType, kFrameS);
    EXPECT_EQ(ReadLe32(s->frameBuffer), 3);

    LogCapture log;
    s->frameCount = 12;
    s->sliceIndex = 2;
    s->bitrate = 1000;
    s->fps = 25;
    s->bufferSeconds = 0;
    s->rateDrops = 1;
    s->dropEnable = 1;
    s->frameType = kFrameP;
    s->bufferRoom = 100;
    std::memset(s->sizeHistory, 0, sizeof s->sizeHistory);
    s->sizeHistory[3] = 9000;  // above 1.4 x 5120
    EXPECT_EQ(CheckDropBeforeEncode(s), 1);
    EXPECT_TRUE(log.Contains("DROP: Fr#12 Sl#2 Reason LN2789"));
    s->frameType = kFrameP;
    s->sizeHistory[3] = 100;
    s->bufferRoom = -1;
    s->skipRun = 3;
    EXPECT_EQ(CheckDropBeforeEncode(s), 1);
    EXPECT_TRUE(log.Contains("DROP: Fr#12 Sl#2 Reason LN2794 (Buffer<0)"));
    // Once skipRun reaches fps the frame is coded.
    s->frameType = kFrameP;
    s->skipRun = 25;
    EXPECT_EQ(CheckDropBeforeEncode(s), 0);
    EXPECT_EQ(s->frameType, kFrameP);
}

// Below 2 frames per second the half-second window and the frame budget
// stay defined (no division by zero), and the drop and budget rules answer
// as at any other rate.
TEST(EncodeLoop, LowFrameRatesKeepTheWindowsNonZero) {
    EncoderHarness h(32, 16, 0);
    ASSERT_TRUE(h.ok());
    CSlice* s = h.slice();
    s->bitrate = 3000;
    s->frameCount = 3;
    s->skipRun = 0;
    s->dropEnable = 1;
    s->rateDrops = 1;
    for (double fps : {0.0, 0.5, 1.0, 1.9}) {
        s->fps = fps;
        EXPECT_EQ(HalfSecondFrames(s), 1) << fps;
        EXPECT_EQ(FrameBudget(s), std::lround(3000 * 128 / (fps > 0 ? fps : 1.0))) << fps;
        // An empty buffer drops the frame while fewer than fps frames were
        // skipped: never at 0 fps.
        s->bufferSeconds = 5;
        s->bufferRoom = -5;
        s->frameType = kFrameP;
        EXPECT_EQ(CheckDropBeforeEncode(s), fps > 0 ? 1 : 0) << fps;
        EXPECT_EQ(s->frameType, fps > 0 ? kFrameS : kFrameP) << fps;
        // A small frame well under its target steps the quantiser down.
        s->bufferSeconds = 0;
        s->bufferRoom = 1 << 20;
        s->frameType = kFrameP;
        s->frameSize = 1000;
        s->targetSize = 100000;
        s->rounds = 0;
        s->maxRounds = 4;
        s->overflowCount = 0;
        s->quant = 30;
        s->quantFloorPFrames = 0;
        EXPECT_EQ(CheckSliceBudget(s), RecodeVerdict::kRequantise) << fps;
        EXPECT_EQ(s->quant, 27) << fps;
    }
    s->fps = 50;
    EXPECT_EQ(HalfSecondFrames(s), 25);
}

TEST(EncodeLoop, OversizedFrameIsDroppedOrReturnedEmptyAfterTheLastRound) {
    const int w = 2048, h = 576;
    RawPicture pic;
    pic.Allocate(w, h, 2);
    for (int p = 0; p < 3; ++p) pic.planes[p] = NoisePlane(w, h, 3u + p);
    for (int drop : {1, 0}) {
        EncoderHarness e(w, h, 2);
        ASSERT_TRUE(e.ok());
        CSlice* s = e.slice();
        s->maxQuantI = 2;
        s->maxRounds = 1;
        s->dropEnable = drop;
        s->sliceIndex = 1;
        LogCapture log;
        EncodedFrame f;
        e.Encode(pic, 0, &f, 0);
        if (drop) {
            EXPECT_EQ(f.size, 7);
            EXPECT_EQ(f.frameType, kFrameS);
            EXPECT_TRUE(log.Contains("Sl#1 DROP selected due overflow at Q:")) << log.Lines().size();
            EXPECT_TRUE(log.Contains("and max rounds 1 reached"));
        } else {
            EXPECT_EQ(f.size, 0);
        }
    }
}

// ---- decoder ----

TEST(Decoder, SkipFramesIncompleteStateAndShortSections) {
    DecoderHarness d;
    ASSERT_TRUE(d.ok());
    Qvel3Decompress* dec = d.decoder();
    EXPECT_EQ(dec->MemSize(), 46822208);
    EXPECT_TRUE(dec->IsPictureIncomplete(false));
    // Before any frame the figures are 0; a null pointer is left alone.
    int16_t w = -1, x = -1, y = -1, z = -1;
    dec->GetQuantFigures(&w, &x, nullptr, &z);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(z, 0);

    EncoderHarness e(64, 32, 0);
    ASSERT_TRUE(e.ok());
    RawPicture pic = qvtest::SyntheticPicture(64, 32, 0, 0, 1, 0, 4);
    EncodedFrame f;
    ASSERT_TRUE(e.Encode(pic, kFrameI, &f));
    RawPicture out;
    EXPECT_EQ(d.DecodePackets(f.packets, &out), f.size);
    EXPECT_FALSE(dec->IsPictureIncomplete(false));
    EXPECT_EQ(FirstDifference(out, f.reconstruction), "");
    // From the QMATRIX payload's fourth byte (the inter DC step) and second
    // byte (the intra luma DC step).
    dec->GetQuantFigures(&w, &x, &y, &z);
    const CSlice* es = e.slice();
    ASSERT_GT(es->dcSteps[0] & 0xFF, 0);
    EXPECT_EQ(w, 15 * (es->dcSteps[0] & 0xFF) / 11);
    EXPECT_EQ(x, w);
    EXPECT_EQ(y, 3 * (es->dcSteps[2] & 0xFF));
    EXPECT_EQ(z, y);

    // A skip frame: 7, and the reference stays.
    uint8_t skip[16] = {};
    WriteLe32(skip, 3);
    ASSERT_EQ(WriteFrameHeader(skip + 4, kFrameS, 64, 32), 3);
    EXPECT_EQ(dec->Decode(skip), 7);
    EXPECT_FALSE(dec->IsPictureIncomplete(false));

    // The length word claims one byte more than the sections: the bytes read
    // come back, and the picture is reported incomplete.
    std::vector<uint8_t> longer = f.frame;
    longer.push_back(0);
    WriteLe32(longer.data(), ReadLe32(longer.data()) + 1);
    LogCapture log;
    EXPECT_EQ(dec->Decode(longer.data()), f.size);
    EXPECT_TRUE(log.Contains("NotFull processed"));
    EXPECT_TRUE(dec->IsPictureIncomplete(false));

    // A frame cut short fails.
    std::vector<uint8_t> cut(f.frame.begin(), f.frame.begin() + 12);
    WriteLe32(cut.data(), 8);
    EXPECT_EQ(dec->Decode(cut.data()), 0);
    EXPECT_TRUE(dec->IsPictureIncomplete(false));
    EXPECT_TRUE(dec->IsPictureIncomplete(true));
    EXPECT_EQ(dec->SetPictureIncomplete(false), 2);
}

// A damaged inter frame fails whichever part is hit, with the motion part
// decoded inline or by jobs on pool threads, and leaves the picture
// reported incomplete; the intact frame still decodes afterwards.
TEST(Decoder, DamagedInterFramesFail) {
    EncoderHarness e(128, 64, 0);
    ASSERT_TRUE(e.ok());
    CSlice* s = e.slice();
    s->motionModeLevel = 9;
    s->sceneCheck = 0;
    s->bitrate = 300;
    s->fps = 25;
    EncodedFrame i0, p1;
    ASSERT_TRUE(e.Encode(qvtest::SyntheticPicture(128, 64, 0, 0, 3, 1, 3), kFrameI, &i0));
    ASSERT_TRUE(e.Encode(qvtest::SyntheticPicture(128, 64, 0, 1, 3, 1, 3), kFrameP, &p1));
    ASSERT_EQ(p1.frameType, kFrameP);
    const int32_t motion = s->motionSectionSize;
    ASSERT_GT(motion, 10);
    struct Damage {
        const char* what;
        size_t at;
        uint8_t value;
        const char* line;
    };
    const Damage damages[] = {
        {"motion section not symbol-coded", 8, 0x00, "MV"},
        {"motion section longer than the frame", 8, 0xFF, "Bad MV part"},
        {"coefficient mask section too long", static_cast<size_t>(7 + motion + 1), 0x7F, "Bad Quant section"},
    };
    // The same frame with a motion part whose one vector points 40 rows
    // above the picture, further than the reference's extension rows reach.
    std::vector<uint8_t> far(p1.frame.begin(), p1.frame.begin() + 7);
    {
        const int cells = 128 * 64 / 64;
        for (int k = 0; k < cells; ++k) s->motionField[k].level = 0;
        s->motionField[3].y0 = s->motionField[3].y1 = static_cast<uint16_t>(4096 - 2 * 40);
        s->motionField[3].bi = 0;
        std::vector<uint8_t> part(600000);
        const int32_t n = EncodeMvField8x8(s, part.data());
        ASSERT_GT(n, 0);
        ASSERT_LT(n, 510000);
        far.insert(far.end(), part.begin(), part.begin() + n);
        far.insert(far.end(), p1.frame.begin() + 7 + motion, p1.frame.end());
        WriteLe32(far.data(), static_cast<int32_t>(far.size()) - 4);
    }
    for (int threadMode : {0, 1}) {
        std::unique_ptr<qvtest::ScopedTaskPool> pool;
        if (threadMode) pool = std::make_unique<qvtest::ScopedTaskPool>();
        for (const Damage& dmg : damages) {
            DecoderHarness d(0);
            ASSERT_TRUE(d.ok());
            d.decoder()->SetThreading(threadMode, 4);
            RawPicture out;
            ASSERT_EQ(d.DecodeFrame(i0.frame.data(), &out), i0.size);
            std::vector<uint8_t> bad = p1.frame;
            bad[dmg.at] = dmg.value;
            LogCapture log;
            EXPECT_EQ(d.decoder()->Decode(bad.data()), 0) << dmg.what;
            EXPECT_TRUE(log.Contains(dmg.line)) << dmg.what;
            EXPECT_TRUE(d.decoder()->IsPictureIncomplete(false)) << dmg.what;
            d.decoder()->SetPictureIncomplete(false);
            ASSERT_EQ(d.DecodeFrame(p1.frame.data(), &out), p1.size) << dmg.what;
            EXPECT_EQ(FirstDifference(out, p1.reconstruction), "") << dmg.what;
        }
        DecoderHarness d(0);
        ASSERT_TRUE(d.ok());
        d.decoder()->SetThreading(threadMode, 4);
        ASSERT_EQ(d.DecodeFrame(i0.frame.data(), nullptr), i0.size);
        LogCapture log;
        EXPECT_EQ(d.decoder()->Decode(far.data()), 0);
        EXPECT_TRUE(log.Contains("MV part: used MVsz 0 != "));
    }
}

// ---- encoder reconstruction against the decoder ----

namespace {

struct OracleCase {
    int width, height, chromaFormat;
    int bitrate;  // units of 1,024 bit/s; 0 fixed quantiser
    int motion;   // pixels per frame
    int level;    // motion mode level
    int workers;
    int toolFlags;
    int threadMode;  // the decoder's
    double front, previousFront;  // of the R frame, in macroblock columns
    int tools;                    // kFieldPairs, kClusters, kFine
};
constexpr int kFieldPairs = 1, kClusters = 2, kFine = 4;

// I, P, P, R, P of a moving picture: every frame the decoder rebuilds from
// the packets is the encoder's own reconstruction, byte for byte.
void RunOracle(const OracleCase& c) {
    EncoderHarness e(c.width, c.height, c.chromaFormat);
    DecoderHarness d(c.chromaFormat);
    ASSERT_TRUE(e.ok() && d.ok());
    CSlice* s = e.slice();
    s->bitrate = c.bitrate;
    s->fps = 25;
    s->workerCount = c.workers;
    s->toolFlags = c.toolFlags;
    s->motionModeLevel = c.level;
    s->alwaysTestField = (c.tools & kFieldPairs) ? 1 : 0;
    s->forceMv32x32 = (c.tools & kClusters) ? 1 : 0;
    s->forceMv8x8 = (c.tools & kFine) ? 1 : 0;
    // The scene-cut verdict would turn the synthetic picture's inter frames
    // into I frames; this test is about the inter path.
    s->sceneCheck = 0;
    if (c.bitrate == 0) s->dropEnable = 0;
    d.decoder()->SetThreading(c.threadMode, c.workers);
    const int types[] = {kFrameI, kFrameP, kFrameP, kFrameR, kFrameP};
    int inter = 0, moved = 0, clustered = 0;
    for (int i = 0; i < 5; ++i) {
        RawPicture pic = qvtest::SyntheticPicture(c.width, c.height, c.chromaFormat, i, c.motion, c.motion / 2, 3);
        const int type = types[i];
        s->refreshActive = type == kFrameR ? 1 : 0;
        if (type == kFrameR) {
            s->refreshFronts[2] = s->refreshFronts[1];
            s->refreshFronts[1] = c.previousFront;
            s->refreshFronts[0] = c.front;
        }
        EncodedFrame f;
        ASSERT_TRUE(e.Encode(pic, type, &f)) << i;
        if (f.frameType == kFrameS) continue;
        // A refreshed macroblock is coded intra wherever it lies in its row:
        // the requantisation's stretches of plain macroblocks stop at it.
        // The decoder follows either way, so only the records show it.
        if (f.frameType == kFrameR) {
            const BlockInfo* luma = s->planeBlockInfo[0];
            for (int k = 0; k < c.width * c.height / 64; ++k)
                if (BlockRecycle(luma[k].flags) == 3) {
                    EXPECT_TRUE(luma[k].flags & kBlockIntra) << "luma block " << k;
                }
        }
        if (f.frameType != kFrameI) {
            ++inter;
            EXPECT_EQ(f.frameType, type) << i;
            clustered += s->motionFieldMode == 2;
            for (int k = 0; k < c.width * c.height / 64; ++k)
                if (s->motionField[k].x0 != 4096 || s->motionField[k].y0 != 4096) {
                    ++moved;
                    break;
                }
        }
        RawPicture out;
        ASSERT_EQ(d.DecodePackets(f.packets, &out), f.size) << "frame " << i;
        ASSERT_EQ(out.planes[0].size(), pic.planes[0].size());
        EXPECT_EQ(FirstDifference(out, f.reconstruction), "") << "frame " << i << " type " << f.frameType;
        EXPECT_GT(qvtest::Psnr(out, pic), 20.0) << i;
    }
    EXPECT_GE(inter, 3);
    if (c.level > 0 && c.motion > 0) {
        EXPECT_GE(moved, 2);
    }
    // Without the 8x8 refinement, forced clusters merge every cluster.
    if ((c.tools & kClusters) && c.level == 8) {
        EXPECT_GE(clustered, 3);
    }
}

}  // namespace

class SliceOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(SliceOracle, DecoderGivesBackTheEncodersPicture) { RunOracle(GetParam()); }

// Bitrates from 60 to 20,000 kbit/s and a fixed quantiser; motion levels
// from none (0) through the 16x16 search (2, 6), second reference and
// bi-prediction (7), the 8x8 refinement (9) to every tool (12), with field
// pairs, 32x32 clusters and the 8x8 field forced; R frames whose refreshed
// area ends on a column edge, inside a column, or covers the whole slice
// (the cycle completes); sequential and with workers on both sides.
INSTANTIATE_TEST_SUITE_P(
    Formats, SliceOracle,
    ::testing::Values(OracleCase{128, 64, 0, 150, 2, 2, 1, 0, 0, 2.0, 0.0, 0},
                      OracleCase{128, 64, 1, 300, 4, 9, 1, 0, 0, 2.5, 1.0, 0},
                      OracleCase{128, 64, 2, 3000, 1, 12, 1, 0x80, 0, 3.25, 1.5, kFieldPairs},
                      OracleCase{192, 96, 0, 20000, 6, 8, 4, 0x80, 1, 2.0, 0.0, kClusters},
                      OracleCase{192, 96, 1, 100, 3, 7, 4, 0, 1, 4.5, 2.0, 0},
                      OracleCase{192, 96, 2, 400, 5, 9, 2, 0, 1, 2.0, 0.0, kFine},
                      OracleCase{256, 64, 0, 60, 8, 12, 8, 0, 0, 6.75, 0.5, kFieldPairs | kClusters},
                      OracleCase{320, 128, 1, 1000, 3, 12, 4, 0x80, 1, 10.0, 4.25, kFine | kFieldPairs},
                      OracleCase{96, 48, 2, 0, 0, 6, 1, 0, 0, 2.0, 0.0, 0},
                      OracleCase{128, 64, 1, 200, 3, 9, 1, 0, 0, 9.5, 7.25, 0},
                      OracleCase{128, 96, 1, 0, 2, 0, 0, 0, 0, 3.0, 1.0, 0}));

// The kernel tests install every instruction-set level and put the process
// table back: a frame coded afterwards in the same process must still
// decode to the encoder's picture (the forward transform the quantiser
// tables were built for, and its gain, come back with the table).
TEST(SliceOracle, AfterEveryKernelLevelWasInstalledAndPutBack) {
    CodecInitOnce();
    const ForwardDctKernel forward = ActiveForwardDct;
    const int16_t gain = g_codecKernels.fdctDcGain;
    for (const codec_test::KernelLevel& level : codec_test::KernelLevels()) {
        { codec_test::ScopedKernelLevel guard(level); }
        EXPECT_EQ(ActiveForwardDct, forward) << level.name;
        EXPECT_EQ(g_codecKernels.fdctDcGain, gain) << level.name;
        RunOracle(OracleCase{128, 64, 0, 300, 2, 9, 1, 0, 0, 2.0, 0.0, 0});
    }
}

// The same on real pool threads: the encoder's motion, transform and
// residual jobs, the decoder's motion-part and plane jobs.
TEST(SliceOracle, PoolThreadsOnBothSides) {
    qvtest::ScopedTaskPool pool;
    ASSERT_TRUE(SmpIsOn());
    RunOracle(OracleCase{192, 96, 0, 300, 4, 12, 4, 0x80, 1, 2.5, 1.0, kFieldPairs});
    RunOracle(OracleCase{128, 64, 2, 800, 3, 8, 2, 0, 1, 2.0, 0.0, kClusters});
}

namespace {

// A sequence whose encoder-side current picture held something else than
// the decoder's when the residual pass mirrored its edge rows: I frames
// coded in several rounds, pictures coded and then dropped by the driver.
struct DriftCase {
    const char* what;
    int width, height, chromaFormat, interlaced;
    int bitrate, maxRounds;  // bitrate 0: quantiser 60 for every frame
    int types[7];   // forced frame types
    int dropped;    // index of the picture the driver drops after coding, -1 none
    bool intraRecode;  // an I frame needs two rounds or more
    bool randomPictures = false;  // noise of full swing instead of the moving picture
    int maxQuantI = 300;
    // Before each later I frame the encoder's current picture is noise from
    // the rows above its planes down: the encoder's copy must hold all the
    // I frame reads of what the slot held.
    bool scrambleBeforeIntra = false;
};

void ScrambleCurrentPicture(CSlice* s, uint32_t seed) {
    std::mt19937 rng(seed);
    const PictureSet& p = s->pictures[kSlotCurrent];
    uint8_t* planes[3] = {p.y, p.u, p.v};
    for (int plane = 0; plane < 3; ++plane) {
        const int pitch = plane == 0 ? s->width : s->chromaWidth;
        const int height = plane == 0 ? s->height : s->chromaHeight;
        for (int y = -12; y < height; ++y)
            for (int x = 0; x < pitch; ++x) planes[plane][y * pitch + x] = static_cast<uint8_t>(rng());
    }
}

void RunDrift(const DriftCase& c) {
    EncoderHarness e(c.width, c.height, c.chromaFormat);
    DecoderHarness d(c.chromaFormat);
    ASSERT_TRUE(e.ok() && d.ok());
    CSlice* s = e.slice();
    s->interlaced = c.interlaced;
    s->bitrate = c.bitrate;
    s->fps = 25;
    s->maxRounds = c.maxRounds;
    s->motionModeLevel = 9;
    s->sceneCheck = 0;
    s->dropEnable = 0;
    s->maxQuantI = c.maxQuantI;
    if (c.bitrate == 0) s->quantI = s->quantP = 60;
    int recoded = 0;
    for (int i = 0; i < 7; ++i) {
        RawPicture pic = qvtest::SyntheticPicture(c.width, c.height, c.chromaFormat, i, 8, 4, 10, 5);
        if (c.randomPictures) {
            // Full-swing noise, with the room of a large buffer and no rate
            // buffer: the rate rules recode the P frames.
            std::mt19937 rng(static_cast<uint32_t>(i));
            for (auto& plane : pic.planes)
                for (auto& b : plane) b = static_cast<uint8_t>(rng());
            s->bufferSeconds = 0;
            s->bufferRoom = 2000000;
            s->packetSize = 1316;
        }
        if (c.scrambleBeforeIntra && i > 0 && c.types[i] == kFrameI) ScrambleCurrentPicture(s, static_cast<uint32_t>(i));
        EncodedFrame f;
        ASSERT_TRUE(e.Encode(pic, c.types[i], &f, 1316, i == c.dropped)) << c.what << " frame " << i;
        if (f.frameType == kFrameI && s->rounds >= 2) ++recoded;
        RawPicture out;
        const int r = d.DecodePackets(f.packets, &out);
        ASSERT_EQ(r, f.size) << c.what << " frame " << i;
        if (f.frameType == kFrameS) continue;
        EXPECT_EQ(FirstDifference(out, f.reconstruction), "") << c.what << " frame " << i << " type " << f.frameType;
    }
    if (c.intraRecode) {
        EXPECT_GT(recoded, 0) << c.what;
    }
}

}  // namespace

TEST(SliceOracle, InterlacedRecodesAndDroppedPicturesStayInStep) {
    const DriftCase cases[] = {
        {"I frames in several rounds", 192, 96, 0, 1, 150, 6, {kFrameI, kFrameP, kFrameI, kFrameP, kFrameI, kFrameP, kFrameP}, -1, true},
        {"I frames in several rounds, 4:2:2", 128, 64, 1, 1, 60, 6, {kFrameI, kFrameI, kFrameP, kFrameI, kFrameP, kFrameP, kFrameI}, -1, true},
        {"a dropped P picture before an I frame", 192, 96, 0, 1, 0, 1, {kFrameI, kFrameP, kFrameP, kFrameI, kFrameP, kFrameP, kFrameP}, 2, false},
        {"a dropped I picture", 128, 64, 2, 1, 0, 1, {kFrameI, kFrameP, kFrameI, kFrameI, kFrameP, kFrameP, kFrameP}, 2, false},
        {"P frames in several rounds, 4:4:4 noise", 512, 288, 2, 1, 2000, 4, {kFrameI, kFrameP, kFrameP, kFrameP, kFrameP, kFrameP, kFrameP}, -1, false, true, 2},
        {"progressive, I frames in several rounds", 192, 96, 0, 0, 150, 6, {kFrameI, kFrameP, kFrameI, kFrameP, kFrameI, kFrameP, kFrameP}, 3, true},
        {"I frames over a scrambled picture", 192, 96, 0, 1, 150, 6, {kFrameI, kFrameP, kFrameI, kFrameP, kFrameI, kFrameI, kFrameP}, -1, true, false, 300, true},
        {"I frames over a scrambled picture, 4:2:2", 128, 64, 1, 1, 0, 1, {kFrameI, kFrameP, kFrameP, kFrameI, kFrameP, kFrameI, kFrameP}, 2, false, false, 300, true},
        // A dropped picture's motion stage padded the references, its rows
        // above included, which a decoder did not; the slot of one of them
        // becomes current for the I frame of picture 5.
        {"a dropped P picture before three I frames", 192, 96, 0, 1, 0, 1, {kFrameI, kFrameP, kFrameP, kFrameI, kFrameI, kFrameI, kFrameI}, 2, false},
        // Planes with the rows above of over 4,816,896 bytes, which the copy
        // once held whole and so not at all.
        {"a dropped P picture before an I frame, 4:4:4 4096x384", 4096, 384, 2, 1, 0, 1, {kFrameI, kFrameP, kFrameP, kFrameI, kFrameP, kFrameP, kFrameP}, 2, false},
    };
    for (const DriftCase& c : cases) RunDrift(c);
}

namespace {

// Rows [first, first + rows) of a picture (luma lines).
RawPicture SliceOf(const RawPicture& whole, int first, int rows) {
    RawPicture r;
    r.Allocate(whole.width, rows, whole.chromaFormat);
    for (int p = 0; p < 3; ++p) {
        const int scale = whole.PlaneHeight(p) == whole.height ? 1 : 2;
        const size_t w = static_cast<size_t>(whole.PlaneWidth(p));
        std::memcpy(r.planes[p].data(), whole.planes[p].data() + w * (first / scale), r.planes[p].size());
    }
    return r;
}

struct SlicedCase {
    const char* what;
    int width, chromaFormat;
    std::vector<int> heights;  // top to bottom
    int compensateDuringSearch;
    int level = 9;  // motion mode level (below 9 without the 8x8 pass)
    std::vector<int> types = {kFrameI, kFrameP, kFrameP, kFrameR, kFrameP, kFrameP};
    int topIntraFrame = -1;  // the top slice codes this picture as an I frame
    int droppedFrame = -1;   // the driver drops the bottom slice's coded picture
    int forceField = 0;      // every block field-transformed
};

// The first of the 12 rows above a slot's planes where the two contexts
// differ, or "".
std::string RowsAboveDifference(const CSlice* a, const CSlice* b, int slot) {
    const PictureSet& p = a->pictures[slot];
    const PictureSet& q = b->pictures[slot];
    const uint8_t* planesA[3] = {p.y, p.u, p.v};
    const uint8_t* planesB[3] = {q.y, q.u, q.v};
    for (int plane = 0; plane < 3; ++plane) {
        const int pitch = plane == 0 ? a->width : a->chromaWidth;
        for (int y = -12; y < 0; ++y)
            for (int x = 0; x < pitch; ++x)
                if (planesA[plane][y * pitch + x] != planesB[plane][y * pitch + x])
                    return "plane " + std::to_string(plane) + " row " + std::to_string(y) + " x " + std::to_string(x);
    }
    return "";
}

// The slices of one picture coded and decoded side by side, each padding
// its references from its neighbours; every frame of every slice decodes to
// the encoder's reconstruction byte for byte.
void RunSliced(const SlicedCase& c) {
    const size_t n = c.heights.size();
    std::vector<std::unique_ptr<EncoderHarness>> enc;
    std::vector<std::unique_ptr<DecoderHarness>> dec;
    int total = 0;
    for (int h : c.heights) {
        enc.push_back(std::make_unique<EncoderHarness>(c.width, h, c.chromaFormat));
        dec.push_back(std::make_unique<DecoderHarness>(c.chromaFormat));
        ASSERT_TRUE(enc.back()->ok() && dec.back()->ok());
        total += h;
    }
    for (size_t i = 0; i < n; ++i) {
        CSlice* s = enc[i]->slice();
        s->sliceAbove = i > 0 ? enc[i - 1]->slice() : nullptr;
        s->sliceBelow = i + 1 < n ? enc[i + 1]->slice() : nullptr;
        s->sliceIndex = static_cast<int>(i);
        s->bitrate = 400;
        s->fps = 25;
        s->motionModeLevel = c.level;
        s->sceneCheck = 0;
        s->compensateDuringSearch = c.compensateDuringSearch;
        s->forceFieldTransform = c.forceField;
        s->workerCount = 1;
    }
    for (int frame = 0; frame < static_cast<int>(c.types.size()); ++frame) {
        const RawPicture whole = qvtest::SyntheticPicture(c.width, total, c.chromaFormat, frame, 4, 3, 3);
        std::vector<EncodedFrame> coded(n);
        int first = 0;
        for (size_t i = 0; i < n; ++i) {
            CSlice* s = enc[i]->slice();
            const int type = i == 0 && frame == c.topIntraFrame ? kFrameI : c.types[static_cast<size_t>(frame)];
            const bool dropped = i + 1 == n && frame == c.droppedFrame;
            s->refreshActive = type == kFrameR ? 1 : 0;
            s->refreshFronts[0] = 2.5;
            ASSERT_TRUE(enc[i]->Encode(SliceOf(whole, first, c.heights[i]), type, &coded[i], 1316, dropped, false))
                << c.what << " slice " << i << " frame " << frame;
            first += c.heights[i];
        }
        for (size_t i = 0; i < n; ++i) enc[i]->EndFrame();
        for (size_t i = 0; i < n; ++i) {
            RawPicture out;
            ASSERT_EQ(dec[i]->DecodePackets(coded[i].packets, &out, false), coded[i].size)
                << c.what << " slice " << i << " frame " << frame;
            if (coded[i].frameType == kFrameS) continue;
            EXPECT_EQ(FirstDifference(out, coded[i].reconstruction), "")
                << c.what << " slice " << i << " frame " << frame << " type " << coded[i].frameType;
        }
        for (size_t i = 0; i < n; ++i) dec[i]->SwapReferences();
        // What a decoder holds above each reference's planes, and above the
        // current picture's unless its picture was dropped, the encoder
        // holds too: a slot's rows above are read when it becomes current.
        for (size_t i = 0; i < n; ++i)
            for (const int slot : {kSlotCurrent, kSlotReference, kSlotSecondRef}) {
                if (slot == kSlotCurrent && coded[i].frameType == kFrameS) continue;
                EXPECT_EQ(RowsAboveDifference(enc[i]->slice(), dec[i]->decoder()->Context(), slot), "")
                    << c.what << " slice " << i << " frame " << frame << " slot " << slot;
            }
        if (frame == 0)
            for (size_t i = 0; i < n; ++i)
                dec[i]->decoder()->SetSlicePosition(static_cast<int>(i), 0, 0, i > 0 ? dec[i - 1]->decoder() : nullptr,
                                                    i + 1 < n ? dec[i + 1]->decoder() : nullptr);
    }
}

}  // namespace

TEST(SliceOracle, SlicesOfOnePicturePadFromTheirNeighbours) {
    const SlicedCase cases[] = {
        {"equal slices", 192, 0, {96, 96, 96}, 0},
        {"a shorter last slice, as the driver lays out 1080 lines", 192, 0, {128, 128, 96}, 0},
        {"a taller slice below a shorter one", 192, 1, {80, 128}, 0},
        {"4:4:4 with unequal slices", 128, 2, {96, 80}, 0},
        {"4:4:4 compensated during the search", 192, 2, {96}, 1, 7},
        {"4:4:4 compensated during the search, first search only", 192, 2, {96, 80}, 1, 2},
        {"4:2:0 compensated during the search", 192, 0, {96, 80}, 1, 7},
        // The bottom slice's second reference takes new rows above from the
        // intra picture of the slice above, for a picture the driver drops;
        // its slot is current for the I frame two pictures on.
        {"a dropped picture after an intra picture above", 192, 0, {96, 96}, 0, 9,
         {kFrameI, kFrameP, kFrameP, kFrameP, kFrameP, kFrameI, kFrameP}, 2, 3, 1},
    };
    for (const SlicedCase& c : cases) RunSliced(c);
}

TEST(SliceOracle, LevelsBeyondNineBitsDecodeAsTheEncoderRebuiltThem) {
    // Stored coefficients far above what 8-bit pictures give reach the
    // requantisation pass: the AC coder carries nine magnitude bits, so the
    // levels it keeps for its own reconstruction must be the coded ones.
    const int w = 64, h = 32;
    EncoderHarness e(w, h, 0);
    DecoderHarness d(0);
    ASSERT_TRUE(e.ok() && d.ok());
    CSlice* s = e.slice();
    RawPicture pic = qvtest::SyntheticPicture(w, h, 0, 0, 0, 0, 2);
    EncodedFrame f;
    ASSERT_TRUE(e.Encode(pic, kFrameI, &f));
    RawPicture out;
    ASSERT_EQ(d.DecodeFrame(f.frame.data(), &out), f.size);

    // Code the same frame again with a few oversized coefficients.
    s->frameType = kFrameI;
    for (int p = 0; p < 3; ++p) s->inputPlanes[p] = pic.planes[p].data();
    ASSERT_EQ(TransformStage(s), 0);
    s->coefficients[0][64 * 3 + 1] = 30000;
    s->coefficients[0][64 * 5 + 9] = -28000;
    s->coefficients[1][64 * 2 + 8] = 25000;
    s->quant = 2;
    s->overflowCount = 0;
    RequantizeSlice(s);
    uint8_t* frame = s->frameBuffer;
    ASSERT_EQ(WriteFrameHeader(frame + 4, kFrameI, w, h), 3);
    s->frameSize = s->headerSectionsSize = 7;
    const int32_t appended = EncodeResidual(s, frame + 7);
    ASSERT_LT(appended, 510000);
    WriteLe32(frame, 7 + appended - 4);
    const RawPicture local = qvtest::CurrentPicture(s);
    ASSERT_EQ(d.DecodeFrame(frame, &out), 7 + appended);
    EXPECT_EQ(FirstDifference(out, local), "");
}

// ---- self-checks ----

TEST(SelfCheck, ChecksumAndBlockInfoComparison) {
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(LogBufferChecksum("t", bytes, 3), 22u);

    EncoderHarness e(64, 32, 0);
    ASSERT_TRUE(e.ok());
    CSlice* s = e.slice();
    s->dropEnable = 0;
    RawPicture pic = qvtest::SyntheticPicture(64, 32, 0, 0, 0, 0, 6);
    EncodedFrame f;
    ASSERT_TRUE(e.Encode(pic, kFrameI, &f, 0));
    ASSERT_GT(s->coeffExtent, 0);
    const int records = 64 * 32 / 64 + 2 * 32 * 16 / 64;
    std::vector<BlockInfo> decoded(records), encoder(CodedRecords(s), CodedRecords(s) + records);
    const uint8_t* data = f.frame.data() + 7 + s->maskSize;
    const int32_t left = f.size - 7 - s->maskSize;
    EXPECT_EQ(VerifyBlockInfo(s, data, left, decoded.data(), encoder.data()), 0);

    // One DC level off: one block, with its field, position and prediction lines.
    LogCapture log;
    encoder[5].storedDc = static_cast<int16_t>(encoder[5].storedDc + 3);
    EXPECT_EQ(VerifyBlockInfo(s, data, left, decoded.data(), encoder.data()), 1);
    EXPECT_TRUE(log.Contains("Comp#0 err, bn#5"));
    EXPECT_TRUE(log.Contains("field stored_dc  dec"));
    EXPECT_TRUE(log.Contains("Position xy = [5:0] of [8:4]"));
    EXPECT_TRUE(log.Contains("Prediction DC dec ="));
    EXPECT_TRUE(log.Contains("Total err 1 FrameType = I"));
    // A broken section.
    EXPECT_EQ(VerifyBlockInfo(s, data, 3, decoded.data(), encoder.data()), 1);
    EXPECT_TRUE(log.Contains("Base decompress err"));
}

// The recode rounds of a tight-rate sequence, pinned byte for byte: a round
// takes the analysis's coefficients and block decisions again, however it
// gets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/slice.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/scoped_task_pool.h"

namespace {

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A 400 kbit/s stream with half a second of buffer: its busy pictures take
// recode rounds.
qvel5::CSlice* TightRate(qvtest::EncoderHarness& h) {
    qvel5::CSlice* s = h.slice5();
    s->sceneCheck = 0;
    s->bitrate = 400;
    s->fps = 25;
    s->bufferSeconds = 0.5;
    s->bufferRoom = 400 * 128 / 2;
    s->maxRounds = 8;
    s->motionModeLevel = 4;
    return s;
}

TEST(Gen5RecodeRounds, ATightRateSequenceCodesTheSameBytes) {
    qvtest::EncoderHarness h(640, 272, 1, 5);
    ASSERT_TRUE(h.ok());
    qvel5::CSlice* s = TightRate(h);
    uint64_t hash = 1469598103934665603ull;
    int rounds = 0, frames = 0;
    for (int i = 0; i < 16; ++i) {
        qvtest::EncodedFrame out;
        h.Encode(qvtest::SyntheticPicture(640, 272, 1, i, 3, 1, i % 3 == 2 ? 24 : 2, 1, 12), i == 0 ? qvcodec::kFrameI : -1, &out, 0);
        hash = Fnv(hash, out.frame.data(), out.frame.size());
        rounds += s->rounds;
        frames += out.size > 0;
    }
    EXPECT_EQ(frames, 16);
    EXPECT_EQ(rounds, 18);  // two recode rounds
    // As coded when every round analysed the picture again (with one level
    // for all blocks, I-frame DC steps at the AC step and negligible
    // predicted blocks left out).
    EXPECT_EQ(hash, 0x2baef67a1464d830ull);
}

// Luma predictions counted through the phase array the compensation reads.
qvel5::Pred16Kernel g_countedLuma[4];
int g_lumaPredictions = 0;
template <int I>
void CountedLuma(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch) {
    ++g_lumaPredictions;
    g_countedLuma[I](ref, dst, refPitch, dstPitch);
}
// Two neighbours with one vector take one call of the table's pair slots,
// which counts as both blocks' predictions.
qvel5::Pred16Kernel g_countedPairs[4];
template <int I>
void CountedPair(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch) {
    g_lumaPredictions += 2;
    g_countedPairs[I](ref, dst, refPitch, dstPitch);
}
AnyKernel* PairEntries() {
    static_assert(codec5::CompensateLumaPair16x8Full.index == codec5::CompensateLumaPair16x8HV.index + 3);
    return qvel5::g_codecKernels.entries.data() + codec5::CompensateLumaPair16x8HV.index;
}

// The luma predictions one compensation of the field makes: one per block
// with one vector, two per bi-predicted block (field pairs take their own
// kernels).
int LumaPredictionsOf(const qvel5::CSlice* s) {
    int n = 0;
    for (int i = 0; i < (s->width / 8) * (s->height / 8); ++i) {
        const qvcodec::MotionRecord& m = s->motionField[i];
        n += m.bi == 0 ? 1 : (m.ref2 == 1 ? 2 : 0);
    }
    return n;
}

// A requantise round codes the same field from the same references. The
// first round's picture set A takes the prediction's planes over instead of
// copying them, so each later round compensates the field once again, and
// only then: the frame start's compensation plus one a later round.
TEST(Gen5RecodeRounds, ARequantiseRoundCompensatesTheFieldOnceAgain) {
    qvtest::EncoderHarness h(640, 272, 1, 5);
    ASSERT_TRUE(h.ok());
    qvel5::CSlice* s = TightRate(h);
    qvel5::Pred16Kernel* luma = qvel5::g_phaseKernels.predictLuma8x8;
    std::copy(luma, luma + 4, g_countedLuma);
    luma[0] = CountedLuma<0>, luma[1] = CountedLuma<1>, luma[2] = CountedLuma<2>, luma[3] = CountedLuma<3>;
    AnyKernel* pairs = PairEntries();
    for (int i = 0; i < 4; ++i) g_countedPairs[i] = reinterpret_cast<qvel5::Pred16Kernel>(pairs[i]);
    pairs[0] = reinterpret_cast<AnyKernel>(CountedPair<0>), pairs[1] = reinterpret_cast<AnyKernel>(CountedPair<1>);
    pairs[2] = reinterpret_cast<AnyKernel>(CountedPair<2>), pairs[3] = reinterpret_cast<AnyKernel>(CountedPair<3>);
    int recoded = 0;
    for (int i = 0; i < 16; ++i) {
        qvtest::EncodedFrame out;
        g_lumaPredictions = 0;
        h.Encode(qvtest::SyntheticPicture(640, 272, 1, i, 3, 1, i % 3 == 2 ? 24 : 2, 1, 12),
                 i == 0 ? qvcodec::kFrameI : -1, &out, 0);
        if (out.frameType != 1) continue;
        recoded += s->rounds > 1;
        EXPECT_EQ(g_lumaPredictions, s->rounds * LumaPredictionsOf(s)) << "frame " << i << " rounds " << s->rounds;
    }
    std::copy(g_countedLuma, g_countedLuma + 4, luma);
    for (int i = 0; i < 4; ++i) pairs[i] = reinterpret_cast<AnyKernel>(g_countedPairs[i]);
    EXPECT_GT(recoded, 0);
}

// Predicted frames at a rate far below what their grain needs every third
// frame: those take requantise rounds, each on the prediction of the
// frame's motion section. Pinned from the code that compensated the whole
// picture again before every such round; with and without plane jobs.
TEST(Gen5RecodeRounds, PredictedRequantiseRoundsCodeTheSameBytes) {
    struct Case {
        int workers, kbps, noise;
        int rounds;  // after the first, in frames sent as P or R
        uint64_t hash;
    };
    const Case cases[] = {{0, 600, 100, 9, 0x96cbacc280968585ull},
                          {2, 1200, 200, 6, 0x86fe56d7c5e2269bull},
                          {3, 4000, 400, 5, 0x738a5f8532e1c4d3ull},
                          {0, 8000, 800, 3, 0xad12b61c373a2a81ull}};
    for (const Case& c : cases) {
        qvtest::EncoderHarness h(640, 272, 1, 5);
        ASSERT_TRUE(h.ok());
        qvel5::CSlice* s = h.slice5();
        s->workerCount = c.workers;
        s->sceneCheck = 0;
        s->bitrate = c.kbps;
        s->fps = 25;
        s->bufferSeconds = 0.5;
        s->bufferRoom = c.kbps * 128 / 2;
        s->maxRounds = 8;
        s->motionModeLevel = 4;
        uint64_t hash = 1469598103934665603ull;
        int predictedRounds = 0;
        for (int i = 0; i < 10; ++i) {
            qvtest::EncodedFrame out;
            const int noise = i % 3 == 2 ? c.noise : 2;
            h.Encode(qvtest::SyntheticPicture(640, 272, 1, i, 2 + i % 3, 1, noise, 7, 12),
                     i == 0 ? qvcodec::kFrameI : -1, &out, 0);
            hash = Fnv(hash, out.frame.data(), out.frame.size());
            if (out.frameType == 1 || out.frameType == 2) predictedRounds += s->rounds - 1;
        }
        EXPECT_EQ(predictedRounds, c.rounds) << c.kbps;
        EXPECT_EQ(hash, c.hash) << c.kbps;
    }
}

// Grain of amplitude steps (in 8-bit steps) on the luma plane alone, as a
// camera's: the luma AC part grows while the chroma parts stay small.
void AddLumaGrain(qvtest::RawPicture* p, int steps, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-16 * steps, 16 * steps);
    for (uint16_t& v : p->wide[0]) v = static_cast<uint16_t>(std::clamp(v + grain(random), 0, 4095));
}

// A quarter of an 80,000 kbit/s 1080-line stream at 25 pictures a second,
// with the driver's 0.8 s buffer and its three rounds.
qvel5::CSlice* ProgramRate(qvtest::EncoderHarness& h) {
    qvel5::CSlice* s = h.slice5();
    s->bitrate = 20000;
    s->fps = 25;
    s->bufferSeconds = 0.8;
    s->bufferRoom = 20000 * 128 * 4 / 10;
    s->maxRounds = 3;
    s->sceneCheck = 0;
    return s;
}

// One 1920x272 4:2:2 slice of a 1080-line picture at 80,000 kbit/s and 25
// pictures a second, inline and on plane and residual jobs. Calm pictures
// bring the quantiser down; then a grainy one overflows the luma AC part
// in its first round, whose coder stops the other parts, and the frame is
// coded again at a coarser quantiser. Every picture, that one and the
// calm ones predicted from it, decodes to the encoder's own
// reconstruction, none falls far below the source (the grain costs the
// grainy one about 15 dB), and the bytes are pinned.
TEST(Gen5RecodeRounds, ARoundAfterAnOverflowedAcPartDecodesToTheReconstruction) {
    constexpr int kW = 1920, kH = 272;
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "on jobs" : "inline");
        std::unique_ptr<qvtest::ScopedTaskPool> pool;
        if (threaded) pool = std::make_unique<qvtest::ScopedTaskPool>(4);
        qvtest::EncoderHarness e(kW, kH, 1, 5);
        ASSERT_TRUE(e.ok());
        qvel5::CSlice* s = ProgramRate(e);
        s->threadMode = static_cast<uint8_t>(threaded);
        s->workerCount = threaded ? 2 : 0;
        qvtest::DecoderHarness d(1, 5);
        ASSERT_TRUE(d.ok());
        int recoded = 0;
        uint64_t hash = 1469598103934665603ull;
        for (int frame = 0; frame < 8; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            qvtest::RawPicture source = qvtest::SyntheticPicture(kW, kH, 1, frame, 3, 1, 2, 5, 12);
            if (frame == 5) AddLumaGrain(&source, 32, 7);
            qvtest::EncodedFrame coded;
            ASSERT_TRUE(e.Encode(source, frame == 0 ? qvcodec::kFrameI : -1, &coded, 1316));
            if (coded.frameType == qvcodec::kFrameP && s->rounds > 1) ++recoded;
            hash = Fnv(hash, coded.frame.data(), coded.frame.size());
            qvtest::RawPicture out;
            ASSERT_EQ(d.DecodePackets(coded.packets, &out), coded.size);
            EXPECT_EQ(qvtest::FirstDifference(out, coded.reconstruction), "");
            EXPECT_GT(qvtest::Psnr(source, coded.reconstruction), frame == 5 ? 28.0 : 35.0);
        }
        EXPECT_GT(recoded, 0);
        EXPECT_EQ(hash, 0x9c2c706a32381dfdull);
    }
}

// A predicted frame that keeps overflowing after a long run of dropped
// pictures is coded again as an intra frame. Its last round's luma AC part
// overflowed too, and that part's coder asked the other parts to stop; the
// intra frame must not take the request for its own, or its analysis stops
// at once and its first round codes what the predicted frame's analysis
// left (here: it overflows, and the picture is coded again at a coarser
// quantiser, 1.7 dB lower). The picture is the last one inverted, with
// grain: no prediction serves it, while intra it fits at its first
// quantiser.
TEST(Gen5RecodeRounds, AnIntraRecodeAfterOverflowedRoundsAnalysesTheWholePicture) {
    constexpr int kW = 1920, kH = 272;
    qvtest::EncoderHarness e(kW, kH, 1, 5);
    ASSERT_TRUE(e.ok());
    qvel5::CSlice* s = ProgramRate(e);
    qvtest::DecoderHarness d(1, 5);
    ASSERT_TRUE(d.ok());
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        qvtest::RawPicture source = qvtest::SyntheticPicture(kW, kH, 1, frame, 3, 1, 2, 5, 12);
        if (frame == 5) {
            for (uint16_t& v : source.wide[0]) v = static_cast<uint16_t>(4095 - v);
            AddLumaGrain(&source, 12, 11);
            // A predicted quantiser limit the overflow raises pass at once,
            // rounds to spare after three, and the drop run that lets the
            // recode control turn to an intra frame.
            s->maxQuantP = 1;
            s->maxRounds = 6;
            s->skipRun = 100;
        }
        qvtest::EncodedFrame coded;
        ASSERT_TRUE(e.Encode(source, frame == 0 ? qvcodec::kFrameI : -1, &coded, 1316));
        qvtest::RawPicture out;
        ASSERT_EQ(d.DecodePackets(coded.packets, &out), coded.size);
        EXPECT_EQ(qvtest::FirstDifference(out, coded.reconstruction), "");
        if (frame == 5) {
            EXPECT_EQ(coded.frameType, qvcodec::kFrameI);
            EXPECT_EQ(s->rounds, 1);
            EXPECT_GT(qvtest::Psnr(source, coded.reconstruction), 38.0);
        }
    }
}

}  // namespace

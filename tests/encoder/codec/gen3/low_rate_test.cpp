// Low rates on small pictures: the coded rate over a sequence lands on its
// target with I frames in it, a scene cut the rate cannot carry stays a P
// frame, the motion part is chosen again where its vectors cost more than
// they bring, and every frame decodes as the encoder rebuilt it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "encoder/codec/common/motion_stage.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/motion_share.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/slice.h"
#include "tests/support/codec/codec_harness.h"

namespace {

using namespace qvel3;
using qvtest::DecoderHarness;
using qvtest::EncodedFrame;
using qvtest::EncoderHarness;
using qvtest::RawPicture;

// A detailed texture panning by a fraction of a sample per frame, under
// fresh noise: every cluster's best vector is one of two or three
// neighbouring half-sample ones, chosen by the noise, as on a panned
// photograph.
double Lattice(int x, int y, int salt) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ static_cast<uint32_t>(salt) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<double>(h & 255) / 255.0;
}
// Value noise: the lattice at a spacing, bilinearly between its points.
double ValueNoise(double x, double y, double spacing, int salt) {
    const double u = x / spacing, v = y / spacing;
    const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
    const double a = u - i, b = v - j;
    return (1 - b) * ((1 - a) * Lattice(i, j, salt) + a * Lattice(i + 1, j, salt)) +
           b * ((1 - a) * Lattice(i, j + 1, salt) + a * Lattice(i + 1, j + 1, salt));
}

RawPicture Pan(int width, int height, int chromaFormat, int frame, double dx, double dy, int noise) {
    RawPicture p;
    p.Allocate(width, height, chromaFormat);
    uint32_t seed = 12345u + 977u * static_cast<uint32_t>(frame);
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>(seed >> 24) - 128;
    };
    for (int c = 0; c < 3; ++c) {
        const int w = p.PlaneWidth(c), h = p.PlaneHeight(c);
        const double sx = static_cast<double>(width) / w, sy = static_cast<double>(height) / h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double X = x * sx + dx * frame, Y = y * sy + dy * frame;
                const double v = c == 0 ? 40 + 120 * ValueNoise(X, Y, 16, 1) + 60 * ValueNoise(X, Y, 3, 2)
                                        : 96 + 64 * ValueNoise(X, Y, 24, 3 + c);
                const int n = noise ? rnd() * noise / 128 : 0;
                p.planes[c][static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(static_cast<int>(v) + n, 0, 255));
            }
    }
    return p;
}

// A smooth texture whose 32x32 areas each move by 0 or 4 samples a frame,
// chosen at random: the best vectors of neighbouring clusters differ
// widely, while one vector for all costs little in distortion.
RawPicture Jitter(int width, int height, int chromaFormat, int frame) {
    RawPicture p;
    p.Allocate(width, height, chromaFormat);
    for (int c = 0; c < 3; ++c) {
        const int w = p.PlaneWidth(c), h = p.PlaneHeight(c);
        const int sx = width / w, sy = height / h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int X = x * sx, Y = y * sy;
                const double shift = 4.0 * frame + (Lattice(X / 32, Y / 32, frame) > 0.5 ? 4 : 0);
                const double v = c == 0 ? 30 + 190 * ValueNoise(X + shift, Y, 48, 1) : 96 + 64 * ValueNoise(X + shift, Y, 64, 3 + c);
                p.planes[c][static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
            }
    }
    return p;
}

// The driver's rate plan with an empty send queue: the buffer always free,
// nine rounds, the search effort of an idle encoder, 60 frames a second.
void DriverRate(CSlice* s, int kbps) {
    s->bitrate = kbps;
    s->fps = 60;
    s->bufferSeconds = 0.8;
    s->bufferRoom = kbps * 128 * 4 / 5;
    s->maxRounds = 9;
    s->motionModeLevel = 12;
    s->rateDrops = 1;
}

double Share(int kbps) { return kbps * 128.0 / 60; }

// Codes a picture and checks the decoder rebuilds the encoder's picture.
void CodeAndCheck(EncoderHarness& e, DecoderHarness& d, const RawPicture& pic, EncodedFrame* f, int i) {
    e.slice()->bufferRoom = e.slice()->bitrate * 128 * 4 / 5;
    ASSERT_TRUE(e.Encode(pic, -1, f)) << i;
    RawPicture out;
    ASSERT_EQ(d.DecodePackets(f->packets, &out), f->size) << "frame " << i;
    if (f->frameType == qvcodec::kFrameS) return;
    for (int p = 0; p < 3; ++p) ASSERT_EQ(out.planes[p], f->reconstruction.planes[p]) << "frame " << i << " plane " << p;
}

// Two I frames a second: without the P frames paying for what the I frames
// take past their share, the sequence ran more than a quarter over its
// rate.
TEST(LowRate, SequenceWithIntraFramesLandsWithinATenthOfItsTarget) {
    constexpr int kWidth = 640, kHeight = 272, kKbps = 250, kFrames = 240;
    EncoderHarness e(kWidth, kHeight, 1);
    DecoderHarness d(1);
    ASSERT_TRUE(e.ok() && d.ok());
    DriverRate(e.slice(), kKbps);
    e.slice()->gopLength = 30;
    int64_t bytes = 0;
    int intra = 0, drops = 0;
    for (int i = 0; i < kFrames; ++i) {
        EncodedFrame f;
        CodeAndCheck(e, d, Pan(kWidth, kHeight, 1, i, 3.3, 0.7, 2), &f, i);
        if (HasFatalFailure()) return;
        // The first second settles the rate control.
        if (i < 60) continue;
        bytes += f.size;
        intra += f.frameType == qvcodec::kFrameI;
        drops += f.frameType == qvcodec::kFrameS;
    }
    EXPECT_GE(intra, 5);
    EXPECT_EQ(drops, 0);
    const double rate = bytes / (Share(kKbps) * (kFrames - 60));
    EXPECT_NEAR(rate, 1.0, 0.1);
}

// A flat picture after a few of a panning one: at a high rate its scene
// cut makes it an I frame; at a low rate, where the first I frame took
// several times what the rate plans for one, it stays a P frame, and both
// decode as coded.
TEST(LowRate, SceneCutMakesAnIFrameOnlyWhereTheRateCarriesOne) {
    struct Case {
        int kbps;
        int expectedType;
    };
    for (const Case c : {Case{20000, qvcodec::kFrameI}, Case{250, qvcodec::kFrameP}}) {
        SCOPED_TRACE(c.kbps);
        EncoderHarness e(320, 192, 1);
        DecoderHarness d(1);
        ASSERT_TRUE(e.ok() && d.ok());
        DriverRate(e.slice(), c.kbps);
        EncodedFrame f;
        for (int i = 0; i < 4; ++i) CodeAndCheck(e, d, Pan(320, 192, 1, i, 3.3, 0.7, 2), &f, i);
        ASSERT_EQ(f.frameType, qvcodec::kFrameP);
        // A flat grey picture: its detail falls to nothing at once.
        RawPicture flat = Pan(320, 192, 1, 4, 0, 0, 2);
        for (auto& plane : flat.planes) std::fill(plane.begin(), plane.end(), uint8_t{128});
        CodeAndCheck(e, d, flat, &f, 4);
        EXPECT_EQ(f.frameType, c.expectedType);
    }
}

// Clusters whose best vectors differ at random while one vector for all
// costs little: at 100 kbit/s the motion stage's own merges leave a part
// of about twice its share; chosen again it shrinks, and the frames coded
// with it decode as the encoder rebuilt them.
TEST(LowRate, MotionPartOfScatteredVectorsIsChosenAgainSmaller) {
    constexpr int kWidth = 640, kHeight = 272, kKbps = 100;
    EncoderHarness e(kWidth, kHeight, 1);
    DecoderHarness d(1);
    ASSERT_TRUE(e.ok() && d.ok());
    CSlice* s = e.slice();
    DriverRate(s, kKbps);
    EncodedFrame f;
    for (int i = 0; i < 30; ++i) {
        CodeAndCheck(e, d, Jitter(kWidth, kHeight, 1, i), &f, i);
        if (HasFatalFailure()) return;
    }
    // The next frame's motion stage by hand, then the new choice.
    const RawPicture pic = Jitter(kWidth, kHeight, 1, 30);
    for (int p = 0; p < 3; ++p) {
        s->inputPlanes[p] = const_cast<uint8_t*>(pic.planes[p].data());
        s->inputPitches[p] = pic.PlaneWidth(p);
    }
    CodecEncBeginFrame(s, 0, 0);
    ASSERT_EQ(s->frameType, qvcodec::kFrameP);
    SetupRefreshMap(s);
    std::vector<uint8_t> part(1 << 20);
    const int32_t stage = EncodeMotionSection(s, part.data());
    ASSERT_GT(stage, 2 * 0.36 * Share(kKbps)) << "the stage leaves a part past twice its share";
    auto changes = [s] {
        // Neighbouring clusters in the coder's walk with different vectors.
        int n = 0;
        const int cols16 = s->width / 16;
        for (int c = 0; c < cols16; c += 2)
            for (int r = 2; r < s->height / 16; r += 2) {
                const qvcodec::MotionRecord &a = s->motionField16[r * cols16 + c], &b = s->motionField16[(r - 2) * cols16 + c];
                n += a.x0 != b.x0 || a.y0 != b.y0;
            }
        return n;
    };
    const int before = changes();
    const int32_t fitted = FitMotionToShare(s, part.data(), stage);
    EXPECT_LT(fitted, stage);
    EXPECT_LT(changes(), before);
    EXPECT_EQ(s->motionSectionSize, fitted);
    // The prediction is the new field's.
    const std::vector<uint8_t> prediction(s->pictures[kSlotPrediction].y, s->pictures[kSlotPrediction].y + kWidth * kHeight);
    MotionCompensatePicture(s);
    EXPECT_EQ(std::memcmp(prediction.data(), s->pictures[kSlotPrediction].y, prediction.size()), 0);
}

// An I frame's chroma DC step is the luma's wherever that is coarser, and
// a P frame's intra chroma step is left as it was (8, or 16 at high motion,
// growing past x = 100 with the quantiser).
TEST(LowRate, IntraFrameChromaDcTakesTheLumaStep) {
    EncoderHarness e(320, 192, 1);
    ASSERT_TRUE(e.ok());
    CSlice* s = e.slice();
    std::vector<int16_t> tables(3 * 16 * 192);
    struct Case {
        int type, motionClass, q, chroma;
    };
    const Case cases[] = {
        {qvcodec::kFrameI, 0, 10, 8},    // the luma's step (4) is finer
        {qvcodec::kFrameI, 0, 36, 12},   // x = 24: the luma's 12
        {qvcodec::kFrameI, 0, 142, 46},  // the luma's 48, held at the cap
        {qvcodec::kFrameP, 0, 142, 8},
        {qvcodec::kFrameP, 2, 142, 16},
        {qvcodec::kFrameP, 2, 300, 32},  // x = 200: 16 x 200 / 100
    };
    for (const Case& c : cases) {
        s->frameType = c.type;
        s->motionClass = c.motionClass;
        SetDcQuantizers(s, c.q, tables.data());
        EXPECT_EQ(s->dcSteps[1], c.chroma) << c.type << " q " << c.q;
        if (c.type == qvcodec::kFrameI) {
            EXPECT_EQ(s->dcSteps[1], std::max<int>(8, s->dcSteps[2])) << c.q;
        }
    }
}

// Past the quantiser where the DC steps used to stop at 46, they keep
// growing with it, up to what the byte that carries them holds; frames
// coded there decode as the encoder rebuilt them.
TEST(LowRate, TopQuantisersCodeCoarserDcSteps) {
    EncoderHarness e(320, 192, 1);
    DecoderHarness d(1);
    ASSERT_TRUE(e.ok() && d.ok());
    CSlice* s = e.slice();
    std::vector<int16_t> tables(3 * 16 * 192);
    int previous[3] = {0, 0, 0};
    for (const int type : {qvcodec::kFrameI, qvcodec::kFrameP}) {
        s->frameType = type;
        s->motionClass = 2;
        for (int q = 0; q <= 600; ++q) {
            SetDcQuantizers(s, q, tables.data());
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(s->dcSteps[k], q == 0 ? 0 : previous[k]) << q;
                EXPECT_LE(s->dcSteps[k], 255) << q;
                // Where they used to stop, they still do.
                if (q <= 150) {
                    EXPECT_LE(s->dcSteps[k], 46) << q;
                }
                previous[k] = s->dcSteps[k];
            }
        }
        EXPECT_GT(std::max({previous[0], previous[1], previous[2]}), 46);
        for (int& p : previous) p = 0;
    }
    // A fixed top quantiser, no rate control: an I frame, then P frames.
    s->bitrate = 0;
    s->dropEnable = 0;
    s->maxQuantI = s->maxQuantP = 300;
    s->quantI = s->quantP = 300;
    EncodedFrame f;
    for (int i = 0; i < 4; ++i) {
        CodeAndCheck(e, d, Pan(320, 192, 1, i, 3.3, 0.7, 2), &f, i);
        if (HasFatalFailure()) return;
        EXPECT_GT(s->quant, 200) << i;
        EXPECT_GT(s->dcSteps[f.frameType == qvcodec::kFrameI ? 2 : 0], 46) << i;
    }
}

}  // namespace

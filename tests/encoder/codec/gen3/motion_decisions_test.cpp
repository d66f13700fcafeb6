// The motion searches and the compensation pinned to the decisions they
// made before their faster forms: the vectors, costs and block modes of
// both fields and every predicted sample. A faster search that scores a
// candidate differently, skips one that could have won or changes the
// order of ties moves a digest.
#include <gtest/gtest.h>

#include <cstdint>

#include "encoder/codec/common/motion_stage.h"
#include "tests/encoder/codec/gen3/kernel_levels.h"
#include "tests/encoder/codec/gen3/motion_support.h"

namespace {

using namespace motiontest;

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    void Add(const MotionRecord& m) {
        Add(m.x0, 2), Add(m.y0, 2), Add(m.x1, 2), Add(m.y1, 2);
        Add(m.bi, 1), Add(m.ref2, 1), Add(m.level, 1), Add(static_cast<uint32_t>(m.cost), 4);
    }
};

// A textured picture under a zoom-like pan (the vector changes across the
// picture) with a patch moving against it and some noise, so that every
// candidate source, the refinement, the half-sample step, both references
// and the bi-predicted pairs all get to win somewhere. A pan (panY not 0)
// moves the whole picture down instead, further than the prediction window
// reaches above the top row, and the references' rows above the picture
// carry the texture, so that the top row's searches end at the window's
// edge.
void Scene(MotionSlice& ms, int seed, int panY = 0) {
    CSlice* s = ms.s();
    for (int p = 0; p < 3; ++p) {
        const int w = ms.PlaneWidth(p), h = ms.PlaneHeight(p);
        const int sx = p ? w * 2 / s->width : 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto noise = [&](int k) { return (NoiseAt(x, y, seed * 7 + k + p) & 7) - 3; };
                auto clip = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
                ms.Ref(0, p)[y * w + x] = clip(Texture(x * sx, y, seed + p) + noise(1));
                ms.Ref(1, p)[y * w + x] = clip(Texture(x * sx + 1, y + 1, seed + p) + noise(2));
                const bool patch = x * sx > 96 && x * sx < 160 && y > 24 && y < 72;
                int dx = patch ? -5 : 2 + x * sx / 64, dy = patch ? 3 : (y / 32) - 1;
                if (panY != 0) {
                    dx = 0;
                    dy = panY;
                }
                ms.Input(p)[y * w + x] = clip(Texture(x * sx - dx, y - dy, seed + p) + noise(3));
            }
    }
    s->lastRefIntra = 0;
    s->prevLastRefIntra = 0;
    s->secondRefInUse = 1;
    PadReferenceLuma(s);
    PadReferenceChroma(s, ms.Ref(0, 1), ms.Ref(0, 2));
    if (panY != 0) {
        const int w = ms.PlaneWidth(0);
        for (int y = -29; y < 0; ++y)
            for (int x = 0; x < w; ++x) {
                ms.Ref(0, 0)[y * w + x] = static_cast<uint8_t>(Texture(x, y, seed));
                ms.Ref(1, 0)[y * w + x] = static_cast<uint8_t>(Texture(x + 1, y + 1, seed));
            }
    }
}

struct Case {
    const char* name;
    int chromaFormat;
    int flags;
    int seed;
    uint64_t field16, field8, prediction;
    int panY = 0;
};

uint64_t DigestField(const MotionRecord* f, int n) {
    Digest d;
    for (int i = 0; i < n; ++i) d.Add(f[i]);
    return d.h;
}

uint64_t DigestPrediction(MotionSlice& ms) {
    Digest d;
    for (int p = 0; p < 3; ++p) {
        const uint8_t* q = ms.Pred(p);
        const int n = ms.PlaneWidth(p) * ms.PlaneHeight(p);
        for (int i = 0; i < n; ++i) d.Add(q[i], 1);
    }
    return d.h;
}

TEST(MotionDecisions, SearchesAndPredictionStayAsTheyWere) {
    // Bits: 1 search, 2 refine, 4 long budget, 8 field pairs, 10 mean-removed
    // zero, 20 second reference, 40 bi-prediction, 80 fields always, 400 the
    // 8x8 pass in the second reference.
    const Case cases[] = {
        {"refine 4:2:0", 0, 0x03, 1, 0x49544ad52316441full, 0x737bcad890ae9daaull, 0xf8de445ea2e75a34ull},
        {"all 4:2:0", 0, 0x47F | 0x80, 2, 0x34f19797278a5ccfull, 0xa9da8a0e592a23d4ull, 0x74f84f8ee3049263ull},
        {"all 4:2:2", 1, 0x47F, 3, 0xc7db0123aa0e5c76ull, 0x9f8b757006557676ull, 0x49a12ecf4c58ac0bull},
        {"bi 4:2:2", 1, 0x67, 4, 0x1a41a3d0fa8d12bfull, 0x05b205d79bebfdb5ull, 0xca6a28abd062cefbull},
        {"no refine 4:2:2", 1, 0x01, 5, 0xa2d466815fa87836ull, 0xb7f12c267833377aull, 0xfcad3a06ceac88d3ull},
        // The bi-search's rounds at the window's edge, scored one by one.
        {"bi at the edge 4:2:2", 1, 0x67, 6, 0xeebb5776e850ec6eull, 0x289d75cb2e1215aaull, 0xe6be143b7b8d70c9ull, 34},
    };
    // At every instruction-set level: the vector kernels inside the searches
    // must leave every decision where the portable ones put it.
    for (const codec_test::KernelLevel& level : codec_test::KernelLevels())
    for (const Case& c : cases) {
        SCOPED_TRACE(level.name + " " + c.name);
        codec_test::ScopedKernelLevel installed(level);
        MotionSlice ms(256, 96, c.chromaFormat);
        CSlice* s = ms.s();
        s->interlaced = 1;
        Scene(ms, c.seed, c.panY);
        if (c.panY != 0) {
            // The last field's vectors (the predicted candidates) at the
            // window's top edge, 29 lines up.
            for (int i = 0; i < 16 * 6; ++i) {
                MotionRecord& m = s->motionField16[i];
                m.x0 = m.x1 = 4096;
                m.y0 = m.y1 = 4096 - 58;
            }
        }
        s->motionFlags = c.flags;
        EstimateMotion16x16(s, nullptr, 0);
        const uint64_t f16 = DigestField(s->motionField16, (256 / 16) * (96 / 16));
        int bi = 0, fields = 0, moved = 0, half = 0;
        for (int i = 0; i < 16 * 6; ++i) {
            const MotionRecord& m = s->motionField16[i];
            bi += m.bi == 1 && m.ref2 == 1;
            fields += m.bi == 1 && m.ref2 == 0;
            moved += m.x0 != 4096 || m.y0 != 4096;
            half += (m.x0 & 1) || (m.y0 & 1);
        }
        // The scene must make the modes the case allows win somewhere, or
        // the digests would pin nothing of them.
        EXPECT_GT(moved, 0);
        EXPECT_GT(half, 0);
        if (c.flags & 0x40) {
            EXPECT_GT(bi, 0);
        }
        if (c.flags & 0x80) {
            EXPECT_GT(fields, 0);
        }

        EstimateMotion8x8(s);
        const uint64_t f8 = DigestField(s->motionField, (256 / 8) * (96 / 8));
        int split = 0;
        for (int i = 0; i < 32 * 12; ++i) split += s->motionField[i].level == 0 && (i / 32) % 2 == 0 && i % 2 == 0;
        EXPECT_GT(split, 0);
        MotionCompensatePicture(s);
        const uint64_t pred = DigestPrediction(ms);
        EXPECT_EQ(f16, c.field16);
        EXPECT_EQ(f8, c.field8);
        EXPECT_EQ(pred, c.prediction);
    }
}

}  // namespace

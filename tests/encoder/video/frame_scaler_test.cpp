#include "encoder/video/frame_scaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/support/log_capture.h"

namespace {

VideoFormat Fmt(uint32_t w, uint32_t h, uint32_t sampling, uint32_t bits, bool interlaced = false) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.sampling = sampling;
    f.bits = bits;
    f.interlaced = interlaced ? 1 : 0;
    return f;
}

struct Planar {
    FrameBuffer fb;
    explicit Planar(const VideoFormat& f) {
        fb.Reset();
        EXPECT_TRUE(f.bits > 8 ? fb.AllocPlanar16(f, true) : fb.AllocPlanar(f, true));
    }
    ~Planar() { fb.planes.Free(); }
    void Randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        const bool wide = fb.format.bits > 8;
        for (uint8_t* plane : {fb.planes.plane0, fb.planes.plane1, fb.planes.plane2}) {
            const bool luma = plane == fb.planes.plane0;
            const uint64_t pitch = luma ? fb.planes.pitch : fb.planes.chromaPitch;
            const uint64_t rows = luma || fb.format.sampling ? fb.format.height : fb.format.height / 2;
            for (uint64_t i = 0; i < pitch * rows; i += wide ? 2 : 1) {
                if (wide) {
                    const uint16_t v = static_cast<uint16_t>(rng() % 4096);
                    std::memcpy(plane + i, &v, 2);
                } else {
                    plane[i] = static_cast<uint8_t>(rng());
                }
            }
        }
    }
    bool SamePlanes(const Planar& o) const {
        const uint64_t chromaRows = fb.format.sampling ? fb.format.height : fb.format.height / 2;
        return std::memcmp(fb.planes.plane0, o.fb.planes.plane0, fb.planes.pitch * fb.format.height) == 0 &&
               std::memcmp(fb.planes.plane1, o.fb.planes.plane1, fb.planes.chromaPitch * chromaRows) == 0 &&
               std::memcmp(fb.planes.plane2, o.fb.planes.plane2, fb.planes.chromaPitch * chromaRows) == 0;
    }
};

// Eight stripes plus the edge repair give exactly the whole-frame result:
// every odd row is interpolated once, in its stripe or by the repair.
TEST(FrameScaler, StripesOfADoublingMatchOneWholeFrame) {
    for (uint32_t bits : {8u, 12u}) {
        Planar src(Fmt(96, 1080, 0, bits));
        src.Randomise(11 + bits);
        Planar whole(Fmt(144, 2160, 0, bits)), striped(Fmt(144, 2160, 0, bits));
        FrameScaler scaler;
        ASSERT_TRUE(scaler.Setup(src.fb.format, whole.fb, false));
        scaler.ScaleBuffer(src.fb, whole.fb, -1);
        scaler.ScaleBuffer(src.fb, striped.fb, 8);
        EXPECT_TRUE(whole.SamePlanes(striped)) << bits;
    }
}

TEST(FrameScaler, VerticalRules) {
    Planar src(Fmt(64, 216, 2, 8));
    for (uint32_t r = 0; r < 216; ++r) {
        std::memset(src.fb.planes.plane0 + r * src.fb.planes.pitch, static_cast<int>(r), 64);
    }
    // Shrinking to half takes source rows 0, 2, 4, ... without filtering.
    Planar half(Fmt(64, 108, 2, 8));
    FrameScaler scaler;
    ASSERT_TRUE(scaler.Setup(src.fb.format, half.fb, false));
    scaler.ScaleBuffer(src.fb, half.fb, 4);
    for (uint32_t r = 0; r < 108; ++r) ASSERT_EQ(half.fb.planes.plane0[r * half.fb.planes.pitch + 7], 2 * r) << r;
    // Equal sizes pass through the copy kernel.
    Planar same(Fmt(64, 216, 2, 8));
    ASSERT_TRUE(scaler.Setup(src.fb.format, same.fb, false));
    scaler.ScaleBuffer(src.fb, same.fb, 3);
    EXPECT_TRUE(same.SamePlanes(src));
    // 144 to 216 rows (linear): a smooth ramp stays close to the whole-frame
    // result after the edge repair.
    Planar small(Fmt(64, 144, 2, 8)), whole(Fmt(64, 216, 2, 8)), striped(Fmt(64, 216, 2, 8));
    for (uint32_t r = 0; r < 144; ++r) std::memset(small.fb.planes.plane0 + r * small.fb.planes.pitch, static_cast<int>(r), 64);
    ASSERT_TRUE(scaler.Setup(small.fb.format, whole.fb, false));
    scaler.ScaleBuffer(small.fb, whole.fb, -1);
    scaler.ScaleBuffer(small.fb, striped.fb, 4);
    for (uint32_t r = 0; r < 216; ++r)
        ASSERT_NEAR(striped.fb.planes.plane0[r * striped.fb.planes.pitch], whole.fb.planes.plane0[r * whole.fb.planes.pitch], 1) << r;
}

TEST(FrameScaler, SetupRefusals) {
    LogCapture log;
    FrameScaler scaler;
    Planar wide(Fmt(64, 64, 0, 12)), narrow(Fmt(64, 64, 0, 8));
    EXPECT_FALSE(scaler.Setup(narrow.fb.format, wide.fb, false));
    VideoFormat rgb = narrow.fb.format;
    rgb.mode = 1;
    EXPECT_FALSE(scaler.Setup(rgb, narrow.fb, false));
    // The linear path's two stack lines hold 8192 bytes: 12-bit lines stop at 4096.
    FilterPlaneScaler plane;
    EXPECT_TRUE(plane.Setup(4096, 720, 4096, 1080, 12));
    EXPECT_FALSE(plane.Setup(7680, 720, 7680, 1080, 12));
    EXPECT_TRUE(log.Contains("8192-byte interpolation line"));
    EXPECT_TRUE(plane.Setup(8192, 720, 8192, 1080, 8));
    EXPECT_TRUE(plane.Setup(7680, 1080, 7680, 2160, 12));  // doubling writes straight into the rows
}

// Interlaced 4:2:2 to progressive 4:2:0 of the same size: luma per field,
// chroma from the first field only.
TEST(FrameScaler, InterlacedChromaFromTheFirstField) {
    Planar src(Fmt(64, 96, 1, 8, true));
    for (uint32_t r = 0; r < 96; ++r) {
        std::memset(src.fb.planes.plane0 + r * src.fb.planes.pitch, static_cast<int>(r), 64);
        std::memset(src.fb.planes.plane1 + r * src.fb.planes.chromaPitch, static_cast<int>(r & 1 ? 200 : 50), 32);
        std::memset(src.fb.planes.plane2 + r * src.fb.planes.chromaPitch, static_cast<int>(r & 1 ? 201 : 51), 32);
    }
    Planar dst(Fmt(64, 96, 0, 8));
    FrameScaler scaler;
    ASSERT_TRUE(scaler.Setup(src.fb.format, dst.fb, false));
    scaler.ScaleBuffer(src.fb, dst.fb, 2);
    for (uint32_t r = 0; r < 96; ++r) ASSERT_EQ(dst.fb.planes.plane0[r * dst.fb.planes.pitch + 3], r) << r;
    for (uint32_t r = 0; r < 48; ++r) {
        ASSERT_EQ(dst.fb.planes.plane1[r * dst.fb.planes.chromaPitch + 3], 50) << r;
        ASSERT_EQ(dst.fb.planes.plane2[r * dst.fb.planes.chromaPitch + 3], 51) << r;
    }
}

}  // namespace

/*
 * Checks that FrameScaler gives the expected rows whether a picture is scaled whole or in stripes,
 * and that setups it cannot serve are refused. A test fills a source with random samples or with
 * rows of known value, calls Setup for one pair of formats, then ScaleBuffer with a stripe count,
 * where -1 asks for the whole frame. Where both ways are run, the whole-frame result is the
 * reference for the striped one. FilterPlaneScaler is also set up directly, to reach the limits of
 * its interpolation lines.
 */
#include "encoder/video/frame_scaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/support/log_capture.h"
#include "tests/support/owned_frame.h"

namespace {

VideoFormat Fmt(uint32_t w, uint32_t h, uint32_t sampling, uint32_t bits, bool interlaced = false) {
    VideoFormat f = qvtest::PictureFormat(w, h, sampling, bits);
    f.interlaced = interlaced ? 1 : 0;
    return f;
}

struct Planar : qvtest::ClearedPlanar {
    using ClearedPlanar::ClearedPlanar;
    // Fills whole pitches, padding included. Depths above 8 get two-byte samples of 0..4095, which
    // suits the 12-bit pictures used here, and a given seed repeats the same picture.
    void Randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        const bool wide = format.bits > 8;
        for (uint8_t* plane : {planes.plane0, planes.plane1, planes.plane2}) {
            const bool luma = plane == planes.plane0;
            const uint64_t pitch = luma ? planes.pitch : planes.chromaPitch;
            // Only sampling 0 halves the chroma rows: 1080 luma rows then go with 540 chroma rows.
            const uint64_t rows = luma || format.sampling ? format.height : format.height / 2;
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
    // Compares padding as well as samples and applies this picture's pitches to both sides, so the
    // two need the same format and layout.
    bool SamePlanes(const Planar& o) const {
        const uint64_t chromaRows = format.sampling ? format.height : format.height / 2;
        return std::memcmp(planes.plane0, o.planes.plane0, planes.pitch * format.height) == 0 &&
               std::memcmp(planes.plane1, o.planes.plane1, planes.chromaPitch * chromaRows) == 0 &&
               std::memcmp(planes.plane2, o.planes.plane2, planes.chromaPitch * chromaRows) == 0;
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
        ASSERT_TRUE(scaler.Setup(src.format, whole, false));
        scaler.ScaleBuffer(src, whole, -1);
        scaler.ScaleBuffer(src, striped, 8);
        EXPECT_TRUE(whole.SamePlanes(striped)) << bits;
    }
}

TEST(FrameScaler, VerticalRules) {
    Planar src(Fmt(64, 216, 2, 8));
    // Each row holds its own number, so an output sample tells which source row it came from. The
    // highest, 215, still fits a byte.
    for (uint32_t r = 0; r < 216; ++r) {
        std::memset(src.planes.plane0 + r * src.planes.pitch, static_cast<int>(r), 64);
    }
    // Shrinking to half takes source rows 0, 2, 4, ... without filtering.
    Planar half(Fmt(64, 108, 2, 8));
    FrameScaler scaler;
    ASSERT_TRUE(scaler.Setup(src.format, half, false));
    scaler.ScaleBuffer(src, half, 4);
    for (uint32_t r = 0; r < 108; ++r) ASSERT_EQ(half.planes.plane0[r * half.planes.pitch + 7], 2 * r) << r;
    // Equal sizes pass through the copy kernel.
    Planar same(Fmt(64, 216, 2, 8));
    // The output size changes, so Setup has to run again before the scaler is reused.
    ASSERT_TRUE(scaler.Setup(src.format, same, false));
    scaler.ScaleBuffer(src, same, 3);
    EXPECT_TRUE(same.SamePlanes(src));
    // 144 to 216 rows (linear): a smooth ramp stays close to the whole-frame
    // result after the edge repair.
    Planar small(Fmt(64, 144, 2, 8)), whole(Fmt(64, 216, 2, 8)), striped(Fmt(64, 216, 2, 8));
    for (uint32_t r = 0; r < 144; ++r) std::memset(small.planes.plane0 + r * small.planes.pitch, static_cast<int>(r), 64);
    ASSERT_TRUE(scaler.Setup(small.format, whole, false));
    scaler.ScaleBuffer(small, whole, -1);
    scaler.ScaleBuffer(small, striped, 4);
    // Source positions advance by 144 / 216 = 2/3 of a row, so neighbouring rows get mixed. A
    // difference of 1 is allowed here, while the doubling test demands equality.
    for (uint32_t r = 0; r < 216; ++r)
        ASSERT_NEAR(striped.planes.plane0[r * striped.planes.pitch], whole.planes.plane0[r * whole.planes.pitch], 1) << r;
}

TEST(FrameScaler, SetupRefusals) {
    LogCapture log;
    FrameScaler scaler;
    Planar wide(Fmt(64, 64, 0, 12)), narrow(Fmt(64, 64, 0, 8));
    // This pair differs only in depth and the next only in mode, so each refusal has a single
    // cause.
    EXPECT_FALSE(scaler.Setup(narrow.format, wide, false));
    VideoFormat rgb = narrow.format;
    rgb.mode = 1;
    EXPECT_FALSE(scaler.Setup(rgb, narrow, false));
    // The linear path's two stack lines hold 8192 bytes: 12-bit lines stop at 4096.
    FilterPlaneScaler plane;
    // 4096 two-byte samples need exactly 8192 bytes, so the limit is inclusive; 7680 of them need
    // 15360.
    EXPECT_TRUE(plane.Setup(4096, 720, 4096, 1080, 12));
    EXPECT_FALSE(plane.Setup(7680, 720, 7680, 1080, 12));
    EXPECT_TRUE(log.Contains("8192-byte interpolation line"));
    EXPECT_TRUE(plane.Setup(8192, 720, 8192, 1080, 8));
    EXPECT_TRUE(plane.Setup(7680, 1080, 7680, 2160, 12));  // doubling writes straight into the rows
}

// Interlaced 4:2:2 to progressive 4:2:0 of the same size: luma per field,
// chroma from the first field only.
TEST(FrameScaler, InterlacedChromaFromTheFirstField) {
    // Chroma is 50 on even rows and 200 on odd ones, so a blend of the fields would not read 50.
    // The third plane is one higher, which exposes swapped planes.
    Planar src(Fmt(64, 96, 1, 8, true));
    for (uint32_t r = 0; r < 96; ++r) {
        std::memset(src.planes.plane0 + r * src.planes.pitch, static_cast<int>(r), 64);
        std::memset(src.planes.plane1 + r * src.planes.chromaPitch, static_cast<int>(r & 1 ? 200 : 50), 32);
        std::memset(src.planes.plane2 + r * src.planes.chromaPitch, static_cast<int>(r & 1 ? 201 : 51), 32);
    }
    Planar dst(Fmt(64, 96, 0, 8));
    FrameScaler scaler;
    ASSERT_TRUE(scaler.Setup(src.format, dst, false));
    scaler.ScaleBuffer(src, dst, 2);
    for (uint32_t r = 0; r < 96; ++r) ASSERT_EQ(dst.planes.plane0[r * dst.planes.pitch + 3], r) << r;
    // Each field has 48 chroma rows, just what the 4:2:0 output needs.
    for (uint32_t r = 0; r < 48; ++r) {
        ASSERT_EQ(dst.planes.plane1[r * dst.planes.chromaPitch + 3], 50) << r;
        ASSERT_EQ(dst.planes.plane2[r * dst.planes.chromaPitch + 3], 51) << r;
    }
}

}  // namespace

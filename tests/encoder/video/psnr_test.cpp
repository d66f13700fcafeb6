/*
 * Checks the PSNR figures for pairs of frames against the formula worked out in the test. The
 * meter returns a combined value and fills optional outputs for the mean error and the largest
 * error of luma and chroma. Equal frames give a finite figure because the error has a floor, and
 * frames that do not compare give 0 with a log line and leave the outputs alone.
 */
#include "encoder/video/psnr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/log_capture.h"
#include "tests/support/owned_frame.h"

namespace {

struct Planar : qvtest::ClearedPlanar {
    Planar(uint32_t w, uint32_t h, uint32_t sampling, uint32_t bits, uint32_t mode = 0)
        : ClearedPlanar(qvtest::PictureFormat(w, h, sampling, bits, mode)) {}
};

TEST(PsnrMeter, IdenticalFramesGiveTheFloor) {
    for (uint32_t bits : {8u, 10u, 12u}) {
        Planar a(64, 20, 0, bits), b(64, 20, 0, bits);
        double l = 0, c = 0, lp = 0, cp = 0;
        // The result matches an error of 1e-10: 10 * log10 turns that into 100 dB for the mean, 20
        // * log10 into 200 dB for the largest difference. 10-bit frames are measured against 4095
        // too. For 8 bits, 48.13 + 100 = 148.13.
        const double s = 20 * std::log10(bits > 8 ? 4095.0 : 255.0);
        EXPECT_NEAR(PsnrMeter(a, b, &l, &c, &lp, &cp), s + 100, 1e-9) << bits;
        EXPECT_NEAR(l, s + 100, 1e-9);
        EXPECT_NEAR(c, s + 100, 1e-9);
        EXPECT_NEAR(lp, s + 200, 1e-9);
        EXPECT_NEAR(cp, s + 200, 1e-9);
    }
    Planar a(64, 20, 0, 8), b(64, 20, 0, 8);
    EXPECT_NEAR(PsnrMeter(a, b, nullptr, nullptr, nullptr, nullptr), 148.13, 0.005);
}

TEST(PsnrMeter, LumaOffsetLeavesChromaAtTheFloor) {
    Planar a(64, 20, 0, 8), b(64, 20, 0, 8);
    for (int r = 0; r < 20; ++r)
        for (int x = 0; x < 64; ++x) b.planes.plane0[r * b.planes.pitch + x] = 2;
    double l = 0, c = 0, lp = 0;
    const double combined = PsnrMeter(a, b, &l, &c, &lp, nullptr);
    const double s = 20 * std::log10(255.0);
    EXPECT_NEAR(l, s - 10 * std::log10(4.0), 1e-9);
    EXPECT_NEAR(lp, s - 20 * std::log10(2.0), 1e-9);
    EXPECT_NEAR(c, s + 100, 1e-9);
    // Luma and chroma weigh the same whatever their sample counts: errors 4 and 0 average to 2,
    // about 45.12 dB.
    EXPECT_NEAR(combined, s - 10 * std::log10(2.0), 1e-6);
}

TEST(PsnrMeter, RefusesFramesThatDoNotCompare) {
    // Each case differs from the 64x20 8-bit reference in one property, so the log line names the
    // check that refused it. Depths are compared as bytes per sample.
    struct Case {
        uint32_t w, h, sampling, bits, mode;
        const char* line;
    };
    const Case cases[] = {
        {64, 18, 0, 8, 0, "PSNR Bad Dim() 64x20 != 64x18"},
        {64, 20, 1, 8, 0, "PSNR Bad Sampling"},
        {64, 20, 0, 8, 1, "PSNR Bad Encoding"},
        {64, 20, 0, 10, 0, "PSNR Bad Bitwide 1B != 2B"},
    };
    for (const Case& k : cases) {
        LogCapture log;
        Planar a(64, 20, 0, 8), b(k.w, k.h, k.sampling, k.bits, k.mode);
        double l = -1;
        EXPECT_EQ(PsnrMeter(a, b, &l, nullptr, nullptr, nullptr), 0.0) << k.line;
        EXPECT_EQ(l, -1);
        EXPECT_TRUE(log.Contains(k.line)) << k.line;
    }
}

}  // namespace

namespace {

// Slices of 1080 / 8 = 135 rows start on odd rows: every 4:2:0 chroma row,
// those at the slice edges too, is measured exactly once.
TEST(PsnrMeter, Every420ChromaRowCountsOnce) {
    for (int row : {0, 67, 134, 202, 269, 337, 404, 472, 539}) {
        Planar a(64, 1080, 0, 8), b(64, 1080, 0, 8);
        b.planes.plane1[uint64_t(row) * b.planes.chromaPitch + 5] = 255;
        double luma = 0, chroma = 0;
        PsnrMeter(a, b, &luma, &chroma, nullptr, nullptr);
        // A skipped row would leave chroma at 148.13 dB; a single sample off by 255 brings it
        // below 50.
        EXPECT_LT(chroma, 100) << "chroma row " << row;
    }
}

}  // namespace

#include "encoder/kernels/capture_formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/kernels/kernel_slots.h"
#include "tests/support/log_capture.h"

namespace {

// A UYVY picture whose line l has luma l and chroma Cb = cb(l), Cr = 255 - cb(l).
std::vector<uint8_t> Uyvy(int w, int rows, int (*cb)(int)) {
    std::vector<uint8_t> p(static_cast<size_t>(2 * w) * rows);
    for (int l = 0; l < rows; ++l)
        for (int k = 0; k < w / 2; ++k) {
            uint8_t* q = &p[static_cast<size_t>(l) * 2 * w + 4 * k];
            q[0] = static_cast<uint8_t>(cb(l)), q[1] = static_cast<uint8_t>(l), q[2] = static_cast<uint8_t>(255 - cb(l)),
            q[3] = static_cast<uint8_t>(l);
        }
    return p;
}

TEST(CaptureFormats, UyvyRowsRoundTheChromaUp) {
    const auto p = Uyvy(4, 2, [](int l) { return 100 + l; });
    uint8_t y[8], cb[2], cr[2];
    Kernel(line::UyvyRowsTo420)(p.data(), 4, 8, y, cb, cr);
    EXPECT_EQ(cb[0], 101);
    EXPECT_EQ(cr[1], 155);  // (155 + 154 + 1) >> 1
    EXPECT_EQ(y[4], 1);     // the second line
}

TEST(CaptureFormats, ScaledUyvyRowChoice) {
    const int w = 64, sr = 16, dr = 8;
    const auto p = Uyvy(w, sr, [](int l) { return 10 * l; });
    std::vector<uint8_t> y(w * dr), cb(w * dr / 4), cr(w * dr / 4);
    Kernel(line::UyvyTo420Scaled)(p.data(), w, sr, 2 * w, y.data(), cb.data(), cr.data(), w, dr);
    for (int j = 0; j < dr / 2; ++j) {
        EXPECT_EQ(y[2 * j * w], 4 * j);          // line 4j
        EXPECT_EQ(y[(2 * j + 1) * w], 4 * j + 2);  // line 4j + 2
        EXPECT_EQ(cb[j * w / 2], (40 * j + 40 * j + 20 + 1) / 2);
    }
    // 4:2:2 with a 3:2 vertical ratio outside the SD path: nothing written.
    std::vector<uint8_t> y2(w * 12, 0xEE), c2(w * 6, 0xEE), c3(w * 6, 0xEE);
    const auto tall = Uyvy(w, 18, [](int l) { return l; });
    Kernel(line::UyvyTo422Scaled)(tall.data(), w, 18, 2 * w, y2.data(), c2.data(), c3.data(), w, 12);
    EXPECT_EQ(y2[0], 0xEE);
}

// Line buffers hold 8192 luma samples: an 8K line converts, a wider one is
// refused with one log line and nothing written.
TEST(CaptureFormats, ScaledPathsCheckTheirLineBuffers) {
    LogCapture log;
    for (int w : {8192, 8200}) {
        const auto p = Uyvy(w, 2, [](int) { return 128; });
        std::vector<uint8_t> y(4096 * 2, 0xEE), cb(2048, 0xEE), cr(2048, 0xEE);
        Kernel(line::UyvyTo420Scaled)(p.data(), w, 2, 2 * w, y.data(), cb.data(), cr.data(), 4096, 2);
        EXPECT_EQ(y[4095] == 0xEE, w > 8192) << w;
    }
    EXPECT_TRUE(log.Contains("UyvyTo420Scaled: 8200 samples over 8192"));
}

TEST(CaptureFormats, Bgr24Matrix) {
    struct Case {
        uint8_t b, g, r, y, cb, cr;
    };
    const Case cases[] = {{16, 16, 16, 16, 128, 128}, {235, 235, 235, 235, 128, 128}, {0, 0, 255, 54, 98, 255}};
    for (const Case& c : cases) {
        const uint8_t px[3] = {c.b, c.g, c.r};
        uint8_t y = 0, cb = 0, cr = 0;
        Kernel(line::Bgr24To444)(px, 1, 1, 3, &y, &cb, &cr, 1, 1);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(cb, c.cb);
        EXPECT_EQ(cr, c.cr);
    }
    // Bottom-up: source line 0 lands on line 1, line 1 on line 0; lines 2
    // and 3 of the larger destination stay black.
    uint8_t src[2][12];
    std::memset(src[0], 16, 12);
    std::memset(src[1], 235, 12);
    uint8_t y[16], cb[4], cr[4];
    std::memset(y, 0xEE, 16);
    Kernel(line::Bgr24To420)(&src[0][0], 4, 2, 12, y, cb, cr, 4, 4);
    EXPECT_EQ(y[4], 16);
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(y[8], 0);
    EXPECT_EQ(cb[2], 128);
    // And back: Y 235 / 16 with neutral chroma are grey.
    uint8_t py[2] = {235, 16}, pcb[2] = {128, 128}, pcr[2] = {128, 128}, out[6];
    Kernel(line::Planar444ToBgr24)(py, pcb, pcr, 2, 1, 2, out, 2, 1, 6);
    EXPECT_EQ(out[0], 235);
    EXPECT_EQ(out[2], 235);
    EXPECT_EQ(out[4], 16);
}

// Every line of a row pair carries its own chroma samples: 128 gives 513 on
// both lines (the first line used to carry the constant 1023).
TEST(CaptureFormats, Planar422ToV210WritesChromaOnEveryLine) {
    const int w = 6, rows = 2;
    uint8_t y[12] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    uint8_t cb[6], cr[6];
    std::memset(cb, 128, 6);
    std::memset(cr, 128, 6);
    uint32_t out[2][4] = {};
    Kernel(line::Planar422ToV210)(y, cb, cr, w, rows, reinterpret_cast<uint8_t*>(out), 0, 0, 16);
    for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(out[r][0] & 1023, 513u) << r;          // Cb0
        EXPECT_EQ((out[r][0] >> 10) & 1023, 2u) << r;    // Y0 = 0
        EXPECT_EQ((out[r][0] >> 20) & 1023, 513u) << r;  // Cr0
        EXPECT_EQ(out[r][1] & 1023, 1022u) << r;         // Y1 = 255
    }
}

}  // namespace

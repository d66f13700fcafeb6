// Overlay blending: the sample formula, the 4:2:2 chroma opacity, the band
// walker's rows and widths, odd lines and rows, and the window form.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/kernels/blend.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/frame_buffer.h"
#include "tests/support/owned_frame.h"
#include "tests/support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// Pins overlay blending from single samples up to whole frames, with expected values worked out by
// hand. The first tests call line kernels through their slots; the next ones run
// BlendOverlayPlanes on bands of rows, and the last goes through FrameWindow. From the band tests
// on, MakeOverlay supplies pictures whose samples encode their row, so a wrong row mapping shows
// up as a wrong value.
TEST(Blend, SampleFormula) {
    // The expected values fit a weight w of the opacity, plus one from 128 up, and (d * (256 - w)
    // + s * w) >> 8. Opacity 127 over 100 with 50 gives (100 * 129 + 50 * 127) >> 8 = 75. The
    // extra one makes 255 weigh a full 256.
    struct Case {
        int d, s, a, expected8, expected16;
    } cases[] = {
        {0, 255, 128, 128, 2055},   // w = 129
        {255, 0, 128, 126, 2024},
        {10, 200, 255, 200, 3200},  // opaque: the overlay exactly
        {10, 200, 0, 10, 160},      // transparent: unchanged
        {100, 50, 127, 75, 1203},
    };
    for (const Case& c : cases) {
        uint8_t d8 = uint8_t(c.d), u8 = 0, v8 = 0, s = uint8_t(c.s), a = uint8_t(c.a), o = 0;
        Kernel(line::Blend444To8)(&d8, &u8, &v8, &s, &o, &o, &a, 1);
        EXPECT_EQ(d8, c.expected8) << c.d << " " << c.s << " " << c.a;
        // The deep destination is on a 12-bit scale, 16 times the 8-bit one, while overlay and
        // opacity stay 8-bit. The blend keeps the finer steps: the last case gives 1203, not 75 *
        // 16 = 1200.
        uint16_t d16 = uint16_t(c.d * 16), u16 = 0, v16 = 0;
        Kernel(line::Blend444To16)(&d16, &u16, &v16, &s, &o, &o, &a, 1);
        EXPECT_EQ(d16, c.expected16) << c.d << " " << c.s << " " << c.a;
    }
}

TEST(Blend, PairKernelTakesEvenOpacityAndStopsAtAnOddEnd) {
    // Exact-size lines of 5 pixels: 2 chroma samples, no sixth opacity.
    Bytes y(5, 0), cb(2, 0), cr(2, 0);
    // Each chroma sample takes the opacity of the even pixel of its pair: a[0] = 255 replaces the
    // first, a[2] = 0 leaves the second. An average of the pair would give neither 255 nor 0. The
    // fifth pixel has no chroma sample and blends luma only.
    const Bytes oy(5, 255), oc(2, 255), a = {255, 0, 0, 255, 128};
    Kernel(line::Blend422To8)(y.data(), cb.data(), cr.data(), oy.data(), oc.data(), oc.data(), a.data(), 5);
    EXPECT_EQ(y, Bytes({255, 0, 0, 255, 128}));
    EXPECT_EQ(cb, Bytes({255, 0}));
    EXPECT_EQ(cr, Bytes({255, 0}));

    Bytes luma(3, 0), untouched(3, 7);
    // The luma kernel must accept null overlay chroma and leave the destination chroma as it was.
    Kernel(line::BlendLumaTo8)(luma.data(), untouched.data(), untouched.data(), oy.data(), nullptr, nullptr,
                               a.data(), 3);
    EXPECT_EQ(luma, Bytes({255, 0, 0}));
    EXPECT_EQ(untouched, Bytes(3, 7));
}

using Picture = qvtest::OwnedFrame;

// An overlay whose luma sample is its row number, chroma 200 + row and
// opacity 255, or a constant opacity.
void MakeOverlay(Picture& overlay, uint32_t width, uint32_t height, uint32_t sampling, int opacity = 255) {
    VideoFormat f = qvtest::PictureFormat(width, height, sampling);
    f.alpha = 1;
    EXPECT_TRUE(overlay.AllocPlanar(f, true));
    const PlaneSet& p = overlay.planes;
    // Sampling 0 halves the chroma in both directions, 1 only in width, and 2 keeps it full size.
    const uint32_t cw = sampling == 2 ? width : width / 2, ch = sampling == 0 ? height / 2 : height;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x) {
            p.plane0[r * p.pitch + x] = uint8_t(r);
            p.plane3[r * p.pitch + x] = uint8_t(opacity);
        }
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t x = 0; x < cw; ++x) p.plane1[r * p.chromaPitch + x] = p.plane2[r * p.chromaPitch + x] = uint8_t(200 + r);
}

TEST(BlendOverlayPlanes, BandRowsMapOntoOverlayRows) {
    Picture overlay;
    MakeOverlay(overlay, 8, 24, 1);
    // With 24 overlay rows, a band of 8 from row 20 blends rows 20 to 23 and leaves its last 4
    // alone. A band that starts at row 24 or has no rows blends nothing, yet the call still
    // returns 0.
    struct Case {
        int firstRow, rows, blended;
    } cases[] = {{10, 8, 8}, {20, 8, 4}, {24, 2, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        Bytes y(8 * 8, 99), cb(4 * 8, 99), cr(4 * 8, 99);
        EXPECT_EQ(BlendOverlayPlanes(y.data(), cb.data(), cr.data(), 8, c.rows, c.firstRow, 8, &overlay), 0);
        for (int r = 0; r < 8; ++r) {
            const int expected = r < c.blended ? c.firstRow + r : 99;
            EXPECT_EQ(y[r * 8 + 7], expected) << c.firstRow << " row " << r;
            EXPECT_EQ(cb[r * 4 + 3], r < c.blended ? 200 + c.firstRow + r : 99) << c.firstRow << " row " << r;
        }
    }
}

TEST(BlendOverlayPlanes, Chroma420BlendedOncePerPairAndOddBandsStayInside) {
    // Opacity 128 over 0: a chroma line blended twice would reach 192.
    Picture overlay;
    MakeOverlay(overlay, 6, 8, 0, 128);
    Bytes y(6 * 3, 0), cb(3 * 1, 0), cr(3 * 1, 0);  // 3 rows: one chroma line
    BlendOverlayPlanes(y.data(), cb.data(), cr.data(), 6, 3, 2, 8, &overlay);
    EXPECT_EQ(cb, Bytes(3, (201 * 129) >> 8));  // overlay chroma line 1 (row 2)
    EXPECT_EQ(y[2 * 6], (4 * 129) >> 8);       // the lone last row: overlay row 4

    Words y16(6 * 2, 0), c16(3, 0);
    BlendOverlayPlanes(y16.data(), c16.data(), c16.data(), 6, 2, 0, 12, &overlay);
    // Overlay row 1 holds luma 1, which is 16 at 12 bits, so the result is 2064 >> 8 = 8. At 8
    // bits it would round down to 0.
    EXPECT_EQ(y16[6], (1 * 16 * 129) >> 8);
}

TEST(BlendOverlayPlanes, NarrowOverlayBlendsTheCommonWidth) {
    Picture overlay;
    MakeOverlay(overlay, 6, 4, 2);
    // Columns 6 to 8 lie beyond the overlay and must keep their 50.
    Bytes y(9 * 2, 50), cb(9 * 2, 50), cr(9 * 2, 50);  // odd band width too
    BlendOverlayPlanes(y.data(), cb.data(), cr.data(), 9, 2, 1, 8, &overlay);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(y[r * 9 + x], x < 6 ? 1 + r : 50) << r << "," << x;
            EXPECT_EQ(cr[r * 9 + x], x < 6 ? 201 + r : 50) << r << "," << x;
        }
}

TEST(BlendOverlayPlanes, RefusalsWriteNothingAndLogNothing) {
    Picture noAlpha;
    MakeOverlay(noAlpha, 4, 4, 1);
    // Cleared after allocation, so the opacity plane exists and the format alone causes the
    // refusal.
    noAlpha.format.alpha = 0;
    Picture badSampling;
    MakeOverlay(badSampling, 4, 4, 1);
    badSampling.format.sampling = 3;
    LogCapture log;
    const FrameBuffer* overlays[] = {nullptr, &noAlpha, &badSampling};
    for (const FrameBuffer* overlay : overlays) {
        Bytes y(16, 9), c(8, 9);
        EXPECT_EQ(BlendOverlayPlanes(y.data(), c.data(), c.data(), 4, 4, 0, 8, overlay), 0);
        EXPECT_EQ(y, Bytes(16, 9));
        EXPECT_EQ(c, Bytes(8, 9));
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST(FrameWindowBlendOverlay, BlendsTheWindowRowsAndChecksTheOverlay) {
    Picture overlay;
    MakeOverlay(overlay, 8, 10, 0);
    Picture frame;
    VideoFormat f = overlay.format;
    f.alpha = 0;
    ASSERT_TRUE(frame.AllocPlanar(f, true));
    FrameWindow window;
    MakeWindow(window, frame, 8, 4, 0, 4);
    EXPECT_EQ(window.BlendOverlay(&overlay), 0);
    for (uint32_t r = 0; r < 10; ++r)
        EXPECT_EQ(frame.planes.plane0[r * frame.planes.pitch + 7], r >= 4 && r < 8 ? r : 0) << r;
    EXPECT_EQ(frame.planes.plane1[2 * frame.planes.chromaPitch], 202);
    EXPECT_EQ(frame.planes.plane1[1 * frame.planes.chromaPitch], 128);  // outside the window: black

    Picture small;
    // Its 8 rows would cover window rows 4 to 7, yet it is refused: fitting the window is not
    // enough.
    MakeOverlay(small, 8, 8, 0);
    Picture deep;
    MakeOverlay(deep, 8, 10, 0);
    deep.format.bits = 10;
    Picture odd;
    MakeOverlay(odd, 8, 10, 0);
    odd.format.sampling = 3;
    // The window gets the same bad sampling as the overlay, so the two agree and the sampling
    // value itself is what gets reported. It is set back to 0 below so that the later refusals
    // have their own causes.
    window.format.sampling = 3;
    LogCapture log;
    EXPECT_EQ(window.BlendOverlay(&odd), -1);
    EXPECT_TRUE(log.Contains("Incorrect Sampling 3"));
    window.format.sampling = 0;
    EXPECT_EQ(window.BlendOverlay(&small), -1);
    EXPECT_EQ(window.BlendOverlay(&deep), -1);
    // The one line is the sampling message; the refusals for size and depth are silent.
    EXPECT_EQ(log.Lines().size(), 1u);
}

}  // namespace

/*
 * Checks where text lands on a grid of rows and which samples rectangles and text change in planar
 * and packed pictures. Placement is tested through LayoutText alone, which needs no picture; the
 * drawing tests then allocate a picture, draw and read samples back. Planar pictures start with
 * luma 0 and chroma 128, so an untouched sample can be told from a drawn one.
 */
#include "encoder/output/frame_canvas.h"

#include <gtest/gtest.h>

#include <string>

#include "encoder/video/frame_buffer.h"
#include "tests/support/owned_frame.h"

namespace {

struct Pic : qvtest::OwnedFrame {};

// Depths above 8 bits get 16-bit samples, so their planes must be read through a uint16_t pointer.
void Picture(Pic& b, uint32_t width, uint32_t height, uint32_t sampling, uint32_t bits, uint32_t mode = 1) {
    const VideoFormat f = qvtest::PictureFormat(width, height, sampling, bits, mode);
    EXPECT_TRUE(bits > 8 ? b.AllocPlanar16(f, true) : b.AllocPlanar(f, true));
}

struct Spot {
    int x, y, fontHeight;
    std::string text;
};

// Copies the placements into plain values with the text as std::string, so that the tests compare
// contents and not pointers. The default picture is 960 by 540.
std::vector<Spot> Layout(int x, int line, int lines, const char* text, int w = 960, int h = 540) {
    std::vector<Spot> out;
    for (const CanvasTextPlacement& p : FrameCanvas::LayoutText(w, h, x, line, lines, text))
        out.push_back({p.x, p.y, p.fontHeight, p.text.data()});
    return out;
}

}  // namespace

TEST(FrameCanvas, TextPlacementOnTheGrid) {
    auto centred = Layout(FrameCanvas::kCentre, 3, 8, "0123456789");
    ASSERT_EQ(centred.size(), 1u);
    EXPECT_EQ(centred[0].x, 201);
    EXPECT_EQ(centred[0].y, 201);
    EXPECT_EQ(centred[0].fontHeight, 67);

    auto right = Layout(FrameCanvas::kRight, 0, 16, "ABCDE");
    ASSERT_EQ(right.size(), 1u);
    // At 16 lines a cell is 27 wide and the margin is 7: five characters ending at the right
    // margin start at 960 - 7 - 5 * 27 = 818.
    EXPECT_EQ(right[0].x, 818);

    auto column = Layout(2, 1, 16, "x");
    EXPECT_EQ(column[0].x, 7 + 2 * 27);
    EXPECT_EQ(column[0].y, 33);

    auto bottom = Layout(FrameCanvas::kCentre, FrameCanvas::kBottom, 12, "one\ntwo");
    ASSERT_EQ(bottom.size(), 2u);
    EXPECT_EQ(bottom[0].y, 10 * 45);
    EXPECT_EQ(bottom[1].y, 11 * 45);
    EXPECT_EQ(bottom[1].text, "two");
    auto middle = Layout(FrameCanvas::kCentre, FrameCanvas::kCentre, 12, "one\ntwo");
    EXPECT_EQ(middle[0].y, 5 * 45);
    EXPECT_EQ(middle[1].y, 6 * 45);

    // An empty middle line takes no row but the block is placed for three.
    auto gap = Layout(FrameCanvas::kCentre, FrameCanvas::kCentre, 12, "a\n\nb");
    ASSERT_EQ(gap.size(), 2u);
    EXPECT_EQ(gap[0].y, 5 * 45);
    EXPECT_EQ(gap[1].y, 6 * 45);
    auto blank = Layout(FrameCanvas::kCentre, FrameCanvas::kCentre, 12, "a\n \nb");
    ASSERT_EQ(blank.size(), 3u);
    EXPECT_EQ(blank[2].y, 7 * 45);
}

TEST(FrameCanvas, TextThatCannotBePlacedDrawsNothing) {
    // A one-line text with the vertical centre code lands above the picture.
    auto above = Layout(FrameCanvas::kCentre, FrameCanvas::kCentre, 8, "single");
    ASSERT_EQ(above.size(), 1u);
    EXPECT_LT(above[0].y, 0);
    EXPECT_TRUE(Layout(0, 0, 0, "x").empty());
    EXPECT_TRUE(Layout(0, 0, 1, "x", 10, 540).empty());  // narrower than one cell
    EXPECT_TRUE(Layout(0, 0, 8, "").empty());
    EXPECT_TRUE(Layout(0, 0, 8, nullptr).empty());

    Pic p;
    Picture(p, 960, 540, 2, 8);
    FrameCanvas::DrawText(p, FrameCanvas::kCentre, FrameCanvas::kCentre, 8, "single", {255, 255, 255}, nullptr, 1);
    for (uint32_t y = 0; y < 540; ++y)
        for (uint32_t x = 0; x < 960; ++x) ASSERT_EQ(p.Plane0Line(y)[x], 0) << x << "," << y;
}

TEST(FrameCanvas, RectanglesHonourSamplingAndOpacity) {
    Pic p;
    Picture(p, 32, 16, 0, 8, 0);
    FrameCanvas::FillRect(p, 3, 3, 10, 10, {30, 20, 10}, 1.0);
    auto luma = [&](uint32_t x, uint32_t y) { return p.Plane0Line(y)[x]; };
    // Chroma rows by their own index (the line accessors take frame lines).
    auto cb = [&](uint32_t x, uint32_t y) { return p.planes.plane1[y * p.planes.chromaPitch + x]; };
    auto cr = [&](uint32_t x, uint32_t y) { return p.planes.plane2[y * p.planes.chromaPitch + x]; };
    // With chroma halved both ways the top left corner moves from 3 down to the even 2, so that
    // luma and chroma start together. The bottom right corner stays at 10, and chroma covers
    // indices 1 to 5.
    EXPECT_EQ(luma(2, 2), 20);
    EXPECT_EQ(luma(10, 10), 20);
    EXPECT_EQ(luma(11, 10), 0);
    EXPECT_EQ(luma(1, 2), 0);
    // The colour triple is ordered Cr, luma, Cb: 30 arrives in plane 2, 20 in plane 0 and 10 in
    // plane 1.
    EXPECT_EQ(cb(1, 1), 10);
    EXPECT_EQ(cr(5, 5), 30);
    EXPECT_EQ(cr(6, 5), 128);
    EXPECT_EQ(cb(0, 1), 128);
    EXPECT_EQ(cb(1, 0), 128);
    EXPECT_EQ(cb(1, 6), 128);

    Pic q;
    Picture(q, 8, 8, 2, 8);
    FrameCanvas::FillRect(q, 0, 0, 7, 7, {0, 100, 0}, 1.0);
    FrameCanvas::FillRect(q, 0, 0, 3, 3, {0, 200, 0}, 0.5);
    // Half opacity over the earlier fill: (100 + 200) / 2 = 150.
    EXPECT_EQ(q.Plane0Line(0)[0], 150);
    FrameCanvas::FillRect(q, 4, 4, 7, 7, {0, 200, 0}, 1.5);
    // Opacity above 1 acts as 1; taken as it is, 1.5 would give 100 + 1.5 * 100 = 250.
    EXPECT_EQ(q.Plane0Line(7)[7], 200);
    // Corners in either order; clipped to the picture.
    FrameCanvas::FillRect(q, 100, 6, 6, -5, {0, 7, 0}, 1.0);
    // The swapped corners come down to columns 6 to 7 and rows 0 to 6, so row 7 keeps its 200.
    EXPECT_EQ(q.Plane0Line(0)[7], 7);
    EXPECT_EQ(q.Plane0Line(7)[7], 200);

    // Deep pictures take the component as it is: 224 is dark at 12 bits.
    Pic deep;
    Picture(deep, 8, 8, 2, 12);
    FrameCanvas::FillRect(deep, 0, 0, 7, 7, {224, 4000, 224}, 1.0);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(deep.Plane0Line(3))[3], 4000);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(deep.Plane2Line(3))[3], 224);
}

TEST(FrameCanvas, TextIsDrawnAndPercentKept) {
    Pic p;
    Picture(p, 960, 540, 2, 8);
    FrameCanvas::DrawText(p, FrameCanvas::kCentre, 3, 8, "100% sure", {255, 255, 255}, nullptr, 1.0);
    int lit = 0;
    for (uint32_t y = 201; y < 268; ++y)
        for (uint32_t x = 0; x < 960; ++x) lit += p.Plane0Line(y)[x] == 255;
    EXPECT_GT(lit, 100);
    for (uint32_t x = 0; x < 960; ++x) EXPECT_EQ(p.Plane0Line(150)[x], 0);

    Pic q;
    Picture(q, 320, 80, 2, 8);
    FrameCanvas::DrawTextLine(q, 0, 39, "x", {9, 9, 9});
    FrameCanvas::DrawTextLine(q, 0, 40, "x", {9, 9, 9});  // beyond the 40 rows: nothing
    const CanvasColour background{1, 2, 3};
    FrameCanvas::DrawText(q, 0, 0, 2, "AB", {200, 200, 200}, &background, 1.0);
    // The cell starts at the left margin (2 here); its first column is
    // blank in the fixed-width font, so it shows the background.
    EXPECT_EQ(q.Plane0Line(1)[2], 2);
    EXPECT_EQ(q.Plane2Line(1)[2], 1);
}

TEST(FrameCanvas, PackedPictures) {
    VideoFormat f;
    f.width = 64;
    f.height = 32;
    f.sampling = 2;
    qvtest::OwnedFrame p;
    ASSERT_TRUE(p.AllocPacked(f, MakeFourcc("BGRA")));
    FrameCanvas::FillRectPacked(p, 0, 0, 63, 31, 0xE0);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(p.Plane0Line(31))[63], 0xE0u);
    // The packed value is a little-endian 32-bit word, so its low byte, blue, is the first byte of
    // the pixel.
    EXPECT_EQ(p.Plane0Line(0)[0], 0xE0);  // blue first in memory
    // Without a background colour the pixels between the strokes keep the blue fill; those
    // matching the text colour exactly are counted.
    FrameCanvas::DrawTextPacked(p, FrameCanvas::kCentre, 0, 1, "Hi", 0xE0E000, nullptr);
    int yellow = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) yellow += reinterpret_cast<uint32_t*>(p.Plane0Line(y))[x] == 0xE0E000u;
    EXPECT_GT(yellow, 10);
}

/*
 * Checks conversion between planar RGB and YCbCr, covering matrix choice, stripe height, chroma
 * subsampling, depth, refused inputs and the transfer to PQ. Tests build small frames of flat
 * colour, convert them and compare single samples with values that can be worked out by hand. A
 * converter given a destination fills and returns it; given null, it allocates one that the caller
 * must free with DeletePlanarFrame. The row-range variant converts just the rows it is given,
 * which lets stripes be handled separately.
 */
#include "encoder/video/colour_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/owned_frame.h"

namespace {

// Mode 1 is RGB and 0 is YCbCr; sampling 0, 1 and 2 are 4:2:0, 4:2:2 and 4:4:4; range 1 is narrow
// and 0 is full.
VideoFormat Planar(uint32_t w, uint32_t h, int mode, int sampling, int bits, int space, int range, bool alpha = false) {
    VideoFormat f = qvtest::PictureFormat(w, h, uint32_t(sampling), uint32_t(bits), uint32_t(mode));
    f.space = static_cast<uint32_t>(space);
    f.range = range;
    f.alpha = alpha ? 1 : 0;
    return f;
}

// Sole owner of a planar buffer, so it must not be copied: the destructor frees the buffer. For
// RGB, plane 0 is green, 1 blue and 2 red; plane 3 is alpha.
struct Frame {
    FrameBuffer* f = new FrameBuffer;
    explicit Frame(const VideoFormat& format) { EXPECT_TRUE(f->Realloc(format, true)); }
    ~Frame() { DeletePlanarFrame(f); }
    void Fill(int plane, int value) {
        const int bytes = f->format.bits > 8 ? 2 : 1;
        for (uint32_t y = 0; y < f->format.height; ++y) {
            uint8_t* line = plane == 0 ? f->Plane0Line(y) : plane == 1 ? f->Plane1Line(y)
                          : plane == 2 ? f->Plane2Line(y) : f->Plane3Line(y);
            // Subsampled chroma rows round up, so a width of 5 has 3 samples. Lines are requested
            // by picture row for the chroma planes too, even in 4:2:0.
            const uint32_t n = plane == 0 || plane == 3 || f->format.sampling == 2 ? f->format.width
                                                                                   : (f->format.width + 1) / 2;
            for (uint32_t i = 0; i < n; ++i) {
                if (bytes == 2)
                    reinterpret_cast<uint16_t*>(line)[i] = static_cast<uint16_t>(value);
                else
                    line[i] = static_cast<uint8_t>(value);
            }
        }
    }
    int At(int plane, uint32_t y, uint32_t i) const {
        const uint8_t* line = plane == 0 ? f->Plane0Line(y) : plane == 1 ? f->Plane1Line(y)
                            : plane == 2 ? f->Plane2Line(y) : f->Plane3Line(y);
        return f->format.bits > 8 ? reinterpret_cast<const uint16_t*>(line)[i] : line[i];
    }
};

// The expected rows fit base + 2 * in + out, with base 0 for spaces 0, 1 and 9, base 4 for 2, 5
// and 6, and base 8 for 3. Space 3 with in 1 and out 0 gives 8 + 2 + 0 = 10. An input range of -1
// counts as 0.
TEST(ColourModel, MatrixIndex) {
    const struct {
        int space, in, out, row;
    } cases[] = {{1, 0, 1, 1}, {0, 1, 1, 3}, {3, 1, 0, 10}, {5, 0, 0, 4}, {6, 1, 1, 7}, {2, -1, 1, 5}, {9, 0, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(ColourMatrixIndex(c.space, c.in, c.out), c.row) << c.space;
}

// A share below 64 rows is raised to 64: 100 / 8 is 12.5. Larger shares round up, 135 to 136 and
// 270.25 to 272. The results are even, so a 4:2:0 row pair is not split between stripes.
TEST(ColourModel, StripeRows) {
    EXPECT_EQ(ColourModelStripeRows(100, 8), 64);
    EXPECT_EQ(ColourModelStripeRows(1080, 8), 136);
    EXPECT_EQ(ColourModelStripeRows(1081, 4), 272);
}

TEST(ColourModel, RgbTo420NarrowTakesChromaFromEvenRows) {
    // White full-range RGB into narrow Rec.709 4:2:0: row 1 of the table.
    Frame rgb(Planar(6, 4, 1, 2, 8, 1, 0));
    rgb.Fill(0, 255);
    rgb.Fill(1, 255);
    rgb.Fill(2, 255);
    // The odd row is blue: its colour must not reach the chroma.
    for (uint32_t i = 0; i < 6; ++i) rgb.f->Plane0Line(1)[i] = 0, rgb.f->Plane2Line(1)[i] = 0;
    Frame yuv(Planar(6, 4, 0, 0, 8, 1, 1));
    ASSERT_EQ(ConvertPlanarColorModel(rgb.f, yuv.f, 8), yuv.f);
    EXPECT_EQ(yuv.At(0, 0, 0), 235);
    EXPECT_LT(yuv.At(0, 1, 0), 50);
    // Neutral chroma proves that the blue row was skipped. Narrow-range blue has a Cb of 240, so
    // averaging the two rows would give 184.
    EXPECT_EQ(yuv.At(1, 0, 0), 128);
    EXPECT_EQ(yuv.At(2, 1, 2), 128);
    EXPECT_EQ(yuv.f->format.mode, 0u);
}

TEST(ColourModel, YuvWithoutDestinationGivesRgb444) {
    Frame yuv(Planar(8, 5, 0, 1, 12, 1, 1, true));
    yuv.Fill(0, 235 * 16);
    yuv.Fill(1, 2048);
    yuv.Fill(2, 2048);
    yuv.Fill(3, 4095);
    // The null destination makes the converter allocate the result, which is freed at the end of
    // the test.
    FrameBuffer* out = ConvertPlanarColorModel(yuv.f, nullptr, -1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->format.width, 8u);
    EXPECT_EQ(out->format.height, 4u);  // made even
    EXPECT_EQ(out->format.mode, 1u);
    EXPECT_EQ(out->format.sampling, 2u);
    EXPECT_EQ(out->format.bits, 12u);
    // Narrow in, narrow out (the format was copied): white stays 235 * 16.
    const uint16_t* g = reinterpret_cast<const uint16_t*>(out->Plane0Line(3));
    EXPECT_EQ(g[7], 235 * 16);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(out->Plane3Line(2))[5], 4095);
    DeletePlanarFrame(out);
}

TEST(ColourModel, DepthAndSpaceOfTheDestination) {
    // 12-bit RGB into an 8-bit YCbCr destination of another space: its space
    // and bits are kept; a larger destination is cleared outside the area.
    Frame rgb(Planar(4, 2, 1, 2, 12, 1, 0));
    rgb.Fill(0, 4095);
    rgb.Fill(1, 0);
    rgb.Fill(2, 0);
    Frame yuv(Planar(8, 4, 0, 2, 8, 5, 0));
    yuv.Fill(0, 77);
    ASSERT_EQ(ConvertPlanarColorModel(rgb.f, yuv.f, 0), yuv.f);
    // Rec.601 weights (DCI P3 D65 takes that set): green gives luma 150.
    EXPECT_NEAR(yuv.At(0, 0, 0), 150, 1);
    // This sample lies outside the 4x2 source area and was filled with 77, so 0 shows that it was
    // cleared.
    EXPECT_EQ(yuv.At(0, 3, 7), 0);
    EXPECT_EQ(yuv.f->format.space, 5u);
}

// Each source breaks one condition while the destination stays valid: RGB that is not 4:4:4, a
// depth of 10 bits, a single row, and no source at all.
TEST(ColourModel, RefusedSources) {
    Frame rgb422(Planar(4, 4, 1, 1, 8, 1, 0));
    Frame tenBit(Planar(4, 4, 0, 2, 10, 1, 0));
    Frame oneRow(Planar(4, 1, 0, 2, 8, 1, 0));
    Frame dest(Planar(4, 4, 1, 2, 8, 1, 0));
    EXPECT_EQ(ConvertPlanarColorModel(rgb422.f, dest.f, -1), nullptr);
    EXPECT_EQ(ConvertPlanarColorModel(tenBit.f, dest.f, -1), nullptr);
    EXPECT_EQ(ConvertPlanarColorModel(oneRow.f, dest.f, -1), nullptr);
    EXPECT_EQ(ConvertPlanarColorModel(nullptr, dest.f, -1), nullptr);
}

TEST(ColourModel, RowRangeAndTransfer) {
    Frame yuv(Planar(4, 4, 0, 2, 8, 1, 1));
    yuv.Fill(0, 16);
    yuv.Fill(1, 128);
    yuv.Fill(2, 128);
    Frame rgb(Planar(4, 4, 1, 2, 8, 1, 0));
    rgb.Fill(0, 9);
    // The end row is not included. Rows 2 and 3 are converted, narrow black 16 becoming 0, and row
    // 1 keeps its 9.
    ASSERT_TRUE(ConvertPlanarColorModelRows(yuv.f, rgb.f, 2, 4));
    EXPECT_EQ(rgb.At(0, 1, 0), 9);
    EXPECT_EQ(rgb.At(0, 2, 0), 0);

    Frame sdr(Planar(4, 2, 1, 2, 8, 1, 0));
    sdr.Fill(0, 255);
    sdr.Fill(1, 0);
    sdr.Fill(2, 128);
    FrameBuffer* pq = ConvertPlanarTransfer(sdr.f, nullptr);
    ASSERT_NE(pq, nullptr);
    EXPECT_EQ(pq->format.bits, 12u);
    EXPECT_EQ(pq->format.otf, 2);
    // 100 cd/m2 white is about code 0.508 of the PQ range.
    const int white = reinterpret_cast<const uint16_t*>(pq->Plane0Line(0))[0];
    // 100 of PQ's 10000 cd/m2 is 0.01, which encodes to about 0.508, or code 2080 in 12 bits.
    EXPECT_NEAR(white, 0.508 * 4095, 8);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(pq->Plane1Line(1))[3], 0);
    DeletePlanarFrame(pq);
}

}  // namespace

namespace {

// The alpha plane widens through the group-of-8 depth kernel: a row whose
// width is no multiple of 8 gets exactly its samples, and the alpha row
// below (another stripe's) stays as it was.
TEST(ColourModel, AlphaWideningStaysInsideItsRow) {
    // 1366 is 170 groups of 8 plus 6 samples, so a full last group would run 2 samples past the
    // row.
    Frame rgb(Planar(1366, 2, 1, 2, 8, 1, 0, true));
    rgb.Fill(3, 200);
    Frame yuv(Planar(1366, 2, 0, 2, 12, 1, 0, true));
    yuv.Fill(3, 777);
    ASSERT_TRUE(ConvertPlanarColorModelRows(rgb.f, yuv.f, 0, 1));
    // Going from 8 to 12 bits shifts by 4: 200 becomes 3200.
    EXPECT_EQ(yuv.At(3, 0, 1365), 200 << 4);
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(yuv.At(3, 1, x), 777) << x;
}

}  // namespace

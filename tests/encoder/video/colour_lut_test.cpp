// The colour look-up engine: cube replacement, the YCbCr round trip through
// the cube (4:2:0 chroma once per pair, rows wider than one scratch piece),
// the space-0 reading, and remembered preparation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "encoder/video/colour_lut.h"
#include "tests/support/owned_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// A 2-point cube that inverts every channel: linear, so trilinear
// interpolation gives exactly 1 - x.
void MakeInvertingCube(Lut3D& cube) {
    cube.Clear();
    cube.size = 2;
    cube.data = static_cast<float*>(std::malloc(8 * 3 * sizeof(float)));
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) {
                float* e = cube.data + 3 * (r + 2 * g + 4 * b);
                e[0] = 1.0f - r;
                e[1] = 1.0f - g;
                e[2] = 1.0f - b;
            }
}

using Picture = qvtest::OwnedFrame;

void MakePicture(Picture& fb, uint32_t width, uint32_t height, uint32_t sampling, uint32_t mode, uint32_t space) {
    VideoFormat f = qvtest::PictureFormat(width, height, sampling, 8, mode);
    f.space = space;
    f.range = 0;
    EXPECT_TRUE(fb.AllocPlanar(f, true));
}

TEST(ColourLut, CubeReplacementAndEmptyCubes) {
    ColourLut lut;
    Picture rgb;
    MakePicture(rgb, 4, 2, 2, 1, 1);
    EXPECT_FALSE(lut.Prepare(rgb, rgb));
    lut.ApplyRows(rgb, rgb, 0, 2);
    EXPECT_EQ(rgb.planes.plane0[0], 0);

    Lut3D empty, cube;
    EXPECT_FALSE(lut.SetRgbCube(&empty));
    MakeInvertingCube(cube);
    EXPECT_TRUE(lut.SetRgbCube(&cube));
    EXPECT_TRUE(lut.SetRgbCube(&empty));  // keeps the loaded cube
    lut.ApplyRows(rgb, rgb, 0, 1);
    EXPECT_NEAR(rgb.planes.plane0[3], 255, 1);
    EXPECT_EQ(rgb.planes.plane0[rgb.planes.pitch], 0);  // row 1 not asked for
    lut.ClearRgbCube();
    EXPECT_FALSE(lut.HasRgbCube());

    // A LUT file that does not read leaves no cube to set.
    TempDir dir;
    const std::string path = dir.Path() + "/bad.cube";
    std::ofstream(path) << "LUT_3D_SIZE 2\n0 0 0\nnot a number\n";
    Lut3D read;
    ReadLut3DFile(&read, path.c_str(), false);
    ColourLut fresh;
    fresh.SetRgbCube(&read);
    EXPECT_FALSE(fresh.HasRgbCube());
}

TEST(ColourLut, YuvRowsRoundTripThroughTheCube) {
    ColourLut lut;
    Lut3D cube;
    MakeInvertingCube(cube);
    ASSERT_TRUE(lut.SetRgbCube(&cube));
    // Wider than one scratch piece; 4:2:0 chroma set off neutral: mapped
    // twice it would come back to where it started.
    constexpr uint32_t w = ColourLut::kPieceWidth + 100;
    Picture pic;
    MakePicture(pic, w, 2, 0, 0, 1);
    const PlaneSet& p = pic.planes;
    for (int r = 0; r < 2; ++r) std::fill_n(p.plane0 + r * p.pitch, w, uint8_t(100));
    std::fill_n(p.plane1, w / 2, uint8_t(100));
    std::fill_n(p.plane2, w / 2, uint8_t(128));
    EXPECT_TRUE(lut.ApplyFrame(&pic));
    for (uint32_t x : {0u, w - 1}) {
        EXPECT_NEAR(p.plane0[x], 155, 3) << x;
        EXPECT_NEAR(p.plane0[p.pitch + x], 155, 3) << x;
    }
    for (uint32_t x : {0u, w / 2 - 1}) {
        EXPECT_NEAR(p.plane1[x], 156, 3) << x;
        EXPECT_NEAR(p.plane2[x], 128, 3) << x;
    }
}

TEST(ColourLut, SpaceZeroIsRec709AndFailuresAreRemembered) {
    ColourLut lut;
    Lut3D cube;
    MakeInvertingCube(cube);
    lut.SetRgbCube(&cube);
    LogCapture log;
    Picture unknown;
    MakePicture(unknown, 8, 2, 1, 0, 0);
    Picture rec709;
    MakePicture(rec709, 8, 2, 1, 0, 1);
    for (Picture* fb : {&unknown, &rec709}) {
        std::fill_n(fb->planes.plane1, 4, uint8_t(90));
        EXPECT_TRUE(lut.ApplyFrame(fb));
    }
    EXPECT_FALSE(log.Contains("Err"));
    EXPECT_EQ(std::vector<uint8_t>(unknown.planes.plane0, unknown.planes.plane0 + 8),
              std::vector<uint8_t>(rec709.planes.plane0, rec709.planes.plane0 + 8));
    EXPECT_EQ(unknown.planes.plane1[0], rec709.planes.plane1[0]);

    // A space without a matrix: one message, nothing mapped, however often.
    Picture odd;
    MakePicture(odd, 8, 2, 1, 0, 4);
    EXPECT_FALSE(lut.Prepare(odd, odd));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(lut.ApplyFrame(&odd));
    EXPECT_EQ(odd.planes.plane0[0], 0);
    int count = 0;
    for (const std::string& line : log.Lines()) count += line.find("Err RGB") != std::string::npos;
    EXPECT_EQ(count, 1);
}

}  // namespace

namespace {

// Planar RGB with subsampled B and R is not looked up: the stage says so
// once for the format and leaves the rows as they were.
TEST(ColourLut, SubsampledRgbIsLeftAloneWithOneLine) {
    ColourLut lut;
    Lut3D cube;
    MakeInvertingCube(cube);
    ASSERT_TRUE(lut.SetRgbCube(&cube));
    for (uint32_t sampling : {0u, 1u}) {
        Picture rgb;
        MakePicture(rgb, 8, 4, sampling, 1, 1);
        LogCapture log;
        lut.ApplyRows(rgb, rgb, 0, 2);
        lut.ApplyRows(rgb, rgb, 2, 4);
        EXPECT_EQ(rgb.planes.plane0[0], 0) << sampling;
        int lines = 0;
        for (const std::string& l : log.Lines()) lines += l.find("3D LUT not applied to") != std::string::npos;
        EXPECT_EQ(lines, 1) << sampling;
    }
}

}  // namespace

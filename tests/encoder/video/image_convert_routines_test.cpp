// The conversion routines of the image converter on small and on broadcast
// pictures: the HD to SD path, the semi-planar routines with their source
// window, the RGB routine's three ways, the scratch width check and the P3
// test tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/image_convert_sd.h"
#include "encoder/video/image_converter.h"
#include "tests/support/owned_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/scoped_task_pool.h"

using namespace fourcc;

namespace {

using Picture = qvtest::OwnedFrame;

using qvtest::PictureFormat;

// Every byte of the output's planes, for "left unchanged" checks.
std::vector<uint8_t> Snapshot(const FrameBuffer& b) {
    const PlaneSet& p = b.planes;
    const uint64_t chromaRows = b.format.sampling == 0 ? (p.rows + 1) / 2 : p.rows;
    std::vector<uint8_t> v(p.plane0, p.plane0 + p.pitch * p.rows);
    v.insert(v.end(), p.plane1, p.plane1 + p.chromaPitch * chromaRows);
    v.insert(v.end(), p.plane2, p.plane2 + p.chromaPitch * chromaRows);
    return v;
}

void Fill(FrameBuffer& b, uint8_t value) {
    const PlaneSet& p = b.planes;
    const uint64_t chromaRows = b.format.sampling == 0 ? (p.rows + 1) / 2 : p.rows;
    std::memset(p.plane0, value, p.pitch * p.rows);
    std::memset(p.plane1, value, p.chromaPitch * chromaRows);
    std::memset(p.plane2, value, p.chromaPitch * chromaRows);
}

uint16_t Word(const FrameBuffer& b, int plane, int row, int x) {
    const PlaneSet& p = b.planes;
    const uint8_t* base = plane == 0 ? p.plane0 + row * p.pitch
                                     : (plane == 1 ? p.plane1 : p.plane2) + row * p.chromaPitch;
    uint16_t v;
    std::memcpy(&v, base + 2 * x, 2);
    return v;
}

// A UYVY 1920 x 1080 picture: Y 200 above row 1072 and 16 from there on,
// Cb 60, Cr 160.
void MakeUyvy1080(Picture& input) {
    ASSERT_TRUE(input.AllocPacked(PictureFormat(1920, 1080, 1), UYVY));
    for (int r = 0; r < 1080; ++r) {
        uint8_t* line = input.Plane0Line(r);
        const uint8_t y = r >= 1072 ? 16 : 200;
        for (int x = 0; x < 960; ++x) {
            line[4 * x] = 60;
            line[4 * x + 1] = y;
            line[4 * x + 2] = 160;
            line[4 * x + 3] = y;
        }
    }
}

TEST(ImageConvertRoutines, PackedHdToSdReadsTheWholePicture) {
    Picture input, whole, striped;
    MakeUyvy1080(input);
    ImageConverter converter;
    converter.EnableDownconvert(true);
    ASSERT_TRUE(whole.AllocPlanar(PictureFormat(720, 576, 0), false));
    ASSERT_TRUE(striped.AllocPlanar(PictureFormat(720, 576, 0), false));
    Fill(whole, 0xEE);
    Fill(striped, 0xEE);
    ASSERT_TRUE(converter.ConvertRows(&whole, 0, 576, &input));
    // Four stripes of 144 rows, in reverse order: each reads only its own
    // work-buffer rows.
    for (int s = 3; s >= 0; --s) ASSERT_TRUE(converter.ConvertRows(&striped, 144 * s, 144 * (s + 1), &input));
    EXPECT_EQ(Snapshot(whole), Snapshot(striped));

    const PlaneSet& o = whole.planes;
    for (int r : {0, 300, 560}) EXPECT_NEAR(o.plane0[r * o.pitch + 360], 200, 2) << r;
    // The last output row comes from input rows 1077..1079, below 1072.
    EXPECT_LT(o.plane0[575 * o.pitch + 360], 100);
    for (int r : {0, 287}) {
        EXPECT_NEAR(o.plane1[r * o.chromaPitch + 100], 60, 2);
        EXPECT_NEAR(o.plane2[r * o.chromaPitch + 359], 160, 2);
    }
    for (uint8_t v : Snapshot(whole)) ASSERT_NE(v, 0xEE);

    // Code 0 halves the 720-sample scaler line: a 720-wide output would
    // have its kernel read past that line.
    converter.SetSubRes(0);
    {
        Fill(striped, 0xEE);
        const std::vector<uint8_t> untouched = Snapshot(striped);
        LogCapture log;
        converter.ConvertRows(&striped, 0, 576, &input);
        EXPECT_EQ(Snapshot(striped), untouched);
        EXPECT_TRUE(log.Contains("HD->SD output width 720 too wide for resolution index #0"));
    }
    converter.SetSubRes(3);

    // A 10-bit output is not served by the 8-bit plane scalers.
    Picture deep;
    ASSERT_TRUE(deep.AllocPlanar(PictureFormat(720, 576, 0, 10), false));
    Fill(deep, 0xEE);
    const std::vector<uint8_t> before = Snapshot(deep);
    converter.ConvertRows(&deep, 0, 576, &input);
    EXPECT_EQ(Snapshot(deep), before);
}

// Flat pictures through every HD to SD geometry: whole output written, flat,
// and the same whether converted whole or in the converter's stripes.
TEST(ImageConvertRoutines, HdToSdFlatPicturesStayFlat) {
    struct Case {
        PixelFormat code;
        uint32_t inW, inH, inSampling;
        uint32_t outW, outH, outSampling;
        int subRes, stripes;
    } cases[] = {
        {UYVY, 1280, 720, 1, 720, 480, 0, 3, 4},  {UYVY, 1920, 1080, 1, 720, 480, 1, 3, 4},
        {UYVY, 1920, 1080, 1, 360, 288, 0, 4, 2}, {UYVY, 1920, 1080, 1, 360, 576, 1, 0, 4},
        {NV12, 1920, 1080, 0, 720, 576, 0, 3, 4}, {NV16, 1920, 1080, 1, 720, 576, 0, 3, 4},
        {NV16, 1280, 720, 1, 720, 480, 1, 3, 4},  {NV12, 1920, 1080, 0, 720, 288, 0, 3, 2},
        {NV16, 1280, 720, 1, 720, 576, 0, 3, 4},  {NV12, 1920, 1080, 0, 720, 480, 0, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PixelFormatName(c.code)) + " " + std::to_string(c.inH) + ">" + std::to_string(c.outH) +
                     " code " + std::to_string(c.subRes));
        Picture input;
        ASSERT_TRUE(input.AllocPacked(PictureFormat(c.inW, c.inH, c.inSampling), c.code));
        if (c.code == UYVY) {
            for (uint32_t r = 0; r < c.inH; ++r)
                for (uint32_t x = 0; x < c.inW / 2; ++x) {
                    uint8_t* q = input.Plane0Line(r) + 4 * x;
                    q[0] = 70, q[1] = 180, q[2] = 150, q[3] = 180;
                }
        } else {
            std::memset(input.planes.plane0, 180, input.planes.pitch * c.inH);
            const uint32_t chromaRows = c.inSampling == 0 ? c.inH / 2 : c.inH;
            for (uint32_t r = 0; r < chromaRows; ++r)
                for (uint32_t x = 0; x < c.inW; x += 2) {
                    input.planes.plane1[r * input.planes.chromaPitch + x] = 70;
                    input.planes.plane1[r * input.planes.chromaPitch + x + 1] = 150;
                }
        }
        ImageConverter converter;
        converter.EnableDownconvert(true);
        converter.SetSubRes(c.subRes);
        Picture whole, striped;
        ASSERT_TRUE(whole.AllocPlanar(PictureFormat(c.outW, c.outH, c.outSampling), false));
        ASSERT_TRUE(striped.AllocPlanar(PictureFormat(c.outW, c.outH, c.outSampling), false));
        Fill(whole, 0xEE);
        Fill(striped, 0xEE);
        converter.ConvertRows(&whole, 0, int(c.outH), &input);
        const int rows = (int(c.outH) / c.stripes) & ~1;
        for (int s = c.stripes - 1; s >= 0; --s)
            converter.ConvertRows(&striped, s * rows, s == c.stripes - 1 ? int(c.outH) : (s + 1) * rows, &input);
        EXPECT_EQ(Snapshot(whole), Snapshot(striped));
        const PlaneSet& o = whole.planes;
        const uint32_t chromaRows = c.outSampling == 0 ? c.outH / 2 : c.outH;
        int bad = 0;
        for (uint32_t r = 0; r < c.outH; ++r)
            for (uint32_t x = 0; x < c.outW; ++x) bad += std::abs(o.plane0[r * o.pitch + x] - 180) > 2;
        for (uint32_t r = 0; r < chromaRows; ++r)
            for (uint32_t x = 0; x < c.outW / 2; ++x) {
                bad += std::abs(o.plane1[r * o.chromaPitch + x] - 70) > 2;
                bad += std::abs(o.plane2[r * o.chromaPitch + x] - 150) > 2;
            }
        EXPECT_EQ(bad, 0);
    }
}

TEST(ImageConvertRoutines, SdRowMapping) {
    struct Case {
        uint32_t inW, inH, outH;
        bool half;
        int row, inputRow;
    } cases[] = {
        {1920, 1080, 576, false, 576, 1080}, {1920, 1080, 576, false, 575, 1078}, {1280, 720, 480, false, 240, 360},
        {1920, 1080, 480, false, 480, 1080}, {1280, 720, 576, false, 576, 720},   {1920, 1080, 288, true, 288, 1080},
    };
    for (const Case& c : cases) {
        image_convert::SdJob job;
        ASSERT_TRUE(image_convert::PlanSdJob(PictureFormat(c.inW, c.inH, 1), PictureFormat(720, c.outH, 0), 3, c.half, 0,
                                             int(c.outH), &job));
        EXPECT_EQ(image_convert::SdSourceRow(job, c.row), c.inputRow) << c.inH << " " << c.outH;
    }
    image_convert::SdJob job;
    EXPECT_FALSE(image_convert::PlanSdJob(PictureFormat(1440, 1080, 1), PictureFormat(720, 576, 0), 3, false, 0, 576, &job));
}

TEST(ImageConvertRoutines, SemiPlanarSourceWindow) {
    ImageConverter converter;
    converter.SetSubRes(0);
    Picture input;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(1280, 4, 0), NV12));
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 1280; ++x) input.planes.plane0[r * input.planes.pitch + x] = uint8_t(x / 4);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 1280; x += 2) {
            input.planes.plane1[r * input.planes.chromaPitch + x] = uint8_t(x / 8);       // Cb
            input.planes.plane1[r * input.planes.chromaPitch + x + 1] = uint8_t(200);     // Cr
        }
    // 480 outputs read a 960-sample window centred on 1280: offset 160.
    Picture output;
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(480, 4, 0), true));
    ASSERT_TRUE(converter.ConvertRows(&output, 0, 4, &input));
    EXPECT_EQ(output.planes.plane0[0], 40);                                  // mean of 160/4 and 161/4
    EXPECT_EQ(output.planes.plane0[479], uint8_t(1118 / 4));  // the window ends at 1119
    EXPECT_EQ(output.planes.plane1[0], (160 / 8 + 162 / 8) / 2);
    EXPECT_EQ(output.planes.plane2[output.planes.chromaPitch + 239], 200);

    // 720 outputs would need 1440 samples of a 1280 line: refused whole.
    Picture wide;
    ASSERT_TRUE(wide.AllocPlanar(PictureFormat(720, 4, 0), false));
    Fill(wide, 0xEE);
    const std::vector<uint8_t> before = Snapshot(wide);
    LogCapture log;
    converter.ConvertRows(&wide, 0, 4, &input);
    EXPECT_EQ(Snapshot(wide), before);
    EXPECT_TRUE(log.Contains("ConvertSemiPlanar source window 1440 wider than input 1280"));
}

// A field-split NV16 picture: the two fields are interleaved back into
// consecutive output rows; a 4:2:0 output takes each chroma row from both
// fields' rows.
TEST(ImageConvertRoutines, SemiPlanarFieldPairs) {
    const int w = 16, h = 8;
    Picture input;
    VideoFormat f = PictureFormat(w, h, 1);
    f.interlaced = 1;
    ASSERT_TRUE(input.AllocPacked(f, NV16));
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            input.planes.plane0[r * input.planes.pitch + x] = uint8_t(10 * r + x);
            input.planes.plane1[r * input.planes.chromaPitch + x] = uint8_t(100 + 10 * r + (x & 1));
        }
    ASSERT_TRUE(input.SplitInterleavedFields());
    ImageConverter converter;
    Picture out422, out420;
    ASSERT_TRUE(out422.AllocPlanar(PictureFormat(w, h, 1), true));
    ASSERT_TRUE(out420.AllocPlanar(PictureFormat(w, h, 0), true));
    ASSERT_TRUE(converter.ConvertRows(&out422, 0, h, &input));
    converter.ApplyOutputScan(&out422);
    ASSERT_TRUE(converter.ConvertRows(&out420, 0, h, &input));
    converter.ApplyOutputScan(&out420);
    EXPECT_TRUE(out422.format.interlaced);
    for (int r = 0; r < h; ++r) {
        EXPECT_EQ(out422.planes.plane0[r * out422.planes.pitch + 5], 10 * r + 5) << r;
        EXPECT_EQ(out422.planes.plane1[r * out422.planes.chromaPitch + 3], 100 + 10 * r) << r;
        EXPECT_EQ(out422.planes.plane2[r * out422.planes.chromaPitch + 3], 101 + 10 * r) << r;
    }
    for (int q = 0; q < h / 2; ++q)  // rows 2q and 2q + 1, one from each field
        EXPECT_NEAR(out420.planes.plane1[q * out420.planes.chromaPitch + 2], 100 + 20 * q + 5, 1) << q;
}

TEST(ImageConvertRoutines, SemiPlanarSplitSwapsAndRefusesHdToSd) {
    ImageConverter converter;
    Picture input, output;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(1280, 720, 1), NV61));
    std::memset(input.planes.plane0, 90, input.planes.pitch * 720);
    for (int r = 0; r < 720; ++r)
        for (int x = 0; x < 1280; x += 2) {
            input.planes.plane1[r * input.planes.chromaPitch + x] = 30;       // Cr first
            input.planes.plane1[r * input.planes.chromaPitch + x + 1] = 170;  // Cb
        }
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(1280, 720, 0), false));
    Fill(output, 0xEE);
    ASSERT_TRUE(converter.ConvertRows(&output, 0, 720, &input));
    EXPECT_EQ(output.planes.plane0[719 * output.planes.pitch + 1279], 90);
    EXPECT_EQ(output.planes.plane1[359 * output.planes.chromaPitch + 639], 170);
    EXPECT_EQ(output.planes.plane2[0], 30);

    converter.EnableDownconvert(true);
    Fill(output, 0xEE);
    const std::vector<uint8_t> before = Snapshot(output);
    converter.ConvertRows(&output, 0, 720, &input);
    EXPECT_EQ(Snapshot(output), before);
}

// Packs G, B, R sample rows into one line of an RGB format.
void PackRgbRow(FrameBuffer& b, int row, PixelFormat code, const std::vector<uint8_t>& g,
                const std::vector<uint8_t>& bl, const std::vector<uint8_t>& r) {
    const PackLineFn pack = PackLineKernel(code, 8, 2);
    ASSERT_NE(pack, nullptr);
    pack(b.Plane0Line(row), g.data(), bl.data(), r.data(), int(g.size()));
}

TEST(ImageConvertRoutines, TunnelledR210RejoinsTwelveBitYcc) {
    const int w = 8;
    Picture input, output;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(w, 2, 2, 10, 1), R210));
    std::vector<uint8_t> g(w), b(w), r(w);
    for (int x = 0; x < w; ++x) {
        g[x] = uint8_t(0xA0 + x);
        b[x] = uint8_t(0x3C + 0x11 * x);
        r[x] = uint8_t(0x50 + 7 * x);
    }
    for (int row = 0; row < 2; ++row) PackRgbRow(input, row, R210, g, b, r);
    ImageConverter converter;
    converter.TunnelledYcc = true;
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(w, 2, 1, 10), true));
    ASSERT_TRUE(converter.ConvertRows(&output, 0, 2, &input));
    for (int x = 0; x < w; ++x) EXPECT_EQ(Word(output, 0, 1, x), (g[x] << 4) | (b[x] & 15)) << x;
    for (int k = 0; k < w / 2; ++k) {
        EXPECT_EQ(Word(output, 1, 1, k), (r[2 * k] << 4) | (b[2 * k] >> 4)) << k;
        EXPECT_EQ(Word(output, 2, 1, k), (r[2 * k + 1] << 4) | (b[2 * k + 1] >> 4)) << k;
    }

    // Code 0: the whole rejoined row is reduced, so the right half of the
    // output is filled like the left.
    const std::vector<uint8_t> cg(w, 0x9A), cb(w, 0x5C), cr(w, 0x40);
    for (int row = 0; row < 2; ++row) PackRgbRow(input, row, R210, cg, cb, cr);
    converter.SetSubRes(0);
    Picture half;
    ASSERT_TRUE(half.AllocPlanar(PictureFormat(w / 2, 2, 1, 10), true));
    ASSERT_TRUE(converter.ConvertRows(&half, 0, 2, &input));
    for (int x = 0; x < w / 2; ++x) EXPECT_EQ(Word(half, 0, 0, x), 0x9AC) << x;
    for (int k = 0; k < w / 4; ++k) EXPECT_EQ(Word(half, 2, 1, k), 0x405) << k;
}

TEST(ImageConvertRoutines, RgbMatrixTakesChromaFromTheUpperRows) {
    const int w = 16;
    Picture input, output;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(w, 4, 2, 8, 1), BGRA));
    const std::vector<uint8_t> grey(w, 128), zero(w, 0), full(w, 255);
    for (int row = 0; row < 4; ++row) {
        if (row % 2 == 0)
            PackRgbRow(input, row, BGRA, grey, grey, grey);
        else
            PackRgbRow(input, row, BGRA, zero, zero, full);  // pure red
    }
    ImageConverter converter;
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(w, 4, 0), true));
    ASSERT_TRUE(converter.ConvertRows(&output, 0, 4, &input));
    const PlaneSet& o = output.planes;
    for (int q = 0; q < 2; ++q)
        for (int x = 0; x < w / 2; ++x) {
            EXPECT_NEAR(o.plane1[q * o.chromaPitch + x], 128, 1);
            EXPECT_NEAR(o.plane2[q * o.chromaPitch + x], 128, 1);
        }
    EXPECT_LT(o.plane0[o.pitch], o.plane0[0]);  // red is darker than mid grey

    // Code 0 on a non-SD input: taps 1 2 1 over R, G and B before the
    // matrix, so a half-width output of a flat row is flat.
    converter.SetSubRes(0);
    Picture half;
    ASSERT_TRUE(half.AllocPlanar(PictureFormat(w / 2, 4, 0), true));
    ASSERT_TRUE(converter.ConvertRows(&half, 0, 4, &input));
    for (int x = 0; x < w / 2; ++x) EXPECT_EQ(half.planes.plane0[x], o.plane0[0]) << x;
}

// With the look-up stage active, RangeOverride is the RGB range the matrix
// reads; the stage itself maps the output in its own format.
TEST(ImageConvertRoutines, RangeOverrideSetsTheMatrixRgbRange) {
    const int w = 8;
    Picture input;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(w, 2, 2, 8, 1), BGRA));
    input.format.range = 1;  // narrow: code 16 is black
    const std::vector<uint8_t> dark(w, 16);
    for (int row = 0; row < 2; ++row) PackRgbRow(input, row, BGRA, dark, dark, dark);
    auto lumaWith = [&](ImageConverter& converter) {
        Picture output;
        EXPECT_TRUE(output.AllocPlanar(PictureFormat(w, 2, 1), true));
        output.format.range = 1;
        output.format.space = 1;
        converter.ConvertRows(&output, 0, 2, &input);
        return int(output.planes.plane0[0]);
    };
    ImageConverter plain;
    EXPECT_EQ(lumaWith(plain), 16);

    ImageConverter looked;
    looked.CreateColourLut();
    Lut3D identity;
    identity.size = 2;
    identity.data = static_cast<float*>(std::malloc(8 * 3 * sizeof(float)));
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) {
                float* e = identity.data + 3 * (r + 2 * g + 4 * b);
                e[0] = float(r), e[1] = float(g), e[2] = float(b);
            }
    ASSERT_TRUE(looked.Lut->SetRgbCube(&identity));
    EXPECT_NEAR(lumaWith(looked), 16, 1);  // no override: the input's own range
    looked.RangeOverride = 0;               // full: code 16 is a dark grey
    EXPECT_NEAR(lumaWith(looked), 16 + 16 * 219 / 255, 1);
}

TEST(ImageConvertRoutines, RgbOutputKeepsComponentOrder) {
    const int w = 8;
    Picture input, output;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(w, 2, 2, 8, 1), RGBA));
    std::vector<uint8_t> g(w), b(w), r(w);
    for (int x = 0; x < w; ++x) {
        g[x] = uint8_t(10 + x);
        b[x] = uint8_t(100 + x);
        r[x] = uint8_t(200 + x);
    }
    for (int row = 0; row < 2; ++row) PackRgbRow(input, row, RGBA, g, b, r);
    ImageConverter converter;
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(w, 2, 1, 8, 1), true));
    ASSERT_TRUE(converter.ConvertRows(&output, 0, 2, &input));
    const PlaneSet& o = output.planes;
    EXPECT_EQ(std::vector<uint8_t>(o.plane0 + o.pitch, o.plane0 + o.pitch + w), g);
    EXPECT_EQ(std::vector<uint8_t>(o.plane1, o.plane1 + 4), std::vector<uint8_t>({100, 102, 104, 106}));
    EXPECT_EQ(std::vector<uint8_t>(o.plane2, o.plane2 + 4), std::vector<uint8_t>({200, 202, 204, 206}));
}

TEST(ImageConvertRoutines, InputsWiderThanTheScratchAreRefused) {
    ImageConverter converter;
    Picture input, output;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(8200, 2, 2, 8, 1), BGRA));
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(8200, 2, 0), false));
    Fill(output, 0xEE);
    const std::vector<uint8_t> before = Snapshot(output);
    LogCapture log;
    converter.ConvertRows(&output, 0, 2, &input);
    EXPECT_EQ(Snapshot(output), before);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("ConvertRgb input width 8200 exceeds 8192"));
}

TEST(ImageConvertRoutines, P3TablesAreSwappedInBetweenFrames) {
    ImageConverter converter;
    EXPECT_TRUE(converter.InitTestP3709());
    EXPECT_TRUE(converter.P3TestOn);
    EXPECT_EQ(converter.P3Tables(), nullptr);  // not before the next frame
    converter.TaskCount(PictureFormat(16, 4, 2));
    const std::shared_ptr<const P3TestTables> first = converter.P3Tables();
    ASSERT_NE(first, nullptr);
    // A second build leaves the set in use alone until the next frame.
    converter.InitTestP3709();
    EXPECT_EQ(converter.P3Tables(), first);

    const int w = 4;
    Picture input, output;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(w, 2, 2, 16, 1), L64A));
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(w, 2, 2, 12, 1), true));
    // Grey stays grey; a saturated P3 colour moves.
    const uint16_t pixels[w][3] = {{40000, 40000, 40000}, {50000, 20000, 10000}, {0, 0, 0}, {65535, 65535, 65535}};
    for (int row = 0; row < 2; ++row) {
        uint8_t* line = input.Plane0Line(row);
        for (int x = 0; x < w; ++x) {
            const uint16_t argb[4] = {65535, pixels[x][0], pixels[x][1], pixels[x][2]};
            for (int k = 0; k < 4; ++k) {
                line[8 * x + 2 * k] = uint8_t(argb[k]);
                line[8 * x + 2 * k + 1] = uint8_t(argb[k] >> 8);
            }
        }
    }
    VideoFrame frame;
    frame.frameViews[0].buffer.format = output.format;
    // A view of the output: the frame frees nothing of it.
    frame.frameViews[0].buffer.planes = output.planes.View();
    frame.frameViews[0].buffer.fourcc = output.fourcc;
    ASSERT_TRUE(converter.ConvertFrame(&frame, &input, nullptr));
    EXPECT_NE(converter.P3Tables(), first);
    const FrameBuffer& o = frame.frameViews[0].buffer;
    // Planes G, B, R.
    EXPECT_NEAR(Word(o, 0, 1, 0), 40000 >> 4, 3);
    EXPECT_NEAR(Word(o, 2, 1, 0), 40000 >> 4, 3);
    EXPECT_GT(Word(o, 2, 1, 1), (50000 >> 4) + 8);  // red widens when P3 is read as 709 primaries
    EXPECT_EQ(Word(o, 0, 0, 2), 0);
    EXPECT_NEAR(Word(o, 1, 0, 3), 4095, 3);
}

TEST(ImageConvertRoutines, ConvertFrameServesEveryRoutine) {
    ImageConverter converter;
    struct Case {
        PixelFormat code;
        uint32_t sampling, bits, mode;
    } cases[] = {{NV12, 0, 8, 0}, {NV16, 1, 8, 0}, {NV21, 0, 8, 0}, {P216, 1, 16, 0}, {BGRA, 2, 8, 1},
                 {R210, 2, 10, 1}, {L64A, 2, 16, 1}, {UYVY, 1, 8, 0}};
    for (const Case& c : cases) {
        Picture input;
        ASSERT_TRUE(input.AllocPacked(PictureFormat(64, 16, c.sampling, c.bits, c.mode), c.code)) << PixelFormatName(c.code);
        std::memset(input.planes.block, 0x40, input.planes.size);
        VideoFrame frame;
        ASSERT_TRUE(frame.frameViews[0].buffer.AllocPlanar(PictureFormat(64, 16, 0), false));
        Fill(frame.frameViews[0].buffer, 0xEE);
        EXPECT_TRUE(converter.ConvertFrame(&frame, &input, nullptr)) << PixelFormatName(c.code);
        const std::vector<uint8_t> after = Snapshot(frame.frameViews[0].buffer);
        EXPECT_EQ(std::count(after.begin(), after.end(), 0xEE), 0) << PixelFormatName(c.code);
    }
}

}  // namespace

// Combinations a routine refuses: ConvertFrame says so and leaves the
// output as it was, with one log line per change of formats rather than one
// per frame.
TEST(ImageConvertRoutines, RefusedConversionsReturnFalseAndLogOnce) {
    qvtest::ScopedTaskPool pool(4);
    ImageConverter converter;
    struct Case {
        const char* name;
        PixelFormat code;
        VideoFormat input, output;
        bool downconvert;
    } cases[] = {
        {"B64A has no unpacker", B64A, PictureFormat(64, 16, 2, 16, 1), PictureFormat(64, 16, 0), false},
        {"NV12 to 4:2:2", NV12, PictureFormat(64, 16, 0), PictureFormat(64, 16, 1), false},
        {"HD to SD, 10-bit output", UYVY, PictureFormat(1920, 1080, 1), PictureFormat(720, 576, 0, 10), true},
        {"HD to SD of an SD packed input", UYVY, PictureFormat(720, 576, 1), PictureFormat(720, 576, 0), true},
        {"HD to SD of a 2K NV12 input", NV12, PictureFormat(2048, 1080, 0), PictureFormat(720, 576, 0), true},
        {"HD to SD of HD NV21", NV21, PictureFormat(1920, 1080, 0), PictureFormat(720, 576, 0), true},
    };
    for (const Case& c : cases) {
        converter.EnableDownconvert(c.downconvert);
        Picture input;
        ASSERT_TRUE(input.AllocPacked(c.input, c.code)) << c.name;
        std::memset(input.planes.block, 0x40, input.planes.size);
        VideoFrame frame;
        ASSERT_TRUE(frame.frameViews[0].buffer.AllocPlanar(c.output, false)) << c.name;
        Fill(frame.frameViews[0].buffer, 0xEE);
        const std::vector<uint8_t> before = Snapshot(frame.frameViews[0].buffer);
        LogCapture log;
        EXPECT_FALSE(converter.ConvertFrame(&frame, &input, nullptr)) << c.name;
        EXPECT_FALSE(converter.ConvertFrame(&frame, &input, nullptr)) << c.name;
        EXPECT_EQ(Snapshot(frame.frameViews[0].buffer), before) << c.name;
        const std::vector<std::string> lines = log.Lines();
        const auto refused = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("not converted to") != std::string::npos;
        });
        EXPECT_EQ(refused, 1) << c.name;
        EXPECT_GE(log.Find(PixelFormatName(c.code)), 0) << c.name;
    }
}

// A planar input cleared to black, or a packed or semi-planar one of 0x40
// bytes.
bool MakeInput(Picture& input, PixelFormat code, const VideoFormat& format) {
    if (code == PLAN) return input.AllocPlanar(format, true);
    if (!input.AllocPacked(format, code)) return false;
    std::memset(input.planes.block, 0x40, input.planes.size);
    return true;
}

// The horizontal reduction reads the unpacked row, which holds the input
// width: an output wider than the code's reduction of that width gets the
// samples the input makes and keeps the rest as it was, rather than reading
// past the scratch row (a stack overflow under ASan) or stale stack.
TEST(ImageConvertRoutines, HorizontalReductionReadsOnlyTheInputRow) {
    ImageConverter converter;
    struct Case {
        const char* name;
        PixelFormat code;
        VideoFormat input, output;
        int subRes;
        int made;  // luma samples the input makes
    } cases[] = {
        {"UYVY 8192 to 12-bit 4:2:2 4096, code 7", UYVY, PictureFormat(8192, 4, 1), PictureFormat(4096, 4, 1, 12), 7,
         2048},
        {"12-bit planar 8192 to 8000, code 0", PLAN, PictureFormat(8192, 4, 1, 12), PictureFormat(8000, 4, 1, 12), 0,
         4096},
        {"UYVY 1920 to 1280, code 0", UYVY, PictureFormat(1920, 4, 1), PictureFormat(1280, 4, 1), 0, 960},
    };
    for (const Case& c : cases) {
        converter.SetSubRes(c.subRes);
        Picture input, output;
        ASSERT_TRUE(MakeInput(input, c.code, c.input)) << c.name;
        ASSERT_TRUE(output.AllocPlanar(c.output, false)) << c.name;
        Fill(output, 0xEE);
        ASSERT_TRUE(converter.ConvertRows(&output, 0, 4, &input)) << c.name;
        const bool deep = c.output.bits > 8;
        auto sample = [&](int plane, int x) {
            return deep ? Word(output, plane, 0, x) : (plane ? output.planes.plane1 : output.planes.plane0)[x];
        };
        const int sentinel = deep ? 0xEEEE : 0xEE;
        EXPECT_NE(sample(0, c.made - 1), sentinel) << c.name;
        EXPECT_EQ(sample(0, c.made), sentinel) << c.name;
        EXPECT_NE(sample(1, c.made / 2 - 1), sentinel) << c.name;
        EXPECT_EQ(sample(1, c.made / 2), sentinel) << c.name;
    }
}

// The depth kernels widen whole groups of 8 samples: a deep output row whose
// width is not a multiple of 8 gets exactly its width, and the next row
// (of this stripe's neighbour) stays as it was.
TEST(ImageConvertRoutines, DepthWideningStaysInsideItsRow) {
    ImageConverter converter;
    struct Case {
        const char* name;
        PixelFormat code;
        VideoFormat input;
    } cases[] = {
        {"NV16 to 12-bit 4:2:2", NV16, PictureFormat(1366, 4, 1)},
        {"8-bit planar to 12-bit 4:2:2", PLAN, PictureFormat(1366, 4, 1)},
    };
    for (const Case& c : cases) {
        Picture input, output;
        ASSERT_TRUE(MakeInput(input, c.code, c.input)) << c.name;
        // Rows packed tight, as a 1366-wide picture is laid out.
        ASSERT_TRUE(output.AllocPlanar(PictureFormat(1366, 4, 1, 12), false)) << c.name;
        Fill(output, 0xEE);
        ASSERT_TRUE(converter.ConvertRows(&output, 0, 1, &input)) << c.name;
        EXPECT_NE(Word(output, 0, 0, 1365), 0xEEEE) << c.name;
        EXPECT_NE(Word(output, 1, 0, 682), 0xEEEE) << c.name;
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(Word(output, 0, 1, x), 0xEEEE) << c.name << " luma " << x;
            EXPECT_EQ(Word(output, 1, 1, x), 0xEEEE) << c.name << " Cb " << x;
            EXPECT_EQ(Word(output, 2, 1, x), 0xEEEE) << c.name << " Cr " << x;
        }
    }
}

// A stripe of the HD to SD path that is not whole scaler groups scales
// through a one-group scratch on the stack: no heap allocation per stripe.
TEST(ImageConvertRoutines, HdToSdStripesAllocateNothing) {
    if (!qvtest::AllocationCounter::Available()) GTEST_SKIP() << "no sanitizer allocation hooks in this build";
    ImageConverter converter;
    converter.EnableDownconvert(true);
    Picture input, output, whole;
    MakeUyvy1080(input);
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(720, 576, 0), false));
    ASSERT_TRUE(whole.AllocPlanar(PictureFormat(720, 576, 0), false));
    ASSERT_TRUE(converter.ConvertRows(&whole, 0, 576, &input));
    bool converted = true;
    int allocations = 0;
    {
        qvtest::AllocationCounter counter;
        for (int first = 0; first < 576; first += 100)
            converted = converter.ConvertRows(&output, first, std::min(first + 100, 576), &input) && converted;
        allocations = counter.Allocations();
    }
    EXPECT_TRUE(converted);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(Snapshot(output), Snapshot(whole));  // stripes of any height give the whole picture
}

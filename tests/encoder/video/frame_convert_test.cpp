#include "encoder/video/frame_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/video/colour_kernel_select.h"
#include "encoder/video/colour_science.h"

#include "tests/support/log_capture.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/owned_frame.h"
#include "tests/support/scoped_task_pool.h"

namespace {
using namespace fourcc;

struct Buffer : qvtest::OwnedFrame {
    Buffer(PixelFormat code, uint32_t w, uint32_t h, uint32_t space = 1) {
        VideoFormat f = qvtest::CodeFormat(code, w, h);
        f.space = space;
        f.range = 1;
        EXPECT_TRUE(AllocPacked(f, code)) << PixelFormatName(code);
    }
    void Fill(uint8_t v) {
        std::memset(planes.plane0, v, planes.pitch * planes.rows);
        if (planes.plane1) {
            const uint64_t chromaRows = format.sampling == 0 ? format.height / 2 : format.height;
            std::memset(planes.plane1, v, planes.chromaPitch * chromaRows);
        }
    }
};

TEST(FrameConvertStripes, ByRowCount) {
    struct Case {
        uint64_t rows;
        unsigned threads;
        int count, per;
    };
    const Case cases[] = {{576, 4, 1, 576},    {720, 4, 2, 360},     {1080, 4, 4, 270}, {2160, 4, 8, 270},
                          {4320, 4, 16, 270},  {1080, 1, 1, 1080},   {1080, 2, 4, 270}, {799, 2, 2, 400}};
    for (const Case& c : cases) {
        const ConvertStripes s = FrameConvertStripes(c.rows, c.threads, true);
        EXPECT_EQ(s.count, c.count) << c.rows;
        EXPECT_EQ(s.rows, c.per) << c.rows;
    }
    EXPECT_EQ(FrameConvertStripes(799, 2, false).rows, 400);
    EXPECT_EQ(FrameConvertStripes(1100, 2, true).rows, 276);  // 275 rounded up to whole pairs
}

TEST(FrameConvertTo, SameFormatsCopyTheCommonArea) {
    Buffer a(UYVY, 64, 8), b(UYVY, 32, 12);
    a.Fill(7);
    b.Fill(9);
    ASSERT_TRUE(a.ConvertTo(b));
    EXPECT_EQ(b.Plane0Line(7)[63], 7);
    EXPECT_EQ(b.Plane0Line(8)[0], 9);  // below the common rows

    Buffer n(NV12, 64, 16), m(NV12, 64, 20);
    n.Fill(3);
    m.Fill(5);
    ASSERT_TRUE(n.ConvertTo(m));
    EXPECT_EQ(m.Plane1Line(14)[63], 3);  // chroma line 7 of 8 copied
    EXPECT_EQ(m.Plane1Line(16)[0], 5);   // chroma line 8 is outside
    EXPECT_EQ(m.Plane0Line(15)[0], 3);
}

TEST(FrameConvertTo, PlanarAndUnknownPairsFail) {
    Buffer a(UYVY, 16, 4);
    qvtest::OwnedFrame planar;
    ASSERT_TRUE(planar.AllocPlanar(qvtest::PictureFormat(16, 4, 0), true));
    planar.fourcc = I420;
    EXPECT_FALSE(a.ConvertTo(planar));
    EXPECT_FALSE(planar.ConvertTo(a));
}

// UYVY to a 4:4:4 packed format: chroma widened by interpolation, not
// repetition.
TEST(FrameConvertTo, WideningInterpolatesChroma) {
    Buffer a(UYVY, 16, 2), b(UYV8, 16, 2);
    for (uint32_t r = 0; r < 2; ++r) {
        uint8_t* line = a.Plane0Line(r);
        for (int k = 0; k < 8; ++k) {
            line[4 * k] = k < 4 ? 60 : 180;  // a Cb step between pairs 3 and 4
            line[4 * k + 1] = 100;
            line[4 * k + 2] = 128;
            line[4 * k + 3] = 100;
        }
    }
    ASSERT_TRUE(a.ConvertTo(b));
    std::vector<uint8_t> y(16), cb(16), cr(16);
    // Read back through UYV8 -> UYVY would lose the detail; compare the
    // interleaved 4:4:4 samples directly: some chroma lies strictly between.
    Buffer back(UYV8, 16, 2);
    ASSERT_TRUE(b.ConvertTo(back));
    int between = 0;
    for (int i = 0; i < 16 * 3; ++i) {
        const uint8_t v = back.Plane0Line(0)[i];
        between += v > 60 && v < 180 && v != 100 && v != 128;
    }
    EXPECT_GT(between, 0);
}

// 8K lines fit the working lines at 16 bits; wider ones are refused with one
// log line and nothing written.
TEST(FrameConvertTo, WorkingLineLimit) {
    {
        Buffer a(V210, 8192, 2), b(UYVY, 8192, 2);
        a.Fill(0);
        b.Fill(1);
        EXPECT_TRUE(a.ConvertTo(b));
        EXPECT_NE(b.Plane0Line(1)[2 * 8192 - 1], 1);
    }
    LogCapture log;
    Buffer a(V210, 8208, 2), b(UYVY, 8208, 2);
    b.Fill(1);
    EXPECT_FALSE(a.ConvertTo(b));
    EXPECT_EQ(b.Plane0Line(0)[0], 1);
    EXPECT_TRUE(log.Contains("16384-byte working line"));
    // 8-bit work takes 16384 samples.
    Buffer c(UYVY, 12000, 2), d(YUY2, 12000, 2);
    c.Fill(50);
    EXPECT_TRUE(c.ConvertTo(d));
}

TEST(FrameConvertTo, RgbIntoNv12TakesTheDestinationSpace) {
    Buffer rgb(BGRA, 32, 4, 2), nv(NV12, 32, 4, 1), nv0(NV12, 32, 4, 0);
    for (uint32_t r = 0; r < 4; ++r)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = rgb.Plane0Line(r) + 4 * x;
            p[0] = 30, p[1] = 200, p[2] = 90, p[3] = 255;
        }
    ASSERT_TRUE(rgb.ConvertTo(nv));
    ASSERT_TRUE(rgb.ConvertTo(nv0));  // space 0: the source's (2) is taken
    EXPECT_GT(nv.Plane0Line(0)[0], 16);
    EXPECT_LT(nv.Plane0Line(0)[0], 235);
}

// A 4:2:0 destination's chroma line comes from the odd row of its pair, and a
// last row without a pair gives its own: each chroma line of a frame whose
// rows all differ equals that of a two-row frame of the row that stands. On
// one stripe and on the pool's stripes, whose ends fall on row pairs.
TEST(FrameConvertTo, Nv12ChromaLinesComeFromTheRowThatStands) {
    qvtest::ScopedTaskPool pool(4);
    for (uint32_t rows : {5u, 1081u}) {
        SCOPED_TRACE(rows);
        auto colour = [](uint32_t r, uint8_t* p) {
            p[0] = uint8_t(17 * r), p[1] = uint8_t(255 - 29 * r), p[2] = uint8_t(90 + 41 * r), p[3] = 255;
        };
        Buffer rgb(BGRA, 32, rows, 1), nv(NV12, 32, rows, 1);
        for (uint32_t r = 0; r < rows; ++r)
            for (int x = 0; x < 32; ++x) colour(r, rgb.Plane0Line(r) + 4 * x);
        ASSERT_TRUE(rgb.ConvertTo(nv));
        // Luma and chroma of a two-row frame of one row's colour.
        auto reference = [&](uint32_t r, std::vector<uint8_t>* luma, std::vector<uint8_t>* chroma) {
            Buffer one(BGRA, 32, 2, 1), ref(NV12, 32, 2, 1);
            for (uint32_t k = 0; k < 2; ++k)
                for (int x = 0; x < 32; ++x) colour(r, one.Plane0Line(k) + 4 * x);
            ASSERT_TRUE(one.ConvertTo(ref));
            luma->assign(ref.Plane0Line(0), ref.Plane0Line(0) + 32);
            chroma->assign(ref.Plane1Line(0), ref.Plane1Line(0) + 32);
        };
        std::vector<uint8_t> luma, chroma, unused;
        for (uint32_t k = 0; k < (rows + 1) / 2; ++k) {
            reference(std::min(2 * k + 1, rows - 1), &unused, &chroma);
            ASSERT_EQ(0, std::memcmp(nv.Plane1Line(2 * k), chroma.data(), 32)) << "chroma line " << k;
            reference(2 * k, &luma, &unused);
            ASSERT_EQ(0, std::memcmp(nv.Plane0Line(2 * k), luma.data(), 32)) << "luma row " << 2 * k;
        }
    }
}

// 8-bit RGB into NV12 and NV16 in one fixed-point pass against the 12-bit
// float route (unpack, matrix, reduction to 8 bits) of the same tables, on
// random pictures, each chroma line from the row that stands.
void RgbIntoSemiPlanarAgainstTheFloatRoute(const char* tables) {
    struct Case {
        PixelFormat to;
        uint32_t space, range;
    };
    const Case cases[] = {{NV12, 1, 1}, {NV12, 2, 0}, {NV16, 3, 1}};
    constexpr uint32_t kWidth = 1920, kRows = 37;
    std::mt19937 rng(12);
    int largest = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(PixelFormatName(c.to));
        Buffer rgb(BGRA, kWidth, kRows, c.space), out(c.to, kWidth, kRows, c.space);
        rgb.format.range = out.format.range = c.range;
        std::uniform_int_distribution<int> byte(0, 255);
        for (uint32_t r = 0; r < kRows; ++r)
            for (uint32_t i = 0; i < 4 * kWidth; ++i) rgb.Plane0Line(r)[i] = uint8_t(byte(rng));
        ASSERT_TRUE(rgb.ConvertTo(out));

        const int ds = PixelFormatSampling(c.to);
        ColourConversionDesc desc{};
        ASSERT_TRUE(BuildRgbToYuvMatrix(&desc, 12, 8, int(c.range), 12, 8, int(c.range), int(c.space), false));
        const PlaneMatrixFn matrix = RgbToYuvKernel(12, 12);
        alignas(16) unsigned char storage[256];
        const void* state = SetUpColourKernel(matrix, storage, sizeof storage, &desc);
        const UnpackLineFn unpack = UnpackLineKernel(BGRA, 12, PixelFormatSampling(BGRA));
        const PlanarToSemiFn writer = PlanarToSemiPlanarKernel(c.to, 12, ds);
        ASSERT_TRUE(state && unpack && writer);
        std::vector<uint16_t> gbr[3], yuv[3];
        for (auto& v : gbr) v.resize(kWidth);
        for (auto& v : yuv) v.resize(kWidth);
        std::vector<uint8_t> y(kWidth), uv(kWidth);
        for (uint32_t r = 0; r < kRows; ++r) {
            unpack(rgb.Plane0Line(r), gbr[0].data(), gbr[1].data(), gbr[2].data(), int(kWidth));
            matrix(gbr[0].data(), gbr[1].data(), gbr[2].data(), int(kWidth), yuv[0].data(), yuv[1].data(),
                   yuv[2].data(), state);
            writer(y.data(), uv.data(), yuv[0].data(), yuv[1].data(), yuv[2].data(), int(kWidth));
            // NV12's chroma line comes from the odd row of its pair (the last
            // row, without one, from itself).
            const bool chroma = ds != 0 || r % 2 == 1 || r + 1 == kRows;
            for (uint32_t i = 0; i < kWidth; ++i) {
                const int dy = std::abs(int(y[i]) - int(out.Plane0Line(r)[i]));
                const int dc = chroma ? std::abs(int(uv[i]) - int(out.Plane1Line(r)[i])) : 0;
                largest = std::max({largest, dy, dc});
                ASSERT_LE(std::max(dy, dc), 1) << "row " << r << " sample " << i;
            }
        }
    }
    std::printf("%s kernels: largest difference from the 12-bit float route %d\n", tables, largest);
}

// Within one step of that route, with the portable kernels and with the
// processor's. The largest difference measured is printed.
TEST(FrameConvertTo, RgbIntoSemiPlanarWithinOneStepOfTheFloatRoute) {
    RgbIntoSemiPlanarAgainstTheFloatRoute("portable");
    BuildPixelKernelTable(g_pixelKernels, KernelCpuOfProcessor());
    RgbIntoSemiPlanarAgainstTheFloatRoute("processor's");
    BuildPortableKernelTable(g_pixelKernels);  // as the test program's tables start
}

}  // namespace

namespace {

// Striped conversions keep their tasks in fixed storage: converting a frame
// on the pool allocates nothing on the calling thread.
TEST(FrameConvertTo, StripesAllocateNothing) {
    if (!qvtest::AllocationCounter::Available()) GTEST_SKIP() << "no sanitizer allocation hooks in this build";
    qvtest::ScopedTaskPool pool(4);
    Buffer a(UYVY, 64, 1080), b(V210, 64, 1080);
    a.Fill(0x80);
    bool converted = false;
    int allocations = 0;
    {
        qvtest::AllocationCounter counter;
        converted = a.ConvertTo(b);
        allocations = counter.Allocations();
    }
    EXPECT_TRUE(converted);
    EXPECT_EQ(allocations, 0);
}

}  // namespace

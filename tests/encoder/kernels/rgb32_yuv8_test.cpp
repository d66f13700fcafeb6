/*
 * Measures the direct conversion of packed 8-bit RGB to YCbCr in two ways. The first test sends
 * the same random lines through the direct kernel and through unpacking plus the float matrix,
 * once with the portable table and once with the processor's, and bounds the difference. The
 * second feeds known colours in three byte orders to the planar and interleaved kernels and
 * expects exact samples. In both, a matrix description is built first and the kernel state is
 * derived from it.
 */
#include "encoder/kernels/rgb32_yuv8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "encoder/kernels/kernel_install.h"
#include "encoder/video/colour_kernel_select.h"
#include "encoder/video/colour_science.h"

namespace {
using namespace fourcc;

struct Matrix {
    int rgbRange, yuvRange, space;
};
constexpr Matrix kMatrices[] = {{0, 1, 1}, {1, 1, 2}, {0, 0, 3}, {1, 0, 1}, {0, 1, 2}};

// The description is local to this function, so the returned state must not point into it. EXPECT
// is used because the ASSERT macros return without a value and would not compile in a function
// that returns one.
Rgb32ToYuv8State Fixed(const Matrix& m, PixelFormat format) {
    ColourConversionDesc desc{};
    Rgb32ToYuv8State s{};
    EXPECT_TRUE(BuildRgbToYuvMatrix(&desc, 8, 8, m.rgbRange, 8, 8, m.yuvRange, m.space, false));
    EXPECT_TRUE(SetUpRgb32ToYuv8(&s, &desc, format));
    return s;
}

// Random pixels with every component's extremes mixed in.
std::vector<uint8_t> RandomLine(std::mt19937& rng, int width) {
    std::vector<uint8_t> line(size_t(4 * width));
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 7);
    for (uint8_t& b : line) {
        // Values 0 and 1 of the eight force a byte to 0 or 255, so about a quarter of the bytes
        // are extremes; the other six draw from the full range.
        const int p = pick(rng);
        b = uint8_t(p == 0 ? 0 : p == 1 ? 255 : byte(rng));
    }
    return line;
}

// Against the float matrix kernel on the unpacked planes (the 8-bit route
// this pass replaces), portable (which truncates) and the processor's vector
// set (which rounds): every sample within one step, over random pictures for
// each matrix. The largest difference measured is printed.
TEST(Rgb32ToYuv8, WithinOneStepOfTheFloatMatrix) {
    PixelKernelTable tables[2];
    BuildPortableKernelTable(tables[0]);
    BuildPixelKernelTable(tables[1], KernelCpuOfProcessor());
    for (const PixelKernelTable& t : tables) {
        // The table is recognised by its address, as the loop runs over references into the array.
        const bool portable = &t == &tables[0];
        SCOPED_TRACE(portable ? "portable" : "processor");
        const Rgb32ToYuv8Fn direct = Kernel(line::Rgb32ToYuv8Planes, t);
        const UnpackLineFn unpack = Kernel(convert::UnpackBGRA.narrow, t);
        const PlaneMatrixFn matrix = Kernel(convert::RgbToYuv.narrowNarrow, t);
        ASSERT_TRUE(direct && unpack && matrix);
        // Seeded anew for each table, so both are measured on identical pictures.
        std::mt19937 rng(66);
        // 1921 is 60 * 32 + 1, which leaves a single pixel after the whole 32-pixel steps. It also
        // makes the chroma count odd-rounded: 1921 / 2 + 1 = 961.
        constexpr int kWidth = 1921, kRows = 64;
        int largest = 0;
        long differing = 0, samples = 0;
        for (const Matrix& m : kMatrices) {
            SCOPED_TRACE(testing::Message() << "space " << m.space << " ranges " << m.rgbRange << m.yuvRange);
            const Rgb32ToYuv8State fixed = Fixed(m, BGRA);
            ColourConversionDesc desc{};
            ASSERT_TRUE(BuildRgbToYuvMatrix(&desc, 8, 8, m.rgbRange, 8, 8, m.yuvRange, m.space, false));
            // The matrix kernel's state is set up with this storage, which therefore stays in
            // scope until the last row of the matrix is done.
            alignas(16) unsigned char storage[256];
            const void* state = SetUpColourKernel(matrix, storage, sizeof storage, &desc);
            ASSERT_NE(state, nullptr);
            std::vector<uint8_t> g(kWidth), b(kWidth), r(kWidth);
            std::vector<uint8_t> y[2], cb[2], cr[2];
            for (int k = 0; k < 2; ++k) y[k].resize(kWidth), cb[k].resize(kWidth / 2 + 1), cr[k].resize(kWidth / 2 + 1);
            for (int row = 0; row < kRows; ++row) {
                const std::vector<uint8_t> line = RandomLine(rng, kWidth);
                unpack(line.data(), g.data(), b.data(), r.data(), kWidth);
                matrix(g.data(), b.data(), r.data(), kWidth, y[0].data(), cb[0].data(), cr[0].data(), state);
                direct(line.data(), kWidth, y[1].data(), cb[1].data(), cr[1].data(), &fixed);
                // Each name decays to a pointer to its two vectors: element 0 came from the float
                // route, element 1 from the direct kernel.
                for (const auto* plane : {y, cb, cr})
                    for (size_t i = 0; i < plane[0].size(); ++i) {
                        const int d = std::abs(int(plane[0][i]) - int(plane[1][i]));
                        largest = std::max(largest, d);
                        differing += d != 0;
                        ++samples;
                    }
            }
        }
        std::printf("%s float matrix: largest difference %d, %.4f %% of %ld samples differ\n",
                    portable ? "portable" : "processor's", largest, 100.0 * double(differing) / double(samples),
                    samples);
        // Checked after the printout, so the measured figures appear even when the bound is
        // exceeded.
        EXPECT_LE(largest, 1);
    }
}

// The coefficients land on the bytes each order keeps its components in:
// the same colours give the same samples in every order, alpha counts for
// nothing, and the corners of the cube give the matrix's values.
TEST(Rgb32ToYuv8, ByteOrdersAndKnownColours) {
    struct Colour {
        uint8_t r, g, b;
        uint8_t y, cb, cr;  // Rec.709, full-range RGB to narrow YCbCr
    };
    // Grey 128 shows the narrow scale: 16 + 128 * 219 / 255 = 125.93, expected as 126, with both
    // chroma samples at the neutral 128.
    const Colour colours[] = {{0, 0, 0, 16, 128, 128}, {255, 255, 255, 235, 128, 128}, {255, 0, 0, 63, 102, 240},
                              {0, 255, 0, 173, 42, 26}, {0, 0, 255, 32, 240, 118},     {128, 128, 128, 126, 128, 128}};
    // Byte index of each component within a four-byte pixel.
    struct Order {
        PixelFormat format;
        int r, g, b, a;
    };
    const Order orders[] = {{BGRA, 2, 1, 0, 3}, {RGBA, 0, 1, 2, 3}, {ARGB, 1, 2, 3, 0}};
    const Rgb32ToYuv8Fn direct = Kernel(line::Rgb32ToYuv8Planes);
    const Rgb32ToYuv8Fn pairs = Kernel(line::Rgb32ToYuv8Pairs);
    constexpr int kN = std::size(colours);
    for (const Order& o : orders) {
        SCOPED_TRACE(PixelFormatName(o.format));
        const Rgb32ToYuv8State s = Fixed({0, 1, 1}, o.format);
        // Each colour twice (its even and odd pixel), alpha varying.
        uint8_t line[4 * 2 * kN];
        // Equal neighbours keep the chroma of a pair at the colour's own value. The alpha product
        // wraps to a byte: the last pixel has 37 * 11 = 407, stored as 151.
        for (int i = 0; i < 2 * kN; ++i) {
            const Colour& c = colours[i / 2];
            uint8_t* p = line + 4 * i;
            p[o.r] = c.r, p[o.g] = c.g, p[o.b] = c.b, p[o.a] = uint8_t(37 * i);
        }
        uint8_t y[2 * kN], cb[kN], cr[kN], uv[2 * kN];
        direct(line, 2 * kN, y, cb, cr, &s);
        pairs(line, 2 * kN, y, uv, nullptr, &s);
        for (int k = 0; k < kN; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(y[2 * k], colours[k].y);
            EXPECT_EQ(y[2 * k + 1], colours[k].y);
            EXPECT_EQ(cb[k], colours[k].cb);
            EXPECT_EQ(cr[k], colours[k].cr);
            // The interleaved line holds Cb at even and Cr at odd positions.
            EXPECT_EQ(uv[2 * k], colours[k].cb);
            EXPECT_EQ(uv[2 * k + 1], colours[k].cr);
        }
    }
    // The description is a valid one, so the refusals below come from the pixel format.
    ColourConversionDesc desc{};
    ASSERT_TRUE(BuildRgbToYuvMatrix(&desc, 8, 8, 0, 8, 8, 1, 1, false));
    Rgb32ToYuv8State s{};
    for (PixelFormat other : {UYVY, BGR8, V210}) EXPECT_FALSE(SetUpRgb32ToYuv8(&s, &desc, other));
}

}  // namespace

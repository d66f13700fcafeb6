// The processor's copy and pack: values, row order, placement by the
// source's bounds, clipping, and the vector rows against the portable ones.
#include "plugins/openfx/pack_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "plugins/openfx/pack_format.h"
#include "tests/support/kernel_checker.h"

namespace {

// Packs small float images with PackWindow and checks the bytes, the output copy and the outcome.
// Picture and Buffer own their storage and point an image or frame at it, so neither may be
// copied: the copy would still point into the first one's memory. The first tests fix values,
// placement and clipping by hand. The later ones compare the rows installed for this processor
// with the portable rows, through the kernel checker and directly at wide widths, and the last
// checks which rows get installed.
struct Picture {
    std::vector<float> pixels;
    PlugImage image;
    Picture(int x1, int y1, int w, int h, bool bottomUp = false) : pixels(size_t(w) * h * 4) {
        image.bounds = PlugRect{x1, y1, x1 + w, y1 + h};
        image.rowBytes = int64_t(w) * 16;
        image.data = pixels.data();
        // Bottom-up storage: data points at the last row in memory and the row step is negative.
        // For 8 by 4 pixels that is float 96 and -128 bytes, so y1 is still the row at data.
        if (bottomUp) {
            image.data = pixels.data() + size_t(h - 1) * w * 4;
            image.rowBytes = -image.rowBytes;
        }
    }
    // Takes image coordinates, not offsets: with bounds from (100, 50) the first pixel is At(100,
    // 50).
    float* At(int x, int y) { return reinterpret_cast<float*>(image.Pixel(x, y)); }
};

// A frame over bytes preset to 0xEE, with 64 spare bytes behind the last row, so that a missed
// byte or a write past the end can be seen. The capacity counts the spare bytes too.
struct Buffer {
    std::vector<uint8_t> bytes;
    LinkFrameBuffer frame;
    Buffer(uint32_t fourcc, uint32_t w, uint32_t h) : bytes(size_t(PackLineBytes(fourcc, w)) * h + 64, 0xEE) {
        frame.base = bytes.data();
        frame.capacity = bytes.size();
        frame.dataOffset = 0;
        frame.fourcc = fourcc;
        frame.width = w;
        frame.height = h;
        frame.pitch = PackLineBytes(fourcc, w);
    }
    // Counts from the start of the memory, so row 0 holds the image's top row and the last row its
    // bottom.
    const uint8_t* Row(int r) const { return bytes.data() + size_t(r) * frame.pitch; }
};

// Makes a pixel tell its place: red is the column and green the row, as whole codes. Pixel (3, 2)
// packs to 3, 2, 64, 255, the blue being 63.75 rounded. Both count from the bounds' origin, so a
// shifted picture packs to the same bytes.
void FillIndex(Picture& p) {
    const PlugRect b = p.image.bounds;
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            float* px = p.At(x, y);
            px[0] = float(x - b.x1) / 255.0f;
            px[1] = float(y - b.y1) / 255.0f;
            px[2] = 0.25f;
            px[3] = 1.0f;
        }
}

TEST(PackImage, ValuesOfTheFourBytesAndTheSixteenBitOrder) {
    Picture src(0, 0, 3, 2), out(0, 0, 3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            float* p = src.At(x, y);
            p[0] = 1.0f, p[1] = 0.5f, p[2] = 0.0f, p[3] = 1.0f;
        }
    // Both tables must give the same literals. Without a vector level they are the same rows run
    // twice.
    for (const PackKernelTable* k : {&PackKernelsPortable(), &PackKernels()}) {
        Buffer rgba(packfmt::RGBA, 3, 2), a46l(packfmt::A46L, 3, 2);
        EXPECT_EQ(PackWindow(&rgba.frame, out.image, src.image, PlugRect{0, 0, 3, 2}, *k), PackOutcome::kPacked);
        EXPECT_EQ(PackWindow(&a46l.frame, out.image, src.image, PlugRect{0, 0, 3, 2}, *k), PackOutcome::kPacked);
        // The six pixels are alike, so this loop checks values and component order only, not where
        // a row lands.
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(std::vector<uint8_t>(rgba.bytes.begin() + 4 * i, rgba.bytes.begin() + 4 * i + 4),
                      (std::vector<uint8_t>{255, 128, 0, 255}));
            uint16_t v[4];
            std::memcpy(v, a46l.bytes.data() + 8 * i, 8);
            // The words run blue, green, red, alpha, so the source's third component (0) comes
            // first. 0.5 * 65535 is 32767.5, which goes to the even 32768.
            EXPECT_EQ(std::vector<uint16_t>(v, v + 4), (std::vector<uint16_t>{0, 32768, 65535, 65535}));
        }
        // Six pixels of four bytes fill 0 to 23, so 24 is the first spare byte.
        EXPECT_EQ(rgba.bytes[24], 0xEE) << "nothing written past the buffer";
        EXPECT_EQ(out.pixels, src.pixels) << "the output is the source";
    }
}

TEST(PackImage, SaturationAndNonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    Picture src(0, 0, 2, 1), out(0, 0, 2, 1);
    // Two pixels of four values. The clamp has to settle NaN as well: it packs to 0, as minus
    // infinity does, while infinity gives 255.
    const float values[8] = {-0.5f, 2.0f, nan, inf, -inf, 0.5f / 255.0f, 1.5f / 255.0f, 254.5f / 255.0f};
    std::memcpy(src.pixels.data(), values, sizeof values);
    for (const PackKernelTable* k : {&PackKernelsPortable(), &PackKernels()}) {
        Buffer rgba(packfmt::RGBA, 2, 1);
        PackWindow(&rgba.frame, out.image, src.image, PlugRect{0, 0, 2, 1}, *k);
        // Halves round to even: 0.5 -> 0, 1.5 -> 2, 254.5 -> 254.
        EXPECT_EQ(std::vector<uint8_t>(rgba.bytes.begin(), rgba.bytes.begin() + 8),
                  (std::vector<uint8_t>{0, 255, 0, 255, 0, 0, 2, 254}));
    }
}

TEST(PackImage, RowsArePlacedByPositionInTheSourceBounds) {
    struct Case {
        const char* name;
        int x1, y1;
        bool bottomUp;
        PlugRect window;  // in image coordinates, relative to the bounds' origin
    } cases[] = {
        {"plain", 0, 0, false, {0, 0, 8, 4}},
        {"bounds from (100, 50)", 100, 50, false, {0, 0, 8, 4}},
        {"negative row bytes", 0, 0, true, {0, 0, 8, 4}},
        {"window in two halves", 0, 0, false, {0, 0, 8, 2}},
    };
    // The reference for all cases: packed by the portable rows from an image at the origin and
    // checked by hand once. Each case then has to reproduce it with the installed rows.
    Buffer plain(packfmt::RGBA, 8, 4);
    {
        Picture src(0, 0, 8, 4), out(0, 0, 8, 4);
        FillIndex(src);
        PackWindow(&plain.frame, out.image, src.image, PlugRect{0, 0, 8, 4}, PackKernelsPortable());
        // Row 0 of the image (its bottom) lands in the last buffer row.
        EXPECT_EQ(plain.Row(3)[1], 0);
        // Green 3 is image row 3, the top one. Byte 4 is the red of the second pixel, column 1.
        EXPECT_EQ(plain.Row(0)[1], 3);
        EXPECT_EQ(plain.Row(0)[4], 1);
    }
    for (const Case& c : cases) {
        Picture src(c.x1, c.y1, 8, 4, c.bottomUp), out(c.x1, c.y1, 8, 4, c.bottomUp);
        FillIndex(src);
        Buffer b(packfmt::RGBA, 8, 4);
        // Moves the window to the bounds' origin, since PackWindow takes image coordinates.
        PlugRect w{c.x1 + c.window.x1, c.y1 + c.window.y1, c.x1 + c.window.x2, c.y1 + c.window.y2};
        PackWindow(&b.frame, out.image, src.image, w, PackKernels());
        // Only the two-halves case ends at row 2. The second call packs rows 2 to 4, and the two
        // calls together must fill the buffer as one would.
        if (c.window.y2 == 2) PackWindow(&b.frame, out.image, src.image, PlugRect{w.x1, w.y2, w.x2, c.y1 + 4}, PackKernels());
        // Compares the spare bytes as well, so a write past the last row fails here.
        EXPECT_EQ(b.bytes, plain.bytes) << c.name;
        EXPECT_EQ(out.pixels, src.pixels) << c.name;
    }
}

TEST(PackImage, WindowsAndBuffersAreClipped) {
    Picture src(0, 0, 8, 4), out(0, 0, 8, 4);
    FillIndex(src);
    // A buffer smaller than the source: only what fits is packed.
    Buffer small(packfmt::RGBA, 4, 2);
    // A cut pack still counts as packed, and the output copy is not cut: it covers all 8 by 4
    // pixels.
    EXPECT_EQ(PackWindow(&small.frame, out.image, src.image, PlugRect{0, 0, 8, 4}, PackKernels()), PackOutcome::kPacked);
    // Two rows of 16 bytes were packed, so byte 32 is the first that must stay untouched.
    EXPECT_EQ(small.bytes[small.frame.pitch * 2], 0xEE);
    EXPECT_EQ(out.pixels, src.pixels);
    // A window outside both images packs nothing.
    Buffer b(packfmt::RGBA, 8, 4);
    EXPECT_EQ(PackWindow(&b.frame, out.image, src.image, PlugRect{20, 20, 30, 30}, PackKernels()),
              PackOutcome::kNotPacked);
    EXPECT_EQ(b.bytes[0], 0xEE);
    // Formats the processor does not pack, and non-float sources: copy only.
    Buffer l48r(packfmt::L48R, 8, 4);
    EXPECT_EQ(PackWindow(&l48r.frame, out.image, src.image, PlugRect{0, 0, 8, 4}, PackKernels()),
              PackOutcome::kNotPacked);
    PlugImage half = src.image, halfOut = out.image;
    // Only the depth field changes; the storage stays float and the row step more than covers a
    // half-float row, so the copy stays inside it.
    half.depth = halfOut.depth = kPlugDepthHalf;
    EXPECT_EQ(PackWindow(&b.frame, halfOut, half, PlugRect{0, 0, 8, 4}, PackKernels()), PackOutcome::kNotPacked);
    // Rows shorter than their pixels or no data: unusable, nothing touched.
    PlugImage shortRows = src.image;
    // Eight pixels of four floats need 128 bytes a row, so 8 makes the image unusable.
    shortRows.rowBytes = 8;
    EXPECT_FALSE(shortRows.Usable());
    EXPECT_EQ(PackWindow(&b.frame, out.image, shortRows, PlugRect{0, 0, 8, 4}, PackKernels()), PackOutcome::kNotPacked);
    PlugImage none = src.image;
    none.data = nullptr;
    EXPECT_EQ(PackWindow(&b.frame, out.image, none, PlugRect{0, 0, 8, 4}, PackKernels()), PackOutcome::kNotPacked);
    PlugImage inverted = src.image;
    // The corners are swapped, x1 above x2 and y1 above y2, which would make width and height
    // negative.
    inverted.bounds = PlugRect{8, 4, 0, 0};
    EXPECT_FALSE(inverted.Usable());
}

TEST(PackImage, RgbSourcesPackWithFullAlpha) {
    std::vector<float> rgb = {1.0f, 0.5f, 0.0f, 0.2f, 0.4f, 0.6f};
    PlugImage src, out;
    std::vector<float> o(6);
    src.data = rgb.data();
    out.data = o.data();
    src.bounds = out.bounds = PlugRect{0, 0, 2, 1};
    // Two pixels of three floats, 24 bytes. The packed side still has four bytes a pixel, the
    // alpha filled in as 255, while the output copy keeps three components.
    src.rowBytes = out.rowBytes = 24;
    src.components = out.components = 3;
    Buffer b(packfmt::RGBA, 2, 1);
    EXPECT_EQ(PackWindow(&b.frame, out, src, PlugRect{0, 0, 2, 1}, PackKernels()), PackOutcome::kPacked);
    EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + 8),
              (std::vector<uint8_t>{255, 128, 0, 255, 51, 102, 153, 255}));
    EXPECT_EQ(o, rgb);
}

// The installed rows against the portable ones through the kernel checker:
// every float bit pattern (NaN, infinities, negatives and values above full
// scale among the random ones), widths around the vector step, unaligned
// starts and guard zones on both outputs; with and without the output copy,
// RGBA and RGB sources.
int FourPerPixel(int pixels) { return 4 * pixels; }
// Gives the float planes of an RGB source their length. The packed plane uses FourPerPixel for RGB
// too.
int ThreePerPixel(int pixels) { return 3 * pixels; }

// packedBytes: bytes of a packed sample (RGBA 1, A46L's 16-bit words 2).
void CheckPackRow(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable, int components, int packedBytes,
                  bool copy) {
    kcheck::PlanesShape shape;
    const kcheck::OutSamplesFn perPixel = components == 4 ? &FourPerPixel : &ThreePerPixel;
    shape.in = {{4, 0xFFFFFFFFu, perPixel}};
    kcheck::PlaneSpec out{4, 0, perPixel};
    // An absent plane reaches the row as a null output pointer, which tells it to pack without
    // copying.
    out.absent = !copy;
    // Four packed samples a pixel (RGB sources pack with full alpha).
    shape.out = {out, kcheck::PlaneSpec{packedBytes, 0, &FourPerPixel}};
    shape.unalignedStarts = true;
    // Fits the checker's plane arrays to the row's arguments: o[0] is the float copy, which may be
    // null, and o[1] the packed row.
    const auto call = [components](PackRowFn f, void* const* o, const void* const* i, int n, const void*) {
        f(static_cast<const float*>(i[0]), components, static_cast<float*>(o[0]), o[1], n);
    };
    kcheck::CheckPlanes<PackRowFn>(ctx, installed, portable, shape, call);
}

// Fixes the three settings at compile time, so that each combination is a plain function of the
// form the contract table takes.
template <int Components, int PackedBytes, bool Copy>
void CheckPackRowAs(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    CheckPackRow(ctx, installed, portable, Components, PackedBytes, Copy);
}

// Each entry ties a table slot to one check. A slot appears once for each way its row is called.
KCHECK_CONTRACTS({
    {"RGBA", plugpack::RGBA, CheckPackRowAs<4, 1, true>},
    {"RGBA no copy", plugpack::RGBA, CheckPackRowAs<4, 1, false>},
    {"RGBA of RGB", plugpack::RGBA, CheckPackRowAs<3, 1, true>},
    {"A46L", plugpack::A46L, CheckPackRowAs<4, 2, true>},
    {"A46L no copy", plugpack::A46L, CheckPackRowAs<4, 2, false>},
    {"A46L of RGB", plugpack::A46L, CheckPackRowAs<3, 2, true>},
});

// Builds the table for whichever processor description the checker passes. The table is a member
// so that the reference handed back stays valid after Build returns; the next Build overwrites it.
class PackTables : public kcheck::CheckedTables {
public:
    std::vector<KernelTableRef> Build(const KernelCpu& cpu) override {
        BuildPackKernelTable(table_, cpu);
        return {PackKernelRef(table_)};
    }

private:
    PackKernelTable table_{};
};

TEST(PackImage, InstalledRowsMatchThePortableOnes) {
    const kcheck::CheckerRun run = kcheck::RunKernelChecker([] { return std::make_unique<PackTables>(); });
    // Comparisons are demanded only where AVX2 is available. Elsewhere the checker may find no
    // installed row that differs from the portable one.
    if (KernelLevelAvailable(KernelCpuProbed(), KernelLevel::Avx2)) {
        EXPECT_GT(run.slotRuns, 0);
    }
}

// Rows of HD width and more are written past the cache once the packed row
// is 16-byte aligned (the pixels before it the portable way): every start
// of the packed row, with and without the output copy, gives the portable
// bytes and nothing past the row.
TEST(PackImage, WideRowsMatchThePortableOnesAtEveryPackedStart) {
    const PackKernelTable& k = PackKernels();
    // With the portable rows installed, the comparison would only hold them against themselves.
    if (k == PackKernelsPortable()) GTEST_SKIP() << "no vector level installed";
    // Above 1920, to reach the wide-row path, and 3 pixels past a multiple of 4 and of 8, so a
    // tail remains after the vector steps.
    const int width = 1923;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-0.2f, 1.2f);
    // Static, as some 30 KB is a lot for a stack. The source stays aligned; only the packed start
    // moves.
    alignas(32) static float src[width * 4];
    for (float& v : src) v = any(rng);
    const PackKernelTable& c = PackKernelsPortable();
    const struct {
        PackRowFn installed, portable;
        int bytes;
    } rows[] = {{KernelFrom(plugpack::RGBA, k.data()), KernelFrom(plugpack::RGBA, c.data()), 4},
                {KernelFrom(plugpack::A46L, k.data()), KernelFrom(plugpack::A46L, c.data()), 8}};
    for (const auto& [installed, portable, bytes] : rows) {
        for (bool copy : {true, false}) {
            // With 4-byte pixels, a start of +4 needs 3 pixels to reach the 16-byte boundary (4 +
            // 12). From +1 no whole number of pixels gets there, as 1 + 4n is odd, so the row must
            // also come out right when it can never be aligned.
            for (int start = 0; start < 16; ++start) {
                SCOPED_TRACE(::testing::Message() << bytes << "-byte pixels, packed row at +" << start
                                                  << (copy ? ", with the copy" : ""));
                // Even at start 15, 49 spare bytes follow the row. Both vectors begin alike and
                // are compared whole, so a stray write before or after the row shows.
                std::vector<uint8_t> a(size_t(width) * bytes + 64, 0xA5), b(a);
                std::vector<float> oa(size_t(width) * 4 + 8, -1.0f), ob(oa);  // 16-byte aligned storage
                // Null asks for the pack alone, and both output vectors must then keep their -1
                // values.
                float* outA = copy ? oa.data() : nullptr;
                float* outB = copy ? ob.data() : nullptr;
                installed(src, 4, outA, a.data() + start, width);
                portable(src, 4, outB, b.data() + start, width);
                ASSERT_EQ(a, b);
                ASSERT_EQ(oa, ob);
            }
        }
    }
}

// The installed table is the processor's, and "CpuDisableAvx2" leaves the
// portable rows in place.
TEST(PackImage, TheTableHoldsTheBestLevelTheProcessorRuns) {
    PackKernelTable avx2{}, without{};
    // A made-up processor, so the choice of rows is checked on any machine: the pointers are
    // compared but never called.
    KernelCpu cpu = KernelCpuUpTo(KernelLevel::Avx2);
    BuildPackKernelTable(avx2, cpu);
    cpu.avx2 = false;
    BuildPackKernelTable(without, cpu);
    EXPECT_EQ(KernelFrom(plugpack::RGBA, avx2.data()), &PackRowRGBA_avx2);
    EXPECT_EQ(KernelFrom(plugpack::A46L, avx2.data()), &PackRowA46L_avx2);
    EXPECT_EQ(without, PackKernelsPortable());
    EXPECT_EQ(KernelFrom(plugpack::A46L, without.data()), &PackRowA46L_c);
    const bool avx2Here = KernelLevelAvailable(KernelCpuProbed(), KernelLevel::Avx2);
    // The switch counts as on for any text other than empty or "0", so "1" and "no" both leave the
    // portable rows installed.
    const char* off = std::getenv("CpuDisableAvx2");
    EXPECT_EQ(PackKernels(), avx2Here && !(off && *off && std::strcmp(off, "0") != 0) ? avx2 : without);
}

}  // namespace

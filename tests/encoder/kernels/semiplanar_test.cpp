// Semi-planar chroma split and join, the semi-planar line converters and the
// selectors of the conversion table.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// One pair per call is enough to show the byte order and the scaling of each layout.
TEST(SemiPlanar, ChromaSplitAndJoin) {
    const uint8_t vu[] = {10, 20};
    uint8_t cb = 0, cr = 0;
    SplitChromaVU_c(vu, &cb, &cr, 1);
    EXPECT_EQ((Bytes{cb, cr}), (Bytes{20, 10}));

    const uint8_t p216[] = {0xFF, 0xFF, 0x00, 0x80};  // words 0xFFFF, 0x8000
    uint16_t cb16, cr16;
    // The 16-bit form drops the low four bits to reach 12: 0xFFFF >> 4 = 4095 and 0x8000 >> 4 =
    // 2048.
    SplitChromaP21616_c(p216, &cb16, &cr16, 1);
    EXPECT_EQ((Words{cb16, cr16}), (Words{4095, 2048}));
    // The 8-bit form keeps the high byte of the same words: 0xFF and 0x80.
    SplitChromaP216_c(p216, &cb, &cr, 1);
    EXPECT_EQ((Bytes{cb, cr}), (Bytes{255, 128}));

    // A 4:2:2 sample covers two pixels, so a count of one writes its pair twice, four bytes in
    // all.
    const uint8_t one[] = {1}, two[] = {2};
    uint8_t joined[4];
    JoinChromaUVFrom422_c(joined, one, two, 1);
    EXPECT_EQ(Bytes(joined, joined + 4), Bytes({1, 2, 1, 2}));

    const uint16_t b16[] = {0x123}, r16[] = {0xFFF};
    uint8_t words[4];
    // 0xFFF << 4 is 0xFFF0, stored low byte first as F0 FF; 0x123 << 4 is 0x1230, stored as 30 12.
    JoinChromaP216VU16_c(words, b16, r16, 1);  // Cr first, v << 4
    EXPECT_EQ(Bytes(words, words + 4), Bytes({0xF0, 0xFF, 0x30, 0x12}));
}

TEST(SemiPlanar, SplitTo422TakesEveryOtherPair) {
    const uint8_t uv[] = {1, 2, 3, 4, 5, 6};  // three pairs, one per pixel
    uint8_t cb[2] = {0xEE, 0xEE}, cr[2] = {0xEE, 0xEE};
    // Pixels 0 and 2 supply the samples and the pair {3, 4} of pixel 1 is skipped, so three pixels
    // fill both places of each plane.
    SplitChromaUVTo422_c(uv, cb, cr, 3);      // an odd count rounds up
    EXPECT_EQ(Bytes(cb, cb + 2), Bytes({1, 5}));
    EXPECT_EQ(Bytes(cr, cr + 2), Bytes({2, 6}));
}

// A null chroma plane makes every split and join write nothing.
TEST(SemiPlanar, NullPlaneWritesNothing) {
    // Eight bytes hold two P216 pairs of four bytes each, and also the two doubled pairs that the
    // 4:2:2 join would write.
    uint8_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t plane[4] = {9, 9, 9, 9};
    // Either plane may be the null one, so each function runs once with each missing; the plane
    // that is present must keep its 9s.
    for (ChromaSplitFn f : {SplitChromaUV_c, SplitChromaVU_c, SplitChromaP216_c, SplitChromaUVTo422_c}) {
        f(line, plane, nullptr, 2);
        f(line, nullptr, plane, 2);
        EXPECT_EQ(Bytes(plane, plane + 4), Bytes(4, 9));
    }
    for (ChromaJoinFn f : {JoinChromaUV_c, JoinChromaVU_c, JoinChromaP216_c, JoinChromaUVFrom422_c}) {
        f(line, plane, nullptr, 2);
        f(line, nullptr, plane, 2);
        EXPECT_EQ(Bytes(line, line + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

// Luma goes through the rounding depth kernels, chroma truncates.
TEST(SemiPlanar, LineConvertersRoundLumaAndTruncateChroma) {
    // 24 tells rounding from truncation: it becomes 2 when rounded and 1 when truncated. 4095
    // tests the upper limit, as (4095 + 8) >> 4 is 256 and has to be held at 255.
    Words y(8, 24), cb(4, 24), cr(4, 4095);
    y[1] = 4095;
    Bytes luma(8, 0xEE), chroma(8, 0xEE);
    PlanarToSemiPlanarUV16_c(luma.data(), chroma.data(), y.data(), cb.data(), cr.data(), 8);
    EXPECT_EQ(luma[0], 2);    // (24 + 8) >> 4
    EXPECT_EQ(luma[1], 255);  // rounded, then limited
    EXPECT_EQ(chroma[0], 1);  // 24 >> 4
    EXPECT_EQ(chroma[1], 255);

    // w = 7 splits three chroma pairs.
    const Bytes nvLuma = {1, 2, 3, 4, 5, 6, 7, 8}, nvChroma = {10, 20, 11, 21, 12, 22, 13, 23};
    Bytes p0(8, 0xEE), p1(4, 0xEE), p2(4, 0xEE);
    // The seventh pixel still gets its luma, but 7 / 2 = 3 pairs are split, so the fourth place of
    // both chroma planes and the eighth of luma keep 0xEE.
    SemiPlanarToPlanarUV_c(nvLuma.data(), nvChroma.data(), p0.data(), p1.data(), p2.data(), 7);
    EXPECT_EQ(p0, Bytes({1, 2, 3, 4, 5, 6, 7, 0xEE}));
    EXPECT_EQ(p1, Bytes({10, 11, 12, 0xEE}));
    EXPECT_EQ(p2, Bytes({20, 21, 22, 0xEE}));

    // 16-bit planes: luma through Bytes8To12, chroma v << 4.
    Words q0(8), q1(4, 0xEEEE), q2(4, 0xEEEE);
    // In VU order the first byte of a pair is Cr, so 10 goes to the third plane and 20 to the
    // second.
    SemiPlanarToPlanarVU16_c(nvLuma.data(), nvChroma.data(), q0.data(), q1.data(), q2.data(), 8);
    EXPECT_EQ(q0[7], 8 * 16);
    EXPECT_EQ(q1[0], 20 * 16);
    EXPECT_EQ(q2[0], 10 * 16);

    // P216 luma words to 8-bit planes round: 0x1280 -> 0x13.
    const Words p216Luma = {0x1280, 0xFFFF, 0, 0, 0, 0, 0, 0}, p216Chroma = {0x1280, 0xFFFF};
    Bytes r0(8), r1(1), r2(1);
    // Luma rounds, (0x1280 + 0x80) >> 8 = 0x13, while chroma takes the high byte, 0x12. 0xFFFF
    // would round up to 0x100 and is limited to 0xFF.
    SemiPlanarToPlanarP216_c(p216Luma.data(), p216Chroma.data(), r0.data(), r1.data(), r2.data(), 2);
    EXPECT_EQ((Bytes{r0[0], r0[1], r1[0], r2[0]}), (Bytes{0x13, 0xFF, 0x12, 0xFF}));
}

TEST(SemiPlanar, Nv24To422AndBack) {
    const Bytes luma = {1, 2, 3, 4}, chroma = {10, 20, 11, 21, 12, 22, 13, 23};
    Bytes p0(4), p1(2), p2(2);
    // Four pairs, one per pixel, shrink to two: those of pixels 0 and 2 are kept without
    // averaging, hence 10 and 12 rather than values between neighbours.
    SemiPlanarToPlanarUV444To422_c(luma.data(), chroma.data(), p0.data(), p1.data(), p2.data(), 4);
    EXPECT_EQ(p1, Bytes({10, 12}));
    EXPECT_EQ(p2, Bytes({20, 22}));
    Bytes l(4), c(8);
    const Bytes f1 = {10, 11, 12, 13}, f2 = {20, 21, 22, 23};
    // Cb is passed before Cr, yet the VU line stores Cr first, so 20 comes before 10. At 4:4:4
    // every one of the four pixels has its own pair.
    PlanarToSemiPlanarVU444_c(l.data(), c.data(), luma.data(), f1.data(), f2.data(), 4);
    EXPECT_EQ(c, Bytes({20, 10, 21, 11, 22, 12, 23, 13}));
}

// The array reference accepts four characters plus the terminator; a literal of another length
// does not compile.
constexpr PixelFormat Fourcc(const char (&t)[5]) { return MakeFourcc(t); }

AnyKernel Slot(int slot) { return g_pixelKernels.At(KernelTableId::Convert, slot); }
// The selectors return different function pointer types; one common type lets a single table of
// cases hold and compare them.
template <class Fn> AnyKernel Any(Fn f) { return reinterpret_cast<AnyKernel>(f); }

// Compares what a selector returns with the kernel installed at a numbered place of the Convert
// table, so renumbering that table means changing the numbers here. The selector arguments are
// format, bits of the planes and chroma layout: 0 for 4:2:0, 1 for 4:2:2, 2 for 4:4:4.
TEST(ConvertSelectors, PickTheirSlots) {
    struct Case {
        const char* what;
        AnyKernel got;
        int slot;  // -1: none
    } cases[] = {
        {"pack UYVY 10 bits 4:2:2", Any(PackLineKernel(Fourcc("UYVY"), 10, 1)), 27},
        {"pack UYVY 8 bits 4:4:4", Any(PackLineKernel(Fourcc("UYVY"), 8, 2)), 28},
        {"pack UYVY 4:2:0", Any(PackLineKernel(Fourcc("UYVY"), 8, 0)), -1},
        {"pack V210 9 bits", Any(PackLineKernel(Fourcc("V210"), 9, 1)), 37},
        {"pack L48R 8 bits", Any(PackLineKernel(Fourcc("L48R"), 8, 2)), 130},
        {"pack B48R", Any(PackLineKernel(Fourcc("B48R"), 12, 2)), -1},
        {"pack RF16", Any(PackLineKernel(Fourcc("RF16"), 8, 2)), -1},
        {"pack YVYU", Any(PackLineKernel(Fourcc("YVYU"), 8, 1)), -1},
        {"unpack UYVY to 4:4:4", Any(UnpackLineKernel(Fourcc("UYVY"), 8, 2)), -1},
        {"unpack UYVY to 4:2:0", Any(UnpackLineKernel(Fourcc("UYVY"), 8, 0)), 30},
        {"unpack UYV8 to 4:2:2", Any(UnpackLineKernel(Fourcc("UYV8"), 8, 1)), 52},
        {"unpack UYV8 to 4:4:4", Any(UnpackLineKernel(Fourcc("UYV8"), 8, 2)), 50},
        {"unpack B48R 12 bits", Any(UnpackLineKernel(Fourcc("B48R"), 12, 2)), 133},
        {"unpack RF16", Any(UnpackLineKernel(Fourcc("RF16"), 8, 2)), 134},
        {"unpack B64A", Any(UnpackLineKernel(Fourcc("B64A"), 8, 2)), -1},
        {"unpack V410", Any(UnpackLineKernel(Fourcc("V410"), 8, 2)), -1},
        {"split NV24 to 4:2:2", Any(SemiPlanarUnpackKernel(Fourcc("NV24"), 8, 1)), 10},
        {"split NV24 to 4:4:4", Any(SemiPlanarUnpackKernel(Fourcc("NV24"), 8, 2)), 2},
        {"split NV61 12 bits", Any(SemiPlanarUnpackKernel(Fourcc("NV61"), 12, 1)), 5},
        {"join NV42 from 4:2:2", Any(SemiPlanarPackKernel(Fourcc("NV42"), 8, 1)), 24},
        {"join P216", Any(SemiPlanarPackKernel(Fourcc("P216"), 8, 1)), 18},
        {"NV12 to 4:4:4 planes", Any(SemiPlanarToPlanarKernel(Fourcc("NV12"), 8, 2)), -1},
        {"NV24 to 4:2:0 planes, 12 bits", Any(SemiPlanarToPlanarKernel(Fourcc("NV24"), 12, 0)), 161},
        {"NV42 to 4:4:4 planes", Any(SemiPlanarToPlanarKernel(Fourcc("NV42"), 8, 2)), 158},
        {"P216 to planes", Any(SemiPlanarToPlanarKernel(Fourcc("P216"), 8, 1)), 150},
        {"4:2:2 planes to NV24", Any(PlanarToSemiPlanarKernel(Fourcc("NV24"), 8, 1)), -1},
        {"4:4:4 planes to NV24", Any(PlanarToSemiPlanarKernel(Fourcc("NV24"), 8, 2)), 170},
        {"planes to NV21, 12 bits", Any(PlanarToSemiPlanarKernel(Fourcc("NV21"), 12, 0)), 169},
    };
    for (const Case& c : cases) {
        // A negative number stands for a combination without a kernel, for which the selector has
        // to return null; it must not be used as a table index.
        if (c.slot < 0) {
            EXPECT_EQ(c.got, nullptr) << c.what;
        } else {
            EXPECT_EQ(c.got, Slot(c.slot)) << c.what;
        }
    }
}

// Two things decide the copy: the sample size of the packed format and the depth of the planes.
// UYVY and P216 or L64A, at 8 and 12 bits, cover the four combinations.
TEST(ConvertSelectors, DepthCopiesChooseByFormatBits) {
    EXPECT_EQ(Any(LineToPlaneKernel(Fourcc("UYVY"), 8)), Slot(142));
    EXPECT_EQ(Any(LineToPlaneKernel(Fourcc("UYVY"), 12)), Slot(143));
    EXPECT_EQ(Any(LineToPlaneKernel(Fourcc("P216"), 8)), Slot(144));
    EXPECT_EQ(Any(LineToPlaneKernel(Fourcc("L64A"), 12)), Slot(145));
    EXPECT_EQ(Any(PlaneToLineKernel(Fourcc("NV12"), 8)), Any(Kernel(line::CopyBytes)));
    // A depth of 10 takes the same 12-bit word kernel that the name mentions, so the choice
    // depends on being above 8 and not on an exact depth of 12.
    EXPECT_EQ(Any(PlaneToLineKernel(Fourcc("NV12"), 10)), Any(Kernel(line::Words12To8)));
    EXPECT_EQ(Any(PlaneToLineKernel(Fourcc("P216"), 8)), Any(Kernel(line::BytesToWords)));
    EXPECT_EQ(Any(PlaneToLineKernel(Fourcc("P216"), 12)), Any(Kernel(line::Words12To16)));
}

}  // namespace

/*
 * Pins down what the pixel format catalogue answers for a four-character code: its name, sample
 * depth, chroma sampling, memory layout and the bytes a line or frame takes. The tests are tables
 * of codes with expected values, and unknown codes and code 0 are included because the lookups
 * answer them with fixed fallbacks. Byte counts are zero for formats the packed size functions do
 * not cover, so a caller has to treat 0 as "no packed size".
 */
#include "encoder/video/pixel_format.h"

#include <gtest/gtest.h>

namespace {

TEST(PixelFormat, NamesCodesAndText) {
    // The first character sits in the lowest byte: 'V' is 0x56, '2' 0x32, '1' 0x31 and '0' 0x30.
    EXPECT_EQ(fourcc::V210, 0x30313256u);
    EXPECT_STREQ(PixelFormatName(0), "NULL");
    EXPECT_STREQ(PixelFormatName(MakeFourcc("ABCD")), "UNKW");
    EXPECT_STREQ(PixelFormatName(fourcc::R12B), "PR12");
    EXPECT_STREQ(PixelFormatName(fourcc::MJPG), "JPEG");
    EXPECT_STREQ(PixelFormatName(fourcc::RAW0), "RAW");
    EXPECT_STREQ(PixelFormatName(fourcc::NV12), "NV12");
    EXPECT_EQ(PixelFormatFromText("V210"), fourcc::V210);
    EXPECT_EQ(PixelFormatFromText("RAW0"), fourcc::RAW0);
    EXPECT_EQ(PixelFormatFromText("PR12"), 0u);  // a name, not a code
    EXPECT_EQ(PixelFormatFromText("NULL"), 0u);
    EXPECT_EQ(PixelFormatFromText("V21"), 0u);
    EXPECT_EQ(PixelFormatFromText("V2100"), 0u);
    EXPECT_EQ(PixelFormatFromText(nullptr), 0u);
    // Returns the code itself when it is known and 0 otherwise, so the result serves as both a
    // test and a value.
    EXPECT_EQ(PixelFormatValid(MakeFourcc("ABCD")), 0u);
    EXPECT_EQ(PixelFormatValid(fourcc::DVFR), fourcc::DVFR);
}

TEST(PixelFormat, CatalogueAnswers) {
    // Sampling 0 is 4:2:0, 1 is 4:2:2 and 2 is 4:4:4. An unknown code answers 8 bits, sampling 2
    // and no layout, the same as MJPG, so these answers cannot tell whether a code is known.
    struct Case {
        PixelFormat code;
        int bits, sampling;
        bool rgb, packed, semi, planar;
    } cases[] = {
        {fourcc::UYVY, 8, 1, false, true, false, false},  {fourcc::V210, 10, 1, false, true, false, false},
        {fourcc::B565, 6, 2, true, true, false, false},   {fourcc::R12B, 12, 2, true, true, false, false},
        {fourcc::RF16, 16, 2, true, false, false, false}, {fourcc::NV12, 8, 0, false, false, true, false},
        {fourcc::P216, 16, 1, false, false, true, false}, {fourcc::NV24, 8, 2, false, false, true, false},
        {fourcc::YV12, 8, 0, false, false, false, true},  {fourcc::PLAN, 8, 2, false, false, false, true},
        {fourcc::MJPG, 8, 2, false, false, false, false}, {MakeFourcc("ABCD"), 8, 2, false, false, false, false},
        {0, 8, 2, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PixelFormatName(c.code));
        EXPECT_EQ(PixelFormatBits(c.code), c.bits);
        EXPECT_EQ(PixelFormatSampling(c.code), c.sampling);
        EXPECT_EQ(PixelFormatIsRgb(c.code), c.rgb);
        EXPECT_EQ(PixelFormatIsPacked(c.code), c.packed);
        EXPECT_EQ(PixelFormatIsSemiPlanar(c.code), c.semi);
        EXPECT_EQ(PixelFormatIsPlanar(c.code), c.planar);
    }
    EXPECT_TRUE(PixelFormatHasVFirst(fourcc::YV16));
    EXPECT_FALSE(PixelFormatHasVFirst(fourcc::I422));
}

TEST(PixelFormat, LineBytes) {
    // Lines round up to whole pixel groups. V210 takes 128 bytes per 48 pixels: 1920 is 40 groups
    // or 5120 bytes, 1921 needs 41 or 5248. UYVY rounds 1921 up to 1922 pixels, 3844 bytes, while
    // the exact form gives 1921 * 2 = 3842.
    struct Case {
        PixelFormat code;
        uint64_t w1920, w1921, exact1921;
    } cases[] = {
        {fourcc::V210, 5120, 5248, 5248}, {fourcc::UYVY, 3840, 3844, 3842}, {fourcc::P210, 4800, 4805, 4805},
        {fourcc::P410, 7200, 7215, 7215}, {fourcc::R10B, 7680, 7936, 7936}, {fourcc::R12L, 8640, 8649, 8644},
        {fourcc::RGB8, 5760, 5763, 5763}, {fourcc::B64A, 15360, 15368, 15368}, {fourcc::NV12, 0, 0, 0},
        {fourcc::I420, 0, 0, 0},          {fourcc::PLAN, 0, 0, 0},             {fourcc::RF16, 0, 0, 15368},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PixelFormatName(c.code));
        EXPECT_EQ(PackedLineBytes(c.code, 1920), c.w1920);
        EXPECT_EQ(PackedLineBytes(c.code, 1921), c.w1921);
        EXPECT_EQ(PackedLineBytesExact(c.code, 1921), c.exact1921);
    }
    EXPECT_EQ(PackedLineBytesExact(fourcc::RF16, 1920), 15360u);
    EXPECT_EQ(PackedLineBytes(fourcc::V210, 48), 128u);
    EXPECT_EQ(PackedLineBytes(fourcc::V210, 49), 256u);
    // Widths from outside cannot wrap the size.
    EXPECT_EQ(PackedLineBytes(fourcc::B64A, UINT32_MAX), uint64_t{UINT32_MAX} * 8);
    // The rounding must be done in 64 bits: in 32 bits UINT32_MAX + 63 would wrap to 62 and give
    // no blocks at all.
    EXPECT_EQ(PackedLineBytes(fourcc::R10B, UINT32_MAX), (uint64_t{UINT32_MAX} + 63) / 64 * 256);
}

TEST(PixelFormat, BytesForPixelsAndFrames) {
    uint32_t pixels = 99;
    // V210 packs 6 pixels into 16 bytes. 965 pixels round down to 160 groups (960 pixels) or, with
    // the flag set, up to 161 (966); the pointer receives the pixels really covered.
    EXPECT_EQ(PackedBytesForPixels(fourcc::V210, 960, false, &pixels), 160u * 16);
    EXPECT_EQ(pixels, 960u);
    EXPECT_EQ(PackedBytesForPixels(fourcc::V210, 965, false, &pixels), 160u * 16);
    EXPECT_EQ(pixels, 960u);
    EXPECT_EQ(PackedBytesForPixels(fourcc::V210, 965, true, &pixels), 161u * 16);
    EXPECT_EQ(pixels, 966u);
    EXPECT_EQ(PackedBytesForPixels(fourcc::NV12, 10, true, &pixels), 0u);
    EXPECT_EQ(pixels, 0u);
    VideoFormat f;
    f.width = 1920;
    f.height = 1080;
    // The frame size is rounded up to 4096 bytes; here 5120 * 1080 = 5529600 is already exactly
    // 1350 such blocks.
    EXPECT_EQ(PackedFrameBytes(f, fourcc::V210), (5120u * 1080 + 4095) / 4096 * 4096);
    EXPECT_EQ(PackedFrameBytes(f, fourcc::I420), 0u);
}

}  // namespace

// Packers and unpackers of the byte-aligned layouts: wire bytes, round trips
// and the luma-only mode.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "encoder/kernels/convert_kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// The length of the expected bytes also tells how much the packer may write for its two pixels.
struct PackCase {
    const char* name;
    PackLineFn pack;
    Bytes expected;
};

// Two pixels: Y/G = 16, 17; Cb/B = 128, 129; Cr/R = 240, 241.
TEST(PackBytes, PackersLayOutTheirBytes) {
    // The 4:2:2 packers use one chroma sample per pair, so 129 and 241 appear only in the 4:4:4
    // layouts. In the UYVY packer fed from 4:4:4 they belong to the odd pixel and must be missing
    // from the output. L48R puts each byte in the high half of a little-endian word, hence the
    // zero before each value.
    const uint8_t y[] = {16, 17}, cb[] = {128, 129}, cr[] = {240, 241};
    const PackCase cases[] = {
        {"UYVY", PackUYVY_c, {128, 16, 240, 17}},
        {"YUY2", PackYUY2_c, {16, 128, 17, 240}},
        {"UYVY from 4:4:4 keeps the even pixel's chroma", PackUYVYFrom444_c, {128, 16, 240, 17}},
        {"BGR8 (and UYV8)", PackBGR8_c, {128, 16, 240, 129, 17, 241}},
        {"RGB8", PackRGB8_c, {240, 16, 128, 241, 17, 129}},
        {"ARGB", PackARGB_c, {255, 240, 16, 128, 255, 241, 17, 129}},
        {"BGRA", PackBGRA_c, {128, 16, 240, 255, 129, 17, 241, 255}},
        {"RGBA", PackRGBA_c, {240, 16, 128, 255, 241, 17, 129, 255}},
        {"L48R", PackL48R_c, {0, 240, 0, 16, 0, 128, 0, 241, 0, 17, 0, 129}},
    };
    for (const PackCase& c : cases) {
        // Four extra bytes of 0xEE follow the output, and the expected bytes are extended the same
        // way, so one comparison checks both the content and the end of the write.
        Bytes out(c.expected.size() + 4, 0xEE);
        c.pack(out.data(), y, cb, cr, 2);
        Bytes expected = c.expected;
        expected.resize(out.size(), 0xEE);
        EXPECT_EQ(out, expected) << c.name;
    }
}

TEST(PackBytes, WordLayoutsFrom12BitPlanes) {
    const uint16_t g[] = {0}, b[] = {2048}, r[] = {4095};
    uint8_t out[8];
    // A 12-bit sample moves up four bits to fill the top of its word: 4095 becomes 65520 and 2048
    // becomes 32768. The low bits stay zero, while alpha is the full 65535.
    PackL64A16_c(out, g, b, r, 1);  // A, R, G, B little-endian
    EXPECT_EQ(Words({uint16_t(out[0] | out[1] << 8), uint16_t(out[2] | out[3] << 8),
                     uint16_t(out[4] | out[5] << 8), uint16_t(out[6] | out[7] << 8)}),
              Words({65535, 65520, 0, 32768}));
    PackA46L16_c(out, g, b, r, 1);  // B, G, R, A
    EXPECT_EQ(Bytes(out, out + 8), Bytes({0x00, 0x80, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}));
}

TEST(PackBytes, BigEndianWordsAndAlphaAreIgnoredOnUnpack) {
    // B48R: R 0x1234, G 0xABCD, B 0x00FF, big-endian.
    const uint8_t b48r[] = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF};
    uint8_t g8, b8, r8;
    // Narrowing truncates. The byte planes take the high byte of each word, so B 0x00FF gives 0
    // and is not rounded up to 1.
    UnpackB48R_c(b48r, &g8, &b8, &r8, 1);
    EXPECT_EQ((Bytes{g8, b8, r8}), (Bytes{0xAB, 0x00, 0x12}));
    uint16_t g, b, r;
    // The word planes take the top twelve bits: 0xABCD becomes 0xABC and 0x00FF becomes 0x00F.
    UnpackB48R16_c(b48r, &g, &b, &r, 1);
    EXPECT_EQ((Words{g, b, r}), (Words{0xABC, 0x00F, 0x123}));

    const uint8_t argb[] = {7, 1, 2, 3};
    // The leading 7 is alpha and reaches no plane. The outputs are in plane order G, B, R, so the
    // wire bytes 1, 2, 3 are read back as 2, 3, 1.
    UnpackARGB_c(argb, &g8, &b8, &r8, 1);
    EXPECT_EQ((Bytes{g8, b8, r8}), (Bytes{2, 3, 1}));
}

// A half is scaled by 255 or 4095, limited to that range and truncated. Infinities and NaN need a
// defined result as well: +inf takes the maximum, while -inf and NaN give 0.
TEST(PackBytes, HalfFloatLayoutScalesAndLimits) {
    struct Case {
        uint16_t half;
        uint8_t narrow;
        uint16_t wide;
    } cases[] = {
        {0x3C00, 255, 4095},  // 1.0
        {0x4000, 255, 4095},  // 2.0 limits
        {0xBC00, 0, 0},       // -1.0
        {0x3800, 127, 2047},  // 0.5: 127.5 and 2047.5 truncate
        {0x7C00, 255, 4095},  // +inf
        {0xFC00, 0, 0},       // -inf
        {0x7E00, 0, 0},       // NaN
        {0x0001, 0, 0},       // smallest subnormal
    };
    for (const Case& c : cases) {
        uint8_t px[8] = {};
        // Each pixel is four little-endian halves in the order R, G, B, A, so green sits in bytes
        // 2 and 3. The other channels stay zero.
        px[2] = uint8_t(c.half), px[3] = uint8_t(c.half >> 8);  // green
        // The green outputs start at 99, a value no case expects, so an expected 0 can only pass
        // if the unpacker really wrote it.
        uint8_t g8 = 99, b8, r8;
        uint16_t g16 = 99, b16, r16;
        UnpackRF16_c(px, &g8, &b8, &r8, 1);
        UnpackRF1616_c(px, &g16, &b16, &r16, 1);
        EXPECT_EQ(g8, c.narrow) << std::hex << c.half;
        EXPECT_EQ(g16, c.wide) << std::hex << c.half;
    }
    const uint8_t full[] = {255}, zero[] = {0};
    uint8_t px[8];
    // 1.0 is 0x3C00, stored as 0x00, 0x3C. The planes are passed as G, B, R, so the zero plane
    // ends up third on the wire, and alpha is written as 1.0.
    PackRF16_c(px, full, zero, full, 1);  // R 1.0, G 1.0, B 0, A 1.0
    EXPECT_EQ(Bytes(px, px + 8), Bytes({0x00, 0x3C, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x3C}));
}

// One type serves both tables because the function types don't tell byte planes from word planes.
// The caller of each table supplies the matching sample type.
struct PairCase {
    const char* name;
    PackLineFn pack;
    UnpackLineFn unpack;
    int sampling;   // of the planes: 1 = 4:2:2, 2 = 4:4:4
    int lostBits;   // low bits a 16-bit plane loses in the layout
    int bytesPerPixel;
};

// 8-bit and 16-bit planes pack and unpack back to the same samples (16-bit
// samples drawn with the low bits the layout keeps). RF16 is left out: its
// truncating read-back may land one code low.
TEST(PackBytes, EveryPairRoundTrips) {
    const PairCase narrow[] = {
        {"UYVY", PackUYVY_c, UnpackUYVY_c, 1, 0, 2},  {"YUY2", PackYUY2_c, UnpackYUY2_c, 1, 0, 2},
        {"BGR8", PackBGR8_c, UnpackBGR8_c, 2, 0, 3},  {"RGB8", PackRGB8_c, UnpackRGB8_c, 2, 0, 3},
        {"ARGB", PackARGB_c, UnpackARGB_c, 2, 0, 4},  {"BGRA", PackBGRA_c, UnpackBGRA_c, 2, 0, 4},
        {"RGBA", PackRGBA_c, UnpackRGBA_c, 2, 0, 4},  {"L64A", PackL64A_c, UnpackL64A_c, 2, 0, 8},
        {"A46L", PackA46L_c, UnpackA46L_c, 2, 0, 8},  {"L48R", PackL48R_c, UnpackL48R_c, 2, 0, 6},
    };
    const PairCase wide[] = {
        {"UYVY", PackUYVY16_c, UnpackUYVY16_c, 1, 4, 2}, {"YUY2", PackYUY216_c, UnpackYUY216_c, 1, 4, 2},
        {"BGR8", PackBGR816_c, UnpackBGR816_c, 2, 4, 3}, {"RGB8", PackRGB816_c, UnpackRGB816_c, 2, 4, 3},
        {"ARGB", PackARGB16_c, UnpackARGB16_c, 2, 4, 4}, {"BGRA", PackBGRA16_c, UnpackBGRA16_c, 2, 4, 4},
        {"RGBA", PackRGBA16_c, UnpackRGBA16_c, 2, 4, 4}, {"L64A", PackL64A16_c, UnpackL64A16_c, 2, 0, 8},
        {"A46L", PackA46L16_c, UnpackA46L16_c, 2, 0, 8}, {"L48R", PackL48R16_c, UnpackL48R16_c, 2, 0, 6},
    };
    // An even width, as the 4:2:2 layouts need whole pairs, but not a multiple of four.
    constexpr int n = 38;
    std::mt19937 rng(7);
    auto run = [&](const PairCase& c, auto sample, int maxValue) {
        using T = decltype(sample);
        const int chroma = c.sampling == 1 ? n / 2 : n;
        std::vector<T> p[3] = {std::vector<T>(n), std::vector<T>(chroma), std::vector<T>(chroma)};
        for (auto& plane : p)
            for (T& v : plane) v = T((rng() % (maxValue + 1)) >> c.lostBits << c.lostBits);
        Bytes packed(size_t(n) * c.bytesPerPixel);
        c.pack(packed.data(), p[0].data(), p[1].data(), p[2].data(), n);
        std::vector<T> q[3] = {std::vector<T>(n), std::vector<T>(chroma), std::vector<T>(chroma)};
        c.unpack(packed.data(), q[0].data(), q[1].data(), q[2].data(), n);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(q[i], p[i]) << c.name << " plane " << i;
    };
    for (const PairCase& c : narrow) run(c, uint8_t{}, 255);
    for (const PairCase& c : wide) run(c, uint16_t{}, 4095);
}

// With chroma the count is cut to whole pairs: three pixels give two luma samples and the chroma
// of pixel 0, and y[2] keeps its 0. In luma-only mode there is no pairing, so the third sample,
// 12, is written too.
TEST(PackBytes, Uyv8To422KeepsEvenChromaAndWholePairs) {
    const uint8_t px[] = {1, 10, 2, 3, 11, 4, 5, 12, 6};  // Cb, Y, Cr x 3
    uint8_t y[4] = {0, 0, 0, 0xEE}, cb[2] = {0xEE, 0xEE}, cr[2] = {0xEE, 0xEE};
    UnpackUYV8To422_c(px, y, cb, cr, 3);  // the odd last pixel is not written
    EXPECT_EQ(Bytes(y, y + 4), Bytes({10, 11, 0, 0xEE}));
    EXPECT_EQ(Bytes(cb, cb + 2), Bytes({1, 0xEE}));
    EXPECT_EQ(Bytes(cr, cr + 2), Bytes({2, 0xEE}));
    // Here Cb is the null plane, while the luma-only test below passes a null Cr. Either one has
    // to switch this unpacker to luma only.
    UnpackUYV8To422_c(px, y, nullptr, cr, 3);  // luma only: every pixel
    EXPECT_EQ(Bytes(y, y + 4), Bytes({10, 11, 12, 0xEE}));
}

// A null chroma plane writes plane 0 only, with the values of the full mode.
TEST(PackBytes, LumaOnlyModeWritesPlaneZeroOnly) {
    struct Case {
        const char* name;
        UnpackLineFn unpack;
        int bytesPerPixel;
    } cases[] = {
        {"UYVY", UnpackUYVY_c, 2}, {"YUY2", UnpackYUY2_c, 2}, {"BGR8", UnpackBGR8_c, 3},
        {"UYV8 to 4:2:2", UnpackUYV8To422_c, 3}, {"RGB8", UnpackRGB8_c, 3},
        {"ARGB", UnpackARGB_c, 4}, {"BGRA", UnpackBGRA_c, 4}, {"RGBA", UnpackRGBA_c, 4},
        {"L64A", UnpackL64A_c, 8}, {"A46L", UnpackA46L_c, 8}, {"B64A", UnpackB64A_c, 8},
        {"L48R", UnpackL48R_c, 6}, {"B48R", UnpackB48R_c, 6}, {"RF16", UnpackRF16_c, 8},
    };
    constexpr int n = 10;
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        Bytes packed(size_t(n) * c.bytesPerPixel);
        for (uint8_t& b : packed) b = uint8_t(rng());
        if (c.unpack == UnpackRF16_c)  // keep the halves in 0..1
            for (size_t i = 1; i < packed.size(); i += 2) packed[i] &= 0x3B;
        // The chroma buffers have full width, which suits 4:4:4 and is more than the n / 2 samples
        // that the 4:2:2 unpackers write.
        Bytes full(n), cb(n), cr(n), luma(n), untouched(n, 0xEE);
        c.unpack(packed.data(), full.data(), cb.data(), cr.data(), n);
        // The same bytes are unpacked again with Cr null. Cb still points at a filled buffer, so
        // the test can see that it is left alone.
        c.unpack(packed.data(), luma.data(), untouched.data(), nullptr, n);
        EXPECT_EQ(luma, full) << c.name;
        EXPECT_EQ(untouched, Bytes(n, 0xEE)) << c.name;
    }
}

TEST(PackBytes, FourPlaneRgbaCarriesAlpha) {
    const uint16_t g[] = {0x100}, b[] = {0x200}, r[] = {0x300}, a[] = {0x7F0};
    uint8_t px[4];
    // Alpha comes from the fourth plane here instead of being set to 255. Each 12-bit sample loses
    // its low four bits, so 0x7F0 becomes 0x7F, and the wire order is R, G, B, A although the
    // planes are passed as G, B, R, A.
    PackRGBAPlanes16_c(px, g, b, r, a, 1);
    EXPECT_EQ(Bytes(px, px + 4), Bytes({0x30, 0x10, 0x20, 0x7F}));
    uint8_t g8, b8, r8, a8;
    UnpackRGBAPlanes_c(px, &g8, &b8, &r8, &a8, 1);
    EXPECT_EQ((Bytes{g8, b8, r8, a8}), (Bytes{0x10, 0x20, 0x30, 0x7F}));
}

}  // namespace

// Packers and unpackers of the 10- and 12-bit layouts: bit positions, partial
// V210 groups, the P410/P412 forwarding and round trips.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// Reads a little-endian word. The top byte is cast before its shift because a uint8_t promotes to
// int, and a value of 128 or more shifted by 24 would not fit a signed int.
uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(PackBits, V210FieldPositions) {
    const uint8_t y[6] = {16, 16, 16, 16, 16, 16}, c[3] = {128, 128, 128};
    uint8_t out[16];
    // Byte samples gain two low zero bits on the way into a 10-bit field, so 16 becomes 64 and 128
    // becomes 512. The word is 0x20010200, which is 0, 2, 1, 32 in memory, lowest byte first.
    PackV210_c(out, y, c, c, 6);
    EXPECT_EQ(Bytes(out, out + 4), Bytes({0, 2, 1, 32}));
    EXPECT_EQ(Word(out), 512u | 64u << 10 | 512u << 20);

    // Word 1 holds Y1, Cb1, Y2; word 3 Y4, Cr2, Y5.
    const uint16_t y16[6] = {0, 4, 8, 12, 16, 20}, cb16[3] = {400, 404, 408}, cr16[3] = {800, 804, 808};
    // The word planes hold 12-bit samples and the field keeps the upper ten bits, so each expected
    // value is a quarter of its input: Y1 is 4 and lands as 1, Cb1 is 404 and lands as 101.
    // Multiples of four with distinct results make a swapped field show up.
    PackV21016_c(out, y16, cb16, cr16, 6);
    EXPECT_EQ(Word(out + 4), 1u | 101u << 10 | 2u << 20);
    EXPECT_EQ(Word(out + 8), 201u | 3u << 10 | 102u << 20);
    EXPECT_EQ(Word(out + 12), 4u | 202u << 10 | 5u << 20);
}

// Luma narrows as (v + 2) >> 2 held to 255, chroma as a plain v >> 2. Luma 2 therefore gives 1
// while chroma 2 gives 0, and 1018 gives 255 as luma but 254 as chroma. Luma from 1022 up would
// round to 256, which is why the limit is needed.
TEST(PackBits, V210ToBytesRoundsLumaOnly) {
    struct Case {
        uint32_t luma, chroma;
        uint8_t y, c;
    } cases[] = {{1019, 1023, 255, 255}, {1020, 1022, 255, 255}, {1021, 4, 255, 1}, {1022, 5, 255, 1},
                 {1023, 3, 255, 0},       {1, 1, 0, 0},           {2, 2, 1, 0},         {940, 512, 235, 128},
                 {1018, 1018, 255, 254}};
    for (const Case& k : cases) {
        uint8_t in[16] = {};
        // Word 0 is Cb, Y0, Cr from the low bits up. The same chroma code fills both outer fields,
        // so Cb and Cr must narrow alike.
        const uint32_t w0 = k.chroma | k.luma << 10 | k.chroma << 20;
        for (int b = 0; b < 4; ++b) in[b] = uint8_t(w0 >> 8 * b);
        uint8_t y[2], cb, cr;
        // Two pixels are the smallest count that yields output. The second luma comes from the
        // zeroed word 1, so only y[0] is compared below.
        UnpackV210_c(in, y, &cb, &cr, 2);
        EXPECT_EQ(y[0], k.y) << k.luma;
        EXPECT_EQ(cb, k.c) << k.chroma;
        EXPECT_EQ(cr, k.c) << k.chroma;
    }
}

// Counts that leave one or two pairs after whole groups write only the words
// that hold them.
TEST(PackBits, V210PartialGroups) {
    std::vector<uint16_t> y(12), cb(6), cr(6);
    // In 10-bit terms luma i becomes i + 1, Cb i becomes 100 + i and Cr i becomes 200 + i. The
    // second group thus starts with 103, 7, 203, and each number in the tail table names its own
    // source sample.
    for (int i = 0; i < 12; ++i) y[i] = uint16_t(4 * (i + 1));
    for (int i = 0; i < 6; ++i) cb[i] = uint16_t(400 + 4 * i), cr[i] = uint16_t(800 + 4 * i);
    struct Case {
        int count, wordsWritten;
        std::vector<uint32_t> tail;  // words of the second group
    } cases[] = {
        {8, 6, {103u | 7u << 10 | 203u << 20, 8u}},
        {10, 7, {103u | 7u << 10 | 203u << 20, 8u | 104u << 10 | 9u << 20, 204u | 10u << 10}},
        {7, 4, {}},
    };
    // A whole group is six pixels in four words. Count 8 leaves one pair, which needs two more
    // words; 10 leaves two pairs, needing three; 7 leaves a lone pixel, which is dropped. The 0xEE
    // fill shows that nothing is written past the last needed word.
    for (const Case& c : cases) {
        Bytes out(40, 0xEE);
        PackV21016_c(out.data(), y.data(), cb.data(), cr.data(), c.count);
        for (size_t w = 0; w < c.tail.size(); ++w) EXPECT_EQ(Word(&out[16 + 4 * w]), c.tail[w]) << c.count;
        for (int b = c.wordsWritten * 4; b < 40; ++b) ASSERT_EQ(out[b], 0xEE) << c.count << " byte " << b;

        std::vector<uint16_t> y2(12, 0xEEEE), cb2(6, 0xEEEE), cr2(6, 0xEEEE);
        UnpackV21016_c(out.data(), y2.data(), cb2.data(), cr2.data(), c.count);
        // The odd pixel is dropped on the way back too: 7 yields six luma and three chroma
        // samples, and the rest of the planes must keep their fill. The inputs are multiples of
        // four, so the surviving samples match exactly.
        const int pixels = c.count & ~1;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(y2[i], i < pixels ? y[i] : 0xEEEE) << c.count << " y" << i;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(cb2[i], i < pixels / 2 ? cb[i] : 0xEEEE) << c.count;
    }
}

// The 12-bit inputs reduce to G 0, B 1 and R 1023. R10L is the little-endian word 0xFFC00004, with
// R from bit 22 and B from bit 2, and R10B is the same word big-endian. R210 and AR30 share the
// value 0x3FF00001 in opposite byte orders. AB30 has R lowest and B from bit 20.
TEST(PackBits, OneWordRgbLayouts) {
    const uint16_t g[] = {0}, b[] = {4}, r[] = {4095};
    struct Case {
        const char* name;
        PackLineFn pack;
        Bytes expected;
    } cases[] = {
        {"R10L", PackR10L16_c, {4, 0, 192, 255}},
        {"R10B", PackR10B16_c, {255, 192, 0, 4}},
        {"R210", PackR21016_c, {0x3F, 0xF0, 0x00, 0x01}},
        {"AR30: alpha 0", PackAR3016_c, {0x01, 0x00, 0xF0, 0x3F}},
        {"AB30: alpha 11", PackAB3016_c, {0xFF, 0x03, 0x10, 0xC0}},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        c.pack(out, g, b, r, 1);
        EXPECT_EQ(Bytes(out, out + 4), c.expected) << c.name;
    }
    // The unpackers ignore the alpha bits.
    const uint8_t ab30[] = {0xFF, 0x03, 0x10, 0xC0};
    uint16_t gg, bb, rr;
    UnpackAB3016_c(ab30, &gg, &bb, &rr, 1);
    // R comes back as 4092, not 4095: the 10-bit field held 1023, and the unpacker shifts it up by
    // two without refilling the low bits.
    EXPECT_EQ((Words{gg, bb, rr}), (Words{0, 4, 4092}));
}

TEST(PackBits, BitStreamOrder) {
    // P210: 10-bit Cb, Y0, Cr, Y1 from the top bit of the first byte.
    const uint16_t y[] = {0, 0}, full[] = {4095};
    uint8_t p210[5];
    // Only the chroma fields are all ones, so the 40 bits run ten ones, ten zeros, ten ones, ten
    // zeros. A field starting one bit off would change the bytes.
    PackP21016_c(p210, y, full, full, 2);
    EXPECT_EQ(Bytes(p210, p210 + 5), Bytes({0xFF, 0xC0, 0x0F, 0xFC, 0x00}));
    // R12L: R at bits 0-11, G 12-23, B 24-35, then the second pixel.
    const uint16_t g[] = {0x456, 0}, b[] = {0x789, 0}, r[] = {0x123, 0xFFF};
    uint8_t r12l[9];
    // Fields fill from the low bit of each byte. Byte 1 is 0x61, the top digit of R (1) under the
    // lowest digit of G (6), and byte 4 is 0xF7, where the first pixel's B meets the second
    // pixel's R.
    PackR12L16_c(r12l, g, b, r, 2);
    EXPECT_EQ(Bytes(r12l, r12l + 9), Bytes({0x23, 0x61, 0x45, 0x89, 0xF7, 0xFF, 0x00, 0x00, 0x00}));
    // R12B: R, G, B of each pixel, MSB first.
    uint8_t r12b[9];
    PackR12B16_c(r12b, g, b, r, 2);
    EXPECT_EQ(Bytes(r12b, r12b + 9), Bytes({0x12, 0x34, 0x56, 0x78, 0x9F, 0xFF, 0x00, 0x00, 0x00}));
}

// P410 and P412 are PR10 and R12B with Cb in R's place and Cr in B's.
TEST(PackBits, P410AndP412ForwardWithChromaExchanged) {
    std::mt19937 rng(5);
    std::vector<uint16_t> y(8), cb(8), cr(8);
    for (int i = 0; i < 8; ++i) y[i] = rng() & 4095, cb[i] = rng() & 4095, cr[i] = rng() & 4095;
    Bytes a(30), b(30);
    PackP41016_c(a.data(), y.data(), cb.data(), cr.data(), 8);
    // The pack functions take their planes in the order G, B, R, so exchanging the last two
    // arguments is the whole difference between the two layouts. The random low bits do no harm
    // here, since both calls drop the same ones.
    PackPR1016_c(b.data(), y.data(), cr.data(), cb.data(), 8);  // G = Y, B = Cr, R = Cb
    EXPECT_EQ(a, b);
    Bytes c(36), d(36);
    PackP41216_c(c.data(), y.data(), cb.data(), cr.data(), 8);
    PackR12B16_c(d.data(), y.data(), cr.data(), cb.data(), 8);
    EXPECT_EQ(c, d);
    std::vector<uint16_t> y2(8), cb2(8), cr2(8);
    // Twelve-bit fields keep the full sample, so unmasked random values must return exactly, each
    // chroma plane in its own place.
    UnpackP41216_c(c.data(), y2.data(), cb2.data(), cr2.data(), 8);
    EXPECT_EQ(y2, y);
    EXPECT_EQ(cb2, cb);
    EXPECT_EQ(cr2, cr);
}

// PR10 packs four pixels into 15 bytes. With a count of 6 the last two pixels are neither packed
// nor unpacked, so a caller that needs them has to pad its line to a multiple of four.
TEST(PackBits, IncompleteGroupsAreLeftAlone) {
    std::vector<uint8_t> g(8, 200), b(8, 100), r(8, 50);
    Bytes out(30, 0xEE);
    PackPR10_c(out.data(), g.data(), b.data(), r.data(), 6);  // one whole group of four
    EXPECT_NE(out[14], 0xEE);
    for (int i = 15; i < 30; ++i) ASSERT_EQ(out[i], 0xEE) << i;
    std::vector<uint8_t> g2(8, 0xEE), b2(8, 0xEE), r2(8, 0xEE);
    UnpackPR10_c(out.data(), g2.data(), b2.data(), r2.data(), 6);
    EXPECT_EQ(g2, std::vector<uint8_t>({200, 200, 200, 200, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// R12L rounds its count up to a pair; the R12B unpacker does so in luma-only
// mode only.
TEST(PackBits, TwelveBitPairRounding) {
    const uint16_t g[] = {1, 2}, b[] = {3, 4}, r[] = {5, 6};
    Bytes out(9, 0xEE);
    // A count of 1 still fills all nine bytes of a pair. The packer therefore reads a second
    // sample from each plane, and both the planes and the output must have room for it.
    PackR12L16_c(out.data(), g, b, r, 1);
    EXPECT_NE(out[8], 0xEE);
    Bytes r12b(9);
    PackR12B16_c(r12b.data(), g, b, r, 2);
    uint16_t luma[2] = {0xEEEE, 0xEEEE}, bb[2] = {0xEEEE, 0xEEEE}, rr[2] = {0xEEEE, 0xEEEE};
    // With chroma planes given, the count is rounded down to whole pairs, so one pixel writes
    // nothing at all.
    UnpackR12B16_c(r12b.data(), luma, bb, rr, 1);
    EXPECT_EQ((Words{luma[0], luma[1]}), (Words{0xEEEE, 0xEEEE}));
    // Without chroma planes the same count is rounded up and luma[1] is written as well. An odd
    // count thus needs one more sample of space in plane 0.
    UnpackR12B16_c(r12b.data(), luma, nullptr, nullptr, 1);
    EXPECT_EQ((Words{luma[0], luma[1]}), (Words{1, 2}));
}

// The function types are the same for byte and word planes, so the compiler can't tell the two
// widths apart. An entry has to sit in the table that matches the sample type of its functions.
struct RoundTrip {
    const char* name;
    PackLineFn pack;
    UnpackLineFn unpack;
    bool chroma422;
    int fieldBits;  // 10 or 12
    int bytesFor8;  // packed bytes for 8 pixels
};

TEST(PackBits, EveryPairRoundTrips) {
    const RoundTrip wide[] = {
        {"V210", PackV21016_c, UnpackV21016_c, true, 10, 24},
        {"P210", PackP21016_c, UnpackP21016_c, true, 10, 20},
        {"P212", PackP21216_c, UnpackP21216_c, true, 12, 24},
        {"P410", PackP41016_c, UnpackP41016_c, false, 10, 30},
        {"P412", PackP41216_c, UnpackP41216_c, false, 12, 36},
        {"R10L", PackR10L16_c, UnpackR10L16_c, false, 10, 32},
        {"R10B", PackR10B16_c, UnpackR10B16_c, false, 10, 32},
        {"R210", PackR21016_c, UnpackR21016_c, false, 10, 32},
        {"AR30", PackAR3016_c, UnpackAR3016_c, false, 10, 32},
        {"AB30", PackAB3016_c, UnpackAB3016_c, false, 10, 32},
        {"PR10", PackPR1016_c, UnpackPR1016_c, false, 10, 30},
        {"R12L", PackR12L16_c, UnpackR12L16_c, false, 12, 36},
        {"R12B", PackR12B16_c, UnpackR12B16_c, false, 12, 36},
    };
    const RoundTrip narrow[] = {
        {"V210", PackV210_c, UnpackV210_c, true, 10, 24},    {"P210", PackP210_c, UnpackP210_c, true, 10, 20},
        {"P212", PackP212_c, UnpackP212_c, true, 12, 24},    {"P410", PackP410_c, UnpackP410_c, false, 10, 30},
        {"P412", PackP412_c, UnpackP412_c, false, 12, 36},   {"R10L", PackR10L_c, UnpackR10L_c, false, 10, 32},
        {"R10B", PackR10B_c, UnpackR10B_c, false, 10, 32},   {"R210", PackR210_c, UnpackR210_c, false, 10, 32},
        {"AR30", PackAR30_c, UnpackAR30_c, false, 10, 32},   {"AB30", PackAB30_c, UnpackAB30_c, false, 10, 32},
        {"PR10", PackPR10_c, UnpackPR10_c, false, 10, 30},   {"R12L", PackR12L_c, UnpackR12L_c, false, 12, 36},
        {"R12B", PackR12B_c, UnpackR12B_c, false, 12, 36},
    };
    std::mt19937 rng(11);
    // The sample argument carries only its type, which sets the element type of the planes. Its
    // value is never used.
    auto run = [&](const RoundTrip& c, auto sample) {
        using T = decltype(sample);
        // Twelve pixels are a multiple of the group sizes two, four and six, so no layout is left
        // with a partial group and the full planes can be compared.
        const int n = 12, chroma = c.chroma422 ? n / 2 : n;
        // Only word samples in 10-bit fields lose bits. Clearing those two bits beforehand, as in
        // 4095 to 4092, makes an exact comparison possible; byte samples fit in either field
        // width.
        const int lost = sizeof(T) == 2 && c.fieldBits == 10 ? 2 : 0;
        const uint32_t maxValue = sizeof(T) == 1 ? 255 : 4095;
        std::vector<T> p[3] = {std::vector<T>(n), std::vector<T>(chroma), std::vector<T>(chroma)};
        for (auto& plane : p)
            for (T& v : plane) v = T((rng() % (maxValue + 1)) >> lost << lost);
        // Room for 16 pixels, more than the 12 packed. Sizing by eight pixels keeps the table in
        // whole bytes for every layout.
        Bytes packed(size_t(c.bytesFor8) * 2);
        c.pack(packed.data(), p[0].data(), p[1].data(), p[2].data(), n);
        std::vector<T> q[3] = {std::vector<T>(n), std::vector<T>(chroma), std::vector<T>(chroma)};
        c.unpack(packed.data(), q[0].data(), q[1].data(), q[2].data(), n);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(q[i], p[i]) << c.name << (sizeof(T) == 1 ? " 8" : " 16") << " plane " << i;

        // Luma-only mode gives the same plane 0 and leaves the chroma alone.
        std::vector<T> luma(n), untouched(chroma, T(0x5A));
        // A null last plane selects the luma-only mode. The Cb pointer stays valid on purpose, so
        // a stray write would show in its 0x5A fill.
        c.unpack(packed.data(), luma.data(), untouched.data(), nullptr, n);
        EXPECT_EQ(luma, p[0]) << c.name << " luma only";
        EXPECT_EQ(untouched, std::vector<T>(chroma, T(0x5A))) << c.name << " luma only";
    };
    for (const RoundTrip& c : wide) run(c, uint16_t{});
    for (const RoundTrip& c : narrow) run(c, uint8_t{});
}

TEST(PackBits, ToFourTwoTwoKeepsEvenChroma) {
    std::vector<uint16_t> y(4), cb(4), cr(4);
    // Steps of four survive the 10-bit fields of P410 unchanged, so one set of expected values
    // serves both layouts.
    for (int i = 0; i < 4; ++i) y[i] = uint16_t(100 + 4 * i), cb[i] = uint16_t(200 + 4 * i), cr[i] = uint16_t(300 + 4 * i);
    Bytes p410(15), p412(18);
    PackP41016_c(p410.data(), y.data(), cb.data(), cr.data(), 4);
    PackP41216_c(p412.data(), y.data(), cb.data(), cr.data(), 4);
    for (UnpackLineFn f : {UnpackP410To42216_c, UnpackP412To42216_c}) {
        // Each unpacker needs the bytes of its own layout: four pixels take 15 bytes in P410 and
        // 18 in P412.
        const Bytes& in = f == UnpackP410To42216_c ? p410 : p412;
        std::vector<uint16_t> y2(4), cb2(2), cr2(2);
        f(in.data(), y2.data(), cb2.data(), cr2.data(), 4);
        EXPECT_EQ(y2, y);
        // Chroma of pixels 0 and 2 is taken as it stands. Averaging each pair would give 202 and
        // 210 instead.
        EXPECT_EQ(cb2, Words({200, 208}));
        EXPECT_EQ(cr2, Words({300, 308}));
    }
    // The R12B group from 4:2:2 planes uses each chroma sample for both pixels.
    Bytes a(18), b(18);
    const uint16_t cbh[] = {200, 208}, crh[] = {300, 308};
    const uint16_t cbf[] = {200, 200, 208, 208}, crf[] = {300, 300, 308, 308};
    // The reference call gets the chroma already doubled by hand, so equal bytes prove that
    // samples are repeated and not interpolated.
    PackR12BFrom42216_c(a.data(), y.data(), cbh, crh, 4);
    PackR12B16_c(b.data(), y.data(), cbf, crf, 4);
    EXPECT_EQ(a, b);
}

}  // namespace

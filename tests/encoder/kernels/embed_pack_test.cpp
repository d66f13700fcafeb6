// 12-bit 4:2:2 containers: byte layouts, hidden data bits and their reader,
// odd widths, and the unpacker's fill of a wider destination.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/kernels/embed_pack.h"
#include "encoder/kernels/kernel_slots.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Le(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; }

TEST(EmbedPack, ContainerLayouts) {
    struct Case {
        uint32_t (*pixel)(int, int);
        Bytes expected;
    } cases[] = {
        {Bgra12Pixel, {0x3C, 0xAB, 0x12, 0xFF}},
        {Rgba12Pixel, {0x12, 0xAB, 0x3C, 0xFF}},
        {Word10LowPixel, {0xC0, 0xC3, 0x2A, 0x12}},
        {Word10AlphaPixel, {0x48, 0xB0, 0x0A, 0xCF}},
    };
    for (const Case& c : cases) EXPECT_EQ(Le(c.pixel(0xABC, 0x123)), c.expected);
    // Y and X are taken modulo 4096.
    EXPECT_EQ(Word10LowPixel(0x1ABC, 0x2123), Word10LowPixel(0xABC, 0x123));
}

TEST(EmbedPack, HiddenBytesRunAcrossRowsAndReadBack) {
    // 4:2:2 16-bit, 12 pixels x 2 rows: 24 pixels hold 3 whole bytes; the
    // fourth data byte does not fit and is not counted.
    constexpr int w = 12, rows = 2;
    std::vector<uint16_t> y(w * rows), cb(w / 2 * rows), cr(w / 2 * rows);
    for (int i = 0; i < w * rows; ++i) y[i] = uint16_t(i * 170);  // includes 0, below the embedding limit
    for (int i = 0; i < w / 2 * rows; ++i) cb[i] = uint16_t(4095 - i * 300), cr[i] = uint16_t(i * 333);
    const uint8_t data[] = {0xA5, 0x3C, 0x81, 0xFF};
    std::vector<uint32_t> out(w * rows);
    const int embedded = Kernel(line::PackWord10LowYuv422In16)(y.data(), cb.data(), cr.data(), w, rows, out.data(),
                                                             w, rows, w * 4, data, 4);
    EXPECT_EQ(embedded, 3);
    uint8_t read[3] = {};
    DataBitsFromWords(out.data(), 24, read);
    EXPECT_EQ(Bytes(read, read + 3), Bytes({0xA5, 0x3C, 0x81}));
    // Embedding kept the luma inside 17..4078: pixel 0 had Y = 0.
    EXPECT_EQ((out[0] >> 14 & 0xFF) << 4 | (out[0] >> 4 & 0xF), 17u);

    // Without data the samples pass unchanged and unpack to the planes.
    Kernel(line::PackWord10LowYuv422In16)(y.data(), cb.data(), cr.data(), w, rows, out.data(), w, rows, w * 4,
                                         nullptr, 0);
    std::vector<uint16_t> y2(w * rows), cb2(w / 2 * rows), cr2(w / 2 * rows);
    Kernel(line::UnpackWord10LowYuv422Out16)(out.data(), w, rows, w * 4, y2.data(), cb2.data(), cr2.data(), w, rows);
    EXPECT_EQ(y2, y);
    EXPECT_EQ(cb2, cb);
    EXPECT_EQ(cr2, cr);
}

TEST(EmbedPack, ReaderTakesOnlyWordsOfTheLine) {
    // 10 words: two bytes, the second from words 8 and 9 only.
    std::vector<uint32_t> words(10, 0);
    words[0] = 0x10;        // one payload bit: parity 1
    words[8] = 0x30;        // two payload bits: parity 0
    words[9] = 0x00C00010;  // one payload bit and two outside the mask
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    DataBitsFromWords(words.data(), 10, out);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x40);
    EXPECT_EQ(out[2], 0xEE);
}

TEST(EmbedPack, OddWidthsStayInsideTheLines) {
    // Exact-size buffers: a pair packer that took the missing sixth pixel
    // would read past the planes and write past the destination.
    constexpr int w = 5;
    std::vector<uint16_t> y = {100, 200, 300, 400, 500}, cb = {1000, 1100}, cr = {2000, 2100};
    std::vector<uint32_t> out(w);
    Kernel(line::PackBgra12Yuv422In16)(y.data(), cb.data(), cr.data(), w, 1, out.data(), w, 1, w * 4, nullptr, 0);
    EXPECT_EQ(out[4], Bgra12Pixel(500, 1100));
    EXPECT_EQ(out[3], Bgra12Pixel(400, 2100));

    std::vector<uint8_t> g = {255, 255, 255}, b = {255, 255, 255}, r = {255, 255, 255};
    std::vector<uint32_t> rgb(3);
    Kernel(line::PackWord10LowRgbIn8)(g.data(), b.data(), r.data(), 3, 1, rgb.data(), 3, 1, 12, 0, nullptr, 0);
    EXPECT_EQ(rgb, std::vector<uint32_t>(3, Word10LowPixel(4080, 2048)));  // white, neutral chroma

    // The plain packer writes whole pairs only.
    std::vector<uint32_t> plain(w, 0xDEADBEEF);
    EXPECT_EQ(Kernel(line::PackBgra12PlainYuv422In16)(y.data(), cb.data(), cr.data(), w, 1, plain.data(), w, 1,
                                                      w * 4, nullptr, 0),
              0);
    EXPECT_EQ(plain[3], Bgra12Pixel(400, 2100));
    EXPECT_EQ(plain[4], 0xDEADBEEF);
}

TEST(EmbedPack, UnpackerFillsAWiderDestination) {
    const uint32_t words[2] = {Word10LowPixel(0x123, 0x456), Word10LowPixel(0x789, 0xABC)};
    // Two source pixels, one row, into 4 x 2.
    std::vector<uint8_t> y2(8, 9), cb2(4, 9), cr2(4, 9);
    Kernel(line::UnpackWord10LowYuv422Out8)(words, 2, 1, 8, y2.data(), cb2.data(), cr2.data(), 4, 2);
    EXPECT_EQ(y2, Bytes({0x12, 0x78, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cb2, Bytes({0x45, 128, 128, 128}));
    EXPECT_EQ(cr2, Bytes({0xAB, 128, 128, 128}));
}

}  // namespace

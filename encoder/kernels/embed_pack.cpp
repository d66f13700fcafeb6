/*
 * Packs planar YCbCr or RGB pictures into 32-bit pixels that each hold one 12-bit luma and one
 * 12-bit chroma sample, and can hide one data bit per pixel in the parity of those samples. The
 * packers walk pairs of pixels and send them through Put, which embeds a bit while data is left
 * and then writes the container word. One DataBits cursor serves a whole picture, and its count of
 * finished bytes is the packers' result. Going back, UnpackWord10Low rebuilds 4:2:2 planes, while
 * DataBitsFromWords recovers the hidden bits from captured words.
 */
#include "encoder/kernels/embed_pack.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "encoder/kernels/basic_kernels.h"
#include "encoder/kernels/clamp.h"
#include "encoder/kernels/kernel_slots.h"

namespace {

inline uint32_t Nibbles(int y, int x) { return uint32_t((x & 0xF) << 4 | (y & 0xF)); }
// The mask drops anything above 12 bits, so a sample out of range cannot spill into the
// neighbouring field: 0x1234 gives 0x23.
inline uint32_t High(int v) { return uint32_t(v >> 4) & 0xFF; }
inline int Parity(uint32_t v) { return std::popcount(v) & 1; }

enum class Container { Bgra12, Rgba12, Word10Low, Word10Alpha };

// The container is a template argument, so the switch is settled per instance and not decided
// again for each pixel at run time in the source's logic.
template <Container C>
inline uint32_t Pixel(int y, int x) {
    switch (C) {
    case Container::Bgra12: return Bgra12Pixel(y, x);
    case Container::Rgba12: return Rgba12Pixel(y, x);
    case Container::Word10Low: return Word10LowPixel(y, x);
    case Container::Word10Alpha: return Word10AlphaPixel(y, x);
    }
    return 0;
}

// The data position runs on across pixels and rows of one picture.
struct DataBits {
    const uint8_t* data;
    int length;
    int index = 0;
    int bit = 7;
    // Counts finished bytes only: after 12 embedded bits it is 1, and the four bits already taken
    // from the second byte are not reported.
    int whole = 0;

    // A null pointer or a length of 0 turns embedding off, and the samples then go out without the
    // clamps of Embed.
    bool Left() const { return data && index < length; }
    // Hides the next bit in the parity of (y, x); the lowest chroma bit
    // carries it, so the samples are first kept where flipping that bit
    // stays a legal code.
    void Embed(int& y, int& x) {
        y = ClampEmbedLuma(y);
        x = ClampEmbedChroma(x);
        const int b = data[index] >> bit & 1;
        // Clears the carrier bit, and also any bits above the 12 that the container stores, so the
        // parity is taken over exactly what a reader will see.
        const int keep = x & 0xFFE;
        // The XOR makes the parity of all 24 bits equal b. With y = 0x800, keep = 0x800 and b = 1,
        // the two set bits have parity 0, so x becomes 0x801 and the total of three set bits is
        // odd.
        x = keep | (b ^ Parity(uint32_t(y) << 12 | uint32_t(keep)));
        if (--bit < 0) {
            bit = 7;
            ++index;
            ++whole;
        }
    }
};

template <Container C>
inline void Put(uint8_t* line, int pixel, int y, int x, DataBits& bits) {
    if (bits.Left()) bits.Embed(y, x);
    const uint32_t w = Pixel<C>(y, x);
    // Written byte by byte, so the memory order is little-endian on any host and the line needs no
    // 4-byte alignment.
    uint8_t* p = line + 4 * pixel;
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

template <class T>
inline int Sample(const void* plane, int64_t i) {
    // Bytes are raised to the 12-bit range, so the code after this handles one scale: 235 becomes
    // 3760.
    constexpr int scale = sizeof(T) == 1 ? 16 : 1;
    return static_cast<const T*>(plane)[i] * scale;
}

// Pairs of pixels; an odd last pixel of the common width is written alone
// (its own luma and the pair's Cb) so that nothing past either line is read
// or written. The plain packers carry no data and leave an odd last pixel
// unwritten.
template <class T, bool Chroma422, Container C, bool Plain = false>
int PackYuv(const void* y, const void* cb, const void* cr, int sourceWidth, int sourceRows, void* destination,
            int destinationWidth, int destinationRows, int destinationPitch, const uint8_t* data, int dataLength) {
    DataBits bits{data, dataLength};
    const int rows = std::min(sourceRows, destinationRows);
    const int columns = std::min(sourceWidth, destinationWidth);
    // Width or height of zero or less writes nothing and reports no embedded bytes.
    if (rows <= 0 || columns <= 0) return 0;
    const int64_t chromaPitch = Chroma422 ? sourceWidth / 2 : sourceWidth;
    // Caps the chroma index for odd widths. A 4:2:2 source 5 wide has 2 chroma samples per row, so
    // the third pair (k = 2) uses sample 1 again and does not run into the next row.
    const int64_t lastChroma = Chroma422 ? std::max<int64_t>(chromaPitch - 1, 0) : sourceWidth - 1;
    for (int r = 0; r < rows; ++r) {
        uint8_t* line = static_cast<uint8_t*>(destination) + int64_t(r) * destinationPitch;
        const int64_t luma = int64_t(r) * sourceWidth, chroma = int64_t(r) * chromaPitch;
        for (int k = 0; k < (Plain ? columns / 2 : (columns + 1) / 2); ++k) {
            // For 4:4:4 input the even pixel's position is used for both Cb and Cr; the chroma of
            // odd columns is dropped without averaging.
            const int64_t c = std::min<int64_t>(Chroma422 ? k : 2 * k, lastChroma);
            Put<C>(line, 2 * k, Sample<T>(y, luma + 2 * k), Sample<T>(cb, chroma + c), bits);
            if (2 * k + 1 < columns) Put<C>(line, 2 * k + 1, Sample<T>(y, luma + 2 * k + 1), Sample<T>(cr, chroma + c), bits);
        }
    }
    return bits.whole;
}

template <class T>
int PackPlain(const void* y, const void* cb, const void* cr, int sourceWidth, int sourceRows, void* destination,
              int destinationWidth, int destinationRows, int destinationPitch, const uint8_t*, int) {
    // The null data pointer keeps Put from embedding, so these slots share the signature of the
    // data packers but ignore the data arguments.
    PackYuv<T, true, Container::Bgra12, true>(y, cb, cr, sourceWidth, sourceRows, destination, destinationWidth,
                                              destinationRows, destinationPitch, nullptr, 0);
    return 0;
}

template <class T, Container C>
int PackRgb(const void* g, const void* b, const void* r, int sourceWidth, int sourceRows, void* destination,
            int destinationWidth, int destinationRows, int destinationPitch, int rowIndex, const uint8_t* data,
            int dataLength) {
    DataBits bits{data, dataLength};
    const int rows = std::min(sourceRows, destinationRows);
    const int columns = std::min(sourceWidth, destinationWidth);
    if (rows <= 0 || columns <= 0) return 0;
    // Read from the table on each call, so a vector variant installed later is picked up here as
    // well.
    const auto matrix = sizeof(T) == 1 ? Kernel(line::RgbToYuv444In8Out16) : Kernel(line::RgbToYuv444In16Out16);
    const auto* G = static_cast<const T*>(g);
    const auto* B = static_cast<const T*>(b);
    const auto* R = static_cast<const T*>(r);
    for (int row = 0; row < rows; ++row) {
        uint8_t* line = static_cast<uint8_t*>(destination) + int64_t(row) * destinationPitch;
        const int64_t o = int64_t(row) * sourceWidth;
        for (int k = 0; k < (columns + 1) / 2; ++k) {
            const int64_t p = o + 2 * k;
            const int n = 2 * k + 1 < columns ? 2 : 1;
            uint16_t Y[2] = {}, Cb[2] = {}, Cr[2] = {};
            // The matrix converts one pair at a time into two-word arrays. Cb and Cr are both
            // taken from the first pixel, the second pixel giving only its luma.
            matrix(G + p, B + p, R + p, n, Y, Cb, Cr, rowIndex);
            Put<C>(line, 2 * k, Y[0], Cb[0], bits);
            if (n == 2) Put<C>(line, 2 * k + 1, Y[1], Cr[0], bits);
        }
    }
    return bits.whole;
}

template <bool Wide>
void UnpackWord10Low(const uint32_t* source, int sourceWidth, int sourceRows, int sourcePitch, void* y, void* cb,
                     void* cr, int destinationWidth, int destinationRows) {
    if (destinationWidth <= 0 || destinationRows <= 0) return;
    using T = std::conditional_t<Wide, uint16_t, uint8_t>;
    // The neutral chroma level for the output depth; with luma 0 it makes the uncovered area
    // black.
    const int mid = Wide ? 2048 : 128;
    const int rows = std::max(0, std::min(sourceRows, destinationRows));
    const int n = std::max(0, std::min(sourceWidth, destinationWidth));
    const int cw = destinationWidth / 2;
    auto fill = [&](void* p, int value, int count) {
        if (count <= 0) return;
        if (Wide) FillWordsViaTable(p, value, count);
        else FillBytesViaTable(p, value, count);
    };
    for (int r = 0; r < destinationRows; ++r) {
        T* Y = static_cast<T*>(y) + int64_t(r) * destinationWidth;
        T* U = static_cast<T*>(cb) + int64_t(r) * cw;
        T* V = static_cast<T*>(cr) + int64_t(r) * cw;
        int done = 0;
        if (r < rows) {
            const auto* w = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(source) +
                                                              int64_t(r) * sourcePitch);
            for (int i = 0; i < n; ++i) {
                const uint32_t v = w[i];
                T luma, chroma;
                if (Wide) {
                    // Joins the high eight bits from 14 to 21 with the low nibble from bits 4 to
                    // 7, undoing Word10LowPixel: y = 0xABC is stored as 0xAB << 14 and 0xC << 4.
                    luma = T(((v >> 10) & 0xFF0) | ((v >> 4) & 0xF));
                    chroma = T(((v >> 20) & 0xFF0) | ((v >> 8) & 0xF));
                } else {
                    luma = T((v >> 14) & 0xFF);
                    chroma = T(v >> 24);
                }
                Y[i] = luma;
                // An odd width has no chroma sample for its last pixel: at width 5, cw is 2, and
                // pixel 4 would write the first sample of the next row.
                if (i / 2 >= cw) continue;
                if (i & 1)
                    V[i / 2] = chroma;
                else
                    U[i / 2] = chroma;
            }
            done = n;
        }
        fill(Y + done, 0, destinationWidth - done);
        // Even pixels fill Cb first, so after 5 unpacked pixels 3 Cb and 2 Cr samples are present,
        // hence the different rounding. A negative count is ignored by fill.
        fill(U + (done + 1) / 2, mid, cw - (done + 1) / 2);
        fill(V + done / 2, mid, cw - done / 2);
    }
}

using U8 = uint8_t;
using U16 = uint16_t;
using enum Container;

}  // namespace

uint32_t Bgra12Pixel(int y, int x) { return Nibbles(y, x) | High(y) << 8 | High(x) << 16 | 0xFFu << 24; }
uint32_t Rgba12Pixel(int y, int x) { return High(x) | High(y) << 8 | Nibbles(y, x) << 16 | 0xFFu << 24; }
uint32_t Word10LowPixel(int y, int x) {
    return High(x) << 24 | High(y) << 14 | uint32_t(x & 0xF) << 8 | uint32_t(y & 0xF) << 4;
}
// Each 10-bit field holds its payload byte in the upper eight bits, leaving bits 0, 1, 10, 11, 20
// and 21 zero, and the top two bits are set.
uint32_t Word10AlphaPixel(int y, int x) { return 3u << 30 | Nibbles(y, x) << 22 | High(y) << 12 | High(x) << 2; }

void DataBitsFromWords(const uint32_t* words, int count, uint8_t* destination) {
    if (count <= 0) return;
    for (int b = 0; b <= (count - 1) / 8; ++b) {
        int value = 0;
        for (int i = 0; i < 8; ++i) {
            const int w = 8 * b + i;
            // The mask leaves out the eight filler bits, which a captured line may return changed.
            // For count = 9 the second byte holds one real bit at the top and seven zeros.
            value = value << 1 | (w < count ? Parity(words[w] & kWord10PayloadMask) : 0);
        }
        destination[b] = uint8_t(value);
    }
}

void InstallEmbedPackKernels(KernelInstaller& k) {
    // The family has portable kernels only, so the calls for higher levels must leave its slots
    // alone.
    if (k.Level() != KernelLevel::Portable) return;
    using namespace line;
    k.Set(PackBgra12PlainYuv422In16, PackPlain<U16>);
    k.Set(PackBgra12PlainYuv422In8, PackPlain<U8>);
    k.Set(PackWord10LowRgbIn16, PackRgb<U16, Word10Low>);
    k.Set(PackWord10LowRgbIn8, PackRgb<U8, Word10Low>);
    k.Set(PackBgra12RgbIn16, PackRgb<U16, Bgra12>);
    k.Set(PackBgra12RgbIn8, PackRgb<U8, Bgra12>);
    k.Set(PackWord10LowYuv444In16, PackYuv<U16, false, Word10Low>);
    k.Set(PackWord10LowYuv444In8, PackYuv<U8, false, Word10Low>);
    k.Set(PackWord10LowYuv422In16, PackYuv<U16, true, Word10Low>);
    k.Set(PackWord10LowYuv422In8, PackYuv<U8, true, Word10Low>);
    k.Set(PackBgra12Yuv444In16, PackYuv<U16, false, Bgra12>);
    k.Set(PackBgra12Yuv444In8, PackYuv<U8, false, Bgra12>);
    k.Set(PackBgra12Yuv422In16, PackYuv<U16, true, Bgra12>);
    k.Set(PackBgra12Yuv422In8, PackYuv<U8, true, Bgra12>);
    k.Set(PackRgba12Yuv444In16, PackYuv<U16, false, Rgba12>);
    k.Set(PackRgba12Yuv444In8, PackYuv<U8, false, Rgba12>);
    k.Set(PackRgba12Yuv422In16, PackYuv<U16, true, Rgba12>);
    k.Set(PackRgba12Yuv422In8, PackYuv<U8, true, Rgba12>);
    k.Set(UnpackWord10LowYuv422Out16, UnpackWord10Low<true>);
    k.Set(UnpackWord10LowYuv422Out8, UnpackWord10Low<false>);
    k.Set(PackRgba12RgbIn16, PackRgb<U16, Rgba12>);
    k.Set(PackRgba12RgbIn8, PackRgb<U8, Rgba12>);
    k.Set(PackWord10AlphaRgbIn16, PackRgb<U16, Word10Alpha>);
    k.Set(PackWord10AlphaRgbIn8, PackRgb<U8, Word10Alpha>);
    k.Set(PackWord10AlphaYuv444In16, PackYuv<U16, false, Word10Alpha>);
    k.Set(PackWord10AlphaYuv444In8, PackYuv<U8, false, Word10Alpha>);
    k.Set(PackWord10AlphaYuv422In16, PackYuv<U16, true, Word10Alpha>);
    k.Set(metric::PackWord10AlphaYuv422In8, PackYuv<U8, true, Word10Alpha>);
}

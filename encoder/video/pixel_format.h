#pragma once
// The pixel-format catalogue: every layout code the system knows (a FOURCC,
// first character in the lowest byte), with its name, depth, sampling, model,
// kind and, for packed formats, the geometry of its pixel groups.
#include <cstdint>

#include "encoder/video/video_format.h"

using PixelFormat = uint32_t;

constexpr PixelFormat MakeFourcc(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
static_assert(MakeFourcc("V210") == 0x30313256u && MakeFourcc("PLAN") == 0x4E414C50u);

namespace fourcc {
inline constexpr PixelFormat YUY2 = MakeFourcc("YUY2");
inline constexpr PixelFormat UYVY = MakeFourcc("UYVY");
inline constexpr PixelFormat YVYU = MakeFourcc("YVYU");
inline constexpr PixelFormat V210 = MakeFourcc("V210");
inline constexpr PixelFormat P210 = MakeFourcc("P210");
inline constexpr PixelFormat P212 = MakeFourcc("P212");
inline constexpr PixelFormat UYV8 = MakeFourcc("UYV8");
inline constexpr PixelFormat VUYA = MakeFourcc("VUYA");
inline constexpr PixelFormat V410 = MakeFourcc("V410");
inline constexpr PixelFormat P410 = MakeFourcc("P410");
inline constexpr PixelFormat P412 = MakeFourcc("P412");
inline constexpr PixelFormat B565 = MakeFourcc("B565");
inline constexpr PixelFormat L565 = MakeFourcc("L565");
inline constexpr PixelFormat RGB8 = MakeFourcc("RGB8");
inline constexpr PixelFormat BGR8 = MakeFourcc("BGR8");
inline constexpr PixelFormat RGBA = MakeFourcc("RGBA");
inline constexpr PixelFormat BGRA = MakeFourcc("BGRA");
inline constexpr PixelFormat ARGB = MakeFourcc("ARGB");
inline constexpr PixelFormat R10B = MakeFourcc("R10B");
inline constexpr PixelFormat R10L = MakeFourcc("R10L");
inline constexpr PixelFormat R210 = MakeFourcc("R210");
inline constexpr PixelFormat PR10 = MakeFourcc("PR10");
inline constexpr PixelFormat AB30 = MakeFourcc("AB30");
inline constexpr PixelFormat AR30 = MakeFourcc("AR30");
inline constexpr PixelFormat R12B = MakeFourcc("R12B");
inline constexpr PixelFormat R12L = MakeFourcc("R12L");
inline constexpr PixelFormat B48R = MakeFourcc("B48R");
inline constexpr PixelFormat L48R = MakeFourcc("L48R");
inline constexpr PixelFormat B64A = MakeFourcc("B64A");
inline constexpr PixelFormat L64A = MakeFourcc("L64A");
inline constexpr PixelFormat A46L = MakeFourcc("A46L");
inline constexpr PixelFormat RF16 = MakeFourcc("RF16");
inline constexpr PixelFormat NV12 = MakeFourcc("NV12");
inline constexpr PixelFormat NV21 = MakeFourcc("NV21");
inline constexpr PixelFormat NV16 = MakeFourcc("NV16");
inline constexpr PixelFormat NV61 = MakeFourcc("NV61");
inline constexpr PixelFormat NV24 = MakeFourcc("NV24");
inline constexpr PixelFormat NV42 = MakeFourcc("NV42");
inline constexpr PixelFormat P216 = MakeFourcc("P216");
inline constexpr PixelFormat I420 = MakeFourcc("I420");
inline constexpr PixelFormat YV12 = MakeFourcc("YV12");
inline constexpr PixelFormat I422 = MakeFourcc("I422");
inline constexpr PixelFormat YV16 = MakeFourcc("YV16");
inline constexpr PixelFormat I444 = MakeFourcc("I444");
inline constexpr PixelFormat PLAN = MakeFourcc("PLAN");
inline constexpr PixelFormat RAW0 = MakeFourcc("RAW0");
inline constexpr PixelFormat MJPG = MakeFourcc("MJPG");
inline constexpr PixelFormat QTFR = MakeFourcc("QTFR");
inline constexpr PixelFormat DVFR = MakeFourcc("DVFR");
}  // namespace fourcc

// A packed format as groups of pixels that fill a whole number of bytes.
struct PackedLayout {
    uint32_t groupPixels;
    uint32_t groupBytes;
    uint32_t alignPixels;  // a line's pixels are rounded up to this before counting bytes
};

const char* PixelFormatName(PixelFormat code);  // "NULL" for 0, "UNKW" when unknown
int PixelFormatBits(PixelFormat code);          // 8 for anything not deeper
int PixelFormatSampling(PixelFormat code);      // 2 for anything not listed
bool PixelFormatIsRgb(PixelFormat code);
bool PixelFormatIsSemiPlanar(PixelFormat code);
bool PixelFormatIsPlanar(PixelFormat code);
bool PixelFormatHasVFirst(PixelFormat code);
const PackedLayout* PackedLayoutOf(PixelFormat code);
bool PixelFormatIsPacked(PixelFormat code);
// The code itself when it is in the catalogue, else 0.
PixelFormat PixelFormatValid(PixelFormat code);
// Exactly four characters, else 0; unknown codes give 0.
PixelFormat PixelFormatFromText(const char* text);

// Byte sizes are 64-bit so that no width from outside can wrap them.
// Bytes of one line (width rounded up to the alignment); 0 without a layout.
uint64_t PackedLineBytes(PixelFormat code, uint32_t width);
// Bytes of the whole groups that hold the pixels (a started group counts with
// roundUp); *outPixels gets their pixel count. 0 without a layout.
uint64_t PackedBytesForPixels(PixelFormat code, uint32_t pixels, bool roundUp, uint32_t* outPixels = nullptr);
// Line bytes times height, rounded up to the 4096-byte allocation granule.
uint64_t PackedFrameBytes(const VideoFormat& format, PixelFormat code);
// Line bytes without rounding to the group alignment except where the format
// needs it; 0 for codes without a rule.
uint64_t PackedLineBytesExact(PixelFormat code, uint32_t width);

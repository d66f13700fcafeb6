/*
 * Maps pixel format codes to printable names and to the byte length of one packed row. The two
 * lookups share no state: names come from a linear scan of a constant table, row lengths from a
 * switch. A code can therefore have a name and no row length, as NV12 does, and a new one may need
 * an entry in both.
 */
#include "plugins/openfx/pack_format.h"

#include <cstring>

namespace {

struct Named {
    uint32_t code;
    const char* name;
};

const Named kNames[] = {
    {PlugFourcc("R210"), "R210"}, {PlugFourcc("V210"), "V210"}, {PlugFourcc("V410"), "V410"},
    {PlugFourcc("AB30"), "AB30"}, {PlugFourcc("AR30"), "AR30"}, {PlugFourcc("RAW0"), "RAW"},
    {PlugFourcc("NV21"), "NV21"}, {PlugFourcc("NV61"), "NV61"}, {PlugFourcc("NV12"), "NV12"},
    {PlugFourcc("NV42"), "NV42"}, {PlugFourcc("YUY2"), "YUY2"}, {PlugFourcc("NV24"), "NV24"},
    {PlugFourcc("B565"), "B565"}, {PlugFourcc("L565"), "L565"}, {PlugFourcc("NV16"), "NV16"},
    {PlugFourcc("RGB8"), "RGB8"}, {PlugFourcc("BGR8"), "BGR8"}, {PlugFourcc("B64A"), "B64A"},
    {PlugFourcc("L64A"), "L64A"}, {PlugFourcc("RGBA"), "RGBA"}, {PlugFourcc("BGRA"), "BGRA"},
    {PlugFourcc("VUYA"), "VUYA"}, {PlugFourcc("R10B"), "R10B"}, {PlugFourcc("ARGB"), "ARGB"},
    {PlugFourcc("MJPG"), "JPEG"}, {PlugFourcc("R10L"), "R10L"}, {PlugFourcc("R12L"), "R12L"},
    {PlugFourcc("A46L"), "A46L"}, {PlugFourcc("BLAN"), "BLAN"}, {PlugFourcc("PLAN"), "PLAN"},
    {PlugFourcc("B48R"), "B48R"}, {PlugFourcc("L48R"), "L48R"}, {PlugFourcc("QTFR"), "QT"},
    {PlugFourcc("DVFR"), "DV"},   {PlugFourcc("YVYU"), "YVYU"}, {PlugFourcc("UYVY"), "UYVY"},
};

}  // namespace

const char* FourccName(uint32_t fourcc) {
    for (const Named& n : kNames)
        if (n.code == fourcc) return n.name;
    return "EMPTY";
}

uint32_t PackLineBytes(uint32_t fourcc, uint32_t width) {
    // Widened before the multiplication: at 8 bytes a pixel, width 0x20000001 would wrap to 8 in
    // 32 bits and pass for a tiny row.
    const uint64_t w = width;
    uint64_t bytes = 0;
    switch (fourcc) {
    case PlugFourcc("RGBA"): case PlugFourcc("BGRA"): case PlugFourcc("ARGB"): case PlugFourcc("VUYA"):
    case PlugFourcc("V410"): case PlugFourcc("AB30"): case PlugFourcc("AR30"): bytes = w * 4; break;
    case PlugFourcc("A46L"): case PlugFourcc("B64A"): case PlugFourcc("L64A"): bytes = w * 8; break;
    case PlugFourcc("B48R"): case PlugFourcc("L48R"): bytes = w * 6; break;
    case PlugFourcc("RGB8"): case PlugFourcc("BGR8"): bytes = w * 3; break;
    case PlugFourcc("UYVY"): case PlugFourcc("YUY2"): case PlugFourcc("YVYU"): case PlugFourcc("L565"):
    case PlugFourcc("B565"): bytes = w * 2; break;
    // Whole groups of 64 pixels in 256 bytes: width 1920 takes 30 groups, 7680 bytes; 1921 takes
    // 31, 7936 bytes.
    case PlugFourcc("R10B"): case PlugFourcc("R10L"): case PlugFourcc("R210"): bytes = (w + 63) / 64 * 256; break;
    // Multiplied first, because 36 / 8 alone would truncate to 4: width 1920 gives 69120 / 8 =
    // 8640.
    case PlugFourcc("R12L"): bytes = w * 36 / 8; break;
    // A started group of 48 pixels counts whole: 1921 takes 41 groups, 5248 bytes.
    case PlugFourcc("V210"): bytes = (w + 47) / 48 * 128; break;
    default: bytes = 0;
    }
    // Wider than any block: refused by the link's size check as 0 is.
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
}

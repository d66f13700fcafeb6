/*
 * Answers questions about pixel formats from one constant table and computes the byte sizes of
 * packed lines, pixel runs and frames. Most queries go through Find and choose their own fallback
 * when a code is not listed. The size functions reach the group geometry through PackedLayoutOf,
 * and PackedFrameBytes builds on PackedLineBytes. PackedLineBytesExact instead has its own switch
 * and reads neither table, so a new packed format has to be added there as well.
 */
#include "encoder/video/pixel_format.h"

#include <cstring>

namespace {

enum class PixelKind : uint8_t { Packed, SemiPlanar, Planar, Raw };

// Sampling is 0 when chroma is halved both ways (NV12), 1 when halved across only (NV16) and 2 at
// full resolution (NV24). The name is display text and may differ from the code: RAW0 shows as
// "RAW".
struct CatalogueEntry {
    PixelFormat code;
    const char* name;
    int bits;
    int sampling;
    bool rgb;
    PixelKind kind;
    int layout;  // index into kLayouts, -1 none
};

// Entries are found by position, so inserting one in the middle shifts every later index in
// kCatalogue. In each row alignPixels is a multiple of groupPixels, which lets PackedLineBytes
// divide an aligned width into groups without a remainder.
constexpr PackedLayout kLayouts[] = {
    {2, 4, 2},  // YUY2, UYVY, YVYU
    {6, 16, 48},  // V210
    {2, 5, 2},  // P210
    {2, 6, 2},  // P212
    {1, 3, 1},  // UYV8
    {1, 4, 1},  // VUYA
    {1, 4, 1},  // V410
    {4, 15, 4},  // P410
    {2, 9, 2},  // P412
    {1, 2, 1},  // B565, L565
    {1, 3, 1},  // RGB8, BGR8
    {1, 4, 1},  // RGBA, BGRA, ARGB
    {1, 4, 64},  // R10B, R10L, R210
    {4, 15, 4},  // PR10
    {1, 4, 1},  // AB30, AR30
    {2, 9, 2},  // R12B, R12L
    {1, 6, 1},  // B48R, L48R
    {1, 8, 1},  // B64A, L64A, A46L
};

// Codes must stay unique, since Find stops at the first match. A Packed entry needs a layout index
// and the other kinds use -1, because PixelFormatIsPacked looks at the index and not at the kind.
constexpr CatalogueEntry kCatalogue[] = {
    {MakeFourcc("YUY2"), "YUY2", 8, 1, false, PixelKind::Packed, 0},
    {MakeFourcc("UYVY"), "UYVY", 8, 1, false, PixelKind::Packed, 0},
    {MakeFourcc("YVYU"), "YVYU", 8, 1, false, PixelKind::Packed, 0},
    {MakeFourcc("V210"), "V210", 10, 1, false, PixelKind::Packed, 1},
    {MakeFourcc("P210"), "P210", 10, 1, false, PixelKind::Packed, 2},
    {MakeFourcc("P212"), "P212", 12, 1, false, PixelKind::Packed, 3},
    {MakeFourcc("UYV8"), "UYV8", 8, 2, false, PixelKind::Packed, 4},
    {MakeFourcc("VUYA"), "VUYA", 8, 2, false, PixelKind::Packed, 5},
    {MakeFourcc("V410"), "V410", 10, 2, false, PixelKind::Packed, 6},
    {MakeFourcc("P410"), "P410", 10, 2, false, PixelKind::Packed, 7},
    {MakeFourcc("P412"), "P412", 12, 2, false, PixelKind::Packed, 8},
    {MakeFourcc("B565"), "B565", 6, 2, true, PixelKind::Packed, 9},
    {MakeFourcc("L565"), "L565", 6, 2, true, PixelKind::Packed, 9},
    {MakeFourcc("RGB8"), "RGB8", 8, 2, true, PixelKind::Packed, 10},
    {MakeFourcc("BGR8"), "BGR8", 8, 2, true, PixelKind::Packed, 10},
    {MakeFourcc("RGBA"), "RGBA", 8, 2, true, PixelKind::Packed, 11},
    {MakeFourcc("BGRA"), "BGRA", 8, 2, true, PixelKind::Packed, 11},
    {MakeFourcc("ARGB"), "ARGB", 8, 2, true, PixelKind::Packed, 11},
    {MakeFourcc("R10B"), "R10B", 10, 2, true, PixelKind::Packed, 12},
    {MakeFourcc("R10L"), "R10L", 10, 2, true, PixelKind::Packed, 12},
    {MakeFourcc("R210"), "R210", 10, 2, true, PixelKind::Packed, 12},
    {MakeFourcc("PR10"), "PR10", 10, 2, true, PixelKind::Packed, 13},
    {MakeFourcc("AB30"), "AB30", 10, 2, true, PixelKind::Packed, 14},
    {MakeFourcc("AR30"), "AR30", 10, 2, true, PixelKind::Packed, 14},
    {MakeFourcc("R12B"), "PR12", 12, 2, true, PixelKind::Packed, 15},
    {MakeFourcc("R12L"), "R12L", 12, 2, true, PixelKind::Packed, 15},
    {MakeFourcc("B48R"), "B48R", 16, 2, true, PixelKind::Packed, 16},
    {MakeFourcc("L48R"), "L48R", 16, 2, true, PixelKind::Packed, 16},
    {MakeFourcc("B64A"), "B64A", 16, 2, true, PixelKind::Packed, 17},
    {MakeFourcc("L64A"), "L64A", 16, 2, true, PixelKind::Packed, 17},
    {MakeFourcc("A46L"), "A46L", 16, 2, true, PixelKind::Packed, 17},
    {MakeFourcc("RF16"), "RF16", 16, 2, true, PixelKind::Raw, -1},
    {MakeFourcc("NV12"), "NV12", 8, 0, false, PixelKind::SemiPlanar, -1},
    {MakeFourcc("NV21"), "NV21", 8, 0, false, PixelKind::SemiPlanar, -1},
    {MakeFourcc("NV16"), "NV16", 8, 1, false, PixelKind::SemiPlanar, -1},
    {MakeFourcc("NV61"), "NV61", 8, 1, false, PixelKind::SemiPlanar, -1},
    {MakeFourcc("NV24"), "NV24", 8, 2, false, PixelKind::SemiPlanar, -1},
    {MakeFourcc("NV42"), "NV42", 8, 2, false, PixelKind::SemiPlanar, -1},
    {MakeFourcc("P216"), "P216", 16, 1, false, PixelKind::SemiPlanar, -1},
    {MakeFourcc("I420"), "I420", 8, 0, false, PixelKind::Planar, -1},
    {MakeFourcc("YV12"), "YV12", 8, 0, false, PixelKind::Planar, -1},
    {MakeFourcc("I422"), "I422", 8, 1, false, PixelKind::Planar, -1},
    {MakeFourcc("YV16"), "YV16", 8, 1, false, PixelKind::Planar, -1},
    {MakeFourcc("I444"), "I444", 8, 2, false, PixelKind::Planar, -1},
    {MakeFourcc("PLAN"), "PLAN", 8, 2, false, PixelKind::Planar, -1},
    {MakeFourcc("RAW0"), "RAW", 8, 2, false, PixelKind::Raw, -1},
    {MakeFourcc("MJPG"), "JPEG", 8, 2, false, PixelKind::Raw, -1},
    {MakeFourcc("QTFR"), "QT", 8, 2, false, PixelKind::Raw, -1},
    {MakeFourcc("DVFR"), "DV", 8, 2, false, PixelKind::Raw, -1},
};

// The result points into the constant table, so it stays valid and is not to be freed.
const CatalogueEntry* Find(PixelFormat code) {
    if (code == 0) return nullptr;
    for (const CatalogueEntry& e : kCatalogue)
        if (e.code == code) return &e;
    return nullptr;
}

constexpr uint64_t kGranule = 4096;

}  // namespace

const char* PixelFormatName(PixelFormat code) {
    if (code == 0) return "NULL";
    const CatalogueEntry* e = Find(code);
    return e ? e->name : "UNKW";
}

int PixelFormatBits(PixelFormat code) {
    const CatalogueEntry* e = Find(code);
    return e ? e->bits : 8;
}

int PixelFormatSampling(PixelFormat code) {
    const CatalogueEntry* e = Find(code);
    return e ? e->sampling : 2;
}

bool PixelFormatIsRgb(PixelFormat code) {
    const CatalogueEntry* e = Find(code);
    // An unknown code also gives false, so false alone does not prove a YCbCr format.
    return e && e->rgb;
}

bool PixelFormatIsSemiPlanar(PixelFormat code) {
    const CatalogueEntry* e = Find(code);
    return e && e->kind == PixelKind::SemiPlanar;
}

bool PixelFormatIsPlanar(PixelFormat code) {
    const CatalogueEntry* e = Find(code);
    return e && e->kind == PixelKind::Planar;
}

// Concerns the order of separate planes only. NV21 and NV42, which put V first within interleaved
// pairs, give false.
bool PixelFormatHasVFirst(PixelFormat code) { return code == fourcc::YV12 || code == fourcc::YV16; }

const PackedLayout* PackedLayoutOf(PixelFormat code) {
    const CatalogueEntry* e = Find(code);
    return e && e->layout >= 0 ? &kLayouts[e->layout] : nullptr;
}

bool PixelFormatIsPacked(PixelFormat code) { return PackedLayoutOf(code) != nullptr; }

PixelFormat PixelFormatValid(PixelFormat code) { return Find(code) ? code : 0; }

PixelFormat PixelFormatFromText(const char* text) {
    if (!text || std::strlen(text) != 4) return 0;
    // Run-time counterpart of MakeFourcc, which takes only four-character literals. Going through
    // uint8_t stops a character above 127 from sign-extending over the higher bytes. Case matters,
    // as the match is exact.
    const PixelFormat code = static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
                             static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
                             static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
                             static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
    return PixelFormatValid(code);
}

uint64_t PackedLineBytes(PixelFormat code, uint32_t width) {
    const PackedLayout* l = PackedLayoutOf(code);
    if (!l) return 0;
    // Widening to 64 bits before the addition keeps widths near the 32-bit limit from wrapping.
    // V210 at width 1280 aligns to 27 * 48 = 1296 pixels, which is 216 groups of 16 bytes, or 3456
    // bytes.
    const uint64_t aligned = (static_cast<uint64_t>(width) + l->alignPixels - 1) / l->alignPixels * l->alignPixels;
    return aligned / l->groupPixels * l->groupBytes;
}

uint64_t PackedBytesForPixels(PixelFormat code, uint32_t pixels, bool roundUp, uint32_t* outPixels) {
    const PackedLayout* l = PackedLayoutOf(code);
    if (!l) {
        if (outPixels) *outPixels = 0;
        return 0;
    }
    uint64_t n = pixels;
    // Rounds to the pixel group, not to the line alignment. For 10 pixels of V210, rounding up
    // gives 2 groups, 32 bytes and 12 pixels; without it the result is 1 group, 16 bytes and 6
    // pixels.
    if (roundUp) n = (n + l->groupPixels - 1) / l->groupPixels * l->groupPixels;
    const uint64_t groups = n / l->groupPixels;
    // Only the reported pixel count is limited to 32 bits. 4294967295 pixels of V210 round up to
    // 4294967298, so 4294967292 is reported while the returned bytes still cover the extra group.
    if (outPixels) {
        // Rounding up the largest counts passes 32 bits: keep the whole groups below.
        const uint64_t whole = groups * l->groupPixels;
        *outPixels = static_cast<uint32_t>(whole > UINT32_MAX ? UINT32_MAX / l->groupPixels * l->groupPixels : whole);
    }
    return groups * l->groupBytes;
}

uint64_t PackedFrameBytes(const VideoFormat& format, PixelFormat code) {
    const uint64_t line = PackedLineBytes(code, format.width);
    if (line == 0) return 0;
    // YUY2 at 1920x1080 takes 3840 * 1080 = 4147200 bytes, or 1012.5 granules, so 1013 granules
    // and 4149248 bytes are returned.
    return (line * format.height + kGranule - 1) / kGranule * kGranule;
}

// Differs from PackedLineBytes where a line may end inside a group: YUY2 at width 3 gives 6 bytes
// here and 8 there. RF16 has no layout entry, so this is the function that can size it.
uint64_t PackedLineBytesExact(PixelFormat code, uint32_t width) {
    const uint64_t w = width;
    // Counts the groups needed to hold the width, including a partly filled last one: P210 at
    // width 3 starts 2 groups, hence 10 bytes.
    auto started = [w](uint64_t group) { return (w + group - 1) / group; };
    switch (code) {
    case fourcc::B64A: case fourcc::L64A: case fourcc::A46L: case fourcc::RF16: return 8 * w;
    case fourcc::RGBA: case fourcc::BGRA: case fourcc::ARGB: case fourcc::VUYA: case fourcc::V410:
    case fourcc::AR30: case fourcc::AB30: return 4 * w;
    // 64 pixels of 4 bytes make 256, matching the 64-pixel alignment in kLayouts. V210 below
    // likewise uses its full 48-pixel alignment, 8 groups of 16 bytes.
    case fourcc::R10B: case fourcc::R10L: case fourcc::R210: return 256 * started(64);
    case fourcc::R12B: case fourcc::P412: return 9 * started(2);
    case fourcc::R12L: return 36 * w / 8;
    case fourcc::B48R: case fourcc::L48R: return 6 * w;
    case fourcc::YUY2: case fourcc::UYVY: case fourcc::YVYU: case fourcc::B565: case fourcc::L565: return 2 * w;
    case fourcc::UYV8: case fourcc::RGB8: case fourcc::BGR8: return 3 * w;
    case fourcc::P212: return 6 * started(2);
    case fourcc::P210: return 5 * started(2);
    case fourcc::V210: return 128 * started(48);
    case fourcc::P410: case fourcc::PR10: return 15 * started(4);
    default: return 0;
    }
}

// Selectors of the conversion table: which slot serves a pixel format at a
// planar depth and sampling. Each returns the kernel now in the slot (the
// even slot for planar bits of 8 or less, the odd one above), or null for a
// conversion that has no kernel.
#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/pixel_format.h"

namespace {

constexpr PixelFormat Code(const char (&t)[5]) { return MakeFourcc(t); }

struct FormatSlot {
    PixelFormat format;
    int slot;
};

constexpr FormatSlot kPack422[] = {
    {Code("UYVY"), 26}, {Code("YUY2"), 32}, {Code("V210"), 36}, {Code("P210"), 40},
    {Code("P212"), 44},
};
constexpr FormatSlot kPack444[] = {
    {Code("UYVY"), 28},  {Code("UYV8"), 48},  {Code("P410"), 54},  {Code("P412"), 60},
    {Code("BGR8"), 66},  {Code("RGB8"), 70},  {Code("ARGB"), 74},  {Code("BGRA"), 78},
    {Code("RGBA"), 82},  {Code("R10L"), 86},  {Code("R10B"), 90},  {Code("R210"), 94},
    {Code("AR30"), 98},  {Code("AB30"), 102}, {Code("PR10"), 106}, {Code("R12L"), 110},
    {Code("R12B"), 114}, {Code("L64A"), 120}, {Code("A46L"), 124}, {Code("L48R"), 130},
};
constexpr FormatSlot kUnpack444[] = {
    {Code("UYV8"), 50},  {Code("P410"), 56},  {Code("P412"), 62},  {Code("BGR8"), 68},
    {Code("RGB8"), 72},  {Code("ARGB"), 76},  {Code("BGRA"), 80},  {Code("RGBA"), 84},
    {Code("R10L"), 88},  {Code("R10B"), 92},  {Code("R210"), 96},  {Code("AR30"), 100},
    {Code("AB30"), 104}, {Code("PR10"), 108}, {Code("R12L"), 112}, {Code("R12B"), 116},
    {Code("L64A"), 118}, {Code("A46L"), 122}, {Code("L48R"), 128}, {Code("B48R"), 132},
    {Code("RF16"), 134},
};
constexpr FormatSlot kUnpackOther[] = {
    {Code("UYVY"), 30}, {Code("YUY2"), 34}, {Code("V210"), 38}, {Code("P210"), 42},
    {Code("P212"), 46}, {Code("UYV8"), 52}, {Code("P410"), 58}, {Code("P412"), 64},
};

template <size_t N> int Find(const FormatSlot (&list)[N], PixelFormat format) {
    for (const FormatSlot& e : list)
        if (e.format == format) return e.slot;
    return -1;
}

// The kernel of the pair starting at an even slot, as type Fn.
template <class Fn> Fn PairAt(int evenSlot, int planarBits) {
    if (evenSlot < 0) return nullptr;
    const int slot = evenSlot + (planarBits > 8 ? 1 : 0);
    return reinterpret_cast<Fn>(g_pixelKernels.At(KernelTableId::Convert, slot));
}

bool Is(PixelFormat format, const char (&t)[5]) { return format == Code(t); }

}  // namespace

PackLineFn PackLineKernel(PixelFormat format, int planarBits, int sampling) {
    int slot = -1;
    if (sampling == 1) slot = Find(kPack422, format);
    else if (sampling == 2) slot = Find(kPack444, format);
    return PairAt<PackLineFn>(slot, planarBits);
}

UnpackLineFn UnpackLineKernel(PixelFormat format, int planarBits, int sampling) {
    const int slot = sampling == 2 ? Find(kUnpack444, format) : Find(kUnpackOther, format);
    return PairAt<UnpackLineFn>(slot, planarBits);
}

ChromaSplitFn SemiPlanarUnpackKernel(PixelFormat format, int planarBits, int sampling) {
    int slot = -1;
    if (Is(format, "NV12") || Is(format, "NV16")) slot = 2;
    else if (Is(format, "NV21") || Is(format, "NV61")) slot = 4;
    else if (Is(format, "P216")) slot = 6;
    else if (Is(format, "NV24")) slot = sampling > 1 ? 2 : 10;
    else if (Is(format, "NV42")) slot = sampling > 1 ? 4 : 12;
    return PairAt<ChromaSplitFn>(slot, planarBits);
}

ChromaJoinFn SemiPlanarPackKernel(PixelFormat format, int planarBits, int sampling) {
    int slot = -1;
    if (Is(format, "NV12") || Is(format, "NV16")) slot = 14;
    else if (Is(format, "NV21") || Is(format, "NV61")) slot = 16;
    else if (Is(format, "P216")) slot = 18;
    else if (Is(format, "NV24")) slot = sampling > 1 ? 14 : 22;
    else if (Is(format, "NV42")) slot = sampling > 1 ? 16 : 24;
    return PairAt<ChromaJoinFn>(slot, planarBits);
}

SemiToPlanarFn SemiPlanarToPlanarKernel(PixelFormat format, int planarBits, int sampling) {
    int slot = -1;
    if (sampling == 2) {
        if (Is(format, "NV24")) slot = 156;
        else if (Is(format, "NV42")) slot = 158;
    } else if (Is(format, "P216")) {
        slot = 150;
    } else if (Is(format, "NV12") || Is(format, "NV16")) {
        slot = 152;
    } else if (Is(format, "NV21") || Is(format, "NV61")) {
        slot = 154;
    } else if (Is(format, "NV24")) {
        slot = 160;
    } else if (Is(format, "NV42")) {
        slot = 162;
    }
    return PairAt<SemiToPlanarFn>(slot, planarBits);
}

PlanarToSemiFn PlanarToSemiPlanarKernel(PixelFormat format, int planarBits, int sampling) {
    int slot = -1;
    if (sampling == 2) {
        if (Is(format, "NV24")) slot = 170;
        else if (Is(format, "NV42")) slot = 172;
    } else if (Is(format, "P216")) {
        slot = 164;
    } else if (Is(format, "NV12") || Is(format, "NV16")) {
        slot = 166;
    } else if (Is(format, "NV21") || Is(format, "NV61")) {
        slot = 168;
    }
    return PairAt<PlanarToSemiFn>(slot, planarBits);
}

LineToPlaneFn LineToPlaneKernel(PixelFormat format, int planarBits) {
    const bool wideFormat = PixelFormatBits(format) > 8;
    const bool widePlanes = planarBits > 8;
    if (!wideFormat) return widePlanes ? Kernel(convert::LineToPlane12From8) : Kernel(convert::LineToPlane8From8);
    return widePlanes ? Kernel(convert::LineToPlane12From16) : Kernel(convert::LineToPlane8From16);
}

// Hands out the line-table kernels themselves, not the conversion-table slots
// that forward to them.
LineCopyFn PlaneToLineKernel(PixelFormat format, int planarBits) {
    const bool wideFormat = PixelFormatBits(format) > 8;
    const bool widePlanes = planarBits > 8;
    if (!wideFormat) return widePlanes ? Kernel(line::Words12To8) : Kernel(line::CopyBytes);
    return widePlanes ? Kernel(line::Words12To16) : Kernel(line::BytesToWords);
}

// Selectors of the conversion table: which slot serves a pixel format at a
// planar depth and sampling. Each returns the kernel now in the slot (the
// even slot for planar bits of 8 or less, the odd one above), or null for a
// conversion that has no kernel.
#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/pixel_format.h"

namespace {

constexpr PixelFormat Code(const char (&t)[5]) { return MakeFourcc(t); }

// One format's pair of the selector's kernel type (the constructor takes no
// other type).
template <class Fn>
struct FormatPair {
    PixelFormat format;
    // The even slot number is part of the KernelPair type: the constructor deduces it from the
    // argument's type and ignores its value, so no slot number is typed into the tables.
    int even;
    template <int Even>
    constexpr FormatPair(PixelFormat f, KernelPair<Fn, Even>) : format(f), even(Even) {}
};

// Rows for planar sampling 1. UYVY is listed both here and in kPack444 with different kernels, so
// the sampling has to pick the list before the format is looked up.
constexpr FormatPair<PackLineFn> kPack422[] = {
    {Code("UYVY"), convert::PackUYVY}, {Code("YUY2"), convert::PackYUY2}, {Code("V210"), convert::PackV210},
    {Code("P210"), convert::PackP210}, {Code("P212"), convert::PackP212},
};
constexpr FormatPair<PackLineFn> kPack444[] = {
    {Code("UYVY"), convert::PackUYVYFrom444}, {Code("UYV8"), convert::PackUYV8}, {Code("P410"), convert::PackP410},
    {Code("P412"), convert::PackP412}, {Code("BGR8"), convert::PackBGR8}, {Code("RGB8"), convert::PackRGB8},
    {Code("ARGB"), convert::PackARGB}, {Code("BGRA"), convert::PackBGRA}, {Code("RGBA"), convert::PackRGBA},
    {Code("R10L"), convert::PackR10L}, {Code("R10B"), convert::PackR10B}, {Code("R210"), convert::PackR210},
    {Code("AR30"), convert::PackAR30}, {Code("AB30"), convert::PackAB30}, {Code("PR10"), convert::PackPR10},
    {Code("R12L"), convert::PackR12L}, {Code("R12B"), convert::PackR12B}, {Code("L64A"), convert::PackL64A},
    {Code("A46L"), convert::PackA46L}, {Code("L48R"), convert::PackL48R},
};
// UYVY, YUY2, V210, P210 and P212 have no row here, so unpacking them at sampling 2 yields null.
// B48R and RF16 have rows here but in neither pack list.
constexpr FormatPair<UnpackLineFn> kUnpack444[] = {
    {Code("UYV8"), convert::UnpackUYV8}, {Code("P410"), convert::UnpackP410}, {Code("P412"), convert::UnpackP412},
    {Code("BGR8"), convert::UnpackBGR8}, {Code("RGB8"), convert::UnpackRGB8}, {Code("ARGB"), convert::UnpackARGB},
    {Code("BGRA"), convert::UnpackBGRA}, {Code("RGBA"), convert::UnpackRGBA}, {Code("R10L"), convert::UnpackR10L},
    {Code("R10B"), convert::UnpackR10B}, {Code("R210"), convert::UnpackR210}, {Code("AR30"), convert::UnpackAR30},
    {Code("AB30"), convert::UnpackAB30}, {Code("PR10"), convert::UnpackPR10}, {Code("R12L"), convert::UnpackR12L},
    {Code("R12B"), convert::UnpackR12B}, {Code("L64A"), convert::UnpackL64A}, {Code("A46L"), convert::UnpackA46L},
    {Code("L48R"), convert::UnpackL48R}, {Code("B48R"), convert::UnpackB48R}, {Code("RF16"), convert::UnpackRF16},
};
constexpr FormatPair<UnpackLineFn> kUnpackOther[] = {
    {Code("UYVY"), convert::UnpackUYVY}, {Code("YUY2"), convert::UnpackYUY2}, {Code("V210"), convert::UnpackV210},
    {Code("P210"), convert::UnpackP210}, {Code("P212"), convert::UnpackP212}, {Code("UYV8"), convert::UnpackUYV8To422},
    {Code("P410"), convert::UnpackP410To422}, {Code("P412"), convert::UnpackP412To422},
};

template <class Fn, size_t N> Fn Find(const FormatPair<Fn> (&list)[N], PixelFormat format, int planarBits) {
    for (const FormatPair<Fn>& e : list)
        if (e.format == format) {
            // With an even slot of 40, say, 8 planar bits give slot 40 and 10 bits give slot 41.
            const int slot = e.even + (planarBits > 8 ? 1 : 0);
            // The cast relies on FormatPair<Fn> taking only pairs declared with the same Fn. The
            // slot is read on each call, so a pointer kept by a caller does not follow a later
            // change to the slot.
            return reinterpret_cast<Fn>(g_pixelKernels.At(KernelTableId::Convert, slot));
        }
    return nullptr;
}

bool Is(PixelFormat format, const char (&t)[5]) { return format == Code(t); }

}  // namespace

// Only sampling 1 and 2 have pack lists; other values, such as 0, get null whatever the format.
PackLineFn PackLineKernel(PixelFormat format, int planarBits, int sampling) {
    if (sampling == 1) return Find(kPack422, format, planarBits);
    if (sampling == 2) return Find(kPack444, format, planarBits);
    return nullptr;
}

// Unlike in PackLineKernel, sampling values other than 2 share one list, so 0 and 1 get the same
// kernel.
UnpackLineFn UnpackLineKernel(PixelFormat format, int planarBits, int sampling) {
    return sampling == 2 ? Find(kUnpack444, format, planarBits) : Find(kUnpackOther, format, planarBits);
}

ChromaSplitFn SemiPlanarUnpackKernel(PixelFormat format, int planarBits, int sampling) {
    using namespace convert;
    // NV12 and NV16 interleave chroma in the same order and differ only in how many chroma rows
    // they have, so one pair serves both and sampling is not consulted.
    if (Is(format, "NV12") || Is(format, "NV16")) return PairKernel(SplitChromaUV, planarBits);
    if (Is(format, "NV21") || Is(format, "NV61")) return PairKernel(SplitChromaVU, planarBits);
    if (Is(format, "P216")) return PairKernel(SplitChromaP216, planarBits);
    // NV24 carries chroma at full width, so planes with sampling above 1 take the plain split and
    // the others the To422 variant.
    if (Is(format, "NV24"))
        return sampling > 1 ? PairKernel(SplitChromaUV, planarBits) : PairKernel(SplitChromaUVTo422, planarBits);
    if (Is(format, "NV42"))
        return sampling > 1 ? PairKernel(SplitChromaVU, planarBits) : PairKernel(SplitChromaVUTo422, planarBits);
    return nullptr;
}

ChromaJoinFn SemiPlanarPackKernel(PixelFormat format, int planarBits, int sampling) {
    using namespace convert;
    if (Is(format, "NV12") || Is(format, "NV16")) return PairKernel(JoinChromaUV, planarBits);
    if (Is(format, "NV21") || Is(format, "NV61")) return PairKernel(JoinChromaVU, planarBits);
    if (Is(format, "P216")) return PairKernel(JoinChromaP216, planarBits);
    if (Is(format, "NV24"))
        return sampling > 1 ? PairKernel(JoinChromaUV, planarBits) : PairKernel(JoinChromaUVFrom422, planarBits);
    if (Is(format, "NV42"))
        return sampling > 1 ? PairKernel(JoinChromaVU, planarBits) : PairKernel(JoinChromaVUFrom422, planarBits);
    return nullptr;
}

SemiToPlanarFn SemiPlanarToPlanarKernel(PixelFormat format, int planarBits, int sampling) {
    using namespace convert;
    // The return inside this block keeps formats such as NV12 and P216 from reaching the tests
    // below, so at sampling 2 only NV24 and NV42 have a kernel.
    if (sampling == 2) {
        if (Is(format, "NV24")) return PairKernel(SemiPlanarToPlanarUV444, planarBits);
        if (Is(format, "NV42")) return PairKernel(SemiPlanarToPlanarVU444, planarBits);
        return nullptr;
    }
    if (Is(format, "P216")) return PairKernel(SemiPlanarToPlanarP216, planarBits);
    if (Is(format, "NV12") || Is(format, "NV16")) return PairKernel(SemiPlanarToPlanarUV, planarBits);
    if (Is(format, "NV21") || Is(format, "NV61")) return PairKernel(SemiPlanarToPlanarVU, planarBits);
    if (Is(format, "NV24")) return PairKernel(SemiPlanarToPlanarUV444To422, planarBits);
    if (Is(format, "NV42")) return PairKernel(SemiPlanarToPlanarVU444To422, planarBits);
    return nullptr;
}

PlanarToSemiFn PlanarToSemiPlanarKernel(PixelFormat format, int planarBits, int sampling) {
    using namespace convert;
    // NV24 and NV42 are tested only in this block, so at other samplings they yield null here,
    // though SemiPlanarPackKernel does have From422 pairs for that case.
    if (sampling == 2) {
        if (Is(format, "NV24")) return PairKernel(PlanarToSemiPlanarUV444, planarBits);
        if (Is(format, "NV42")) return PairKernel(PlanarToSemiPlanarVU444, planarBits);
        return nullptr;
    }
    if (Is(format, "P216")) return PairKernel(PlanarToSemiPlanarP216, planarBits);
    if (Is(format, "NV12") || Is(format, "NV16")) return PairKernel(PlanarToSemiPlanarUV, planarBits);
    if (Is(format, "NV21") || Is(format, "NV61")) return PairKernel(PlanarToSemiPlanarVU, planarBits);
    return nullptr;
}

LineToPlaneFn LineToPlaneKernel(PixelFormat format, int planarBits) {
    const bool wideFormat = PixelFormatBits(format) > 8;
    const bool widePlanes = planarBits > 8;
    // Only the two depths choose the kernel, and no format is turned away here. A 10-bit format
    // with 8-bit planes takes LineToPlane8From16: the first number follows the planes, the second
    // the line.
    if (!wideFormat) return widePlanes ? Kernel(convert::LineToPlane12From8) : Kernel(convert::LineToPlane8From8);
    return widePlanes ? Kernel(convert::LineToPlane12From16) : Kernel(convert::LineToPlane8From16);
}

// Hands out the line-table kernels themselves, not the conversion-table slots
// that forward to them.
LineCopyFn PlaneToLineKernel(PixelFormat format, int planarBits) {
    const bool wideFormat = PixelFormatBits(format) > 8;
    const bool widePlanes = planarBits > 8;
    // In these names the planes' side comes first: 10-bit planes into an 8-bit format take
    // Words12To8, and 8-bit planes into a 10-bit format take BytesToWords.
    if (!wideFormat) return widePlanes ? Kernel(line::Words12To8) : Kernel(line::CopyBytes);
    return widePlanes ? Kernel(line::Words12To16) : Kernel(line::BytesToWords);
}

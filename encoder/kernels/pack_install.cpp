// Slots of the packing family in the conversion table: packers and unpackers,
// chroma split and join, semi-planar lines and depth copies (0 to 173).
#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_families.h"
#include "encoder/kernels/vector_kernels.h"

namespace {

// Fills the packing slots of the conversion table for one instruction-set level per call.
// InstallPackingKernels asks the installer for its level; the portable level comes here and sets
// every slot that the other cases touch and many that they do not. The Sse2, Sse41 and Avx2 cases
// name only the slots they have a vector kernel for, so a slot such as PackBGR8 depends on its
// portable entry. Most slots are pairs, with one kernel for uint8_t planes and one for uint16_t
// planes.
void InstallPortable(KernelInstaller& k) {
    using namespace convert;
    // The slot names come from convert, while the portable kernels carry the suffix _c, so a slot
    // and its kernel never share a name.
    k.SetPair(PackR12BFrom422, PackR12BFrom422_c, PackR12BFrom42216_c);
    k.SetPair(SplitChromaUV, SplitChromaUV_c, SplitChromaUV16_c);
    k.SetPair(SplitChromaVU, SplitChromaVU_c, SplitChromaVU16_c);
    // The wide kernel's name is the slot name followed by 16, which can look like another format:
    // SplitChromaP21616_c belongs to P216, just as PackV21016_c belongs to V210.
    k.SetPair(SplitChromaP216, SplitChromaP216_c, SplitChromaP21616_c);
    k.SetPair(SplitChromaP216VU, SplitChromaP216VU_c, SplitChromaP216VU16_c);
    k.SetPair(SplitChromaUVTo422, SplitChromaUVTo422_c, SplitChromaUVTo42216_c);
    k.SetPair(SplitChromaVUTo422, SplitChromaVUTo422_c, SplitChromaVUTo42216_c);
    k.SetPair(JoinChromaUV, JoinChromaUV_c, JoinChromaUV16_c);
    k.SetPair(JoinChromaVU, JoinChromaVU_c, JoinChromaVU16_c);
    k.SetPair(JoinChromaP216, JoinChromaP216_c, JoinChromaP21616_c);
    k.SetPair(JoinChromaP216VU, JoinChromaP216VU_c, JoinChromaP216VU16_c);
    k.SetPair(JoinChromaUVFrom422, JoinChromaUVFrom422_c, JoinChromaUVFrom42216_c);
    k.SetPair(JoinChromaVUFrom422, JoinChromaVUFrom422_c, JoinChromaVUFrom42216_c);
    k.SetPair(PackUYVY, PackUYVY_c, PackUYVY16_c);
    // Writes the same UYVY bytes as the slot above but expects full-width chroma planes, of which
    // it reads every second sample. Using the wrong one of the two misplaces chroma without any
    // error.
    k.SetPair(PackUYVYFrom444, PackUYVYFrom444_c, PackUYVYFrom44416_c);
    k.SetPair(UnpackUYVY, UnpackUYVY_c, UnpackUYVY16_c);
    k.SetPair(PackYUY2, PackYUY2_c, PackYUY216_c);
    k.SetPair(UnpackYUY2, UnpackYUY2_c, UnpackYUY216_c);
    k.SetPair(PackV210, PackV210_c, PackV21016_c);
    k.SetPair(UnpackV210, UnpackV210_c, UnpackV21016_c);
    k.SetPair(PackP210, PackP210_c, PackP21016_c);
    k.SetPair(UnpackP210, UnpackP210_c, UnpackP21016_c);
    k.SetPair(PackP212, PackP212_c, PackP21216_c);
    k.SetPair(UnpackP212, UnpackP212_c, UnpackP21216_c);
    // UYV8 and BGR8 share byte positions: one packer and one unpacker each.
    k.SetPair(PackUYV8, PackBGR8_c, PackBGR816_c);
    // Planes 0, 1 and 2 are Y, Cb, Cr here and G, B, R for BGR8, at the same byte positions. The
    // slots remain separate, so a faster kernel installed for BGR8 alone would not reach UYV8.
    k.SetPair(UnpackUYV8, UnpackBGR8_c, UnpackBGR816_c);
    // Cannot share the BGR8 unpacker, because it writes half-width chroma planes.
    k.SetPair(UnpackUYV8To422, UnpackUYV8To422_c, UnpackUYV8To42216_c);
    k.SetPair(PackP410, PackP410_c, PackP41016_c);
    k.SetPair(UnpackP410, UnpackP410_c, UnpackP41016_c);
    k.SetPair(UnpackP410To422, UnpackP410To422_c, UnpackP410To42216_c);
    k.SetPair(PackP412, PackP412_c, PackP41216_c);
    k.SetPair(UnpackP412, UnpackP412_c, UnpackP41216_c);
    k.SetPair(UnpackP412To422, UnpackP412To422_c, UnpackP412To42216_c);
    k.SetPair(PackBGR8, PackBGR8_c, PackBGR816_c);
    k.SetPair(UnpackBGR8, UnpackBGR8_c, UnpackBGR816_c);
    k.SetPair(PackRGB8, PackRGB8_c, PackRGB816_c);
    k.SetPair(UnpackRGB8, UnpackRGB8_c, UnpackRGB816_c);
    // The packers all take void pointers and have the same signature, so the compiler does not
    // notice a kernel of another layout or the two depths in the wrong order. Check both arguments
    // against the slot name when adding a line.
    k.SetPair(PackARGB, PackARGB_c, PackARGB16_c);
    k.SetPair(UnpackARGB, UnpackARGB_c, UnpackARGB16_c);
    k.SetPair(PackBGRA, PackBGRA_c, PackBGRA16_c);
    k.SetPair(UnpackBGRA, UnpackBGRA_c, UnpackBGRA16_c);
    k.SetPair(PackRGBA, PackRGBA_c, PackRGBA16_c);
    // Three-plane unpacker that ignores the packed alpha; UnpackRGBAPlanes further down returns it
    // in a fourth plane.
    k.SetPair(UnpackRGBA, UnpackRGBA_c, UnpackRGBA16_c);
    k.SetPair(PackR10L, PackR10L_c, PackR10L16_c);
    k.SetPair(UnpackR10L, UnpackR10L_c, UnpackR10L16_c);
    k.SetPair(PackR10B, PackR10B_c, PackR10B16_c);
    k.SetPair(UnpackR10B, UnpackR10B_c, UnpackR10B16_c);
    k.SetPair(PackR210, PackR210_c, PackR21016_c);
    k.SetPair(UnpackR210, UnpackR210_c, UnpackR21016_c);
    k.SetPair(PackAR30, PackAR30_c, PackAR3016_c);
    k.SetPair(UnpackAR30, UnpackAR30_c, UnpackAR3016_c);
    k.SetPair(PackAB30, PackAB30_c, PackAB3016_c);
    k.SetPair(UnpackAB30, UnpackAB30_c, UnpackAB3016_c);
    k.SetPair(PackPR10, PackPR10_c, PackPR1016_c);
    k.SetPair(UnpackPR10, UnpackPR10_c, UnpackPR1016_c);
    k.SetPair(PackR12L, PackR12L_c, PackR12L16_c);
    k.SetPair(UnpackR12L, UnpackR12L_c, UnpackR12L16_c);
    k.SetPair(PackR12B, PackR12B_c, PackR12B16_c);
    k.SetPair(UnpackR12B, UnpackR12B_c, UnpackR12B16_c);
    k.SetPair(UnpackL64A, UnpackL64A_c, UnpackL64A16_c);
    k.SetPair(PackL64A, PackL64A_c, PackL64A16_c);
    k.SetPair(UnpackA46L, UnpackA46L_c, UnpackA46L16_c);
    k.SetPair(PackA46L, PackA46L_c, PackA46L16_c);
    // Unpack only: there is no slot for packing B64A in this list, and the same holds for B48R
    // below. Both read big-endian words.
    k.SetPair(UnpackB64A, UnpackB64A_c, UnpackB64A16_c);
    k.SetPair(UnpackL48R, UnpackL48R_c, UnpackL48R16_c);
    k.SetPair(PackL48R, PackL48R_c, PackL48R16_c);
    k.SetPair(UnpackB48R, UnpackB48R_c, UnpackB48R16_c);
    // Both kernels scale by the full range of their planes, 255 or 4095, so a half of 1.0 maps to
    // the largest sample at either depth.
    k.SetPair(UnpackRF16, UnpackRF16_c, UnpackRF1616_c);
    k.SetPair(PackRF16, PackRF16_c, PackRF1616_c);
    // These kernels take four planes and so have a different signature from PackRGBA and
    // UnpackRGBA. They need slots of their own although the byte order is the same.
    k.SetPair(PackRGBAPlanes, PackRGBAPlanes_c, PackRGBAPlanes16_c);
    k.SetPair(UnpackRGBAPlanes, UnpackRGBAPlanes_c, UnpackRGBAPlanes16_c);
    // The next eight slots take a single kernel each. Their names already state the depth on both
    // sides, so there is no narrow and wide variant to pair up.
    k.Set(LineToPlane8From8, LineToPlane8From8_c);
    k.Set(LineToPlane12From8, LineToPlane12From8_c);
    k.Set(LineToPlane8From16, LineToPlane8From16_c);
    k.Set(LineToPlane12From16, LineToPlane12From16_c);
    k.Set(PlaneToLine8From8, PlaneToLine8From8_c);
    k.Set(PlaneToLine8From12, PlaneToLine8From12_c);
    k.Set(PlaneToLine16From8, PlaneToLine16From8_c);
    k.Set(PlaneToLine16From12, PlaneToLine16From12_c);
    // Back to pairs from here to the end, where the planar depth again selects the kernel.
    k.SetPair(SemiPlanarToPlanarP216, SemiPlanarToPlanarP216_c, SemiPlanarToPlanarP21616_c);
    k.SetPair(SemiPlanarToPlanarUV, SemiPlanarToPlanarUV_c, SemiPlanarToPlanarUV16_c);
    k.SetPair(SemiPlanarToPlanarVU, SemiPlanarToPlanarVU_c, SemiPlanarToPlanarVU16_c);
    k.SetPair(SemiPlanarToPlanarUV444, SemiPlanarToPlanarUV444_c, SemiPlanarToPlanarUV44416_c);
    k.SetPair(SemiPlanarToPlanarVU444, SemiPlanarToPlanarVU444_c, SemiPlanarToPlanarVU44416_c);
    // The 444To422 slots exist only in this direction; the planar to semi-planar group below has
    // no counterpart for them.
    k.SetPair(SemiPlanarToPlanarUV444To422, SemiPlanarToPlanarUV444To422_c,
              SemiPlanarToPlanarUV444To42216_c);
    k.SetPair(SemiPlanarToPlanarVU444To422, SemiPlanarToPlanarVU444To422_c,
              SemiPlanarToPlanarVU444To42216_c);
    k.SetPair(PlanarToSemiPlanarP216, PlanarToSemiPlanarP216_c, PlanarToSemiPlanarP21616_c);
    k.SetPair(PlanarToSemiPlanarUV, PlanarToSemiPlanarUV_c, PlanarToSemiPlanarUV16_c);
    k.SetPair(PlanarToSemiPlanarVU, PlanarToSemiPlanarVU_c, PlanarToSemiPlanarVU16_c);
    k.SetPair(PlanarToSemiPlanarUV444, PlanarToSemiPlanarUV444_c, PlanarToSemiPlanarUV44416_c);
    k.SetPair(PlanarToSemiPlanarVU444, PlanarToSemiPlanarVU444_c, PlanarToSemiPlanarVU44416_c);
}

}  // namespace

// Handles exactly the level that the installer reports and does not fall back to lower ones. A
// vector level alone therefore leaves part of the family unset, and complete coverage needs the
// portable level as well.
void InstallPackingKernels(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable: InstallPortable(k); break;
    case KernelLevel::Sse2:
        // Only the narrow half of each pair is set at this level, through Set instead of SetPair.
        // The wide halves of UYVY and YUY2 get no vector kernel at any level here, so uint16_t
        // planes stay with the portable versions.
        k.Set(convert::PackUYVY.narrow, PackUYVY_sse2);
        k.Set(convert::UnpackUYVY.narrow, UnpackUYVY_sse2);
        k.Set(convert::PackYUY2.narrow, PackYUY2_sse2);
        k.Set(convert::UnpackYUY2.narrow, UnpackYUY2_sse2);
        break;
    // UYVY and YUY2 are absent from this case and from Avx2, so the Sse2 kernels are the highest
    // ones those four slots receive.
    case KernelLevel::Sse41:
        // From this level on both halves are set together, so each slot listed has a vector kernel
        // for either planar depth.
        k.SetPair(convert::PackV210, PackV210_sse41, PackV21016_sse41);
        k.SetPair(convert::UnpackV210, UnpackV210_sse41, UnpackV21016_sse41);
        k.SetPair(convert::UnpackARGB, UnpackARGB_sse41, UnpackARGB16_sse41);
        k.SetPair(convert::UnpackBGRA, UnpackBGRA_sse41, UnpackBGRA16_sse41);
        k.SetPair(convert::UnpackRGBA, UnpackRGBA_sse41, UnpackRGBA16_sse41);
        k.SetPair(convert::PackR10L, PackR10L_sse41, PackR10L16_sse41);
        k.SetPair(convert::UnpackR10L, UnpackR10L_sse41, UnpackR10L16_sse41);
        k.SetPair(convert::PackR10B, PackR10B_sse41, PackR10B16_sse41);
        k.SetPair(convert::UnpackR10B, UnpackR10B_sse41, UnpackR10B16_sse41);
        k.SetPair(convert::PackR210, PackR210_sse41, PackR21016_sse41);
        k.SetPair(convert::UnpackR210, UnpackR210_sse41, UnpackR21016_sse41);
        k.SetPair(convert::PackAR30, PackAR30_sse41, PackAR3016_sse41);
        k.SetPair(convert::UnpackAR30, UnpackAR30_sse41, UnpackAR3016_sse41);
        k.SetPair(convert::PackAB30, PackAB30_sse41, PackAB3016_sse41);
        k.SetPair(convert::UnpackAB30, UnpackAB30_sse41, UnpackAB3016_sse41);
        // The three-plane RGBA family only: the RGBAPlanes slots, which carry a real alpha plane,
        // have no vector kernel in this function.
        k.SetPair(convert::PackARGB, PackARGB_sse41, PackARGB16_sse41);
        k.SetPair(convert::PackBGRA, PackBGRA_sse41, PackBGRA16_sse41);
        k.SetPair(convert::PackRGBA, PackRGBA_sse41, PackRGBA16_sse41);
        k.SetPair(convert::PackP210, PackP210_sse41, PackP21016_sse41);
        k.SetPair(convert::UnpackP210, UnpackP210_sse41, UnpackP21016_sse41);
        k.SetPair(convert::PackP212, PackP212_sse41, PackP21216_sse41);
        k.SetPair(convert::UnpackP212, UnpackP212_sse41, UnpackP21216_sse41);
        k.SetPair(convert::PackPR10, PackPR10_sse41, PackPR1016_sse41);
        k.SetPair(convert::UnpackPR10, UnpackPR10_sse41, UnpackPR1016_sse41);
        k.SetPair(convert::PackR12B, PackR12B_sse41, PackR12B16_sse41);
        k.SetPair(convert::UnpackR12B, UnpackR12B_sse41, UnpackR12B16_sse41);
        k.SetPair(convert::PackR12L, PackR12L_sse41, PackR12L16_sse41);
        k.SetPair(convert::UnpackR12L, UnpackR12L_sse41, UnpackR12L16_sse41);
        break;
    // Covers every slot of the Sse41 case and adds the four chroma split and join slots below. A
    // slot added to Sse41 alone would keep that kernel on Avx2 machines only if the lower level is
    // installed too.
    case KernelLevel::Avx2:
        // Only the plain UV and VU forms are listed. The P216, To422 and From422 variants are
        // separate slots and are set by InstallPortable alone.
        k.SetPair(convert::SplitChromaUV, SplitChromaUV_avx2, SplitChromaUV16_avx2);
        k.SetPair(convert::SplitChromaVU, SplitChromaVU_avx2, SplitChromaVU16_avx2);
        k.SetPair(convert::JoinChromaUV, JoinChromaUV_avx2, JoinChromaUV16_avx2);
        k.SetPair(convert::JoinChromaVU, JoinChromaVU_avx2, JoinChromaVU16_avx2);
        k.SetPair(convert::PackV210, PackV210_avx2, PackV21016_avx2);
        k.SetPair(convert::UnpackV210, UnpackV210_avx2, UnpackV21016_avx2);
        k.SetPair(convert::UnpackARGB, UnpackARGB_avx2, UnpackARGB16_avx2);
        k.SetPair(convert::UnpackBGRA, UnpackBGRA_avx2, UnpackBGRA16_avx2);
        k.SetPair(convert::UnpackRGBA, UnpackRGBA_avx2, UnpackRGBA16_avx2);
        k.SetPair(convert::PackR10L, PackR10L_avx2, PackR10L16_avx2);
        k.SetPair(convert::UnpackR10L, UnpackR10L_avx2, UnpackR10L16_avx2);
        k.SetPair(convert::PackR10B, PackR10B_avx2, PackR10B16_avx2);
        k.SetPair(convert::UnpackR10B, UnpackR10B_avx2, UnpackR10B16_avx2);
        k.SetPair(convert::PackR210, PackR210_avx2, PackR21016_avx2);
        k.SetPair(convert::UnpackR210, UnpackR210_avx2, UnpackR21016_avx2);
        k.SetPair(convert::PackAR30, PackAR30_avx2, PackAR3016_avx2);
        k.SetPair(convert::UnpackAR30, UnpackAR30_avx2, UnpackAR3016_avx2);
        k.SetPair(convert::PackAB30, PackAB30_avx2, PackAB3016_avx2);
        k.SetPair(convert::UnpackAB30, UnpackAB30_avx2, UnpackAB3016_avx2);
        k.SetPair(convert::PackARGB, PackARGB_avx2, PackARGB16_avx2);
        k.SetPair(convert::PackBGRA, PackBGRA_avx2, PackBGRA16_avx2);
        k.SetPair(convert::PackRGBA, PackRGBA_avx2, PackRGBA16_avx2);
        k.SetPair(convert::PackP210, PackP210_avx2, PackP21016_avx2);
        k.SetPair(convert::UnpackP210, UnpackP210_avx2, UnpackP21016_avx2);
        k.SetPair(convert::PackP212, PackP212_avx2, PackP21216_avx2);
        k.SetPair(convert::UnpackP212, UnpackP212_avx2, UnpackP21216_avx2);
        k.SetPair(convert::PackPR10, PackPR10_avx2, PackPR1016_avx2);
        k.SetPair(convert::UnpackPR10, UnpackPR10_avx2, UnpackPR1016_avx2);
        k.SetPair(convert::PackR12B, PackR12B_avx2, PackR12B16_avx2);
        k.SetPair(convert::UnpackR12B, UnpackR12B_avx2, UnpackR12B16_avx2);
        k.SetPair(convert::PackR12L, PackR12L_avx2, PackR12L16_avx2);
        k.SetPair(convert::UnpackR12L, UnpackR12L_avx2, UnpackR12L16_avx2);
        break;
    // A level without a case is not an error: nothing is set for this family and the slots keep
    // what they hold.
    default: break;
    }
}

// Slots of the resampling table.
#include "encoder/kernels/kernel_families.h"
#include "encoder/kernels/resample_kernels.h"

// Fills table slots for the one level the installer reports. The portable case covers both sample
// sizes of every slot named here, while the other cases name only the slots they have a variant
// for. A complete table therefore needs the portable pass first, with the higher levels laid over
// it in rising order.
void InstallResampleKernels(KernelInstaller& k) {
    using namespace resample;
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.SetPair(Copy, ResampleCopy_c, ResampleCopy16_c);
        k.SetPair(Nearest, ResampleNearest_c, ResampleNearest16_c);
        k.SetPair(Double4Tap, Double4Tap_c, Double4Tap16_c);
        k.SetPair(Double4TapLimited, Double4TapLimited_c, Double4TapLimited16_c);
        k.SetPair(DoubleLinear, DoubleLinear_c, DoubleLinear16_c);
        k.SetPair(Up3To4, Up3To4_c, Up3To416_c);
        k.SetPair(Up2To3, Up2To3_c, Up2To316_c);
        k.SetPair(Down16To15, Down16To15_c, Down16To1516_c);
        k.SetPair(Down32To15, Down32To15_c, Down32To1516_c);
        k.SetPair(LineRepeat, LineRepeat_c, LineRepeat16_c);
        k.SetPair(Interpolate4Lines, Interpolate4Lines_c, Interpolate4Lines16_c);
        k.SetPair(Interpolate4LinesLimited, Interpolate4LinesLimited_c, Interpolate4LinesLimited16_c);
        k.SetPair(Interpolate6Lines, Interpolate6Lines_c, Interpolate6Lines16_c);
        k.SetPair(Blend2Lines, Blend2Lines_c, Blend2Lines16_c);
        k.SetPair(Down3To2, Down3To2_c, Down3To216_c);
        k.SetPair(CubicWithTables, CubicWithTables_c, CubicWithTables16_c);
        break;
    // Wide halves only: the narrow slots of both filters get their first vector form at Sse41.
    case KernelLevel::Sse3:
        k.Set(Interpolate4Lines.wide, Interpolate4Lines16_sse3);
        k.Set(Interpolate4LinesLimited.wide, Interpolate4LinesLimited16_sse3);
        break;
    case KernelLevel::Ssse3:
        k.Set(Double4Tap.wide, Double4Tap16_ssse3);
        k.Set(Double4TapLimited.wide, Double4TapLimited16_ssse3);
        break;
    case KernelLevel::Sse41:
        k.Set(Double4Tap.narrow, Double4Tap_sse41);
        k.Set(Double4TapLimited.narrow, Double4TapLimited_sse41);
        k.Set(Interpolate4Lines.narrow, Interpolate4Lines_sse41);
        k.Set(Interpolate4LinesLimited.narrow, Interpolate4LinesLimited_sse41);
        // Named again under Avx2, as is Up2To3.narrow, so the order of the passes decides which
        // variant stays.
        k.SetPair(Blend2Lines, Blend2Lines_sse41, Blend2Lines16_sse41);
        k.Set(Up2To3.narrow, Up2To3_sse41);
        break;
    case KernelLevel::Avx2:
        k.SetPair(Blend2Lines, Blend2Lines_avx2, Blend2Lines16_avx2);
        k.Set(Up2To3.narrow, Up2To3_avx2);
        // The kernels pick their own fallback per call: 1920 to 400 samples gives step 314572,
        // above the 8-bit limit of 290230 (portable kernel) but below the 16-bit limit of 327680
        // (vector).
        k.SetPair(Nearest, ResampleNearest_avx2, ResampleNearest16_avx2);
        break;
    default: break;
    }
}

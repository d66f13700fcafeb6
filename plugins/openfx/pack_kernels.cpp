// The row packers' slots, filled once: the portable ones, then AVX2 when the
// processor probe (below the core, no log) finds the AVX2 level and
// "CpuDisableAvx2" (the environment variable of that name, not 0) does not
// forbid it.
#include <cstdlib>
#include <cstring>

#include "encoder/core/cpu_probe.h"
#include "plugins/openfx/pack_image.h"

void PackRowRGBA_avx2(const float* src, int comps, float* out, void* dst, int pixels);
void PackRowA46L_avx2(const float* src, int comps, float* out, void* dst, int pixels);

namespace {

bool Avx2Allowed() {
    const char* off = std::getenv("CpuDisableAvx2");
    if (off && *off && std::strcmp(off, "0") != 0) return false;
    CpuFeatures f;
    char vendor[13];
    ProbeCpuFeatures(&f, vendor);
    // The AVX2 file is built with the AVX2 level's sets: all must be there.
    return CpuRunsAvx2Level(f);
}

}  // namespace

const PackRowKernels* PackKernelsInstalledLevel() {
    static const PackRowKernels avx2 = {&PackRowRGBA_avx2, &PackRowA46L_avx2};
    static const bool allowed = Avx2Allowed();
    return allowed ? &avx2 : nullptr;
}

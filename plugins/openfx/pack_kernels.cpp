// The row packers' slots, filled once: the portable ones, then AVX2 when the
// processor has it and "CpuDisableAvx2" (the environment variable of that
// name, not 0) does not forbid it.
#include <cstdlib>
#include <cstring>

#include "plugins/openfx/pack_image.h"

void PackRowRGBA_avx2(const float* src, int comps, float* out, void* dst, int pixels);
void PackRowA46L_avx2(const float* src, int comps, float* out, void* dst, int pixels);

namespace {

bool Avx2Allowed() {
    const char* off = std::getenv("CpuDisableAvx2");
    if (off && *off && std::strcmp(off, "0") != 0) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace

const PackRowKernels* PackKernelsInstalledLevel() {
    static const PackRowKernels avx2 = {&PackRowRGBA_avx2, &PackRowA46L_avx2};
    static const bool allowed = Avx2Allowed();
    return allowed ? &avx2 : nullptr;
}

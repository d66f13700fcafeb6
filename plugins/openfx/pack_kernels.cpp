// The row packers' table: built once like the encoder's tables, for the
// processor as the probe (below the core, no log) finds it, with AVX2 left
// out when "CpuDisableAvx2" (the environment variable of that name, not 0)
// asks for it.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "plugins/openfx/pack_image.h"

void InstallPackRowKernels(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.Set(plugpack::RGBA, PackRowRGBA_c);
        k.Set(plugpack::A46L, PackRowA46L_c);
        break;
    case KernelLevel::Avx2:
        k.Set(plugpack::RGBA, PackRowRGBA_avx2);
        k.Set(plugpack::A46L, PackRowA46L_avx2);
        break;
    default: break;
    }
}

void BuildPackKernelTable(PackKernelTable& table, const KernelCpu& cpu) {
    const KernelTableRef refs[] = {PackKernelRef(table)};
    const KernelFamilyInstall families[] = {InstallPackRowKernels};
    BuildKernelTables(refs, cpu, families);
}

namespace {

std::atomic<bool> g_forcePortable{false};

KernelCpu PluginCpu() {
    KernelCpu cpu = KernelCpuProbed();
    const char* off = std::getenv("CpuDisableAvx2");
    if (off && *off && std::strcmp(off, "0") != 0) cpu.avx2 = false;
    return cpu;
}

PackKernelTable Built(const KernelCpu& cpu) {
    PackKernelTable t{};
    BuildPackKernelTable(t, cpu);
    return t;
}

}  // namespace

const PackKernelTable& PackKernelsPortable() {
    static const PackKernelTable portable = Built(KernelCpu{});
    return portable;
}

const PackKernelTable& PackKernels() {
    static const PackKernelTable installed = Built(PluginCpu());
    return g_forcePortable.load(std::memory_order_relaxed) ? PackKernelsPortable() : installed;
}

void PackKernelsForcePortable(bool portable) { g_forcePortable.store(portable, std::memory_order_relaxed); }

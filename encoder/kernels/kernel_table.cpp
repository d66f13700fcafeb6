/*
 * Fills kernel tables with the best function for each slot that the processor can run. A processor
 * record comes from CPUID flags or is made up for a chosen top level, and KernelLevelAvailable
 * decides from it which levels count. BuildKernelTables walks the levels upward and runs the
 * install callbacks, whose Set calls end in SetEntry, so the last accepted kernel for a slot wins.
 */
#include "encoder/kernels/kernel_table.h"

#include <algorithm>

#include "encoder/core/cpu_probe.h"

const char* KernelTableName(KernelTableId t) {
    switch (t) {
    case KernelTableId::Line: return "line";
    case KernelTableId::Convert: return "convert";
    case KernelTableId::Resample: return "resample";
    case KernelTableId::Metric: return "metric";
    case KernelTableId::Codec: return "codec";
    case KernelTableId::Codec5: return "codec5";
    case KernelTableId::PlugPack: return "plugpack";
    }
    return "?";
}

const char* KernelLevelName(KernelLevel level) {
    switch (level) {
    case KernelLevel::Portable: return "c";
    case KernelLevel::Sse2: return "sse2";
    case KernelLevel::Sse3: return "sse3";
    case KernelLevel::Ssse3: return "ssse3";
    case KernelLevel::Sse41: return "sse41";
    case KernelLevel::Avx2: return "avx2";
    }
    return "?";
}

// Each level asks for the one below it, so a gap closes everything above: with sse2 and ssse3 set
// but sse3 clear, Ssse3, Sse41 and Avx2 are all refused.
bool KernelLevelAvailable(const KernelCpu& cpu, KernelLevel level) {
    switch (level) {
    case KernelLevel::Portable: return true;
    case KernelLevel::Sse2: return cpu.sse2;
    case KernelLevel::Sse3: return KernelLevelAvailable(cpu, KernelLevel::Sse2) && cpu.sse3;
    case KernelLevel::Ssse3: return KernelLevelAvailable(cpu, KernelLevel::Sse3) && cpu.ssse3;
    case KernelLevel::Sse41: return KernelLevelAvailable(cpu, KernelLevel::Ssse3) && cpu.sse41;
    case KernelLevel::Avx2:
        return KernelLevelAvailable(cpu, KernelLevel::Sse41) && cpu.avx && cpu.avx2 && cpu.fma && cpu.f16c &&
               cpu.popcnt && cpu.bmi1 && cpu.bmi2 && cpu.lzcnt;
    }
    return false;
}

KernelCpu KernelCpuUpTo(KernelLevel top) {
    KernelCpu cpu;
    // Relies on the enumerators rising with capability: for top = Ssse3 (3), Sse3 (2) passes and
    // Sse41 (4) does not.
    const auto has = [top](KernelLevel l) { return static_cast<int>(top) >= static_cast<int>(l); };
    cpu.sse2 = has(KernelLevel::Sse2);
    cpu.sse3 = has(KernelLevel::Sse3);
    cpu.ssse3 = has(KernelLevel::Ssse3);
    cpu.sse41 = has(KernelLevel::Sse41);
    cpu.avx = cpu.avx2 = cpu.fma = cpu.f16c = cpu.popcnt = cpu.bmi1 = cpu.bmi2 = cpu.lzcnt = has(KernelLevel::Avx2);
    return cpu;
}

KernelCpu KernelCpuFrom(const CpuFeatures& f) {
    KernelCpu cpu;
    cpu.sse2 = f.sse2 != 0;
    cpu.sse3 = f.sse3 != 0;
    cpu.ssse3 = f.ssse3 != 0;
    cpu.sse41 = f.sse41 != 0;
    cpu.avx2 = f.avx2 != 0;  // already clear under "CpuDisableAvx2"
    cpu.amd = f.amd != 0;
    cpu.avx = f.avx != 0;
    cpu.fma = f.fma != 0;
    cpu.f16c = f.f16c != 0;
    cpu.popcnt = f.popcnt != 0;
    cpu.bmi1 = f.bmi1 != 0;
    cpu.bmi2 = f.bmi2 != 0;
    cpu.lzcnt = f.lzcnt != 0;
    return cpu;
}

KernelCpu KernelCpuProbed() {
    // Zeroed first, so a flag the probe leaves unwritten reads as absent.
    CpuFeatures f{};
    char vendor[13];
    ProbeCpuFeatures(&f, vendor);
    return KernelCpuFrom(f);
}

bool KernelInstaller::SetEntry(KernelTableId table, int slot, AnyKernel kernel) {
    for (const KernelTableRef& t : tables_) {
        if (t.id != table) continue;
        // The sign test must precede the size_t cast below, which would turn -1 into a huge index.
        // It also means the table's rule sees only slots in range.
        if (slot < 0 || slot >= static_cast<int>(t.entries.size())) return false;
        if (t.accepts && !t.accepts(slot, level_, cpu_)) return false;
        // The span is a view, so this writes the caller's array even though the table reference is
        // const.
        t.entries[static_cast<size_t>(slot)] = kernel;
        return true;
    }
    return false;
}

void BuildKernelTables(std::span<const KernelTableRef> tables, const KernelCpu& cpu,
                       std::span<const KernelFamilyInstall> families) {
    // Clearing first keeps kernels of an earlier build from surviving; a slot that no family fills
    // stays null.
    for (const KernelTableRef& t : tables) std::fill(t.entries.begin(), t.entries.end(), nullptr);
    for (int l = 0; l < kKernelLevelCount; ++l) {
        const auto level = static_cast<KernelLevel>(l);
        if (!KernelLevelAvailable(cpu, level)) continue;
        KernelInstaller installer(tables, level, cpu);
        // When a rule refuses a kernel at this level, the slot keeps what a lower level put there.
        for (KernelFamilyInstall install : families) install(installer);
    }
}

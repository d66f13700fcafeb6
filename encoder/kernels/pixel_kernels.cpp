#include <algorithm>

#include "encoder/core/cpu_features.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/video/plane_kernels.h"

namespace {

PixelKernelTable MakePortableTables() {
    PixelKernelTable tables;
    BuildPortableKernelTable(tables);
    return tables;
}

bool PortableOnly(KernelTableId table, int slot) {
    return table == KernelTableId::Convert && slot >= kConvertEmptySlot;
}

// The AVX2 one-plane look-ups with 16-bit output gather from their table;
// gathers are slow enough on AMD processors that the portable loop wins.
template <class S>
bool IsSlot(KernelTableId table, int slot, S) {
    return table == S::table && slot == S::index;
}

bool GatherSlot(KernelTableId table, int slot) {
    return IsSlot(table, slot, convert::Lut1D.narrowWide) || IsSlot(table, slot, convert::Lut1D.wideWide);
}

}  // namespace

// Portable kernels from before main: code that runs ahead of
// PixelKernelsInit (and every test) finds a working kernel in each slot.
PixelKernelTable g_pixelKernels = MakePortableTables();

namespace {

// Frame buffers clear and copy planes through these slots (plane_kernels.h).
[[maybe_unused]] const bool framePlanesUseTables = [] {
    SetFramePlaneKernels({[](void* d, int value, int n) { return Kernel(line::FillBytes)(d, value, n); },
                          [](void* d, int value, int n) { Kernel(line::FillWords)(d, value, n); },
                          [](void* d, const void* s, int n) { return Kernel(line::CopyBytes)(d, s, n); },
                          [](void* d, const void* s, int n) { return Kernel(line::CopyWords)(d, s, n); }});
    return true;
}();

}  // namespace

AnyKernel* PixelKernelTable::Entries(KernelTableId table) {
    switch (table) {
    case KernelTableId::Line: return line.data();
    case KernelTableId::Convert: return convert.data();
    case KernelTableId::Resample: return resample.data();
    case KernelTableId::Metric: return metric.data();
    case KernelTableId::Codec:
    case KernelTableId::Codec5: break;
    }
    return nullptr;
}

std::array<KernelTableRef, 4> PixelKernelTable::Refs() {
    return {{{KernelTableId::Line, line},
             {KernelTableId::Convert, convert},
             {KernelTableId::Resample, resample},
             {KernelTableId::Metric, metric}}};
}

const AnyKernel* PixelKernelTable::Entries(KernelTableId table) const {
    return const_cast<PixelKernelTable*>(this)->Entries(table);
}

int PixelKernelTable::EntryCount(KernelTableId table) {
    switch (table) {
    case KernelTableId::Line: return kLineKernelSlots;
    case KernelTableId::Convert: return kConvertTableEntries;
    case KernelTableId::Resample: return kResampleKernelSlots;
    case KernelTableId::Metric: return kFrameMetricKernelSlots;
    case KernelTableId::Codec:
    case KernelTableId::Codec5: break;
    }
    return 0;
}

AnyKernel PixelKernelTable::At(KernelTableId table, int slot) const {
    if (slot < 0 || slot >= EntryCount(table)) return nullptr;
    return Entries(table)[slot];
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
    const auto has = [top](KernelLevel l) { return static_cast<int>(top) >= static_cast<int>(l); };
    cpu.sse2 = has(KernelLevel::Sse2);
    cpu.sse3 = has(KernelLevel::Sse3);
    cpu.ssse3 = has(KernelLevel::Ssse3);
    cpu.sse41 = has(KernelLevel::Sse41);
    cpu.avx = cpu.avx2 = cpu.fma = cpu.f16c = cpu.popcnt = cpu.bmi1 = cpu.bmi2 = cpu.lzcnt = has(KernelLevel::Avx2);
    return cpu;
}

bool KernelInstaller::SetEntry(KernelTableId table, int slot, AnyKernel kernel) {
    for (const KernelTableRef& t : tables_) {
        if (t.id != table) continue;
        if (slot < 0 || slot >= static_cast<int>(t.entries.size())) return false;
        if (level_ != KernelLevel::Portable) {
            if (PortableOnly(table, slot)) return false;
            if (level_ == KernelLevel::Avx2 && cpu_.amd && GatherSlot(table, slot)) return false;
        }
        if (table == KernelTableId::Convert && slot == kConvertEmptySlot) return false;
        t.entries[static_cast<size_t>(slot)] = kernel;
        return true;
    }
    return false;
}

void BuildKernelTables(std::span<const KernelTableRef> tables, const KernelCpu& cpu,
                       std::span<const KernelFamilyInstall> families) {
    for (const KernelTableRef& t : tables) std::fill(t.entries.begin(), t.entries.end(), nullptr);
    for (int l = 0; l < kKernelLevelCount; ++l) {
        const auto level = static_cast<KernelLevel>(l);
        if (!KernelLevelAvailable(cpu, level)) continue;
        KernelInstaller installer(tables, level, cpu);
        for (KernelFamilyInstall install : families) install(installer);
    }
}

void BuildPixelKernelTable(PixelKernelTable& tables, const KernelCpu& cpu,
                           std::span<const KernelFamilyInstall> families) {
    BuildKernelTables(tables.Refs(), cpu, families);
}

void BuildPortableKernelTable(PixelKernelTable& tables,
                              std::span<const KernelFamilyInstall> families) {
    BuildPixelKernelTable(tables, KernelCpu{}, families);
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

KernelCpu KernelCpuOfProcessor() {
    CpuFeatures features{};
    GetCpuFeatures(&features);
    return KernelCpuFrom(features);
}

int PixelKernelsInitFor(const KernelCpu& cpu) {
    // Build aside and copy, so no slot is ever seen empty.
    PixelKernelTable tables;
    BuildPixelKernelTable(tables, cpu);
    g_pixelKernels = tables;
    return 0;
}

int PixelKernelsInit() { return PixelKernelsInitFor(KernelCpuOfProcessor()); }

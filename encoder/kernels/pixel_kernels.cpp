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

// The fixed-ratio kernels and the empty entry after table 2's slots keep
// their portable kernel (the empty entry none at all). The AVX2 one-plane
// look-ups with 16-bit output gather from their table; gathers are slow
// enough on AMD processors that the portable loop wins.
bool ConvertAccepts(int slot, KernelLevel level, const KernelCpu& cpu) {
    if (slot == kConvertEmptySlot) return false;
    if (level == KernelLevel::Portable) return true;
    if (slot >= kConvertEmptySlot) return false;
    const bool gather = slot == convert::Lut1D.narrowWide.index || slot == convert::Lut1D.wideWide.index;
    return !(level == KernelLevel::Avx2 && cpu.amd && gather);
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
    case KernelTableId::Codec5:
    case KernelTableId::PlugPack: break;
    }
    return nullptr;
}

std::array<KernelTableRef, 4> PixelKernelTable::Refs() {
    return {{{KernelTableId::Line, line},
             {KernelTableId::Convert, convert, &ConvertAccepts},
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
    case KernelTableId::Codec5:
    case KernelTableId::PlugPack: break;
    }
    return 0;
}

AnyKernel PixelKernelTable::At(KernelTableId table, int slot) const {
    if (slot < 0 || slot >= EntryCount(table)) return nullptr;
    return Entries(table)[slot];
}

void BuildPixelKernelTable(PixelKernelTable& tables, const KernelCpu& cpu,
                           std::span<const KernelFamilyInstall> families) {
    BuildKernelTables(tables.Refs(), cpu, families);
}

void BuildPortableKernelTable(PixelKernelTable& tables,
                              std::span<const KernelFamilyInstall> families) {
    BuildPixelKernelTable(tables, KernelCpu{}, families);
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

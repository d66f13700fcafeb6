#pragma once
// Typed kernel slots, the level-by-level installer and the processor record
// it reads: the part of the kernel tables that needs neither the core nor
// the pixel kernels, so that a library below them (the OpenFX plug-in's row
// packers) fills its own table the same way. The pixel tables
// (kernel_slots.h) and the codecs' tables are built on it.
//
// A table is an array of AnyKernel; a slot constant carries its table, its
// number and its kernel type, so a kernel of the wrong type neither installs
// nor calls:
//
//     inline constexpr KernelSlot<PackRowFn, KernelTableId::PlugPack, 0> PackRGBA{};
//     KernelFrom(PackRGBA, table.data())(src, 4, out, dst, pixels);
#include <cstdint>
#include <span>

struct CpuFeatures;

// A slot's stored value. Each slot is read back through its own type, never
// called through this one.
using AnyKernel = void (*)();

// The pixel tables, the codecs' block-kernel tables (encoder/codec:
// generation 3's and generation 5's) and the OpenFX plug-in's row packers.
enum class KernelTableId : int { Line = 0, Convert = 1, Resample = 2, Metric = 3, Codec = 4, Codec5 = 5, PlugPack = 6 };
// "line", "convert", ... for messages.
const char* KernelTableName(KernelTableId table);

enum class KernelLevel : int { Portable = 0, Sse2, Sse3, Ssse3, Sse41, Avx2 };
inline constexpr int kKernelLevelCount = 6;
const char* KernelLevelName(KernelLevel level);

// The processor flags the installer reads: the subset of CpuFeatures that
// selects kernels. "CpuDisableAvx2" arrives as avx2 = 0.
struct KernelCpu {
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool avx2 = false;
    bool amd = false;
    // The other sets the AVX2 level's files are compiled with.
    bool avx = false;
    bool fma = false;
    bool f16c = false;
    bool popcnt = false;
    bool bmi1 = false;
    bool bmi2 = false;
    bool lzcnt = false;
};

// A record with every set of every level up to and including `top` (and no
// vendor flag): the forced processors of tests and tools.
KernelCpu KernelCpuUpTo(KernelLevel top);

// Whether the processor record allows a level: every instruction set the
// level's files are compiled with must be present (the SSE levels include
// the ones below them; AVX2 also needs AVX, FMA, F16C, POPCNT, BMI1, BMI2
// and LZCNT), else one instruction the compiler chose would be illegal.
bool KernelLevelAvailable(const KernelCpu& cpu, KernelLevel level);

KernelCpu KernelCpuFrom(const CpuFeatures& features);
// The processor straight from CPUID (no log, no setting, no process-wide
// record): what a library below the core installs for.
KernelCpu KernelCpuProbed();

// Whether a table takes a kernel into a slot at a level (a table's own
// rules, e.g. slots that keep their portable kernel); none: every slot.
using KernelSlotRule = bool (*)(int slot, KernelLevel level, const KernelCpu& cpu);

// One table as the installer and the checker see it: its entries by slot.
struct KernelTableRef {
    KernelTableId id;
    std::span<AnyKernel> entries;
    KernelSlotRule accepts = nullptr;
};

// A fixed slot: table, number and kernel type.
template <class Fn, KernelTableId Table, int Index>
struct KernelSlot {
    using Type = Fn;
    static constexpr KernelTableId table = Table;
    static constexpr int index = Index;
};

// The kernel now in a slot of a table's entries.
template <class S>
inline typename S::Type KernelFrom(S, const AnyKernel* entries) {
    return reinterpret_cast<typename S::Type>(entries[S::index]);
}

class KernelInstaller {
public:
    KernelInstaller(std::span<const KernelTableRef> tables, KernelLevel level, const KernelCpu& cpu)
        : tables_(tables), level_(level), cpu_(cpu) {}

    KernelLevel Level() const { return level_; }
    const KernelCpu& Cpu() const { return cpu_; }

    // Puts the kernel into the slot unless the table's rule refuses it at
    // this level; returns whether it was installed.
    template <class S>
    bool Set(S, typename S::Type kernel) {
        return SetEntry(S::table, S::index, reinterpret_cast<AnyKernel>(kernel));
    }
    // Both slots of a pair (the narrow and the wide kernel).
    template <class P>
    void SetPair(P, typename P::Type narrow, typename P::Type wide) {
        Set(P::narrow, narrow);
        Set(P::wide, wide);
    }

private:
    bool SetEntry(KernelTableId table, int slot, AnyKernel kernel);

    std::span<const KernelTableRef> tables_;
    KernelLevel level_;
    const KernelCpu& cpu_;
};

using KernelFamilyInstall = void (*)(KernelInstaller&);

// Fills tables from nothing for the processor record: all slots cleared,
// then each level available to the record, in rising order, for every
// family; a later level overwrites what an earlier one set.
void BuildKernelTables(std::span<const KernelTableRef> tables, const KernelCpu& cpu,
                       std::span<const KernelFamilyInstall> families);

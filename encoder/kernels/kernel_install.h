#pragma once
// Filling the pixel kernel tables.
//
// Kernels are grouped in families (one per source file group, e.g. the basic
// line kernels, the UYVY packers, the colour matrices). Each family has one
// install function, listed once in kernel_families.cpp:
//
//     void InstallBasicKernels(KernelInstaller& k) {
//         switch (k.Level()) {
//         case KernelLevel::Portable: k.Set(line::CopyBytes, CopyBytes_c); ... break;
//         case KernelLevel::Sse2:     k.Set(line::CopyBytes, CopyBytes_sse2); break;
//         case KernelLevel::Avx2:     k.Set(line::Words12To8, Words12To8_avx2); break;
//         default: break;
//         }
//     }
//
// The builder calls every family once per level, in rising order: Portable
// (always), then SSE2, SSE3, SSSE3, SSE4.1 and AVX2, each only when the
// processor record has that flag. A later level overwrites what an earlier
// one set, so a slot ends with the best variant the processor runs. Vector
// code lives in files named *_sse2.cpp ... *_avx2.cpp (*_fma.cpp for
// AVX2+FMA+F16C), which are built for that set only and must only be
// reached through an installed slot.
//
// Rules that the installer enforces, so no family has to:
//  - the fixed-ratio kernels (table 2, 216 to 283) and the empty entry 215
//    take portable kernels only;
//  - the AVX2 gather look-ups with 16-bit output (convert::Lut1D.narrowWide
//    and .wideWide) keep their earlier kernel on an AMD processor; the rest
//    of the AVX2 level is installed.
#include <span>

#include "encoder/kernels/kernel_slots.h"

enum class KernelLevel : int { Portable = 0, Sse2, Sse3, Ssse3, Sse41, Avx2 };
inline constexpr int kKernelLevelCount = 6;
const char* KernelLevelName(KernelLevel level);

// The processor flags the installer reads: the subset of CpuFeatures (CPU
// control) that selects kernels. "CpuDisableAvx2" arrives as avx2 = 0.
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

class KernelInstaller {
public:
    KernelInstaller(std::span<const KernelTableRef> tables, KernelLevel level, const KernelCpu& cpu)
        : tables_(tables), level_(level), cpu_(cpu) {}

    KernelLevel Level() const { return level_; }
    const KernelCpu& Cpu() const { return cpu_; }

    // Puts the kernel into the slot unless a rule above forbids it at this
    // level; returns whether it was installed.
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

// Every family of the program (kernel_families.cpp).
std::span<const KernelFamilyInstall> AllKernelFamilies();

// Fills tables from nothing for the processor record: all slots cleared,
// then each level available to the record, in rising order, for every
// family. The pixel tables and the codec's table are both built this way.
void BuildKernelTables(std::span<const KernelTableRef> tables, const KernelCpu& cpu,
                       std::span<const KernelFamilyInstall> families);

// The same for the four pixel tables.
void BuildPixelKernelTable(PixelKernelTable& tables, const KernelCpu& cpu,
                           std::span<const KernelFamilyInstall> families = AllKernelFamilies());

// The portable tables (no vector level); the reference every variant is
// checked against.
void BuildPortableKernelTable(PixelKernelTable& tables,
                              std::span<const KernelFamilyInstall> families = AllKernelFamilies());

struct CpuFeatures;
KernelCpu KernelCpuFrom(const CpuFeatures& features);
// The processor's kernel flags as CPU control reports them (GetCpuFeatures).
KernelCpu KernelCpuOfProcessor();

// Start-up: installs the vector sets into the process's tables for this
// processor. Runs once on the main thread, after the modules are created and
// before the first conversion; returns 0.
int PixelKernelsInit();
// The same with a given processor record (tests and tools).
int PixelKernelsInitFor(const KernelCpu& cpu);

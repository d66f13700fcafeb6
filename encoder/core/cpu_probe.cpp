/*
 * Fills the feature record and the vendor string straight from the CPUID instruction. Leaf 0 gives
 * the vendor and the highest basic leaf, which decides whether later leaves are asked; flags from
 * a leaf that is not reached stay zero.
 */
#include "encoder/core/cpu_probe.h"

#include <cpuid.h>

#include <cstring>

namespace {

struct CpuidRegs {
    unsigned a, b, c, d;
};

CpuidRegs Cpuid(unsigned leaf, unsigned sub = 0) {
    CpuidRegs r{0, 0, 0, 0};
    __cpuid_count(leaf, sub, r.a, r.b, r.c, r.d);
    return r;
}

bool Bit(unsigned v, int n) { return (v >> n) & 1u; }

}  // namespace

void ProbeCpuFeatures(CpuFeatures* out, char (&vendor)[13]) {
    CpuFeatures f{};
    f.x64 = 1;
    CpuidRegs l0 = Cpuid(0);
    // CPUID returns the vendor text in b, d, c order, so "AuthenticAMD" comes out right only with
    // d before c.
    std::memcpy(vendor + 0, &l0.b, 4);
    std::memcpy(vendor + 4, &l0.d, 4);
    std::memcpy(vendor + 8, &l0.c, 4);
    vendor[12] = 0;
    f.amd = std::strcmp(vendor, "AuthenticAMD") == 0;
    if (l0.a >= 1) {
        CpuidRegs l1 = Cpuid(1);
        f.sse = Bit(l1.d, 25);
        f.sse2 = Bit(l1.d, 26);
        f.sse3 = Bit(l1.c, 0);
        f.ssse3 = Bit(l1.c, 9);
        f.ht = Bit(l1.d, 28);
        f.sse41 = Bit(l1.c, 19);
        f.sse42 = Bit(l1.c, 20);
        f.aes = Bit(l1.c, 25);
        f.avx = Bit(l1.c, 28);
        f.fma = Bit(l1.c, 12);
        f.popcnt = Bit(l1.c, 23);
        f.f16c = Bit(l1.c, 29);
        if (l0.a > 6) {
            CpuidRegs l7 = Cpuid(7, 0);
            f.avx2 = Bit(l7.b, 5);
            f.bmi1 = Bit(l7.b, 3);
            f.bmi2 = Bit(l7.b, 8);
        }
        if (l0.a >= 13) (void)Cpuid(13, 0);
        unsigned ext = Cpuid(0x80000000u).a;
        // The extended range has its own upper bound, so it is checked apart from l0.a.
        if (ext >= 0x80000001u) f.lzcnt = Bit(Cpuid(0x80000001u).c, 5);
        if (ext >= 0x80000008u) (void)Cpuid(0x80000008u);
    }
    *out = f;
}

#include "encoder/core/cpu_features.h"

#include <cpuid.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"

namespace {

std::once_flag featuresOnce;
std::mutex featuresLock;
CpuFeatures features{};
std::atomic<bool> disableAvx2{false};

struct CpuidRegs {
    unsigned a, b, c, d;
};

CpuidRegs Cpuid(unsigned leaf, unsigned sub = 0) {
    CpuidRegs r{0, 0, 0, 0};
    __cpuid_count(leaf, sub, r.a, r.b, r.c, r.d);
    return r;
}

bool Bit(unsigned v, int n) { return (v >> n) & 1u; }

void LogFeatureLine(const CpuFeatures& f, const char* vendor) {
    auto x = [](uint8_t v) { return v ? 'X' : ' '; };
    LogPrint(3, AppTimeMs(), "CPUC",
             "%s %s HT[%c] SSE[%c] SSE2[%c] SSE3[%c] SSSE3[%c] SSE4.1[%c] SSE4.2[%c] AVX[%c] AVX2[%c] AES[%c]",
             f.amd ? "AMD64" : "EM64T", vendor, x(f.ht), x(f.sse), x(f.sse2), x(f.sse3), x(f.ssse3), x(f.sse41),
             x(f.sse42), x(f.avx), x(f.avx2), x(f.aes));
}

void ApplyAvx2Setting(CpuFeatures* f) {
    if (disableAvx2.load(std::memory_order_relaxed) && f->avx2) {
        LogPrint(5, AppTimeMs(), "CPUC", "Disable AVX2");
        f->avx2 = 0;
    }
}

void InitOnce() {
    CpuFeatures f;
    ReadCpuFeatures(&f, 1);
    std::lock_guard<std::mutex> lk(featuresLock);
    features = f;
}

}  // namespace

void ReadCpuFeatures(CpuFeatures* out, int log) {
    CpuFeatures f{};
    f.x64 = 1;
    CpuidRegs l0 = Cpuid(0);
    char vendor[13];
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
        if (ext >= 0x80000001u) f.lzcnt = Bit(Cpuid(0x80000001u).c, 5);
        if (ext >= 0x80000008u) (void)Cpuid(0x80000008u);
    }
    ApplyAvx2Setting(&f);
    if (log) LogFeatureLine(f, vendor);
    *out = f;
}

void GetCpuFeatures(CpuFeatures* out) {
    std::call_once(featuresOnce, InitOnce);
    std::lock_guard<std::mutex> lk(featuresLock);
    *out = features;
}

int CheckAvxSupport() {
    LogPrint(3, AppTimeMs(), "CPUC", "AVX build");
    CpuFeatures f;
    GetCpuFeatures(&f);
    if (f.avx) return 1;
    LogPrint(5, AppTimeMs(), "CPUC", "%s",
             "The application was build for use AVX extention instead of SSE but the CPU not supports AVX.\n"
             "Further execution will cause unsupported instruction exception.\n"
             "Please use SSE build instead\n");
    SystemEmergencyExit("No AVX extention");
    return 0;
}

void CpuFeaturesSetDisableAvx2(bool disable) {
    disableAvx2.store(disable, std::memory_order_relaxed);
    if (!disable) return;
    std::call_once(featuresOnce, InitOnce);
    std::lock_guard<std::mutex> lk(featuresLock);
    ApplyAvx2Setting(&features);
}

void CpuFeaturesInjectForTest(const CpuFeatures& f) {
    std::call_once(featuresOnce, [] {});
    std::lock_guard<std::mutex> lk(featuresLock);
    features = f;
}

void CpuFeaturesResetForTest() {
    disableAvx2.store(false, std::memory_order_relaxed);
    std::call_once(featuresOnce, [] {});
    CpuFeatures f;
    ReadCpuFeatures(&f, 0);
    std::lock_guard<std::mutex> lk(featuresLock);
    features = f;
}

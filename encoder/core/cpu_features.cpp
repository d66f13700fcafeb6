/*
 * Keeps one process-wide record of processor features, filled by a probe on first use and copied
 * out under a lock. Readers and writers of the record first pass the same once flag, so the first
 * probe cannot overwrite a record that was changed later. The AVX2 switch is kept apart from the
 * record, so that later probes honour it too.
 */
#include "encoder/core/cpu_features.h"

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
    // Probing uses only locals, so the lock covers just the copy. It must not go through
    // GetCpuFeatures: call_once on the same flag from inside itself would deadlock.
    ReadCpuFeatures(&f, 1);
    std::lock_guard<std::mutex> lk(featuresLock);
    features = f;
}

}  // namespace

void ReadCpuFeatures(CpuFeatures* out, int log) {
    CpuFeatures f{};
    char vendor[13];
    ProbeCpuFeatures(&f, vendor);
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
    // Stored before the once call, so a first probe started there already sees it;
    // ApplyAvx2Setting below then clears avx2 in a record made earlier.
    disableAvx2.store(disable, std::memory_order_relaxed);
    if (!disable) return;
    std::call_once(featuresOnce, InitOnce);
    std::lock_guard<std::mutex> lk(featuresLock);
    ApplyAvx2Setting(&features);
}

void CpuFeaturesInjectForTest(const CpuFeatures& f) {
    // An empty call uses up the flag, so a later GetCpuFeatures cannot probe and replace the
    // injected record.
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

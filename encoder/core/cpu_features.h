#pragma once
// Processor feature flags from CPUID; they choose the pixel kernels. One
// process-wide record, read once; "CpuDisableAvx2" clears avx2 in it when
// the CpuControl module is created.
#include <cstdint>

struct CpuFeatures {
    uint8_t sse;
    uint8_t sse2;
    uint8_t sse3;
    uint8_t ssse3;
    uint8_t ht;
    uint8_t sse41;
    uint8_t sse42;
    uint8_t aes;
    uint8_t avx;
    uint8_t avx2;
    uint8_t x64;  // always 1
    uint8_t amd;  // vendor "AuthenticAMD"
    // Sets the AVX2 kernels are compiled with besides AVX2 itself: their
    // files are built with -mbmi -mbmi2 -mlzcnt -mpopcnt and the colour ones
    // with -mfma -mf16c, so the compiler may use any of them there.
    uint8_t fma;
    uint8_t f16c;
    uint8_t popcnt;
    uint8_t bmi1;
    uint8_t bmi2;
    uint8_t lzcnt;
};

// Copies the process's features; the first call anywhere reads them (with
// the feature log line) while other threads wait.
void GetCpuFeatures(CpuFeatures* out);
// Runs CPUID into the record (honouring "CpuDisableAvx2" once the module has
// read it); with log, logs the feature line.
void ReadCpuFeatures(CpuFeatures* out, int log);
// Start-up check: non-zero with AVX; without it logs the message and ends
// the process with exit code 128.
int CheckAvxSupport();

// Test hooks: replace the process-wide features (as if CPUID had reported
// them) and restore the real ones.
void CpuFeaturesInjectForTest(const CpuFeatures& features);
void CpuFeaturesResetForTest();

// The module's "CpuDisableAvx2": from now on avx2 reads as absent, and the
// process-wide record loses it at once ("Disable AVX2" when it had it).
void CpuFeaturesSetDisableAvx2(bool disable);

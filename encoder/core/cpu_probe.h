#pragma once
// The processor's features straight from CPUID, with no log, setting or
// process-wide record: what the kernel tables' installer below the core
// (kernel_table.h, which the plug-in's row packers use) reads. CPU
// control's record (cpu_features.h) is built on it.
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

// Runs CPUID into the record; vendor (13 bytes) gets the vendor text.
void ProbeCpuFeatures(CpuFeatures* out, char (&vendor)[13]);

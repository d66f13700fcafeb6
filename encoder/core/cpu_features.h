#pragma once
// Processor feature flags from CPUID; they choose the pixel kernels. One
// process-wide record, read once; "CpuDisableAvx2" clears avx2 in it when
// the CpuControl module is created.
#include <cstdint>

#include "encoder/core/cpu_probe.h"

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

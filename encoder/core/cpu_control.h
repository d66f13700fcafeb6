#pragma once
// The processor side of the encoder: which logical processors are used,
// their numbering in a fast and a (here always empty) slow cluster, thread
// pinning, load sampling and the speed requests. The module itself is a
// system module created before the pixel kernels are installed.
#include <cstdint>

#include "encoder/core/cpu_features.h"

class Module;

// The CpuControl system module, built on the first call; the program's
// registration list makes that call before main (encoder/app/static_registry.cpp).
Module& CpuControlModule();

// Pinning: 0 on success, -1 on failure (the affinity is then unchanged).
int PinThreadToFastCpu(int k);
int PinThreadToSlowCpu(int k);
int PinThreadToFastCpus(uint64_t mask);
int PinThreadToSlowCpus(uint64_t mask);
int PinThreadToUsedCpu(int i);
int SetAffinityFromUsedMask(uint64_t mask);

int CurrentUsedOrdinal();
int CpuNumberOfUsed(int i);
int FastOrdinalToUsed(int k);
int SlowOrdinalToUsed(int k);
int IsUsedOrdinalFast(int i);

unsigned CpuUsedCount();
unsigned CpuFastCount();
unsigned CpuSlowCount();
uint64_t CpuFastMask();
uint64_t CpuSlowMask();

double CpuFastLoad();
double CpuCoreLoad(int i);
int CpuFastClockPercent();
int CpuFastClockPercent60();
double CpuFastSpeedPercent();
int IsCpuFastFullSpeed();
int CpuTemperature();
int IsCpuLoadRunning();

void MoreSpeed(const char* reason);
void WarpSpeed(const char* reason);
// 0 "MAXIMUM", 1 "ONDEMAND", 2 "RELAX".
void RequestClockPolicy(int policy);

// Test hooks. The processor count the module sees (0 = the system's), and
// the per-processor time counters the load reader samples (null = the
// system's /proc/stat). A source fills the overall counters and those of up
// to count processors (how many in filled); false when they cannot be read.
struct CpuTimes {
    uint64_t idle;   // idle and waiting for input/output
    uint64_t total;  // every state, idle included
};
using CpuTimesSource = bool (*)(CpuTimes* total, CpuTimes* perCpu, unsigned count, unsigned* filled);
// Reads the text of /proc/stat: the overall counters, and each processor's
// into perCpu at its own number (below count); filled = one past the highest
// number placed, slots of processors without a line (offline) zero. false
// without the overall line.
bool CpuParseProcStat(const char* text, CpuTimes* total, CpuTimes* perCpu, unsigned count, unsigned* filled);
void CpuControlSetProcessorCountForTest(unsigned n);
void CpuControlSetTimesSourceForTest(CpuTimesSource source);
// Stops the module's threads and forgets its creation, so that the next
// ModuleCreate runs in full.
void CpuControlResetForTest();

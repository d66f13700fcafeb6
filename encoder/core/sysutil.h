#pragma once
// Clocks, sleeps, aligned memory, file access tests, local addresses and
// adapters, emergency exits, at-exit hooks and diagnostic registries.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {
struct NetAdapter;
}

// Clocks: monotonic values count from an arbitrary origin, wall-clock values
// from 1970-01-01 00:00:00 UTC.
int64_t MonotonicMs();
int64_t MonotonicUs();
struct TimeOfDay {
    int32_t seconds;
    int32_t microseconds;  // 0..999999
};
int GetTimeOfDay(TimeOfDay* out);
int64_t WallClockMs();
double TimeSeconds();
double SecondsSinceMidnightLocal(double time);
double SecondsSinceMidnightUtc(double time);
// Sleep at least that long by the monotonic clock (early wake-ups resume).
int SleepSec(unsigned seconds);
int SleepUs(uint64_t microseconds);

// Alignment 0 means 32; the size is raised to a multiple of the alignment.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* block);
size_t GetPageSize();

// 0 absent; else 1 + 2 readable + 4 writable (from the permission bits, so a
// read-only file is 3 even for the superuser).
int FileAccessFlags(const char* path);

// Networking. Address texts are dotted IPv4, cut to the given size.
bool GetHostIP4(const char* host, char* out, size_t size);
bool LocalIPForPeer(const char* peer, char* out, size_t size);
bool LocalIPForHost(const char* host, char* out, size_t size);
bool LocalIPDefault(char* out, size_t size);
int CountEthernetIP4();
// The index-th usable address (out: 22 bytes) and its adapter's description
// (260 bytes, may be null); adapters with a usable gateway come first.
bool GetAdapterIP4(int index, char* address, char* description);
int GetPrimaryAddressText(int ignored, char* out, int* flag);
// Test hook: replaces the system's adapter list (null restores it).
using AdapterSource = int (*)(std::vector<plat::NetAdapter>& out);
void SetAdapterSource(AdapterSource source);

// Process control. The emergency ends log, run the AtExit functions (newest
// first) and end the process at once: no static destructor runs under the
// threads that are still working, whichever thread asks. Linux keeps only 8 bits of an exit status
// (19088743 is seen as 103 by a parent), so the requested code is recorded.
void AtExit(void (*function)());
void SystemEmergencyCode(int code);
void SystemEmergencyExit(const char* reason);
void SystemEmergencyRestart();
constexpr int kEmergencyExitCode = 128;
constexpr int kEmergencyRestartCode = 19088743;  // 0x01234567
// The code of the last emergency end asked for, 0 when none.
int SystemLastEmergencyCode();
// Test hook: called with the code in place of exit(); when it returns, so
// does the emergency function. Null restores exit().
using SystemExitHook = void (*)(int code);
void SetSystemExitHook(SystemExitHook hook);

// Diagnosis.
const char* SchedulingClassName(int schedulingClass);
int GetThreadSchedInfo(uint64_t thread, int* schedulingClass, int* priority);
void DumpThreadList();
void DumpHandleList();
// Registry entries; the ids returned remove them again.
int RegisterThreadEntry(uint32_t tid, const char* name, int handles);
void UnregisterThreadEntry(int id);
int RegisterHandleEntry(uint32_t tid, const char* name);
void UnregisterHandleEntry(int id);

#pragma once
// Three small probes of this computer read from the kernel's /proc files:
// the processor's name, the memory use and the processor load.
#include <cstddef>
#include <cstdint>
#include <string>

// The parsers, on the files' texts.
// The value of the last "model name" line; empty when there is none.
std::string ParseCpuName(const std::string& cpuinfo);
struct MemInfo {
    uint64_t totalKb = 0;
    uint64_t availableKb = 0;
    bool hasTotal = false;
    bool hasAvailable = false;
};
MemInfo ParseMemInfo(const std::string& meminfo);
struct CpuTimes {
    uint64_t total = 0;
    uint64_t idle = 0;  // idle and iowait
};
// The first "cpu" line; false when it is missing or has fewer than its five
// first counts.
bool ParseCpuStat(const std::string& stat, CpuTimes& times);

class SystemProbes {
public:
    explicit SystemProbes(std::string root = "/proc") : root_(std::move(root)) {}
    // 0 with the name in the buffer, -1 (buffer empty) when none was read.
    int CpuName(char* buffer, size_t capacity);
    // The memory load in percent; the buffer, when given, gets
    // "used:%.1f%% (used:%luMB total:%luMB)" (empty when the file does not
    // say, the load then coming from the kernel's summary).
    int MemoryUsage(char* buffer, size_t capacity);
    // 0; "%.1f%%" of the busy share since the last call (the first call
    // measures over 200 ms).
    int CpuLoad(char* buffer, size_t capacity);

private:
    std::string Read(const char* name) const;
    std::string root_;
    CpuTimes previous_;
    bool opened_ = false;
};

// The probes of this machine (one caller: the processor watch).
SystemProbes& MachineProbes();

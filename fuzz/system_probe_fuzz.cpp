// The three /proc parsers of the system probes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control-program/shell/system_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The name must come out of the text, so it can't be longer than the input.
    if (ParseCpuName(text).size() > size) __builtin_trap();
    const MemInfo info = ParseMemInfo(text);
    (void)info;
    CpuTimes times;
    // This can hold only if total is below zero or the addition wraps.
    if (ParseCpuStat(text, times) && times.idle > times.total + times.idle) __builtin_trap();
    return 0;
}

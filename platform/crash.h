#pragma once
// Fatal processor faults (bad memory access, bus error, illegal instruction,
// arithmetic fault), an abort, and an immediate process end.
#include <cstdint>

namespace plat {

struct CrashInfo {
    int signal;            // the fault's signal number
    unsigned code;         // the fault's code: the signal number
    void* address;         // instruction address, null when unknown
    void* dataAddress;     // faulting data address, null when none
};

// Installs one process-wide handler for the faults; it runs on the faulting
// thread and must end the process (the fault would repeat on return). A
// second call replaces the handler.
using CrashHandler = void (*)(const CrashInfo& info);
void InstallCrashHandler(CrashHandler handler);

// Ends the process at once with the status: no at-exit functions, no static
// destructors. For states where running them is unsafe (after a fault).
[[noreturn]] void ExitProcessNow(int status);

// Fills the buffer from the system's random source; false on failure.
bool RandomBytes(void* buffer, unsigned size);

}  // namespace plat

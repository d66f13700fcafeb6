#pragma once
// What start-up reads of the model's names and flags, and the stopping
// flag (a stand-in until the shell's own arrives).
#include <atomic>
#include <string>

#include "control-program/model/data_folder.h"
#include "control-program/model/escaping.h"
#include "control-program/model/names.h"

inline bool IsMacPlatform() { return (PlatformFlags & kPlatformMac) != 0; }
inline bool IsWindowsPlatform() { return (PlatformFlags & kPlatformWindows) != 0; }
inline bool IsLinuxPlatform() { return (PlatformFlags & kPlatformLinux) != 0; }

extern std::atomic<bool> programStopping;

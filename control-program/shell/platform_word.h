#pragma once
// The platform word's tests (2 macOS, 8 Windows, 64 Linux; this build sets
// 64, tests set the others to follow their branches).
#include "control-program/model/names.h"

inline bool IsMacPlatform() { return (PlatformFlags & kPlatformMac) != 0; }
inline bool IsWindowsPlatform() { return (PlatformFlags & kPlatformWindows) != 0; }
inline bool IsLinuxPlatform() { return (PlatformFlags & kPlatformLinux) != 0; }

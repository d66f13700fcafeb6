#pragma once
// Stand-in for what start-up needs of the settings model and the built-in
// names, until the model library arrives.
#include <atomic>
#include <string>

#include "control-program/model/data_folder.h"

constexpr int kPlatformMac = 2;
constexpr int kPlatformWindows = 8;
constexpr int kPlatformLinux = 64;
extern int gPlatformFlags;
inline bool IsMacPlatform() { return (gPlatformFlags & kPlatformMac) != 0; }
inline bool IsWindowsPlatform() { return (gPlatformFlags & kPlatformWindows) != 0; }
inline bool IsLinuxPlatform() { return (gPlatformFlags & kPlatformLinux) != 0; }

extern int ChosenEncoderGeneration;    // 3, 5, 0 none, -1 unset
extern int BackgroundServiceLauncher;  // 0 none, 3, 5, 11 decoder
extern std::atomic<bool> programStopping;

std::string EscapeValue(const std::string& text);
std::string UnescapeFieldValue(const std::string& text);
// Decoder mode renames the encoder display names and the service label.
void UseDecoderNames();
std::string CurrentEncoderName();
void SelectEncoderServiceName(int appMode);

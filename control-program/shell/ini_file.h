#pragma once
// The ini file "tollmere.ini": its lines checked before inih reads them, and
// every key read into the start-up settings.
#include <cstddef>
#include <string>
#include <vector>

#include "control-program/shell/startup_settings.h"

// inih cuts a line at 200 bytes and parses the rest as a line of its own,
// and stops at a NUL byte: such lines are dropped, each with a line naming
// it, so what inih reads is what the file says.
constexpr size_t kIniLineLimit = 200;
constexpr size_t kIniFileLimit = 1 << 20;
std::string CheckIniLines(const char* data, size_t size);

std::string FindIniFile();
// Prints, loads and reads; false when the file could not be loaded (every
// setting keeps its value).
bool ReadIniFile(StartupSettings& settings);
// Reads an ini text already in memory (the same steps after the load).
void ReadIniText(const std::string& text, StartupSettings& settings);

// Splits at commas and blanks, keeping the items whose value is above 0.001.
std::vector<std::string> ParseFpsList(const std::string& text);

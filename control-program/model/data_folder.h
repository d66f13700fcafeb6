#pragma once
#include <string>

// The control program's data folder on Linux; one place, so that the
// control program and this tool agree on it.
std::string ControlDataFolder();

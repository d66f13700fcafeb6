#pragma once
// The glimmerfen command: options, configuration, log and the cleaning of
// the two settings files.
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

struct Setting {
    std::string SourcePath;
    std::FILE* SourceFile = nullptr;
    std::string TempTargetPath;
    std::FILE* TempTargetFile = nullptr;
};

// Cleans both settings files of dataFolder, the backup first.
void doit(spdlog::logger& log, const std::string& dataFolder);
void updateSettings(spdlog::logger& log, Setting& setting);

// The command with its data folder and streams given, for the tests; the
// exit status.
int RunGlimmerfen(int argc, const char* const* argv, const std::string& dataFolder, std::ostream& out,
                  std::ostream& err);
// The command on the control program's data folder.
int Execute(int argc, const char* const* argv);

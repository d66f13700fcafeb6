#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct ProcessResult {
    bool started = false;   // the program could be run at all
    bool timedOut = false;  // killed at the time limit
    int exitStatus = -1;    // exit code, or 128 + signal number
    std::string output;     // standard output (capped)
};

// Runs the program (argv[0] is the path or a name looked up in PATH) without
// a shell, so no argument is ever interpreted. Standard output is collected
// up to maxOutput bytes; standard error is discarded.
ProcessResult RunProcess(const std::vector<std::string>& argv, uint32_t timeoutMs,
                         size_t maxOutput = 1 << 20);

// The folder of the running program's file, without a trailing "/"; empty
// when the system does not say.
std::string ProgramFolder();
// The effective user's number.
uint32_t CurrentUserId();

}  // namespace plat

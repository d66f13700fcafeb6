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

// Starts the program (argv[0] a path, or a name looked up in PATH) without
// a shell and without waiting: in a session of its own, standard streams on
// /dev/null, no descriptor of this process inherited. A small waiter
// thread reaps it when it ends, so it never stays a zombie. false when it
// could not be started (a missing program included).
bool StartDetached(const std::vector<std::string>& argv);

// Runs the program without a shell and waits for its end; it shares this
// process's standard streams (other descriptors are closed in it). The exit
// status (128 + signal number), or -1 when it could not be started.
int RunWaiting(const std::vector<std::string>& argv);

// The folder of the running program's file, without a trailing "/"; empty
// when the system does not say.
std::string ProgramFolder();
// The effective user's number.
uint32_t CurrentUserId();

// The state number of a system service by name, as a service manager would
// give it (1..7). This system has none of its own: the table starts empty,
// so every query answers -1 (no such service) until a test sets a state.
int ServiceState(const std::string& name);
void SetServiceState(const std::string& name, int state);
void ClearServiceStates();

// The share of physical memory in use, in percent, as the kernel's memory
// summary gives it (-1 when it does not answer).
int MemoryLoadPercent();

}  // namespace plat

/*
 * Starts other programs and runs the start-up and exit steps around them. Command texts are split
 * into arguments and started detached through RunHidden, service commands go through a replaceable
 * HiddenRunner, and SlowExec instead runs a shell command on a thread and waits there for its
 * status. StartBackgroundEncoder and StopBackgroundEncoder are tied together by
 * BackgroundServiceLauncher: the stop does nothing until a start has stored a kind other than 0.
 */
#include "control-program/shell/processes.h"

#include <chrono>
#include <cstdio>

#include "control-program/shell/app_folders.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/prints.h"
#include "platform/fs.h"
#include "platform/process.h"

// For example, run "a b" c gives three arguments: run, a b and c. A quote also marks a word as
// begun, so "" yields an empty argument, and quotes inside a word join its parts. There is no
// escape character, and an unclosed quote reaches to the end of the text.
std::vector<std::string> SplitCommandText(const std::string& text) {
    std::vector<std::string> argv;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) argv.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) argv.push_back(word);
    return argv;
}

bool RunHidden(const std::vector<std::string>& argv) {
    // What this program printed so far is not the child's to repeat or
    // interleave with.
    std::fflush(stdout);
    std::fflush(stderr);
    return plat::StartDetached(argv);
}

bool RunHidden(const std::string& commandText) { return RunHidden(SplitCommandText(commandText)); }

int QueryServiceState(const std::string& serviceName) { return plat::ServiceState(serviceName); }

const char* ServiceStateName(int state) {
    // States count from 1, so state 4 reads index 3, "RUNNING".
    static const char* const names[] = {"STOPPED", "START_PENDING..", "STOP_PENDING..", "RUNNING",
                                        "CONTINUE_PENDING..", "PAUSE_PENDING..", "PAUSED"};
    return state >= 1 && state <= 7 ? names[state - 1] : nullptr;
}

int RunPreStartProgram(const StartupSettings& settings) {
    if (settings.exePreStart.empty()) return 0;
    const std::string path = ExeFolderPath(settings.exePreStart);
    std::printf("#### exe-pre-start specified: %s\n", path.c_str());
    if (!plat::PathExists(path.c_str())) {
        Level1Printf("#### ERR: file not exists: %s\n", path.c_str());
        return -2;
    }
    if (!plat::PathExecutable(path.c_str())) {
        Level1Printf("#### ERR: file not executable: %s\n", path.c_str());
        return -3;
    }
    std::printf("## execute pre-start exe...\n");
    // Passed as a one-element list, because the text overload would split a path containing
    // blanks.
    const bool started = RunHidden(std::vector<std::string>{path});
    std::printf("## pre-start done\n");
    return started ? 1 : 0;
}

namespace {

// A service name goes behind a PowerShell command: a character the shell
// reads (";", "|", "$", a blank...) would add commands of its own.
bool IsPlainServiceName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A refused name returns false without calling run, which callers treat like a failed start.
bool RunServiceCommand(const std::string& prefix, const std::string& name, const HiddenRunner& run) {
    if (!IsPlainServiceName(name)) {
        std::printf("ERR: service name refused (letters, digits, '.', '_' and '-' only): %s\n", name.c_str());
        return false;
    }
    return run(prefix + name);
}

// Both prefixes end in a blank because the name is appended directly.
constexpr const char* kStartPrefix = "powershell -WindowStyle Hidden -Command start-service ";
constexpr const char* kStopPrefix = "powershell -WindowStyle Hidden -Command stop-service  ";

}  // namespace

// Returns a reference, and the default arguments of the start and stop functions are evaluated at
// each call, so a runner assigned here is used from the next call on.
HiddenRunner& ServiceCommandRunner() {
    static HiddenRunner runner = [](const std::string& text) { return RunHidden(text); };
    return runner;
}

int StartBackgroundEncoder(const StartupSettings& s, int appMode, const HiddenRunner& run) {
    if (!IsWindowsPlatform() || !s.autoStartEncWs) return 0;
    int kind = 0;
    if (appMode == 2) {
        kind = RunServiceCommand(kStartPrefix, s.wsNameVemo, run) ? 11 : 0;
    } else {
        // Either generation already running (state 4) means nothing is started and nothing is
        // recorded.
        if (QueryServiceState(s.wsNameVarnock3) == 4 || QueryServiceState(s.wsNameVarnock5) == 4) return 0;
        std::printf("# try to start Encoder/Decoder WS...\n");
        const int generation = ChosenEncoderGeneration.load(std::memory_order_relaxed);
        // Generation -1 is handled like 3; any other value besides 5 starts nothing and returns 0.
        if (generation == 5) kind = run(s.cmdWsStartVarnock5) ? 5 : 0;
        else if (generation == 3 || generation == -1) kind = run(s.cmdWsStartVarnock3) ? 3 : 0;
    }
    // Stored only after a successful start, so a failed attempt leaves an earlier record in place.
    if (kind != 0) BackgroundServiceLauncher.store(kind, std::memory_order_relaxed);
    return kind;
}

void StopBackgroundEncoder(const StartupSettings& s, int appMode, const HiddenRunner& run) {
    if (!IsWindowsPlatform() || !s.autoStartEncWs || BackgroundServiceLauncher.load(std::memory_order_relaxed) == 0)
        return;
    if (appMode == 2) {
        RunServiceCommand(kStopPrefix, s.wsNameVemo, run);
        return;
    }
    // The record is tested only for being nonzero, so both stop commands run whichever generation
    // was started.
    run(s.cmdWsStopVarnock3);
    run(s.cmdWsStopVarnock5);
}

// Destroying a std::thread that is still joinable would end the program, so destruction may block
// until the command has finished.
SlowExec::~SlowExec() {
    if (thread_.joinable()) thread_.join();
}

// The status is written on the thread without a lock; it is settled for other threads only once
// Wait() has joined.
int SlowExec::Entry() {
    if (delayMs_ > 0) {
        std::fprintf(stderr, "##wait for %lu ms before exec\n", delayMs_);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    }
    std::fflush(stdout);
    status_ = plat::RunWaiting({"/bin/sh", "-c", command_});
    return status_;
}

// The joinable thread uses this object directly, which therefore has to outlive it; the join in
// the destructor ensures that. In the detached case the status goes to the copy, and this object's
// Status() stays -1.
void SlowExec::Start(bool joinable) {
    if (joinable) {
        thread_ = std::thread([this] { Entry(); });
    } else {
        // Detached: the thread keeps its own copy, the object may go first.
        auto copy = std::make_shared<SlowExec>(command_, delayMs_);
        std::thread([copy] { copy->Entry(); }).detach();
    }
}

void SlowExec::Wait() {
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<SlowExec> StartSlowExec(const std::string& commandLine, unsigned long delayMs, int mode) {
    if (commandLine.empty()) return nullptr;
    auto exec = std::make_unique<SlowExec>(commandLine, delayMs);
    exec->Start(mode == 1 || mode == 2);
    if (mode == 2) exec->Wait();
    return exec;
}

void RunExitSteps(const StartupSettings& settings, int appMode) {
    std::printf("OnExit()\n");
    SocketsStop();
    std::fflush(stdout);
    // Mode 2 waits, so the 100 ms delay and the echo are over before the service stop is issued.
    StartSlowExec("echo __BGENC__ Stopping...", 100, 2);
    StopBackgroundEncoder(settings, appMode);
}

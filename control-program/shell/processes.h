#pragma once
// Programs the control program starts: without a window and without
// waiting (the pre-start program, service commands, the system opener),
// and the delayed command of the exit.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control-program/shell/startup_settings.h"

// A command text split at blanks, double quotes grouping (and removed);
// never given to a shell.
std::vector<std::string> SplitCommandText(const std::string& text);
// Starts the program detached (standard output is flushed first); true when
// it was created.
bool RunHidden(const std::vector<std::string>& argv);
bool RunHidden(const std::string& commandText);
using HiddenRunner = std::function<bool(const std::string& commandText)>;

int QueryServiceState(const std::string& serviceName);
const char* ServiceStateName(int state);  // null for a number without a name

// 0 when "exe-pre-start" is empty, -2 when the file is missing, -3 when it
// may not be executed, else 1 (started) or 0 (not started).
int RunPreStartProgram(const StartupSettings& settings);

// The runner of the service command lines: RunHidden, unless a test puts
// a recorder here (set before any page or task uses it).
HiddenRunner& ServiceCommandRunner();

// The background encoder's start, the one decision of start-up and of the
// system page: on Windows with "auto-start-enc-ws", starts the decoder's or
// the chosen generation's (ChosenEncoderGeneration) service unless one
// runs, and records the kind started in BackgroundServiceLauncher. Returns
// the kind started (0 none, 3, 5, 11).
int StartBackgroundEncoder(const StartupSettings& settings, int appMode,
                           const HiddenRunner& run = ServiceCommandRunner());
// Stops the service kinds of the mode once a start was recorded (nothing on
// a platform without services); the record stays as it is.
void StopBackgroundEncoder(const StartupSettings& settings, int appMode,
                           const HiddenRunner& run = ServiceCommandRunner());

// A command line run through /bin/sh after a delay, on a thread of its own.
class SlowExec {
public:
    SlowExec(std::string commandLine, unsigned long delayMs) : command_(std::move(commandLine)), delayMs_(delayMs) {}
    ~SlowExec();
    // The thread's body: waits the delay, runs the command, its exit status.
    int Entry();
    void Start(bool joinable);
    void Wait();
    int Status() const { return status_; }

private:
    std::string command_;
    unsigned long delayMs_;
    std::thread thread_;
    int status_ = -1;
};
// Null when the command line is empty; mode 1 or 2 joinable, 2 also waits
// for its end; any other mode detached (the object may go at once).
std::unique_ptr<SlowExec> StartSlowExec(const std::string& commandLine, unsigned long delayMs, int mode);

// The exit steps of the program, after its main window has closed.
void RunExitSteps(const StartupSettings& settings, int appMode);

#pragma once
// The update check: the local version file against the version a
// command-line HTTP client fetches, a question, and the archive's address
// handed to the system's opener. The page gives the dialogs and the runner.
#include <string>
#include <vector>

#include "control-program/shell/startup_settings.h"

class UpdateCheckHost {
public:
    virtual ~UpdateCheckHost() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // Yes/No with No the default; true for Yes.
    virtual bool AskYesNo(const std::string& question) = 0;
    // Runs the program and waits, its standard output collected (at most
    // kUpdateOutputLimit bytes kept); false when it could not be run.
    virtual bool RunAndCollect(const std::vector<std::string>& argv, std::string& output) = 0;
    virtual void Open(const std::vector<std::string>& argv) = 0;
};

constexpr size_t kUpdateOutputLimit = 1 << 20;
constexpr size_t kVersionLineLimit = 199;

// The first line of the version file's bytes, trailing blanks removed.
std::string PickLocalVersion(const std::string& fileBytes);
// The first line of the client's output that is not empty once trailing
// blanks are removed.
std::string PickRemoteVersion(const std::string& output);
// The first line of the local version file (at most 260 characters); empty
// when it cannot be read.
std::string ReadLocalVersion(const std::string& path);
// "curl-cmd" as a program: a relative path found in the program folder,
// else its name looked up in PATH; an absolute path as it is.
std::string ResolveHttpClient(const std::string& curlCmd);
// The platform's opener and the text, as an argument vector.
std::vector<std::string> OpenerCommand(const std::string& text);
void OpenWithSystem(const std::string& text);

void CheckForUpdate(UpdateCheckHost& host, const StartupSettings& settings);

// "quickstartguide-url" when set, else the guide address of the build.
std::string QuickStartGuideAddress(const StartupSettings& settings);
void OpenQuickStartGuide(const StartupSettings& settings);

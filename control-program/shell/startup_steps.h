#pragma once
// The control program's start-up, from the option table to the step before
// the main window, in its fixed order. The toolkit's application object
// calls these; everything here runs without a display.
#include <functional>
#include <string>

#include "control-program/shell/app_folders.h"
#include "control-program/shell/startup_settings.h"

class wxCmdLineParser;
class PersistentPref;

// The fixed options in table order, then the extra parameters; "-" alone
// starts an option.
void FillOptionTable(wxCmdLineParser& parser);
// The program file's name, the app mode, the environment report and the ini.
void RunEarlySteps(StartupSettings& settings, const std::string& argv0, const DesktopLook& look);

enum class OptionsOutcome { kGoOn, kRefused, kExitZero };
// The options in their order of application, then the title suffix, the
// preference file and the encoder log path. notice shows the "test" box.
OptionsOutcome ApplyParsedOptions(const wxCmdLineParser& parser, StartupSettings& settings,
                                  const std::function<void()>& notice);

// The names other parts read (service names and commands, column lists,
// title suffix...) from the settings, once they are final.
void PublishNames(const StartupSettings& settings);

// The codec generation recorded under "bgEncoder"/"QVELVer" (-1 without).
int ReadBackgroundGeneration(PersistentPref& pref);
// From the debug console's line to the sockets, before the main window.
void ContinueStartup(StartupSettings& settings);

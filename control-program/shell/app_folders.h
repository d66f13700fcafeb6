#pragma once
// The app mode (encoder or decoder pages), the folders the control program
// keeps its files in, the environment report and the status colours.
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct StartupSettings;

// 0 or 1: encoder pages; 2: decoder pages.
int AppMode();
// Chooses the mode and the preference file name from the app-mode text
// (a case-sensitive search for "Varnock", "Vemo", "Normal", "Original").
int SelectAppMode(const std::string& appModeText, StartupSettings& settings);
// The app-mode text a program file's name gives: "Vemo" when its base name
// holds "Vemo", else empty.
std::string AppModeFromProgramName(const std::string& argv0);

// The name part of a path written with "/" or "\" separators.
std::string FileNamePart(const std::string& path);
std::string ProgramFolderPath();   // without a trailing "/."
std::string DataFolder();          // "app-data-dir", else the platform's folder; never created here
std::string UserConfFolder();      // HOME/Corvastel/VarnockUI/conf; never created here
// The folder (made when missing), joined with the name part of the file
// name when one is given.
std::string DataFolderPath(const std::string& fileName = {});
std::string UserConfFolderPath(const std::string& fileName = {});
std::string ExeFolderPath(const std::string& fileName = {});
void EnsureFolder(const std::string& folder);
// The user's configuration folder (XDG_CONFIG_HOME, else HOME/.config) with
// the folder and file name of the relative path.
std::string EncoderLogPath(const std::string& relativePath);

// What the desktop says about its look: the GUI gives the toolkit's, tests
// and headless runs a fixed stand-in.
struct DesktopLook {
    std::function<std::vector<std::pair<std::string, std::string>>()> fontLines;
    std::function<void(int& r, int& g, int& b)> textColour;
};
DesktopLook HeadlessLook();

struct StatusColours {
    const char* ok = "#00A000";
    const char* alert = "#FF0000";
    int textRed = 0, textGreen = 0, textBlue = 0;
};
const StatusColours& Colours();
// The theme by the text colour's intensity: above 111 is a dark theme.
StatusColours ColoursForText(int r, int g, int b);

// The report, the default file paths and the colours, once before the ini.
void InitEnvironment(StartupSettings& settings, const std::string& argv0, const DesktopLook& look);
// The default file paths from the data and configuration folders, with
// their lines (again after "app-data-dir" moved the data folder).
void FixDefaultPaths(StartupSettings& settings);

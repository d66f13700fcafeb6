/*
 * Works out the application mode, the places of the program's files and the status colours, and
 * prints a report on the machine and the paths. The path functions build on DataFolder,
 * UserConfFolder and ProgramFolderPath, which are worked out afresh on each call, so a changed
 * setting or environment variable shows at the next one. InitEnvironment ties the parts together:
 * it prints the report, has FixDefaultPaths fill in the preset paths, and stores the colours that
 * Colours hands out afterwards.
 */
#include "control-program/shell/app_folders.h"

#include <wx/platinfo.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "control-program/model/data_folder.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/port_list.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

// Holds the light-theme defaults until InitEnvironment replaces them. Colours returns a reference
// to this object, so one taken earlier shows the new values too.
StatusColours gColours;

// An unset variable and an empty one both come back as "", because a std::string must not be built
// from the null that getenv returns.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Join(const std::string& folder, const std::string& name) {
    if (name.empty()) return folder;
    return folder + (IsWindowsPlatform() ? "\\" : "/") + name;
}

}  // namespace

int AppMode() { return ApplicationMode; }

int SelectAppMode(const std::string& text, StartupSettings& settings) {
    // Set before the tests so that every mode but 2 gets this name, also after an earlier call
    // chose the other one.
    settings.prefFileName = "varnock_pref.xml";
    if (text.find("Varnock") != std::string::npos) {
        ApplicationMode = 1;
    } else if (text.find("Vemo") != std::string::npos) {
        ApplicationMode = 2;
        settings.prefFileName = "vemo_pref.xml";
        ControlNames& names = Names();
        names.encoderNameGen3 = names.encoderNameGen5 = names.currentEncoderName = "Decoder-vemo";
    } else if (text.find("Normal") != std::string::npos || text.find("Original") != std::string::npos) {
        ApplicationMode = 0;
    } else {
        // Text that matches nothing, the empty text included, selects the same mode as "Varnock".
        // As the first match wins, a text holding both "Varnock" and "Vemo" gives mode 1 too.
        ApplicationMode = 1;
    }
    return ApplicationMode;
}

// Searches the base name alone: "/opt/VemoPanel" gives "Vemo", while "/opt/Vemo/panel" gives an
// empty text, which SelectAppMode turns into mode 1.
std::string AppModeFromProgramName(const std::string& argv0) {
    return FileNamePart(argv0).find("Vemo") != std::string::npos ? "Vemo" : "";
}

std::string FileNamePart(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ProgramFolderPath() {
    std::string folder = plat::ProgramFolder();
    // "/opt/tool/." becomes "/opt/tool"; the size test keeps the subtraction from wrapping below
    // zero for shorter texts.
    if (folder.size() >= 2 && folder.compare(folder.size() - 2, 2, "/.") == 0) folder.resize(folder.size() - 2);
    return folder;
}

std::string DataFolder() {
    const StartupSettings& s = Startup();
    // The setting wins over the platform defaults. It is read from Startup(), so FixDefaultPaths
    // takes it from there and not from the object it is given.
    if (!s.appDataDir.empty()) return s.appDataDir;
    if (IsMacPlatform()) return "/Users/Shared/Library/Corvastel/VarnockUI";
    if (IsWindowsPlatform()) {
        std::string base = Env("PROGRAMDATA");
        if (base.empty()) {
            const std::string home = Env("HOMEDRIVE").empty() ? Env("HOME") : Env("HOMEDRIVE");
            // Keeps just the drive letter: a HOMEDRIVE of "D:" gives "D:\ProgramData".
            base = home.substr(0, 1) + ":\\ProgramData";
            std::printf("# older win, so define:%s\n", base.c_str());
        }
        return base + "\\Corvastel\\VarnockUI";
    }
    return ControlDataFolder();
}

std::string UserConfFolder() { return Env("HOME") + "/Corvastel/VarnockUI/conf"; }

void EnsureFolder(const std::string& folder) {
    if (folder.empty() || plat::IsDirectory(folder.c_str())) return;
    Level2Printf("trying to create folder: \"%s\"\n", folder.c_str());
    plat::MakeDirectories(folder.c_str());  // a failure shows when a file in it is used
}

// Makes the folder as a side effect, unlike DataFolder. A folder part in fileName is dropped, so
// the result lies directly in the data folder.
std::string DataFolderPath(const std::string& fileName) {
    const std::string folder = DataFolder();
    EnsureFolder(folder);
    return Join(folder, FileNamePart(fileName));
}

std::string UserConfFolderPath(const std::string& fileName) {
    const std::string folder = UserConfFolder();
    EnsureFolder(folder);
    return Join(folder, fileName);
}

std::string ExeFolderPath(const std::string& fileName) {
    return Join(ProgramFolderPath(), FileNamePart(fileName));
}

std::string EncoderLogPath(const std::string& relativePath) {
    std::string base = Env("XDG_CONFIG_HOME");
    if (base.empty()) base = Env("HOME") + "/.config";
    // "logs/enc/today.txt" splits into "logs/enc" and "today.txt". A name without a separator goes
    // straight under the base, and no folder is made here.
    const size_t cut = relativePath.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "" : relativePath.substr(0, cut);
    const std::string file = cut == std::string::npos ? relativePath : relativePath.substr(cut + 1);
    Level1Printf("### encoder-log relative dir: %s\n", dir.c_str());
    Level1Printf("### encoder-log relative file: %s\n", file.c_str());
    return dir.empty() ? base + "/" + file : base + "/" + dir + "/" + file;
}

DesktopLook HeadlessLook() {
    DesktopLook look;
    look.fontLines = [] { return std::vector<std::pair<std::string, std::string>>{{"default font   : ", "(none)"}}; };
    look.textColour = [](int& r, int& g, int& b) { r = g = b = 0; };
    return look;
}

const StatusColours& Colours() { return gColours; }

StatusColours ColoursForText(int r, int g, int b) {
    StatusColours c;
    // The intensity is the largest of the three parts, so (40, 112, 90) counts as 112 and takes
    // the brighter pair, while (111, 111, 111) keeps the defaults.
    int intensity = r > g ? r : g;
    if (b > intensity) intensity = b;
    if (intensity > 111) {
        c.ok = "#70FF70";
        c.alert = "#FF8888";
    }
    c.textRed = r, c.textGreen = g, c.textBlue = b;
    return c;
}

void FixDefaultPaths(StartupSettings& s) {
    const std::string data = DataFolder();
    Level2Printf("ProgramData Dir: %s\n", data.c_str());
    // Neither folder is made here, and liveServerFile is printed but not changed.
    s.userPresetFile = UserConfFolder() + "/userpresets.xml";
    s.systemPresetFile = Join(data, "systempresets.xml");
    Level2Printf("default user preset file  : %s\n", s.userPresetFile.c_str());
    Level2Printf("default system preset file: %s\n", s.systemPresetFile.c_str());
    Level2Printf("default liveserver file   : %s\n", s.liveServerFile.c_str());
    std::printf("programdata dir: %s\n", data.c_str());
    std::printf("userconfdir dir: %s\n", UserConfFolder().c_str());
    std::printf("portlist_file  : %s\n", PortListPath().c_str());
    std::printf("pulldec_file   : %s\n", PullPresetPath().c_str());
}

void InitEnvironment(StartupSettings& s, const std::string& argv0, const DesktopLook& look) {
    wxPlatformInfo info;
    std::printf("sysid: %s\n", wxGetOsDescription().utf8_str().data());
    std::printf("arch: %s\n", info.GetBitnessName().utf8_str().data());
    std::printf("host: %s\n", wxGetHostName().utf8_str().data());
    std::printf("home: %s\n", wxGetHomeDir().utf8_str().data());
    std::printf("home: %s\n", Env("HOME").c_str());
    std::printf("usid: %s\n", wxGetUserId().utf8_str().data());
    std::printf("64bt: %d\n", wxIsPlatform64Bit() ? 1 : 0);
    std::printf("LE  : %d\n", wxIsPlatformLittleEndian() ? 1 : 0);
    std::printf("exe : %s\n", argv0.c_str());
    for (const auto& [label, value] : look.fontLines()) std::printf("%s%s\n", label.c_str(), value.c_str());
    // Flushed before the line to stderr so that the two streams keep this order when they share a
    // terminal or a file.
    std::fflush(stdout);
    std::fprintf(stderr, "#cerr\n");
    wxStandardPaths& paths = wxStandardPaths::Get();
    std::printf("app path       : %s\n", ProgramFolderPath().c_str());
    std::printf("ini path       : %s\n", ExeFolderPath("tollmere.ini").c_str());
    std::printf("  --- wxStandardPaths ---\n");
    std::printf("Current   Dir  : %s\n", wxGetCwd().utf8_str().data());
    std::printf("Resource  Dir  : %s\n", paths.GetResourcesDir().utf8_str().data());
    std::printf("User Conf Dir  : %s\n", paths.GetUserConfigDir().utf8_str().data());
    std::printf("Conf Dir       : %s\n", paths.GetConfigDir().utf8_str().data());
    std::printf("Data Dir       : %s\n", paths.GetDataDir().utf8_str().data());
    std::printf("Doc  Dir       : %s\n", paths.GetDocumentsDir().utf8_str().data());
    std::printf("%s\n", ExeFolderPath("glimmerfen").c_str());
    FixDefaultPaths(s);
    int r = 0, g = 0, b = 0;
    look.textColour(r, g, b);
    gColours = ColoursForText(r, g, b);
    Level2Printf("Text Color Intensity: %d\n", std::max(r, std::max(g, b)));
    std::printf("Locf: %s\n", (ProgramFolderPath() + "/" + FileNamePart(argv0)).c_str());
}

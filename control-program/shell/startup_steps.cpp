/*
 * Gathers the start-up settings from program name, ini file and command line into one record, then
 * does the work that depends on them. RunEarlySteps has to come before ApplyParsedOptions, because
 * the later source writes over the earlier one in the same record. The option helpers touch a
 * field only when its option was given, so other values survive. ApplyParsedOptions then passes
 * the results on to process-wide state and loads the preferences, from which ContinueStartup takes
 * the codec generation; it should follow only on kGoOn.
 */
#include "control-program/shell/startup_steps.h"

#include <wx/cmdline.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "control-program/model/decimal_text.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/escape_self_test.h"
#include "control-program/shell/extra_params.h"
#include "control-program/shell/ini_file.h"
#include "control-program/shell/live_servers.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/xml_conf.h"

namespace {

// An empty short name leaves the option reachable by its long name only.
void Switch(wxCmdLineParser& p, const char* shortName, const char* longName, const char* description) {
    p.AddSwitch(shortName, longName, wxString::FromUTF8(description));
}
// With this value type the parser itself refuses text that is not a number, so the later lookup
// can ask for a long.
void Number(wxCmdLineParser& p, const char* shortName, const char* longName, const char* description) {
    p.AddOption(shortName, longName, wxString::FromUTF8(description), wxCMD_LINE_VAL_NUMBER);
}
void Text(wxCmdLineParser& p, const char* shortName, const char* longName, const char* description) {
    p.AddOption(shortName, longName, wxString::FromUTF8(description), wxCMD_LINE_VAL_STRING);
}

// utf8_str() gives a temporary buffer, so the bytes are copied into the string before the
// statement ends.
std::string Utf8(const wxString& s) { return std::string(s.utf8_str().data()); }

// Leaves value as it was when the option is absent, which is how defaults and ini values survive.
// An option given with empty text still counts as found and empties value.
bool FoundText(const wxCmdLineParser& p, const char* name, std::string& value) {
    wxString v;
    if (!p.Found(name, &v)) return false;
    value = Utf8(v);
    return true;
}

// Writes straight into value, and only when the option is present. The option must have been added
// with Number, since wxWidgets checks the kind on lookup.
bool FoundNumber(const wxCmdLineParser& p, const char* name, long& value) { return p.Found(name, &value); }

// Where long has 64 bits, a plain cast could turn a huge number into an unrelated one; here
// 3000000000 becomes 2147483647.
int Saturate32(long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

// A switch can only turn a flag on. A flag that is already true, by default or from the ini,
// cannot be cleared from the command line.
void SetFlag(const wxCmdLineParser& p, const char* name, bool& flag) {
    if (p.Found(name)) flag = true;
}
void SetInt(const wxCmdLineParser& p, const char* name, int& value) {
    long v = 0;
    if (FoundNumber(p, name, v)) value = Saturate32(v);
}
void SetText(const wxCmdLineParser& p, const char* name, std::string& value) { FoundText(p, name, value); }

// Each table entry points at a member of StartupSettings, and the pointer that is set picks the
// lookup. Text is the last resort, so an entry with neither flag nor number must have its text
// pointer set. Numbers go into long fields and need no clamping.
void ApplyExtraParams(const wxCmdLineParser& p, StartupSettings& s) {
    for (const ExtraParam& e : ExtraParams()) {
        if (e.flag) SetFlag(p, e.longName, s.*e.flag);
        else if (e.number) FoundNumber(p, e.longName, s.*e.number);
        else SetText(p, e.longName, s.*e.text);
    }
}

}  // namespace

// Overwrites the names with whatever the settings hold, empty text included. Later changes to the
// settings do not show in Names() until this is called again.
void PublishNames(const StartupSettings& s) {
    ControlNames& n = Names();
    n.serviceNameGen3 = s.wsNameVarnock3;
    n.serviceNameGen5 = s.wsNameVarnock5;
    n.serviceNameDecoder = s.wsNameVemo;
    n.serviceStartGen3 = s.cmdWsStartVarnock3;
    n.serviceStartGen5 = s.cmdWsStartVarnock5;
    n.serviceStopGen3 = s.cmdWsStopVarnock3;
    n.serviceStopGen5 = s.cmdWsStopVarnock5;
    n.linuxServiceNameGen3 = s.linuxBrannockServiceName;
    n.linuxServiceNameGen5 = s.linuxCaddlowServiceName;
    n.koplStatColumnIds = s.koplIdList;
    n.koplStatColumnLabels = s.koplLabelList;
    n.quickStartGuideUrl = s.quickStartGuideUrl;
    n.appModeName = s.appMode;
    n.redirectStdoutTo = s.redirectStdoutTo;
    n.titleSuffix = s.appTitleSuffix;
    n.preEncoderProgram = s.exePreStart;
    std::string rates;
    // The comma goes in front of each item but the first, so "30", "10", "5" becomes "30,10,5".
    for (const std::string& r : s.previewFpsList) rates += (rates.empty() ? "" : ",") + r;
    n.customPreviewRates = rates;
}

// The long names here are the keys ApplyParsedOptions looks up, so both must change together,
// underscores and hyphens included: wxWidgets asserts when asked for an option that was never
// added.
void FillOptionTable(wxCmdLineParser& p) {
    p.SetSwitchChars("-");
    p.AddSwitch("h", "help", "displays help on the command line parameters", wxCMD_LINE_OPTION_HELP);
    Switch(p, "t", "test", "test switch");
    Number(p, "p", "port", "specify the TCP port of encoder");
    Text(p, "E", "encoder-ip", "specify the host IP of encoder");
    Number(p, "D", "debug-level", "specify the level of debug print");
    Switch(p, "W", "open-debug-window", "open debug window");
    Number(p, "P", "initial-page", "");
    Switch(p, "", "use-preset-xml-file", "Use XML-based Preset file");
    Switch(p, "", "show-stay-on-top-switch", "show Stay-On-Top switch");
    Switch(p, "", "stay-on-top", "make app Stay-On-Top");
    Switch(p, "", "app-icon-is-enc-status", "");
    Switch(p, "", "add-source-pane", "");
    Switch(p, "", "enable-show-audiotimer-switch", "");
    Switch(p, "", "enable-3d-lut-config", "");
    Number(p, "", "use-radio-3d-lut-conf", "");
    Number(p, "", "extend-3d-lut-range", "");
    Text(p, "", "quickstartguide-url", "");
    Text(p, "", "app-mode", "");
    Text(p, "", "app_name", "");
    Switch(p, "", "show_service_pane", "");
    Switch(p, "", "auto-start-enc-ws", "automatically start Encoder Service(WS)");
    Switch(p, "", "show-encoder-chooser", "show encoder chooser on system-pane");
    Switch(p, "", "remove-no-enc-from-chooser", "remove None form encoder-chooser in SystemPane");
    Switch(p, "", "hide-dolby-vision-output", "");
    Switch(p, "", "ascii-logo", "");
    Switch(p, "", "unit-test", "");
    Number(p, "", "delay-after-encoder", "");
    Number(p, "", "force-dark-light-mode", "");
    Number(p, "", "gui-win-width", "");
    Number(p, "", "gui-win-height", "");
    Number(p, "", "encoder-log-fetch-type", "");
    Text(p, "", "encoder-log-file", "");
    Switch(p, "", "encoder-log-use-gets", "");
    Text(p, "", "encoder-log-file-userappdir", "");
    Number(p, "", "delay-before-kill-encoder", "");
    Text(p, "o", "redirect-stdout-to", "redirect stdout to the file specified");
    Text(p, "", "mac-exe-params", "cmd options when executing Enc/Dec");
    Text(p, "", "mac-exe-stdout-file", "the file to redirect stdout of Enc/Dec");
    Text(p, "", "exe-pre-start", "specify .exe/.bat file to execute before starting encoder");
    Text(p, "f", "fps_preview", "set initial FPS value");
    Text(p, "F", "custom_preview_fps_list", "set custom FPS List (conma-seprated, i.e. 30,10,5,2,1,0.5,0.1)");
    // The extra parameters come from the same table that ApplyExtraParams walks, so a new entry
    // there gets both its option and its lookup.
    for (const ExtraParam& e : ExtraParams()) {
        if (e.kind == ExtraParam::kSwitch) Switch(p, "", e.longName, e.description);
        else if (e.kind == ExtraParam::kNumber) Number(p, "", e.longName, e.description);
        else Text(p, "", e.longName, e.description);
    }
}

// The mode is selected first and the ini read last, so that ini values are applied on top of what
// the mode put into the settings.
void RunEarlySteps(StartupSettings& s, const std::string& argv0, const DesktopLook& look) {
    s.appMode = AppModeFromProgramName(argv0);
    SelectAppMode(s.appMode, s);
    InitEnvironment(s, argv0, look);
    ReadIniFile(s);
}

// Returns early on a refused value or the self test. By then earlier options may already be in the
// settings, but the names are not published and the preferences not loaded.
OptionsOutcome ApplyParsedOptions(const wxCmdLineParser& p, StartupSettings& s, const std::function<void()>& notice) {
    // Comes first so that the self test runs before any setting is touched.
    if (p.Found("unit-test")) {
        RunEscapeSelfTest();
        return OptionsOutcome::kExitZero;
    }
    // Selecting a mode can change other settings, so it is done before the remaining options,
    // which are then applied on top of it.
    if (FoundText(p, "app-mode", s.appMode)) {
        std::printf("## app-mode: %s\n", s.appMode.c_str());
        SelectAppMode(s.appMode, s);
    }
    std::string ip;
    if (FoundText(p, "encoder-ip", ip)) {
        std::printf("## encoder IP:%s\n", ip.c_str());
        // Setting the address doubles as the length check; encIp is changed only after the address
        // was accepted.
        if (!SetEncoderAddress(ip.c_str())) {
            std::printf("ERR: encoder IP longer than 99 characters\n");
            return OptionsOutcome::kRefused;
        }
        s.encIp = ip;
    }
    long port = 0;
    if (FoundNumber(p, "port", port)) {
        std::printf("## encoder port:%ld\n", port);
        // The socket address keeps 16 bits: 65536 would talk to port 0.
        if (port < 100 || port > 65535) {
            std::printf("ERR: encoder port:%ld\n", port);
            return OptionsOutcome::kRefused;
        }
        s.encPort = static_cast<int>(port);
    }
    long debug = 0;
    if (FoundNumber(p, "debug-level", debug) && debug >= 2) s.debugLevel = 1;
    SetFlag(p, "open-debug-window", s.openDebugWindow);
    // notice is called in the middle of the option handling and must hold a function when "test"
    // is given, as an empty std::function throws.
    if (p.Found("test")) notice();
    SetInt(p, "initial-page", s.initialPage);
    SetText(p, "app_name", s.appName);
    SetFlag(p, "use-preset-xml-file", s.usePresetXmlFile);
    SetFlag(p, "show-stay-on-top-switch", s.showStayOnTopSwitch);
    SetFlag(p, "app-icon-is-enc-status", s.appIconIsEncStatus);
    SetFlag(p, "auto-start-enc-ws", s.autoStartEncWs);
    SetFlag(p, "hide-dolby-vision-output", s.hideDolbyVisionOutput);
    SetFlag(p, "stay-on-top", s.stayOnTop);
    if (FoundText(p, "quickstartguide-url", s.quickStartGuideUrl))
        std::printf("## quickstartguide URL: %s\n", s.quickStartGuideUrl.c_str());
    SetFlag(p, "show_service_pane", s.showServicePane);
    SetFlag(p, "add-source-pane", s.addSourcePane);
    SetFlag(p, "enable-show-audiotimer-switch", s.enableShowAudioTimerSwitch);
    SetFlag(p, "enable-3d-lut-config", s.enable3dLutConfig);
    SetInt(p, "use-radio-3d-lut-conf", s.useRadio3dLutConf);
    SetInt(p, "extend-3d-lut-range", s.extend3dLutRange);
    SetFlag(p, "show-encoder-chooser", s.showEncoderChooser);
    SetFlag(p, "remove-no-enc-from-chooser", s.removeNoEncFromChooser);
    if (p.Found("ascii-logo")) PrintVersionBanner();
    SetInt(p, "delay-after-encoder", s.delayAfterEncoder);
    SetInt(p, "gui-win-width", s.guiWinWidth);
    SetInt(p, "gui-win-height", s.guiWinHeight);
    SetInt(p, "force-dark-light-mode", s.forceDarkLightMode);
    SetText(p, "encoder-log-file", s.encoderLogFile);
    SetInt(p, "encoder-log-fetch-type", s.encoderLogFetchType);
    SetFlag(p, "encoder-log-use-gets", s.encoderLogUseGets);
    SetText(p, "encoder-log-file-userappdir", s.encoderLogFileUserAppDir);
    SetInt(p, "delay-before-kill-encoder", s.delayBeforeKillEncoder);
    SetText(p, "redirect-stdout-to", s.redirectStdoutTo);
    SetText(p, "mac-exe-params", s.macExeParams);
    SetText(p, "mac-exe-stdout-file", s.macExeStdoutFile);
    SetText(p, "exe-pre-start", s.exePreStart);
    std::string text;
    // An empty list, or one from which no item could be read, keeps the previous rates, so the
    // preview list is not emptied from here.
    if (FoundText(p, "custom_preview_fps_list", text) && !text.empty()) {
        std::vector<std::string> items = ParseFpsList(text);
        if (!items.empty()) s.previewFpsList = items;
    }
    if (FoundText(p, "fps_preview", text)) {
        double fps = 0;
        // Zero is stored like any other rate, so "abc" gives 0 rather than the -1 that means not
        // set. A negative number is ignored and leaves the earlier value.
        if (!ReadDecimalReal(text, fps)) fps = 0;  // not a number reads as 0, which counts
        if (fps >= 0) s.initialPreviewFps = static_cast<float>(fps);
    }
    ApplyExtraParams(p, s);

    // The space separates the suffix from the application name in the window title. It has to wait
    // for the extra parameters, which can set the suffix, and come before publishing. A second
    // call on the same record would add another space.
    if (!s.appTitleSuffix.empty()) s.appTitleSuffix = " " + s.appTitleSuffix;
    PublishNames(s);
    // Repeated for the case without an "encoder-ip" option, where the address comes from the ini
    // or the built-in default.
    SetEncoderAddress(s.encIp.c_str());
    SetEncoderPort(s.encPort);
    DebugLevel.store(s.debugLevel);
    s.prefFilePath = UserConfFolderPath(s.prefFileName);
    Level2Printf("default user pref file    : %s\n", s.prefFilePath.c_str());
    MainPreferences().Load(s.prefFilePath, true);
    // A name given for the user's application folder wins over "encoder-log-file", whichever came
    // first on the command line.
    if (!s.encoderLogFileUserAppDir.empty()) {
        s.encoderLogFile = EncoderLogPath(s.encoderLogFileUserAppDir);
        Level1Printf("### new encoder-log path: %s\n", s.encoderLogFile.c_str());
    }
    return OptionsOutcome::kGoOn;
}

// Gives -1 when the document has no root, or the version is missing or does not start with a
// number. A missing "bgEncoder" element is added to the document in memory along the way, so the
// call can change pref.
int ReadBackgroundGeneration(PersistentPref& pref) {
    TiXmlElement* root = pref.document.RootElement();
    if (!root) return -1;
    TiXmlElement* bg = root->FirstChildElement("bgEncoder");
    // LinkEndChild passes ownership of the new element to the document, so it must not be deleted
    // here.
    if (!bg) bg = static_cast<TiXmlElement*>(root->LinkEndChild(new TiXmlElement("bgEncoder")));
    const TiXmlElement* ver = bg->FirstChildElement("QVELVer");
    const char* text = ver ? ver->GetText() : nullptr;
    if (!text) return -1;
    int generation = -1;
    const char* end = text + std::char_traits<char>::length(text);
    // Only the leading number is read: "5" and "5x" both give 5, while "x5" gives -1.
    if (std::from_chars(text, end, generation).ec != std::errc()) return -1;
    return generation;
}

void ContinueStartup(StartupSettings& s) {
    OpenDebugConsole();
    if (!s.redirectStdoutTo.empty()) {
        std::fflush(stdout);
        // freopen closes the stream when the new file fails to open: try
        // the file first so that output is never lost.
        std::FILE* probe = std::fopen(s.redirectStdoutTo.c_str(), "a");
        // Append mode creates the file if needed without emptying it; the "w" below does that once
        // the file is known to open.
        if (probe) std::fclose(probe);
        // A stream on a file is normally fully buffered; line buffering is asked for so that lines
        // show up in the file as they end.
        if (probe && std::freopen(s.redirectStdoutTo.c_str(), "w", stdout)) std::setvbuf(stdout, nullptr, _IOLBF, 0);
        else std::fprintf(stderr, "ERR: cannot redirect standard output to %s\n", s.redirectStdoutTo.c_str());
    }
    LoadLiveServersAndPreStart(s);
    // Reads the preferences that ApplyParsedOptions loaded, so that call must come before this
    // one.
    ChosenEncoderGeneration = ReadBackgroundGeneration(MainPreferences());
    SelectEncoderServiceName();
    StartBackgroundEncoder(s, AppMode());
    // Blocks the calling thread for whole seconds; zero or a negative value means no wait.
    if (s.delayAfterEncoder > 0) std::this_thread::sleep_for(std::chrono::seconds(s.delayAfterEncoder));
    SocketsStart();
}

/*
 * Loads the ini file and copies its keys into the start-up settings. ReadIniFile finds the file,
 * loads it whole and passes it through CheckIniLines; ReadIniText then parses the result and
 * ReadKeys applies it. ReadKeys works in a fixed order: the key table, the default paths, the
 * preview rates, then the extra parameters. Nearly every key uses the setting's present value as
 * its fallback, so a missing key changes nothing. Some keys also act outside the settings, such as
 * the encoder address.
 */
#include "control-program/shell/ini_file.h"

#include <INIReader.h>

#include <climits>
#include <cstdio>

#include "control-program/model/decimal_text.h"
#include "control-program/shell/app_folders.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/extra_params.h"
#include "platform/fs.h"

namespace {

// One key and the setting it fills. Exactly one of the three member pointers must be set: ReadKey
// tests flag and number and otherwise uses text without a null check.
struct IniKey {
    const char* key;
    bool StartupSettings::*flag = nullptr;
    int StartupSettings::*number = nullptr;
    std::string StartupSettings::*text = nullptr;
};

IniKey Flag(const char* key, bool StartupSettings::*m) { return IniKey{key, m, nullptr, nullptr}; }
IniKey Int(const char* key, int StartupSettings::*m) { return IniKey{key, nullptr, m, nullptr}; }
IniKey Text(const char* key, std::string StartupSettings::*m) { return IniKey{key, nullptr, nullptr, m}; }

// In the order they are read; "app-mode" re-selects the mode, "enc_ip",
// "enc_port" and "stay-on-top" are read by hand in their places.
const std::vector<IniKey>& Keys() {
    using S = StartupSettings;
    // Built once, on the first call. The order matters: keys after "app-mode" are read on top of
    // whatever SelectAppMode has put into the settings, while keys before it may be overwritten by
    // it.
    static const std::vector<IniKey> keys = {
        Flag("bmp_preview", &S::bmpPreview),
        Flag("disable_preview_fmt_switch", &S::disablePreviewFmtSwitch),
        Flag("hide_preview_fmt_switch", &S::hidePreviewFmtSwitch),
        Flag("enable_av_input_conf", &S::enableAvInputConf),
        Flag("enable_av_misc_conf", &S::enableAvMiscConf),
        Flag("enable_gost15_conf", &S::enableGost15Conf),
        Flag("show-stay-on-top-switch", &S::showStayOnTopSwitch),
        Flag("show-encoder-chooser", &S::showEncoderChooser),
        Flag("remove-no-enc-from-chooser", &S::removeNoEncFromChooser),
        Flag("stay-on-top", &S::stayOnTop),
        Int("delay-after-encoder", &S::delayAfterEncoder),
        Int("debug-level", &S::debugLevel),
        Flag("use_preset_xml_file", &S::usePresetXmlFile),
        Flag("read_external_live_server_xml", &S::readExternalLiveServerXml),
        Text("live_server_file", &S::liveServerFile),
        Text("app_name", &S::appName),
        Text("app-mode", &S::appMode),
        Text("cmd-ps-ws-start-varnock3", &S::cmdWsStartVarnock3),
        Text("cmd-ps-ws-start-varnock5", &S::cmdWsStartVarnock5),
        Text("cmd-ps-ws-stop-varnock3", &S::cmdWsStopVarnock3),
        Text("cmd-ps-ws-stop-varnock5", &S::cmdWsStopVarnock5),
        Text("varnock-zip-url", &S::varnockZipUrl),
        Text("varnock-ver-url", &S::varnockVerUrl),
        Text("varnock-local-ver-file", &S::varnockLocalVerFile),
        Text("quickstartguide-url", &S::quickStartGuideUrl),
        Text("curl-cmd", &S::curlCmd),
        Text("p2p-metadata-url", &S::p2pMetadataUrl),
        Text("p2p-broker-host", &S::p2pBrokerHost),
        Text("redirect-stdout-to", &S::redirectStdoutTo),
        Text("exe-pre-start", &S::exePreStart),
        Text("enc_ip", &S::encIp),
        Int("enc_port", &S::encPort),
        Flag("show_service_pane", &S::showServicePane),
        Flag("app-icon-is-enc-status", &S::appIconIsEncStatus),
        Flag("enable-taskbar-icon", &S::enableTaskbarIcon),
        Flag("add-source-pane", &S::addSourcePane),
        Flag("enable-show-audiotimer-switch", &S::enableShowAudioTimerSwitch),
        Flag("enable-3d-lut-config", &S::enable3dLutConfig),
        Int("use-radio-3d-lut-conf", &S::useRadio3dLutConf),
        Int("extend-3d-lut-range", &S::extend3dLutRange),
        Flag("hide-dolby-vision-output", &S::hideDolbyVisionOutput),
        Flag("auto-start-enc-ws", &S::autoStartEncWs),
        Int("bg_enc_kill_signal", &S::bgEncKillSignal),
        Flag("disable-sys-presets", &S::disableSysPresets),
        Flag("expand-sys-presets", &S::expandSysPresets),
        Flag("show-expand-sys-presets-btn", &S::showExpandSysPresetsBtn),
        Text("app-data-dir", &S::appDataDir),
        Int("gui-win-width", &S::guiWinWidth),
        Int("gui-win-height", &S::guiWinHeight),
        Int("force-dark-light-mode", &S::forceDarkLightMode),
        Text("encoder-log-file", &S::encoderLogFile),
        Text("encoder-log-file-userappdir", &S::encoderLogFileUserAppDir),
        Int("encoder-log-fetch-type", &S::encoderLogFetchType),
        Flag("encoder-log-use-gets", &S::encoderLogUseGets),
        Int("delay-before-kill-encoder", &S::delayBeforeKillEncoder),
        Text("mac-exe-params", &S::macExeParams),
        Text("mac-exe-stdout-file", &S::macExeStdoutFile),
    };
    return keys;
}

constexpr const char* kSection = "tollmere";

// Where long has 64 bits, a plain cast could turn 3000000000 into a negative number; here it
// becomes 2147483647.
int Saturate32(long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// The special settings are recognised by comparing member pointers, so each of those tests has to
// stand before the general branch of its type. A new key with no special rule needs only a row in
// Keys().
void ReadKey(const INIReader& ini, const IniKey& k, StartupSettings& s) {
    if (k.flag == &StartupSettings::stayOnTop) {
        s.stayOnTop = ini.GetBoolean(kSection, k.key, false);  // a missing key turns it off
    } else if (k.flag) {
        s.*k.flag = ini.GetBoolean(kSection, k.key, s.*k.flag);
    } else if (k.number == &StartupSettings::encPort) {
        // The socket address keeps 16 bits: a port outside them would talk
        // to another port without a word.
        const long port = ini.GetInteger(kSection, k.key, s.encPort);
        if (port < 1 || port > 65535) std::printf("ERR: enc_port %ld is not a port (1..65535), %d kept\n", port, s.encPort);
        else s.encPort = static_cast<int>(port);
    } else if (k.number) {
        s.*k.number = Saturate32(ini.GetInteger(kSection, k.key, s.*k.number));
    } else if (k.text == &StartupSettings::encIp) {
        // Without the key this is the present address, which is still handed to the client. The
        // setting changes only when SetEncoderAddress accepts the text, so the two do not drift
        // apart.
        const std::string ip = ini.Get(kSection, k.key, s.encIp);
        if (SetEncoderAddress(ip.c_str())) s.encIp = ip;
        else std::printf("ERR: enc_ip longer than 99 characters, %s kept\n", s.encIp.c_str());
    } else {
        s.*k.text = ini.Get(kSection, k.key, s.*k.text);
        // Runs at once and not after the loop, so that the keys still to come can override the
        // mode's settings.
        if (k.text == &StartupSettings::appMode) SelectAppMode(s.appMode, s);
    }
}

// The member pointers decide the type and kind is not consulted, so an entry with neither flag nor
// number must have text set. Numbers are long here and need no saturation.
void ReadExtraParamsIni(const INIReader& ini, StartupSettings& s) {
    for (const ExtraParam& p : ExtraParams()) {
        if (p.flag) s.*p.flag = ini.GetBoolean(kSection, p.longName, s.*p.flag);
        else if (p.number) s.*p.number = ini.GetInteger(kSection, p.longName, s.*p.number);
        else s.*p.text = ini.Get(kSection, p.longName, s.*p.text);
    }
}

void ReadKeys(const INIReader& ini, StartupSettings& s) {
    for (const IniKey& k : Keys()) ReadKey(ini, k, s);
    // "app-data-dir" moves the data folder: its default paths follow.
    if (!s.appDataDir.empty()) FixDefaultPaths(s);
    const std::string list = ini.Get(kSection, "custom_preview_fps_list", "");
    if (!list.empty()) {
        std::vector<std::string> items = ParseFpsList(list);
        // A list with no usable item, such as "0, 0", leaves the earlier list in place instead of
        // emptying it.
        if (!items.empty()) s.previewFpsList = items;
    }
    double fps = -10;
    // Any negative number means "not given", so a failed read is reset to -10 whatever it left
    // behind. 0 passes the test below and is kept as a real rate.
    if (!ReadDecimalReal(ini.Get(kSection, "fps_preview", ""), fps)) fps = -10;
    if (fps >= 0) s.initialPreviewFps = static_cast<float>(fps);
    // Read last, so an extra parameter bound to a setting that was filled above has the final
    // word.
    ReadExtraParamsIni(ini, s);
}

}  // namespace

// Each separator ends an item, so "30, 10" yields "30", an empty item between comma and blank, and
// "10"; the empty one is dropped. Items stay as the text that was typed, in their order, and
// duplicates are kept.
std::vector<std::string> ParseFpsList(const std::string& text) {
    std::vector<std::string> items;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(", \t", at);
        const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        double v = 0;
        if (!item.empty() && ReadDecimalReal(item, v) && v > 0.001) items.push_back(item);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return items;
}

std::string CheckIniLines(const char* data, size_t size) {
    std::string out;
    out.reserve(size);
    size_t at = 0;
    int line = 0;
    while (at < size) {
        ++line;
        size_t end = at;
        while (end < size && data[end] != '\n') ++end;
        size_t length = end - at;
        // The carriage return of a Windows line end does not count towards the limit: 199 bytes
        // before it pass, 200 are dropped. It is still copied to the output.
        if (length > 0 && data[end - 1] == '\r') --length;
        // Searches by length, since a string search would stop at the NUL it is looking for.
        const bool hasNul = std::char_traits<char>::find(data + at, end - at, '\0') != nullptr;
        if (length >= kIniLineLimit) {
            std::printf("ERR: ini line %d dropped: %zu bytes, at most %zu are read\n", line, length, kIniLineLimit - 1);
        } else if (hasNul) {
            std::printf("ERR: ini line %d dropped: it holds a NUL byte\n", line);
        } else {
            out.append(data + at, end - at);
        }
        // A dropped line still leaves its line end, so the line numbers the parser reports match
        // the file. A last line without one gets none.
        if (end < size) out.push_back('\n');
        at = end + 1;
    }
    return out;
}

// The file beside the program wins over one in the working directory. If neither exists the first
// path is returned, so the load fails with that path already printed.
std::string FindIniFile() {
    const std::string beside = ExeFolderPath("tollmere.ini");
    if (plat::PathExists(beside.c_str())) return beside;
    if (plat::PathExists("tollmere.ini")) return "tollmere.ini";
    return beside;
}

void ReadIniText(const std::string& text, StartupSettings& s) {
    INIReader ini(text.data(), text.size());
    // A positive value is the number of the first bad line. It is only reported, and the keys that
    // did parse are still applied.
    if (ini.ParseError() > 0) std::printf("## ini: first syntax error on line %d, the other lines are read\n", ini.ParseError());
    ReadKeys(ini, s);
}

bool ReadIniFile(StartupSettings& s) {
    const std::string path = FindIniFile();
    std::printf("## parse ini\n## file: %s\n", path.c_str());
    int64_t size = 0;
    int error = 0;
    const int file = plat::FileOpenReadRegular(path.c_str(), &size, &error);
    std::string bytes;
    // The size is checked before the buffer is allocated, so a file above 1048576 bytes is never
    // read into memory.
    bool loaded = file != plat::kNoFile && size >= 0 && static_cast<uint64_t>(size) <= kIniFileLimit;
    if (loaded) {
        bytes.resize(static_cast<size_t>(size));
        // A short read counts as a failure, so half a file is never applied.
        loaded = plat::FileReadAll(file, bytes.data(), bytes.size()) == size;
    }
    // Closed before the result is looked at, so the failure path below leaves no open file.
    if (file != plat::kNoFile) plat::FileClose(file);
    if (!loaded) {
        std::printf("ERR: Can't load '.ini' file\n");
        return false;
    }
    ReadIniText(CheckIniLines(bytes.data(), bytes.size()), s);
    return true;
}

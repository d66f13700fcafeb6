/*
 * Holds the table that ties parameter names to fields of StartupSettings. Each row carries a kind
 * and a pointer to the member it belongs to, so code with a settings object can reach the right
 * field without a branch for each name.
 */
#include "control-program/shell/extra_params.h"

namespace {

// The three builders set one member pointer and leave the other two null, so the kind tells which
// pointer may be followed. The parameter type also ties the row to its field: a Switch row naming
// a long member does not compile.
ExtraParam Switch(const char* name, const char* description, bool StartupSettings::*flag) {
    return ExtraParam{name, description, ExtraParam::kSwitch, flag, nullptr, nullptr};
}
ExtraParam Number(const char* name, const char* description, long StartupSettings::*number) {
    return ExtraParam{name, description, ExtraParam::kNumber, nullptr, number, nullptr};
}
ExtraParam Text(const char* name, const char* description, std::string StartupSettings::*text) {
    return ExtraParam{name, description, ExtraParam::kText, nullptr, nullptr, text};
}

}  // namespace

const std::vector<ExtraParam>& ExtraParams() {
    using S = StartupSettings;
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. A new parameter needs its field in StartupSettings and one row here.
    static const std::vector<ExtraParam> params = {
        Number("vemo-info-session-btn-type", "0=traditional 1=new", &S::vemoInfoSessionBtnType),
        Number("enable-source-audio-monitor", "0=off 1=on", &S::enableSourceAudioMonitor),
        Switch("enable-restart-when-stream-ui", "", &S::enableRestartWhenStreamUi),
        Number("conf-restart-when-stream", "", &S::confRestartWhenStream),
        Switch("use-extended-ip-mode", "", &S::useExtendedIpMode),
        Switch("enable-p2p-pane", "", &S::enableP2pPane),
        Switch("add-cdi-mon-pane", "", &S::addCdiMonPane),
        Switch("p2p-sess-click-to-copy", "", &S::p2pSessClickToCopy),
        Switch("show-kopl-stat-list", "", &S::showKoplStatList),
        Text("kopl-id-list", "", &S::koplIdList),
        Text("kopl-label-list", "", &S::koplLabelList),
        Switch("send-quit-cmd-on-close", "", &S::sendQuitCmdOnClose),
        Text("ws-name-varnock3", "WS Name for Varnock3", &S::wsNameVarnock3),
        Text("ws-name-varnock5", "WS Name for Varnock5", &S::wsNameVarnock5),
        Text("ws-name-vemo", "WS Name for Vemo", &S::wsNameVemo),
        Text("app-title-suffix", "Suffix for Titlebar App name", &S::appTitleSuffix),
        Switch("enable-bmdmon-ctls", "", &S::enableBmdMonCtls),
        Text("linux-brannock-servicename", "", &S::linuxBrannockServiceName),
        Text("linux-caddlow-servicename", "", &S::linuxCaddlowServiceName),
        Switch("polling-apps-php-port", "", &S::pollingAppsPhpPort),
    };
    return params;
}

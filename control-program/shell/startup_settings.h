#pragma once
// The control program's start-up settings: one process-wide record with a
// built-in default each, overridden by the ini file and then by the command
// line, fixed once the main window exists (pages change a few of them later,
// on the GUI thread).
#include <string>
#include <vector>

#include "control-program/model/names.h"

struct StartupSettings {
    // Preview and pages
    bool bmpPreview = false;
    bool disablePreviewFmtSwitch = false;
    bool hidePreviewFmtSwitch = false;
    bool enableAvInputConf = false;
    bool enableAvMiscConf = false;
    bool enableGost15Conf = false;
    bool showStayOnTopSwitch = false;
    bool showEncoderChooser = false;
    bool removeNoEncFromChooser = false;
    bool stayOnTop = false;
    int delayAfterEncoder = 0;
    int debugLevel = 0;
    bool usePresetXmlFile = false;
    bool readExternalLiveServerXml = false;
    std::string liveServerFile = "liveServers.xml";
    std::string appName = "Tollmere";
    std::string appMode;
    std::string cmdWsStartVarnock3 = "powershell -WindowStyle Hidden -Command start-service Varnock3";
    std::string cmdWsStartVarnock5 = "powershell -WindowStyle Hidden -Command start-service Varnock5";
    std::string cmdWsStopVarnock3 = "powershell -WindowStyle Hidden -Command stop-service  Varnock3";
    std::string cmdWsStopVarnock5 = "powershell -WindowStyle Hidden -Command stop-service  Varnock5";
    std::string varnockZipUrl = UpdateArchiveUrl();
    std::string varnockVerUrl = UpdateVersionUrl();
    std::string varnockLocalVerFile = "version.txt";
    std::string quickStartGuideUrl;
    std::string curlCmd = "curl/curl";
    // Point-to-point registration: where the machine's instance identifier
    // is asked, and the session broker's host (empty: no broker call).
    std::string p2pMetadataUrl = "http://169.254.169.254/latest/meta-data/instance-id";
    std::string p2pBrokerHost;
    std::string redirectStdoutTo;
    std::string exePreStart;
    std::string encIp = "127.0.0.1";
    int encPort = 1802;
    bool showServicePane = false;
    bool appIconIsEncStatus = true;
    bool enableTaskbarIcon = false;
    bool addSourcePane = false;
    bool enableShowAudioTimerSwitch = false;
    bool enable3dLutConfig = false;
    int useRadio3dLutConf = 1;
    int extend3dLutRange = 0;
    bool hideDolbyVisionOutput = false;
    bool autoStartEncWs = false;
    int bgEncKillSignal = 0;
    bool disableSysPresets = false;
    bool expandSysPresets = false;
    bool showExpandSysPresetsBtn = false;
    std::string appDataDir;
    int guiWinWidth = 690;
    int guiWinHeight = 670;
    int forceDarkLightMode = 0;
    std::string encoderLogFile = "/var/log/encoder.log";
    std::string encoderLogFileUserAppDir;
    int encoderLogFetchType = 1;
    bool encoderLogUseGets = false;
    int delayBeforeKillEncoder = 0;
    std::string macExeParams;
    std::string macExeStdoutFile;
    std::vector<std::string> previewFpsList = {"30", "10", "5", "2", "1", "0.5", "0.1"};
    float initialPreviewFps = -1;  // -1: not set

    // Options without an ini key
    bool openDebugWindow = false;
    bool testSwitch = false;
    int initialPage = 0;
    std::string userPresetFile;
    std::string systemPresetFile;
    std::string prefFileName = "varnock_pref.xml";
    std::string prefFilePath;

    // Extra parameters (each an ini key and a long option)
    long vemoInfoSessionBtnType = 0;
    long enableSourceAudioMonitor = 11;
    bool enableRestartWhenStreamUi = false;
    long confRestartWhenStream = 0;
    bool useExtendedIpMode = true;
    bool enableP2pPane = false;
    bool addCdiMonPane = false;
    bool p2pSessClickToCopy = false;
    bool showKoplStatList = false;
    std::string koplIdList = "name,addr,sent,lost";
    std::string koplLabelList;
    bool sendQuitCmdOnClose = false;
    std::string wsNameVarnock3 = "Varnock3";
    std::string wsNameVarnock5 = "Varnock5";
    std::string wsNameVemo = "CorvastelVemo";
    std::string appTitleSuffix;
    bool enableBmdMonCtls = false;
    std::string linuxBrannockServiceName = "corvastel-encoder-varnock-qvel3";
    std::string linuxCaddlowServiceName = "corvastel-encoder-varnock-qvel5";
    bool pollingAppsPhpPort = false;
};

// The one record of this run.
StartupSettings& Startup();
// Back to the built-in defaults (tests).
void ResetStartupSettings();

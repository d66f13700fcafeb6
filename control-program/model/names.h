#pragma once
// The control program's built-in names: file names and paths, the service
// and program names of the two encoder builds and of the decoder, the
// service command lines, status texts, colours, and the encoder generation
// chosen for the background service.
#include <atomic>
#include <cstdint>
#include <string>

inline constexpr char kIniFileName[] = "tollmere.ini";
inline constexpr char kEncoderPrefFileName[] = "varnock_pref.xml";
inline constexpr char kDecoderPrefFileName[] = "vemo_pref.xml";
inline constexpr char kLiveServerFileName[] = "liveServers.xml";
inline constexpr char kLocalVersionFileName[] = "version.txt";
inline constexpr char kPullStreamListLinux[] = "/var/lib/halvoy/PULL_DEC.xml";
inline constexpr char kDecoderSettingsLinux[] = "/var/www/data/settings.xml";
inline constexpr char kEncoderLogLinux[] = "/var/log/encoder.log";
inline constexpr char kMacProgramFolder[] = "../MacOS/";
inline constexpr char kHttpClientPath[] = "curl/curl";

// The preset files in the control program's data folder.
std::string UserPresetsPathLinux();
std::string SystemPresetsPathLinux();
// The update storage: the program archive and the latest version number.
std::string UpdateArchiveUrl();
std::string UpdateVersionUrl();

inline constexpr char kServiceStartPrefix[] = "powershell -WindowStyle Hidden -Command start-service ";
// Two blanks before the name, as the service manager's command was written.
inline constexpr char kServiceStopPrefix[] = "powershell -WindowStyle Hidden -Command stop-service  ";

inline constexpr char kServiceStateGen3[] = "(Service:QVE-L3)";
inline constexpr char kServiceStateGen5[] = "(Service:QVE-L5)";
inline constexpr char kServiceStateBoth[] = "(Service:QVE-L3/5)";
inline constexpr char kServiceStateDecoder[] = "(Service:Decoder)";
inline constexpr char kServiceStateOff[] = "(Service:OFF)";

// The names that options and ini keys replace at start-up; written before
// any window exists, read-only afterwards.
struct ControlNames {
    std::string serviceNameGen3 = "Varnock3";
    std::string serviceNameGen5 = "Varnock5";
    std::string serviceNameDecoder = "CorvastelVemo";
    std::string serviceStartGen3 = std::string(kServiceStartPrefix) + "Varnock3";
    std::string serviceStartGen5 = std::string(kServiceStartPrefix) + "Varnock5";
    std::string serviceStopGen3 = std::string(kServiceStopPrefix) + "Varnock3";
    std::string serviceStopGen5 = std::string(kServiceStopPrefix) + "Varnock5";
    std::string linuxServiceNameGen3 = "corvastel-encoder-varnock-qvel3";
    std::string linuxServiceNameGen5 = "corvastel-encoder-varnock-qvel5";
    std::string encoderNameGen3 = "Varnock-QVEL3-BM";
    std::string encoderNameGen5 = "Varnock-QVEL5-BM";
    std::string currentEncoderName = "Varnock-QVEL3-BM";
    std::string koplStatColumnIds = "name,addr,sent,lost";
    std::string koplStatColumnLabels;
    std::string quickStartGuideUrl;
    std::string appModeName;
    std::string redirectStdoutTo;
    std::string titleSuffix;
    std::string preEncoderProgram;
    std::string customPreviewRates;
};

// Built on first use.
ControlNames& Names();

// The platform flags of start-up, one bit per system.
inline constexpr int kPlatformMac = 0x02;
inline constexpr int kPlatformWindows = 0x08;
inline constexpr int kPlatformLinux = 0x40;
// This build runs on Linux; tests set the others to follow their branches.
extern int PlatformFlags;
// 0 or 1: encoder pages; 2: decoder pages.
extern int ApplicationMode;

// The generation of the background encoder: 3, 5, 0 (none chosen), -1
// (nothing recorded). Written on the GUI thread, read also by the system
// page's task: each access stands alone (relaxed).
extern std::atomic<int> ChosenEncoderGeneration;
// Sets the current encoder name (and in two cases the generation) from the
// generation, the platform flags and the application mode.
void SelectEncoderServiceName();

// The kind of background service this program started: 0 none, 3, 5, 11
// (decoder). Relaxed, as the generation.
extern std::atomic<int> BackgroundServiceLauncher;

// Colours as red, green, blue; pages make toolkit colours of them.
struct RgbColour {
    uint8_t red, green, blue;
    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};
inline constexpr RgbColour kColourStockRed{255, 0, 0};
inline constexpr RgbColour kColourStockGreen{0, 255, 0};
inline constexpr RgbColour kColourStockBlack{0, 0, 0};
inline constexpr RgbColour kColourRed{0xFF, 0x00, 0x00};
inline constexpr RgbColour kColourDarkGreen{0x00, 0xA0, 0x00};
inline constexpr RgbColour kColourPaleRed{0xFF, 0x88, 0x88};
inline constexpr RgbColour kColourPaleGreen{0x70, 0xFF, 0x70};

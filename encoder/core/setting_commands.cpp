/*
 * Turns numbered commands and typed values into profile writes, and formats the encoder's state as
 * text. The small helpers at the top do the work: Get and Set reach the global profile, Pause, Net
 * and Restart make a change take effect. Where a command case pauses encoding itself, it does so
 * before its write and raises the restart last, so the restart finds the new value stored. Other
 * commands change a live variable too and need no restart. The status functions write only to the
 * caller's buffer.
 */
#include "encoder/core/setting_commands.h"

#include <atomic>
#include <cstdarg>
#include <string>

#include "encoder/control/front_panel.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/log.h"
#include "encoder/core/presets.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/pipeline.h"

namespace {

#define MAIN_LOG(level, ...) LogPrint(level, AppTimeMs(), "MAIN", __VA_ARGS__)

// Holds the last clamped distance, so GetMaxIFrameDistance needs no profile; it is 300 until
// SetMaxIFrameDistance is first called. Atomic, so a reader on another thread gets a whole value
// without a lock.
std::atomic<int> maxIFrameDistance{300};

ProfileSection* S() { return ProfileGlobal(); }
// Without a global profile S() is null: reads then give the default and writes are dropped, so the
// commands can run without checking for one.
int Get(const char* key, int def) { return S() ? S()->GetInt(key, def) : def; }
void Set(const char* key, int value) {
    if (S()) S()->SetInt(key, value);
}

void Pause() { SafePauseEncoding(); }
void Net() { ScheduleSetUpNetworkMenu(); }
void Restart(const char* reason) { RaiseRestartEvent(reason, 1); }
void Ucs() { Restart("User changed settings"); }
// Stores the inverse of the value passed in and leaves the caller's variable alone, unlike
// ToggleLive. Use it where the running encoder must keep its present value until the settings are
// loaded again.
void Toggle(const char* key, int current) { Set(key, !current); }
// Inverts the live switch and stores the new state.
void ToggleLive(const char* key, int& live) {
    live = !live;
    Set(key, live);
}
// The default decides the first toggle of a key the profile lacks: with def 1 it stores 0, with
// def 0 it stores 1.
void ToggleSetting(const char* key, int def) { Toggle(key, Get(key, def)); }

// Zero channels means keep the stored SoundChannels, as the AAC commands do; the GSM and SPX
// commands pass 1 and force mono. The codec, channel and bitrate keys are all written between the
// pause and the restart, so they take effect together.
void SelectAudio(const char* what, bool lowBitrate, int codec, int channels) {
    MAIN_LOG(3, "%s %sAudio is selected", what, lowBitrate ? "LB " : "");
    Pause();
    Set("AudioCodec", codec);
    if (channels) Set("SoundChannels", channels);
    Set("Lowbitrate", lowBitrate ? 1 : 0);
    Ucs();
}

void SelectChannels(int needed, const char* text, int channels) {
    // An input with too few channels leaves everything as it was, with no log line, pause or
    // restart: the 5.1 command needs 6, so a stereo input ignores it.
    if (InputSoundChannels() < needed) return;
    MAIN_LOG(3, "%s", text);
    Pause();
    Set("SoundChannels", channels);
    Ucs();
}

bool InRange(int c, int lo, int hi) { return c >= lo && c <= hi; }

// Appends at n; a piece that does not fit is left out, never overruns. A
// printf-like function of its own, so the compiler checks each format.
void Append(char* buffer, size_t size, int& n, const char* format, ...) QV_PRINTF(4, 5);
void Append(char* buffer, size_t size, int& n, const char* format, ...) {
    // There must be room for one character besides the terminating zero: with size 512, n = 510
    // may still append and n = 511 may not. The cast is sound because n starts at 0 in both
    // callers.
    if (static_cast<size_t>(n) + 1 >= size) return;
    va_list args;
    va_start(args, format);
    n += vsplprintf(buffer, size, static_cast<size_t>(n), format, args);
    va_end(args);
}

}  // namespace

void SetBufferTime(double seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds > MaxBufferTime()) seconds = MaxBufferTime();
    char text[32];
    // The profile keeps the time as text with three decimals, so 1.5 is stored as "1.500".
    splprintf(text, sizeof text, "%2.3f", seconds);
    if (S()) S()->SetString("BufferSuze", text);
}

void SetDecoderIP(int second, const char* text) {
    if (S()) S()->SetString(second ? "DecoderIP2" : "DecoderIP", text);
}

void SetUdpPort(int port, int second) {
    const int asked = port;
    if (port <= 0) port = 1;
    if (port > 65535) port = 65535;
    // Compares with the port as asked, so only a changed one is logged: 0 becomes 1 and 70000
    // becomes 65535, while 5000 passes silently.
    if (port != asked) MAIN_LOG(4, "UDP port %d out of range, %d used", asked, port);
    Set(second ? "udp_port2" : "udp_port", port);
}

int SetMaxIFrameDistance(int n) {
    if (n < 0) n = 0;
    if (n > 9999) n = 9999;
    maxIFrameDistance = n;
    Set("codecMAXIFrameDistance", n);
    // Returns the distance after clamping, so a caller that asked for 12000 learns that 9999 is in
    // effect.
    return n;
}

int GetMaxIFrameDistance() { return maxIFrameDistance.load(); }
int GetResolutionMode() { return ResolutionMode(); }

int LoadPreset(int n) {
    // Encoding is paused and restarted only when the preset was applied; a failed one leaves the
    // stream running. The result is 0 either way, so it tells the caller nothing about success.
    if (ApplyPreset(n)) {
        SafePauseEncoding();
        ScheduleSetUpNetworkMenu();
        RaiseRestartEvent("LoadPreset", 1);
    }
    return 0;
}

int SavePreset(int n) {
    StorePreset(n, 1);
    return 1;
}

// Single codes are matched first and return from the switch; only what no case claims reaches the
// ranges below. A number in neither does nothing.
void ExecuteMenuCommand(int c) {
    EncoderSettings& e = EncoderSettingsInEffect();
    switch (c) {
        case 301: Pause(); Set("Network", 0); Net(); Restart("ID_IP"); return;
        case 313: Pause(); ToggleSetting("Enable_IP_Monitor", 0); Net(); Restart("ID_ENABLE_MONITOR"); return;
        case 700: Pause(); Set("Multiplex", 1); Net(); Restart("ID_MULTIPLEX"); return;
        case 701: Pause(); Set("Multiplex", 0); Net(); Restart("ID_BROADCAST"); return;
        case 703: Pause(); Set("Multiplex", 2); Net(); Restart("ID_DISABLE_SECOND"); return;
        case 1021: Restart("IDC_RESTART"); return;
        case 1032: KeyFrameRequest = 1; return;
        case 5100: case 5103: case 5105: case 5110: case 5120:
            // The offset itself is the value: 5103 stores 3 and 5120 stores 20. Codes between the
            // listed ones, such as 5101, are ignored.
            Pause(); Set("ShuffleMaxIndex", c - 5100); Net(); Ucs(); return;
        case 6201: LoadPreset(-1); return;
        case 6202: SavePreset(-1); return;
        case 6205: {
            int v = !Get("TransmitMetadata", 1);
            Set("TransmitMetadata", v);
            MetadataSendFlags().transmit = v;
            return;
        }
        // A fresh profile runs KOPL: the transport in use is the default.
        case 6206: ToggleSetting("UseMPUDP", 1); Restart("UseMPUDP"); return;
        // The rate codes 10046 and 10049 lie outside the 10040 to 10044 range below, and 10046
        // stores 34, not its offset of 6.
        case 10046: Pause(); Set("codecHalfFrameRate", 34); Restart("ID_ HalfFrameRate"); return;
        case 10049: Pause(); Set("codecHalfFrameRate", 9); Restart("ID_ HalfFrameRate"); return;
        case 40005: ToggleLive("codecEnableMinMaxF", e.minMaxF); return;
        case 40006: ToggleLive("codecEnableSoftF", e.softF); return;
        case 40008: NET_SendRestartPacket(); return;
        case 40009: MAIN_LOG(3, "Mono Audio is selected"); Pause(); Set("SoundChannels", 1); Ucs(); return;
        case 40010: SelectChannels(2, "Stereo Audio is selected", 2); return;
        case 40015: SelectAudio("AAC", false, 0, 0); return;
        case 40031: SelectAudio("AAC", true, 0, 0); return;
        case 40016: SelectAudio("GSM", false, 1, 1); return;
        case 40019: SelectAudio("GSM", true, 1, 1); return;
        case 40027: Pause(); ToggleLive("codecEnableOdctF", e.odctF); Ucs(); return;
        case 40030: SelectAudio("SPX", false, 2, 1); return;
        case 40063: SelectAudio("SPX", true, 2, 1); return;
        case 40032: ToggleLive("EnableLine21", e.line21); return;
        case 40036: ToggleLive("codecEnableDeinterlace", e.deinterlace); return;
        case 40038: ToggleLive("EncoderSwapFields", e.swapFields); return;
        case 40040: MAIN_LOG(3, "44.1 kHz Audio is selected"); Pause(); Set("AudioSamplingRate", 44100); Ucs(); return;
        case 40041: MAIN_LOG(3, "48 kHz Audio is selected"); Pause(); Set("AudioSamplingRate", 48000); Ucs(); return;
        case 40042: SelectChannels(4, "4-ch Audio is selected", 4); return;
        case 40043: SelectChannels(6, "5.1 Audio is selected", 6); return;
        case 40044: ToggleLive("EncoderMonitorCPU", e.monitorCpu); return;
        case 40045: Toggle("EncoderLivePreview", e.livePreview); return;
        case 40049: {
            int v = !Get("EnableStuffing", 0);
            Set("EnableStuffing", v);
            // The running flag is set along with the profile, so this needs the network set up
            // again but no restart.
            StuffingEnabled = v;
            Net();
            return;
        }
        case 40050: ToggleSetting("LOG", 0); return;
        case 40051: Pause(); Toggle("CaptureVANC", e.captureVanc); Ucs(); return;
        case 40059: Toggle("codecRecycleIntraBlock", e.recycleIntra); Ucs(); return;
        case 40064: SelectChannels(8, "8-ch Audio is selected", 8); return;
        case 40066: ToggleSetting("FullDuplex", 0); Ucs(); return;
        case 40067: Pause(); Toggle("sd_16_9", e.sd169); Ucs(); return;
        case 40068: Pause(); Toggle("SDOnly", e.sdOnly); Ucs(); return;
        case 40078: ToggleSetting("EnableSmartStuffing", 0); return;
        case 40081: ToggleSetting("EncryptionMode", 0); Net(); Restart("Encryption mode changed"); return;
        case 40082: MAIN_LOG(3, "PCM Audio is selected"); Pause(); Set("AudioCodec", 3); Ucs(); return;
        default: break;
    }
    if (InRange(c, 5000, 5031)) {
        Pause(); Set("FEC", c - 5000); Net(); Ucs();
    } else if (InRange(c, 6100, 6139)) {
        LoadPreset(c - 6100);
    } else if (InRange(c, 10000, 10006)) {
        Pause(); Set("downconvert", 1); Set("resolution", c - 10000); Restart("ID_ Resolution change");
    } else if (InRange(c, 10010, 10014) || c == 10016 || c == 10017) {
        // Both resolution ranges store an index from their own base, and downconvert tells them
        // apart: 10003 and 10013 both store 3, the first with downconvert 1, the second with 0.
        // 10015 is left out and does nothing.
        Pause(); Set("downconvert", 0); Set("resolution", c - 10010); Restart("ID_ Resolution change");
    } else if (InRange(c, 10030, 10032)) {
        Pause(); Set("ColorSpace", c - 10030); Restart("ID_ Colorspace");
    } else if (InRange(c, 10040, 10044)) {
        Pause(); Set("codecHalfFrameRate", c - 10040); Restart("ID_ HalfFrameRate");
    }
}

int FormatStatusHtml(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    char part[512];
    int n = 0;
    Encoder_AudioInfo(part, sizeof part);
    // The part goes through "%s" because it may hold percent signs, which would be read as formats
    // if it were the format itself. Its buffer is reused for the next part once copied.
    Append(buffer, size, n, "%s", part);
    if (int mode = CipherGetMode()) Append(buffer, size, n, " %s", CipherModeName(mode));
    Append(buffer, size, n, "<BR>");
    Encoder_VideoInfo(part, sizeof part);
    Append(buffer, size, n, "%s", part);
    if (IsCpuLoadRunning())
        Append(buffer, size, n, " CPU(sp:%d%%, us:%d%%, %i'C)", CpuFastClockPercent60(),
               static_cast<int>(CpuFastLoad() * 100), CpuTemperature());
    Append(buffer, size, n, "<BR>");
    NET_CallInterfaceInfo(part, sizeof part);
    Append(buffer, size, n, "%s", part);
    return n;
}

int FormatInputStatus(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    VideoFormat f;
    // States 4 and 3 return before the format is looked at; for the others f supplies the name and
    // the width tested below.
    const int state = CaptureGetInputFormat(&f);
    int n = 0;
    if (state == 4) {
        Append(buffer, size, n, "N/A");
        return n;
    }
    if (state == 3) {
        Append(buffer, size, n, "DETECTING");
        return n;
    }
    char name[256];
    PrintVideoFormatName(name, sizeof name, f);
    // A width above 8192 counts as unsupported whatever the state, so this test comes before the
    // one for state 5.
    if (state == 1 || f.width > 8192) Append(buffer, size, n, "UNSUPPORTED %s", name);
    else if (state == 5) Append(buffer, size, n, "INCOMPATIBLE %s", name);
    else Append(buffer, size, n, "%s", name);
    if (DownconvertActive()) Append(buffer, size, n, " DOWNCONVERT");
    return n;
}

void LcdMenuInit() {
    LcdSetMenuRoot(LcdMainMenu);
    LcdMenuRemoveItem(LcdMainMenu, 11);
    if (LcdMenuItem* bitrate = LcdMenuFind(LcdNetworkMenu, 14)) bitrate->next = LcdBitrateChoices;
    BitrateChoiceScale = 10.0;
    for (int item : {1028, 1029, 1030, 1103, 13}) LcdMenuRemoveItem(LcdNetworkMenu, item);
    // The array ends at the entry with a null name. The name is compared by content, since two
    // equal literals need not share an address.
    for (LcdMenuItem* it = LcdEncoderMenu; it->name; ++it)
        if (std::string(it->name) == "VIDEO") it->next = LcdVideoSettings;
    for (int item : {44, 7, 8, 49}) LcdMenuRemoveItem(LcdVideoSettings, item);
    LcdMenuRemoveItem(LcdInfoMenu, 0);
}

void DumpThreadsAndHandles() {
    DumpThreadList();
    DumpHandleList();
}

// The actions of the front-panel items, the preset slots and the panel's
// set-up with its callbacks.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "encoder/control/front_panel.h"
#include "encoder/control/front_panel_menu.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/encoder_state.h"
#include "encoder/pipeline/pipeline.h"

// Turns the number of a chosen menu item into a change of the encoder. Encoder_LCD_PerfomAction
// handles the channel switch and the program exit itself and passes other numbers to TableAction,
// which asks five group functions in turn until one claims the number. A group writes profile
// settings, runs menu commands or calls setters, and often raises a restart event afterwards. The
// preset items get their meaning from presetMode, which PresetMenuRebuild sets together with the
// slot table. EncInitLCD installs the callbacks before it starts the panel.
#define LCDE_LOG(level, ...) LogPrint(level, AppTimeMs(), "LCDE", __VA_ARGS__)

namespace {

// What a slot item (1510 to 1549) does: 0 loads, 1 stores, 2 deletes. The slot items carry just
// the preset number, so this must match the list on show.
std::atomic<int> presetMode{0};
// Packed as ReadAddress packs them, first number in the highest byte. They start at zero and are
// held in memory; nothing here writes them to the profile.
std::atomic<unsigned> storedAddress[3];

// May be null, so the helpers below test it: Get then returns the default, and Set and SetText do
// nothing.
ProfileSection* S() { return ProfileGlobal(); }
int Get(const char* key, int def) { return S() ? S()->GetInt(key, def) : def; }
void Set(const char* key, int value) {
    if (S()) S()->SetInt(key, value);
}
void SetText(const char* key, const char* value) {
    if (S()) S()->SetString(key, value);
}
void Restart(const char* reason) { RaiseRestartEvent(reason, 1); }
double Base() { return BitrateChoiceScale.load(); }

// PresetKey(3, "Name") gives "_Preset_3_Name".
std::string PresetKey(int n, const char* what) { return "_Preset_" + std::to_string(n) + "_" + what; }

// The network mode's text settings; a null value is written empty.
struct NetworkModeSetting {
    const char* key;
    const char* value;
};
struct NetworkModeEntry {
    const char* name;
    // WWAN fills all nine rows. Shorter lists leave the remaining keys null, and SelectNetworkMode
    // skips those.
    NetworkModeSetting settings[9];
    const char* logText;
    const char* restart;
};
// The order is part of the contract: items 7101 to 7104 and 7201 to 7204 pick a row by n % 100 -
// 1, so 7102 and 7202 both mean WWAN. A mode writes just the keys it lists; other keys keep their
// values.
const NetworkModeEntry kNetworkModes[] = {
    {"LAN",
     {{"int0", "eth0"}, {"int1", "eth1"}, {"intskip", "ppp"}, {"intskip1", "wlan"}, {"intskip2", "wifi"},
      {"intskip3", "ath"}},
     "------- LAN mode selected", "LCD-> LAN mode selected"},
    {"WWAN",
     {{"int0", "ppp0"}, {"int1", "ppp1"}, {"int2", "ppp2"}, {"int3", "ppp3"}, {"int4", "ppp4"}, {"intskip", "eth"},
      {"intskip1", "wlan"}, {"intskip2", "wifi"}, {"intskip3", "ath"}},
     "------- WWAN mode selected", "LCD-> WWAN mode selected"},
    {"WIFI",
     {{"int0", "wlan0"}, {"int1", ""}, {"intskip", "eth"}, {"intskip1", "ppp"}, {"intskip2", "wlan1"},
      {"intskip3", "wifi"}, {"intskip4", "ath"}},
     "------- WIFI mode selected", "LCD-> WIFI mode selected"},
    {"ALL",
     {{"intskip", "ath"}, {"intskip1", "wifi"}, {"intskip2", ""}, {"intskip3", ""}, {"intskip4", ""}},
     "------- ALL mode (network) selected", "LCD-> NET ALL mode selected"},
};

// The index is not checked here; the caller's number ranges keep it within 0 to 3.
void SelectNetworkMode(int index) {
    const NetworkModeEntry& m = kNetworkModes[index];
    SetText("NetworkModeInfo", m.name);
    for (const NetworkModeSetting& s : m.settings)
        if (s.key) SetText(s.key, s.value);
    LCDE_LOG(4, "%s", m.logText);
    Restart(m.restart);
}

// The four numbers of a dotted address, the first in the highest byte.
bool ReadAddress(const char* text, uint32_t* out) {
    unsigned a[4];
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4) return false;
    for (unsigned v : a)
        if (v > 255) return false;
    *out = a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3];
    return true;
}

// Reads the address from the profile, lets the user edit it and stores it through SetDecoderIP. A
// cancelled edit returns before anything is written.
void EditDecoderAddress(int second) {
    const char* builtIn = LcdBuiltInDecoderIP[second ? 1 : 0];
    char text[256];
    if (S()) S()->GetString(second ? "DecoderIP2" : "DecoderIP", text, builtIn, sizeof text);
    else safecpy(text, builtIn, sizeof text);
    uint32_t address = 0;
    // A stored text that is not a dotted address, such as a host name, makes the editor start from
    // the built-in address.
    if (!ReadAddress(text, &address)) ReadAddress(builtIn, &address);
    if (!LcdEditIp(&address, nullptr)) return;
    char edited[32];
    // The reverse of ReadAddress: 0x7F000001 becomes 127.0.0.1. The shifts bind tighter than the
    // masks, so no brackets are needed.
    splprintf(edited, sizeof edited, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
              address & 0xFF);
    SetDecoderIP(second, edited);
}

void EditPort() {
    const int old = NET_GetTargetPort(0);
    int value = old;
    if (!LcdEditNumber(&value, "ENTER PORT:", 1000, 9999, 0)) return;
    SetUdpPort(value, 0);
    // The port is set even when it is unchanged, but a restart is raised only for a new value.
    if (value != old) Restart("setTargetPort");
}

// Rewrites the table for the number of Ethernet addresses: none leaves just the port item, one
// adds a single address item, two or more add both.
void RebuildTargetDecoder() {
    const int addresses = CountEthernetIP4();
    int k = 0;
    if (addresses == 1) {
        LcdTargetDecoderMenu[k++] = {"SET IP ADDRESS", nullptr, 6002};
    } else if (addresses >= 2) {
        LcdTargetDecoderMenu[k++] = {"SET IP ADDR 1", nullptr, 6002};
        LcdTargetDecoderMenu[k++] = {"SET IP ADDR 2", nullptr, 6003};
    }
    LcdTargetDecoderMenu[k++] = {"SET PORT", nullptr, 6004};
    // The null text ends the list early, so the fixed address items further down the static table
    // drop out of it. At most four of the table's seven entries are written.
    LcdTargetDecoderMenu[k] = {nullptr, nullptr, 0};
}

void SetBitrate(double factor, const char* reason) {
    // The cast drops the fraction. With a scale of 1.0, factor 5.5 sets 5500.
    SetTargetBitrate(static_cast<int>(Base() * factor * 1000));
    Restart(reason);
}

// Adds or takes the step; a subtraction runs only while the target stays
// above the threshold and the result stays above 0.
void StepBitrate(double step, bool add, const char* reason) {
    const int b = GetTargetBitrate();
    const double result = add ? b + Base() * step * 1024 : b - Base() * step * 1024;
    // Both tests are needed because the threshold counts 1000 per unit and the step 1024. With
    // scale 1.0 and step 0.1, a target of 101 passes the threshold of 100, but 101 - 102.4 is
    // negative and is refused.
    if (!add && (b <= Base() * step * 1000 || static_cast<int>(result) <= 0)) return;
    SetTargetBitrate(static_cast<int>(result));
    Restart(reason);
}

void StepBuffer(double step, const char* reason) {
    const double t = GetEncoderBufferTime();
    // A step down needs more time than it takes away: 1.0 minus 1.0 is refused, 1.5 minus 1.0
    // gives 0.5. Steps up have no limit here.
    if (step < 0 && t <= -step) return;
    SetBufferTime(t + step);
    Restart(reason);
}

// Both settings are written before the single restart. The low-bitrate flag is written for the
// normal codecs too, so that choosing AAC after AAC LOW clears it.
void SetAudio(int codec, int lowBitrate, const char* reason) {
    Set("AudioCodec", codec);
    Set("Lowbitrate", lowBitrate);
    Restart(reason);
}

// TURN ON and TURN OFF: the live switch is set to the opposite, and the
// toggling command inverts it and stores it.
void Turn(int n, int on, int& live, int command) {
    // For TURN ON the switch becomes 0 and the command inverts it to 1. Without this line the item
    // would toggle whatever state it found.
    live = n == on ? 0 : 1;
    ExecuteMenuCommand(command);
}

// Gives the position in the list, or -1; callers use it as the index into a second list of the
// same order.
template <size_t N>
int IndexOf(const int (&list)[N], int n) {
    for (size_t i = 0; i < N; ++i)
        if (list[i] == n) return static_cast<int>(i);
    return -1;
}

// Resolution, profile, bit depth, frame rate and key-frame distance.
bool VideoAction(int n) {
    EncoderSettings& e = EncoderSettingsInEffect();
    // The position is added to 10000, so 1001 runs command 10000 and 2002 runs 10006. These are
    // command numbers; as item numbers, 10000 to 10004 select a channel instead.
    static const int kResolutionSD[] = {1001, 1002, 1003, 1004, 2000, 2001, 2002};
    static const int kResolutionHD[] = {7800, 7801, 7802, 7803, 7804, 7805, 7806};
    // Pairs with kResolutionHD by position: 7800 runs 10016 and 7801 runs 10010. Change both lists
    // together; the frame-rate lists work the same way.
    static const int kResolutionHDCommand[] = {10016, 10010, 10011, 10012, 10013, 10014, 10017};
    static const int kFrameRate[] = {1801, 1802, 1803, 1804, 1805, 1806, 1807};
    static const int kFrameRateCommand[] = {10040, 10046, 10041, 10042, 10043, 10044, 10049};
    // Indexed by n - 1080, so 1080 gives 600 frames, 1086 gives 90 and 1092 gives 1.
    static const int kKeyFrames[] = {600, 500, 400, 300, 200, 100, 90, 60, 30, 15, 10, 5, 1};
    int i;
    if ((i = IndexOf(kResolutionSD, n)) >= 0) ExecuteMenuCommand(10000 + i);
    else if ((i = IndexOf(kResolutionHD, n)) >= 0) ExecuteMenuCommand(kResolutionHDCommand[i]);
    else if (n == 1405 || n == 1406 || n == 1409) ExecuteMenuCommand(n == 1405 ? 10030 : n == 1406 ? 10031 : 10032);
    else if (n >= 1410 && n <= 1412) {
        // 1410, 1411 and 1412 give 8, 10 and 12 bits. The choice is always stored, but a restart
        // follows only when the running stream has another depth.
        const int bits = 8 + 2 * (n - 1410);
        Set("video_bits", bits);
        if (static_cast<int>(StreamVideoFormat().bits) != bits) {
            char reason[32];
            splprintf(reason, sizeof reason, "Switch to %db", bits);
            Restart(reason);
        }
    } else if ((i = IndexOf(kFrameRate, n)) >= 0) ExecuteMenuCommand(kFrameRateCommand[i]);
    else if (n >= 1080 && n <= 1092) {
        SetMaxIFrameDistance(kKeyFrames[n - 1080]);
        // The new distance raises a restart only while intra recycling is on.
        if (e.recycleIntra) Restart("RecycleDistance changed");
    } else {
        return false;
    }
    return true;
}

// Bitrate, buffer time, FEC, shuffle, network modes and destinations.
bool NetworkAction(int n) {
    // Indexed by n - 1035. Item 1059 lies outside that run and so gets its 5.5 separately.
    static const double kBitrates[] = {0.5, 0.8, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 8};
    // Seconds, indexed by n - 1051: 1051 is 5, 1056 is 0 and 1057 is 10.
    static const int kBuffers[] = {5, 4, 3, 2, 1, 0, 10};
    static const int kShuffle[] = {5100, 5103, 5105, 5110, 5120};
    if ((n >= 1035 && n <= 1048) || n == 1059) {
        const double f = n == 1059 ? 5.5 : kBitrates[n - 1035];
        char reason[32];
        splprintf(reason, sizeof reason, "Set Bitrate %.1f", f);
        SetBitrate(f, reason);
    } else if (n == 1304) StepBitrate(0.1, true, "Add Bitrate +.1");
    else if (n == 1305) StepBitrate(0.1, false, "Sub Bitrate -.1");
    else if (n == 1306) StepBitrate(1, true, "Add Bitrate +1.");
    else if (n == 1307) StepBitrate(1, false, "Sub Bitrate -1.");
    else if (n >= 1051 && n <= 1057) {
        const int s = kBuffers[n - 1051];
        char reason[32];
        if (s == 0) splprintf(reason, sizeof reason, "Set Buff Min");
        else splprintf(reason, sizeof reason, "Set Buff %ds", s);
        SetBufferTime(s);
        Restart(reason);
    } else if (n == 1300) StepBuffer(0.1, "Change Buff size +1.0");
    else if (n == 1301) StepBuffer(-0.1, "Change Buff size -0.1");
    else if (n == 1302) StepBuffer(1.0, "Change Buff size +1.0");
    else if (n == 1303) StepBuffer(-1.0, "Change Buff size -1.0");
    else if ((n >= 1200 && n <= 1211) || (n >= 9012 && n <= 9030)) {
        // The two item ranges join into one scale: 1200 to 1211 store 0 to 11, and 9012 to 9030
        // store 12 to 30.
        Set("FEC", n >= 9000 ? n - 9000 : n - 1200);
        RaiseRestartEvent("Change FEC", n);
    } else if (n >= 1400 && n <= 1404) ExecuteMenuCommand(kShuffle[n - 1400]);
    else if (n == 1028) ExecuteMenuCommand(301);
    else if (n == 1031) ExecuteMenuCommand(701);
    else if (n == 1032) ExecuteMenuCommand(700);
    else if (n == 1102) ExecuteMenuCommand(703);
    else if (n == 1049 || n == 1050) {
        SetDecoderIP(0, n == 1049 ? "224.1.1.1" : LcdBuiltInDecoderIP[0]);
        Restart("SetDecoderIP");
    } else if (n == 6002 || n == 6003) EditDecoderAddress(n == 6003);
    else if (n == 6004) EditPort();
    else if (n >= 7002 && n <= 7004) {
        // The edit works on a copy, so a cancelled one leaves the stored address alone.
        uint32_t a = storedAddress[n - 7002].load();
        if (LcdEditIp(&a, nullptr)) storedAddress[n - 7002] = a;
    } else if (n == 1058) ExecuteMenuCommand(40008);
    else return false;
    return true;
}

// Sound codec, channels and rate.
bool AudioAction(int n) {
    static const int kChannels[] = {1027, 1026, 1703, 1704, 1719, 1720};
    // Paired with kChannels by position; item 1704, labelled 5.1CH, means 6 channels.
    static const int kChannelCounts[] = {1, 2, 4, 6, 8, 16};
    int i;
    if (n == 1024 || n == 1602) SetAudio(0, n == 1602, "LCD Set Audio AAC");
    else if (n == 1025 || n == 1600) SetAudio(1, n == 1600, "LCD Set Audio GSM");
    else if (n == 1601 || n == 1603) SetAudio(2, n == 1603, "LCD Set Audio SPX");
    else if (n == 2706) {
        // PCM leaves the Lowbitrate setting as it was.
        Set("AudioCodec", 3);
        Restart("LCD Set Audio PCM");
    } else if ((i = IndexOf(kChannels, n)) >= 0) {
        char reason[32];
        splprintf(reason, sizeof reason, "LCD Set %dch Audio", kChannelCounts[i]);
        Set("SoundChannels", kChannelCounts[i]);
        Restart(reason);
    } else if (n == 1705 || n == 1706) ExecuteMenuCommand(n == 1705 ? 40040 : 40041);
    else return false;
    return true;
}

// The on and off switches.
bool SwitchAction(int n) {
    EncoderSettings& e = EncoderSettingsInEffect();
    if (n == 1007 || n == 1008) Turn(n, 1007, e.softF, 40006);
    else if (n == 1009 || n == 1010) Turn(n, 1009, e.minMaxF, 40005);
    else if (n == 1700 || n == 1701) Turn(n, 1700, e.deinterlace, 40036);
    else if (n == 1707 || n == 1708) Turn(n, 1707, e.swapFields, 40038);
    else if (n == 1709 || n == 1710) Turn(n, 1709, e.line21, 40032);
    else if (n == 1711 || n == 1712) Turn(n, 1711, e.odctF, 40027);
    else if (n == 1715 || n == 1716) Turn(n, 1715, e.monitorCpu, 40044);
    else if (n == 1309 || n == 1310) {
        // The same method as Turn, written out: the opposite value first, then the command that
        // inverts it.
        e.captureVanc = n == 1309 ? 0 : 1;
        ExecuteMenuCommand(40051);
    } else if (n == 1817 || n == 1818) {
        e.sd169 = n == 1817 ? 0 : 1;
        ExecuteMenuCommand(40067);
    } else if (n == 1713 || n == 1714) {
        // Changes the live setting and the profile directly, with no command and no restart.
        CodecSettingsInEffect().preferQuality = n == 1713;
        Set("codecPreferQuality", n == 1713);
    } else if (n == 1717 || n == 1718) {
        Set("codecRecycleIntraBlock", n == 1717);
        Restart("RecycleIntra changed");
    } else {
        return false;
    }
    return true;
}

// Presets, metadata, restarts, router, streaming and the target table.
bool OtherAction(int n) {
    if (n == 1505) LoadPreset(-1);
    else if (n >= 1510 && n <= 1549) PresetCommandExecute(presetMode.load(), n - 1510);
    else if (n == 1901) ExecuteMenuCommand(6205);
    else if (n == 3142) ExecuteMenuCommand(6206);
    else if (n == 5002) {
        Restart("MENU RESTART 5002");
        SystemEmergencyRestart();
    } else if (n == 5212 || n == 5213) {
        Set("EnableAJARouter", 1);
        Set("3G", n == 5212);
        Restart(n == 5212 ? "Using 3G connection for input" : "Using L/R SDI input 1/2");
    } else if (n == 5214) {
        // The 3G setting keeps its value while the router is off.
        Set("EnableAJARouter", 0);
        Restart("AJA Router disabled. Using current router status!");
    } else if (n == 7007) Restart("LCD Menu 7007");
    else if ((n >= 7101 && n <= 7104) || (n >= 7201 && n <= 7204)) SelectNetworkMode(n % 100 - 1);
    else if (n == 8005) ExecuteMenuCommand(40066);
    else if (n == 8006) ScheduleStartStream(0);
    else if (n == 8007) ScheduleStopStream();
    else if (n == 15) RebuildTargetDecoder();
    else return false;
    return true;
}

// The actions with a table row; false when n has none (no effect here:
// inputs, video standard, T1, E1, clock, levels, ASI; or unknown).
bool TableAction(int n) {
    // Evaluation stops at the first group that returns true, so a number placed in two groups
    // would run only in the earlier one.
    return VideoAction(n) || NetworkAction(n) || AudioAction(n) || SwitchAction(n) || OtherAction(n);
}

}  // namespace

int LcdPresetMode() { return presetMode.load(); }
unsigned LcdStoredAddress(int index) { return index >= 0 && index < 3 ? storedAddress[index].load() : 0; }

int Encoder_LCD_PerfomAction(int n) {
    LCDE_LOG(3, "Encoder_LCD_PerfomAction: %d", n);
    if (n >= 10000 && n <= 10004) {
        LcdSelectChannel(n);
        // Closed only when somebody can take the panel: the encoder's own
        // item or a program without an entry would leave it dark for good.
        if (LcdHandOverTargetReady()) EncCloseLCD(1, 0);
        return 0;
    }
    if (n == 5001) {
        ApplicationExit("MENU RESTART 5001");
        return 0;
    }
    // The result is dropped: a number without an action also returns 0.
    TableAction(n);
    LCDE_LOG(3, "%s done: %d", "Encoder_LCD_PerfomAction", n);
    return 0;
}

int LcdMenuSelectItem(int n) {
    // Must come before the action, which reads presetMode. Otherwise a slot picked this way could
    // store or delete after a visit to those menus.
    if (n >= 1510 && n <= 1549) presetMode = 0;
    return Encoder_LCD_PerfomAction(n);
}

int PresetCommandExecute(int mode, int n) {
    LCDE_LOG(3, "PresetCommandExecute: %d", n);
    // A bad slot number returns before the rebuild, so mode and list stay unchanged.
    if (n < 0 || n >= kLcdPresetSlots) return 0;
    if (mode == 0) {
        LCDE_LOG(3, "LoadPreset: %d", n);
        LoadPreset(n);
    } else if (mode == 1) {
        // A new name is given only to an unused slot; storing over an existing preset keeps its
        // name.
        if (Get(PresetKey(n, "Present").c_str(), 0) == 0) {
            Set(PresetKey(n, "Present").c_str(), 7);
            char name[32];
            splprintf(name, sizeof name, "Preset#%d", n);
            SetText(PresetKey(n, "Name").c_str(), name);
        }
        SavePreset(n);
    } else if (mode == 2) {
        // Deleting clears just the Present mark; the other keys of the preset stay in the profile.
        Set(PresetKey(n, "Present").c_str(), 0);
    }
    // Makes the slot list reflect a store or delete at once.
    PresetMenuRebuild(mode);
    return 0;
}

int PresetMenuRebuild(int mode) {
    presetMode = mode;
    int k = 0;
    for (int n = 0; n < kLcdPresetSlots; ++n) {
        const int present = Get(PresetKey(n, "Present").c_str(), 0);
        // Storing lists every slot, loading and deleting only those in use. The list is packed:
        // with presets 2 and 5 present, its first two entries carry 1512 and 1515.
        if (!present && mode != 1) continue;
        char def[32], name[256];
        splprintf(def, sizeof def, "Preset#%d", n);
        if (S()) S()->GetString(PresetKey(n, "Name").c_str(), name, def, sizeof name);
        else safecpy(name, def, sizeof name);
        // The menu entry holds a pointer, so the text must move from the local buffer to static
        // storage.
        safecpy(LcdPresetSlotNames[k], name, sizeof LcdPresetSlotNames[k]);
        LcdPresetSlots[k] = {LcdPresetSlotNames[k], nullptr, 1510 + n};
        ++k;
    }
    // A shorter list closes with an empty, non-null text and number 0. A full list relies on the
    // table's last entry, which this function never overwrites.
    if (k < kLcdPresetSlots) {
        LcdPresetSlotNames[k][0] = 0;
        LcdPresetSlots[k] = {LcdPresetSlotNames[k], nullptr, 0};
    }
    return 0;
}

int EncInitLCD() {
    LcdSetCallbacks(LcdMenuItemText, Encoder_LCD_PerfomAction, LcdMenuSelectItem);
    // The bit-depth choices belong to the generation-5 codec.
    if (CodecGeneration() != 5)
        for (int id : {1410, 1411, 1412}) LcdMenuRemoveItem(LcdProfileMenu, id);
    // Without a channel to switch to, the SWITCH LCD TO item goes and the panel starts here.
    // Otherwise InitLCD is not called from this function.
    if (LcdSetupChannels("ENCODER") <= 0) {
        LcdMenuRemoveItem(LcdMainMenu, 6006);
        InitLCD();
    }
    return 1;
}

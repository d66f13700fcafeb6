/*
 * Saves groups of settings as numbered presets, copies them back, and works out which preset name
 * fits the settings in effect. Tables list each group's keys with their kind and default, and
 * kGroups ties each table to one bit of a preset's flags; the copy and compare loops walk these
 * tables. Values move between a live key and a prefixed copy in the same profile section, so the
 * profile must be initialised first. ApplyPreset remembers the number it applied and StorePreset
 * falls back on it, while the name update goes by "PresetCurrentNum" in the profile.
 */
#include "encoder/core/presets.h"

#include <cstring>
#include <string>

#include "encoder/control/front_panel.h"
#include "encoder/core/profile.h"
#include "encoder/core/text.h"
#include "encoder/pipeline/pipeline.h"

namespace {

// Text and Address are copied as strings, the others as integers. ApplyGroup skips an empty
// Address, and IntDefault works out the default of the last three at run time.
enum class Kind { Int, Text, Address, MaxBitrate, Downconvert, AudioInput };

// def serves integer kinds and text serves string kinds. A string item needs a non-null text,
// because ApplyGroup builds a std::string from it.
struct Item {
    const char* key;
    Kind kind;
    int def;
    const char* text;
};

// The keys are the names used in the settings file, so changing a spelling here would cut the item
// off from values already saved.
const Item kNetwork[] = {
    {"Network", Kind::Int, 0, nullptr},          {"Multiplex", Kind::Int, 2, nullptr},
    {"udp_port", Kind::Int, 1770, nullptr},      {"IP_PackSize", Kind::Int, 1392, nullptr},
    {"TTL", Kind::Int, 175, nullptr},            {"Enable_IP_Monitor", Kind::Int, 0, nullptr},
    {"DecoderIP", Kind::Address, 0, ""},         {"DecoderIP2", Kind::Address, 0, ""},
    {"MonitorIP", Kind::Address, 0, ""},         {"FEC", Kind::Int, 0, nullptr},
    {"ShuffleMaxIndex", Kind::Int, 0, nullptr},  {"UseMPUDP", Kind::Int, 0, nullptr},
    {"ManualKOPL", Kind::Int, 0, nullptr},       {"MPUDP_CWND", Kind::Int, 200, nullptr},
    {"MPUDP_CWND_MIN", Kind::Int, 5, nullptr},   {"MPUDP_CWND_MAX", Kind::Int, 75, nullptr},
    {"MPUDP_ACK_TO", Kind::Int, 1000, nullptr},  {"MPUDP_SND_TO", Kind::Int, 2000, nullptr},
    {"JITTER_RTT_X", Kind::Int, 2, nullptr},     {"JITTER2_PERCENT", Kind::Int, 10, nullptr},
    {"MPUDP_MAX_BRT", Kind::Int, 120, nullptr},  {"MaxBitrate", Kind::MaxBitrate, 100000, nullptr},
    {"intskip", Kind::Text, 0, "none"},          {"intskip1", Kind::Text, 0, "none"},
    {"intskip2", Kind::Text, 0, "none"},         {"intskip3", Kind::Text, 0, "none"},
    {"intskip4", Kind::Text, 0, "none"},
};
// Compared for the name in effect in addition to the network copies.
const char* const kNetworkCompared[] = {"E1", "Telco", "LINE_BUILD_OUT", "def_max_bitrate"};

const Item kMetadata[] = {
    {"Meta_Slug", Kind::Text, 0, ""},     {"Meta_Location", Kind::Text, 0, ""}, {"Meta_Connectivity", Kind::Text, 0, ""},
    {"Meta_Reporter", Kind::Text, 0, ""}, {"Meta_Producer", Kind::Text, 0, ""}, {"Meta_DRM", Kind::Text, 0, ""},
    {"Meta_Network1", Kind::Text, 0, ""}, {"Meta_Network2", Kind::Text, 0, ""}, {"Meta_Network3", Kind::Text, 0, ""},
};

const Item kEncoder[] = {
    {"TargetBitrate", Kind::Int, 1500, nullptr},        {"BufferSuze", Kind::Text, 0, "5"},
    {"codecMAXIFrameDistance", Kind::Int, 300, nullptr}, {"resolution", Kind::Int, 3, nullptr},
    {"downconvert", Kind::Downconvert, 0, nullptr},     {"ColorSpace", Kind::Int, 0, nullptr},
    {"codecHalfFrameRate", Kind::Int, 0, nullptr},      {"codecPreferQuality", Kind::Int, 0, nullptr},
    {"codecEnableSFrame", Kind::Int, 1, nullptr},       {"codecEnableMinMaxF", Kind::Int, 0, nullptr},
    {"codecEnableDeinterlace", Kind::Int, 0, nullptr},  {"codecEnableSoftF", Kind::Int, 0, nullptr},
    {"codecEnableOdctF", Kind::Int, 0, nullptr},        {"codecDynamicRes", Kind::Int, 0, nullptr},
    {"CaptureVANC", Kind::Int, 0, nullptr},             {"AudioCodec", Kind::Int, 0, nullptr},
    {"Lowbitrate", Kind::Int, 0, nullptr},              {"SoundChannels", Kind::Int, 2, nullptr},
    {"AudioSamplingRate", Kind::Int, 48000, nullptr},   {"codecPreferQualityI", Kind::Int, 40, nullptr},
    {"codecPreferQualityP", Kind::Int, 40, nullptr},    {"codecRecycleIntraBlock", Kind::Int, 0, nullptr},
};

const Item kInput[] = {
    {"video_source", Kind::Int, 1, nullptr},        {"audio_input", Kind::AudioInput, 0, nullptr},
    {"aud_vol", Kind::Int, 255, nullptr},           {"aud_preview", Kind::Int, 0, nullptr},
    {"video_standard_hdtv", Kind::Int, 0, nullptr}, {"video_standard", Kind::Int, 0, nullptr},
    {"EnableLine21", Kind::Int, 1, nullptr},        {"BuildInDVA", Kind::Int, 1, nullptr},
    {"DVA12", Kind::Int, 1, nullptr},               {"EncoderSwapFields", Kind::Int, 1, nullptr},
    {"EncoderMonitorCPU", Kind::Int, 1, nullptr},   {"codecAudioOnly", Kind::Int, 0, nullptr},
    {"SDOnly", Kind::Int, 0, nullptr},              {"sd_16_9", Kind::Int, 1, nullptr},
};

// flag is a single bit, so a preset's flags add up: 7 is encoder 1, network 2 and input 4, without
// metadata 8.
struct Group {
    int flag;
    const Item* items;
    size_t count;
};
// The order in which groups are copied.
const Group kGroups[] = {
    {kPresetNetwork, kNetwork, std::size(kNetwork)},
    {kPresetMetadata, kMetadata, std::size(kMetadata)},
    {kPresetEncoder, kEncoder, std::size(kEncoder)},
    {kPresetInput, kInput, std::size(kInput)},
};

// -1 means that no preset has been applied yet. The number lives only in memory.
int currentPreset = -1;

// Null until the profile is initialised. The helpers below use the result unchecked, so the public
// functions that reach them test it first.
ProfileSection* S() { return ProfileGlobal(); }

std::string Key(int n, const char* what) { return "_Preset_" + std::to_string(n) + "_" + what; }
// The double underscore keeps copied settings apart from the preset's own keys: for preset 3,
// "_Preset_3__TTL" is a copy while "_Preset_3_Name" is the preset's name.
std::string CopyKey(int n, const char* key) { return "_Preset_" + std::to_string(n) + "__" + key; }

// Zero, which is also the result for a missing key, marks a free place.
int Flags(int n) { return S()->GetInt(Key(n, "Present").c_str(), 0); }

// The buffer cuts values to 255 characters.
std::string Text(const std::string& key, const char* def) {
    char buf[256];
    return S()->GetString(key.c_str(), buf, def, sizeof buf);
}

// Gives the value for an integer missing at its source. MaxBitrate falls back on the live setting
// and only then on 100000, so applying the defaults keeps a valid existing value. Downconvert
// gives 1 when applying but 0 when storing; AudioInput asks InputHasSound() when applying and
// gives 0 when storing.
int IntDefault(const Item& it, bool applying) {
    switch (it.kind) {
        case Kind::MaxBitrate: return S()->GetInt("MaxBitrate", it.def);
        case Kind::Downconvert: return applying ? 1 : 0;
        case Kind::AudioInput: return applying ? (InputHasSound() ? 1 : 0) : 0;
        default: return it.def;
    }
}

bool IsText(const Item& it) { return it.kind == Kind::Text || it.kind == Kind::Address; }

// Copies one group from preset "from" (or the defaults) into the settings.
void ApplyGroup(const Group& g, int n, bool defaults) {
    for (size_t i = 0; i < g.count; ++i) {
        const Item& it = g.items[i];
        if (IsText(it)) {
            std::string v = defaults ? std::string(it.text) : Text(CopyKey(n, it.key), it.text);
            // Writing an empty address would wipe the live one, so the live one is kept.
            if (it.kind == Kind::Address && v.empty()) continue;
            S()->SetString(it.key, v.c_str());
        } else {
            int def = IntDefault(it, true);
            S()->SetInt(it.key, defaults ? def : S()->GetInt(CopyKey(n, it.key).c_str(), def));
        }
    }
}

// The reverse of ApplyGroup: a missing live setting is stored as its default, and an empty address
// is copied like other text.
void StoreGroup(const Group& g, int n) {
    for (size_t i = 0; i < g.count; ++i) {
        const Item& it = g.items[i];
        if (IsText(it)) S()->SetString(CopyKey(n, it.key).c_str(), Text(it.key, it.text).c_str());
        else S()->SetInt(CopyKey(n, it.key).c_str(), S()->GetInt(it.key, IntDefault(it, false)));
    }
}

// Compares as text, integers included, so "05" and "5" differ. A key missing on both sides counts
// as equal.
bool Differs(int n, const char* key) { return Text(key, "") != Text(CopyKey(n, key), ""); }

}  // namespace

int CurrentPresetNumber() { return currentPreset; }
void PresetsResetForTest() { currentPreset = -1; }

int ApplyPreset(int n) {
    if (!S()) return 0;
    // The defaults leave metadata alone and do not change currentPreset.
    if (n == -1) {
        for (const Group& g : kGroups)
            if (g.flag != kPresetMetadata) ApplyGroup(g, 0, true);
        return 1;
    }
    // Clamping must follow the -1 case: -2 becomes 0 and 45 becomes 39.
    if (n < 0) n = 0;
    if (n >= kPresetCount) n = kPresetCount - 1;
    const int flags = Flags(n);
    // Returning here keeps currentPreset on the last preset that was really applied.
    if (!flags) return 0;
    currentPreset = n;
    for (const Group& g : kGroups)
        if (flags & g.flag) ApplyGroup(g, n, false);
    return 1;
}

int StorePreset(int n, int nameFlag) {
    if (!S()) return 1;
    // place only supplies the name and groups when nameFlag is set; the place written is target,
    // chosen by name further down.
    int place = n < 0 ? currentPreset : n;
    if (place < 0 || place >= kPresetCount) {
        place = kPresetCount;
        for (int i = 0; i < kPresetCount; ++i)
            if (!Flags(i)) {
                place = i;
                break;
            }
    }
    std::string name;
    int flags;
    if (nameFlag) {
        name = place < kPresetCount ? Text(Key(place, "Name"), "My preset") : "My preset";
        // With places 0 and 1 in use, n = -1 and nothing applied yet, place is 2, the flags are 1
        // + 2 + 4 = 7 and metadata is left out.
        flags = place < kPresetCount && Flags(place) ? Flags(place) : kPresetEncoder | kPresetNetwork | kPresetInput;
    } else {
        name = PendingPresetName;
        flags = PendingPresetFlags.load();
    }
    // Only places in use can carry a name: a free place whose name key is
    // missing must not catch the first save.
    int target = -1;
    // There is no break, so the last place in use with this name wins. Saving under a known name
    // overwrites that preset.
    for (int i = 0; i < kPresetCount; ++i)
        if (Flags(i) && Text(Key(i, "Name"), "") == name) target = i;
    if (target < 0)
        for (int i = 0; i < kPresetCount; ++i)
            if (!Flags(i)) {
                target = i;
                break;
            }
    // With all 40 places in use and no name matching, place 39 is overwritten.
    if (target < 0) target = kPresetCount - 1;
    S()->SetInt(Key(target, "Present").c_str(), flags);
    S()->SetString(Key(target, "Name").c_str(), name.c_str());
    // Older copies of groups outside flags stay in the profile, but applying and comparing skip
    // them while their bit is clear.
    for (const Group& g : kGroups)
        if (flags & g.flag) StoreGroup(g, target);
    return 1;
}

void UpdateCurrentPresetName() {
    if (!S()) return;
    const int n = S()->GetInt("PresetCurrentNum", -1);
    // -2 leaves the stored name untouched, whereas -1, also the default for a missing number,
    // gives "custom".
    if (n == -2) return;
    std::string name = "custom";
    if (n >= 0 && n < kPresetCount) {
        const int flags = Flags(n);
        bool differs = !flags;
        for (const Group& g : kGroups) {
            // After the first difference nothing more is compared, and groups the preset does not
            // hold cannot make it "custom".
            if (differs || !(flags & g.flag)) continue;
            for (size_t i = 0; i < g.count && !differs; ++i) differs = Differs(n, g.items[i].key);
            if (g.flag == kPresetNetwork)
                for (const char* key : kNetworkCompared) differs = differs || Differs(n, key);
        }
        if (!differs) name = Text(Key(n, "Name"), "My preset");
    }
    S()->SetString("PresetCurrentName", name.c_str());
}

// The front panel's menu tree as static data. The core's menu preparation
// trims it at start-up; the preset slots and the target-decoder table are
// rewritten at run time. The resolution tables hold their own parents, so
// the tree is a graph: nothing walks it without a path.
#include <cstring>

#include "encoder/control/front_panel.h"

// Links the panel's menus as arrays of entries, each with a text, an optional submenu and an item
// number. The numbers are the contract with the action code, which picks settings and commands by
// them, so a number must change in both places. Several menus point at the same submenu, and a
// change to that submenu shows on every path to it. Copies of the changeable tables are made
// during static initialisation, and LcdMenuRestoreForTest writes them back.
std::atomic<double> BitrateChoiceScale{1.0};

// The first serves DecoderIP, the second DecoderIP2, as default and as fallback for unreadable
// text. Item 1050 also sets the first, and its label spells the address out, so change both
// together.
const char* const LcdBuiltInDecoderIP[2] = {"127.0.0.1", "127.0.0.1"};

// Entries that show a value share this one table as their submenu; it is recognised by its
// address, and the entry's number selects the text.
#define V LcdValueTable
// A null text ends a table. Loops over a table stop there, so each table needs one.
#define END {nullptr, nullptr, 0}

namespace {

// The first number must be the TURN ON one: the action code compares against it to decide which
// way to switch.
#define ON_OFF(table, on, off) LcdMenuItem table[] = {{"TURN ON", nullptr, on}, {"TURN OFF", nullptr, off}, END}
ON_OFF(sd169Menu, 1817, 1818);
// Unlike most of these pairs, this one writes its setting to the profile and raises a restart
// instead of running a toggling command.
ON_OFF(recycleMenu, 1717, 1718);
ON_OFF(deinterlaceMenu, 1700, 1701);
ON_OFF(swapFieldMenu, 1707, 1708);
ON_OFF(vancMenu, 1309, 1310);
ON_OFF(line21Menu, 1709, 1710);
ON_OFF(odctMenu, 1711, 1712);
ON_OFF(softMenu, 1007, 1008);
ON_OFF(minMaxMenu, 1009, 1010);
ON_OFF(preferQualityMenu, 1713, 1714);
ON_OFF(monitorCpuMenu, 1715, 1716);
#undef ON_OFF

// Each number is looked up in the action code's frame-rate list; a new rate needs an entry there
// and in the matching command list.
LcdMenuItem frameRateMenu[] = {
    {"SET FULL FPS", nullptr, 1801}, {"SET 3/4 FPS", nullptr, 1802}, {"SET 1/2 FPS", nullptr, 1803},
    {"SET 1/3 FPS", nullptr, 1804},  {"SET 1/4 FPS", nullptr, 1805}, {"SET 1/5 FPS", nullptr, 1806},
    {"SET 1/10 FPS", nullptr, 1807}, END,
};
// The number minus 1080 is the index of the distance, so the numbers must stay consecutive: 1087
// is the eighth entry, 60 frames.
LcdMenuItem keyFrameMenu[] = {
    {"SET 600 frames", nullptr, 1080}, {"SET 500 frames", nullptr, 1081}, {"SET 400 frames", nullptr, 1082},
    {"SET 300 frames", nullptr, 1083}, {"SET 200 frames", nullptr, 1084}, {"SET 100 frames", nullptr, 1085},
    {"SET 90 frames", nullptr, 1086},  {"SET 60 frames", nullptr, 1087},  {"SET 30 frames", nullptr, 1088},
    {"SET 15 frames", nullptr, 1089},  {"SET 10 frames", nullptr, 1090},  {"SET 5 frames", nullptr, 1091},
    {"SET 1 frames", nullptr, 1092},   END,
};

// Declared ahead because the shared tail points at this table, while the table itself ends with
// that tail.
extern LcdMenuItem sdResolutionMenu[];

// The items both resolution tables end with, from SET FULL FRAME on.
#define RESOLUTION_TAIL                                                                                    \
    {"SET FULL FRAME", nullptr, 7804}, {"SET 3/4  FRAME", nullptr, 7803}, {"SET 2/3  FRAME", nullptr, 7802}, \
        {"SET 1/2  FRAME", nullptr, 7801}, {"SET SINGLE FLD", nullptr, 7800},                              \
        {"SET 1/4  FRAME", nullptr, 7805}, {"SET 1/8  FRAME", nullptr, 7806},                              \
        {"HDTV to SD", sdResolutionMenu, 4}, {"RESOLUTION", sdResolutionMenu, 2}, {"SD 16:9", sd169Menu, 745}, \
        {"PROFILE", LcdProfileMenu, 42}, {"FRAME-RATE", frameRateMenu, 1800}, {"KEYFRAME", keyFrameMenu, 34}, \
        {"RECYCLE-I", recycleMenu, 50}, {"DE-INTERLACE", deinterlaceMenu, 44},                             \
        {"SWAP FIELD", swapFieldMenu, 45}, {"V-ANC", vancMenu, 146}, {"LINE-21", line21Menu, 46},          \
        {"FILTER ODCT", odctMenu, 47}, {"FILTER SOFT", softMenu, 7}, {"FILTER MIN", minMaxMenu, 8},        \
        {"PREFER QUAL", preferQualityMenu, 48}, {"MONITOR CPU", monitorCpuMenu, 49}, END

LcdMenuItem resolutionMenu[] = {RESOLUTION_TAIL};
// Through the tail this table contains itself twice, as HDTV to SD and as RESOLUTION. A recursive
// walk without a record of its path would not end.
LcdMenuItem sdResolutionMenu[] = {
    {"SET D1", nullptr, 1004},    {"SET 3/4 D1", nullptr, 1003}, {"SET 2/3 D1", nullptr, 1002},
    {"SET 1/2 D1", nullptr, 1001}, {"SET S.Fld", nullptr, 2002}, {"SET CIF", nullptr, 2000},
    {"SET QVGA", nullptr, 2001},  RESOLUTION_TAIL,
};
#undef RESOLUTION_TAIL

// The numbers do not follow the order of the labels: MONO is 1027 and STEREO 1026. The action code
// finds them by list or by comparison, not by arithmetic.
LcdMenuItem audioMenu[] = {
    {"SET AAC CODEC", nullptr, 1024}, {"SET GSM CODEC", nullptr, 1025}, {"SET PCM CODEC", nullptr, 2706},
    {"SET GSM LOW", nullptr, 1600},   {"SET CELP", nullptr, 1601},      {"SET AAC LOW", nullptr, 1602},
    {"SET CELP LOW", nullptr, 1603},  {"SET MONO", nullptr, 1027},      {"SET STEREO", nullptr, 1026},
    {"SET 4-CH", nullptr, 1703},      {"SET 5.1CH", nullptr, 1704},     {"SET 8-CH", nullptr, 1719},
    {"SET 16-CH", nullptr, 1720},     {"SET 44.1 kHz", nullptr, 1705},  {"SET 48 kHz", nullptr, 1706},
    END,
};

// The numbers run against the seconds, from 1056 for 0 down to 1051 for 5, with 10 seconds at
// 1057. The action code's list has the same order.
LcdMenuItem bufferMenu[] = {
    {"SET 0 Seconds", nullptr, 1056},  {"SET 1 Seconds", nullptr, 1055},  {"SET 2 Seconds", nullptr, 1054},
    {"SET 3 Seconds", nullptr, 1053},  {"SET 4 Seconds", nullptr, 1052},  {"SET 5 Seconds", nullptr, 1051},
    {"SET 10 Seconds", nullptr, 1057}, {"ADD 0.1 second", nullptr, 1300}, {"SUB 0.1 second", nullptr, 1301},
    {"ADD 1.0 second", nullptr, 1302}, {"SUB 1.0 second", nullptr, 1303}, END,
};
// Sorted by the share of repair data, not by number. The percentage is that share of the whole:
// RS-6/2 is 2 in 8, so 25%. The stored value is the number less 1200 or less 9000, so RS-6/2
// stores 17.
LcdMenuItem fecMenu[] = {
    {"OFF", nullptr, 1200},           {" 1%  XR-100/1", nullptr, 1201}, {" 2%  XR-50/1", nullptr, 1202},
    {" 3%  RS-64/2", nullptr, 9012},  {" 5%  XR-20/1", nullptr, 1204},  {" 6%  RS-32/2", nullptr, 9013},
    {" 7%  RS-64/5", nullptr, 9019},  {" 8%  RS-24/2", nullptr, 9014},  {" 10% RS-48/5", nullptr, 9020},
    {" 11% RS-16/2", nullptr, 9015},  {" 14% RS-32/5", nullptr, 9021},  {" 14% RS-64/10", nullptr, 9024},
    {" 18% RS-48/10", nullptr, 9025}, {" 20% RS-8/2", nullptr, 9016},   {" 23% RS-32/10", nullptr, 9026},
    {" 25% RS-6/2", nullptr, 9017},   {" 33% RS-4/2", nullptr, 9018},   {" 34% RS-64/32", nullptr, 9028},
    {" 38% RS-8/5", nullptr, 9022},   {" 38% RS-16/10", nullptr, 9027}, {" 40% RS-48/32", nullptr, 9029},
    {" 42% RS-64/48", nullptr, 9030}, {" 45% RS-6/5", nullptr, 9023},   END,
};
// The number minus 1400 is the index of the shuffle command.
LcdMenuItem shuffleMenu[] = {
    {"OFF", nullptr, 1400},       {"SET TO 3", nullptr, 1401},  {"SET TO 5", nullptr, 1402},
    {"SET TO 10", nullptr, 1403}, {"SET TO 20", nullptr, 1404}, END,
};
LcdMenuItem koplMenu[] = {{"ENABLE AUTO KOPL", nullptr, 3142}, END};
LcdMenuItem multiplexMenu[] = {
    {"SET SINGLE", nullptr, 1102}, {"SET BROADCAST", nullptr, 1031}, {"SET MULTIPLEX", nullptr, 1032},
    {"TURN ON", nullptr, 1007},    {"TURN OFF", nullptr, 1008},      END,
};
// Filled by the encoder core at run time; nothing in the static data.
LcdMenuItem netAdaptersMenu[] = {END, END, END, END};

LcdMenuItem decoderMenu[] = {{"SEND RESTART", nullptr, 1058}, END};
// Three of these items open the same slot table, so its contents and presetMode must be set for
// the chosen one before a slot is used.
LcdMenuItem presetsMenu[] = {
    {"LOAD  PRESET", LcdPresetSlots, 1500}, {"LOAD FACTORY", nullptr, 1505},
    {"STORE PRESET ", LcdPresetSlots, 1501}, {"DELETE PRESET", LcdPresetSlots, 1502}, END,
};
LcdMenuItem metadataMenu[] = {{"SEND META", nullptr, 1901}, END};
// The fourth field is the question for the user; entries that leave it out get the field's
// default. Number 5001 ends the program, while 5002 below restarts the system.
LcdMenuItem restartEncoderMenu[] = {{"ENT-YES  ESC-NO", nullptr, 5001, "RESTART NOW ?"}, END};
LcdMenuItem restartSystemMenu[] = {{"ENT-YES  ESC-NO", nullptr, 5002, "REBOOT NOW ?"}, END};
LcdMenuItem restartMenu[] = {{"ENCODER", restartEncoderMenu, 0}, {"SYSTEM ", restartSystemMenu, 0}, END};
LcdMenuItem inputMenu[] = {{"INPUT", V, 11}, END};

// Copies of every table that start-up or run time rewrites, as built.
template <size_t N>
struct Pristine {
    // Points at the live table that the copy goes back to.
    LcdMenuItem* table;
    LcdMenuItem copy[N];
};

}  // namespace

// EncInitLCD removes the three bit-depth items unless the codec is generation 5. As the resolution
// and video menus share this table, they disappear from all of them.
LcdMenuItem LcdProfileMenu[] = {
    {"SET 4:2:0", nullptr, 1405}, {"SET 4:2:2", nullptr, 1406}, {"SET 4:4:4", nullptr, 1409},
    {"SET 8 bit", nullptr, 1410}, {"SET 10 bit", nullptr, 1411}, {"SET 12 bit", nullptr, 1412}, END,
};

// The labels are ten times the action code's factors: SET 5 Mbps sends 1035, factor 0.5, and ADD 1
// Mbps sends 1304, step 0.1. BitrateChoiceScale then multiplies the factor.
LcdMenuItem LcdBitrateChoices[] = {
    {"SET 5 Mbps", nullptr, 1035},  {"SET 8 Mbps", nullptr, 1036},  {"SET 10 Mbps", nullptr, 1037},
    {"SET 15 Mbps", nullptr, 1038}, {"SET 20 Mbps", nullptr, 1039}, {"SET 25 Mbps", nullptr, 1040},
    {"SET 30 Mbps", nullptr, 1041}, {"SET 35 Mbps", nullptr, 1042}, {"SET 40 Mbps", nullptr, 1043},
    {"SET 45 Mbps", nullptr, 1044}, {"SET 50 Mbps", nullptr, 1045}, {"SET 55 Mbps", nullptr, 1059},
    {"SET 60 Mbps", nullptr, 1046}, {"SET 70 Mbps", nullptr, 1047}, {"SET 80 Mbps", nullptr, 1048},
    {"ADD 1 Mbps", nullptr, 1304},  {"SUB 1 Mbps", nullptr, 1305},  {"ADD 10 Mbps", nullptr, 1306},
    {"SUB 10 Mbps", nullptr, 1307}, END,
};
LcdMenuItem LcdVideoSettings[] = {
    {"RESOLUTION", resolutionMenu, 2},   {"PROFILE", LcdProfileMenu, 42},    {"FRAME-RATE", frameRateMenu, 1800},
    {"KEYFRAME", keyFrameMenu, 34},      {"RECYCLE-I", recycleMenu, 50},     {"V-ANC", vancMenu, 146},
    {"DE-INTERLACE", deinterlaceMenu, 44}, {"FILTER SOFT", softMenu, 7},     {"FILTER MIN", minMaxMenu, 8},
    {"PREFER QUAL", preferQualityMenu, 48}, {"MONITOR CPU", monitorCpuMenu, 49}, END,
};

// RebuildTargetDecoder overwrites this table from the start with up to three items and an end
// mark, so it must keep at least four entries.
LcdMenuItem LcdTargetDecoderMenu[] = {
    {"SET IP ADDR 1", nullptr, 6002}, {"SET IP ADDR 2", nullptr, 6003}, {"SET PORT", nullptr, 6004},
    {"SET 224.1.1.1 ", nullptr, 1049}, {"SET 127.0.0.1", nullptr, 1050}, END, END,
};

// The slot entries point into this store, so renaming a slot means writing here. A cell holds 127
// characters and the closing zero.
char LcdPresetSlotNames[kLcdPresetSlots][128] = {};
#define SLOT(n) {LcdPresetSlotNames[n], nullptr, 0}
#define SLOTS10(n) SLOT(n), SLOT(n + 1), SLOT(n + 2), SLOT(n + 3), SLOT(n + 4), SLOT(n + 5), SLOT(n + 6), \
                   SLOT(n + 7), SLOT(n + 8), SLOT(n + 9)
// The slots begin with empty texts and number 0 until PresetMenuRebuild fills them. The extra last
// entry ends the list when all slots are in use.
LcdMenuItem LcdPresetSlots[kLcdPresetSlots + 1] = {SLOTS10(0), SLOTS10(10), SLOTS10(20), SLOTS10(30), END};
#undef SLOTS10
#undef SLOT

// These numbers are handled ahead of the action groups. The second end mark leaves room for one
// more item with a terminator still behind it.
LcdMenuItem LcdSwitchMenu[] = {
    {"ENCODER", nullptr, 10000},  {"DECODER", nullptr, 10001},       {"IFBCLIENT", nullptr, 10002},
    {"IFBSERVER", nullptr, 10003}, {"STORE&FORWARD", nullptr, 10004}, END, END,
};

// TARGET DECODER has number 15, whose action rewrites the very submenu it points at, so its
// address items follow the current adapters.
LcdMenuItem LcdNetworkMenu[] = {
    {"BITRATE", V, 14},          {"SET IP", nullptr, 1028},     {"SET T1", nullptr, 1029},
    {"SET E1", nullptr, 1030},   {"SET ASI", nullptr, 1103},    {"CLOCK T1/E1", V, 13},
    {"BUFFER", bufferMenu, 16},  {"FEC", fecMenu, 35},          {"SHUFFLE", shuffleMenu, 41},
    {"KOPL", koplMenu, 3141},    {"MULTIPLEX", multiplexMenu, 3150},
    {"TARGET DECODER", LcdTargetDecoderMenu, 15}, {"NET ADAPTERS", netAdaptersMenu, 7001},
    {"RECONNECT", nullptr, 7007}, END,
};
LcdMenuItem LcdEncoderMenu[] = {
    {"VIDEO", resolutionMenu, 2}, {"AUDIO", audioMenu, 3}, {"START/RESTART", nullptr, 8006},
    {"STOP", nullptr, 8007},      END,
};
// These numbers select a status text. UPGRADE has number 0 and no submenu, and the action groups
// do nothing for it.
LcdMenuItem LcdInfoMenu[] = {
    {"UPGRADE", nullptr, 0}, {"VERSION", V, 33},   {"BD", V, 1133},     {"VIDEO", V, 21},
    {"PROFILE", V, 42},      {"FRAME-DELAY", V, 22}, {"C-BITRATE", V, 23}, {"T-BITRATE", V, 24},
    {"QUALITY", V, 25},      {"DROP-CAP", V, 26},  {"DROP-ENC", V, 27}, {"VINPUT", V, 7009},
    {"NET", V, 28},          {"N0", V, 36},        {"N1", V, 37},       {"D0", V, 38},
    {"D1", V, 39},           {"BUFFER", V, 29},    {"BYTES", V, 30},    {"PACKETS", V, 31},
    {"P.SIZE", V, 40},       {"SHUFFLE", V, 41},   END,
};
// Item 6006 is removed at start-up when there is no channel to hand the panel to.
LcdMenuItem LcdMainMenu[] = {
    {"NETWORK", LcdNetworkMenu, 1},   {"INPUT", inputMenu, 11},     {"ENCODER", LcdEncoderMenu, 2},
    {"DECODER", decoderMenu, 4},      {"PRESETS", presetsMenu, 0},  {"METADATA", metadataMenu, 1900},
    {"INFO", LcdInfoMenu, 0},         {"RESTART", restartMenu, 0},  {"SWITCH LCD TO", LcdSwitchMenu, 6006},
    END,
};

#undef V
#undef END

namespace {

// The table's length is deduced, so the copy always has the same number of entries, even after
// items are added.
template <size_t N>
Pristine<N> Keep(LcdMenuItem (&table)[N]) {
    Pristine<N> p{table, {}};
    // A bytewise copy: submenu pointers are copied, not the tables behind them, so each changeable
    // table needs its own copy. The cast to void avoids a compiler warning about raw copies into a
    // class type.
    std::memcpy(static_cast<void*>(p.copy), table, sizeof table);
    return p;
}

// Taken before main, while every table is as built.
auto pristineMain = Keep(LcdMainMenu);
// These must stay below the tables in the same source: objects of one source are initialised in
// order of definition, so the tables are complete when they are copied.
auto pristineNetwork = Keep(LcdNetworkMenu);
auto pristineEncoder = Keep(LcdEncoderMenu);
auto pristineInfo = Keep(LcdInfoMenu);
auto pristineVideo = Keep(LcdVideoSettings);
auto pristineProfile = Keep(LcdProfileMenu);
auto pristineTarget = Keep(LcdTargetDecoderMenu);
auto pristineSwitch = Keep(LcdSwitchMenu);
auto pristineSlots = Keep(LcdPresetSlots);

template <size_t N>
void Put(Pristine<N>& p) {
    // Writes the whole table back, end marks included, and so undoes removals as well as changed
    // entries.
    std::memcpy(static_cast<void*>(p.table), p.copy, sizeof p.copy);
}

}  // namespace

// Brings back the copied tables, the bitrate scale and the menu root, so that one test does not
// see the changes of another. A further table changed at run time needs its own Keep and Put.
void LcdMenuRestoreForTest() {
    Put(pristineMain);
    Put(pristineNetwork);
    Put(pristineEncoder);
    Put(pristineInfo);
    Put(pristineVideo);
    Put(pristineProfile);
    Put(pristineTarget);
    Put(pristineSwitch);
    Put(pristineSlots);
    // The restored slots point at these names again, so old texts would still show if they were
    // not cleared.
    std::memset(LcdPresetSlotNames, 0, sizeof LcdPresetSlotNames);
    BitrateChoiceScale = 1.0;
    LcdSetMenuRoot(nullptr);
}

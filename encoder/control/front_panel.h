#pragma once
// The front panel: the two status lines and the display layer that keeps
// them, the set-up and close of the panel, its hand-over to other programs
// through named events, the value editors, the menu tables and callbacks,
// and the values the control port leaves for the preset store.
#include <atomic>
#include <cstdint>
#include <string>

// Formats at most 511 characters, pads past 16 and keeps the line while the
// panel runs; a changed line is logged ("LCD line %d: %s").
int LcdPrintLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LcdPrintLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The lines as last stored (for the control port and tests).
std::string LcdLine(int which);

// Starts the panel when it is not running (lines emptied, output thread).
void InitLCD();
// Ends the output thread; returns 1.
int CloseLCD1();
bool LcdRunning();
// Installs the menu callbacks and sets up the hand-over; returns 1.
int EncInitLCD();
// Closes the panel and, with handOver, hands it to the chosen program.
int EncCloseLCD(int handOver, int final);

// Hand-over between the programs of the SWITCH LCD TO table, each with its
// named event "<label>_LCD", configured by entries of that name in the
// section "ENCODER" of "win.ini" beside the settings profile.
int LcdSetupChannels(const char* ownLabel);
int LcdSelectChannel(int action);
void LcdHandOver(int final);
// Whether the chosen program's event exists (someone can take the panel).
bool LcdHandOverTargetReady();
// Test hook: ends the watcher, closes the events and forgets the channels.
void LcdHandOverResetForTest();
// "win.ini" beside the settings profile: the entry's text (or the default),
// at most size - 1 characters; returns the length.
int WinIniGetString(const char* section, const char* key, const char* def, char* out, int size);

// Panel keys as the editors read them.
enum LcdKey : int { kLcdKeyNone = 0, kLcdKeyBack = 1, kLcdKeyEnter = 2, kLcdKeyUp = 3, kLcdKeyDown = 4 };
// Where the editors take their keys. With none installed (this system has
// no panel keys) the editors show their value and end unconfirmed at once.
class LcdKeySource {
public:
    virtual ~LcdKeySource() = default;
    // The next key; negative when the source has ended (the edit is
    // cancelled).
    virtual int ReadKey() = 0;
    // Pause between two keys.
    virtual unsigned StepMs() const { return 130; }
};
void LcdSetKeySource(LcdKeySource* source);
// 1 confirmed (value written), 0 cancelled. Addresses hold the first
// number in the highest byte.
int LcdEditIp(uint32_t* address, const char* prompt);
int LcdEditNumber(int* value, const char* prompt, int lowest, int highest, int startAtLastDigit);

struct LcdMenuItem {
    const char* name;          // none ends a table
    LcdMenuItem* next;         // a submenu, one of the two value tables, or none
    int id;                    // 0 for pure containers
    const char* prompt = nullptr;  // confirmation shown before the action
};

// The two value tables: one item with an empty name each. A status item
// leads into one of them, and a menu path walk stops there.
extern LcdMenuItem LcdValueTable[];
extern LcdMenuItem LcdValueTable2[];
bool LcdIsValueTable(const LcdMenuItem* table);

// The front-panel callbacks. Until the panel installs them, get-text
// gives an empty text and action and select return 0.
using LcdGetTextFn = const char* (*)(int id, char* buffer, int size);
using LcdActionFn = int (*)(int number);
void LcdSetCallbacks(LcdGetTextFn getText, LcdActionFn action, LcdActionFn select);
const char* LcdCallGetText(int id, char* buffer, int size);
int LcdCallAction(int number);
int LcdCallSelect(int number);
bool LcdActionInstalled();
int LcdMenuRemoveItem(LcdMenuItem* table, int id);
LcdMenuItem* LcdMenuFind(LcdMenuItem* table, int id);

// The panel's tables.
extern LcdMenuItem LcdMainMenu[];
extern LcdMenuItem LcdNetworkMenu[];
extern LcdMenuItem LcdEncoderMenu[];
extern LcdMenuItem LcdInfoMenu[];
extern LcdMenuItem LcdSwitchMenu[];
extern LcdMenuItem LcdTargetDecoderMenu[];
extern LcdMenuItem LcdProfileMenu[];
// The bitrate choices and the high-definition video table that the core's
// menu preparation puts in place.
extern LcdMenuItem LcdBitrateChoices[];
extern LcdMenuItem LcdVideoSettings[];
// The preset slots: 40 items (ids 1510 to 1549) whose labels are the
// buffers below, and the end marker.
constexpr int kLcdPresetSlots = 40;
extern LcdMenuItem LcdPresetSlots[];
extern char LcdPresetSlotNames[kLcdPresetSlots][128];
// The built-in decoder addresses (first: item 1050 and the first editor).
extern const char* const LcdBuiltInDecoderIP[2];
void LcdSetMenuRoot(LcdMenuItem* root);
LcdMenuItem* LcdMenuRoot();
// Test hook: every table back to its static contents.
void LcdMenuRestoreForTest();

// The preset short name and group flags the control port keeps for the
// next stored preset.
extern char PendingPresetName[128];
extern std::atomic<int> PendingPresetFlags;
// Factor of the bitrate choices (10.0 once the menu is prepared).
extern std::atomic<double> BitrateChoiceScale;

#pragma once
// What the encoder core uses of the front panel and the control port: the
// two status lines, the panel's start and close, its menu tables, and the
// values the control port leaves for the preset store.
#include <atomic>
#include <string>

// Formats at most 511 characters, pads past 16 and keeps the line.
int LcdPrintLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LcdPrintLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The lines as last printed (for the control port and tests).
std::string LcdLine(int which);

int EncInitLCD();
int EncCloseLCD(int flag, int value);

struct LcdMenuItem {
    const char* text;  // none ends a table
    LcdMenuItem* sub;  // a submenu, one of the two value tables, or none
    int number;        // 0 for pure containers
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
int LcdMenuRemoveItem(LcdMenuItem* table, int number);
LcdMenuItem* LcdMenuFind(LcdMenuItem* table, int number);

// The panel's tables.
extern LcdMenuItem LcdMainMenu[];
extern LcdMenuItem LcdNetworkMenu[];
extern LcdMenuItem LcdEncoderMenu[];
extern LcdMenuItem LcdInfoMenu[];
void LcdSetMenuRoot(LcdMenuItem* root);
LcdMenuItem* LcdMenuRoot();

// The preset short name and group flags the control port keeps for the
// next stored preset.
extern char PendingPresetName[128];
extern std::atomic<int> PendingPresetFlags;
extern std::atomic<double> BitrateChoiceScale;

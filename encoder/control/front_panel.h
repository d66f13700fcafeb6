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
    LcdMenuItem* sub;
    int number;
};
int LcdMenuRemoveItem(LcdMenuItem* table, int number);
LcdMenuItem* LcdMenuFind(LcdMenuItem* table, int number);

// The panel's tables.
extern LcdMenuItem LcdMainMenu[];
extern LcdMenuItem LcdNetworkMenu[];
extern LcdMenuItem LcdEncoderMenu[];
extern LcdMenuItem LcdInfoMenu[];
void LcdSetMenuRoot(LcdMenuItem* root);
LcdMenuItem* LcdMenuRoot();

extern char PendingPresetName[128];
extern std::atomic<int> PendingPresetFlags;
extern std::atomic<double> BitrateChoiceScale;

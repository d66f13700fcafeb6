// Stand-in for the front panel: it keeps the two status lines and the menu
// tables; it has no display, no menu walk and no threads.
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "encoder/control/front_panel.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/text.h"

// Gives the panel's functions a form that works in memory and in the log. Printed text is
// formatted, padded and kept per line, and logged when it changes. The menu helpers edit and
// search the tables in place, and the LcdCall functions pass requests to whatever LcdSetCallbacks
// installed, with harmless defaults until then. A mutex guards the lines, while the callbacks are
// separate atomics.
std::atomic<double> BitrateChoiceScale{1.0};

LcdMenuItem LcdNetworkMenu[] = {
    {"BITRATE", nullptr, 14},  {"SET IP", nullptr, 1028},  {"SET T1", nullptr, 1029},
    {"SET E1", nullptr, 1030}, {"SET ASI", nullptr, 1103}, {"CLOCK T1/E1", nullptr, 13},
    {"FEC", nullptr, 15},      {"MULTIPLEX", nullptr, 16}, {nullptr, nullptr, 0},
};
LcdMenuItem LcdEncoderMenu[] = {
    {"VIDEO", nullptr, 21}, {"AUDIO", nullptr, 22}, {nullptr, nullptr, 0},
};
LcdMenuItem LcdInfoMenu[] = {
    {"UPGRADE", nullptr, 0},    {"BITRATE", nullptr, 31}, {"VERSION", nullptr, 32},
    {"INPUT", nullptr, 33},     {"IP", nullptr, 34},      {nullptr, nullptr, 0},
};
LcdMenuItem LcdMainMenu[] = {
    {"NETWORK", LcdNetworkMenu, 10}, {"INPUT", nullptr, 11},     {"ENCODER", LcdEncoderMenu, 12},
    {"DECODER", nullptr, 17},        {"PRESETS", nullptr, 18},   {"METADATA", nullptr, 19},
    {"INFO", LcdInfoMenu, 20},       {"RESTART", nullptr, 1021}, {"SWITCH LCD TO", nullptr, 6006},
    {nullptr, nullptr, 0},
};

namespace {
// Covers the two lines; the menu root and the tables are used without it.
std::mutex panelLock;
std::string lines[2];
LcdMenuItem* root = nullptr;

int PrintLine(int which, const char* format, va_list args) {
    char text[512];
    int n = vsnprintf_len(text, sizeof text, format, args);
    if (n < 0) n = 0;
    // The reported length can exceed what fitted, and the string below must not read past the 511
    // characters in the buffer.
    if (n > 511) n = 511;
    // Short texts are padded to 17 characters, so "abc" gets 14 spaces. The padded text is what is
    // compared, logged and counted in the result.
    std::string s(text, static_cast<size_t>(n));
    while (s.size() <= 16) s.push_back(' ');
    std::lock_guard<std::mutex> lk(panelLock);
    if (lines[which] != s) {
        // Without a display the log shows what the panel would.
        LogPrint(3, AppTimeMs(), "PHPP", "LCD line %d: %s", which + 1, s.c_str());
        lines[which] = s;
    }
    return static_cast<int>(s.size());
}
}  // namespace

int LcdPrintLine1(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = PrintLine(0, format, ap);
    va_end(ap);
    return n;
}

int LcdPrintLine2(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = PrintLine(1, format, ap);
    va_end(ap);
    return n;
}

std::string LcdLine(int which) {
    std::lock_guard<std::mutex> lk(panelLock);
    // Lines are numbered from 1 here; other numbers give an empty string. The copy is made under
    // the lock.
    return which == 1 || which == 2 ? lines[which - 1] : std::string();
}

int EncInitLCD() {
    ProfileSection* s = ProfileGlobal();
    XmlProfile* p = s ? s->Profile() : nullptr;
    // A missing profile counts like a missing LCD key: the switch item is removed.
    if (!p || !p->HasKey("ENCODER", "LCD")) LcdMenuRemoveItem(LcdMainMenu, 6006);
    return 1;
}

int EncCloseLCD(int, int) {
    LogPrint(3, AppTimeMs(), "PHPP", "%s start", "EncCloseLCD");
    LogPrint(3, AppTimeMs(), "PHPP", "%s end", "EncCloseLCD");
    return 1;
}

int LcdMenuRemoveItem(LcdMenuItem* table, int number) {
    if (!table) return 0;
    for (LcdMenuItem* it = table; it->text; ++it) {
        if (it->number != number) continue;
        // Moves the later entries down by one, end mark included: A, B, end without A becomes B,
        // end, end. Only the first match goes, and the table keeps its array size.
        for (LcdMenuItem* m = it; m->text; ++m) *m = *(m + 1);
        return 1;
    }
    return 0;
}

LcdMenuItem* LcdMenuFind(LcdMenuItem* table, int number) {
    // Searches this one table, not its submenus; a null table gives null.
    for (LcdMenuItem* it = table; it && it->text; ++it)
        if (it->number == number) return it;
    return nullptr;
}

void LcdSetMenuRoot(LcdMenuItem* r) { root = r; }

LcdMenuItem LcdValueTable[] = {{"", nullptr, 0}, {nullptr, nullptr, 0}};
LcdMenuItem LcdValueTable2[] = {{"", nullptr, 0}, {nullptr, nullptr, 0}};
// Compares addresses, so a table with equal contents does not count.
bool LcdIsValueTable(const LcdMenuItem* table) { return table == LcdValueTable || table == LcdValueTable2; }

namespace {
const char* NoText(int, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return buffer ? buffer : "";
}
int NoAction(int) { return 0; }
// Real functions instead of null, so the LcdCall functions need no test.
std::atomic<LcdGetTextFn> getTextCallback{NoText};
std::atomic<LcdActionFn> actionCallback{NoAction};
std::atomic<LcdActionFn> selectCallback{NoAction};
}  // namespace

void LcdSetCallbacks(LcdGetTextFn getText, LcdActionFn action, LcdActionFn select) {
    // Passing null puts the default back. The three are stored one after another, so a call from
    // another thread in between can meet a mix of old and new.
    getTextCallback = getText ? getText : NoText;
    actionCallback = action ? action : NoAction;
    selectCallback = select ? select : NoAction;
}
const char* LcdCallGetText(int id, char* buffer, int size) { return getTextCallback.load()(id, buffer, size); }
int LcdCallAction(int number) { return actionCallback.load()(number); }
int LcdCallSelect(int number) { return selectCallback.load()(number); }
bool LcdActionInstalled() { return actionCallback.load() != NoAction; }
LcdMenuItem* LcdMenuRoot() { return root; }

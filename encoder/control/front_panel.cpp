// The front panel's display layer, hand-over and editors. No panel device
// exists here: the two lines are kept (and a changed one logged) while the
// panel runs, the output thread prints what is queued for the console, and
// the editors take their keys from an installed key source.
#include "encoder/control/front_panel.h"

#include <ini.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/text.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/sync.h"
#include "platform/thread.h"

#define LCDC_LOG(level, ...) LogPrint(level, AppTimeMs(), "LCDC", __VA_ARGS__)
#define LCDE_LOG(level, ...) LogPrint(level, AppTimeMs(), "LCDE", __VA_ARGS__)

namespace {

// The line and output locks live as long as the process: a status path
// that prints while the panel closes finds them still there.
struct Display {
    std::mutex panelLock;  // InitLCD and CloseLCD1, one caller at a time
    std::mutex lineLock;
    std::mutex outputLock;
    char lines[2][1024] = {};
    std::atomic<int> running{0};
    std::string pendingConsole;
    plat::Event wake{false, false};
    plat::Thread* output = nullptr;
};

Display& D() {
    static Display* d = new Display;
    return *d;
}

void* OutputThread(void*) {
    Display& d = D();
    while (d.running.load()) {
        std::string text;
        // The timeout lets the loop look at the running flag again even if no wake arrives.
        if (d.wake.Wait(500) == plat::kWaitTimeout) continue;
        if (!d.running.load()) break;
        {
            std::lock_guard<std::mutex> lk(d.outputLock);
            // Swapped out under the lock and printed after it is released, so a slow console
            // doesn't hold up whoever needs outputLock.
            text.swap(d.pendingConsole);
        }
        if (!text.empty()) std::fputs(text.c_str(), stdout);
    }
    return nullptr;
}

// Formats outside the lock, then stores the line if it differs from the one kept. The index is 0
// or 1 here, while LcdLine and the log count from 1. Text shorter than 17 characters is filled
// with spaces, so "IDLE" gets 13 of them. When the panel isn't running the line is dropped.
void PrintLine(int which, const char* format, va_list args) {
    char text[512];
    int n = vsnprintf_len(text, sizeof text, format, args);
    if (n < 0) n = 0;
    if (n > 511) n = 511;
    text[n] = 0;
    char padded[1024];
    std::memcpy(padded, text, static_cast<size_t>(n) + 1);
    while (n < 17) padded[n++] = ' ';
    padded[n] = 0;
    Display& d = D();
    if (!d.running.load()) return;
    std::lock_guard<std::mutex> lk(d.lineLock);
    // Status code may print the same line over and over; the comparison keeps repeats out of the
    // log. It works on the padded text, which is also what gets stored.
    if (std::strcmp(d.lines[which], padded) == 0) return;
    // The log shows what a panel would.
    LCDC_LOG(3, "LCD line %d: %s", which + 1, padded);
    std::memcpy(d.lines[which], padded, static_cast<size_t>(n) + 1);
}

}  // namespace

int LcdPrintLine1(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    PrintLine(0, format, ap);
    va_end(ap);
    return 0;
}

int LcdPrintLine2(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    PrintLine(1, format, ap);
    va_end(ap);
    return 0;
}

// Returns a copy made under the lock. The last lines stay readable after CloseLCD1, until the next
// InitLCD empties them.
std::string LcdLine(int which) {
    if (which != 1 && which != 2) return std::string();
    Display& d = D();
    std::lock_guard<std::mutex> lk(d.lineLock);
    return d.lines[which - 1];
}

bool LcdRunning() { return D().running.load() != 0; }

void InitLCD() {
    Display& d = D();
    std::lock_guard<std::mutex> panel(d.panelLock);
    if (d.running.load()) return;
    LCDC_LOG(3, "<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>");
    {
        std::lock_guard<std::mutex> lk(d.lineLock);
        d.lines[0][0] = d.lines[1][0] = 0;
    }
    // CloseLCD1 may have set the event once more than the old thread consumed; clearing it keeps
    // the new thread from waking for nothing.
    d.wake.Reset();
    // Must be set before the thread starts, because OutputThread leaves its loop as soon as it
    // reads 0. If the start fails the flag stays set, so lines are still kept and logged.
    d.running = 1;
    d.output = plat::ThreadStart(OutputThread, nullptr);
    if (!d.output) LCDC_LOG(5, "%s: no output thread", "InitLCD");
}

int CloseLCD1() {
    Display& d = D();
    std::lock_guard<std::mutex> panel(d.panelLock);
    LCDC_LOG(3, "call %s", "CloseLCD1");
    d.running = 0;
    if (d.output) {
        LCDC_LOG(3, "wait TXT OUT");
        // The flag is already 0, so a wake ends the thread. It is set again after every timed join
        // that fails. Holding panelLock meanwhile can't deadlock, as OutputThread never takes it.
        do d.wake.Set();
        while (!plat::ThreadJoinTimed(d.output, 10));
        d.output = nullptr;
        LCDC_LOG(3, "exit TXT OUT");
    }
    LCDC_LOG(3, "exit %s", "CloseLCD1");
    return 1;
}

// ---- win.ini ----

namespace {

// Folds the ASCII letters alone, whatever the locale. Both texts must be non-null. They end
// together: once the folded characters are equal, a zero in one is a zero in the other.
bool SameNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const auto fold = [](char c) {
            const unsigned char u = static_cast<unsigned char>(c);
            return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
        };
        if (fold(*a) != fold(*b)) return false;
        if (!*a) return true;
    }
}

struct IniLookup {
    const char* section;
    const char* key;
    std::string value;
    bool found = false;
};

// Called by ini_parse for each entry; the first match wins and later duplicates are ignored.
// Returning 1 reports the entry as accepted.
int IniEntry(void* user, const char* section, const char* name, const char* value) {
    auto* l = static_cast<IniLookup*>(user);
    if (!l->found && SameNoCase(section, l->section) && SameNoCase(name, l->key)) {
        l->value = value ? value : "";
        l->found = true;
    }
    return 1;
}

// Replaces the file name of the profile's path: "/data/enc/a.ini" gives "/data/enc/win.ini", and a
// path without a slash gives plain "win.ini". An empty result means there is no profile, and the
// lookup then falls back to the default.
std::string WinIniPath() {
    ProfileSection* s = ProfileGlobal();
    const char* path = s && s->Profile() ? s->Profile()->Path() : nullptr;
    if (!path) return std::string();
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    return folder + "win.ini";
}

}  // namespace

int WinIniGetString(const char* section, const char* key, const char* def, char* out, int size) {
    if (!out || size <= 0) return 0;
    IniLookup l{section ? section : "", key ? key : ""};
    const std::string path = WinIniPath();
    if (!path.empty()) ini_parse(path.c_str(), IniEntry, &l);
    // An entry that exists with an empty value counts as found and yields the empty text, not the
    // default.
    return static_cast<int>(safecpy(out, l.found ? l.value.c_str() : (def ? def : ""), static_cast<size_t>(size)));
}

// ---- hand-over ----

namespace {

constexpr int kPeerSlots = 6;

struct HandOver {
    std::mutex lock;
    plat::NamedEvent* own = nullptr;
    plat::NamedEvent* peers[kPeerSlots] = {};
    // Doubles as the run flag: WatcherThread goes on while it is non-null. LcdHandOver clears it
    // on a final close, which is why the join needs the separate record below.
    std::atomic<plat::Thread*> watcher{nullptr};
    plat::Thread* watcherRecord = nullptr;  // for the test reset's join
    std::atomic<int> channels{0};
    std::atomic<int> target{-1};
};

HandOver& H() {
    static HandOver* h = new HandOver;
    return *h;
}

// Waits for another program to signal this one's event, then takes the panel. The same event also
// wakes the thread to end it, so the watcher flag is checked again after each signal. On its way
// out the thread closes all events itself, when it no longer waits on its own.
void* WatcherThread(void*) {
    HandOver& h = H();
    while (h.watcher.load()) {
        if (!plat::NamedEventWait(h.own, 500)) continue;
        // The reset is the answer to the sender: LcdHandOver in the other program polls this event
        // and takes its clearing as proof that the panel was accepted.
        plat::NamedEventReset(h.own);
        plat::SleepMs(100);
        if (!h.watcher.load()) break;
        InitLCD();  // no panel device is ever open: take the panel
    }
    std::lock_guard<std::mutex> lk(h.lock);
    plat::NamedEventClose(h.own);
    h.own = nullptr;
    for (auto*& p : h.peers) {
        plat::NamedEventClose(p);
        p = nullptr;
    }
    return nullptr;
}

std::string EventName(const char* label) { return std::string(label) + "_LCD"; }

}  // namespace

// Starts the panel, then finds which other programs can receive it, and returns their number. A
// count above 0 is returned again on later calls without a new search. The panel is started even
// when the label is null or not in the table; the result is then 0.
int LcdSetupChannels(const char* ownLabel) {
    HandOver& h = H();
    if (h.channels.load() > 0) return h.channels.load();
    plat::SleepMs(200);
    InitLCD();
    if (!ownLabel) return 0;
    std::lock_guard<std::mutex> lk(h.lock);
    bool ownFound = false;
    for (const LcdMenuItem* it = LcdSwitchMenu; it->name; ++it)
        if (std::strcmp(it->name, ownLabel) == 0) ownFound = true;
    if (!ownFound) return 0;
    plat::NamedEventClose(h.own);
    h.own = plat::NamedEventCreate(EventName(ownLabel).c_str(), true);
    if (!h.own) return 0;
    int remove[kPeerSlots];
    int removals = 0;
    int count = 0;
    for (int i = 0; i < kPeerSlots; ++i) h.peers[i] = nullptr;
    int position = 0;
    // The position advances for every table row, this program's own included, so peers[i] always
    // belongs to row i of the full table.
    for (const LcdMenuItem* it = LcdSwitchMenu; it->name && position < kPeerSlots; ++it, ++position) {
        bool keep = false;
        if (std::strcmp(it->name, ownLabel) != 0) {
            char entry[101];
            WinIniGetString("ENCODER", EventName(it->name).c_str(), "", entry, sizeof entry);
            // Any text in the entry enables the peer; its content isn't used otherwise.
            if (entry[0]) {
                h.peers[position] = plat::NamedEventCreate(EventName(it->name).c_str(), false);
                if (h.peers[position]) {
                    keep = true;
                    ++count;
                }
            }
        }
        // Removal waits until the walk is over, because LcdMenuRemoveItem shifts later rows down
        // and the walk would skip some. With rows A, B, C, own label B and just C configured, A
        // and B leave the menu while C stays in peers[2], reached by action 10002.
        if (!keep) remove[removals++] = it->id;
    }
    for (int i = 0; i < removals; ++i) LcdMenuRemoveItem(LcdSwitchMenu, remove[i]);
    // The peers keep their positions of the full table, which action
    // numbers 10000 to 10004 name.
    h.channels = count;
    // With no peer there is nobody to hand over to or take from, so the own event is closed and no
    // watcher runs.
    if (count == 0) {
        plat::NamedEventClose(h.own);
        h.own = nullptr;
    } else {
        plat::Thread* t = plat::ThreadStart(WatcherThread, nullptr);
        h.watcherRecord = t;
        h.watcher = t;
    }
    return count;
}

// Stores the choice without handing anything over: 10003 selects peers[3]. Other numbers return 0
// and leave the earlier choice in place.
int LcdSelectChannel(int action) {
    if (action < 10000 || action > 10004) return 0;
    H().target = action - 10000;
    return 1;
}

bool LcdHandOverTargetReady() {
    HandOver& h = H();
    if (h.channels.load() <= 0) return false;
    // No choice yet counts as the first slot, as in LcdHandOver, but isn't stored here.
    const int t = h.target.load() < 0 ? 0 : h.target.load();
    std::lock_guard<std::mutex> lk(h.lock);
    return t < kPeerSlots && h.peers[t] != nullptr;
}

// Offers the panel to the chosen peer by setting its event. A non-final call waits for the peer to
// accept and otherwise takes the panel back. A final call doesn't wait; it also stops this
// program's watcher, even when there is no peer to signal.
void LcdHandOver(int final) {
    HandOver& h = H();
    if (h.channels.load() <= 0) return;
    if (h.target.load() == -1) h.target = 0;
    const int t = h.target.load();
    plat::NamedEvent* peer = t >= 0 && t < kPeerSlots ? h.peers[t] : nullptr;
    if (peer) plat::NamedEventSet(peer);
    else if (!final) return;
    if (final) {
        if (!h.watcher.load()) return;
        h.watcher = nullptr;
    } else {
        bool taken = false;
        // Up to 200 polls of 10 ms, about two seconds, for the peer's watcher to reset its event.
        for (int i = 0; i < 200 && !taken; ++i) {
            plat::SleepMs(10);
            taken = !plat::NamedEventIsSet(peer);
        }
        if (taken) return;
        // Withdraws the offer, so a peer that wakes late doesn't take a panel this program is
        // about to reopen.
        plat::NamedEventReset(peer);
    }
    // Serves both paths: after a final call it wakes the watcher so it sees the cleared flag and
    // ends; after a refused offer it makes the watcher call InitLCD.
    plat::NamedEventSet(h.own);
}

int EncCloseLCD(int handOver, int final) {
    LCDE_LOG(3, "%s start", "EncCloseLCD");
    // Closed before the peer is signalled, so both programs don't hold the panel at once. After a
    // refused offer the watcher reopens it in its own time, possibly after this function has
    // returned.
    CloseLCD1();
    if (handOver) LcdHandOver(final);
    LCDE_LOG(3, "%s end", "EncCloseLCD");
    return 1;
}

void LcdHandOverResetForTest() {
    HandOver& h = H();
    plat::Thread* t = h.watcherRecord;
    h.watcher = nullptr;
    h.watcherRecord = nullptr;
    // Joined before the lock is taken: the thread needs that lock to close the events, so holding
    // it here would deadlock.
    if (t) plat::ThreadJoin(t);
    std::lock_guard<std::mutex> lk(h.lock);
    plat::NamedEventClose(h.own);
    h.own = nullptr;
    for (auto*& p : h.peers) {
        plat::NamedEventClose(p);
        p = nullptr;
    }
    h.channels = 0;
    h.target = -1;
}

// ---- editors ----

namespace {

std::atomic<LcdKeySource*> keySource{nullptr};

// One key from the source after its step; negative ends the edit.
int NextKey() {
    // Loaded once, so the null check and the calls below use the same source even if another is
    // installed meanwhile.
    LcdKeySource* s = keySource.load();
    if (!s) return -1;
    if (unsigned ms = s->StepMs()) plat::SleepMs(ms);
    return s->ReadKey();
}

// Up or down on one digit of a number held as digits: the next digit
// value, within ten tries, that keeps the whole number acceptable.
template <typename Accept>
void StepDigit(int* digits, int at, int direction, Accept accept) {
    const int old = digits[at];
    for (int t = 1; t <= 10; ++t) {
        // The added 10 keeps the remainder positive: 0 stepped down gives 9. In the byte 199,
        // stepping the first digit up rejects 299 to 999 and settles on 099.
        digits[at] = ((old + direction * t) % 10 + 10) % 10;
        if (accept()) return;
    }
    digits[at] = old;
}

}  // namespace

void LcdSetKeySource(LcdKeySource* source) { keySource = source; }

// Edits twelve digits, three per byte, with one cursor. Enter moves right and confirms after the
// last digit; Back moves left and cancels from the first. The address is written on confirmation
// alone, so a cancelled edit leaves it as it was.
int LcdEditIp(uint32_t* address, const char* prompt) {
    if (!address) return 0;
    int digits[4][3];
    for (int b = 0; b < 4; ++b) {
        const int v = static_cast<int>((*address >> (24 - 8 * b)) & 0xFF);
        digits[b][0] = v / 100;
        digits[b][1] = v / 10 % 10;
        digits[b][2] = v % 10;
    }
    const auto byteOf = [&](int b) { return digits[b][0] * 100 + digits[b][1] * 10 + digits[b][2]; };
    const auto show = [&] {
        LcdPrintLine2("%03d.%03d.%03d.%03d", byteOf(0), byteOf(1), byteOf(2), byteOf(3));
    };
    LcdPrintLine1("%s", prompt ? prompt : "ENTER IP ADDR:");
    show();
    int b = 0, cursor = 0;
    for (;;) {
        const int key = NextKey();
        if (key < 0) return 0;
        if (key == kLcdKeyUp || key == kLcdKeyDown) {
            // Refusing values above 255 at each step means every byte fits its eight bits when the
            // address is put together.
            StepDigit(digits[b], cursor, key == kLcdKeyUp ? 1 : -1, [&] { return byteOf(b) < 256; });
        } else if (key == kLcdKeyEnter) {
            if (++cursor > 2) {
                cursor = 0;
                if (++b > 3) break;
            }
        } else if (key == kLcdKeyBack) {
            if (--cursor < 0) {
                if (--b < 0) return 0;
                cursor = 2;
            }
        }
        show();
    }
    *address = static_cast<uint32_t>(byteOf(0)) << 24 | static_cast<uint32_t>(byteOf(1)) << 16 |
               static_cast<uint32_t>(byteOf(2)) << 8 | static_cast<uint32_t>(byteOf(3));
    return 1;
}

int LcdEditNumber(int* value, const char* prompt, int lowest, int highest, int startAtLastDigit) {
    if (!value) return 0;
    // The width follows the highest value: 250 gives three digits, and anything below 10 gives
    // one.
    int count = 1;
    for (int h = highest; h >= 10; h /= 10) ++count;
    if (count > 10) count = 10;
    int digits[10];
    long long v = *value < 0 ? 0 : *value;
    for (int i = count - 1; i >= 0; --i, v /= 10) digits[i] = static_cast<int>(v % 10);
    // Summed as long long because a trial digit can push a ten-digit number past the range of int
    // before the check refuses it.
    const auto number = [&] {
        long long n = 0;
        for (int i = 0; i < count; ++i) n = n * 10 + digits[i];
        return n;
    };
    const auto show = [&] { LcdPrintLine2("%0*lld", count, number()); };
    LcdPrintLine1("%s", prompt ? prompt : "ENTER NUMBER:");
    show();
    int cursor = startAtLastDigit ? count - 1 : 0;
    for (;;) {
        const int key = NextKey();
        if (key < 0) return 0;
        if (key == kLcdKeyUp || key == kLcdKeyDown) {
            StepDigit(digits, cursor, key == kLcdKeyUp ? 1 : -1,
                      [&] { return number() >= lowest && number() <= highest; });
        } else if (key == kLcdKeyEnter) {
            if (++cursor >= count) break;
        } else if (key == kLcdKeyBack) {
            if (--cursor < 0) return 0;
        }
        show();
    }
    *value = static_cast<int>(number());
    return 1;
}

// ---- menu tables and callbacks ----

int LcdMenuRemoveItem(LcdMenuItem* table, int id) {
    if (!table) return 0;
    for (LcdMenuItem* it = table; it->name; ++it) {
        if (it->id != id) continue;
        // Shifts the following rows down one place, end marker included, so the table stays
        // terminated. Pointers to this or later rows then show a different item.
        for (LcdMenuItem* m = it; m->name; ++m) *m = *(m + 1);
        return 1;
    }
    return 0;
}

LcdMenuItem* LcdMenuFind(LcdMenuItem* table, int id) {
    for (LcdMenuItem* it = table; it && it->name; ++it)
        if (it->id == id) return it;
    return nullptr;
}

namespace {
std::atomic<LcdMenuItem*> root{nullptr};

// Never returns null: without a usable buffer the caller gets an empty literal.
const char* NoText(int, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return buffer && size > 0 ? buffer : "";
}
int NoAction(int) { return 0; }
std::atomic<LcdGetTextFn> getTextCallback{NoText};
std::atomic<LcdActionFn> actionCallback{NoAction};
std::atomic<LcdActionFn> selectCallback{NoAction};
}  // namespace

void LcdSetMenuRoot(LcdMenuItem* r) { root = r; }
LcdMenuItem* LcdMenuRoot() { return root.load(); }

LcdMenuItem LcdValueTable[] = {{"", nullptr, 0}, {nullptr, nullptr, 0}};
LcdMenuItem LcdValueTable2[] = {{"", nullptr, 0}, {nullptr, nullptr, 0}};
// Compared by address, since the two tables have the same contents as ordinary one-item tables
// might.
bool LcdIsValueTable(const LcdMenuItem* table) { return table == LcdValueTable || table == LcdValueTable2; }

// A null argument puts the built-in default back, so the LcdCall functions can call through
// without checking.
void LcdSetCallbacks(LcdGetTextFn getText, LcdActionFn action, LcdActionFn select) {
    getTextCallback = getText ? getText : NoText;
    actionCallback = action ? action : NoAction;
    selectCallback = select ? select : NoAction;
}
const char* LcdCallGetText(int id, char* buffer, int size) { return getTextCallback.load()(id, buffer, size); }
int LcdCallAction(int number) { return actionCallback.load()(number); }
int LcdCallSelect(int number) { return selectCallback.load()(number); }
// Looks at the action callback alone; installed text or select callbacks don't count.
bool LcdActionInstalled() { return actionCallback.load() != NoAction; }

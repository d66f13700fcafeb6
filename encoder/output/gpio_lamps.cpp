/*
 * Drives up to five lamps by writing short text values to the kernel's sysfs GPIO files.
 * GpioLampsInit exports the lines, makes them outputs and writes their starting values;
 * GpioLampsTick then turns the status slots into a mode per lamp and writes the lines whose value
 * has to change. The slots are atomics, so other threads can set them during a tick, whereas the
 * lamp records are plain fields. Lamps without a line are passed over.
 */
#include "encoder/output/gpio_lamps.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "encoder/core/sysfs.h"
#include "encoder/core/sysutil.h"

namespace {

constexpr int kLamps = 5;
// Callers reach slots 0 to 8 only; slots 9 and 10 of the same array hold the once-only guard and
// the accumulated delay.
constexpr int kStatusSlots = 9;
constexpr int kGuard = 9;
constexpr int kDelay = 10;
constexpr int kBlinkDelay = 5000;

std::string& Root() {
    // Allocated and not freed, so the path is still valid when GpioLampsAtExit runs during process
    // exit.
    static std::string* root = new std::string("/sys/class/gpio");
    return *root;
}

struct Lamps {
    GpioLampConfig lamp[kLamps];
    std::atomic<int32_t> status[11];
    int32_t counter = 0;

    void ResetRecords() {
        for (int i = 0; i < kLamps; ++i) {
            lamp[i].pin = -1;
            lamp[i].state = 0;
            lamp[i].exitValue = 0;
            lamp[i].mode = 3;
        }
    }
};

Lamps& L() {
    static Lamps* lamps = [] {
        Lamps* l = new Lamps;
        for (int i = 0; i < kLamps; ++i) l->lamp[i] = GpioLampConfig{i, -1, 0, 0, 3};
        for (auto& s : l->status) s.store(0);
        return l;
    }();
    return *lamps;
}

// "<root>/<leaf>" or "<root>/gpio<line>/<leaf>", at most 99 characters.
bool LinePath(char (&out)[100], int line, const char* leaf) {
    const int n = line < 0 ? std::snprintf(out, sizeof out, "%s/%s", Root().c_str(), leaf)
                           : std::snprintf(out, sizeof out, "%s/gpio%d/%s", Root().c_str(), line, leaf);
    // snprintf returns the length the full path would have had, so 100 or more means it was cut
    // and is refused.
    return n > 0 && n < static_cast<int>(sizeof out);
}

bool On(int slot) { return L().status[slot].load(std::memory_order_relaxed) != 0; }

}  // namespace

void GpioSetRootForTest(const char* root) { Root() = root ? root : "/sys/class/gpio"; }

int GpioExport(int line) {
    char path[100];
    if (line < 0) return 0;
    return LinePath(path, -1, "export") ? SysfsWriteInt(line, nullptr, path) : -1;
}

int GpioSetDirection(int line, int output) {
    char path[100];
    if (line < 0) return 0;
    return LinePath(path, line, "direction") ? SysfsWriteString(output == 1 ? "out" : "in", nullptr, path) : -1;
}

int GpioWriteValue(int line, int value) {
    char path[100];
    if (line < 0) return 0;
    return LinePath(path, line, "value") ? SysfsWriteInt(value != 0 ? 1 : 0, nullptr, path) : -1;
}

int GpioReadValue(int line) {
    char path[100];
    if (line < 0) return 0;
    int32_t v = 0;
    if (!LinePath(path, line, "value") || SysfsReadInt(&v, nullptr, path) != 0) return -1;
    return v;
}

int GpioLampsInit(const GpioLampConfig* entries, int count) {
    Lamps& l = L();
    int32_t expected = 0;
    // The first caller swaps 0 for 1 and goes on; later calls return 0 and ignore their entries.
    if (!l.status[kGuard].compare_exchange_strong(expected, 1)) return 0;
    AtExit(&GpioLampsAtExit);
    l.ResetRecords();
    for (int i = 0; entries && i < count; ++i)
        if (entries[i].id >= 0 && entries[i].id < kLamps) l.lamp[entries[i].id] = entries[i];
    int result = 0;
    // The order matters: the kernel creates a line's folder on export, and direction and value are
    // files in that folder.
    for (const GpioLampConfig& c : l.lamp) {
        result |= GpioExport(c.pin);
        result |= GpioSetDirection(c.pin, 1);
        result |= GpioWriteValue(c.pin, c.state);
    }
    return result;
}

int GpioLampsTick(int elapsed) {
    Lamps& l = L();
    l.counter += 2 * elapsed;
    int blink = 0;
    // With ticks of 100 the counter grows by 200; the fifth tick reaches 1000, keeps 200 and sets
    // blink, then every fourth tick does. A blinking lamp is lit for just that one tick.
    if (l.counter > 800) {
        l.counter -= 800;
        blink = 1;
    }
    l.lamp[1].mode = On(1) ? 2 : On(0) ? 1 : 0;
    l.lamp[2].mode = On(3) ? 1 : 0;
    // Slots 4, 7 and 8 share one delay, which restarts once all three are clear. From 5000 on lamp
    // 2 blinks; lamp 4 joins only for slot 4 or 8, not for slot 7 alone.
    if (On(4) || On(7) || On(8)) {
        const int32_t delay = l.status[kDelay].load() + elapsed;
        l.status[kDelay].store(delay);
        if (delay >= kBlinkDelay) l.lamp[2].mode = 2;
    } else {
        l.status[kDelay].store(0);
    }
    l.lamp[3].mode = On(2) ? 2 : 0;
    const bool delayed = l.status[kDelay].load() >= kBlinkDelay && (On(4) || On(8));
    l.lamp[4].mode = On(6) || On(1) || delayed ? 2 : 0;
    for (GpioLampConfig& c : l.lamp) {
        if (c.pin < 0 || c.mode == 3) continue;
        const int want = c.mode == 2 ? blink : c.mode;
        // A failed write keeps the state, so the next tick tries again.
        if (want != c.state && GpioWriteValue(c.pin, want) == 0) c.state = want;
    }
    return 0;
}

int GpioLampsSetStatus(int slot, int value) {
    if (slot < 0 || slot >= kStatusSlots) return -1;
    L().status[slot].store(value);
    return 0;
}

int GpioLampsGetStatus(int slot) { return slot < 0 || slot >= kStatusSlots ? 0 : L().status[slot].load(); }

int GpioLampsSet(int lamp, int value) {
    if (lamp < 0 || lamp >= kLamps) return -1;
    const int pin = L().lamp[lamp].pin;
    if (pin < 0) return 0;
    switch (value) {
        case 0:
        case 1: return GpioWriteValue(pin, value);
        case 2: {
            // Toggles from the line's real value, not the record's state; a failed read is passed
            // on without a write.
            const int now = GpioReadValue(pin);
            return now < 0 ? now : GpioWriteValue(pin, now ? 0 : 1);
        }
        case 3: return 0;
        default: return -1;
    }
}

int GpioLampsRead(int lamp) {
    if (lamp < 0 || lamp >= kLamps) return -1;
    const int pin = L().lamp[lamp].pin;
    return pin < 0 ? 0 : GpioReadValue(pin);
}

void GpioLampsAtExit() {
    for (int i = 0; i < kLamps; ++i) GpioLampsSet(i, L().lamp[i].exitValue);
}

void GpioLampsResetForTest() {
    Lamps& l = L();
    for (int i = 0; i < kLamps; ++i) l.lamp[i] = GpioLampConfig{i, -1, 0, 0, 3};
    for (auto& s : l.status) s.store(0);
    l.counter = 0;
}

GpioLampConfig GpioLampForTest(int lamp) { return L().lamp[lamp < 0 || lamp >= kLamps ? 0 : lamp]; }

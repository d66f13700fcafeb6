#pragma once
// General-purpose output lines through the kernel's sysfs files
// ("/sys/class/gpio"), and up to five indicator lamps driven from a set of
// status values, steady or blinking. Nothing in this build configures or
// ticks the lamps.
#include <cstdint>

// A negative line number does nothing and returns 0.
int GpioExport(int line);
int GpioSetDirection(int line, int output);
int GpioWriteValue(int line, int value);
// The line's value, or -1.
int GpioReadValue(int line);

struct GpioLampConfig {
    int32_t id;         // lamp 0 to 4; other ids are ignored
    int32_t pin;        // GPIO line; negative = none
    int32_t state;      // value last written
    int32_t exitValue;  // what GpioLampsSet does with the lamp at exit
    int32_t mode;       // 0 off, 1 on, 2 blink, 3 leave alone
};

// Once per process; the OR of the line results (-1 when a write failed).
int GpioLampsInit(const GpioLampConfig* entries, int count);
// Advances the blink counter by the elapsed time and applies the lamp rules.
int GpioLampsTick(int elapsed);
int GpioLampsSetStatus(int slot, int value);
int GpioLampsGetStatus(int slot);
// 0 or 1 writes it, 2 toggles, 3 leaves the lamp; -1 for other values or
// lamp numbers.
int GpioLampsSet(int lamp, int value);
int GpioLampsRead(int lamp);
void GpioLampsAtExit();

// Test hooks: the folder that stands for "/sys/class/gpio" (null restores
// it); the lamps as before their first initialisation; a lamp's record.
void GpioSetRootForTest(const char* root);
void GpioLampsResetForTest();
GpioLampConfig GpioLampForTest(int lamp);

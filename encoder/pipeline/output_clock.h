#pragma once
// The microsecond clock of the output bases' device time; a test gives its
// own.
#include <cstdint>

using MicroClock = int64_t (*)(void* context);

// The monotonic microsecond clock of the process.
int64_t OutputDefaultClock(void* context);

#pragma once
#include <cstdint>

namespace plat {

// Monotonic performance counter and its frequency (ticks per second).
int64_t PerformanceCounter();
int64_t PerformanceFrequency();
// Unsigned 32-bit milliseconds of a monotonic clock (wraps after ~49.7 days).
uint32_t MultimediaTimeMs();
// Wall clock since 1970-01-01 UTC.
int64_t WallClockMicros();
// Wall clock since 1970-01-01 UTC in 100-ns ticks.
int64_t WallClockTicks();
// Local time broken down.
struct LocalTime { int year, month, day, hour, minute, second, millisecond; };
LocalTime GetLocalTime();

void SleepMs(uint32_t ms);
void SleepMicros(uint64_t us);
void YieldThread();

}  // namespace plat

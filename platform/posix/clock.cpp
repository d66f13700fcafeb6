/*
 * Reads the monotonic clock for intervals and the real-time clock for dates, scaling timespec
 * values by integer division that drops the remainder, and sleeps or yields the calling thread.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace plat {

// The counter runs in 100-ns ticks, the resolution callers' arithmetic assumes.
int64_t PerformanceCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678900 ns give 120000000 + 3456789 = 123456789 ticks.
    return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

int64_t PerformanceFrequency() { return 10000000; }

uint32_t MultimediaTimeMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two readings still gives
    // the right interval across one wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

int64_t WallClockMicros() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t WallClockTicks() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

// The offset of the last local-time look-up, for handlers that may not look
// it up themselves (signals.cpp).
std::atomic<long> lastUtcOffsetSeconds{0};

LocalTime GetLocalTime() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    time_t s = ts.tv_sec;
    localtime_r(&s, &t);
    lastUtcOffsetSeconds.store(t.tm_gmtoff, std::memory_order_relaxed);
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     static_cast<int>(ts.tv_nsec / 1000000)};
}

void SleepMicros(uint64_t us) {
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    // An interrupted nanosleep writes the time left into ts, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void SleepMs(uint32_t ms) { SleepMicros(static_cast<uint64_t>(ms) * 1000); }

void YieldThread() { sched_yield(); }

}  // namespace plat

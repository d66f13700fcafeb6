/*
 * Turns SIGINT and SIGTERM into a flag that the program polls, and offers time and signal names
 * for use around handlers. The handler shares two lock-free atomics with normal code: one keeps
 * the received signal, the other makes the next signal end the process immediately.
 */
#include "platform/signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace plat {

// Set by GetLocalTime (clock.cpp), which may use the time-zone data.
extern std::atomic<long> lastUtcOffsetSeconds;

namespace {

std::atomic<int> stopSignal{0};
std::atomic<int> endAtOnce{0};
static_assert(std::atomic<int>::is_always_lock_free, "a handler needs lock-free flags");

// The exchange succeeds only while the flag is 0, so the first signal is kept. In the other mode
// _exit skips exit handlers, which must not run here; SIGTERM (15) gives status 143.
void OnStop(int sig) {
    if (endAtOnce.load()) _exit(128 + sig);
    int none = 0;
    stopSignal.compare_exchange_strong(none, sig);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long long z, int* year, int* month, int* day) {
    // The shift moves day 0 to 0000-03-01, which puts a leap day at the end of its year. For z = 0
    // this gives era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
}

}  // namespace

bool InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    // Restarted calls: a request must not fail a read or a wait elsewhere.
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

int StopSignalReceived() { return stopSignal.load(); }

void StopSignalsEndAtOnce() { endAtOnce.store(1); }

const char* SignalName(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

bool RaiseSignal(int sig) { return raise(sig) == 0; }

void ResetStopSignalsForTest() {
    stopSignal.store(0);
    endAtOnce.store(0);
}

// Adds the stored offset instead of calling localtime_r, which may take locks and is not allowed
// in a signal handler.
LocalTime LocalTimeInHandler() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = static_cast<long long>(ts.tv_sec) + lastUtcOffsetSeconds.load();
    long long days = local / 86400;
    long long rest = local % 86400;
    // Division rounds toward zero, so a time before 1970 needs a step back: -1 becomes day -1,
    // 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    LocalTime t{};
    CivilFromDays(days, &t.year, &t.month, &t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}

}  // namespace plat

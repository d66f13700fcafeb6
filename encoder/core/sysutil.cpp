/*
 * Wraps the platform's clocks, sleeps, aligned memory and file tests, and keeps the process-wide
 * state for ending the program and for diagnosis. Both emergency ends log, record their code, then
 * either call the installed hook or run the at-exit table and leave without static destructors.
 * Threads and handles sit in two lists, each under its own mutex, which registration, removal and
 * the dumps share.
 */
#include "encoder/core/sysutil.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>
#include <string>

#include "encoder/core/log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/thread.h"

namespace {

// At 10 MHz a tick is exactly 100 ns, so one multiplication does. Otherwise whole seconds and the
// remainder are scaled apart, because c * 1000000000 would soon overflow 64 bits. With f = 3000000
// and c = 7500000 that is 2 s plus 1500000 ticks, or 2500000000 ns.
int64_t CounterNs() {
    const int64_t c = plat::PerformanceCounter();
    const int64_t f = plat::PerformanceFrequency();
    if (f == 10000000) return c * 100;
    return (c / f) * 1000000000 + (c % f) * 1000000000 / f;
}

std::atomic<int> lastEmergencyCode{0};
std::atomic<SystemExitHook> exitHook{nullptr};

}  // namespace

int64_t MonotonicMs() { return CounterNs() / 1000000; }
int64_t MonotonicUs() { return CounterNs() / 1000; }

int GetTimeOfDay(TimeOfDay* out) {
    const int64_t us = plat::WallClockMicros();
    if (out) {
        out->seconds = static_cast<int32_t>(us / 1000000);
        out->microseconds = static_cast<int32_t>(us % 1000000);
    }
    return 0;
}

int64_t WallClockMs() { return plat::WallClockMicros() / 1000; }

double TimeSeconds() { return static_cast<double>(plat::WallClockTicks()) / 1e7; }

double SecondsSinceMidnightLocal(double time) {
    time_t s = static_cast<time_t>(std::floor(time));
    tm t{};
    localtime_r(&s, &t);
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    // Lets mktime work out whether daylight saving held at midnight, which may differ from the
    // given time. The result is elapsed seconds, so on a day when the clocks change it differs
    // from the clock reading.
    t.tm_isdst = -1;
    return time - static_cast<double>(mktime(&t));
}

// Rounding down rather than toward zero keeps the result in the day for times before 1970 too: -1
// gives 86399.
double SecondsSinceMidnightUtc(double time) { return time - std::floor(time / 86400.0) * 86400.0; }

int SleepUs(uint64_t microseconds) {
    // The deadline is fixed once, so repeated early wake-ups do not add up to a longer sleep; each
    // pass asks only for what is left.
    const int64_t end = MonotonicUs() + static_cast<int64_t>(microseconds);
    for (int64_t now = MonotonicUs(); now < end; now = MonotonicUs())
        plat::SleepMicros(static_cast<uint64_t>(end - now));
    return 0;
}

int SleepSec(unsigned seconds) { return SleepUs(static_cast<uint64_t>(seconds) * 1000000); }

void* AlignedAlloc(size_t size, size_t alignment) {
    if (alignment == 0) alignment = 32;
    // Rounds up to a multiple of the alignment: 100 bytes at 32 become 131 / 32 * 32 = 128. If the
    // sum wraps round, the result is smaller than the size and the call fails with null. A size of
    // 0 still gets a block of one alignment unit.
    size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (rounded < size) return nullptr;
    if (rounded == 0) rounded = alignment;
    void* block = std::aligned_alloc(alignment, rounded);
    // A codec context's block (tens of megabytes) and the pictures: large
    // pages for what spans at least one.
    constexpr size_t kLargePageBytes = size_t{2} << 20;
    if (block && rounded >= kLargePageBytes) plat::AdviseLargePages(block, rounded);
    return block;
}

// Takes blocks from AlignedAlloc, which come from std::aligned_alloc and so belong to free, not
// delete.
void AlignedFree(void* block) { std::free(block); }

size_t GetPageSize() { return 4096; }

int FileAccessFlags(const char* path) {
    if (!path || !plat::PathExists(path)) return 0;
    return 1 + (plat::PathReadable(path) ? 2 : 0) + (plat::PathWritable(path) ? 4 : 0);
}

namespace {
// The at-exit functions again, for the emergency ends: those end the
// process from any thread, where exit() would also run the static
// destructors under the threads still running. A fixed table, so nothing
// of it is destroyed at exit.
constexpr int kAtExitRoom = 64;
std::atomic<void (*)()> atExitFunctions[kAtExitRoom];
std::atomic<int> atExitCount{0};

[[noreturn]] void EndProcessNow(int code) {
    // The count goes on rising past the table's 64 places, hence the limit. A place that is
    // claimed but not yet filled reads as null and is skipped.
    for (int i = std::min(atExitCount.load(), kAtExitRoom) - 1; i >= 0; --i)
        if (void (*f)() = atExitFunctions[i].load()) f();
    // _Exit need not write out buffered streams, so they are flushed first, after the at-exit
    // functions have had their chance to print.
    std::fflush(nullptr);
    std::_Exit(code);
}
}  // namespace

void AtExit(void (*function)()) {
    if (!function) return;
    // The atomic increment gives each caller its own place, so threads may register at once. From
    // the 65th function on, only the normal exit runs it. No function runs twice, as _Exit ignores
    // the atexit list.
    const int at = atExitCount.fetch_add(1);
    if (at < kAtExitRoom) atExitFunctions[at] = function;
    std::atexit(function);
}

int SystemLastEmergencyCode() { return lastEmergencyCode.load(); }

void SetSystemExitHook(SystemExitHook hook) { exitHook.store(hook); }

void SystemEmergencyCode(int code) {
    LogPrint(5, AppTimeMs(), "FRWK", "SystemEmergencyCode called with code %i", code);
    // Stored before the hook is called, so the hook can already read it back.
    lastEmergencyCode.store(code);
    if (SystemExitHook hook = exitHook.load()) {
        hook(code);
        return;
    }
    EndProcessNow(code);
}

void SystemEmergencyExit(const char* reason) {
    if (reason)
        LogPrint(5, AppTimeMs(), "FRWK", "SystemEmergencyExit called, reason \"%s\"", reason);
    else
        LogPrint(5, AppTimeMs(), "FRWK", "SystemEmergencyExit called");
    lastEmergencyCode.store(kEmergencyExitCode);
    if (SystemExitHook hook = exitHook.load()) {
        hook(kEmergencyExitCode);
        return;
    }
    EndProcessNow(kEmergencyExitCode);
}

void SystemEmergencyRestart() { SystemEmergencyCode(kEmergencyRestartCode); }

// Names are padded to four characters to keep the columns of the thread dump aligned.
const char* SchedulingClassName(int schedulingClass) {
    switch (schedulingClass) {
        case 0: return "NORM";
        case 1: return "  RR";
        case 2: return "FIFO";
        default: return "UNKN";
    }
}

// Ignores the thread and reports class 0 and priority 0, so the dump shows NORM for each entry.
int GetThreadSchedInfo(uint64_t, int* schedulingClass, int* priority) {
    if (schedulingClass) *schedulingClass = 0;
    if (priority) *priority = 0;
    return 0;
}

namespace {

struct ThreadEntry {
    int id;
    uint32_t tid;
    std::string name;
    int handles;
};
struct HandleEntry {
    int id;
    uint32_t tid;
    std::string name;
};

// A walker keeps its place by holding the lock; removal waits for it.
template <typename Entry>
struct Registry {
    std::mutex lock;
    std::list<Entry> entries;
    int nextId = 1;
};

// Never destroyed, like the log: a dump may run while exit is under way.
Registry<ThreadEntry>& Threads() {
    static auto* r = new Registry<ThreadEntry>;
    return *r;
}
Registry<HandleEntry>& Handles() {
    static auto* r = new Registry<HandleEntry>;
    return *r;
}

template <typename Entry>
void Remove(Registry<Entry>& r, int id) {
    std::lock_guard<std::mutex> g(r.lock);
    // An unknown or already removed id matches nothing and does no harm, since ids are handed out
    // in rising order rather than reused.
    r.entries.remove_if([id](const Entry& e) { return e.id == id; });
}

}  // namespace

int RegisterThreadEntry(uint32_t tid, const char* name, int handles) {
    auto& r = Threads();
    std::lock_guard<std::mutex> g(r.lock);
    r.entries.push_back({r.nextId, tid, name ? name : "", handles});
    // The id is read and advanced under the lock, so two threads cannot get the same one. Ids
    // start at 1.
    return r.nextId++;
}

void UnregisterThreadEntry(int id) { Remove(Threads(), id); }

int RegisterHandleEntry(uint32_t tid, const char* name) {
    auto& r = Handles();
    std::lock_guard<std::mutex> g(r.lock);
    r.entries.push_back({r.nextId, tid, name ? name : ""});
    return r.nextId++;
}

void UnregisterHandleEntry(int id) { Remove(Handles(), id); }

void DumpThreadList() {
    LogPrint(3, AppTimeMs(), "FRWK", "Thread List start");
    {
        auto& r = Threads();
        // Held for the whole walk, so entries cannot vanish while their names are printed. The
        // mutex is not recursive: nothing called in the loop may register or remove a thread
        // entry.
        std::lock_guard<std::mutex> g(r.lock);
        const size_t pid = plat::CurrentProcessId();
        for (const ThreadEntry& e : r.entries) {
            int cls = 0, prio = 0;
            GetThreadSchedInfo(0, &cls, &prio);
            LogPrint(3, AppTimeMs(), "FRWK", "Thread TID=%u PID=%zu %s %2i NAME:\"%s\" Handles=%i", e.tid, pid,
                     SchedulingClassName(cls), prio, e.name.c_str(), e.handles);
        }
    }
    LogPrint(3, AppTimeMs(), "FRWK", "Thread List end");
}

void DumpHandleList() {
    LogPrint(3, AppTimeMs(), "FRWK", "Handle List start");
    auto& r = Handles();
    std::lock_guard<std::mutex> g(r.lock);
    const size_t pid = plat::CurrentProcessId();
    for (const HandleEntry& e : r.entries)
        LogPrint(3, AppTimeMs(), "FRWK", "Handle TID=%u PID=%zu NAME:\"%s\"", e.tid, pid, e.name.c_str());
}

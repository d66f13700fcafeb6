/*
 * Picks the logical processors the encoder may use, gives them dense ordinals, pins threads to
 * them and measures their load and clock. Module creation fills one shared state record; module
 * start then launches a reader task that samples processor times and a control task that turns the
 * samples into cluster averages. The reader stamps each sample and releases a semaphore, and the
 * control task recomputes when it sees a new stamp. Query and pinning functions read that state
 * through relaxed atomics. Masks come by processor number or by used ordinal and must be
 * translated before they meet.
 */
#include "encoder/core/cpu_control.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder/capture/capture_task.h"
#include "encoder/core/log.h"
#include "encoder/core/module.h"
#include "encoder/core/profile.h"
#include "encoder/core/text.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

#define CPUC_LOG(level, ...) LogPrint(level, AppTimeMs(), "CPUC", __VA_ARGS__)

namespace {

constexpr unsigned kMaxUsed = 64;
constexpr double kHeatLimit = 1.0;
const char* const kPolicyNames[] = {"MAXIMUM", "ONDEMAND", "RELAX"};

template <typename T>
using Relaxed = std::atomic<T>;

template <typename T>
T Get(const Relaxed<T>& v) {
    // Relaxed order makes each value whole but says nothing about its neighbours: a reader may see
    // a new loadAvg beside an old loadMax, so no plain data may be published through these.
    return v.load(std::memory_order_relaxed);
}
template <typename T>
void Put(Relaxed<T>& v, T x) {
    v.store(x, std::memory_order_relaxed);
}

// Indexed by used ordinal, not processor number: if processors 2 and 5 are used, used[0].number is
// 2 and used[1].number is 5. A free slot holds -1.
struct UsedCpu {
    Relaxed<int> number{-1};
    Relaxed<int64_t> maxClock{0};  // kHz
    Relaxed<int64_t> curClock{0};
    Relaxed<double> ratio{1.0};
    Relaxed<double> load{0.1};
    Relaxed<double> absLoad{0.1};
};

struct Cluster {
    Relaxed<uint64_t> mask{0};
    Relaxed<int> count{0};
    unsigned cpus = 0;
    int64_t maxClock = 0;
    int64_t curClock = 0;
    Relaxed<double> ratioNow{1.0};
    Relaxed<double> avgRatio{1.0};
    Relaxed<double> avgRatio60{1.0};
    Relaxed<double> loadAvg{0}, loadMin{0}, loadMax{0};
    Relaxed<double> absAvg{0}, absMin{0}, absMax{0};
    Relaxed<double> heatLimit{kHeatLimit};
    // Integration state, touched by the control thread only.
    double integral = 0, integral60 = 0;
    uint32_t lastUpdate = 0, intervalStart = 0, windowStart = 0, lastSampleSeen = 0;
};

struct State {
    unsigned n = 0;
    uint64_t useMask = 0;
    Relaxed<unsigned> usedCount{0};
    UsedCpu used[kMaxUsed];
    Relaxed<uint64_t> fastMask{0};
    Relaxed<uint64_t> slowMask{0};  // never filled: every used processor is fast
    Cluster fast, slow;

    // Load reader.
    Relaxed<double> totalLoad{0.1};
    // Indexed by processor number, unlike used, so UpdateCluster goes through UsedCpu::number to
    // reach it.
    Relaxed<double> cpuLoad[kMaxUsed];
    // The counters are running sums, so a load needs two readings; ModuleCreate takes the first
    // and the reader moves them forward.
    CpuTimes prevTotal{}, prevCpu[kMaxUsed]{};
    bool perCpuAvailable = false;
    // Doubles as a change signal: UpdateCluster recomputes its averages only when this stamp
    // differs from the one it last saw.
    Relaxed<uint32_t> lastSample{0};

    Relaxed<int32_t> boost{0};
    Relaxed<int> policy{0};
    int dynamicClockRequest = 0, dynamicClock = 0;
    double fastRatioAtCreate = 1.0;
    Relaxed<int> logRequests{0};
};

State state;
unsigned testProcessorCount = 0;
CpuTimesSource timesSource = nullptr;
// Built on first use: the module object that waits on it may be constructed
// before this file's own objects, and must not outlive it.
plat::Semaphore& WakeSemaphore() {
    static plat::Semaphore wake(0, 0x7fffffff);
    return wake;
}

// One "cpu" or "cpuN" line; false at the first line of another kind.
bool ProcStatLine(const char* line, CpuTimes* total, bool* haveTotal, CpuTimes* perCpu, unsigned count,
                  unsigned* filled) {
    if (std::strncmp(line, "cpu", 3) != 0) return false;
    unsigned long long v[8] = {};
    const char* p = line + 3;
    const bool isTotal = *p == ' ';
    char* end = nullptr;
    unsigned long idx = 0;
    if (!isTotal) {
        idx = std::strtoul(p, &end, 10);
        if (end == p) return true;
        p = end;
    }
    // A line with fewer columns still parses: strtoull then returns 0 and leaves the pointer where
    // it was.
    for (auto& x : v) {
        x = std::strtoull(p, &end, 10);
        p = end;
    }
    // Idle is the fourth and fifth columns, total the sum of eight: "cpu 10 0 20 60 10 0 0 0"
    // gives idle 70 and total 100. Guest time in later columns is left out because Linux already
    // counts it in the first two.
    const CpuTimes t{v[3] + v[4], v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7]};
    if (isTotal) {
        *total = t;
        *haveTotal = true;
    } else if (idx < count) {
        // Offline processors have no line: each line goes to its own
        // number, and a missing one stays zero, which never advances.
        perCpu[idx] = t;
        // With lines for processors 0 and 2 only, filled becomes 3 and slot 1 stays zero.
        if (idx + 1 > *filled) *filled = static_cast<unsigned>(idx + 1);
    }
    return true;
}

bool ProcStatTimes(CpuTimes* total, CpuTimes* perCpu, unsigned count, unsigned* filled) {
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return false;
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    std::fclose(f);
    return CpuParseProcStat(text.c_str(), total, perCpu, count, filled);
}

}  // namespace

bool CpuParseProcStat(const char* text, CpuTimes* total, CpuTimes* perCpu, unsigned count, unsigned* filled) {
    *filled = 0;
    // Cleared first, because a processor that has gone offline gets no line and would otherwise
    // keep what the caller's array held.
    for (unsigned i = 0; i < count; ++i) perCpu[i] = CpuTimes{0, 0};
    bool haveTotal = false;
    // Each line is copied out and ended with a zero, because strtoull skips line breaks as blanks
    // and would read a short line's missing columns from the next one.
    char line[512];
    for (const char* p = text; p && *p;) {
        const char* eol = std::strchr(p, '\n');
        const size_t n = eol ? static_cast<size_t>(eol - p) : std::strlen(p);
        const size_t kept = n < sizeof line - 1 ? n : sizeof line - 1;
        std::memcpy(line, p, kept);
        line[kept] = 0;
        if (!ProcStatLine(line, total, &haveTotal, perCpu, count, filled)) break;
        p = eol ? eol + 1 : nullptr;
    }
    return haveTotal;
}

namespace {

bool ReadTimes(CpuTimes* total, CpuTimes* perCpu, unsigned count, unsigned* filled) {
    *filled = 0;
    return timesSource ? timesSource(total, perCpu, count, filled) : ProcStatTimes(total, perCpu, count, filled);
}

// Busy share between two readings: idle 70 to 110 and total 100 to 200 give 1 - 40/100 = 0.6. When
// total has not grown, advanced is false and callers keep their previous load rather than taking
// the returned 0.
double LoadBetween(const CpuTimes& a, const CpuTimes& b, bool* advanced) {
    *advanced = b.total > a.total;
    if (!*advanced) return 0;
    // Linux's I/O wait count can step back; the unsigned difference would then wrap to a huge idle
    // time, so it counts as none.
    double idle = b.idle >= a.idle ? static_cast<double>(b.idle - a.idle) : 0.0;
    double l = 1.0 - idle / static_cast<double>(b.total - a.total);
    return l < 0 ? 0 : (l > 1 ? 1 : l);
}

// Returns 0 when the file is absent or unreadable, as on systems without frequency scaling; a top
// clock of 0 makes the cluster ratio fall back to 1.0.
int64_t ReadClockFile(int cpu, const char* name) {
    char path[128];
    splprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cpufreq/%s", cpu, name);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    long long v = 0;
    if (std::fscanf(f, "%lld", &v) != 1) v = 0;
    std::fclose(f);
    return v;  // kHz
}

// Parses a processor list ("*", "a", "a-b", items by ","); the first item
// that starts with neither "*" nor a digit ends it.
void ApplyList(const char* text, uint64_t* mask, bool add, unsigned n) {
    unsigned limit = n < 64 ? n : 64;
    const char* p = text;
    while (p && *p) {
        long a = 0, b = 0;
        if (*p == '*') {
            a = 0;
            b = static_cast<long>(n) - 1;
        } else if (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            a = std::strtol(p, &end, 10);
            b = a;
            // strtol takes the separator as a sign: "2-5" reads 2, then -5, which labs turns into
            // 5, while "2+5" reads 5 directly.
            if (*end == '-' || *end == '+') {
                const char* q = end;
                // strtol sets errno only on failure, so an older ERANGE would be mistaken for one
                // from this call.
                errno = 0;
                b = std::strtol(q, &end, 10);
                // An end too large to read is cut like any other end; the
                // sign of the smallest long has no positive twin.
                if (errno == ERANGE || b == LONG_MIN) b = static_cast<long>(n) - 1;
                else b = std::labs(b);
            }
        } else {
            break;
        }
        // A start beyond the last processor drops the item; an end beyond it is cut, so "6-20" on
        // 8 processors means 6 to 7. A reversed range such as "5-2" passes the test but the loop
        // runs zero times.
        if (a < static_cast<long>(n)) {
            if (b > static_cast<long>(n) - 1) b = static_cast<long>(n) - 1;
            CPUC_LOG(3, add ? "Add range %i..%i" : "Skip range %i..%i", static_cast<int>(a), static_cast<int>(b));
            for (long i = a; i <= b && i < static_cast<long>(limit); ++i) {
                if (add)
                    *mask |= uint64_t{1} << i;
                else
                    *mask &= ~(uint64_t{1} << i);
            }
        }
        p = std::strchr(p, ',');
        if (p) ++p;
    }
}

void SetUpCluster(Cluster& c, uint64_t mask) {
    c.mask = mask;
    c.count = __builtin_popcountll(mask);
    c.cpus = state.n;
    CPUC_LOG(3, "Claster Mask %llX Num %i of %i", static_cast<unsigned long long>(mask), Get(c.count),
             static_cast<int>(state.n));
    if (!mask) return;
    c.maxClock = c.curClock = 0;
    for (unsigned i = 0; i < kMaxUsed; ++i) {
        if (!(mask & (uint64_t{1} << i))) continue;
        UsedCpu& u = state.used[i];
        int cpu = Get(u.number);
        Put(u.maxClock, ReadClockFile(cpu, "cpuinfo_max_freq"));
        Put(u.curClock, ReadClockFile(cpu, "scaling_cur_freq"));
        if (Get(u.maxClock) > c.maxClock) c.maxClock = Get(u.maxClock);
        if (Get(u.curClock) > c.curClock) c.curClock = Get(u.curClock);
    }
    double r = c.maxClock > 0 ? static_cast<double>(c.curClock) / static_cast<double>(c.maxClock) : 1.0;
    Put(c.ratioNow, r);
    Put(c.avgRatio, r);
    Put(c.avgRatio60, r);
    c.heatLimit = kHeatLimit;
    uint32_t now = plat::MultimediaTimeMs();
    c.integral = c.integral60 = 0;
    c.lastUpdate = c.intervalStart = c.windowStart = now;
    // Starting from the present stamp makes UpdateCluster wait for a fresh sample, so ModuleCreate
    // must set lastSample before this call.
    c.lastSampleSeen = Get(state.lastSample);
}

// Accumulates clock times elapsed milliseconds at each call, but publishes averages only once a
// new load sample has arrived.
void UpdateCluster(Cluster& c, uint32_t t) {
    if (!Get(c.mask)) return;
    // The unsigned difference stays right when the 32-bit millisecond counter wraps.
    double dt = static_cast<double>(t - c.lastUpdate);
    c.integral += static_cast<double>(c.curClock) * dt;
    c.integral60 += static_cast<double>(c.curClock) * dt;
    c.lastUpdate = t;
    uint32_t sample = Get(state.lastSample);
    if (sample == c.lastSampleSeen) return;
    c.lastSampleSeen = sample;
    double interval = static_cast<double>(t - c.intervalStart);
    // At 2,000,000 kHz of 4,000,000 for 500 ms the integral is 1e9 and the divisor 2e9, giving
    // 0.5. A zero interval or unknown top clock gives 1.0 instead of a division by zero.
    double ratio = c.maxClock > 0 && interval > 0 ? c.integral / (interval * static_cast<double>(c.maxClock)) : 1.0;
    Put(c.avgRatio, ratio);
    c.integral = 0;
    c.intervalStart = t;
    // Tested only when a sample arrives, so the window can run past 60 seconds; dividing by its
    // real length w keeps the average right.
    if (t - c.windowStart > 59999) {
        double w = static_cast<double>(t - c.windowStart);
        Put(c.avgRatio60, c.maxClock > 0 ? c.integral60 / (w * static_cast<double>(c.maxClock)) : 1.0);
        c.integral60 = 0;
        c.windowStart = t;
    }
    double lsum = 0, lmin = 1e9, lmax = -1e9, asum = 0, amin = 1e9, amax = -1e9;
    int members = 0;
    for (unsigned i = 0; i < kMaxUsed; ++i) {
        if (!(Get(c.mask) & (uint64_t{1} << i))) continue;
        UsedCpu& u = state.used[i];
        int cpu = Get(u.number);
        double load = state.perCpuAvailable && cpu >= 0 && cpu < static_cast<int>(kMaxUsed)
                          ? Get(state.cpuLoad[cpu])
                          : Get(state.totalLoad);
        double abs = load * ratio;
        Put(u.ratio, ratio);
        Put(u.load, load);
        Put(u.absLoad, abs);
        lsum += load;
        asum += abs;
        if (load < lmin) lmin = load;
        if (load > lmax) lmax = load;
        if (abs < amin) amin = abs;
        if (abs > amax) amax = abs;
        ++members;
    }
    if (!members) return;
    Put(c.loadAvg, lsum / members);
    Put(c.loadMin, lmin);
    Put(c.loadMax, lmax);
    Put(c.absAvg, asum / members);
    Put(c.absMin, amin);
    Put(c.absMax, amax);
}

class CpuLoadReader : public CaptureTask {
public:
    // Stops the thread while the object is still whole: once this destructor ends, TaskStep would
    // no longer reach this class.
    ~CpuLoadReader() override { Stop(plat::kInfinite); }
    int TaskInit() override {
        CPUC_LOG(3, "CpuLoad Thread started");
        return 0;
    }
    int TaskStep() override;
    int TaskFinish(int last) override {
        CPUC_LOG(3, "CpuLoad Thread finished");
        return last;
    }
};

class CpuControl : public Module, public CaptureTask {
public:
    CpuControl() : Module(1) {}
    ~CpuControl() override { ModuleClose(); }
    const char* ModuleName() override { return "CpuControl"; }
    int ModuleCreate(ProfileSection* pSect, CommandLine* pLine) override;
    int ModuleInit() override { return 0; }
    int ModuleStart() override;
    void ModuleClose() override;

    int TaskInit() override;
    int TaskStep() override;
    int TaskFinish(int last) override {
        CPUC_LOG(3, "CpuControl Quiet Down");
        return last;
    }

    CpuLoadReader loadReader;
};

// The module object is built when the program's registration list asks for
// it (before main), after the semaphore it waits on, so it is destroyed first.
CpuControl& Control() {
    WakeSemaphore();
    static CpuControl module;
    return module;
}

void WakeControl() { WakeSemaphore().Release(); }

int CpuLoadReader::TaskStep() {
    CpuTimes total{}, per[kMaxUsed];
    unsigned filled = 0;
    if (ReadTimes(&total, per, state.n < kMaxUsed ? state.n : kMaxUsed, &filled)) {
        bool adv = false;
        double l = LoadBetween(state.prevTotal, total, &adv);
        if (adv) Put(state.totalLoad, l);
        state.prevTotal = total;
        // A reading that misses the highest processors is dropped and prevCpu left alone, so the
        // next full reading spans the longer gap.
        if (filled == state.n) {
            for (unsigned i = 0; i < filled; ++i) {
                l = LoadBetween(state.prevCpu[i], per[i], &adv);
                if (adv) Put(state.cpuLoad[i], l);
                state.prevCpu[i] = per[i];
            }
        }
    }
    // Stamped even when the read failed, so that UpdateCluster keeps producing clock averages with
    // the old loads.
    Put(state.lastSample, plat::MultimediaTimeMs());
    // Skipped when the control task is not busy, so releases do not pile up with no one waiting.
    if (Control().busy.load()) WakeControl();
    return 0;
}

int CpuControl::ModuleCreate(ProfileSection* pSect, CommandLine*) {
    if (Get(state.usedCount)) {
        CPUC_LOG(5, "Already initialized, Restart CPU service ");
        CPUC_LOG(3, "Found %u CPU (homogeneous system)", static_cast<unsigned>(Get(state.fast.count)));
        return 0;
    }
    CPUC_LOG(3, "Check CPU count");
    unsigned n = testProcessorCount ? testProcessorCount : static_cast<unsigned>(plat::ProcessorCount());
    state.n = n;
    CPUC_LOG(3, "Found %u logical CPUs, check CPU topology...", n);
    int disable = pSect ? pSect->GetInt("CpuDisableAvx2", 0) : 0;
    if (disable) CpuFeaturesSetDisableAvx2(true);
    unsigned limit = n < 64 ? n : 64;
    // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own; 8
    // processors give 0xFF.
    uint64_t all = limit >= 64 ? ~uint64_t{0} : (uint64_t{1} << limit) - 1;
    uint64_t fastCpus = all;
    CPUC_LOG(3, "Symmetric CPU with %u cores", n);

    char list[256];
    uint64_t use = 0;
    if (pSect)
        pSect->GetString("CpuControlUse", list, "*", sizeof list);
    else
        strlcpy(list, "*", sizeof list);
    CPUC_LOG(3, "Use CPU(s) # %s", list);
    ApplyList(list, &use, true, n);
    if (pSect)
        pSect->GetString("CpuControlSkip", list, "", sizeof list);
    else
        list[0] = 0;
    CPUC_LOG(3, "Skip CPU(s) # %s", list);
    ApplyList(list, &use, false, n);
    if (!use) {
        CPUC_LOG(4, "Incorrect CPU list specified, result list is empy, use first %u", limit);
        use = all;
    }
    state.useMask = use;
    fastCpus &= use;
    char text[64];
    splprintf(text, sizeof text, "CPU mask %08X ", static_cast<unsigned>(use & 0xffffffffu));
    if (n > 32) splcatprintf(text, sizeof text, "%08X ", static_cast<unsigned>(use >> 32));
    CPUC_LOG(3, "%s", text);
    CPUC_LOG(3, "App uses %u CPU cores", static_cast<unsigned>(__builtin_popcountll(fastCpus)));

    // Used processors get consecutive ordinals: a use mask of 0x34 (processors 2, 4 and 5) fills
    // slots 0 to 2 and yields fastOrdinals 0x7.
    unsigned ordinal = 0;
    uint64_t fastOrdinals = 0;
    for (unsigned cpu = 0; cpu < limit; ++cpu) {
        if (!(use & (uint64_t{1} << cpu))) continue;
        Put(state.used[ordinal].number, static_cast<int>(cpu));
        if (fastCpus & (uint64_t{1} << cpu)) fastOrdinals |= uint64_t{1} << ordinal;
        ++ordinal;
    }
    for (unsigned i = 0; i < kMaxUsed; ++i) {
        if (i >= ordinal) Put(state.used[i].number, -1);
        Put(state.used[i].ratio, 1.0);
        Put(state.used[i].load, 0.1);
        Put(state.used[i].absLoad, 0.1);
    }
    Put(state.fastMask, fastOrdinals);
    Put(state.slowMask, uint64_t{0});
    Put(state.usedCount, ordinal);

    Put(state.boost, 0);
    state.dynamicClockRequest = state.dynamicClock = 0;
    Put(state.policy, 0);

    Put(state.logRequests, pSect ? pSect->GetInt("CpuControlLog", 0) : 0);
    CPUC_LOG(3, "Init CPU load reader for %u CPUs", n);
    Put(state.totalLoad, 0.1);
    for (auto& l : state.cpuLoad) Put(l, 0.1);
    unsigned filled = 0;
    state.perCpuAvailable = false;
    // This first reading is the baseline for later loads. prevCpu has 64 slots, so with more
    // processors /proc/stat cannot fill n, and the per-processor reader stays off.
    if (ReadTimes(&state.prevTotal, state.prevCpu, n < kMaxUsed ? n : kMaxUsed, &filled))
        state.perCpuAvailable = filled == n;
    Put(state.lastSample, plat::MultimediaTimeMs());

    CPUC_LOG(5, "Thermal points not found");
    CPUC_LOG(3, "Init FAST cluster");
    SetUpCluster(state.fast, fastOrdinals);
    CPUC_LOG(3, "Init SLOW cluster");
    SetUpCluster(state.slow, 0);

    CPUC_LOG(3, "App uses %u CPU (homogeneous system)", static_cast<unsigned>(Get(state.fast.count)));
    state.fastRatioAtCreate = Get(state.fast.ratioNow);
    CPUC_LOG(3, "CPU DynamicClock OFF");
    CPUC_LOG(3, "HeatProtection %s", "OFF");
    CPUC_LOG(3, "CpuControlLog %s", Get(state.logRequests) ? "ON" : "OFF");
    return 0;
}

int CpuControl::ModuleStart() {
    if (!Get(state.usedCount)) return 0;  // never created
    // The reader runs only with per-processor counters; without it the control task still starts
    // and wakes about every 100 ms.
    if (state.perCpuAvailable && !loadReader.running.load()) {
        if (loadReader.Create(0)) {
            // Woken at once by a stop rather than sleeping out the period.
            loadReader.waitMode = 1;
            loadReader.waitTime = 500;
            loadReader.Run();
        }
    }
    if (!running.load() && Create(0)) Run();
    return 0;
}

void CpuControl::ModuleClose() {
    if (running.load()) {
        // Set before the wake: woken first, the control task could go back to waiting before it
        // saw the request.
        stopRequest = 1;
        WakeControl();
        Stop(plat::kInfinite);
    }
    loadReader.Stop(plat::kInfinite);
}

int CpuControl::TaskInit() {
    // -1 names no single member, so the thread is allowed on the whole fast cluster; a failure is
    // logged and the task runs on.
    if (PinThreadToFastCpu(-1) != 0) CPUC_LOG(5, "CPU fix failed");
    CPUC_LOG(3, "CpuControl Thread started");
    return 0;
}

int CpuControl::TaskStep() {
    uint32_t now = plat::MultimediaTimeMs();
    // The reader's period is 500 ms, so its wake normally comes first and 520 is the fallback:
    // with lastSample 1000 and now 1100 the wait is at most 420 ms.
    uint32_t planned = loadReader.busy.load() ? Get(state.lastSample) + 520 : now + 100;
    // The signed difference is negative for a deadline already passed, even across a counter wrap,
    // and the wait is skipped.
    int32_t remain = static_cast<int32_t>(planned - now);
    if (remain >= 3) WakeSemaphore().Wait(static_cast<uint32_t>(remain));
    now = plat::MultimediaTimeMs();
    UpdateCluster(state.fast, now);
    UpdateCluster(state.slow, now);
    Put(state.fast.heatLimit, kHeatLimit);
    Put(state.slow.heatLimit, kHeatLimit);
    Put(state.boost, 0);
    return 0;
}

int PinToCpus(uint64_t cpus) {
    if (!cpus) return -1;
    return plat::SetCurrentThreadAffinity(cpus) ? 0 : -1;
}

// Turns used ordinals into processor numbers: with processors 2 and 5 in use, mask 0x3 becomes
// 0x24. Bits past usedCount are dropped.
uint64_t CpusOfUsedMask(uint64_t usedMask) {
    uint64_t cpus = 0;
    unsigned count = Get(state.usedCount);
    for (unsigned i = 0; i < count && i < kMaxUsed; ++i)
        if (usedMask & (uint64_t{1} << i)) {
            int cpu = Get(state.used[i].number);
            if (cpu >= 0 && cpu < 64) cpus |= uint64_t{1} << cpu;
        }
    return cpus;
}

// Used ordinal of the k-th member of a cluster mask, -1 when none.
int MemberToUsed(uint64_t mask, int k) {
    if (k < 0) return -1;
    for (unsigned i = 0; i < kMaxUsed; ++i)
        if (mask & (uint64_t{1} << i))
            if (k-- == 0) return static_cast<int>(i);
    return -1;
}

// Bit k of memberMask picks the k-th set bit of clusterMask: with clusterMask 0xB, memberMask 0x6
// picks members 1 and 2, which are ordinals 1 and 3, so the result is 0xA.
uint64_t MembersToUsedMask(uint64_t clusterMask, uint64_t memberMask) {
    uint64_t out = 0;
    int k = 0;
    for (unsigned i = 0; i < kMaxUsed; ++i)
        if (clusterMask & (uint64_t{1} << i)) {
            if (k < 64 && (memberMask & (uint64_t{1} << k))) out |= uint64_t{1} << i;
            ++k;
        }
    return out;
}

}  // namespace

// An index outside the cluster widens to every fast processor instead of failing.
int PinThreadToFastCpu(int k) {
    uint64_t fast = Get(state.fastMask);
    int used = MemberToUsed(fast, k);
    return PinToCpus(CpusOfUsedMask(used < 0 ? fast : uint64_t{1} << used));
}

int PinThreadToSlowCpu(int k) {
    uint64_t slow = Get(state.slowMask);
    if (!slow) return PinThreadToFastCpu(k);
    int used = MemberToUsed(slow, k);
    return PinToCpus(CpusOfUsedMask(used < 0 ? slow : uint64_t{1} << used));
}

// Members that do not exist are dropped; if none remain the call returns -1, unlike the
// single-index form, which widens.
int PinThreadToFastCpus(uint64_t mask) { return PinToCpus(CpusOfUsedMask(MembersToUsedMask(Get(state.fastMask), mask))); }

int PinThreadToSlowCpus(uint64_t mask) {
    uint64_t slow = Get(state.slowMask);
    if (!slow) return PinThreadToFastCpus(mask);
    return PinToCpus(CpusOfUsedMask(MembersToUsedMask(slow, mask)));
}

// Strict about range: a bad ordinal returns -1 and does not widen to a cluster.
int PinThreadToUsedCpu(int i) {
    if (i < 0 || static_cast<unsigned>(i) >= Get(state.usedCount)) return -1;
    return PinToCpus(CpusOfUsedMask(uint64_t{1} << i));
}

// The mask holds used ordinals, not processor numbers.
int SetAffinityFromUsedMask(uint64_t mask) { return PinToCpus(CpusOfUsedMask(mask)); }

int CurrentUsedOrdinal() {
    int cpu = plat::CurrentProcessor();
    unsigned count = Get(state.usedCount);
    for (unsigned i = 0; i < count && i < kMaxUsed; ++i)
        if (Get(state.used[i].number) == cpu) return static_cast<int>(i);
    return -1;
}

int CpuNumberOfUsed(int i) {
    if (i < 0 || static_cast<unsigned>(i) >= Get(state.usedCount)) return -1;
    return Get(state.used[i].number);
}

int FastOrdinalToUsed(int k) { return MemberToUsed(Get(state.fastMask), k); }
int SlowOrdinalToUsed(int k) { return MemberToUsed(Get(state.slowMask), k); }

int IsUsedOrdinalFast(int i) {
    if (i < 0 || i >= 64) return 0;
    return (Get(state.fastMask) >> i) & 1;
}

unsigned CpuUsedCount() { return Get(state.usedCount); }
unsigned CpuFastCount() { return static_cast<unsigned>(Get(state.fast.count)); }
unsigned CpuSlowCount() { return static_cast<unsigned>(Get(state.slow.count)); }
uint64_t CpuFastMask() { return Get(state.fastMask); }
uint64_t CpuSlowMask() { return Get(state.slowMask); }

double CpuFastLoad() { return Get(state.fast.absAvg); }

double CpuCoreLoad(int i) {
    if (i < 0 || static_cast<unsigned>(i) >= Get(state.usedCount)) return 0;
    const UsedCpu& u = state.used[i];
    double abs = Get(u.absLoad);
    if (abs > 100) CPUC_LOG(5, "Core %i AbsLoad %f UsVal %f UsScale %f", i, abs, Get(u.load), Get(u.ratio));
    return abs;
}

int CpuFastClockPercent() { return static_cast<int>(Get(state.fast.avgRatio) * 100.0); }
int CpuFastClockPercent60() { return static_cast<int>(Get(state.fast.avgRatio60) * 100.0); }
double CpuFastSpeedPercent() { return Get(state.fast.ratioNow) * 100.0; }
// Exact comparison works because equal clocks divide to exactly 1.0, and an unknown top clock
// yields the same constant.
int IsCpuFastFullSpeed() { return Get(state.fast.ratioNow) == 1.0; }
int CpuTemperature() { return 0; }  // the system provides no thermal points
int IsCpuLoadRunning() { return Control().loadReader.busy.load(); }

Module& CpuControlModule() { return Control(); }

namespace {

// Requests count only if the clock was below its top at creation and the heat limit is at its full
// value; the log line is written either way.
void SpeedRequest(const char* what, int amount, const char* reason) {
    if (state.fastRatioAtCreate < 1.0 && Get(state.fast.heatLimit) == kHeatLimit) {
        state.boost.fetch_add(amount);
        WakeControl();
    }
    if (Get(state.logRequests) && reason) CPUC_LOG(3, "%s request: %s", what, reason);
}

}  // namespace

void MoreSpeed(const char* reason) { SpeedRequest("MoreSpeed", 1, reason); }
void WarpSpeed(const char* reason) { SpeedRequest("WarpSpeed", 10, reason); }

void RequestClockPolicy(int policy) {
    if (Get(state.logRequests))
        CPUC_LOG(3, "Request %s clock Policy", policy >= 0 && policy <= 2 ? kPolicyNames[policy] : "UNKNOWN");
    if (policy != Get(state.policy)) {
        Put(state.policy, policy);
        WakeControl();
    }
}

void CpuControlSetProcessorCountForTest(unsigned n) { testProcessorCount = n; }
void CpuControlSetTimesSourceForTest(CpuTimesSource source) { timesSource = source; }

// Threads stop first because the fields below include plain ones they read. Zeroing usedCount is
// what makes ModuleCreate run in full; the test count and source stay set.
void CpuControlResetForTest() {
    Control().ModuleClose();
    Put(state.usedCount, 0u);
    Put(state.fastMask, uint64_t{0});
    state.fast.mask = 0;
    state.fast.count = 0;
    state.perCpuAvailable = false;
}

#include "encoder/core/watchdog.h"

#include <cstdlib>

#include "encoder/core/fixed_text.h"
#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "platform/crash.h"
#include "platform/fs.h"
#include "platform/signals.h"

namespace {

double NowSeconds() { return static_cast<double>(MonotonicUs()) / 1e6; }

// Runs on the faulting thread, perhaps inside malloc or with a stream
// locked: only hand-made text and write(2), then the end.
void CrashReporter(const plat::CrashInfo& info) {
    FixedText<64> address, code, data;
    address.Add("Address=0x").AddHex(reinterpret_cast<uintptr_t>(info.address), 16, true);
    code.Add("Address=0x").AddHex(info.code);
    data.Add("Address=0x").AddHex(reinterpret_cast<uintptr_t>(info.dataAddress), 16, true);
    FixedText<256> out;
    out.Add("Exeption error: !\n ").Add(address.text).Add('\n').Add(code.text).Add('\n').Add(data.text).Add('\n');
    plat::FileWriteAll(plat::kStandardOutputFile, out.text, out.length);
    LogFaultLine("DERR", "Exeption error");
    LogFaultLine("DERR", address.text);
    LogFaultLine("DERR", code.text);
    LogFaultLine("DERR", data.text);
    // A crashed process must not look like a clean end to whoever started it.
    plat::ExitProcessNow(128 + info.signal);
}

int RefuseShutdown(int) { return 0; }
std::atomic<SystemShutdownHook> shutdownHook{&RefuseShutdown};

}  // namespace

void InstallCrashReporter() { plat::InstallCrashHandler(&CrashReporter); }

WatchDog::WatchDog(uint32_t seconds, Callback callback, intptr_t argument)
    : callback_(callback), argument_(argument) {
    if (seconds != kDisarmed) {
        std::lock_guard<std::mutex> lk(m_);
        StartLocked(seconds);
    }
}

WatchDog::~WatchDog() {
    stop_.Set();
    std::lock_guard<std::mutex> lk(m_);
    if (thread_) {
        // An expiry that ends the process runs the static destructors on the
        // watcher itself, which must not wait for its own end.
        if (watcherTid_.load() == plat::CurrentThreadId()) return;
        plat::ThreadJoin(thread_);
        thread_ = nullptr;
    }
}

void WatchDog::StartLocked(uint32_t seconds) {
    if (thread_) {
        // The old watcher has ended or, cancelled, is about to.
        plat::ThreadJoin(thread_);
        thread_ = nullptr;
    }
    stop_.Reset();
    seconds_.store(seconds);
    deadline_.store(NowSeconds() + seconds);
    // Marked running before the thread exists, so two quick arms never start
    // two watchers.
    running_.store(1);
    thread_ = plat::ThreadStart(&WatchDog::Watcher, this);
    if (!thread_) running_.store(0);
}

void WatchDog::Arm(uint32_t seconds) {
    std::lock_guard<std::mutex> lk(m_);
    if (Running() && !stop_.IsSet()) {
        seconds_.store(seconds);
        const double d = NowSeconds() + seconds;
        if (d < deadline_.load()) deadline_.store(d);
        return;
    }
    StartLocked(seconds);
}

uint32_t WatchDog::Kick() {
    if (!Running()) {
        Arm(seconds_.load());
        return seconds_.load();
    }
    deadline_.store(NowSeconds() + seconds_.load());
    return seconds_.load();
}

void WatchDog::Cancel() { stop_.Set(); }

void* WatchDog::Watcher(void* self) { return static_cast<WatchDog*>(self)->Watch(); }

void* WatchDog::Watch() {
    watcherTid_.store(plat::CurrentThreadId());
    running_.store(1);
    InstallCrashReporter();
    for (;;) {
        if (stop_.Wait(10) == plat::kWaitObject0) {
            running_.store(0);
            return nullptr;
        }
        if (NowSeconds() > deadline_.load()) break;
    }
    running_.store(0);
    LogPrint(5, AppTimeMs(), "DERR", "WatchDog expired :%u seconds!", seconds_.load());
    if (callback_) return reinterpret_cast<void*>(callback_(argument_));
    SystemEmergencyExit(nullptr);
    return nullptr;  // only when a test hook took the exit
}

WatchDog& ApplicationWatchDog() {
    static WatchDog dog(WatchDog::kDisarmed);
    return dog;
}

void SetSystemShutdownHook(SystemShutdownHook hook) { shutdownHook.store(hook ? hook : &RefuseShutdown); }

int SystemShutdownWindows(int kind) {
    const char* what = kind == 1 ? "shut down" : kind == 2 ? "reboot" : kind == 3 ? "log off" : nullptr;
    if (!what) {
        LogPrint(5, AppTimeMs(), "DERR", "System shutdown kind %i unknown", kind);
        return 0;
    }
    LogPrint(4, AppTimeMs(), "DERR", "System %s requested (forced)", what);
    return shutdownHook.load()(kind);
}

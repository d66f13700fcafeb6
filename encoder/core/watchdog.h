#pragma once
// A deadline that ends the process when it passes, the crash reporter its
// watcher installs, and the machine shutdown request.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/sync.h"
#include "platform/thread.h"

class WatchDog {
public:
    using Callback = intptr_t (*)(intptr_t argument);
    static constexpr uint32_t kDisarmed = 0xFFFFFFFFu;

    // kDisarmed leaves the watchdog idle; any other value arms it at once.
    explicit WatchDog(uint32_t seconds, Callback callback = nullptr, intptr_t argument = 0);
    ~WatchDog();
    WatchDog(const WatchDog&) = delete;
    WatchDog& operator=(const WatchDog&) = delete;

    // While armed only shortens the remaining time; otherwise starts a watcher.
    void Arm(uint32_t seconds);
    // Pushes the deadline to now + the stored seconds (arms when idle).
    uint32_t Kick();
    // The watcher ends without firing.
    void Cancel();
    bool Running() const { return running_.load(std::memory_order_relaxed) != 0; }
    uint32_t Seconds() const { return seconds_.load(std::memory_order_relaxed); }

private:
    static void* Watcher(void* self);
    void* Watch();
    void StartLocked(uint32_t seconds);

    std::atomic<int> running_{0};
    // Unnamed and owned by this object: cancelling one watchdog never ends
    // the watchers of another channel's process or of another watchdog.
    plat::Event stop_{true, false};
    plat::Thread* thread_ = nullptr;
    std::atomic<uint32_t> watcherTid_{0};
    std::atomic<double> deadline_{0};
    std::atomic<uint32_t> seconds_{kDisarmed};
    Callback callback_;
    intptr_t argument_;
    std::mutex m_;  // serialises Arm against Arm and the destructor
};

// The process's watchdog, disarmed until ApplicationExit arms it.
WatchDog& ApplicationWatchDog();

// The fault handler: prints and logs the fault, ends the process with
// 128 + the signal number.
void InstallCrashReporter();

// 1 shut down, 2 reboot, 3 log off (forced). On this platform the request is
// logged and handed to the shutdown hook, whose answer is returned (1
// accepted, 0 refused); the default hook refuses, so no build or test
// machine is ever shut down. Any other kind returns 0.
using SystemShutdownHook = int (*)(int kind);
int SystemShutdownWindows(int kind);
void SetSystemShutdownHook(SystemShutdownHook hook);

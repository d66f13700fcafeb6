#include "encoder/core/system_timer.h"

#include "encoder/core/command_line.h"
#include "encoder/core/log.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {
std::atomic<plat::Event*> timerEvent{nullptr};
}

plat::Event* SystemTimerEvent() { return timerEvent.load(); }

SystemTimer::SystemTimer() : Module(1) {}

SystemTimer& SystemTimerModule() {
    static SystemTimer module;
    return module;
}

SystemTimer::~SystemTimer() {
    stop_ = true;
    wake_.Set();
    if (thread_) plat::ThreadJoin(thread_);
}

int SystemTimer::ModuleCreate(ProfileSection*, CommandLine* pLine) {
    if (!timerEvent.load()) {
        auto* e = new (std::nothrow) plat::Event(false, false);
        if (!e) return -1;
        timerEvent.store(e);
    }
    if (pLine && (pLine->Has("recv") || pLine->Has("test"))) {
        stop_ = true;
        LogPrint(4, AppTimeMs(), "STMR", "SysTimer service disabled");
    } else {
        stop_ = false;
    }
    return 0;
}

int SystemTimer::ModuleStart() {
    if (stop_ || thread_) return 0;
    wake_.Reset();
    thread_ = plat::ThreadStart(&SystemTimer::TimerThread, this);
    if (!thread_) return -1;
    // Best effort: without the privilege the thread runs at normal priority.
    // The system timer already ticks finer than 1 ms here, so there is no
    // resolution to raise.
    plat::SetThreadPriority(thread_, plat::ThreadPriority::Highest);
    return 0;
}

void SystemTimer::ModuleStopEvent() {
    stop_ = true;
    wake_.Set();
}

void SystemTimer::ModuleStopWait() {
    if (thread_) {
        plat::ThreadJoin(thread_);
        thread_ = nullptr;
    }
}

void SystemTimer::ModuleClose() {}

void SystemTimer::ModuleDestroy() { delete timerEvent.exchange(nullptr); }

void* SystemTimer::TimerThread(void* arg) {
    auto* self = static_cast<SystemTimer*>(arg);
    LogPrint(3, AppTimeMs(), "STMR", "Timer Handler starts TID=%u", plat::CurrentThreadId());
    while (!self->stop_.load(std::memory_order_relaxed)) {
        plat::Event* e = timerEvent.load();
        // A pulse that finds no waiter is lost, so while nobody waits (the
        // stream stopped, its send thread gone) the thread sleeps until
        // someone does rather than waking a thousand times a second.
        if (e && !e->AwaitWaiter(&self->wake_)) continue;
        if (e) e->Pulse();
        plat::SleepMs(1);
    }
    return nullptr;
}

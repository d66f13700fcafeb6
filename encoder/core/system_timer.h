#pragma once
// A one-millisecond heartbeat for the network send layer: the module owns an
// auto-reset event and a thread of highest priority that pulses it every
// millisecond while a thread waits on it. The send thread waits on the
// event; the send layer also sets it when it queues packets and when it
// closes.
#include <atomic>

#include "encoder/core/module.h"
#include "platform/sync.h"

namespace plat {
struct Thread;
}

class SystemTimer : public Module {
public:
    SystemTimer();
    ~SystemTimer() override;
    const char* ModuleName() override { return "SystemTimer"; }
    int ModuleCreate(ProfileSection* pSect, CommandLine* pLine) override;
    int ModuleStart() override;
    void ModuleStopEvent() override;
    void ModuleStopWait() override;
    void ModuleClose() override;
    void ModuleDestroy() override;

private:
    static void* TimerThread(void* self);
    std::atomic<bool> stop_{false};
    plat::Event wake_{true, false};  // set to end the thread's wait for a waiter
    plat::Thread* thread_ = nullptr;
};

// The event the timer pulses; null before the module's create and after its
// destroy.
plat::Event* SystemTimerEvent();
SystemTimer& SystemTimerModule();

#pragma once
// Fake picture devices over the video output base: a pulling one whose
// device time is the injectable microsecond clock, and a pushing one whose
// frame ticks the test releases one at a time.
#include <atomic>

#include "encoder/pipeline/video_output.h"
#include "platform/sync.h"
#include "tests/support/fake_output.h"

class FakePullVideo : public CVideoOutputComponent {
public:
    FakePullVideo() { SetClock(FakeMicroClock::Read, &clock); }
    ~FakePullVideo() override { CloseOutput(); }
    bool CanPull() override { return true; }
    FakeMicroClock clock;
};

class FakePushVideo : public CVideoOutputComponent {
public:
    FakePushVideo() { SetClock(FakeMicroClock::Read, &clock); }
    ~FakePushVideo() override { CloseOutput(); }
    double WaitFrame() override {
        tick.Wait(5);
        return GetRequestTime();
    }
    void Send2Device() override {
        CVideoOutputComponent::Send2Device();
        sends.fetch_add(1);
        plat::LockGuard g(sendLock);
        sent.WakeAll();
    }
    void StopDevice() override { stopped = true; }
    bool WaitSends(int n) {
        plat::LockGuard g(sendLock);
        while (sends.load() < n)
            if (!sent.Sleep(sendLock, 5000)) return false;
        return true;
    }
    FakeMicroClock clock;
    plat::Semaphore tick{0, 1000};
    std::atomic<int> sends{0};
    std::atomic<bool> stopped{false};

private:
    plat::CriticalSection sendLock;
    plat::ConditionVariable sent;
};

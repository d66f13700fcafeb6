#pragma once
// Fake sound devices over the audio output base: a pulling one whose device
// time is the injectable microsecond clock, and a pushing one whose blocks
// the test releases one at a time.
#include <atomic>
#include <cstdint>
#include <vector>

#include "encoder/pipeline/audio_output.h"
#include "platform/sync.h"
#include "tests/support/fake_output.h"

class FakePullAudio : public CAudioOutputComponent {
public:
    explicit FakePullAudio(int deviceChannels = 0) : deviceChannels_(deviceChannels) {
        SetClock(FakeMicroClock::Read, &clock);
    }
    ~FakePullAudio() override { CloseOutput(); }
    int OpenDevice(ProfileSection*, int rate, int channels, int bytes) override {
        ++opens;
        if (failOpen) return -5;
        // A device of fixed width plays what it can; 0 plays the stream's.
        return SetFormat(rate, deviceChannels_ ? deviceChannels_ : channels, bytes);
    }
    int SetFormat(int rate, int channels, int bytes) override {
        return CAudioOutputComponent::SetFormat(rate, deviceChannels_ ? deviceChannels_ : channels, bytes);
    }
    void OnFrozen() override { ++frozen; }

    FakeMicroClock clock;
    bool failOpen = false;
    int opens = 0;
    int frozen = 0;

private:
    int deviceChannels_;
};

class FakePushAudio : public FakePullAudio {
public:
    bool CanPull() override { return false; }
    // Blocks until the test releases a block, or a short while passes so
    // that a stop request is seen.
    void WaitBlock() override {
        ++waits;
        blockDue.Wait(5);
    }
    void PushBlock() override {
        std::vector<int16_t> out(static_cast<size_t>(BlockFrames()) * 2);
        GetSamples(out.data(), BlockFrames(), BlockFrames(), GetDeviceTime());
        plat::LockGuard g(countLock);
        ++pushes;
        pushed.WakeAll();
    }
    void StopDevice() override { stopped = true; }
    int Pushes() {
        plat::LockGuard g(countLock);
        return pushes;
    }
    // Waits (without sleeping blind) until n blocks were pushed.
    bool WaitPushes(int n) {
        plat::LockGuard g(countLock);
        while (pushes < n)
            if (!pushed.Sleep(countLock, 5000)) return false;
        return true;
    }

    plat::Semaphore blockDue{0, 1000};
    std::atomic<int> waits{0};
    std::atomic<bool> stopped{false};

private:
    plat::CriticalSection countLock;
    plat::ConditionVariable pushed;
    int pushes = 0;
};

#pragma once
// The one generic worker-thread object of the encoder: a thread parked on an
// auto-reset start event that, per run, calls TaskInit, then TaskStep until
// it asks to end or a stop is requested, then TaskFinish. Capture devices,
// modules, the audio encoder, CPU control and the task pool derive from it.
//
// Built into qv_core (core's CPU control and task pool run on it); the
// header lives here with the capture framework it belongs to.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace plat {
struct Thread;
}

class CaptureTask {
public:
    CaptureTask();
    // Stops the thread without limit. A derived class whose operations use
    // its own members must stop the task in its own destructor first.
    virtual ~CaptureTask();
    CaptureTask(const CaptureTask&) = delete;
    CaptureTask& operator=(const CaptureTask&) = delete;

    // 0 lets the steps run; anything else skips them.
    virtual int TaskInit();
    // 0 continues the run; anything else ends it. Base: sleeps 1000 ms.
    virtual int TaskStep();
    // Gets the last result; its own result becomes the task's result.
    virtual int TaskFinish(int last);

    // Creates the worker thread once (only while not running); the thread
    // waits with the stop request set until Run. priority uses the Windows
    // scale (-15 idle ... 15 time-critical); kNoPriority leaves it alone.
    // true when the thread exists.
    static constexpr int kNoPriority = 0x7fffffff;
    bool Create(int restartFlag, size_t stackBytes = 0, int priority = kNoPriority);
    // Begins one run when running and not busy.
    void Run();
    // Signals the start event (wakes a step wait in wait mode).
    void Wake();
    // Ends the current run but keeps the thread; waits until it has ended.
    void Halt();
    // Ends the thread; waits up to timeoutMs (plat::kInfinite = no limit).
    // Returns the running flag afterwards (0 = the thread has ended). Called
    // on the task's own thread it only asks: the run ends after the step.
    int Stop(uint32_t timeoutMs);

    // Thread routine; the argument is the task.
    static void* CaptureTaskThread(void* task);

    // Fields owners read and set (sleepTime, waitMode, waitTime right after
    // Create and before Run). Shared with the worker thread, hence atomic.
    std::atomic<int> running{0};
    std::atomic<int> busy{0};
    std::atomic<int> waiting{0};
    std::atomic<int> restart{0};
    std::atomic<int> waitMode{0};
    std::atomic<int> stopRequest{0};
    std::atomic<int> result{0};
    std::atomic<int> sleepTime{0};
    std::atomic<int> waitTime{-1};

protected:
    plat::Event startEvent{false, false};

private:
    plat::Thread* thread_ = nullptr;
    std::atomic<uint32_t> workerId_{0};
};

#include "encoder/capture/capture_task.h"

#include <atomic>

#include "encoder/core/log.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

plat::ThreadPriority FromWindowsPriority(int p) {
    if (p <= -15) return plat::ThreadPriority::Idle;
    if (p == -2) return plat::ThreadPriority::Lowest;
    if (p == -1) return plat::ThreadPriority::BelowNormal;
    if (p == 0) return plat::ThreadPriority::Normal;
    if (p == 1) return plat::ThreadPriority::AboveNormal;
    if (p == 2) return plat::ThreadPriority::Highest;
    return p >= 15 ? plat::ThreadPriority::TimeCritical : plat::ThreadPriority::Normal;
}

}  // namespace

CaptureTask::CaptureTask() = default;

CaptureTask::~CaptureTask() { Stop(plat::kInfinite); }

int CaptureTask::TaskInit() { return 0; }

int CaptureTask::TaskStep() {
    plat::SleepMs(1000);
    return 0;
}

int CaptureTask::TaskFinish(int last) { return last; }

bool CaptureTask::Create(int restartFlag, size_t stackBytes, int priority) {
    if (running.load()) return result.load() == 0;
    restart = restartFlag;
    waitMode = 0;
    busy = 0;
    waiting = 0;
    stopRequest = 1;
    result = 0;
    startEvent.Reset();
    thread_ = plat::ThreadStartWithStack(&CaptureTask::CaptureTaskThread, this, stackBytes);
    if (!thread_) {
        result = 1;
        return false;
    }
    running = 1;
    // Raising a priority needs a privilege on Linux; without it the thread
    // runs at normal priority rather than not at all, and the log says so
    // once for every worker.
    if (priority != kNoPriority && !plat::SetThreadPriority(thread_, FromWindowsPriority(priority))) {
        static std::atomic<int> once{0};
        if (!once.exchange(1))
            LogPrint(4, AppTimeMs(), "TASK", "Worker threads: priority %i refused, they run at normal priority", priority);
    }
    return true;
}

void CaptureTask::Run() {
    if (running.load() && !busy.load()) {
        stopRequest = 0;
        startEvent.Set();
    }
}

void CaptureTask::Wake() {
    if (running.load()) startEvent.Set();
}

void CaptureTask::Halt() {
    if (!running.load() || !busy.load()) return;
    if (!stopRequest.load()) {
        stopRequest = 1;
        waitMode = 0;
        startEvent.Set();
    }
    while (busy.load()) plat::SleepMs(1);
}

int CaptureTask::Stop(uint32_t timeoutMs) {
    bool own = workerId_.load() != 0 && workerId_.load() == plat::CurrentThreadId();
    if (running.load()) {
        restart = 0;
        waitMode = 0;
        stopRequest = 1;
        startEvent.Set();
        if (own) return running.load();  // a thread cannot wait for itself
        if (thread_) {
            bool ended = timeoutMs == plat::kInfinite ? plat::ThreadJoin(thread_)
                                                      : plat::ThreadJoinTimed(thread_, timeoutMs);
            if (ended) {
                thread_ = nullptr;
                running = 0;
            }
        }
    }
    if (thread_ && !running.load() && !own) {
        // The routine has cleared running and is returning: collect it.
        plat::ThreadJoin(thread_);
        thread_ = nullptr;
    }
    return running.load();
}

void* CaptureTask::CaptureTaskThread(void* arg) {
    CaptureTask* t = static_cast<CaptureTask*>(arg);
    t->workerId_ = plat::CurrentThreadId();
    t->result = 0;
    for (;;) {
        if (t->startEvent.Wait(plat::kInfinite) != plat::kWaitObject0) break;
        if (t->stopRequest.load()) {
            // Stop clears restart; a signal that finds restart still set is
            // a late one of Halt (or a Wake before Run) and the thread stays.
            if (!t->restart.load()) break;
            continue;
        }
        t->busy = 1;
        int r = t->TaskInit();
        t->result = r;
        if (r == 0) {
            while (!t->stopRequest.load()) {
                if (t->waitMode.load()) {
                    t->waiting = 1;
                    int wt = t->waitTime.load();
                    t->startEvent.Wait(wt < 0 ? plat::kInfinite : static_cast<uint32_t>(wt));
                    t->waiting = 0;
                    if (t->stopRequest.load()) break;
                }
                r = t->TaskStep();
                t->result = r;
                if (r != 0) break;
                if (t->waitMode.load()) continue;
                if (t->stopRequest.load()) break;
                int st = t->sleepTime.load();
                if (st) plat::SleepMs(static_cast<uint32_t>(st));
            }
        }
        t->result = t->TaskFinish(t->result.load());
        // Reset before clearing busy: a Run that comes as soon as busy reads
        // 0 must not have its signal wiped.
        t->startEvent.Reset();
        t->busy = 0;
        if (!t->restart.load()) break;
    }
    t->workerId_ = 0;
    t->running = 0;
    return reinterpret_cast<void*>(static_cast<intptr_t>(t->result.load()));
}

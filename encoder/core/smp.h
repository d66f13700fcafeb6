#pragma once
// The task pool: small units of work (SmpTask) run on worker threads made
// once at start-up, placed by the processor topology. Critical and normal
// threads are pinned to a processor cluster; common threads are not. With
// the pool off every operation runs the tasks on the caller's thread, so
// callers need no second code path.
#include <cstdint>

#include "encoder/core/module.h"
#include "platform/sync.h"

using SmpFunction = int (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

struct SmpTask {
    SmpTask* next = nullptr;          // link while queued on a critical or normal queue
    int cls = 0;                      // <= 0 common; 1, 2 normal; >= 3 critical
    int result = 0;
    int* resultOut = nullptr;         // receives the result too
    plat::Semaphore* semaphore = nullptr;  // released once after the run
    SmpFunction function = nullptr;
    intptr_t args[8] = {};

    // Runs the function (when there is one) and, with release, releases the
    // semaphore once.
    void Run(bool release);
};

// Classes of task: the queue a task goes to.
constexpr int kSmpCommon = 0;
constexpr int kSmpNormal = 1;
constexpr int kSmpNormalFast = 2;  // normal, but only on fast processors
constexpr int kSmpCritical = 3;

// Pool on: copies the tasks into the common queue and returns. Off: runs
// them in order here, releasing their semaphores.
void SmpPutTasks(SmpTask* tasks, int n);
// Runs the tasks on the common queue and waits for all of them.
void SmpRunTasks(SmpTask* tasks, int n);
// Pool on: queues each task by class (critical and normal tasks must stay
// valid until they have run). Off: runs every task here, highest class first
// (array order within a class), releasing their semaphores.
void SmpPutTasksByClass(SmpTask* tasks, int n);
void SmpRunTasksByClass(SmpTask* tasks, int n);
int SmpSetTaskSemaphore(SmpTask* tasks, int n, plat::Semaphore* semaphore);
// As SmpRunTasksByClass, but with the pool on the caller does not only
// wait: after queueing it takes back, one at a time in the order the
// threads would take them, every task no thread has taken yet and runs it
// itself; then it waits for those the threads took. The call sets every
// task's semaphore. For tasks of class 1 and more (common tasks are copied
// when queued, so they only run on the pool). A batch the caller has lately
// run in less than waking a thread is worth (the same function, first
// argument, class and count) runs on the caller alone, in the same order.
// Parked threads are woken for its tasks only while processors are free
// (the caller counts as one busy until it has taken back its last task):
// a thread woken onto a busy processor finds the caller has taken them.
// Waiting for the threads' share, the caller watches for it a while before
// it sleeps, unless most of its recent waits on the batch outlasted it.
void SmpRunTasksSharing(SmpTask* tasks, int n);
int SmpReleaseTasks(SmpTask* tasks, int n);
int SmpWaitTasks(SmpTask* tasks, int n);
// Runs here the tasks of one class, or all of them for cls -1.
int SmpRunInline(SmpTask* tasks, int n, bool release, int cls);
// 0 while the pool is off.
unsigned SmpCriticalThreadCount();
unsigned SmpNormalThreadCount();
unsigned SmpCommonThreadCount();
bool SmpIsOn();

// Processor topology as the pool sees it; CPU control answers by default.
// Tests put in their own.
struct SmpTopology {
    unsigned (*fastCount)();
    unsigned (*slowCount)();
    int (*fastOrdinalToUsed)(int k);   // -1 when none
    int (*slowOrdinalToUsed)(int k);
    bool (*isUsedOrdinalFast)(int i);
    int (*pinToFast)(int k);           // 0 success, -1 failure
    int (*pinToSlow)(int k);
    int (*cpuNumberOfUsed)(int i);     // logical number, -1 for a bad ordinal
    int (*currentUsedOrdinal)();       // -1 when not a used processor
};
// null restores the default.
void SmpSetTopology(const SmpTopology* topology);
// Test hook: runs once, on the putting thread, after a put saw the pool on
// and before it takes the queues' lock.
void SmpSetBeforeQueueHookForTest(void (*hook)());
// Test hook: runs once, on the putting thread, after the queues' lock was
// left and before the parked threads it chose are woken.
void SmpSetBeforeWakeHookForTest(void (*hook)());
// Test hook: the clock (nanoseconds) a sharing caller times the tasks it
// runs by; null restores the steady clock.
void SmpSetClockForTest(int64_t (*clock)());
// Test hook: the processors the pool counts on at its next start, in place
// of the process's affinity (never more than its own processor count); 0
// restores the affinity.
void SmpSetProcessorsForTest(unsigned n);
// Normal threads parked with nothing to do.
unsigned SmpParkedNormalThreadsForTest();
// Parked critical and normal threads woken so far.
unsigned SmpWakeCountForTest();
// Sharing callers' waits so far that watched for the threads' share before
// they slept.
unsigned SmpWatchCountForTest();

class SmpUtils : public Module {
public:
    SmpUtils();
    ~SmpUtils() override;
    const char* ModuleName() override { return "SmpUtils"; }
    int ModuleCreate(ProfileSection* pSect, CommandLine* pLine) override;
    int ModuleInit() override;
    void ModuleStopEvent() override;
    void ModuleStopWait() override;
    void ModuleDestroy() override;
};

// The process's pool module, built on the first call; the program's
// registration list makes that call before main.
SmpUtils& SmpUtilsModule();

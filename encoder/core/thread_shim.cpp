/*
 * Runs POSIX-style threads, mutexes and condition variables on heap objects of the platform layer,
 * reached through plain handles. Create allocates a record, starts the trampoline on it, fills in
 * the caller's id and only then lets the routine run. A joinable thread leaves its result in the
 * record for Join to collect and free; a detached one frees the record itself. Mutexes and
 * conditions need their Init before use, and their calls return 1 on a null handle.
 */
#include "encoder/core/thread_shim.h"

#include <new>

#include "platform/sync.h"
#include "platform/thread.h"

// When set, detachRef points at this record's own detachState, so the caller's attribute need not
// outlive Create.
struct ThreadShimThread {
    int32_t* detachRef = nullptr;  // none when no attribute was given
    int32_t detachState = 0;
    ThreadShimRoutine routine = nullptr;
    void* argument = nullptr;
    void* result = nullptr;
    plat::Thread* handle = nullptr;
    plat::Event doneEvent{false, false};
    plat::Event startEvent{false, false};
};

namespace {

bool Detached(const ThreadShimThread* t) { return t->detachRef && *t->detachRef != 0; }

void* ThreadShimTrampoline(void* p) {
    auto* t = static_cast<ThreadShimThread*>(p);
    // The creator fills in the handle before the record can be freed here.
    t->startEvent.Wait();
    void* r = t->routine(t->argument);
    if (Detached(t)) {
        delete t;
        return nullptr;
    }
    t->result = r;
    // The result is stored first, because a joiner reads it as soon as this wakes it.
    t->doneEvent.Set();
    return r;
}

}  // namespace

int ThreadShimAttrInit(ThreadShimAttr* attr) {
    if (!attr) return -1;
    attr->detachState = 0;
    return 0;
}

int ThreadShimAttrSetDetach(ThreadShimAttr* attr, int state) {
    if (!attr || (state != 0 && state != 1)) return -1;
    attr->detachState = state;
    return 0;
}

int ThreadShimAttrDestroy(ThreadShimAttr*) { return 0; }

int ThreadShimCreate(ThreadShimId* thread, const ThreadShimAttr* attr, ThreadShimRoutine routine, void* argument) {
    if (!thread || !routine) return 1;
    auto* t = new (std::nothrow) ThreadShimThread;
    if (!t) return 1;
    if (attr) {
        t->detachState = attr->detachState;
        t->detachRef = &t->detachState;
    }
    t->routine = routine;
    t->argument = argument;
    const bool detached = Detached(t);
    t->handle = plat::ThreadStart(ThreadShimTrampoline, t, detached);
    if (!t->handle) {
        // A thread that never ran is reported as a failure, not as success.
        delete t;
        return 1;
    }
    thread->record = t;
    thread->detachState = detached ? 1 : 0;
    // This comes last: once released, a detached thread may free the record, and the caller's id
    // must be complete by then.
    t->startEvent.Set();
    return 0;
}

// The id comes by value, so the caller's copy still points at the freed record afterwards; join a
// thread only once.
int ThreadShimJoin(ThreadShimId thread, void** result) {
    if (thread.detachState || !thread.record) return -1;
    ThreadShimThread* t = thread.record;
    t->doneEvent.Wait();
    if (result) *result = t->result;
    // The event is set from inside the trampoline, so the thread may still be running; its end is
    // awaited before the record goes.
    plat::ThreadJoin(t->handle);
    delete t;
    return 0;
}

uint64_t ThreadShimSelf() { return plat::CurrentThreadHandle(); }

// Overwrites the handle without freeing what it held, so use it on a fresh or destroyed one. A
// failed allocation leaves null, which the other calls refuse.
int ThreadShimMutexInit(ThreadShimMutex* mutex) {
    if (!mutex) return 1;
    *mutex = new (std::nothrow) plat::Mutex;
    return *mutex ? 0 : 1;
}

int ThreadShimMutexLock(ThreadShimMutex* mutex) {
    if (!mutex || !*mutex) return 1;
    (*mutex)->Lock();
    return 0;
}

// A result of 1 means a busy mutex as well as an absent one.
int ThreadShimMutexTryLock(ThreadShimMutex* mutex) {
    if (!mutex || !*mutex) return 1;
    return (*mutex)->TryLock() ? 0 : 1;
}

int ThreadShimMutexUnlock(ThreadShimMutex* mutex) {
    if (!mutex || !*mutex) return 1;
    return (*mutex)->Unlock() ? 0 : 1;
}

int ThreadShimMutexDestroy(ThreadShimMutex* mutex) {
    if (!mutex || !*mutex) return 1;
    delete *mutex;
    *mutex = nullptr;
    return 0;
}

int ThreadShimCondInit(ThreadShimCond* cond) {
    if (!cond) return 1;
    *cond = new (std::nothrow) plat::MutexCondition;
    return *cond ? 0 : 1;
}

int ThreadShimCondSignal(ThreadShimCond* cond) {
    if (!cond || !*cond) return 1;
    (*cond)->Signal();
    return 0;
}

int ThreadShimCondBroadcast(ThreadShimCond* cond) {
    if (!cond || !*cond) return 1;
    (*cond)->Broadcast();
    return 0;
}

int ThreadShimCondWait(ThreadShimCond* cond, ThreadShimMutex* mutex) {
    if (!cond || !*cond || !mutex || !*mutex || !(*mutex)->OwnedByCaller()) return 1;
    (*cond)->Wait(**mutex);
    return 0;
}

int ThreadShimCondTimedWait(ThreadShimCond* cond, ThreadShimMutex* mutex, const ThreadShimTimespec* deadline) {
    if (!cond || !*cond || !mutex || !*mutex || !deadline || !(*mutex)->OwnedByCaller()) return 1;
    // A point in wall-clock time, not a duration, cut to whole microseconds: 2 s and 1999 ns give
    // 2000001.
    const int64_t deadlineUs = deadline->seconds * 1000000 + deadline->nanoseconds / 1000;
    return (*cond)->WaitUntilWallMicros(**mutex, deadlineUs) ? 0 : kThreadShimTimedOut;
}

int ThreadShimCondDestroy(ThreadShimCond* cond) {
    if (!cond || !*cond) return 1;
    delete *cond;
    *cond = nullptr;
    return 0;
}

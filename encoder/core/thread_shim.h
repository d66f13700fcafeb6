#pragma once
// POSIX-style threads, mutexes and condition variables for code written
// against those calls, over the platform's threads and locks.
#include <cstdint>

namespace plat {
class Mutex;
class MutexCondition;
}  // namespace plat

// Returned by a timed wait whose deadline passed.
constexpr int kThreadShimTimedOut = 138;

struct ThreadShimAttr {
    int32_t detachState;  // 0 joinable, 1 detached
};

using ThreadShimRoutine = void* (*)(void*);

// The layer's thread record (freed by the thread itself when detached, by the
// joiner otherwise).
struct ThreadShimThread;

// What the creator keeps. The detach state is held here as well as in the
// record: a detached thread may already have freed its record, so a join
// must be able to refuse it without reading the record.
struct ThreadShimId {
    ThreadShimThread* record = nullptr;
    int32_t detachState = 0;
};

using ThreadShimMutex = plat::Mutex*;
using ThreadShimCond = plat::MutexCondition*;

struct ThreadShimTimespec {
    int64_t seconds;      // since 1970-01-01 UTC
    int64_t nanoseconds;
};

int ThreadShimAttrInit(ThreadShimAttr* attr);
// 0 or 1; any other state returns -1 and leaves the attribute as it was.
int ThreadShimAttrSetDetach(ThreadShimAttr* attr, int state);
int ThreadShimAttrDestroy(ThreadShimAttr* attr);
// 0 when the thread runs; nonzero (and the output untouched) otherwise.
int ThreadShimCreate(ThreadShimId* thread, const ThreadShimAttr* attr, ThreadShimRoutine routine, void* argument);
// -1 for a detached (or absent) thread; else waits, hands out the result and
// frees the record.
int ThreadShimJoin(ThreadShimId thread, void** result);
// The calling thread's handle.
uint64_t ThreadShimSelf();

int ThreadShimMutexInit(ThreadShimMutex* mutex);
int ThreadShimMutexLock(ThreadShimMutex* mutex);
int ThreadShimMutexTryLock(ThreadShimMutex* mutex);
// 1 when the caller does not own the mutex.
int ThreadShimMutexUnlock(ThreadShimMutex* mutex);
int ThreadShimMutexDestroy(ThreadShimMutex* mutex);

int ThreadShimCondInit(ThreadShimCond* cond);
int ThreadShimCondSignal(ThreadShimCond* cond);
int ThreadShimCondBroadcast(ThreadShimCond* cond);
int ThreadShimCondWait(ThreadShimCond* cond, ThreadShimMutex* mutex);
// kThreadShimTimedOut when the absolute time passed (the mutex is held again).
int ThreadShimCondTimedWait(ThreadShimCond* cond, ThreadShimMutex* mutex, const ThreadShimTimespec* deadline);
int ThreadShimCondDestroy(ThreadShimCond* cond);

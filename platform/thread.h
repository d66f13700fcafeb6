#pragma once
// Threads as the encoder's components use them: a start routine with one
// argument, best-effort priorities and processor affinity.
#include <cstddef>
#include <cstdint>

namespace plat {

using ThreadRoutine = void* (*)(void*);

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

struct Thread;  // opaque

// Starts a thread; null when the system refuses. A detached thread frees its
// own record when the routine returns, so for a detached start the result is
// only a success mark and must not be used afterwards.
Thread* ThreadStart(ThreadRoutine routine, void* argument, bool detached = false);
// The same with a stack of the given size in bytes (0 = the default).
Thread* ThreadStartWithStack(ThreadRoutine routine, void* argument, size_t stackBytes);
// The error number of this thread's last start (0 when it succeeded) and
// the system's text for an error number.
int ThreadStartError();
const char* ErrorNumberText(int error);
// Waits for a joinable thread, hands out its result and frees the record.
// false for a null or detached thread.
bool ThreadJoin(Thread* thread, void** result = nullptr);
// Timed join: false when the thread did not end within the time.
bool ThreadJoinTimed(Thread* thread, uint32_t timeoutMs, void** result = nullptr);
uint32_t ThreadId(const Thread* thread);

// Best effort, through the thread's nice value only: real-time classes are
// never used, since a millisecond loop at real-time priority can starve the
// machine (and the superuser would be granted it). Without the privilege to
// raise priority the call changes nothing and reports false; callers log and
// carry on.
bool SetThreadPriority(Thread* thread, ThreadPriority priority);
bool SetCurrentThreadPriority(ThreadPriority priority);
// Affinity over the first 64 processors; 0 = every processor the process
// may use. A thread never leaves the processors the process was allowed at
// start (an operator's taskset or service affinity holds): a request partly
// outside them is cut to the part inside; one wholly outside fails and leaves
// the thread's affinity as it was.
bool SetCurrentThreadAffinity(uint64_t mask);
// The processors the process was allowed at start (first 64; 0 when the
// system did not say), whatever its threads have narrowed themselves to since.
uint64_t GetProcessAffinity();
// The mask a thread asking for `requested` gets within `allowed` (the
// process's processors, 0 = not known: no limit); 0 when none is left.
uint64_t AffinityWithin(uint64_t requested, uint64_t allowed);
bool SetCurrentThreadName(const char* name);

uint32_t CurrentThreadId();
// The calling thread's system handle (comparable between threads).
uint64_t CurrentThreadHandle();
uint32_t CurrentProcessId();
int CurrentProcessor();
int ProcessorCount();
// Processor time the calling thread has used, in seconds: what a benchmark
// reads to tell a thread's own work from the time it waited or was preempted.
double CurrentThreadCpuSeconds();

}  // namespace plat

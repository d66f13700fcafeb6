#pragma once
// The process task pool switched on for one test or benchmark, on a topology
// of its own (the threads run unpinned), and off again after it. Without a
// thread count the pool starts its default number of threads.
#include "encoder/core/command_line.h"
#include "encoder/core/smp.h"

namespace qvtest {

class ScopedTaskPool {
public:
    explicit ScopedTaskPool(unsigned threads = 0) {
        Threads() = threads;
        static const SmpTopology topology{&Fast, &None, &NoOrdinal, &NoOrdinal, &AllFast,
                                          &PinOk, &PinOk, &SameNumber, &First};
        SmpSetTopology(&topology);
        const char* argv[] = {"encoder"};
        CommandLine line;
        line.Set(1, const_cast<char**>(argv));
        SmpUtilsModule().ModuleCreate(nullptr, &line);
        SmpUtilsModule().ModuleInit();
    }
    ~ScopedTaskPool() {
        SmpUtilsModule().ModuleStopEvent();
        SmpUtilsModule().ModuleStopWait();
        SmpUtilsModule().ModuleDestroy();
        SmpSetTopology(nullptr);
    }
    ScopedTaskPool(const ScopedTaskPool&) = delete;
    ScopedTaskPool& operator=(const ScopedTaskPool&) = delete;

private:
    static unsigned& Threads() {
        static unsigned count = 0;
        return count;
    }
    static unsigned Fast() { return Threads(); }
    static unsigned None() { return 0; }
    static int NoOrdinal(int) { return -1; }
    static bool AllFast(int) { return true; }
    static int PinOk(int) { return 0; }
    static int SameNumber(int i) { return i; }
    static int First() { return 0; }
};

}  // namespace qvtest

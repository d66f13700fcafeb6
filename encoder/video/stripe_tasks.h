#pragma once
// Whole-picture work cut into row stripes: one normal-class task per stripe
// on the task pool, the caller blocked until all have run (with the pool
// off they run here, in order).
#include "encoder/core/smp.h"

inline void RunStripeTasks(SmpTask* tasks, int n) {
    for (int i = 0; i < n; ++i) tasks[i].cls = kSmpNormal;
    SmpRunTasksByClass(tasks, n);
}

inline SmpTask StripeTask(SmpFunction function, intptr_t a0 = 0, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
                          intptr_t a4 = 0, intptr_t a5 = 0, intptr_t a6 = 0, intptr_t a7 = 0) {
    SmpTask t;
    t.cls = kSmpNormal;
    t.function = function;
    t.args[0] = a0;
    t.args[1] = a1;
    t.args[2] = a2;
    t.args[3] = a3;
    t.args[4] = a4;
    t.args[5] = a5;
    t.args[6] = a6;
    t.args[7] = a7;
    return t;
}

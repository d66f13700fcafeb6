#pragma once
// The split of a coding stage into parallel jobs. Jobs of one call write
// disjoint data; the call returns when all of them are done. Until the
// task pool is wired in, the jobs run on the caller in class order (3, then
// 2, then 1), as the pool does when it is switched off.
#include <cstdint>

namespace qvel3 {

struct CodecJob {
    int taskClass;          // 3 and more critical, 1-2 normal, 0 or less common
    int (*run)(void* arg);  // null: nothing to run, still counts as done
    void* arg;
    int result;
};

void RunCodecJobs(CodecJob* jobs, int count);

}  // namespace qvel3

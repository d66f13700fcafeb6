#pragma once
// The split of a coding stage into parallel jobs on the task pool. Jobs of
// one call write disjoint data; the call returns when all of them are done.
// With the pool off they run on the caller, highest class first. With it on
// the caller runs every one no pool thread has taken yet, so it never
// sleeps on a job that is still queued.
#include <cstdint>

namespace qvel3 {

struct CodecJob {
    int taskClass;          // 3 and more critical, 1-2 normal, 0 or less common
    int (*run)(void* arg);  // null: nothing to run, still counts as done
    void* arg;
    int result;
};

constexpr int kMaxCodecJobs = 16;

// At most kMaxCodecJobs jobs.
void RunCodecJobs(CodecJob* jobs, int count);

// A stage's rows cut into bands of equal height (the last may be shorter),
// one per worker, at most kMaxBandJobs: a given worker count always gives
// the same bands, so the stream does not depend on the pool.
constexpr int kMaxBandJobs = 8;
struct BandRange {
    int firstRow, endRow;
};
// The bands' count (1 for fewer than two workers; 0 for no rows).
int SplitIntoBands(int rows, int workerCount, BandRange out[kMaxBandJobs]);

}  // namespace qvel3

#include "encoder/codec/gen3/codec_jobs.h"

#include <algorithm>
#include <atomic>

#include "encoder/core/smp.h"
#include "platform/sync.h"

namespace qvel3 {

namespace {

// The caller and a pool thread may both reach for a job: whoever takes the
// claim first runs it. Each claim has a cache line of its own, so the race
// for one job does not slow the threads running its neighbours.
struct alignas(64) JobClaim {
    std::atomic<int> taken{0};
};

bool Claim(JobClaim& c) { return c.taken.exchange(1, std::memory_order_acq_rel) == 0; }

void RunClaimed(CodecJob& j) { j.result = j.run ? j.run(j.arg) : 0; }

// No resultOut on the task: a pool thread that finds its job already taken
// must not overwrite the result the caller wrote.
int RunJob(intptr_t job, intptr_t claim, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (Claim(*reinterpret_cast<JobClaim*>(claim))) RunClaimed(*reinterpret_cast<CodecJob*>(job));
    return 0;
}

// Highest class first, array order within a class: the order in which the
// pool's queues hand the jobs out, and the order of the sequential run.
void ClassOrder(const CodecJob* jobs, int count, int order[kMaxCodecJobs]) {
    for (int i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order, order + count, [&](int a, int b) { return jobs[a].taskClass > jobs[b].taskClass; });
}

}  // namespace

void RunCodecJobs(CodecJob* jobs, int count) {
    if (count > kMaxCodecJobs) count = kMaxCodecJobs;
    if (count <= 0) return;
    int order[kMaxCodecJobs];
    ClassOrder(jobs, count, order);
    if (!SmpIsOn() || count == 1) {
        for (int k = 0; k < count; ++k) RunClaimed(jobs[order[k]]);
        return;
    }
    // The calling slice thread does not sleep while its jobs wait in a
    // queue. It keeps the first job (the highest class: the one the stage
    // lists as its heaviest) to itself, queues the others, and then runs
    // every one no pool thread has taken yet: a pool busy with other slices'
    // jobs costs this slice no more than running them here, and pool
    // threads on the processors of slices already done take a share.
    JobClaim claims[kMaxCodecJobs];
    SmpTask tasks[kMaxCodecJobs];
    plat::Semaphore done(0, count);
    int queued = 0;
    for (int k = 1; k < count; ++k, ++queued) {
        const int i = order[k];
        tasks[queued].cls = jobs[i].taskClass;
        tasks[queued].function = RunJob;
        tasks[queued].args[0] = reinterpret_cast<intptr_t>(&jobs[i]);
        tasks[queued].args[1] = reinterpret_cast<intptr_t>(&claims[k]);
        tasks[queued].semaphore = &done;
    }
    // With the pool switched off meanwhile this runs them all here.
    SmpPutTasksByClass(tasks, queued);
    RunClaimed(jobs[order[0]]);
    for (int k = 1; k < count; ++k)
        if (Claim(claims[k])) RunClaimed(jobs[order[k]]);
    // What no pool thread has taken yet is taken back, so the slice does
    // not wait for a pool busy elsewhere only to find its jobs done; every
    // task a thread took is released once, run or found claimed.
    const int pending = queued - SmpWithdrawTasks(tasks, queued);
    for (int i = 0; i < pending; ++i) done.Wait();
}

int SplitIntoBands(int rows, int workerCount, BandRange out[kMaxBandJobs]) {
    const int workers = std::clamp(workerCount, 1, kMaxBandJobs);
    const int height = std::max(1, (rows + workers - 1) / workers);
    int count = 0;
    for (int first = 0; first < rows && count < kMaxBandJobs; first += height, ++count)
        out[count] = {first, std::min(rows, first + height)};
    return count;
}

}  // namespace qvel3

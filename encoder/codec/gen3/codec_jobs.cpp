#include "encoder/codec/gen3/codec_jobs.h"

#include <algorithm>

#include "encoder/core/smp.h"

namespace qvel3 {

namespace {

int RunJob(intptr_t job, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    CodecJob* j = reinterpret_cast<CodecJob*>(job);
    return j->run ? j->run(j->arg) : 0;
}

}  // namespace

void RunCodecJobs(CodecJob* jobs, int count) {
    if (count > kMaxCodecJobs) count = kMaxCodecJobs;
    SmpTask tasks[kMaxCodecJobs];
    for (int i = 0; i < count; ++i) {
        tasks[i].cls = jobs[i].taskClass;
        tasks[i].function = RunJob;
        tasks[i].args[0] = reinterpret_cast<intptr_t>(&jobs[i]);
        tasks[i].resultOut = &jobs[i].result;
    }
    // The slice thread runs what the pool has not taken: a pool busy with
    // other slices' jobs costs this slice no more than running them here,
    // and pool threads on the processors of slices already done take a
    // share of this one's.
    SmpRunTasksSharing(tasks, count);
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

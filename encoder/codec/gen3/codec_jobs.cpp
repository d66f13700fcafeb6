#include "encoder/codec/gen3/codec_jobs.h"

#include <initializer_list>

namespace qvel3 {

void RunCodecJobs(CodecJob* jobs, int count) {
    for (int cls : {3, 2, 1}) {
        for (int i = 0; i < count; ++i) {
            CodecJob& j = jobs[i];
            const int c = j.taskClass >= 3 ? 3 : (j.taskClass >= 1 ? (j.taskClass == 2 ? 2 : 1) : 1);
            if (c != cls) continue;
            j.result = j.run ? j.run(j.arg) : 0;
        }
    }
}

}  // namespace qvel3

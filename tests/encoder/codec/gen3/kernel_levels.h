#pragma once
// The instruction-set levels the codec kernel tests run the table at, and a
// guard that installs one and puts the process table back afterwards.
#include <string>
#include <vector>

#include "encoder/codec/gen3/kernels.h"

namespace codec_test {

struct KernelLevel {
    std::string name;
    KernelCpu cpu;
};

// Portable, then each vector level this processor has, in rising order.
inline std::vector<KernelLevel> KernelLevels() {
    const KernelCpu host = KernelCpuOfProcessor();
    std::vector<KernelLevel> out;
    for (int l = 0; l < kKernelLevelCount; ++l) {
        const auto level = static_cast<::KernelLevel>(l);
        if (KernelLevelAvailable(host, level)) out.push_back({KernelLevelName(level), KernelCpuUpTo(level)});
    }
    return out;
}

class ScopedKernelLevel {
public:
    explicit ScopedKernelLevel(const KernelLevel& level) { qvel3::CodecKernelsInitFor(level.cpu); }
    ~ScopedKernelLevel() { qvel3::CodecKernelsInit(); }
};

}  // namespace codec_test

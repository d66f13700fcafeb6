#pragma once
// The instruction-set levels the codec kernel tests run the table at, and a
// guard that installs one and puts the process table back afterwards.
#include <string>
#include <vector>

#include "encoder/codec/gen3/kernels.h"
#include "encoder/core/cpu_features.h"

namespace codec_test {

struct KernelLevel {
    std::string name;
    qvel3::CodecCpuLevels levels;
    bool portable;
};

// Portable, then each vector level this processor has, in rising order.
inline std::vector<KernelLevel> KernelLevels() {
    qvel3::CodecCpuLevels cpu = qvel3::CodecCpuLevelsOfProcessor();
    std::vector<KernelLevel> out = {{"portable", {}, true}};
    if (cpu.sse2) out.push_back({"sse2", {true, false, false, false}, false});
    if (cpu.sse2 && cpu.ssse3) out.push_back({"ssse3", {true, true, false, false}, false});
    if (cpu.sse2 && cpu.ssse3 && cpu.sse41) out.push_back({"sse41", {true, true, true, false}, false});
    if (cpu.sse2 && cpu.ssse3 && cpu.sse41 && cpu.avx2) out.push_back({"avx2", {true, true, true, true}, false});
    return out;
}

class ScopedKernelLevel {
public:
    explicit ScopedKernelLevel(const KernelLevel& level) {
        qvel3::ResetKernelsToPortable();
        if (!level.portable) qvel3::InstallSimdKernels(level.levels);
        qvel3::FillHalfPelArrays();
    }
    ~ScopedKernelLevel() {
        qvel3::ResetKernelsToPortable();
        qvel3::InstallSimdKernels();
        qvel3::FillHalfPelArrays();
    }
};

}  // namespace codec_test

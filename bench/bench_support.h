#pragma once
// What several benchmarks share: the task pool for one benchmark's length
// and the test cube of the colour benchmarks.
#include <cstdlib>

#include "encoder/kernels/kernel_install.h"
#include "encoder/video/lut.h"
#include "tests/support/scoped_task_pool.h"

namespace qvbench {

// The pool with n normal threads for the length of one benchmark; the
// kernel tables are filled once, before the first.
class Pool : public qvtest::ScopedTaskPool {
public:
    explicit Pool(unsigned n) : ScopedTaskPool((InitKernels(), n)) {}

private:
    static void InitKernels() {
        static bool done = (PixelKernelsInit(), true);
        (void)done;
    }
};

// An n-point cube that swaps red and green: every sample moves, so no
// shortcut for an identity cube can hide the interpolation's cost.
inline void FillChannelSwapCube(Lut3D& cube, int n) {
    cube.Clear();
    cube.size = n;
    cube.data = static_cast<float*>(std::malloc(sizeof(float) * 3 * n * n * n));
    for (int b = 0, i = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r, ++i) {
                cube.data[3 * i] = static_cast<float>(g) / (n - 1);
                cube.data[3 * i + 1] = static_cast<float>(r) / (n - 1);
                cube.data[3 * i + 2] = static_cast<float>(b) / (n - 1);
            }
}

}  // namespace qvbench

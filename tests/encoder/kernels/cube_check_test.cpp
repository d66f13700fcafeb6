// Checker contract of the 3D cube lines: the vector lines must give the
// portable codes exactly, for any samples (above the nominal depth too), cube sizes from the smallest up, cube entries far outside 0..1 or
// NaN, and lines mapped in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "encoder/kernels/cube_lines.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

std::vector<float> RandomCube(kcheck::Context& ctx, int size) {
    std::vector<float> cube(size_t(size) * size * size * 3);
    std::uniform_real_distribution<float> value(-0.2f, 1.2f);
    for (float& v : cube) v = value(ctx.Rng());
    // A few entries that the stores must pin to the ends of the code range.
    for (size_t i = 5; i < cube.size(); i += 97) cube[i] = (i & 1) ? 1e30f : -1e30f;
    cube[cube.size() / 2] = std::numeric_limits<float>::quiet_NaN();
    return cube;
}

// Bytes: 8 bits or less each side; words: 9..16 bits each side. Samples
// fill their storage whatever the depth.
template <int Bytes>
void CheckCubeLines(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    static const int kWordDepths[][2] = {{12, 12}, {16, 16}, {10, 16}, {16, 9}};
    static const int kByteDepths[][2] = {{8, 8}, {6, 8}, {8, 5}, {1, 1}};
    const auto& depths = Bytes == 2 ? kWordDepths : kByteDepths;
    const uint32_t max = Bytes == 2 ? 65535 : 255;
    for (int size : {2, 3, 17, 33}) {
        const std::vector<float> cube = RandomCube(ctx, size);
        for (const auto& depth : depths) {
            const int inBits = depth[0], outBits = depth[1];
            kcheck::PlanesShape shape;
            shape.in.assign(3, kcheck::PlaneSpec{Bytes, max});
            shape.out.assign(3, kcheck::PlaneSpec{Bytes, max});
            shape.unalignedStarts = true;
            kcheck::CheckPlanes<CubeLinesFn>(
                ctx, installed, portable, shape,
                [&](CubeLinesFn f, void** out, const void** in, int count, const void*) {
                    f(cube.data(), size, in, inBits, count, out, outBits);
                });

            // In place: the installed lines over their own input give the
            // portable lines' separate output.
            for (int width : {7, 8, 64, 65, 1921}) {
                ctx.SetCase("in place, cube " + std::to_string(size) + ", width " + std::to_string(width));
                std::vector<kcheck::GuardedBuffer> lines, expected;
                const void* inPtrs[3];
                void* linePtrs[3];
                void* expectedPtrs[3];
                for (int p = 0; p < 3; ++p) {
                    lines.emplace_back(size_t(width) * Bytes);
                    expected.emplace_back(size_t(width) * Bytes);
                }
                for (int p = 0; p < 3; ++p) {
                    lines[p].FillSentinel();
                    expected[p].FillSentinel();
                    ctx.Fill(lines[p].data(), width, Bytes, max, kcheck::Pattern::Random);
                    inPtrs[p] = linePtrs[p] = lines[p].data();
                    expectedPtrs[p] = expected[p].data();
                }
                reinterpret_cast<CubeLinesFn>(portable)(cube.data(), size, inPtrs, inBits, width, expectedPtrs,
                                                        outBits);
                reinterpret_cast<CubeLinesFn>(installed)(cube.data(), size, inPtrs, inBits, width, linePtrs,
                                                         outBits);
                for (int p = 0; p < 3; ++p)
                    if (!ctx.Compare("in-place plane", expected[p], lines[p], Bytes)) return;
            }
        }
    }
}

KCHECK_CONTRACTS({
    {"CubeLines16", line::CubeLines16, CheckCubeLines<2>},
    {"CubeLines8", line::CubeLines8, CheckCubeLines<1>},
});

// The gathering lines sit in no slot (the benchmark measures them against
// the installed lines); they keep the same contract.
TEST(CubeGatherLines, GiveThePortableCodes) {
    if (!KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Avx2)) GTEST_SKIP() << "no AVX2";
    kcheck::Context ctx(20261217, "gathering lines");
    ctx.SetSlot("CubeLines16Gather_avx2");
    CheckCubeLines<2>(ctx, reinterpret_cast<AnyKernel>(CubeLines16Gather_avx2), reinterpret_cast<AnyKernel>(CubeLines16_c));
    ctx.SetSlot("CubeLines8Gather_avx2");
    CheckCubeLines<1>(ctx, reinterpret_cast<AnyKernel>(CubeLines8Gather_avx2), reinterpret_cast<AnyKernel>(CubeLines8_c));
    EXPECT_EQ(ctx.Failures(), 0);
}

}  // namespace

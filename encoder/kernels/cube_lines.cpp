/*
 * Maps lines of three planes through a colour cube with two instances of the shared block
 * template, and installs either these portable forms or the AVX2 ones in the two line-table slots.
 */
#include "encoder/kernels/cube_lines.h"

#include "encoder/kernels/kernel_families.h"

void CubeLines16_c(const float* cube, int size, const void* const in[3], int inBits, int count, void* const out[3],
                   int outBits) {
    cube::IntLines<uint16_t, uint16_t>(cube, size, in, inBits, count, out, outBits);
}

void CubeLines8_c(const float* cube, int size, const void* const in[3], int inBits, int count, void* const out[3],
                  int outBits) {
    cube::IntLines<uint8_t, uint8_t>(cube, size, in, inBits, count, out, outBits);
}

void InstallCubeKernels(KernelInstaller& k) {
    if (k.Level() == KernelLevel::Portable) {
        k.Set(line::CubeLines16, CubeLines16_c);
        k.Set(line::CubeLines8, CubeLines8_c);
    }
    // At a level other than these two, both slots keep what they held.
    if (k.Level() == KernelLevel::Avx2) {
        k.Set(line::CubeLines16, CubeLines16_avx2);
        k.Set(line::CubeLines8, CubeLines8_avx2);
    }
}

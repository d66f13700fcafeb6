/*
 * Interleaves three planar lines into 3-byte pixels one sample at a time, and installs these loops
 * as the portable kernels, with the AVX2 level replacing only the 8-bit one.
 */
#include "encoder/kernels/bgr24_lines.h"

#include "encoder/kernels/kernel_families.h"

void PackBgr24Line8_c(uint8_t* destination, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                      int count) {
    for (int i = 0; i < count; ++i) {
        destination[3 * i + 0] = plane1[i];
        destination[3 * i + 1] = plane0[i];
        destination[3 * i + 2] = plane2[i];
    }
}

void PackBgr24Line16_c(uint8_t* destination, const uint16_t* plane0, const uint16_t* plane1, const uint16_t* plane2,
                       int count) {
    // A word above 4095 keeps its low byte after the shift, as a 12-bit
    // source never holds one.
    for (int i = 0; i < count; ++i) {
        // The shift truncates without rounding, so 0x0ABF gives 0xAB and 4095 gives 255, and no
        // saturation is needed for 12-bit input.
        destination[3 * i + 0] = static_cast<uint8_t>(plane1[i] >> 4);
        destination[3 * i + 1] = static_cast<uint8_t>(plane0[i] >> 4);
        destination[3 * i + 2] = static_cast<uint8_t>(plane2[i] >> 4);
    }
}

void InstallBgr24Kernels(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.Set(line::PackBgr24Line8, PackBgr24Line8_c);
        k.Set(line::PackBgr24Line16, PackBgr24Line16_c);
        break;
    case KernelLevel::Avx2: k.Set(line::PackBgr24Line8, PackBgr24Line8_avx2); break;
    default: break;
    }
}

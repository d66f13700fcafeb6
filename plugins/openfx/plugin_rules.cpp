/*
 * Pure rules for frame rates, pack formats and frame sizes, each answered from its arguments
 * alone.
 */
#include "plugins/openfx/plugin_rules.h"

#include <cmath>

#include "plugins/openfx/pack_format.h"

double NormaliseRate(double rate) {
    // The negated test also catches NaN, which must not reach the cast to int.
    if (!(rate >= 0) || rate > 1000) rate = 0;
    const int n = static_cast<int>(rate);
    // For example 23.98 truncates to 23 and gives 24 / 1.001, about 23.976.
    if (n == 23 || n == 29 || n == 47 || n == 59) return (n + 1) / 1.001;
    if (n == 0) return 24;
    return rate;
}

uint32_t ChoosePackFormat(PackBackend backend, uint32_t bits) {
    switch (backend) {
    case PackBackend::kOpenCL: return bits < 9 ? packfmt::RGBA : packfmt::L48R;
    case PackBackend::kCuda: return bits < 9 ? packfmt::RGBA : bits <= 10 ? packfmt::AB30 : packfmt::L48R;
    case PackBackend::kMetal: return 0;
    case PackBackend::kCpu: default: return bits < 9 ? packfmt::RGBA : packfmt::A46L;
    }
}

bool FrameSizeFits(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= 9999 && height < 10000;
}

#pragma once
// The plane walk of the difference metrics, shared by the portable and the
// vector forms so that every form adds the same line sums in the same order
// (the mean of the vector forms is then the portable double bit for bit).
// Internal linkage: each instruction-set file keeps its own copy.
#include <cstdint>

namespace {

template <class Sample, class LineFn>
double PlaneMse(const void* a, int width, int rows, int pitchA, const void* b, int pitchB,
                LineFn line) {
    // An empty plane has no error; dividing by its zero size would hand NaN
    // to the quality meter.
    const int64_t samples = static_cast<int64_t>(width) * rows;
    if (samples <= 0) return 0.0;
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    double total = 0.0;
    for (int r = 0; r < rows; ++r) {
        total += static_cast<double>(line(reinterpret_cast<const Sample*>(pa),
                                          reinterpret_cast<const Sample*>(pb), width));
        pa += pitchA;
        pb += pitchB;
    }
    return total / static_cast<double>(samples);
}

template <class Sample, class LineFn>
uint16_t PlaneMaxDiff(const void* a, int width, int rows, int pitchA, const void* b, int pitchB,
                      LineFn line) {
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    uint16_t best = 0;
    for (int r = 0; r < rows; ++r) {
        const uint16_t d = line(reinterpret_cast<const Sample*>(pa),
                                reinterpret_cast<const Sample*>(pb), width);
        if (d > best) best = d;
        pa += pitchA;
        pb += pitchB;
    }
    return best;
}

}  // namespace

// The four metric kernels of one form from its line functions:
// PlaneMse8_<suffix> ... PlaneMaxDiff16_<suffix>. The word forms halve the
// byte pitches, rounding down.
#define QV_DEFINE_PLANE_METRICS(suffix, ssd8, ssd16, max8, max16)                                        \
    double PlaneMse8_##suffix(const void* a, int width, int rows, int pitchA, const void* b, int pitchB) {  \
        return PlaneMse<uint8_t>(a, width, rows, pitchA, b, pitchB, ssd8);                                 \
    }                                                                                                      \
    double PlaneMse16_##suffix(const void* a, int width, int rows, int pitchA, const void* b, int pitchB) { \
        return PlaneMse<uint16_t>(a, width, rows, pitchA / 2 * 2, b, pitchB / 2 * 2, ssd16);               \
    }                                                                                                      \
    uint16_t PlaneMaxDiff8_##suffix(const void* a, int width, int rows, int pitchA, const void* b,         \
                                    int pitchB) {                                                          \
        return PlaneMaxDiff<uint8_t>(a, width, rows, pitchA, b, pitchB, max8);                             \
    }                                                                                                      \
    uint16_t PlaneMaxDiff16_##suffix(const void* a, int width, int rows, int pitchA, const void* b,        \
                                     int pitchB) {                                                         \
        return PlaneMaxDiff<uint16_t>(a, width, rows, pitchA / 2 * 2, b, pitchB / 2 * 2, max16);           \
    }

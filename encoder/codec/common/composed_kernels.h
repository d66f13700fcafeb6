#pragma once
// The multi-candidate 16x16 slots as the portable and SSE2 levels give
// them: each from its level's own single-candidate sums, so the two levels
// share one form and the checker holds each against the portable sums. Only
// the AVX2 level writes these out as one pass over the shared rows.
#include <cstddef>
#include <cstdint>

#include "encoder/codec/common/block_kernel_types.h"

namespace qvcodec::composed {

// byPhase: the level's 16x16 SADs by phase hx + 2 hy. A half-sample step
// flips the phase along its axis: from a whole sample the neighbours are
// halves reaching back (left, up) and forward, from a half they are the
// whole samples either side.
inline void SadHalfCross16x16(const SadKernel (&byPhase)[4], const uint8_t* ref, const uint8_t* packed, int refStep,
                              int phase, uint32_t* sums) {
    const int hx = phase & 1, hy = phase >> 1 & 1;
    const ptrdiff_t s = refStep;
    const SadKernel across = byPhase[(hx ^ 1) + 2 * hy], along = byPhase[hx + 2 * (hy ^ 1)];
    sums[0] = across(ref + (hx ? 0 : 1), packed, refStep);
    sums[1] = across(ref - (hx ? 1 : 0), packed, refStep);
    sums[2] = along(ref - (hy ? s : 0), packed, refStep);
    sums[3] = along(ref + (hy ? 0 : s), packed, refStep);
}

inline SadCrossSums SadCross16x16(const SadKernel (&byPhase)[4], const uint8_t* ref, const uint8_t* packed,
                                  int refStep, int distance) {
    const ptrdiff_t d = distance, v = d * refStep;
    const SadKernel whole = byPhase[0];
    const uint64_t sums = uint64_t{whole(ref + d, packed, refStep)} | uint64_t{whole(ref - d, packed, refStep)} << 16 |
                          uint64_t{whole(ref - v, packed, refStep)} << 32 |
                          uint64_t{whole(ref + v, packed, refStep)} << 48;
    if (distance != 1) return {sums, 0};
    const SadKernel h = byPhase[1], vert = byPhase[2];
    return {sums, uint64_t{h(ref + 1, packed, refStep)} | uint64_t{h(ref, packed, refStep)} << 16 |
                      uint64_t{vert(ref, packed, refStep)} << 32 | uint64_t{vert(ref + refStep, packed, refStep)} << 48};
}

inline uint32_t SadHVPair16x16(SadKernel hv, const uint8_t* r, const uint8_t* p, int s, int below) {
    return hv(r, p, s) | hv(r + (below ? s : 1), p, s) << 16;
}

// byPhase: the level's mean-of-two SADs by phase, as above.
inline uint64_t SadAverageCross16x16(const SadAveragePredKernel (&byPhase)[4], const uint8_t* cur, const uint8_t* held,
                                     const uint8_t* ref, int refStep, int phase) {
    const int hx = phase & 1, hy = (phase >> 1) & 1;
    const SadAveragePredKernel across = byPhase[(hx ^ 1) + 2 * hy], along = byPhase[hx + 2 * (hy ^ 1)];
    const uint64_t left = across(cur, held, ref - hx, refStep), right = across(cur, held, ref + 1 - hx, refStep);
    const uint64_t up = along(cur, held, ref - hy * refStep, refStep);
    const uint64_t down = along(cur, held, ref + (1 - hy) * refStep, refStep);
    return left | right << 16 | up << 32 | down << 48;
}

}  // namespace qvcodec::composed

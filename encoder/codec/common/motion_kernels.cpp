/*
 * Smooths samples across a block edge in place: every edge function runs the same recursive filter
 * once per row or column crossing the edge.
 */
#include "encoder/codec/common/motion_kernels.h"

namespace qvcodec {

namespace {

// Rewrites samples first .. last (relative to x, at stride across).
inline void Recursive121(uint8_t* x, int across, int first, int last) {
    int previous = x[(first - 1) * across];
    for (int k = first; k <= last; ++k) {
        const int v = (previous + 2 * x[k * across] + x[(k + 1) * across] + 1) >> 2;
        x[k * across] = static_cast<uint8_t>(v);
        previous = v;
    }
}

}  // namespace

void SmoothLumaVerticalEdge_c(uint8_t* edge, int step) {
    // Samples -5 and 4 are read but not written, so both must exist in each row.
    for (int r = 0; r < 8; ++r) Recursive121(edge + r * step, 1, -4, 3);
}

void SmoothHorizontalEdge4_c(uint8_t* edge, int step) {
    for (int c = 0; c < 4; ++c) Recursive121(edge + c, step, -3, 2);
}

void SmoothChromaVerticalEdge(uint8_t* edge, int step) {
    for (int r = 0; r < 4; ++r) Recursive121(edge + r * step, 1, -3, 2);
}

}  // namespace qvcodec

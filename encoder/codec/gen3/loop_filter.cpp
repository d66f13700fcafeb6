/*
 * Evens out block boundaries and ringing in place, sample by sample, and picks the blocks to
 * filter at the end of a row or column and in a picture with refresh limits. The schedules turn
 * the block just finished into earlier positions; from there deblock_detail::DeblockBlock derives
 * strengths from the block records and calls the DeblockBlock8x8 slot, whose portable form here
 * derings, then filters the top edge, then the left. Each step reads what the one before it wrote,
 * so the order shows in the output. Shared state is the plane's pixels, which are changed, and its
 * records, which are only read.
 */
#include "encoder/codec/gen3/loop_filter.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

namespace {

inline int Clip255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The weights add up to 128 (3 x 26 + 2 x 25), so flat input comes back unchanged and the result
// stays within 0..255; callers store it without Clip255.
inline int Smooth(int a, int b, int c, int d, int e) { return (26 * (a + b + c) + 25 * (d + e) + 64) >> 7; }

// One position across the edge: x points at q0, across steps away from the
// edge on the q side (negative steps reach the p side).
void FilterPosition(uint8_t* x, int across, int L, int luma) {
    auto Q = [&](int i) -> int { return x[i * across]; };
    auto P = [&](int i) -> int { return x[-(i + 1) * across]; };
    const int f = EdgeFlatTable[L], k = EdgeClipTable[L];
    const int p0 = P(0), p1 = P(1), q0 = Q(0), q1 = Q(1);
    // At strengths 0 to 3 the flat limit is 0, so only positions whose two nearest samples on each
    // side are equal go further.
    if (std::abs(q0 - q1) > f || std::abs(p0 - p1) > f) return;
    // The step is taken from the unfiltered samples: 100, 100 | 108, 108 gives (32 - 8 + 4) >> 3 =
    // 3, so the edge pair becomes 103 and 105.
    const int delta = ((q0 - p0) * 4 + p1 - q1 + 4) >> 3;
    // Starts at 2 because sample 1 already passed the test above. The result lies between 2 and
    // the limit, and a side that reaches the limit is flat as far as it was looked at.
    auto flatRun = [&](auto sample, int limit, int origin) {
        int i = 2;
        while (i < limit && std::abs(origin - sample(i)) <= f) ++i;
        return i;
    };
    auto moveEdge = [&](int t) {
        x[-across] = static_cast<uint8_t>(Clip255(p0 + t));
        x[0] = static_cast<uint8_t>(Clip255(q0 - t));
    };
    if (L >= 12) {
        // Strong edges look less far: 5 at strengths 12 and 13, 4 at 14 and 15. At 15, with both
        // sides flat, the step may reach (4 + 4 + 16) >> 1 = 12.
        const int n = 11 - (L >> 1);
        const int i = flatRun(Q, n, q0), j = flatRun(P, n, p0);
        const int o = (i + j + 2 * k) >> 1;
        moveEdge(Clamp(delta, -o, o));
        return;
    }
    const int i = flatRun(Q, 6, q0), j = flatRun(P, 6, p0);
    const int p2 = P(2), q2 = Q(2);
    // p0, p1 and p2 are copies taken before moveEdge writes, so the correction works from
    // unfiltered values although it runs afterwards.
    auto correctP1 = [&]() { x[-2 * across] = static_cast<uint8_t>(Clip255(p1 + Clamp((p2 + p0 - 2 * p1) >> 1, -k, k))); };
    auto correctQ1 = [&]() { x[across] = static_cast<uint8_t>(Clip255(q1 + Clamp((q2 + q0 - 2 * q1) >> 1, -k, k))); };
    if (i + j == 12) {
        const int d = std::abs(q0 - p0);
        // Both sides are flat over six samples here. A step of 2 up to 3L - 1 is smoothed away as
        // a blocking artefact; a smaller or larger one gets only the bounded move below.
        if (d >= 2 && d < 3 * L) {
            const int p3 = P(3), q3 = Q(3);
            const int np0 = Smooth(p1, p0, q0, p2, q1);
            // Each result feeds the next one outwards, np0 into np1 and both into the third luma
            // sample, so the order of these lines matters. Chroma changes two samples a side, luma
            // three.
            const int np1 = Smooth(np0, p2, p1, q0, p3);
            const int nq0 = Smooth(p0, q1, q0, q2, p1);
            const int nq1 = Smooth(nq0, q2, q1, q3, p0);
            x[-across] = static_cast<uint8_t>(np0);
            x[-2 * across] = static_cast<uint8_t>(np1);
            x[0] = static_cast<uint8_t>(nq0);
            x[across] = static_cast<uint8_t>(nq1);
            if (luma) {
                x[-3 * across] = static_cast<uint8_t>(Smooth(np1, p3, p2, np0, p2));
                x[2 * across] = static_cast<uint8_t>(Smooth(nq1, q2, q3, nq0, q2));
            }
            return;
        }
        moveEdge(Clamp(delta, -(k + 6), k + 6));
        correctP1();
        correctQ1();
        return;
    }
    // With k = 1, i = 2 and j = 6 the bound is (2 + 2 + 6) >> 1 = 5, and only the flat p side has
    // its second sample corrected.
    const int o = (2 * k + i + j) >> 1;
    moveEdge(Clamp(delta, -o, o));
    if (j == 6) correctP1();
    if (i == 6) correctQ1();
}

// Sample just before (a) and after (b) the edge, from the unfiltered values.
void PreSmoothPosition(uint8_t* x, int across) {
    const int ap = x[-2 * across], a = x[-across], b = x[0], bn = x[across];
    // Adding 7 rather than 8 rounds an exact half down: 100, 100 | 108, 108 gives 100.5 and 107.5,
    // stored as 100 and 107.
    x[-across] = static_cast<uint8_t>((ap + 14 * a + b + 7) >> 4);
    x[0] = static_cast<uint8_t>((a + 14 * b + bn + 7) >> 4);
}

void PreSmoothHorizontalEdge(uint8_t* edge, int step) {
    for (int c = 0; c < 8; ++c) PreSmoothPosition(edge + c, step);
}
void PreSmoothVerticalEdge(uint8_t* edge, int step) {
    for (int r = 0; r < 8; ++r) PreSmoothPosition(edge + r * step, 1);
}

// The refresh rule of one 16-pixel column position x16 and row position
// y16 (both in pixels of the macroblock grid).
bool RefreshAllows(const FilterPlane& p, bool refreshed, int kc, int rc, bool plainFirst) {
    const int X0 = p.refreshLimits[0], X1 = p.refreshLimits[1], Y1 = p.refreshLimits[2];
    (void)plainFirst;
    // With X0 = 64, X1 = 80 and Y1 = 48, a refreshed block passes in columns 0 to 2, and in column
    // 3 only for rows 0 and 1. One not refreshed fails only in column 5 for rows 0 to 2 and in
    // column 4 below them.
    if (refreshed) {
        const int x = (kc + 1) * 16;
        if (x >= X1) return false;
        if (x < X0) return true;
        return (rc + 1) * 16 < Y1;
    }
    return kc * 16 != (rc * 16 < Y1 ? X1 : X0);
}

void RefreshPairLuma(const FilterPlane& p, int r, int k) {
    // Leaves out the first and last macroblock columns. The record of the upper block decides for
    // both blocks of the pair.
    if (k < 2 || (k >> 1) + 1 == p.cols >> 1) return;
    const bool refreshed = BlockRecycle(p.records[r * p.cols + k].flags) != 0;
    if (!RefreshAllows(p, refreshed, k >> 1, r >> 1, false)) return;
    DeblockLumaBlock(p, k, r);
    DeblockLumaBlock(p, k, r + 1);
}

void RefreshChroma(const FilterPlane& p, int r, int k) {
    // The shifts turn block positions into 16-pixel units: format 2 has two blocks per unit
    // across, and every format but 0 has two down.
    const int kc = p.chromaFormat == 2 ? k >> 1 : k;
    const int rc = p.chromaFormat == 0 ? r : r >> 1;
    const bool refreshed = BlockRecycle(p.records[r * p.cols + k].flags) != 0;
    if (RefreshAllows(p, refreshed, kc, rc, false)) DeblockChromaBlock(p, k, r);
}

}  // namespace

void EdgeFilterVertical_c(uint8_t* edge, int step, int strength, int luma) {
    for (int r = 0; r < 8; ++r) FilterPosition(edge + r * step, 1, strength, luma);
}

void EdgeFilterHorizontal_c(uint8_t* edge, int step, int strength, int luma) {
    for (int c = 0; c < 8; ++c) FilterPosition(edge + c, step, strength, luma);
}

void EdgeSmoothFilterVertical_c(uint8_t* edge, int step, int strength, int luma) {
    // Must come first, since the edge filter takes its p0 and q0 from the smoothed samples.
    PreSmoothVerticalEdge(edge, step);
    EdgeFilterVertical_c(edge, step, strength, luma);
}

void EdgeSmoothFilterHorizontal_c(uint8_t* edge, int step, int strength, int luma) {
    PreSmoothHorizontalEdge(edge, step);
    EdgeFilterHorizontal_c(edge, step, strength, luma);
}

void DeringFilter_c(const uint8_t* b, int thr, uint8_t* dst, int dstStep) {
    int mx = 0, mn = 255;
    for (int i = 0; i < 100; ++i) {
        mx = std::max<int>(mx, b[i]);
        mn = std::min<int>(mn, b[i]);
    }
    if (mx - mn < thr) return;
    const int mid = (mx + mn + 1) >> 1;
    uint8_t idx[100];
    for (int i = 0; i < 100; ++i) idx[i] = b[i] >= mid ? 1 : 0;
    const int limit = thr >> 2;
    for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 8; ++c) {
            const int o = 10 * r + c;
            const int s = idx[o - 11] + idx[o - 10] + idx[o - 9] + idx[o - 1] + idx[o] + idx[o + 1] + idx[o + 9] +
                          idx[o + 10] + idx[o + 11];
            // Only samples whose whole 3x3 neighbourhood lies on one side of mid are smoothed,
            // which keeps real contours sharp.
            if (s != 0 && s != 9) continue;
            const int sum = b[o - 11] + 2 * b[o - 10] + b[o - 9] + 2 * b[o - 1] + 4 * b[o] + 2 * b[o + 1] + b[o + 9] +
                            2 * b[o + 10] + b[o + 11];
            // The 1-2-1 weights total 16, and a sample moves by at most a quarter of the
            // threshold. Reading from b keeps samples already written out of the sums.
            const int v = Clamp((sum + 7) >> 4, b[o] - limit, b[o] + limit);
            dst[(r - 1) * dstStep + (c - 1)] = static_cast<uint8_t>(Clip255(v));
        }
}

void LoadDeringBorder(uint8_t* b, const uint8_t* block, int pitch, int edges) {
    LoadBorderBlock8x8_c(b, block, pitch);
    // Where the block touches the picture edge the border is the nearest
    // block sample, so nothing outside the picture takes part.
    if (edges & kDeringLeft)
        for (int r = 0; r < 10; ++r) b[10 * r] = b[10 * r + 1];
    // Runs over all ten columns after the left side is filled, so a top-left corner ends up as the
    // block's own corner sample, b[11].
    if (edges & kDeringTop)
        for (int c = 0; c < 10; ++c) b[c] = b[10 + c];
    if (edges & kDeringRight)
        for (int r = 0; r < 10; ++r) b[10 * r + 9] = b[10 * r + 8];
    if (edges & kDeringBottom)
        for (int c = 0; c < 10; ++c) b[90 + c] = b[80 + c];
}

void DeringBlock8x8_c(uint8_t* block, int pitch, int threshold, int edges) {
    uint8_t b[100];
    LoadDeringBorder(b, block, pitch, edges);
    DeringFilter_c(b, threshold, block, pitch);
}

// A zero top or left skips that edge. Otherwise the low four bits are the strength and 16 asks for
// pre-smoothing: 27 is strength 11, pre-smoothed.
void DeblockBlock8x8_c(uint8_t* block, int pitch, int thr, int flags, int top, int left) {
    if (flags & kDeblockDering) DeringBlock8x8_c(block, pitch, thr, flags & 15);
    const int luma = (flags & kDeblockLuma) ? 1 : 0;
    if (top)
        ((top & kDeblockSmooth) ? EdgeSmoothFilterHorizontal_c : EdgeFilterHorizontal_c)(block, pitch, top & 15, luma);
    if (left)
        ((left & kDeblockSmooth) ? EdgeSmoothFilterVertical_c : EdgeFilterVertical_c)(block, pitch, left & 15, luma);
}

void DeblockLumaBlock(const FilterPlane& p, int column, int row) {
    deblock_detail::DeblockBlock(p, column, row, deblock_detail::BlockAround(p, column, row), true);
}
void DeblockChromaBlock(const FilterPlane& p, int column, int row) {
    deblock_detail::DeblockBlock(p, column, row, deblock_detail::BlockAround(p, column, row), false);
}

namespace {

// Schedule's blocks after its first, in its order.
template <class F>
void ScheduleLast(const FilterPlane& p, int j, int i, F&& filter) {
    // In a plane of 4 columns and 3 rows, the last block (3, 2) releases (3, 1), (2, 2) and (3, 2)
    // here.
    if (j == p.cols - 1 && i > 0) filter(j, i - 1);
    if (i == p.rows - 1 && j > 0) filter(j - 1, i);
    if (i == p.rows - 1 && j == p.cols - 1) filter(j, i);
}

}  // namespace

void DeblockScheduleLumaLast(const FilterPlane& p, int j, int i) {
    ScheduleLast(p, j, i, [&](int c, int r) {
        if (deblock_detail::AnyLevel(deblock_detail::BlockAround(p, c, r))) DeblockLumaBlock(p, c, r);
    });
}
void DeblockScheduleChromaLast(const FilterPlane& p, int j, int i) {
    ScheduleLast(p, j, i, [&](int c, int r) {
        if (deblock_detail::AnyLevel(deblock_detail::BlockAround(p, c, r))) DeblockChromaBlock(p, c, r);
    });
}

void RefreshDeblockScheduleLuma(const FilterPlane& p, int j, int i) {
    // Works on whole macroblock rows, one behind: with 6 rows, i = 3 filters rows 0 and 1, and i =
    // 5 filters 2 and 3 and then 4 and 5.
    if (!(i > 2 && (i & 1) && j > 1)) return;
    RefreshPairLuma(p, i - 3, j - 1);
    if (i == p.rows - 1) RefreshPairLuma(p, i - 1, j - 1);
}

void RefreshDeblockScheduleChroma(const FilterPlane& p, int j, int i) {
    if (!(i > 2 && (i & 1) && j > 1)) return;
    // Unlike luma, each chroma row is decided by its own record.
    RefreshChroma(p, i - 3, j - 1);
    RefreshChroma(p, i - 2, j - 1);
    if (i == p.rows - 1) {
        RefreshChroma(p, i - 1, j - 1);
        RefreshChroma(p, i, j - 1);
    }
}

}  // namespace qvel3

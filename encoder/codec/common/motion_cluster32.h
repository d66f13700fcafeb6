/*
 * Scores one shared vector for a 32x32 cluster against the separate vectors of its 16x16 blocks,
 * then writes the shared vector back where it costs little. ClusterMotion32x32 divides the picture
 * into rectangles and runs ClusterMotionRows32x32 on them, which picks candidates and scores them
 * through ClusterSearch. The outcome is parked in the 16x16 field itself: the top-left record's
 * cost becomes the score, and the cost of its right neighbour, or of the one below in a half-width
 * column, becomes the packed vector. MergeMotionClusters reads those slots, so it must run after
 * the scoring pass and before anything rewrites the costs.
 */
#pragma once
// 32x32 clustering: the best common vector of every 2x2 group of 16x16
// blocks, the distortion merging would add, and the stepwise merge the
// motion stage applies while the motion part is too dear.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "encoder/codec/common/motion_search.h"

namespace qvcodec {

// Consensus of four vector components.
inline int VoteOfFour(int a, int b, int c, int d, int bias = 4096) {
    // A value held by three, or by two when the other two differ, wins outright. A two-two tie
    // goes to the value nearer bias: 4098, 4098, 4090, 4090 with bias 4096 gives 4098 (distance 2
    // against 6). Four distinct values give their rounded mean: 4096, 4098, 4100, 4103 sum to
    // 16397, and 16399 >> 2 is 4099.
    const int v[4] = {a, b, c, d};
    int values[4], counts[4], n = 0;
    for (int x : v) {
        int k = 0;
        while (k < n && values[k] != x) ++k;
        if (k == n) {
            values[n] = x;
            counts[n++] = 0;
        }
        ++counts[k];
    }
    // Stable order by count, larger first.
    int order[4] = {0, 1, 2, 3};
    // The strict comparison keeps equal counts in order of first appearance, which the tie rule
    // below relies on.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && counts[order[j]] > counts[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    const int top = counts[order[0]];
    if (top >= 3 || (top == 2 && n == 3)) return values[order[0]];
    if (top == 2) {
        const int p = values[order[0]], q = values[order[1]];
        const int mp = std::abs(static_cast<int>(static_cast<int16_t>(p - bias)));
        const int mq = std::abs(static_cast<int>(static_cast<int16_t>(q - bias)));
        // Equal magnitudes: the later-appearing value.
        if (mp < mq) return p;
        if (mq < mp) return q;
        return order[0] > order[1] ? p : q;
    }
    return (a + b + c + d + 2) >> 2;
}

// x0 goes in the low 16 bits and y0 in the high 16, so a vector fits in a record's 32-bit cost
// field. MergeClusterInto unpacks the same layout.
inline int32_t PackVector(const MotionRecord& m) {
    return static_cast<int32_t>(static_cast<uint32_t>(m.x0) | (static_cast<uint32_t>(m.y0) << 16));
}

template <class Slice>
struct ClusterSearch {
    using T = MotionTraits<Slice>;
    int width, height;
    const uint8_t* ref;
    const int32_t* limits;
    // Whether the cluster's second column and second row of 16x16 blocks lie inside the picture.
    bool hasRight, hasBottom;
    int x, y;
    // Source samples of the four quadrants in raster order. Absent quadrants are not loaded, so
    // their entries may hold an earlier cluster's samples; Eval skips them.
    alignas(16) uint8_t packed[4][256];

    // Replaces the record's vector only if the new distortion plus P is below the stored cost, and
    // stores the distortion without P. With cost 1000 and P 128, a sum of 900 is refused (1028)
    // and 860 is taken (988); the next candidate must then come in under 732. The order in which
    // candidates are tried therefore affects the result.
    bool Eval(MotionRecord* r, int vx, int vy, int P) {
        if (!ComponentsValid(vx, vy, T::kComponentLimit)) return false;
        const CandidatePos p = PositionOf(x, y, vx, vy, T::kBias);
        const bool zero = vx == T::kBias && vy == T::kBias;
        if (!InWindow(p, p.hy, 16 + 16 * hasRight, 16 + 16 * hasBottom, width, height, r->refresh == 1 && !zero, limits))
            return false;
        const SadKernel sad = T::Sad16x16(3 - (p.hx + 2 * p.hy));
        const uint8_t* base = ref + static_cast<ptrdiff_t>(p.py) * width + p.px;
        int64_t sum = 0;
        const bool present[4] = {true, hasRight, hasBottom, hasRight && hasBottom};
        for (int q = 0; q < 4; ++q) {
            if (!present[q]) continue;
            sum += sad(base + static_cast<ptrdiff_t>(16 * (q >> 1)) * width + 16 * (q & 1), packed[q], width);
            // The partial sum can only grow, so a losing candidate is dropped before its remaining
            // quadrants are measured.
            if (P + sum >= r->cost) return false;
        }
        r->cost = static_cast<int32_t>(sum);
        r->x0 = static_cast<uint16_t>(vx);
        r->y0 = static_cast<uint16_t>(vy);
        return true;
    }

    void Refine(MotionRecord* r, int P) {
        int cx = EvenTowardsZero(r->x0, T::kBias), cy = EvenTowardsZero(r->y0, T::kBias);
        int budget = 64;
        // The record's own vector is never scored again.
        auto eval = [&](int vx, int vy) { return !(vx == r->x0 && vy == r->y0) && Eval(r, vx, vy, P); };
        // Once the cost is at or below P, no non-negative sum can pass Eval's test, so the search
        // may stop.
        CrossSearch(16, budget, cx, cy, eval, [&] { return r->cost <= P; });
    }
};

template <class Slice>
struct Cluster32Arg {
    Slice* s;
    // Nonzero merges each cluster that gets scored, whatever its score.
    int apply;
    MotionRect rect;                // in clusters
    const MotionRecord* snapshot;   // the 16x16 field before the pass; null for one job
    int result;
};

// Cluster (j, i) covers 2x2 records of the 16x16 field and 4x4 of the 8x8 field, and both are
// updated together. Level 2 on the top-left record marks the cluster as merged, which makes later
// passes skip it.
template <class Slice>
void MergeClusterInto(Slice* s, int j, int i, int32_t packedVector, bool right, bool bottom) {
    const int cols16 = s->width / 16, cols8 = s->width / 8;
    MotionRecord* f = s->motionField16;
    MotionRecord& TL = f[2 * j * cols16 + 2 * i];
    TL.x0 = TL.x1 = static_cast<uint16_t>(packedVector & 0xFFFF);
    TL.y0 = TL.y1 = static_cast<uint16_t>(static_cast<uint32_t>(packedVector) >> 16);
    TL.bi = 0;
    TL.ref2 = 0;
    TL.level = 2;
    SetMv2x2(&TL, &s->motionField[4 * j * cols8 + 4 * i], cols8, 1);
    for (int q = 1; q < 4; ++q) {
        const int dr = q >> 1, dc = q & 1;
        if ((dc && !right) || (dr && !bottom)) continue;
        MotionRecord& o = f[(2 * j + dr) * cols16 + 2 * i + dc];
        // Only the leading 10 bytes are copied; whatever a neighbour's record holds beyond them
        // stays its own.
        std::memcpy(&o, &TL, 10);
        SetMv2x2(&TL, &s->motionField[(4 * j + 2 * dr) * cols8 + 4 * i + 2 * dc], cols8, 1);
    }
}

template <class Slice>
int ClusterMotionRows32x32(Cluster32Arg<Slice>* a) {
    using T = MotionTraits<Slice>;
    Slice* s = a->s;
    const int W = s->width, H = s->height, cols16 = W / 16;
    const int P = MotionPenalty(s, T::PenaltyBase(s), 1.0, (static_cast<long>(W) * H) >> 8, false, 10, 128);
    MotionRecord* f = s->motionField16;
    // Records of clusters outside the job's rectangle may be rewritten by
    // another job meanwhile: they are read as they were before the pass.
    auto record = [&](int r16, int c16) -> MotionRecord {
        if (a->snapshot && !a->rect.Contains(r16 / 2, c16 / 2)) return a->snapshot[r16 * cols16 + c16];
        return f[r16 * cols16 + c16];
    };
    ClusterSearch<Slice> cs{};
    cs.width = W;
    cs.height = H;
    cs.ref = T::Ref(s, 0, 0);
    cs.limits = T::Limits(s, 0);
    constexpr int Z = T::kBias;
    for (int j = a->rect.firstRow; j < a->rect.endRow; ++j) {
        // A stop leaves the remaining rows unscored, and the job still returns 0.
        if (T::AbortSeen(s)) break;
        for (int i = a->rect.firstColumn; i < a->rect.endColumn; ++i) {
            // Clusters are counted rounding up, so the last column or row may be half present: at
            // width 48, cluster 1 starts at 32 and has no right half.
            const bool hasRight = 32 * i + 32 <= W, hasBottom = 32 * j + 32 <= H;
            MotionRecord& TL = f[2 * j * cols16 + 2 * i];
            // A lone corner block has nothing to merge with, and a merged cluster is not scored
            // again.
            if ((!hasRight && !hasBottom) || TL.level >= 2) {
                TL.cost = kNoCost;
                if (hasRight) f[2 * j * cols16 + 2 * i + 1].cost = PackVector(TL);
                continue;
            }
            // The nearest 16x16 records to the left and above supply vectors only, as their cost
            // fields may already hold scores or packed vectors. Inside the rectangle they show
            // merges made earlier in this pass.
            const MotionRecord L = i > 0 ? record(2 * j, 2 * i - 1) : TL;
            const MotionRecord A = j > 0 ? record(2 * j - 1, 2 * i) : TL;
            const bool present[4] = {true, hasRight, hasBottom, hasRight && hasBottom};
            MotionRecord q[4];
            int64_t sumCost = 0;
            for (int k = 0; k < 4; ++k) {
                // Absent quadrants borrow the top-left record so that votes and averages stay
                // defined, but they add nothing to the cost sum.
                q[k] = present[k] ? f[(2 * j + (k >> 1)) * cols16 + 2 * i + (k & 1)] : TL;
                if (present[k]) {
                    sumCost += q[k].cost;
                    T::LoadSource16x16(s, 32 * i + 16 * (k & 1), 32 * j + 16 * (k >> 1), cs.packed[k]);
                }
            }
            cs.hasRight = hasRight;
            cs.hasBottom = hasBottom;
            cs.x = 32 * i;
            cs.y = 32 * j;
            MotionRecord best{};
            best.x0 = best.y0 = best.x1 = best.y1 = 0xFFFF;
            best.level = 2;
            best.cost = kNoCost;
            best.refresh = TL.refresh;
            // The zero vector goes first and without penalty, so later candidates have to beat it
            // by more than P.
            cs.Eval(&best, Z, Z, 0);
            const int32_t zeroCost = best.cost;
            auto tryV = [&](int vx, int vy) {
                if (best.cost > P) cs.Eval(&best, vx, vy, P);
            };
            tryV(AverageBiased(L.x0, A.x0, Z), AverageBiased(L.y0, A.y0, Z));
            tryV(VoteOfFour(q[0].x0, q[1].x0, q[2].x0, q[3].x0, Z), VoteOfFour(q[0].y0, q[1].y0, q[2].y0, q[3].y0, Z));
            for (int k = 0; k < 4; ++k) tryV(q[k].x0, q[k].y0);
            const int pairs[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
            for (const auto& p : pairs)
                tryV(AverageBiased(q[p[0]].x0, q[p[1]].x0, Z), AverageBiased(q[p[0]].y0, q[p[1]].y0, Z));
            if (i > 0 || j > 0) {
                const MotionRecord Lc = i > 0 ? record(2 * j, 2 * i - 2) : TL;
                const MotionRecord Ac = j > 0 ? record(2 * j - 2, 2 * i) : TL;
                if (i == 0) {
                    tryV(Ac.x0, Ac.y0);
                } else if (j == 0) {
                    tryV(Lc.x0, Lc.y0);
                } else {
                    // Away from the picture's top and left edges, the left cluster's horizontal
                    // component is first paired with the vertical component of the cluster above,
                    // then their average and the left vector itself are tried.
                    tryV(Lc.x0, Ac.y0);
                    tryV(AverageBiased(Lc.x0, Ac.x0, Z), AverageBiased(Lc.y0, Ac.y0, Z));
                    tryV(Lc.x0, Lc.y0);
                    // Generation 5 also tries the area above.
                    if (T::kClusterTriesAbove) tryV(Ac.x0, Ac.y0);
                }
            }
            if (best.cost > P) cs.Refine(&best, P);
            // A match this poor is given up for the zero vector, together with the cost measured
            // for it at the start.
            if (best.cost >= 163840 && best.cost > P) {
                best.x0 = best.y0 = Z;
                best.cost = zeroCost;
            }
            // The score is negative when the shared vector beats the separate ones. A two-block
            // cluster covers half the area, so its score is doubled to meet the same thresholds:
            // an increase of 70 counts as 140 and misses the limit of 128.
            int64_t score = best.cost - sumCost;
            if (!hasRight || !hasBottom) score *= 2;
            TL.cost = static_cast<int32_t>(score);
            const int32_t packed = PackVector(best);
            // sumCost has already been taken from these records, so their costs can be overwritten
            // here. MergeMotionClusters picks the slot by the same hasRight rule.
            if (hasRight) f[2 * j * cols16 + 2 * i + 1].cost = packed;
            else f[(2 * j + 1) * cols16 + 2 * i].cost = packed;
            if (score < 128 || a->apply) MergeClusterInto(s, j, i, packed, hasRight, hasBottom);
        }
    }
    return a->result = 0;
}

// Fills out, which needs room for four entries, with disjoint rectangles covering the grid: one
// below two workers, two for two or three, four from there on. A 120x68 grid with four workers
// gives quadrants split at row 34 and column 60; above twice as wide as high, it is cut into four
// column strips instead. Small grids can yield empty rectangles, as 3 rows split at 0, 1 and 2.
inline int SplitClusters(int cols, int rows, int workerCount, MotionRect* out) {
    if (workerCount < 2) {
        out[0] = {0, rows, 0, cols};
        return 1;
    }
    const int jobs = workerCount < 4 ? 2 : 4;
    if (cols <= rows) {
        if (jobs == 2) {
            const int m = (2 * rows) >> 2;
            out[0] = {0, m, 0, cols};
            out[1] = {m, rows, 0, cols};
        } else {
            const int a = rows >> 2, b = (2 * rows) >> 2, c = (3 * rows) >> 2;
            out[0] = {0, a, 0, cols};
            out[1] = {a, b, 0, cols};
            out[2] = {b, c, 0, cols};
            out[3] = {c, rows, 0, cols};
        }
    } else if (jobs == 2) {
        const int m = (2 * cols) >> 2;
        out[0] = {0, rows, 0, m};
        out[1] = {0, rows, m, cols};
    } else if (cols > 2 * rows) {
        const int a = cols >> 2, b = (2 * cols) >> 2, c = (3 * cols) >> 2;
        out[0] = {0, rows, 0, a};
        out[1] = {0, rows, a, b};
        out[2] = {0, rows, b, c};
        out[3] = {0, rows, c, cols};
    } else {
        const int mr = (2 * rows) >> 2, mc = (2 * cols) >> 2;
        out[0] = {0, mr, 0, mc};
        out[1] = {0, mr, mc, cols};
        out[2] = {mr, rows, 0, mc};
        out[3] = {mr, rows, mc, cols};
    }
    return jobs;
}

template <class Slice>
int ClusterMotion32x32(Slice* s, int apply) {
    using T = MotionTraits<Slice>;
    s->motionStats32x32[0] = s->motionStats32x32[1] = 0;
    const int rows = (s->height + 31) / 32, cols = (s->width + 31) / 32;
    MotionRect rects[4];
    const int n = SplitClusters(cols, rows, s->workerCount, rects);
    Cluster32Arg<Slice> args[4];
    if (n == 1) {
        args[0] = {s, apply, rects[0], nullptr, 0};
        ClusterMotionRows32x32(&args[0]);
    } else {
        // The copy must be complete before the jobs start, since they rewrite the live field while
        // others need its earlier vectors across rectangle borders.
        MotionRecord* snapshot = T::Snapshot(s);
        std::memcpy(snapshot, s->motionField16,
                    sizeof(MotionRecord) * static_cast<size_t>(s->width / 16) * (s->height / 16));
        for (int i = 0; i < n; ++i) args[i] = {s, apply, rects[i], snapshot, 0};
        RunMotionJobs(args, n, &ClusterMotionRows32x32<Slice>);
    }
    if (apply) s->motionFieldMode = 2;
    return 0;
}

// Merges clusters whose score is below 251 << level, so 251, 502 and 1004 for levels 0 to 2, and
// returns 1 while some visited cluster stays unmerged. A caller can raise the level step by step,
// as the scores of unmerged clusters are left in place.
template <class Slice>
int MergeMotionClusters(Slice* s, int level) {
    const int64_t t = int64_t{251} << level;
    const int W = s->width, H = s->height, cols16 = W / 16;
    MotionRecord* f = s->motionField16;
    const int full = W / 32, fullRows = H / 32;
    bool unmerged = false;
    auto visit = [&](int j, int i, bool right, bool bottom) {
        MotionRecord& TL = f[2 * j * cols16 + 2 * i];
        if (TL.level >= 2) return;
        if (TL.cost < t) {
            const int32_t v = right ? f[2 * j * cols16 + 2 * i + 1].cost : f[(2 * j + 1) * cols16 + 2 * i].cost;
            MergeClusterInto(s, j, i, v, right, bottom);
        } else {
            unmerged = true;
        }
    };
    for (int j = 0; j < fullRows; ++j)
        for (int i = 0; i < full; ++i) visit(j, i, true, true);
    // The half-height bottom row and half-width right column are visited separately. The corner
    // where both meet is a single 16x16 block, so it is left out and does not count as unmerged.
    if (H % 32)
        for (int i = 0; i < full; ++i) visit(fullRows, i, true, false);
    if (W % 32)
        for (int j = 0; j < fullRows; ++j) visit(j, full, false, true);
    return unmerged ? 1 : 0;
}

}  // namespace qvcodec

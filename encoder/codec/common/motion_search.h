#pragma once
// The rules every motion search shares (candidate position, window,
// scoring, penalty) and the 8x8 refinement pass.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/motion_field.h"
#include "encoder/codec/common/motion_traits.h"
#include "encoder/codec/common/slice_core.h"

namespace qvcodec {

constexpr int32_t kNoCost = 1048576;

// A record under search with the refresh limits of the reference it
// searches (full-column edge, right limit, partial-column rows).
struct MotionSearchRecord {
    MotionRecord m;
    int32_t limits[3];
};

// Penalty factor · base / (B / units) clamped to lo..hi, with B the motion
// share of a frame's bits. Without a rate (bitrate 0, so B = 0) the formula
// has no value: a non-zero base then takes the upper clamp, a zero base the
// lower one, as the formula tends to for a tiny and a zero numerator.
inline int MotionPenalty(const SliceCore* s, int base, double factor, long units, bool halve, int lo, int hi) {
    const double B = (static_cast<double>(s->bitrate) * 1024.0 / s->fps) * 0.3;
    if (base <= 0) return lo;
    if (!(B > 0.0) || !std::isfinite(B) || units <= 0) return hi;
    const double q = factor * base / (B / static_cast<double>(units));
    if (!std::isfinite(q) || q > 1e9) return hi;
    long v = std::lround(q);
    if (halve) v /= 2;
    return ClampInt(v, lo, hi);
}

// Sample position of a candidate for a block at (bx, by).
struct CandidatePos {
    int px, py, hx, hy;
};
inline CandidatePos PositionOf(int bx, int by, int vx, int vy, int bias = 4096) {
    return {bx + ((vx - (bias - 1)) >> 1), by + ((vy - (bias - 1)) >> 1), vx & 1, vy & 1};
}
// Components a generation may store: generation 3 refuses those above 8191,
// generation 5 has no limit but the 16 bits of the record (the window rule
// bounds the rest).
inline bool ComponentsValid(int vx, int vy, int limit = 8191) {
    return vx >= 0 && vx <= limit && vy >= 0 && vy <= limit;
}

// The search window (plain or, for a refreshed block, bounded by the
// reference's refreshed area). hy is the vertical half offset in lines.
inline bool InWindow(const CandidatePos& p, int hy, int W, int H, int width, int height, bool refresh,
                     const int32_t* limits) {
    if (!refresh) return p.px - p.hx >= -16 && p.px + W - 1 <= width + 16 && p.py - hy > -30 && p.py + H - 1 < height + 29;
    const int C = limits[0], R = limits[1], V = limits[2];
    if (!(p.px - p.hx >= 0 && p.px + W - 1 < R)) return false;
    if (p.px + W - 1 < C) return p.py - hy >= -30 && p.py + H - 1 < height + 30;
    return p.py - hy >= 0 && p.py + H - 1 < V;
}

// The two centres a cross search starts from: odd components one step
// towards no motion.
inline int EvenTowardsZero(int v, int bias = 4096) { return (v & 1) ? (v < bias ? v + 1 : v - 1) : v; }

enum CrossMove { kMoveNone = 0, kMoveRight, kMoveLeft, kMoveUp, kMoveDown };
inline CrossMove Reverse(CrossMove m) {
    switch (m) {
    case kMoveRight: return kMoveLeft;
    case kMoveLeft: return kMoveRight;
    case kMoveUp: return kMoveDown;
    case kMoveDown: return kMoveUp;
    default: return kMoveNone;
    }
}

// The diagonals of a half-sample step after its last accepted move, in
// scoring order.
inline int HalfDiagonals(CrossMove m, int out[2][2]) {
    static const int order[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    int n = 0;
    for (const auto& d : order) {
        const bool take = (m == kMoveRight && d[0] == 1) || (m == kMoveLeft && d[0] == -1) ||
                          (m == kMoveUp && d[1] == -1) || (m == kMoveDown && d[1] == 1);
        if (take) {
            out[n][0] = d[0];
            out[n][1] = d[1];
            ++n;
        }
    }
    return n;
}

// The directed cross search over whole-sample steps from topStep down to 2,
// halving: at each step the four neighbours of the centre are scored (not
// the one it came from), the centre moves to the last that improved, until
// none does. eval(vx, vy) scores a candidate and is true when it became the
// best; each try costs one of the budget; stop() ends the search after a
// move (a cost good enough). The centre and budget travel by value, and the
// search is always inlined into its caller (measured: out of line, the
// 16x16 search took 13 % longer), so they stay in registers around the
// kernel calls.
struct CrossSearchEnd {
    int cx, cy;
    int budget;
    bool halfStep;  // budget is left for the half-sample step
};
template <class Eval, class Stop>
[[gnu::always_inline]] inline CrossSearchEnd CrossSearch(int topStep, int budget, int cx, int cy, Eval&& eval, Stop&& stop) {
    for (int step = topStep; step >= 2; step /= 2) {
        if (budget <= 0) return {cx, cy, budget, false};
        CrossMove previous = kMoveNone;
        for (;;) {
            --budget;
            CrossMove moved = kMoveNone;
            int bestX = cx, bestY = cy;
            const int cand[4][3] = {{step, 0, kMoveRight}, {-step, 0, kMoveLeft}, {0, -step, kMoveUp}, {0, step, kMoveDown}};
            for (const auto& c : cand) {
                if (previous != kMoveNone && c[2] == Reverse(previous)) continue;
                if (eval(cx + c[0], cy + c[1])) {
                    moved = static_cast<CrossMove>(c[2]);
                    bestX = cx + c[0];
                    bestY = cy + c[1];
                }
            }
            if (moved == kMoveNone) break;
            cx = bestX;
            cy = bestY;
            previous = moved;
            if (stop() || budget <= 0) return {cx, cy, budget, false};
        }
    }
    return {cx, cy, budget, budget > 0};
}

// The half-sample step around the centre: the four neighbours, then the
// diagonals on the side of the last that improved.
template <class Eval>
[[gnu::always_inline]] inline void HalfSampleStep(int cx, int cy, Eval&& eval) {
    CrossMove last = kMoveNone;
    const int half[4][3] = {{1, 0, kMoveRight}, {-1, 0, kMoveLeft}, {0, -1, kMoveUp}, {0, 1, kMoveDown}};
    for (const auto& c : half)
        if (eval(cx + c[0], cy + c[1])) last = static_cast<CrossMove>(c[2]);
    if (last == kMoveNone) return;
    int d[2][2];
    const int n = HalfDiagonals(last, d);
    for (int i = 0; i < n; ++i) eval(cx + d[i][0], cy + d[i][1]);
}

// The sums of absolute differences one block's search already took, by
// whole-sample offset from the block. A candidate scored again (a predictor
// equal to another, a cross search turning back past a tried position)
// takes its sum from here: its accept test sees the same value, so every
// decision stays as it was. Direct-mapped on the low offset bits, which
// keeps the neighbourhood a search walks collision-free; a clash only
// costs the sum being taken again. Clear() starts a new block by moving
// the stamp instead of wiping the slots.
struct SadMemo {
    static constexpr int kSlots = 64;
    uint32_t stamp = 1;
    uint32_t stamps[kSlots] = {};
    uint32_t keys[kSlots];
    uint32_t sads[kSlots];
    void Clear() {
        if (++stamp == 0) {
            std::memset(stamps, 0, sizeof stamps);
            stamp = 1;
        }
    }
    static uint32_t Key(int dx, int dy) {
        return (static_cast<uint32_t>(dx + 32768) << 16) | static_cast<uint32_t>(dy + 32768);
    }
    static int Slot(int dx, int dy) { return ((dx & 7) << 3) | (dy & 7); }
    [[gnu::always_inline]] inline bool Find(int dx, int dy, uint32_t* sad) const {
        const int i = Slot(dx, dy);
        if (stamps[i] != stamp || keys[i] != Key(dx, dy)) return false;
        *sad = sads[i];
        return true;
    }
    [[gnu::always_inline]] inline void Add(int dx, int dy, uint32_t sad) {
        const int i = Slot(dx, dy);
        stamps[i] = stamp;
        keys[i] = Key(dx, dy);
        sads[i] = sad;
    }
};

// ---- the 8x8 pass ----

template <class Slice>
struct Search8 {
    using T = MotionTraits<Slice>;
    Slice* s;
    int width, height;
    const uint8_t* ref;
    uint8_t current[64];
    const int32_t* limits;
    // Whole-sample sums of the block in `ref`, cleared per search.
    SadMemo memo;

    bool EvalFull(MotionRecord* r, int bx, int by, int vx, int vy, int penalty) {
        if (!ComponentsValid(vx, vy, T::kComponentLimit)) return false;
        CandidatePos p = PositionOf(bx, by, vx, vy, T::kBias);
        p.hx = 0;
        if (!InWindow(p, 0, 8, 8, width, height, r->refresh == 1, limits)) return false;
        // Odd components score the whole sample they round to, so the
        // position, not the vector, names the sum.
        uint32_t sad;
        if (!memo.Find(p.px - bx, p.py - by, &sad)) {
            sad = T::Sad8x8(0)(ref + static_cast<ptrdiff_t>(p.py) * width + p.px, current, width);
            memo.Add(p.px - bx, p.py - by, sad);
        }
        if (static_cast<int64_t>(penalty) + sad >= r->cost) return false;
        r->cost = static_cast<int32_t>(sad);
        r->x0 = static_cast<uint16_t>(vx);
        r->y0 = static_cast<uint16_t>(vy);
        return true;
    }
    bool EvalHalf(MotionRecord* r, int bx, int by, int vx, int vy, int penalty) {
        if (!ComponentsValid(vx, vy, T::kComponentLimit)) return false;
        const CandidatePos p = PositionOf(bx, by, vx, vy, T::kBias);
        if (!InWindow(p, p.hy, 8, 8, width, height, r->refresh == 1, limits)) return false;
        const uint32_t sad =
            T::Sad8x8(p.hx + 2 * p.hy)(ref + static_cast<ptrdiff_t>(p.py) * width + p.px, current, width);
        if (static_cast<int64_t>(penalty) + sad >= r->cost) return false;
        r->cost = static_cast<int32_t>(sad);
        r->x0 = static_cast<uint16_t>(vx);
        r->y0 = static_cast<uint16_t>(vy);
        return true;
    }

    void Refine(MotionRecord* r, int bx, int by, int P) {
        int cx = EvenTowardsZero(r->x0, T::kBias), cy = EvenTowardsZero(r->y0, T::kBias);
        int budget = 5;
        auto full = [&](int vx, int vy) { return EvalFull(r, bx, by, vx, vy, P); };
        const CrossSearchEnd end = CrossSearch(4, budget, cx, cy, full, [] { return false; });
        if (end.halfStep) HalfSampleStep(end.cx, end.cy, [&](int vx, int vy) { return EvalHalf(r, bx, by, vx, vy, P); });
    }

    // The block's source samples, loaded once for both references.
    void LoadBlock(int bx, int by) { T::LoadSource8x8(s, bx, by, current); }

    int SearchInRef(MotionRecord* r, int bx, int by, int P, const MotionRecord& L, const MotionRecord& A) {
        memo.Clear();
        const uint16_t entryX = r->x0, entryY = r->y0;
        r->cost = kNoCost;
        EvalFull(r, bx, by, T::kBias, T::kBias, P);
        const int32_t zeroCost = r->cost;
        // Generation 3 scores the record's vector as the zero vector left it,
        // generation 5 the one it came in with.
        if (r->cost > P) {
            if (T::kTryEntryVector) EvalFull(r, bx, by, entryX, entryY, P);
            else EvalFull(r, bx, by, r->x0, r->y0, P);
        }
        if (r->cost > P)
            EvalFull(r, bx, by, AverageBiased(L.x0, A.x0, T::kBias), AverageBiased(L.y0, A.y0, T::kBias), P);
        if (r->cost > P) EvalFull(r, bx, by, L.x0, L.y0, P);
        if (r->cost > P) EvalFull(r, bx, by, A.x0, A.y0, P);
        if (r->cost > P) Refine(r, bx, by, P);
        if (r->cost > P && r->cost >= 3200) {
            r->x0 = r->y0 = T::kBias;
            r->cost = zeroCost;
        }
        return r->cost;
    }
};

template <class Slice>
struct Pass8Arg {
    Slice* s;
    MotionRect rect;
    const MotionRecord* snapshot;  // the field before the pass; null for one job
    int result;
};

template <class Slice>
int EstimateMotionRows8x8(Pass8Arg<Slice>* a) {
    using T = MotionTraits<Slice>;
    Slice* s = a->s;
    const int cols = s->width / 8, rows = s->height / 8;
    const int P = MotionPenalty(s, T::PenaltyBase(s), 5.0, (static_cast<long>(s->width) * s->height) >> 8, false, 5, 64);
    MotionRecord* f = s->motionField;
    // Cells outside the job's rectangle may be rewritten by another job
    // meanwhile: they are read as they were before the pass.
    auto cell = [&](int r, int c) -> const MotionRecord& {
        if (a->snapshot && !a->rect.Contains(r, c)) return a->snapshot[r * cols + c];
        return f[r * cols + c];
    };
    Search8<Slice> search{s, s->width, s->height, nullptr, {}, T::Limits(s, 0), {}};
    MotionRecord zero{};
    zero.x0 = zero.y0 = zero.x1 = zero.y1 = T::kBias;
    // The substitute of a first-column or top-row neighbour lies two cells
    // on; where the field has no such cell, generation 3 takes the cell
    // itself, generation 5 the record above (zero without one).
    auto substitute = [&](int r, int c) -> MotionRecord {
        if (!T::kSubstituteAboveOrZero) return cell(r, c);
        return r > 0 ? cell(r - 1, c) : zero;
    };
    auto searchCell = [&](int r, int c) -> int {
        MotionRecord* m = &f[r * cols + c];
        const MotionRecord L = c > 0 ? cell(r, c - 1) : (c + 2 < cols ? cell(r, c + 2) : substitute(r, c));
        const MotionRecord A = r > 0 ? cell(r - 1, c) : (r + 2 < rows ? cell(r + 2, c) : substitute(r, c));
        m->bi = 0;
        m->ref2 = 0;
        const int bx = 8 * c, by = 8 * r;
        search.ref = T::Ref(s, 0, 0);
        search.LoadBlock(bx, by);
        const int c0 = search.SearchInRef(m, bx, by, P, L, A);
        if ((s->motionFlags & 0x400) && c0 > 2 * P) {
            const uint16_t x = m->x0, y = m->y0;
            m->ref2 = 1;
            search.ref = T::Ref(s, 1, 0);
            const int c1 = search.SearchInRef(m, bx, by, 2 * P, L, A);
            if (c1 + 2 * P >= c0) {
                m->x0 = x;
                m->y0 = y;
                m->ref2 = 0;
                m->cost = c0;
            }
        }
        m->x1 = m->x0;
        m->y1 = m->y0;
        return m->cost;
    };
    for (int r = a->rect.firstRow; r < a->rect.endRow; r += 2)
        for (int c = a->rect.firstColumn; c < a->rect.endColumn; c += 2) {
            if (T::AbortSeen(s)) return a->result = 0;
            MotionRecord* g = &f[r * cols + c];
            if (g->bi == 1 && g->ref2 == 0) continue;
            const MotionRecord copy = *g;
            const int k = copy.bi == 1 ? 4 : 8;
            // Costs are never negative, so once the cells searched (none, for
            // a block already that good) cost the group its gain, the group
            // stays as it was: the cells left would be overwritten by the
            // restore below, and no cell reads them before it, so they are
            // not searched.
            const int64_t limit = static_cast<int64_t>(copy.cost) - static_cast<int64_t>(k) * P;
            int64_t sum = 0;
            if (sum < limit) sum += searchCell(r, c);
            if (c + 1 < cols && sum < limit) sum += searchCell(r, c + 1);
            if (r + 1 < rows && sum < limit) sum += searchCell(r + 1, c);
            if (r + 1 < rows && c + 1 < cols && sum < limit) sum += searchCell(r + 1, c + 1);
            if (sum < limit) {
                g->level = 0;
                g->cost = static_cast<int32_t>(sum);
            } else {
                CopyMv2x2(&copy, g, cols, 1);
            }
        }
    return a->result = 0;
}

// Job rectangles of the 8x8 pass; the count.
inline int Split8x8(int width, int height, int workerCount, MotionRect* out) {
    const int cols = width / 8, rows = height / 8;
    if (workerCount < 2) {
        out[0] = {0, rows, 0, cols};
        return 1;
    }
    const int jobs = workerCount < 4 ? 2 : 4;
    const int h = (cols / 4) & ~1, l = 2 * h, e = (height / 32) & ~1, f = 2 * e;
    if (height < width) {
        if (jobs == 2) {
            out[0] = {0, rows, 0, l};
            out[1] = {0, rows, l, cols};
        } else if (2 * height < width) {
            out[0] = {0, rows, 0, h};
            out[1] = {0, rows, h, 2 * h};
            out[2] = {0, rows, 2 * h, 3 * h};
            out[3] = {0, rows, 3 * h, cols};
        } else {
            out[0] = {0, f, 0, l};
            out[1] = {0, f, l, cols};
            out[2] = {f, rows, 0, l};
            out[3] = {f, rows, l, cols};
        }
    } else if (jobs == 2) {
        out[0] = {0, f, 0, cols};
        out[1] = {f, rows, 0, cols};
    } else {
        out[0] = {0, e, 0, cols};
        out[1] = {e, 2 * e, 0, cols};
        out[2] = {2 * e, 3 * e, 0, cols};
        out[3] = {3 * e, rows, 0, cols};
    }
    return jobs;
}

template <class Slice>
int EstimateMotion8x8(Slice* s) {
    using T = MotionTraits<Slice>;
    s->motionStats8x8[0] = s->motionStats8x8[1] = 0;
    const int cols = s->width / 8, rows = s->height / 8;
    MotionRect rects[4];
    const int n = Split8x8(s->width, s->height, s->workerCount, rects);
    Pass8Arg<Slice> args[4];
    if (n == 1) {
        args[0] = {s, rects[0], nullptr, 0};
        EstimateMotionRows8x8(&args[0]);
    } else {
        MotionRecord* snapshot = T::Snapshot(s);
        std::memcpy(snapshot, s->motionField, sizeof(MotionRecord) * static_cast<size_t>(cols) * rows);
        for (int i = 0; i < n; ++i) args[i] = {s, rects[i], snapshot, 0};
        RunMotionJobs(args, n, &EstimateMotionRows8x8<Slice>);
    }
    s->motionFieldMode = 0;
    return cols * rows;
}

}  // namespace qvcodec

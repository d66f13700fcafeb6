#pragma once
// The rules every motion search shares (candidate position, window,
// scoring, penalty) and the 8x8 refinement pass.
#include <climits>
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
// round(cx, cy, step) is told each round's centre and step before its
// candidates are scored.
template <class Eval, class Stop, class Round>
[[gnu::always_inline]] inline CrossSearchEnd CrossSearch(int topStep, int budget, int cx, int cy, Eval&& eval, Stop&& stop,
                                                         Round&& round) {
    for (int step = topStep; step >= 2; step /= 2) {
        if (budget <= 0) return {cx, cy, budget, false};
        CrossMove previous = kMoveNone;
        for (;;) {
            --budget;
            round(cx, cy, step);
            // Written out, each neighbour skipped where the move it reverses
            // came in: no table of moves is built and walked each round.
            CrossMove moved = kMoveNone;
            int bestX = cx, bestY = cy;
            if (previous != kMoveLeft && eval(cx + step, cy)) moved = kMoveRight, bestX = cx + step, bestY = cy;
            if (previous != kMoveRight && eval(cx - step, cy)) moved = kMoveLeft, bestX = cx - step, bestY = cy;
            if (previous != kMoveDown && eval(cx, cy - step)) moved = kMoveUp, bestX = cx, bestY = cy - step;
            if (previous != kMoveUp && eval(cx, cy + step)) moved = kMoveDown, bestX = cx, bestY = cy + step;
            if (moved == kMoveNone) break;
            cx = bestX;
            cy = bestY;
            previous = moved;
            if (stop() || budget <= 0) return {cx, cy, budget, false};
        }
    }
    return {cx, cy, budget, budget > 0};
}
template <class Eval, class Stop>
[[gnu::always_inline]] inline CrossSearchEnd CrossSearch(int topStep, int budget, int cx, int cy, Eval&& eval, Stop&& stop) {
    return CrossSearch(topStep, budget, cx, cy, eval, stop, [](int, int, int) {});
}

// The half-sample step around the centre: the four neighbours, then the
// two diagonals on the side of the last that improved, in the order
// (-1, -1), (1, -1), (-1, 1), (1, 1).
template <class Eval>
[[gnu::always_inline]] inline void HalfSampleStep(int cx, int cy, Eval&& eval) {
    CrossMove last = kMoveNone;
    if (eval(cx + 1, cy)) last = kMoveRight;
    if (eval(cx - 1, cy)) last = kMoveLeft;
    if (eval(cx, cy - 1)) last = kMoveUp;
    if (eval(cx, cy + 1)) last = kMoveDown;
    if (last == kMoveRight || last == kMoveLeft) {
        const int dx = last == kMoveRight ? 1 : -1;
        eval(cx + dx, cy - 1);
        eval(cx + dx, cy + 1);
    } else if (last != kMoveNone) {
        const int dy = last == kMoveUp ? -1 : 1;
        eval(cx - 1, cy + dy);
        eval(cx + 1, cy + dy);
    }
}

// The window rule (InWindow) for a W x H block at (bx, by), as bounds on a
// candidate's whole-sample offset from the block: the block's position and
// the reference's limits are folded in once, so a candidate costs four
// comparisons.
struct SearchWindow {
    int left, right, split, top[2], bottom[2];
    SearchWindow() = default;
    SearchWindow(int bx, int by, int W, int H, int width, int height, bool refresh, const int32_t* limits) {
        if (!refresh) {
            left = -16 - bx;
            right = width + 17 - W - bx;
            split = INT_MAX;
            top[0] = top[1] = -29 - by;
            bottom[0] = bottom[1] = height + 29 - H - by;
            return;
        }
        left = -bx;
        right = limits[1] - W - bx;
        split = limits[0] - W - bx;
        top[0] = -30 - by;
        bottom[0] = height + 30 - H - by;
        top[1] = -by;
        bottom[1] = limits[2] - H - by;
    }
    // dx, dy: the candidate's position less the block's; hx, hy: how far
    // its half-sample interpolation reaches left and up (hy in lines).
    bool Contains(int dx, int dy, int hx, int hy) const {
        if (dx - hx < left || dx > right) return false;
        // Selected rather than indexed, so that a window local to a search
        // stays in registers.
        const bool beyond = dx > split;
        return dy - hy >= (beyond ? top[1] : top[0]) && dy <= (beyond ? bottom[1] : bottom[0]);
    }
    // Whether every vector with components in [x0, x1] and [y0, y1] (bias
    // `bias`) has valid components and lies inside, whatever its
    // half-sample phase. A refreshed block's rows are held to the stricter
    // bounds of the two sides of its full-column edge.
    bool ContainsBox(int x0, int x1, int y0, int y1, int bias, int limit) const {
        if (!ComponentsValid(x0, y0, limit) || !ComponentsValid(x1, y1, limit)) return false;
        const int dx0 = (x0 - (bias - 1)) >> 1, dx1 = (x1 - (bias - 1)) >> 1;
        const int dy0 = (y0 - (bias - 1)) >> 1, dy1 = (y1 - (bias - 1)) >> 1;
        const int topmost = top[0] > top[1] ? top[0] : top[1], lowest = bottom[0] < bottom[1] ? bottom[0] : bottom[1];
        return dx0 - 1 >= left && dx1 <= right && dy0 - 1 >= topmost && dy1 <= lowest;
    }
    // ContainsBox folded to bounds on the components, for a search testing
    // the box of each round around a moving centre: (v - (bias - 1)) >> 1
    // rounds down, so it is at least k where v - (bias - 1) is at least 2k,
    // and at most k where that is at most 2k + 1. hyScale: the lines a
    // vertical half reaches up (two for a field).
    struct Bounds {
        int64_t xLow, xHigh, yLow, yHigh;
        bool Admit(int cx, int cy, int reach) const {
            return cx - reach >= xLow && cx + reach <= xHigh && cy - reach >= yLow && cy + reach <= yHigh;
        }
    };
    Bounds ComponentBounds(int bias, int limit, int hyScale = 1) const {
        const int64_t topmost = top[0] > top[1] ? top[0] : top[1], lowest = bottom[0] < bottom[1] ? bottom[0] : bottom[1];
        auto atLeast = [](int64_t a, int64_t b) { return a > b ? a : b; };
        auto atMost = [](int64_t a, int64_t b) { return a < b ? a : b; };
        return {atLeast(0, 2 * (static_cast<int64_t>(left) + 1) + (bias - 1)),
                atMost(limit, 2 * static_cast<int64_t>(right) + bias),
                atLeast(0, 2 * (topmost + hyScale) + (bias - 1)), atMost(limit, 2 * lowest + bias)};
    }
};

// The whole-sample offsets from the block that a refinement checking every
// candidate against the window has scored. A candidate at an offset scored
// before (a vector rounding to the same whole sample, a cross search
// turning back past a tried position) is refused without a sum: its sum is
// the one taken then, which either lost to the best cost of that time or
// became it, and the best cost has only fallen since, so with a penalty of
// zero or more it loses again. Direct-mapped on the low offset bits, which
// keeps the neighbourhood a search walks collision-free; a clash only costs
// the sum being taken again. Clear() starts a new search by moving the
// stamp instead of wiping the slots. A slot's tag holds the stamp in its
// high half and the biased offset in its low half, so a lookup is one
// comparison; the caller keeps the stamp's part (Base) in a register and
// adds the offset to it.
struct ScoredOffsets {
    static constexpr int kSlots = 64;
    uint32_t stamp = 1;
    uint64_t tags[kSlots] = {};
    void Clear() {
        if (++stamp == 0) {
            std::memset(tags, 0, sizeof tags);
            stamp = 1;
        }
    }
    // The tag of offset (0, 0); offsets lie within 16 bits either way.
    uint64_t Base() const { return (static_cast<uint64_t>(stamp) << 32) + (uint64_t{32768} << 16) + 32768; }
    static uint64_t Tag(uint64_t base, int dx, int dy) {
        return base + static_cast<uint64_t>(static_cast<int64_t>(dx) * 65536 + dy);
    }
    static int Slot(int dx, int dy) { return ((dx & 7) << 3) | (dy & 7); }
};

// SearchWindow's rule for an 8x8 block outside a refreshed area, whose
// window is the picture grown by fixed margins: tested on the candidate's
// position in the picture, so that a search needs no bounds of its own.
struct PlainWindow8 {
    int width, height;
    // SearchWindow(bx, by, 8, 8, width, height, false, ...).Contains(dx, dy, 0, 0).
    bool Contains(int bx, int by, int dx, int dy) const {
        return static_cast<unsigned>(bx + dx + 16) <= static_cast<unsigned>(width + 9 + 16) &&
               static_cast<unsigned>(by + dy + 29) <= static_cast<unsigned>(height + 21 + 29);
    }
    // The same window's ContainsBox(x0, x1, y0, y1, bias, limit).
    bool ContainsBox(int bx, int by, int x0, int x1, int y0, int y1, int bias, int limit) const {
        if (!ComponentsValid(x0, y0, limit) || !ComponentsValid(x1, y1, limit)) return false;
        const int dx0 = (x0 - (bias - 1)) >> 1, dx1 = (x1 - (bias - 1)) >> 1;
        const int dy0 = (y0 - (bias - 1)) >> 1, dy1 = (y1 - (bias - 1)) >> 1;
        return bx + dx0 - 1 >= -16 && bx + dx1 <= width + 9 && by + dy0 - 1 >= -29 && by + dy1 <= height + 21;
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
    // The offsets scored in `ref`, cleared per search.
    ScoredOffsets scored;

    // One block's search in one reference: the best cost and vector so far
    // and what scoring reads. It is a local of SearchInRef that no call
    // sees, unlike the record and this object, which for all the compiler
    // knows a kernel call may write: so it stays in registers across the
    // calls instead of being stored and loaded again around each one.
    struct Block {
        const uint8_t* origin;  // the block's position in the reference
        const uint8_t* current;
        int width;
        int penalty;
        int bx, by;
        // Outside a refreshed area the window is PlainWindow8's, and
        // `window` is only set where the refinement needs its bounds.
        bool plain;
        SearchWindow window;
        // Every candidate the refinement can reach from its centre passes
        // the component and window tests, which it then skips.
        bool inside;
        uint64_t tagBase;  // the scored offsets' Base()
        // The best cost less the penalty: a sum below it wins, so the
        // accept test is one comparison (an 8x8 sum is at most 16,320).
        int32_t bar;
        int x, y;
        int32_t Cost() const { return bar + penalty; }
    };

    [[gnu::always_inline]] inline bool Accept(Block& b, uint32_t sad, int vx, int vy) {
        if (static_cast<int32_t>(sad) >= b.bar) return false;
        b.bar = static_cast<int32_t>(sad) - b.penalty;
        b.x = vx;
        b.y = vy;
        return true;
    }
    // ComponentsValid and the window's Contains(dx, dy, 0, 0).
    [[gnu::always_inline]] inline bool WholeInside(const Block& b, int vx, int vy, int dx, int dy) const {
        if (!ComponentsValid(vx, vy, T::kComponentLimit)) return false;
        return b.plain ? PlainWindow8{width, height}.Contains(b.bx, b.by, dx, dy) : b.window.Contains(dx, dy, 0, 0);
    }
    [[gnu::always_inline]] inline bool EvalFull(Block& b, int vx, int vy) {
        // Odd components score the whole sample they round to, so the
        // position, not the vector, names the sum.
        const int dx = (vx - (T::kBias - 1)) >> 1, dy = (vy - (T::kBias - 1)) >> 1;
        if (!b.inside && !(ComponentsValid(vx, vy, T::kComponentLimit) && b.window.Contains(dx, dy, 0, 0)))
            return false;
        const int slot = ScoredOffsets::Slot(dx, dy);
        const uint64_t tag = ScoredOffsets::Tag(b.tagBase, dx, dy);
        if (scored.tags[slot] == tag) return false;
        scored.tags[slot] = tag;
        const uint32_t sad = T::Sad8x8(0)(b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx, b.current, b.width);
        return Accept(b, sad, vx, vy);
    }
    [[gnu::always_inline]] inline bool EvalHalf(Block& b, int vx, int vy) {
        const int dx = (vx - (T::kBias - 1)) >> 1, dy = (vy - (T::kBias - 1)) >> 1;
        const int hx = vx & 1, hy = vy & 1;
        if (!b.inside && !(ComponentsValid(vx, vy, T::kComponentLimit) && b.window.Contains(dx, dy, hx, hy)))
            return false;
        const uint32_t sad = T::Sad8x8(hx + 2 * hy)(b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx, b.current, b.width);
        return Accept(b, sad, vx, vy);
    }

    // The refinement's reach in half samples: five rounds of the cross
    // search at most, each a step of 4 or less, and the half-sample step
    // only with budget left after four.
    static constexpr int kRefineReach = 20;

    // Whether a lane of a kernel's four 16-bit sums that `lanes` keeps (its
    // bit 15 set) is below the bar, tested on all four at once: a round
    // seldom improves, and then its four ordered accept tests are skipped.
    // An 8x8 sum is at most 16,320, so with the bar held to 0..16,384 each
    // lane's sum plus 32,768 less the bar stays inside its lane, and it
    // loses its bit 15 exactly where the sum is below the bar (at a bar of
    // zero or less, none is). barLanes: BarLanes(bar), which changes only
    // where a sum was accepted.
    static uint64_t BarLanes(int32_t bar) {
        const int32_t held = bar <= 0 ? 0 : (bar < 16384 ? bar : 16384);
        return static_cast<uint64_t>(32768 - held) * 0x0001000100010001ull;
    }
    static bool AnyBelowBar(uint64_t sums, uint64_t lanes, uint64_t barLanes) {
        return (~(sums + barLanes) & lanes) != 0;
    }
    static constexpr uint64_t kAllLanes = 0x8000800080008000ull;
    // The lanes of a round's sums less the one of the move it came by
    // (lanes right, left, up, down; a move right comes back left).
    static uint64_t LanesAfter(CrossMove previous) {
        if (previous == kMoveNone) return kAllLanes;
        return kAllLanes & ~(uint64_t{0x8000} << (16 * ((static_cast<int>(previous) - 1) ^ 1)));
    }

    // The refinement of a block whose reach lies in the box, so that its
    // candidates' rows may be read unasked: CrossSearch(4, 5, ...) with
    // each round's four candidates scored by one call and accepted in the
    // search's order (the one it came from skipped), then the half-sample
    // step. No offset is looked up among those scored: one scored before
    // loses again to the bar, which has only fallen since, so its sum
    // changes nothing. A round at two samples also gives the round at one
    // sample from its centre, and a round at one sample the half-sample
    // neighbours of its centre: the rounds at one sample start where the
    // last round at two did not move, and the half-sample step runs only
    // after a round at one sample that did not move, so each set is taken
    // at its centre.
    [[gnu::always_inline]] inline void RefineInside(Block& b, int cx, int cy) {
        int budget = 5;
        uint64_t barLanes = BarLanes(b.bar);
        SadCrossSums next{};
        // The centre's components stay even, so a move of a step (even)
        // moves its whole sample by half the step: the centre's address
        // follows the moves instead of being formed again each round.
        const uint8_t* centre = b.origin + static_cast<ptrdiff_t>((cy - (T::kBias - 1)) >> 1) * b.width +
                                ((cx - (T::kBias - 1)) >> 1);
        for (int step = 4; step >= 2; step /= 2) {
            if (budget <= 0) return;
            CrossMove previous = kMoveNone;
            for (;;) {
                --budget;
                uint64_t sums;
                // The kernels are fetched from the table at each call: held
                // across the rounds, their pointers were spilled and
                // reloaded from the stack all the same.
                if (step == 4) {
                    const SadCrossStepSums all = T::SadCrossSteps8x8()(centre, b.current, b.width);
                    sums = all.two;
                    next = all.oneAndHalf;
                } else {
                    // The first round at one sample has its sums from the
                    // last round at two.
                    if (previous != kMoveNone) next = T::SadCrossHalf8x8()(centre, b.current, b.width);
                    sums = next.whole;
                }
                if (!AnyBelowBar(sums, LanesAfter(previous), barLanes)) break;
                CrossMove moved = kMoveNone;
                int bestX = cx, bestY = cy;
                if (previous != kMoveLeft && Accept(b, static_cast<uint32_t>(sums & 0xffff), cx + step, cy))
                    moved = kMoveRight, bestX = cx + step, bestY = cy;
                if (previous != kMoveRight && Accept(b, static_cast<uint32_t>(sums >> 16 & 0xffff), cx - step, cy))
                    moved = kMoveLeft, bestX = cx - step, bestY = cy;
                if (previous != kMoveDown && Accept(b, static_cast<uint32_t>(sums >> 32 & 0xffff), cx, cy - step))
                    moved = kMoveUp, bestX = cx, bestY = cy - step;
                if (previous != kMoveUp && Accept(b, static_cast<uint32_t>(sums >> 48), cx, cy + step))
                    moved = kMoveDown, bestX = cx, bestY = cy + step;
                barLanes = BarLanes(b.bar);
                if (moved == kMoveNone) break;
                centre += ((bestX - cx) >> 1) + static_cast<ptrdiff_t>((bestY - cy) >> 1) * b.width;
                cx = bestX;
                cy = bestY;
                previous = moved;
                if (budget <= 0) return;
            }
        }
        const uint64_t half = next.half;
        if (budget <= 0) return;
        // The half-sample step, its diagonals scored by one call.
        const int x = cx, y = cy;
        if (!AnyBelowBar(half, kAllLanes, barLanes)) return;
        CrossMove last = kMoveNone;
        if (Accept(b, static_cast<uint32_t>(half & 0xffff), x + 1, y)) last = kMoveRight;
        if (Accept(b, static_cast<uint32_t>(half >> 16 & 0xffff), x - 1, y)) last = kMoveLeft;
        if (Accept(b, static_cast<uint32_t>(half >> 32 & 0xffff), x, y - 1)) last = kMoveUp;
        if (Accept(b, static_cast<uint32_t>(half >> 48), x, y + 1)) last = kMoveDown;
        if (last == kMoveRight || last == kMoveLeft) {
            const int sx = last == kMoveRight ? 1 : -1;
            const uint32_t pair = T::SadHVPair8x8()(centre + (sx > 0 ? 1 : 0), b.current, b.width, 1);
            Accept(b, pair & 0xffff, x + sx, y - 1);
            Accept(b, pair >> 16, x + sx, y + 1);
        } else if (last != kMoveNone) {
            const int sy = last == kMoveUp ? -1 : 1;
            const uint32_t pair = T::SadHVPair8x8()(centre + (sy > 0 ? b.width : 0), b.current, b.width, 0);
            Accept(b, pair & 0xffff, x - 1, y + sy);
            Accept(b, pair >> 16, x + 1, y + sy);
        }
    }

    [[gnu::always_inline]] inline void Refine(Block& b) {
        const int cx = EvenTowardsZero(b.x, T::kBias), cy = EvenTowardsZero(b.y, T::kBias);
        const int x0 = cx - kRefineReach, x1 = cx + kRefineReach, y0 = cy - kRefineReach, y1 = cy + kRefineReach;
        b.inside = b.plain ? PlainWindow8{width, height}.ContainsBox(b.bx, b.by, x0, x1, y0, y1, T::kBias,
                                                                    T::kComponentLimit)
                           : b.window.ContainsBox(x0, x1, y0, y1, T::kBias, T::kComponentLimit);
        if constexpr (requires { T::SadCrossSteps8x8(); }) {
            if (b.inside) return RefineInside(b, cx, cy);
        }
        // Here every candidate is looked up among those scored; the
        // predicted ones are not in the table, and one scored again loses
        // again.
        if (b.plain) b.window = SearchWindow(b.bx, b.by, 8, 8, width, height, false, limits);
        scored.Clear();
        b.tagBase = scored.Base();
        // Inlined, so that the block stays out of memory.
        auto full = [&](int vx, int vy) __attribute__((always_inline)) { return EvalFull(b, vx, vy); };
        auto half = [&](int vx, int vy) __attribute__((always_inline)) { return EvalHalf(b, vx, vy); };
        const CrossSearchEnd end = CrossSearch(4, 5, cx, cy, full, [] { return false; });
        if (end.halfStep) HalfSampleStep(end.cx, end.cy, half);
    }

    // The block's source samples, loaded once for both references.
    void LoadBlock(int bx, int by) { T::LoadSource8x8(s, bx, by, current); }

    // The whole-sample offset (dx, dy) as one word, for telling a predicted
    // candidate scored before; kNotScored is no offset a window admits.
    static constexpr uint32_t kNotScored = 0x80000000u;
    static uint32_t OffsetKey(int dx, int dy) { return static_cast<uint32_t>(dx) * 65536u + static_cast<uint32_t>(dy); }

    // A predicted candidate: scored unless outside or at an offset scored
    // before (which would lose again, see ScoredOffsets); its offset's key
    // where it was scored, else kNotScored.
    template <class ScoredBefore>
    [[gnu::always_inline]] inline uint32_t EvalPredicted(Block& b, int vx, int vy, ScoredBefore&& scoredBefore) {
        const int dx = (vx - (T::kBias - 1)) >> 1, dy = (vy - (T::kBias - 1)) >> 1;
        if (!WholeInside(b, vx, vy, dx, dy)) return kNotScored;
        const uint32_t key = OffsetKey(dx, dy);
        if (scoredBefore(key)) return kNotScored;
        const uint32_t sad = T::Sad8x8(0)(b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx, b.current, b.width);
        Accept(b, sad, vx, vy);
        return key;
    }
    // The first two candidates, the zero vector and (vx, vy) (generation 3:
    // the neighbours' average; generation 5: the vector the record came in
    // with), scored by one call where both are inside and apart, as
    // EvalPredicted would score them one after the other (the second only
    // while the bar is above zero); false, with nothing scored, elsewhere.
    [[gnu::always_inline]] inline bool EvalZeroAndNext(Block& b, int vx, int vy, uint32_t& zeroKey, uint32_t& nextKey,
                                                       int32_t& zeroCost) {
        if constexpr (requires { T::SadTwo8x8(); }) {
            const int dx = (vx - (T::kBias - 1)) >> 1, dy = (vy - (T::kBias - 1)) >> 1;
            if ((dx == 0 && dy == 0) || !WholeInside(b, T::kBias, T::kBias, 0, 0) || !WholeInside(b, vx, vy, dx, dy))
                return false;
            const uint32_t two =
                T::SadTwo8x8()(b.origin, b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx, b.current, b.width);
            Accept(b, two & 0xffff, T::kBias, T::kBias);
            zeroKey = OffsetKey(0, 0);
            zeroCost = b.Cost();
            if (b.bar > 0) {
                Accept(b, two >> 16, vx, vy);
                nextKey = OffsetKey(dx, dy);
            }
            return true;
        }
        return false;
    }

    // (lx, ly) and (ux, uy): the left and upper neighbours' first vectors.
    int SearchInRef(MotionRecord* r, int bx, int by, int P, int lx, int ly, int ux, int uy) {
        return SearchInRefInline(r, bx, by, P, lx, ly, ux, uy);
    }
    [[gnu::always_inline]] inline int SearchInRefInline(MotionRecord* r, int bx, int by, int P, int lx, int ly, int ux,
                                                        int uy) {
        const bool refresh = r->refresh == 1;
        Block b{ref + static_cast<ptrdiff_t>(by) * width + bx,
                current,
                width,
                P,
                bx,
                by,
                !refresh,
                refresh ? SearchWindow(bx, by, 8, 8, width, height, true, limits) : SearchWindow(),
                false,
                0,
                kNoCost - P,
                r->x0,
                r->y0};
        const int entryX = b.x, entryY = b.y;
        // The predicted candidates are few, so the offsets they scored are
        // kept in registers; the refinement's table is only needed where it
        // checks every candidate against the window.
        const int ax = AverageBiasedInline(lx, ux, T::kBias), ay = AverageBiasedInline(ly, uy, T::kBias);
        uint32_t zeroKey = kNotScored, entryKey = kNotScored, averageKey = kNotScored;
        int32_t zeroCost = kNoCost;
        bool averageScored = false, entryScored = false;
        if constexpr (T::kTryEntryVector) entryScored = EvalZeroAndNext(b, entryX, entryY, zeroKey, entryKey, zeroCost);
        else averageScored = EvalZeroAndNext(b, ax, ay, zeroKey, averageKey, zeroCost);
        if (!averageScored) {
            if (!entryScored) {
                auto none = [](uint32_t) { return false; };
                zeroKey = EvalPredicted(b, T::kBias, T::kBias, none);
                zeroCost = b.Cost();
                // Generation 3 scores the record's vector as the zero vector
                // left it, generation 5 the one it came in with. The zero
                // vector scored again would lose to itself (or fall outside
                // the window again), so it is not.
                auto seenZero = [&](uint32_t k) { return k == zeroKey; };
                if (b.bar > 0) {
                    if (T::kTryEntryVector) entryKey = EvalPredicted(b, entryX, entryY, seenZero);
                    else if (b.x != T::kBias || b.y != T::kBias) entryKey = EvalPredicted(b, b.x, b.y, seenZero);
                }
            }
            // The best cost is above the penalty while the bar is above zero.
            if (b.bar > 0)
                averageKey = EvalPredicted(b, ax, ay, [&](uint32_t k) { return k == zeroKey || k == entryKey; });
        }
        // A vector scored again loses to the cost it left, so the
        // neighbours' vectors are scored only where they differ from the
        // ones before them (with equal neighbours all three are one).
        uint32_t leftKey = kNotScored;
        auto seen = [&](uint32_t k) { return k == zeroKey || k == entryKey || k == averageKey || k == leftKey; };
        if (b.bar > 0 && (lx != ax || ly != ay)) leftKey = EvalPredicted(b, lx, ly, seen);
        if (b.bar > 0 && (ux != ax || uy != ay) && (ux != lx || uy != ly)) EvalPredicted(b, ux, uy, seen);
        if (b.bar > 0) Refine(b);
        if (b.bar > 0 && b.Cost() >= 3200) {
            b.x = b.y = T::kBias;
            b.bar = zeroCost - b.penalty;
        }
        r->x0 = static_cast<uint16_t>(b.x);
        r->y0 = static_cast<uint16_t>(b.y);
        r->cost = b.Cost();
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
    // What the pass reads of its job and slice, taken once: the records it
    // writes might alias them for all the compiler knows, which otherwise
    // loads them again at every cell.
    const MotionRect rect = a->rect;
    const MotionRecord* const snapshot = a->snapshot;
    const bool secondRef = (s->motionFlags & 0x400) != 0;
    const uint8_t* const firstRefY = T::Ref(s, 0, 0);
    const uint8_t* const secondRefY = T::Ref(s, 1, 0);
    // Cells outside the job's rectangle may be rewritten by another job
    // meanwhile: they are read as they were before the pass.
    auto cell = [&](int r, int c) -> const MotionRecord& {
        if (snapshot && !rect.Contains(r, c)) return snapshot[r * cols + c];
        return f[r * cols + c];
    };
    Search8<Slice> search{s, s->width, s->height, nullptr, {}, T::Limits(s, 0), {}};
    MotionRecord zero{};
    zero.x0 = zero.y0 = zero.x1 = zero.y1 = T::kBias;
    // The substitute of a first-column or top-row neighbour lies two cells
    // on; where the field has no such cell, generation 3 takes the cell
    // itself, generation 5 the record above (zero without one).
    auto substitute = [&](int r, int c) -> const MotionRecord& {
        if (!T::kSubstituteAboveOrZero) return cell(r, c);
        return r > 0 ? cell(r - 1, c) : zero;
    };
    // Inlined into the group's loop, where a call of its own read every
    // capture through its closure.
    // secondCounts: whether a second-reference result could still keep the
    // group (see the group loop).
    auto searchCell = [&](int r, int c, bool secondCounts) __attribute__((always_inline)) -> int {
        MotionRecord* m = &f[r * cols + c];
        // Only the first vectors are read, and taken before the search, which
        // may write the cell a substitute is.
        const MotionRecord& L = c > 0 ? cell(r, c - 1) : (c + 2 < cols ? cell(r, c + 2) : substitute(r, c));
        const int lx = L.x0, ly = L.y0;
        const MotionRecord& A = r > 0 ? cell(r - 1, c) : (r + 2 < rows ? cell(r + 2, c) : substitute(r, c));
        const int ux = A.x0, uy = A.y0;
        m->bi = 0;
        m->ref2 = 0;
        const int bx = 8 * c, by = 8 * r;
        search.ref = firstRefY;
        search.LoadBlock(bx, by);
        const int c0 = search.SearchInRefInline(m, bx, by, P, lx, ly, ux, uy);
        // The second reference's cost c1 is at least its penalty 2P and
        // wins only below c0 - 2P: never where c0 is 4P or less.
        if (secondRef && secondCounts && c0 > 4 * P) {
            const uint16_t x = m->x0, y = m->y0;
            m->ref2 = 1;
            search.ref = secondRefY;
            const int c1 = search.SearchInRef(m, bx, by, 2 * P, lx, ly, ux, uy);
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
    for (int r = rect.firstRow; r < rect.endRow; r += 2)
        for (int c = rect.firstColumn; c < rect.endColumn; c += 2) {
            if (T::AbortSeen(s)) return a->result = 0;
            // The source rows miss the cache more often than not (the
            // passes before went through the whole picture since): the next
            // group's are asked for while this one is searched, and so are
            // the reference rows its refinement's first round reads around
            // the vector it came in with (where its search most often
            // goes: the cross steps' sums waited on those rows).
            if constexpr (requires { &T::PrefetchSource16x16; })
                if (c + 2 < rect.endColumn && r + 1 < rows) {
                    T::PrefetchSource16x16(s, 8 * (c + 2), 8 * r);
                    // The records of the rows above and below the group's
                    // first: the neighbours above and the lower cells were
                    // waited on as often, last touched a pass ago.
                    if (r > 0) __builtin_prefetch(&f[(r - 1) * cols + c + 2]);
                    __builtin_prefetch(&f[(r + 1) * cols + c + 2]);
                    const MotionRecord& n = f[r * cols + c + 2];
                    const int dx = (n.x0 - (T::kBias - 1)) >> 1, dy = (n.y0 - (T::kBias - 1)) >> 1;
                    const ptrdiff_t pitch = s->width;
                    auto askRows = [&](const uint8_t* refY) __attribute__((always_inline)) {
                        const uint8_t* p = refY + (8 * r + dy - 2) * pitch + 8 * (c + 2) + dx - 2;
                        // Stepped by the pitch: formed from the row's index,
                        // GCC kept several strides live and took 40 % more
                        // instructions for the same requests.
#pragma GCC unroll 20
                        for (int k = 0; k < 20; ++k, p += pitch) {
                            __builtin_prefetch(p);
                            __builtin_prefetch(p + 20);
                        }
                    };
                    askRows(firstRefY);
                    // The second reference's search starts from the first's
                    // result, mostly near that vector too, and its rows
                    // missed as often.
                    if (secondRef) askRows(secondRefY);
                }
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
            // The cells in the order (r, c), (r, c + 1), (r + 1, c),
            // (r + 1, c + 1), from one call site, where the search of the
            // first reference is inlined.
            for (int i = 0; i < 4 && sum < limit; ++i) {
                const int cr = r + (i >> 1), cc = c + (i & 1);
                if (cr >= rows || cc >= cols) continue;
                // A cell costs at least the penalty of the reference it
                // takes (a sum is never negative): where that alone brings
                // the group to its limit, the group is restored whatever
                // the search finds, so the cell is not searched; where 2P
                // would, a cell the second reference wins (at 2P or more)
                // restores it as well, and only the first reference counts.
                if (sum + P >= limit) {
                    sum = limit;
                    break;
                }
                sum += searchCell(cr, cc, sum + 2 * P < limit);
            }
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

#pragma once
// Motion estimation on the 16x16 grid: zero and static vectors, predicted
// candidates and the cross search in the first reference, the second
// reference, bi-prediction, field pairs and the mean-removed zero vector.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/common/motion_comp.h"
#include "encoder/codec/common/motion_search.h"

namespace qvcodec {

struct MotionJobStats {
    int compensate;  // the prediction is built in the same pass (single job)
    int budget;
    int penalty;
    int64_t sumX, sumY;
    int32_t wellMatched, reserved;
    int64_t costSum;
};

// A generation whose traits give the four half-sample neighbours' sums in
// one call.
template <class T>
concept HasSadHalfCross16x16 = requires { T::SadHalfCross16x16(); };
// A generation whose traits give a whole-sample cross round's four sums in
// one call.
template <class T>
concept HasSadCross16x16 = requires { T::SadCross16x16(); };
// A generation whose traits give the half-sample step's two diagonals in
// one call.
template <class T>
concept HasSadHVPair16x16 = requires { T::SadHVPair16x16(); };
// A generation whose traits give the cross rounds of two samples and more
// with a bar they may stop at.
template <class T>
concept HasSadCrossBar16x16 = requires { T::SadCrossBar16x16(); };
// A generation whose traits give two whole-sample sums against one block
// in one call.
template <class T>
concept HasSadTwo16x16 = requires { T::SadTwo16x16(); };
// A generation whose traits give SadTwo16x16's sums with both blocks'
// sample sums.
template <class T>
concept HasSadTwoSums16x16 = requires { T::SadTwoSums16x16(); };
// A generation whose traits give the mean-removed sum with a bar it may
// stop at, from the plain sum at the same position.
template <class T>
concept HasMeanRemovedSadBar16x16 = requires { T::MeanRemovedSadBar16x16(nullptr, nullptr, 0, 0u, 0); };

template <class Slice>
struct Search16 {
    using T = MotionTraits<Slice>;
    int width, height;
    const uint8_t* current;  // packed 16x16 (or 16x8 for a field)

    [[gnu::always_inline]] bool Eval(const uint8_t* ref, MotionSearchRecord* r, int bx, int by, int vx, int vy,
                                     int penalty, bool skipEqual = true) {
        if (skipEqual && vx == r->m.x0 && vy == r->m.y0) return false;
        if (!ComponentsValid(vx, vy, T::kComponentLimit)) return false;
        const CandidatePos p = PositionOf(bx, by, vx, vy, T::kBias);
        if (!InWindow(p, p.hy, 16, 16, width, height, r->m.refresh == 1, r->limits)) return false;
        const uint32_t sad =
            T::Sad16x16(3 - (p.hx + 2 * p.hy))(ref + static_cast<ptrdiff_t>(p.py) * width + p.px, current, width);
        if (static_cast<int64_t>(penalty) + sad >= r->m.cost) return false;
        r->m.cost = static_cast<int32_t>(sad);
        r->m.x0 = static_cast<uint16_t>(vx);
        r->m.y0 = static_cast<uint16_t>(vy);
        return true;
    }
    // The predicted vectors a block's search in one reference scored. One
    // scored again cannot win: it lost to a cost at least the present one,
    // or won and was beaten since, or is the present best (which Eval
    // skips); outside the window it stays outside. Neighbours moving alike
    // predict the same vector several times over.
    struct ScoredVectors {
        int v[8][2];
        int n = 0;
    };
    // Only the first n vectors are ever read; GCC, inlining the calls
    // into the pass, cannot always tell and warns of the others (clang
    // has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    void EvalNew(const uint8_t* ref, MotionSearchRecord* r, ScoredVectors& seen, int bx, int by, int vx, int vy,
                 int penalty) {
        for (int i = 0; i < seen.n; ++i)
            if (seen.v[i][0] == vx && seen.v[i][1] == vy) return;
        // The present best is skipped, not scored, so it is not noted: once
        // beaten, it is scored when it comes again.
        if ((vx != r->m.x0 || vy != r->m.y0) && seen.n < 8) {
            seen.v[seen.n][0] = vx;
            seen.v[seen.n][1] = vy;
            ++seen.n;
        }
        Eval(ref, r, bx, by, vx, vy, penalty);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    bool EvalField(const uint8_t* ref, MotionSearchRecord* r, int bx, int by, int vx, int vy, int penalty) {
        if (vx == r->m.x0 && vy == r->m.y0) return false;
        if (!ComponentsValid(vx, vy, T::kComponentLimit)) return false;
        const CandidatePos p = PositionOf(bx, by, vx, vy, T::kBias);
        if (!InWindow(p, 2 * p.hy, 16, 16, width, height, r->m.refresh == 1, r->limits)) return false;
        const uint32_t sad = T::Sad16x8(3 - (p.hx + 2 * p.hy))(ref + static_cast<ptrdiff_t>(p.py) * width + p.px,
                                                               current, 2 * width);
        if (static_cast<int64_t>(penalty) + sad >= r->m.cost) return false;
        r->m.cost = static_cast<int32_t>(sad);
        r->m.x0 = static_cast<uint16_t>(vx);
        r->m.y0 = static_cast<uint16_t>(vy);
        return true;
    }

    // One refinement's state, as Search8::Block, but scored out of line: the
    // cross and half steps score twelve candidates, and inlined at each
    // the refinement no longer fits the instruction cache beside the rest
    // of the 16x16 pass.
    struct Block {
        const uint8_t* origin;  // the block's position in the reference
        const uint8_t* current;
        int width;
        int step;     // the kernels' reference row step: two lines for a field
        int hyScale;  // lines a vertical half reaches up: two for a field
        int penalty;
        SearchWindow window;
        SadKernel sad[4];  // by hx + 2 hy
        int32_t cost;
        int x, y;
    };
    // kChecked: the candidate may fall outside the components' limit or
    // the window; unchecked, the caller has found its round's box inside.
    template <bool kChecked>
    [[gnu::noinline]] static bool EvalBlock(Block& b, int vx, int vy) {
        if (vx == b.x && vy == b.y) return false;
        const int dx = (vx - (T::kBias - 1)) >> 1, dy = (vy - (T::kBias - 1)) >> 1;
        const int hx = vx & 1, hy = vy & 1;
        if (kChecked) {
            if (!ComponentsValid(vx, vy, T::kComponentLimit)) return false;
            if (!b.window.Contains(dx, dy, hx, b.hyScale * hy)) return false;
        }
        const uint32_t sad = b.sad[hx + 2 * hy](b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx, b.current, b.step);
        if (static_cast<int64_t>(b.penalty) + sad >= b.cost) return false;
        b.cost = static_cast<int32_t>(sad);
        b.x = vx;
        b.y = vy;
        return true;
    }

    // The half-sample step around a centre of a frame block whose
    // candidates are all inside: its four neighbours' sums from one call
    // (each sum the one its own kernel gives), then the step's rules in its
    // order; around a whole-sample centre the two diagonals from one call
    // where the generation has it, else one by one. A diagonal is never
    // the best: that is the neighbour beside it which moved the step.
    [[gnu::noinline]] static void HalfStepFromCross(Block& b, int cx, int cy) {
        const int dx = (cx - (T::kBias - 1)) >> 1, dy = (cy - (T::kBias - 1)) >> 1;
        const int phase = (cx & 1) + 2 * (cy & 1);
        uint32_t sums[4];
        T::SadHalfCross16x16()(b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx, b.current, b.width, phase, sums);
        HalfStepFromSums(b, cx, cy, sums, phase);
    }
    // The same with the neighbours' sums from the last cross round, 16 bits
    // each, lowest first.
    [[gnu::noinline]] static void HalfStepFromRound(Block& b, int cx, int cy, uint64_t half) {
        const uint32_t sums[4] = {static_cast<uint32_t>(half & 0xffff), static_cast<uint32_t>(half >> 16 & 0xffff),
                                  static_cast<uint32_t>(half >> 32 & 0xffff), static_cast<uint32_t>(half >> 48)};
        HalfStepFromSums(b, cx, cy, sums, 0);
    }
    // The same with the four neighbours' sums at hand.
    [[gnu::always_inline]] static void HalfStepFromSums(Block& b, int cx, int cy, const uint32_t* sums, int phase) {
        const int dx = (cx - (T::kBias - 1)) >> 1, dy = (cy - (T::kBias - 1)) >> 1;
        const uint8_t* centre = b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx;
        auto neighbour = [&](uint32_t sad, int vx, int vy) {
            if (vx == b.x && vy == b.y) return false;
            return Accept(b, sad, vx, vy);
        };
        CrossMove last = kMoveNone;
        if (neighbour(sums[0], cx + 1, cy)) last = kMoveRight;
        if (neighbour(sums[1], cx - 1, cy)) last = kMoveLeft;
        if (neighbour(sums[2], cx, cy - 1)) last = kMoveUp;
        if (neighbour(sums[3], cx, cy + 1)) last = kMoveDown;
        if (last == kMoveNone) return;
        const bool side = last == kMoveRight || last == kMoveLeft;
        const int sx = side ? (last == kMoveRight ? 1 : -1) : -1, sy = side ? -1 : (last == kMoveUp ? -1 : 1);
        // The pair in the step's order: above then below a side move, left
        // then right a vertical one.
        const int x0 = cx + sx, y0 = cy + sy, x1 = side ? x0 : cx + 1, y1 = side ? cy + 1 : y0;
        if (phase != 0) {
            EvalBlock<false>(b, x0, y0);
            EvalBlock<false>(b, x1, y1);
        } else if constexpr (HasSadHVPair16x16<T>) {
            const uint8_t* at = centre + (side ? (sx > 0 ? 1 : 0) : (sy > 0 ? b.width : 0));
            const uint32_t pair = T::SadHVPair16x16()(at, b.current, b.width, side ? 1 : 0);
            Accept(b, pair & 0xffff, x0, y0);
            Accept(b, pair >> 16, x1, y1);
        } else {
            EvalBlock<false>(b, x0, y0);
            EvalBlock<false>(b, x1, y1);
        }
    }

    // A whole-sample cross round's candidate inside the window. The round's
    // centre is even (a start moved to even, then even steps) and the best
    // vector lies within a sample of it, so the candidate, a step of two
    // or more away, is never the best and always a whole sample.
    [[gnu::noinline]] static bool EvalWhole(Block& b, int vx, int vy) {
        const int dx = (vx - T::kBias) >> 1, dy = (vy - T::kBias) >> 1;
        return Accept(b, b.sad[0](b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx, b.current, b.step), vx, vy);
    }
    [[gnu::always_inline]] static bool Accept(Block& b, uint32_t sad, int vx, int vy) {
        if (static_cast<int64_t>(b.penalty) + sad >= b.cost) return false;
        b.cost = static_cast<int32_t>(sad);
        b.x = vx;
        b.y = vy;
        return true;
    }

    // Null where the generation has no such slot, whose rounds all take
    // SadCross16x16.
    static SadCrossBarKernel CrossBar() {
        if constexpr (HasSadCrossBar16x16<T>) return T::SadCrossBar16x16();
        else return nullptr;
    }
    // CrossSearch over a frame block, its stop a cost below the penalty,
    // with each round whose candidates all lie inside scored by one call
    // and its sums accepted in the search's order (the one it came from
    // skipped: its sum lost before, or was the centre's). Every centre is
    // even and the best within a sample of it, as EvalWhole relies on.
    // A round at one sample inside leaves the half-sample neighbours of
    // its centre in *half, the last such round's; the half-sample step
    // that follows the search starts there, as the search ends after a
    // round at one sample that did not move. *halfKnown: the last round at
    // one sample was inside.
    [[gnu::always_inline]] static CrossSearchEnd CrossRounds(Block& b, int topStep, int budget, int cx, int cy,
                                                             const SearchWindow::Bounds& box, uint64_t* half,
                                                             bool* halfKnown) {
        const SadCrossKernel cross = T::SadCross16x16();
        const SadCrossBarKernel crossBar = CrossBar();
        for (int step = topStep; step >= 2; step /= 2) {
            if (budget <= 0) return {cx, cy, budget, false};
            CrossMove previous = kMoveNone;
            for (;;) {
                --budget;
                CrossMove moved = kMoveNone;
                int bestX = cx, bestY = cy;
                const bool inside = box.Admit(cx, cy, step);
                if (step == 2) *halfKnown = inside;
                if (inside) {
                    const int dx = (cx - T::kBias) >> 1, dy = (cy - T::kBias) >> 1;
                    const uint8_t* at = b.origin + static_cast<ptrdiff_t>(dy) * b.width + dx;
                    uint64_t sums;
                    // The rounds above one sample seldom move, and a sum
                    // that has reached the cost less the penalty loses
                    // (Accept): those rounds may stop part way. Their half
                    // sums are 0 and never read.
                    if (HasSadCrossBar16x16<T> && step > 2) {
                        sums = crossBar(at, b.current, b.width, step >> 1, b.cost - b.penalty);
                    } else {
                        const SadCrossSums all = cross(at, b.current, b.width, step >> 1);
                        sums = all.whole;
                        *half = all.half;
                    }
                    if (previous != kMoveLeft && Accept(b, static_cast<uint32_t>(sums & 0xffff), cx + step, cy))
                        moved = kMoveRight, bestX = cx + step, bestY = cy;
                    if (previous != kMoveRight && Accept(b, static_cast<uint32_t>(sums >> 16 & 0xffff), cx - step, cy))
                        moved = kMoveLeft, bestX = cx - step, bestY = cy;
                    if (previous != kMoveDown && Accept(b, static_cast<uint32_t>(sums >> 32 & 0xffff), cx, cy - step))
                        moved = kMoveUp, bestX = cx, bestY = cy - step;
                    if (previous != kMoveUp && Accept(b, static_cast<uint32_t>(sums >> 48), cx, cy + step))
                        moved = kMoveDown, bestX = cx, bestY = cy + step;
                } else {
                    if (previous != kMoveLeft && EvalBlock<true>(b, cx + step, cy))
                        moved = kMoveRight, bestX = cx + step, bestY = cy;
                    if (previous != kMoveRight && EvalBlock<true>(b, cx - step, cy))
                        moved = kMoveLeft, bestX = cx - step, bestY = cy;
                    if (previous != kMoveDown && EvalBlock<true>(b, cx, cy - step))
                        moved = kMoveUp, bestX = cx, bestY = cy - step;
                    if (previous != kMoveUp && EvalBlock<true>(b, cx, cy + step))
                        moved = kMoveDown, bestX = cx, bestY = cy + step;
                }
                if (moved == kMoveNone) break;
                cx = bestX;
                cy = bestY;
                previous = moved;
                if (b.cost < b.penalty || budget <= 0) return {cx, cy, budget, false};
            }
        }
        return {cx, cy, budget, budget > 0};
    }

    // Directed cross search with levels down to step 2 and the half step.
    void Refine(const uint8_t* ref, MotionSearchRecord* r, int bx, int by, int levels, int P, int budget, bool field) {
        RefineInline(ref, r, bx, by, levels, P, budget, field);
    }
    // The second reference's refinement, the half step alone around a frame
    // block's vector: a copy of its own, with no cross round or field test
    // left in it, since Refine's shared setup cost more than the step.
    [[gnu::noinline]] void RefineHalfStep(const uint8_t* ref, MotionSearchRecord* r, int bx, int by, int P, int budget) {
        RefineInline(ref, r, bx, by, 0, P, budget, false);
    }
    [[gnu::always_inline]] void RefineInline(const uint8_t* ref, MotionSearchRecord* r, int bx, int by, int levels, int P,
                                             int budget, bool field) {
        Block b{ref + static_cast<ptrdiff_t>(by) * width + bx,
                current,
                width,
                field ? 2 * width : width,
                field ? 2 : 1,
                P,
                SearchWindow(bx, by, 16, 16, width, height, r->m.refresh == 1, r->limits),
                {},
                r->m.cost,
                r->m.x0,
                r->m.y0};
        for (int j = 0; j < 4; ++j) b.sad[j] = field ? T::Sad16x8(3 - j) : T::Sad16x16(3 - j);
        // Where every candidate of a round (its centre's box, a step each
        // way) lies inside, its candidates skip the tests one by one: the
        // same ones are scored. Most rounds are far from the picture's edge.
        bool inside = false;
        const SearchWindow::Bounds box = b.window.ComponentBounds(T::kBias, T::kComponentLimit, b.hyScale);
        auto boxInside = [&](int cx, int cy, int reach) { return box.Admit(cx, cy, reach); };
        auto eval = [&](int vx, int vy) { return inside ? EvalBlock<false>(b, vx, vy) : EvalBlock<true>(b, vx, vy); };
        int cx = b.x, cy = b.y;
        if (levels > 0) {
            cx = EvenTowardsZero(cx, T::kBias);
            cy = EvenTowardsZero(cy, T::kBias);
        }
        static_assert((T::kBias & 1) == 0, "an even component is a whole sample only for an even bias");
        auto evalWhole = [&](int vx, int vy) { return inside ? EvalWhole(b, vx, vy) : EvalBlock<true>(b, vx, vy); };
        auto search = [&] {
            return CrossSearch(1 << levels, budget, cx, cy, evalWhole, [&] { return b.cost < P; },
                               [&](int x, int y, int step) { inside = boxInside(x, y, step); });
        };
        CrossSearchEnd end;
        uint64_t half = 0;
        bool halfKnown = false;
        if constexpr (HasSadCross16x16<T>)
            end = field ? search() : CrossRounds(b, 1 << levels, budget, cx, cy, box, &half, &halfKnown);
        else end = search();
        if (end.halfStep) {
            inside = boxInside(end.cx, end.cy, 1);
            bool fused = false;
            if constexpr (HasSadCross16x16<T>) {
                if (halfKnown) {
                    HalfStepFromRound(b, end.cx, end.cy, half);
                    fused = true;
                }
            }
            if constexpr (HasSadHalfCross16x16<T>) {
                if (!fused && inside && !field) {
                    HalfStepFromCross(b, end.cx, end.cy);
                    fused = true;
                }
            }
            if (!fused) HalfSampleStep(end.cx, end.cy, eval);
        }
        r->m.cost = b.cost;
        r->m.x0 = static_cast<uint16_t>(b.x);
        r->m.y0 = static_cast<uint16_t>(b.y);
    }
};

// A generation whose traits give the fused mean-of-two sums.
template <class T>
concept HasSadAveragePred = requires { T::SadAveragePred16x16(0); };
// A generation whose traits predict into a packed block.
template <class T>
concept HasPackedPred16x16 = requires { T::PackedPred16x16(); };
// A generation whose traits give a bi-search round's four sums in one call.
template <class T>
concept HasSadAverageCross16x16 = requires { T::SadAverageCross16x16(); };

template <class Slice>
struct BiSearch {
    int width, height;
    const uint8_t* ref0;
    const uint8_t* ref1;
    const uint8_t* current;
    int Pb;
    // The predictions made in this block, by reference: the candidate
    // pairs mix a few vectors of each, and a phase holds the vector that
    // stays, so each is predicted once while it is kept (the oldest goes
    // first when the set is full).
    struct HeldSet {
        static constexpr int kSize = 8;
        alignas(32) uint8_t blocks[kSize][256];
        uint32_t keys[kSize];  // x | y << 16
        int n = 0, next = 0;
        void Clear() { n = next = 0; }
    };
    HeldSet held0, held1;
    // The candidates before the phases, as pairs of slots: bit 8 i + j of
    // scored for held0's slot i and held1's slot j. A pair scored again
    // cannot win: it lost to a cost at least the present one, or won and
    // was beaten since (a win lowers the cost by more than the penalty),
    // or is the present best, which loses to itself; outside the window
    // (a slot of -1) it stays outside. Neighbours moving alike give the
    // same pairs several times over, so the candidates skip repeats, and
    // each vector's slot is looked up once. Those candidates take five
    // vectors a side at most (the seed's, the zero vector, the neighbours'
    // average, above and left), so no slot changes hands before the
    // phases, which alone may fill a set.
    uint64_t scored = 0;
    int best0 = -1, best1 = -1;  // the present best's slots
    static_assert(HeldSet::kSize >= 5, "a slot given to another vector would keep its scored pairs");
    // The held predictions' kernel, looked up once a job; null where the
    // generation has only the strided ones.
    static PackedPredKernel PackOf() {
        if constexpr (HasPackedPred16x16<MotionTraits<Slice>>) return MotionTraits<Slice>::PackedPred16x16();
        else return nullptr;
    }
    PackedPredKernel pack = PackOf();

    // A 16x16 prediction's window, px - hx in -16..width and py - hy in
    // -29..height + 12 (px, py its top-left sample, hx, hy the half-sample
    // reach left and up), with the block's position folded in: bounds on
    // dx - hx and dy - hy. at: the block in a reference.
    struct Window {
        int left, right, top, bottom;
        ptrdiff_t at;
        // The limit and the window as bounds on a round's centre, for the
        // phases: with an even bias Reach(v) is (v - bias) >> 1, at least k
        // from v = 2k + bias and at most k up to v = 2k + bias + 1.
        int64_t xLow, xHigh, yLow, yHigh;
        // The vector's bounds, the centre's widened by a step: x and y
        // admit from xFrom and yFrom up to xSpan and ySpan more.
        int32_t xFrom, yFrom;
        uint32_t xSpan, ySpan;
    };
    Window w;
    void SetBlock(int bx, int by) {
        using T = MotionTraits<Slice>;
        static_assert((T::kBias & 1) == 0, "Reach grows with the component only for an even bias");
        w.left = -16 - bx;
        w.right = width - bx;
        w.top = -29 - by;
        w.bottom = height + 12 - by;
        w.at = static_cast<ptrdiff_t>(by) * width + bx;
        w.xLow = std::max<int64_t>(0, 2 * static_cast<int64_t>(w.left) + T::kBias) + 1;
        w.xHigh = std::min<int64_t>(T::kComponentLimit, 2 * static_cast<int64_t>(w.right) + T::kBias + 1) - 1;
        w.yLow = std::max<int64_t>(0, 2 * static_cast<int64_t>(w.top) + T::kBias) + 1;
        w.yHigh = std::min<int64_t>(T::kComponentLimit, 2 * static_cast<int64_t>(w.bottom) + T::kBias + 1) - 1;
        // A block inside the picture reaches 16 samples right and below
        // it, so each range runs from at most the bias to past it.
        static_assert(T::kBias + 33 <= T::kComponentLimit, "a vector range holds the bias");
        w.xFrom = static_cast<int32_t>(w.xLow - 1);
        w.yFrom = static_cast<int32_t>(w.yLow - 1);
        w.xSpan = static_cast<uint32_t>(w.xHigh - w.xLow + 2);
        w.ySpan = static_cast<uint32_t>(w.yHigh - w.yLow + 2);
    }
    // Where the block's prediction reads and its kernel index; null outside
    // the window.
    const uint8_t* Source(const uint8_t* ref, int x, int y, int* index) const {
        using T = MotionTraits<Slice>;
        // The limit and the window as bounds on the vector: a round's
        // centre bounds less its step.
        // One unsigned comparison a component: below the range wraps above
        // its span.
        if (static_cast<uint32_t>(x) - static_cast<uint32_t>(w.xFrom) > w.xSpan ||
            static_cast<uint32_t>(y) - static_cast<uint32_t>(w.yFrom) > w.ySpan)
            return nullptr;
        const int hx = x & 1, hy = y & 1;
        const int dx = (x - (T::kBias - 1)) >> 1, dy = (y - (T::kBias - 1)) >> 1;
        *index = 3 - (hx + 2 * hy);
        return ref + w.at + static_cast<ptrdiff_t>(dy) * width + dx;
    }

    // The slot of the block's prediction at (x, y) in ref, made now if the
    // set does not hold it; -1 outside the window.
    [[gnu::always_inline]] int Held(const uint8_t* ref, HeldSet& h, int x, int y) {
        const uint32_t key = static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16;
        // Only components of 16 bits are keyed; the others fail the window.
        if (((x | y) & ~0xffff) == 0)
            for (int i = 0; i < h.n; ++i)
                if (h.keys[i] == key) return i;
        int index;
        const uint8_t* src = Source(ref, x, y, &index);
        if (!src) return -1;
        int slot = h.n;
        if (h.n < HeldSet::kSize) {
            ++h.n;
        } else {
            slot = h.next;
            h.next = (h.next + 1) % HeldSet::kSize;
        }
        uint8_t* dst = h.blocks[slot];
        if constexpr (HasPackedPred16x16<MotionTraits<Slice>>) pack(src, dst, width, 3 - index);
        else MotionTraits<Slice>::Pred16x16(index)(src, dst, width, 16);
        h.keys[slot] = key;
        return slot;
    }
    // The block's prediction at (x, y) in ref; null outside the window.
    const uint8_t* Predict(const uint8_t* ref, HeldSet& h, int x, int y) {
        const int slot = Held(ref, h, x, y);
        return slot < 0 ? nullptr : h.blocks[slot];
    }

    // The pair's sum from the two held predictions.
    bool PairSad(int x0, int y0, int x1, int y1, uint32_t* sad) {
        const uint8_t* p = Predict(ref0, held0, x0, y0);
        if (!p) return false;
        const uint8_t* q = Predict(ref1, held1, x1, y1);
        if (!q) return false;
        *sad = MotionTraits<Slice>::SadAverage16x16(current, p, q);
        return true;
    }

    // A candidate pair by its slots. Inlined at each candidate (out of
    // line, its frame and calls cost 0.3-0.4 M instructions a slice).
    [[gnu::always_inline]] bool TryNew(MotionRecord* r, int i, int j) {
        if ((i | j) < 0) return false;  // either outside: one test for both
        const uint64_t bit = uint64_t{1} << (8 * i + j);
        if (scored & bit) return false;
        scored |= bit;
        const uint32_t sad = MotionTraits<Slice>::SadAverage16x16(current, held0.blocks[i], held1.blocks[j]);
        if (static_cast<int64_t>(Pb) + sad >= r->cost) return false;
        r->x0 = static_cast<uint16_t>(held0.keys[i]);
        r->y0 = static_cast<uint16_t>(held0.keys[i] >> 16);
        r->x1 = static_cast<uint16_t>(held1.keys[j]);
        r->y1 = static_cast<uint16_t>(held1.keys[j] >> 16);
        r->cost = static_cast<int32_t>(sad);
        best0 = i;
        best1 = j;
        return true;
    }

    bool Try(MotionRecord* r, int x0, int y0, int x1, int y1) {
        uint32_t sad;
        if (!PairSad(x0, y0, x1, y1, &sad)) return false;
        if (static_cast<int64_t>(Pb) + sad >= r->cost) return false;
        r->x0 = static_cast<uint16_t>(x0);
        r->y0 = static_cast<uint16_t>(y0);
        r->x1 = static_cast<uint16_t>(x1);
        r->y1 = static_cast<uint16_t>(y1);
        r->cost = static_cast<int32_t>(sad);
        return true;
    }

    // A phase's candidates where the fused sums exist: the vector that
    // stays is predicted once, and each candidate of the moving one inside
    // its sum, as PairSad does once the staying prediction is held. The
    // best cost and vector are kept here, a local no kernel call sees, and
    // the prediction window is folded to bounds once a phase.
    struct Mover {
        const uint8_t* origin;  // the moving vector's reference at the block
        const uint8_t* held;    // the staying vector's prediction
        const uint8_t* current;
        int width;
        int left, right, top, bottom;  // the block's Window
        SadAveragePredKernel sad[4];   // by hx + 2 hy
        int penalty;
        int32_t cost;
        int x, y;
    };
    // How far a component's prediction reaches back, as a whole-sample
    // offset from the block: dx - hx (dy - hy). With an even bias it never
    // falls as the component grows, so a round's four candidates lie in
    // the window when its outermost components do.
    static int Reach(int v) { return ((v - (MotionTraits<Slice>::kBias - 1)) >> 1) - (v & 1); }
    template <bool kChecked>
    [[gnu::always_inline]] static bool EvalMover(Mover& m, int vx, int vy) {
        using T = MotionTraits<Slice>;
        if (kChecked) {
            if (!ComponentsValid(vx, vy, T::kComponentLimit)) return false;
            if (Reach(vx) < m.left || Reach(vx) > m.right || Reach(vy) < m.top || Reach(vy) > m.bottom) return false;
        }
        const int hx = vx & 1, hy = vy & 1;
        const int dx = (vx - (T::kBias - 1)) >> 1, dy = (vy - (T::kBias - 1)) >> 1;
        const uint32_t sad =
            m.sad[hx + 2 * hy](m.current, m.held, m.origin + static_cast<ptrdiff_t>(dy) * m.width + dx, m.width);
        if (static_cast<int64_t>(m.penalty) + sad >= m.cost) return false;
        m.cost = static_cast<int32_t>(sad);
        m.x = vx;
        m.y = vy;
        return true;
    }
    // The four neighbours of the centre, not the one it came from; the
    // direction of the last that improved.
    template <bool kChecked>
    [[gnu::always_inline]] static CrossMove MoverRound(Mover& m, CrossMove previous) {
        const int cx = m.x, cy = m.y;
        CrossMove moved = kMoveNone;
        if (previous != kMoveRight && EvalMover<kChecked>(m, cx - 1, cy)) moved = kMoveLeft;
        if (previous != kMoveLeft && EvalMover<kChecked>(m, cx + 1, cy)) moved = kMoveRight;
        if (previous != kMoveDown && EvalMover<kChecked>(m, cx, cy - 1)) moved = kMoveUp;
        if (previous != kMoveUp && EvalMover<kChecked>(m, cx, cy + 1)) moved = kMoveDown;
        return moved;
    }
    // The moving vector's search state over the block's window.
    Mover MoverAt(const uint8_t* origin, const uint8_t* held, int32_t cost, int x, int y) const {
        using T = MotionTraits<Slice>;
        return {origin,
                held,
                current,
                width,
                w.left,
                w.right,
                w.top,
                w.bottom,
                {T::SadAveragePred16x16(3), T::SadAveragePred16x16(2), T::SadAveragePred16x16(1),
                 T::SadAveragePred16x16(0)},
                Pb,
                cost,
                x,
                y};
    }
    static SadAverageCrossKernel CrossOf() {
        if constexpr (HasSadAverageCross16x16<MotionTraits<Slice>>) return MotionTraits<Slice>::SadAverageCross16x16();
        else return nullptr;
    }
    // Rounds near the window's edge, which are few, score their candidates
    // one by one out of line.
    [[gnu::noinline]] static CrossMove CheckedRound(Mover& m, CrossMove previous) {
        return MoverRound<true>(m, previous);
    }
    // PhaseFused where a round inside the window gets its four sums from
    // one call (each the sum its own kernel gives), accepted in the
    // round's order. The search's state stays in locals, which no call
    // sees; a checked round copies it to a Mover and back. kChargeEnd: a
    // move that brings the budget to the limit costs one more unit and
    // ends the phase (generation 5's rule).
    template <bool kChargeEnd = false>
    bool PhaseCross(MotionRecord* r, bool second, const uint8_t* held, int limit, int* budget) {
        using T = MotionTraits<Slice>;
        const uint8_t* origin = (second ? ref1 : ref0) + w.at;
        const SadAverageCrossKernel cross = CrossOf();
        int32_t cost = r->cost;
        int x = second ? r->x1 : r->x0, y = second ? r->y1 : r->y0;
        CrossMove previous = kMoveNone;
        bool any = false;
        int left = *budget;
        while (left > limit) {
            --left;
            const int cx = x, cy = y;
            CrossMove moved = kMoveNone;
            if (cx >= w.xLow && cx <= w.xHigh && cy >= w.yLow && cy <= w.yHigh) {
                const int dx = (cx - (T::kBias - 1)) >> 1, dy = (cy - (T::kBias - 1)) >> 1;
                const uint64_t sums = cross(current, held, origin + static_cast<ptrdiff_t>(dy) * width + dx, width,
                                            (cx & 1) + 2 * (cy & 1));
                auto take = [&](int k, int vx, int vy) {
                    const uint32_t sad = static_cast<uint32_t>(sums >> (16 * k)) & 0xffff;
                    if (static_cast<int64_t>(Pb) + sad >= cost) return false;
                    cost = static_cast<int32_t>(sad);
                    x = vx;
                    y = vy;
                    return true;
                };
                if (previous != kMoveRight && take(0, cx - 1, cy)) moved = kMoveLeft;
                if (previous != kMoveLeft && take(1, cx + 1, cy)) moved = kMoveRight;
                if (previous != kMoveDown && take(2, cx, cy - 1)) moved = kMoveUp;
                if (previous != kMoveUp && take(3, cx, cy + 1)) moved = kMoveDown;
            } else {
                Mover m = MoverAt(origin, held, cost, x, y);
                moved = CheckedRound(m, previous);
                cost = m.cost;
                x = m.x;
                y = m.y;
            }
            if (moved == kMoveNone) break;
            previous = moved;
            any = true;
            if (kChargeEnd && left <= limit) {
                --left;
                break;
            }
        }
        *budget = left;
        if (any) {
            (second ? r->x1 : r->x0) = static_cast<uint16_t>(x);
            (second ? r->y1 : r->y0) = static_cast<uint16_t>(y);
            r->cost = cost;
        }
        return any;
    }
    // Inlined once, into Alternate, which stays out of the 16x16 pass:
    // inlined there it cost more than its calls.
    [[gnu::always_inline]] bool PhaseFused(MotionRecord* r, bool second, int limit, int* budget) {
        using T = MotionTraits<Slice>;
        if (*budget <= limit) return false;
        // Outside the window the staying vector fails every pair: one
        // round that does not move.
        const uint8_t* held = second ? Predict(ref0, held0, r->x0, r->y0) : Predict(ref1, held1, r->x1, r->y1);
        if (!held) {
            --*budget;
            return false;
        }
        if constexpr (HasSadAverageCross16x16<T>) return PhaseCross(r, second, held, limit, budget);
        Mover m = MoverAt((second ? ref1 : ref0) + w.at, held, r->cost, second ? r->x1 : r->x0, second ? r->y1 : r->y0);
        CrossMove previous = kMoveNone;
        bool any = false;
        while (*budget > limit) {
            --*budget;
            const int cx = m.x, cy = m.y;
            const bool inside = cx >= w.xLow && cx <= w.xHigh && cy >= w.yLow && cy <= w.yHigh;
            const CrossMove moved = inside ? MoverRound<false>(m, previous) : MoverRound<true>(m, previous);
            if (moved == kMoveNone) break;
            previous = moved;
            any = true;
        }
        if (any) {
            (second ? r->x1 : r->x0) = static_cast<uint16_t>(m.x);
            (second ? r->y1 : r->y0) = static_cast<uint16_t>(m.y);
            r->cost = m.cost;
        }
        return any;
    }

    // One phase of the alternating refinement: moves the second vector
    // (second = true) or the first; true when it moved.
    bool Phase(MotionRecord* r, bool second, int limit, int* budget) {
        if constexpr (HasSadAveragePred<MotionTraits<Slice>>) return PhaseFused(r, second, limit, budget);
        CrossMove previous = kMoveNone;
        bool any = false;
        while (*budget > limit) {
            --*budget;
            CrossMove moved = kMoveNone;
            const int cand[4][3] = {{-1, 0, kMoveLeft}, {1, 0, kMoveRight}, {0, -1, kMoveUp}, {0, 1, kMoveDown}};
            const int cx = second ? r->x1 : r->x0, cy = second ? r->y1 : r->y0;
            for (const auto& c : cand) {
                if (previous != kMoveNone && c[2] == Reverse(previous)) continue;
                const bool ok = second ? Try(r, r->x0, r->y0, cx + c[0], cy + c[1])
                                       : Try(r, cx + c[0], cy + c[1], r->x1, r->y1);
                if (ok) moved = static_cast<CrossMove>(c[2]);
            }
            if (moved == kMoveNone) break;
            previous = moved;
            any = true;
        }
        return any;
    }

    // Lf and Ab are the neighbours left and above (generation 3 passes the
    // pair itself, *r, where they are missing; generation 5 says so with
    // haveLeft and haveAbove).
    void Run(MotionRecord* r, int bx, int by, const MotionRecord& Lf, const MotionRecord& Ab, const MotionRecord& O,
             bool haveLeft = true, bool haveAbove = true) {
        SetBlock(bx, by);
        const MotionRecord seed = *r;
        r->cost = kNoCost;
        held0.Clear();
        held1.Clear();
        constexpr int Z = MotionTraits<Slice>::kBias;
        const VectorSlots seedSlots{Held(ref0, held0, seed.x0, seed.y0), Held(ref1, held1, seed.x1, seed.y1)};
        const VectorSlots zeroSlots{Held(ref0, held0, Z, Z), Held(ref1, held1, Z, Z)};
        best0 = seedSlots.first;
        best1 = seedSlots.second;
        scored = 0;
        if (best0 >= 0 && best1 >= 0) {
            scored = uint64_t{1} << (8 * best0 + best1);
            r->cost = static_cast<int32_t>(
                MotionTraits<Slice>::SadAverage16x16(current, held0.blocks[best0], held1.blocks[best1]));
        }
        TryNew(r, zeroSlots.first, zeroSlots.second);
        if constexpr (MotionTraits<Slice>::kPairRules5) {
            // The first column and top row stand in for their missing
            // neighbour with the pair as it is after the zero pair.
            MotionRecord K = *r;
            K.bi = 0;
            K.ref2 = 0;
            RunCandidates(r, haveLeft ? Lf : K, haveAbove ? Ab : K, O, seed, seedSlots, zeroSlots);
            RefinePasses(r, bx, by);
            return;
        }
        RunCandidates(r, Lf, Ab, O, seed, seedSlots, zeroSlots);
        Alternate(r);
    }

    // The phases in turn, the second vector's first, from one call site of
    // Phase, so that its body is inlined once and the budget stays in a
    // register.
    [[gnu::noinline]] void Alternate(MotionRecord* r) {
        int budget = 64;
        bool firstRound = true;
        for (bool second = true;; second = !second) {
            const bool moved = Phase(r, second, second ? 4 : 0, &budget);
            if (second) {
                // After the first round, a second vector that stays leaves
                // the first phase nothing new: it would score the four
                // neighbours of the first vector against the same second
                // one at the same cost, as its last round did (three
                // rejected, the fourth the centre it came from, beaten
                // since).
                if (!moved && !firstRound) break;
            } else {
                // When the first vector stays, another round would only
                // score again what these two phases rejected at the same
                // cost: the second phase ends where it found no better
                // neighbour, and so did the first before it (or its budget
                // ran out).
                if (!moved || budget <= 0) break;
                firstRound = false;
            }
        }
    }

    // Each side's slot of a pair's vectors.
    struct VectorSlots {
        int first, second;
    };
    void RunCandidates(MotionRecord* r, const MotionRecord& Lf, const MotionRecord& Ab, const MotionRecord& O,
                       const MotionRecord& seed, VectorSlots seedSlots, VectorSlots zeroSlots) {
        constexpr int Z = MotionTraits<Slice>::kBias;
        auto isBi = [](const MotionRecord& m) { return m.bi == 1 && m.ref2 == 1; };
        if (isBi(Lf) || isBi(Ab) || isBi(O)) {
            auto slots = [&](int x0, int y0, int x1, int y1) {
                return VectorSlots{Held(ref0, held0, x0, y0), Held(ref1, held1, x1, y1)};
            };
            const VectorSlots a = slots(AverageBiasedInline(Lf.x0, Ab.x0, Z), AverageBiasedInline(Lf.y0, Ab.y0, Z),
                                        AverageBiasedInline(Lf.x1, Ab.x1, Z), AverageBiasedInline(Lf.y1, Ab.y1, Z));
            // Generation 3 passes the pair itself for a missing neighbour,
            // so each of that neighbour's candidates is the present best
            // when it comes (and its part of the average the pair after
            // the zero pair): none can win, and none is looked up.
            auto neighbour = [&](const MotionRecord& m) {
                return &m == r ? VectorSlots{-1, -1} : slots(m.x0, m.y0, m.x1, m.y1);
            };
            // Neighbours with the same four components (most of a smooth
            // pan's) are their average too, and every try after the first
            // three would score a pair already scored: with T1 the average's
            // first vector against the best's second and T2 the best's
            // first against its second, a try of T1's form again finds the
            // pair T2 made best or T1's own, one of T2's form T2's own.
            // Their lookups hit the slots the average took.
            static_assert(offsetof(MotionRecord, y1) + sizeof(uint16_t) == 8, "the four components lead a record");
            if (&Lf != r && &Ab != r && std::memcmp(&Lf, &Ab, 8) == 0) {
                TryNew(r, a.first, a.second);
                TryNew(r, a.first, best1);
                TryNew(r, best0, a.second);
            } else {
                const VectorSlots above = neighbour(Ab);
                const VectorSlots left = neighbour(Lf);
                TryNew(r, a.first, a.second);
                TryNew(r, above.first, above.second);
                TryNew(r, left.first, left.second);
                TryNew(r, a.first, best1);
                TryNew(r, best0, a.second);
                TryNew(r, above.first, best1);
                TryNew(r, best0, above.second);
                TryNew(r, left.first, best1);
                TryNew(r, best0, left.second);
            }
        }
        if (seed.x1 != Z || seed.y1 != Z) TryNew(r, seedSlots.first, zeroSlots.second);
        if (seed.x0 != Z || seed.y0 != Z) TryNew(r, zeroSlots.first, seedSlots.second);
    }

    // Generation 5's phase: at or below its floor it is skipped for one
    // unit; a move that brings the budget to the floor costs one more unit
    // and ends it.
    bool Phase5(MotionRecord* r, bool second, int floor, int* budget) {
        if (*budget <= floor) {
            --*budget;
            return false;
        }
        if constexpr (HasSadAverageCross16x16<MotionTraits<Slice>>) {
            // The staying vector predicted once and each round's four
            // pairs from one call, as Try scores them one by one. Outside
            // the window the staying vector fails every pair: one round
            // that does not move.
            const uint8_t* held = second ? Predict(ref0, held0, r->x0, r->y0) : Predict(ref1, held1, r->x1, r->y1);
            if (!held) {
                --*budget;
                return false;
            }
            return PhaseCross<true>(r, second, held, floor, budget);
        }
        CrossMove previous = kMoveNone;
        bool any = false;
        for (;;) {
            --*budget;
            CrossMove moved = kMoveNone;
            const int cand[4][3] = {{-1, 0, kMoveLeft}, {1, 0, kMoveRight}, {0, -1, kMoveUp}, {0, 1, kMoveDown}};
            const int cx = second ? r->x1 : r->x0, cy = second ? r->y1 : r->y0;
            for (const auto& c : cand) {
                if (previous != kMoveNone && c[2] == Reverse(previous)) continue;
                const bool ok = second ? Try(r, r->x0, r->y0, cx + c[0], cy + c[1])
                                       : Try(r, cx + c[0], cy + c[1], r->x1, r->y1);
                if (ok) moved = static_cast<CrossMove>(c[2]);
            }
            if (moved == kMoveNone) return any;
            previous = moved;
            any = true;
            if (*budget <= floor) {
                --*budget;
                return any;
            }
        }
    }

    // Passes of the second-vector then the first-vector phase while budget
    // is left at a pass's start and the pass before moved.
    void RefinePasses(MotionRecord* r, int bx, int by) {
        int budget = 64;
        for (bool firstPass = true; budget > 0; firstPass = false) {
            const bool movedSecond = Phase5(r, true, 4, &budget);
            // A later pass reaches here only after a first phase that ended
            // on a round without a move (the others leave no budget); with
            // the second vector staying, this one would score that round's
            // pairs again at the same cost and not move either.
            if (!movedSecond && !firstPass) break;
            const bool movedFirst = Phase5(r, false, 0, &budget);
            if (!movedSecond && !movedFirst) break;
        }
    }
};

// Sixteen rows from p, a line each. Out of line, so that the pass's loop
// keeps its registers (inlined, each fetch took about ten instructions of
// reloads). The empty volatile statement is an effect of its own: GCC
// drops calls to a function that only prefetches.
[[gnu::noinline]] inline void FetchRows16(const uint8_t* p, ptrdiff_t pitch) {
    asm volatile("");
    for (int k = 0; k < 16; ++k) __builtin_prefetch(p + k * pitch);
}

template <class Slice>
struct Pass16Arg {
    Slice* s;
    MotionJobStats* stats;
    MotionRect rect;
    const MotionRecord* snapshot;  // the 16x16 field before the pass
    int result;
};

template <class Slice>
int EstimateMotionRows16x16(Pass16Arg<Slice>* a) {
    using T = MotionTraits<Slice>;
    Slice* s = a->s;
    MotionJobStats* st = a->stats;
    const int W = s->width, H = s->height;
    const int cols = W / 16, rows = H / 16, cols8 = W / 8;
    const int P = st->penalty, budget = st->budget;
    const int flags = s->motionFlags;
    constexpr int Z = T::kBias;
    MotionRecord zero{};
    zero.x0 = zero.y0 = zero.x1 = zero.y1 = Z;
    MotionRecord* f = s->motionField16;
    const MotionRecord* before = a->snapshot ? a->snapshot : f;
    // Not yet visited records (the previous frame's) come from the copy;
    // positions past the field stand for the zero record.
    // Both give the record where it lies rather than a copy: a block's
    // search writes no record of the field before its own at the end, so
    // the neighbours and the last picture's record are read in place.
    auto previous = [&](long index) -> const MotionRecord& {
        return index >= 0 && index < static_cast<long>(cols) * rows ? before[index] : zero;
    };
    // This frame's results inside the job; outside it the copy, since
    // another job may be rewriting them.
    auto visited = [&](int r, int c) -> const MotionRecord& {
        if (a->snapshot && !a->rect.Contains(r, c)) return a->snapshot[r * cols + c];
        return f[r * cols + c];
    };
    const uint8_t* ref0 = T::Ref(s, 0, 0);
    const uint8_t* ref1 = T::Ref(s, 1, 0);
    uint8_t* sourceCopy = T::SourceCopy(s);
    const uint8_t* prevCopy = T::PreviousSourceCopy(s);
    // Generation 5's 16-bit source is reduced to bytes as it is read, and
    // not fetched ahead.
    constexpr bool kByteInput = requires { T::Input(s, 0); };
    const uint8_t* input = nullptr;
    int inputPitch = 0;
    if constexpr (kByteInput) {
        input = T::Input(s, 0);
        inputPitch = T::InputPitch(s, 0);
    }
    alignas(16) uint8_t cur[256], top[128], bottom[128];
    SadTwoKernel sadTwo = nullptr;
    if constexpr (HasSadTwo16x16<T>) sadTwo = T::SadTwo16x16();
    SadTwoSumsKernel sadTwoSums = nullptr;
    if constexpr (HasSadTwoSums16x16<T>) sadTwoSums = T::SadTwoSums16x16();
    Search16<Slice> search{W, H, cur};
    // One for the job: a block's search forgets the predictions it holds.
    BiSearch<Slice> bi{W, H, ref0, ref1, cur, 4 * P};
    int64_t sumX = 0, sumY = 0, costSum = 0;
    int32_t well = 0;
    for (int r = a->rect.firstRow; r < a->rect.endRow; ++r) {
        if (T::AbortSeen(s)) break;
        for (int c = a->rect.firstColumn; c < a->rect.endColumn; ++c) {
            const int x = 16 * c, y = 16 * r;
            const long index = static_cast<long>(r) * cols + c;
            // The searches' first reads of a reference line wait for it
            // (a sum of the whole-sample cross rounds took twice its share
            // of instructions in time): the lines one to four macroblocks
            // to the right are fetched ahead, a quarter of the rows around
            // the block each macroblock, so that every line of a 64-byte
            // column is asked for before the search reaches it. Rows stay
            // inside the window's margins.
            if (x + 64 < W) {
                const int first = std::max(y - 16, -16) + (c & 3), last = std::min(y + 31, H + 8);
                // Stepped by address, the second reference's at a fixed
                // distance from the first's: the loop formed each row's two
                // addresses anew. Integers, as the two references need not
                // share an allocation.
                const uintptr_t step = 4 * static_cast<uintptr_t>(W);
                uintptr_t at = reinterpret_cast<uintptr_t>(ref0 + static_cast<ptrdiff_t>(first) * W + x + 64);
                const uintptr_t apart = reinterpret_cast<uintptr_t>(ref1) - reinterpret_cast<uintptr_t>(ref0);
                for (int n = first > last ? 0 : (last - first) / 4 + 1; n > 0; --n, at += step) {
                    __builtin_prefetch(reinterpret_cast<const void*>(at));
                    __builtin_prefetch(reinterpret_cast<const void*>(at + apart));
                }
            }
            {
                // The source block and the last picture's source copy are
                // read first by the copy and the static sum, and waited for
                // the same way: four of their rows each macroblock, sixteen
                // macroblocks ahead (at four the static sum waited longer on
                // the copy's rows) and so into the next block row near the
                // row's end. The current copy's rows are asked for writing:
                // its stores waited on lines long out of the caches.
                constexpr int kAhead = 256;
                int ax = x + kAhead, ay = y;
                if (ax >= W) ax -= W, ay += 16;
                if (ax < W && ay + 16 <= H) {
                    const ptrdiff_t row = ay + (c & 3);
                    const auto fourRows = [](const uint8_t* p, ptrdiff_t pitch) __attribute__((always_inline)) {
                        for (int k = 0; k < 4; ++k) __builtin_prefetch(p + 4 * k * pitch);
                    };
                    if constexpr (kByteInput) fourRows(input + row * inputPitch + ax, inputPitch);
                    if (prevCopy) fourRows(prevCopy + row * W + ax, W);
                    if (sourceCopy)
                        for (int k = 0; k < 4; ++k) __builtin_prefetch(sourceCopy + (row + 4 * k) * W + ax, 1);
                }
                // The searches' reference reads in the sixteen macroblocks
                // between push those lines out of L1 again (the source
                // copy and the zero-vector and static sums still waited on
                // their first loads): where the next macroblock starts a
                // 64-byte column, the rows those read first are asked for
                // once more, from L2.
                if ((c & 3) == 3 && x + 16 < W) {
                    const ptrdiff_t next = static_cast<ptrdiff_t>(y) * W + x + 16;
                    if constexpr (kByteInput)
                        FetchRows16(input + static_cast<ptrdiff_t>(y) * inputPitch + x + 16, inputPitch);
                    if (prevCopy) FetchRows16(prevCopy + next, W);
                    FetchRows16(ref0 + next, W);
                }
            }
            // Rt and Bw: the two neighbours the candidates come from. In
            // generation 3 the next record and the one below, both not yet
            // visited; in generation 5 the left and upper ones of this
            // frame, the right and lower ones at the job's first column
            // (the lower one also in the picture's top row), the record
            // above where those lie outside the field.
            const MotionRecord& O = previous(index);
            const MotionRecord* right;
            const MotionRecord* lower;
            if constexpr (T::kLeftAboveNeighbours) {
                auto outside = [&]() -> const MotionRecord* { return r > 0 ? &visited(r - 1, c) : &zero; };
                auto below = [&]() -> const MotionRecord* { return r + 1 < rows ? &previous(index + cols) : outside(); };
                if (c == a->rect.firstColumn) {
                    right = c + 1 < cols ? &previous(index + 1) : outside();
                    lower = below();
                } else {
                    right = &visited(r, c - 1);
                    lower = r == 0 ? below() : &visited(r - 1, c);
                }
            } else {
                // The record below was last touched a whole picture ago and
                // its line is waited for (the pass's own time sat on its
                // load): the line two ahead is asked for, once a line.
                if ((index & 3) == 0 && index + cols + 8 < static_cast<long>(cols) * rows)
                    __builtin_prefetch(before + index + cols + 8);
                right = &previous(index + 1);
                lower = &previous(index + cols);
            }
            const MotionRecord& Rt = *right;
            const MotionRecord& Bw = *lower;
            MotionSearchRecord best{};
            best.m = zero;
            best.m.refresh = s->refreshMap ? s->refreshMap[r + rows * c] : 0;
            best.m.level = 1;
            best.m.cost = kNoCost;
            std::memcpy(best.limits, T::Limits(s, 0), sizeof best.limits);
            if (flags & 0x1) {
                search.current = cur;
                T::LoadSource16x16(s, x, y, cur);
                const uint8_t* const zeroAt = ref0 + static_cast<ptrdiff_t>(y) * W + x;
                // Both sums from one call where the last source copy is
                // kept: its rows and the reference's are the pass's first
                // reads of either and wait for their lines.
                int32_t zeroCost, staticCost = 0;
                // The zero vector's mean offset (SadDcRemoved16x16's), where
                // the sample sums came with the two sums.
                int meanOffset = 0;
                bool offsetKnown = false;
                if (prevCopy && sadTwoSums) {
                    const uint64_t four = sadTwoSums(zeroAt, prevCopy + static_cast<ptrdiff_t>(y) * W + x, cur, W);
                    zeroCost = static_cast<int32_t>(four & 0xffff);
                    staticCost = static_cast<int32_t>(four >> 16 & 0xffff);
                    meanOffset = (static_cast<int>(four >> 48) - static_cast<int>(four >> 32 & 0xffff)) >> 8;
                    offsetKnown = true;
                } else if (prevCopy && sadTwo) {
                    const uint32_t two = sadTwo(zeroAt, prevCopy + static_cast<ptrdiff_t>(y) * W + x, cur, W);
                    zeroCost = static_cast<int32_t>(two & 0xffff);
                    staticCost = static_cast<int32_t>(two >> 16);
                } else {
                    zeroCost = static_cast<int32_t>(T::Sad16x16(3)(zeroAt, cur, W));
                    if (prevCopy)
                        staticCost = static_cast<int32_t>(
                            T::Sad16x16(3)(prevCopy + static_cast<ptrdiff_t>(y) * W + x, cur, W));
                }
                best.m.cost = zeroCost;
                if (sourceCopy) T::StoreSource16x16(cur, sourceCopy + static_cast<ptrdiff_t>(y) * W + x, W);
                if (prevCopy && staticCost <= zeroCost && staticCost <= P) best.m.cost = staticCost;
                if (best.m.cost > P) {
                    const int avx = AverageBiasedInline(Rt.x0, Bw.x0, Z), avy = AverageBiasedInline(Rt.y0, Bw.y0, Z);
                    typename Search16<Slice>::ScoredVectors seen0;
                    search.EvalNew(ref0, &best, seen0, x, y, avx, avy, P);
                    search.EvalNew(ref0, &best, seen0, x, y, Rt.x0, Rt.y0, P);
                    search.EvalNew(ref0, &best, seen0, x, y, Bw.x0, Bw.y0, P);
                    search.EvalNew(ref0, &best, seen0, x, y, O.x0, O.y0, P);
                    if (flags & 0x2) {
                        search.Refine(ref0, &best, x, y, 3, P, budget, false);
                        if (best.m.cost >= 12800) {
                            best.m.x0 = best.m.y0 = Z;
                            best.m.cost = zeroCost;
                        }
                        const MotionRecord first = best.m;
                        MotionRecord second = zero;
                        second.cost = kNoCost;
                        bool secondUsable = false;
                        if (flags & 0x20) {
                            MotionSearchRecord r2{};
                            r2.m = zero;
                            r2.m.cost = kNoCost;
                            r2.m.refresh = best.m.refresh;
                            std::memcpy(r2.limits, T::Limits(s, 1), sizeof r2.limits);
                            // Generation 5 scores the zero vector first and
                            // falls back to it, so it may win in the second
                            // reference; generation 3's fallback cannot win.
                            int32_t zero2 = kNoCost;
                            if (T::kSecondRefZeroFirst) {
                                search.Eval(ref1, &r2, x, y, Z, Z, P, false);
                                zero2 = r2.m.cost;
                            }
                            typename Search16<Slice>::ScoredVectors seen1;
                            search.EvalNew(ref1, &r2, seen1, x, y, O.x0, O.y0, P);
                            search.EvalNew(ref1, &r2, seen1, x, y, avx, avy, P);
                            if (r2.m.cost > P) search.EvalNew(ref1, &r2, seen1, x, y, Rt.x0, Rt.y0, P);
                            if (r2.m.cost > P) search.EvalNew(ref1, &r2, seen1, x, y, Bw.x0, Bw.y0, P);
                            if (r2.m.cost > P) search.EvalNew(ref1, &r2, seen1, x, y, first.x0, first.y0, P);
                            if (r2.m.cost > P) search.RefineHalfStep(ref1, &r2, x, y, P, budget);
                            if (r2.m.cost >= 12800) {
                                r2.m.x0 = r2.m.y0 = Z;
                                r2.m.cost = zero2;
                            } else {
                                secondUsable = true;
                            }
                            second = r2.m;
                            if (static_cast<int64_t>(second.cost) + P < best.m.cost) {
                                best.m.x0 = second.x0;
                                best.m.y0 = second.y0;
                                best.m.bi = 0;
                                best.m.ref2 = 1;
                                best.m.cost = second.cost;
                            }
                            if (flags & 0x40) {
                                MotionRecord pair = zero;
                                pair.x0 = first.x0;
                                pair.y0 = first.y0;
                                pair.x1 = secondUsable ? second.x0 : O.x0;
                                pair.y1 = secondUsable ? second.y0 : O.y0;
                                const MotionRecord& Lf = c > 0 ? visited(r, c - 1) : pair;
                                const MotionRecord& Ab = r > 0 ? visited(r - 1, c) : pair;
                                bi.Run(&pair, x, y, c > 0 ? Lf : pair, r > 0 ? Ab : pair, O, c > 0, r > 0);
                                if (static_cast<int64_t>(4) * P + pair.cost < best.m.cost) {
                                    best.m.x0 = pair.x0;
                                    best.m.y0 = pair.y0;
                                    best.m.x1 = pair.x1;
                                    best.m.y1 = pair.y1;
                                    best.m.bi = 1;
                                    best.m.ref2 = 1;
                                    best.m.cost = pair.cost;
                                }
                            }
                        }
                        auto isField = [](const MotionRecord& m) { return m.bi == 1 && m.ref2 == 0; };
                        if ((flags & 0x8) &&
                            ((flags & 0x80) || (best.m.cost > P && (isField(Rt) || isField(Bw) || isField(O) ||
                                                                    T::InterlaceTest16x16(cur) != 0)))) {
                            Search16<Slice> fs{W, H, top};
                            T::LoadSourceField16x8(s, x, y, top);
                            const int32_t topZero =
                                static_cast<int32_t>(T::Sad16x8(3)(ref0 + static_cast<ptrdiff_t>(y) * W + x, top, 2 * W));
                            MotionSearchRecord t{};
                            t.m = zero;
                            t.m.refresh = best.m.refresh;
                            t.m.cost = topZero;
                            std::memcpy(t.limits, best.limits, sizeof t.limits);
                            if (t.m.cost > P) fs.EvalField(ref0, &t, x, y, best.m.x0, best.m.y0, P);
                            if (t.m.cost > P) fs.EvalField(ref0, &t, x, y, O.x1, O.y1 - 2, P);
                            if (t.m.cost > P) fs.EvalField(ref0, &t, x, y, avx, avy, P);
                            fs.Refine(ref0, &t, x, y, 3, P, budget, true);
                            if (t.m.cost >= 6400 && t.m.cost > P) {
                                t.m.x0 = t.m.y0 = Z;
                                t.m.cost = topZero;
                            }
                            fs.current = bottom;
                            T::LoadSourceField16x8(s, x, y + 1, bottom);
                            const int32_t botZero = static_cast<int32_t>(
                                T::Sad16x8(3)(ref0 + static_cast<ptrdiff_t>(y + 1) * W + x, bottom, 2 * W));
                            MotionSearchRecord d = t;
                            d.m.x0 = Z;
                            d.m.y0 = Z + 2;
                            d.m.cost = botZero;
                            if (d.m.cost > P) fs.EvalField(ref0, &d, x, y, O.x1, O.y1, P);
                            if (d.m.cost > P) fs.EvalField(ref0, &d, x, y, best.m.x0, best.m.y0 + 2, P);
                            if (d.m.cost > P)
                                fs.EvalField(ref0, &d, x, y, AverageBiasedInline(Rt.x1, Bw.x1, Z),
                                             AverageBiasedInline(Rt.y1, Bw.y1, Z), P);
                            if (d.m.cost > P) fs.EvalField(ref0, &d, x, y, t.m.x0, t.m.y0 + 2, P);
                            fs.Refine(ref0, &d, x, y, 3, P, budget, true);
                            if (d.m.cost >= 6400 && d.m.cost > P) {
                                d.m.x0 = Z;
                                d.m.y0 = Z + 2;
                                d.m.cost = botZero;
                            }
                            const int margin = 4 * P < 256 ? 4 * P : 256;
                            if (static_cast<int64_t>(best.m.cost) > static_cast<int64_t>(t.m.cost) + d.m.cost + margin) {
                                best.m.x0 = t.m.x0;
                                best.m.y0 = t.m.y0;
                                best.m.x1 = d.m.x0;
                                best.m.y1 = d.m.y0;
                                best.m.bi = 1;
                                best.m.ref2 = 0;
                                best.m.cost = t.m.cost + d.m.cost;
                            }
                        }
                        if ((flags & 0x10) && best.m.cost > P && (best.m.x0 != Z || best.m.y0 != Z)) {
                            const uint8_t* const at = ref0 + static_cast<ptrdiff_t>(y) * W + x;
                            const int32_t bar = best.m.cost - (best.m.bi == 0 ? P : 0);
                            // The mean-removed sum is at least the zero
                            // vector's plain sum less 256 |d|, d the mean
                            // offset (|s - b + d| >= |s - b| - |d| sample by
                            // sample): where that bound reaches the bar (at
                            // P 80,000 nearly always) the sum would lose and
                            // is not taken. The offset comes with the zero
                            // vector's sums where the generation has them;
                            // else the kernel finds it from the first half
                            // of the sum.
                            int64_t dc =
                                offsetKnown ? MeanRemovedBoundAtBar(static_cast<uint32_t>(zeroCost), meanOffset, bar) : -1;
                            if (dc < 0) {
                                if constexpr (HasMeanRemovedSadBar16x16<T>)
                                    dc = offsetKnown ? T::MeanRemovedSad16x16(at, cur, W)
                                                     : T::MeanRemovedSadBar16x16(at, cur, W,
                                                                                 static_cast<uint32_t>(zeroCost), bar);
                                else
                                    dc = T::MeanRemovedSad16x16(at, cur, W);
                            }
                            if (dc < bar) {
                                best.m.x0 = best.m.y0 = Z;
                                best.m.bi = 0;
                                best.m.ref2 = 0;
                                best.m.cost = static_cast<int32_t>(dc);
                            }
                        }
                    } else {
                        search.Eval(ref0, &best, x, y, Bw.x0, Rt.y0, P);
                        search.Eval(ref0, &best, x, y, Rt.x0, Bw.y0, P);
                        if (best.m.cost > P) {
                            int step = static_cast<int>((static_cast<int64_t>(best.m.cost) * 38) >> 15) + 1;
                            int cx = best.m.x0, cy = best.m.y0;
                            if (step > 15) {
                                step &= ~1;
                                cx &= ~1;
                                cy &= ~1;
                            }
                            search.Eval(ref0, &best, x, y, cx - step, cy, P);
                            search.Eval(ref0, &best, x, y, cx + step, cy, P);
                            search.Eval(ref0, &best, x, y, cx, cy - step, P);
                            search.Eval(ref0, &best, x, y, cx, cy + step, P);
                        }
                    }
                }
            }
            sumX += std::abs(static_cast<int>(static_cast<int16_t>(best.m.x0 - Z)));
            sumY += std::abs(static_cast<int>(static_cast<int16_t>(best.m.y0 - Z)));
            costSum += best.m.cost;
            if (best.m.cost < 12800) ++well;
            if (best.m.bi == 0) {
                best.m.x1 = best.m.x0;
                best.m.y1 = best.m.y0;
            }
            f[index] = best.m;
            CopyMv2x2(&best.m, &s->motionField[2 * r * cols8 + 2 * c], cols8, 1);
            if (st->compensate) {
                T::CompensateBlock(s, s->motionField, 2 * c, 2 * r);
                T::CompensateBlock(s, s->motionField, 2 * c + 1, 2 * r);
                if (c > 0) T::CompensateBlock(s, s->motionField, 2 * c - 1, 2 * r + 1);
                T::CompensateBlock(s, s->motionField, 2 * c, 2 * r + 1);
                if (c == cols - 1) T::CompensateBlock(s, s->motionField, 2 * c + 1, 2 * r + 1);
            }
        }
    }
    st->sumX = sumX;
    st->sumY = sumY;
    st->costSum = costSum;
    st->wellMatched = well;
    st->reserved = 0;
    return a->result = 0;
}

inline int Split16x16(int cols, int rows, int workerCount, MotionRect* out) {
    if (workerCount < 2) {
        out[0] = {0, rows, 0, cols};
        return 1;
    }
    if (cols <= rows) {
        if (workerCount < 4) {
            const int m = (2 * rows) >> 2;
            out[0] = {0, m, 0, cols};
            out[1] = {m, rows, 0, cols};
            return 2;
        }
        const int a = rows >> 2, b = (2 * rows) >> 2, c = (3 * rows) >> 2;
        out[0] = {0, a, 0, cols};
        out[1] = {a, b, 0, cols};
        out[2] = {b, c, 0, cols};
        out[3] = {c, rows, 0, cols};
        return 4;
    }
    if (workerCount == 4) {
        if (((2 * cols) >> 2) > rows) {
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
        return 4;
    }
    const int n = workerCount < 8 ? workerCount : 8;
    const int w = (cols + n - 1) / n;
    for (int k = 0; k < n; ++k) {
        const int first = k * w < cols ? k * w : cols;
        const int end = (k + 1) * w < cols ? (k + 1) * w : cols;
        out[k] = {0, rows, first, end};  // an empty strip beyond the last one
    }
    return n;
}

template <class Slice>
int EstimateMotion16x16(Slice* s, uint8_t* compensationTarget, int compensate) {
    using T = MotionTraits<Slice>;
    const int rows = s->height / 16, cols = s->width / 16, blocks = rows * cols;
    MotionJobStats stats[8] = {};
    const int P = MotionPenalty(s, T::PenaltyBase(s), 10.0, blocks, (s->motionFlags & 0x4) != 0, 10, 128);
    for (MotionJobStats& st : stats) {
        st.budget = (s->motionFlags & 0x4) ? 64 : 32;
        st.penalty = P;
    }
    Pass16Arg<Slice> args[8];
    if (compensate || s->workerCount < 2) {
        stats[0].compensate = compensate && compensationTarget ? 1 : 0;
        args[0] = {s, &stats[0], {0, rows, 0, cols}, nullptr, 0};
        EstimateMotionRows16x16(&args[0]);
    } else {
        MotionRect rects[8];
        const int n = Split16x16(cols, rows, s->workerCount, rects);
        MotionRecord* snapshot = T::Snapshot(s);
        std::memcpy(snapshot, s->motionField16, sizeof(MotionRecord) * static_cast<size_t>(blocks));
        for (int i = 0; i < n; ++i) args[i] = {s, &stats[i], rects[i], snapshot, 0};
        RunMotionJobs(args, n, &EstimateMotionRows16x16<Slice>);
    }
    int64_t sum[5] = {};
    for (const MotionJobStats& st : stats) {
        sum[0] += st.wellMatched;
        sum[1] += st.reserved;
        sum[2] += st.costSum;
        sum[3] += st.sumX;
        sum[4] += st.sumY;
    }
    for (int i = 0; i < 5; ++i) s->motionStats[i] = sum[i];
    s->motionFieldMode = 1;
    s->staticMotion = (s->motionFlags & 0x1) && sum[3] == 0 && sum[4] == 0 && blocks > 0 &&
                              static_cast<uint64_t>(sum[2]) / static_cast<uint64_t>(blocks) <= static_cast<uint64_t>(P)
                          ? 1
                          : 0;
    return compensate;
}

}  // namespace qvcodec

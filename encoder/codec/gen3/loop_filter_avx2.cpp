// The deringing filter on AVX2: the SSE2 steps on two block rows per
// register, in 16-bit lanes throughout. The bordered rows are taken in
// pairs (0, 1), (2, 3) ... (8, 9); the pairs between, (1, 2) ... (7, 8),
// are the output rows' own and come from those by one lane move. The
// in-place form reads the rows straight from the picture: a bordered copy
// written in 10-byte rows and read back in 8- and 16-byte loads stalled
// on every load that spanned two of its stores.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "encoder/codec/gen3/loop_filter.h"

namespace qvel3 {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Eight samples of two rows, widened. The second row goes into the high
// half by a load that merges, one instruction instead of a load and a move.
inline __m256i Rows16(const uint8_t* a, const uint8_t* b) {
    const __m128d lo = _mm_castsi128_pd(Load8(a));
    return _mm256_cvtepu8_epi16(_mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(b))));
}

// The high lane of x beside the low lane of y.
inline __m256i Between(__m256i x, __m256i y) { return _mm256_permute2x128_si256(x, y, 0x21); }

inline int Reduce(__m128i v, __m128i (*op)(__m128i, __m128i)) {
    v = op(v, _mm_srli_si128(v, 8));
    v = op(v, _mm_srli_si128(v, 4));
    v = op(v, _mm_srli_si128(v, 2));
    v = op(v, _mm_srli_si128(v, 1));
    return _mm_cvtsi128_si32(v) & 0xFF;
}

// The bordered 10x10 copy: six loads from the start and one ending at the
// last sample give the range.
struct CopiedRows {
    const uint8_t* b;
    void Range(int* mx, int* mn) const {
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 84)), lo = hi;
        for (int i = 0; i < 96; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            hi = _mm_max_epu8(hi, v);
            lo = _mm_min_epu8(lo, v);
        }
        *mx = Reduce(hi, [](__m128i x, __m128i y) { return _mm_max_epu8(x, y); });
        *mn = Reduce(lo, [](__m128i x, __m128i y) { return _mm_min_epu8(x, y); });
    }
    // Columns -1..6, 0..7 and 1..8 of bordered rows 2j and 2j + 1.
    void Pair(int j, __m256i* l, __m256i* c, __m256i* r) const {
        const uint8_t* r0 = b + 20 * j;
        const uint8_t* r1 = r0 + 10;
        *l = Rows16(r0, r1);
        *c = Rows16(r0 + 1, r1 + 1);
        *r = Rows16(r0 + 2, r1 + 2);
    }
};

// The rows in the picture around a block away from the picture edges,
// where 16 bytes from column -1 stay inside the rows: one load per
// row, two rows per register, and the three column windows by shuffles.
//
// The border row below ends in the block to the right of the one below,
// which the reconstruction has just stored: a load reaching into those
// stores waits until they reach the cache. That row is loaded up to the
// block's own right column, and its last border sample, the one it needs
// from there, by a one-byte load the stores can serve.
struct PictureRows {
    __m256i rows[5];
    PictureRows(const uint8_t* block, int pitch) {
        const uint8_t* p = block - pitch - 1;
        for (int j = 0; j < 4; ++j, p += 2 * pitch)
            rows[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + pitch), reinterpret_cast<const __m128i*>(p));
        const uint8_t* below = p + pitch;
        const __m128i upTo8 = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(below - 7)), 7);
        rows[4] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                          _mm_insert_epi8(upTo8, below[9], 9), 1);
    }
    // A block at the picture edges (a set of kDering* bits): the border
    // the portable kernel makes up, built from the loaded rows. A row
    // beyond the top or bottom edge is the block's nearest row loaded
    // again; a column beyond the left or right edge comes from its
    // neighbour by one byte shuffle, which leaves the block's own samples
    // as they are (the in-place filter keeps those).
    PictureRows(const uint8_t* block, int pitch, int edges) {
        const uint8_t* p = block - pitch - 1;
        auto row = [&](int r) { return reinterpret_cast<const __m128i*>(p + static_cast<ptrdiff_t>(r) * pitch); };
        for (int j = 0; j < 5; ++j) {
            const int even = j == 0 && (edges & kDeringTop) ? 1 : 2 * j;
            const int odd = j == 4 && (edges & kDeringBottom) ? 8 : 2 * j + 1;
            rows[j] = _mm256_loadu2_m128i(row(odd), row(even));
        }
        if (edges & (kDeringLeft | kDeringRight)) {
            const char l = edges & kDeringLeft ? 1 : 0, r = edges & kDeringRight ? 8 : 9;
            const __m256i index =
                _mm256_setr_epi8(l, 1, 2, 3, 4, 5, 6, 7, 8, r, 10, 11, 12, 13, 14, 15,  //
                                 l, 1, 2, 3, 4, 5, 6, 7, 8, r, 10, 11, 12, 13, 14, 15);
            for (__m256i& row : rows) row = _mm256_shuffle_epi8(row, index);
        }
    }
    void Range(int* mx, int* mn) const {
        __m256i hi = rows[0], lo = rows[0];
        for (int j = 1; j < 5; ++j) {
            hi = _mm256_max_epu8(hi, rows[j]);
            lo = _mm256_min_epu8(lo, rows[j]);
        }
        __m128i h = _mm_max_epu8(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
        __m128i m = _mm_min_epu8(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
        // Bytes 10-15 of each row are past the border: bytes i and i + 2
        // for i below 8 are the ten of the row.
        h = _mm_max_epu8(h, _mm_srli_si128(h, 2));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
        // The eight bytes of each reduced, widened, by the one instruction
        // that finds the least of eight words: the minimum as it is, the
        // maximum as the least complement. The two short chains replace one
        // of nine steps that the early return waited on.
        const __m128i least = _mm_minpos_epu16(_mm_cvtepu8_epi16(m));
        const __m128i leastComplement = _mm_minpos_epu16(_mm_cvtepu8_epi16(_mm_xor_si128(h, _mm_set1_epi8(-1))));
        *mn = _mm_cvtsi128_si32(least) & 0xFFFF;
        *mx = 255 - (_mm_cvtsi128_si32(leastComplement) & 0xFFFF);
    }
    void Pair(int j, __m256i* l, __m256i* c, __m256i* r) const {
        // Bytes k..k+7 of each lane widened (a -1 index gives a 0 byte).
        const __m256i w0 = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1,  //
                                            0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1);
        const __m256i w1 = _mm256_setr_epi8(1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1,  //
                                            1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1);
        const __m256i w2 = _mm256_setr_epi8(2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1,  //
                                            2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1);
        *l = _mm256_shuffle_epi8(rows[j], w0);
        *c = _mm256_shuffle_epi8(rows[j], w1);
        *r = _mm256_shuffle_epi8(rows[j], w2);
    }
};

// The filter on the bordered rows of src. The picture's rows are all in
// registers before the first store, so the output may be the block they
// come from; where it is (inPlace), the samples the filter keeps are the
// rows' own and are not read again. A copy's rows are read as the output
// rows reach them, so a copy is never the output.
template <bool inPlace, class Rows>
inline void Dering(const Rows& src, int thr, uint8_t* dst, int dstStep) {
    int mx, mn;
    src.Range(&mx, &mn);
    if (mx - mn < thr) return;
    const __m256i belowMid = _mm256_set1_epi16(static_cast<int16_t>(((mx + mn + 1) >> 1) - 1));
    // Past the early return thr is at most 255 (the callers send a negative
    // one to the portable kernel), so the limit is 0..63.
    const __m256i limit = _mm256_set1_epi8(static_cast<int8_t>(thr >> 2));

    // Per pair of bordered rows, for block columns 1..8: minus the number of
    // the three samples around at or above the middle (the compare masks
    // added), their 1-2-1 sum, and the centre sample. One count instead of
    // an all and an any mask keeps the pairs' vectors in registers; a pair
    // is made as the output rows it ends reach it, so few are live.
    struct PairSums {
        __m256i count, sum, centre;
    };
    auto pair = [&](int j) {
        __m256i l, c, rt;
        src.Pair(j, &l, &c, &rt);
        const __m256i count = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_cmpgt_epi16(l, belowMid), _mm256_cmpgt_epi16(c, belowMid)),
            _mm256_cmpgt_epi16(rt, belowMid));
        return PairSums{count, _mm256_add_epi16(_mm256_add_epi16(l, rt), _mm256_add_epi16(c, c)), c};
    };
    // Output rows of the bordered rows between two pairs: the 3x3 count,
    // the rounded mean and the centre, in 16-bit lanes.
    struct Output {
        __m256i count, mean, centre;
    };
    const __m256i seven = _mm256_set1_epi16(7);
    auto output = [&](const PairSums& above, const PairSums& below) {
        const __m256i n =
            _mm256_add_epi16(_mm256_add_epi16(above.count, below.count), Between(above.count, below.count));
        const __m256i sumHere = Between(above.sum, below.sum);
        const __m256i total =
            _mm256_add_epi16(_mm256_add_epi16(above.sum, below.sum), _mm256_add_epi16(sumHere, sumHere));
        return Output{n, _mm256_srli_epi16(_mm256_add_epi16(total, seven), 4), Between(above.centre, below.centre)};
    };
    const __m256i minusNine = _mm256_set1_epi8(-9);
    PairSums above = pair(0);
    for (int j = 0; j < 4; j += 2) {
        // Output rows 2j .. 2j + 3 (bordered rows 2j + 1 .. 2j + 4), packed
        // to bytes together: rows 2j and 2j + 2 in the low lane, 2j + 1 and
        // 2j + 3 in the high one. The mean is at most 255 and the counts
        // -9..0, so the packs are exact, and on bytes the bounds saturate
        // where the 16-bit ones passed 0 or 255, which the mean never does.
        const PairSums middle = pair(j + 1), below = pair(j + 2);
        const Output o0 = output(above, middle), o1 = output(middle, below);
        // Filtered where the 3x3 neighbourhood is all on one side of the
        // middle, none or all nine of it at or above.
        const __m256i n = _mm256_packs_epi16(o0.count, o1.count);
        const __m256i same =
            _mm256_or_si256(_mm256_cmpeq_epi8(n, _mm256_setzero_si256()), _mm256_cmpeq_epi8(n, minusNine));
        const __m256i mean = _mm256_packus_epi16(o0.mean, o1.mean);
        const __m256i c = _mm256_packus_epi16(o0.centre, o1.centre);
        // The limit is not negative, so the bounds are in order and the
        // portable clamp is a maximum and a minimum.
        const __m256i clamped =
            _mm256_min_epu8(_mm256_max_epu8(mean, _mm256_subs_epu8(c, limit)), _mm256_adds_epu8(c, limit));
        uint8_t* row0 = dst + 2 * j * dstStep;
        uint8_t* row1 = row0 + dstStep;
        uint8_t* row2 = row1 + dstStep;
        uint8_t* row3 = row2 + dstStep;
        __m256i kept = c;
        if constexpr (!inPlace) {
            const __m128d low = _mm_loadh_pd(_mm_castsi128_pd(Load8(row0)), reinterpret_cast<const double*>(row2));
            const __m128d high = _mm_loadh_pd(_mm_castsi128_pd(Load8(row1)), reinterpret_cast<const double*>(row3));
            kept = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_castpd_si128(low)), _mm_castpd_si128(high), 1);
        }
        const __m256i v = _mm256_blendv_epi8(kept, clamped, same);
        const __m128i v02 = _mm256_castsi256_si128(v), v13 = _mm256_extracti128_si256(v, 1);
        // The builtin store of a high half (the double form dereferences a
        // double*, which need not be aligned here).
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), v02);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), v13);
        _mm_storeh_pi(reinterpret_cast<__m64*>(row2), _mm_castsi128_ps(v02));
        _mm_storeh_pi(reinterpret_cast<__m64*>(row3), _mm_castsi128_ps(v13));
        above = below;
    }
}

}  // namespace

// A negative threshold (no caller in the codec) filters every block with
// bounds out of order: the portable kernels keep their clamp's order.
void DeringFilter_avx2(const uint8_t* b, int thr, uint8_t* dst, int dstStep) {
    if (thr < 0) return DeringFilter_c(b, thr, dst, dstStep);
    Dering<false>(CopiedRows{b}, thr, dst, dstStep);
}

namespace {

// Blocks at the picture edge are few (in a slice of 34 block rows, about
// one in fourteen): out of line.
[[gnu::noinline]] void DeringAtPictureEdge(uint8_t* block, int pitch, int thr, int edges) {
    Dering<true>(PictureRows(block, pitch, edges), thr, block, pitch);
}

[[gnu::always_inline]] inline void DeringInPlace(uint8_t* block, int pitch, int thr, int edges) {
    if (thr < 0) return DeringBlock8x8_c(block, pitch, thr, edges);
    if (edges != 0) return DeringAtPictureEdge(block, pitch, thr, edges);
    Dering<true>(PictureRows(block, pitch), thr, block, pitch);
}

}  // namespace

// Kept whole (not inlined into the block's steps, which go on to it).
[[gnu::noinline]] void DeringBlock8x8_avx2(uint8_t* block, int pitch, int thr, int edges) {
    DeringInPlace(block, pitch, thr, edges);
}

}  // namespace qvel3

// The edge filters on AVX2: both sides of the edge in one register, so the
// filter's steps, which treat the sides alike, run once for both. Where a
// step reads the far side, the sides are swapped. A horizontal edge's rows
// load as the p samples of the 8 positions in the low lane and the q
// samples in the high one; a vertical edge's columns come out of the
// transpose as p and q of 4 rows in the two halves of each lane (rows 0..3
// in the low lane, 4..7 in the high one), where the swap stays in a lane.
namespace qvel3 {

namespace {

// s[i]: p[i] of the 8 positions (low lane) beside q[i] (high lane).
struct EdgeSides {
    __m256i s[6];
};

// The filter's constant vectors are read from memory: GCC builds a
// splatted constant from a general register (three instructions at every
// use in these kernels) where a memory operand costs none. The per-strength
// ones come from a table indexed by the run-time strength; the fixed ones
// through a pointer the compiler cannot see through, or it folds them back
// into built constants.
struct alignas(32) Lanes16 {
    int16_t v[16];
};
constexpr Lanes16 Splat(int x) {
    Lanes16 l{};
    for (int16_t& v : l.v) v = static_cast<int16_t>(x);
    return l;
}
inline __m256i Load(const Lanes16& l) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(l.v)); }

struct StrengthVectors {
    Lanes16 flatBelow, clip, negClip, twoClip, threeL;
};
constexpr auto kStrengthVectors = [] {
    std::array<StrengthVectors, 16> t{};
    for (int L = 0; L < 16; ++L) {
        const int f = EdgeFlatTable[L], k = EdgeClipTable[L];
        t[L] = {Splat(f + 1), Splat(k), Splat(-k), Splat(2 * k), Splat(3 * L)};
    }
    return t;
}();

struct FixedVectors {
    Lanes16 one, two, four, six, seven, fourteen, smooth3, smooth2, smoothRound, sidesInLanes, sidesInHalves;
};
alignas(32) constexpr FixedVectors kFixedVectors = {
    Splat(1), Splat(2), Splat(4), Splat(6), Splat(7), Splat(14), Splat(26), Splat(25), Splat(64),
    {{1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1}}};
inline const FixedVectors& Fixed() {
    const FixedVectors* p = &kFixedVectors;
    asm("" : "+r"(p));
    return *p;
}

// p in the low lane, q in the high one.
struct SidesInLanes {
    static __m256i Swap(__m256i v) { return _mm256_permute4x64_epi64(v, 0x4E); }
    static __m256i PToBoth(__m256i v) { return _mm256_permute2x128_si256(v, v, 0x00); }
    static const Lanes16& Signs(const FixedVectors& c) { return c.sidesInLanes; }
};
// p in the low half of each lane, q in the high half.
struct SidesInHalves {
    static __m256i Swap(__m256i v) { return _mm256_shuffle_epi32(v, 0x4E); }
    static __m256i PToBoth(__m256i v) { return _mm256_shuffle_epi32(v, 0x44); }
    static const Lanes16& Signs(const FixedVectors& c) { return c.sidesInHalves; }
};
inline __m256i Select(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }
// The samples are 0..255 in 16-bit lanes, so their difference does not wrap.
inline __m256i AbsDiff(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
inline __m256i ClampLanes(__m256i v, __m256i lo, __m256i hi) { return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi); }
// At most 26 * 765 + 25 * 510 + 64 = 32704: the sums fit signed 16 bits.
inline __m256i Smooth(const FixedVectors& c, __m256i a, __m256i b, __m256i cc, __m256i d, __m256i e) {
    const __m256i s3 = _mm256_mullo_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), cc), Load(c.smooth3));
    const __m256i s2 = _mm256_mullo_epi16(_mm256_add_epi16(d, e), Load(c.smooth2));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(s3, s2), Load(c.smoothRound)), 7);
}

inline int SamplesPerSide(int L) { return L >= 12 ? 11 - (L >> 1) : 6; }

// The samples just before and after the edge from the unfiltered values.
template <class Sides>
inline void PreSmooth(EdgeSides& x, const FixedVectors& c) {
    const __m256i s0 = x.s[0];
    const __m256i sum =
        _mm256_add_epi16(_mm256_mullo_epi16(s0, Load(c.fourteen)), _mm256_add_epi16(x.s[1], Sides::Swap(s0)));
    x.s[0] = _mm256_srli_epi16(_mm256_add_epi16(sum, Load(c.seven)), 4);
}

// As the SSE2 lanes filter: s[0..2] hold the new samples (values past
// 0..255 clip when packed); false when no position is filtered. kStrong is
// L >= 12, a body of its own: the weaker strengths' values, live across a
// run-time test, were spilled on the way to the strong path too.
template <class Sides, bool kStrong>
[[gnu::always_inline]] inline bool FilterSides(EdgeSides& x, int L, int luma, const FixedVectors& c) {
    auto Swap = [](__m256i v) { return Sides::Swap(v); };
    const StrengthVectors& v = kStrengthVectors[L];
    const __m256i flatBelow = Load(v.flatBelow);
    const __m256i s0 = x.s[0], s1 = x.s[1];
    const __m256i flat = _mm256_cmpgt_epi16(flatBelow, AbsDiff(s0, s1));
    const __m256i on = _mm256_and_si256(flat, Swap(flat));
    if (_mm256_movemask_epi8(on) == 0) return false;
    const __m256i o0 = Swap(s0), o1 = Swap(s1);
    // The correction from the p side's view, for both sides: it moves p0
    // up by t and q0 down by t.
    __m256i delta = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(o0, s0), 2), s1), o1),
                         Load(c.four)),
        3);
    delta = Sides::PToBoth(delta);
    const int limit = SamplesPerSide(L);
    __m256i run = _mm256_set1_epi8(-1), count = Load(c.two);
    for (int i = 2; i < limit; ++i) {
        run = _mm256_and_si256(run, _mm256_cmpgt_epi16(flatBelow, AbsDiff(s0, x.s[i])));
        count = _mm256_sub_epi16(count, run);
    }
    const __m256i o = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(count, Swap(count)), Load(v.twoClip)), 1);
    const __m256i t = ClampLanes(delta, _mm256_sub_epi16(_mm256_setzero_si256(), o), o);
    __m256i n0 = _mm256_add_epi16(s0, _mm256_sign_epi16(t, Load(Sides::Signs(c))));
    if constexpr (kStrong) {
        x.s[0] = Select(on, n0, s0);
        return true;
    }
    const __m256i s2 = x.s[2], s3 = x.s[3];
    const __m256i full = _mm256_cmpeq_epi16(count, Load(c.six));
    const __m256i c1 = _mm256_add_epi16(
        s1, ClampLanes(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(s2, s0), _mm256_add_epi16(s1, s1)), 1),
                       Load(v.negClip), Load(v.clip)));
    __m256i n1 = Select(full, c1, s1), n2 = s2;
    const __m256i d = AbsDiff(o0, s0);
    const __m256i strong =
        _mm256_and_si256(_mm256_and_si256(full, Swap(full)),
                         _mm256_and_si256(_mm256_cmpgt_epi16(d, Load(c.one)), _mm256_cmpgt_epi16(Load(v.threeL), d)));
    if (_mm256_movemask_epi8(_mm256_and_si256(strong, on))) {
        const __m256i m0 = Smooth(c, s1, s0, o0, s2, o1);
        const __m256i m1 = Smooth(c, m0, s2, s1, o0, s3);
        n0 = Select(strong, m0, n0);
        n1 = Select(strong, m1, n1);
        if (luma) n2 = Select(strong, Smooth(c, m1, s3, s2, m0, s2), s2);
    }
    x.s[0] = Select(on, n0, s0);
    x.s[1] = Select(on, n1, s1);
    x.s[2] = Select(on, n2, s2);
    return true;
}

template <bool kSmooth, bool kStrong>
[[gnu::always_inline]] inline void HorizontalEdgeAt(uint8_t* edge, int step, int strength, int luma) {
    const int n = SamplesPerSide(strength);
    EdgeSides x;
    auto load = [&](int i) {
        x.s[i] = Rows16(edge - static_cast<ptrdiff_t>(i + 1) * step, edge + static_cast<ptrdiff_t>(i) * step);
    };
    // Every strength reads at least four samples a side.
    for (int i = 0; i < 4; ++i) load(i);
    for (int i = 4; i < n; ++i) load(i);
    const FixedVectors& c = Fixed();
    if constexpr (kSmooth) PreSmooth<SidesInLanes>(x, c);
    // Rows the filter leaves alone at this strength are not stored; the
    // pre-smoothed rows are stored even where no position filters.
    int written = kStrong ? 1 : (luma ? 3 : 2);
    if (!FilterSides<SidesInLanes, kStrong>(x, strength, luma, c)) {
        if constexpr (!kSmooth) return;
        written = 1;
    }
    for (int i = 0; i < written; ++i) {
        const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(x.s[i]), _mm256_extracti128_si256(x.s[i], 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(edge - static_cast<ptrdiff_t>(i + 1) * step), b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(edge + static_cast<ptrdiff_t>(i) * step), _mm_unpackhi_epi64(b, b));
    }
}


// Bytes a, a + 1, a + 2, a + 3 and b ... b + 3 of each lane widened: the p
// and q column of the 4 rows there (a -1 index gives a 0 byte).
#define QV_HALVES(a, b) \
    a, -1, a + 1, -1, a + 2, -1, a + 3, -1, b, -1, b + 1, -1, b + 2, -1, b + 3, -1
struct alignas(32) ByteIndices {
    int8_t v[32];
};
inline __m256i Load(const ByteIndices& l) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(l.v)); }
struct VerticalEdgeIndices {
    ByteIndices widen12_0, widen8_4, widen4_8, widen0_12, rows01From31, rows01From20, rows23From31, rows23From20;
    ByteIndices p0q0Words;
};
// The output rows from the packed columns: (p3 q3 p1 q1) and (p2 q2 p0 q0)
// of each lane's 4 rows, one dword a column, to rows p3 p2 p1 p0 q0 q1 q2 q3.
// Rows 0, 1 of the lane from the first two, rows 2, 3 from the others.
#define QV_ROW_FROM_31(r) r, -1, 8 + r, -1, -1, 12 + r, -1, 4 + r
#define QV_ROW_FROM_20(r) -1, r, -1, 8 + r, 12 + r, -1, 4 + r, -1
alignas(32) constexpr VerticalEdgeIndices kVerticalEdgeIndices = {
    {{QV_HALVES(12, 0), QV_HALVES(12, 0)}},
    {{QV_HALVES(8, 4), QV_HALVES(8, 4)}},
    {{QV_HALVES(4, 8), QV_HALVES(4, 8)}},
    {{QV_HALVES(0, 12), QV_HALVES(0, 12)}},
    {{QV_ROW_FROM_31(0), QV_ROW_FROM_31(1), QV_ROW_FROM_31(0), QV_ROW_FROM_31(1)}},
    {{QV_ROW_FROM_20(0), QV_ROW_FROM_20(1), QV_ROW_FROM_20(0), QV_ROW_FROM_20(1)}},
    {{QV_ROW_FROM_31(2), QV_ROW_FROM_31(3), QV_ROW_FROM_31(2), QV_ROW_FROM_31(3)}},
    {{QV_ROW_FROM_20(2), QV_ROW_FROM_20(3), QV_ROW_FROM_20(2), QV_ROW_FROM_20(3)}},
    // From p0 of the lane's 4 rows packed in bytes 0..3 and q0 in 4..7: each
    // row's p0 q0 as one word.
    {{0, 4, 1, 5, 2, 6, 3, 7, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 1, 5, 2, 6, 3, 7, -1, -1, -1, -1, -1, -1, -1, -1}},
};
#undef QV_HALVES
#undef QV_ROW_FROM_31
#undef QV_ROW_FROM_20
inline const VerticalEdgeIndices& VerticalIndices() {
    const VerticalEdgeIndices* p = &kVerticalEdgeIndices;
    asm("" : "+r"(p));
    return *p;
}

template <bool kSmooth, bool kStrong>
[[gnu::always_inline]] inline void VerticalEdgeAt(uint8_t* edge, int step, int strength, int luma) {
    // Rows r and r + 4 in the two lanes of y[r], each row as the 8 samples
    // before the edge and the 8 after it (the loads the stores before can
    // serve, as on SSE2): p7..p0 q0..q7.
    __m256i y[4];
    for (int r = 0; r < 4; ++r) {
        auto row = [&](int k) {
            const uint8_t* x = edge + static_cast<ptrdiff_t>(k) * step;
            const __m128d p = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x - 8)));
            return _mm_castpd_si128(_mm_loadh_pd(p, reinterpret_cast<const double*>(x)));
        };
        y[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(row(r)), row(r + 4), 1);
    }
    // Each lane's 4 rows transposed: one dword a column, its 4 rows' bytes.
    const __m256i a0 = _mm256_unpacklo_epi8(y[0], y[1]), a1 = _mm256_unpackhi_epi8(y[0], y[1]);
    const __m256i a2 = _mm256_unpacklo_epi8(y[2], y[3]), a3 = _mm256_unpackhi_epi8(y[2], y[3]);
    const __m256i p74 = _mm256_unpacklo_epi16(a0, a2), p30 = _mm256_unpackhi_epi16(a0, a2);  // p7..p4, p3..p0
    const __m256i q03 = _mm256_unpacklo_epi16(a1, a3), q47 = _mm256_unpackhi_epi16(a1, a3);  // q0..q3, q4..q7
    // The dwords of p[i] and q[i] into one register, then widened to
    // p[i] beside q[i] in each lane.
    const __m256i x01 = _mm256_blend_epi32(q03, p30, 0xCC);  // q0 q1 p1 p0
    const __m256i x23 = _mm256_blend_epi32(p30, q03, 0xCC);  // p3 p2 q2 q3
    const __m256i x45 = _mm256_blend_epi32(q47, p74, 0xCC);  // q4 q5 p5 p4
    const VerticalEdgeIndices& w = VerticalIndices();
    EdgeSides x;
    x.s[0] = _mm256_shuffle_epi8(x01, Load(w.widen12_0));
    x.s[1] = _mm256_shuffle_epi8(x01, Load(w.widen8_4));
    x.s[2] = _mm256_shuffle_epi8(x23, Load(w.widen4_8));
    x.s[3] = _mm256_shuffle_epi8(x23, Load(w.widen0_12));
    x.s[4] = _mm256_shuffle_epi8(x45, Load(w.widen12_0));
    x.s[5] = _mm256_shuffle_epi8(x45, Load(w.widen8_4));
    const FixedVectors& c = Fixed();
    if constexpr (kSmooth) PreSmooth<SidesInHalves>(x, c);
    const bool filtered = FilterSides<SidesInHalves, kStrong>(x, strength, luma, c);
    if (!filtered && !kSmooth) return;
    if (kStrong || !filtered) {
        // Only p0 and q0 changed (the strong strengths and the pre-smoothing
        // move no other sample): one 2-byte store a row, from one pack and
        // one shuffle, instead of rebuilding the rows p3..q3.
        const __m256i pq = _mm256_shuffle_epi8(_mm256_packus_epi16(x.s[0], x.s[0]), Load(w.p0q0Words));
        const __m128i low = _mm256_castsi256_si128(pq), high = _mm256_extracti128_si256(pq, 1);
        auto store = [&](int k, int v) {
            const auto word = static_cast<uint16_t>(v);
            std::memcpy(edge + static_cast<ptrdiff_t>(k) * step - 1, &word, 2);
        };
        store(0, _mm_extract_epi16(low, 0));
        store(1, _mm_extract_epi16(low, 1));
        store(2, _mm_extract_epi16(low, 2));
        store(3, _mm_extract_epi16(low, 3));
        store(4, _mm_extract_epi16(high, 0));
        store(5, _mm_extract_epi16(high, 1));
        store(6, _mm_extract_epi16(high, 2));
        store(7, _mm_extract_epi16(high, 3));
        return;
    }
    // Back to rows: p3..q3 stored as one 8-byte row each. The filter never
    // changes p3 and q3, so they go back as they were loaded, and a row
    // takes one store instead of a 4- and a 2-byte one.
    const __m256i d31 = _mm256_packus_epi16(x.s[3], x.s[1]), d20 = _mm256_packus_epi16(x.s[2], x.s[0]);
    const __m256i rows01 =
        _mm256_or_si256(_mm256_shuffle_epi8(d31, Load(w.rows01From31)), _mm256_shuffle_epi8(d20, Load(w.rows01From20)));
    const __m256i rows23 =
        _mm256_or_si256(_mm256_shuffle_epi8(d31, Load(w.rows23From31)), _mm256_shuffle_epi8(d20, Load(w.rows23From20)));
    auto store2 = [&](int k, __m128i v) {
        uint8_t* p = edge + static_cast<ptrdiff_t>(k) * step - 4;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        // The builtin store of the high half (the double form dereferences
        // a double*, which need not be aligned here).
        _mm_storeh_pi(reinterpret_cast<__m64*>(p + step), _mm_castsi128_ps(v));
    };
    store2(0, _mm256_castsi256_si128(rows01));
    store2(2, _mm256_castsi256_si128(rows23));
    store2(4, _mm256_extracti128_si256(rows01, 1));
    store2(6, _mm256_extracti128_si256(rows23, 1));
}

template <bool kSmooth>
[[gnu::always_inline]] inline void HorizontalEdge(uint8_t* edge, int step, int strength, int luma) {
    if (strength >= 12) HorizontalEdgeAt<kSmooth, true>(edge, step, strength, luma);
    else HorizontalEdgeAt<kSmooth, false>(edge, step, strength, luma);
}

template <bool kSmooth>
[[gnu::always_inline]] inline void VerticalEdge(uint8_t* edge, int step, int strength, int luma) {
    if (strength >= 12) VerticalEdgeAt<kSmooth, true>(edge, step, strength, luma);
    else VerticalEdgeAt<kSmooth, false>(edge, step, strength, luma);
}

}  // namespace

void EdgeFilterHorizontal_avx2(uint8_t* edge, int step, int strength, int luma) {
    HorizontalEdge<false>(edge, step, strength, luma);
}
void EdgeFilterVertical_avx2(uint8_t* edge, int step, int strength, int luma) {
    VerticalEdge<false>(edge, step, strength, luma);
}
void EdgeSmoothFilterHorizontal_avx2(uint8_t* edge, int step, int strength, int luma) {
    HorizontalEdge<true>(edge, step, strength, luma);
}
void EdgeSmoothFilterVertical_avx2(uint8_t* edge, int step, int strength, int luma) {
    VerticalEdge<true>(edge, step, strength, luma);
}

namespace {

// The three steps in one body: one frame and one return a block instead of
// three.
[[gnu::noinline]] void DeblockWithEdges(uint8_t* block, int pitch, int thr, int flags, int top, int left) {
    if (flags & kDeblockDering) DeringInPlace(block, pitch, thr, flags & 15);
    const int luma = (flags & kDeblockLuma) ? 1 : 0;
    if (top) {
        if (top & kDeblockSmooth) HorizontalEdge<true>(block, pitch, top & 15, luma);
        else HorizontalEdge<false>(block, pitch, top & 15, luma);
    }
    if (left) {
        if (left & kDeblockSmooth) VerticalEdge<true>(block, pitch, left & 15, luma);
        else VerticalEdge<false>(block, pitch, left & 15, luma);
    }
}

}  // namespace

// Without a frame of its own: a block with no edge to filter (most of a
// finely quantised picture) goes on to the deringing's kernel, whose frame
// is smaller than that of the three steps.
void DeblockBlock8x8_avx2(uint8_t* block, int pitch, int thr, int flags, int top, int left) {
    if (top | left) return DeblockWithEdges(block, pitch, thr, flags, top, left);
    if (flags & kDeblockDering) DeringBlock8x8_avx2(block, pitch, thr, flags & 15);
}

}  // namespace qvel3

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <utility>

#include "encoder/codec/common/block_kernels.h"

namespace qvcodec {

namespace {
inline __m256i LoadTwoRows(const uint8_t* first, const uint8_t* second) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}
inline int64_t Total64(__m256i v) {
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_srli_si128(s, 8));
}

// Rows r and r + 1 of a 16-wide block in one register.
inline __m256i Rows(const uint8_t* p, int step) { return LoadTwoRows(p, p + step); }

// Calls f(r, prediction) for the row pairs r, r + 1 of a 16-wide half-sample
// prediction, averaged in the portable kernel's order: the horizontal pair
// first, then the vertical mean. A vertical half takes the row above each
// pair from the pair before it, so every row is loaded once.
template <int H, int HX, int HY, class F>
[[gnu::always_inline]] inline void ForPredictedPairs(const uint8_t* s, int step, F&& f) {
    auto term = [step](const uint8_t* p) {
        if constexpr (HX) return _mm256_avg_epu8(Rows(p - 1, step), Rows(p, step));
        else return Rows(p, step);
    };
    if constexpr (HY) {
        __m256i cur = term(s);                    // rows 0, 1
        f(0, _mm256_avg_epu8(term(s - step), cur));  // above: rows -1, 0
        for (int r = 2; r < H; r += 2) {
            const __m256i next = term(s + r * step);
            f(r, _mm256_avg_epu8(_mm256_permute2x128_si256(cur, next, 0x21), next));
            cur = next;
        }
    } else {
        for (int r = 0; r < H; r += 2) f(r, term(s + r * step));
    }
}

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

template <int H, int HX, int HY>
uint32_t SadT(const uint8_t* ref, const uint8_t* packed, int refStep) {
    __m256i acc = _mm256_setzero_si256();
    ForPredictedPairs<H, HX, HY>(ref, refStep, [&](int r, __m256i p) {
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(p, Load32(packed + 16 * r)));
    });
    return static_cast<uint32_t>(Total64(acc));
}

template <int HX, int HY>
uint32_t SadAveragePredT(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep) {
    __m256i acc = _mm256_setzero_si256();
    ForPredictedPairs<16, HX, HY>(ref, refStep, [&](int r, __m256i p) {
        const __m256i mean = _mm256_avg_epu8(Load32(held + 16 * r), p);
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(cur + 16 * r), mean));
    });
    return static_cast<uint32_t>(Total64(acc));
}

}  // namespace

uint32_t SadAveragePred16x16_avx2(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<0, 0>(a, p, r, s);
}
uint32_t SadAveragePredH16x16_avx2(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<1, 0>(a, p, r, s);
}
uint32_t SadAveragePredV16x16_avx2(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<0, 1>(a, p, r, s);
}
uint32_t SadAveragePredHV16x16_avx2(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<1, 1>(a, p, r, s);
}

uint32_t Sad16x16_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 0, 0>(r, p, s); }
uint32_t SadTwo16x16_avx2(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int step) {
    const ptrdiff_t s = step;
    __m256i a = _mm256_setzero_si256(), b = a;
    // The row pointers stepped, as their offsets were formed from r in 32
    // bits and widened at every row pair.
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2, first += 2 * s, second += 2 * s) {
        const __m256i block = Load32(packed + 16 * r);
        a = _mm256_add_epi64(a, _mm256_sad_epu8(LoadTwoRows(first, first + s), block));
        b = _mm256_add_epi64(b, _mm256_sad_epu8(LoadTwoRows(second, second + s), block));
    }
    return static_cast<uint32_t>(Total64(a)) | static_cast<uint32_t>(Total64(b)) << 16;
}
uint64_t SadTwoSums16x16_avx2(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int step) {
    const ptrdiff_t s = step;
    const __m256i zero = _mm256_setzero_si256();
    __m256i a = zero, b = zero, firstSum = zero, packedSum = zero;
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2, first += 2 * s, second += 2 * s) {
        const __m256i block = Load32(packed + 16 * r), rows = LoadTwoRows(first, first + s);
        a = _mm256_add_epi64(a, _mm256_sad_epu8(rows, block));
        b = _mm256_add_epi64(b, _mm256_sad_epu8(LoadTwoRows(second, second + s), block));
        firstSum = _mm256_add_epi64(firstSum, _mm256_sad_epu8(rows, zero));
        packedSum = _mm256_add_epi64(packedSum, _mm256_sad_epu8(block, zero));
        // Left free, GCC regrouped the sums into trees and spilled them.
        __asm__("" : "+x"(a), "+x"(b), "+x"(firstSum), "+x"(packedSum));
    }
    // Each lane's sum is below 2^16, so each pair shares one total.
    const uint64_t sads = static_cast<uint64_t>(Total64(_mm256_or_si256(a, _mm256_slli_epi64(b, 32))));
    const uint64_t sums = static_cast<uint64_t>(Total64(_mm256_or_si256(firstSum, _mm256_slli_epi64(packedSum, 32))));
    return (sads & 0xffff) | (sads >> 32) << 16 | (sums & 0xffff) << 32 | (sums >> 32) << 48;
}
uint32_t Sad16x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 0, 0>(r, p, s); }
uint32_t SadH16x16_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 1, 0>(r, p, s); }
uint32_t SadH16x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 1, 0>(r, p, s); }
uint32_t SadV16x16_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 0, 1>(r, p, s); }
uint32_t SadV16x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 0, 1>(r, p, s); }
uint32_t SadHV16x16_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 1, 1>(r, p, s); }
uint32_t SadHV16x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 1, 1>(r, p, s); }

// Into a packed block (the motion searches' candidates) two rows a store,
// as the 16-wide sums that read it load two rows at a time and a load is
// forwarded only from a store that covers it; into a picture row by row.
void Copy16x16_avx2(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    if (dstStep == 16) {
        for (int r = 0; r < 16; r += 2)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * r), Rows(src + r * srcStep, srcStep));
        return;
    }
    // From a packed block (the motion pass's source copy) two rows a load,
    // as it was stored.
    if (srcStep == 16) {
        for (int r = 0; r < 16; r += 2) {
            const __m256i rows = Load32(src + 16 * r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * dstStep), _mm256_castsi256_si128(rows));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (r + 1) * dstStep), _mm256_extracti128_si256(rows, 1));
        }
        return;
    }
    for (int r = 0; r < 16; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * dstStep),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * srcStep)));
}

// Two rows per store, as the 16-wide sums load the block right after: a
// load is forwarded only from a store that covers it.
void Copy16x16Packed_avx2(const uint8_t* src, uint8_t* packed, int srcStep) {
    for (int r = 0; r < 16; r += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 16 * r), Rows(src + r * srcStep, srcStep));
}
void Copy16x8Packed_avx2(const uint8_t* src, uint8_t* packed, int srcStep) {
    for (int r = 0; r < 8; r += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 16 * r), Rows(src + r * srcStep, srcStep));
}

namespace {

// The 8x8 chroma predictions with the 4-wide kernels' rounding, as the
// SSE2 kernels take them: each row's sums loaded once, the lower term of
// one output row and the upper of the next. A row's bytes widen to words
// in their load, and the odd rows are stored from the high half of a pack.
// With two rows in a 256-bit register the kernel ran fewer instructions
// but took longer (the row inserts and cross-lane widening).
// Pair(r) gives rows r and r + 1 as the low and high halves, the pairs in
// turn; the whole-sample phase copies.
template <int HX, int HY>
struct ChromaRowPairs {
    const uint8_t* src;
    int step;
    __m128i above;
    static __m128i Widen(const uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static __m128i Term(const uint8_t* p) { return HX ? _mm_add_epi16(Widen(p), Widen(p - 1)) : Widen(p); }
    static __m128i Round(__m128i t) {
        return HX && HY ? _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 9)), _mm_set1_epi16(1)), 2)
                        : _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 1);
    }
    ChromaRowPairs(const uint8_t* s, int st) : src(s), step(st), above(HY ? Term(s - st) : _mm_setzero_si128()) {}
    [[gnu::always_inline]] __m128i Pair(int r) {
        if constexpr (!HX && !HY) {
            const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * step));
            return _mm_castps_si128(
                _mm_loadh_pi(_mm_castsi128_ps(low), reinterpret_cast<const __m64*>(src + (r + 1) * step)));
        }
        const __m128i t0 = Term(src + r * step), t1 = Term(src + (r + 1) * step);
        const __m128i v =
            _mm_packus_epi16(Round(HY ? _mm_add_epi16(above, t0) : t0), Round(HY ? _mm_add_epi16(t0, t1) : t1));
        above = t1;
        return v;
    }
};

inline void StorePair8(uint8_t* dst, int dstStep, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(dst + dstStep), _mm_castsi128_ps(v));
}

template <int HX, int HY>
void ChromaPred8x8T(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    ChromaRowPairs<HX, HY> rows(src, srcStep);
    for (int r = 0; r < 8; r += 2) StorePair8(dst + r * dstStep, dstStep, rows.Pair(r));
}

// One body per pair of phases (the first's in the low two bits), reached
// by one jump from the slot.
using BiPredBody = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, int);

// Two predictions of one half-sample phase side by side, the first's rows
// in the low lane and the second's in the high one, so that one widening,
// one sum and one rounding serve both. Pair(r) gives the mean of their
// rows r and r + 1 as the low and high halves, the pairs in turn.
template <int HX, int HY>
struct ChromaRowPairsOfTwo {
    const uint8_t* first;
    const uint8_t* second;
    ptrdiff_t step;
    __m256i above;
    static __m256i Widen(const uint8_t* p, const uint8_t* q) {
        const __m128i rows = _mm_castps_si128(_mm_loadh_pi(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), reinterpret_cast<const __m64*>(q)));
        return _mm256_cvtepu8_epi16(rows);
    }
    __m256i Term(ptrdiff_t at) const {
        const __m256i t = Widen(first + at, second + at);
        return HX ? _mm256_add_epi16(t, Widen(first + at - 1, second + at - 1)) : t;
    }
    static __m256i Round(__m256i t) {
        return HX && HY ? _mm256_srli_epi16(
                              _mm256_add_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 9)), _mm256_set1_epi16(1)), 2)
                        : _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 1);
    }
    ChromaRowPairsOfTwo(const uint8_t* a, const uint8_t* b, int st)
        : first(a), second(b), step(st), above(HY ? Term(-static_cast<ptrdiff_t>(st)) : _mm256_setzero_si256()) {}
    [[gnu::always_inline]] __m128i Pair(int r) {
        const __m256i t0 = Term(r * step), t1 = Term((r + 1) * step);
        const __m256i v = _mm256_packus_epi16(Round(HY ? _mm256_add_epi16(above, t0) : t0),
                                              Round(HY ? _mm256_add_epi16(t0, t1) : t1));
        above = t1;
        return _mm_avg_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
};

// H rows: 8 for a block, 16 for the two of a 16x16 group's column pair.
template <int Phases, int H = 8>
void ChromaBiPred8xT(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep) {
    constexpr int P0 = Phases & 3, P1 = Phases >> 2;
    if constexpr (P0 == P1 && P0 != 0) {
        ChromaRowPairsOfTwo<P0 & 1, (P0 >> 1)> rows(first, second, srcStep);
        for (int r = 0; r < H; r += 2) StorePair8(dst + r * dstStep, dstStep, rows.Pair(r));
    } else {
        ChromaRowPairs<P0 & 1, (P0 >> 1)> a(first, srcStep);
        ChromaRowPairs<P1 & 1, (P1 >> 1)> b(second, srcStep);
        for (int r = 0; r < H; r += 2) StorePair8(dst + r * dstStep, dstStep, _mm_avg_epu8(a.Pair(r), b.Pair(r)));
    }
}

template <int H, int... P>
constexpr std::array<BiPredBody, 16> ChromaBiBodies(std::integer_sequence<int, P...>) {
    return {&ChromaBiPred8xT<P, H>...};
}
constexpr std::array<BiPredBody, 16> kChromaBiBodies = ChromaBiBodies<8>(std::make_integer_sequence<int, 16>{});
constexpr std::array<BiPredBody, 16> kChromaBiBodies16 = ChromaBiBodies<16>(std::make_integer_sequence<int, 16>{});

}  // namespace

void ChromaBiPred8x8_avx2(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    kChromaBiBodies[phases & 15](f, s, d, ss, ds);
}
void ChromaBiPred8x16_avx2(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    kChromaBiBodies16[phases & 15](f, s, d, ss, ds);
}

namespace {
// The first prediction's eight row pairs stay in registers while the
// second's are made, each pair averaged and stored as it comes.
template <int Phases>
void BiPred16x16T(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep) {
    constexpr int HX0 = Phases & 1, HY0 = (Phases >> 1) & 1, HX1 = (Phases >> 2) & 1, HY1 = (Phases >> 3) & 1;
    __m256i a[8];
    ForPredictedPairs<16, HX0, HY0>(first, srcStep, [&](int r, __m256i p) { a[r / 2] = p; });
    ForPredictedPairs<16, HX1, HY1>(second, srcStep, [&](int r, __m256i p) {
        const __m256i v = _mm256_avg_epu8(a[r / 2], p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * dstStep), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (r + 1) * dstStep), _mm256_extracti128_si256(v, 1));
    });
}

template <int... P>
constexpr std::array<BiPredBody, 16> LumaBiBodies16(std::integer_sequence<int, P...>) {
    return {&BiPred16x16T<P>...};
}
constexpr std::array<BiPredBody, 16> kLumaBiBodies16 = LumaBiBodies16(std::make_integer_sequence<int, 16>{});
}  // namespace

void BiPred16x16_avx2(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    kLumaBiBodies16[phases & 15](f, s, d, ss, ds);
}

void ChromaPredH8x8_avx2(const uint8_t* s, uint8_t* d, int ss, int ds) { ChromaPred8x8T<1, 0>(s, d, ss, ds); }
void ChromaPredV8x8_avx2(const uint8_t* s, uint8_t* d, int ss, int ds) { ChromaPred8x8T<0, 1>(s, d, ss, ds); }
void ChromaPredHV8x8_avx2(const uint8_t* s, uint8_t* d, int ss, int ds) { ChromaPred8x8T<1, 1>(s, d, ss, ds); }

namespace {
template <int HX, int HY>
void PackedPredT(const uint8_t* src, uint8_t* packed, int srcStep) {
    ForPredictedPairs<16, HX, HY>(src, srcStep, [&](int r, __m256i p) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 16 * r), p);
    });
}
}  // namespace
// One jump to the phase's own loop: as cases of one function GCC merged
// the phases' loads into one longer body.
void PackedPred16x16_avx2(const uint8_t* s, uint8_t* d, int ss, int phase) {
    static constexpr PackKernel kPhases[4] = {PackedPredT<0, 0>, PackedPredT<1, 0>, PackedPredT<0, 1>,
                                              PackedPredT<1, 1>};
    kPhases[phase & 3](s, d, ss);
}

namespace {
// A lane's sum is below 2^16: two sums to a lane, then the four lanes of
// each pair added at once.
inline void StoreCrossSums(__m256i right, __m256i left, __m256i up, __m256i down, uint32_t* sums) {
    const __m256i rl = _mm256_or_si256(right, _mm256_slli_epi64(left, 32));
    const __m256i ud = _mm256_or_si256(up, _mm256_slli_epi64(down, 32));
    const __m256i halves = _mm256_add_epi64(_mm256_unpacklo_epi64(rl, ud), _mm256_unpackhi_epi64(rl, ud));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums),
                     _mm_add_epi64(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1)));
}

// The four neighbours of a whole-sample candidate share its rows: the
// horizontal halves take the rows a sample either side, the vertical ones
// the candidate's row pairs and those one line lower (the pairs between,
// from two registers), and every sum the block's row pair from one load.
void HalfCrossWhole(const uint8_t* ref, const uint8_t* packed, int step, uint32_t* sums) {
    __m256i right = _mm256_setzero_si256(), left = right, up = right, down = right;
    __m256i between = Rows(ref - step, step);  // rows r - 1, r
    __m256i mid = Rows(ref, step);             // rows r, r + 1
    // below: rows r + 1, r + 2.
    auto pair = [&](int r, __m256i below) {
        const uint8_t* p = ref + r * step;
        const __m256i block = Load32(packed + 16 * r);
        right = _mm256_add_epi64(right, _mm256_sad_epu8(_mm256_avg_epu8(mid, Rows(p + 1, step)), block));
        left = _mm256_add_epi64(left, _mm256_sad_epu8(_mm256_avg_epu8(Rows(p - 1, step), mid), block));
        up = _mm256_add_epi64(up, _mm256_sad_epu8(_mm256_avg_epu8(between, mid), block));
        down = _mm256_add_epi64(down, _mm256_sad_epu8(_mm256_avg_epu8(mid, below), block));
        between = below;
    };
    for (int r = 0; r < 14; r += 2) {
        const __m256i next = Rows(ref + (r + 2) * step, step);
        pair(r, _mm256_permute2x128_si256(mid, next, 0x21));
        mid = next;
    }
    pair(14, Rows(ref + 15 * step, step));
    StoreCrossSums(right, left, up, down, sums);
}

// The neighbours of a candidate with a component at a half sample, from
// the row pairs of the columns they share (pair r: rows r and r + 1; the
// pair a line up from the last pair and this one, the first read).

// A horizontal half: the blocks right and left are the whole-sample ones
// at the candidate's column and the one before, those above and below the
// diagonal halves over the means of the two.
void HalfCrossH(const uint8_t* c, const uint8_t* packed, int step, uint32_t* sums) {
    const ptrdiff_t s = step;
    __m256i right = _mm256_setzero_si256(), left = right, up = right, down = right;
    __m256i whole = Rows(c, step), before = Rows(c - 1, step), mean = _mm256_avg_epu8(before, whole);
    __m256i meanAbove = _mm256_avg_epu8(Rows(c - 1 - s, step), Rows(c - s, step));
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        const __m256i block = Load32(packed + 16 * r);
        const uint8_t* n = c + (r + 2) * s;
        const __m256i nextWhole = r < 14 ? Rows(n, step) : whole, nextBefore = r < 14 ? Rows(n - 1, step) : before;
        const __m256i nextMean = _mm256_avg_epu8(nextBefore, nextWhole);
        const __m256i meanBelow = r < 14 ? _mm256_permute2x128_si256(mean, nextMean, 0x21)
                                         : _mm256_avg_epu8(Rows(c + 15 * s - 1, step), Rows(c + 15 * s, step));
        right = _mm256_add_epi64(right, _mm256_sad_epu8(whole, block));
        left = _mm256_add_epi64(left, _mm256_sad_epu8(before, block));
        up = _mm256_add_epi64(up, _mm256_sad_epu8(_mm256_avg_epu8(meanAbove, mean), block));
        down = _mm256_add_epi64(down, _mm256_sad_epu8(_mm256_avg_epu8(mean, meanBelow), block));
        __asm__("" : "+x"(right), "+x"(left), "+x"(up), "+x"(down));
        meanAbove = meanBelow;
        whole = nextWhole;
        before = nextBefore;
        mean = nextMean;
    }
    StoreCrossSums(right, left, up, down, sums);
}

// A vertical half: the blocks above and below are the whole-sample ones a
// line up and at the candidate, those right and left the diagonal halves
// over the means of its column with the next and with the one before.
void HalfCrossV(const uint8_t* c, const uint8_t* packed, int step, uint32_t* sums) {
    const ptrdiff_t s = step;
    __m256i right = _mm256_setzero_si256(), left = right, up = right, down = right;
    __m256i centre = Rows(c, step);
    __m256i meanRight = _mm256_avg_epu8(centre, Rows(c + 1, step));
    __m256i meanLeft = _mm256_avg_epu8(Rows(c - 1, step), centre);
    __m256i centreAbove = Rows(c - s, step);
    __m256i rightAbove = _mm256_avg_epu8(centreAbove, Rows(c + 1 - s, step));
    __m256i leftAbove = _mm256_avg_epu8(Rows(c - 1 - s, step), centreAbove);
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        const __m256i block = Load32(packed + 16 * r);
        right = _mm256_add_epi64(right, _mm256_sad_epu8(_mm256_avg_epu8(rightAbove, meanRight), block));
        left = _mm256_add_epi64(left, _mm256_sad_epu8(_mm256_avg_epu8(leftAbove, meanLeft), block));
        up = _mm256_add_epi64(up, _mm256_sad_epu8(centreAbove, block));
        down = _mm256_add_epi64(down, _mm256_sad_epu8(centre, block));
        __asm__("" : "+x"(right), "+x"(left), "+x"(up), "+x"(down));
        if (r == 14) break;
        const uint8_t* n = c + (r + 2) * s;
        const __m256i nextCentre = Rows(n, step);
        const __m256i nextRight = _mm256_avg_epu8(nextCentre, Rows(n + 1, step));
        const __m256i nextLeft = _mm256_avg_epu8(Rows(n - 1, step), nextCentre);
        centreAbove = _mm256_permute2x128_si256(centre, nextCentre, 0x21);
        rightAbove = _mm256_permute2x128_si256(meanRight, nextRight, 0x21);
        leftAbove = _mm256_permute2x128_si256(meanLeft, nextLeft, 0x21);
        centre = nextCentre;
        meanRight = nextRight;
        meanLeft = nextLeft;
    }
    StoreCrossSums(right, left, up, down, sums);
}

// Both at a half: the blocks right and left are the vertical halves at the
// candidate's column and the one before, those above and below the
// horizontal halves a line up and at the candidate.
void HalfCrossHV(const uint8_t* c, const uint8_t* packed, int step, uint32_t* sums) {
    const ptrdiff_t s = step;
    __m256i right = _mm256_setzero_si256(), left = right, up = right, down = right;
    __m256i centre = Rows(c, step), before = Rows(c - 1, step), mean = _mm256_avg_epu8(before, centre);
    __m256i centreAbove = Rows(c - s, step), beforeAbove = Rows(c - 1 - s, step);
    __m256i meanAbove = _mm256_avg_epu8(beforeAbove, centreAbove);
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        const __m256i block = Load32(packed + 16 * r);
        right = _mm256_add_epi64(right, _mm256_sad_epu8(_mm256_avg_epu8(centreAbove, centre), block));
        left = _mm256_add_epi64(left, _mm256_sad_epu8(_mm256_avg_epu8(beforeAbove, before), block));
        up = _mm256_add_epi64(up, _mm256_sad_epu8(meanAbove, block));
        down = _mm256_add_epi64(down, _mm256_sad_epu8(mean, block));
        __asm__("" : "+x"(right), "+x"(left), "+x"(up), "+x"(down));
        if (r == 14) break;
        const uint8_t* n = c + (r + 2) * s;
        const __m256i nextCentre = Rows(n, step), nextBefore = Rows(n - 1, step);
        const __m256i nextMean = _mm256_avg_epu8(nextBefore, nextCentre);
        centreAbove = _mm256_permute2x128_si256(centre, nextCentre, 0x21);
        beforeAbove = _mm256_permute2x128_si256(before, nextBefore, 0x21);
        meanAbove = _mm256_permute2x128_si256(mean, nextMean, 0x21);
        centre = nextCentre;
        before = nextBefore;
        mean = nextMean;
    }
    StoreCrossSums(right, left, up, down, sums);
}
}  // namespace

// One jump to the phase's own body.
void SadHalfCross16x16_avx2(const uint8_t* ref, const uint8_t* packed, int step, int phase, uint32_t* sums) {
    switch (phase & 3) {
    case 0: return HalfCrossWhole(ref, packed, step, sums);
    case 1: return HalfCrossH(ref, packed, step, sums);
    case 2: return HalfCrossV(ref, packed, step, sums);
    default: return HalfCrossHV(ref, packed, step, sums);
    }
}

namespace {
// Four candidates' sums accumulated as 64-bit quarters, each lane below
// 2^14 and each total below 2^16: the totals packed to 16 bits unclipped,
// lowest first.
inline uint64_t CrossTotals(__m256i right, __m256i left, __m256i up, __m256i down) {
    const __m256i rl = _mm256_or_si256(right, _mm256_slli_epi64(left, 32));
    const __m256i ud = _mm256_or_si256(up, _mm256_slli_epi64(down, 32));
    const __m256i quads = _mm256_add_epi64(_mm256_unpacklo_epi64(rl, ud), _mm256_unpackhi_epi64(rl, ud));
    const __m128i totals = _mm_add_epi64(_mm256_castsi256_si128(quads), _mm256_extracti128_si256(quads, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi32(totals, totals)));
}

// Whether each of four 16-bit sums is at least bar.
inline bool AllReach(uint64_t sums, int bar) {
    if (bar <= 0) return true;
    if (bar > 0xffff) return false;
    const __m128i v = _mm_cvtsi64_si128(static_cast<int64_t>(sums));
    const __m128i reached = _mm_cmpeq_epi16(_mm_max_epu16(v, _mm_set1_epi16(static_cast<short>(bar))), v);
    return (_mm_movemask_epi8(reached) & 0xff) == 0xff;
}

// Each candidate's row pair is two loads, against the block's row pair
// from one load shared by all four. kBar: the round stops after eight
// rows where every partial sum has reached `bar` (sums of absolute
// differences only grow, so none of the four can win).
// Out of line, so that its registers' saves stay off the path of the
// round at one sample, which shares SadCross16x16's entry.
template <bool kBar = false>
[[gnu::noinline]] uint64_t CrossAt(const uint8_t* ref, const uint8_t* packed, int step, int distance, int bar = 0) {
    const ptrdiff_t s = step, d = distance, v = d * s;
    // Each row of a candidate at a fixed offset from one row pointer, so a
    // row pair costs no address arithmetic.
    const ptrdiff_t offsets[8] = {d, d + s, -d, -d + s, -v, -v + s, v, v + s};
    auto rows = [&](const uint8_t* p, int k) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offsets[2 * k]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offsets[2 * k + 1])), 1);
    };
    __m256i right = _mm256_setzero_si256(), left = right, up = right, down = right;
    const uint8_t* p = ref;
    // Written out, as GCC left the form with the bar's exit rolled (eight
    // instructions more a row pair).
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        const __m256i block = Load32(packed + 16 * r);
        right = _mm256_add_epi64(right, _mm256_sad_epu8(rows(p, 0), block));
        left = _mm256_add_epi64(left, _mm256_sad_epu8(rows(p, 1), block));
        up = _mm256_add_epi64(up, _mm256_sad_epu8(rows(p, 2), block));
        down = _mm256_add_epi64(down, _mm256_sad_epu8(rows(p, 3), block));
        // Left free, GCC regrouped each sum's eight terms into a tree and
        // held them all, spilling 32 registers to the stack.
        __asm__("" : "+x"(right), "+x"(left), "+x"(up), "+x"(down));
        p += 2 * s;
        if constexpr (kBar) {
            if (r == 6) {
                const uint64_t partial = CrossTotals(right, left, up, down);
                if (AllReach(partial, bar)) return partial;
            }
        }
    }
    return CrossTotals(right, left, up, down);
}

// At one sample the blocks above and below are the centre's row pairs
// one line up and down (the pairs between, from two registers), and the
// half-sample neighbours the means of each whole-sample block with the
// centre's rows.
SadCrossSums CrossHalfAt(const uint8_t* ref, const uint8_t* packed, int step) {
    const ptrdiff_t s = step;
    __m256i right = _mm256_setzero_si256(), left = right, up = right, down = right;
    __m256i halfRight = right, halfLeft = right, halfUp = right, halfDown = right;
    __m256i above = Rows(ref - s, step);  // rows r - 1, r
    __m256i mid = Rows(ref, step);        // rows r, r + 1
    // Rolled, GCC moved the sums between registers each pass (about 60
    // instructions a row pair against 31 written out).
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        const uint8_t* p = ref + r * s;
        const __m256i block = Load32(packed + 16 * r);
        const __m256i next = r < 14 ? Rows(p + 2 * s, step) : mid;  // rows r + 2, r + 3
        const __m256i below = r < 14 ? _mm256_permute2x128_si256(mid, next, 0x21) : Rows(p + s, step);
        const __m256i sideRight = Rows(p + 1, step), sideLeft = Rows(p - 1, step);
        right = _mm256_add_epi64(right, _mm256_sad_epu8(sideRight, block));
        left = _mm256_add_epi64(left, _mm256_sad_epu8(sideLeft, block));
        up = _mm256_add_epi64(up, _mm256_sad_epu8(above, block));
        down = _mm256_add_epi64(down, _mm256_sad_epu8(below, block));
        halfRight = _mm256_add_epi64(halfRight, _mm256_sad_epu8(_mm256_avg_epu8(mid, sideRight), block));
        halfLeft = _mm256_add_epi64(halfLeft, _mm256_sad_epu8(_mm256_avg_epu8(sideLeft, mid), block));
        halfUp = _mm256_add_epi64(halfUp, _mm256_sad_epu8(_mm256_avg_epu8(above, mid), block));
        halfDown = _mm256_add_epi64(halfDown, _mm256_sad_epu8(_mm256_avg_epu8(mid, below), block));
        __asm__("" : "+x"(right), "+x"(left), "+x"(up), "+x"(down));
        __asm__("" : "+x"(halfRight), "+x"(halfLeft), "+x"(halfUp), "+x"(halfDown));
        above = below;
        mid = next;
    }
    return {CrossTotals(right, left, up, down), CrossTotals(halfRight, halfLeft, halfUp, halfDown)};
}
}  // namespace

SadCrossSums SadCross16x16_avx2(const uint8_t* ref, const uint8_t* packed, int step, int distance) {
    if (distance == 1) return CrossHalfAt(ref, packed, step);
    return {CrossAt(ref, packed, step, distance), 0};
}

uint64_t SadCrossBar16x16_avx2(const uint8_t* ref, const uint8_t* packed, int step, int distance, int bar) {
    return CrossAt<true>(ref, packed, step, distance, bar);
}

// Two diagonal half-sample candidates a row or a sample apart share their
// rows: one above the other share each horizontal mean (the upper one's
// rows r - 1 and r, the lower one's r and r + 1), side by side the row
// loads at three positions. Each sum is below 2^16.
uint32_t SadHVPair16x16_avx2(const uint8_t* ref, const uint8_t* packed, int step, int below) {
    const ptrdiff_t s = step;
    __m256i first = _mm256_setzero_si256(), second = first;
    if (below) {
        auto h = [s](const uint8_t* p) { return _mm256_avg_epu8(Rows(p - 1, s), Rows(p, s)); };
        __m256i between = h(ref - s);  // the means of rows r - 1, r
        __m256i pair = h(ref);         // rows r, r + 1
        for (int r = 0; r < 16; r += 2) {
            const __m256i block = Load32(packed + 16 * r);
            const __m256i following = r < 14 ? h(ref + (r + 2) * s) : pair;  // rows r + 2, r + 3
            const __m256i next = r < 14 ? _mm256_permute2x128_si256(pair, following, 0x21)
                                        : h(ref + (r + 1) * s);  // rows r + 1, r + 2
            first = _mm256_add_epi64(first, _mm256_sad_epu8(_mm256_avg_epu8(between, pair), block));
            second = _mm256_add_epi64(second, _mm256_sad_epu8(_mm256_avg_epu8(pair, next), block));
            between = next;
            pair = following;
        }
    } else {
        auto means = [s](const uint8_t* p, __m256i* a, __m256i* b) {
            const __m256i centre = Rows(p, s);
            *a = _mm256_avg_epu8(Rows(p - 1, s), centre);
            *b = _mm256_avg_epu8(centre, Rows(p + 1, s));
        };
        __m256i aboveA, aboveB;  // rows r - 1, r
        means(ref - s, &aboveA, &aboveB);
        __m256i curA, curB;  // rows r, r + 1
        means(ref, &curA, &curB);
        for (int r = 0; r < 16; r += 2) {
            const __m256i block = Load32(packed + 16 * r);
            first = _mm256_add_epi64(first, _mm256_sad_epu8(_mm256_avg_epu8(aboveA, curA), block));
            second = _mm256_add_epi64(second, _mm256_sad_epu8(_mm256_avg_epu8(aboveB, curB), block));
            if (r == 14) break;
            __m256i nextA, nextB;
            means(ref + (r + 2) * s, &nextA, &nextB);
            aboveA = _mm256_permute2x128_si256(curA, nextA, 0x21);
            aboveB = _mm256_permute2x128_si256(curB, nextB, 0x21);
            curA = nextA;
            curB = nextB;
        }
    }
    const __m256i both = _mm256_or_si256(first, _mm256_slli_epi64(second, 32));
    const uint64_t total = static_cast<uint64_t>(Total64(both));
    return static_cast<uint32_t>(total) | static_cast<uint32_t>(total >> 32) << 16;
}

namespace {
// The offset d is within -255..255 and moves the side it raises by a
// saturating byte add: where s + d passes 255, u = 255 is at least b, so
// |s + d - b| is |u - b| plus the part cut off, and the parts cut off sum
// to the sum of s + d less that of u (for d below 0 the same with b - d
// against s). Every sum stays in bytes. kBar: the second pass is left out
// where the bound from the first (see SadDcRemovedBarKernel) reaches bar.
template <bool kBar>
[[gnu::always_inline]] inline uint32_t DcRemoved16x16(const uint8_t* ref, const uint8_t* packed, int refStep,
                                                      uint32_t plain = 0, int32_t bar = 0) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i refSums = zero, blockSums = zero;
    for (int r = 0; r < 16; r += 2) {
        refSums = _mm256_add_epi64(refSums, _mm256_sad_epu8(Rows(ref + r * refStep, refStep), zero));
        blockSums = _mm256_add_epi64(blockSums, _mm256_sad_epu8(Load32(packed + 16 * r), zero));
        // Left free, GCC held every row for the second pass, spilling them.
        __asm__("" : "+x"(refSums), "+x"(blockSums));
    }
    const int sumRef = static_cast<int>(Total64(refSums)), sumBlock = static_cast<int>(Total64(blockSums));
    const int d = (sumBlock - sumRef) >> 8;
    const bool raiseRef = d >= 0;
    const int offset = raiseRef ? d : -d;
    if constexpr (kBar)
        if (const int64_t bound = MeanRemovedBoundAtBar(plain, d, bar); bound >= 0) return static_cast<uint32_t>(bound);
    const __m256i add = _mm256_set1_epi8(static_cast<char>(offset));
    __m256i sad = zero, raised = zero;
    for (int r = 0; r < 16; r += 2) {
        const __m256i s = Rows(ref + r * refStep, refStep), b = Load32(packed + 16 * r);
        const __m256i up = _mm256_adds_epu8(raiseRef ? s : b, add);
        sad = _mm256_add_epi64(sad, _mm256_sad_epu8(up, raiseRef ? b : s));
        raised = _mm256_add_epi64(raised, _mm256_sad_epu8(up, zero));
        __asm__("" : "+x"(sad), "+x"(raised));
    }
    const int cut = (raiseRef ? sumRef : sumBlock) + 256 * offset - static_cast<int>(Total64(raised));
    return static_cast<uint32_t>(static_cast<int>(Total64(sad)) + cut);
}
}  // namespace

uint32_t SadDcRemoved16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep) {
    return DcRemoved16x16<false>(ref, packed, refStep);
}

uint32_t SadDcRemovedBar16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, uint32_t plain,
                                   int32_t bar) {
    return DcRemoved16x16<true>(ref, packed, refStep, plain, bar);
}

}  // namespace qvcodec

// SSE2 block kernels: byte averages round as (a + b + 1) >> 1 in the same
// two-stage order as the portable kernels, so every result is identical.
#include <emmintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/composed_kernels.h"
#include "encoder/codec/common/motion_kernels.h"

namespace qvcodec {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// W bytes, 8 or 16.
template <int W>
inline __m128i Load(const uint8_t* p) {
    return W == 16 ? Load16(p) : Load8(p);
}

// Calls f(r, prediction of row r) for the H rows of a half-sample
// prediction. A vertical half takes the row above from the row before, so
// each row (and its horizontal mean) is loaded once.
template <int W, int HX>
inline __m128i Term(const uint8_t* p) {
    if constexpr (HX) return _mm_avg_epu8(Load<W>(p - 1), Load<W>(p));
    else return Load<W>(p);
}

template <int W, int H, int HX, int HY, class F>
[[gnu::always_inline]] inline void ForPredictedRows(const uint8_t* s, int step, F&& f) {
    auto term = [](const uint8_t* p) { return Term<W, HX>(p); };
    if constexpr (HY) {
        __m128i above = term(s - step);
        for (int r = 0; r < H; ++r) {
            const __m128i cur = term(s + r * step);
            f(r, _mm_avg_epu8(above, cur));
            above = cur;
        }
    } else {
        for (int r = 0; r < H; ++r) f(r, term(s + r * step));
    }
}

inline uint32_t SadTotal(__m128i acc) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

template <int W, int H, int HX, int HY>
uint32_t SadT(const uint8_t* ref, const uint8_t* packed, int refStep) {
    __m128i acc = _mm_setzero_si128();
    if constexpr (W == 16) {
        ForPredictedRows<16, H, HX, HY>(ref, refStep, [&](int r, __m128i p) {
            acc = _mm_add_epi64(acc, _mm_sad_epu8(p, Load16(packed + 16 * r)));
        });
    } else {
        // Two 8-wide rows per difference.
        __m128i above = HY ? Term<8, HX>(ref - refStep) : _mm_setzero_si128();
        for (int r = 0; r < H; r += 2) {
            const __m128i a = Term<8, HX>(ref + r * refStep), b = Term<8, HX>(ref + (r + 1) * refStep);
            const __m128i p = HY ? _mm_unpacklo_epi64(_mm_avg_epu8(above, a), _mm_avg_epu8(a, b))
                                 : _mm_unpacklo_epi64(a, b);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(p, Load16(packed + 8 * r)));
            above = b;
        }
    }
    return SadTotal(acc);
}

template <int HX, int HY>
uint32_t SadAveragePredT(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep) {
    __m128i acc = _mm_setzero_si128();
    ForPredictedRows<16, 16, HX, HY>(ref, refStep, [&](int r, __m128i p) {
        const __m128i mean = _mm_avg_epu8(Load16(held + 16 * r), p);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur + 16 * r), mean));
    });
    return SadTotal(acc);
}

template <int W, int H, int HX, int HY>
void PredT(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    ForPredictedRows<W, H, HX, HY>(src, srcStep, [&](int r, __m128i v) {
        if constexpr (W == 16) Store16(dst + r * dstStep, v);
        else Store8(dst + r * dstStep, v);
    });
}

// Two rows of four samples as eight 16-bit lanes.
inline __m128i TwoRows4(const uint8_t* p, int step) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + step, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b))),
                             _mm_setzero_si128());
}

// The 4-wide predictions with their own rounding (a half rounds up only
// for large sums), as the portable kernels have it.
// The four 4-byte rows of v to a strided block.
inline void Store4x4(uint8_t* dst, int step, __m128i v) {
    for (int r = 0; r < 4; ++r) {
        const uint32_t row = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(dst + r * step, &row, 4);
        v = _mm_srli_si128(v, 4);
    }
}

// The diagonal: each row's horizontal pair sums are loaded once, as the
// lower row of one output row and the upper row of the next. H is 4 or 8.
template <int H>
inline void PredHV4(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    auto pairs = [src, srcStep](int k) {  // rows k and k + 1, left plus right
        const uint8_t* s = src + k * srcStep;
        return _mm_add_epi16(TwoRows4(s - 1, srcStep), TwoRows4(s, srcStep));
    };
    auto row = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
    };
    auto halves = [](__m128i hi, __m128i lo) {  // high half of hi, low half of lo
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(hi), _mm_castsi128_pd(lo), 1));
    };
    // p[i]: rows 2i - 1 and 2i; the last holds row H - 1 alone.
    __m128i p[H / 2 + 1];
    for (int i = 0; i < H / 2; ++i) p[i] = pairs(2 * i - 1);
    const uint8_t* last = src + (H - 1) * srcStep;
    p[H / 2] = _mm_add_epi16(row(last - 1), row(last));
    __m128i v[H / 2];
    for (int i = 0; i < H / 2; ++i) {
        const __m128i t = _mm_add_epi16(p[i], halves(p[i], p[i + 1]));  // output rows 2i, 2i + 1
        v[i] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 9)), _mm_set1_epi16(1)), 2);
    }
    for (int i = 0; i < H / 4; ++i) Store4x4(dst + 4 * i * dstStep, dstStep, _mm_packus_epi16(v[2 * i], v[2 * i + 1]));
}

template <int HX, int HY, int H = 4>
void Pred4T(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    if constexpr (HX && HY) return PredHV4<H>(src, dst, srcStep, dstStep);
    for (int r = 0; r < H; r += 2) {
        const uint8_t* s = src + r * srcStep;
        __m128i t = TwoRows4(s, srcStep);
        if (HX) t = _mm_add_epi16(t, TwoRows4(s - 1, srcStep));
        if (HY) t = _mm_add_epi16(t, TwoRows4(s - srcStep, srcStep));
        if (HX && HY) t = _mm_add_epi16(t, TwoRows4(s - 1 - srcStep, srcStep));
        const __m128i v = HX && HY ? _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 9)), _mm_set1_epi16(1)), 2)
                                   : _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 1);
        const __m128i bytes = _mm_packus_epi16(v, v);
        const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        const uint32_t second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
        std::memcpy(dst + r * dstStep, &first, 4);
        std::memcpy(dst + (r + 1) * dstStep, &second, 4);
    }
}

// Eight samples a row, each row's sums loaded once: a row's sum (with its
// left neighbour for HX) is the lower term of one output row and the upper
// term of the next. Pair(r) gives rows r and r + 1 as the low and high
// halves, the pairs in turn; the whole-sample phase copies.
template <int HX, int HY>
struct ChromaRowPairs {
    const uint8_t* src;
    int step;
    __m128i above;
    static __m128i Term(const uint8_t* p) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i t = _mm_unpacklo_epi8(Load8(p), zero);
        return HX ? _mm_add_epi16(t, _mm_unpacklo_epi8(Load8(p - 1), zero)) : t;
    }
    static __m128i Round(__m128i t) {
        return HX && HY ? _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 9)), _mm_set1_epi16(1)), 2)
                        : _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 1);
    }
    ChromaRowPairs(const uint8_t* s, int st) : src(s), step(st), above(HY ? Term(s - st) : _mm_setzero_si128()) {}
    [[gnu::always_inline]] __m128i Pair(int r) {
        if constexpr (!HX && !HY) return _mm_unpacklo_epi64(Load8(src + r * step), Load8(src + (r + 1) * step));
        const __m128i t0 = Term(src + r * step), t1 = Term(src + (r + 1) * step);
        const __m128i v =
            _mm_packus_epi16(Round(HY ? _mm_add_epi16(above, t0) : t0), Round(HY ? _mm_add_epi16(t0, t1) : t1));
        above = t1;
        return v;
    }
};

template <int HX, int HY>
void ChromaPred8x8T(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    ChromaRowPairs<HX, HY> rows(src, srcStep);
    for (int r = 0; r < 8; r += 2) {
        const __m128i v = rows.Pair(r);
        Store8(dst + r * dstStep, v);
        Store8(dst + (r + 1) * dstStep, _mm_unpackhi_epi64(v, v));
    }
}

// Successive rows of an 8-wide half-sample prediction, rounded as
// ForPredictedRows rounds them.
template <int HX, int HY>
struct PredictedRows8 {
    const uint8_t* src;
    int step;
    __m128i above;
    PredictedRows8(const uint8_t* s, int st)
        : src(s), step(st), above(HY ? Term<8, HX>(s - st) : _mm_setzero_si128()) {}
    [[gnu::always_inline]] __m128i Row(int r) {
        const __m128i cur = Term<8, HX>(src + r * step);
        if constexpr (!HY) return cur;
        const __m128i v = _mm_avg_epu8(above, cur);
        above = cur;
        return v;
    }
};

// One body per pair of phases (the first's in the low two bits), reached
// by one jump from the slot.
using BiPredBody = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, int);

// Rows r and r + 1 of a prediction without a vertical half, as the low and
// high halves.
template <int HX>
inline __m128i RowPair8(const uint8_t* p, int step) {
    auto rows = [step](const uint8_t* q) {
        return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(Load8(q)), reinterpret_cast<const __m64*>(q + step)));
    };
    if constexpr (HX) return _mm_avg_epu8(rows(p - 1), rows(p));
    else return rows(p);
}

// Where neither vector has a vertical half, two rows a register.
template <int Phases>
void LumaBiPred8x8T(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep) {
    constexpr int HX0 = Phases & 1, HY0 = (Phases >> 1) & 1, HX1 = (Phases >> 2) & 1, HY1 = (Phases >> 3) & 1;
    if constexpr (!HY0 && !HY1) {
        for (int r = 0; r < 8; r += 2) {
            const __m128i v = _mm_avg_epu8(RowPair8<HX0>(first + r * srcStep, srcStep),
                                           RowPair8<HX1>(second + r * srcStep, srcStep));
            Store8(dst + r * dstStep, v);
            _mm_storeh_pi(reinterpret_cast<__m64*>(dst + (r + 1) * dstStep), _mm_castsi128_ps(v));
        }
    } else {
        PredictedRows8<HX0, HY0> a(first, srcStep);
        PredictedRows8<HX1, HY1> b(second, srcStep);
        for (int r = 0; r < 8; ++r) Store8(dst + r * dstStep, _mm_avg_epu8(a.Row(r), b.Row(r)));
    }
}

template <int Phases>
void ChromaBiPred8x8T(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep) {
    ChromaRowPairs<Phases & 1, (Phases >> 1) & 1> a(first, srcStep);
    ChromaRowPairs<(Phases >> 2) & 1, (Phases >> 3) & 1> b(second, srcStep);
    for (int r = 0; r < 8; r += 2) {
        const __m128i v = _mm_avg_epu8(a.Pair(r), b.Pair(r));
        Store8(dst + r * dstStep, v);
        Store8(dst + (r + 1) * dstStep, _mm_unpackhi_epi64(v, v));
    }
}

template <int... P>
constexpr std::array<BiPredBody, 16> LumaBiBodies(std::integer_sequence<int, P...>) {
    return {&LumaBiPred8x8T<P>...};
}
template <int... P>
constexpr std::array<BiPredBody, 16> ChromaBiBodies(std::integer_sequence<int, P...>) {
    return {&ChromaBiPred8x8T<P>...};
}
constexpr std::array<BiPredBody, 16> kLumaBiBodies = LumaBiBodies(std::make_integer_sequence<int, 16>{});
constexpr std::array<BiPredBody, 16> kChromaBiBodies = ChromaBiBodies(std::make_integer_sequence<int, 16>{});

}  // namespace

void BiPred8x8_sse2(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    kLumaBiBodies[phases & 15](f, s, d, ss, ds);
}
void BiPred16x16_sse2(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    const BiPredBody body = kLumaBiBodies[phases & 15];
    for (int i = 0; i < 4; ++i) {
        const ptrdiff_t x = 8 * (i & 1), y = 8 * (i >> 1);
        body(f + y * ss + x, s + y * ss + x, d + y * ds + x, ss, ds);
    }
}
void ChromaBiPred8x8_sse2(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    kChromaBiBodies[phases & 15](f, s, d, ss, ds);
}

void ChromaBiPred8x16_sse2(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    const BiPredBody body = kChromaBiBodies[phases & 15];
    body(f, s, d, ss, ds);
    body(f + 8 * static_cast<ptrdiff_t>(ss), s + 8 * static_cast<ptrdiff_t>(ss), d + 8 * static_cast<ptrdiff_t>(ds), ss,
         ds);
}

void ChromaPredH8x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { ChromaPred8x8T<1, 0>(s, d, ss, ds); }
void ChromaPredV8x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { ChromaPred8x8T<0, 1>(s, d, ss, ds); }
void ChromaPredHV8x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { ChromaPred8x8T<1, 1>(s, d, ss, ds); }

void PredH4x4_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { Pred4T<1, 0>(s, d, ss, ds); }
void PredV4x4_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { Pred4T<0, 1>(s, d, ss, ds); }
void PredHV4x4_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { Pred4T<1, 1>(s, d, ss, ds); }
void PredH4x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { Pred4T<1, 0, 8>(s, d, ss, ds); }
void PredV4x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { Pred4T<0, 1, 8>(s, d, ss, ds); }
void PredHV4x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { Pred4T<1, 1, 8>(s, d, ss, ds); }

uint32_t Sad16x16_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 0, 0>(r, p, s); }
uint32_t Sad16x8_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 0, 0>(r, p, s); }
uint32_t Sad8x8_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 0, 0>(r, p, s); }
uint32_t SadH16x16_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 1, 0>(r, p, s); }
uint32_t SadH16x8_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 1, 0>(r, p, s); }
uint32_t SadH8x8_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 1, 0>(r, p, s); }
uint32_t SadV16x16_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 0, 1>(r, p, s); }
uint32_t SadV16x8_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 0, 1>(r, p, s); }
uint32_t SadV8x8_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 0, 1>(r, p, s); }
uint32_t SadHV16x16_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 1, 1>(r, p, s); }
uint32_t SadHV16x8_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 1, 1>(r, p, s); }
uint32_t SadHV8x8_sse2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 1, 1>(r, p, s); }

namespace {
// Four sums accumulated as 64-bit halves, each at most 16,320, 16 bits
// each from the low end: right and up in the low 16 bits of their 64-bit
// halves, left and down shifted above them, then the upper half's pair
// beside the lower's.
inline uint64_t QuadTotal(__m128i right, __m128i left, __m128i up, __m128i down) {
    const __m128i a = _mm_add_epi64(_mm_unpacklo_epi64(right, up), _mm_unpackhi_epi64(right, up));
    const __m128i b = _mm_add_epi64(_mm_unpacklo_epi64(left, down), _mm_unpackhi_epi64(left, down));
    const __m128i ab = _mm_or_si128(a, _mm_slli_epi64(b, 16));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_or_si128(ab, _mm_srli_si128(ab, 4))));
}
}  // namespace

// Each source row pair is loaded once for the four blocks.
namespace {
inline uint64_t SadCross8x8(const uint8_t* ref, const uint8_t* packed, int step, int d) {
    const ptrdiff_t s = step, v = static_cast<ptrdiff_t>(d) * step;
    auto rows = [s](const uint8_t* p) { return _mm_unpacklo_epi64(Load8(p), Load8(p + s)); };
    __m128i right = _mm_setzero_si128(), left = right, up = right, down = right;
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* p = ref + r * s;
        const __m128i src = Load16(packed + 8 * r);
        right = _mm_add_epi64(right, _mm_sad_epu8(rows(p + d), src));
        left = _mm_add_epi64(left, _mm_sad_epu8(rows(p - d), src));
        up = _mm_add_epi64(up, _mm_sad_epu8(rows(p - v), src));
        down = _mm_add_epi64(down, _mm_sad_epu8(rows(p + v), src));
    }
    return QuadTotal(right, left, up, down);
}
}  // namespace

// Each row is loaded once: the half-sample neighbours are the means of the
// whole-sample blocks with the centre's rows (a horizontal half the mean
// of the centre with the block right or left, a vertical half that of the
// block above or below with the centre, row for row), and each pair of
// source rows is loaded once for all eight.
namespace {
inline SadCrossSums CrossHalf(const uint8_t* ref, const uint8_t* packed, int step) {
    __m128i right = _mm_setzero_si128(), left = right, up = right, down = right;
    __m128i halfRight = right, halfLeft = right, halfUp = right, halfDown = right;
    __m128i prev = Load8(ref - step), cur = Load8(ref);
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* p = ref + r * step;
        const __m128i next = Load8(p + step), after = Load8(p + 2 * step);
        const __m128i src = Load16(packed + 8 * r);
        const __m128i centre = _mm_unpacklo_epi64(cur, next);
        const __m128i r01 = _mm_unpacklo_epi64(Load8(p + 1), Load8(p + step + 1));
        const __m128i l01 = _mm_unpacklo_epi64(Load8(p - 1), Load8(p + step - 1));
        const __m128i u01 = _mm_unpacklo_epi64(prev, cur), d01 = _mm_unpacklo_epi64(next, after);
        right = _mm_add_epi64(right, _mm_sad_epu8(r01, src));
        left = _mm_add_epi64(left, _mm_sad_epu8(l01, src));
        up = _mm_add_epi64(up, _mm_sad_epu8(u01, src));
        down = _mm_add_epi64(down, _mm_sad_epu8(d01, src));
        halfRight = _mm_add_epi64(halfRight, _mm_sad_epu8(_mm_avg_epu8(r01, centre), src));
        halfLeft = _mm_add_epi64(halfLeft, _mm_sad_epu8(_mm_avg_epu8(l01, centre), src));
        halfUp = _mm_add_epi64(halfUp, _mm_sad_epu8(_mm_avg_epu8(u01, centre), src));
        halfDown = _mm_add_epi64(halfDown, _mm_sad_epu8(_mm_avg_epu8(d01, centre), src));
        prev = next;
        cur = after;
    }
    return {QuadTotal(right, left, up, down), QuadTotal(halfRight, halfLeft, halfUp, halfDown)};
}
}  // namespace

SadCrossSums SadCrossHalf8x8_sse2(const uint8_t* ref, const uint8_t* packed, int step) {
    return CrossHalf(ref, packed, step);
}

SadCrossStepSums SadCrossSteps8x8_sse2(const uint8_t* ref, const uint8_t* packed, int step) {
    return {SadCross8x8(ref, packed, step, 2), CrossHalf(ref, packed, step)};
}

namespace {
// Two sums accumulated as 64-bit halves, first in the low 16 bits.
inline uint32_t PairTotal(__m128i first, __m128i second) {
    const __m128i t = _mm_add_epi64(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(t, _mm_srli_si128(t, 6))));
}

// Each row's horizontal mean is formed once: the vertical mean of a row
// with the row below is one row of the upper block and the row above it
// of the lower one.
inline uint32_t SadHVColumnPair(const uint8_t* ref, const uint8_t* packed, ptrdiff_t step) {
    __m128i upper = _mm_setzero_si128(), lower = upper;
    __m128i cur = Term<8, 1>(ref), meanAbove = _mm_avg_epu8(Term<8, 1>(ref - step), cur);
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* p = ref + r * step;
        const __m128i next = Term<8, 1>(p + step), after = Term<8, 1>(p + 2 * step);
        const __m128i src = Load16(packed + 8 * r);
        const __m128i meanNext = _mm_avg_epu8(cur, next), meanAfter = _mm_avg_epu8(next, after);
        upper = _mm_add_epi64(upper, _mm_sad_epu8(_mm_unpacklo_epi64(meanAbove, meanNext), src));
        lower = _mm_add_epi64(lower, _mm_sad_epu8(_mm_unpacklo_epi64(meanNext, meanAfter), src));
        meanAbove = meanAfter;
        cur = after;
    }
    return PairTotal(upper, lower);
}

// Each row's three loads serve both blocks' horizontal means.
inline uint32_t SadHVRowPair(const uint8_t* ref, const uint8_t* packed, ptrdiff_t step) {
    __m128i left = _mm_setzero_si128(), right = left;
    auto means = [](const uint8_t* p, __m128i& l, __m128i& r) {
        const __m128i mid = Load8(p);
        l = _mm_avg_epu8(Load8(p - 1), mid);
        r = _mm_avg_epu8(mid, Load8(p + 1));
    };
    __m128i aboveL, aboveR;
    means(ref - step, aboveL, aboveR);
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* p = ref + r * step;
        __m128i l0, r0, l1, r1;
        means(p, l0, r0);
        means(p + step, l1, r1);
        const __m128i src = Load16(packed + 8 * r);
        left = _mm_add_epi64(left, _mm_sad_epu8(_mm_unpacklo_epi64(_mm_avg_epu8(aboveL, l0), _mm_avg_epu8(l0, l1)), src));
        right = _mm_add_epi64(right, _mm_sad_epu8(_mm_unpacklo_epi64(_mm_avg_epu8(aboveR, r0), _mm_avg_epu8(r0, r1)), src));
        aboveL = l1;
        aboveR = r1;
    }
    return PairTotal(left, right);
}
}  // namespace

// The block's rows loaded once for both positions; each position's row
// pairs are a low and a high half load.
uint32_t SadTwo8x8_sse2(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int step) {
    const ptrdiff_t s = step;
    auto rows = [s](const uint8_t* p) {
        return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(Load8(p)), reinterpret_cast<const __m64*>(p + s)));
    };
    __m128i a = _mm_setzero_si128(), b = a;
    for (int r = 0; r < 8; r += 2) {
        const __m128i src = Load16(packed + 8 * r);
        a = _mm_add_epi64(a, _mm_sad_epu8(rows(first), src));
        b = _mm_add_epi64(b, _mm_sad_epu8(rows(second), src));
        first += 2 * s;
        second += 2 * s;
    }
    return PairTotal(a, b);
}

uint32_t SadHVPair8x8_sse2(const uint8_t* ref, const uint8_t* packed, int step, int below) {
    return below ? SadHVColumnPair(ref, packed, step) : SadHVRowPair(ref, packed, step);
}

uint32_t SadAveragePred16x16_sse2(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<0, 0>(a, p, r, s);
}
uint32_t SadAveragePredH16x16_sse2(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<1, 0>(a, p, r, s);
}
uint32_t SadAveragePredV16x16_sse2(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<0, 1>(a, p, r, s);
}
uint32_t SadAveragePredHV16x16_sse2(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<1, 1>(a, p, r, s);
}

void Copy16x16_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<16, 16, 0, 0>(s, d, ss, ds); }
void Copy8x16_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 16, 0, 0>(s, d, ss, ds); }
void Copy8x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 8, 0, 0>(s, d, ss, ds); }
void Copy8x4_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 4, 0, 0>(s, d, ss, ds); }
void PredH16x16_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<16, 16, 1, 0>(s, d, ss, ds); }
void PredH8x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 8, 1, 0>(s, d, ss, ds); }
void PredH8x4_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 4, 1, 0>(s, d, ss, ds); }
void PredV16x16_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<16, 16, 0, 1>(s, d, ss, ds); }
void PredV8x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 8, 0, 1>(s, d, ss, ds); }
void PredV8x4_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 4, 0, 1>(s, d, ss, ds); }
void PredHV16x16_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<16, 16, 1, 1>(s, d, ss, ds); }
void PredHV8x8_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 8, 1, 1>(s, d, ss, ds); }
void PredHV8x4_sse2(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 4, 1, 1>(s, d, ss, ds); }

namespace {

// out[c] lane r = in[r] lane c, for eight rows of eight words.
inline void TransposeWords8x8(const __m128i (&in)[8], __m128i (&out)[8]) {
    __m128i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi16(in[2 * i], in[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(in[2 * i], in[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 2; ++i) {
            b[4 * h + 2 * i] = _mm_unpacklo_epi32(a[4 * h + i], a[4 * h + i + 2]);
            b[4 * h + 2 * i + 1] = _mm_unpackhi_epi32(a[4 * h + i], a[4 * h + i + 2]);
        }
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm_unpacklo_epi64(b[i], b[i + 4]);
        out[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[i + 4]);
    }
}

}  // namespace

// The recursion runs along each row, so the eight rows go side by side:
// the samples -5 .. 4 as columns of words, each step on all rows at once,
// and the eight new columns back to rows. The loads stay within -5 .. 4.
void SmoothLumaVerticalEdge_sse2(uint8_t* edge, int step) {
    const __m128i zero = _mm_setzero_si128();
    __m128i left[8], right[8], a[8], b[8];
    for (int r = 0; r < 8; ++r) {
        left[r] = _mm_unpacklo_epi8(Load8(edge + r * step - 5), zero);   // samples -5 .. 2
        right[r] = _mm_unpacklo_epi8(Load8(edge + r * step - 3), zero);  // samples -3 .. 4
    }
    TransposeWords8x8(left, a);
    TransposeWords8x8(right, b);
    // Columns of samples -5 .. 4.
    const __m128i column[10] = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], b[6], b[7]};
    __m128i v[8];
    __m128i previous = column[0];
    for (int k = 0; k < 8; ++k) {
        const __m128i t = _mm_add_epi16(_mm_add_epi16(previous, column[k + 1]), _mm_add_epi16(column[k + 1], column[k + 2]));
        previous = v[k] = _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), 2);
    }
    __m128i rows[8];
    TransposeWords8x8(v, rows);
    for (int r = 0; r < 8; r += 2) {
        const __m128i bytes = _mm_packus_epi16(rows[r], rows[r + 1]);
        Store8(edge + r * step - 4, bytes);
        Store8(edge + (r + 1) * step - 4, _mm_srli_si128(bytes, 8));
    }
}

void PackedPred16x16_sse2(const uint8_t* s, uint8_t* d, int ss, int phase) {
    switch (phase) {
    case 0: return PredT<16, 16, 0, 0>(s, d, ss, 16);
    case 1: return PredT<16, 16, 1, 0>(s, d, ss, 16);
    case 2: return PredT<16, 16, 0, 1>(s, d, ss, 16);
    default: return PredT<16, 16, 1, 1>(s, d, ss, 16);
    }
}

namespace {
constexpr SadKernel kSad16x16ByPhase[4] = {Sad16x16_sse2, SadH16x16_sse2, SadV16x16_sse2, SadHV16x16_sse2};
}  // namespace

void SadHalfCross16x16_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, int phase, uint32_t* sums) {
    composed::SadHalfCross16x16(kSad16x16ByPhase, ref, packed, refStep, phase, sums);
}

SadCrossSums SadCross16x16_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, int distance) {
    return composed::SadCross16x16(kSad16x16ByPhase, ref, packed, refStep, distance);
}

uint64_t SadCrossBar16x16_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, int distance, int) {
    return composed::SadCross16x16(kSad16x16ByPhase, ref, packed, refStep, distance).whole;
}

uint32_t SadHVPair16x16_sse2(const uint8_t* r, const uint8_t* p, int s, int below) {
    return composed::SadHVPair16x16(SadHV16x16_sse2, r, p, s, below);
}

void Copy16x16Packed_sse2(const uint8_t* src, uint8_t* packed, int srcStep) {
    for (int r = 0; r < 16; ++r) Store16(packed + 16 * r, Load16(src + r * srcStep));
}

void Copy16x8Packed_sse2(const uint8_t* src, uint8_t* packed, int srcStep) {
    for (int r = 0; r < 8; ++r) Store16(packed + 16 * r, Load16(src + r * srcStep));
}

// Two rows per store: the block's sums load it two rows at a time right
// after, and a load is forwarded only from a store that covers it (from
// two 8-byte stores it waits for both to reach the cache).
void Copy8x8Packed_sse2(const uint8_t* src, uint8_t* packed, int srcStep) {
    for (int r = 0; r < 8; r += 2)
        Store16(packed + 8 * r, _mm_unpacklo_epi64(Load8(src + r * srcStep), Load8(src + (r + 1) * srcStep)));
}

// The packed inputs were just written row by row by the prediction
// kernels: loads of one row each are forwarded from those stores, where a
// load spanning two of them would wait for both to reach the cache.
inline __m128i LoadRows8(const uint8_t* p) {
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(Load8(p)), reinterpret_cast<const __m64*>(p + 8)));
}
inline __m128i LoadRows4(const uint8_t* p) {
    auto row = [p](int r) {
        uint32_t v;
        std::memcpy(&v, p + 4 * r, 4);
        return _mm_cvtsi32_si128(static_cast<int>(v));
    };
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(row(0), row(1)), _mm_unpacklo_epi32(row(2), row(3)));
}

void Average8x8_sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep) {
    for (int r = 0; r < 8; r += 2) {
        __m128i v = _mm_avg_epu8(LoadRows8(a + 8 * r), LoadRows8(b + 8 * r));
        Store8(dst + r * dstStep, v);
        _mm_storeh_pi(reinterpret_cast<__m64*>(dst + (r + 1) * dstStep), _mm_castsi128_ps(v));
    }
}

void Average4x4_sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep) {
    Store4x4(dst, dstStep, _mm_avg_epu8(LoadRows4(a), LoadRows4(b)));
}

void Average4x8_sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep) {
    Store4x4(dst, dstStep, _mm_avg_epu8(LoadRows4(a), LoadRows4(b)));
    Store4x4(dst + 4 * dstStep, dstStep, _mm_avg_epu8(LoadRows4(a + 16), LoadRows4(b + 16)));
}

int InterlaceTest16x16_sse2(const uint8_t* packed) {
    __m128i rows[16];
    for (int i = 0; i < 16; ++i) rows[i] = Load16(packed + 16 * i);
    __m128i field = _mm_setzero_si128(), frame = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        field = _mm_add_epi64(field, _mm_sad_epu8(rows[4 * k], rows[4 * k + 2]));
        field = _mm_add_epi64(field, _mm_sad_epu8(rows[4 * k + 1], rows[4 * k + 3]));
    }
    for (int k = 0; k < 8; ++k) frame = _mm_add_epi64(frame, _mm_sad_epu8(rows[2 * k], rows[2 * k + 1]));
    return SadTotal(field) < SadTotal(frame) ? 1 : 0;
}

namespace {
inline __m128i LoadRow(const int16_t* block, int row) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * row));
}
inline void StoreRow(int16_t* block, int row, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * row), v);
}
}  // namespace

void RowDiffAdjacent_sse2(int16_t* out, const int16_t* a, const int16_t* b) {
    for (int k = 0; k < 4; ++k) {
        StoreRow(out, 2 * k, _mm_sub_epi16(LoadRow(a, 2 * k), LoadRow(a, 2 * k + 1)));
        StoreRow(out, 2 * k + 1, _mm_sub_epi16(LoadRow(b, 2 * k), LoadRow(b, 2 * k + 1)));
    }
}

void RowDiffStride2_sse2(int16_t* out, const int16_t* a, const int16_t* b) {
    static const int plan[8][3] = {{0, 0, 2}, {0, 4, 6}, {1, 0, 2}, {1, 4, 6}, {0, 1, 3}, {0, 5, 7}, {1, 1, 3}, {1, 5, 7}};
    for (int r = 0; r < 8; ++r) {
        const int16_t* src = plan[r][0] ? b : a;
        StoreRow(out, r, _mm_sub_epi16(LoadRow(src, plan[r][1]), LoadRow(src, plan[r][2])));
    }
}

void CopyCoeffs_sse2(int16_t* dst, const int16_t* src) {
    for (int r = 0; r < 8; ++r) StoreRow(dst, r, LoadRow(src, r));
}

void OrCoeffs_sse2(const int16_t* src, int16_t* dst) {
    for (int r = 0; r < 8; ++r) StoreRow(dst, r, _mm_or_si128(LoadRow(dst, r), LoadRow(src, r)));
}

void ZeroCoeffs_sse2(int16_t* block) {
    for (int r = 0; r < 8; ++r) StoreRow(block, r, _mm_setzero_si128());
}

void AccumulateCoeffMask_sse2(const int16_t* levels, int16_t* mask) { OrCoeffs_sse2(levels, mask); }

uint32_t SumSquares8x8_sse2(const int16_t* block) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        __m128i v = LoadRow(block, r);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(v, v));
    }
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

void Residual8x8_sse2(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        __m128i p = _mm_unpacklo_epi8(Load8(pred + r * predStep), zero);
        StoreRow(out, r, _mm_sub_epi16(LoadRow(src, r), p));
    }
}

uint32_t ResidualEnergy8x8_sse2(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep) {
    Residual8x8_sse2(src, pred, out, predStep);
    return SumSquares8x8_sse2(out);
}

}  // namespace qvcodec

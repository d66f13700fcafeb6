// AVX2 inverse transforms, bit-exact with the portable ones. The row pass
// takes two coefficient rows per register, each lane with its own row's
// weights, and gives the rows back in raster order, so neither pass needs
// a transpose; the rows are paired (7, 6), (1, 2), (5, 3) and (0, 4), the
// pairs the column pass's butterflies combine. Every form loads its rows
// straight into those pairs: the reduced and prescaled forms once wrote
// their input to a buffer for the transform to read back, and the reduced
// ones read the dequantiser's 8-byte rows in 32-byte loads, which stalled.
#include <cstddef>
#include <immintrin.h>

#include "encoder/codec/gen3/pair_sums_avx2.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

namespace {

constexpr int kPairs[4][2] = {{7, 6}, {1, 2}, {5, 3}, {0, 4}};
constexpr int kLowPairs[2][2] = {{1, 2}, {0, 3}};

// Per row pair: the weights of the four madd steps and the rounders. A row
// is shuffled to (x0, x4), (x2, x6), (x1, x5), (x3, x7); the even sums
// m, l, h, q take weights 0-3 and 8-11 on (x0, x4) and 4-7 and 12-15 on
// (x2, x6), the odd sums n, p, g, o 16-19 and 24-27 on (x1, x5) and 20-23
// and 28-31 on (x3, x7).
struct RowWeights {
    alignas(32) int16_t w[4][4][16];
    alignas(32) int32_t round[4][8];
    alignas(32) int16_t prescale[4][16];  // the prescale factors of each pair's rows
    // The reduced forms' rows have no x4..x7, so a row takes two madd steps,
    // on (x0, x2) and (x1, x3); its rows 0 and 3 share one register, lanes 0
    // and 1 (kLowPairs), and so one row pass.
    alignas(32) int16_t lowW[2][2][16];
    alignas(32) int32_t lowRound[2][8];
    alignas(32) int16_t lowPrescale[2][16];
    RowWeights() {
        static const int first[4][2] = {{0, 8}, {4, 12}, {16, 24}, {20, 28}};
        for (int pair = 0; pair < 2; ++pair)
            for (int lane = 0; lane < 2; ++lane) {
                const int row = kLowPairs[pair][lane];
                const int16_t* t = kIdctRowTables[row];
                // Output k of the even sums takes word 2 (k & 1) of its
                // weights at first[step][k >> 1] for x0 (step 0) and x2
                // (step 1); of the odd sums likewise for x1 and x3.
                for (int step = 0; step < 2; ++step)
                    for (int k = 0; k < 4; ++k) {
                        const int at = 2 * (k & 1);
                        lowW[pair][step][8 * lane + 2 * k] = t[first[2 * step][k >> 1] + at];
                        lowW[pair][step][8 * lane + 2 * k + 1] = t[first[2 * step + 1][k >> 1] + at];
                    }
                for (int i = 0; i < 4; ++i) lowRound[pair][4 * lane + i] = kIdctRowRounders[row];
                for (int i = 0; i < 8; ++i)
                    lowPrescale[pair][8 * lane + i] = static_cast<int16_t>(kIdctPrescale[8 * row + i]);
            }
        for (int pair = 0; pair < 4; ++pair)
            for (int lane = 0; lane < 2; ++lane) {
                const int row = kPairs[pair][lane];
                for (int step = 0; step < 4; ++step)
                    for (int half = 0; half < 2; ++half)
                        for (int i = 0; i < 4; ++i)
                            w[pair][step][8 * lane + 4 * half + i] = kIdctRowTables[row][first[step][half] + i];
                for (int i = 0; i < 4; ++i) round[pair][4 * lane + i] = kIdctRowRounders[row];
                for (int i = 0; i < 8; ++i) prescale[pair][8 * lane + i] = static_cast<int16_t>(kIdctPrescale[8 * row + i]);
            }
    }
};

// Built at start-up from the portable tables (constant data, so ready
// before any dynamic initialisation): a function's static would cost each
// call its guard test and the stack frame of the guard's slow path.
const RowWeights kWeights;
const RowWeights& Weights() { return kWeights; }

inline __m256i Aligned(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// The transforms' broadcast words, read from memory: GCC built each
// _mm256_set1_epi16 constant from an immediate (three instructions) and held
// it in a register, where a load folds into the instruction that takes it.
// Built at start-up, so that the compiler cannot turn the loads back into
// immediates.
struct WordConstants {
    alignas(32) int16_t one[16];
    alignas(32) int16_t three[16];
    alignas(32) int16_t magnitude[16];  // 0x7FFF
    alignas(32) int16_t m21746[16];     // -21746
    alignas(32) int16_t c23170[16];
    alignas(32) int16_t c30274[16];
    alignas(32) int16_t c12540[16];
    WordConstants() {
        for (int i = 0; i < 16; ++i) {
            one[i] = 1;
            three[i] = 3;
            magnitude[i] = 0x7FFF;
            m21746[i] = -21746;
            c23170[i] = 23170;
            c30274[i] = 30274;
            c12540[i] = 12540;
        }
    }
};
const WordConstants kWords;

inline __m256i LoadRows(const int16_t* block, int a, int b) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * a));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * b));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

inline void StoreRows(int16_t* block, int first, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * first), v);
}

// The row pass of one pair: both rows' eight outputs, in order.
[[gnu::always_inline]] inline __m256i RowPass(__m256i rows, int pair, const RowWeights& rw) {
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15,  //
                                           0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15);
    const __m256i x = _mm256_shuffle_epi8(rows, order);
    const __m256i even = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(x, 0x00), Aligned(rw.w[pair][0])),
                                          _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0x55), Aligned(rw.w[pair][1])));
    const __m256i odd = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(x, 0xAA), Aligned(rw.w[pair][2])),
                                         _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0xFF), Aligned(rw.w[pair][3])));
    // Outputs 0-3 from the sums, 7-4 from the differences; the 32-bit sums
    // wrap as the portable ones do, so the rounder, added to the even sums
    // once for both, gives the same words.
    const __m256i rounded = _mm256_add_epi32(even, Aligned(rw.round[pair]));
    const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(rounded, odd), 11);
    const __m256i diff = _mm256_srai_epi32(_mm256_sub_epi32(rounded, odd), 11);
    return _mm256_shufflehi_epi16(_mm256_packs_epi32(sum, diff), 0x1B);
}

// The row pass of a reduced pair (kLowPairs): the 32-bit sums are those of
// RowPass, whose terms of x4..x7 are zero, and wrap alike.
[[gnu::always_inline]] inline __m256i RowPassLow(__m256i rows, int pair, const RowWeights& rw) {
    const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 0, 1, 4, 5, 2, 3, 6, 7,  //
                                           0, 1, 4, 5, 2, 3, 6, 7, 0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i x = _mm256_shuffle_epi8(rows, order);
    const __m256i even = _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0x00), Aligned(rw.lowW[pair][0]));
    const __m256i odd = _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0x55), Aligned(rw.lowW[pair][1]));
    const __m256i rounded = _mm256_add_epi32(even, Aligned(rw.lowRound[pair]));
    const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(rounded, odd), 11);
    const __m256i diff = _mm256_srai_epi32(_mm256_sub_epi32(rounded, odd), 11);
    return _mm256_shufflehi_epi16(_mm256_packs_epi32(sum, diff), 0x1B);
}

inline __m256i Mul(__m256i a, __m256i k) { return _mm256_mulhi_epi16(a, k); }
// Low lane from a, high lane from b.
inline __m256i Halves(__m256i a, __m256i b) { return _mm256_blend_epi32(a, b, 0xF0); }

// The column pass on the row passes of the pairs (kPairs order), into output
// rows (0, 1), (3, 2), (4, 5), (7, 6): each step of the portable one, two at
// a time. The picture forms take the second and fourth pairs as they come
// (their loads and stores go to the rows in that order), which keeps two
// lane swaps off the block's dependent chain; ToBlock swaps them.
[[gnu::always_inline]] inline void Columns(__m256i z76, __m256i z12, __m256i z53, __m256i z04, __m256i (&out)[4]) {
    const __m256i z3 = _mm256_permute4x64_epi64(z53, 0xEE), z5 = _mm256_permute4x64_epi64(z53, 0x44);
    const __m256i t = _mm256_adds_epi16(Mul(z53, Aligned(kWords.m21746)), z3);
    const __m256i a = Halves(_mm256_adds_epi16(t, z5), _mm256_subs_epi16(t, z5));  // a3 | a4
    const __m256i k = _mm256_setr_epi16(13036, 13036, 13036, 13036, 13036, 13036, 13036, 13036,  //
                                        27146, 27146, 27146, 27146, 27146, 27146, 27146, 27146);
    const __m256i f = _mm256_adds_epi16(Mul(z76, k), z12);  // b1 | c1
    const __m256i g = _mm256_subs_epi16(Mul(z12, k), z76);  // b2 | c2
    const __m256i b = _mm256_permute2x128_si256(f, g, 0x20);  // b1 | b2
    const __m256i c = _mm256_permute2x128_si256(f, g, 0x31);  // c1 | c2
    const __m256i p = _mm256_adds_epi16(b, a);  // t0 | t2
    const __m256i q = _mm256_subs_epi16(b, a);  // t1 | t3
    const __m256i x = _mm256_permute2x128_si256(p, q, 0x21);  // t2 | t1
    const __m256i y = Halves(q, p);                           // t1 | t2
    const __m256i m = Mul(Halves(_mm256_adds_epi16(x, y), _mm256_subs_epi16(x, y)), Aligned(kWords.c23170));
    const __m256i s = _mm256_adds_epi16(m, m);  // s1 | s2
    const __m256i z0 = _mm256_permute4x64_epi64(z04, 0x44), z4 = _mm256_permute4x64_epi64(z04, 0xEE);
    const __m256i c34 = Halves(_mm256_adds_epi16(z0, z4), _mm256_subs_epi16(z0, z4));
    const __m256i eAdd = _mm256_adds_epi16(c34, c);  // e0 | e1
    const __m256i eSub = _mm256_subs_epi16(c34, c);  // e3 | e2
    const __m256i t01 = _mm256_permute2x128_si256(p, s, 0x20);  // t0 | s1
    const __m256i t32 = _mm256_permute2x128_si256(q, s, 0x31);  // t3 | s2
    out[0] = _mm256_srai_epi16(_mm256_adds_epi16(eAdd, t01), 6);
    out[1] = _mm256_srai_epi16(_mm256_adds_epi16(eSub, t32), 6);
    out[2] = _mm256_srai_epi16(_mm256_subs_epi16(eSub, t32), 6);
    out[3] = _mm256_srai_epi16(_mm256_subs_epi16(eAdd, t01), 6);
}

// The transform of the rows in pairs (kPairs order).
[[gnu::always_inline]] inline void Idct(const __m256i (&rows)[4], __m256i (&out)[4]) {
    const RowWeights& rw = Weights();
    Columns(RowPass(rows[0], 0, rw), RowPass(rows[1], 1, rw), RowPass(rows[2], 2, rw), RowPass(rows[3], 3, rw), out);
}

// The transform of a block cut to its top-left 4x4, its rows in the
// reduced pairs: rows 4 to 7 are zero, whose row passes give zeros (their
// rounders are below 2048), so rows 0 and 3 make the pairs (5, 3) and (0, 4).
[[gnu::always_inline]] inline void IdctLow(__m256i rows12, __m256i rows03, __m256i (&out)[4]) {
    const RowWeights& rw = Weights();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i z03 = RowPassLow(rows03, 1, rw);
    Columns(zero, RowPassLow(rows12, 0, rw), Halves(zero, z03), Halves(z03, zero), out);
}

// Rows a and b of a block, each cut to its first four values (the rest 0).
inline __m256i LowRows(const int16_t* block, int a, int b) {
    const __m128i lo = a < 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * a)) : _mm_setzero_si128();
    const __m128i hi = b < 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * b)) : _mm_setzero_si128();
    return _mm256_set_m128i(hi, lo);
}

// The pairs of a block.
inline void LoadPairs(const int16_t* in, __m256i (&rows)[4]) {
    for (int pair = 0; pair < 4; ++pair) rows[pair] = LoadRows(in, kPairs[pair][0], kPairs[pair][1]);
}

// (C P) >> 15 in 32 bits.
inline __m256i PrescaleRows(__m256i c, const int16_t* factors) {
    const __m256i f = Aligned(factors);
    const __m256i lo16 = _mm256_mullo_epi16(c, f), hi16 = _mm256_mulhi_epi16(c, f);
    const __m256i lo = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo16, hi16), 15);
    const __m256i hi = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo16, hi16), 15);
    return _mm256_packs_epi32(lo, hi);
}

// The factors are below 32768 except the DC's, which passes unchanged: row
// 0 is the low lane of the last pair, whole or reduced.
inline __m256i PrescaleWithDc(__m256i rows0x, const int16_t* factors) {
    const __m256i dc = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm256_blendv_epi8(PrescaleRows(rows0x, factors), rows0x, dc);
}

inline void Prescale(__m256i (&rows)[4], const RowWeights& rw) {
    for (int pair = 0; pair < 3; ++pair) rows[pair] = PrescaleRows(rows[pair], rw.prescale[pair]);
    rows[3] = PrescaleWithDc(rows[3], rw.prescale[3]);
}

}  // namespace

namespace {

// Where the output rows go: the int16 block, or the picture, stored
// (clamped to bytes) or added (the saturating add then the unsigned pack
// clamp the exact sum, as the residual add does).
struct ToBlock {
    int16_t* out;
    void operator()(const __m256i (&y)[4]) const {
        for (int k = 0; k < 4; ++k) StoreRows(out, 2 * k, k & 1 ? _mm256_permute4x64_epi64(y[k], 0x4E) : y[k]);
    }
};

// A picture block's eight rows from three pointers and the addressing
// modes' scales (rows 4-7 four steps below rows 0-3), shared by the adds'
// loads and the stores: from their own expressions the rows took about ten
// instructions of address arithmetic a block.
struct BlockRows {
    uint8_t* row0;
    uint8_t* row1;
    uint8_t* row2;
    uint8_t* row3;
    ptrdiff_t step;
    BlockRows(uint8_t* dst, int s)
        : row0(dst), row1(dst + s), row2(dst + 2 * static_cast<ptrdiff_t>(s)), row3(row1 + 2 * static_cast<ptrdiff_t>(s)),
          step(s) {}
    uint8_t* operator[](int r) const {
        uint8_t* const top[4] = {row0, row1, row2, row3};
        return top[r & 3] + (r & 4) * step;
    }
};

inline void StoreBytePairs(const BlockRows& rows, __m256i rows0123, __m256i rows4567) {
    // Per lane: rows (0, 3) | (1, 2), then (4, 7) | (5, 6).
    const __m256i v[2] = {rows0123, rows4567};
    for (int h = 0; h < 2; ++h) {
        // The even rows first: with the odd rows' half taken out ahead of
        // them GCC copied the even rows' half to another register.
        const __m128i even = _mm256_castsi256_si128(v[h]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[4 * h]), even);
        // The high halves by the high-half store, not a shift and a store
        // (the builtin's float form takes any alignment).
        _mm_storeh_pi(reinterpret_cast<__m64*>(rows[4 * h + 3]), _mm_castsi128_ps(even));
        const __m128i odd = _mm256_extracti128_si256(v[h], 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[4 * h + 1]), odd);
        _mm_storeh_pi(reinterpret_cast<__m64*>(rows[4 * h + 2]), _mm_castsi128_ps(odd));
    }
}

struct ToPicture {
    uint8_t* dst;
    int step;
    void operator()(const __m256i (&y)[4]) const {
        StoreBytePairs(BlockRows(dst, step), _mm256_packus_epi16(y[0], y[1]), _mm256_packus_epi16(y[2], y[3]));
    }
};

struct AddToPicture {
    uint8_t* dst;
    int step;
    // The second row goes into the high half by a load that merges, one
    // instruction instead of a load and an unpack; the odd pairs' rows come
    // in the column pass's order, the lower row first.
    static __m256i Pair(const BlockRows& rows, int k, __m256i v) {
        const int low = 2 * k + (k & 1), high = 2 * k + 1 - (k & 1);
        const __m128d first = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[low])));
        const __m128i both = _mm_castpd_si128(_mm_loadh_pd(first, reinterpret_cast<const double*>(rows[high])));
        return _mm256_adds_epi16(_mm256_cvtepu8_epi16(both), v);
    }
    void operator()(const __m256i (&y)[4]) const {
        const BlockRows rows(dst, step);
        __m256i s[4];
        for (int k = 0; k < 4; ++k) s[k] = Pair(rows, k, y[k]);
        StoreBytePairs(rows, _mm256_packus_epi16(s[0], s[1]), _mm256_packus_epi16(s[2], s[3]));
    }
};

template <bool low, bool scaled, class Out>
[[gnu::always_inline]] inline void Inverse(const int16_t* in, Out out) {
    __m256i y[4];
    if constexpr (low) {
        __m256i rows12 = LowRows(in, 1, 2), rows03 = LowRows(in, 0, 3);
        if (scaled) {
            rows12 = PrescaleRows(rows12, Weights().lowPrescale[0]);
            rows03 = PrescaleWithDc(rows03, Weights().lowPrescale[1]);
        }
        IdctLow(rows12, rows03, y);
    } else {
        __m256i rows[4];
        LoadPairs(in, rows);
        if (scaled) Prescale(rows, Weights());
        Idct(rows, y);
    }
    out(y);
}

}  // namespace

void InverseDct8x8_avx2(const int16_t* in, int16_t* out) { Inverse<false, false>(in, ToBlock{out}); }
void InverseDctLow_avx2(const int16_t* in, int16_t* out) { Inverse<true, false>(in, ToBlock{out}); }
void InverseDctScaled8x8_avx2(const int16_t* in, int16_t* out) { Inverse<false, true>(in, ToBlock{out}); }
void InverseDctLowScaled_avx2(const int16_t* in, int16_t* out) { Inverse<true, true>(in, ToBlock{out}); }

void InverseDctStore8x8_avx2(const int16_t* in, uint8_t* dst, int step) { Inverse<false, false>(in, ToPicture{dst, step}); }
void InverseDctLowStore_avx2(const int16_t* in, uint8_t* dst, int step) { Inverse<true, false>(in, ToPicture{dst, step}); }
void InverseDctAdd8x8_avx2(const int16_t* in, uint8_t* dst, int step) { Inverse<false, false>(in, AddToPicture{dst, step}); }
void InverseDctLowAdd_avx2(const int16_t* in, uint8_t* dst, int step) { Inverse<true, false>(in, AddToPicture{dst, step}); }
void InverseDctScaledAdd8x8_avx2(const int16_t* in, uint8_t* dst, int step) {
    Inverse<false, true>(in, AddToPicture{dst, step});
}
void InverseDctLowScaledAdd_avx2(const int16_t* in, uint8_t* dst, int step) {
    Inverse<true, true>(in, AddToPicture{dst, step});
}

namespace {

// The dequantiser's rule on the pairs of a block (the caller keeps m q
// below 32765), left in registers for the transform: through memory, the
// intra DC offset's 2-byte store made the transform's wider load of row 0
// wait for it, and every block paid the dequantiser's stores and loads.
inline __m256i Dequant(__m256i level, __m256i step) {
    const __m256i m = _mm256_and_si256(level, Aligned(kWords.magnitude));
    const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(m, step), Aligned(kWords.three)), 3);
    return _mm256_sign_epi16(v, level);
}

// The rows dequantised in raster pairs (0, 1) .. (6, 7), whole-register
// loads, then moved into the transform's pairs: four lane moves in place
// of the eight half-register inserts of loading the pairs directly.
[[gnu::always_inline]] inline void DequantPairs(const int16_t* levels, const uint16_t* steps, __m256i (&l)[4]) {
    auto load = [](const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); };
    __m256i r[4];
    for (int k = 0; k < 4; ++k) r[k] = Dequant(load(levels + 16 * k), load(steps + 16 * k));
    static_assert(kPairs[0][0] == 7 && kPairs[1][0] == 1 && kPairs[2][0] == 5 && kPairs[3][0] == 0);
    l[0] = _mm256_permute4x64_epi64(r[3], 0x4E);         // 7 | 6
    l[1] = _mm256_permute2x128_si256(r[0], r[1], 0x21);  // 1 | 2
    l[2] = _mm256_permute2x128_si256(r[2], r[1], 0x31);  // 5 | 3
    l[3] = _mm256_permute2x128_si256(r[0], r[2], 0x20);  // 0 | 4
}

// Rows 0-1 and 2-3 whole in two registers, then cut to the top-left 4x4 in
// the reduced pairs' lanes: fewer instructions than the rows' eight-byte
// loads and a dequantiser step each.
[[gnu::always_inline]] inline void DequantLow(const int16_t* levels, const uint16_t* steps, __m256i* rows12,
                                              __m256i* rows03) {
    auto load = [](const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); };
    const __m256i a = Dequant(load(levels), load(steps));            // rows 0 | 1
    const __m256i b = Dequant(load(levels + 16), load(steps + 16));  // rows 2 | 3
    const __m256i left = _mm256_setr_epi64x(-1, 0, -1, 0);
    *rows12 = _mm256_and_si256(_mm256_permute2x128_si256(a, b, 0x21), left);
    *rows03 = _mm256_and_si256(Halves(a, b), left);
}

// The offset's upper 16 bits are 0; row 0 is the low lane of the last pair,
// whole or reduced.
inline __m256i AddDcOffset(__m256i rows0x, int dcOffset) {
    return _mm256_add_epi16(rows0x, _mm256_zextsi128_si256(_mm_cvtsi32_si128(dcOffset & 0xFFFF)));
}

template <bool low>
[[gnu::always_inline]] inline void DequantInverseStore(const int16_t* levels, const uint16_t* steps, int dcOffset,
                                                       uint8_t* dst, int step) {
    __m256i y[4];
    if constexpr (low) {
        __m256i rows12, rows03;
        DequantLow(levels, steps, &rows12, &rows03);
        IdctLow(rows12, AddDcOffset(rows03, dcOffset), y);
    } else {
        __m256i l[4];
        DequantPairs(levels, steps, l);
        l[3] = AddDcOffset(l[3], dcOffset);
        Idct(l, y);
    }
    ToPicture{dst, step}(y);
}

template <bool low, bool scaled>
[[gnu::always_inline]] inline void DequantInverseAdd(const int16_t* levels, const uint16_t* steps, uint8_t* dst,
                                                     int step) {
    __m256i y[4];
    if constexpr (low) {
        __m256i rows12, rows03;
        DequantLow(levels, steps, &rows12, &rows03);
        if (scaled) {
            rows12 = PrescaleRows(rows12, Weights().lowPrescale[0]);
            rows03 = PrescaleWithDc(rows03, Weights().lowPrescale[1]);
        }
        IdctLow(rows12, rows03, y);
    } else {
        __m256i l[4];
        DequantPairs(levels, steps, l);
        if (scaled) Prescale(l, Weights());
        Idct(l, y);
    }
    AddToPicture{dst, step}(y);
}

}  // namespace

void DequantInverseDctStore8x8_avx2(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst,
                                    int step) {
    DequantInverseStore<false>(levels, steps, dcOffset, dst, step);
}
void DequantInverseDctLowStore_avx2(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst,
                                    int step) {
    DequantInverseStore<true>(levels, steps, dcOffset, dst, step);
}
void DequantInverseDctAdd8x8_avx2(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int step) {
    DequantInverseAdd<false, false>(levels, steps, dst, step);
}
void DequantInverseDctLowAdd_avx2(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int step) {
    DequantInverseAdd<true, false>(levels, steps, dst, step);
}
void DequantInverseDctScaledAdd8x8_avx2(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int step) {
    DequantInverseAdd<false, true>(levels, steps, dst, step);
}
void DequantInverseDctLowScaledAdd_avx2(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int step) {
    DequantInverseAdd<true, true>(levels, steps, dst, step);
}

namespace {

// The forward transform of two blocks, one per lane: the SSSE3 steps
// (whose rounding multiply is the portable R) on 256-bit registers, and
// the transposes within each lane.
inline __m256i FHalf(__m256i v) { return _mm256_srai_epi16(v, 1); }
inline __m256i FR(__m256i a, const int16_t (&k)[16]) { return _mm256_mulhrs_epi16(a, Aligned(k)); }

// halved: x holds the inputs at half their scale, where the first sums and
// differences would halve without rounding.
template <bool halved = false>
inline void Fdct1d(const __m256i (&x)[8], __m256i (&y)[8]) {
    const __m256i one = Aligned(kWords.one);
    auto first = [](__m256i v) { return halved ? v : FHalf(v); };
    const __m256i s07 = first(_mm256_add_epi16(x[0], x[7])), s16 = first(_mm256_add_epi16(x[1], x[6]));
    const __m256i s25 = first(_mm256_add_epi16(x[2], x[5])), s34 = first(_mm256_add_epi16(x[3], x[4]));
    const __m256i d07 = first(_mm256_sub_epi16(x[0], x[7])), d16 = first(_mm256_sub_epi16(x[1], x[6]));
    const __m256i d25 = first(_mm256_sub_epi16(x[2], x[5])), d34 = first(_mm256_sub_epi16(x[3], x[4]));

    const __m256i e0 = FHalf(_mm256_add_epi16(s07, s34)), e1 = FHalf(_mm256_sub_epi16(s07, s34));
    const __m256i e2 = FHalf(_mm256_add_epi16(s16, s25)), e3 = FHalf(_mm256_sub_epi16(s16, s25));
    const __m256i t = FR(_mm256_add_epi16(e1, e3), kWords.c23170);
    y[0] = FHalf(_mm256_add_epi16(_mm256_add_epi16(e0, e2), one));
    y[4] = FHalf(_mm256_sub_epi16(e0, e2));
    y[2] = FHalf(_mm256_add_epi16(_mm256_add_epi16(e1, t), one));
    y[6] = FHalf(_mm256_sub_epi16(e1, t));

    const __m256i k = FR(_mm256_add_epi16(d16, d25), kWords.c23170);
    const __m256i p = FHalf(_mm256_add_epi16(d07, k)), q = FHalf(_mm256_sub_epi16(d07, k));
    const __m256i a = _mm256_add_epi16(d07, d16), b = _mm256_add_epi16(d25, d34);
    const __m256i h2 = FHalf(_mm256_add_epi16(FR(a, kWords.c30274), FR(b, kWords.c12540)));
    const __m256i h1 = FHalf(_mm256_sub_epi16(FR(b, kWords.c30274), FR(a, kWords.c12540)));
    y[1] = FHalf(_mm256_add_epi16(_mm256_add_epi16(p, h2), one));
    y[7] = _mm256_sub_epi16(p, h2);
    y[5] = FHalf(_mm256_add_epi16(_mm256_add_epi16(q, h1), one));
    y[3] = FHalf(_mm256_sub_epi16(q, h1));
}

// out[c] lane r = in[r] lane c, in each 128-bit half.
inline void TransposeHalves(const __m256i (&in)[8], __m256i (&out)[8]) {
    const __m256i a0 = _mm256_unpacklo_epi16(in[0], in[1]), a1 = _mm256_unpackhi_epi16(in[0], in[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(in[2], in[3]), a3 = _mm256_unpackhi_epi16(in[2], in[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(in[4], in[5]), a5 = _mm256_unpackhi_epi16(in[4], in[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(in[6], in[7]), a7 = _mm256_unpackhi_epi16(in[6], in[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    out[0] = _mm256_unpacklo_epi64(b0, b4), out[1] = _mm256_unpackhi_epi64(b0, b4);
    out[2] = _mm256_unpacklo_epi64(b1, b5), out[3] = _mm256_unpackhi_epi64(b1, b5);
    out[4] = _mm256_unpacklo_epi64(b2, b6), out[5] = _mm256_unpackhi_epi64(b2, b6);
    out[6] = _mm256_unpacklo_epi64(b3, b7), out[7] = _mm256_unpackhi_epi64(b3, b7);
}

// The row pass of a pair from its column pass's rows y (scratch: free
// registers for the transposed result), stored.
[[gnu::always_inline]] inline void FdctPairRows(__m256i (&y)[8], __m256i (&scratch)[8], int16_t* outA, int16_t* outB) {
    __m256i t[8];
    TransposeHalves(y, t);  // t[c]: column c of the intermediate rows
    Fdct1d(t, y);           // rows: y[v] holds coefficient column v
    TransposeHalves(y, scratch);
    for (int u = 0; u < 8; ++u) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 8 * u), _mm256_castsi256_si128(scratch[u]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 8 * u), _mm256_extracti128_si256(scratch[u], 1));
    }
}

// The transforms of the pair whose rows (samples times 32, or times 16
// where halved) x holds, block A in the low lanes, stored.
template <bool halved = false>
[[gnu::always_inline]] inline void FdctPair(__m256i (&x)[8], int16_t* outA, int16_t* outB) {
    __m256i y[8];
    Fdct1d<halved>(x, y);  // columns: y[u] is intermediate row u
    FdctPairRows(y, x, outA, outB);
}

}  // namespace

void ForwardDctScaledPair8x8_avx2(const int16_t* a, const int16_t* b, int rowStep, int16_t* outA, int16_t* outB) {
    __m256i x[8];
    for (int r = 0; r < 8; ++r)
        x[r] = _mm256_slli_epi16(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + r * rowStep),
                                                     reinterpret_cast<const __m128i*>(a + r * rowStep)),
                                 4);
    // Samples or residuals of -255..255 times 32: the first sums and
    // differences, multiples of 32 within 16 bits, halve exactly, so the
    // rows go in times 16.
    FdctPair<true>(x, outA, outB);
}

namespace {

// The scaled column pass of FdctPair<true> on the samples themselves rather
// than on the samples times 16: every sum ahead of a rounding step is exact
// at either scale, so the scale goes on at the multiplies' inputs and at the
// outputs that need it (fewer shifts than the eight rows), and the DC row's
// sum of each column is left over for the variance.
[[gnu::always_inline]] inline void FdctColumnsOfSamples(const __m256i (&v)[8], __m256i (&y)[8],
                                                        __m256i& columnSums) {
    const __m256i one = Aligned(kWords.one);
    const __m256i u07 = _mm256_add_epi16(v[0], v[7]), u16 = _mm256_add_epi16(v[1], v[6]);
    const __m256i u25 = _mm256_add_epi16(v[2], v[5]), u34 = _mm256_add_epi16(v[3], v[4]);
    const __m256i w07 = _mm256_sub_epi16(v[0], v[7]), w16 = _mm256_sub_epi16(v[1], v[6]);
    const __m256i w25 = _mm256_sub_epi16(v[2], v[5]), w34 = _mm256_sub_epi16(v[3], v[4]);

    // e0..e3 of the scaled pass are 8 times these.
    const __m256i e0 = _mm256_add_epi16(u07, u34), e2 = _mm256_add_epi16(u16, u25);
    const __m256i e1 = _mm256_sub_epi16(u07, u34), e3 = _mm256_sub_epi16(u16, u25);
    columnSums = _mm256_add_epi16(e0, e2);
    y[0] = _mm256_slli_epi16(columnSums, 2);
    y[4] = _mm256_slli_epi16(_mm256_sub_epi16(e0, e2), 2);
    const __m256i e1s = _mm256_slli_epi16(e1, 3);
    const __m256i t = FR(_mm256_slli_epi16(_mm256_add_epi16(e1, e3), 3), kWords.c23170);
    y[2] = FHalf(_mm256_add_epi16(_mm256_add_epi16(e1s, t), one));
    y[6] = FHalf(_mm256_sub_epi16(e1s, t));

    const __m256i d07 = _mm256_slli_epi16(w07, 4);
    const __m256i k = FR(_mm256_slli_epi16(_mm256_add_epi16(w16, w25), 4), kWords.c23170);
    const __m256i p = FHalf(_mm256_add_epi16(d07, k)), q = FHalf(_mm256_sub_epi16(d07, k));
    const __m256i a = _mm256_slli_epi16(_mm256_add_epi16(w07, w16), 4);
    const __m256i b = _mm256_slli_epi16(_mm256_add_epi16(w25, w34), 4);
    const __m256i h2 = FHalf(_mm256_add_epi16(FR(a, kWords.c30274), FR(b, kWords.c12540)));
    const __m256i h1 = FHalf(_mm256_sub_epi16(FR(b, kWords.c30274), FR(a, kWords.c12540)));
    y[1] = FHalf(_mm256_add_epi16(_mm256_add_epi16(p, h2), one));
    y[7] = _mm256_sub_epi16(p, h2);
    y[5] = FHalf(_mm256_add_epi16(_mm256_add_epi16(q, h1), one));
    y[3] = FHalf(_mm256_sub_epi16(q, h1));
}

// Each block's variance (PairVariances) and scaled transform. rows(r)
// gives row r of block A in the low lane and of block B in the high one,
// as words.
template <class Rows>
[[gnu::always_inline]] inline void VarianceDctSamples(Rows rows, int16_t* outA, int16_t* outB, uint32_t* variances) {
    __m256i v[8], squares[4];
    for (int r = 0; r < 8; ++r) v[r] = rows(r);
    for (int r = 0; r < 4; ++r)
        squares[r] = _mm256_add_epi32(_mm256_madd_epi16(v[r], v[r]), _mm256_madd_epi16(v[r + 4], v[r + 4]));
    const __m256i Qs = _mm256_add_epi32(_mm256_add_epi32(squares[0], squares[1]),
                                        _mm256_add_epi32(squares[2], squares[3]));
    __m256i y[8], columnSums;
    FdctColumnsOfSamples(v, y, columnSums);
    const __m256i sums = _mm256_madd_epi16(columnSums, Aligned(kWords.one));
    // Per lane: S0+S2, S1+S3, Q0+Q2, Q1+Q3, then S, S, Q, Q.
    __m256i t = _mm256_add_epi32(_mm256_unpacklo_epi64(sums, Qs), _mm256_unpackhi_epi64(sums, Qs));
    t = _mm256_add_epi32(t, _mm256_shuffle_epi32(t, 0xB1));
    const __m256i S = _mm256_shuffle_epi32(t, 0x00), Q = _mm256_shuffle_epi32(t, 0xAA);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(variances), FirstOfHalves(PairVariances(S, Q)));

    FdctPairRows(y, v, outA, outB);
}

}  // namespace

void VarianceDctScaledPair8x8_avx2(const uint8_t* a, const uint8_t* b, int srcStep, int16_t* outA, int16_t* outB,
                                   uint32_t* variances) {
    VarianceDctSamples(
        [&](int r) {
            // The high half loaded into place: one instruction less a row
            // than a second load and an unpack.
            const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * srcStep));
            const __m128d both = _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(b + r * srcStep));
            return _mm256_cvtepu8_epi16(_mm_castpd_si128(both));
        },
        outA, outB, variances);
}

void VarianceDctScaledRow16x8_avx2(const uint8_t* src, int srcStep, int16_t* outLeft, int16_t* outRight,
                                   uint32_t* variances) {
    VarianceDctSamples(
        [&](int r) {
            return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * srcStep)));
        },
        outLeft, outRight, variances);
}

namespace {

// An inter pair's rows, a row of A in the low lane and the same row of B
// in the high lane, as the pair transform takes them: the variances'
// sums, the energies and the residuals (times 16, as the transform's
// halved input) come from the one widening of each row, so the residuals
// never go to memory. Sums and results as the residual pair kernels have
// them.
template <bool below>
[[gnu::always_inline]] inline uint64_t VarianceResidualDctPair(const uint8_t* src, int srcStep, const uint8_t* pred,
                                                               int predStep, int16_t* outA, int16_t* outB,
                                                               uint32_t* energies) {
    // The rows are stepped through by pointer: from r * step the compiler
    // formed each address anew.
    auto row = [](const uint8_t* p, size_t lower) {
        if constexpr (below) {
            // Each row widened from its load, the lower block's into the
            // high lane.
            const __m128i a = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
            const __m128i b = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + lower)));
            return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        } else {
            return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        }
    };
    const size_t srcLower = static_cast<size_t>(8) * srcStep, predLower = static_cast<size_t>(8) * predStep;
    __m256i x[8];
    __m256i sum = _mm256_setzero_si256(), squares = _mm256_setzero_si256(), energy = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) {
        const __m256i v = row(src, srcLower);
        const __m256i d = _mm256_sub_epi16(v, row(pred, predLower));
        src += srcStep;
        pred += predStep;
        sum = _mm256_add_epi16(sum, v);
        squares = _mm256_add_epi32(squares, _mm256_madd_epi16(v, v));
        energy = _mm256_add_epi32(energy, _mm256_madd_epi16(d, d));
        x[r] = _mm256_slli_epi16(d, 4);
        // The sums stay running totals: reassociated into trees they held
        // every row's products at once, and the rows went to the stack.
        asm("" : "+x"(sum), "+x"(squares), "+x"(energy));
    }
    const uint64_t variances =
        PairVariancesAndEnergies(SumHalves(_mm256_madd_epi16(sum, Aligned(kWords.one))), SumHalves(squares),
                                 SumHalves(energy), energies);
    FdctPair<true>(x, outA, outB);
    return variances;
}

}  // namespace

uint64_t VarianceResidualDctColumn8x16_avx2(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,
                                            int16_t* outA, int16_t* outB, uint32_t* energies) {
    return VarianceResidualDctPair<true>(src, srcStep, pred, predStep, outA, outB, energies);
}

uint64_t VarianceResidualDctRow16x8_avx2(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,
                                         int16_t* outA, int16_t* outB, uint32_t* energies) {
    return VarianceResidualDctPair<false>(src, srcStep, pred, predStep, outA, outB, energies);
}

}  // namespace qvel3

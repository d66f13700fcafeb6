// AVX2 quantisers, level clamps and dequantisers: the SSSE3 and SSE2
// arithmetic on two rows per register, with the unsigned minimum the level
// clamp has.
#include <immintrin.h>

#include <cstdint>

#include "encoder/codec/gen3/level_cost_avx2.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/requantize_run.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

namespace {

inline __m256i Load(const void* p, int pair) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const int16_t*>(p) + 16 * pair));
}
inline void Store(int16_t* p, int pair, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16 * pair), v);
}

inline __m256i QuantPair(__m256i x, __m256i t, __m256i m) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a = _mm256_abs_epi16(x);
    __m256i reject = _mm256_or_si256(_mm256_cmpgt_epi16(t, a), _mm256_cmpgt_epi16(zero, t));
    __m256i q = _mm256_andnot_si256(reject, _mm256_mulhrs_epi16(a, m));
    __m256i nonzero = _mm256_xor_si256(_mm256_cmpeq_epi16(q, zero), _mm256_set1_epi16(-1));
    __m256i sign = _mm256_and_si256(_mm256_and_si256(x, _mm256_set1_epi16(static_cast<int16_t>(0x8000))), nonzero);
    return _mm256_or_si256(_mm256_and_si256(q, _mm256_set1_epi16(0x7FFF)), sign);
}

int Extent(const __m256i (&levels)[4]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(-1);
    // Rows 0-3: columns 4-7 lie outside the quadrant, 1-3 (and 0 beside the
    // DC) inside.
    const __m256i right = _mm256_set_epi16(-1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0);
    const __m256i notDc = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    __m256i outside = zero, inner = zero;
    for (int p = 0; p < 4; ++p) {
        __m256i nz = _mm256_xor_si256(_mm256_cmpeq_epi16(levels[p], zero), ones);
        if (p < 2) {
            outside = _mm256_or_si256(outside, _mm256_and_si256(nz, right));
            __m256i left = _mm256_andnot_si256(right, nz);
            if (p == 0) left = _mm256_and_si256(left, notDc);
            inner = _mm256_or_si256(inner, left);
        } else {
            outside = _mm256_or_si256(outside, nz);
        }
    }
    if (_mm256_movemask_epi8(outside)) return 8;
    if (_mm256_movemask_epi8(inner)) return 4;
    return _mm256_extract_epi16(levels[0], 0) ? 1 : 0;
}

int Quantize(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers, int16_t* levels,
             int16_t* mask) {
    __m256i l[4];
    for (int p = 0; p < 4; ++p) {
        l[p] = QuantPair(Load(x, p), Load(thresholds, p), Load(multipliers, p));
        Store(levels, p, l[p]);
        if (mask) Store(mask, p, _mm256_or_si256(Load(mask, p), l[p]));
    }
    return Extent(l);
}

// The level clamp of two rows; the caller puts the DC back.
inline __m256i ClampPair(__m256i v, __m256i limits) {
    const __m256i limit = _mm256_min_epu16(limits, _mm256_set1_epi16(kMaxLevelMagnitude));
    const __m256i m = _mm256_min_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x7FFF)), limit);
    const __m256i sign = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
    return _mm256_or_si256(m, _mm256_andnot_si256(_mm256_cmpeq_epi16(m, _mm256_setzero_si256()), sign));
}

inline __m256i DequantPair(__m256i level, __m256i step) {
    __m256i m = _mm256_and_si256(level, _mm256_set1_epi16(0x7FFF));
    __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(m, step), _mm256_set1_epi16(3)), 3);
    return _mm256_sign_epi16(v, level);
}

}  // namespace

int QuantizeBlock_avx2(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers, int16_t* levels) {
    return Quantize(x, thresholds, multipliers, levels, nullptr);
}

int QuantizeBlockAccumA_avx2(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask) {
    return Quantize(x, reinterpret_cast<const uint16_t*>(table + 64), table, levels, mask);
}

int QuantizeBlockAccumB_avx2(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask) {
    return Quantize(x, reinterpret_cast<const uint16_t*>(table + 128), table, levels, mask);
}

namespace {

// The magnitudes of two rows: |x| times the multiplier, rounded, where |x|
// reaches the threshold (unsigned, as the portable rule has it: the DC's
// 0xFFFF never passes). With multipliers of 0..32767, as the tables hold,
// a magnitude is 0..32766, so the sign-magnitude level is the magnitude
// with the coefficient's sign bit, which _mm256_sign_epi16 drops again
// where the magnitude is 0.
inline __m256i Magnitudes(__m256i x, __m256i t, __m256i m) {
    const __m256i a = _mm256_abs_epi16(x);
    const __m256i passes = _mm256_cmpeq_epi16(_mm256_subs_epu16(t, a), _mm256_setzero_si256());
    return _mm256_and_si256(passes, _mm256_mulhrs_epi16(a, m));
}

inline __m256i WithSign(__m256i magnitude, __m256i sign) {
    return _mm256_sign_epi16(_mm256_or_si256(magnitude, sign), magnitude);
}

// The extent code from the four pairs' magnitudes (non-zero where the
// levels are).
inline int ExtentOfMagnitudes(const __m256i (&q)[4]) {
    const __m256i right = _mm256_set_epi16(-1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0);
    const __m256i left = _mm256_set_epi16(0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1);
    const __m256i notDc = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    // Rows 0-3 without the DC, and rows 4-7.
    const __m256i top = _mm256_or_si256(_mm256_and_si256(q[0], notDc), q[1]);
    const __m256i bottom = _mm256_or_si256(q[2], q[3]);
    if (!_mm256_testz_si256(bottom, bottom) || !_mm256_testz_si256(top, right)) return 8;
    if (!_mm256_testz_si256(top, left)) return 4;
    return (_mm256_cvtsi256_si32(q[0]) & 0xFFFF) ? 1 : 0;
}

// The levels of a block, cut, with the mask, and the extent code, where
// asked with the cut levels' cost (the code + 16 cost). The limit rows hold
// the coder's nine-bit cap on the AC entries and 0x7FFF, above any
// magnitude, on the DC, so a signed minimum with the row is the whole cut.
// The mask's four pairs are or-ed in `mask`, which a run of blocks keeps
// in registers; where asked, *dc takes the DC level in two's complement.
// Given `costSums`, the cost goes into its four 64-bit lanes instead of the
// result: a run needs only the whole run's cost, so one sum across lanes
// at its end stands for one a block.
template <bool withCost>
[[gnu::always_inline]] inline uint32_t QuantizeClampInto(const int16_t* x, const uint16_t* thresholds,
                                                         const int16_t* multipliers, const uint16_t* limits,
                                                         int16_t* levels, __m256i (&mask)[4],
                                                         int16_t* dc = nullptr, __m256i* costSums = nullptr) {
    const __m256i signBit = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    // The DC does not count in the cost.
    const __m256i notDc = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    __m256i q[4], cut[4];
    for (int p = 0; p < 4; ++p) {
        const __m256i v = Load(x, p);
        q[p] = Magnitudes(v, Load(thresholds, p), Load(multipliers, p));
        mask[p] = _mm256_or_si256(mask[p], q[p]);
        cut[p] = _mm256_min_epi16(q[p], Load(limits, p));
        Store(levels, p, WithSign(cut[p], _mm256_and_si256(v, signBit)));
        // The coefficient's sign on the cut magnitude, 0 staying 0.
        if (p == 0 && dc) *dc = static_cast<int16_t>(_mm256_cvtsi256_si32(_mm256_sign_epi16(cut[0], v)));
    }
    const uint32_t extent = static_cast<uint32_t>(ExtentOfMagnitudes(q));
    // Below extent 4 every AC level is 0, and so is the cost.
    if (!withCost || extent <= 1) return extent;
    __m256i count;
    if (extent == 4) {
        // Only rows 0-3's columns 0-3 hold levels (nearly half the chroma
        // blocks at P 80,000): rows 2-3's moved into rows 0-1's empty
        // columns 4-7 make one register's lookups the whole cost.
        count = LevelCostLanes(_mm256_or_si256(_mm256_and_si256(cut[0], notDc), _mm256_bslli_epi128(cut[1], 8)));
    } else {
        count = LevelCostLanes(_mm256_and_si256(cut[0], notDc));
        for (int p = 1; p < 4; ++p) count = _mm256_add_epi16(count, LevelCostLanes(cut[p]));
    }
    // At most 4 x 12 per lane.
    if (costSums) {
        *costSums = _mm256_add_epi64(*costSums, _mm256_sad_epu8(count, _mm256_setzero_si256()));
        return extent;
    }
    return extent + 16 * SumByteLanes(count);
}

template <bool withCost>
[[gnu::always_inline]] inline uint32_t QuantizeClamp(const int16_t* x, const uint16_t* thresholds,
                                                     const int16_t* multipliers, const uint16_t* limits,
                                                     int16_t* levels, int16_t* mask) {
    __m256i m[4];
    for (int p = 0; p < 4; ++p) m[p] = Load(mask, p);
    const uint32_t code = QuantizeClampInto<withCost>(x, thresholds, multipliers, limits, levels, m);
    for (int p = 0; p < 4; ++p) Store(mask, p, m[p]);
    return code;
}

// How many blocks ahead of the one requantised a run asks for the
// coefficients' and levels' lines: 2 KB, half a 4 KB page, so that the
// requests run on past the page ends where the hardware's stream stops.
constexpr int kRequantAheadBlocks = 16;

struct RunQuantizer {
    __m256i mask[4];
    __m256i costSums;
    uint32_t Block(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers, const uint16_t* limits,
                   int16_t* levels, int16_t* dc) {
        return QuantizeClampInto<true>(x, thresholds, multipliers, limits, levels, mask, dc, &costSums);
    }
    uint32_t Cost() const {
        const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(costSums), _mm256_extracti128_si256(costSums, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t))));
    }
    // A pass streams the whole slice's coefficients and levels, 2 MB each
    // way, past what the core's own cache holds, and in the four-slice
    // picture the four slices share the last cache; asking for either
    // alone gained less than both. Only a hint: nothing is read at an
    // address past a run's end. The levels' lines are asked for to be
    // written (PREFETCHW, which the AVX2 processors have; the compiler
    // emits it only with -mprfchw), as the stores will own them.
    static void Ahead(const int16_t* coeff, int16_t* levels) {
        const char* c = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(coeff) + 128 * kRequantAheadBlocks);
        const char* l = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(levels) + 128 * kRequantAheadBlocks);
        _mm_prefetch(c, _MM_HINT_T0);
        _mm_prefetch(c + 64, _MM_HINT_T0);
        asm volatile("prefetchw %0" ::"m"(*l));
        asm volatile("prefetchw %0" ::"m"(*(l + 64)));
    }
    void MarkDc() {
        const __m256i dc = _mm256_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
        mask[0] = _mm256_or_si256(_mm256_andnot_si256(dc, mask[0]), _mm256_and_si256(dc, _mm256_set1_epi16(1)));
    }
};

template <int across>
uint32_t RunOf(const qvcodec::RequantRun& run) {
    RunQuantizer q;
    for (int p = 0; p < 4; ++p) q.mask[p] = Load(run.mask, p);
    q.costSums = _mm256_setzero_si256();
    const uint32_t sum = RequantizeRunT<across>(run, q, AcLevelCostInline);
    for (int p = 0; p < 4; ++p) Store(run.mask, p, q.mask[p]);
    return sum + q.Cost();
}

}  // namespace

uint32_t RequantizeRun_avx2(const qvcodec::RequantRun& run) {
    return run.across == 2 ? RunOf<2>(run) : RunOf<1>(run);
}

int QuantizeClampAccum_avx2(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                            const uint16_t* limits, int16_t* levels, int16_t* mask) {
    return static_cast<int>(QuantizeClamp<false>(x, thresholds, multipliers, limits, levels, mask));
}

uint32_t QuantizeClampCost_avx2(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                                const uint16_t* limits, int16_t* levels, int16_t* mask) {
    return QuantizeClamp<true>(x, thresholds, multipliers, limits, levels, mask);
}

void ClampLevels_avx2(int16_t* levels, const uint16_t* limits) {
    const int16_t dc = levels[0];
    for (int p = 0; p < 4; ++p) Store(levels, p, ClampPair(Load(levels, p), Load(limits, p)));
    levels[0] = dc;
}

void Dequantize8x8_avx2(const int16_t* levels, const uint16_t* steps, int16_t* out) {
    for (int p = 0; p < 4; ++p) Store(out, p, DequantPair(Load(levels, p), Load(steps, p)));
}

void Dequantize4x4_avx2(const int16_t* levels, const uint16_t* steps, int16_t* out) {
    // Rows 0-3, columns 0-3 only: the rest of the output stays as it is.
    for (int p = 0; p < 2; ++p) {
        __m256i v = DequantPair(Load(levels, p), Load(steps, p));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16 * p), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16 * p + 8), _mm256_extracti128_si256(v, 1));
    }
}

}  // namespace qvel3

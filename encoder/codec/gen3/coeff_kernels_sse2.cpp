// SSE2 moves and variances. The variance keeps S and m = S - 64 x in 16-bit
// lanes, which holds for inputs within -255..255 (all the codec passes).
#include <emmintrin.h>

#include <cstring>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

namespace {
inline __m128i LoadRow(const int16_t* block, int row) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * row));
}
inline void StoreRow(int16_t* block, int row, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * row), v);
}
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
}  // namespace

void LoadBlock8x8_sse2(const uint8_t* src, int16_t* block, int srcStep) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) StoreRow(block, r, _mm_unpacklo_epi8(Load8(src + r * srcStep), zero));
}

void StoreBlock8x8_sse2(const int16_t* block, uint8_t* dst, int dstStep) {
    for (int r = 0; r < 8; r += 2) {
        __m128i v = _mm_packus_epi16(LoadRow(block, r), LoadRow(block, r + 1));
        Store8(dst + r * dstStep, v);
        Store8(dst + (r + 1) * dstStep, _mm_srli_si128(v, 8));
    }
}

// Saturating add then unsigned pack: the same as clamping the exact sum.
void AddResidual8x8_sse2(uint8_t* dst, const int16_t* block, int dstStep) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        uint8_t* d = dst + r * dstStep;
        __m128i v = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(d), zero), LoadRow(block, r));
        Store8(d, _mm_packus_epi16(v, v));
    }
}

// On bytes: a value's clamped sum is the saturating add of the value up to
// 255 where it is positive, then the saturating subtraction of its
// magnitude up to 255 where it is negative (of 0 the other way), the
// bounds by the unsigned pack. Two rows a register; rows 3 and 4, the
// middle ones, lie in the pairs (2, 3) and (4, 5).
void AddDcOnly8x8_sse2(uint8_t* dst, int dstStep, int outer, int middle) {
    auto halves = [](int lo, int hi) {  // lo's bytes in the low half, hi's in the high one
        return _mm_packus_epi16(_mm_set1_epi16(static_cast<int16_t>(lo)), _mm_set1_epi16(static_cast<int16_t>(hi)));
    };
    const __m128i up = halves(outer, middle), down = halves(-outer, -middle);
    const __m128i upOuter = _mm_unpacklo_epi64(up, up), downOuter = _mm_unpacklo_epi64(down, down);
    const __m128i ups[4] = {upOuter, up, _mm_shuffle_epi32(up, 0x4E), upOuter};
    const __m128i downs[4] = {downOuter, down, _mm_shuffle_epi32(down, 0x4E), downOuter};
    for (int pair = 0; pair < 4; ++pair) {
        uint8_t* d0 = dst + 2 * pair * dstStep;
        uint8_t* d1 = d0 + dstStep;
        const __m128d rows = _mm_loadh_pd(_mm_castsi128_pd(Load8(d0)), reinterpret_cast<const double*>(d1));
        const __m128i v = _mm_subs_epu8(_mm_adds_epu8(_mm_castpd_si128(rows), ups[pair]), downs[pair]);
        Store8(d0, v);
        _mm_storeh_pi(reinterpret_cast<__m64*>(d1), _mm_castsi128_ps(v));
    }
}

void LoadBorderBlock8x8_sse2(uint8_t* dst, const uint8_t* src, int srcStep) {
    // Eight bytes from column -1, then columns 7 and 8: never reads past
    // the border the block asks for.
    for (int r = 0; r < 10; ++r) {
        const uint8_t* s = src + (r - 1) * srcStep - 1;
        Store8(dst + 10 * r, Load8(s));
        std::memcpy(dst + 10 * r + 8, s + 8, 2);
    }
}

uint32_t Variance8x8_sse2(const int16_t* block) {
    __m128i rows[8];
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        rows[r] = LoadRow(block, r);
        sum = _mm_add_epi16(sum, rows[r]);
    }
    __m128i s = _mm_madd_epi16(sum, _mm_set1_epi16(1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    const __m128i total = _mm_packs_epi32(s, s);  // S in every 16-bit lane
    const __m128i low6 = _mm_set1_epi32(63);
    __m128i high = _mm_setzero_si128(), low = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        __m128i m = _mm_sub_epi16(total, _mm_slli_epi16(rows[r], 6));
        __m128i pairs = _mm_madd_epi16(m, m);
        high = _mm_add_epi32(high, _mm_srli_epi32(pairs, 6));
        low = _mm_add_epi32(low, _mm_and_si128(pairs, low6));
    }
    high = _mm_add_epi32(high, _mm_shuffle_epi32(high, 0x4E));
    high = _mm_add_epi32(high, _mm_shuffle_epi32(high, 0xB1));
    low = _mm_add_epi32(low, _mm_shuffle_epi32(low, 0x4E));
    low = _mm_add_epi32(low, _mm_shuffle_epi32(low, 0xB1));
    uint32_t h = static_cast<uint32_t>(_mm_cvtsi128_si32(high));
    uint32_t l = static_cast<uint32_t>(_mm_cvtsi128_si32(low));
    uint32_t v = h + ((l + 32) >> 6);
    return ((v + 2048) >> 12) + 1;
}

uint32_t VarianceBlock8x8_sse2(const uint8_t* src, int16_t* scratch, int srcStep) {
    LoadBlock8x8_sse2(src, scratch, srcStep);
    return Variance8x8_sse2(scratch);
}

// The two kernels it joins, so that the level keeps their speed; AVX2 has
// the one pass.
uint32_t VarianceResidual8x8_sse2(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, int16_t* source,
                                  int16_t* residual, uint32_t* energy) {
    const uint32_t variance = VarianceBlock8x8_sse2(src, source, srcStep);
    *energy = qvcodec::ResidualEnergy8x8_sse2(source, pred, residual, predStep);
    return variance;
}

QV_GEN3_VARIANCE_RESIDUAL_PAIRS_COMPOSED(sse2)

}  // namespace qvel3

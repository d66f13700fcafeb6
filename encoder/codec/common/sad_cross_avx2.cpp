// AVX2 sums of absolute differences for the 8x8 refinement's rounds: two
// blocks' row pairs side by side in one register against the source row
// pair in both lanes.
#include <immintrin.h>

#include "encoder/codec/common/block_kernels.h"

namespace qvcodec {

namespace {
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Rows8(const uint8_t* p, ptrdiff_t step) { return _mm_unpacklo_epi64(Load8(p), Load8(p + step)); }
inline __m256i Lanes(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

// Sums accumulated as 64-bit quarters, [a | b] and [c | d] by lane, to
// a | b << 16 | c << 32 | d << 48 (each sum is at most 16,320).
inline uint64_t QuadTotal(__m256i ab, __m256i cd) {
    const __m256i t = _mm256_add_epi64(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));  // [a c | b d]
    const __m128i x = _mm_or_si128(_mm256_castsi256_si128(t), _mm_slli_epi64(_mm256_extracti128_si256(t, 1), 16));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_or_si128(x, _mm_srli_si128(x, 4))));
}
}  // namespace

namespace {
// The blocks right and left share a register, those above and below
// another.
inline uint64_t SadCross8x8(const uint8_t* ref, const uint8_t* packed, int refStep, int distance) {
    const ptrdiff_t step = refStep, d = distance, v = d * step;
    __m256i sideSums = _mm256_setzero_si256(), verticalSums = sideSums;
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* p = ref + r * step;
        const __m256i src = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 8 * r)));
        sideSums = _mm256_add_epi64(sideSums, _mm256_sad_epu8(Lanes(Rows8(p + d, step), Rows8(p - d, step)), src));
        verticalSums = _mm256_add_epi64(verticalSums, _mm256_sad_epu8(Lanes(Rows8(p - v, step), Rows8(p + v, step)), src));
    }
    return QuadTotal(sideSums, verticalSums);
}
}  // namespace

// The whole-sample blocks right and left share a register, those above and
// below another; the half-sample neighbours are their means with the
// centre's rows: a horizontal half is the mean of the centre with the block
// right or left, a vertical half the mean of the block above or below with
// the centre, row for row, so one register of the centre's row pair in both
// lanes gives all four.
namespace {
inline SadCrossSums CrossHalf(const uint8_t* ref, const uint8_t* packed, int refStep) {
    const ptrdiff_t step = refStep;
    __m256i sideSums = _mm256_setzero_si256(), verticalSums = sideSums, halfSideSums = sideSums,
            halfVerticalSums = sideSums;
    __m128i prev = Load8(ref - step), cur = Load8(ref);
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* p = ref + r * step;
        const __m128i next = Load8(p + step), after = Load8(p + 2 * step);
        const __m256i src = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 8 * r)));
        const __m128i centre = _mm_unpacklo_epi64(cur, next);
        const __m256i centres = Lanes(centre, centre);
        const __m256i sides = Lanes(Rows8(p + 1, step), Rows8(p - 1, step));
        const __m256i vertical = Lanes(_mm_unpacklo_epi64(prev, cur), _mm_unpacklo_epi64(next, after));
        sideSums = _mm256_add_epi64(sideSums, _mm256_sad_epu8(sides, src));
        verticalSums = _mm256_add_epi64(verticalSums, _mm256_sad_epu8(vertical, src));
        halfSideSums = _mm256_add_epi64(halfSideSums, _mm256_sad_epu8(_mm256_avg_epu8(sides, centres), src));
        halfVerticalSums = _mm256_add_epi64(halfVerticalSums, _mm256_sad_epu8(_mm256_avg_epu8(vertical, centres), src));
        prev = next;
        cur = after;
    }
    return {QuadTotal(sideSums, verticalSums), QuadTotal(halfSideSums, halfVerticalSums)};
}
}  // namespace

SadCrossSums SadCrossHalf8x8_avx2(const uint8_t* ref, const uint8_t* packed, int refStep) {
    return CrossHalf(ref, packed, refStep);
}

SadCrossStepSums SadCrossSteps8x8_avx2(const uint8_t* ref, const uint8_t* packed, int refStep) {
    return {SadCross8x8(ref, packed, refStep, 2), CrossHalf(ref, packed, refStep)};
}

}  // namespace qvcodec

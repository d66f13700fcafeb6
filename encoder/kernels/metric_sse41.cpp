// SSE4.1 difference metrics, 16 bytes per step. The line sums are exact
// integers (the byte squares gather in 32-bit lanes, flushed to 64 bits long
// before they could overflow; the word squares go to 64 bits every step, a
// pair of them reaching 2^31), so the plane means equal the portable ones.
#include <smmintrin.h>

#include <cstring>

#include "encoder/kernels/basic_kernels.h"
#include "encoder/kernels/metric_planes.h"

namespace {

constexpr int kStep = 16;  // bytes per step

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i AbsDiff8(__m128i a, __m128i b) { return _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b)); }
inline __m128i AbsDiff16(__m128i a, __m128i b) { return _mm_sub_epi16(_mm_max_epu16(a, b), _mm_min_epu16(a, b)); }
inline uint64_t Sum64(__m128i v) { return uint64_t(_mm_cvtsi128_si64(v)) + uint64_t(_mm_extract_epi64(v, 1)); }
inline __m128i Widen64(__m128i u32) {
    return _mm_add_epi64(_mm_and_si128(u32, _mm_set1_epi64x(0xFFFFFFFF)), _mm_srli_epi64(u32, 32));
}
inline uint16_t Max16(__m128i v) {
    // The least of the complements is the complement of the largest.
    return uint16_t(0xFFFF - _mm_extract_epi16(_mm_minpos_epu16(_mm_xor_si128(v, _mm_set1_epi16(-1))), 0));
}

// Whole steps in place; the remainder through zeroed scratch on both sides,
// where equal zeros add nothing to either metric.
template <class Acc, class Step>
void Steps(const uint8_t* a, const uint8_t* b, int bytes, Acc& acc, Step step) {
    int i = 0;
    for (; i + kStep <= bytes; i += kStep) step(acc, Load(a + i), Load(b + i));
    if (i < bytes) {
        alignas(16) uint8_t sa[kStep] = {}, sb[kStep] = {};
        std::memcpy(sa, a + i, size_t(bytes - i));
        std::memcpy(sb, b + i, size_t(bytes - i));
        step(acc, Load(sa), Load(sb));
    }
}

// Each 32-bit lane gains at most 2 * 2 * 255^2 per step.
constexpr int kBytesPerFlush = 4096 * kStep;

uint64_t LineSsd8_sse41(const uint8_t* a, const uint8_t* b, int count) {
    __m128i total = _mm_setzero_si128();
    for (int at = 0; at < count; at += kBytesPerFlush) {
        __m128i acc = _mm_setzero_si128();
        Steps(a + at, b + at, count - at < kBytesPerFlush ? count - at : kBytesPerFlush, acc,
              [](__m128i& s, __m128i x, __m128i y) {
                  const __m128i d = AbsDiff8(x, y);
                  const __m128i lo = _mm_cvtepu8_epi16(d), hi = _mm_unpackhi_epi8(d, _mm_setzero_si128());
                  s = _mm_add_epi32(s, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
              });
        total = _mm_add_epi64(total, Widen64(acc));
    }
    return Sum64(total);
}

uint64_t LineSsd16_sse41(const uint16_t* a, const uint16_t* b, int count) {
    __m128i acc = _mm_setzero_si128();
    Steps(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), count > 0 ? 2 * count : 0, acc,
          [](__m128i& s, __m128i x, __m128i y) {
              const __m128i d = _mm_sub_epi16(x, y);  // wraps to a signed 16-bit difference
              s = _mm_add_epi64(s, Widen64(_mm_madd_epi16(d, d)));
          });
    return Sum64(acc);
}

uint16_t LineMaxDiff8_sse41(const uint8_t* a, const uint8_t* b, int count) {
    __m128i acc = _mm_setzero_si128();
    Steps(a, b, count > 0 ? count : 0, acc,
          [](__m128i& s, __m128i x, __m128i y) { s = _mm_max_epu8(s, AbsDiff8(x, y)); });
    return Max16(_mm_max_epu16(_mm_cvtepu8_epi16(acc), _mm_unpackhi_epi8(acc, _mm_setzero_si128())));
}

uint16_t LineMaxDiff16_sse41(const uint16_t* a, const uint16_t* b, int count) {
    __m128i acc = _mm_setzero_si128();
    Steps(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), count > 0 ? 2 * count : 0, acc,
          [](__m128i& s, __m128i x, __m128i y) { s = _mm_max_epu16(s, AbsDiff16(x, y)); });
    return Max16(acc);
}

}  // namespace

QV_DEFINE_PLANE_METRICS(sse41, LineSsd8_sse41, LineSsd16_sse41, LineMaxDiff8_sse41, LineMaxDiff16_sse41)

// AVX2 difference metrics, 32 bytes per step; the exact sums of the SSE4.1
// forms (metric_sse41.cpp) in 256-bit lanes.
#include <immintrin.h>

#include <cstring>

#include "encoder/kernels/basic_kernels.h"
#include "encoder/kernels/metric_planes.h"

namespace {

// Measures how far two lines of samples differ, as a sum of squares or as the largest absolute
// difference. Each line function hands Steps a small operation that folds one pair of 32-byte
// blocks into a vector accumulator, then reduces that vector to a single number. The macro at the
// end wraps the four line functions in the shared plane walk.
constexpr int kStep = 32;  // bytes per step

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline __m256i AbsDiff8(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
}
inline __m256i AbsDiff16(__m256i a, __m256i b) {
    return _mm256_sub_epi16(_mm256_max_epu16(a, b), _mm256_min_epu16(a, b));
}
// Adds the two 32-bit halves of each 64-bit lane as unsigned numbers, so a lane holding 2^31 does
// not turn negative.
inline __m256i Widen64(__m256i u32) {
    return _mm256_add_epi64(_mm256_and_si256(u32, _mm256_set1_epi64x(0xFFFFFFFF)), _mm256_srli_epi64(u32, 32));
}
inline uint64_t Sum64(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return uint64_t(_mm_cvtsi128_si64(s)) + uint64_t(_mm_extract_epi64(s, 1));
}
// The minimum search exists for 128 bits only, hence the fold. For lanes 5 and 9 the complements
// are 65530 and 65526; the least, 65526, gives back 9.
inline uint16_t Max16(__m256i v) {
    const __m128i m = _mm_max_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return uint16_t(0xFFFF - _mm_extract_epi16(_mm_minpos_epu16(_mm_xor_si128(m, _mm_set1_epi16(-1))), 0));
}

template <class Acc, class Step>
void Steps(const uint8_t* a, const uint8_t* b, int bytes, Acc& acc, Step step) {
    int i = 0;
    for (; i + kStep <= bytes; i += kStep) step(acc, Load(a + i), Load(b + i));
    if (i < bytes) {
        // A full load here would read past the end of the line. With 70 bytes, two steps run in
        // place and 6 bytes are copied.
        alignas(32) uint8_t sa[kStep] = {}, sb[kStep] = {};
        std::memcpy(sa, a + i, size_t(bytes - i));
        std::memcpy(sb, b + i, size_t(bytes - i));
        step(acc, Load(sa), Load(sb));
    }
}

// A 32-bit lane gains at most 4 * 255^2 = 260100 per step, so 4096 steps reach 1065369600, well
// below 2^32.
constexpr int kBytesPerFlush = 4096 * kStep;

uint64_t LineSsd8_avx2(const uint8_t* a, const uint8_t* b, int count) {
    __m256i total = _mm256_setzero_si256();
    for (int at = 0; at < count; at += kBytesPerFlush) {
        __m256i acc = _mm256_setzero_si256();
        Steps(a + at, b + at, count - at < kBytesPerFlush ? count - at : kBytesPerFlush, acc,
              [](__m256i& s, __m256i x, __m256i y) {
                  const __m256i d = AbsDiff8(x, y), zero = _mm256_setzero_si256();
                  // Unpacking works within each 128-bit half and so reorders the samples, which
                  // does not matter to a sum.
                  const __m256i lo = _mm256_unpacklo_epi8(d, zero), hi = _mm256_unpackhi_epi8(d, zero);
                  s = _mm256_add_epi32(s, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
              });
        total = _mm256_add_epi64(total, Widen64(acc));
    }
    return Sum64(total);
}

uint64_t LineSsd16_avx2(const uint16_t* a, const uint16_t* b, int count) {
    __m256i acc = _mm256_setzero_si256();
    Steps(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), count > 0 ? 2 * count : 0, acc,
          [](__m256i& s, __m256i x, __m256i y) {
              const __m256i d = _mm256_sub_epi16(x, y);
              // Two differences of -32768 in one pair sum to 2^31, so the lanes are widened at
              // every step.
              s = _mm256_add_epi64(s, Widen64(_mm256_madd_epi16(d, d)));
          });
    return Sum64(acc);
}

uint16_t LineMaxDiff8_avx2(const uint8_t* a, const uint8_t* b, int count) {
    __m256i acc = _mm256_setzero_si256();
    Steps(a, b, count > 0 ? count : 0, acc,
          [](__m256i& s, __m256i x, __m256i y) { s = _mm256_max_epu8(s, AbsDiff8(x, y)); });
    const __m256i zero = _mm256_setzero_si256();
    return Max16(_mm256_max_epu16(_mm256_unpacklo_epi8(acc, zero), _mm256_unpackhi_epi8(acc, zero)));
}

uint16_t LineMaxDiff16_avx2(const uint16_t* a, const uint16_t* b, int count) {
    __m256i acc = _mm256_setzero_si256();
    Steps(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), count > 0 ? 2 * count : 0, acc,
          [](__m256i& s, __m256i x, __m256i y) { s = _mm256_max_epu16(s, AbsDiff16(x, y)); });
    return Max16(acc);
}

}  // namespace

QV_DEFINE_PLANE_METRICS(avx2, LineSsd8_avx2, LineSsd16_avx2, LineMaxDiff8_avx2, LineMaxDiff16_avx2)

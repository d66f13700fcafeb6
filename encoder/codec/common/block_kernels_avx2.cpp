#include <immintrin.h>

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

// Rows r .. r + 3 of an 8-wide block, one per 64-bit lane, from the same
// bytes the SSE2 kernel loads.
inline __m256i LoadFourRows8(const uint8_t* p, int step) {
    auto pair = [step](const uint8_t* q) {
        const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(q + step)));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(p)), pair(p + 2 * step), 1);
}

// The rows of a block in one register: two 16-wide rows or four 8-wide.
template <int W>
inline __m256i Rows(const uint8_t* p, int step) {
    if constexpr (W == 16) return LoadTwoRows(p, p + step);
    else return LoadFourRows8(p, step);
}

// The half-sample prediction of those rows, averaged in the portable
// kernel's order: the two horizontal pairs first, then their mean.
template <int W, int HX, int HY>
inline __m256i PredRows(const uint8_t* s, int step) {
    if constexpr (HX && HY) {
        const __m256i up = _mm256_avg_epu8(Rows<W>(s - step - 1, step), Rows<W>(s - step, step));
        const __m256i cur = _mm256_avg_epu8(Rows<W>(s - 1, step), Rows<W>(s, step));
        return _mm256_avg_epu8(up, cur);
    } else if constexpr (HX) {
        return _mm256_avg_epu8(Rows<W>(s - 1, step), Rows<W>(s, step));
    } else if constexpr (HY) {
        return _mm256_avg_epu8(Rows<W>(s - step, step), Rows<W>(s, step));
    } else {
        return Rows<W>(s, step);
    }
}

template <int W, int H, int HX, int HY>
uint32_t SadT(const uint8_t* ref, const uint8_t* packed, int refStep) {
    constexpr int kRows = 32 / W;
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < H; r += kRows) {
        const __m256i p = PredRows<W, HX, HY>(ref + r * refStep, refStep);
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + W * r));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(p, b));
    }
    return static_cast<uint32_t>(Total64(acc));
}

template <int HX, int HY>
uint32_t SadAveragePredT(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep) {
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 16; r += 2) {
        const __m256i mean = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(held + 16 * r)),
                                             PredRows<16, HX, HY>(ref + r * refStep, refStep));
        acc = _mm256_add_epi64(
            acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + 16 * r)), mean));
    }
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

uint32_t Sad16x16_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 0, 0>(r, p, s); }
uint32_t Sad16x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 0, 0>(r, p, s); }
uint32_t Sad8x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 0, 0>(r, p, s); }
uint32_t SadH16x16_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 1, 0>(r, p, s); }
uint32_t SadH16x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 1, 0>(r, p, s); }
uint32_t SadH8x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 1, 0>(r, p, s); }
uint32_t SadV16x16_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 0, 1>(r, p, s); }
uint32_t SadV16x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 0, 1>(r, p, s); }
uint32_t SadV8x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 0, 1>(r, p, s); }
uint32_t SadHV16x16_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 1, 1>(r, p, s); }
uint32_t SadHV16x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 1, 1>(r, p, s); }
uint32_t SadHV8x8_avx2(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 1, 1>(r, p, s); }

uint32_t SadDcRemoved16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = _mm256_setzero_si256();
    for (int r = 0; r < 16; r += 2) {
        __m256i s = LoadTwoRows(ref + r * refStep, ref + (r + 1) * refStep);
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 16 * r));
        sums = _mm256_add_epi64(sums, _mm256_sub_epi64(_mm256_sad_epu8(b, zero), _mm256_sad_epu8(s, zero)));
    }
    int diff = static_cast<int>(Total64(sums));
    const __m256i d = _mm256_set1_epi16(static_cast<int16_t>(diff >> 8));
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 16; ++r) {
        __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * refStep)));
        __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 16 * r)));
        __m256i v = _mm256_abs_epi16(_mm256_add_epi16(_mm256_sub_epi16(s, b), d));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, ones));
    }
    __m128i a = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    a = _mm_add_epi32(a, _mm_srli_si128(a, 8));
    a = _mm_add_epi32(a, _mm_srli_si128(a, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(a));
}

}  // namespace qvcodec

// SSSE3 quantisers and dequantisers. The threshold test is unsigned, as the
// portable rule has it (a threshold of 0xFFFF, the DC's, never passes), and
// the sign is only kept on a non-zero magnitude.
#include <tmmintrin.h>

#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

namespace {

inline __m128i Load(const void* p, int row) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const int16_t*>(p) + 8 * row));
}

// Levels of one row of eight coefficients.
inline __m128i QuantRow(__m128i x, __m128i t, __m128i m) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_abs_epi16(x);
    __m128i reject = _mm_or_si128(_mm_cmplt_epi16(a, t), _mm_cmplt_epi16(t, zero));
    __m128i q = _mm_andnot_si128(reject, _mm_mulhrs_epi16(a, m));
    __m128i nonzero = _mm_xor_si128(_mm_cmpeq_epi16(q, zero), _mm_set1_epi16(-1));
    __m128i sign = _mm_and_si128(_mm_and_si128(x, _mm_set1_epi16(static_cast<int16_t>(0x8000))), nonzero);
    return _mm_or_si128(_mm_and_si128(q, _mm_set1_epi16(0x7FFF)), sign);
}

// 8 when a level lies outside the top-left 4x4, 4 for another level beside
// the DC, 1 for the DC alone.
int Extent(const __m128i (&levels)[8]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i right = _mm_set_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
    __m128i outside = zero, inner = zero;
    for (int r = 0; r < 8; ++r) {
        __m128i nz = _mm_xor_si128(_mm_cmpeq_epi16(levels[r], zero), _mm_set1_epi16(-1));
        if (r < 4) {
            outside = _mm_or_si128(outside, _mm_and_si128(nz, right));
            __m128i left = _mm_andnot_si128(right, nz);
            if (r == 0) left = _mm_and_si128(left, _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, 0));
            inner = _mm_or_si128(inner, left);
        } else {
            outside = _mm_or_si128(outside, nz);
        }
    }
    if (_mm_movemask_epi8(outside)) return 8;
    if (_mm_movemask_epi8(inner)) return 4;
    return _mm_extract_epi16(levels[0], 0) ? 1 : 0;
}

int Quantize(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers, int16_t* levels,
             int16_t* mask) {
    __m128i l[8];
    for (int r = 0; r < 8; ++r) {
        l[r] = QuantRow(Load(x, r), Load(thresholds, r), Load(multipliers, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 8 * r), l[r]);
        if (mask)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + 8 * r), _mm_or_si128(Load(mask, r), l[r]));
    }
    return Extent(l);
}

// (m q + 3) >> 3 in 16 bits: callers keep m q below 32765.
inline __m128i DequantRow(__m128i level, __m128i step) {
    __m128i m = _mm_and_si128(level, _mm_set1_epi16(0x7FFF));
    __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(m, step), _mm_set1_epi16(3)), 3);
    return _mm_sign_epi16(v, level);
}

}  // namespace

int QuantizeBlock_ssse3(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers, int16_t* levels) {
    return Quantize(x, thresholds, multipliers, levels, nullptr);
}

int QuantizeBlockAccumA_ssse3(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask) {
    return Quantize(x, reinterpret_cast<const uint16_t*>(table + 64), table, levels, mask);
}

int QuantizeBlockAccumB_ssse3(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask) {
    return Quantize(x, reinterpret_cast<const uint16_t*>(table + 128), table, levels, mask);
}

void Dequantize8x8_ssse3(const int16_t* levels, const uint16_t* steps, int16_t* out) {
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), DequantRow(Load(levels, r), Load(steps, r)));
}

void Dequantize4x4_ssse3(const int16_t* levels, const uint16_t* steps, int16_t* out) {
    for (int r = 0; r < 4; ++r)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * r), DequantRow(Load(levels, r), Load(steps, r)));
}

}  // namespace qvel3

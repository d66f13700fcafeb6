// SSSE3 quantisers: |c| against the threshold (16-bit signed compare), the
// rounding high multiply by the reciprocal, the sign of c back.
#include <tmmintrin.h>

#include "encoder/codec/gen5/block_kernels.h"

namespace qvel5 {

namespace {

using V = __m128i;

inline V Load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }

// Extent class from the OR of the outputs of each row u (lanes v).
int ExtentClass(const V rows[8]) {
    const V top = _mm_or_si128(_mm_or_si128(rows[0], rows[1]), _mm_or_si128(rows[2], rows[3]));
    const V bottom = _mm_or_si128(_mm_or_si128(rows[4], rows[5]), _mm_or_si128(rows[6], rows[7]));
    const V zero = _mm_setzero_si128();
    const int topNonZero = ~_mm_movemask_epi8(_mm_cmpeq_epi16(top, zero)) & 0xFFFF;
    const int bottomNonZero = ~_mm_movemask_epi8(_mm_cmpeq_epi16(bottom, zero)) & 0xFFFF;
    if (bottomNonZero || (topNonZero & 0xFF00)) return 8;
    // Lane 0 of row 0 is the DC; the other rows' lane 0 count as AC.
    const V ac = _mm_or_si128(_mm_slli_si128(_mm_srli_si128(rows[0], 2), 2), _mm_or_si128(rows[1], _mm_or_si128(rows[2], rows[3])));
    if (~_mm_movemask_epi8(_mm_cmpeq_epi16(ac, zero)) & 0x00FF) return 4;
    return _mm_extract_epi16(rows[0], 0) != 0 ? 1 : 0;
}

int Quantize(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals, int16_t* out, int16_t* acc) {
    V rows[8];
    for (int u = 0; u < 8; ++u) {
        const V x = Load(c + 8 * u);
        V m = _mm_abs_epi16(x);
        m = _mm_andnot_si128(_mm_cmplt_epi16(m, Load(thresholds + 8 * u)), m);
        const V v = _mm_mulhrs_epi16(m, Load(reciprocals + 8 * u));
        rows[u] = _mm_sign_epi16(v, x);
        _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * u), rows[u]);
        if (acc) {
            V* a = reinterpret_cast<V*>(acc + 8 * u);
            _mm_storeu_si128(a, _mm_or_si128(_mm_loadu_si128(a), _mm_abs_epi16(rows[u])));
        }
    }
    return ExtentClass(rows);
}

}  // namespace

int QuantizeBlock_ssse3(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals, int16_t* out) {
    return Quantize(c, thresholds, reciprocals, out, nullptr);
}

int QuantizeAccumulateA_ssse3(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    return Quantize(c, tables + 64, tables, out, acc);
}

int QuantizeAccumulateB_ssse3(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    return Quantize(c, tables + 128, tables, out, acc);
}

}  // namespace qvel5

// SSE4.1 packers and unpackers of V210 (one group of six pixels per step)
// and of the one-word RGB layouts (eight pixels per step), written in
// bitpacked_vector.h, and of the bit-stream layouts (one 16-byte window per
// step), written in bitstream_vector.h: the portable bytes and samples exactly.
#include <smmintrin.h>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/bitpacked_vector.h"
#include "encoder/kernels/bitstream_vector.h"
#include "encoder/kernels/vector_kernels.h"

namespace {

// Strides are in bytes and unused here: one group per register.
struct V128 {
    using R = __m128i;
    static constexpr int kGroups = 1;
    static R Load16(const void* p, int) { return _mm_loadu_si128(static_cast<const R*>(p)); }
    static R Load8(const void* p) { return _mm_loadl_epi64(static_cast<const R*>(p)); }
    static R Load4(const void* p) {
        int v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
    static R Widen8(const void* p, int) { return _mm_cvtepu8_epi16(Load8(p)); }
    static R Join8(const void* a, const void* b, int) { return _mm_unpacklo_epi64(Load8(a), Load8(b)); }
    static R WidenJoin4(const void* a, const void* b, int) {
        return _mm_cvtepu8_epi16(_mm_unpacklo_epi32(Load4(a), Load4(b)));
    }
    static R Const(const int8_t* p) { return _mm_load_si128(reinterpret_cast<const R*>(p)); }
    static R Const(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const R*>(p)); }
    static R Set16(int v) { return _mm_set1_epi16(short(v)); }
    static R Shuffle(R v, R m) { return _mm_shuffle_epi8(v, m); }
    static R Mullo16(R a, R b) { return _mm_mullo_epi16(a, b); }
    static R Srli16(R v, int n) { return _mm_srli_epi16(v, n); }
    static R Slli16(R v, int n) { return _mm_slli_epi16(v, n); }
    static R Slli32(R v, int n) { return _mm_slli_epi32(v, n); }
    static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
    static R And(R a, R b) { return _mm_and_si128(a, b); }
    static R Or(R a, R b) { return _mm_or_si128(a, b); }
    static R Packus16(R v) { return _mm_packus_epi16(v, v); }
    static R Set32(int v) { return _mm_set1_epi32(v); }
    static R Srli32(R v, int n) { return _mm_srli_epi32(v, n); }
    // 32-bit lanes of two registers to 16-bit lanes, in pixel order, and back.
    static R Words16(R a, R b) { return _mm_packus_epi32(a, b); }
    static void Lanes32(R v, R* lo, R* hi) {
        *lo = _mm_cvtepu16_epi32(v);
        *hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
    }
    static void Store16(void* p, int, R v) { _mm_storeu_si128(static_cast<R*>(p), v); }
    static void StoreLow8(void* p, int, R v) { _mm_storel_epi64(static_cast<R*>(p), v); }
    static void StoreHigh8(void* p, int, R v) { _mm_storel_epi64(static_cast<R*>(p), _mm_unpackhi_epi64(v, v)); }
    static void StoreDword(void* p, int, R v, int k) {
        const int x = k == 0 ? _mm_cvtsi128_si32(v) : _mm_extract_epi32(v, 1);
        std::memcpy(p, &x, 4);
    }
};

}  // namespace

void PackV210_sse41(void* o, const void* y, const void* cb, const void* cr, int n) {
    PackV210AnyWidth<V128, uint8_t>(o, y, cb, cr, n);
}
void PackV21016_sse41(void* o, const void* y, const void* cb, const void* cr, int n) {
    PackV210AnyWidth<V128, uint16_t>(o, y, cb, cr, n);
}
void UnpackV210_sse41(const void* i, void* y, void* cb, void* cr, int n) {
    UnpackV210AnyWidth<V128, uint8_t>(i, y, cb, cr, n);
}
void UnpackV21016_sse41(const void* i, void* y, void* cb, void* cr, int n) {
    UnpackV210AnyWidth<V128, uint16_t>(i, y, cb, cr, n);
}

QV_WORD_LAYOUT_KERNELS(V128, sse41)
QV_STREAM_KERNELS(V128, sse41)

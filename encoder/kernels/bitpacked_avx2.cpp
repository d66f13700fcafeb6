// AVX2 packers and unpackers of V210 (two groups of six pixels per step, one
// in each 128-bit half) and of the one-word RGB layouts (16 pixels per step),
// written in bitpacked_vector.h, and of the bit-stream layouts (two 16-byte
// windows per step) of bitstream_vector.h: the portable bytes and samples
// exactly. The V210 unpacker to 16-bit planes has a block of its own here
// (four groups a step, whole rows stored).
// Each half is loaded and stored on its own, the second after the first, so
// that the second overwrites the samples the first leaves past its group.
#include <immintrin.h>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/bitpacked_vector.h"
#include "encoder/kernels/bitstream_vector.h"
#include "encoder/kernels/vector_kernels.h"

namespace {

// Strides: bytes from the first group's data to the second's.
struct V256 {
    using R = __m256i;
    static constexpr int kGroups = 2;
    static const uint8_t* At(const void* p, int s) { return static_cast<const uint8_t*>(p) + s; }
    static uint8_t* At(void* p, int s) { return static_cast<uint8_t*>(p) + s; }
    static __m128i L16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static __m128i L8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
    static int L4(const void* p) {
        int v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static R Halves(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
    static R Load16(const void* p, int s) { return Halves(L16(p), L16(At(p, s))); }
    static R Widen8(const void* p, int s) { return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(L8(p), L8(At(p, s)))); }
    static R Join8(const void* a, const void* b, int s) {
        return Halves(_mm_unpacklo_epi64(L8(a), L8(b)), _mm_unpacklo_epi64(L8(At(a, s)), L8(At(b, s))));
    }
    static R WidenJoin4(const void* a, const void* b, int s) {
        return _mm256_cvtepu8_epi16(_mm_setr_epi32(L4(a), L4(b), L4(At(a, s)), L4(At(b, s))));
    }
    static R Const(const int8_t* p) { return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p))); }
    static R Const(const int16_t* p) { return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p))); }
    static R Set16(int v) { return _mm256_set1_epi16(short(v)); }
    static R Shuffle(R v, R m) { return _mm256_shuffle_epi8(v, m); }
    static R Mullo16(R a, R b) { return _mm256_mullo_epi16(a, b); }
    static R Srli16(R v, int n) { return _mm256_srli_epi16(v, n); }
    static R Slli16(R v, int n) { return _mm256_slli_epi16(v, n); }
    static R Slli32(R v, int n) { return _mm256_slli_epi32(v, n); }
    static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
    static R And(R a, R b) { return _mm256_and_si256(a, b); }
    static R Or(R a, R b) { return _mm256_or_si256(a, b); }
    static R Packus16(R v) { return _mm256_packus_epi16(v, v); }
    static R Set32(int v) { return _mm256_set1_epi32(v); }
    static R Srli32(R v, int n) { return _mm256_srli_epi32(v, n); }
    static R Words16(R a, R b) { return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8); }
    static void Lanes32(R v, R* lo, R* hi) {
        *lo = _mm256_cvtepu16_epi32(Lo(v));
        *hi = _mm256_cvtepu16_epi32(Hi(v));
    }
    static __m128i Lo(R v) { return _mm256_castsi256_si128(v); }
    static __m128i Hi(R v) { return _mm256_extracti128_si256(v, 1); }
    static void Store16(void* p, int s, R v) {
        _mm_storeu_si128(static_cast<__m128i*>(p), Lo(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(At(p, s)), Hi(v));
    }
    static void StoreLow8(void* p, int s, R v) {
        _mm_storel_epi64(static_cast<__m128i*>(p), Lo(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(At(p, s)), Hi(v));
    }
    static void StoreHigh8(void* p, int s, R v) {
        _mm_storel_epi64(static_cast<__m128i*>(p), _mm_unpackhi_epi64(Lo(v), Lo(v)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(At(p, s)), _mm_unpackhi_epi64(Hi(v), Hi(v)));
    }
    static void StoreDword(void* p, int s, R v, int k) {
        const int lo = k == 0 ? _mm_cvtsi128_si32(Lo(v)) : _mm_extract_epi32(Lo(v), 1);
        const int hi = k == 0 ? _mm_cvtsi128_si32(Hi(v)) : _mm_extract_epi32(Hi(v), 1);
        std::memcpy(p, &lo, 4);
        std::memcpy(At(p, s), &hi, 4);
    }
};

// V210 to 12-bit samples, four groups (24 pixels) a step from two 32-byte
// loads: six stores where the shared block takes twelve. The fields are
// lifted as in the shared block (two groups a register, one in each half:
// six luma words, and three Cb and three Cr words, a half). Luma: one
// permute closes each register's two halves up into twelve samples, stored
// as one 32-byte row, the second row over the first's four spare words.
// Chroma: one permute puts the Cb quarters of both halves in the low half
// and the Cr quarters in the high one, one shuffle closes each half up into
// six samples, and each half is stored as one 16-byte row.
//
// A block writes four luma and two chroma words past its groups, which the
// next group takes (UnpackV210Lines); the exact form stores the second rows
// through masks, its own samples only, for the line's last whole groups.
template <bool Chroma, bool Exact = false>
inline __attribute__((always_inline)) void UnpackV210WideBlock(const uint8_t* in, uint16_t* y, uint16_t* cb,
                                                               uint16_t* cr) {
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    const __m256i mask = _mm256_set1_epi16(0x0FFC);
    auto lift = [&](__m256i bytes, const int8_t* shuffle, const int16_t* by) {
        const __m256i lifted = _mm256_mullo_epi16(_mm256_shuffle_epi8(bytes, V256::Const(shuffle)), V256::Const(by));
        return _mm256_and_si256(_mm256_srli_epi16(lifted, 4), mask);
    };
    const __m256i closeUp = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y),
                        _mm256_permutevar8x32_epi32(lift(b0, kUnpackLuma, kUnpackLumaLift), closeUp));
    const __m256i luma = _mm256_permutevar8x32_epi32(lift(b1, kUnpackLuma, kUnpackLumaLift), closeUp);
    if constexpr (Exact)
        _mm256_maskstore_epi32(reinterpret_cast<int*>(y + 12), _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0), luma);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 12), luma);
    if constexpr (Chroma) {
        // Cb0-2 _ Cr0-2 _ | Cb3-5 _ Cr3-5 _ to Cb0-5 _ _ | Cr0-5 _ _.
        const __m256i closeHalves = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 14, 15, 0, 1, 2,
                                                     3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 14, 15);
        auto planes = [&](__m256i bytes) {
            const __m256i c = lift(bytes, kUnpackChroma, kUnpackChromaLift);
            return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(c, _MM_SHUFFLE(3, 1, 2, 0)), closeHalves);
        };
        const __m256i p0 = planes(b0), p1 = planes(b1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(p0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(p0, 1));
        if constexpr (Exact) {
            const __m128i three = _mm_setr_epi32(-1, -1, -1, 0);
            _mm_maskstore_epi32(reinterpret_cast<int*>(cb + 6), three, _mm256_castsi256_si128(p1));
            _mm_maskstore_epi32(reinterpret_cast<int*>(cr + 6), three, _mm256_extracti128_si256(p1, 1));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + 6), _mm256_castsi256_si128(p1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + 6), _mm256_extracti128_si256(p1, 1));
        }
    }
}

}  // namespace

void PackV210_avx2(void* o, const void* y, const void* cb, const void* cr, int n) {
    PackV210AnyWidth<V256, uint8_t>(o, y, cb, cr, n);
}
void PackV21016_avx2(void* o, const void* y, const void* cb, const void* cr, int n) {
    PackV210AnyWidth<V256, uint16_t>(o, y, cb, cr, n);
}
void UnpackV210_avx2(const void* i, void* y, void* cb, void* cr, int n) {
    UnpackV210AnyWidth<V256, uint8_t>(i, y, cb, cr, n);
}
void UnpackV21016_avx2(const void* i, void* y, void* cb, void* cr, int n) {
    auto* in = static_cast<const uint8_t*>(i);
    auto* ly = static_cast<uint16_t*>(y);
    auto* lcb = static_cast<uint16_t*>(cb);
    auto* lcr = static_cast<uint16_t*>(cr);
    if (!cb || !cr)
        UnpackV210Lines<4, uint16_t, false, UnpackV210WideBlock<false>, 1, UnpackV210WideBlock<false, true>>(
            in, ly, nullptr, nullptr, n);
    else
        UnpackV210Lines<4, uint16_t, true, UnpackV210WideBlock<true>, 1, UnpackV210WideBlock<true, true>>(in, ly, lcb,
                                                                                                           lcr, n);
}

QV_WORD_LAYOUT_KERNELS(V256, avx2)
QV_STREAM_KERNELS(V256, avx2)

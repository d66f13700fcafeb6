// AVX2 packers and unpackers of V210 (two groups of six pixels per step, one
// in each 128-bit half) and of the one-word RGB layouts (16 pixels per step),
// written in bitpacked_vector.h, and of the bit-stream layouts (two 16-byte
// windows per step) of bitstream_vector.h: the portable bytes and samples
// exactly. The V210 unpacker to 12-bit samples takes eight groups a step
// and closes up their samples for whole-register stores (UnpackV210Wide8).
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

// Eight groups (48 pixels) of 12-bit samples a step, with whole-register
// stores: each register's two halves hold six luma and three of each chroma
// samples of a group, which permutes close up, so the step ends in three
// luma stores and two of each chroma plane instead of 24 partial ones.
inline __m256i Lane32(__m256i v, int a, int b, int c, int d, int e, int f, int g, int h) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(a, b, c, d, e, f, g, h));
}

// Cb (or Cr) of four groups, from the 64-bit halves of two blocks' chroma
// (g0 and g2 in the low half, g1 and g3 in the high), to 12 words in order
// in 32-bit lanes 0 to 5.
inline __m256i CloseChroma(__m256i four) {
    const __m256i swapped = _mm256_permute4x64_epi64(four, _MM_SHUFFLE(1, 0, 3, 2));
    const __m256i own = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1, 8, 9, 10, 11,  //
                                         -1, -1, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i other = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, -1, -1, -1, -1,  //
                                           12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm256_or_si256(_mm256_shuffle_epi8(four, own), _mm256_shuffle_epi8(swapped, other));
}

// 24 samples of two CloseChroma results to 32 + 16 bytes.
inline void StoreChroma24(uint16_t* out, __m256i a, __m256i b) {
    const __m256i first = _mm256_blend_epi32(a, Lane32(b, 0, 0, 0, 0, 0, 0, 0, 1), 0xC0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(Lane32(b, 2, 3, 4, 5, 0, 0, 0, 0)));
}

template <bool Chroma>
inline void UnpackV210Wide8(const uint8_t* in, uint16_t* y, uint16_t* cb, uint16_t* cr) {
    const __m256i lumaBytes = V256::Const(kUnpackLuma), lumaLift = V256::Const(kUnpackLumaLift);
    const __m256i chromaBytes = V256::Const(kUnpackChroma), chromaLift = V256::Const(kUnpackChromaLift);
    const __m256i mask = _mm256_set1_epi16(0x0FFC);
    __m256i l[4], c[4];
    // The field lifted to bits 6..15, then down to 2..11.
    auto fields = [&](__m256i bytes, __m256i take, __m256i lift) {
        return _mm256_and_si256(_mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(bytes, take), lift), 4), mask);
    };
    for (int b = 0; b < 4; ++b) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * b));
        l[b] = fields(bytes, lumaBytes, lumaLift);
        if constexpr (Chroma) c[b] = fields(bytes, chromaBytes, chromaLift);
    }
    // Luma of block b: lanes 0-2 (group 2b) and 4-6 (group 2b + 1).
    auto* out = reinterpret_cast<__m256i*>(y);
    _mm256_storeu_si256(out, _mm256_blend_epi32(Lane32(l[0], 0, 1, 2, 4, 5, 6, 0, 0),
                                                Lane32(l[1], 0, 0, 0, 0, 0, 0, 0, 1), 0xC0));
    _mm256_storeu_si256(out + 1, _mm256_blend_epi32(Lane32(l[1], 2, 4, 5, 6, 0, 0, 0, 0),
                                                    Lane32(l[2], 0, 0, 0, 0, 0, 1, 2, 4), 0xF0));
    _mm256_storeu_si256(out + 2, _mm256_blend_epi32(Lane32(l[2], 5, 6, 0, 0, 0, 0, 0, 0),
                                                    Lane32(l[3], 0, 0, 0, 1, 2, 4, 5, 6), 0xFC));
    if constexpr (Chroma) {
        // Cb in the low 64 bits of each half, Cr in the high.
        StoreChroma24(cb, CloseChroma(_mm256_unpacklo_epi64(c[0], c[1])),
                      CloseChroma(_mm256_unpacklo_epi64(c[2], c[3])));
        StoreChroma24(cr, CloseChroma(_mm256_unpackhi_epi64(c[0], c[1])),
                      CloseChroma(_mm256_unpackhi_epi64(c[2], c[3])));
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
    auto* luma = static_cast<uint16_t*>(y);
    auto* u = static_cast<uint16_t*>(cb);
    auto* v = static_cast<uint16_t*>(cr);
    const bool chroma = u && v;
    const int groups = n > 0 ? n / 6 : 0;
    int g = 0;
    for (; g + 8 <= groups; g += 8) {
        if (chroma) UnpackV210Wide8<true>(in + 16 * g, luma + 6 * g, u + 3 * g, v + 3 * g);
        else UnpackV210Wide8<false>(in + 16 * g, luma + 6 * g, nullptr, nullptr);
    }
    if (g == 0) {
        UnpackV210AnyWidth<V256, uint16_t>(i, y, cb, cr, n);
        return;
    }
    UnpackV210AnyWidth<V256, uint16_t>(in + 16 * g, luma + 6 * g, chroma ? u + 3 * g : nullptr,
                                       chroma ? v + 3 * g : nullptr, n - 6 * g);
}

QV_WORD_LAYOUT_KERNELS(V256, avx2)
QV_STREAM_KERNELS(V256, avx2)

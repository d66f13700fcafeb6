// AVX2 packed RGB to 8-bit YCbCr, 32 pixels a step: the bytes widened to
// words in place (unpacking with zero), one multiply-add per two bytes of a
// pixel and a horizontal add for the pixel's sum, the lane order put right
// by one permute after the packs. Chroma takes the even pixels, gathered in
// order before the multiply.
#include <immintrin.h>

#include <cstring>

#include "encoder/kernels/rgb32_yuv8.h"

namespace {

struct Constants {
    __m256i y, cb, cr, yBias, chromaBias, yLow, yHigh, chromaLow, chromaHigh;
    explicit Constants(const Rgb32ToYuv8State& s) {
        auto coef = [](const int16_t* k) { return _mm256_setr_epi16(k[0], k[1], k[2], k[3], k[0], k[1], k[2], k[3],
                                                                     k[0], k[1], k[2], k[3], k[0], k[1], k[2], k[3]); };
        y = coef(s.y);
        cb = coef(s.cb);
        cr = coef(s.cr);
        yBias = _mm256_set1_epi32(s.yBias);
        chromaBias = _mm256_set1_epi32(s.chromaBias);
        yLow = _mm256_set1_epi8(static_cast<char>(s.yLow));
        yHigh = _mm256_set1_epi8(static_cast<char>(s.yHigh));
        chromaLow = _mm256_set1_epi8(static_cast<char>(s.chromaLow));
        chromaHigh = _mm256_set1_epi8(static_cast<char>(s.chromaHigh));
    }
};

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The eight pixels of v (in the order 0-1 | 4-5 and 2-3 | 6-7 of the two
// unpackings) summed and shifted: pixels 0-3 | 4-7 in order.
inline __m256i Sums(__m256i v, __m256i k, __m256i bias) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), k);
    const __m256i b = _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), k);
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(a, b), bias), 14);
}

// Packs of 32 results in the order 0-3 8-11 16-19 24-27 | 4-7 12-15 20-23
// 28-31 back to pixel order.
inline __m256i InOrder(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }

inline __m256i Clamp(__m256i v, __m256i low, __m256i high) { return _mm256_max_epu8(_mm256_min_epu8(v, high), low); }

inline __m256i Luma(const uint8_t* in, const Constants& k) {
    const __m256i w0 = _mm256_packs_epi32(Sums(Load(in), k.y, k.yBias), Sums(Load(in + 32), k.y, k.yBias));
    const __m256i w1 = _mm256_packs_epi32(Sums(Load(in + 64), k.y, k.yBias), Sums(Load(in + 96), k.y, k.yBias));
    return Clamp(InOrder(_mm256_packus_epi16(w0, w1)), k.yLow, k.yHigh);
}

// The even pixels of 16 (64 bytes), in order.
inline __m256i Evens(const uint8_t* in) {
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(Load(in), even),
                              _mm256_permutevar8x32_epi32(Load(in + 32), even), 0xF0);
}

// Cb and Cr of the 16 even pixels of 32 as words: samples 0-3 8-11 | 4-7 12-15.
inline void ChromaWords(const uint8_t* in, const Constants& k, __m256i& u, __m256i& v) {
    const __m256i e0 = Evens(in), e1 = Evens(in + 64);
    u = _mm256_packs_epi32(Sums(e0, k.cb, k.chromaBias), Sums(e1, k.cb, k.chromaBias));
    v = _mm256_packs_epi32(Sums(e0, k.cr, k.chromaBias), Sums(e1, k.cr, k.chromaBias));
}

template <bool Pairs>
inline void Block(const uint8_t* in, uint8_t* y, uint8_t* cb, uint8_t* cr, bool chroma, const Constants& k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), Luma(in, k));
    if (!chroma) return;
    __m256i u, v;
    ChromaWords(in, k, u, v);
    if constexpr (Pairs) {
        // Pairs 0-3 8-11 | 4-7 12-15 as quarters: swap the middle two.
        const __m256i bytes = _mm256_packus_epi16(_mm256_unpacklo_epi16(u, v), _mm256_unpackhi_epi16(u, v));
        const __m256i uv = _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb), Clamp(uv, k.chromaLow, k.chromaHigh));
    } else {
        const __m256i both = Clamp(InOrder(_mm256_packus_epi16(u, v)), k.chromaLow, k.chromaHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(both));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(both, 1));
    }
}

template <bool Pairs>
void Line(const void* packed, int count, void* yOut, void* cbOut, void* crOut, const void* state) {
    const Constants k(*static_cast<const Rgb32ToYuv8State*>(state));
    const auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<uint8_t*>(yOut);
    auto* cb = static_cast<uint8_t*>(cbOut);
    auto* cr = static_cast<uint8_t*>(crOut);
    const bool chroma = Pairs ? cb != nullptr : cb && cr;
    // Chroma bytes a step: 16 pairs, or 16 of each plane.
    constexpr int kChromaStep = Pairs ? 32 : 16;
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        uint8_t* u = chroma ? cb + (Pairs ? i : i / 2) : nullptr;
        uint8_t* v = chroma && !Pairs ? cr + i / 2 : nullptr;
        Block<Pairs>(in + 4 * i, y + i, u, v, chroma, k);
    }
    const int left = count - i;
    if (left <= 0) return;
    alignas(32) uint8_t src[128] = {}, ly[32], lu[kChromaStep], lv[16];
    std::memcpy(src, in + 4 * i, size_t(4 * left));
    Block<Pairs>(src, ly, lu, lv, chroma, k);
    std::memcpy(y + i, ly, size_t(left));
    if (!chroma) return;
    const int samples = (left + 1) / 2;
    if constexpr (Pairs) {
        std::memcpy(cb + i, lu, size_t(2 * samples));
    } else {
        std::memcpy(cb + i / 2, lu, size_t(samples));
        std::memcpy(cr + i / 2, lv, size_t(samples));
    }
}

}  // namespace

void Rgb32ToYuv8Planes_avx2(const void* packed, int count, void* y, void* cb, void* cr, const void* state) {
    Line<false>(packed, count, y, cb, cr, state);
}
void Rgb32ToYuv8Pairs_avx2(const void* packed, int count, void* y, void* cb, void* cr, const void* state) {
    Line<true>(packed, count, y, cb, cr, state);
}

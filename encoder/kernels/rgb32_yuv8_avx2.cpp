// AVX2 packed RGB to 8-bit YCbCr, 32 pixels a step, with no shuffle before
// the sums: a mask keeps bytes 0 and 2 of each pixel and a shift brings down
// bytes 1 and 3, each as a 16-bit pair inside the pixel's 32-bit lane, so two
// multiply-adds give every pixel's sum in its own lane. Chroma duplicates
// each even pixel into the odd lane beside it and takes Cb there in the even
// lane and Cr in the odd one: the sums come out as Cb Cr pairs. The packs'
// lane order is put right by one permute; the line end goes through the
// "any width" wrapper.
#include <immintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/rgb32_yuv8.h"

namespace {

// A pair of coefficients in every 32-bit lane: low word a, high word b.
inline __m256i Pair(int16_t a, int16_t b) {
    return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a)) | (static_cast<int32_t>(b) << 16));
}
// Even lanes (a, b), odd lanes (c, d).
inline __m256i Pairs(int16_t a, int16_t b, int16_t c, int16_t d) {
    const auto lane = [](int16_t lo, int16_t hi) {
        return static_cast<int32_t>(static_cast<uint16_t>(lo)) | (static_cast<int32_t>(hi) << 16);
    };
    return _mm256_setr_epi32(lane(a, b), lane(c, d), lane(a, b), lane(c, d), lane(a, b), lane(c, d), lane(a, b),
                             lane(c, d));
}

struct Constants {
    // Bytes 0 and 2 (even) and 1 and 3 (odd) of a pixel.
    __m256i yEven, yOdd, cEven, cOdd, yBias, chromaBias, yLow, yHigh, chromaLow, chromaHigh;
    explicit Constants(const Rgb32ToYuv8State& s) {
        yEven = Pair(s.y[0], s.y[2]);
        yOdd = Pair(s.y[1], s.y[3]);
        cEven = Pairs(s.cb[0], s.cb[2], s.cr[0], s.cr[2]);
        cOdd = Pairs(s.cb[1], s.cb[3], s.cr[1], s.cr[3]);
        yBias = _mm256_set1_epi32(s.yBias);
        chromaBias = _mm256_set1_epi32(s.chromaBias);
        yLow = _mm256_set1_epi8(static_cast<char>(s.yLow));
        yHigh = _mm256_set1_epi8(static_cast<char>(s.yHigh));
        chromaLow = _mm256_set1_epi8(static_cast<char>(s.chromaLow));
        chromaHigh = _mm256_set1_epi8(static_cast<char>(s.chromaHigh));
    }
};

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Eight pixels as words: bytes 0 and 2 (low), bytes 1 and 3 (high).
struct Words {
    __m256i low, high;
    explicit Words(__m256i pixels)
        : low(_mm256_and_si256(pixels, _mm256_set1_epi16(0x00FF))), high(_mm256_srli_epi16(pixels, 8)) {}
    Words(__m256i l, __m256i h) : low(l), high(h) {}
    // Each even pixel also in the odd lane beside it.
    Words Evens() const {
        constexpr int kEvens = _MM_SHUFFLE(2, 2, 0, 0);
        return {_mm256_shuffle_epi32(low, kEvens), _mm256_shuffle_epi32(high, kEvens)};
    }
};

// Each lane's (sum of coefficient x byte + bias) >> 14.
inline __m256i Sums(const Words& w, __m256i even, __m256i odd, __m256i bias) {
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(w.low, even), _mm256_madd_epi16(w.high, odd));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, bias), 14);
}

// Four vectors of eight results to 32 bytes in order: the packs leave
// 0-3 8-11 16-19 24-27 | 4-7 12-15 20-23 28-31 (in groups of four bytes).
inline __m256i Bytes(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i Clamp(__m256i v, __m256i low, __m256i high) { return _mm256_max_epu8(_mm256_min_epu8(v, high), low); }

inline __m256i Luma(const Words* px, const Constants& k) {
    __m256i s[4];
    for (int j = 0; j < 4; ++j) s[j] = Sums(px[j], k.yEven, k.yOdd, k.yBias);
    return Clamp(Bytes(s[0], s[1], s[2], s[3]), k.yLow, k.yHigh);
}

// The 16 Cb Cr pairs of 32 pixels, in order.
inline __m256i ChromaPairs(const Words* px, const Constants& k) {
    __m256i s[4];
    for (int j = 0; j < 4; ++j) s[j] = Sums(px[j].Evens(), k.cEven, k.cOdd, k.chromaBias);
    return Clamp(Bytes(s[0], s[1], s[2], s[3]), k.chromaLow, k.chromaHigh);
}

template <bool Pairs>
inline void Block(const uint8_t* in, uint8_t* y, uint8_t* cb, uint8_t* cr, bool chroma, const Constants& k) {
    // The pixels are loaded once: the stores may alias them.
    const Words px[4] = {Words(Load(in)), Words(Load(in + 32)), Words(Load(in + 64)), Words(Load(in + 96))};
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), Luma(px, k));
    if (!chroma) return;
    const __m256i uv = ChromaPairs(px, k);
    if constexpr (Pairs) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb), uv);
    } else {
        // Cb 0-7 Cr 0-7 | Cb 8-15 Cr 8-15, then the middle quarters swapped.
        const __m256i split = _mm256_shuffle_epi8(
            uv, _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1,
                                 3, 5, 7, 9, 11, 13, 15));
        const __m256i planes = _mm256_permute4x64_epi64(split, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(planes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(planes, 1));
    }
}

template <bool Pairs>
void Line(const void* packed, int count, void* yOut, void* cbOut, void* crOut, const void* state) {
    const Constants k(*static_cast<const Rgb32ToYuv8State*>(state));
    auto* cb = static_cast<uint8_t*>(cbOut);
    auto* cr = static_cast<uint8_t*>(crOut);
    const bool chroma = Pairs ? cb != nullptr : cb && cr;
    PackedLumaChromaAnyWidth<32, Pairs>(static_cast<const uint8_t*>(packed), count, static_cast<uint8_t*>(yOut),
                                        chroma ? cb : nullptr, chroma ? cr : nullptr,
                                        [&](const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v) {
                                            Block<Pairs>(in, y, u, v, u != nullptr, k);
                                        });
}

}  // namespace

void Rgb32ToYuv8Planes_avx2(const void* packed, int count, void* y, void* cb, void* cr, const void* state) {
    Line<false>(packed, count, y, cb, cr, state);
}
void Rgb32ToYuv8Pairs_avx2(const void* packed, int count, void* y, void* cb, void* cr, const void* state) {
    Line<true>(packed, count, y, cb, cr, state);
}

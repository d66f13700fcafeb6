// AVX2 packed RGB to 8-bit YCbCr, 32 pixels a step, with no shuffle before
// the sums: a mask keeps bytes 0 and 2 of each pixel and a shift brings down
// bytes 1 and 3, each as a 16-bit pair inside the pixel's 32-bit lane, so two
// multiply-adds give every pixel's sum in its own lane. Chroma pairs (NV12)
// duplicate each even pixel into the odd lane beside it and take Cb there in
// the even lane and Cr in the odd one: the sums come out as Cb Cr pairs.
// Chroma planes gather the even pixels of two vectors into one and sum Cb and
// Cr apart: half the shuffles. The packs' lane order is put right by one
// permute (and a shuffle for the planes); the line end goes through the "any
// width" wrapper.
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
    __m256i yEven, yOdd, cEven, cOdd, cbEven, cbOdd, crEven, crOdd, yBias, chromaBias, yLow, yHigh, chromaLow,
        chromaHigh;
    explicit Constants(const Rgb32ToYuv8State& s) {
        yEven = Pair(s.y[0], s.y[2]);
        yOdd = Pair(s.y[1], s.y[3]);
        cEven = Pairs(s.cb[0], s.cb[2], s.cr[0], s.cr[2]);
        cOdd = Pairs(s.cb[1], s.cb[3], s.cr[1], s.cr[3]);
        cbEven = Pair(s.cb[0], s.cb[2]);
        cbOdd = Pair(s.cb[1], s.cb[3]);
        crEven = Pair(s.cr[0], s.cr[2]);
        crOdd = Pair(s.cr[1], s.cr[3]);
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

// The even pixels of two vectors of words, each half's own: pixels 0 2 8 10
// | 4 6 12 14 of the sixteen.
inline __m256i EvenLanes(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The Cb and Cr planes of 32 pixels (16 samples each): the even pixels are
// gathered two vectors at a time, Cb and Cr summed apart, and one permute and
// one shuffle put the packed bytes in order, Cb in the low half and Cr in the
// high one.
inline __m256i ChromaPlanes(const Words* px, const Constants& k) {
    const Words e0(EvenLanes(px[0].low, px[1].low), EvenLanes(px[0].high, px[1].high));
    const Words e1(EvenLanes(px[2].low, px[3].low), EvenLanes(px[2].high, px[3].high));
    const __m256i cb =
        _mm256_packs_epi32(Sums(e0, k.cbEven, k.cbOdd, k.chromaBias), Sums(e1, k.cbEven, k.cbOdd, k.chromaBias));
    const __m256i cr =
        _mm256_packs_epi32(Sums(e0, k.crEven, k.crOdd, k.chromaBias), Sums(e1, k.crEven, k.crOdd, k.chromaBias));
    // Cb 0 2 8 10 16 18 24 26, Cr likewise | Cb 4 6 12 14 20 22 28 30, Cr likewise.
    const __m256i bytes = Clamp(_mm256_packus_epi16(cb, cr), k.chromaLow, k.chromaHigh);
    const __m256i halves = _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_shuffle_epi8(halves, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                                        9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
}

template <bool Pairs>
inline void Block(const uint8_t* in, uint8_t* y, uint8_t* cb, uint8_t* cr, bool chroma, const Constants& k) {
    // The pixels are loaded once: the stores may alias them.
    const Words px[4] = {Words(Load(in)), Words(Load(in + 32)), Words(Load(in + 64)), Words(Load(in + 96))};
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), Luma(px, k));
    if (!chroma) return;
    if constexpr (Pairs) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb), ChromaPairs(px, k));
    } else {
        const __m256i planes = ChromaPlanes(px, k);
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

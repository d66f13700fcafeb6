// AVX2 form of the fixed-point YCbCr 4:4:4 to RGB line, 8-bit in and out
// (table 1 slot 32), bit-exact with the portable kernel: every sum of the
// 8-bit row fits 32 bits (at most about 2^27, also with the colour-difference
// offset folded into the constants), the arithmetic shift floors as the
// portable 64-bit shift does, and the two saturating packs clamp to 0..255.
// 32 pixels a block, kept in 32-bit lanes in the order the packs restore.
// All three inputs of a block are read before any output is written, so the
// kernel may run in place (the preview's BMP lines do); line ends go
// through the any-width scratch, which copies a remainder's input first.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/colour_fixed.h"

namespace {

constexpr int kShift = 17;

// The offset of the colour-difference samples is folded into one constant
// per channel: k (c - 128) + base = k c + (base - 128 k) is the same sum.
struct Row {
    __m256i luma, baseR, baseG, baseB, crR, cbG, crG, cbB;
};

// Bytes to dwords in the lanes' own order: unpacking against zero twice
// spreads 32 pixels over four vectors (0-3|16-19, 4-7|20-23, 8-11|24-27,
// 12-15|28-31); the signed packs of each half and the unsigned pack at the
// end undo exactly that order. Half h holds the words of bytes 8h-8h+7 of
// each lane.
inline __m256i Words(__m256i bytes, int h) {
    const __m256i zero = _mm256_setzero_si256();
    return h == 0 ? _mm256_unpacklo_epi8(bytes, zero) : _mm256_unpackhi_epi8(bytes, zero);
}
inline __m256i Dwords(__m256i words, int q) {
    const __m256i zero = _mm256_setzero_si256();
    return q == 0 ? _mm256_unpacklo_epi16(words, zero) : _mm256_unpackhi_epi16(words, zero);
}

struct Words3 {
    __m256i g, b, r;
};

// The pixels of one half, as saturated words.
inline Words3 HalfPixels(const Row& k, __m256i yw, __m256i uw, __m256i vw) {
    __m256i g[2], b[2], r[2];
    for (int q = 0; q < 2; ++q) {
        const __m256i t = _mm256_mullo_epi32(Dwords(yw, q), k.luma);
        const __m256i u = Dwords(uw, q), v = Dwords(vw, q);
        r[q] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(t, k.baseR), _mm256_mullo_epi32(v, k.crR)), kShift);
        g[q] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(t, k.baseG),
                             _mm256_add_epi32(_mm256_mullo_epi32(u, k.cbG), _mm256_mullo_epi32(v, k.crG))),
            kShift);
        b[q] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(t, k.baseB), _mm256_mullo_epi32(u, k.cbB)), kShift);
    }
    return {_mm256_packs_epi32(g[0], g[1]), _mm256_packs_epi32(b[0], b[1]), _mm256_packs_epi32(r[0], r[1])};
}

inline void Block(const Row& k, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* g, uint8_t* b,
                  uint8_t* r) {
    const __m256i Y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i U = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb));
    const __m256i V = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr));
    const Words3 lo = HalfPixels(k, Words(Y, 0), Words(U, 0), Words(V, 0));
    const Words3 hi = HalfPixels(k, Words(Y, 1), Words(U, 1), Words(V, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(g), _mm256_packus_epi16(lo.g, hi.g));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), _mm256_packus_epi16(lo.b, hi.b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r), _mm256_packus_epi16(lo.r, hi.r));
}

}  // namespace

void YuvToRgb444In8Out8_avx2(const void* y, const void* cb, const void* cr, int count, void* g, void* b, void* r,
                             int row) {
    const int32_t* c = kYuvToRgbFixed[row];
    const int32_t base = c[1] + (1 << (kShift - 1));
    const Row k{_mm256_set1_epi32(c[0]),
                _mm256_set1_epi32(base - 128 * c[2]),
                _mm256_set1_epi32(base - 128 * (c[4] + c[5])),
                _mm256_set1_epi32(base - 128 * c[3]),
                _mm256_set1_epi32(c[2]),
                _mm256_set1_epi32(c[4]),
                _mm256_set1_epi32(c[5]),
                _mm256_set1_epi32(c[3])};
    const void* const in[3] = {y, cb, cr};
    void* const out[3] = {g, b, r};
    Planes3AnyWidth<uint8_t, 32>(in, count, out, [&k](const void* const i3[3], void* const o3[3], int pixels) {
        const auto* Y = static_cast<const uint8_t*>(i3[0]);
        const auto* U = static_cast<const uint8_t*>(i3[1]);
        const auto* V = static_cast<const uint8_t*>(i3[2]);
        auto* G = static_cast<uint8_t*>(o3[0]);
        auto* B = static_cast<uint8_t*>(o3[1]);
        auto* R = static_cast<uint8_t*>(o3[2]);
        for (int i = 0; i < pixels; i += 32) Block(k, Y + i, U + i, V + i, G + i, B + i, R + i);
    });
}

// AVX2 form of the fixed-point YCbCr 4:4:4 to RGB line, 8-bit in and out
// (table 1 slot 32), bit-exact with the portable kernel: every sum of the
// 8-bit row fits 32 bits (at most about 2^27), the arithmetic shift floors as
// the portable 64-bit shift does, and the two saturating packs clamp to 0..255.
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

struct Row {
    __m256i luma, base, crR, cbG, crG, cbB, mid;
};

inline __m256i Widen(__m128i bytes8) { return _mm256_cvtepu8_epi32(bytes8); }

inline __m256i Channel(__m256i t, __m256i a, __m256i b) {
    return _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_add_epi32(a, b)), kShift);
}

// 32-bit results of two 8-pixel halves to 16 bytes in pixel order.
inline __m128i Pack(__m256i low, __m256i high) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

struct Half {
    __m256i r, g, b;
};

inline Half Pixels(const Row& k, __m128i y8, __m128i u8, __m128i v8) {
    const __m256i y = Widen(y8);
    const __m256i u = _mm256_sub_epi32(Widen(u8), k.mid), v = _mm256_sub_epi32(Widen(v8), k.mid);
    const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(y, k.luma), k.base);
    const __m256i zero = _mm256_setzero_si256();
    return {Channel(t, _mm256_mullo_epi32(v, k.crR), zero),
            Channel(t, _mm256_mullo_epi32(u, k.cbG), _mm256_mullo_epi32(v, k.crG)),
            Channel(t, _mm256_mullo_epi32(u, k.cbB), zero)};
}

inline void Block(const Row& k, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* g, uint8_t* b,
                  uint8_t* r) {
    const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i U = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
    const Half lo = Pixels(k, Y, U, V);
    const Half hi = Pixels(k, _mm_srli_si128(Y, 8), _mm_srli_si128(U, 8), _mm_srli_si128(V, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g), Pack(lo.g, hi.g));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), Pack(lo.b, hi.b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), Pack(lo.r, hi.r));
}

}  // namespace

void YuvToRgb444In8Out8_avx2(const void* y, const void* cb, const void* cr, int count, void* g, void* b, void* r,
                             int row) {
    const int32_t* c = kYuvToRgbFixed[row];
    const Row k{_mm256_set1_epi32(c[0]), _mm256_set1_epi32(c[1] + (1 << (kShift - 1))),
                _mm256_set1_epi32(c[2]), _mm256_set1_epi32(c[4]),
                _mm256_set1_epi32(c[5]), _mm256_set1_epi32(c[3]),
                _mm256_set1_epi32(128)};
    const void* const in[3] = {y, cb, cr};
    void* const out[3] = {g, b, r};
    Planes3AnyWidth<uint8_t, 16>(in, count, out, [&k](const void* const i3[3], void* const o3[3], int pixels) {
        const auto* Y = static_cast<const uint8_t*>(i3[0]);
        const auto* U = static_cast<const uint8_t*>(i3[1]);
        const auto* V = static_cast<const uint8_t*>(i3[2]);
        auto* G = static_cast<uint8_t*>(o3[0]);
        auto* B = static_cast<uint8_t*>(o3[1]);
        auto* R = static_cast<uint8_t*>(o3[2]);
        for (int i = 0; i < pixels; i += 16) Block(k, Y + i, U + i, V + i, G + i, B + i, R + i);
    });
}

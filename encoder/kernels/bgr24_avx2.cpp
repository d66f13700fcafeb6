// AVX2 BGR24 packing: each 128-bit half interleaves 16 pixels of the three
// planes into 48 bytes with one byte shuffle per plane and output block;
// the six blocks of the two halves are then put back in pixel order.
#include <immintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/bgr24_lines.h"

namespace {

inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Byte k of output block c (0..2) of a half is pixel (16c + k) / 3's sample
// of plane (16c + k) mod 3 in the order blue, green, red; other planes' bytes
// are cleared by the shuffle (-1).
template <int Block, int Component>
constexpr int8_t Take(int k) {
    const int at = 16 * Block + k;
    return at % 3 == Component ? static_cast<int8_t>(at / 3) : -1;
}
template <int Block, int Component>
inline __m256i Mask() {
    return _mm256_broadcastsi128_si256(_mm_setr_epi8(
        Take<Block, Component>(0), Take<Block, Component>(1), Take<Block, Component>(2), Take<Block, Component>(3),
        Take<Block, Component>(4), Take<Block, Component>(5), Take<Block, Component>(6), Take<Block, Component>(7),
        Take<Block, Component>(8), Take<Block, Component>(9), Take<Block, Component>(10), Take<Block, Component>(11),
        Take<Block, Component>(12), Take<Block, Component>(13), Take<Block, Component>(14),
        Take<Block, Component>(15)));
}

template <int Block>
inline __m256i Interleaved(__m256i blue, __m256i green, __m256i red) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blue, Mask<Block, 0>()),
                                           _mm256_shuffle_epi8(green, Mask<Block, 1>())),
                           _mm256_shuffle_epi8(red, Mask<Block, 2>()));
}

void PackBlock(uint8_t* out, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2) {
    const __m256i green = Load256(p0), blue = Load256(p1), red = Load256(p2);
    const __m256i c0 = Interleaved<0>(blue, green, red);
    const __m256i c1 = Interleaved<1>(blue, green, red);
    const __m256i c2 = Interleaved<2>(blue, green, red);
    // Half 0 holds pixels 0-15 (blocks 0, 1, 2 of the row), half 1 pixels
    // 16-31 (blocks 3, 4, 5).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(c0, c1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(c0, c2, 0x12));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(c1, c2, 0x31));
}

}  // namespace

void PackBgr24Line8_avx2(uint8_t* destination, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                         int count) {
    PackQuadsAnyWidth<uint8_t, 32, PackBlock, 3>(destination, plane0, plane1, plane2, count);
}

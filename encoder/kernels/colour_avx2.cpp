// AVX2 one-plane look-ups with 16-bit output (table 2 slots 204 and 206):
// 8 samples per step through one indexed gather. The installer leaves them
// out on AMD processors, where gathers lose to the portable loop.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "encoder/kernels/colour_vector.h"
#include "encoder/video/lut.h"

namespace {

inline __m256i Load8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i Load8(const uint16_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Entries are 16-bit words but the gather fetches 32 bits. Gathering at
// min(index, last - 1) keeps both words of every fetch inside the table; the
// last entry is then the upper word of its neighbour's fetch.
template <class In>
inline void Block(const In* in, uint16_t* out, const uint16_t* e, __m256i last, __m256i below) {
    const __m256i x = _mm256_min_epu32(Load8(in), last);
    const __m256i at = _mm256_min_epu32(x, below);
    const __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(e), at, 2);
    const __m256i upper = _mm256_cmpgt_epi32(x, at);
    const __m256i word = _mm256_blendv_epi8(_mm256_and_si256(pair, _mm256_set1_epi32(0xFFFF)),
                                            _mm256_srli_epi32(pair, 16), upper);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi32(_mm256_castsi256_si128(word), _mm256_extracti128_si256(word, 1)));
}

template <class In>
void* LookUp(const void* input, int count, void* output, const void* table) {
    const auto* t = static_cast<const Lut1D*>(table);
    if (!input || !output || !t || !t->data || t->entries <= 0) return nullptr;
    const In* in = static_cast<const In*>(input);
    uint16_t* out = static_cast<uint16_t*>(output);
    const uint16_t* e = static_cast<const uint16_t*>(t->data);
    if (t->entries == 1) {
        for (int i = 0; i < count; ++i) out[i] = e[0];
        return nullptr;
    }
    const __m256i last = _mm256_set1_epi32(t->entries - 1);
    const __m256i below = _mm256_set1_epi32(t->entries - 2);
    int i = 0;
    for (; i + 8 <= count; i += 8) Block(in + i, out + i, e, last, below);
    const int rem = count - i;
    if (rem > 0) {
        alignas(32) In si[8] = {};
        alignas(32) uint16_t so[8];
        std::memcpy(si, in + i, sizeof(In) * rem);
        Block(si, so, e, last, below);
        std::memcpy(out + i, so, sizeof(uint16_t) * rem);
    }
    return nullptr;
}

}  // namespace

OnePlaneMapFn Lut1DGatherNarrowAvx2() { return LookUp<uint8_t>; }
OnePlaneMapFn Lut1DGatherWideAvx2() { return LookUp<uint16_t>; }

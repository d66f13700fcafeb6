// AVX2 transforms of two blocks at once: row k of the first block in
// the low lane of register k, row k of the second in the high lane. Every
// step of the SSSE3 butterflies (adds, shifts, rounding high multiplies) and
// the transpose's unpacks work within a lane, so each block gets exactly
// the SSSE3 (and so the portable) result, for the work of one.
#include <immintrin.h>

#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/transform_steps.h"

namespace qvel5 {

namespace {

using Y = __m256i;

struct Ops {
    static Y Add(Y a, Y b) { return _mm256_add_epi16(a, b); }
    static Y Sub(Y a, Y b) { return _mm256_sub_epi16(a, b); }
    static Y Sra(Y a, int s) { return _mm256_srai_epi16(a, s); }
    static Y M(Y x, short k) { return _mm256_mulhrs_epi16(x, _mm256_set1_epi16(k)); }
    static Y Set(short k) { return _mm256_set1_epi16(k); }
    static Y Lo16(Y a, Y b) { return _mm256_unpacklo_epi16(a, b); }
    static Y Hi16(Y a, Y b) { return _mm256_unpackhi_epi16(a, b); }
    static Y Lo32(Y a, Y b) { return _mm256_unpacklo_epi32(a, b); }
    static Y Hi32(Y a, Y b) { return _mm256_unpackhi_epi32(a, b); }
    static Y Lo64(Y a, Y b) { return _mm256_unpacklo_epi64(a, b); }
    static Y Hi64(Y a, Y b) { return _mm256_unpackhi_epi64(a, b); }
};

// Rows k < rows of block A in the low lanes, of block B in the high ones.
void LoadPair(const int16_t* a, const int16_t* b, int pitch, int rows, Y x[8]) {
    for (int k = 0; k < rows; ++k)
        x[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + k * pitch),
                                   reinterpret_cast<const __m128i*>(a + k * pitch));
}

void StorePair(const Y x[8], int16_t* a, int16_t* b) {
    for (int r = 0; r < 8; ++r)
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(b + 8 * r), reinterpret_cast<__m128i*>(a + 8 * r), x[r]);
}

}  // namespace

void ForwardTransform8x8Pair_avx2(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB) {
    Y x[8];
    LoadPair(a, b, pitch, 8, x);
    transform_steps::ForwardTwoPasses<Ops>(x);
    StorePair(x, outA, outB);
}

void InverseTransform8x8Pair_avx2(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB) {
    Y X[8];
    LoadPair(inA, inB, 8, 8, X);
    transform_steps::InverseTwoPasses<Ops>(X);
    StorePair(X, outA, outB);
}

void InverseTransform4x4LimitedPair_avx2(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB) {
    Y X[8];
    LoadPair(inA, inB, 8, 4, X);
    transform_steps::InverseLimitedTwoPasses<Ops>(X);
    StorePair(X, outA, outB);
}

}  // namespace qvel5

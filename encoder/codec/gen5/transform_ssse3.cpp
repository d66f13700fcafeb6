// SSSE3 transforms: the butterflies of the portable kernels on eight lanes
// at once, with the rounding high multiply for every product.
#include <tmmintrin.h>

#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/transform_steps.h"

namespace qvel5 {

namespace {

using V = __m128i;

struct Ops {
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Sra(V a, int s) { return _mm_srai_epi16(a, s); }
    static V M(V x, short k) { return _mm_mulhrs_epi16(x, _mm_set1_epi16(k)); }
    static V Set(short k) { return _mm_set1_epi16(k); }
    static V Lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V Hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V Lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V Hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static V Lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V Hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
};

}  // namespace

void ForwardTransform8x8_ssse3(const int16_t* src, int pitch, int16_t* out) {
    V x[8];
    for (int k = 0; k < 8; ++k) x[k] = _mm_loadu_si128(reinterpret_cast<const V*>(src + k * pitch));
    transform_steps::ForwardTwoPasses<Ops>(x);
    for (int u = 0; u < 8; ++u) _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * u), x[u]);
}

void ForwardTransform8x8Pair_ssse3(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB) {
    ForwardTransform8x8_ssse3(a, pitch, outA);
    ForwardTransform8x8_ssse3(b, pitch, outB);
}

void ForwardTransformPitched_ssse3(const int16_t* src, int pitch, int16_t* out) {
    ForwardTransform8x8_ssse3(src, pitch, out);
}

void InverseTransform8x8_ssse3(const int16_t* in, int16_t* out) {
    V X[8];
    for (int u = 0; u < 8; ++u) X[u] = _mm_loadu_si128(reinterpret_cast<const V*>(in + 8 * u));
    transform_steps::InverseTwoPasses<Ops>(X);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * r), X[r]);
}

void InverseTransform4x4Limited_ssse3(const int16_t* in, int16_t* out) {
    V X[8];
    for (int u = 0; u < 4; ++u) X[u] = _mm_loadu_si128(reinterpret_cast<const V*>(in + 8 * u));
    transform_steps::InverseLimitedTwoPasses<Ops>(X);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * r), X[r]);
}

void InverseTransform8x8Pair_ssse3(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB) {
    InverseTransform8x8_ssse3(inA, outA);
    InverseTransform8x8_ssse3(inB, outB);
}

void InverseTransform4x4LimitedPair_ssse3(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB) {
    InverseTransform4x4Limited_ssse3(inA, outA);
    InverseTransform4x4Limited_ssse3(inB, outB);
}

}  // namespace qvel5

// SSSE3 transforms: the butterflies of the portable kernels on eight lanes
// at once, with the rounding high multiply for every product.
#include <tmmintrin.h>

#include <cstddef>

#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/transform_steps.h"

namespace qvel5 {

namespace {

using V = __m128i;

// Products come back in Q15 with rounding, (x * k + 16384) >> 15 in each lane: x = 100 with k =
// 23170 gives 2333384 >> 15 = 71. Add and Sub wrap at 16 bits rather than saturate.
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

// The pitch counts int16_t samples, not bytes, and src needs no alignment. The two passes share a
// single transpose, so the coefficients are stored turned: out[8 * h + v] holds horizontal
// frequency h and vertical frequency v. InverseTransform8x8_ssse3 expects this layout and turns
// the block back.
void ForwardTransform8x8_ssse3(const int16_t* src, int pitch, int16_t* out) {
    V x[8];
    for (int k = 0; k < 8; ++k) x[k] = _mm_loadu_si128(reinterpret_cast<const V*>(src + k * pitch));
    transform_steps::ForwardTwoPasses<Ops>(x);
    for (int u = 0; u < 8; ++u) _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * u), x[u]);
}

// The first block is stored before the second is read, so outA must not overlap b.
void ForwardTransform8x8Pair_ssse3(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB) {
    ForwardTransform8x8_ssse3(a, pitch, outA);
    ForwardTransform8x8_ssse3(b, pitch, outB);
}

// The activity copy and the row reduction are the SSE2 kernels; the transform pair is the step
// bound to SSSE3 here.
void CopyActivityTransformPair8x8_ssse3(const uint16_t* a, const uint16_t* b, int pitch, int16_t* outA,
                                        int16_t* outB, uint8_t* bytes, int bytesPitch, uint32_t activities[2]) {
    ComposedCopyActivityTransformPair<CopyBlockActivity8x8_sse2, ForwardTransform8x8Pair_ssse3,
                                      ReduceRowsToPlane8x16_sse2>(a, b, pitch, outA, outB, bytes, bytesPitch,
                                                                  activities);
}

void ResidualMeasuresTransformPair8x8_ssse3(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                            int16_t* out, uint32_t measures[4]) {
    ComposedResidualMeasuresTransformPair<ForwardTransform8x8Pair_ssse3>(src, srcPitch, pred, predPitch, out,
                                                                         measures);
}

void ForwardTransformPitched_ssse3(const int16_t* src, int pitch, int16_t* out) {
    ForwardTransform8x8_ssse3(src, pitch, out);
}

// The first pass keeps full scale and the second adds 2 and shifts right by 2. A lone DC of 100
// therefore comes out as (100 + 2) >> 2 = 25 in all 64 samples.
void InverseTransform8x8_ssse3(const int16_t* in, int16_t* out) {
    V X[8];
    for (int u = 0; u < 8; ++u) X[u] = _mm_loadu_si128(reinterpret_cast<const V*>(in + 8 * u));
    transform_steps::InverseTwoPasses<Ops>(X);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<V*>(out + 8 * r), X[r]);
}

// Reads 32 coefficients. X[4] to X[7] stay unset here because InverseLimitedTwoPasses clears them
// before its first pass.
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

namespace {

// Dequantised in the registers, the DC moved, inverted, and added to the
// plane or put in its place, clamped to 12 bits. The limited inverse reads
// the first four rows; their columns past the fourth go into the rows its
// second pass clears, so they need no clearing here.
// The block's residual rows added to the plane or put in its place,
// clamped to 12 bits.
template <class Rows>
void Put(const RebuildBlock& b, Rows rowOf) {
    const V zero = _mm_setzero_si128(), top = _mm_set1_epi16(4095);
    // Taken once: the stores could reach the block's description as far as
    // the compiler knows.
    uint16_t* at = b.at;
    // Counted in 16-bit samples, like the pointer it advances.
    const ptrdiff_t pitch = b.pitch;
    const bool adds = b.adds;
    for (int r = 0; r < 8; ++r, at += pitch) {
        V* row = reinterpret_cast<V*>(at);
        // Without adds the plane is not read, so its old contents don't matter. The clamp below
        // compares signed lanes: 10 - 30 = -20 is stored as 0, and 4000 + 200 as 4095.
        const V sum = adds ? _mm_add_epi16(_mm_loadu_si128(row), rowOf(r)) : rowOf(r);
        _mm_storeu_si128(row, _mm_min_epi16(_mm_max_epi16(sum, zero), top));
    }
}

template <bool kLimited>
void ReconstructOne(const RebuildBlock& b) {
    constexpr int rows = kLimited ? 4 : 8;
    V X[8];
    for (int u = 0; u < rows; ++u) {
        const V c = _mm_loadu_si128(reinterpret_cast<const V*>(b.c + 8 * u));
        const V q = _mm_loadu_si128(reinterpret_cast<const V*>(b.steps + 8 * u));
        // Keeps the low 16 bits of each product, so 300 * 300 = 90000 becomes 24464. ReconstructDc
        // repeats this wrap with its casts; the two must agree.
        X[u] = _mm_mullo_epi16(c, q);
    }
    // The offset belongs to lane 0 alone. The cast to uint16_t keeps the sign bits of a negative
    // offset out of lane 1: -1 passed as a plain int would also lower the next coefficient by one.
    X[0] = _mm_add_epi16(X[0], _mm_cvtsi32_si128(static_cast<uint16_t>(b.dcOffset)));
    if (kLimited) transform_steps::InverseLimitedTwoPasses<Ops>(X);
    else transform_steps::InverseTwoPasses<Ops>(X);
    Put(b, [&](int r) { return X[r]; });
}

// Shortcut for a block with nothing but a DC: both inverse passes would spread it evenly, so one
// rounded value serves every row. With c[0] = 10, a step of 16 and an offset of -100 it is (160 -
// 100 + 2) >> 2 = 15.
void ReconstructDc(const RebuildBlock& b) {
    const int dc = static_cast<int16_t>(static_cast<uint16_t>(b.c[0] * b.steps[0]));
    const V row = _mm_set1_epi16(static_cast<short>((dc + b.dcOffset + 2) >> 2));
    Put(b, [row](int) { return row; });
}

}  // namespace

void ReconstructPair8x8_ssse3(const RebuildBlock& a, const RebuildBlock& b) {
    ReconstructOne<false>(a);
    ReconstructOne<false>(b);
}

// Coefficients outside the top-left 4x4 are ignored, not checked, so the result matches the full
// inverse when they are zero.
void ReconstructPair4x4Limited_ssse3(const RebuildBlock& a, const RebuildBlock& b) {
    ReconstructOne<true>(a);
    ReconstructOne<true>(b);
}

void ReconstructPairDc_ssse3(const RebuildBlock& a, const RebuildBlock& b) {
    ReconstructDc(a);
    ReconstructDc(b);
}

}  // namespace qvel5

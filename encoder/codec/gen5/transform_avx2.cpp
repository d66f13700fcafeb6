// AVX2 transforms of two blocks at once: row k of the first block in
// the low lane of register k, row k of the second in the high lane. Every
// step of the SSSE3 butterflies (adds, shifts, rounding high multiplies) and
// the transpose's unpacks work within a lane, so each block gets exactly
// the SSSE3 (and so the portable) result, for the work of one.
#include <immintrin.h>

#include <cstddef>

#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/pair_activity_avx2.h"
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

// Block A's rows in the low lanes, B's in the high ones: measured, reduced
// and transformed without leaving the registers.
void CopyActivityTransformPair8x8_avx2(const uint16_t* a, const uint16_t* b, int pitch, int16_t* outA,
                                       int16_t* outB, uint8_t* bytes, int bytesPitch, uint32_t activities[2]) {
    Y x[8];
    LoadPair(reinterpret_cast<const int16_t*>(a), reinterpret_cast<const int16_t*>(b), pitch, 8, x);
    PairActivities(x, &activities[0], &activities[1]);
    if (bytes) {
        // (v + 8) >> 4 of rows k and k + 1 packed within lanes: A's two
        // rows in the low half, B's in the high one.
        const Y eight = _mm256_set1_epi16(8);
        const ptrdiff_t p = bytesPitch;
        for (int k = 0; k < 8; k += 2) {
            const Y packed = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(x[k], eight), 4),
                                                 _mm256_srli_epi16(_mm256_add_epi16(x[k + 1], eight), 4));
            const __m128i rowsA = _mm256_castsi256_si128(packed), rowsB = _mm256_extracti128_si256(packed, 1);
            uint8_t* rowA = bytes + k * p;
            uint8_t* rowB = rowA + 8 * p;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rowA), rowsA);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rowA + p), _mm_unpackhi_epi64(rowsA, rowsA));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rowB), rowsB);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rowB + p), _mm_unpackhi_epi64(rowsB, rowsB));
        }
    }
    transform_steps::ForwardTwoPasses<Ops>(x);
    StorePair(x, outA, outB);
}

// Row r of both neighbours in one register (the left block in the low
// lane): the pair measure kernel's sums, then the residuals transformed
// where they are.
void ResidualMeasuresTransformPair8x8_avx2(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                           int16_t* out, uint32_t measures[4]) {
    Y s[8], d[8];
    Y energy = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) {
        s[r] = _mm256_loadu_si256(reinterpret_cast<const Y*>(src + static_cast<ptrdiff_t>(r) * srcPitch));
        d[r] = _mm256_sub_epi16(
            s[r], _mm256_loadu_si256(reinterpret_cast<const Y*>(pred + static_cast<ptrdiff_t>(r) * predPitch)));
        energy = _mm256_add_epi32(energy, _mm256_madd_epi16(d[r], d[r]));
    }
    PairActivities(s, &measures[0], &measures[1]);
    energy = SumWithinLanes32(energy);
    measures[2] = static_cast<uint32_t>(_mm256_extract_epi32(energy, 0)) >> 8;
    measures[3] = static_cast<uint32_t>(_mm256_extract_epi32(energy, 4)) >> 8;
    transform_steps::ForwardTwoPasses<Ops>(d);
    StorePair(d, out, out + 64);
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

namespace {

// Both blocks dequantised in the registers, their DCs moved, inverted in one
// pass of the pair's butterflies, and each added to its plane or put in its
// place, clamped to 12 bits. The limited inverse reads the first four rows;
// their columns past the fourth go into the rows its second pass clears.
// Row r of each block's residual (the first block's in the low lanes) added
// to its plane or put in its place, clamped to 12 bits.
template <class Rows>
void PutPair(const RebuildBlock& a, const RebuildBlock& b, Rows rowOf) {
    // The plane's samples count for the blocks that add to it.
    const Y held = _mm256_set_m128i(_mm_set1_epi16(b.adds ? -1 : 0), _mm_set1_epi16(a.adds ? -1 : 0));
    const Y zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(4095);
    // Positions and pitches taken once: the stores could reach the blocks'
    // descriptions as far as the compiler knows.
    uint16_t* atA = a.at;
    uint16_t* atB = b.at;
    const ptrdiff_t pitchA = a.pitch, pitchB = b.pitch;
    for (int r = 0; r < 8; ++r, atA += pitchA, atB += pitchB) {
        __m128i* rowA = reinterpret_cast<__m128i*>(atA);
        __m128i* rowB = reinterpret_cast<__m128i*>(atB);
        const Y plane = _mm256_and_si256(_mm256_loadu2_m128i(rowB, rowA), held);
        const Y sum = _mm256_add_epi16(plane, rowOf(r));
        _mm256_storeu2_m128i(rowB, rowA, _mm256_min_epi16(_mm256_max_epi16(sum, zero), top));
    }
}

template <bool kLimited>
void ReconstructPair(const RebuildBlock& a, const RebuildBlock& b) {
    constexpr int rows = kLimited ? 4 : 8;
    Y X[8], q[8];
    LoadPair(a.c, b.c, 8, rows, X);
    LoadPair(reinterpret_cast<const int16_t*>(a.steps), reinterpret_cast<const int16_t*>(b.steps), 8, rows, q);
    for (int u = 0; u < rows; ++u) X[u] = _mm256_mullo_epi16(X[u], q[u]);
    const short dcA = static_cast<short>(a.dcOffset), dcB = static_cast<short>(b.dcOffset);
    X[0] = _mm256_add_epi16(X[0], _mm256_setr_epi16(dcA, 0, 0, 0, 0, 0, 0, 0, dcB, 0, 0, 0, 0, 0, 0, 0));
    if (kLimited) transform_steps::InverseLimitedTwoPasses<Ops>(X);
    else transform_steps::InverseTwoPasses<Ops>(X);
    PutPair(a, b, [&](int r) { return X[r]; });
}

short DcValue(const RebuildBlock& b) {
    const int dc = static_cast<int16_t>(static_cast<uint16_t>(b.c[0] * b.steps[0]));
    return static_cast<short>((dc + b.dcOffset + 2) >> 2);
}

}  // namespace

void ReconstructPair8x8_avx2(const RebuildBlock& a, const RebuildBlock& b) { ReconstructPair<false>(a, b); }

void ReconstructPair4x4Limited_avx2(const RebuildBlock& a, const RebuildBlock& b) { ReconstructPair<true>(a, b); }

void ReconstructPairDc_avx2(const RebuildBlock& a, const RebuildBlock& b) {
    const Y rows = _mm256_set_m128i(_mm_set1_epi16(DcValue(b)), _mm_set1_epi16(DcValue(a)));
    PutPair(a, b, [rows](int) { return rows; });
}

}  // namespace qvel5

// AVX2 sums of absolute differences for the 8x8 refinement's rounds: two
// blocks' rows side by side in one register against the source's rows.
#include <immintrin.h>

#include "encoder/codec/common/block_kernels.h"

namespace qvcodec {

namespace {
// Rows p and p + step, sixteen bytes each, in the low and high lanes.
inline __m256i RowPair16(const uint8_t* p, ptrdiff_t step) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + step), reinterpret_cast<const __m128i*>(p));
}
// The source rows r and r + 1 of a packed block, each in both halves of
// its lane.
inline __m256i SourcePair(__m256i low, __m256i high, int r) {
    const __m256i half = r < 4 ? low : high;
    return (r & 2) ? _mm256_permute4x64_epi64(half, 0xfa) : _mm256_permute4x64_epi64(half, 0x50);
}
// Rows p .. p + 3 step, eight bytes each: two to a lane, in order.
inline __m256i Rows8x4(const uint8_t* p, ptrdiff_t step) {
    auto pair = [step](const uint8_t* q) {
        return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))),
                                             reinterpret_cast<const __m64*>(q + step)));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(p)), pair(p + 2 * step), 1);
}
}  // namespace

// Four rows of a position to a register against four of the block, so
// that each position's rows are two sums, not four.
uint32_t SadTwo8x8_avx2(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep) {
    const ptrdiff_t step = refStep;
    const __m256i srcLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed));
    const __m256i srcHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 32));
    const __m256i a = _mm256_add_epi64(_mm256_sad_epu8(Rows8x4(first, step), srcLow),
                                       _mm256_sad_epu8(Rows8x4(first + 4 * step, step), srcHigh));
    const __m256i b = _mm256_add_epi64(_mm256_sad_epu8(Rows8x4(second, step), srcLow),
                                       _mm256_sad_epu8(Rows8x4(second + 4 * step, step), srcHigh));
    // Each sum is below 2^16: the second's lanes shifted above the first's,
    // then the four lanes added.
    const __m256i both = _mm256_add_epi64(a, _mm256_slli_epi64(b, 16));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

// The one-sample and half-sample sets as the cross steps below form them,
// from the ten rows -1..8 of columns -1..8 around the centre: the rows
// are loaded as pairs from row -1 on, and the pairs from row 0 on, which
// the blocks right and left and the centre take, are their lanes taken
// across two loaded pairs.
SadCrossSums SadCrossHalf8x8_avx2(const uint8_t* ref, const uint8_t* packed, int refStep) {
    const ptrdiff_t step = refStep;
    const uint8_t* const left1 = ref - 1;
    // Bytes of a row loaded from a sample left of the centre: the blocks a
    // sample right and left, and the centre twice.
    const __m256i oneShuffle = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 8, 9, 0,
                                                1, 2, 3, 4, 5, 6, 7);
    const __m256i centreShuffle = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7,
                                                   8, 1, 2, 3, 4, 5, 6, 7, 8);
    const __m256i srcLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed));
    const __m256i srcHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 32));
    __m256i sides = _mm256_setzero_si256(), vertical = sides, halfSides = sides, halfVertical = sides;
    __m256i rows = RowPair16(left1 - step, step);  // rows -1 and 0
    __m256i centres = _mm256_shuffle_epi8(rows, centreShuffle);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        const __m256i src = SourcePair(srcLow, srcHigh, r);
        const __m256i nextRows = RowPair16(left1 + (r + 1) * step, step);  // rows r + 1 and r + 2
        const __m256i nextCentres = _mm256_shuffle_epi8(nextRows, centreShuffle);
        const __m256i pair = _mm256_permute2x128_si256(rows, nextRows, 0x21);  // rows r and r + 1
        const __m256i one = _mm256_shuffle_epi8(pair, oneShuffle);
        const __m256i centre = _mm256_shuffle_epi8(pair, centreShuffle);
        const __m256i verticalOne = _mm256_unpacklo_epi64(centres, nextCentres);
        sides = _mm256_add_epi64(sides, _mm256_sad_epu8(one, src));
        vertical = _mm256_add_epi64(vertical, _mm256_sad_epu8(verticalOne, src));
        halfSides = _mm256_add_epi64(halfSides, _mm256_sad_epu8(_mm256_avg_epu8(one, centre), src));
        halfVertical = _mm256_add_epi64(halfVertical, _mm256_sad_epu8(_mm256_avg_epu8(verticalOne, centre), src));
        __asm__("" : "+x"(sides), "+x"(vertical), "+x"(halfSides), "+x"(halfVertical));
        rows = nextRows;
        centres = nextCentres;
    }
    const __m256i whole = _mm256_add_epi64(sides, _mm256_slli_epi64(vertical, 32));
    const __m256i halves = _mm256_add_epi64(halfSides, _mm256_slli_epi64(halfVertical, 32));
    const __m256i both =
        _mm256_add_epi64(_mm256_permute2x128_si256(whole, halves, 0x20), _mm256_permute2x128_si256(whole, halves, 0x31));
    const __m256i joined = _mm256_add_epi64(both, _mm256_slli_epi64(_mm256_bsrli_epi128(both, 8), 16));
    return {static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(joined))),
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_extracti128_si256(joined, 1)))};
}

// All twelve blocks of the three sets come from the twelve rows -2..9 of
// columns -2..9 around the centre: each row is one 16-byte load (reaching
// four samples past the farthest block to the right, which the rows of the
// reference's padding below its last row hold), a register holds a row in
// each lane, and one byte shuffle per lane puts two blocks' rows side by
// side, so no row is loaded twice. The source rows are repeated in each
// lane's halves to match. A row pair's centres shuffled into both halves
// give the vertical sets by taking the low halves of two row pairs'.
SadCrossStepSums SadCrossSteps8x8_avx2(const uint8_t* ref, const uint8_t* packed, int refStep) {
    const ptrdiff_t step = refStep;
    const uint8_t* const left2 = ref - 2;
    // Bytes of a row loaded from two samples left of the centre: the blocks
    // two samples right and left, one sample right and left, and the centre
    // twice.
    const __m256i twoShuffle = _mm256_setr_epi8(4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 8, 9, 10, 11,
                                                0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i oneShuffle = _mm256_setr_epi8(3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 3, 4, 5, 6, 7, 8, 9, 10,
                                                1, 2, 3, 4, 5, 6, 7, 8);
    const __m256i centreShuffle = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5, 6, 7, 8,
                                                   9, 2, 3, 4, 5, 6, 7, 8, 9);
    const __m256i srcLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed));
    const __m256i srcHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 32));
    __m256i sides2 = _mm256_setzero_si256(), vertical2 = sides2, sides1 = sides2, vertical1 = sides2, halfSides = sides2,
            halfVertical = sides2;
    // The centres of rows -2 and -1, of rows 0 and 1, and of rows -1 and 0.
    __m256i centreAbove = _mm256_shuffle_epi8(RowPair16(left2 - 2 * step, step), centreShuffle);
    __m256i rows = RowPair16(left2, step);
    __m256i centre = _mm256_shuffle_epi8(rows, centreShuffle);
    __m256i oddAbove = _mm256_permute2x128_si256(centreAbove, centre, 0x21);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        const __m256i src = SourcePair(srcLow, srcHigh, r);
        const __m256i nextRows = RowPair16(left2 + (r + 2) * step, step);
        const __m256i centreBelow = _mm256_shuffle_epi8(nextRows, centreShuffle);
        const __m256i oddBelow = _mm256_permute2x128_si256(centre, centreBelow, 0x21);
        const __m256i one = _mm256_shuffle_epi8(rows, oneShuffle);
        const __m256i verticalOne = _mm256_unpacklo_epi64(oddAbove, oddBelow);
        sides2 = _mm256_add_epi64(sides2, _mm256_sad_epu8(_mm256_shuffle_epi8(rows, twoShuffle), src));
        vertical2 = _mm256_add_epi64(vertical2, _mm256_sad_epu8(_mm256_unpacklo_epi64(centreAbove, centreBelow), src));
        sides1 = _mm256_add_epi64(sides1, _mm256_sad_epu8(one, src));
        vertical1 = _mm256_add_epi64(vertical1, _mm256_sad_epu8(verticalOne, src));
        halfSides = _mm256_add_epi64(halfSides, _mm256_sad_epu8(_mm256_avg_epu8(one, centre), src));
        halfVertical = _mm256_add_epi64(halfVertical, _mm256_sad_epu8(_mm256_avg_epu8(verticalOne, centre), src));
        // Running totals: GCC otherwise reassociates them into trees that
        // hold every row pair's sums at once and spill.
        __asm__("" : "+x"(sides2), "+x"(vertical2), "+x"(sides1), "+x"(vertical1), "+x"(halfSides), "+x"(halfVertical));
        centreAbove = centre;
        centre = centreBelow;
        oddAbove = oddBelow;
        rows = nextRows;
    }
    // Each lane holds [right, left] or [above, below] of one row of each
    // pair: above and below moved to the high words, then the lanes added
    // and each set's two quarters joined.
    const __m256i two = _mm256_add_epi64(sides2, _mm256_slli_epi64(vertical2, 32));
    const __m256i one = _mm256_add_epi64(sides1, _mm256_slli_epi64(vertical1, 32));
    const __m256i halves = _mm256_add_epi64(halfSides, _mm256_slli_epi64(halfVertical, 32));
    const __m256i twoOne =
        _mm256_add_epi64(_mm256_permute2x128_si256(two, one, 0x20), _mm256_permute2x128_si256(two, one, 0x31));
    const __m256i joined = _mm256_add_epi64(twoOne, _mm256_slli_epi64(_mm256_bsrli_epi128(twoOne, 8), 16));
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    const __m128i halfJoined = _mm_add_epi64(h, _mm_slli_epi64(_mm_srli_si128(h, 8), 16));
    return {static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(joined))),
            {static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_extracti128_si256(joined, 1))),
             static_cast<uint64_t>(_mm_cvtsi128_si64(halfJoined))}};
}

// The diagonal pairs: each row's horizontal means come from two 16-byte
// loads a sample apart (byte i the mean of samples i - 1 and i, so bytes
// 0..7 are a block's and bytes 1..8 its right neighbour's), a row in each
// lane; the vertical means pair each row with the row above it, taken
// across the lanes of two row pairs. As above, the loads reach past the
// blocks to the right, into the reference's padding at worst.
namespace {
inline __m256i MeanPair(const uint8_t* p, ptrdiff_t step) {
    return _mm256_avg_epu8(RowPair16(p - 1, step), RowPair16(p, step));
}
inline __m256i MeanRow(const uint8_t* p) {
    return _mm256_castsi128_si256(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
// Sums by lane, [first, second | first, second], to first | second << 16.
inline uint32_t PairTotal(__m256i sums) {
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(t, _mm_srli_si128(t, 6))));
}

// The blocks at ref and a sample right of it.
[[gnu::noinline]] uint32_t HVRowPair(const uint8_t* ref, const uint8_t* packed, ptrdiff_t step) {
    const __m256i pairShuffle = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 6, 7, 1,
                                                 2, 3, 4, 5, 6, 7, 8);
    const __m256i srcLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed));
    const __m256i srcHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 32));
    __m256i sums = _mm256_setzero_si256();
    __m256i means = MeanPair(ref - step, step);  // rows -1 and 0
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        const __m256i next = r < 6 ? MeanPair(ref + (r + 1) * step, step) : MeanRow(ref + 7 * step);
        const __m256i below = _mm256_permute2x128_si256(means, next, 0x21);  // rows r and r + 1
        const __m256i v = _mm256_shuffle_epi8(_mm256_avg_epu8(means, below), pairShuffle);
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, SourcePair(srcLow, srcHigh, r)));
        means = next;
    }
    return PairTotal(sums);
}

// The blocks at ref and a row below it: row r of the lower block is the
// vertical mean of rows r and r + 1.
[[gnu::noinline]] uint32_t HVColumnPair(const uint8_t* ref, const uint8_t* packed, ptrdiff_t step) {
    const __m256i srcLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed));
    const __m256i srcHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 32));
    __m256i sums = _mm256_setzero_si256();
    const __m256i means = MeanPair(ref - step, step);  // rows -1 and 0
    __m256i nextMeans = MeanPair(ref + step, step);
    // The vertical means of rows 0 and 1.
    __m256i vertical = _mm256_avg_epu8(means, _mm256_permute2x128_si256(means, nextMeans, 0x21));
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        // The vertical means of rows r + 2 and r + 3 (of row 8 alone at the
        // end).
        const __m256i after = r < 6 ? MeanPair(ref + (r + 3) * step, step) : nextMeans;
        const __m256i nextVertical =
            _mm256_avg_epu8(nextMeans, r < 6 ? _mm256_permute2x128_si256(nextMeans, after, 0x21)
                                             : _mm256_permute2x128_si256(nextMeans, nextMeans, 0x01));
        const __m256i shifted = _mm256_permute2x128_si256(vertical, nextVertical, 0x21);  // rows r + 1 and r + 2
        sums = _mm256_add_epi64(
            sums, _mm256_sad_epu8(_mm256_unpacklo_epi64(vertical, shifted), SourcePair(srcLow, srcHigh, r)));
        vertical = nextVertical;
        nextMeans = after;
    }
    return PairTotal(sums);
}
}  // namespace

uint32_t SadHVPair8x8_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, int below) {
    return below ? HVColumnPair(ref, packed, refStep) : HVRowPair(ref, packed, refStep);
}

}  // namespace qvcodec

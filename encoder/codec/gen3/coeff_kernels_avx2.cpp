// AVX2 block measures: the variance from the sum and the sum of squares
// (alone, or with the residual against a prediction and its energy), and
// the section fit's level cost sixteen levels at a time.
#include <immintrin.h>

#include "encoder/codec/common/ac_scan_avx2.h"
#include "encoder/codec/gen3/level_cost_avx2.h"
#include "encoder/codec/gen3/pair_sums_avx2.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace qvel3 {

namespace {

inline __m256i LoadPair(const int16_t* block, int pair) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * pair));
}

// Two independent sums reduce side by side; a chain of horizontal adds
// took longer.
inline uint32_t SumLanes(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Two rows of eight bytes as 16-bit values, the upper row in the low lane.
inline __m256i TwoRows(const uint8_t* p, int step) {
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(upper, lower));
}

// The portable variance counts V = sum of (S - 64 x)^2 over the block, with
// S the block's sum; V = 4096 Q - 64 S^2 for Q the sum of squares, so
// (V + 32) >> 6 is 64 Q - S^2 exactly. Inside the slot's domain (values of
// at most 255 in magnitude) both fit 32 bits.
uint32_t VarianceOfPairs(const __m256i (&rows)[4]) {
    const __m256i sum16 = _mm256_add_epi16(_mm256_add_epi16(rows[0], rows[1]), _mm256_add_epi16(rows[2], rows[3]));
    __m256i squares = _mm256_madd_epi16(rows[0], rows[0]);
    for (int p = 1; p < 4; ++p) squares = _mm256_add_epi32(squares, _mm256_madd_epi16(rows[p], rows[p]));
    const int32_t S = static_cast<int32_t>(SumLanes(_mm256_madd_epi16(sum16, _mm256_set1_epi16(1))));
    const uint32_t v = 64 * SumLanes(squares) - static_cast<uint32_t>(S * S);
    return ((v + 2048) >> 12) + 1;
}

}  // namespace

uint32_t Variance8x8_avx2(const int16_t* block) {
    __m256i rows[4];
    for (int p = 0; p < 4; ++p) rows[p] = LoadPair(block, p);
    return VarianceOfPairs(rows);
}

uint32_t VarianceBlock8x8_avx2(const uint8_t* src, int16_t* scratch, int srcStep) {
    __m256i rows[4];
    for (int p = 0; p < 4; ++p) {
        rows[p] = TwoRows(src + 2 * p * srcStep, srcStep);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + 16 * p), rows[p]);
    }
    return VarianceOfPairs(rows);
}

namespace {

// One block's pass over the source and the prediction, shared by the one-
// block and the pair kernels: the sums as they stand in the registers.
struct BlockPassSums {
    __m256i sum, squares, residualSquares;
};

[[gnu::always_inline]] inline BlockPassSums BlockPass(const uint8_t* s, int srcStep, const uint8_t* p, int predStep,
                                                      int16_t* source, int16_t* residual) {
    __m256i sum = _mm256_setzero_si256(), squares = _mm256_setzero_si256(), residualSquares = _mm256_setzero_si256();
    for (int r = 0; r < 4; ++r) {
        const __m256i x = TwoRows(s + 2 * r * srcStep, srcStep);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(source + 16 * r), x);
        const __m256i d = _mm256_sub_epi16(x, TwoRows(p + 2 * r * predStep, predStep));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(residual + 16 * r), d);
        sum = _mm256_add_epi16(sum, x);
        squares = _mm256_add_epi32(squares, _mm256_madd_epi16(x, x));
        residualSquares = _mm256_add_epi32(residualSquares, _mm256_madd_epi16(d, d));
    }
    return {sum, squares, residualSquares};
}

}  // namespace

// One pass over the source and the prediction: the source block and the
// residual stored, the variance's sums and the energy taken from the
// registers and summed together. Residuals lie within -255..255, so each
// square and their sum fit 32 bits as the portable sum has them.
uint32_t VarianceResidual8x8_avx2(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, int16_t* source,
                                  int16_t* residual, uint32_t* energy) {
    const BlockPassSums b = BlockPass(src, srcStep, pred, predStep, source, residual);
    *energy = SumLanes(b.residualSquares);
    const int32_t S = static_cast<int32_t>(SumLanes(_mm256_madd_epi16(b.sum, _mm256_set1_epi16(1))));
    const uint32_t v = 64 * SumLanes(b.squares) - static_cast<uint32_t>(S * S);
    return ((v + 2048) >> 12) + 1;
}

namespace {

inline __m128i FoldHalves(__m256i v) { return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

// One block's pass of the one-block kernel, its sums folded to four lanes
// each: the sum, the squares and the residual's squares.
struct BlockSums {
    __m128i sum, squares, residualSquares;
};

[[gnu::always_inline]] inline BlockSums PassOfBlock(const uint8_t* s, int srcStep, const uint8_t* p, int predStep,
                                                    int16_t* source, int16_t* residual) {
    const BlockPassSums b = BlockPass(s, srcStep, p, predStep, source, residual);
    return {FoldHalves(_mm256_madd_epi16(b.sum, _mm256_set1_epi16(1))), FoldHalves(b.squares),
            FoldHalves(b.residualSquares)};
}

// Both blocks' passes, one after the other, their sums reduced together.
template <bool below>
[[gnu::always_inline]] inline uint64_t VarianceResidualPair(const uint8_t* src, int srcStep, const uint8_t* pred,
                                                            int predStep, int16_t* source, int16_t* residual,
                                                            uint32_t* energies) {
    __m256i S, Q, E;
    if constexpr (below) {
        const BlockSums a = PassOfBlock(src, srcStep, pred, predStep, source, residual);
        const BlockSums b = PassOfBlock(src + 8 * srcStep, srcStep, pred + 8 * predStep, predStep, source + 64,
                                        residual + 64);
        S = SumHalves(_mm256_set_m128i(b.sum, a.sum));
        Q = SumHalves(_mm256_set_m128i(b.squares, a.squares));
        E = SumHalves(_mm256_set_m128i(b.residualSquares, a.residualSquares));
    } else {
        // Side by side, a 16-byte row holds a row of each block: widened,
        // the left block's row is the low half and the right one's the
        // high half, so the sums come out per block without folding.
        __m256i sum = _mm256_setzero_si256(), squares = _mm256_setzero_si256(), energy = _mm256_setzero_si256();
        for (int r = 0; r < 8; ++r) {
            const __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * srcStep)));
            const __m256i d = _mm256_sub_epi16(
                x, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + r * predStep))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(source + 8 * r), _mm256_castsi256_si128(x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(source + 64 + 8 * r), _mm256_extracti128_si256(x, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * r), _mm256_castsi256_si128(d));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 64 + 8 * r), _mm256_extracti128_si256(d, 1));
            sum = _mm256_add_epi16(sum, x);
            squares = _mm256_add_epi32(squares, _mm256_madd_epi16(x, x));
            energy = _mm256_add_epi32(energy, _mm256_madd_epi16(d, d));
            // Running totals: reassociated into trees, the sums held every
            // row's products at once and went to the stack.
            asm("" : "+x"(sum), "+x"(squares), "+x"(energy));
        }
        S = SumHalves(_mm256_madd_epi16(sum, _mm256_set1_epi16(1)));
        Q = SumHalves(squares);
        E = SumHalves(energy);
    }
    return PairVariancesAndEnergies(S, Q, E, energies);
}

}  // namespace

uint64_t VarianceResidualColumn8x16_avx2(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,
                                         int16_t* source, int16_t* residual, uint32_t* energies) {
    return VarianceResidualPair<true>(src, srcStep, pred, predStep, source, residual, energies);
}

uint64_t VarianceResidualRow16x8_avx2(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,
                                      int16_t* source, int16_t* residual, uint32_t* energies) {
    return VarianceResidualPair<false>(src, srcStep, pred, predStep, source, residual, energies);
}

uint32_t AcLevelCost_avx2(const int16_t* levels) { return AcLevelCostInline(levels); }

uint64_t AcScanNonZero_avx2(const uint8_t* raster, int count, const int16_t* block) {
    // The sign bit does not count here.
    return qvcodec::AcScanNonZeroAvx2<0x7FFF>(raster, count, block);
}

}  // namespace qvel3

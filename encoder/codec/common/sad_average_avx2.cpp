// AVX2 sum of absolute differences against the rounded mean of two packed
// predictions, two rows per register.
#include <immintrin.h>

#include "encoder/codec/common/block_kernels.h"

namespace qvcodec {

namespace {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
// Rows r and r + 1 of a 16-wide block in one register.
inline __m256i Rows(const uint8_t* p, int step) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step)), 1);
}

// The four neighbours of a candidate of phase (HX, HY) at s. Each row pair
// of the reference is loaded once for all of them: the columns' horizontal
// terms first (the left and right neighbours' and the one the upper and
// lower share), then each term's vertical mean where its phase has one,
// the pair of rows between two pairs taken from their registers. The
// horizontal mean comes first, as the portable kernels round.
template <int HX, int HY>
uint64_t SadAverageCrossT(const uint8_t* cur, const uint8_t* held, const uint8_t* s, int step) {
    struct Terms {
        __m256i left, right, mid;
    };
    auto terms = [step](const uint8_t* p) {
        const __m256i a = Rows(p - 1, step), b = Rows(p, step);
        if constexpr (HX) {
            return Terms{a, b, _mm256_avg_epu8(a, b)};
        } else {
            const __m256i c = Rows(p + 1, step);
            return Terms{_mm256_avg_epu8(a, b), _mm256_avg_epu8(b, c), b};
        }
    };
    auto midTerm = [step](const uint8_t* p) {
        if constexpr (HX) return _mm256_avg_epu8(Rows(p - 1, step), Rows(p, step));
        else return Rows(p, step);
    };
    auto between = [](__m256i above, __m256i pair) { return _mm256_permute2x128_si256(above, pair, 0x21); };
    __m256i left = _mm256_setzero_si256(), right = left, up = left, down = left;
    // Each sum is kept a chain of adds: fully unrolled, GCC re-associated
    // the sixteen terms of each into a tree whose partial sums spilled
    // (263 instructions a call against 226).
    auto add = [](__m256i& acc, __m256i c, __m256i h, __m256i pred) {
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(c, _mm256_avg_epu8(h, pred)));
        asm("" : "+x"(acc));
    };
    if constexpr (HY) {
        // Left and right take each column's rows r - 1 .. r + 1; up and
        // down are the shared column's pairs a row apart.
        Terms above = terms(s - step);
#pragma GCC unroll 8
        for (int r = 0; r < 16; r += 2) {
            const Terms t = terms(s + r * step);
            const Terms b = r == 0 ? above
                                   : Terms{between(above.left, t.left), between(above.right, t.right),
                                           between(above.mid, t.mid)};
            const __m256i c = Load32(cur + 16 * r), h = Load32(held + 16 * r);
            add(left, c, h, _mm256_avg_epu8(b.left, t.left));
            add(right, c, h, _mm256_avg_epu8(b.right, t.right));
            add(up, c, h, b.mid);
            add(down, c, h, t.mid);
            above = t;
        }
    } else {
        // Down of a pair needs the next pair's first row, so it is summed
        // one pair late, from the rows between.
        __m256i previous = _mm256_setzero_si256(), pc = previous, ph = previous;
#pragma GCC unroll 8
        for (int r = 0; r < 16; r += 2) {
            const Terms t = terms(s + r * step);
            const __m256i b = r == 0 ? midTerm(s - step) : between(previous, t.mid);
            const __m256i c = Load32(cur + 16 * r), h = Load32(held + 16 * r);
            add(left, c, h, t.left);
            add(right, c, h, t.right);
            add(up, c, h, _mm256_avg_epu8(b, t.mid));
            if (r > 0) add(down, pc, ph, _mm256_avg_epu8(previous, b));
            previous = t.mid;
            pc = c;
            ph = h;
        }
        add(down, pc, ph, _mm256_avg_epu8(previous, midTerm(s + 15 * step)));
    }
    // Each lane's sum is below 2^16, and so is each total: four to a lane,
    // then the lanes added.
    const __m256i packed = _mm256_or_si256(_mm256_or_si256(left, _mm256_slli_epi64(right, 16)),
                                           _mm256_or_si256(_mm256_slli_epi64(up, 32), _mm256_slli_epi64(down, 48)));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

using CrossBody = uint64_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, int);

}  // namespace

uint32_t SadAverage16x16_avx2(const uint8_t* a, const uint8_t* p, const uint8_t* q) {
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 16; r += 2) {
        // At this level the predictions were stored two rows at a time
        // (Copy16x16Packed, PackedPred16x16), so a load of two rows is
        // forwarded from one store.
        const __m256i mean = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * r)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 16 * r)));
        // The source block as the second operand, so that its load folds
        // into the sum (the sum is the same either way round).
        acc = _mm256_add_epi64(acc,
                               _mm256_sad_epu8(mean, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * r))));
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

// One jump to the phase's own body, as PackedPred16x16 does.
uint64_t SadAverageCross16x16_avx2(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep,
                                   int phase) {
    static constexpr CrossBody kPhases[4] = {SadAverageCrossT<0, 0>, SadAverageCrossT<1, 0>, SadAverageCrossT<0, 1>,
                                             SadAverageCrossT<1, 1>};
    return kPhases[phase & 3](cur, held, ref, refStep);
}

}  // namespace qvcodec

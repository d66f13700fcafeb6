// The deringing filter on AVX2: the SSE2 steps on two block rows per
// register, in 16-bit lanes throughout. The bordered rows are taken in
// pairs (0, 1), (2, 3) ... (8, 9); the pairs between, (1, 2) ... (7, 8),
// are the output rows' own and come from those by one lane move. The
// in-place form reads the rows straight from the picture: a bordered copy
// written in 10-byte rows and read back in 8- and 16-byte loads stalled
// on every load that spanned two of its stores.
#include <immintrin.h>

#include <algorithm>

#include "encoder/codec/gen3/loop_filter.h"

namespace qvel3 {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Eight samples of two rows, widened.
inline __m256i Rows16(const uint8_t* a, const uint8_t* b) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load8(a), Load8(b)));
}

// The high lane of x beside the low lane of y.
inline __m256i Between(__m256i x, __m256i y) { return _mm256_permute2x128_si256(x, y, 0x21); }

inline int Reduce(__m128i v, __m128i (*op)(__m128i, __m128i)) {
    v = op(v, _mm_srli_si128(v, 8));
    v = op(v, _mm_srli_si128(v, 4));
    v = op(v, _mm_srli_si128(v, 2));
    v = op(v, _mm_srli_si128(v, 1));
    return _mm_cvtsi128_si32(v) & 0xFF;
}

// The bordered 10x10 copy: six loads from the start and one ending at the
// last sample give the range.
struct CopiedRows {
    const uint8_t* b;
    void Range(int* mx, int* mn) const {
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 84)), lo = hi;
        for (int i = 0; i < 96; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            hi = _mm_max_epu8(hi, v);
            lo = _mm_min_epu8(lo, v);
        }
        *mx = Reduce(hi, [](__m128i x, __m128i y) { return _mm_max_epu8(x, y); });
        *mn = Reduce(lo, [](__m128i x, __m128i y) { return _mm_min_epu8(x, y); });
    }
    // Columns -1..6, 0..7 and 1..8 of bordered rows 2j and 2j + 1.
    void Pair(int j, __m256i* l, __m256i* c, __m256i* r) const {
        const uint8_t* r0 = b + 20 * j;
        const uint8_t* r1 = r0 + 10;
        *l = Rows16(r0, r1);
        *c = Rows16(r0 + 1, r1 + 1);
        *r = Rows16(r0 + 2, r1 + 2);
    }
};

// The rows in the picture around a block away from the picture edges,
// where 16 bytes from column -1 stay inside the rows: one load per
// row, two rows per register, and the three column windows by shuffles.
struct PictureRows {
    __m256i rows[5];
    PictureRows(const uint8_t* block, int pitch) {
        const uint8_t* p = block - pitch - 1;
        for (int j = 0; j < 5; ++j, p += 2 * pitch)
            rows[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + pitch), reinterpret_cast<const __m128i*>(p));
    }
    void Range(int* mx, int* mn) const {
        __m256i hi = rows[0], lo = rows[0];
        for (int j = 1; j < 5; ++j) {
            hi = _mm256_max_epu8(hi, rows[j]);
            lo = _mm256_min_epu8(lo, rows[j]);
        }
        __m128i h = _mm_max_epu8(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
        __m128i m = _mm_min_epu8(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
        // Bytes 10-15 of each row are past the border: bytes i and i + 2
        // for i below 8 are the ten of the row.
        h = _mm_max_epu8(h, _mm_srli_si128(h, 2));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
        // Both reduced at once: the maximum in bytes 0-7, the minimum as its
        // complement (whose maximum it gives) in bytes 8-15.
        __m128i v = _mm_unpacklo_epi64(h, _mm_xor_si128(m, _mm_set1_epi8(-1)));
        v = _mm_max_epu8(v, _mm_shuffle_epi32(v, 0xB1));
        v = _mm_max_epu8(v, _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, 0xB1), 0xB1));
        v = _mm_max_epu8(v, _mm_srli_epi16(v, 8));
        *mx = _mm_cvtsi128_si32(v) & 0xFF;
        *mn = 255 - (_mm_extract_epi16(v, 4) & 0xFF);
    }
    void Pair(int j, __m256i* l, __m256i* c, __m256i* r) const {
        // Bytes k..k+7 of each lane widened (a -1 index gives a 0 byte).
        const __m256i w0 = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1,  //
                                            0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1);
        const __m256i w1 = _mm256_setr_epi8(1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1,  //
                                            1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1);
        const __m256i w2 = _mm256_setr_epi8(2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1,  //
                                            2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1);
        *l = _mm256_shuffle_epi8(rows[j], w0);
        *c = _mm256_shuffle_epi8(rows[j], w1);
        *r = _mm256_shuffle_epi8(rows[j], w2);
    }
};

// The filter on the bordered rows of src. Every row is read before the
// first store, so the output may be the block the rows come from; where it
// is (inPlace), the samples the filter keeps are the rows' own and are not
// read again.
template <bool inPlace, class Rows>
inline void Dering(const Rows& src, int thr, uint8_t* dst, int dstStep) {
    int mx, mn;
    src.Range(&mx, &mn);
    if (mx - mn < thr) return;
    const __m256i belowMid = _mm256_set1_epi16(static_cast<int16_t>(((mx + mn + 1) >> 1) - 1));
    // Past the early return thr is at most 255, so the limit fits 16 bits;
    // one far below -255 clamps every sample to 255 either way.
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(std::max(thr >> 2, -256)));

    // Per pair of bordered rows, for block columns 1..8: whether the three
    // samples around are all at or above the middle (all), any of them is
    // (any), their 1-2-1 sum, and the centre sample.
    __m256i all[5], any[5], sum[5], centre[5];
    for (int j = 0; j < 5; ++j) {
        __m256i l, c, rt;
        src.Pair(j, &l, &c, &rt);
        const __m256i ml = _mm256_cmpgt_epi16(l, belowMid), mc = _mm256_cmpgt_epi16(c, belowMid),
                      mr = _mm256_cmpgt_epi16(rt, belowMid);
        all[j] = _mm256_and_si256(_mm256_and_si256(ml, mc), mr);
        any[j] = _mm256_or_si256(_mm256_or_si256(ml, mc), mr);
        centre[j] = c;
        sum[j] = _mm256_add_epi16(_mm256_add_epi16(l, rt), _mm256_add_epi16(c, c));
    }
    const __m256i seven = _mm256_set1_epi16(7);
    for (int j = 0; j < 4; ++j) {
        // Output rows 2j and 2j + 1 (bordered rows 2j + 1 and 2j + 2):
        // filtered where the 3x3 neighbourhood is all on one side of the middle.
        const __m256i allHere = Between(all[j], all[j + 1]), anyHere = Between(any[j], any[j + 1]);
        const __m256i same =
            _mm256_or_si256(_mm256_and_si256(_mm256_and_si256(all[j], allHere), all[j + 1]),
                            _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(any[j], anyHere), any[j + 1]),
                                                _mm256_set1_epi16(-1)));
        const __m256i sumHere = Between(sum[j], sum[j + 1]);
        const __m256i total = _mm256_add_epi16(_mm256_add_epi16(sum[j], sum[j + 1]), _mm256_add_epi16(sumHere, sumHere));
        const __m256i mean = _mm256_srli_epi16(_mm256_add_epi16(total, seven), 4);
        const __m256i c = Between(centre[j], centre[j + 1]);
        const __m256i low = _mm256_sub_epi16(c, limit), high = _mm256_add_epi16(c, limit);
        // Below the low bound gives the low bound, else at most the high one
        // (the portable clamp's order, which matters only for a negative limit).
        const __m256i below = _mm256_cmpgt_epi16(low, mean);
        const __m256i clamped = _mm256_blendv_epi8(_mm256_min_epi16(mean, high), low, below);
        uint8_t* row0 = dst + 2 * j * dstStep;
        uint8_t* row1 = row0 + dstStep;
        const __m256i kept = inPlace ? c : Rows16(row0, row1);
        const __m256i v = _mm256_blendv_epi8(kept, clamped, same);
        const __m256i bytes = _mm256_packus_epi16(v, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(bytes, 1));
    }
}

}  // namespace

void DeringFilter_avx2(const uint8_t* b, int thr, uint8_t* dst, int dstStep) {
    Dering<false>(CopiedRows{b}, thr, dst, dstStep);
}

void DeringBlock8x8_avx2(uint8_t* block, int pitch, int thr, int edges) {
    if (edges != 0) {
        // Blocks at the picture edge are few: their border is built as the
        // portable kernel builds it.
        uint8_t b[100];
        LoadDeringBorder(b, block, pitch, edges);
        Dering<false>(CopiedRows{b}, thr, block, pitch);
        return;
    }
    Dering<true>(PictureRows(block, pitch), thr, block, pitch);
}

}  // namespace qvel3

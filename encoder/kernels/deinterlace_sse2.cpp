// SSE2 deinterlacers (table 2 slots 211 and 212): the steps of the portable
// kernels 16 bytes at a time, with a comb test that includes equality and a
// final filter that replaces its divisions by fixed-point approximations.
#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/vector_deinterlace.h"
#include "encoder/video/deinterlace.h"

namespace {

// Comb mask: a byte of row r is marked (0xFF) at row r when it is at least T
// above both neighbours or at least T below them (bounds saturated).
void CombMaskSse2(DeinterlaceState* s, int t) {
    const int w = s->pitch, h = s->rows;
    uint8_t* m = s->mask;
    const uint8_t* f = s->frame;
    // Rows 0 and h - 1 lack a neighbour on one side, so the loop skips them and this clear leaves
    // them unmarked; the pruning below still reads them as neighbours.
    std::memset(m, 0, static_cast<size_t>(w) * h);
    const __m128i tv = _mm_set1_epi8(static_cast<char>(std::min(t, 255)));
    for (int r = 1; r <= h - 2; ++r) {
        const uint8_t* a = f + (r - 1) * w;
        const uint8_t* c = f + r * w;
        const uint8_t* b = f + (r + 1) * w;
        uint8_t* out = m + r * w;
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
            const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
            const __m128i hi = _mm_adds_epu8(_mm_max_epu8(va, vb), tv);
            const __m128i lo = _mm_subs_epu8(_mm_min_epu8(va, vb), tv);
            // SSE2 has no unsigned byte comparison, so c >= hi is tested as max(c, hi) == c. With
            // neighbours 100 and 110 and t 10, hi is 120 and lo is 90: a sample of 120 is marked,
            // 119 is not.
            const __m128i above = _mm_cmpeq_epi8(_mm_max_epu8(vc, hi), vc);  // c >= hi
            const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(vc, lo), vc);  // c <= lo
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(above, below));
        }
        for (; x < w; ++x) {
            const int hi = std::min(std::max(a[x], b[x]) + t, 255), lo = std::max(std::min(a[x], b[x]) - t, 0);
            out[x] = c[x] >= hi || c[x] <= lo ? 0xFF : 0;
        }
    }
    std::memcpy(s->scratch, m, static_cast<size_t>(w) * h);
    // Drops marks that have no mark directly above or below, judged on the copy of the marks as
    // first made; a vertical run of two or more stays.
    for (int r = 1; r <= h - 2; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t& v = m[r * w + x];
            if (v && !s->scratch[(r - 1) * w + x] && !s->scratch[(r + 1) * w + x]) v = 0;
        }
}

// Marks spread to both horizontal neighbours, then to the rows above and
// below, by OR.
void DilateSse2(DeinterlaceState* s) {
    // The horizontal pass writes to spare[0] and the vertical pass reads it, so a mark grows into
    // a 3 by 3 square while the mask itself stays as it was.
    const int w = s->pitch, h = s->rows;
    uint8_t* across = s->spare[0];
    for (int r = 0; r < h; ++r) {
        const uint8_t* in = s->mask + r * w;
        uint8_t* out = across + r * w;
        out[0] = in[0] | (w > 1 ? in[1] : 0);
        int x = 1;
        // The right-neighbour load starts at x + 1 and ends at in[x + 16], so 17 bytes must remain
        // from x to stay inside the row.
        for (; x + 17 <= w; x += 16) {
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x - 1));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const __m128i rr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_or_si128(l, c), rr));
        }
        for (; x < w; ++x) out[x] = in[x - 1] | in[x] | (x + 1 < w ? in[x + 1] : 0);
    }
    for (int r = 0; r < h; ++r) {
        const uint8_t* up = across + std::max(r - 1, 0) * w;
        const uint8_t* mid = across + r * w;
        const uint8_t* down = across + std::min(r + 1, h - 1) * w;
        uint8_t* out = s->dilated + r * w;
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x)),
                                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x))),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
        }
        for (; x < w; ++x) out[x] = up[x] | mid[x] | down[x];
    }
}

inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

void FinalFilterSse2(DeinterlaceState* s, uint8_t* destination) {
    const int w = s->pitch, h = s->rows;
    // The copy supplies the two-sample border and the samples that are not replaced. The filter
    // reads s->frame and writes only to destination, so no result feeds a neighbour's sum.
    std::memcpy(destination, s->frame, static_cast<size_t>(w) * h);
    const __m128i k28 = _mm_set1_epi16(28), k64 = _mm_set1_epi16(64), k10 = _mm_set1_epi16(10);
    const __m128i k29 = _mm_set1_epi16(29), zero = _mm_setzero_si128();
    for (int r = 2; r + 2 < h; ++r) {
        int x = 2;
        for (; x + 8 <= w - 2; x += 8) {
            const uint8_t* p = s->frame + r * w + x;
            const __m128i dil = _mm_cmpeq_epi16(Load8(s->dilated + r * w + x), zero);  // 1s where unset
            __m128i n[9];
            int i = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) n[i++] = Load8(p + dy * w + dx);
            __m128i sum = zero;
            for (const __m128i& v : n) sum = _mm_add_epi16(sum, v);
            // Approximates sum / 9 as 28.5 / 256 with rounding. The largest sum, 9 * 255 = 2295,
            // gives 64260 + 1147 + 64 = 65471, which fits 16 bits only as unsigned, hence the
            // logical shift. A sum of 900 gives 25714 >> 8 = 100.
            const __m128i mean = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(sum, k28), _mm_srli_epi16(sum, 1)), k64), 8);
            __m128i a = zero;
            for (const __m128i& v : n) a = _mm_add_epi16(a, _mm_max_epi16(_mm_sub_epi16(v, mean), _mm_sub_epi16(mean, v)));
            const __m128i spread =
                _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, k28), _mm_srli_epi16(a, 1)), k64), 8);
            // A sample is replaced only where the dilated mask is set and the mean absolute
            // deviation of its 3 by 3 block exceeds 10, so flat areas keep their values.
            const __m128i replace = _mm_andnot_si128(dil, _mm_cmpgt_epi16(spread, k10));
            const __m128i cross = _mm_add_epi16(_mm_add_epi16(n[3], n[5]), _mm_add_epi16(n[1], n[7]));
            const __m128i diag = _mm_add_epi16(_mm_add_epi16(n[0], n[2]), _mm_add_epi16(n[6], n[8]));
            const __m128i far = _mm_add_epi16(_mm_add_epi16(Load8(p - 2), Load8(p + 2)),
                                              _mm_add_epi16(Load8(p - 2 * w), Load8(p + 2 * w)));
            // The weights add up to 3 + 8 + 4 - 4 = 11, hence the division by 11 that follows.
            const __m128i v = _mm_sub_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(n[4], _mm_set1_epi16(3)), _mm_add_epi16(cross, cross)), diag),
                far);
            const __m128i six = _mm_mullo_epi16(v, _mm_set1_epi16(6));
            // Approximates v / 11 as (6 - 1/4 + 1/16) / 64. For v = 1100 this is 6600 - (275 - 68)
            // + 29 = 6422, and 6422 >> 6 = 100. v runs from -1020 to 3825, so 6 * v stays within
            // signed 16 bits.
            const __m128i q = _mm_srai_epi16(
                _mm_add_epi16(_mm_sub_epi16(six, _mm_sub_epi16(_mm_srai_epi16(v, 2), _mm_srai_epi16(v, 4))), k29), 6);
            const __m128i out = _mm_or_si128(_mm_and_si128(replace, q), _mm_andnot_si128(replace, n[4]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + r * w + x), _mm_packus_epi16(out, out));
        }
        for (; x < w - 2; ++x)
            if (s->dilated[r * w + x]) destination[r * w + x] = static_cast<uint8_t>(VectorDeinterlaceSample(s->frame + r * w + x, w));
    }
}

}  // namespace

// The vector final filter's rule for one sample (the tail of a row).
int VectorDeinterlaceSample(const uint8_t* p, int w) {
    // p needs two samples on either side and two rows above and below it, which the caller's
    // margins of 2 provide.
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += p[dy * w + dx];
    const int m = (28 * sum + (sum >> 1) + 64) >> 8;
    int a = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) a += std::abs(p[dy * w + dx] - m);
    if (((28 * a + (a >> 1) + 64) >> 8) <= 10) return p[0];
    const int v = 3 * p[0] + 2 * (p[-1] + p[1] + p[-w] + p[w]) + (p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1]) -
                  (p[-2] + p[2] + p[-2 * w] + p[2 * w]);
    // Right shifts of a negative v round down like the vector's arithmetic shifts, and the clamp
    // below matches its saturating pack.
    const int q = (6 * v - ((v >> 2) - (v >> 4)) + 29) >> 6;
    return std::clamp(q, 0, 255);
}

void Deinterlace_sse2(uint8_t* destination, int pitch, int rows, int threshold, DeinterlaceState* s) {
    // A state without its block, or set up for other dimensions, leaves destination untouched.
    if (!s || !s->block || s->pitch != pitch || s->rows != rows) return;
    DeinterlaceSplitFields(s);
    // The order matters: the comb mask is made from s->frame, dilation reads the mask, and the
    // final filter reads both the frame and the dilated marks.
    CombMaskSse2(s, threshold);
    DeinterlaceClampFlagged(s, pitch, rows, threshold);
    DilateSse2(s);
    FinalFilterSse2(s, destination);
}

void DeinterlaceSearch_sse2(uint8_t* destination, int pitch, int rows, int ta, int tm, int t, DeinterlaceState* s,
                            int f1, int f2) {
    if (!s || !s->block || s->pitch != pitch || s->rows != rows) return;
    DeinterlaceSplitFields(s);
    CombMaskSse2(s, t);
    // Takes the place of the clamp step in Deinterlace_sse2; ta, tm, f1 and f2 are used by this
    // call alone, while t also sets the comb test.
    DeinterlaceSearchGroups(s, pitch, rows, ta, tm, t, f1, f2);
    DilateSse2(s);
    FinalFilterSse2(s, destination);
}

// Cube lines of 16-bit words and of bytes, eight pixels at a time. Every float step is
// the portable one lane by lane (separate multiplies and adds, same order),
// so the results are the portable ones bit for bit. Positions, weights and
// stores run across eight pixels; the blend runs per pixel on the eight
// corners read as four floats each, the RGB triple in lanes 1..3: corner 0
// is read from its own start and rotated, the others from one float before,
// so no read leaves the cube.
#include <immintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/cube_lines.h"

namespace {

constexpr int kBlock = 64;

inline __m256i LoadCodes(const uint16_t* codes) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes)));
}
inline __m256i LoadCodes(const uint8_t* codes) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes)));
}

// Codes 0..65535 to words, 0..255 to bytes.
inline void StoreSamples(uint16_t* out, __m256i c) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(words));
}
inline void StoreSamples(uint8_t* out, __m256i c) {
    const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0x08));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// One axis: cell and fraction of eight codes, as CellOf.
template <class T>
inline __m256 AxisPositions(const T* codes, __m256 s, __m256 top, __m256i lastCell, __m256i* cell) {
    const __m256i x = LoadCodes(codes);
    // Codes are never negative, so the lower pin of CellOf never acts, and
    // without NaN the upper pin is a plain minimum.
    const __m256 p = _mm256_min_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(x), s), top);
    const __m256i c = _mm256_min_epi32(_mm256_cvttps_epi32(p), lastCell);
    *cell = c;
    return _mm256_sub_ps(p, _mm256_cvtepi32_ps(c));
}

// Eight blends to codes, as ToCode: the maximum with 0 comes first and
// returns its second operand for NaN, so NaN, negatives and -0 give 0; the
// minimum then holds the rest at the top code, whose float is exact.
template <class T>
inline void StoreCodes(T* out, __m256 v, __m256 scale) {
    const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v, scale), _mm256_setzero_ps()), scale);
    StoreSamples(out, _mm256_cvttps_epi32(x));
}

// The constants of a line and the first step of every group of eight
// pixels: each pixel's cell (as the offset of its first float) and its eight
// corner weights, in the portable order of products.
struct CubeStep {
    __m256 s, lastF, one, scale;
    __m256i lastCell, vn, three;
    int corner[8];
    CubeStep(int n, int inBits, int outBits) {
        const int dn = n * 3, dn2 = n * n * 3, topCode = (1 << outBits) - 1;
        s = _mm256_set1_ps(cube::CodeScale(n, inBits));
        lastF = _mm256_set1_ps(static_cast<float>(n - 1));
        lastCell = _mm256_set1_epi32(n - 2);
        vn = _mm256_set1_epi32(n);
        one = _mm256_set1_ps(1.0f);
        scale = _mm256_set1_ps(static_cast<float>(topCode));
        three = _mm256_set1_epi32(3);
        const int c[8] = {0, 3, dn, dn + 3, dn2, dn2 + 3, dn2 + dn, dn2 + dn + 3};
        for (int k = 0; k < 8; ++k) corner[k] = c[k];
    }
    template <class T>
    inline __attribute__((always_inline)) __m256i Cell(const T* r, const T* g, const T* b, __m256 w[8]) const {
        __m256i ir, ig, ib;
        const __m256 fr = AxisPositions(r, s, lastF, lastCell, &ir);
        const __m256 fg = AxisPositions(g, s, lastF, lastCell, &ig);
        const __m256 fb = AxisPositions(b, s, lastF, lastCell, &ib);
        const __m256i cell =
            _mm256_add_epi32(ir, _mm256_mullo_epi32(vn, _mm256_add_epi32(ig, _mm256_mullo_epi32(vn, ib))));
        const __m256 gr = _mm256_sub_ps(one, fr), gg = _mm256_sub_ps(one, fg), gb = _mm256_sub_ps(one, fb);
        const __m256 bg = _mm256_mul_ps(gb, gg), bf = _mm256_mul_ps(gb, fg);
        const __m256 fbg = _mm256_mul_ps(fb, gg), ff = _mm256_mul_ps(fb, fg);
        w[0] = _mm256_mul_ps(bg, gr);
        w[1] = _mm256_mul_ps(bg, fr);
        w[2] = _mm256_mul_ps(bf, gr);
        w[3] = _mm256_mul_ps(bf, fr);
        w[4] = _mm256_mul_ps(fbg, gr);
        w[5] = _mm256_mul_ps(fbg, fr);
        w[6] = _mm256_mul_ps(ff, gr);
        w[7] = _mm256_mul_ps(ff, fr);
        return _mm256_mullo_epi32(three, cell);
    }
};

// Whole groups of eight pixels (count a multiple of 8).
template <class T>
void CubeGroups(const float* cube, int size, const void* const in[3], int inBits, int count, void* const out[3],
                int outBits) {
    const T* g = static_cast<const T*>(in[0]);
    const T* b = static_cast<const T*>(in[1]);
    const T* r = static_cast<const T*>(in[2]);
    T* og = static_cast<T*>(out[0]);
    T* ob = static_cast<T*>(out[1]);
    T* orr = static_cast<T*>(out[2]);
    const CubeStep step(size, inBits, outBits);
    // Two passes over a block: positions and weights, then the blends and
    // the stores. The blends read offsets and weights stored for the whole
    // block beforehand rather than each group's just stored, which keeps
    // them clear of store-to-load forwarding stalls (a few per cent).
    alignas(32) int32_t offset[kBlock];
    alignas(32) float weight[8][kBlock];
    int x = 0;
    while (x < count) {
        const int m = count - x < kBlock ? count - x : kBlock;
        for (int i = 0; i < m; i += 8) {
            __m256 w[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(offset + i), step.Cell(r + x + i, g + x + i, b + x + i, w));
            for (int c = 0; c < 8; ++c) _mm256_store_ps(weight[c] + i, w[c]);
        }
        for (int i = 0; i < m; i += 8) {
            // Four pixels at a time, their sums side by side: each sum is a
            // chain of dependent adds, and four chains keep the adders busy.
            __m128 blended[8];
            for (int j = 0; j < 8; j += 4) {
                const float* p[4];
                __m128 acc[4];
#pragma GCC unroll 4
                for (int q = 0; q < 4; ++q) {
                    p[q] = cube + offset[i + j + q];
                    acc[q] = _mm_mul_ps(_mm_permute_ps(_mm_loadu_ps(p[q]), _MM_SHUFFLE(2, 1, 0, 3)),
                                        _mm_broadcast_ss(&weight[0][i + j + q]));
                }
#pragma GCC unroll 7
                for (int k = 1; k < 8; ++k) {
                    const int at = step.corner[k] - 1;
#pragma GCC unroll 4
                    for (int q = 0; q < 4; ++q)
                        acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(_mm_loadu_ps(p[q] + at),
                                                               _mm_broadcast_ss(&weight[k][i + j + q])));
                }
#pragma GCC unroll 4
                for (int q = 0; q < 4; ++q) blended[j + q] = acc[q];
            }
            // Pixels j and j + 4 share a vector; lanes 1, 2, 3 of each pixel
            // become eight reds, greens and blues.
            __m256 sum[4];
            for (int j = 0; j < 4; ++j) sum[j] = _mm256_set_m128(blended[j + 4], blended[j]);
            const __m256 t0 = _mm256_unpacklo_ps(sum[0], sum[1]), t1 = _mm256_unpackhi_ps(sum[0], sum[1]);
            const __m256 t2 = _mm256_unpacklo_ps(sum[2], sum[3]), t3 = _mm256_unpackhi_ps(sum[2], sum[3]);
            StoreCodes(orr + x + i, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)), step.scale);
            StoreCodes(og + x + i, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), step.scale);
            StoreCodes(ob + x + i, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)), step.scale);
        }
        x += m;
    }
}

// The same lines with the corners fetched by gathers: eight pixels a step,
// one gather per corner and component, the blend summed in the portable
// order. Kept beside the lines above for measurement: gathers cost more than
// the corner loads on the processors measured (AMD in particular).
template <class T>
void CubeGroupsGather(const float* cube, int size, const void* const in[3], int inBits, int count,
                      void* const out[3], int outBits) {
    const T* g = static_cast<const T*>(in[0]);
    const T* b = static_cast<const T*>(in[1]);
    const T* r = static_cast<const T*>(in[2]);
    T* og = static_cast<T*>(out[0]);
    T* ob = static_cast<T*>(out[1]);
    T* orr = static_cast<T*>(out[2]);
    const CubeStep step(size, inBits, outBits);
    for (int x = 0; x < count; x += 8) {
        __m256 w[8];
        const __m256i offset = step.Cell(r + x, g + x, b + x, w);
        __m256 v[3];
        for (int j = 0; j < 3; ++j) {
            const __m256i at = _mm256_add_epi32(offset, _mm256_set1_epi32(j));
            __m256 acc = _mm256_mul_ps(_mm256_i32gather_ps(cube, at, 4), w[0]);
            for (int c = 1; c < 8; ++c)
                acc = _mm256_add_ps(
                    acc, _mm256_mul_ps(_mm256_i32gather_ps(cube, _mm256_add_epi32(at, _mm256_set1_epi32(step.corner[c])), 4), w[c]));
            v[j] = acc;
        }
        StoreCodes(orr + x, v[0], step.scale);
        StoreCodes(og + x, v[1], step.scale);
        StoreCodes(ob + x, v[2], step.scale);
    }
}

}  // namespace

void CubeLines16Gather_avx2(const float* cube, int size, const void* const in[3], int inBits, int count,
                            void* const out[3], int outBits) {
    Planes3AnyWidth<uint16_t, 8>(in, count, out, [&](const void* const i[3], void* const o[3], int pixels) {
        CubeGroupsGather<uint16_t>(cube, size, i, inBits, pixels, o, outBits);
    });
}

void CubeLines8Gather_avx2(const float* cube, int size, const void* const in[3], int inBits, int count,
                           void* const out[3], int outBits) {
    Planes3AnyWidth<uint8_t, 8>(in, count, out, [&](const void* const i[3], void* const o[3], int pixels) {
        CubeGroupsGather<uint8_t>(cube, size, i, inBits, pixels, o, outBits);
    });
}

void CubeLines16_avx2(const float* cube, int size, const void* const in[3], int inBits, int count,
                      void* const out[3], int outBits) {
    Planes3AnyWidth<uint16_t, 8>(in, count, out, [&](const void* const i[3], void* const o[3], int pixels) {
        CubeGroups<uint16_t>(cube, size, i, inBits, pixels, o, outBits);
    });
}

void CubeLines8_avx2(const float* cube, int size, const void* const in[3], int inBits, int count, void* const out[3],
                     int outBits) {
    Planes3AnyWidth<uint8_t, 8>(in, count, out, [&](const void* const i[3], void* const o[3], int pixels) {
        CubeGroups<uint8_t>(cube, size, i, inBits, pixels, o, outBits);
    });
}

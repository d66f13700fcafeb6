#pragma once
// Lines of three planes through a 3D colour cube by trilinear interpolation:
// the steps every variant shares, inline so that the portable lines, the
// tails of the vector lines and single points all round alike.
//
// The cube holds size^3 RGB float triples, red fastest. Plane 0 is green,
// plane 1 blue, plane 2 red.
#include <cstdint>

#include "encoder/kernels/kernel_types.h"

namespace cube {

// Position on one axis as a cell and the fraction inside it. Positions are
// pinned to the cube, so samples above the nominal depth and float samples
// outside 0..1 (or NaN) never index outside the data.
inline int CellOf(float p, int last, float* fraction) {
    if (!(p > 0.0f)) p = 0.0f;
    if (p > static_cast<float>(last)) p = static_cast<float>(last);
    int c = static_cast<int>(p);
    if (c > last - 1) c = last - 1;
    *fraction = p - static_cast<float>(c);
    return c;
}

struct Blend {
    float r, g, b;
};

// The blend of the eight corners of the cell at c; the products and sums
// run in one fixed order, which the vector lines repeat lane by lane.
inline Blend BlendCell(const float* c, int n, float fr, float fg, float fb) {
    const int dn = n * 3;
    const int dn2 = n * n * 3;
    float gr = 1.0f - fr, gg = 1.0f - fg, gb = 1.0f - fb;
    float w000 = gb * gg * gr, w100 = gb * gg * fr, w010 = gb * fg * gr, w110 = gb * fg * fr;
    float w001 = fb * gg * gr, w101 = fb * gg * fr, w011 = fb * fg * gr, w111 = fb * fg * fr;
    Blend out;
    float* o = &out.r;
    for (int k = 0; k < 3; ++k) {
        o[k] = c[k] * w000 + c[3 + k] * w100 + c[dn + k] * w010 + c[dn + 3 + k] * w110 + c[dn2 + k] * w001 +
               c[dn2 + 3 + k] * w101 + c[dn2 + dn + k] * w011 + c[dn2 + dn + 3 + k] * w111;
    }
    return out;
}

inline Blend Trilinear(const float* data, int n, float pr, float pg, float pb) {
    float fr, fg, fb;
    int last = n - 1;
    int ir = CellOf(pr, last, &fr);
    int ig = CellOf(pg, last, &fg);
    int ib = CellOf(pb, last, &fb);
    return BlendCell(data + 3 * (ir + n * (ig + n * ib)), n, fr, fg, fb);
}

// Truncation as the cube's results are stored; results outside the code
// range are held at its ends rather than wrapping.
inline int ToCode(float v, int top) {
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(top)) return top;
    return static_cast<int>(v);
}

// Scale from input codes to cube positions; the factor 1.000001 keeps the
// top code below the last cell.
inline float CodeScale(int size, int inBits) {
    return static_cast<float>((size - 1) / (((1 << inBits) - 1) * 1.000001));
}

// Lines are mapped in blocks: first the positions of a block on each axis
// (plain loops the compiler vectorises), then the blends from those, then
// the stores. A block reads all its input before it writes, so lines mapped
// in place read what the pixel-by-pixel order would have read.
constexpr int kBlockPixels = 256;

struct BlockPositions {
    int32_t offset[kBlockPixels];  // the cell's first float in the cube
    float fr[kBlockPixels], fg[kBlockPixels], fb[kBlockPixels];
};

// The steps of CellOf, written without branches.
template <typename In>
inline void AxisPositions(const In* x, int m, float s, int last, int32_t* cell, float* fraction) {
    const float top = static_cast<float>(last);
    for (int i = 0; i < m; ++i) {
        float p = static_cast<float>(x[i]) * s;
        p = p > 0.0f ? p : 0.0f;
        p = p > top ? top : p;
        int c = static_cast<int>(p);
        c = c > last - 1 ? last - 1 : c;
        fraction[i] = p - static_cast<float>(c);
        cell[i] = c;
    }
}

template <typename In>
inline void Positions(const In* r, const In* g, const In* b, int m, float s, int n, BlockPositions* out) {
    int32_t ig[kBlockPixels], ib[kBlockPixels];
    AxisPositions(r, m, s, n - 1, out->offset, out->fr);
    AxisPositions(g, m, s, n - 1, ig, out->fg);
    AxisPositions(b, m, s, n - 1, ib, out->fb);
    for (int i = 0; i < m; ++i) out->offset[i] = 3 * (out->offset[i] + n * (ig[i] + n * ib[i]));
}

inline void BlendBlock(const float* data, int n, const BlockPositions& at, int m, float* vr, float* vg, float* vb) {
    for (int i = 0; i < m; ++i) {
        Blend v = BlendCell(data + at.offset[i], n, at.fr[i], at.fg[i], at.fb[i]);
        vr[i] = v.r;
        vg[i] = v.g;
        vb[i] = v.b;
    }
}

// Integer samples (bytes for 8 bits or less, else 16-bit words) in and out.
template <typename In, typename Out>
void IntLines(const float* data, int n, const void* const in[3], int inBits, int count, void* const out[3],
              int outBits) {
    const In* g = static_cast<const In*>(in[0]);
    const In* b = static_cast<const In*>(in[1]);
    const In* r = static_cast<const In*>(in[2]);
    Out* og = static_cast<Out*>(out[0]);
    Out* ob = static_cast<Out*>(out[1]);
    Out* orr = static_cast<Out*>(out[2]);
    const float s = CodeScale(n, inBits);
    const int top = (1 << outBits) - 1;
    const float scale = static_cast<float>(top);
    BlockPositions at;
    float vr[kBlockPixels], vg[kBlockPixels], vb[kBlockPixels];
    for (int x = 0; x < count; x += kBlockPixels) {
        const int m = count - x < kBlockPixels ? count - x : kBlockPixels;
        Positions(r + x, g + x, b + x, m, s, n, &at);
        BlendBlock(data, n, at, m, vr, vg, vb);
        for (int i = 0; i < m; ++i) {
            orr[x + i] = static_cast<Out>(ToCode(vr[i] * scale, top));
            og[x + i] = static_cast<Out>(ToCode(vg[i] * scale, top));
            ob[x + i] = static_cast<Out>(ToCode(vb[i] * scale, top));
        }
    }
}

}  // namespace cube

// The slots' kernels: 16-bit words in and out (9..16 bits each side), and
// bytes in and out (1..8 bits each side).
void CubeLines16_c(const float* cube, int size, const void* const in[3], int inBits, int count, void* const out[3],
                   int outBits);
void CubeLines16_avx2(const float* cube, int size, const void* const in[3], int inBits, int count,
                      void* const out[3], int outBits);
void CubeLines8_c(const float* cube, int size, const void* const in[3], int inBits, int count, void* const out[3],
                  int outBits);
void CubeLines8_avx2(const float* cube, int size, const void* const in[3], int inBits, int count, void* const out[3],
                     int outBits);
// The AVX2 lines with gathered corners (measured against the forms above,
// not installed): the portable samples bit for bit.
void CubeLines16Gather_avx2(const float* cube, int size, const void* const in[3], int inBits, int count,
                            void* const out[3], int outBits);
void CubeLines8Gather_avx2(const float* cube, int size, const void* const in[3], int inBits, int count,
                           void* const out[3], int outBits);

#pragma once
// "Any width" wrappers: a vector kernel handles whole blocks of N samples or
// pixels; the wrapper runs it on the whole blocks in place and finishes the
// remainder through a small zeroed scratch block, so that no kernel carries
// tail code of its own and every variant touches precisely the samples of
// its portable twin.
//
// Included only by vector files, each compiled for its own instruction set:
// everything here has internal linkage so that no instantiation is shared
// between files of different sets.
#include <cstdint>
#include <cstring>

namespace {

// Packers of two-pixel layouts from 8-bit 4:2:2 planes (4 bytes per pair).
using PackBlockFn = void (*)(uint8_t* packed, const uint8_t* y, const uint8_t* cb,
                             const uint8_t* cr);
template <int N, PackBlockFn Block>
void PackPairsAnyWidth(void* packed, const void* p0, const void* p1, const void* p2, int count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* y = static_cast<const uint8_t*>(p0);
    auto* cb = static_cast<const uint8_t*>(p1);
    auto* cr = static_cast<const uint8_t*>(p2);
    const int pixels = count > 0 ? (count + 1) & ~1 : 0;  // whole pairs
    int i = 0;
    for (; i + N <= pixels; i += N) Block(out + 2 * i, y + i, cb + i / 2, cr + i / 2);
    const int rest = pixels - i;
    if (rest > 0) {
        alignas(32) uint8_t sy[N] = {}, scb[N / 2] = {}, scr[N / 2] = {}, so[2 * N];
        std::memcpy(sy, y + i, size_t(rest));
        std::memcpy(scb, cb + i / 2, size_t(rest / 2));
        std::memcpy(scr, cr + i / 2, size_t(rest / 2));
        Block(so, sy, scb, scr);
        std::memcpy(out + 2 * i, so, size_t(2 * rest));
    }
}

// Unpackers of two-pixel layouts to 8-bit 4:2:2 planes; a null chroma plane
// selects the luma-only block. Ahead > 0: each block of the line fetches the
// source that many bytes ahead without keeping it in the cache (the packed
// line is read once). The tail's scratch block fetches nothing: ahead of it
// lies no source, only the rest of the scratch's frame.
using UnpackBlockFn = void (*)(const uint8_t* packed, uint8_t* y, uint8_t* cb, uint8_t* cr);
template <int N, UnpackBlockFn Block, int Ahead = 0>
void UnpackPairsBlocks(const uint8_t* in, uint8_t* y, uint8_t* cb, uint8_t* cr, int pixels) {
    const bool lumaOnly = !cb || !cr;
    int i = 0;
    for (; i + N <= pixels; i += N) {
        if constexpr (Ahead > 0) __builtin_prefetch(in + 2 * i + Ahead, 0, 0);
        Block(in + 2 * i, y + i, lumaOnly ? nullptr : cb + i / 2, lumaOnly ? nullptr : cr + i / 2);
    }
    const int rest = pixels - i;
    if (rest > 0) {
        alignas(32) uint8_t si[2 * N] = {}, sy[N], scb[N / 2], scr[N / 2];
        std::memcpy(si, in + 2 * i, size_t(2 * rest));
        Block(si, sy, scb, scr);
        std::memcpy(y + i, sy, size_t(rest));
        if (!lumaOnly) {
            std::memcpy(cb + i / 2, scb, size_t(rest / 2));
            std::memcpy(cr + i / 2, scr, size_t(rest / 2));
        }
    }
}

template <int N, UnpackBlockFn Block, UnpackBlockFn LumaBlock, int Ahead = 0>
void UnpackPairsAnyWidth(const void* packed, void* p0, void* p1, void* p2, int count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<uint8_t*>(p0);
    auto* cb = static_cast<uint8_t*>(p1);
    auto* cr = static_cast<uint8_t*>(p2);
    const int pixels = count > 0 ? (count + 1) & ~1 : 0;
    if (!cb || !cr) UnpackPairsBlocks<N, LumaBlock, Ahead>(in, y, nullptr, nullptr, pixels);
    else UnpackPairsBlocks<N, Block, Ahead>(in, y, cb, cr, pixels);
}

// Line doublers: Block(p, out) reads p[-1] to p[N + 1] and writes the 2N
// outputs of the N samples from p. Blocks at the line's start and end are
// formed in scratch with the edge samples repeated (s[-1] = s[0], samples
// past the end = s[n - 1]), as the portable kernel treats them.
template <class T, int N, void (*Block)(const T* p, T* out)>
void* DoubleAnyWidth(void* dst, int dstLen, const void* src, int srcLen) {
    int n = srcLen;
    if (dstLen > 0 && dstLen / 2 < n) n = dstLen / 2;
    if (n <= 0) return dst;
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    for (int i = 0; i < n; i += N) {
        if (i >= 1 && i + N + 2 <= n) {
            Block(s + i, out + 2 * i);
            continue;
        }
        alignas(32) T edge[N + 3];
        alignas(32) T result[2 * N];
        for (int j = 0; j < N + 3; ++j) {
            int at = i - 1 + j;
            at = at < 0 ? 0 : at > n - 1 ? n - 1 : at;
            edge[j] = s[at];
        }
        Block(edge + 1, result);
        const int rest = n - i < N ? n - i : N;
        std::memcpy(out + 2 * i, result, sizeof(T) * size_t(2 * rest));
    }
    return out + 2 * n;
}

// 8-bit 2-to-3 upscalers: Block(s, out) reads 2 Pairs + 2 samples from s and
// writes the 3 Pairs outputs of Pairs source pairs (each pair's third output
// the half point towards the next pair). Whole blocks run in place while the
// block's last pair has a pair after it; the rest runs through zeroed
// scratch, and the line's last pair ends on its own second sample, as the
// portable kernel has it.
template <int Pairs, void (*Block)(const uint8_t* s, uint8_t* out)>
void* Up2To3AnyWidth(void* dst, int dstLen, const void* src, int srcLen) {
    const int used = dstLen <= 0 ? srcLen : (srcLen < dstLen / 3 * 2 ? srcLen : dstLen / 3 * 2);
    const int pairs = used > 0 ? used / 2 : 0;
    auto* out = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    int p = 0;
    for (; p + Pairs < pairs; p += Pairs) Block(s + 2 * p, out + 3 * p);
    const int rest = pairs - p;
    if (rest > 0) {
        alignas(32) uint8_t ss[4 * Pairs] = {}, so[3 * Pairs];
        std::memcpy(ss, s + 2 * p, size_t(2 * rest));
        Block(ss, so);
        std::memcpy(out + 3 * p, so, size_t(3 * rest));
        out[3 * pairs - 1] = s[2 * pairs - 1];
    }
    return out + 3 * pairs;
}

// Vertical filters over four lines: Block handles N samples.
template <class T, int N,
          void (*Block)(const T* a, const T* b, const T* c, const T* d, T* out)>
void FourLinesAnyWidth(const void* la, const void* lb, const void* lc, const void* ld, void* output,
                       int count) {
    auto *a = static_cast<const T*>(la), *b = static_cast<const T*>(lb);
    auto *c = static_cast<const T*>(lc), *d = static_cast<const T*>(ld);
    auto* out = static_cast<T*>(output);
    int i = 0;
    for (; i + N <= count; i += N) Block(a + i, b + i, c + i, d + i, out + i);
    const int rest = count - i;
    if (rest > 0) {
        alignas(32) T sa[N] = {}, sb[N] = {}, sc[N] = {}, sd[N] = {}, so[N];
        const size_t bytes = sizeof(T) * size_t(rest);
        std::memcpy(sa, a + i, bytes);
        std::memcpy(sb, b + i, bytes);
        std::memcpy(sc, c + i, bytes);
        std::memcpy(sd, d + i, bytes);
        Block(sa, sb, sc, sd, so);
        std::memcpy(out + i, so, bytes);
    }
}

// Three planes of samples T in and three out (the cube lines):
// Blocks(in, out, pixels) maps a multiple of N pixels; the remainder goes
// through zeroed scratch. The input of the remainder is copied before its
// output is written, so lines mapped in place stay correct.
template <class T, int N, class Blocks>
void Planes3AnyWidth(const void* const in[3], int count, void* const out[3], Blocks blocks) {
    const int whole = count > 0 ? count / N * N : 0;
    if (whole > 0) blocks(in, out, whole);
    const int rest = count - whole;
    if (rest <= 0) return;
    alignas(32) T si[3][N] = {}, so[3][N];
    const void* sin[3];
    void* sout[3];
    for (int p = 0; p < 3; ++p) {
        std::memcpy(si[p], static_cast<const T*>(in[p]) + whole, size_t(rest) * sizeof(T));
        sin[p] = si[p];
        sout[p] = so[p];
    }
    blocks(sin, sout, N);
    for (int p = 0; p < 3; ++p) std::memcpy(static_cast<T*>(out[p]) + whole, so[p], size_t(rest) * sizeof(T));
}

// Overlay blend lines: Block blends N pixels (N even) of luma and the
// chroma the layout gives (Chroma 0: none, 1: one sample per pixel, 2: one
// per pixel pair, taking the opacity of the even pixel). The remainder runs
// on zeroed scratch, where the opacity past the line is 0, and only the
// samples the portable kernel blends are copied back: for 4:2:2 the chroma of
// whole pairs, so an odd last pixel blends its luma alone.
template <class T>
using BlendBlockFn = void (*)(T* y, T* cb, T* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                              const uint8_t* alpha);
template <class T, int N, int Chroma, BlendBlockFn<T> Block>
void BlendAnyWidth(void* dy, void* dcb, void* dcr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                   const uint8_t* alpha, int count) {
    static_assert(N % 2 == 0);
    auto* y = static_cast<T*>(dy);
    auto* cb = static_cast<T*>(dcb);
    auto* cr = static_cast<T*>(dcr);
    auto chromaAt = [](int pixel) { return Chroma == 2 ? pixel / 2 : pixel; };
    int i = 0;
    for (; i + N <= count; i += N) {
        const int c = chromaAt(i);
        if constexpr (Chroma == 0) Block(y + i, nullptr, nullptr, oy + i, nullptr, nullptr, alpha + i);
        else Block(y + i, cb + c, cr + c, oy + i, ocb + c, ocr + c, alpha + i);
    }
    const int rest = count - i;
    if (rest <= 0) return;
    alignas(32) T sy[N] = {}, scb[N] = {}, scr[N] = {};
    alignas(32) uint8_t soy[N] = {}, socb[N] = {}, socr[N] = {}, sa[N] = {};
    std::memcpy(sy, y + i, sizeof(T) * size_t(rest));
    std::memcpy(soy, oy + i, size_t(rest));
    std::memcpy(sa, alpha + i, size_t(rest));
    const int c = chromaAt(i), chroma = Chroma == 0 ? 0 : chromaAt(rest);
    if (chroma > 0) {
        std::memcpy(scb, cb + c, sizeof(T) * size_t(chroma));
        std::memcpy(scr, cr + c, sizeof(T) * size_t(chroma));
        std::memcpy(socb, ocb + c, size_t(chroma));
        std::memcpy(socr, ocr + c, size_t(chroma));
    }
    Block(sy, scb, scr, soy, socb, socr, sa);
    std::memcpy(y + i, sy, sizeof(T) * size_t(rest));
    if (chroma > 0) {
        std::memcpy(cb + c, scb, sizeof(T) * size_t(chroma));
        std::memcpy(cr + c, scr, sizeof(T) * size_t(chroma));
    }
}

// Unpackers of four-byte pixels (BGRA, ARGB, RGBA) to three planes of T:
// Block reads 4N bytes and writes N samples of each plane (plane 0 only when
// a chroma plane is null, with LumaBlock).
template <class T>
using QuadBlockFn = void (*)(const uint8_t* in, T* p0, T* p1, T* p2);
template <class T, int N, QuadBlockFn<T> Block, QuadBlockFn<T> LumaBlock>
void UnpackQuadsAnyWidth(const void* packed, void* p0, void* p1, void* p2, int count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* g = static_cast<T*>(p0);
    auto* b = static_cast<T*>(p1);
    auto* r = static_cast<T*>(p2);
    const bool lumaOnly = !b || !r;
    int i = 0;
    for (; i + N <= count; i += N) {
        if (lumaOnly) LumaBlock(in + 4 * i, g + i, nullptr, nullptr);
        else Block(in + 4 * i, g + i, b + i, r + i);
    }
    const int rest = count - i;
    if (rest <= 0) return;
    alignas(32) uint8_t si[4 * N] = {};
    alignas(32) T sg[N], sb[N], sr[N];
    std::memcpy(si, in + 4 * i, size_t(4 * rest));
    Block(si, sg, sb, sr);
    std::memcpy(g + i, sg, sizeof(T) * size_t(rest));
    if (lumaOnly) return;
    std::memcpy(b + i, sb, sizeof(T) * size_t(rest));
    std::memcpy(r + i, sr, sizeof(T) * size_t(rest));
}

// Packers of three planes of T into four-byte pixels (or PixelBytes-byte
// ones): Block reads N samples of each plane and writes PixelBytes x N bytes.
template <class T>
using PackQuadBlockFn = void (*)(uint8_t* out, const T* p0, const T* p1, const T* p2);
template <class T, int N, PackQuadBlockFn<T> Block, int PixelBytes = 4>
void PackQuadsAnyWidth(void* packed, const void* p0, const void* p1, const void* p2, int count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* g = static_cast<const T*>(p0);
    auto* b = static_cast<const T*>(p1);
    auto* r = static_cast<const T*>(p2);
    int i = 0;
    for (; i + N <= count; i += N) Block(out + PixelBytes * i, g + i, b + i, r + i);
    const int rest = count - i;
    if (rest <= 0) return;
    alignas(32) T sg[N] = {}, sb[N] = {}, sr[N] = {};
    alignas(32) uint8_t so[PixelBytes * N];
    std::memcpy(sg, g + i, sizeof(T) * size_t(rest));
    std::memcpy(sb, b + i, sizeof(T) * size_t(rest));
    std::memcpy(sr, r + i, sizeof(T) * size_t(rest));
    Block(so, sg, sb, sr);
    std::memcpy(out + PixelBytes * i, so, size_t(PixelBytes * rest));
}

// Chroma of byte-pair semi-planar lines to two planes of T and back: Block
// handles N pairs (2N bytes, N samples of each plane).
template <class T>
using SplitBlockFn = void (*)(const uint8_t* in, T* p1, T* p2);
template <class T, int N, SplitBlockFn<T> Block>
void SplitPairsAnyWidth(const void* interleaved, void* p1, void* p2, int count) {
    auto* in = static_cast<const uint8_t*>(interleaved);
    auto* a = static_cast<T*>(p1);
    auto* b = static_cast<T*>(p2);
    int i = 0;
    for (; i + N <= count; i += N) Block(in + 2 * i, a + i, b + i);
    const int rest = count - i;
    if (rest <= 0) return;
    alignas(32) uint8_t si[2 * N] = {};
    alignas(32) T sa[N], sb[N];
    std::memcpy(si, in + 2 * i, size_t(2 * rest));
    Block(si, sa, sb);
    std::memcpy(a + i, sa, sizeof(T) * size_t(rest));
    std::memcpy(b + i, sb, sizeof(T) * size_t(rest));
}
template <class T>
using JoinBlockFn = void (*)(uint8_t* out, const T* p1, const T* p2);
template <class T, int N, JoinBlockFn<T> Block>
void JoinPairsAnyWidth(void* interleaved, const void* p1, const void* p2, int count) {
    auto* out = static_cast<uint8_t*>(interleaved);
    auto* a = static_cast<const T*>(p1);
    auto* b = static_cast<const T*>(p2);
    int i = 0;
    for (; i + N <= count; i += N) Block(out + 2 * i, a + i, b + i);
    const int rest = count - i;
    if (rest <= 0) return;
    alignas(32) T sa[N] = {}, sb[N] = {};
    alignas(32) uint8_t so[2 * N];
    std::memcpy(sa, a + i, sizeof(T) * size_t(rest));
    std::memcpy(sb, b + i, sizeof(T) * size_t(rest));
    Block(so, sa, sb);
    std::memcpy(out + 2 * i, so, size_t(2 * rest));
}

// Vertical filters over two lines with the block's own state (weights):
// block(a, b, out) handles N samples.
template <class T, int N, class Block>
void TwoLinesAnyWidth(const T* a, const T* b, T* out, int count, Block block) {
    int i = 0;
    for (; i + N <= count; i += N) block(a + i, b + i, out + i);
    const int rest = count - i;
    if (rest <= 0) return;
    alignas(32) T sa[N] = {}, sb[N] = {}, so[N];
    std::memcpy(sa, a + i, sizeof(T) * size_t(rest));
    std::memcpy(sb, b + i, sizeof(T) * size_t(rest));
    block(sa, sb, so);
    std::memcpy(out + i, so, sizeof(T) * size_t(rest));
}

}  // namespace

// Packed four-byte pixels to 8-bit luma and the chroma of the even pixels
// (rgb32_yuv8.h). block(packed, y, cb, cr) converts N pixels: N luma and,
// unless cb is null, N / 2 Cb Cr pairs into cb (Pairs) or N / 2 samples into
// each of cb and cr. The tail's chroma holds (rest + 1) / 2 samples.
template <int N, bool Pairs, class Block>
void PackedLumaChromaAnyWidth(const uint8_t* in, int count, uint8_t* y, uint8_t* cb, uint8_t* cr, Block block) {
    const bool chroma = cb != nullptr;
    int i = 0;
    for (; i + N <= count; i += N)
        block(in + 4 * i, y + i, chroma ? cb + (Pairs ? i : i / 2) : nullptr, chroma && !Pairs ? cr + i / 2 : nullptr);
    const int rest = count - i;
    if (rest <= 0) return;
    alignas(32) uint8_t si[4 * N] = {}, sy[N], scb[Pairs ? N : N / 2], scr[N / 2];
    std::memcpy(si, in + 4 * i, size_t(4 * rest));
    block(si, sy, chroma ? scb : nullptr, chroma && !Pairs ? scr : nullptr);
    std::memcpy(y + i, sy, size_t(rest));
    if (!chroma) return;
    const int samples = (rest + 1) / 2;
    if constexpr (Pairs) {
        std::memcpy(cb + i, scb, size_t(2 * samples));
    } else {
        std::memcpy(cb + i / 2, scb, size_t(samples));
        std::memcpy(cr + i / 2, scr, size_t(samples));
    }
}

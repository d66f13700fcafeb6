// SSE4.1 colour kernels of table 2 (slots 174 to 193): 8 pixels per step
// (16 for the level maps), products and sums in separate single-precision
// steps like the portable kernels, but rounded to nearest (ties to even)
// instead of truncated. Line ends go through a zeroed 8-pixel scratch with
// the same arithmetic.
#include "encoder/kernels/colour_vector_lines.h"

namespace {

// These four helpers split eight words into two groups of four floats; the byte shift by 8 brings
// words 4 to 7 down for the upper half. The U pair zero-extends, for samples up to 65535, and the
// S pair sign-extends, for chroma with its mid-point removed. Every 16-bit value is exact in a
// float.
inline __m128 LoU(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(v)); }
inline __m128 HiU(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8))); }
inline __m128 LoS(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v)); }
inline __m128 HiS(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8))); }

// Rounded, saturated to 0..65535, then limited by unsigned comparison.
inline __m128i Limit(__m128i v, __m128i low, __m128i high) { return _mm_max_epu16(_mm_min_epu16(v, high), low); }
// Packing turns negative results into 0 before Limit sees them; otherwise its unsigned comparison
// would take them for very large values. The lower half goes first to keep pixel order.
inline __m128i Round(__m128 lo, __m128 hi) { return _mm_packus_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi)); }

// Adds G and B first, then R. The portable sum starts with B and then G, but swapping the two
// terms of one addition doesn't change its result, so both reach the same float before rounding.
inline __m128 Row(const float* k, __m128 g, __m128 b, __m128 r) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(k[0]), g), _mm_mul_ps(_mm_set1_ps(k[1]), b)),
                      _mm_mul_ps(_mm_set1_ps(k[2]), r));
}

// The mid-point is added as a 32-bit integer before packing, while the swing can still be
// negative. With a mid-point of 128, a swing of -40 gives 88; packing first would saturate it to 0
// and give 128.
inline __m128i Chroma(const float* k, const __m128* g, const __m128* b, const __m128* r, const VecRgbToYuv& s) {
    const __m128i mid = _mm_set1_epi32(s.chromaMid);
    const __m128i lo = _mm_add_epi32(_mm_cvtps_epi32(Row(k, g[0], b[0], r[0])), mid);
    const __m128i hi = _mm_add_epi32(_mm_cvtps_epi32(Row(k, g[1], b[1], r[1])), mid);
    return Limit(_mm_packus_epi32(lo, hi), _mm_set1_epi16(static_cast<short>(s.chromaLow)),
                 _mm_set1_epi16(static_cast<short>(s.chromaHigh)));
}

// The block supplier for the shared line drivers. It defines no pair blocks, so half-width lines
// also run 8 pixels at a time.
struct Sse41 {
    static constexpr size_t kVectorBytes = 16;
    using YuvState = VecYuvToRgbSse41;
    // Must build the same layout that YuvState names, because YuvBlock reads the fields straight
    // from it.
    static void* YuvSetUp(int count, void* out, const void* desc) { return VecYuvToRgbSetUpSse41(count, out, desc); }

    template <class In, class Out, bool Half>
    static void YuvBlock(const In* y, const In* cb, const In* cr, Out* g, Out* b, Out* r, const YuvState& s) {
        const __m128i yy = Load8(y);
        __m128i u, v;
        LoadChroma<Half>(cb, cr, u, v);
        const __m128i mid = _mm_set1_epi16(static_cast<short>(s.chromaMid));
        // The 16-bit subtraction wraps, and LoS and HiS read the result as signed: 16 - 128 is
        // stored as 65424 and read back as -112. This needs differences that fit a signed word, as
        // 65535 - 32768 = 32767 just does.
        u = _mm_sub_epi16(u, mid);
        v = _mm_sub_epi16(v, mid);
        const __m128 gain = _mm_set1_ps(s.lumaGain), off = _mm_set1_ps(s.offset);
        const __m128 kRv = _mm_set1_ps(s.crToR), kGu = _mm_set1_ps(s.cbToG), kGv = _mm_set1_ps(s.crToG),
                     kBu = _mm_set1_ps(s.cbToB);
        __m128 R[2], G[2], B[2];
        const __m128 Y[2] = {LoU(yy), HiU(yy)}, U[2] = {LoS(u), HiS(u)}, V[2] = {LoS(v), HiS(v)};
        for (int h = 0; h < 2; ++h) {
            const __m128 t = _mm_add_ps(_mm_mul_ps(Y[h], gain), off);
            R[h] = _mm_add_ps(t, _mm_mul_ps(V[h], kRv));
            G[h] = _mm_add_ps(_mm_add_ps(t, _mm_mul_ps(U[h], kGu)), _mm_mul_ps(V[h], kGv));
            B[h] = _mm_add_ps(t, _mm_mul_ps(U[h], kBu));
        }
        // The cast to short only carries the bits: 65535 becomes -1 here, and the unsigned minimum
        // and maximum read it as 65535 again.
        const __m128i low = _mm_set1_epi16(static_cast<short>(s.clampLow));
        const __m128i high = _mm_set1_epi16(static_cast<short>(s.clampHigh));
        Store8(g, Limit(Round(G[0], G[1]), low, high));
        Store8(b, Limit(Round(B[0], B[1]), low, high));
        Store8(r, Limit(Round(R[0], R[1]), low, high));
    }

    template <class In, class Out, bool Half>
    static void RgbBlock(const In* g, const In* b, const In* r, Out* y, Out* cb, Out* cr, bool chroma,
                         const VecRgbToYuv& s) {
        const __m128i gg = Load8(g), bb = Load8(b), rr = Load8(r);
        const __m128 G[2] = {LoU(gg), HiU(gg)}, B[2] = {LoU(bb), HiU(bb)}, R[2] = {LoU(rr), HiU(rr)};
        const __m128 off = _mm_set1_ps(s.lumaOffset);
        const __m128 ylo = _mm_add_ps(Row(s.coef, G[0], B[0], R[0]), off);
        const __m128 yhi = _mm_add_ps(Row(s.coef, G[1], B[1], R[1]), off);
        Store8(y, Limit(Round(ylo, yhi), _mm_set1_epi16(static_cast<short>(s.lumaLow)),
                        _mm_set1_epi16(static_cast<short>(s.lumaHigh))));
        // Must come before any use of cb and cr, which the line driver passes as null for whole
        // blocks of a luma-only line.
        if (!chroma) return;
        const __m128i u = Chroma(s.coef + 3, G, B, R, s);
        const __m128i v = Chroma(s.coef + 6, G, B, R, s);
        // Chroma has been worked out for all eight pixels; with Half the odd ones are dropped, not
        // averaged in, which matches the portable kernel.
        StoreChroma<Half>(cb, cr, u, v);
    }

    // Computes in * scale + offset. With a scale of 2 and an offset of -32, an input of 10 gives
    // -12, which packs to 0 and is then raised to clampLow.
    template <class In, class Out>
    static void LevelBlock(const In* in, Out* out, const VecLevelMap& s) {
        const __m128i x = Load8(in);
        const __m128 scale = _mm_set1_ps(s.scale), off = _mm_set1_ps(s.offset);
        const __m128 lo = _mm_add_ps(_mm_mul_ps(LoU(x), scale), off);
        const __m128 hi = _mm_add_ps(_mm_mul_ps(HiU(x), scale), off);
        Store8(out, Limit(Round(lo, hi), _mm_set1_epi16(static_cast<short>(s.clampLow)),
                          _mm_set1_epi16(static_cast<short>(s.clampHigh))));
    }
};

}  // namespace

// The set is a constant with static storage, so the reference stays valid for the whole run.
const ColourVectorSet& ColourKernelsSse41() { return kColourVectorSet<Sse41>; }

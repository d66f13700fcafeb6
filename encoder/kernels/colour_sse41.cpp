// SSE4.1 colour kernels of table 2 (slots 174 to 193): 8 pixels per step,
// products and sums in separate single-precision steps like the portable
// kernels, but rounded to nearest (ties to even) instead of truncated.
// Line ends go through a zeroed 8-pixel scratch with the same arithmetic.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "encoder/kernels/colour_vector.h"

namespace {

using U8 = uint8_t;
using U16 = uint16_t;

inline __m128i Load8(const U8* p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
inline __m128i Load8(const U16* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load4(const U8* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
}
inline __m128i Load4(const U16* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Narrow outputs saturate to 0..255 as unsigned 16-bit values.
inline __m128i Narrow(__m128i v) {
    v = _mm_min_epu16(v, _mm_set1_epi16(255));
    return _mm_packus_epi16(v, v);
}
inline void Store8(U8* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), Narrow(v)); }
inline void Store8(U16* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store4(U8* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(Narrow(v));
    std::memcpy(p, &x, 4);
}
inline void Store4(U16* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

inline __m128 LoU(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(v)); }
inline __m128 HiU(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8))); }
inline __m128 LoS(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v)); }
inline __m128 HiS(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8))); }

// Rounded, saturated to 0..65535, then limited by unsigned comparison.
inline __m128i Limit(__m128i v, __m128i low, __m128i high) { return _mm_max_epu16(_mm_min_epu16(v, high), low); }
inline __m128i Round(__m128 lo, __m128 hi) { return _mm_packus_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi)); }

// Copies a line end into zeroed scratch, runs one whole block there and
// copies back only the samples of the line.
template <class T>
struct Scratch {
    alignas(16) T v[16] = {};
    T* From(const T* p, int n) {
        std::memcpy(v, p, sizeof(T) * n);
        return v;
    }
    void To(T* p, int n) const { std::memcpy(p, v, sizeof(T) * n); }
};

// ---- YCbCr to RGB -------------------------------------------------------

template <class In, class Out, bool Half>
inline void YuvBlock(const In* y, const In* cb, const In* cr, Out* g, Out* b, Out* r, const VecYuvToRgbSse41& s) {
    const __m128i yy = Load8(y);
    __m128i u, v;
    if (Half) {
        u = Load4(cb);
        v = Load4(cr);
        u = _mm_unpacklo_epi16(u, u);
        v = _mm_unpacklo_epi16(v, v);
    } else {
        u = Load8(cb);
        v = Load8(cr);
    }
    const __m128i mid = _mm_set1_epi16(static_cast<short>(s.chromaMid));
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
    const __m128i low = _mm_set1_epi16(static_cast<short>(s.clampLow));
    const __m128i high = _mm_set1_epi16(static_cast<short>(s.clampHigh));
    Store8(g, Limit(Round(G[0], G[1]), low, high));
    Store8(b, Limit(Round(B[0], B[1]), low, high));
    Store8(r, Limit(Round(R[0], R[1]), low, high));
}

template <class In, class Out, bool Half>
void* YuvToRgb_sse41(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1, void* out2,
               const void* state) {
    if (!in0) return out0 ? VecYuvToRgbSetUpSse41(count, out0, state) : nullptr;
    if (!out0) return nullptr;
    const auto& s = *static_cast<const VecYuvToRgbSse41*>(state);
    const In *y = static_cast<const In*>(in0), *cb = static_cast<const In*>(in1), *cr = static_cast<const In*>(in2);
    Out *g = static_cast<Out*>(out0), *b = static_cast<Out*>(out1), *r = static_cast<Out*>(out2);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const int c = Half ? i / 2 : i;
        YuvBlock<In, Out, Half>(y + i, cb + c, cr + c, g + i, b + i, r + i, s);
    }
    const int rem = count - i;
    if (rem > 0) {
        const int c = Half ? i / 2 : i, cn = Half ? (rem + 1) / 2 : rem;
        Scratch<In> sy, su, sv;
        Scratch<Out> sg, sb, sr;
        YuvBlock<In, Out, Half>(sy.From(y + i, rem), su.From(cb + c, cn), sv.From(cr + c, cn), sg.v, sb.v, sr.v, s);
        sg.To(g + i, rem);
        sb.To(b + i, rem);
        sr.To(r + i, rem);
    }
    return nullptr;
}

// ---- RGB to YCbCr -------------------------------------------------------

inline __m128 Row(const float* k, __m128 g, __m128 b, __m128 r) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(k[0]), g), _mm_mul_ps(_mm_set1_ps(k[1]), b)),
                      _mm_mul_ps(_mm_set1_ps(k[2]), r));
}

inline __m128i Chroma(const float* k, const __m128* g, const __m128* b, const __m128* r, const VecRgbToYuv& s) {
    const __m128i mid = _mm_set1_epi32(s.chromaMid);
    const __m128i lo = _mm_add_epi32(_mm_cvtps_epi32(Row(k, g[0], b[0], r[0])), mid);
    const __m128i hi = _mm_add_epi32(_mm_cvtps_epi32(Row(k, g[1], b[1], r[1])), mid);
    return Limit(_mm_packus_epi32(lo, hi), _mm_set1_epi16(static_cast<short>(s.chromaLow)),
                 _mm_set1_epi16(static_cast<short>(s.chromaHigh)));
}

// The chroma of pixels 0, 2, 4, 6 into the low four words.
inline __m128i EvenWords(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
}

template <class In, class Out, bool Half>
inline void RgbBlock(const In* g, const In* b, const In* r, Out* y, Out* cb, Out* cr, bool chroma,
                     const VecRgbToYuv& s) {
    const __m128i gg = Load8(g), bb = Load8(b), rr = Load8(r);
    const __m128 G[2] = {LoU(gg), HiU(gg)}, B[2] = {LoU(bb), HiU(bb)}, R[2] = {LoU(rr), HiU(rr)};
    const __m128 off = _mm_set1_ps(s.lumaOffset);
    const __m128 ylo = _mm_add_ps(Row(s.coef, G[0], B[0], R[0]), off);
    const __m128 yhi = _mm_add_ps(Row(s.coef, G[1], B[1], R[1]), off);
    Store8(y, Limit(Round(ylo, yhi), _mm_set1_epi16(static_cast<short>(s.lumaLow)),
                    _mm_set1_epi16(static_cast<short>(s.lumaHigh))));
    if (!chroma) return;
    const __m128i u = Chroma(s.coef + 3, G, B, R, s);
    const __m128i v = Chroma(s.coef + 6, G, B, R, s);
    if (Half) {
        Store4(cb, EvenWords(u));
        Store4(cr, EvenWords(v));
    } else {
        Store8(cb, u);
        Store8(cr, v);
    }
}

template <class In, class Out, bool Half>
void* RgbToYuv_sse41(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1, void* out2,
               const void* state) {
    if (!in0) return out0 ? VecRgbToYuvSetUp(count, out0, state) : nullptr;
    if (!out0) return nullptr;
    const auto& s = *static_cast<const VecRgbToYuv*>(state);
    const In *g = static_cast<const In*>(in0), *b = static_cast<const In*>(in1), *r = static_cast<const In*>(in2);
    Out *y = static_cast<Out*>(out0), *cb = static_cast<Out*>(out1), *cr = static_cast<Out*>(out2);
    const bool chroma = !Half || (cb && cr);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const int c = Half ? i / 2 : i;
        RgbBlock<In, Out, Half>(g + i, b + i, r + i, y + i, chroma ? cb + c : nullptr, chroma ? cr + c : nullptr,
                                chroma, s);
    }
    const int rem = count - i;
    if (rem > 0) {
        const int c = Half ? i / 2 : i, cn = Half ? (rem + 1) / 2 : rem;
        Scratch<In> sg, sb, sr;
        Scratch<Out> sy, su, sv;
        RgbBlock<In, Out, Half>(sg.From(g + i, rem), sb.From(b + i, rem), sr.From(r + i, rem), sy.v, su.v, sv.v,
                                chroma, s);
        sy.To(y + i, rem);
        if (chroma) {
            su.To(cb + c, cn);
            sv.To(cr + c, cn);
        }
    }
    return nullptr;
}

// ---- Level map ------------------------------------------------------------

template <class In, class Out>
inline void LevelBlock(const In* in, Out* out, const VecLevelMap& s) {
    const __m128i x = Load8(in);
    const __m128 scale = _mm_set1_ps(s.scale), off = _mm_set1_ps(s.offset);
    const __m128 lo = _mm_add_ps(_mm_mul_ps(LoU(x), scale), off);
    const __m128 hi = _mm_add_ps(_mm_mul_ps(HiU(x), scale), off);
    Store8(out, Limit(Round(lo, hi), _mm_set1_epi16(static_cast<short>(s.clampLow)),
                      _mm_set1_epi16(static_cast<short>(s.clampHigh))));
}

template <class In, class Out>
void* LevelMap_sse41(const void* input, int count, void* output, const void* state) {
    if (!input) return output ? VecLevelMapSetUp(count, output, state) : nullptr;
    if (!output) return nullptr;
    const auto& s = *static_cast<const VecLevelMap*>(state);
    const In* in = static_cast<const In*>(input);
    Out* out = static_cast<Out*>(output);
    int i = 0;
    for (; i + 8 <= count; i += 8) LevelBlock(in + i, out + i, s);
    const int rem = count - i;
    if (rem > 0) {
        Scratch<In> si;
        Scratch<Out> so;
        LevelBlock(si.From(in + i, rem), so.v, s);
        so.To(out + i, rem);
    }
    return nullptr;
}

const ColourVectorSet kSet = {
    {YuvToRgb_sse41<U16, U16, false>, YuvToRgb_sse41<U16, U8, false>, YuvToRgb_sse41<U8, U16, false>, YuvToRgb_sse41<U8, U8, false>},
    {YuvToRgb_sse41<U16, U16, true>, YuvToRgb_sse41<U16, U8, true>, YuvToRgb_sse41<U8, U16, true>, YuvToRgb_sse41<U8, U8, true>},
    {RgbToYuv_sse41<U16, U16, false>, RgbToYuv_sse41<U16, U8, false>, RgbToYuv_sse41<U8, U16, false>, RgbToYuv_sse41<U8, U8, false>},
    {RgbToYuv_sse41<U16, U16, true>, RgbToYuv_sse41<U16, U8, true>, RgbToYuv_sse41<U8, U16, true>, RgbToYuv_sse41<U8, U8, true>},
    {LevelMap_sse41<U16, U16>, LevelMap_sse41<U16, U8>, LevelMap_sse41<U8, U16>, LevelMap_sse41<U8, U8>},
};

}  // namespace

const ColourVectorSet& ColourKernelsSse41() { return kSet; }

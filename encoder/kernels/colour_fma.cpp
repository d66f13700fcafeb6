// AVX2 colour kernels of table 2 (slots 174 to 193 and 202): 8 pixels per
// step (16 for the level maps), every product-and-sum a fused multiply-add,
// results rounded to nearest (ties to even). Line ends go through a zeroed
// scratch block with the same arithmetic.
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

inline __m256 ToFloatU(__m128i v) { return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(v)); }
inline __m256 ToFloatS(__m128i v) { return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)); }

// 8 rounded 32-bit values saturated to 0..65535.
inline __m128i PackU16(__m256i v) {
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
inline __m128i Round(__m256 f) { return PackU16(_mm256_cvtps_epi32(f)); }
inline __m128i Limit(__m128i v, uint16_t low, uint16_t high) {
    return _mm_max_epu16(_mm_min_epu16(v, _mm_set1_epi16(static_cast<short>(high))),
                         _mm_set1_epi16(static_cast<short>(low)));
}

template <class T>
struct Scratch {
    alignas(32) T v[16] = {};
    T* From(const T* p, int n) {
        std::memcpy(v, p, sizeof(T) * n);
        return v;
    }
    void To(T* p, int n) const { std::memcpy(p, v, sizeof(T) * n); }
};

// ---- YCbCr to RGB -------------------------------------------------------

template <class In, class Out, bool Half>
inline void YuvBlock(const In* y, const In* cb, const In* cr, Out* g, Out* b, Out* r, const VecYuvToRgbAvx2& s) {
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
    const __m256 U = ToFloatS(_mm_sub_epi16(u, mid)), V = ToFloatS(_mm_sub_epi16(v, mid));
    const __m256 t = _mm256_fmadd_ps(ToFloatU(Load8(y)), _mm256_set1_ps(s.lumaGain), _mm256_set1_ps(s.offset));
    const __m256 R = _mm256_fmadd_ps(V, _mm256_set1_ps(s.crToR), t);
    const __m256 G = _mm256_fmadd_ps(V, _mm256_set1_ps(s.crToG), _mm256_fmadd_ps(U, _mm256_set1_ps(s.cbToG), t));
    const __m256 B = _mm256_fmadd_ps(U, _mm256_set1_ps(s.cbToB), t);
    Store8(g, Limit(Round(G), s.clampLow, s.clampHigh));
    Store8(b, Limit(Round(B), s.clampLow, s.clampHigh));
    Store8(r, Limit(Round(R), s.clampLow, s.clampHigh));
}

template <class In, class Out, bool Half>
void* YuvToRgb_avx2(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1, void* out2,
               const void* state) {
    if (!in0) return out0 ? VecYuvToRgbSetUpAvx2(count, out0, state) : nullptr;
    if (!out0) return nullptr;
    const auto& s = *static_cast<const VecYuvToRgbAvx2*>(state);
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

inline __m256 Row(const float* k, __m256 g, __m256 b, __m256 r, __m256 start) {
    __m256 acc = _mm256_fmadd_ps(g, _mm256_set1_ps(k[0]), start);
    acc = _mm256_fmadd_ps(b, _mm256_set1_ps(k[1]), acc);
    return _mm256_fmadd_ps(r, _mm256_set1_ps(k[2]), acc);
}

inline __m128i Chroma(const float* k, __m256 g, __m256 b, __m256 r, const VecRgbToYuv& s) {
    // The midpoint is added after rounding.
    __m256 acc = _mm256_mul_ps(g, _mm256_set1_ps(k[0]));
    acc = _mm256_fmadd_ps(b, _mm256_set1_ps(k[1]), acc);
    acc = _mm256_fmadd_ps(r, _mm256_set1_ps(k[2]), acc);
    const __m256i v = _mm256_add_epi32(_mm256_cvtps_epi32(acc), _mm256_set1_epi32(s.chromaMid));
    return Limit(PackU16(v), s.chromaLow, s.chromaHigh);
}

inline __m128i EvenWords(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
}

template <class In, class Out, bool Half>
inline void RgbBlock(const In* g, const In* b, const In* r, Out* y, Out* cb, Out* cr, bool chroma,
                     const VecRgbToYuv& s) {
    const __m256 G = ToFloatU(Load8(g)), B = ToFloatU(Load8(b)), R = ToFloatU(Load8(r));
    Store8(y, Limit(Round(Row(s.coef, G, B, R, _mm256_set1_ps(s.lumaOffset))), s.lumaLow, s.lumaHigh));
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
void* RgbToYuv_avx2(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1, void* out2,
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
    const __m256 x = _mm256_fmadd_ps(ToFloatU(Load8(in)), _mm256_set1_ps(s.scale), _mm256_set1_ps(s.offset));
    Store8(out, Limit(Round(x), static_cast<uint16_t>(s.clampLow), static_cast<uint16_t>(s.clampHigh)));
}

template <class In, class Out>
void* LevelMap_avx2(const void* input, int count, void* output, const void* state) {
    if (!input) return output ? VecLevelMapSetUp(count, output, state) : nullptr;
    if (!output) return nullptr;
    const auto& s = *static_cast<const VecLevelMap*>(state);
    const In* in = static_cast<const In*>(input);
    Out* out = static_cast<Out*>(output);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        LevelBlock(in + i, out + i, s);
        LevelBlock(in + i + 8, out + i + 8, s);
    }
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

// ---- Half-float matrix ----------------------------------------------------

inline void HalfBlock(const U16* a, const U16* b, const U16* c, U16* const out[3], int at, const float* m) {
    const __m256 x = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
    const __m256 y = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m256 z = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    for (int k = 0; k < 3; ++k) {
        __m256 s = _mm256_mul_ps(_mm256_set1_ps(m[3 * k]), x);
        s = _mm256_fmadd_ps(_mm256_set1_ps(m[3 * k + 1]), y, s);
        s = _mm256_fmadd_ps(_mm256_set1_ps(m[3 * k + 2]), z, s);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + at), _mm256_cvtps_ph(s, _MM_FROUND_TO_NEAREST_INT));
    }
}

void* HalfFloatMatrixPlanes(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1,
                            void* out2, const void* state) {
    if (!in0) {
        if (!out0) return nullptr;
        if (!state) {
            if (count == 4) *static_cast<int32_t*>(out0) = 0;
            return nullptr;
        }
        return count >= 36 ? const_cast<void*>(state) : nullptr;
    }
    if (!out0) return nullptr;
    const float* m = static_cast<const float*>(state);
    const U16 *a = static_cast<const U16*>(in0), *b = static_cast<const U16*>(in1), *c = static_cast<const U16*>(in2);
    U16* const out[3] = {static_cast<U16*>(out0), static_cast<U16*>(out1), static_cast<U16*>(out2)};
    int i = 0;
    for (; i + 8 <= count; i += 8) HalfBlock(a + i, b + i, c + i, out, i, m);
    const int rem = count - i;
    if (rem > 0) {
        Scratch<U16> sa, sb, sc, so[3];
        U16* const scratch[3] = {so[0].v, so[1].v, so[2].v};
        HalfBlock(sa.From(a + i, rem), sb.From(b + i, rem), sc.From(c + i, rem), scratch, 0, m);
        for (int k = 0; k < 3; ++k) so[k].To(out[k] + i, rem);
    }
    return nullptr;
}

const ColourVectorSet kSet = {
    {YuvToRgb_avx2<U16, U16, false>, YuvToRgb_avx2<U16, U8, false>, YuvToRgb_avx2<U8, U16, false>, YuvToRgb_avx2<U8, U8, false>},
    {YuvToRgb_avx2<U16, U16, true>, YuvToRgb_avx2<U16, U8, true>, YuvToRgb_avx2<U8, U16, true>, YuvToRgb_avx2<U8, U8, true>},
    {RgbToYuv_avx2<U16, U16, false>, RgbToYuv_avx2<U16, U8, false>, RgbToYuv_avx2<U8, U16, false>, RgbToYuv_avx2<U8, U8, false>},
    {RgbToYuv_avx2<U16, U16, true>, RgbToYuv_avx2<U16, U8, true>, RgbToYuv_avx2<U8, U16, true>, RgbToYuv_avx2<U8, U8, true>},
    {LevelMap_avx2<U16, U16>, LevelMap_avx2<U16, U8>, LevelMap_avx2<U8, U16>, LevelMap_avx2<U8, U8>},
};

}  // namespace

const ColourVectorSet& ColourKernelsAvx2() { return kSet; }
PlaneMatrixFn HalfFloatMatrixPlanesAvx2() { return HalfFloatMatrixPlanes; }

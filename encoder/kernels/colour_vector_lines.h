#pragma once
// What the SSE4.1 and AVX2 colour kernels share: the 8-pixel loads and
// stores, and the line drivers that run a block of 8 pixels over a line and
// its end through a zeroed scratch block, so a line end gets the arithmetic
// of a whole block. Each instruction set supplies its blocks as an Isa
// struct:
//
//     struct Isa {
//         static constexpr size_t kVectorBytes = ...;
//         using YuvState = VecYuvToRgb...;
//         static void* YuvSetUp(int count, void* out, const void* desc);
//         template <class In, class Out, bool Half>
//         static void YuvBlock(const In* y, const In* cb, const In* cr, Out* g, Out* b, Out* r, const YuvState&);
//         template <class In, class Out, bool Half>
//         static void RgbBlock(const In* g, const In* b, const In* r, Out* y, Out* cb, Out* cr, bool chroma,
//                              const VecRgbToYuv&);
//         template <class In, class Out>
//         static void LevelBlock(const In* in, Out* out, const VecLevelMap&);
//     };
//
// The struct is named after its set (Sse41, Avx2), so a profile or a
// failing checker names the variant in the driver's template arguments.
//
// Included only by vector files, each compiled for its own instruction set:
// everything here has internal linkage so that no instantiation is shared
// between files of different sets.
#include <immintrin.h>

#include <cstddef>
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

// The chroma of 8 pixels: with Half, 4 samples each taken twice.
template <bool Half, class In>
inline void LoadChroma(const In* cb, const In* cr, __m128i& u, __m128i& v) {
    if (Half) {
        u = Load4(cb);
        v = Load4(cr);
        u = _mm_unpacklo_epi16(u, u);
        v = _mm_unpacklo_epi16(v, v);
    } else {
        u = Load8(cb);
        v = Load8(cr);
    }
}

// The chroma of pixels 0, 2, 4, 6 into the low four words.
inline __m128i EvenWords(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
}

// The chroma of 8 pixels; with Half, that of the even pixels only.
template <bool Half, class Out>
inline void StoreChroma(Out* cb, Out* cr, __m128i u, __m128i v) {
    if (Half) {
        Store4(cb, EvenWords(u));
        Store4(cr, EvenWords(v));
    } else {
        Store8(cb, u);
        Store8(cr, v);
    }
}

// Copies a line end into zeroed scratch, runs one whole block there and
// copies back only the samples of the line. Aligned to the set's vector.
template <class T, size_t Align>
struct Scratch {
    alignas(Align) T v[16] = {};
    T* From(const T* p, int n) {
        std::memcpy(v, p, sizeof(T) * n);
        return v;
    }
    void To(T* p, int n) const { std::memcpy(p, v, sizeof(T) * n); }
};

// ---- YCbCr to RGB -------------------------------------------------------

// A set may add a block of 16 pixels for the half-width lines (same results
// as two YuvBlock calls); the 8-pixel block then takes what is left.
template <class Isa>
constexpr bool HasYuvPairBlock = requires { &Isa::template YuvPairBlock<U16, U16>; };

template <class Isa, class In, class Out, bool Half>
void* YuvToRgbLine(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1, void* out2,
                   const void* state) {
    if (!in0) return out0 ? Isa::YuvSetUp(count, out0, state) : nullptr;
    if (!out0) return nullptr;
    const auto& s = *static_cast<const typename Isa::YuvState*>(state);
    const In *y = static_cast<const In*>(in0), *cb = static_cast<const In*>(in1), *cr = static_cast<const In*>(in2);
    Out *g = static_cast<Out*>(out0), *b = static_cast<Out*>(out1), *r = static_cast<Out*>(out2);
    int i = 0;
    if constexpr (Half && HasYuvPairBlock<Isa>) {
        for (; i + 16 <= count; i += 16)
            Isa::template YuvPairBlock<In, Out>(y + i, cb + i / 2, cr + i / 2, g + i, b + i, r + i, s);
    }
    for (; i + 8 <= count; i += 8) {
        const int c = Half ? i / 2 : i;
        Isa::template YuvBlock<In, Out, Half>(y + i, cb + c, cr + c, g + i, b + i, r + i, s);
    }
    const int rem = count - i;
    if (rem > 0) {
        const int c = Half ? i / 2 : i, cn = Half ? (rem + 1) / 2 : rem;
        Scratch<In, Isa::kVectorBytes> sy, su, sv;
        Scratch<Out, Isa::kVectorBytes> sg, sb, sr;
        Isa::template YuvBlock<In, Out, Half>(sy.From(y + i, rem), su.From(cb + c, cn), sv.From(cr + c, cn), sg.v,
                                              sb.v, sr.v, s);
        sg.To(g + i, rem);
        sb.To(b + i, rem);
        sr.To(r + i, rem);
    }
    return nullptr;
}

// ---- RGB to YCbCr -------------------------------------------------------

// The same for the half-width RGB to YCbCr lines (two RgbBlock calls).
template <class Isa>
constexpr bool HasRgbPairBlock = requires { &Isa::template RgbPairBlock<U16, U16>; };

template <class Isa, class In, class Out, bool Half>
void* RgbToYuvLine(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1, void* out2,
                   const void* state) {
    if (!in0) return out0 ? VecRgbToYuvSetUp(count, out0, state) : nullptr;
    if (!out0) return nullptr;
    const auto& s = *static_cast<const VecRgbToYuv*>(state);
    const In *g = static_cast<const In*>(in0), *b = static_cast<const In*>(in1), *r = static_cast<const In*>(in2);
    Out *y = static_cast<Out*>(out0), *cb = static_cast<Out*>(out1), *cr = static_cast<Out*>(out2);
    const bool chroma = !Half || (cb && cr);
    int i = 0;
    if constexpr (Half && HasRgbPairBlock<Isa>) {
        for (; i + 16 <= count; i += 16)
            Isa::template RgbPairBlock<In, Out>(g + i, b + i, r + i, y + i, chroma ? cb + i / 2 : nullptr,
                                                chroma ? cr + i / 2 : nullptr, chroma, s);
    }
    for (; i + 8 <= count; i += 8) {
        const int c = Half ? i / 2 : i;
        Isa::template RgbBlock<In, Out, Half>(g + i, b + i, r + i, y + i, chroma ? cb + c : nullptr,
                                              chroma ? cr + c : nullptr, chroma, s);
    }
    const int rem = count - i;
    if (rem > 0) {
        const int c = Half ? i / 2 : i, cn = Half ? (rem + 1) / 2 : rem;
        Scratch<In, Isa::kVectorBytes> sg, sb, sr;
        Scratch<Out, Isa::kVectorBytes> sy, su, sv;
        Isa::template RgbBlock<In, Out, Half>(sg.From(g + i, rem), sb.From(b + i, rem), sr.From(r + i, rem), sy.v,
                                              su.v, sv.v, chroma, s);
        sy.To(y + i, rem);
        if (chroma) {
            su.To(cb + c, cn);
            sv.To(cr + c, cn);
        }
    }
    return nullptr;
}

// ---- Level map ------------------------------------------------------------

template <class Isa, class In, class Out>
void* LevelMapLine(const void* input, int count, void* output, const void* state) {
    if (!input) return output ? VecLevelMapSetUp(count, output, state) : nullptr;
    if (!output) return nullptr;
    const auto& s = *static_cast<const VecLevelMap*>(state);
    const In* in = static_cast<const In*>(input);
    Out* out = static_cast<Out*>(output);
    int i = 0;
    // Two blocks a step keep two independent chains of work in flight.
    for (; i + 16 <= count; i += 16) {
        Isa::LevelBlock(in + i, out + i, s);
        Isa::LevelBlock(in + i + 8, out + i + 8, s);
    }
    for (; i + 8 <= count; i += 8) Isa::LevelBlock(in + i, out + i, s);
    const int rem = count - i;
    if (rem > 0) {
        Scratch<In, Isa::kVectorBytes> si;
        Scratch<Out, Isa::kVectorBytes> so;
        Isa::LevelBlock(si.From(in + i, rem), so.v, s);
        so.To(out + i, rem);
    }
    return nullptr;
}

// ---- The exported set -------------------------------------------------------

template <class Isa>
constexpr ColourVectorSet kColourVectorSet = {
    {YuvToRgbLine<Isa, U16, U16, false>, YuvToRgbLine<Isa, U16, U8, false>, YuvToRgbLine<Isa, U8, U16, false>,
     YuvToRgbLine<Isa, U8, U8, false>},
    {YuvToRgbLine<Isa, U16, U16, true>, YuvToRgbLine<Isa, U16, U8, true>, YuvToRgbLine<Isa, U8, U16, true>,
     YuvToRgbLine<Isa, U8, U8, true>},
    {RgbToYuvLine<Isa, U16, U16, false>, RgbToYuvLine<Isa, U16, U8, false>, RgbToYuvLine<Isa, U8, U16, false>,
     RgbToYuvLine<Isa, U8, U8, false>},
    {RgbToYuvLine<Isa, U16, U16, true>, RgbToYuvLine<Isa, U16, U8, true>, RgbToYuvLine<Isa, U8, U16, true>,
     RgbToYuvLine<Isa, U8, U8, true>},
    {LevelMapLine<Isa, U16, U16>, LevelMapLine<Isa, U16, U8>, LevelMapLine<Isa, U8, U16>, LevelMapLine<Isa, U8, U8>},
};

}  // namespace

// AVX2 colour kernels of table 2 (slots 174 to 193 and 202): 8 pixels per
// step (16 for the level maps), every product-and-sum a fused multiply-add,
// results rounded to nearest (ties to even). Line ends go through a zeroed
// scratch block with the same arithmetic.
#include "encoder/kernels/colour_vector_lines.h"

namespace {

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

// Sixteen samples as words, in order.
inline __m256i Load16(const U16* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i Load16(const U8* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline __m256i Limit16(__m256i v, uint16_t low, uint16_t high) {
    return _mm256_max_epu16(_mm256_min_epu16(v, _mm256_set1_epi16(static_cast<short>(high))),
                            _mm256_set1_epi16(static_cast<short>(low)));
}
// Sixteen words to words, or to bytes saturated as Store8 does.
inline void Store16(U16* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void Store16(U8* p, __m256i v) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_min_epu16(v, _mm256_set1_epi16(255)), _mm256_setzero_si256());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
}
// Eight words of each half to two lines.
inline void StoreHalves(U16* a, U16* b, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}
inline void StoreHalves(U8* a, U8* b, __m256i v) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_min_epu16(v, _mm256_set1_epi16(255)), _mm256_setzero_si256());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(bytes, 1));
}

inline __m256 Row(const float* k, __m256 g, __m256 b, __m256 r, __m256 start) {
    __m256 acc = _mm256_fmadd_ps(g, _mm256_set1_ps(k[0]), start);
    acc = _mm256_fmadd_ps(b, _mm256_set1_ps(k[1]), acc);
    return _mm256_fmadd_ps(r, _mm256_set1_ps(k[2]), acc);
}

inline __m128i ChromaSum(__m256 kg, __m256 kb, __m256 kr, __m256 g, __m256 b, __m256 r, const VecRgbToYuv& s) {
    // The midpoint is added after rounding.
    __m256 acc = _mm256_mul_ps(g, kg);
    acc = _mm256_fmadd_ps(b, kb, acc);
    acc = _mm256_fmadd_ps(r, kr, acc);
    const __m256i v = _mm256_add_epi32(_mm256_cvtps_epi32(acc), _mm256_set1_epi32(s.chromaMid));
    return Limit(PackU16(v), s.chromaLow, s.chromaHigh);
}
inline __m128i Chroma(const float* k, __m256 g, __m256 b, __m256 r, const VecRgbToYuv& s) {
    return ChromaSum(_mm256_set1_ps(k[0]), _mm256_set1_ps(k[1]), _mm256_set1_ps(k[2]), g, b, r, s);
}

struct Avx2 {
    static constexpr size_t kVectorBytes = 32;
    using YuvState = VecYuvToRgbAvx2;
    static void* YuvSetUp(int count, void* out, const void* desc) { return VecYuvToRgbSetUpAvx2(count, out, desc); }

    template <class In, class Out, bool Half>
    static void YuvBlock(const In* y, const In* cb, const In* cr, Out* g, Out* b, Out* r, const YuvState& s) {
        __m128i u, v;
        LoadChroma<Half>(cb, cr, u, v);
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

    // Sixteen pixels of the half-width lines at once, lane by lane the
    // arithmetic of two YuvBlock calls: luma widened by unpacking (pixels
    // 0-3 and 8-11, then 4-7 and 12-15), each chroma sample paired with the
    // two pixels it serves by the same unpacking, and the packs put the
    // pixels back in order.
    template <class In, class Out>
    static void YuvPairBlock(const In* y, const In* cb, const In* cr, Out* g, Out* b, Out* r, const YuvState& s) {
        const __m128i mid = _mm_set1_epi16(static_cast<short>(s.chromaMid));
        const __m256 u = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_sub_epi16(Load8(cb), mid)));
        const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_sub_epi16(Load8(cr), mid)));
        const __m256i w = Load16(y);
        const __m256 luma[2] = {_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(w, _mm256_setzero_si256())),
                                _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(w, _mm256_setzero_si256()))};
        const __m256 us[2] = {_mm256_unpacklo_ps(u, u), _mm256_unpackhi_ps(u, u)};
        const __m256 vs[2] = {_mm256_unpacklo_ps(v, v), _mm256_unpackhi_ps(v, v)};
        __m256i out[3][2];
        for (int h = 0; h < 2; ++h) {
            const __m256 t = _mm256_fmadd_ps(luma[h], _mm256_set1_ps(s.lumaGain), _mm256_set1_ps(s.offset));
            out[2][h] = _mm256_cvtps_epi32(_mm256_fmadd_ps(vs[h], _mm256_set1_ps(s.crToR), t));
            out[0][h] = _mm256_cvtps_epi32(
                _mm256_fmadd_ps(vs[h], _mm256_set1_ps(s.crToG), _mm256_fmadd_ps(us[h], _mm256_set1_ps(s.cbToG), t)));
            out[1][h] = _mm256_cvtps_epi32(_mm256_fmadd_ps(us[h], _mm256_set1_ps(s.cbToB), t));
        }
        Out* const planes[3] = {g, b, r};
        for (int k = 0; k < 3; ++k)
            Store16(planes[k], Limit16(_mm256_packus_epi32(out[k][0], out[k][1]), s.clampLow, s.clampHigh));
    }

    template <class In, class Out, bool Half>
    static void RgbBlock(const In* g, const In* b, const In* r, Out* y, Out* cb, Out* cr, bool chroma,
                         const VecRgbToYuv& s) {
        const __m256 G = ToFloatU(Load8(g)), B = ToFloatU(Load8(b)), R = ToFloatU(Load8(r));
        Store8(y, Limit(Round(Row(s.coef, G, B, R, _mm256_set1_ps(s.lumaOffset))), s.lumaLow, s.lumaHigh));
        if (!chroma) return;
        if constexpr (Half) {
            // The four even pixels once for Cb (low half) and once for Cr
            // (high half): one chroma sum does both, lane by lane the
            // operations of the two sums it replaces.
            const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
            auto rows = [&](int k) { return _mm256_set_m128(_mm_set1_ps(s.coef[6 + k]), _mm_set1_ps(s.coef[3 + k])); };
            const __m128i uv = ChromaSum(rows(0), rows(1), rows(2), _mm256_permutevar8x32_ps(G, even),
                                         _mm256_permutevar8x32_ps(B, even), _mm256_permutevar8x32_ps(R, even), s);
            Store4(cb, uv);
            Store4(cr, _mm_unpackhi_epi64(uv, uv));
            return;
        }
        const __m128i u = Chroma(s.coef + 3, G, B, R, s);
        const __m128i v = Chroma(s.coef + 6, G, B, R, s);
        StoreChroma<Half>(cb, cr, u, v);
    }

    // Sixteen pixels of the half-width lines at once, lane by lane the
    // arithmetic of two RgbBlock calls. The words are widened by unpacking
    // (pixels 0-3 and 8-11 in one vector, 4-7 and 12-15 in the other), which
    // the packs at the end put back in order, and the even pixels of the two
    // vectors are the eight chroma pixels in order: no lane crossing but one
    // permute for the chroma.
    template <class In, class Out>
    static void RgbPairBlock(const In* g, const In* b, const In* r, Out* y, Out* cb, Out* cr, bool chroma,
                             const VecRgbToYuv& s) {
        __m256 lo[3], hi[3];
        const In* planes[3] = {g, b, r};
        for (int k = 0; k < 3; ++k) {
            const __m256i w = Load16(planes[k]);
            lo[k] = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(w, _mm256_setzero_si256()));
            hi[k] = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(w, _mm256_setzero_si256()));
        }
        const __m256 offset = _mm256_set1_ps(s.lumaOffset);
        const __m256i luma = _mm256_packus_epi32(_mm256_cvtps_epi32(Row(s.coef, lo[0], lo[1], lo[2], offset)),
                                                 _mm256_cvtps_epi32(Row(s.coef, hi[0], hi[1], hi[2], offset)));
        Store16(y, Limit16(luma, s.lumaLow, s.lumaHigh));
        if (!chroma) return;
        __m256 even[3];
        for (int k = 0; k < 3; ++k) even[k] = _mm256_shuffle_ps(lo[k], hi[k], _MM_SHUFFLE(2, 0, 2, 0));
        auto sum = [&](const float* k) {
            __m256 acc = _mm256_mul_ps(even[0], _mm256_set1_ps(k[0]));
            acc = _mm256_fmadd_ps(even[1], _mm256_set1_ps(k[1]), acc);
            acc = _mm256_fmadd_ps(even[2], _mm256_set1_ps(k[2]), acc);
            return _mm256_add_epi32(_mm256_cvtps_epi32(acc), _mm256_set1_epi32(s.chromaMid));
        };
        // Cb 0-3, Cr 0-3 | Cb 4-7, Cr 4-7, then Cb in the low half, Cr in the high.
        const __m256i uv = _mm256_permute4x64_epi64(_mm256_packus_epi32(sum(s.coef + 3), sum(s.coef + 6)), 0xD8);
        StoreHalves(cb, cr, Limit16(uv, s.chromaLow, s.chromaHigh));
    }

    template <class In, class Out>
    static void LevelBlock(const In* in, Out* out, const VecLevelMap& s) {
        const __m256 x = _mm256_fmadd_ps(ToFloatU(Load8(in)), _mm256_set1_ps(s.scale), _mm256_set1_ps(s.offset));
        Store8(out, Limit(Round(x), static_cast<uint16_t>(s.clampLow), static_cast<uint16_t>(s.clampHigh)));
    }
};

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
    if (!in0) return out0 ? HalfFloatMatrixSetUp(count, out0, state) : nullptr;
    if (!out0) return nullptr;
    const float* m = static_cast<const float*>(state);
    const U16 *a = static_cast<const U16*>(in0), *b = static_cast<const U16*>(in1), *c = static_cast<const U16*>(in2);
    U16* const out[3] = {static_cast<U16*>(out0), static_cast<U16*>(out1), static_cast<U16*>(out2)};
    int i = 0;
    for (; i + 8 <= count; i += 8) HalfBlock(a + i, b + i, c + i, out, i, m);
    const int rem = count - i;
    if (rem > 0) {
        Scratch<U16, Avx2::kVectorBytes> sa, sb, sc, so[3];
        U16* const scratch[3] = {so[0].v, so[1].v, so[2].v};
        HalfBlock(sa.From(a + i, rem), sb.From(b + i, rem), sc.From(c + i, rem), scratch, 0, m);
        for (int k = 0; k < 3; ++k) so[k].To(out[k] + i, rem);
    }
    return nullptr;
}

}  // namespace

const ColourVectorSet& ColourKernelsAvx2() { return kColourVectorSet<Avx2>; }
PlaneMatrixFn HalfFloatMatrixPlanesAvx2() { return HalfFloatMatrixPlanes; }

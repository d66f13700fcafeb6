// The row packers with AVX2, four pixels a step (float RGBA sources; RGB
// sources and the tail take the portable row). Results equal the portable
// rule: x * scale, NaN and below 0 to 0, above scale to scale, rounded half
// to even (the processor's default rounding).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "plugins/openfx/pack_image.h"

namespace {

inline __m256i Quantise(__m256 v, __m256 scale) {
    __m256 x = _mm256_mul_ps(v, scale);
    x = _mm256_max_ps(x, _mm256_setzero_ps());  // NaN takes the second operand, 0
    x = _mm256_min_ps(x, scale);
    return _mm256_cvtps_epi32(x);
}

// Four RGBA pixels (16 bytes, in the low half) from two registers of float
// RGBA: the two registers' 16-bit packs interleave their pixels by lane
// (0, 2 | 1, 3); one dword permute puts them in order.
inline __m256i PackRGBA4(__m256 v0, __m256 v1, __m256 scale) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i w = _mm256_packus_epi32(Quantise(v0, scale), Quantise(v1, scale));
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w, w), order);
}

// Four A46L pixels (32 bytes): B G R A words by pixel.
inline __m256i PackA46L4(__m256 v0, __m256 v1, __m256 scale) {
    const __m256i q0 = _mm256_shuffle_epi32(Quantise(v0, scale), _MM_SHUFFLE(3, 0, 1, 2));
    const __m256i q1 = _mm256_shuffle_epi32(Quantise(v1, scale), _MM_SHUFFLE(3, 0, 1, 2));
    // Lanes hold pixels 0, 2 | 1, 3: the qword permute orders them.
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(q0, q1), _MM_SHUFFLE(3, 1, 2, 0));
}

// Rows from this width on belong to pictures larger than the caches (1080p
// float RGBA is 33 MB): their output copy and packed row are written past
// the cache (streaming stores), which saves reading each written line
// first. Narrower rows keep the cached stores, so a small picture the host
// reads next is still there.
constexpr int kStreamingPixels = 1920;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The streamed part of a row of four-component floats: pixels from the
// first whose packed bytes are 16-byte aligned (the ones before it through
// the portable row), four a step; returns the pixels done, 0 when the row
// does not stream (narrow, or an output copy that is not 16-byte aligned,
// which every float pixel would keep so). PackedBytes: 4 or 8 a pixel.
template <int PackedBytes, class Pack4, class Portable>
int StreamRow(const float* src, float* out, uint8_t* d, int pixels, Pack4 pack4, Portable portable) {
    if (pixels < kStreamingPixels || (out && Address(out) % 16 != 0) || Address(d) % PackedBytes != 0) return 0;
    int i = static_cast<int>((16 - Address(d) % 16) % 16 / PackedBytes);
    if (i) portable(src, 4, out, d, i);
    for (; i + 4 <= pixels; i += 4) {
        const __m256 v0 = _mm256_loadu_ps(src + 4 * i), v1 = _mm256_loadu_ps(src + 4 * i + 8);
        if (out) {
            float* o = out + 4 * i;
            _mm_stream_ps(o, _mm256_castps256_ps128(v0));
            _mm_stream_ps(o + 4, _mm256_extractf128_ps(v0, 1));
            _mm_stream_ps(o + 8, _mm256_castps256_ps128(v1));
            _mm_stream_ps(o + 12, _mm256_extractf128_ps(v1, 1));
        }
        const __m256i w = pack4(v0, v1);
        auto* p = reinterpret_cast<__m128i*>(d + PackedBytes * i);
        _mm_stream_si128(p, _mm256_castsi256_si128(w));
        if constexpr (PackedBytes == 8) _mm_stream_si128(p + 1, _mm256_extracti128_si256(w, 1));
    }
    // The streamed lines reach memory before anything the caller writes
    // after the row (the link's ready flag).
    _mm_sfence();
    return i;
}

}  // namespace

void PackRowRGBA_avx2(const float* src, int comps, float* out, void* dst, int pixels) {
    if (comps != 4) return PackRowRGBA_c(src, comps, out, dst, pixels);
    auto* d = static_cast<uint8_t*>(dst);
    const __m256 scale = _mm256_set1_ps(255.0f);
    const auto pack4 = [scale](__m256 v0, __m256 v1) { return PackRGBA4(v0, v1, scale); };
    int i = StreamRow<4>(src, out, d, pixels, pack4, PackRowRGBA_c);
    for (; i + 4 <= pixels; i += 4) {
        const __m256 v0 = _mm256_loadu_ps(src + 4 * i), v1 = _mm256_loadu_ps(src + 4 * i + 8);
        if (out) {
            _mm256_storeu_ps(out + 4 * i, v0);
            _mm256_storeu_ps(out + 4 * i + 8, v1);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm256_castsi256_si128(pack4(v0, v1)));
    }
    for (; i + 2 <= pixels; i += 2) {
        const __m256 v = _mm256_loadu_ps(src + 4 * i);
        if (out) _mm256_storeu_ps(out + 4 * i, v);
        const __m256i q = Quantise(v, scale);
        const __m256i w = _mm256_packus_epi32(q, q);
        const __m256i b = _mm256_packus_epi16(w, w);
        const uint32_t p0 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(b)));
        const uint32_t p1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(b, 1)));
        std::memcpy(d + 4 * i, &p0, 4);
        std::memcpy(d + 4 * i + 4, &p1, 4);
    }
    if (i < pixels) PackRowRGBA_c(src + 4 * i, 4, out ? out + 4 * i : nullptr, d + 4 * i, pixels - i);
}

void PackRowA46L_avx2(const float* src, int comps, float* out, void* dst, int pixels) {
    if (comps != 4) return PackRowA46L_c(src, comps, out, dst, pixels);
    auto* d = static_cast<uint8_t*>(dst);
    const __m256 scale = _mm256_set1_ps(65535.0f);
    const auto pack4 = [scale](__m256 v0, __m256 v1) { return PackA46L4(v0, v1, scale); };
    int i = StreamRow<8>(src, out, d, pixels, pack4, PackRowA46L_c);
    for (; i + 4 <= pixels; i += 4) {
        const __m256 v0 = _mm256_loadu_ps(src + 4 * i), v1 = _mm256_loadu_ps(src + 4 * i + 8);
        if (out) {
            _mm256_storeu_ps(out + 4 * i, v0);
            _mm256_storeu_ps(out + 4 * i + 8, v1);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8 * i), pack4(v0, v1));
    }
    for (; i + 2 <= pixels; i += 2) {
        const __m256 v = _mm256_loadu_ps(src + 4 * i);
        if (out) _mm256_storeu_ps(out + 4 * i, v);
        // R G B A -> B G R A in each pixel's lane.
        const __m256i q = _mm256_shuffle_epi32(Quantise(v, scale), _MM_SHUFFLE(3, 0, 1, 2));
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(q, q), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8 * i), _mm256_castsi256_si128(w));
    }
    if (i < pixels) PackRowA46L_c(src + 4 * i, 4, out ? out + 4 * i : nullptr, d + 8 * i, pixels - i);
}

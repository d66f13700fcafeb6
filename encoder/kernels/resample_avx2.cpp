// AVX2 two-line blends, 16 samples per step: the exact unsigned sums of the
// SSE4.1 forms (resample_sse41.cpp) in 256-bit lanes; weights outside their
// range take the portable kernel. The 8-bit 2-to-3 upscaler of the SSE4.1
// form, 16 pairs per step. The nearest-sample resamplers: every 128-bit half
// loads the source bytes from its first output's sample on and picks its
// outputs with a byte shuffle built from the 16.16 positions, so the outputs
// are the portable kernel's samples. Ratios up to 2 pick from 16 bytes per
// half; larger ones (a 1920-sample line to 480) from 32, through two
// shuffles and a blend.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/resample_kernels.h"

namespace {

bool BlendWeightsFit(int wp, int wq) {
    return wp >= 0 && wq >= 0 && wp <= 65535 && wq <= 65535 && int64_t(wp) + wq <= 65536;
}

inline __m256i Products(__m256i v, __m256i w, bool high) {
    const __m256i lo = _mm256_mullo_epi16(v, w), hi = _mm256_mulhi_epu16(v, w);
    return high ? _mm256_unpackhi_epi16(lo, hi) : _mm256_unpacklo_epi16(lo, hi);
}
// The unpacks and the pack work within 128-bit halves alike: lanes keep
// their order.
inline __m256i Blended(__m256i p, __m256i q, __m256i wp, __m256i wq) {
    const __m256i s0 = _mm256_srli_epi32(_mm256_add_epi32(Products(p, wp, false), Products(q, wq, false)), 15);
    const __m256i s1 = _mm256_srli_epi32(_mm256_add_epi32(Products(p, wp, true), Products(q, wq, true)), 15);
    return _mm256_packus_epi32(s0, s1);
}

template <class T>
void Blend2LinesVector(const void* lp, int wp, const void* lq, int wq, void* o, int n) {
    const __m256i vp = _mm256_set1_epi16(short(uint16_t(wp))), vq = _mm256_set1_epi16(short(uint16_t(wq)));
    auto* p = static_cast<const T*>(lp);
    auto* q = static_cast<const T*>(lq);
    if constexpr (sizeof(T) == 1) {
        TwoLinesAnyWidth<uint8_t, 16>(p, q, static_cast<uint8_t*>(o), n, [&](const uint8_t* a, const uint8_t* b, uint8_t* out) {
            const __m256i a16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
            const __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
            const __m256i v = Blended(a16, b16, vp, vq);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
        });
    } else {
        const __m256i top = _mm256_set1_epi16(4095);
        TwoLinesAnyWidth<uint16_t, 16>(p, q, static_cast<uint16_t*>(o), n, [&](const uint16_t* a, const uint16_t* b, uint16_t* out) {
            const __m256i v = Blended(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), vp, vq);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_min_epu16(v, top));
        });
    }
}

// 9 (b + c) - (a + d) + 7 >> 4 of byte pairs in 16-bit lanes (exact: at most 4590).
inline __m256i HalfLanes(__m256i bc, __m256i ad) {
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(bc, _mm256_set1_epi8(9)),
                                         _mm256_maddubs_epi16(ad, _mm256_set1_epi8(-1)));
    return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(7)), 4);
}

inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i Bytes128(int8_t a0, int8_t a1, int8_t a2, int8_t a3, int8_t a4, int8_t a5, int8_t a6, int8_t a7,
                        int8_t a8, int8_t a9, int8_t a10, int8_t a11, int8_t a12, int8_t a13, int8_t a14, int8_t a15) {
    return _mm256_broadcastsi128_si256(
        _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15));
}

// Sixteen pairs s[2k], s[2k + 1] and the half point between s[2k + 1] and
// s[2k + 2]: 48 outputs, 24 from each half.
inline __attribute__((always_inline)) void Up2To3Block(const uint8_t* s, uint8_t* out) {
    const __m256i x = Load256(s), bc = Load256(s + 1), w = Load256(s + 2);
    const __m256i even = _mm256_set1_epi16(0x00FF);
    const __m256i ad = _mm256_or_si256(_mm256_and_si256(x, even), _mm256_andnot_si256(even, w));
    const __m256i lanes = HalfLanes(bc, ad);
    const __m256i h = _mm256_packus_epi16(lanes, lanes);
    const __m256i m0 = Bytes128(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m256i h0 = Bytes128(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m256i m1 = Bytes128(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i h1 = Bytes128(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i r0 = _mm256_or_si256(_mm256_shuffle_epi8(x, m0), _mm256_shuffle_epi8(h, h0));
    const __m256i r1 = _mm256_or_si256(_mm256_shuffle_epi8(x, m1), _mm256_shuffle_epi8(h, h1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(r0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(r1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(r0, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(r1, 1));
}

// ---- Nearest sample ---------------------------------------------------------
// Outputs of one half lie within the 16 bytes from the half's first sample
// on while the step is at most 2 (8 outputs of bytes, 4 of words: the last
// is at most (7 x 131072 + 65535) >> 16 = 15 bytes, (3 x 131072 + 65535) >> 16
// = 7 words on), and within 32 bytes while 65535 + 7 x step < 32 x 65536 for
// bytes (step 4.43) and 65535 + 3 x step < 16 x 65536 for words (step 5);
// larger steps and lines whose positions leave 32 bits take the portable
// kernel.
constexpr int64_t kNearestMaxStep = 131072;
constexpr int64_t kNearestFarMaxStep8 = (32 * 65536 - 65535 - 1) / 7;
constexpr int64_t kNearestFarMaxStep16 = (16 * 65536 - 65535 - 1) / 3;
constexpr int kNearestMaxSource = 16384;

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Halves(const void* a, const void* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(a)), Load128(b), 1);
}

// Outputs per block: 16 bytes or 8 words, half in each 128-bit half. The
// source is the line from sample `origin` on; `position` is output 0's.
template <class T> constexpr int kNearestBlock = 16 / int(sizeof(T));

// The byte picks of one block: bytes 0-7 of each half name the outputs'
// bytes counted from the half's first sample (`base`).
struct NearestPick {
    __m256i pick;
    int baseA, baseB;
};

inline NearestPick NearestPicks(const uint8_t*, int position, int step) {
    const __m256i steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
    const __m256i pa = _mm256_add_epi32(_mm256_set1_epi32(position), steps);
    const __m256i pb = _mm256_add_epi32(pa, _mm256_set1_epi32(8 * step));
    const __m256i ia = _mm256_srli_epi32(pa, 16), ib = _mm256_srli_epi32(pb, 16);
    const int baseA = _mm256_cvtsi256_si32(ia), baseB = _mm256_cvtsi256_si32(ib);
    const __m256i ra = _mm256_sub_epi32(ia, _mm256_set1_epi32(baseA));
    const __m256i rb = _mm256_sub_epi32(ib, _mm256_set1_epi32(baseB));
    // Words a0-3 b0-3 | a4-7 b4-7, then bytes; dwords put a in half 0, b in half 1.
    const __m256i words = _mm256_packus_epi32(ra, rb);
    const __m256i pick = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words),
                                                     _mm256_setr_epi32(0, 4, 0, 0, 1, 5, 0, 0));
    return {pick, baseA, baseB};
}

inline NearestPick NearestPicks(const uint16_t*, int position, int step) {
    const __m256i steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
    const __m256i idx = _mm256_srli_epi32(_mm256_add_epi32(_mm256_set1_epi32(position), steps), 16);
    const int baseA = _mm256_cvtsi256_si32(idx), baseB = _mm256_extract_epi32(idx, 4);
    const __m256i twice = _mm256_slli_epi32(_mm256_sub_epi32(idx, _mm256_shuffle_epi32(idx, 0)), 1);
    // Byte pairs 2r, 2r + 1 in the low word of each lane, then gathered low.
    const __m256i pairs = _mm256_add_epi32(_mm256_or_si256(twice, _mm256_slli_epi32(twice, 8)), _mm256_set1_epi32(0x0100));
    const __m256i pick = _mm256_shuffle_epi8(pairs, Bytes128(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    return {pick, baseA, baseB};
}

inline void StoreLow8OfHalves(void* out, __m256i r) {
    _mm_storeu_si128(static_cast<__m128i*>(out), _mm256_castsi256_si128(_mm256_permute4x64_epi64(r, 0x08)));
}

// Picks within 16 bytes of each half's first sample.
template <class T>
inline void NearestBlock(const T* s, int origin, T* out, int position, int step) {
    const NearestPick p = NearestPicks(s, position, step);
    StoreLow8OfHalves(out, _mm256_shuffle_epi8(Halves(s + (p.baseA - origin), s + (p.baseB - origin)), p.pick));
}

// Picks within 32 bytes: the shuffle of the first 16 bytes or of the next
// 16, by bit 4 of the pick (moved to bit 7, the one the blend reads).
template <class T>
inline void NearestFarBlock(const T* s, int origin, T* out, int position, int step) {
    const NearestPick p = NearestPicks(s, position, step);
    const auto* a = reinterpret_cast<const uint8_t*>(s + (p.baseA - origin));
    const auto* b = reinterpret_cast<const uint8_t*>(s + (p.baseB - origin));
    const __m256i low = _mm256_shuffle_epi8(Halves(a, b), p.pick);
    const __m256i high = _mm256_shuffle_epi8(Halves(a + 16, b + 16), p.pick);
    StoreLow8OfHalves(out, _mm256_blendv_epi8(low, high, _mm256_slli_epi16(p.pick, 3)));
}

// Whole steps of 2, 4 or 8 samples (1920 to 960 or 480, 3840 to 480): every output is
// sample k i + k / 2, the same sample of each group of k, taken by shifts
// and packs instead of shuffles. Block(s, out) reads K x 32 bytes.
inline __m256i Load256At(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// 32 bytes from 64: the odd ones.
inline void EveryOf2Block(const uint8_t* s, uint8_t* out) {
    const __m256i a = _mm256_srli_epi16(Load256At(s), 8), b = _mm256_srli_epi16(Load256At(s + 32), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}
// 32 bytes from 128: byte 2 of every four.
inline void EveryOf4Block(const uint8_t* s, uint8_t* out) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    auto take = [&](int at) { return _mm256_and_si256(_mm256_srli_epi32(Load256At(s + at), 16), low); };
    const __m256i w01 = _mm256_packus_epi32(take(0), take(32)), w23 = _mm256_packus_epi32(take(64), take(96));
    // Dwords hold outputs 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w01, w23), order));
}
// 16 words from the low word of every second dword of 128 bytes (word 2 of
// every four, byte 4 of every eight once masked to a byte).
inline __m256i QwordPicks(const uint8_t* s, __m256i mask) {
    auto take = [&](int at) { return _mm256_and_si256(_mm256_srli_epi64(Load256At(s + at), 32), mask); };
    const __m256i w01 = _mm256_packus_epi32(take(0), take(32)), w23 = _mm256_packus_epi32(take(64), take(96));
    // Dword pairs hold outputs 0-1, 4-5, 8-9, 12-13 | 2-3, 6-7, 10-11, 14-15.
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi32(w01, w23), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
// 32 bytes from 256: byte 4 of every eight.
inline void EveryOf8Block(const uint8_t* s, uint8_t* out) {
    const __m256i low = _mm256_set1_epi64x(0xFF);
    const __m256i words = _mm256_packus_epi16(QwordPicks(s, low), QwordPicks(s + 128, low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(words, 0xD8));
}
// 16 words from 64: word 2 of every four.
inline void EveryOf4Block(const uint16_t* s, uint16_t* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        QwordPicks(reinterpret_cast<const uint8_t*>(s), _mm256_set1_epi64x(0xFFFF)));
}
// 16 words from 32: the odd ones.
inline void EveryOf2Block(const uint16_t* s, uint16_t* out) {
    const __m256i a = _mm256_srli_epi32(Load256At(s), 16), b = _mm256_srli_epi32(Load256At(s + 16), 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
}

template <class T, int K, void (*Block)(const T*, T*)>
void* EveryOfLine(T* out, int dstLen, const T* s, int srcLen) {
    constexpr int N = 32 / int(sizeof(T)), In = K * N;
    int i = 0;
    for (; i + N <= dstLen && (i + N) * K <= srcLen; i += N) Block(s + i * K, out + i);
    if (i >= dstLen) return out + dstLen;
    alignas(32) T ss[In], so[N];
    const int have = std::min(srcLen - i * K, In);
    std::memcpy(ss, s + i * K, sizeof(T) * size_t(have));
    std::memset(ss + have, 0, sizeof(T) * size_t(In - have));
    Block(ss, so);
    std::memcpy(out + i, so, sizeof(T) * size_t(dstLen - i));
    return out + dstLen;
}

// Window: the bytes each half reads; MaxStep: the largest 16.16 step whose
// outputs stay inside it.
template <class T, int Window, int64_t MaxStep, void (*Block)(const T*, int, T*, int, int)>
void* NearestLineOf(T* out, int dstLen, const T* s, int srcLen, int step) {
    constexpr int N = kNearestBlock<T>, W = Window / int(sizeof(T));
    int position = step / 2, i = 0;
    // In place while the second half's window lies inside the line.
    for (; i + N <= dstLen && ((position + N / 2 * step) >> 16) + W <= srcLen; i += N, position += N * step)
        Block(s, 0, out + i, position, step);
    if (i >= dstLen) return out + dstLen;
    // What is left of the line is shorter than a second half's start and
    // window past the first output's sample; the last block starts inside the
    // line and reads at most that span again (outputs past the line read
    // zeros).
    constexpr int kSpan = int((N / 2 * MaxStep + 65535) >> 16) + W;
    constexpr int kScratch = 2 * kSpan;
    alignas(32) T ss[kScratch + W], so[N];
    const int origin = position >> 16;
    const int have = std::min(srcLen - origin, kScratch);
    std::memcpy(ss, s + origin, sizeof(T) * size_t(have));
    std::memset(ss + have, 0, sizeof(T) * size_t(kScratch + W - have));
    for (; i < dstLen; i += N, position += N * step) {
        if (i + N <= dstLen) {
            Block(ss, origin, out + i, position, step);
        } else {
            Block(ss, origin, so, position, step);
            std::memcpy(out + i, so, sizeof(T) * size_t(dstLen - i));
        }
    }
    return out + dstLen;
}

template <class T, void* (*Portable)(void*, int, const void*, int)>
void* NearestLine(void* dst, int dstLen, const void* src, int srcLen) {
    if (dstLen <= 0 || srcLen <= 0) return dst;
    constexpr int64_t kFar = sizeof(T) == 1 ? kNearestFarMaxStep8 : kNearestFarMaxStep16;
    const int64_t step64 = int64_t(srcLen) * 65536 / dstLen;
    if (step64 > kFar || srcLen > kNearestMaxSource) return Portable(dst, dstLen, src, srcLen);
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    const int step = int(step64);
    if (step64 == 2 * 65536) return EveryOfLine<T, 2, EveryOf2Block>(out, dstLen, s, srcLen);
    if (step64 == 4 * 65536) return EveryOfLine<T, 4, EveryOf4Block>(out, dstLen, s, srcLen);
    if constexpr (sizeof(T) == 1)
        if (step64 == 8 * 65536) return EveryOfLine<T, 8, EveryOf8Block>(out, dstLen, s, srcLen);
    if (step64 <= kNearestMaxStep)
        return NearestLineOf<T, 16, kNearestMaxStep, NearestBlock<T>>(out, dstLen, s, srcLen, step);
    return NearestLineOf<T, 32, kFar, NearestFarBlock<T>>(out, dstLen, s, srcLen, step);
}

}  // namespace

void* Up2To3_avx2(void* d, int dl, const void* s, int sl) { return Up2To3AnyWidth<16, Up2To3Block>(d, dl, s, sl); }
void* ResampleNearest_avx2(void* d, int dl, const void* s, int sl) {
    return NearestLine<uint8_t, ResampleNearest_c>(d, dl, s, sl);
}
void* ResampleNearest16_avx2(void* d, int dl, const void* s, int sl) {
    return NearestLine<uint16_t, ResampleNearest16_c>(d, dl, s, sl);
}

void Blend2Lines_avx2(const void* p, int wp, const void* q, int wq, void* o, int n) {
    if (!BlendWeightsFit(wp, wq)) return Blend2Lines_c(p, wp, q, wq, o, n);
    Blend2LinesVector<uint8_t>(p, wp, q, wq, o, n);
}
void Blend2Lines16_avx2(const void* p, int wp, const void* q, int wq, void* o, int n) {
    if (!BlendWeightsFit(wp, wq)) return Blend2Lines16_c(p, wp, q, wq, o, n);
    Blend2LinesVector<uint16_t>(p, wp, q, wq, o, n);
}

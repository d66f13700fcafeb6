// SSE2 capture-format kernels of table 1 (slots 43 to 46 and 51). Slots 43,
// 46 and 51 convert the same pictures as the portable kernels in whole
// steps of 16 pixels; the scaled slots 44 and 45 split lines 32 pixels at a
// time and resize with fixed-ratio resamplers of their own.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "encoder/kernels/capture_formats.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/kernels/resample8.h"
#include "encoder/kernels/vector_capture.h"

namespace {

// Selects the low byte of each 16-bit lane: the chroma byte of a UYVY pixel, or Cb in an
// interleaved Cb Cr pair.
const __m128i kLowBytes = _mm_set1_epi16(0x00FF);

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// 16 UYVY pixels: the luma bytes and the interleaved chroma (Cb0 Cr0 Cb1 Cr1 ...).
inline void Split16(const uint8_t* s, __m128i* luma, __m128i* chroma) {
    // In UYVY the luma sits in the odd bytes, so shifting each lane right by 8 leaves luma and
    // masking leaves chroma. Both are at most 255, so the saturating pack never clips. Reads 32
    // bytes, with no alignment needed.
    const __m128i a = Load(s), b = Load(s + 16);
    *luma = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    *chroma = _mm_packus_epi16(_mm_and_si128(a, kLowBytes), _mm_and_si128(b, kLowBytes));
}
// The eight results land in the low half above zeros, which is why callers write them with Store8.
inline __m128i EvenBytes(__m128i v) { return _mm_packus_epi16(_mm_and_si128(v, kLowBytes), _mm_setzero_si128()); }
inline __m128i OddBytes(__m128i v) { return _mm_packus_epi16(_mm_srli_epi16(v, 8), _mm_setzero_si128()); }

// ---- fixed-ratio resamplers of the scaled forms ----------------------------

int RoundQ15(int e) { return e >= 0 ? (e + 16384) >> 15 : -((16384 - e) >> 15); }
uint8_t Sat(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The cubic correction of ResampleLine8 with three weights.
inline int Correction(int e, int f, int g, int h, int w1, int w2, int w3) {
    // Takes the samples at -1, 0, 1 and 2 around the position and returns what to add to f. On an
    // even ramp the w2 and w3 terms cancel and w1 is multiplied by 15 times the step: halfway
    // along a step of 10, w1 is 1092 and 1092 * 150 rounds to 5.
    const int d1 = f - e, d2 = g - f, d3 = h - g;
    return RoundQ15(w1 * (7 * d1 + 2 * (5 * d2 - d3)) + w2 * (5 * d2 - d3 - 4 * d1) + w3 * (d1 + d3 - 2 * d2));
}
// Indexes outside the line repeat its first or last sample, so the resamplers need no edge cases.
// n must be at least 1.
inline int Sample(const uint8_t* s, int n, int i) { return s[std::clamp(i, 0, n - 1)]; }

// 2 to 1: every second sample plus a correction from three differences.
void Resample2To1(uint8_t* d, int dl, const uint8_t* s, int sl) {
    for (int i = 0; i < dl; ++i) {
        const int b = 2 * i;
        const int d1 = Sample(s, sl, b) - Sample(s, sl, b - 1), d2 = Sample(s, sl, b + 1) - Sample(s, sl, b);
        const int d3 = Sample(s, sl, b + 2) - Sample(s, sl, b + 1);
        // 16384 is one half in Q15, so the output lies midway between samples 2i and 2i + 1. On a
        // ramp the two 2457 terms cancel: 100 and 110 give 105.
        d[i] = Sat(Sample(s, sl, b) + RoundQ15(2457 * d1 + 16384 * d2 - 2457 * d3));
    }
}

// In to Out with Out phases: a base sample and cubic weights per phase.
template <int In, int Out>
void ResamplePhases(uint8_t* d, int dl, const uint8_t* s, int sl) {
    struct Phase {
        int base, w1, w2, w3;
    };
    // Built on the first call for each In and Out pair and only read afterwards; the language
    // makes that initialization thread-safe.
    static const auto phases = [] {
        struct Table {
            Phase p[Out];
        } t{};
        for (int o = 0; o < Out; ++o) {
            // For 8 to 5, phase 3 lies at 4.8: base 4, fraction 0.8, weights 1747, 4193 and 5592.
            // Phase 0 has zero weights and returns its source sample unchanged.
            const double at = static_cast<double>(o) * In / Out;
            const int base = static_cast<int>(at);
            const double f = at - base;
            t.p[o] = {base, static_cast<int>(f * 2184), static_cast<int>(f * f * 6553), static_cast<int>(f * f * f * 10922)};
        }
        return t;
    }();
    for (int i = 0; i < dl; ++i) {
        const Phase& p = phases.p[i % Out];
        // Each group of Out outputs advances In source samples. For 8 to 5, output 7 is phase 2 of
        // group 1: 8 + 3 = 11, the whole part of 11.2.
        const int b = (i / Out) * In + p.base;
        const int f = Sample(s, sl, b);
        d[i] = Sat(f + Correction(Sample(s, sl, b - 1), f, Sample(s, sl, b + 1), Sample(s, sl, b + 2), p.w1, p.w2, p.w3));
    }
}

// The general resampler: ResampleLine8's positions and weights in 16-bit
// entries, kept per thread and keyed by the last lengths (half lengths
// reuse the table).
struct GeneralCache {
    // Zero lengths mark an empty table; they can't match a real request, because lengths of zero
    // are turned away before the lookup.
    int source = 0, destination = 0;
    uint16_t position[kResampleLine8Max];
    int16_t w[kResampleLine8Max][3];
};
void ResampleGeneral(uint8_t* d, int dl, const uint8_t* s, int sl) {
    // A source line under 32 pixels is cut to length 0 by the scaled kernels and ends here,
    // leaving the destination line unwritten. The 65535 limit lets positions fit their 16-bit
    // entries.
    if (dl <= 0 || sl <= 0 || dl > kResampleLine8Max || sl > 65535) return;
    thread_local GeneralCache c;
    // Chroma lines have half the luma lengths and the same ratio, so they use the first half of
    // the luma table. The key stays at the luma lengths, so the next luma line hits again. With an
    // odd destination width the halves don't match, and the table is rebuilt at each switch
    // between luma and chroma.
    const bool half = 2 * sl == c.source && 2 * dl == c.destination;
    if (!(sl == c.source && dl == c.destination) && !half) {
        for (int i = 0; i < dl; ++i) {
            const CubicPositions p = CubicPositionAt(i, sl, dl);
            // A negative position would wrap to a large value in the unsigned entry, so it is
            // raised to 0 first.
            c.position[i] = static_cast<uint16_t>(std::max(p.position, 0));
            c.w[i][0] = static_cast<int16_t>(p.w1);
            c.w[i][1] = static_cast<int16_t>(p.w2);
            c.w[i][2] = static_cast<int16_t>(p.w3);
        }
        c.source = sl;
        c.destination = dl;
    }
    for (int i = 0; i < dl; ++i) {
        // s[p] is read directly, without the clamping of Sample, so the position itself must stay
        // inside this line.
        const int p = std::min<int>(c.position[i], sl - 1);
        const int f = s[p];
        d[i] = Sat(f + Correction(Sample(s, sl, p - 1), f, Sample(s, sl, p + 1), Sample(s, sl, p + 2), c.w[i][0],
                                  c.w[i][1], c.w[i][2]));
    }
}

using LineResampler = void (*)(uint8_t*, int, const uint8_t*, int);
LineResampler ResamplerFor(int s, int d) {
    // Ratios are compared by cross-multiplying, which is exact: 1920 to 1200 matches 8 to 5
    // because both products are 9600. A 720-sample line goes to the general resampler even where a
    // fixed ratio would fit, such as 480.
    if (s != 720) {
        if (s == 2 * d) return Resample2To1;
        if (5 * s == 8 * d) return ResamplePhases<8, 5>;
        if (2 * s == 3 * d) return ResamplePhases<3, 2>;
        if (3 * s == 4 * d) return ResamplePhases<4, 3>;
    }
    return ResampleGeneral;
}

void ResizeLine(uint8_t* d, int dl, const uint8_t* s, int sl) {
    if (dl == sl) {
        std::memcpy(d, s, static_cast<size_t>(dl));
        return;
    }
    ResamplerFor(sl, dl)(d, dl, s, sl);
}

}  // namespace

// off is the byte distance from the first source line to the second, so the pair need not be
// adjacent. The two luma lines are written width bytes apart, and one chroma line serves both.
void UyvyRowsTo420_sse2(const uint8_t* s, int width, int off, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const uint8_t* t = s + off;
    for (int x = 0; x + 16 <= width; x += 16) {
        __m128i la, ca, lb, cbv;
        Split16(s + 2 * x, &la, &ca);
        Split16(t + 2 * x, &lb, &cbv);
        Store(y + x, la);
        Store(y + width + x, lb);
        const __m128i c = _mm_avg_epu8(ca, cbv);  // rounds up, as (a + b + 1) >> 1
        Store8(cb + x / 2, EvenBytes(c));
        Store8(cr + x / 2, OddBytes(c));
    }
}

void UyvyTo420RowInterleaved_sse2(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr,
                                  int dw, int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0) return;
    // Pictures of different size are not scaled: the common top left part is copied over a
    // background of luma 0 and neutral chroma 128, so the fill has to come first.
    if (sw != dw || sr != dr) {
        const auto fill = Kernel(line::FillBytes);
        fill(y, 0, dw * dr);
        fill(cb, 128, dw * dr / 4);
        fill(cr, 128, dw * dr / 4);
    }
    // Widths 720 and 700 give 688 converted pixels.
    const int pixels = std::min(sw, dw) / 16 * 16;
    for (int k = 0; k < std::min(sr, dr) / 2; ++k) {
        const uint8_t* a = s + static_cast<ptrdiff_t>(2 * k) * sp;
        const uint8_t* b = a + sp;
        uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * k) * dw;
        uint8_t* ocb = cb + static_cast<ptrdiff_t>(k) * (dw / 2);
        uint8_t* ocr = cr + static_cast<ptrdiff_t>(k) * (dw / 2);
        for (int x = 0; x < pixels; x += 16) {
            __m128i la, ca, lb, cbb;
            Split16(a + 2 * x, &la, &ca);
            Split16(b + 2 * x, &lb, &cbb);
            Store(y0 + x, la);
            Store(y0 + dw + x, lb);
            // Pairs 2m and 2m + 1 averaged: 32-bit lanes (Cb, Cr, 0, 0) per group.
            const __m128i ma = _mm_avg_epu8(_mm_and_si128(ca, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(ca, 16));
            const __m128i mb = _mm_avg_epu8(_mm_and_si128(cbb, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(cbb, 16));
            // Each chroma line carries both source rows: even samples come from the upper row, odd
            // ones from the lower. Every 32-bit group becomes Cb and Cr of row a, then Cb and Cr
            // of row b. Chroma is averaged only along a row, never between rows.
            const __m128i both = _mm_or_si128(_mm_and_si128(ma, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(mb, 16));
            Store8(ocb + x / 2, EvenBytes(both));
            Store8(ocr + x / 2, OddBytes(both));
        }
    }
}

void RowInterleaved420ToYuy2_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int pitch, int,
                                  uint8_t* destination, int width, int rows, int destinationPitch) {
    const int cp = pitch / 2, pixels = width / 16 * 16;
    for (int k = 0; k < rows / 2; ++k) {
        const uint8_t* ccb = cb + static_cast<ptrdiff_t>(k) * cp;
        const uint8_t* ccr = cr + static_cast<ptrdiff_t>(k) * cp;
        for (int half = 0; half < 2; ++half) {
            const int line = 2 * k + half;
            const uint8_t* ly = y + static_cast<ptrdiff_t>(line) * pitch;
            uint8_t* d = destination + static_cast<ptrdiff_t>(line) * destinationPitch;
            int lastCb = ccb[half], lastCr = ccr[half];  // sample 0 (1) itself before the first group
            for (int x = 0; x < pixels; x += 16) {
                alignas(16) uint8_t uv[16];
                for (int g = 0; g < 4; ++g) {
                    // half selects the luma line and, with it, the even or odd chroma samples
                    // belonging to that line. For x = 16, g = 1 and half = 1 this is sample 11.
                    const int at = 2 * (x / 4 + g) + half;
                    // One chroma sample covers four pixels, which need two pairs. The first pair
                    // is the mean of the previous sample and this one, the second is this one:
                    // after 100, a 110 gives 105 and 110.
                    uv[4 * g] = static_cast<uint8_t>((lastCb + ccb[at] + 1) >> 1);
                    uv[4 * g + 1] = static_cast<uint8_t>((lastCr + ccr[at] + 1) >> 1);
                    uv[4 * g + 2] = ccb[at];
                    uv[4 * g + 3] = ccr[at];
                    lastCb = ccb[at];
                    lastCr = ccr[at];
                }
                const __m128i luma = Load(ly + x), chroma = _mm_load_si128(reinterpret_cast<const __m128i*>(uv));
                const __m128i lo = _mm_unpacklo_epi8(luma, chroma), hi = _mm_unpackhi_epi8(luma, chroma);
                uint8_t* o = d + 2 * x;
                // Streaming stores fault on addresses that aren't 16-byte aligned, and the
                // destination pitch can change the alignment from line to line.
                if ((reinterpret_cast<uintptr_t>(o) & 15) == 0) {
                    _mm_stream_si128(reinterpret_cast<__m128i*>(o), lo);
                    _mm_stream_si128(reinterpret_cast<__m128i*>(o + 16), hi);
                } else {
                    Store(o, lo);
                    Store(o + 16, hi);
                }
            }
        }
    }
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows, such as a flag telling another thread the picture is ready.
    _mm_sfence();
}

namespace {
// Two UYVY lines to two luma lines and one chroma line pair, 32 pixels per step.
void SplitPair32(const uint8_t* a, const uint8_t* b, int width, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr) {
    for (int x = 0; x + 32 <= width; x += 32)
        for (int h = 0; h < 32; h += 16) {
            __m128i la, ca, lb, cbb;
            Split16(a + 2 * (x + h), &la, &ca);
            Split16(b + 2 * (x + h), &lb, &cbb);
            Store(y0 + x + h, la);
            Store(y1 + x + h, lb);
            const __m128i c = _mm_avg_epu8(ca, cbb);
            Store8(cb + (x + h) / 2, EvenBytes(c));
            Store8(cr + (x + h) / 2, OddBytes(c));
        }
}
// Keeps the chroma of the single line as it is, at half width, since 4:2:2 has a chroma line for
// every luma line.
void SplitLine32(const uint8_t* a, int width, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (int x = 0; x + 32 <= width; x += 32)
        for (int h = 0; h < 32; h += 16) {
            __m128i l, c;
            Split16(a + 2 * (x + h), &l, &c);
            Store(y + x + h, l);
            Store8(cb + (x + h) / 2, EvenBytes(c));
            Store8(cr + (x + h) / 2, OddBytes(c));
        }
}
}  // namespace

void UyvyTo420Scaled_sse2(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0 || sw > kCaptureLineMax || dw > kResampleLine8Max) return;
    alignas(16) uint8_t y0[kCaptureLineMax], y1[kCaptureLineMax], lcb[kCaptureLineMax / 2], lcr[kCaptureLineMax / 2];
    // Only whole blocks of 32 pixels are used, and they are stretched over the full destination
    // width. ResamplerFor therefore sees this length, not sw: 720 to 360 is resized as 704 to 360
    // by the general resampler.
    const int whole = sw / 32 * 32;
    for (int j = 0; 2 * j < dr; ++j) {
        int a, b;
        if (sr == dr)
            a = 2 * j, b = 2 * j + 1;
        else if (sr == 2 * dr)
            a = 4 * j, b = 4 * j + 2;
        else
            a = static_cast<int>(int64_t{2 * j} * sr / dr), b = a + 1;
        // Lines are made in pairs, so an odd dr leaves its last luma line unwritten as well.
        if (b >= sr || 2 * j + 1 >= dr) break;  // no source rows left: unwritten
        SplitPair32(s + static_cast<ptrdiff_t>(a) * sp, s + static_cast<ptrdiff_t>(b) * sp, whole, y0, y1, lcb, lcr);
        uint8_t* oy = y + static_cast<ptrdiff_t>(2 * j) * dw;
        ResizeLine(oy, dw, y0, whole);
        ResizeLine(oy + dw, dw, y1, whole);
        ResizeLine(cb + static_cast<ptrdiff_t>(j) * (dw / 2), dw / 2, lcb, whole / 2);
        ResizeLine(cr + static_cast<ptrdiff_t>(j) * (dw / 2), dw / 2, lcr, whole / 2);
    }
}

void UyvyTo422Scaled_sse2(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0 || sw > kCaptureLineMax || dw > kResampleLine8Max) return;
    // Only equal or halved heights are handled; for others the planes are left untouched.
    if (sr != dr && sr != 2 * dr) return;
    alignas(16) uint8_t ly[kCaptureLineMax], lcb[kCaptureLineMax / 2], lcr[kCaptureLineMax / 2];
    const int whole = sw / 32 * 32, cw = dw / 2;
    for (int i = 0; i < dr; ++i) {
        SplitLine32(s + static_cast<ptrdiff_t>(sr == dr ? i : 2 * i) * sp, whole, ly, lcb, lcr);
        ResizeLine(y + static_cast<ptrdiff_t>(i) * dw, dw, ly, whole);
        ResizeLine(cb + static_cast<ptrdiff_t>(i) * cw, cw, lcb, whole / 2);
        ResizeLine(cr + static_cast<ptrdiff_t>(i) * cw, cw, lcr, whole / 2);
    }
}

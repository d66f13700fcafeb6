// Portable line resampling kernels: the reference every variant of the
// resampling table is measured against.
#include <algorithm>
#include <array>
#include <cstring>

#include "encoder/kernels/resample_kernels.h"

namespace {

// Two-byte samples are limited to 4095, the 12-bit range, although their type could hold 65535.
template <class T> constexpr int kMax = sizeof(T) == 1 ? 255 : 4095;

// The parameter is 64 bits wide so that the products of Blend and Cubic arrive whole; a cut to int
// before the test could turn a large value into a wrong one in range.
template <class T> T Limit(int64_t v) { return T(v < 0 ? 0 : v > kMax<T> ? kMax<T> : v); }

// Half-sample point between b and c with outer neighbours a and d.
template <class T> T Half(int a, int b, int c, int d) {
    // The weights -1, 9, 9, -1 sum to 16, so a flat line keeps its value: four times 100 gives
    // 1607 >> 4 = 100. Adding 7 rather than 8 sends an exact half down. Steep edges overshoot: in
    // 8 bits 0, 255, 255, 0 gives 287 and is limited to 255.
    return Limit<T>((9 * b + 9 * c - a - d + 7) >> 4);
}
// The same kept between its two middle samples.
template <class T> T HalfLimited(int a, int b, int c, int d) {
    const int v = Half<T>(a, b, c, d);
    // For 0, 100, 100, 0 the filter gives 112 and this returns 100. b may be the larger of the
    // two, and std::clamp needs its bounds in order, hence the min and max.
    return T(std::clamp(v, std::min(b, c), std::max(b, c)));
}

// Source samples a horizontal kernel uses: the smaller of the source length
// and what the destination holds at the kernel's ratio; a destination length
// of 0 or less leaves the source length.
int UsedSource(int destinationLength, int sourceLength, int perOut, int perIn) {
    if (destinationLength <= 0) return sourceLength;
    // Dividing first keeps whole output groups: 1000 outputs at 3 per 2 allow 333 * 2 = 666 source
    // samples. The source length is not rounded this way, so the group kernels divide the result
    // again.
    return std::min(sourceLength, destinationLength / perOut * perIn);
}

template <class T> void* Copy(void* dst, int dstLen, const void* src, int srcLen) {
    // Lengths count samples, not bytes. If one is 0 or less the other decides alone; if both are,
    // nothing is written.
    int n = dstLen <= 0 ? srcLen : srcLen <= 0 ? dstLen : std::min(dstLen, srcLen);
    if (n <= 0) return dst;
    std::memcpy(dst, src, size_t(n) * sizeof(T));
    return static_cast<T*>(dst) + n;
}

template <class T> void* Nearest(void* dst, int dstLen, const void* src, int srcLen) {
    if (dstLen <= 0 || srcLen <= 0) return dst;
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    // The step is 16.16 and formed in 64 bits, as srcLen * 65536 leaves an int from 32768 samples
    // on. Starting half a step in takes the centre of each output's span: 4 to 2 gives step 131072
    // and reads s[1] and s[3]. The step is rounded down, so the last position stays below srcLen *
    // 65536 and no index needs a check.
    const int64_t step = int64_t(srcLen) * 65536 / dstLen;
    int64_t position = step / 2;
    int i = 0;
    // Two outputs per turn: the loads of a pair do not wait on each other.
    for (; i + 1 < dstLen; i += 2, position += 2 * step) {
        out[i] = s[position >> 16];
        out[i + 1] = s[(position + step) >> 16];
    }
    // An odd dstLen leaves one output after the pairs.
    if (i < dstLen) out[i] = s[position >> 16];
    return out + dstLen;
}

// Source samples go to the even outputs and interpolated midpoints to the odd ones. Room for 5
// outputs with a longer source gives n = 2 and 4 samples written; the returned pointer tells the
// caller where the line really ends.
template <class T, bool Limited> void* Double(void* dst, int dstLen, const void* src, int srcLen) {
    const int n = UsedSource(dstLen, srcLen, 2, 1);
    if (n <= 0) return dst;
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    auto at = [&](int i) -> int { return s[std::clamp(i, 0, n - 1)]; };
    auto point = [&](int a, int b, int c, int d) { return Limited ? HalfLimited<T>(a, b, c, d) : Half<T>(a, b, c, d); };
    // Edges repeat their end samples; the inside needs no limits.
    for (int i = 0; i < n; ++i) {
        out[2 * i] = s[i];
        // The test covers s[i - 1] to s[i + 2]. The first and the last two source samples go
        // through at() instead, so a line of one sample comes out as that sample twice.
        if (i >= 1 && i + 2 < n) out[2 * i + 1] = point(s[i - 1], s[i], s[i + 1], s[i + 2]);
        else out[2 * i + 1] = point(at(i - 1), s[i], at(i + 1), at(i + 2));
    }
    return out + 2 * n;
}

template <class T> void* DoubleLinearT(void* dst, int dstLen, const void* src, int srcLen) {
    const int n = UsedSource(dstLen, srcLen, 2, 1);
    if (n <= 0) return dst;
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    for (int i = 0; i < n - 1; ++i) {
        out[2 * i] = s[i];
        // The mean rounds halves up: 10 and 13 give 12.
        out[2 * i + 1] = T((s[i] + s[i + 1] + 1) >> 1);
    }
    // The last sample has no right neighbour and fills both final outputs. The return for n <= 0
    // above keeps these indices from going negative.
    out[2 * n - 2] = out[2 * n - 1] = s[n - 1];
    return out + 2 * n;
}

template <class T> void* Up3To4T(void* dst, int dstLen, const void* src, int srcLen) {
    const int groups = UsedSource(dstLen, srcLen, 4, 3) / 3;
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    for (int g = 0; g < groups; ++g, s += 3, out += 4) {
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
        // The fourth output lies between s[2] and the next group's s[3] and also reads s[4]. A
        // following whole group guarantees both, so the last group repeats s[2] instead. Source
        // samples left over after the last group of 3 are not used.
        out[3] = g + 1 < groups ? Half<T>(s[1], s[2], s[3], s[4]) : s[2];
    }
    return out;
}

template <class T> void* Up2To3T(void* dst, int dstLen, const void* src, int srcLen) {
    const int pairs = UsedSource(dstLen, srcLen, 3, 2) / 2;
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    for (int p = 0; p < pairs; ++p, s += 2, out += 3) {
        out[0] = s[0];
        out[1] = s[1];
        // This is the midpoint between s[1] and the next pair's s[2]; the last pair has no such
        // neighbours and repeats s[1].
        out[2] = p + 1 < pairs ? Half<T>(s[0], s[1], s[2], s[3]) : s[1];
    }
    return out;
}

// Q15 weights of the 16-to-15 reduction, (15 - j) / 16 and (j + 1) / 16.
struct Weights16To15 {
    std::array<int32_t, 15> w0, w1;
};
const Weights16To15& Table16To15() {
    static const Weights16To15 table = [] {
        Weights16To15 t;
        for (int j = 0; j < 15; ++j) {
            // Output j lies between samples j and j + 1 and leans to the right one as j grows:
            // 30720 and 2048 at j = 0, 2048 and 30720 at j = 14. Each pair sums to 32768, so flat
            // input is kept exactly.
            t.w0[j] = (15 - j) * 2048;
            t.w1[j] = (j + 1) * 2048;
        }
        return t;
    }();
    return table;
}

// Q15 weights of the 3-to-2 reduction: two thirds and one third, rounded so
// that each pair sums to 32768.
struct Weights3To2 {
    // a0 and b0 make the first output from samples 0 and 1, b1 and c1 the second from samples 1
    // and 2. b0 and b1 differ by one to make both sums come out at 32768.
    int32_t a0, b0, b1, c1;
};
const Weights3To2& Table3To2() {
    static const Weights3To2 table = [] { return Weights3To2{21845, 10923, 10922, 21846}; }();
    return table;
}

// Stride 2 makes 15 from 32 by skipping the odd samples and then weighting as for 16 to 15; index
// 30 is the highest read in a group. No limit is needed, because positive weights that sum to
// 32768 keep the result between its two samples, and even 32768 * 65535 fits in 32 bits.
template <class T, int Stride>
void* DownTo15(void* dst, int dstLen, const void* src, int srcLen) {
    const int groups = UsedSource(dstLen, srcLen, 15, 16 * Stride) / (16 * Stride);
    const Weights16To15& w = Table16To15();
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    for (int g = 0; g < groups; ++g, s += 16 * Stride, out += 15)
        for (int j = 0; j < 15; ++j)
            out[j] = T((w.w0[j] * s[Stride * j] + w.w1[j] * s[Stride * (j + 1)]) >> 15);
    return out;
}

template <class T> void* Down3To2T(void* dst, int dstLen, const void* src, int srcLen) {
    const int groups = UsedSource(dstLen, srcLen, 2, 3) / 3;
    const Weights3To2& w = Table3To2();
    auto* out = static_cast<T*>(dst);
    auto* s = static_cast<const T*>(src);
    for (int g = 0; g < groups; ++g, s += 3, out += 2) {
        // The fraction is dropped, not rounded: 10 and 12 give 349526 >> 15 = 10.
        out[0] = T((w.a0 * s[0] + w.b0 * s[1]) >> 15);
        out[1] = T((w.b1 * s[1] + w.c1 * s[2]) >> 15);
    }
    return out;
}

// The second line is not read; the output is the line above, unchanged. The two must not overlap,
// as memcpy requires.
template <class T> void Repeat(const void* above, const void*, void* output, int count) {
    if (count > 0) std::memcpy(output, above, size_t(count) * sizeof(T));
}

// Vertical counterpart of the midpoints in Double: the new line lies halfway between lb and lc.
// Edges are not handled here, so at the picture border the caller must still pass four readable
// lines.
template <class T, bool Limited>
void FourLines(const void* la, const void* lb, const void* lc, const void* ld, void* output,
               int count) {
    auto *a = static_cast<const T*>(la), *b = static_cast<const T*>(lb);
    auto *c = static_cast<const T*>(lc), *d = static_cast<const T*>(ld);
    auto* out = static_cast<T*>(output);
    for (int i = 0; i < count; ++i)
        out[i] = Limited ? HalfLimited<T>(a[i], b[i], c[i], d[i]) : Half<T>(a[i], b[i], c[i], d[i]);
}

template <class T>
void SixLines(const void* p0, const void* p1, const void* p2, const void* p3, const void* p4,
              const void* p5, void* output, int count) {
    auto *l0 = static_cast<const T*>(p0), *l1 = static_cast<const T*>(p1);
    auto *l2 = static_cast<const T*>(p2), *l3 = static_cast<const T*>(p3);
    auto *l4 = static_cast<const T*>(p4), *l5 = static_cast<const T*>(p5);
    auto* out = static_cast<T*>(output);
    // The weights 1, -4, 19, 19, -4, 1 sum to 32, and the shift rounds down. The negative ones
    // cause overshoot: in 8 bits 255 on the two middle lines and 0 elsewhere gives 302, limited to
    // 255.
    for (int i = 0; i < count; ++i)
        out[i] = Limit<T>((19 * (l2[i] + l3[i]) - 4 * (l1[i] + l4[i]) + l0[i] + l5[i]) >> 5);
}

// Weights are Q15 and normally sum to 32768; the product is formed in 64 bits
// and limited so that odd weights cannot wrap a sample.
template <class T>
void Blend(const void* lp, int wp, const void* lq, int wq, void* output, int count) {
    auto* p = static_cast<const T*>(lp);
    auto* q = static_cast<const T*>(lq);
    auto* out = static_cast<T*>(output);
    for (int i = 0; i < count; ++i) out[i] = Limit<T>((int64_t(wp) * p[i] + int64_t(wq) * q[i]) >> 15);
}

// The source comes before the destination here, unlike in the kernels above. index gives the
// source sample each output starts from and must lie in 0 to srcLen - 1, since the code checks
// just the neighbours.
template <class T>
void* Cubic(const void* src, int srcLen, void* dst, int dstLen, const int32_t* index,
            const int32_t* t1, const int32_t* t2, const int32_t* t3) {
    if (dstLen <= 0 || srcLen <= 0) return dst;
    auto* s = static_cast<const T*>(src);
    auto* out = static_cast<T*>(dst);
    for (int i = 0; i < dstLen; ++i) {
        const int k = index[i];
        const int64_t a = s[k];
        const int64_t b = k > 0 ? s[k - 1] : a;
        // A missing neighbour repeats the nearest sample there is; at the last sample both c and d
        // equal a.
        const int64_t c = k + 1 < srcLen ? s[k + 1] : a;
        const int64_t d = k + 2 < srcLen ? s[k + 2] : c;
        // The factors in each bracket sum to zero, so a flat line stays as it is with any weights,
        // and zero weights return s[k]. Weights of 1/15, 1/5 and 1/3 in t1, t2 and t3 would land
        // exactly on c.
        const int64_t e = (d + 3 * a - 3 * c - b) * t3[i] + (4 * b + 6 * c - d - 9 * a) * t2[i] +
                          (12 * c - 7 * b - 2 * d - 3 * a) * t1[i];
        // Rounds to nearest with halves away from zero, alike for both signs; a plain shift would
        // pull negative steps down.
        const int64_t step = e >= 0 ? (e + 16384) >> 15 : -((16384 - e) >> 15);
        out[i] = Limit<T>(a + step);
    }
    return out + dstLen;
}

// The macro below appends the sample type in angle brackets, so kernels with a second template
// argument need a name that leaves just the type open.
template <class T> constexpr auto DoublePlainT = Double<T, false>;
template <class T> constexpr auto DoubleLimitedT = Double<T, true>;
template <class T> constexpr auto Down16T = DownTo15<T, 1>;
template <class T> constexpr auto Down32T = DownTo15<T, 2>;

}  // namespace

// Each use defines an 8-bit function and a 16-bit one with 16 in its name. Both take lengths in
// samples and return the position after the last sample written.
#define QV_DEFINE_RESAMPLE(name, ...)                                                          \
    void* name##_c(void* d, int dl, const void* s, int sl) { return __VA_ARGS__<uint8_t>(d, dl, s, sl); } \
    void* name##16_c(void* d, int dl, const void* s, int sl) {                                \
        return __VA_ARGS__<uint16_t>(d, dl, s, sl);                                            \
    }


QV_DEFINE_RESAMPLE(ResampleCopy, Copy)
QV_DEFINE_RESAMPLE(ResampleNearest, Nearest)
QV_DEFINE_RESAMPLE(Double4Tap, DoublePlainT)
QV_DEFINE_RESAMPLE(Double4TapLimited, DoubleLimitedT)
QV_DEFINE_RESAMPLE(DoubleLinear, DoubleLinearT)
QV_DEFINE_RESAMPLE(Up3To4, Up3To4T)
QV_DEFINE_RESAMPLE(Up2To3, Up2To3T)
QV_DEFINE_RESAMPLE(Down16To15, Down16T)
QV_DEFINE_RESAMPLE(Down32To15, Down32T)
QV_DEFINE_RESAMPLE(Down3To2, Down3To2T)

void LineRepeat_c(const void* a, const void* b, void* o, int n) { Repeat<uint8_t>(a, b, o, n); }
void LineRepeat16_c(const void* a, const void* b, void* o, int n) { Repeat<uint16_t>(a, b, o, n); }
void Interpolate4Lines_c(const void* a, const void* b, const void* c, const void* d, void* o, int n) {
    FourLines<uint8_t, false>(a, b, c, d, o, n);
}
void Interpolate4Lines16_c(const void* a, const void* b, const void* c, const void* d, void* o,
                           int n) {
    FourLines<uint16_t, false>(a, b, c, d, o, n);
}
void Interpolate4LinesLimited_c(const void* a, const void* b, const void* c, const void* d, void* o,
                                int n) {
    FourLines<uint8_t, true>(a, b, c, d, o, n);
}
void Interpolate4LinesLimited16_c(const void* a, const void* b, const void* c, const void* d,
                                  void* o, int n) {
    FourLines<uint16_t, true>(a, b, c, d, o, n);
}
void Interpolate6Lines_c(const void* l0, const void* l1, const void* l2, const void* l3,
                         const void* l4, const void* l5, void* o, int n) {
    SixLines<uint8_t>(l0, l1, l2, l3, l4, l5, o, n);
}
void Interpolate6Lines16_c(const void* l0, const void* l1, const void* l2, const void* l3,
                           const void* l4, const void* l5, void* o, int n) {
    SixLines<uint16_t>(l0, l1, l2, l3, l4, l5, o, n);
}
void Blend2Lines_c(const void* p, int wp, const void* q, int wq, void* o, int n) {
    Blend<uint8_t>(p, wp, q, wq, o, n);
}
void Blend2Lines16_c(const void* p, int wp, const void* q, int wq, void* o, int n) {
    Blend<uint16_t>(p, wp, q, wq, o, n);
}
void* CubicWithTables_c(const void* s, int sl, void* d, int dl, const int32_t* x, const int32_t* t1,
                        const int32_t* t2, const int32_t* t3) {
    return Cubic<uint8_t>(s, sl, d, dl, x, t1, t2, t3);
}
void* CubicWithTables16_c(const void* s, int sl, void* d, int dl, const int32_t* x,
                          const int32_t* t1, const int32_t* t2, const int32_t* t3) {
    return Cubic<uint16_t>(s, sl, d, dl, x, t1, t2, t3);
}

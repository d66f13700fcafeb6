/*
 * Enlarges 8-bit pictures with four-tap cubic filters along lines or down rows, and scales whole
 * 4:2:0 frames with position tables. The cubic filters share one form: a base sample plus a
 * rounded Q15 sum of weighted differences, so a flat area passes through unchanged. The 720 to
 * 1080 conversion filters vertically first and then widens the finished row, while the frame
 * scaler doubles lines with a kernel and picks samples from the result. State kept between calls
 * is limited to the constant ratio tables and the scaler's per-thread positions.
 */
#include "encoder/video/hd_upconvert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "encoder/kernels/clamp.h"
#include "encoder/kernels/kernel_slots.h"

namespace {

// Shifts the magnitude, not the signed value: 16384 gives 1 and -16384 gives -1, where a plain
// arithmetic shift would turn the latter into 0.
int Round15(int64_t e) { return static_cast<int>(e >= 0 ? (e + 16384) >> 15 : -((16384 - e) >> 15)); }
uint8_t Put(int base, int64_t e) { return static_cast<uint8_t>(ClampToU8(base + Round15(e))); }

// Repeats the end samples outside the line; n must be at least 1, or the clamp bounds cross.
int At(const uint8_t* s, int n, int i) { return s[std::clamp(i, 0, n - 1)]; }

// Cubic (Catmull-Rom) weights in Q15 on the differences from the base sample
// a: for neighbours b (before), c, d (after) at fraction t.
struct Taps {
    int wb, wa, wc, wd;
};
Taps TapsAt(double t) {
    const double t2 = t * t, t3 = t2 * t;
    const double b = (-t + 2 * t2 - t3) / 2, c = (t + 4 * t2 - 3 * t3) / 2, d = (-t2 + t3) / 2;
    const int wb = static_cast<int>(std::lround(b * 32768)), wc = static_cast<int>(std::lround(c * 32768));
    const int wd = static_cast<int>(std::lround(d * 32768));
    // The weight of a is derived from the other three, so the four sum to exactly zero despite
    // rounding. At t = 0.5 they are -2048, -14336, 18432 and -2048; with its implied 32768, a then
    // counts 18432, the same as c.
    return {wb, -(wb + wc + wd), wc, wd};
}
uint8_t CubicAt(const uint8_t* s, int n, int i, const Taps& w) {
    const int a = At(s, n, i);
    return Put(a, int64_t{w.wb} * At(s, n, i - 1) + int64_t{w.wa} * a + int64_t{w.wc} * At(s, n, i + 1) +
                      int64_t{w.wd} * At(s, n, i + 2));
}

template <int In, int Out>
void UpRatio(uint8_t* d, const uint8_t* s, int count) {
    // Built once per ratio, on first use. For 3 to 4 the outputs sit at 0, 0.75, 1.5 and 2.25,
    // giving bases 0, 0, 1, 2 and fractions 0, 0.75, 0.5, 0.25.
    static const auto taps = [] {
        struct Table {
            int base[Out];
            Taps w[Out];
        } t{};
        for (int o = 0; o < Out; ++o) {
            const double p = static_cast<double>(o) * In / Out;
            t.base[o] = static_cast<int>(p);
            t.w[o] = TapsAt(p - t.base[o]);
        }
        return t;
    }();
    // Samples after the last whole group are not converted. The taps index the whole line, so
    // filtering carries on across group borders.
    for (int g = 0; g + In <= count; g += In)
        for (int o = 0; o < Out; ++o) d[g / In * Out + o] = CubicAt(s, count, g + taps.base[o], taps.w[o]);
}

}  // namespace

void Up960To1920(uint8_t* d, const uint8_t* s, int n) {
    for (int i = 0; i < n; ++i) {
        const int a = s[i], b = At(s, n, i - 1), c = At(s, n, i + 1), e = At(s, n, i + 2);
        // Both outputs lie between s[i] and s[i + 1], with mirrored weights. Counting its implied
        // 32768, a weighs 27954 and c 8499 here, and the reverse on the next line.
        d[2 * i] = Put(a, 8499LL * c - 2354LL * b - 1331LL * e - 4814LL * a);
        d[2 * i + 1] = Put(a, 27954LL * c - 1331LL * b - 2354LL * e - 24269LL * a);
    }
}

void Up1280To1920(uint8_t* d, const uint8_t* s, int n) {
    for (int i = 0; i + 1 < n; i += 2) {
        const int s0 = s[i], s1 = s[i + 1], b = At(s, n, i - 1), s2 = At(s, n, i + 2), s3 = At(s, n, i + 3);
        uint8_t* o = d + i / 2 * 3;
        // The first output lies near s0, the second near s1 although still based on s0, and the
        // third midway between s1 and s2, which both count 18841 there.
        o[0] = Put(s0, 5309LL * s1 - 1870LL * b - 860LL * s2 - 2579LL * s0);
        o[1] = Put(s0, 30189LL * s1 - 1871LL * s2 - 859LL * b - 27459LL * s0);
        o[2] = Put(s1, 18841LL * s2 - 2457LL * (s3 + s0) - 13927LL * s1);
    }
}

void Up3To4(uint8_t* d, const uint8_t* s, int n) { UpRatio<3, 4>(d, s, n); }
void Up5To8(uint8_t* d, const uint8_t* s, int n) { UpRatio<5, 8>(d, s, n); }

bool Up720To1080Interlaced(uint8_t* d, int dp, const uint8_t* s, int sw, int sp) {
    if (sw != 960 && sw != 1280) return false;
    // Just the four entries of column around base are refreshed for each sample; CubicAt clamps to
    // the same 0..719 and reads no others.
    uint8_t column[720], line[1280];
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 540; ++k) {
            // Frame row 2k + f of 1080 sits at source row (2k + f) x 2/3.
            const int num = 2 * (2 * k + f);
            // Row 1 gives num 2, base 0 and fraction 2/3. Row 1079 gives num 2158, base 719 and
            // fraction 1/3, with row 719 repeated below the picture.
            const int base = num / 3;
            const Taps w = TapsAt((num % 3) / 3.0);
            for (int x = 0; x < sw; ++x) {
                for (int r = -1; r <= 2; ++r) column[std::clamp(base + r, 0, 719)] = s[std::clamp(base + r, 0, 719) * sp + x];
                line[x] = CubicAt(column, 720, base, w);
            }
            uint8_t* out = d + static_cast<ptrdiff_t>(2 * k + f) * dp;
            if (sw == 960)
                Up960To1920(out, line, 960);
            else
                Up1280To1920(out, line, 1280);
        }
    return true;
}

namespace {
// Source and destination share one pitch and must not overlap, since source rows are read again
// for later output rows. A negative start is not allowed for: rows are clamped at the bottom, but
// at the top just for k = 0.
template <class Limit>
void Cubic(uint8_t* d, const uint8_t* s, int width, int pitch, int outRows, int srcRows, int start, Limit limit) {
    if (outRows <= 0 || srcRows <= 0) return;
    for (int j = 0; j < outRows; ++j) {
        const int64_t p = start + int64_t{j} * srcRows;
        // For 720 to 1080 rows from start 0, row 1 has p = 720, so k = 0 and t = 2/3; row 2 has p
        // = 1440, so k = 1 and t = 1/3.
        const int k = static_cast<int>(p / outRows);
        const double t = static_cast<double>(p % outRows) / outRows;
        const int g = static_cast<int>(2184 * t), h = static_cast<int>(6553 * t * t), f = static_cast<int>(10922 * t * t * t);
        // Weights for the steps r0 to r1, r1 to r2 and r2 to r3. At t = 0 they are all zero and r1
        // is kept; at t = 0.5 they are 2457, 16380 and -2457.
        const int w1 = 7 * g - 4 * h + f, w2 = 5 * h + 10 * g - 2 * f, w3 = -2 * g - h + f;
        const int last = srcRows - 1;
        const uint8_t* r0 = s + static_cast<ptrdiff_t>(std::min(k == 0 ? k : k - 1, last)) * pitch;
        const uint8_t* r1 = s + static_cast<ptrdiff_t>(std::min(k, last)) * pitch;
        const uint8_t* r2 = s + static_cast<ptrdiff_t>(std::min(k + 1, last)) * pitch;
        const uint8_t* r3 = s + static_cast<ptrdiff_t>(std::min(k + 2, last)) * pitch;
        uint8_t* out = d + static_cast<ptrdiff_t>(j) * pitch;
        for (int x = 0; x < width; ++x) {
            const int64_t e = int64_t{w2} * (r2[x] - r1[x]) + int64_t{w3} * (r3[x] - r2[x]) + int64_t{w1} * (r1[x] - r0[x]);
            // The limit follows the clamp to 0..255 and is given the column but not the row, so
            // the same limit lines serve all output rows.
            out[x] = static_cast<uint8_t>(limit(x, ClampToU8(r1[x] + Round15(e))));
        }
    }
}
}  // namespace

void VerticalCubic(uint8_t* d, const uint8_t* s, int width, int pitch, int outRows, int srcRows, int start) {
    Cubic(d, s, width, pitch, outRows, srcRows, start, [](int, int v) { return v; });
}

void VerticalCubicLimited2(uint8_t* d, const uint8_t* s, int width, int pitch, int outRows, int srcRows, int start,
                           const uint8_t* a, const uint8_t* b) {
    Cubic(d, s, width, pitch, outRows, srcRows, start,
          [&](int x, int v) { return std::clamp<int>(v, std::min(a[x], b[x]), std::max(a[x], b[x])); });
}

void VerticalCubicLimited3(uint8_t* d, const uint8_t* s, int width, int pitch, int outRows, int srcRows, int start,
                           const uint8_t* a, const uint8_t* b, const uint8_t* c) {
    Cubic(d, s, width, pitch, outRows, srcRows, start, [&](int x, int v) {
        return std::clamp<int>(v, std::min({a[x], b[x], c[x]}), std::max({a[x], b[x], c[x]}));
    });
}

void MedianOf3Lines(uint8_t* line, const uint8_t* a, const uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) {
        const int x = line[i], y = a[i], z = b[i];
        // For 10, 200 and 50 this is max(10, min(200, 50)) = 50.
        line[i] = static_cast<uint8_t>(std::max(std::min(x, y), std::min(std::max(x, y), z)));
    }
}

void MedianOf3LinesShifted(uint8_t* line, const uint8_t* a, const uint8_t* history, int shift, int n) {
    for (int i = 0; i < n; ++i) {
        // Reads history[shift] to history[shift + n - 1], so the history line must cover that
        // range.
        const int x = line[i], y = a[i], z = history[i + shift];
        line[i] = static_cast<uint8_t>(std::max(std::min(x, y), std::min(std::max(x, y), z)));
    }
}

void AverageLinesInPlace(uint8_t* line, const uint8_t* other, int n) {
    // Halves round up: 3 and 4 give 4.
    for (int i = 0; i < n; ++i) line[i] = static_cast<uint8_t>((line[i] + other[i] + 1) >> 1);
}

void WriteLineToColumn(uint8_t* picture, int pitch, int column, const uint8_t* line, int n) {
    for (int i = 0; i < n; ++i) picture[static_cast<ptrdiff_t>(i) * pitch + column] = line[i];
}

namespace {
struct PositionTable {
    // The widths the positions were computed for; 0 matches no accepted width, so the first use
    // fills the table.
    int source = 0, destination = 0;
    int32_t position[4 * 4096];
};

// One line: copy, one limited doubling, or doublings then picks.
void ScaleLine(uint8_t* d, const uint8_t* s, int sw, int dw, const int32_t* position) {
    if (sw == dw) {
        std::memcpy(d, s, static_cast<size_t>(dw));
        return;
    }
    const auto twice = PairKernel(resample::Double4TapLimited, 8);
    if (dw == 2 * sw) {
        twice(d, dw, s, sw);
        return;
    }
    // Sized for the widest accepted source at two and four times its width. Other ratios,
    // reductions included, pick single samples from the four-times line without averaging.
    uint8_t x2[2 * 4096], x4[4 * 4096];
    twice(x2, 2 * sw, s, sw);
    twice(x4, 4 * sw, x2, 2 * sw);
    for (int i = 0; i < dw; ++i) d[i] = x4[position[i]];
}
}  // namespace

bool ScaleFrame420Table(const uint8_t* const src[3], int sw, int sh, int sp, uint8_t* const dst[3], int dw, int dh,
                        bool debug) {
    if (sw < 16 || sw > 4096 || dw < 16 || dw > 4096 || sh <= 0 || dh <= 0) return false;
    if (debug) std::printf("00000000\n");
    // Kept per thread between calls, so frames of unchanged widths skip the divisions and threads
    // need no lock.
    thread_local PositionTable t;
    if (t.source != sw || t.destination != dw) {
        // Positions in the four-times line, rounded.
        for (int i = 0; i < 4 * dw && i < 4 * 4096; ++i)
            t.position[i] = static_cast<int32_t>(std::min<int64_t>((int64_t{i} * 4 * sw + dw / 2) / dw, 4 * sw - 1));
        t.source = sw;
        t.destination = dw;
    }
    thread_local PositionTable half;
    if (half.source != sw / 2 || half.destination != dw / 2) {
        // For even widths the chroma line at four times its size has 2 x sw samples, spread here
        // over dw / 2 outputs.
        for (int i = 0; i < 2 * dw; ++i)
            half.position[i] = static_cast<int32_t>(std::min<int64_t>((int64_t{i} * 2 * sw + dw / 4) / (dw / 2), 2 * sw - 1));
        half.source = sw / 2;
        half.destination = dw / 2;
    }
    const bool oneField = dh == 240 || dh == 288;
    auto sourceRow = [&](int r, int rows, int srcRows) {
        // Keeps to the even source rows: from 1080 to 240 rows, row 1 reads 2 x (540 / 240) = 4.
        // Chroma follows the same choice, made from the luma height.
        if (oneField) return std::min(2 * static_cast<int>(int64_t{r} * (srcRows / 2) / rows), srcRows - 1);
        return static_cast<int>(int64_t{r} * srcRows / rows);
    };
    // Rows are picked, not blended, and the destination planes are packed, with pitches of dw and
    // dw / 2.
    for (int r = 0; r < dh; ++r)
        ScaleLine(dst[0] + static_cast<ptrdiff_t>(r) * dw, src[0] + static_cast<ptrdiff_t>(sourceRow(r, dh, sh)) * sp, sw,
                  dw, t.position);
    for (int c = 1; c < 3; ++c)
        for (int r = 0; r < dh / 2; ++r)
            ScaleLine(dst[c] + static_cast<ptrdiff_t>(r) * (dw / 2),
                      src[c] + static_cast<ptrdiff_t>(sourceRow(r, dh / 2, sh / 2)) * (sp / 2), sw / 2, dw / 2,
                      half.position);
    return true;
}

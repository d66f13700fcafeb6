/*
 * Scales 8-bit planar lines and frames to another size, horizontally by a four-point cubic or by
 * picking samples, vertically by picking the nearest source line. The frame functions choose a
 * source line for each output row and pass each plane to ResampleLine8, which reads its positions
 * from a table kept per thread and rebuilt when the lengths change. ResampleLine422 is a separate
 * path with its own table, in half-sample steps for short sources. Frame sources have a pitch,
 * while scaled planes are written without gaps between rows.
 */
#include "encoder/kernels/resample8.h"

#include <algorithm>
#include <atomic>

#include "encoder/core/log.h"
#include "encoder/kernels/clamp.h"
#include "encoder/kernels/kernel_families.h"

namespace {

// The zero lengths mark an empty cache: ResampleLine8 returns early for lengths of 0 or less, so
// they cannot match a request.
struct CubicCache {
    int source = 0;
    int destination = 0;
    CubicPositions entry[kResampleLine8Max];
};

struct PositionCache {
    int destination = -1;
    int source = -1;
    bool doubled = false;
    // Sixteen bits hold positions up to 65535, which is why ResampleLine422 refuses sources over
    // 65536 samples.
    uint16_t position[2 * kResampleLine422Max];
};

// One cache per thread needs no lock. A table pointer taken from it holds until the same thread
// asks for lengths that do not match.
thread_local CubicCache t_cubic;
thread_local PositionCache t_positions;

// One log line per refused length, not one per line of a picture.
std::atomic<int> g_refusedLength{0};
// Just the last refused length is remembered, for all threads and callers together, so two bad
// lengths that alternate are logged each time.
void RefuseOnce(const char* what, int length, int limit) {
    if (g_refusedLength.exchange(length, std::memory_order_relaxed) != length)
        LogPrint(5, AppTimeMs(), "VFRM", "%s: %i samples over %i, line not scaled", what, length, limit);
}

// Chroma at half of both lengths has the same ratio and can use the start of the luma table: after
// 720 to 360, a request for 360 to 180 reads the first 180 entries. Without this, the table would
// be rebuilt at each change between luma and chroma.
bool SameOrHalf(int s, int l, int cachedS, int cachedL) {
    return (s == cachedS && l == cachedL) || (2 * s == cachedS && 2 * l == cachedL);
}

// Halves round away from zero: 16384 gives 1 and -16384 gives -1.
int RoundQ15(int sum) { return sum >= 0 ? (sum + 16384) >> 15 : -((16384 - sum) >> 15); }

const CubicPositions* CubicTable(int s, int l) {
    CubicCache& c = t_cubic;
    if (!SameOrHalf(s, l, c.source, c.destination)) {
        for (int i = 0; i < l; ++i) c.entry[i] = CubicPositionAt(i, s, l);
        c.source = s;
        c.destination = l;
    }
    return c.entry;
}

// Positions of ResampleLine422: into the source (nearest) or into the
// doubled source (half-sample nearest).
const uint16_t* PositionTable(int s, int l) {
    PositionCache& c = t_positions;
    const bool doubled = s <= 720;
    // The lengths alone are not enough. After 1440 to 1000, a request for 720 to 500 matches by
    // halves, but 720 needs positions in the doubled source and 1440 stored plain ones.
    if (doubled != c.doubled || !SameOrHalf(l, s, c.destination, c.source)) {
        const int count = doubled ? 2 * l : l;
        const int64_t step = doubled ? 2 * int64_t{s} : s;
        // From k = l on, doubled positions would run past the line, so they stop at its last
        // sample. Within the line, 360 to 720 gives (359 + 720 * k) / 720 = k.
        const int64_t cap = doubled ? 2 * int64_t{s} - 1 : s - 1;
        for (int k = 0; k < count; ++k)
            c.position[k] = static_cast<uint16_t>(std::min<int64_t>((l / 2 - 1 + k * step) / l, cap));
        c.destination = l;
        c.source = s;
        c.doubled = doubled;
    }
    return c.position;
}

}  // namespace

CubicPositions CubicPositionAt(int i, int s, int l) {
    // Half the length difference lines up the centres of both lines. For 720 to 360, i = 0 gives
    // at = 180: position 0, t = 0.5 and weights 1092, 1638 and 1365. When enlarging, the first
    // values of at are negative; the division still gives position 0, and t becomes negative.
    const int64_t f = (s - l) / 2;
    const int64_t at = f + int64_t{i} * s;
    CubicPositions p;
    p.position = static_cast<int32_t>(at / l);
    const double t = static_cast<double>(at % l) / l;
    // The scales are 32768 divided by 15, 5 and 3, rounded down; they carry the divisors of the
    // polynomial in CubicSample.
    p.w1 = static_cast<int32_t>(t * 2184);
    p.w2 = static_cast<int32_t>(t * t * 6553);
    p.w3 = static_cast<int32_t>(t * t * t * 10922);
    return p;
}

int CubicSample(const uint8_t* source, int s, const CubicPositions& c) {
    const int p = c.position;
    const int f = source[p];
    const int e = p > 0 ? source[p - 1] : f;
    const int g = p + 1 < s ? source[p + 1] : f;
    const int h = p + 2 < s ? source[p + 2] : g;
    const int d1 = f - e, d2 = g - f, d3 = h - g;
    // The same polynomial as Cubic in resample.cpp, written in differences, so equal samples give
    // 0. For 0, 0, 100, 100 at t = 0.5 the sum is 1638000, which rounds to 50.
    const int sum = c.w1 * (7 * d1 + 2 * (5 * d2 - d3)) + c.w2 * (5 * d2 - d3 - 4 * d1) + c.w3 * (d1 + d3 - 2 * d2);
    return ClampToU8(f + RoundQ15(sum));
}

// The destination length l comes before the source length s, the reverse of ResampleLine422. A
// refused line leaves the destination untouched.
void ResampleLine8(uint8_t* destination, const uint8_t* source, int l, int s) {
    if (l <= 0 || s <= 0) return;
    if (l > kResampleLine8Max) {
        RefuseOnce("ResampleLine8", l, kResampleLine8Max);
        return;
    }
    const CubicPositions* table = CubicTable(s, l);
    // From 721 outputs on, the sample at the table position is taken unfiltered. The test is made
    // per line, so a 1280 wide 4:2:0 frame gets picked luma but filtered chroma of 640.
    if (l >= 721) {
        for (int i = 0; i < l; ++i) destination[i] = source[table[i].position];
        return;
    }
    for (int i = 0; i < l; ++i) destination[i] = static_cast<uint8_t>(CubicSample(source, s, table[i]));
}

// The halfway sample comes before its source sample, and the first one repeats: 10, 20 becomes 10,
// 10, 15, 20. The destination must hold 2 * n bytes.
void UpsampleLine2x(const uint8_t* source, uint8_t* destination, int n) {
    for (int i = 0; i < n; ++i) {
        const int before = source[i > 0 ? i - 1 : 0];
        destination[2 * i] = static_cast<uint8_t>((before + source[i] + 1) >> 1);
        destination[2 * i + 1] = source[i];
    }
}

// Positions count samples of the doubled line and must stay below 2 * s. The limit on s protects
// the stack buffer; a longer source returns with nothing written.
void GatherLine(const uint8_t* source, uint8_t* destination, int s, int l, const uint16_t* position) {
    if (s <= 0 || s > kGatherLineMax) return;
    uint8_t doubled[2 * kGatherLineMax];
    UpsampleLine2x(source, doubled, s);
    for (int k = 0; k < l; ++k) destination[k] = doubled[position[k]];
}

void ResampleLine422(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* outY, uint8_t* outCb,
                     uint8_t* outCr, int s, int l) {
    if (s <= 0 || l <= 0) return;
    if (l > kResampleLine422Max || s > 65536) {
        RefuseOnce("ResampleLine422", std::max(l, s), kResampleLine422Max);
        return;
    }
    const uint16_t* position = PositionTable(s, l);
    if (s > 720) {
        for (int i = 0; i < l; ++i) outY[i] = y[position[i]];
        // Chroma reads the front of the luma table, as both of its lengths are halved.
        for (int k = 0; k < l / 2; ++k) {
            outCb[k] = cb[position[k]];
            outCr[k] = cr[position[k]];
        }
        return;
    }
    GatherLine(y, outY, s, l, position);
    GatherLine(cb, outCb, s / 2, l / 2, position);
    GatherLine(cr, outCr, s / 2, l / 2, position);
}

// Makes two luma rows and one row of each chroma plane. Luma rows must lie s bytes apart in the
// source and are written l bytes apart.
void Resample420Rows(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int s, uint8_t* outY, uint8_t* outCb,
                     uint8_t* outCr, int l) {
    ResampleLine8(outY, y, l, s);
    ResampleLine8(outY + l, y + s, l, s);
    ResampleLine8(outCb, cb, l / 2, s / 2);
    ResampleLine8(outCr, cr, l / 2, s / 2);
}

void Resample422Row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int s, uint8_t* outY, uint8_t* outCb,
                    uint8_t* outCr, int l) {
    ResampleLine8(outY, y, l, s);
    ResampleLine8(outCb, cb, l / 2, s / 2);
    ResampleLine8(outCr, cr, l / 2, s / 2);
}

namespace {

// Nearest source line in 16.16 steps; an exact 2:1 takes every second line.
struct VerticalStep {
    int64_t v;       // 16.16 step
    int64_t stride;  // bytes per step
};
VerticalStep StepFor(int h, int r, int pitch) {
    const bool half = h == 2 * r;
    return {(int64_t{half ? h / 2 : h} << 16) / r, half ? 2 * int64_t{pitch} : pitch};
}

// Checked once before any row, so a frame that is too wide is refused whole.
bool FrameWidthsFit(int w) {
    if (w <= kResampleLine8Max) return true;
    RefuseOnce("ScaleFrame8", w, kResampleLine8Max);
    return false;
}

}  // namespace

void ScaleFrame420x8_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int s, int h, int pitch,
                       uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int w, int r) {
    if (s <= 0 || h <= 0 || w <= 0 || r <= 0 || !FrameWidthsFit(w)) return;
    const VerticalStep step = StepFor(h, r, pitch);
    // Rows are made in pairs that share one chroma row, so the last row of an odd r is not
    // written.
    for (int j = 0; j < r / 2; ++j) {
        for (int k = 0; k < 2; ++k) {
            const int64_t line = ((2 * j + k) * step.v) >> 16;
            ResampleLine8(outY + static_cast<ptrdiff_t>(2 * j + k) * w, y + line * step.stride, w, s);
        }
        // The chroma pitch is half the luma pitch, hence the division. At an exact 2:1, j = 3
        // gives 3 * pitch, which is chroma row 6.
        const int64_t at = step.stride * ((j * step.v) >> 16) / 2;
        const ptrdiff_t to = static_cast<ptrdiff_t>(j) * (w / 2);
        ResampleLine8(outCb + to, cb + at, w / 2, s / 2);
        ResampleLine8(outCr + to, cr + at, w / 2, s / 2);
    }
}

namespace {
void ScaleFrameRows(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int s, int h, int pitch, uint8_t* outY,
                    uint8_t* outCb, uint8_t* outCr, int w, int r, bool fullChroma) {
    if (s <= 0 || h <= 0 || w <= 0 || r <= 0 || !FrameWidthsFit(w)) return;
    const VerticalStep step = StepFor(h, r, pitch);
    const int cs = fullChroma ? s : s / 2, cw = fullChroma ? w : w / 2;
    for (int row = 0; row < r; ++row) {
        const int64_t line = (row * step.v) >> 16;
        ResampleLine8(outY + static_cast<ptrdiff_t>(row) * w, y + line * step.stride, w, s);
        // 4:4:4 chroma uses the luma pitch, 4:2:2 chroma half of it; both have one chroma row per
        // luma row.
        const int64_t at = fullChroma ? line * step.stride : line * step.stride / 2;
        const ptrdiff_t to = static_cast<ptrdiff_t>(row) * cw;
        ResampleLine8(outCb + to, cb + at, cw, cs);
        ResampleLine8(outCr + to, cr + at, cw, cs);
    }
}
}  // namespace

void ScaleFrame422x8_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int s, int h, int pitch,
                       uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int w, int r) {
    ScaleFrameRows(y, cb, cr, s, h, pitch, outY, outCb, outCr, w, r, false);
}

void ScaleFrame444x8_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int s, int h, int pitch,
                       uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int w, int r) {
    ScaleFrameRows(y, cb, cr, s, h, pitch, outY, outCb, outCr, w, r, true);
}

void InstallResample8Kernels(KernelInstaller& k) {
    // At other levels the three slots are left as they are.
    if (k.Level() != KernelLevel::Portable) return;
    k.Set(metric::ScaleFrame420x8, ScaleFrame420x8_c);
    k.Set(metric::ScaleFrame422x8, ScaleFrame422x8_c);
    k.Set(metric::ScaleFrame444x8, ScaleFrame444x8_c);
}

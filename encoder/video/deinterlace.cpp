/*
 * Removes combing from an interlaced 8-bit plane held in the state's frame buffer. Combed samples
 * are marked in a mask, and flagged groups of four in the odd rows are either clamped between the
 * even rows around them or, in the search variant, replaced by a matching piece of the odd field.
 * The mask is then widened and steers a smoothing filter that writes the destination. The order
 * matters because frame is repaired in place and the filter reads the repaired samples. Separate
 * helpers halve and double planes.
 */
#include "encoder/video/deinterlace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/clamp.h"
#include "encoder/kernels/kernel_families.h"
#include "encoder/kernels/vector_deinterlace.h"

namespace {

// Lays seven planes of n bytes end to end, the two fields sharing the fourth. With pitch 8 and 4
// rows, n is 32, so evenField starts at byte 96, oddField at 112 and mask at 128.
void Carve(DeinterlaceState* s, uint8_t* base, int pitch, int rows) {
    const size_t n = static_cast<size_t>(pitch) * rows;
    s->pitch = pitch;
    s->rows = rows;
    s->frame = base;
    s->spare[0] = base + n;
    s->spare[1] = base + 2 * n;
    s->evenField = base + 3 * n;
    s->oddField = base + 3 * n + n / 2;
    s->mask = base + 4 * n;
    s->dilated = base + 5 * n;
    s->scratch = base + 6 * n;
}

// The pitch must divide by 4 because the repair works on groups of four bytes. The 2^30 limit
// keeps int products such as r * w within range.
bool Sizes(int pitch, int rows) { return pitch > 0 && rows > 0 && pitch % 4 == 0 && int64_t{pitch} * rows < (1LL << 30); }

// Comb mask: a sample more than T above or below both vertical neighbours is
// marked one row below; marks without a vertical neighbour mark are dropped.
void CombMask(DeinterlaceState* s, int t) {
    // With neighbours 10 and 20 and t = 5, a sample of 26 is marked and one of 25 is not.
    const int w = s->pitch, h = s->rows;
    uint8_t* m = s->mask;
    const uint8_t* f = s->frame;
    std::memset(m, 0, static_cast<size_t>(w) * h);
    for (int r = 1; r <= h - 2; ++r) {
        const uint8_t* a = f + (r - 1) * w;
        const uint8_t* c = f + r * w;
        const uint8_t* b = f + (r + 1) * w;
        uint8_t* out = m + (r + 1) * w;
        for (int x = 0; x < w; ++x) {
            const int hi = std::max(a[x], b[x]), lo = std::min(a[x], b[x]);
            out[x] = c[x] > hi + t || c[x] < lo - t;
        }
    }
    // Pruning looks up neighbours in this copy, so a mark removed in one row cannot cause the
    // removal of its neighbour in the next.
    std::memcpy(s->scratch, m, static_cast<size_t>(w) * h);
    for (int r = 1; r <= h - 2; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t& v = m[r * w + x];
            if (v && !s->scratch[(r - 1) * w + x] && !s->scratch[(r + 1) * w + x]) v = 0;
        }
}

// Marks lie one row below their sample, so the combing of this row is recorded in row + 1, the
// last of the three rows tested. Four mask bytes are read as one word, which needs x + 4 <= w;
// rows outside the plane are skipped.
bool GroupFlagged(const uint8_t* mask, int w, int h, int row, int x) {
    for (int r = row - 1; r <= row + 1; ++r) {
        if (r < 0 || r >= h) continue;
        uint32_t word;
        std::memcpy(&word, mask + r * w + x, 4);
        if (word) return true;
    }
    return false;
}

void Dilate(DeinterlaceState* s) {
    const int w = s->pitch, h = s->rows;
    std::memcpy(s->dilated, s->mask, static_cast<size_t>(w) * h);
    for (int r = 1; r + 1 < h; ++r)
        for (int x = 1; x + 1 < w; ++x)
            if (s->mask[r * w + x])
                for (int dr = -1; dr <= 1; ++dr) std::memset(s->dilated + (r + dr) * w + x - 1, 255, 3);
}

void FinalFilter(DeinterlaceState* s, uint8_t* destination) {
    const int w = s->pitch, h = s->rows;
    std::memcpy(destination, s->frame, static_cast<size_t>(w) * h);
    for (int r = 2; r + 2 < h; ++r)
        for (int x = 2; x + 2 < w; ++x) {
            if (!s->dilated[r * w + x]) continue;
            const int v = DeinterlaceFinalSample(s->frame + r * w + x, w);
            if (v >= 0) destination[r * w + x] = static_cast<uint8_t>(v);
        }
}

}  // namespace

int DeinterlaceFinalSample(const uint8_t* p, int w) {
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += p[dy * w + dx];
    const int m = (sum + 8) / 9;
    int a = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) a += std::abs(p[dy * w + dx] - m);
    // The nine deviations must add up to more than 90, about 10 per sample; otherwise the spot
    // counts as flat and -1, which no sample value can be, tells FinalFilter to keep the sample.
    if (a + 8 <= 98) return -1;
    // Weights of 3, 2 and 1 for centre, edges and corners, less 1 for the four samples two away,
    // add up to 11, the divisor. A lone 255 on black gives 765, then 775 / 11 = 70. The sum can be
    // negative, hence the clamp.
    const int v = 3 * p[0] + 2 * (p[-1] + p[1] + p[-w] + p[w]) + (p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1]) -
                  (p[-2] + p[2] + p[-2 * w] + p[2 * w]);
    return ClampToU8((v + 10) / 11);
}

bool DeinterlaceStateCreate(DeinterlaceState* s, int pitch, int rows) {
    if (!s || !Sizes(pitch, rows)) return false;
    // The release frees whatever block points to, so the state must be default-initialised or hold
    // live buffers. Rejected sizes leave the old buffers alone, while a failed allocation leaves
    // an empty state.
    DeinterlaceStateRelease(s);
    const size_t n = static_cast<size_t>(pitch) * rows;
    auto* block = static_cast<uint8_t*>(std::calloc(7 * n + 2048, 1));
    if (!block) return false;
    s->block = block;
    const auto aligned = (reinterpret_cast<uintptr_t>(block) + 1023) & ~uintptr_t{1023};
    Carve(s, reinterpret_cast<uint8_t*>(aligned), pitch, rows);
    return true;
}

bool DeinterlaceStateCreateSearch(DeinterlaceState* s, int pitch, int rows, int ww, int wh) {
    if (!s || !Sizes(pitch, rows) || ww < 4 || wh < 1) return false;
    DeinterlaceStateRelease(s);
    const size_t n = static_cast<size_t>(pitch) * rows;
    auto* block = static_cast<uint8_t*>(std::calloc(7 * n, 1));
    if (!block) return false;
    s->block = block;
    Carve(s, block, pitch, rows);
    // (width - 3) columns and (height) rows at most, centre first.
    const int hx = (ww - 4) / 2, hy = (wh - 1) / 2;
    // A ring holds the offsets whose larger absolute component equals its number, so no offset
    // appears twice. A 12 x 5 window gives hx = 4 and hy = 2, hence 9 x 5 = 45 candidates.
    for (int ring = 0; ring <= std::max(hx, hy); ++ring)
        for (int dy = -std::min(ring, hy); dy <= std::min(ring, hy); ++dy)
            for (int dx = -std::min(ring, hx); dx <= std::min(ring, hx); ++dx)
                if (std::max(std::abs(dy), std::abs(dx)) == ring)
                    s->candidates.emplace_back(static_cast<int16_t>(dy), static_cast<int16_t>(dx));
    return true;
}

void DeinterlaceStateRelease(DeinterlaceState* s) {
    if (!s) return;
    std::free(s->block);
    *s = DeinterlaceState{};
}

void DeinterlaceSplitFields(DeinterlaceState* s) {
    const int w = s->pitch;
    for (int r = 0; r < s->rows; ++r) {
        uint8_t* field = (r & 1) ? s->oddField : s->evenField;
        std::memcpy(field + (r / 2) * w, s->frame + r * w, static_cast<size_t>(w));
    }
}

// Pulls an outlier back to the neighbour's value, not to the threshold: with neighbours 10 and 20
// and t = 5, 30 becomes 20 while 25 stays. Rows row - 1 and row + 1 must exist.
void DeinterlaceClampGroup(uint8_t* frame, int w, int row, int x, int t) {
    uint8_t* p = frame + row * w + x;
    const uint8_t* a = p - w;
    const uint8_t* b = p + w;
    for (int i = 0; i < 4; ++i) {
        const int hi = std::max(a[i], b[i]), lo = std::min(a[i], b[i]);
        if (p[i] > hi + t)
            p[i] = static_cast<uint8_t>(hi);
        else if (p[i] < lo - t)
            p[i] = static_cast<uint8_t>(lo);
    }
}

void DeinterlaceClampFlagged(DeinterlaceState* s, int pitch, int rows, int threshold) {
    // The last odd row has no even row below it and is left as it is.
    for (int r = 1; r + 1 < rows; r += 2)
        for (int x = 0; x + 4 <= pitch; x += 4)
            if (GroupFlagged(s->mask, pitch, rows, r, x)) DeinterlaceClampGroup(s->frame, pitch, r, x, threshold);
}

// Candidates come from the odd field as DeinterlaceSplitFields saved it, so repairs to frame do
// not influence later matches. Costs are sums over four samples, which is why ta and tm are
// multiplied by 4: with ta = 2 a cost of 8 or less is taken at once; otherwise the cheapest
// candidate is used if it is within tm, and the group is clamped if not.
void DeinterlaceSearchGroups(DeinterlaceState* s, int pitch, int rows, int ta, int tm, int t, int f1, int f2) {
    const int w = pitch, fieldRows = rows / 2;
    const int listLength = std::min<int>(static_cast<int>(s->candidates.size()), std::max(0, f2 * (f1 - 3)));
    for (int v = 1; v <= fieldRows - 2; ++v) {
        const int row = 2 * v + 1;
        const uint8_t* even = s->evenField + v * w;
        for (int x = 0; x + 4 <= w; x += 4) {
            if (!GroupFlagged(s->mask, w, rows, row, x)) continue;
            int best = INT32_MAX, bestDy = 0, bestDx = 0, good = 0;
            bool done = false;
            for (int i = 0; i < listLength && !done; ++i) {
                const int dy = s->candidates[static_cast<size_t>(i)].first, dx = s->candidates[static_cast<size_t>(i)].second;
                const int cv = v + dy, cx = x + dx;
                if (cv < 0 || cv > fieldRows - 2 || cx < 0 || cx > w - 5) continue;
                uint32_t word;
                std::memcpy(&word, s->mask + (2 * cv) * w + cx, 4);
                if (!word) continue;
                // From index 43 on, at least 20 earlier candidates must have come within tm, or
                // the group is clamped and the search ends. Unmarked candidates are skipped before
                // this test, so it may first run later than 43.
                if (i >= 43 && good < 20) {
                    DeinterlaceClampGroup(s->frame, w, row, x, t);
                    done = true;
                    break;
                }
                const uint8_t* cand = s->oddField + cv * w + cx;
                int cost = 0;
                for (int k = 0; k < 4; ++k) cost += std::abs(even[std::clamp(x - 2 + k, 0, w - 1)] - cand[k]);
                if (cost <= 4 * tm) ++good;
                if (cost < best && cost <= 4 * ta) {
                    std::memcpy(s->frame + row * w + x, cand, 4);
                    done = true;
                } else if (cost < best) {
                    best = cost, bestDy = dy, bestDx = dx;
                }
            }
            if (done) continue;
            if (best == INT32_MAX || best > 4 * tm)
                DeinterlaceClampGroup(s->frame, w, row, x, t);
            else
                std::memcpy(s->frame + row * w + x, s->oddField + (v + bestDy) * w + x + bestDx, 4);
        }
    }
}

void Deinterlace_c(uint8_t* destination, int pitch, int rows, int threshold, DeinterlaceState* s) {
    if (!s || !s->block || s->pitch != pitch || s->rows != rows) return;
    DeinterlaceSplitFields(s);
    CombMask(s, threshold);
    DeinterlaceClampFlagged(s, pitch, rows, threshold);
    Dilate(s);
    FinalFilter(s, destination);
}

void DeinterlaceSearch_c(uint8_t* destination, int pitch, int rows, int ta, int tm, int t, DeinterlaceState* s, int f1,
                         int f2) {
    if (!s || !s->block || s->pitch != pitch || s->rows != rows) return;
    DeinterlaceSplitFields(s);
    CombMask(s, t);
    DeinterlaceSearchGroups(s, pitch, rows, ta, tm, t, f1, f2);
    Dilate(s);
    FinalFilter(s, destination);
}

void HalvePlane2x2_c(const uint8_t* s, uint8_t* d, int width, int height) {
    for (int r = 0; r < height / 2; ++r) {
        const uint8_t* a = s + static_cast<ptrdiff_t>(2 * r) * width;
        const uint8_t* b = a + width;
        // Adding 1 and not 2 before the shift rounds a half down: 10, 10, 11, 11 sum to 42 and
        // give 10, while a sum of 43 gives 11.
        for (int x = 0; x < width / 2; ++x)
            d[r * (width / 2) + x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 1) >> 2);
    }
}

void DoublePlane2x2_c(const uint8_t* s, uint8_t* d, int width, int height) {
    for (int r = 0; r < height; ++r) {
        const uint8_t* line = s + static_cast<ptrdiff_t>(r / 2) * (width / 2);
        uint8_t* out = d + static_cast<ptrdiff_t>(r) * width;
        // For an odd width the last column repeats the final source sample: with width 5 and two
        // source samples per line, x = 4 is held to index 1.
        for (int x = 0; x < width; ++x) out[x] = line[std::min(x / 2, width / 2 - 1)];
    }
}

void HalvePlanes420(const uint8_t* const s[3], uint8_t* const d[3], int width, int height) {
    const auto halve = Kernel(convert::HalvePlane2x2);
    halve(s[0], d[0], width, height);
    halve(s[1], d[1], width / 2, height / 2);
    halve(s[2], d[2], width / 2, height / 2);
}

void DoublePlanes420(const uint8_t* const s[3], uint8_t* const d[3], int width, int height) {
    const auto twice = Kernel(convert::DoublePlane2x2);
    twice(s[0], d[0], width, height);
    twice(s[1], d[1], width / 2, height / 2);
    twice(s[2], d[2], width / 2, height / 2);
}

void HalveRowsHorizontally(const uint8_t* s, uint8_t* d, int width, int rows, int ss, int ds) {
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width / 2; ++x)
            d[r * ds + x] = static_cast<uint8_t>((s[r * ss + 2 * x] + s[r * ss + 2 * x + 1] + 1) >> 1);
}

void InstallDeinterlaceKernels(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.Set(convert::Deinterlace, Deinterlace_c);
        k.Set(convert::DeinterlaceSearch, DeinterlaceSearch_c);
        k.Set(convert::HalvePlane2x2, HalvePlane2x2_c);
        k.Set(convert::DoublePlane2x2, DoublePlane2x2_c);
        break;
    // This level sets the two deinterlacers and leaves the halving and doubling slots as they are.
    case KernelLevel::Sse2:
        k.Set(convert::Deinterlace, Deinterlace_sse2);
        k.Set(convert::DeinterlaceSearch, DeinterlaceSearch_sse2);
        break;
    default: break;
    }
}

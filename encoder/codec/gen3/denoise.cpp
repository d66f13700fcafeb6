/*
 * Smooths 8-bit planes by shrinking the AC terms of overlapping 8x8 DCT blocks and blending the
 * results. Blocks step by 6 samples; each measures its activity, takes its gains from the tables,
 * and adds its windowed samples to a 16-bit accumulator. DenoiseRows clears the accumulator, runs
 * the blocks that touch its row range, then divides the sums by the window weight. Prefilter
 * derives the strengths from the slice's quantisers and handles the three planes in sequence or as
 * paired jobs. The tables must be built before any of this runs.
 */
#include "encoder/codec/gen3/denoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/codec/gen3/codec_jobs.h"
#include "encoder/codec/gen3/denoise_tables.h"
#include "encoder/codec/gen3/kernels.h"

namespace qvel3 {

namespace {

// Gain of every AC coefficient by the block's activity; the DC is kept.
// Returns false when the block passes unchanged.
void FilterAndAccumulate(int16_t* x, uint32_t activity, const int16_t* offsets, double factor, int16_t* acc,
                         const int* accIndex) {
    // Adding 1 keeps the logarithm at zero or above, so index cannot be negative. One index step
    // is 0.006 in log10: activity 40 with factor 5 gives t = 1001 and index 500.
    const double t = std::trunc(activity * factor * factor) + 1.0;
    const int index = static_cast<int>(std::trunc(std::log10(t) * 166.6667 + 0.5));
    // From index 900, t near 250000, the block skips the transform. The limit also bounds the
    // lookup: 899 plus the largest offset, 541, is 1440 of 1600 entries.
    if (index < 900) {
        alignas(32) int16_t c[64];
        Kernel(codec::ForwardDct8x8)(x, 8, c);
        for (int j = 1; j < 64; ++j) {
            // The lookup yields about t / (t + weight) with 16384 as one. Shifting by 13, adding 1
            // and shifting once more rounds the product to nearest.
            const int32_t g = DenoiseGainTable[index + offsets[j]];
            c[j] = static_cast<int16_t>((((static_cast<int32_t>(c[j]) * g) >> 13) + 1) >> 1);
        }
        Kernel(codec::InverseDct8x8)(c, x);
    }
    // Unfiltered blocks are added as well, because normalisation assumes the full window weight at
    // each sample. An edge block's accIndex repeats positions, so these additions must stay
    // sequential.
    for (int k = 0; k < 64; ++k)
        acc[accIndex[k]] = static_cast<int16_t>(acc[accIndex[k]] + DenoiseWindow[k] * x[k]);
}

// Core rows/columns of the edge blocks: the smallest multiple of 6 that is
// at least size - 6, never below 6.
int LastCore(int size) {
    // Size 1920 gives 1914 and size 1280 gives 1278, so the last block always reaches the final
    // sample.
    int o = ((size - 6 + 5) / 6) * 6;
    return o < 6 ? 6 : o;
}

struct PlaneGeometry {
    const uint8_t* src;
    int pitch;
    int16_t* acc;
    int rows, width;
    int o, r0;
    const int16_t* offsets;
    double factor;
};

void Block(const PlaneGeometry& g, int col, int row) {
    // Only blocks whose 8x8 area might leave the plane pay for clamping; the others address source
    // and accumulator directly from the core.
    const bool edge = col == 0 || col == g.o || row == 0 || row == g.r0;
    if (!edge) {
        DenoiseBlock(g.src + row * g.pitch + col, g.pitch, g.acc + row * g.width + col, g.offsets, g.width, g.factor);
        return;
    }
    const int kind = (col == 0 || col == g.o) && (row == 0 || row == g.r0) ? 4
                     : row == 0                                           ? 0
                     : row == g.r0                                        ? 1
                     : col == 0                                           ? 2
                                                                          : 3;
    DenoiseEdgeBlock(g.src, g.pitch, g.acc, g.offsets, g.width, g.rows, g.factor, col, row, kind);
}

// Every block whose rows meet [firstRow, endRow), then those rows normalised.
void DenoiseRows(int16_t* accumulator, const uint8_t* source, int pitch, uint8_t* destination, int rows, int width,
                 int strength, int chroma, int firstRow, int endRow) {
    PlaneGeometry g{source, pitch, accumulator, rows, width, LastCore(width), LastCore(rows),
                    chroma ? DenoiseOffsetsChroma : DenoiseOffsetsLuma, 455.0 / (strength + 1)};
    std::memset(accumulator + static_cast<size_t>(firstRow) * width, 0,
                static_cast<size_t>(endRow - firstRow) * width * sizeof(int16_t));
    // Blocks straddling the range also add to as many as 7 rows on either side of it. Those rows
    // are cleared too but not normalised here.
    if (firstRow > 0) {
        const int from = std::max(0, firstRow - 7);
        std::memset(accumulator + static_cast<size_t>(from) * width, 0,
                    static_cast<size_t>(firstRow - from) * width * sizeof(int16_t));
    }
    if (endRow < rows) {
        const int to = std::min(rows, endRow + 7);
        std::memset(accumulator + static_cast<size_t>(endRow) * width, 0,
                    static_cast<size_t>(to - endRow) * width * sizeof(int16_t));
    }
    for (int row = 0; row <= g.r0; row += 6) {
        // A core at row covers rows row - 1 to row + 6. With a split at 540, cores 534 and 540 run
        // in both halves, so halves sharing an accumulator would count them twice.
        if (row + 6 < firstRow || row - 1 >= endRow) continue;
        for (int col = 0; col <= g.o; col += 6) Block(g, col, row);
    }
    // Clamping folds the last block's outside columns onto the final column, raising its weight
    // from 9 to R. For width 1280, window columns 2 to 7 sum to 15, times 3 vertically is 45, and
    // 9 * (1278 + 7 - 1280) agrees. The first column needs no such case: weights 1 and 2 fold to
    // the usual 3.
    const int R = 9 * (g.o + 7 - width);
    const int32_t lastScale = 65536 / (2 * R);
    for (int y = firstRow; y < endRow; ++y) {
        const int16_t* a = accumulator + static_cast<size_t>(y) * width;
        uint8_t* d = destination + static_cast<size_t>(y) * width;
        if (y == rows - 1) {
            const int Rr = 9 * (g.r0 + 7 - rows);
            NormalizeDenoiseRow(a, d, width, 65536 / (2 * Rr), Rr);
            // The corner collects the folded weight of both axes, up to 18 * 18 = 324, which could
            // exceed 16 bits, so it takes the source sample instead.
            d[width - 1] = source[static_cast<size_t>(y) * pitch + width - 1];
            continue;
        }
        NormalizeDenoiseRow(a, d, width, 3640, 9);
        const int32_t v = static_cast<int32_t>((static_cast<int64_t>(2 * a[width - 1] + R) * lastScale) >> 16);
        d[width - 1] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

}  // namespace

// Reads one sample before the core and six past its start in both directions, so the caller must
// keep that area inside the plane.
void DenoiseBlock(const uint8_t* sourceCore, int pitch, int16_t* accumulatorCore, const int16_t* offsets, int width,
                  double factor) {
    alignas(32) int16_t x[64];
    int index[64];
    int32_t l = 0, m = 0, h = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int k = 8 * r + c;
            const int32_t v = sourceCore[(r - 1) * pitch + c - 1];
            x[k] = static_cast<int16_t>(v);
            index[k] = (r - 1) * width + c - 1;
            l += v;
            m += DenoiseWindow[k] * v;
            h += DenoiseWindow[k] * v * v;
        }
    // This is the window-weighted mean square about the plain mean l / 64, expanded to need one
    // pass; the window sums to 324 and 10368 is 32 * 324. A flat block of 100 gives -10000 + 10000
    // = 0. A negative result must be clamped, or it would turn into a huge unsigned activity.
    const int32_t a = (32 * h - m * l) / 10368 + ((l * l) >> 12);
    FilterAndAccumulate(x, static_cast<uint32_t>(a < 0 ? 0 : a), offsets, factor, accumulatorCore, index);
}

void DenoiseEdgeBlock(const uint8_t* source, int pitch, int16_t* accumulator, const int16_t* offsets, int width,
                      int rows, double factor, int column, int row, int kind) {
    (void)kind;
    alignas(32) int16_t x[64];
    int index[64];
    int32_t l = 0;
    for (int r = 0; r < 8; ++r) {
        const int y = std::clamp(row + r - 1, 0, rows - 1);
        for (int c = 0; c < 8; ++c) {
            const int xx = std::clamp(column + c - 1, 0, width - 1);
            const int k = 8 * r + c;
            x[k] = source[static_cast<size_t>(y) * pitch + xx];
            index[k] = y * width + xx;
            l += x[k];
        }
    }
    // Same measure as in DenoiseBlock, but taken about a rounded mean and rounded to nearest.
    // Samples repeated by clamping count each time.
    const int32_t M = (l + 32) >> 6;
    int64_t sum = 0;
    for (int k = 0; k < 64; ++k) sum += DenoiseWindow[k] * (x[k] - M) * (x[k] - M);
    const uint32_t a = static_cast<uint32_t>((sum + 162) / 324);
    FilterAndAccumulate(x, a, offsets, factor, accumulator, index);
}

// Computes (2 * sum + bias) * scale >> 16, where bias is the window weight and scale is 65536 / (2
// * weight), so it rounds to nearest. A sum of 900 at weight 9 gives 1809 * 3640 >> 16 = 100. The
// last sample is left to the caller, as its weight differs.
void NormalizeDenoiseRow(const int16_t* accumulator, uint8_t* destination, int count, int32_t scale, int32_t bias) {
    for (int i = 0; i + 1 < count; ++i) {
        const int32_t p = static_cast<int32_t>(static_cast<uint32_t>(scale) *
                                               static_cast<uint32_t>(bias + 2 * accumulator[i]));
        // p is signed again here, so negative sums from filter undershoot end at 0.
        destination[i] = p <= 0xFFFF ? 0 : p >= (1 << 24) ? 255 : static_cast<uint8_t>(p >> 16);
    }
}

void DenoisePlane(int16_t* accumulator, const uint8_t* source, int pitch, uint8_t* destination, int rows, int width,
                  int strength, int chroma) {
    DenoiseRows(accumulator, source, pitch, destination, rows, width, strength, chroma, 0, rows);
}

void DenoisePlaneTop(int16_t* accumulator, const uint8_t* source, int pitch, uint8_t* destination, int totalRows,
                     int width, int strength, int chroma, int splitRow) {
    DenoiseRows(accumulator, source, pitch, destination, totalRows, width, strength, chroma, 0, splitRow);
}

void DenoisePlaneBottom(int16_t* accumulator, const uint8_t* source, int pitch, uint8_t* destination, int totalRows,
                        int width, int strength, int chroma, int splitRow) {
    DenoiseRows(accumulator, source, pitch, destination, totalRows, width, strength, chroma, splitRow, totalRows);
}

int PrefilterStrength(const CSlice* s) {
    // A positive quantP below quantI is used alone; otherwise the midpoint, rounded up, is taken.
    // With quantI 10, quantP 20 and quant 7, R is 15 and the strength is sqrt(9001) / 3, cut to
    // 31.
    int R = s->quantI;
    if (s->quantP > 0) R = s->quantP < s->quantI ? s->quantP : s->quantI + ((s->quantP - s->quantI + 1) >> 1);
    const double x = (s->quant + 1.0) * R * 75.0 + 1.0;
    const double dd = std::trunc(std::sqrt(x) / 3.0);
    if (dd < 2) return 2;
    return dd > 300 ? 300 : static_cast<int>(dd);
}

namespace {

struct DenoiseJob {
    int16_t* acc;
    const uint8_t* src;
    int pitch;
    uint8_t* dst;
    int rows, width, strength, chroma;
    int firstRow, endRow;
};

int RunDenoiseJob(void* p) {
    auto* j = static_cast<DenoiseJob*>(p);
    DenoiseRows(j->acc, j->src, j->pitch, j->dst, j->rows, j->width, j->strength, j->chroma, j->firstRow, j->endRow);
    return 0;
}

// A zero pitch means tightly packed rows.
int PitchOf(const CSlice* s, int plane) {
    if (s->inputPitches[plane]) return s->inputPitches[plane];
    return plane == 0 ? s->width : s->chromaWidth;
}

}  // namespace

void Prefilter(CSlice* s) {
    s->overflowCount = 0;
    if (!PrefilterActive(s)) return;
    const int sl = PrefilterStrength(s);
    const int sc = sl / 2 + 2;
    const PictureSet& w = s->pictures[kSlotWork];
    const int P = s->width, H = s->height, Pc = s->chromaWidth, Hc = s->chromaHeight;
    // One accumulator can serve successive planes because DenoiseRows clears what it uses.
    auto* acc0 = reinterpret_cast<int16_t*>(s->work4718592[0]);
    auto* acc1 = reinterpret_cast<int16_t*>(s->work4718592[1]);
    if (s->workerCount <= 1) {
        DenoisePlane(acc0, s->inputPlanes[0], PitchOf(s, 0), w.y, H, P, sl, 0);
        DenoisePlane(acc0, s->inputPlanes[1], PitchOf(s, 1), w.u, Hc, Pc, sc, 1);
        DenoisePlane(acc0, s->inputPlanes[2], PitchOf(s, 2), w.v, Hc, Pc, sc, 1);
        return;
    }
    // The two accumulators cover a luma-sized plane each: the luma halves
    // run together, then the two chroma planes.
    const int m = (H / 12) * 6;
    // The split is a multiple of 6 near half the height, 540 for 1080 rows. Both jobs write the
    // same plane but disjoint rows.
    DenoiseJob luma[2] = {{acc0, s->inputPlanes[0], PitchOf(s, 0), w.y, H, P, sl, 0, 0, m},
                          {acc1, s->inputPlanes[0], PitchOf(s, 0), w.y, H, P, sl, 0, m, H}};
    CodecJob jobs[2] = {{2, RunDenoiseJob, &luma[0], 0}, {2, RunDenoiseJob, &luma[1], 0}};
    // Both luma jobs must be finished when this returns: the chroma jobs reuse the accumulators,
    // and the job records live on this stack.
    RunCodecJobs(jobs, 2);
    DenoiseJob chroma[2] = {{acc0, s->inputPlanes[1], PitchOf(s, 1), w.u, Hc, Pc, sc, 1, 0, Hc},
                            {acc1, s->inputPlanes[2], PitchOf(s, 2), w.v, Hc, Pc, sc, 1, 0, Hc}};
    CodecJob cjobs[2] = {{1, RunDenoiseJob, &chroma[0], 0}, {1, RunDenoiseJob, &chroma[1], 0}};
    RunCodecJobs(cjobs, 2);
}

}  // namespace qvel3

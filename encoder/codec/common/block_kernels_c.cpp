/*
 * Scalar pixel and coefficient kernels for block-based video coding: sums of absolute differences,
 * half-sample predictions, averages, residuals and small coefficient operations. Nearly all the
 * pixel work funnels through PredAt, which templates instantiate per block size and half-sample
 * phase and thin wrappers expose by name. A phase is two bits, horizontal then vertical, and the
 * lookup tables here are indexed by it. Packed blocks have no row gap, so their stride equals
 * their width, while other pictures carry an explicit step. Several kernels return multiple sums
 * in 16-bit fields of one integer. The functions keep no state between calls.
 */
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/composed_kernels.h"

namespace qvcodec {

namespace {

// Mean with halves rounded up: Avg(1, 2) is 2. Two bytes give at most 255, so the result always
// fits a byte.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// Half-sample prediction at one position; the diagonal rounds the two
// horizontal pairs first and then their average, as the byte-average
// vector kernels do.
inline int PredAt(const uint8_t* s, int step, int hx, int hy) {
    // Rounding twice can exceed a single four-sample rounding: samples 0, 1, 0, 0 give Avg(1, 0) =
    // 1, where (1 + 2) >> 2 would give 0. The neighbours are the left column and the row above, so
    // a half-sample block needs those readable just outside its own area.
    if (hx && hy) return Avg(Avg(s[-1 - step], s[-step]), Avg(s[-1], s[0]));
    if (hx) return Avg(s[-1], s[0]);
    if (hy) return Avg(s[-step], s[0]);
    return s[0];
}

// HX and HY are compile-time constants, so the phase tests in PredAt can fold away in each
// instance. The reference advances by refStep, the packed block by W. The largest result, for
// 16x16, is 256 * 255 = 65280, which fits 16 bits; the kernels that pack several sums into one
// integer depend on that.
template <int W, int H, int HX, int HY>
uint32_t SadT(const uint8_t* ref, const uint8_t* packed, int refStep) {
    uint32_t sum = 0;
    for (int r = 0; r < H; ++r) {
        const uint8_t* s = ref + r * refStep;
        for (int c = 0; c < W; ++c) sum += static_cast<uint32_t>(std::abs(packed[r * W + c] - PredAt(s + c, refStep, HX, HY)));
    }
    return sum;
}

// Same phase handling as SadT, but the predicted samples are stored. With both flags zero PredAt
// returns the sample itself, so that instance is a plain copy.
template <int W, int H, int HX, int HY>
void PredT(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            dst[r * dstStep + c] = static_cast<uint8_t>(PredAt(src + r * srcStep + c, srcStep, HX, HY));
}

}  // namespace

uint32_t Sad16x16_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 0, 0>(r, p, s); }
uint32_t Sad16x8_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 0, 0>(r, p, s); }
uint32_t Sad8x8_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 0, 0>(r, p, s); }
uint32_t SadH16x16_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 1, 0>(r, p, s); }
uint32_t SadH16x8_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 1, 0>(r, p, s); }
uint32_t SadH8x8_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 1, 0>(r, p, s); }
uint32_t SadV16x16_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 0, 1>(r, p, s); }
uint32_t SadV16x8_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 0, 1>(r, p, s); }
uint32_t SadV8x8_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 0, 1>(r, p, s); }
uint32_t SadHV16x16_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 16, 1, 1>(r, p, s); }
uint32_t SadHV16x8_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<16, 8, 1, 1>(r, p, s); }
uint32_t SadHV8x8_c(const uint8_t* r, const uint8_t* p, int s) { return SadT<8, 8, 1, 1>(r, p, s); }
uint32_t SadTwo8x8_c(const uint8_t* a, const uint8_t* b, const uint8_t* p, int s) {
    // The first candidate's sum sits in the low half and the second's in the high half. Neither
    // can carry into the other, since an 8x8 sum is at most 64 * 255 = 16320.
    return SadT<8, 8, 0, 0>(a, p, s) | SadT<8, 8, 0, 0>(b, p, s) << 16;
}
uint32_t SadTwo16x16_c(const uint8_t* a, const uint8_t* b, const uint8_t* p, int s) {
    // The top value of 65280 still fits each half; a larger block would overflow into the
    // neighbouring field.
    return SadT<16, 16, 0, 0>(a, p, s) | SadT<16, 16, 0, 0>(b, p, s) << 16;
}
uint64_t SadTwoSums16x16_c(const uint8_t* a, const uint8_t* b, const uint8_t* p, int s) {
    // Sample totals, gathered in 64 bits so that the shifts below keep every bit. Only a is
    // totalled, not b. From the low end the fields are: difference against a, difference against
    // b, total of a, total of p.
    uint64_t first = 0, packed = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            first += a[r * s + c];
            packed += p[16 * r + c];
        }
    return uint64_t{SadTwo16x16_c(a, b, p, s)} | first << 32 | packed << 48;
}
uint32_t SadHVPair8x8_c(const uint8_t* r, const uint8_t* p, int s, int below) {
    // The low half is the diagonal position at r. The high half is the same position one row down
    // when below is nonzero, otherwise one column to the right.
    return SadT<8, 8, 1, 1>(r, p, s) | SadT<8, 8, 1, 1>(r + (below ? s : 1), p, s) << 16;
}
namespace {
// Four whole-sample neighbours at distance d, from the low field up: right, left, above, below.
// SadCrossHalf8x8_c builds its half-sample word in the same order, so the two must change
// together.
uint64_t SadCross8x8(const uint8_t* r, const uint8_t* p, int s, int d) {
    const ptrdiff_t v = static_cast<ptrdiff_t>(d) * s;
    return uint64_t{SadT<8, 8, 0, 0>(r + d, p, s)} | uint64_t{SadT<8, 8, 0, 0>(r - d, p, s)} << 16 |
           uint64_t{SadT<8, 8, 0, 0>(r - v, p, s)} << 32 | uint64_t{SadT<8, 8, 0, 0>(r + v, p, s)} << 48;
}
}  // namespace
SadCrossSums SadCrossHalf8x8_c(const uint8_t* r, const uint8_t* p, int s) {
    // Half-sample prediction looks left and up, so the right-hand half position is the horizontal
    // form started at r + 1 and the lower one is the vertical form started at r + s. The left and
    // upper ones start at r itself.
    return {SadCross8x8(r, p, s, 1), uint64_t{SadT<8, 8, 1, 0>(r + 1, p, s)} | uint64_t{SadT<8, 8, 1, 0>(r, p, s)} << 16 |
                                           uint64_t{SadT<8, 8, 0, 1>(r, p, s)} << 32 |
                                           uint64_t{SadT<8, 8, 0, 1>(r + s, p, s)} << 48};
}
SadCrossStepSums SadCrossSteps8x8_c(const uint8_t* r, const uint8_t* p, int s) {
    // Whole-sample neighbours at distance 2 come first, then the distance 1 and half-sample sums.
    return {SadCross8x8(r, p, s, 2), SadCrossHalf8x8_c(r, p, s)};
}

void Copy16x16_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<16, 16, 0, 0>(s, d, ss, ds); }
void Copy8x16_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 16, 0, 0>(s, d, ss, ds); }
void Copy8x8_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 8, 0, 0>(s, d, ss, ds); }
void Copy8x4_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 4, 0, 0>(s, d, ss, ds); }
// Rows as four-byte moves: the chroma copies have no vector form, and the
// byte loop cost a 4:2:2 chroma block more than its half-sample forms.
void Copy4x4_c(const uint8_t* s, uint8_t* d, int ss, int ds) {
    for (int r = 0; r < 4; ++r) std::memcpy(d + r * ds, s + r * ss, 4);
}
// Eight rows in one loop, not two 4x4 calls: a call cost as much as the copy.
void Copy4x8_c(const uint8_t* s, uint8_t* d, int ss, int ds) {
    for (int r = 0; r < 8; ++r) std::memcpy(d + r * ds, s + r * ss, 4);
}
void PredH16x16_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<16, 16, 1, 0>(s, d, ss, ds); }
void PredH8x8_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 8, 1, 0>(s, d, ss, ds); }
void PredH8x4_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 4, 1, 0>(s, d, ss, ds); }
void PredV16x16_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<16, 16, 0, 1>(s, d, ss, ds); }
void PredV8x8_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 8, 0, 1>(s, d, ss, ds); }
void PredV8x4_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 4, 0, 1>(s, d, ss, ds); }
void PredHV16x16_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<16, 16, 1, 1>(s, d, ss, ds); }
void PredHV8x8_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 8, 1, 1>(s, d, ss, ds); }
void PredHV8x4_c(const uint8_t* s, uint8_t* d, int ss, int ds) { PredT<8, 4, 1, 1>(s, d, ss, ds); }

// The 4-wide predictions round a half up only for large sums: decoders of
// the format reproduce exactly this.
void PredH4x4_c(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    // The term t >> 8 is 1 only once the pair sums to 256 or more. A sum of 5 gives 2 where Avg
    // would give 3, while 257 gives (257 + 1) >> 1 = 129. Replacing this with Avg would change the
    // output for small odd sums. The maximum, 510, gives 255, so the cast loses nothing.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint8_t* s = src + r * srcStep + c;
            int t = s[-1] + s[0];
            dst[r * dstStep + c] = static_cast<uint8_t>((t + (t >> 8)) >> 1);
        }
}

void PredV4x4_c(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    // Same rounding as the horizontal form, applied to the sample and the one above it.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint8_t* s = src + r * srcStep + c;
            int t = s[-srcStep] + s[0];
            dst[r * dstStep + c] = static_cast<uint8_t>((t + (t >> 8)) >> 1);
        }
}

void PredHV4x4_c(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint8_t* s = src + r * srcStep + c;
            // All four samples are summed before one rounding, unlike the diagonal in PredAt. The
            // bias is 1 below a sum of 512 and 2 from there on: 510 gives 511 >> 2 = 127, while
            // 514 gives 516 >> 2 = 129.
            int t = s[-1 - srcStep] + s[-srcStep] + s[-1] + s[0];
            dst[r * dstStep + c] = static_cast<uint8_t>((t + (t >> 9) + 1) >> 2);
        }
}

// The stacked pair is by definition two 4x4 predictions.
#define QV_STACKED_4X8(name)                                                       \
    void name##4x8_c(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) { \
        name##4x4_c(src, dst, srcStep, dstStep);                                   \
        name##4x4_c(src + 4 * srcStep, dst + 4 * dstStep, srcStep, dstStep);       \
    }
// The lower half starts at source row 4, so its vertical and diagonal forms read source row 3, not
// the output of the upper half.
QV_STACKED_4X8(PredH)
QV_STACKED_4X8(PredV)
QV_STACKED_4X8(PredHV)
#undef QV_STACKED_4X8

// And the side-by-side pair is by definition two 4x8 predictions.
#define QV_CHROMA_PAIR_8X8(name)                                                         \
    void ChromaPred##name##8x8_c(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep) { \
        Pred##name##4x8_c(src, dst, srcStep, dstStep);                                       \
        Pred##name##4x8_c(src + 4, dst + 4, srcStep, dstStep);                               \
    }
QV_CHROMA_PAIR_8X8(H)
QV_CHROMA_PAIR_8X8(V)
QV_CHROMA_PAIR_8X8(HV)
#undef QV_CHROMA_PAIR_8X8

// By definition the two predictions, then their mean.
namespace {
// Indexed by phase: bit 0 selects the horizontal half sample, bit 1 the vertical one. The order of
// the entries is what gives the bits their meaning.
constexpr PredKernel kPred8x8ByPhase[4] = {Copy8x8_c, PredH8x8_c, PredV8x8_c, PredHV8x8_c};
// Whole-sample chroma shares the ordinary copy, but the half-sample entries are built from 4-wide
// predictions and so keep their different rounding. Swapping in the other table would change
// results.
constexpr PredKernel kChromaPred8x8ByPhase[4] = {Copy8x8_c, ChromaPredH8x8_c, ChromaPredV8x8_c, ChromaPredHV8x8_c};
void BiPredOf(const PredKernel* byPhase, const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep,
              int dstStep, int phases) {
    // Each prediction goes to its own packed 8x8 buffer, and dst is written only by the final
    // average.
    uint8_t a[64], b[64];
    // Bits 0 and 1 of phases serve the first reference, bits 2 and 3 the second. With phases = 6,
    // the first uses entry 2, vertical, and the second entry 1, horizontal.
    byPhase[phases & 3](first, a, srcStep, 8);
    byPhase[(phases >> 2) & 3](second, b, srcStep, 8);
    Average8x8_c(dst, a, b, dstStep);
}
}  // namespace
void BiPred8x8_c(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    BiPredOf(kPred8x8ByPhase, f, s, d, ss, ds, phases);
}
void BiPred16x16_c(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    // Quadrants in raster order: i = 2 gives x = 0, y = 8. The offsets are ptrdiff_t so that the
    // products with the steps are formed at that width.
    for (int i = 0; i < 4; ++i) {
        const ptrdiff_t x = 8 * (i & 1), y = 8 * (i >> 1);
        BiPred8x8_c(f + y * ss + x, s + y * ss + x, d + y * ds + x, ss, ds, phases);
    }
}
void ChromaBiPred8x8_c(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    BiPredOf(kChromaPred8x8ByPhase, f, s, d, ss, ds, phases);
}

void ChromaBiPred8x16_c(const uint8_t* f, const uint8_t* s, uint8_t* d, int ss, int ds, int phases) {
    // Two stacked 8x8 blocks sharing one phases value; the second starts eight rows down in both
    // references and in the destination.
    ChromaBiPred8x8_c(f, s, d, ss, ds, phases);
    ChromaBiPred8x8_c(f + 8 * static_cast<ptrdiff_t>(ss), s + 8 * static_cast<ptrdiff_t>(ss),
                      d + 8 * static_cast<ptrdiff_t>(ds), ss, ds, phases);
}

void Copy16x16Packed_c(const uint8_t* src, uint8_t* packed, int srcStep) {
    for (int r = 0; r < 16; ++r) std::memcpy(packed + 16 * r, src + r * srcStep, 16);
}

void PackedPred16x16_c(const uint8_t* s, uint8_t* d, int ss, int phase) {
    // Phases 0 to 2 are matched exactly and any other value falls to the diagonal form. The
    // destination stride is fixed at 16.
    switch (phase) {
    case 0: return PredT<16, 16, 0, 0>(s, d, ss, 16);
    case 1: return PredT<16, 16, 1, 0>(s, d, ss, 16);
    case 2: return PredT<16, 16, 0, 1>(s, d, ss, 16);
    default: return PredT<16, 16, 1, 1>(s, d, ss, 16);
    }
}

namespace {
// Same phase order as the prediction tables. The composed kernels below receive this table and so
// run on the scalar sums.
constexpr SadKernel kSad16x16ByPhase[4] = {Sad16x16_c, SadH16x16_c, SadV16x16_c, SadHV16x16_c};
}  // namespace

void SadHalfCross16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, int phase, uint32_t* sums) {
    composed::SadHalfCross16x16(kSad16x16ByPhase, ref, packed, refStep, phase, sums);
}

SadCrossSums SadCross16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, int distance) {
    return composed::SadCross16x16(kSad16x16ByPhase, ref, packed, refStep, distance);
}

// The unnamed last argument is ignored: the four sums are computed the same way whatever is passed
// there.
uint64_t SadCrossBar16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, int distance, int) {
    return composed::SadCross16x16(kSad16x16ByPhase, ref, packed, refStep, distance).whole;
}

uint32_t SadHVPair16x16_c(const uint8_t* r, const uint8_t* p, int s, int below) {
    return composed::SadHVPair16x16(SadHV16x16_c, r, p, s, below);
}

void Copy16x8Packed_c(const uint8_t* src, uint8_t* packed, int srcStep) {
    for (int r = 0; r < 8; ++r) std::memcpy(packed + 16 * r, src + r * srcStep, 16);
}

void Copy8x8Packed_c(const uint8_t* src, uint8_t* packed, int srcStep) {
    for (int r = 0; r < 8; ++r) std::memcpy(packed + 8 * r, src + r * srcStep, 8);
}

void Average8x8_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[r * dstStep + c] = static_cast<uint8_t>(Avg(a[8 * r + c], b[8 * r + c]));
}

void Average4x4_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) dst[r * dstStep + c] = static_cast<uint8_t>(Avg(a[4 * r + c], b[4 * r + c]));
}

void Average4x8_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep) {
    Average4x4_c(dst, a, b, dstStep);
    // The packed inputs advance by 16 bytes, four rows of four, while the destination advances by
    // four of its own steps.
    Average4x4_c(dst + 4 * dstStep, a + 16, b + 16, dstStep);
}

uint32_t SadAverage16x16_c(const uint8_t* a, const uint8_t* p, const uint8_t* q) {
    uint32_t sum = 0;
    // All three blocks are packed 16x16, so one flat index covers the 256 samples.
    for (int i = 0; i < 256; ++i) sum += static_cast<uint32_t>(std::abs(a[i] - Avg(p[i], q[i])));
    return sum;
}

namespace {
// Averages the held prediction with one formed on the fly from ref, which gives the same sum as
// storing that prediction packed and calling SadAverage16x16_c, without the intermediate block.
template <int HX, int HY>
uint32_t SadAveragePredT(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep) {
    uint32_t sum = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const int q = PredAt(ref + r * refStep + c, refStep, HX, HY);
            sum += static_cast<uint32_t>(std::abs(cur[16 * r + c] - Avg(held[16 * r + c], q)));
        }
    return sum;
}
}  // namespace

uint32_t SadAveragePred16x16_c(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<0, 0>(a, p, r, s);
}
uint32_t SadAveragePredH16x16_c(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<1, 0>(a, p, r, s);
}
uint32_t SadAveragePredV16x16_c(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<0, 1>(a, p, r, s);
}
uint32_t SadAveragePredHV16x16_c(const uint8_t* a, const uint8_t* p, const uint8_t* r, int s) {
    return SadAveragePredT<1, 1>(a, p, r, s);
}

uint64_t SadAverageCross16x16_c(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep, int phase) {
    // Indexed by phase like the other tables, so its order must match theirs.
    static constexpr SadAveragePredKernel kByPhase[4] = {SadAveragePredT<0, 0>, SadAveragePredT<1, 0>,
                                                         SadAveragePredT<0, 1>, SadAveragePredT<1, 1>};
    return composed::SadAverageCross16x16(kByPhase, cur, held, ref, refStep, phase);
}

namespace {

// The mean-removed sum; with a bar, the bound plain - 256 |d| where it
// settles that the sum would not beat the bar.
uint32_t SadDcRemovedT(const uint8_t* ref, const uint8_t* packed, int refStep, const uint32_t* plain, int32_t bar) {
    int sumB = 0, sumR = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            sumB += packed[16 * r + c];
            sumR += ref[r * refStep + c];
        }
    // Arithmetic shift: rounds toward minus infinity.
    const int d = (sumB - sumR) >> 8;
    // Each of the 256 terms can shrink by at most |d|, so the true sum is never below plain - 256
    // |d|: a plain sum of 3000 with d = 4 cannot drop under 1976. A negative bound means the full
    // sum is still needed. Callers passing a bar may therefore receive a lower bound instead of
    // the exact sum; a null plain skips this exit.
    if (plain)
        if (const int64_t bound = MeanRemovedBoundAtBar(*plain, d, bar); bound >= 0) return static_cast<uint32_t>(bound);
    uint32_t sum = 0;
    // Adding d moves the reference mean onto the block's. A reference of all 100 against a block
    // of all 103 has d = 768 >> 8 = 3, and every term becomes zero.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) sum += static_cast<uint32_t>(std::abs(ref[r * refStep + c] - packed[16 * r + c] + d));
    return sum;
}

}  // namespace

uint32_t SadDcRemoved16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep) {
    return SadDcRemovedT(ref, packed, refStep, nullptr, 0);
}

uint32_t SadDcRemovedBar16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, uint32_t plain, int32_t bar) {
    return SadDcRemovedT(ref, packed, refStep, &plain, bar);
}

int InterlaceTest16x16_c(const uint8_t* packed) {
    auto rowSad = [packed](int i, int j) {
        uint32_t s = 0;
        for (int c = 0; c < 16; ++c) s += static_cast<uint32_t>(std::abs(packed[16 * i + c] - packed[16 * j + c]));
        return s;
    };
    uint32_t field = 0, frame = 0;
    // Compares rows two apart, which share a parity: 0 with 2, 1 with 3, then 4 with 6, and so on.
    // That makes eight row pairs, the same number as in the frame sum of adjacent rows, so the
    // totals compare directly without scaling.
    for (int k = 0; k < 4; ++k) field += rowSad(4 * k, 4 * k + 2) + rowSad(4 * k + 1, 4 * k + 3);
    for (int k = 0; k < 8; ++k) frame += rowSad(2 * k, 2 * k + 1);
    // A tie, such as a flat block where both sums are zero, yields 0.
    return field < frame ? 1 : 0;
}

namespace {
// Each plan entry is source (0 for a, 1 for b), row to take, row to subtract. The output must not
// share memory with b: its first row would overwrite b's row 0 before a later entry reads it.
void RowDiff(int16_t* out, const int16_t* a, const int16_t* b, const int (&plan)[8][3]) {
    for (int r = 0; r < 8; ++r) {
        const int16_t* src = plan[r][0] ? b : a;
        for (int c = 0; c < 8; ++c)
            out[8 * r + c] = static_cast<int16_t>(src[8 * plan[r][1] + c] - src[8 * plan[r][2] + c]);
    }
}
}  // namespace

void RowDiffAdjacent_c(int16_t* out, const int16_t* a, const int16_t* b) {
    // Output rows alternate between the sources: row 2 is a's row 2 minus row 3, row 3 the same
    // pair from b.
    static const int plan[8][3] = {{0, 0, 1}, {1, 0, 1}, {0, 2, 3}, {1, 2, 3}, {0, 4, 5}, {1, 4, 5}, {0, 6, 7}, {1, 6, 7}};
    RowDiff(out, a, b, plan);
}

void RowDiffStride2_c(int16_t* out, const int16_t* a, const int16_t* b) {
    // Rows two apart are subtracted, even source rows filling the upper four output rows and odd
    // ones the lower four. Output row 6, for example, is b's row 1 minus row 3.
    static const int plan[8][3] = {{0, 0, 2}, {0, 4, 6}, {1, 0, 2}, {1, 4, 6}, {0, 1, 3}, {0, 5, 7}, {1, 1, 3}, {1, 5, 7}};
    RowDiff(out, a, b, plan);
}

// 128 bytes are the 64 coefficients of two bytes each.
void CopyCoeffs_c(int16_t* dst, const int16_t* src) { std::memcpy(dst, src, 128); }

// The source comes first here, the reverse of CopyCoeffs_c; both are int16_t pointers, so swapped
// arguments compile as long as neither is const.
void OrCoeffs_c(const int16_t* src, int16_t* dst) {
    for (int i = 0; i < 64; ++i) dst[i] = static_cast<int16_t>(dst[i] | src[i]);
}

void ZeroCoeffs_c(int16_t* block) { std::memset(block, 0, 128); }

void AccumulateCoeffMask_c(const int16_t* levels, int16_t* mask) {
    // An entry turns nonzero as soon as one accumulated block has a nonzero level there, and later
    // calls cannot clear it, so the mask must start from zero.
    for (int i = 0; i < 64; ++i) mask[i] = static_cast<int16_t>(mask[i] | levels[i]);
}

// 32-bit wrapping sum, as the vector kernel's lanes give it for any input.
uint32_t SumSquares8x8_c(const int16_t* block) {
    uint32_t sum = 0;
    // The product is formed in 32 bits, where even -32768 squared, 2^30, fits. Adding as unsigned
    // keeps the wrap well defined: four such entries total 2^32 and leave 0.
    for (int i = 0; i < 64; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(block[i]) * block[i]);
    return sum;
}

// The source is a packed block of 16-bit samples with stride 8; only the prediction uses predStep.
void Residual8x8_c(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[8 * r + c] = static_cast<int16_t>(src[8 * r + c] - pred[r * predStep + c]);
}

uint32_t ResidualEnergy8x8_c(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep) {
    // The residual must be written first because the energy is read back from out, which also
    // remains available to the caller.
    Residual8x8_c(src, pred, out, predStep);
    return SumSquares8x8_c(out);
}

}  // namespace qvcodec

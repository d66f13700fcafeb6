// The codec table's contracts for the kernel checker (tests/support/
// kernel_checker.h): every installed codec kernel against the portable one,
// at every level this processor has, with "CpuDisableAvx2" and as the other
// vendor; random and extreme inputs from the slot's domain, odd row steps
// and unaligned starts, output buffers with a sentinel border so a stray
// write or a missed sample shows.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/motion_kernels.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/loop_filter.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/codec/gen3/transform_kernels.h"
#include "encoder/core/cpu_features.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using namespace qvel3;
using namespace qvcodec;

constexpr int kTrials = 300;
constexpr uint8_t kSentinel = 0xA5;

// Byte fills: random, all 0, all 255, alternating.
void FillBytes(std::mt19937& rng, uint8_t* p, size_t n, int pattern) {
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case 0: p[i] = 0; break;
            case 1: p[i] = 255; break;
            case 2: p[i] = (i & 1) ? 255 : 0; break;
            default: p[i] = static_cast<uint8_t>(rng()); break;
        }
    }
}

void FillRange(std::mt19937& rng, int16_t* p, size_t n, int lo, int hi, int pattern) {
    std::uniform_int_distribution<int> d(lo, hi);
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case 0: p[i] = static_cast<int16_t>(lo); break;
            case 1: p[i] = static_cast<int16_t>(hi); break;
            case 2: p[i] = static_cast<int16_t>((i & 1) ? hi : lo); break;
            default: p[i] = static_cast<int16_t>(d(rng)); break;
        }
    }
}

int Pattern(int trial) { return trial < 3 ? trial : 3; }

// Row steps are multiples of 8; starts move by up to 15 bytes.
int RandomStep(std::mt19937& rng, int minimum) {
    int step = 8 * (1 + static_cast<int>(rng() % 6));
    while (step < minimum) step += 8;
    return step;
}

// A picture area with a margin on every side, so that half-sample kernels
// may read one sample left of and one row above the block.
struct Picture {
    std::vector<uint8_t> bytes;
    uint8_t* at;
    int step;
    Picture(std::mt19937& rng, int width, int rows, int pattern) {
        step = RandomStep(rng, width + 16);
        bytes.resize(static_cast<size_t>(step) * (rows + 4) + 64);
        FillBytes(rng, bytes.data(), bytes.size(), pattern);
        at = bytes.data() + 2 * step + 16 + rng() % 16;
    }
};

// One byte output area: a strided block inside a sentinel-filled buffer,
// or a packed one (rows width apart, as the motion searches keep them).
struct ByteOut {
    std::vector<uint8_t> bytes;
    uint8_t* at;
    int step;
    ByteOut(std::mt19937& rng, int width, int rows, bool packed = false) {
        step = packed ? width : RandomStep(rng, width + 16);
        bytes.assign(static_cast<size_t>(step) * (rows + 2), kSentinel);
        at = bytes.data() + step + (packed ? 0 : rng() % 8);
    }
};

template <class T>
std::string FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "first difference at element " + std::to_string(i) + ": portable " + std::to_string(a[i]) +
                   ", installed " + std::to_string(b[i]);
    return "";
}

std::vector<int32_t> Widen(const int16_t* p, size_t n) { return std::vector<int32_t>(p, p + n); }

// A pair kernel's energies (its two and the sentinel after them) and its
// two variances, after what it stored.
void AppendEnergiesAndVariances(std::vector<int32_t>& out, const uint32_t (&energies)[3], uint64_t variances) {
    for (uint32_t e : energies) out.push_back(static_cast<int32_t>(e));
    for (int half = 0; half < 2; ++half) out.push_back(static_cast<int32_t>(variances >> (32 * half)));
}

// 130 values: a sentinel either side of a 64-entry block.
struct GuardedBlock {
    int16_t v[66];
    GuardedBlock() {
        for (int16_t& x : v) x = static_cast<int16_t>(0x5A5A);
    }
    int16_t* at() { return v + 1; }
};

// A slot's contract from a trial: `body(portable, installed, rng, trial)`
// runs both kernels on the same inputs and describes the first difference,
// or returns "". Each slot runs kTrials trials from the checker's seed.
template <class S, class Body>
kcheck::SlotContract Contract(const char* name, S slot, Body body) {
    using Fn = typename S::Type;
    return kcheck::SlotContract(name, slot, [body](kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
        // The SSE2 level puts the true-scaled transform in the scaled slot
        // (the level has no scale table): it must match the portable
        // true-scaled one.
        if constexpr (S::index == codec::ForwardDctScaled8x8.index)
            if (installed == reinterpret_cast<AnyKernel>(ForwardDct8x8_c))
                portable = reinterpret_cast<AnyKernel>(ForwardDct8x8_c);
        std::mt19937 rng(static_cast<uint32_t>(ctx.Rng()()));
        for (int trial = 0; trial < kTrials; ++trial) {
            const std::string diff = body(reinterpret_cast<Fn>(portable), reinterpret_cast<Fn>(installed), rng, trial);
            if (diff.empty()) continue;
            ctx.SetCase("trial " + std::to_string(trial));
            ctx.Fail(diff);
            return;
        }
    });
}

template <int W, int H>
auto SadTrial() {
    return [](SadKernel c, SadKernel k, std::mt19937& rng, int trial) {
        Picture ref(rng, W, H, Pattern(trial));
        std::vector<uint8_t> block(W * H);
        FillBytes(rng, block.data(), block.size(), trial % 4 == 1 ? 0 : 3);
        uint32_t a = c(ref.at, block.data(), ref.step);
        uint32_t b = k(ref.at, block.data(), ref.step);
        return a == b ? std::string() : "portable " + std::to_string(a) + ", installed " + std::to_string(b);
    };
}

// The packed block of the cross and pair trials (8x8, or 16x16 at 256
// bytes), in the trial's fill.
std::vector<uint8_t> CrossTrialBlock(std::mt19937& rng, int trial, size_t size = 64) {
    std::vector<uint8_t> block(size);
    FillBytes(rng, block.data(), block.size(), trial % 4 == 1 ? 0 : (trial % 4 == 2 ? 1 : 3));
    return block;
}

// The first of the cross sums (sets of four 16-bit lanes: right, left, up,
// down) where the installed kernel differs from the portable one, named.
std::string CrossSumsMismatch(const char* const* sets, const uint64_t* x, const uint64_t* y, int count) {
    static const char* names[] = {"right", "left", "up", "down"};
    for (int set = 0; set < count; ++set)
        for (int i = 0; i < 4; ++i) {
            const uint64_t a = x[set] >> 16 * i & 0xffff, b = y[set] >> 16 * i & 0xffff;
            if (a != b)
                return std::string(sets[set]) + names[i] + ": portable " + std::to_string(a) + ", installed " +
                       std::to_string(b);
        }
    return std::string();
}

// The eight sums of the one-sample and half-sample crosses, each against
// the portable one, on a reference with a row and a sample of margin all
// round.
auto SadCrossHalfTrial() {
    return [](SadCrossHalfKernel c, SadCrossHalfKernel k, std::mt19937& rng, int trial) {
        Picture ref(rng, 10, 10, Pattern(trial));
        const std::vector<uint8_t> block = CrossTrialBlock(rng, trial);
        const uint8_t* at = ref.at + ref.step + 1;
        const SadCrossSums a = c(at, block.data(), ref.step), b = k(at, block.data(), ref.step);
        static const char* sets[] = {"whole-sample ", "half-sample "};
        const uint64_t x[] = {a.whole, a.half}, y[] = {b.whole, b.half};
        return CrossSumsMismatch(sets, x, y, 2);
    };
}

// The twelve sums of the two-sample, one-sample and half-sample crosses,
// each against the portable one, on a reference with two rows and two
// samples of margin all round.
auto SadCrossStepsTrial() {
    return [](SadCrossStepsKernel c, SadCrossStepsKernel k, std::mt19937& rng, int trial) {
        Picture ref(rng, 12, 12, Pattern(trial));
        const std::vector<uint8_t> block = CrossTrialBlock(rng, trial);
        const uint8_t* at = ref.at + 2 * ref.step + 2;
        const SadCrossStepSums a = c(at, block.data(), ref.step), b = k(at, block.data(), ref.step);
        static const char* sets[] = {"two-sample ", "one-sample ", "half-sample "};
        const uint64_t x[] = {a.two, a.oneAndHalf.whole, a.oneAndHalf.half}, y[] = {b.two, b.oneAndHalf.whole, b.oneAndHalf.half};
        return CrossSumsMismatch(sets, x, y, 3);
    };
}

// Both sums of a diagonal pair, each against the portable one.
// The first of two 16-bit sums (first low, second high) where the
// installed kernel differs from the portable one, named.
std::string TwoSumsMismatch(uint32_t a, uint32_t b) {
    for (int i = 0; i < 2; ++i)
        if ((a >> 16 * i & 0xffff) != (b >> 16 * i & 0xffff))
            return std::string(i ? "second" : "first") + ": portable " + std::to_string(a >> 16 * i & 0xffff) +
                   ", installed " + std::to_string(b >> 16 * i & 0xffff);
    return std::string();
}

auto SadPairTrial() {
    return [](SadPairKernel c, SadPairKernel k, std::mt19937& rng, int trial) {
        Picture ref(rng, 10, 10, Pattern(trial));
        const std::vector<uint8_t> block = CrossTrialBlock(rng, trial);
        const uint8_t* at = ref.at + ref.step + 1;
        const int below = trial & 1;
        const uint32_t a = c(at, block.data(), ref.step, below), b = k(at, block.data(), ref.step, below);
        return TwoSumsMismatch(a, b);
    };
}

template <int W, int H>
auto PredTrial() {
    return [](PredKernel c, PredKernel k, std::mt19937& rng, int trial) {
        Picture src(rng, W, H, Pattern(trial));
        ByteOut o(rng, W, H, trial % 4 == 3);
        ByteOut q = o;
        q.at = q.bytes.data() + (o.at - o.bytes.data());
        c(src.at, o.at, src.step, o.step);
        k(src.at, q.at, src.step, q.step);
        return FirstDifference(o.bytes, q.bytes);
    };
}

// The mean of two packed W x H blocks into a strided one.
template <int W, int H = W>
auto AverageTrial() {
    return [](AverageKernel c, AverageKernel k, std::mt19937& rng, int trial) {
        uint8_t pa[W * H], pb[W * H];
        FillBytes(rng, pa, W * H, Pattern(trial));
        FillBytes(rng, pb, W * H, 3);
        ByteOut o(rng, W, H);
        ByteOut q = o;
        q.at = q.bytes.data() + (o.at - o.bytes.data());
        c(o.at, pa, pb, o.step);
        k(q.at, pa, pb, q.step);
        return FirstDifference(o.bytes, q.bytes);
    };
}

// Every pair of phases in each trial, from two places of one reference
// area (apart or overlapping, as a block's two vectors), into a strided
// block.
template <int W = 8, int H = W>
auto BiPredTrial() {
    return [](BiPredKernel c, BiPredKernel k, std::mt19937& rng, int trial) {
        Picture src(rng, W + 16, H + 16, Pattern(trial));
        const uint8_t* first = src.at + rng() % 16 + static_cast<ptrdiff_t>(rng() % 16) * src.step;
        const uint8_t* second = src.at + rng() % 16 + static_cast<ptrdiff_t>(rng() % 16) * src.step;
        for (int phases = 0; phases < 16; ++phases) {
            ByteOut o(rng, W, H);
            ByteOut q = o;
            q.at = q.bytes.data() + (o.at - o.bytes.data());
            c(first, second, o.at, src.step, o.step, phases);
            k(first, second, q.at, src.step, q.step, phases);
            const std::string d = FirstDifference(o.bytes, q.bytes);
            if (!d.empty()) return d + " (phases " + std::to_string(phases) + ")";
        }
        return std::string();
    };
}

template <int Rows, int W = 16>
auto PackTrial() {
    return [](PackKernel c, PackKernel k, std::mt19937& rng, int trial) {
        Picture src(rng, W, Rows, Pattern(trial));
        std::vector<uint8_t> a(W * Rows + 32, kSentinel), b = a;
        c(src.at, a.data() + 16, src.step);
        k(src.at, b.data() + 16, src.step);
        return FirstDifference(a, b);
    };
}

// Coefficient-block slots of the form (out, A, B) or similar, checked on the
// full 16-bit range or on the slot's domain; `run(kernel, a, b, rng)` gives
// the values to compare.
template <class S, class Run>
kcheck::SlotContract CoeffContract(const char* name, S slot, int lo, int hi, Run run) {
    return Contract(name, slot, [lo, hi, run](auto c, auto k, std::mt19937& rng, int trial) {
        int16_t a[64], b[64];
        FillRange(rng, a, 64, lo, hi, Pattern(trial));
        FillRange(rng, b, 64, lo, hi, trial % 5 == 4 ? 0 : 3);
        std::mt19937 r1 = rng, r2 = rng;
        return FirstDifference(run(c, a, b, r1), run(k, a, b, r2));
    });
}

std::vector<kcheck::SlotContract> CodecContracts() {
    std::vector<kcheck::SlotContract> s;
#define SAD(W, H, m) s.push_back(Contract(#m, codec::m, SadTrial<W, H>()))
#define PRED(W, H, m) s.push_back(Contract(#m, codec::m, PredTrial<W, H>()))
    SAD(8, 8, SadH8x8);
    // Every other trial from a packed block (rows 16 apart), as the motion
    // pass stores its source copy.
    s.push_back(Contract("Copy16x16", codec::Copy16x16, [](PredKernel c, PredKernel k, std::mt19937& rng, int trial) {
        if (trial % 2 == 0) return PredTrial<16, 16>()(c, k, rng, trial);
        std::vector<uint8_t> block(256);
        FillBytes(rng, block.data(), block.size(), Pattern(trial));
        ByteOut o(rng, 16, 16, trial % 4 == 3);
        ByteOut q = o;
        q.at = q.bytes.data() + (o.at - o.bytes.data());
        c(block.data(), o.at, 16, o.step);
        k(block.data(), q.at, 16, q.step);
        return FirstDifference(o.bytes, q.bytes);
    }));
    SAD(8, 8, Sad8x8);
    PRED(8, 4, PredHV8x4);
    PRED(8, 4, PredH8x4);
    PRED(8, 8, PredH8x8);
    PRED(8, 8, Copy8x8);
    SAD(16, 16, SadV16x16);
    SAD(16, 16, SadHV16x16);
    PRED(16, 16, PredV16x16);
    PRED(16, 16, PredHV16x16);
    SAD(16, 16, Sad16x16);
    PRED(8, 8, PredHV8x8);
    PRED(4, 4, PredHV4x4);
    PRED(4, 4, PredV4x4);
    PRED(4, 4, PredH4x4);
    PRED(4, 8, PredHV4x8);
    PRED(4, 8, PredV4x8);
    PRED(4, 8, PredH4x8);
    PRED(8, 8, ChromaPredH8x8);
    PRED(8, 8, ChromaPredV8x8);
    PRED(8, 8, ChromaPredHV8x8);
    SAD(16, 8, SadHV16x8);
    SAD(16, 8, SadH16x8);
    SAD(16, 8, SadV16x8);
    PRED(8, 4, Copy8x4);
    PRED(8, 4, PredV8x4);
    SAD(8, 8, SadHV8x8);
    PRED(8, 8, PredV8x8);
    SAD(16, 16, SadH16x16);
    SAD(8, 8, SadV8x8);
    PRED(16, 16, PredH16x16);
    SAD(16, 8, Sad16x8);
    // Besides the plain trials, blocks far brighter or darker than the
    // reference (its rows less or plus 32..231, clipped, with noise), so the
    // mean offset is large and the side it raises passes 255.
    s.push_back(Contract("SadDcRemoved16x16", codec::SadDcRemoved16x16,
                         [](SadKernel c, SadKernel k, std::mt19937& rng, int trial) {
                             if (trial % 2 == 0) return SadTrial<16, 16>()(c, k, rng, trial);
                             Picture ref(rng, 16, 16, 3);
                             const int offset = (trial % 4 == 1 ? 1 : -1) * (32 + static_cast<int>(rng() % 200));
                             std::vector<uint8_t> block(256);
                             for (int r = 0; r < 16; ++r)
                                 for (int x = 0; x < 16; ++x)
                                     block[16 * r + x] = static_cast<uint8_t>(std::clamp(
                                         ref.at[r * ref.step + x] + offset + static_cast<int>(rng() % 9) - 4, 0, 255));
                             const uint32_t a = c(ref.at, block.data(), ref.step), b = k(ref.at, block.data(), ref.step);
                             return a == b ? std::string()
                                           : "portable " + std::to_string(a) + ", installed " + std::to_string(b) +
                                                 " (offset " + std::to_string(offset) + ")";
                         }));
    // Blocks near the reference's mean (a noise of a few levels, so the
    // offset is 0 or -1 and the bound lies near the plain sum, as in the
    // pass), plain random ones, and ones brighter or darker by 32..231;
    // bars either side of the bound and of the sum. The portable sum is
    // held to its own contract against SadDcRemoved16x16_c.
    s.push_back(Contract("SadDcRemovedBar16x16", codec::SadDcRemovedBar16x16,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
                             Picture ref(rng, 16, 16, Pattern(trial));
                             std::vector<uint8_t> block(256);
                             const int kind = trial % 3;
                             const int offset = kind == 0 ? 0 : (trial % 2 ? 1 : -1) * (32 + static_cast<int>(rng() % 200));
                             const int noise = kind == 1 ? 256 : 9;
                             uint32_t plain = 0;
                             int sumB = 0, sumR = 0;
                             for (int r = 0; r < 16; ++r)
                                 for (int x = 0; x < 16; ++x) {
                                     const int v = ref.at[r * ref.step + x];
                                     const int b = kind == 1 ? static_cast<int>(rng() % 256)
                                                             : std::clamp(v + offset + static_cast<int>(rng() % noise) - 4, 0, 255);
                                     block[16 * r + x] = static_cast<uint8_t>(b);
                                     plain += static_cast<uint32_t>(std::abs(v - b));
                                     sumB += b;
                                     sumR += v;
                                 }
                             const int bound = static_cast<int>(plain) - 256 * std::abs((sumB - sumR) >> 8);
                             const int whole = static_cast<int>(SadDcRemoved16x16_c(ref.at, block.data(), ref.step));
                             const int bars[] = {bound - 1, bound, bound + 1, whole, whole + 1, 0, -5, 70000};
                             const int bar = bars[(trial / 3) % 8];
                             const uint32_t a = c(ref.at, block.data(), ref.step, plain, bar);
                             const uint32_t b = k(ref.at, block.data(), ref.step, plain, bar);
                             const int ai = static_cast<int>(a);
                             if (ai != whole && (ai < bar || ai > whole || whole < bar))
                                 return "portable " + std::to_string(a) + " against the sum " + std::to_string(whole) +
                                        " and bar " + std::to_string(bar);
                             return a == b ? std::string()
                                           : "portable " + std::to_string(a) + ", installed " + std::to_string(b) +
                                                 " (bar " + std::to_string(bar) + ", bound " + std::to_string(bound) + ")";
                         }));
    PRED(8, 16, Copy8x16);
#undef SAD
#undef PRED
    s.push_back(Contract("SadCrossHalf8x8", codec::SadCrossHalf8x8, SadCrossHalfTrial()));
    s.push_back(Contract("SadHVPair8x8", codec::SadHVPair8x8, SadPairTrial()));
    // Two positions apart (the second a random offset away, overlapping
    // the first or not) against one block.
    s.push_back(Contract("SadTwo8x8", codec::SadTwo8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        Picture ref(rng, 24, 24, Pattern(trial));
        const std::vector<uint8_t> block = CrossTrialBlock(rng, trial);
        const uint8_t* first = ref.at + (trial % 3) * ref.step + trial % 5;
        const uint8_t* second = ref.at + static_cast<int>(rng() % 17) * ref.step + static_cast<int>(rng() % 17);
        const uint32_t a = c(first, second, block.data(), ref.step), b = k(first, second, block.data(), ref.step);
        return TwoSumsMismatch(a, b);
    }));
    // Two 16x16 positions against one block, overlapping or apart; an
    // all-255 picture against an all-0 block gives each sum its largest
    // value, which must stay in its own 16 bits.
    s.push_back(Contract("SadTwo16x16", codec::SadTwo16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        Picture ref(rng, 48, 48, Pattern(trial));
        const std::vector<uint8_t> block = CrossTrialBlock(rng, trial, 256);
        const uint8_t* first = ref.at + static_cast<int>(rng() % 33) * ref.step + static_cast<int>(rng() % 33);
        const uint8_t* second = ref.at + static_cast<int>(rng() % 33) * ref.step + static_cast<int>(rng() % 33);
        const uint32_t a = c(first, second, block.data(), ref.step), b = k(first, second, block.data(), ref.step);
        return TwoSumsMismatch(a, b);
    }));
    // SadTwo16x16's trials, each of the four fields compared; the all-0
    // picture against an all-255 block and the all-255 picture against an
    // all-0 one take every field to 65,280 or 0.
    s.push_back(Contract("SadTwoSums16x16", codec::SadTwoSums16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        Picture ref(rng, 48, 48, Pattern(trial));
        std::vector<uint8_t> block = CrossTrialBlock(rng, trial, 256);
        if (trial == 0) std::fill(block.begin(), block.end(), uint8_t{255});
        const uint8_t* first = ref.at + static_cast<int>(rng() % 33) * ref.step + static_cast<int>(rng() % 33);
        const uint8_t* second = ref.at + static_cast<int>(rng() % 33) * ref.step + static_cast<int>(rng() % 33);
        const uint64_t a = c(first, second, block.data(), ref.step), b = k(first, second, block.data(), ref.step);
        static const char* const kFields[] = {"first sum", "second sum", "first block's samples", "block's samples"};
        for (int i = 0; i < 4; ++i)
            if ((a >> 16 * i & 0xffff) != (b >> 16 * i & 0xffff))
                return std::string(kFields[i]) + ": portable " + std::to_string(a >> 16 * i & 0xffff) + ", installed " +
                       std::to_string(b >> 16 * i & 0xffff);
        return std::string();
    }));
    s.push_back(Contract("SadCrossSteps8x8", codec::SadCrossSteps8x8, SadCrossStepsTrial()));
    s.push_back(Contract("Copy16x8Packed", codec::Copy16x8Packed, PackTrial<8>()));
    s.push_back(Contract("Copy16x16Packed", codec::Copy16x16Packed, PackTrial<16>()));
    // Every phase in each trial, into guarded packed blocks.
    s.push_back(Contract("PackedPred16x16", codec::PackedPred16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        Picture src(rng, 16, 16, Pattern(trial));
        for (int phase = 0; phase < 4; ++phase) {
            std::vector<uint8_t> a(16 * 16 + 32, kSentinel), b = a;
            c(src.at, a.data() + 16, src.step, phase);
            k(src.at, b.data() + 16, src.step, phase);
            const std::string d = FirstDifference(a, b);
            if (!d.empty()) return d + " (phase " + std::to_string(phase) + ")";
        }
        return std::string();
    }));
    // Every phase of the candidate in each trial.
    s.push_back(Contract("SadHalfCross16x16", codec::SadHalfCross16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        Picture ref(rng, 16, 16, Pattern(trial));
        std::vector<uint8_t> block(256);
        FillBytes(rng, block.data(), block.size(), trial % 4 == 1 ? 0 : 3);
        for (int phase = 0; phase < 4; ++phase) {
            uint32_t a[4], b[4];
            c(ref.at, block.data(), ref.step, phase, a);
            k(ref.at, block.data(), ref.step, phase, b);
            const std::string d = FirstDifference(std::vector<uint32_t>(a, a + 4), std::vector<uint32_t>(b, b + 4));
            if (!d.empty()) return d + " (phase " + std::to_string(phase) + ")";
        }
        return std::string();
    }));
    // Every distance the refinement's rounds take and one past them, on a
    // reference with that margin all round; the half-sample sums, 0 but at
    // one sample, at every distance.
    s.push_back(Contract("SadCross16x16", codec::SadCross16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        const int distance = 1 + trial % 4;
        Picture ref(rng, 16 + 2 * distance, 16 + 2 * distance, Pattern(trial));
        const std::vector<uint8_t> block = CrossTrialBlock(rng, trial, 256);
        const uint8_t* at = ref.at + distance * ref.step + distance;
        const SadCrossSums a = c(at, block.data(), ref.step, distance), b = k(at, block.data(), ref.step, distance);
        static const char* sets[] = {"whole-sample ", "half-sample "};
        const uint64_t x[] = {a.whole, a.half}, y[] = {b.whole, b.half};
        const std::string d = CrossSumsMismatch(sets, x, y, 2);
        return d.empty() ? d : d + " (distance " + std::to_string(distance) + ")";
    }));
    // The distances of the rounds above one sample, with bars from below
    // every sum to past them all: where the installed sums are not the
    // whole ones, each must have reached the bar and none passed its whole
    // sum (a round then accepts none, as with the whole sums).
    s.push_back(Contract("SadCrossBar16x16", codec::SadCrossBar16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        const int distance = 2 + trial % 3;
        Picture ref(rng, 16 + 2 * distance, 16 + 2 * distance, Pattern(trial));
        const std::vector<uint8_t> block = CrossTrialBlock(rng, trial, 256);
        const uint8_t* at = ref.at + distance * ref.step + distance;
        auto lane = [](uint64_t sums, int i) { return static_cast<int>(sums >> 16 * i & 0xffff); };
        const uint64_t whole = c(at, block.data(), ref.step, distance, 0);
        int least = 0xffff;
        for (int i = 0; i < 4; ++i) least = std::min(least, lane(whole, i));
        // Eighths of the least sum; -8 a bar below every sum, 800 one past.
        static const int kEighths[] = {-8, 0, 2, 3, 4, 5, 8, 9, 800};
        const int bar = kEighths[(trial / 3) % 9] * least / 8 + (trial % 2 ? 0 : 1);
        const uint64_t a = c(at, block.data(), ref.step, distance, bar), b = k(at, block.data(), ref.step, distance, bar);
        if (a != whole) return std::string("portable sums depend on the bar");
        if (b == a) return std::string();
        for (int i = 0; i < 4; ++i)
            if (lane(b, i) < bar || lane(b, i) > lane(a, i))
                return "candidate " + std::to_string(i) + " (distance " + std::to_string(distance) + ", bar " +
                       std::to_string(bar) + "): portable " + std::to_string(lane(a, i)) + ", installed " +
                       std::to_string(lane(b, i));
        return std::string();
    }));
    // Both pairs, on a reference with a row and a sample of margin beyond
    // the second block.
    s.push_back(Contract("SadHVPair16x16", codec::SadHVPair16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        Picture ref(rng, 18, 18, Pattern(trial));
        const std::vector<uint8_t> block = CrossTrialBlock(rng, trial, 256);
        const uint8_t* at = ref.at + ref.step + 1;
        const int below = trial & 1;
        const uint32_t a = c(at, block.data(), ref.step, below), b = k(at, block.data(), ref.step, below);
        for (int i = 0; i < 2; ++i)
            if ((a >> 16 * i & 0xffff) != (b >> 16 * i & 0xffff))
                return std::string(i ? "second" : "first") + (below ? " (below)" : " (right)") + ": portable " +
                       std::to_string(a >> 16 * i & 0xffff) + ", installed " + std::to_string(b >> 16 * i & 0xffff);
        return std::string();
    }));
    s.push_back(Contract("Copy8x8Packed", codec::Copy8x8Packed, PackTrial<8, 8>()));

    s.push_back(Contract("LoadBlock8x8", codec::LoadBlock8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
                     Picture src(rng, 8, 8, Pattern(trial));
                     GuardedBlock a, b;
                     c(src.at, a.at(), src.step);
                     k(src.at, b.at(), src.step);
                     return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
                 }));
    s.push_back(Contract("VarianceBlock8x8", codec::VarianceBlock8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
                     Picture src(rng, 8, 8, Pattern(trial));
                     GuardedBlock a, b;
                     uint32_t va = c(src.at, a.at(), src.step);
                     uint32_t vb = k(src.at, b.at(), src.step);
                     std::vector<int32_t> ra = Widen(a.v, 66), rb = Widen(b.v, 66);
                     ra.push_back(static_cast<int32_t>(va));
                     rb.push_back(static_cast<int32_t>(vb));
                     return FirstDifference(ra, rb);
                 }));
    // Source and prediction each at every extreme, so the residual reaches
    // both ends of -255..255 and the variance its largest.
    s.push_back(Contract("VarianceResidual8x8", codec::VarianceResidual8x8,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
                             Picture src(rng, 8, 8, Pattern(trial));
                             Picture pred(rng, 8, 8, trial < 4 ? 3 - trial : static_cast<int>(rng() % 4));
                             GuardedBlock sa, sb, ra, rb;
                             uint32_t ea = 0, eb = 0;
                             const uint32_t va = c(src.at, src.step, pred.at, pred.step, sa.at(), ra.at(), &ea);
                             const uint32_t vb = k(src.at, src.step, pred.at, pred.step, sb.at(), rb.at(), &eb);
                             std::vector<int32_t> a = Widen(sa.v, 66), b = Widen(sb.v, 66);
                             const std::vector<int32_t> resA = Widen(ra.v, 66), resB = Widen(rb.v, 66);
                             a.insert(a.end(), resA.begin(), resA.end());
                             b.insert(b.end(), resB.begin(), resB.end());
                             a.push_back(static_cast<int32_t>(va));
                             b.push_back(static_cast<int32_t>(vb));
                             a.push_back(static_cast<int32_t>(ea));
                             b.push_back(static_cast<int32_t>(eb));
                             return FirstDifference(a, b);
                         }));
    // The pair forms on the same extremes, over a 8x16 or 16x8 area.
    auto residualPair = [](bool below) {
        return [below](auto c, auto k, std::mt19937& rng, int trial) {
            const int width = below ? 8 : 16, rows = below ? 16 : 8;
            Picture src(rng, width, rows, Pattern(trial));
            Picture pred(rng, width, rows, trial < 4 ? 3 - trial : static_cast<int>(rng() % 4));
            std::vector<int16_t> sa(130, 0x5A5A), sb = sa, ra = sa, rb = sa;
            uint32_t ea[3] = {kSentinel, kSentinel, kSentinel}, eb[3] = {kSentinel, kSentinel, kSentinel};
            const uint64_t va = c(src.at, src.step, pred.at, pred.step, sa.data() + 1, ra.data() + 1, ea);
            const uint64_t vb = k(src.at, src.step, pred.at, pred.step, sb.data() + 1, rb.data() + 1, eb);
            std::vector<int32_t> a(sa.begin(), sa.end()), b(sb.begin(), sb.end());
            a.insert(a.end(), ra.begin(), ra.end());
            b.insert(b.end(), rb.begin(), rb.end());
            AppendEnergiesAndVariances(a, ea, va);
            AppendEnergiesAndVariances(b, eb, vb);
            return FirstDifference(a, b);
        };
    };
    s.push_back(Contract("VarianceResidualColumn8x16", codec::VarianceResidualColumn8x16, residualPair(true)));
    s.push_back(Contract("VarianceResidualRow16x8", codec::VarianceResidualRow16x8, residualPair(false)));
    // The fused forms on the same extremes: both blocks' coefficients in
    // guarded blocks, the energies before a sentinel, both variances.
    auto residualDctPair = [](bool below) {
        return [below](auto c, auto k, std::mt19937& rng, int trial) {
            const int width = below ? 8 : 16, rows = below ? 16 : 8;
            Picture src(rng, width, rows, Pattern(trial));
            Picture pred(rng, width, rows, trial < 4 ? 3 - trial : static_cast<int>(rng() % 4));
            GuardedBlock pa, pb, ka, kb;
            uint32_t ea[3] = {kSentinel, kSentinel, kSentinel}, eb[3] = {kSentinel, kSentinel, kSentinel};
            const uint64_t va = c(src.at, src.step, pred.at, pred.step, pa.at(), pb.at(), ea);
            const uint64_t vb = k(src.at, src.step, pred.at, pred.step, ka.at(), kb.at(), eb);
            std::vector<int32_t> a = Widen(pa.v, 66), b = Widen(ka.v, 66);
            const std::vector<int32_t> aB = Widen(pb.v, 66), bB = Widen(kb.v, 66);
            a.insert(a.end(), aB.begin(), aB.end());
            b.insert(b.end(), bB.begin(), bB.end());
            AppendEnergiesAndVariances(a, ea, va);
            AppendEnergiesAndVariances(b, eb, vb);
            return FirstDifference(a, b);
        };
    };
    s.push_back(Contract("VarianceResidualDctColumn8x16", codec::VarianceResidualDctColumn8x16, residualDctPair(true)));
    s.push_back(Contract("VarianceResidualDctRow16x8", codec::VarianceResidualDctRow16x8, residualDctPair(false)));
    s.push_back(Contract("Average8x8", codec::Average8x8, AverageTrial<8>()));
    s.push_back(Contract("Average4x4", codec::Average4x4, AverageTrial<4>()));
    s.push_back(Contract("Average4x8", codec::Average4x8, AverageTrial<4, 8>()));
    s.push_back(Contract("BiPred8x8", codec::BiPred8x8, BiPredTrial()));
    s.push_back(Contract("ChromaBiPred8x8", codec::ChromaBiPred8x8, BiPredTrial()));
    s.push_back(Contract("BiPred16x16", codec::BiPred16x16, BiPredTrial<16>()));
    s.push_back(Contract("ChromaBiPred8x16", codec::ChromaBiPred8x16, BiPredTrial<8, 16>()));
    s.push_back(Contract("InterlaceTest16x16", codec::InterlaceTest16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
                     uint8_t p[256];
                     FillBytes(rng, p, 256, Pattern(trial));
                     // Rows that alternate between two levels make both answers likely.
                     if (trial % 2) for (int i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(p[i] / 4 + ((i / 16) % 2) * (rng() % 200));
                     int a = c(p), b = k(p);
                     return a == b ? std::string() : "portable " + std::to_string(a) + ", installed " + std::to_string(b);
                 }));
    s.push_back(Contract("LoadBorderBlock8x8", codec::LoadBorderBlock8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
                     Picture src(rng, 10, 10, Pattern(trial));
                     src.at += src.step;
                     std::vector<uint8_t> a(132, kSentinel), b = a;
                     c(a.data() + 16, src.at, src.step);
                     k(b.data() + 16, src.at, src.step);
                     return FirstDifference(a, b);
                 }));
    s.push_back(Contract("DeringFilter", codec::DeringFilter, [](auto c, auto k, std::mt19937& rng, int trial) {
                     // Odd trials: two flat levels split by a straight edge plus light
                     // noise, so that filtered and kept samples both occur.
                     uint8_t bordered[100];
                     FillBytes(rng, bordered, 100, Pattern(trial));
                     if (trial % 2) {
                         const int a = static_cast<int>(rng() % 256), d = static_cast<int>(rng() % 256);
                         const int noise = static_cast<int>(rng() % 4), cut = static_cast<int>(rng() % 11);
                         const bool across = rng() % 2;
                         for (int i = 0; i < 100; ++i) {
                             const int v = ((across ? i % 10 : i / 10) < cut ? a : d) + static_cast<int>(rng() % (noise + 1));
                             bordered[i] = static_cast<uint8_t>(std::min(v, 255));
                         }
                     }
                     // The loop filter's thresholds, and now and then any up to past the
                     // largest sample range, or a negative one (bounds out of order).
                     const int thr = trial % 5 == 0    ? static_cast<int>(rng() % 300)
                                     : trial % 11 == 3 ? -static_cast<int>(rng() % 300)
                                                       : QuantLevelSteps[rng() % kQuantLevels] >> 1;
                     // The kernel writes only the samples it filters: the others keep
                     // what the output held, here unrelated bytes.
                     ByteOut o(rng, 8, 8);
                     for (int r = 0; r < 8; ++r) FillBytes(rng, o.at + r * o.step, 8, 3);
                     ByteOut q = o;
                     q.at = q.bytes.data() + (o.at - o.bytes.data());
                     c(bordered, thr, o.at, o.step);
                     k(bordered, thr, q.at, q.step);
                     return FirstDifference(o.bytes, q.bytes);
                 }));
    s.push_back(Contract("DeringBlock8x8", codec::DeringBlock8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
                     // The block and its border in a picture, filtered in place; the
                     // bytes around must stay. Odd trials: two flat levels split by a
                     // straight edge plus light noise. Every third trial touches
                     // some of the picture edges, whose border the kernel makes up.
                     Picture a(rng, 10, 10, Pattern(trial));
                     uint8_t* border = a.at;
                     if (trial % 2) {
                         const int lo = static_cast<int>(rng() % 256), hi = static_cast<int>(rng() % 256);
                         const int noise = static_cast<int>(rng() % 4), cut = static_cast<int>(rng() % 11);
                         const bool across = rng() % 2;
                         for (int r = 0; r < 10; ++r)
                             for (int col = 0; col < 10; ++col) {
                                 const int v = ((across ? col : r) < cut ? lo : hi) + static_cast<int>(rng() % (noise + 1));
                                 border[r * a.step + col] = static_cast<uint8_t>(std::min(v, 255));
                             }
                     }
                     const int thr = trial % 5 == 0    ? static_cast<int>(rng() % 300)
                                     : trial % 11 == 3 ? -static_cast<int>(rng() % 300)
                                                       : QuantLevelSteps[rng() % kQuantLevels] >> 1;
                     const int edges = trial % 3 == 0 ? static_cast<int>(rng() % 16) : 0;
                     std::vector<uint8_t> b = a.bytes;
                     const ptrdiff_t block = (border - a.bytes.data()) + a.step + 1;
                     c(a.bytes.data() + block, a.step, thr, edges);
                     k(b.data() + block, a.step, thr, edges);
                     const std::string d = FirstDifference(a.bytes, b);
                     return d.empty() ? d : d + " (edges " + std::to_string(edges) + ")";
                 }));
    auto edgeCheck = [](bool vertical) {
        return [vertical](auto c, auto k, std::mt19937& rng, int trial) {
            // A picture around the edge: 8 positions with 6 samples each side
            // (all the filter may read), inside unrelated bytes that must stay.
            const int step = RandomStep(rng, 32);
            std::vector<uint8_t> a(static_cast<size_t>(step) * 20 + 32);
            FillBytes(rng, a.data(), a.size(), 3);
            const ptrdiff_t at = static_cast<ptrdiff_t>(step) * 8 + 16 + rng() % 8;
            const int strength = 4 + static_cast<int>(rng() % 12), luma = static_cast<int>(rng() % 2);
            const int f = EdgeFlatTable[strength];
            // Odd trials share one shape on all positions, even ones draw
            // each position's own: a level each side of the edge (at times
            // 0 or 255, so the results clip), a step across it around the
            // strong smoothing's bounds, and noise around the flatness bound.
            int base = 0, jump = 0, noise = 0;
            auto draw = [&] {
                const int pick = static_cast<int>(rng() % 4);
                base = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<int>(rng() % 256);
                jump = static_cast<int>(rng() % 7) == 0 ? static_cast<int>(rng() % 511) - 255
                                                         : static_cast<int>(rng() % (6 * strength + 1)) - 3 * strength;
                const int amplitudes[] = {0, 1, f / 2, f, f + 1, 2 * f + 2, 255};
                noise = amplitudes[rng() % 7];
            };
            if (trial % 2) draw();
            for (int pos = 0; pos < 8; ++pos) {
                if (trial % 2 == 0) draw();
                for (int o = -6; o < 6; ++o) {
                    int v = (o < 0 ? base : base + jump) + static_cast<int>(rng() % (noise + 1)) - noise / 2;
                    if (trial < 3) v = trial == 0 ? 0 : trial == 1 ? 255 : ((o + pos) & 1) * 255;
                    const ptrdiff_t i = vertical ? at + static_cast<ptrdiff_t>(pos) * step + o
                                                 : at + static_cast<ptrdiff_t>(o) * step + pos;
                    a[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
            }
            std::vector<uint8_t> b = a;
            if (vertical) {
                c(a.data() + at, step, strength, luma);
                k(b.data() + at, step, strength, luma);
            } else {
                c(a.data() + at, step, strength, luma);
                k(b.data() + at, step, strength, luma);
            }
            const std::string d = FirstDifference(a, b);
            return d.empty() ? d : d + " (strength " + std::to_string(strength) + ", luma " + std::to_string(luma) + ")";
        };
    };
    s.push_back(Contract("DeblockBlock8x8", codec::DeblockBlock8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        // A block, the block above and the one to its left in a picture with
        // all that the steps may read around them (6 rows above, 8 columns
        // left, the deringing's 16-byte rows to the right), inside bytes that
        // must stay. The four quarters around the block's top-left corner are
        // levels with noise, so that the deringing and both edges find work;
        // trials below 3 keep the plain patterns.
        const int step = RandomStep(rng, 48);
        std::vector<uint8_t> a(static_cast<size_t>(step) * 24 + 32);
        FillBytes(rng, a.data(), a.size(), Pattern(trial));
        const ptrdiff_t at = static_cast<ptrdiff_t>(step) * 10 + 16 + rng() % 8;
        if (trial >= 3) {
            const int base = static_cast<int>(rng() % 256), spreads[] = {0, 2, 8, 24, 128};
            const int spread = spreads[rng() % 5], noises[] = {0, 1, 3, 8};
            const int noise = noises[rng() % 4];
            int level[2][2];
            for (auto& row : level)
                for (int& v : row) v = base + (spread ? static_cast<int>(rng() % (2 * spread + 1)) - spread : 0);
            for (int r = -8; r < 10; ++r)
                for (int col = -16; col < 16; ++col) {
                    const int v = level[r >= 0][col >= 0] + static_cast<int>(rng() % (noise + 1));
                    a[static_cast<size_t>(at + static_cast<ptrdiff_t>(r) * step + col)] =
                        static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
        }
        const int thr = trial % 5 == 0    ? static_cast<int>(rng() % 300)
                        : trial % 11 == 3 ? -static_cast<int>(rng() % 300)
                                          : QuantLevelSteps[rng() % kQuantLevels] >> 1;
        const int edges = trial % 3 == 0 ? static_cast<int>(rng() % 16) : 0;
        const int flags = edges | (rng() % 4 ? kDeblockDering : 0) | (rng() % 2 ? kDeblockLuma : 0);
        auto edge = [&] {
            return rng() % 4 == 0 ? 0 : (4 + static_cast<int>(rng() % 12)) | (rng() % 2 ? kDeblockSmooth : 0);
        };
        const int top = edge(), left = edge();
        std::vector<uint8_t> b = a;
        c(a.data() + at, step, thr, flags, top, left);
        k(b.data() + at, step, thr, flags, top, left);
        const std::string d = FirstDifference(a, b);
        return d.empty() ? d
                         : d + " (threshold " + std::to_string(thr) + ", flags " + std::to_string(flags) + ", top " +
                               std::to_string(top) + ", left " + std::to_string(left) + ")";
    }));
    s.push_back(Contract("EdgeFilterVertical", codec::EdgeFilterVertical, edgeCheck(true)));
    s.push_back(Contract("EdgeFilterHorizontal", codec::EdgeFilterHorizontal, edgeCheck(false)));
    // The prediction's vertical luma edge in the middle of a picture area:
    // the smoother reads five samples left of it and four right.
    s.push_back(Contract("SmoothLumaVerticalEdge", codec::SmoothLumaVerticalEdge,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
                             Picture a(rng, 16, 8, Pattern(trial));
                             Picture b = a;
                             b.at = b.bytes.data() + (a.at - a.bytes.data());
                             c(a.at + 8, a.step);
                             k(b.at + 8, b.step);
                             return FirstDifference(a.bytes, b.bytes);
                         }));
    s.push_back(Contract("EdgeSmoothFilterVertical", codec::EdgeSmoothFilterVertical, edgeCheck(true)));
    s.push_back(Contract("EdgeSmoothFilterHorizontal", codec::EdgeSmoothFilterHorizontal, edgeCheck(false)));
    auto residualCheck = [] {
        return [](auto c, auto k, std::mt19937& rng, int trial) {
            constexpr bool energy = std::is_same_v<decltype(c), ResidualEnergyKernel>;
            int16_t src[64];
            FillRange(rng, src, 64, -32768, 32767, Pattern(trial));
            Picture pred(rng, 8, 8, 3);
            GuardedBlock a, b;
            uint32_t ea = 0, eb = 0;
            if constexpr (energy) {
                ea = c(src, pred.at, a.at(), pred.step);
                eb = k(src, pred.at, b.at(), pred.step);
            } else {
                c(src, pred.at, a.at(), pred.step);
                k(src, pred.at, b.at(), pred.step);
            }
            std::vector<int32_t> ra = Widen(a.v, 66), rb = Widen(b.v, 66);
            ra.push_back(static_cast<int32_t>(ea));
            rb.push_back(static_cast<int32_t>(eb));
            return FirstDifference(ra, rb);
        };
    };
    s.push_back(Contract("Residual8x8", codec::Residual8x8, residualCheck()));
    s.push_back(Contract("ResidualEnergy8x8", codec::ResidualEnergy8x8, residualCheck()));
    auto storeCheck = [] {
        return [](auto c, auto k, std::mt19937& rng, int trial) {
            constexpr bool add = std::is_same_v<decltype(c), AddResidualKernel>;
            int16_t block[64];
            FillRange(rng, block, 64, -32768, 32767, Pattern(trial));
            if (trial % 2) FillRange(rng, block, 64, -300, 300, 3);
            ByteOut o(rng, 8, 8);
            FillBytes(rng, o.at, 8, 3);
            for (int r = 0; r < 8; ++r) FillBytes(rng, o.at + r * o.step, 8, 3);
            ByteOut q = o;
            q.at = q.bytes.data() + (o.at - o.bytes.data());
            if constexpr (add) {
                c(o.at, block, o.step);
                k(q.at, block, q.step);
            } else {
                c(block, o.at, o.step);
                k(block, q.at, q.step);
            }
            return FirstDifference(o.bytes, q.bytes);
        };
    };
    s.push_back(Contract("StoreBlock8x8", codec::StoreBlock8x8, storeCheck()));
    s.push_back(Contract("AddResidual8x8", codec::AddResidual8x8, storeCheck()));
    // The extremes of both values first, over blocks at 0, at 255 and both
    // (where the clamps bite either way), then values of every size and of
    // a few steps; the middle rows' value differs from the others', so a
    // kernel that adds it to the wrong rows shows.
    s.push_back(Contract("AddDcOnly8x8", codec::AddDcOnly8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        std::uniform_int_distribution<int> value(-512, 511), small(-8, 8);
        constexpr int kExtremes[3][2] = {{-512, 511}, {511, -512}, {-300, 299}};
        int outer = trial < 3 ? kExtremes[trial][0] : value(rng);
        int middle = trial < 3 ? kExtremes[trial][1] : value(rng);
        if (trial >= 3 && trial % 2) {
            outer = small(rng);
            middle = outer + 1;
        }
        ByteOut o(rng, 8, 8);
        for (int r = 0; r < 8; ++r) FillBytes(rng, o.at + r * o.step, 8, trial % 4);
        ByteOut q = o;
        q.at = q.bytes.data() + (o.at - o.bytes.data());
        c(o.at, o.step, outer, middle);
        k(q.at, q.step, outer, middle);
        return FirstDifference(o.bytes, q.bytes);
    }));

    // Orders of every length from none to all 63 kept positions, over any
    // raster places (a shuffle, so each place can be at any bit), the
    // entries past the count random; blocks from empty to full, with
    // coefficients whose low fifteen bits are zero (a sign alone) beside
    // ones with only the low or the fifteenth bit.
    s.push_back(Contract("AcScanNonZero", codec::AcScanNonZero, [](auto c, auto k, std::mt19937& rng, int trial) {
        uint8_t raster[64];
        for (int r = 0; r < 64; ++r) raster[r] = static_cast<uint8_t>(r);
        std::shuffle(raster, raster + 64, rng);
        const int count = trial < 2 ? 63 * trial : static_cast<int>(rng() % 64);
        constexpr int16_t kValues[] = {1, -32767, -32768, 0x4000, 0x7FFF, -1, 0x0100};
        const int percent = trial % 5 == 4 ? 100 : 25 * (trial % 5);
        int16_t block[64];
        for (int16_t& v : block)
            v = static_cast<int>(rng() % 100) < percent ? kValues[rng() % 7]
                                                         : (rng() % 8 == 0 ? int16_t{-32768} : int16_t{0});
        const uint64_t a = c(raster, count, block), b = k(raster, count, block);
        return a == b ? std::string() : "count " + std::to_string(count) + ": portable " + std::to_string(a) +
                                            ", installed " + std::to_string(b);
    }));

    // Exact for every 16-bit input.
    auto pairOut = [](auto fn) {
        return [fn](auto t, const int16_t* a, const int16_t* b, std::mt19937&) {
            GuardedBlock out;
            fn(t, out.at(), a, b);
            return Widen(out.v, 66);
        };
    };
    s.push_back(CoeffContract("RowDiffStride2", codec::RowDiffStride2, -32768, 32767,
                          pairOut([](auto t, int16_t* o, const int16_t* a, const int16_t* b) { t(o, a, b); })));
    s.push_back(CoeffContract("RowDiffAdjacent", codec::RowDiffAdjacent, -32768, 32767,
                          pairOut([](auto t, int16_t* o, const int16_t* a, const int16_t* b) { t(o, a, b); })));
    s.push_back(CoeffContract("CopyCoeffs", codec::CopyCoeffs, -32768, 32767,
                          pairOut([](auto t, int16_t* o, const int16_t* a, const int16_t*) { t(o, a); })));
    s.push_back(CoeffContract("OrCoeffs", codec::OrCoeffs, -32768, 32767,
                          pairOut([](auto t, int16_t* o, const int16_t* a, const int16_t* b) {
                              std::memcpy(o, b, 128);
                              t(a, o);
                          })));
    s.push_back(CoeffContract("AccumulateCoeffMask", codec::AccumulateCoeffMask, -32768, 32767,
                          pairOut([](auto t, int16_t* o, const int16_t* a, const int16_t* b) {
                              std::memcpy(o, b, 128);
                              t(a, o);
                          })));
    s.push_back(CoeffContract("ZeroCoeffs", codec::ZeroCoeffs, -32768, 32767,
                          pairOut([](auto t, int16_t* o, const int16_t* a, const int16_t*) {
                              std::memcpy(o, a, 128);
                              t(o);
                          })));
    s.push_back(CoeffContract("SumSquares8x8", codec::SumSquares8x8, -32768, 32767,
                          [](auto t, const int16_t* a, const int16_t*, std::mt19937&) {
                              return std::vector<int32_t>{static_cast<int32_t>(t(a))};
                          }));
    s.push_back(CoeffContract("Variance8x8", codec::Variance8x8, -255, 255,
                          [](auto t, const int16_t* a, const int16_t*, std::mt19937&) {
                              return std::vector<int32_t>{static_cast<int32_t>(t(a))};
                          }));

    // Transforms.
    auto forward = []() {
        return [](auto c, auto k, std::mt19937& rng, int trial) {
            int step = RandomStep(rng, 8);
            std::vector<int16_t> in(static_cast<size_t>(step) * 8 + 8);
            FillRange(rng, in.data(), in.size(), -255, 255, Pattern(trial));
            GuardedBlock a, b;
            int16_t* start = in.data() + rng() % 8;
            c(start, step, a.at());
            k(start, step, b.at());
            return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
        };
    };
    s.push_back(Contract("ForwardDct8x8", codec::ForwardDct8x8, forward()));
    s.push_back(Contract("ForwardDctScaled8x8", codec::ForwardDctScaled8x8, forward()));
    s.push_back(Contract("ForwardDctScaledPair8x8", codec::ForwardDctScaledPair8x8,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
                             // Two blocks in one sample area with one row step, as a
                             // luma pair or its two fields lie.
                             int step = RandomStep(rng, 16);
                             std::vector<int16_t> in(static_cast<size_t>(step) * 8 + 16);
                             FillRange(rng, in.data(), in.size(), -255, 255, Pattern(trial));
                             const int16_t* a = in.data() + rng() % 8;
                             const int16_t* b = in.data() + 8 + rng() % 8;
                             GuardedBlock pa, pb, ka, kb;
                             c(a, b, step, pa.at(), pb.at());
                             k(a, b, step, ka.at(), kb.at());
                             std::string d = FirstDifference(Widen(pa.v, 66), Widen(ka.v, 66));
                             return d.empty() ? FirstDifference(Widen(pb.v, 66), Widen(kb.v, 66)) : "first block: " + d;
                         }));
    // Both blocks' coefficients then the variances (and the entry past
    // them, which must keep its sentinel) of one call.
    auto varianceDctOutputs = [](auto call) {
        GuardedBlock a, b;
        uint32_t v[3] = {kSentinel, kSentinel, kSentinel};
        call(a.at(), b.at(), v);
        std::vector<int32_t> out = Widen(a.v, 66);
        const std::vector<int32_t> second = Widen(b.v, 66);
        out.insert(out.end(), second.begin(), second.end());
        for (uint32_t x : v) out.push_back(static_cast<int32_t>(x));
        return out;
    };
    // The two blocks of a luma pair (one above the other) on even trials,
    // of a chroma pair (side by side) on odd ones; the extremes give the
    // largest variance and transform values.
    s.push_back(Contract("VarianceDctScaledPair8x8", codec::VarianceDctScaledPair8x8,
                         [varianceDctOutputs](auto c, auto k, std::mt19937& rng, int trial) {
                             Picture src(rng, 16, 16, Pattern(trial));
                             const uint8_t* b = trial % 2 ? src.at + 8 : src.at + 8 * src.step;
                             return FirstDifference(
                                 varianceDctOutputs([&](int16_t* oa, int16_t* ob, uint32_t* v) {
                                     c(src.at, b, src.step, oa, ob, v);
                                 }),
                                 varianceDctOutputs([&](int16_t* oa, int16_t* ob, uint32_t* v) {
                                     k(src.at, b, src.step, oa, ob, v);
                                 }));
                         }));
    s.push_back(Contract("VarianceDctScaledRow16x8", codec::VarianceDctScaledRow16x8,
                         [varianceDctOutputs](auto c, auto k, std::mt19937& rng, int trial) {
                             Picture src(rng, 16, 8, Pattern(trial));
                             return FirstDifference(
                                 varianceDctOutputs([&](int16_t* l, int16_t* r, uint32_t* v) {
                                     c(src.at, src.step, l, r, v);
                                 }),
                                 varianceDctOutputs([&](int16_t* l, int16_t* r, uint32_t* v) {
                                     k(src.at, src.step, l, r, v);
                                 }));
                         }));
    // Dequantised magnitudes stay below 4096; every fourth block also tries
    // the saturating rules on the full range, every third is mostly zeros.
    auto dequantised = [](int16_t* in, std::mt19937& rng, int trial) {
        bool full = trial % 4 == 3;
        FillRange(rng, in, 64, full ? -32768 : -4095, full ? 32767 : 4095, Pattern(trial));
        if (trial % 3 == 1)
            for (int i = 1; i < 64; ++i)
                if (rng() % 4) in[i] = 0;
    };
    auto inverse = [dequantised]() {
        return [dequantised](auto c, auto k, std::mt19937& rng, int trial) {
            int16_t in[64];
            dequantised(in, rng, trial);
            GuardedBlock a, b;
            c(in, a.at());
            k(in, b.at());
            return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
        };
    };
    s.push_back(Contract("InverseDct8x8", codec::InverseDct8x8, inverse()));
    s.push_back(Contract("InverseDctLowScaled", codec::InverseDctLowScaled, inverse()));
    s.push_back(Contract("InverseDctLow", codec::InverseDctLow, inverse()));
    s.push_back(Contract("InverseDctScaled8x8", codec::InverseDctScaled8x8, inverse()));
    // The pixel forms: the same inputs, the samples stored into or added to
    // a picture area whose bytes around the block must stay. The picture
    // takes any bytes, so the adds clip at both ends.
    auto inversePixels = [dequantised]() {
        return [dequantised](auto c, auto k, std::mt19937& rng, int trial) {
            int16_t in[64];
            dequantised(in, rng, trial);
            ByteOut o(rng, 8, 8);
            FillBytes(rng, o.bytes.data(), o.bytes.size(), trial % 5 == 4 ? 1 : 3);
            ByteOut q = o;
            q.at = q.bytes.data() + (o.at - o.bytes.data());
            c(in, o.at, o.step);
            k(in, q.at, q.step);
            return FirstDifference(o.bytes, q.bytes);
        };
    };
    s.push_back(Contract("InverseDctStore8x8", codec::InverseDctStore8x8, inversePixels()));
    s.push_back(Contract("InverseDctLowStore", codec::InverseDctLowStore, inversePixels()));
    s.push_back(Contract("InverseDctAdd8x8", codec::InverseDctAdd8x8, inversePixels()));
    s.push_back(Contract("InverseDctLowAdd", codec::InverseDctLowAdd, inversePixels()));
    s.push_back(Contract("InverseDctScaledAdd8x8", codec::InverseDctScaledAdd8x8, inversePixels()));
    s.push_back(Contract("InverseDctLowScaledAdd", codec::InverseDctLowScaledAdd, inversePixels()));

    // Quantisers: thresholds and multipliers of a random set and level of
    // the quantiser set-up; coefficients above -32768.
    auto quantise = [] {
        return [](auto c, auto k, std::mt19937& rng, int trial) {
            int set = static_cast<int>(rng() % kQuantSets), level = static_cast<int>(rng() % kQuantLevels);
            int16_t x[64];
            if (trial % 2) FillRange(rng, x, 64, -32767, 32767, Pattern(trial));
            else FillRange(rng, x, 64, -400, 400, 3);
            int16_t table[192];
            std::memcpy(table, QuantMultipliers[set][level], 128);
            std::memcpy(table + 64, QuantThresholds[set][level], 128);
            // The deadzone set lies at or above the plain thresholds.
            for (int i = 0; i < 64; ++i) {
                uint32_t t = QuantThresholds[set][level][i];
                table[128 + i] = static_cast<int16_t>(t >= 0x8000 ? t : t + rng() % (0x8000 - t));
            }
            GuardedBlock la, lb, ma, mb;
            FillRange(rng, ma.at(), 64, 0, 7, 3);
            std::memcpy(mb.at(), ma.at(), 128);
            int ea, eb;
            if constexpr (std::is_same_v<decltype(c), QuantizeKernel>) {
                ea = c(x, QuantThresholds[set][level], QuantMultipliers[set][level], la.at());
                eb = k(x, QuantThresholds[set][level], QuantMultipliers[set][level], lb.at());
            } else if constexpr (std::is_same_v<decltype(c), QuantizeClampKernel> ||
                                 std::is_same_v<decltype(c), QuantizeClampCostKernel>) {
                // Plain or deadzone thresholds; the limit rows of the tables
                // or any limits of their form (AC entries within the coder's
                // nine bits, the DC's 0x7FFF). The DC quantiser of a round
                // passes large DC levels, which the clamp must leave alone.
                table[0] = static_cast<int16_t>(rng() % 32768);
                table[64] = table[128] = static_cast<int16_t>(rng() % 64);
                const auto* thresholds = reinterpret_cast<const uint16_t*>(table + (trial % 3 ? 128 : 64));
                uint16_t limits[64];
                if (trial % 4) {
                    std::memcpy(limits, LevelMagnitudeLimits[set][level], sizeof limits);
                } else {
                    for (uint16_t& l : limits) l = static_cast<uint16_t>(rng() % (kMaxLevelMagnitude + 1));
                    limits[0] = 0x7FFF;
                }
                ea = static_cast<int>(c(x, thresholds, table, limits, la.at(), ma.at()));
                eb = static_cast<int>(k(x, thresholds, table, limits, lb.at(), mb.at()));
            } else {
                ea = c(x, table, la.at(), ma.at());
                eb = k(x, table, lb.at(), mb.at());
            }
            std::vector<int32_t> ra = Widen(la.v, 66), rb = Widen(lb.v, 66);
            std::vector<int32_t> mA = Widen(ma.v, 66), mB = Widen(mb.v, 66);
            ra.insert(ra.end(), mA.begin(), mA.end());
            rb.insert(rb.end(), mB.begin(), mB.end());
            ra.push_back(ea);
            rb.push_back(eb);
            return FirstDifference(ra, rb);
        };
    };
    s.push_back(Contract("QuantizeBlock", codec::QuantizeBlock, quantise()));
    s.push_back(Contract("QuantizeBlockAccumA", codec::QuantizeBlockAccumA, quantise()));
    s.push_back(Contract("QuantizeBlockAccumB", codec::QuantizeBlockAccumB, quantise()));
    s.push_back(Contract("QuantizeClampAccum", codec::QuantizeClampAccum, quantise()));
    s.push_back(Contract("QuantizeClampCost", codec::QuantizeClampCost, quantise()));
    // A run of macroblocks of one block row: random levels per macroblock,
    // records whose flags are random but for mostly active blocks (other
    // bits must stay), inactive blocks' own levels within the coder's nine
    // bits (their cost is counted in an I frame), and quantiser tables laid
    // out as a slice holds them, the deadzone thresholds at or above the
    // plain ones and the DC entries random.
    s.push_back(Contract("RequantizeRun", codec::RequantizeRun, [](auto c, auto k, std::mt19937& rng, int trial) {
        constexpr int kMostBlocks = 16;
        std::vector<int16_t> tables(3 * 16 * 192);
        for (int set = 0; set < kQuantSets; ++set)
            for (int level = 0; level < kQuantLevels; ++level) {
                int16_t* row = tables.data() + (set * 16 + level) * 192;
                std::memcpy(row, QuantMultipliers[set][level], 128);
                std::memcpy(row + 64, QuantThresholds[set][level], 128);
                for (int i = 0; i < 64; ++i) {
                    const uint32_t t = QuantThresholds[set][level][i];
                    row[128 + i] = static_cast<int16_t>(t >= 0x8000 ? t : t + rng() % (0x8000 - t) / (1 + rng() % 64));
                }
                row[0] = static_cast<int16_t>(rng() % 32768);
                row[64] = row[128] = static_cast<int16_t>(rng() % 64);
            }
        const int across = trial % 2 ? 2 : 1;
        const int macroblocks = 1 + static_cast<int>(rng() % (kMostBlocks / across));
        const int blocks = across * macroblocks;
        MacroblockQuant quant[kMostBlocks];
        for (int m = 0; m < macroblocks; ++m) {
            const int level = static_cast<int>(rng() % kQuantLevels);
            quant[m] = {static_cast<uint32_t>(level) << kBlockQuantShift, 192 * level, 64 * level};
        }
        BlockInfo infoA[kMostBlocks + 1], infoB[kMostBlocks + 1];
        std::vector<int16_t> coeff(64 * kMostBlocks), levelsA(64 * kMostBlocks + 2);
        for (int b = 0; b <= kMostBlocks; ++b) {
            uint32_t flags = static_cast<uint32_t>(rng());
            if (rng() % 4) flags |= kBlockActive;
            infoA[b] = {flags, static_cast<int16_t>(rng()), static_cast<uint16_t>(rng())};
        }
        std::memcpy(infoB, infoA, sizeof infoA);
        // Quiet blocks often quantise to nothing, so that blocks turn
        // inactive or keep the DC class.
        for (int b = 0; b < kMostBlocks; ++b) {
            if (trial % 5 == 0) FillRange(rng, coeff.data() + 64 * b, 64, -32767, 32767, Pattern(trial / 5));
            else if (rng() % 3 == 0) FillRange(rng, coeff.data() + 64 * b, 64, -12, 12, 3);
            else FillRange(rng, coeff.data() + 64 * b, 64, -400, 400, 3);
        }
        for (int16_t& v : levelsA) {
            const int m = static_cast<int>(rng() % (kMaxLevelMagnitude + 1));
            v = static_cast<int16_t>(m && (rng() & 1) ? m | 0x8000 : m);
        }
        std::vector<int16_t> levelsB = levelsA;
        GuardedBlock ma, mb;
        FillRange(rng, ma.at(), 64, 0, 7, 3);
        std::memcpy(mb.at(), ma.at(), 128);
        const int intraSet = rng() % 2 ? kSetIntraLuma : kSetIntraChroma;
        auto runOn = [&](BlockInfo* info, int16_t* levels, int16_t* mask) {
            return RequantRun{info,
                              coeff.data(),
                              levels + 1,
                              quant,
                              macroblocks,
                              across,
                              {tables.data() + kSetInter * 16 * 192, tables.data() + intraSet * 16 * 192},
                              {LevelMagnitudeLimits[kSetInter][0], LevelMagnitudeLimits[intraSet][0]},
                              mask,
                              trial % 3 == 0};
        };
        const uint32_t costA = c(runOn(infoA, levelsA.data(), ma.at()));
        const uint32_t costB = k(runOn(infoB, levelsB.data(), mb.at()));
        std::vector<int32_t> a, b;
        for (int i = 0; i <= blocks; ++i) {
            a.insert(a.end(), {static_cast<int32_t>(infoA[i].flags), infoA[i].storedDc});
            b.insert(b.end(), {static_cast<int32_t>(infoB[i].flags), infoB[i].storedDc});
        }
        a.insert(a.end(), levelsA.begin(), levelsA.end());
        b.insert(b.end(), levelsB.begin(), levelsB.end());
        std::vector<int32_t> mA = Widen(ma.v, 66), mB = Widen(mb.v, 66);
        a.insert(a.end(), mA.begin(), mA.end());
        b.insert(b.end(), mB.begin(), mB.end());
        a.push_back(static_cast<int32_t>(costA));
        b.push_back(static_cast<int32_t>(costB));
        return FirstDifference(a, b);
    }));
    // Dequantisers: callers keep m q below 32765.
    auto dequantise = [](bool quadrant) {
        return [quadrant](auto c, auto k, std::mt19937& rng, int trial) {
            int16_t levels[64];
            uint16_t steps[64];
            for (int i = 0; i < 64; ++i) {
                steps[i] = static_cast<uint16_t>(trial % 3 == 0 ? 1 + rng() % 65535 : 1 + rng() % 2048);
                uint32_t limit = 32764 / steps[i];
                uint32_t m = trial == 0 ? limit : static_cast<uint32_t>(rng() % (limit + 1));
                levels[i] = static_cast<int16_t>(m ? m | ((rng() & 1) << 15) : 0);
            }
            GuardedBlock a, b;
            if (quadrant) {
                c(levels, steps, a.at());
                k(levels, steps, b.at());
            } else {
                c(levels, steps, a.at());
                k(levels, steps, b.at());
            }
            return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
        };
    };
    s.push_back(Contract("Dequantize4x4", codec::Dequantize4x4, dequantise(true)));
    s.push_back(Contract("Dequantize8x8", codec::Dequantize8x8, dequantise(false)));
    // Dequantised and transformed into a picture area whose bytes around
    // the block must stay: the levels of the dequantisers' contract, the
    // chroma offset, none, or any 16-bit one (the DC wraps).
    auto dequantInverse = [](auto c, auto k, std::mt19937& rng, int trial) {
        int16_t levels[64];
        uint16_t steps[64];
        for (int i = 0; i < 64; ++i) {
            steps[i] = static_cast<uint16_t>(trial % 3 == 0 ? 1 + rng() % 65535 : 1 + rng() % 2048);
            const uint32_t limit = 32764 / steps[i];
            const uint32_t m = trial % 7 == 0 ? limit : static_cast<uint32_t>(rng() % (limit + 1));
            levels[i] = static_cast<int16_t>(m && (trial % 3 != 1 || i == 0 || rng() % 4 == 0)
                                                 ? m | ((rng() & 1) << 15)
                                                 : 0);
        }
        const int offsets[3] = {0, 1024, static_cast<int16_t>(rng())};
        const int dcOffset = offsets[trial % 3];
        ByteOut o(rng, 8, 8);
        FillBytes(rng, o.bytes.data(), o.bytes.size(), trial % 5 == 4 ? 1 : 3);
        ByteOut q = o;
        q.at = q.bytes.data() + (o.at - o.bytes.data());
        c(levels, steps, dcOffset, o.at, o.step);
        k(levels, steps, dcOffset, q.at, q.step);
        return FirstDifference(o.bytes, q.bytes);
    };
    s.push_back(Contract("DequantInverseDctStore8x8", codec::DequantInverseDctStore8x8, dequantInverse));
    s.push_back(Contract("DequantInverseDctLowStore", codec::DequantInverseDctLowStore, dequantInverse));
    // The same levels added to a prediction whose bytes sit at the ends
    // as often as in between, so that the sums clamp both ways.
    auto dequantInverseAdd = [](auto c, auto k, std::mt19937& rng, int trial) {
        int16_t levels[64];
        uint16_t steps[64];
        for (int i = 0; i < 64; ++i) {
            steps[i] = static_cast<uint16_t>(trial % 3 == 0 ? 1 + rng() % 65535 : 1 + rng() % 2048);
            const uint32_t limit = 32764 / steps[i];
            const uint32_t m = trial % 7 == 0 ? limit : static_cast<uint32_t>(rng() % (limit + 1));
            levels[i] = static_cast<int16_t>(m && (trial % 3 != 1 || i == 0 || rng() % 4 == 0)
                                                 ? m | ((rng() & 1) << 15)
                                                 : 0);
        }
        ByteOut o(rng, 8, 8);
        FillBytes(rng, o.bytes.data(), o.bytes.size(), trial % 4);
        ByteOut q = o;
        q.at = q.bytes.data() + (o.at - o.bytes.data());
        c(levels, steps, o.at, o.step);
        k(levels, steps, q.at, q.step);
        return FirstDifference(o.bytes, q.bytes);
    };
    s.push_back(Contract("DequantInverseDctAdd8x8", codec::DequantInverseDctAdd8x8, dequantInverseAdd));
    s.push_back(Contract("DequantInverseDctLowAdd", codec::DequantInverseDctLowAdd, dequantInverseAdd));
    s.push_back(Contract("DequantInverseDctScaledAdd8x8", codec::DequantInverseDctScaledAdd8x8, dequantInverseAdd));
    s.push_back(Contract("DequantInverseDctLowScaledAdd", codec::DequantInverseDctLowScaledAdd, dequantInverseAdd));
    // Mean-of-two SAD: three packed blocks, the extremes where the rounding
    // of the mean shows (odd sums).
    s.push_back(Contract("SadAverage16x16", codec::SadAverage16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        std::vector<uint8_t> a(256 + 16), p(256 + 16), q(256 + 16);
        FillBytes(rng, a.data(), a.size(), Pattern(trial));
        FillBytes(rng, p.data(), p.size(), trial % 4 == 1 ? 2 : 3);
        FillBytes(rng, q.data(), q.size(), trial % 4 == 2 ? 1 : 3);
        const size_t o = rng() % 16;
        const uint32_t x = c(a.data() + o, p.data() + o, q.data() + o), y = k(a.data() + o, p.data() + o, q.data() + o);
        return x == y ? std::string() : "portable " + std::to_string(x) + ", installed " + std::to_string(y);
    }));
    // Mean of a held prediction and one made from the reference on the fly:
    // the reference as the SAD slots draw it (a margin for the half-sample
    // reads), the held block and the source at extremes where the two
    // roundings of the half-sample and of the mean show.
    auto sadAveragePred = [](auto c, auto k, std::mt19937& rng, int trial) {
        Picture ref(rng, 16, 16, Pattern(trial));
        std::vector<uint8_t> cur(256), held(256);
        FillBytes(rng, cur.data(), cur.size(), trial % 4 == 1 ? 0 : 3);
        FillBytes(rng, held.data(), held.size(), trial % 4 == 2 ? 1 : 3);
        const uint32_t x = c(cur.data(), held.data(), ref.at, ref.step);
        const uint32_t y = k(cur.data(), held.data(), ref.at, ref.step);
        return x == y ? std::string() : "portable " + std::to_string(x) + ", installed " + std::to_string(y);
    };
    s.push_back(Contract("SadAveragePred16x16", codec::SadAveragePred16x16, sadAveragePred));
    s.push_back(Contract("SadAveragePredH16x16", codec::SadAveragePredH16x16, sadAveragePred));
    s.push_back(Contract("SadAveragePredV16x16", codec::SadAveragePredV16x16, sadAveragePred));
    s.push_back(Contract("SadAveragePredHV16x16", codec::SadAveragePredHV16x16, sadAveragePred));
    // The four neighbours of a candidate of every phase, each sum of the
    // four compared on its own, on the same extremes.
    s.push_back(Contract("SadAverageCross16x16", codec::SadAverageCross16x16,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
                             Picture ref(rng, 16, 16, Pattern(trial));
                             std::vector<uint8_t> cur(256), held(256);
                             FillBytes(rng, cur.data(), cur.size(), trial % 4 == 1 ? 0 : 3);
                             FillBytes(rng, held.data(), held.size(), trial % 4 == 2 ? 1 : 3);
                             for (int phase = 0; phase < 4; ++phase) {
                                 const uint64_t x = c(cur.data(), held.data(), ref.at, ref.step, phase);
                                 const uint64_t y = k(cur.data(), held.data(), ref.at, ref.step, phase);
                                 for (int n = 0; n < 4; ++n) {
                                     const uint32_t a = (x >> (16 * n)) & 0xffff, b = (y >> (16 * n)) & 0xffff;
                                     if (a != b)
                                         return "phase " + std::to_string(phase) + " neighbour " + std::to_string(n) +
                                                ": portable " + std::to_string(a) + ", installed " + std::to_string(b);
                                 }
                             }
                             return std::string();
                         }));
    // Level cost: any 16-bit words (bits above the nine magnitude bits
    // must not count), sparse sign-magnitude levels as the quantiser leaves
    // them, and magnitudes either side of each power of two; the DC never
    // counts.
    s.push_back(Contract("AcLevelCost", codec::AcLevelCost, [](auto c, auto k, std::mt19937& rng, int trial) {
        int16_t levels[64];
        if (trial % 3 == 0) {
            FillRange(rng, levels, 64, -32768, 32767, Pattern(trial));
        } else if (trial % 3 == 1) {
            for (int16_t& v : levels)
                v = rng() % 3 ? 0 : static_cast<int16_t>((1 + rng() % 511) | ((rng() & 1) << 15));
        } else {
            for (int16_t& v : levels) {
                const int edge = 1 << (rng() % 10);
                v = static_cast<int16_t>(std::min(511, edge - 1 + static_cast<int>(rng() % 2)));
            }
        }
        const uint32_t x = c(levels), y = k(levels);
        return x == y ? std::string() : "portable " + std::to_string(x) + ", installed " + std::to_string(y);
    }));
    // Level clamp: quantiser output (any sign-magnitude word, the DC too)
    // against a limit row of the tables, or any 16-bit limits; zeros with
    // the sign bit set must come out as plain zeros.
    s.push_back(Contract("ClampAcLevels", codec::ClampAcLevels, [](auto c, auto k, std::mt19937& rng, int trial) {
        GuardedBlock a, b;
        FillRange(rng, a.at(), 64, -32768, 32767, Pattern(trial));
        if (trial % 5 == 4)
            for (int i = 0; i < 64; ++i) a.at()[i] = static_cast<int16_t>(rng() % 2 ? 0x8000 : rng() % 1024);
        std::memcpy(b.at(), a.at(), 128);
        uint16_t limits[64];
        if (trial % 2) {
            std::memcpy(limits, LevelMagnitudeLimits[rng() % kQuantSets][rng() % kQuantLevels], sizeof limits);
        } else {
            for (uint16_t& l : limits) l = static_cast<uint16_t>(trial == 0 ? 0xFFFF : rng());
        }
        c(a.at(), limits);
        k(b.at(), limits);
        return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
    }));
    return s;
}

const bool registered = [] {
    for (kcheck::SlotContract& c : CodecContracts()) kcheck::Contracts().push_back(std::move(c));
    return true;
}();

class CodecTables : public kcheck::CheckedTables {
public:
    explicit CodecTables(std::vector<KernelFamilyInstall> families) : families_(std::move(families)) {}
    std::vector<KernelTableRef> Build(const KernelCpu& cpu) override {
        BuildCodecKernelTable(table_, cpu, families_);
        const auto refs = table_.Refs();
        return {refs.begin(), refs.end()};
    }

private:
    std::vector<KernelFamilyInstall> families_;
    CodecKernelTable table_;
};

kcheck::MakeCheckedTables CodecTablesWith(std::vector<KernelFamilyInstall> families) {
    return [families] { return std::make_unique<CodecTables>(families); };
}

TEST(KernelChecker, EveryInstalledCodecVariantMatchesItsPortableTwin) {
    ASSERT_TRUE(registered);
    CodecInitOnce();  // the quantiser tables the quantiser contracts draw from
    const kcheck::CheckerRun run = kcheck::RunKernelChecker(CodecTablesWith({InstallCodecKernels}));
    EXPECT_GT(run.slotRuns, 0);
}

// A variant in a slot that has no vector kernel, and so no contract.
void SmoothHorizontalEdge4_stray(uint8_t* edge, int step) { SmoothHorizontalEdge4_c(edge, step); }
void StrayFamily(KernelInstaller& k) {
    if (k.Level() == KernelLevel::Sse2) k.Set(codec::SmoothHorizontalEdge4, SmoothHorizontalEdge4_stray);
}

TEST(KernelChecker, AnInstalledCodecVariantWithoutAContractFails) {
    CodecInitOnce();
    ::testing::TestPartResultArray failures;
    kcheck::CheckerRun run;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        run = kcheck::RunKernelChecker(CodecTablesWith({InstallCodecKernels, StrayFamily}));
    }
    EXPECT_GT(run.failures, 0);
    bool named = false;
    for (int i = 0; i < failures.size(); ++i) {
        const std::string message = failures.GetTestPartResult(i).message();
        named = named || (message.find("codec slot 55") != std::string::npos &&
                          message.find("no checker contract") != std::string::npos);
        EXPECT_EQ(message.find("differs"), std::string::npos) << message;
    }
    EXPECT_TRUE(named) << "the failure names the slot";
}

TEST(KernelChecker, DisableAvx2KeepsTheSse41Kernels) {
    CodecInitOnce();
    CpuFeaturesSetDisableAvx2(true);
    CodecKernelsInit();
    const CodecKernelTable withoutAvx2 = g_codecKernels;
    CpuFeaturesSetDisableAvx2(false);
    CpuFeaturesResetForTest();
    CodecKernelsInit();
    if (KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Avx2)) {
        EXPECT_NE(Kernel(codec::Sad16x16, withoutAvx2), Kernel(codec::Sad16x16));
        EXPECT_NE(Kernel(codec::QuantizeBlock, withoutAvx2), Kernel(codec::QuantizeBlock));
        EXPECT_EQ(Kernel(codec::SadDcRemoved16x16, withoutAvx2), SadDcRemoved16x16_sse41);
    }
    EXPECT_EQ(Kernel(codec::InverseDct8x8, withoutAvx2), InverseDct8x8_sse2);
}

TEST(KernelChecker, InstallingTwiceGivesTheSameTable) {
    CodecInitOnce();
    CodecKernelsInit();
    const CodecKernelTable once = g_codecKernels;
    CodecKernelsInit();
    EXPECT_EQ(once.entries, g_codecKernels.entries);
    EXPECT_EQ(once.dctScaleTable, g_codecKernels.dctScaleTable);
    EXPECT_EQ(once.fdctDcGain, g_codecKernels.fdctDcGain);
}

}  // namespace

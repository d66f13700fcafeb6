// The generation-5 table's contracts for the kernel checker (tests/support/
// kernel_checker.h): every installed kernel against the portable one, at
// every level this processor has, with "CpuDisableAvx2" and as the other
// vendor; inputs from each slot's domain (samples 0..4095, transform
// outputs within -8192..8191, quantiser inputs above -32768), random and
// extreme, odd pitches and unaligned starts, outputs inside sentinel
// borders. The 8-bit motion-search slots hold the kernels both generations
// share: their contract is that they are the very kernels generation 3's
// table holds, whose own contracts run in generation 3's checker.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen5/ac_kernels.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/quant_kernels.h"
#include "encoder/core/cpu_features.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using namespace qvel5;

// Each contract made by Contract runs this many trials. Many cases are picked by the trial
// number's remainder, so a lower count drops combinations of cases: in CopyResidualMeasures8x8,
// the first trial that both zeroes the prediction (remainder 4 by 5) and then copies the source
// over it (remainder 6 by 7) is trial 34.
constexpr int kTrials = 200;
// Cast to the element type wherever it is used: 42405 as uint16_t, which no 12-bit sample can
// equal, -23131 as int16_t and 165 as uint8_t. The trials never look for the value itself. They
// compare two buffers that started out alike, so a stray write by one kernel shows as a
// difference.
constexpr uint16_t kSentinel = 0xA5A5;

// Trials 0, 1 and 2 take Fill's three fixed patterns in turn, and each later trial takes the
// random one. The extremes therefore come first, and a failure in one of them is reported under a
// low trial number.
int Pattern(int trial) { return trial < 3 ? trial : 3; }

// Values lo..hi: all lo, all hi, alternating, random.
template <class T>
void Fill(std::mt19937& rng, T* p, size_t n, int lo, int hi, int pattern) {
    // Both ends are included. The distribution works in int so that one function can serve ranges
    // such as 0..65535 and -32768..32767, whatever T is. It needs lo <= hi. Only the random
    // pattern draws from rng, so the state a fixed-pattern trial leaves behind differs from a
    // random one's.
    std::uniform_int_distribution<int> d(lo, hi);
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case 0: p[i] = static_cast<T>(lo); break;
            case 1: p[i] = static_cast<T>(hi); break;
            // Even indices get lo and odd ones hi, counted from the start of the buffer and not
            // from the block's corner. In a plane of odd pitch the phase flips from row to row,
            // giving a checkerboard; with an even pitch it gives vertical stripes.
            case 2: p[i] = static_cast<T>((i & 1) ? hi : lo); break;
            default: p[i] = static_cast<T>(d(rng)); break;
        }
    }
}

// A plane area with a margin on every side (kernels read left of and above
// the position), a random pitch and an unaligned start.
template <class T>
struct Plane {
    // The whole area, margins included. Trials compare this vector and not just the block, so that
    // a write outside the block is seen.
    std::vector<T> samples;
    // Points into samples, at the block's top-left sample. Copying a Plane copies this pointer as
    // it is, so the copy's at still points into the original's samples. Each copy must have it set
    // again from its own samples and the original's Offset() before a kernel uses it.
    T* at;
    int pitch;
    Plane(std::mt19937& rng, int width, int rows, int lo, int hi, int pattern) {
        // In samples, from width + 8 to width + 31, odd or even. For a block 8 wide that is 16 to
        // 39.
        pitch = width + 8 + static_cast<int>(rng() % 24);
        // Ten rows more than the block: five above it and, as the block starts at row 5, five
        // below.
        samples.resize(static_cast<size_t>(pitch) * (rows + 10));
        Fill(rng, samples.data(), samples.size(), lo, hi, pattern);
        // Set only after the resize, which may move the storage. The block starts 4 to 7 samples
        // into its row. In the tightest case, pitch width + 8 and start 7, the sample just right
        // of the block is at index width + 7, the last one of the row, so a kernel that averages
        // with its right neighbour still reads within the row.
        at = samples.data() + 5 * pitch + 4 + rng() % 4;
    }
    // A sentinel-filled output plane of the same geometry.
    static Plane Output(std::mt19937& rng, int width, int rows) {
        // Pattern 0 with both limits 0 draws nothing from rng beyond the pitch and the start. The
        // zeros are replaced at once by sentinels, in the block as well as the margins, so a
        // sample that a kernel leaves unwritten shows too. Returning p keeps at valid, since a
        // moved vector keeps its storage.
        Plane p(rng, width, rows, 0, 0, 0);
        std::fill(p.samples.begin(), p.samples.end(), static_cast<T>(kSentinel));
        return p;
    }
    // The block's index within samples. It is taken from the plane whose at is still its own and
    // added to a copy's samples.data(), which gives the copy the same start.
    size_t Offset() const { return static_cast<size_t>(at - samples.data()); }
};

// Callers must pass the portable kernel's buffer first, as the message names the two by position.
// The element is counted from the start of the vector, guards included: in a Guarded block element
// 8 is entry 0, and in a plane element / pitch - 5 is the block's row. An empty string means
// equal.
template <class T>
std::string FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    // Stops at the shorter length, so vectors of unequal size that agree that far fall through to
    // the size check below.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return "first difference at element " + std::to_string(i) + ": portable " + std::to_string(a[i]) +
                   ", installed " + std::to_string(b[i]);
    return a.size() == b.size() ? "" : "sizes differ";
}

// int64_t holds both the signed and the unsigned 32-bit results of the kernels without change, so
// one function serves measures, counts and flags. Equal values give the empty string, on which the
// trials chain their next comparison.
std::string CompareValues(int64_t a, int64_t b) {
    return a == b ? "" : "portable " + std::to_string(a) + ", installed " + std::to_string(b);
}

// A contract from a trial: body(portable, installed, rng, trial) runs both
// on the same inputs and describes the first difference, or returns "".
template <class S, class Body>
kcheck::SlotContract Contract(const char* name, S slot, Body body) {
    using Fn = typename S::Type;
    // The checker passes the installed kernel before the portable one, while body takes the
    // portable one first; the swap is made in the call below. body is captured by copy because the
    // contract outlives this function. Both kernels come as AnyKernel and are cast back to the
    // slot's own function type before they are called.
    return kcheck::SlotContract(name, slot, [body](kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
        // One draw from the context's generator seeds a generator of the contract's own. However
        // many numbers the trials use, the context's generator moves on by a single draw, so a
        // change to one body does not shift the inputs of the contracts run after it.
        std::mt19937 rng(static_cast<uint32_t>(ctx.Rng()()));
        // The first trial that differs ends the contract, so a faulty kernel is reported once and
        // not up to 200 times.
        for (int trial = 0; trial < kTrials; ++trial) {
            const std::string diff = body(reinterpret_cast<Fn>(portable), reinterpret_cast<Fn>(installed), rng, trial);
            if (diff.empty()) continue;
            // Set before Fail, so that the case is already known when the failure is recorded.
            ctx.SetCase("trial " + std::to_string(trial));
            ctx.Fail(diff);
            return;
        }
    });
}

// A guarded contiguous block of n entries: sentinels either side.
template <class T>
struct Guarded {
    // Eight sentinels on each side of the n entries. For int16_t that is 16 bytes, so the block
    // keeps the vector's own alignment to 16; a change to the 8 here and in at() would change the
    // alignment the kernels meet.
    std::vector<T> v;
    explicit Guarded(size_t n) : v(n + 16, static_cast<T>(kSentinel)) {}
    // Worked out at each call, so a copied Guarded points into its own vector and, unlike a copied
    // Plane, needs no repair.
    T* at() { return v.data() + 8; }
};

// Two neighbouring 8x8 blocks of a 16x8 source made unlike each other:
// one of them flat, or matching its prediction, by the trial, so that a
// pair kernel mixing up its halves shows. One loop for each: GCC 12 at -O3
// vectorises one loop doing both across the rows with aligned loads of
// these unaligned rows.
void UnlikeNeighbours(Plane<uint16_t>& src, Plane<uint16_t>& pred, int trial) {
    // Odd trials change the right block, which starts at column 8, and even ones the left.
    const int half = trial % 2 ? 8 : 0;
    const auto row = [half](const Plane<uint16_t>& p, int r) { return p.at + r * p.pitch + half; };
    // The flat value moves with the trial and stays within 12 bits: 148 at trial 4 and, after the
    // wrap at 4096, 3267 at trial 199.
    if (trial % 3 == 1)
        for (int r = 0; r < 8; ++r) std::fill_n(row(src, r), 8, static_cast<uint16_t>(trial * 37 % 4096));
    // Done after the flattening, so that the prediction matches the source as it finally stands.
    // On trial 13 both steps apply: the right block is flat at 481 and its prediction is 481 as
    // well.
    if (trial % 7 == 6)
        for (int r = 0; r < 8; ++r) std::copy_n(row(src, r), 8, row(pred, r));
}

template <int W, int H>
auto PredTrial() {
    // Runs a single-block prediction of W by H. The size is not passed to the kernels, it only
    // shapes the planes, so W and H must be the slot's real block size or the margins no longer
    // guard it. Reference and output get their pitches apart from each other, so a kernel that
    // uses one for the other shows.
    return [](Pred16Kernel c, Pred16Kernel k, std::mt19937& rng, int trial) {
        Plane<uint16_t> ref(rng, W, H, 0, 4095, Pattern(trial));
        Plane<uint16_t> a = Plane<uint16_t>::Output(rng, W, H), b = a;
        // Without this both kernels would write into a's samples and b would keep nothing but
        // sentinels. The shared offset also gives both outputs the same place in their rows.
        b.at = b.samples.data() + a.Offset();
        c(ref.at, a.at, ref.pitch, a.pitch);
        k(ref.at, b.at, ref.pitch, b.pitch);
        return FirstDifference(a.samples, b.samples);
    };
}

// Both chroma planes of a 4:2:2 block: U and V references of one pitch
// with different samples, into outputs of another pitch.
template <int W = 4>
auto PairTrial() {
    // Runs a kernel that predicts U and V in one call. It takes one pitch for the two references
    // and one for the two outputs, which is why V's planes are made as copies of U's: a copy has
    // the same pitch and, once its at is set again, the same start.
    return [](PredPair16Kernel c, PredPair16Kernel k, std::mt19937& rng, int trial) {
        Plane<uint16_t> refU(rng, W, 8, 0, 4095, Pattern(trial));
        Plane<uint16_t> refV = refU;
        // Refills V's samples, margins included, with another pattern than U's, so that a kernel
        // reading U's reference for both planes gives a wrong V.
        Fill(rng, refV.samples.data(), refV.samples.size(), 0, 4095, 3 - Pattern(trial));
        refV.at = refV.samples.data() + refU.Offset();
        Plane<uint16_t> aU = Plane<uint16_t>::Output(rng, W, 8), aV = aU, bU = aU, bV = aU;
        aV.at = aV.samples.data() + aU.Offset(), bU.at = bU.samples.data() + aU.Offset();
        bV.at = bV.samples.data() + aU.Offset();
        c(refU.at, refV.at, aU.at, aV.at, refU.pitch, aU.pitch);
        k(refU.at, refV.at, bU.at, bV.at, refU.pitch, bU.pitch);
        const std::string u = FirstDifference(aU.samples, bU.samples);
        // U is compared first, and V only when U agrees. A message without the prefix is therefore
        // about V.
        return u.empty() ? FirstDifference(aV.samples, bV.samples) : "U: " + u;
    };
}

// The second prediction of a bi-predicted 4:2:2 block (W 4) or pair of
// neighbours (W 8) averaged with a first one over the whole 16-bit range.
template <int W = 4>
auto PairAverageTrial() {
    return [](PredPairAverageKernel c, PredPairAverageKernel k, std::mt19937& rng, int trial) {
        Plane<uint16_t> refU(rng, W, 8, 0, 4095, Pattern(trial));
        Plane<uint16_t> refV = refU;
        Fill(rng, refV.samples.data(), refV.samples.size(), 0, 4095, 3 - Pattern(trial));
        refV.at = refV.samples.data() + refU.Offset();
        // The first prediction of both planes in one contiguous buffer, without a pitch: 8 rows of
        // W for each of them, so 64 entries at W 4 and 128 at W 8.
        std::vector<uint16_t> first(16 * W);
        // Goes to 65535 and not just 4095, so the averaging itself must cope with values no sample
        // has, while the references stay in the 12-bit domain.
        Fill(rng, first.data(), first.size(), 0, 65535, Pattern(trial));
        Plane<uint16_t> aU = Plane<uint16_t>::Output(rng, W, 8), aV = aU, bU = aU, bV = aU;
        aV.at = aV.samples.data() + aU.Offset(), bU.at = bU.samples.data() + aU.Offset();
        bV.at = bV.samples.data() + aU.Offset();
        c(refU.at, refV.at, first.data(), aU.at, aV.at, refU.pitch, aU.pitch);
        k(refU.at, refV.at, first.data(), bU.at, bV.at, refU.pitch, bU.pitch);
        const std::string u = FirstDifference(aU.samples, bU.samples);
        return u.empty() ? FirstDifference(aV.samples, bV.samples) : "U: " + u;
    };
}

// A bi-predicted 8x8 block's second prediction averaged with a first one
// over the whole 16-bit range (the mean rounds up and must not wrap), into
// an output of another pitch; W 16: two neighbours' as one 16x8 block.
template <int W = 8>
auto LumaAverageTrial() {
    return [](PredAverageKernel c, PredAverageKernel k, std::mt19937& rng, int trial) {
        Plane<uint16_t> ref(rng, W, 8, 0, 4095, Pattern(trial));
        // Contiguous, W entries to a row: 64 for an 8x8 block and 128 for the 16x8 pair. The
        // kernels get no pitch for it.
        std::vector<uint16_t> first(8 * W);
        Fill(rng, first.data(), first.size(), 0, 65535, 3 - Pattern(trial));
        Plane<uint16_t> a = Plane<uint16_t>::Output(rng, W, 8), b = a;
        b.at = b.samples.data() + a.Offset();
        c(ref.at, first.data(), a.at, ref.pitch, a.pitch);
        k(ref.at, first.data(), b.at, ref.pitch, b.pitch);
        return FirstDifference(a.samples, b.samples);
    };
}

// Reductions from a plane (src pitch) to contiguous bytes, or from
// contiguous samples to a plane.
template <int W, int H>
auto ReduceTrial() {
    return [](ReduceBlockKernel c, ReduceBlockKernel k, std::mt19937& rng, int trial) {
        Plane<uint16_t> src(rng, W, H, 0, 4095, Pattern(trial));
        // The output has no pitch: W * H bytes back to back, 256 for 16x16, with guards on both
        // sides that catch a store wider than the last row.
        Guarded<uint8_t> a(W * H), b(W * H);
        c(src.at, a.at(), src.pitch);
        k(src.at, b.at(), src.pitch);
        return FirstDifference(a.v, b.v);
    };
}

// Builds one contract for each slot that generation 5 has kernels of its own for. The name given
// here goes with the contract and must stay as it is where a test below looks for it in the
// failure message, such as "AcScanNonZero". A kernel installed in a slot that neither this list
// nor SharedContracts covers makes the checker fail.
std::vector<kcheck::SlotContract> Gen5Contracts() {
    using namespace codec5;
    std::vector<kcheck::SlotContract> s;
    s.push_back(Contract("PredictChroma4x4V", PredictChroma4x4V, PredTrial<4, 4>()));
    s.push_back(Contract("PredictChroma4x4H", PredictChroma4x4H, PredTrial<4, 4>()));
    s.push_back(Contract("PredictChroma4x4Full", PredictChroma4x4Full, PredTrial<4, 4>()));
    s.push_back(Contract("PredictChroma4x4HV", PredictChroma4x4HV, PredTrial<4, 4>()));
    s.push_back(Contract("PredictLuma8x8H", PredictLuma8x8H, PredTrial<8, 8>()));
    s.push_back(Contract("PredictLuma8x8Full", PredictLuma8x8Full, PredTrial<8, 8>()));
    s.push_back(Contract("PredictLuma8x8HV", PredictLuma8x8HV, PredTrial<8, 8>()));
    s.push_back(Contract("PredictLuma8x8V", PredictLuma8x8V, PredTrial<8, 8>()));
    s.push_back(Contract("ReduceBlock16x16", ReduceBlock16x16, ReduceTrial<16, 16>()));
    s.push_back(Contract("ReduceBlock16x8", ReduceBlock16x8, ReduceTrial<16, 8>()));
    s.push_back(Contract("ReduceBlock8x8", ReduceBlock8x8, ReduceTrial<8, 8>()));

    s.push_back(Contract("ReduceRowToBytes", ReduceRowToBytes, [](auto c, auto k, std::mt19937& rng, int trial) {
        // Counts are multiples of 8; destinations at every alignment.
        const int count = 8 * (1 + static_cast<int>(rng() % 64));
        // Exactly count samples, with no margin after them.
        std::vector<uint16_t> src(static_cast<size_t>(count));
        Fill(rng, src.data(), src.size(), 0, 4095, Pattern(trial));
        // Moves the destination by 0 to 31 bytes, for which both buffers are 32 bytes longer. Even
        // at shift 31 nine sentinels are left after the last byte written.
        const size_t shift = rng() % 32;
        Guarded<uint8_t> a(static_cast<size_t>(count) + 32), b(static_cast<size_t>(count) + 32);
        c(a.at() + shift, src.data(), count);
        k(b.at() + shift, src.data(), count);
        return FirstDifference(a.v, b.v);
    }));
    s.push_back(Contract("ReduceRowsToPlane8x16", ReduceRowsToPlane8x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        // 16 rows of 8 contiguous samples, which the kernel spreads over a plane with a pitch.
        std::vector<uint16_t> src(128);
        Fill(rng, src.data(), src.size(), 0, 4095, Pattern(trial));
        Plane<uint8_t> a = Plane<uint8_t>::Output(rng, 8, 16), b = a;
        b.at = b.samples.data() + a.Offset();
        c(src.data(), a.at, a.pitch);
        k(src.data(), b.at, b.pitch);
        return FirstDifference(a.samples, b.samples);
    }));

    // Measures of contiguous blocks: any 16-bit values (residuals included).
    auto measure = [](auto c, auto k, std::mt19937& rng, int trial) {
        std::vector<int16_t> block(64);
        // Odd trials use nearly the whole 16-bit range and even ones the range of 12-bit
        // residuals. The even ones pass trial / 2, so that they go through the fixed patterns on
        // their own: trial 0 is all -4095, trial 2 all 4095 and trial 4 alternates.
        if (trial % 2) Fill(rng, block.data(), 64, -32767, 32767, Pattern(trial));
        else Fill(rng, block.data(), 64, -4095, 4095, Pattern(trial / 2));
        return CompareValues(c(block.data()), k(block.data()));
    };
    s.push_back(Contract("BlockEnergy", BlockEnergy, measure));
    s.push_back(Contract("BlockActivity8x8", BlockActivity8x8, measure));
    s.push_back(Contract("FieldActivity8x8", FieldActivity8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        Plane<uint16_t> src(rng, 8, 16, 0, 4095, Pattern(trial));
        // Odd trials step two rows at a time, as for one field of an interlaced block. Eight lines
        // then reach down to row 14, which is why the plane has 16 rows and not 8.
        const int pitch = trial % 2 ? 2 * src.pitch : src.pitch;
        return CompareValues(c(src.at, pitch), k(src.at, pitch));
    }));
    s.push_back(Contract("FieldTransformTest", codec5::FieldTransformTest, [](auto c, auto k, std::mt19937& rng, int trial) {
        // Two fields apart by a step with noise on top: mostly steps near
        // 32, where the adjacent lines' energy is about 65536 above the
        // fields' and the answer turns, some anywhere; every fourth trial
        // any 16-bit values, whose differences wrap.
        std::vector<int16_t> pair(128 + 1);
        int16_t* at = pair.data() + 1;  // unaligned
        if (trial % 4 == 3) {
            // trial / 4 lets these trials go through the patterns as well: trial 3 is all -32768,
            // 7 all 32767, 11 alternates, and those from 15 on are random.
            Fill(rng, at, 128, -32768, 32767, Pattern(trial / 4));
        } else {
            // 28 to 36 around the turning point on most trials, and 0 to 399 on every fourth one.
            const int step = trial % 4 == 2 ? static_cast<int>(rng() % 400) : 28 + static_cast<int>(rng() % 9);
            // Used as a modulus below, so it must not be 0. The noise added is 0 to noise - 1, and
            // a value of 1 means none.
            const int noise = 1 + static_cast<int>(rng() % 8);
            const int base = static_cast<int>(rng() % 3000);
            // Rows of eight: even rows hold base, odd rows base + step, each with its noise. With
            // base 1000, step 32 and noise 1, rows 0, 2 and 4 are 1000 and rows 1, 3 and 5 are
            // 1032.
            for (int i = 0; i < 128; ++i)
                at[i] = static_cast<int16_t>(base + ((i / 8) % 2) * step + static_cast<int>(rng() % noise));
        }
        // The two pointers are the upper and the lower 8x8 half of the 16 rows.
        return CompareValues(c(at, at + 64), k(at, at + 64));
    }));
    s.push_back(Contract("CopyBlockActivity8x8", CopyBlockActivity8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        Plane<uint16_t> src(rng, 8, 8, 0, 4095, Pattern(trial));
        Guarded<int16_t> a(64), b(64);
        // The language leaves the order of the two calls open. It does not matter, because each
        // writes to a block of its own and both have returned before the blocks are compared.
        const std::string value = CompareValues(c(src.at, a.at(), src.pitch), k(src.at, b.at(), src.pitch));
        return value.empty() ? FirstDifference(a.v, b.v) : value;
    }));
    s.push_back(Contract("CopyBlock8x8", CopyBlock8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        Plane<uint16_t> src(rng, 8, 8, 0, 4095, Pattern(trial));
        Guarded<int16_t> a(64), b(64);
        c(src.at, a.at(), src.pitch);
        k(src.at, b.at(), src.pitch);
        return FirstDifference(a.v, b.v);
    }));
    s.push_back(Contract("ResidualBlock8x8", ResidualBlock8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        Plane<uint16_t> pred(rng, 8, 8, 0, 4095, Pattern(trial));
        std::vector<int16_t> src(64);
        // On trials 1, 5, 9 and so on the source is all 0. With trial 1's prediction, which is all
        // 4095, every residual then has the largest magnitude two 12-bit samples can give.
        Fill(rng, src.data(), 64, 0, 4095, trial % 4 == 1 ? 0 : 3);
        Guarded<int16_t> a(64), b(64);
        c(src.data(), pred.at, a.at(), pred.pitch);
        k(src.data(), pred.at, b.at(), pred.pitch);
        return FirstDifference(a.v, b.v);
    }));
    // Like the residual alone, but the kernel also returns a measure. The value is compared first
    // and the block only when the value agrees, so a message in the "first difference" form means
    // that the returned values were equal.
    s.push_back(Contract("ResidualEnergy8x8", ResidualEnergy8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        Plane<uint16_t> pred(rng, 8, 8, 0, 4095, Pattern(trial));
        std::vector<int16_t> src(64);
        Fill(rng, src.data(), 64, 0, 4095, trial % 4 == 1 ? 0 : 3);
        Guarded<int16_t> a(64), b(64);
        const std::string value = CompareValues(c(src.data(), pred.at, a.at(), pred.pitch),
                                                k(src.data(), pred.at, b.at(), pred.pitch));
        return value.empty() ? FirstDifference(a.v, b.v) : value;
    }));
    s.push_back(Contract("CopyResidualMeasures8x8", CopyResidualMeasures8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        // Source and prediction at their own pitches; a flat source, a
        // prediction equal to it (no energy) and random ones.
        Plane<uint16_t> src(rng, 8, 8, 0, 4095, Pattern(trial));
        // Trials with remainder 4 by 5 predict from all zeros, so that the residual equals the
        // source.
        Plane<uint16_t> pred(rng, 8, 8, 0, 4095, trial % 5 == 4 ? 0 : Pattern(trial));
        // Each plane is walked at its own pitch. The copy comes after the prediction has been
        // filled, so it wins where both cases apply, as on trial 34.
        if (trial % 7 == 6)
            for (int r = 0; r < 8; ++r) std::copy(src.at + r * src.pitch, src.at + r * src.pitch + 8, pred.at + r * pred.pitch);
        Guarded<int16_t> ba(64), bb(64), ra(64), rb(64);
        // The two start out different. If neither kernel stored its energy they would still
        // compare unequal, so a store left out cannot pass unseen.
        uint32_t ea = 0, eb = 1;
        std::string d = CompareValues(c(src.at, src.pitch, pred.at, pred.pitch, ba.at(), ra.at(), &ea),
                                      k(src.at, src.pitch, pred.at, pred.pitch, bb.at(), rb.at(), &eb));
        // Must stay a statement of its own after the calls: the energies are only written once
        // both kernels have run.
        if (d.empty()) d = CompareValues(ea, eb);
        if (d.empty()) d = FirstDifference(ba.v, bb.v);
        if (d.empty()) d = FirstDifference(ra.v, rb.v);
        return d;
    }));
    s.push_back(Contract("CopyResidualMeasuresPair8x8", codec5::CopyResidualMeasuresPair8x8,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
        // As one block, and two neighbours unlike each other (one of them
        // flat, or matching its prediction), so that a mix-up of the halves
        // shows.
        Plane<uint16_t> src(rng, 16, 8, 0, 4095, Pattern(trial));
        Plane<uint16_t> pred(rng, 16, 8, 0, 4095, trial % 5 == 4 ? 0 : Pattern(trial));
        UnlikeNeighbours(src, pred, trial);
        const Guarded<int16_t> empty(64);
        // Index 0 belongs to the portable kernel and index 1 to the installed one; bl and br are
        // the copied left and right blocks, rl and rr their residuals. They can be made as plain
        // copies of one empty block because Guarded holds no pointer.
        Guarded<int16_t> bl[2] = {empty, empty}, br[2] = {empty, empty}, rl[2] = {empty, empty}, rr[2] = {empty, empty};
        // The four measures start at 0 for one kernel and at 1 for the other, so a measure that
        // neither of them writes is reported as a difference.
        uint32_t m[2][4] = {{}, {1, 1, 1, 1}};
        c(src.at, src.pitch, pred.at, pred.pitch, bl[0].at(), br[0].at(), rl[0].at(), rr[0].at(), m[0]);
        k(src.at, src.pitch, pred.at, pred.pitch, bl[1].at(), br[1].at(), rl[1].at(), rr[1].at(), m[1]);
        std::string d;
        // Measures first, then blocks, then residuals. Each step runs only while d is still empty,
        // so the message describes the earliest difference in that order.
        for (int i = 0; i < 4 && d.empty(); ++i) d = CompareValues(m[0][i], m[1][i]);
        if (d.empty()) d = FirstDifference(bl[0].v, bl[1].v);
        if (d.empty()) d = FirstDifference(br[0].v, br[1].v);
        if (d.empty()) d = FirstDifference(rl[0].v, rl[1].v);
        if (d.empty()) d = FirstDifference(rr[0].v, rr[1].v);
        return d;
    }));
    s.push_back(Contract("ClampStoreBlock", ClampStoreBlock, [](auto c, auto k, std::mt19937& rng, int trial) {
        std::vector<int16_t> src(64);
        // Trial 0 is all -32768 and trial 1 all 32767, so both ends of the clamp are met by whole
        // blocks and not only by chance.
        Fill(rng, src.data(), 64, -32768, 32767, Pattern(trial));
        Plane<uint16_t> a = Plane<uint16_t>::Output(rng, 8, 8), b = a;
        b.at = b.samples.data() + a.Offset();
        c(src.data(), a.at, a.pitch);
        k(src.data(), b.at, b.pitch);
        return FirstDifference(a.samples, b.samples);
    }));
    s.push_back(Contract("AddClampBlock", AddClampBlock, [](auto c, auto k, std::mt19937& rng, int trial) {
        // Here the output is also an input, so both planes start with the same samples instead of
        // sentinels. A write outside the block still shows, because only one of the two copies
        // would change.
        Plane<uint16_t> a(rng, 8, 8, 0, 4095, Pattern(trial));
        Plane<uint16_t> b = a;
        b.at = b.samples.data() + a.Offset();
        std::vector<int16_t> src(64);
        // Trials 2, 6, 10 and so on alternate between the two extremes and the others are random.
        // The sums run from -8192 to 4095 + 8191 = 12286, well past both ends of the 12-bit range.
        Fill(rng, src.data(), 64, -8192, 8191, trial % 4 == 2 ? 2 : 3);
        c(a.at, src.data(), a.pitch);
        k(b.at, src.data(), b.pitch);
        return FirstDifference(a.samples, b.samples);
    }));
    auto average = [](int n) {
        // n is captured by value: the inner lambda is stored in the contract and runs long after
        // average has returned.
        return [n](auto c, auto k, std::mt19937& rng, int trial) {
            // Two different predictions over the whole 16-bit range (odd
            // sums show the rounding, the top values an overflow), into a
            // plane.
            std::vector<uint16_t> pa(n * n), pb(n * n);
            Fill(rng, pa.data(), pa.size(), 0, 65535, Pattern(trial));
            Fill(rng, pb.data(), pb.size(), 0, 65535, 3 - Pattern(trial));
            Plane<uint16_t> a = Plane<uint16_t>::Output(rng, n, n), b = a;
            b.at = b.samples.data() + a.Offset();
            // These kernels take the destination first, then the two contiguous predictions,
            // unlike the prediction kernels above, where the reference comes first.
            c(a.at, pa.data(), pb.data(), a.pitch);
            k(b.at, pa.data(), pb.data(), b.pitch);
            return FirstDifference(a.samples, b.samples);
        };
    };
    s.push_back(Contract("AveragePredictions4x4", codec5::AveragePredictions4x4, average(4)));
    s.push_back(Contract("AveragePredictions8x8", codec5::AveragePredictions8x8, average(8)));
    s.push_back(Contract("PredictChroma4x8HV", PredictChroma4x8HV, PredTrial<4, 8>()));
    s.push_back(Contract("PredictChroma4x8V", PredictChroma4x8V, PredTrial<4, 8>()));
    s.push_back(Contract("PredictChroma4x8H", PredictChroma4x8H, PredTrial<4, 8>()));
    s.push_back(Contract("PredictChroma4x8Full", PredictChroma4x8Full, PredTrial<4, 8>()));
    s.push_back(Contract("CompensateLuma8x8HV", CompensateLuma8x8HV, PredTrial<8, 8>()));
    s.push_back(Contract("CompensateLuma8x8V", CompensateLuma8x8V, PredTrial<8, 8>()));
    s.push_back(Contract("CompensateLuma8x8H", CompensateLuma8x8H, PredTrial<8, 8>()));
    s.push_back(Contract("CompensateLuma8x8Full", CompensateLuma8x8Full, PredTrial<8, 8>()));
    // A field of an 8x8 block has four lines, so these rows are checked on 8x4 blocks; a fifth
    // line written would land in the sentinels below.
    s.push_back(Contract("CompensateLumaFieldHV", CompensateLumaFieldHV, PredTrial<8, 4>()));
    s.push_back(Contract("CompensateLumaFieldV", CompensateLumaFieldV, PredTrial<8, 4>()));
    s.push_back(Contract("CompensateLumaFieldH", CompensateLumaFieldH, PredTrial<8, 4>()));
    s.push_back(Contract("CompensateLumaFieldFull", CompensateLumaFieldFull, PredTrial<8, 4>()));
    s.push_back(Contract("CompensateChroma4x4HV", CompensateChroma4x4HV, PredTrial<4, 4>()));
    s.push_back(Contract("CompensateChroma4x4V", CompensateChroma4x4V, PredTrial<4, 4>()));
    s.push_back(Contract("CompensateChroma4x4H", CompensateChroma4x4H, PredTrial<4, 4>()));
    s.push_back(Contract("CompensateChroma4x4Full", CompensateChroma4x4Full, PredTrial<4, 4>()));
    s.push_back(Contract("CompensateChroma4x8HV", CompensateChroma4x8HV, PredTrial<4, 8>()));
    s.push_back(Contract("CompensateChroma4x8V", CompensateChroma4x8V, PredTrial<4, 8>()));
    s.push_back(Contract("CompensateChroma4x8H", CompensateChroma4x8H, PredTrial<4, 8>()));
    s.push_back(Contract("CompensateChroma4x8Full", CompensateChroma4x8Full, PredTrial<4, 8>()));
    s.push_back(Contract("AveragePredictionsPair4x8", codec5::AveragePredictionsPair4x8,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
                             // Both planes' two predictions over the whole 16-bit
                             // range, U's and V's different, into two planes.
                             std::vector<uint16_t> pa(64), pb(64);
                             // 64 entries hold both planes' 4x8 blocks, 32 for each.
                             Fill(rng, pa.data(), pa.size(), 0, 65535, Pattern(trial));
                             Fill(rng, pb.data(), pb.size(), 0, 65535, 3 - Pattern(trial));
                             Plane<uint16_t> aU = Plane<uint16_t>::Output(rng, 4, 8), aV = aU, bU = aU, bV = aU;
                             aV.at = aV.samples.data() + aU.Offset(), bU.at = bU.samples.data() + aU.Offset();
                             bV.at = bV.samples.data() + aU.Offset();
                             c(aU.at, aV.at, pa.data(), pb.data(), aU.pitch);
                             k(bU.at, bV.at, pa.data(), pb.data(), bU.pitch);
                             const std::string u = FirstDifference(aU.samples, bU.samples);
                             return u.empty() ? FirstDifference(aV.samples, bV.samples) : "U: " + u;
                         }));
    s.push_back(Contract("CompensateChromaPair4x8HV", CompensateChromaPair4x8HV, PairTrial()));
    s.push_back(Contract("CompensateChromaPair4x8V", CompensateChromaPair4x8V, PairTrial()));
    s.push_back(Contract("CompensateChromaPair4x8H", CompensateChromaPair4x8H, PairTrial()));
    s.push_back(Contract("CompensateChromaPair4x8Full", CompensateChromaPair4x8Full, PairTrial()));
    s.push_back(Contract("CompensateChromaPairAverage4x8HV", CompensateChromaPairAverage4x8HV, PairAverageTrial()));
    s.push_back(Contract("CompensateChromaPairAverage4x8V", CompensateChromaPairAverage4x8V, PairAverageTrial()));
    s.push_back(Contract("CompensateChromaPairAverage4x8H", CompensateChromaPairAverage4x8H, PairAverageTrial()));
    s.push_back(
        Contract("CompensateChromaPairAverage4x8Full", CompensateChromaPairAverage4x8Full, PairAverageTrial()));
    s.push_back(Contract("CompensateLumaAverage8x8HV", CompensateLumaAverage8x8HV, LumaAverageTrial()));
    s.push_back(Contract("CompensateLumaAverage8x8V", CompensateLumaAverage8x8V, LumaAverageTrial()));
    s.push_back(Contract("CompensateLumaAverage8x8H", CompensateLumaAverage8x8H, LumaAverageTrial()));
    s.push_back(Contract("CompensateLumaAverage8x8Full", CompensateLumaAverage8x8Full, LumaAverageTrial()));
    // Two neighbouring 8x8 blocks moved by one vector are checked as a single 16x8 block, so the
    // seam between them is compared like any other column.
    s.push_back(Contract("CompensateLumaPair16x8HV", CompensateLumaPair16x8HV, PredTrial<16, 8>()));
    s.push_back(Contract("CompensateLumaPair16x8V", CompensateLumaPair16x8V, PredTrial<16, 8>()));
    s.push_back(Contract("CompensateLumaPair16x8H", CompensateLumaPair16x8H, PredTrial<16, 8>()));
    s.push_back(Contract("CompensateLumaPair16x8Full", CompensateLumaPair16x8Full, PredTrial<16, 8>()));
    s.push_back(Contract("CompensateChromaPair8x8HV", CompensateChromaPair8x8HV, PairTrial<8>()));
    s.push_back(Contract("CompensateChromaPair8x8V", CompensateChromaPair8x8V, PairTrial<8>()));
    s.push_back(Contract("CompensateChromaPair8x8H", CompensateChromaPair8x8H, PairTrial<8>()));
    s.push_back(Contract("CompensateChromaPair8x8Full", CompensateChromaPair8x8Full, PairTrial<8>()));
    s.push_back(
        Contract("CompensateChromaPairAverage8x8HV", CompensateChromaPairAverage8x8HV, PairAverageTrial<8>()));
    s.push_back(Contract("CompensateChromaPairAverage8x8V", CompensateChromaPairAverage8x8V, PairAverageTrial<8>()));
    s.push_back(Contract("CompensateChromaPairAverage8x8H", CompensateChromaPairAverage8x8H, PairAverageTrial<8>()));
    s.push_back(
        Contract("CompensateChromaPairAverage8x8Full", CompensateChromaPairAverage8x8Full, PairAverageTrial<8>()));
    s.push_back(Contract("CompensateLumaPairAverage16x8HV", CompensateLumaPairAverage16x8HV, LumaAverageTrial<16>()));
    s.push_back(Contract("CompensateLumaPairAverage16x8V", CompensateLumaPairAverage16x8V, LumaAverageTrial<16>()));
    s.push_back(Contract("CompensateLumaPairAverage16x8H", CompensateLumaPairAverage16x8H, LumaAverageTrial<16>()));
    s.push_back(
        Contract("CompensateLumaPairAverage16x8Full", CompensateLumaPairAverage16x8Full, LumaAverageTrial<16>()));
    s.push_back(Contract("SumSquaredDiff", codec5::SumSquaredDiff, [](auto c, auto k, std::mt19937& rng, int trial) {
        // Rows of any length (a vector's tail, a 1920-sample row), 12-bit or
        // the whole 16-bit range, where differences wrap and two squares
        // reach 2^31.
        const int count = trial % 4 == 0 ? 1920 + trial % 7 : static_cast<int>(rng() % 70);
        const int hi = trial % 2 ? 4095 : 65535;
        // One sample more than the row needs, as both kernels are called from index 1, away from
        // the vector's own alignment.
        std::vector<uint16_t> a(static_cast<size_t>(count) + 1), b(a.size());
        Fill(rng, a.data(), a.size(), 0, hi, Pattern(trial));
        Fill(rng, b.data(), b.size(), 0, hi, 3 - Pattern(trial));
        // Replaces the fill above. In 16 bits 0 - 32768 is -32768, the one difference without a
        // positive counterpart, and its square is 2^30, so two neighbouring squares already pass
        // the signed 32-bit range.
        if (trial == 6) {  // every difference -32768
            std::fill(a.begin(), a.end(), static_cast<uint16_t>(0));
            std::fill(b.begin(), b.end(), static_cast<uint16_t>(32768));
        }
        return CompareValues(static_cast<int64_t>(c(a.data() + 1, b.data() + 1, count)),
                             static_cast<int64_t>(k(a.data() + 1, b.data() + 1, count)));
    }));
    // Orders of every length from none to all 63 kept positions over any
    // raster places (a shuffle: each place can be at any bit; the entries
    // past the count random), blocks from empty to full, with coefficients
    // whose only bit is the sign, the high byte or the low one.
    s.push_back(Contract("AcScanNonZero", codec5::AcScanNonZero, [](auto c, auto k, std::mt19937& rng, int trial) {
        uint8_t raster[64];
        // Starting from 0..63 and shuffling keeps every raster place present exactly once, so an
        // entry past the count is still a valid index into the block.
        for (int r = 0; r < 64; ++r) raster[r] = static_cast<uint8_t>(r);
        std::shuffle(raster, raster + 64, rng);
        // Trial 0 has no positions at all and trial 1 all 63. The later ones take anything from 0
        // to 63.
        const int count = trial < 2 ? 63 * trial : static_cast<int>(rng() % 64);
        constexpr int16_t kValues[] = {1, -1, -32768, 0x0100, 0x7FFF, -32767, 0x0080};
        // The share of coefficients that are not zero goes 0, 25, 50, 75 and 100 percent over each
        // five trials, so empty and full blocks keep coming back.
        const int percent = trial % 5 == 4 ? 100 : 25 * (trial % 5);
        int16_t block[64];
        // int16_t{0} gives both branches the same type. A coefficient draws a second number only
        // when it is not zero.
        for (int16_t& v : block) v = static_cast<int>(rng() % 100) < percent ? kValues[rng() % 7] : int16_t{0};
        return CompareValues(static_cast<int64_t>(c(raster, count, block)),
                             static_cast<int64_t>(k(raster, count, block)));
    }));
    // A stretch of one or two block rows of up to 40 columns, flags with
    // any activity, level and class (class 1 among them), the scan's orders
    // and blocks as above; the stop flag clear, set, or absent. The entries
    // past the ones written keep their sentinels.
    const auto gatherTrial = [](AcGatherKernel c, AcGatherKernel k, std::mt19937& rng, int trial) {
        uint8_t raster[64];
        for (int r = 0; r < 64; ++r) raster[r] = static_cast<uint8_t>(r);
        std::shuffle(raster, raster + 64, rng);
        const int count = trial < 2 ? 63 * trial : static_cast<int>(rng() % 64);
        // The first four trials take stretches of 1 to 4 columns, the lengths below or at a small
        // vector step, and the later ones 1 to 40.
        const int n = trial < 4 ? 1 + trial : 1 + static_cast<int>(rng() % 40);
        const bool two = trial % 3 != 0;
        // first is at most 2, so the last block of the second row is at most 2 + 2n - 1 = 2n + 1,
        // and 2n + 3 blocks cover it with one to spare. A greater range for first needs more
        // blocks here.
        const int blocks = 2 * n + 3;
        std::vector<int16_t> coefficients(64 * static_cast<size_t>(blocks));
        constexpr int16_t kValues[] = {1, -1, -32768, 0x0100, 0x7FFF, -32767, 0x0080};
        // 0 to 60 percent of the coefficients are not zero, in steps of ten over each seven
        // trials.
        const int percent = 10 * (trial % 7);
        for (int16_t& v : coefficients)
            v = static_cast<int>(rng() % 100) < percent ? kValues[rng() % 7] : int16_t{0};
        std::vector<BlockInfo> info(static_cast<size_t>(blocks));
        // All 32 flag bits are random, so bits that the kernel should not look at are set as often
        // as those it tests.
        for (BlockInfo& b : info) b = {static_cast<uint32_t>(rng()), 0, 0};
        // Set on trials 5, 16, 27 and so on. Trial 27 also passes a null stop pointer, so its flag
        // is never seen by the kernels.
        const int32_t stopFlag = trial % 11 == 5 ? 1 : 0;
        // The job keeps only pointers to the raster, the coefficients, the infos and the flag. All
        // of them are locals that live until both kernels have returned.
        const AcGatherJob job{raster, count, coefficients.data(), info.data(), trial % 4 == 3 ? nullptr : &stopFlag};
        // -1 as the second row's first block means that there is only one row.
        const int first = static_cast<int>(rng() % 3), second = two ? first + n : -1;
        qvcodec::AcRunBlock sentinel{nullptr, 0x5A5A5A5A5A5A5A5Aull, -7, -7};
        // Two rows give at most 2n entries. The kernels write from index 1 on, which leaves one
        // sentinel entry before the output and at least one after it.
        std::vector<qvcodec::AcRunBlock> a(static_cast<size_t>(2 * n + 2), sentinel), b = a;
        const int ra = c(job, first, second, n, a.data() + 1), rb = k(job, first, second, n, b.data() + 1);
        // The return value is compared before the entries. It also tells how many entries were
        // written and whether the gathering was stopped, as GatherScanningClassOne below relies
        // on.
        if (ra != rb) return "returned: " + CompareValues(ra, rb);
        for (size_t i = 0; i < a.size(); ++i) {
            const auto& x = a[i];
            const auto& y = b[i];
            // Goes over the whole vector and not just the entries returned, so that an entry
            // written past the count is found. The message counts from the first output, which
            // makes the guard in front entry -1.
            if (x.block != y.block || x.nonZero != y.nonZero || x.endBase != y.endBase || x.first != y.first)
                return "entry " + std::to_string(static_cast<int>(i) - 1) + " differs";
        }
        // A std::string and not "", because all returns of the lambda must have the same type.
        return std::string();
    };
    s.push_back(Contract("AcGatherIntra", codec5::AcGatherIntra, gatherTrial));
    s.push_back(Contract("AcGatherInter", codec5::AcGatherInter, gatherTrial));
    s.push_back(Contract("StoreBlock16x16", StoreBlock16x16, [](auto c, auto k, std::mt19937& rng, int trial) {
        std::vector<uint8_t> src(256);
        Fill(rng, src.data(), 256, 0, 255, Pattern(trial));
        Plane<uint8_t> a = Plane<uint8_t>::Output(rng, 16, 16), b = a;
        b.at = b.samples.data() + a.Offset();
        c(src.data(), a.at, a.pitch);
        k(src.data(), b.at, b.pitch);
        return FirstDifference(a.samples, b.samples);
    }));
    s.push_back(Contract("AccumulateMagnitudes", AccumulateMagnitudes, [](auto c, auto k, std::mt19937& rng, int trial) {
        std::vector<int16_t> block(64);
        Fill(rng, block.data(), 64, -32767, 32767, Pattern(trial));
        // About a third of the coefficients become zero, so that zeros and large magnitudes stand
        // side by side in one block.
        for (int16_t& v : block)
            if (rng() % 3 == 0) v = 0;
        Guarded<int16_t> a(64), b(64);
        // The sums start anywhere up to 32767, so adding a large magnitude can pass the signed
        // 16-bit range, and both kernels must then end with the same bits.
        Fill(rng, a.at(), 64, 0, 0x7FFF, 3);
        // Copies the guards as well, so the two accumulators are equal throughout before the
        // kernels add to them.
        std::copy(a.v.begin(), a.v.end(), b.v.begin());
        c(block.data(), a.at());
        k(block.data(), b.at());
        return FirstDifference(a.v, b.v);
    }));
    auto dequantise = [](auto c, auto k, std::mt19937& rng, int trial) {
        std::vector<int16_t> levels(64);
        std::vector<uint16_t> steps(64);
        Fill(rng, levels.data(), 64, -32768, 32767, Pattern(trial));
        // Trials 1, 5, 9 and so on take the largest step, 65535, at every position. Most products
        // do not fit in 16 bits, and both kernels must reduce them alike.
        Fill(rng, steps.data(), 64, 0, 65535, trial % 4 == 1 ? 1 : 3);
        Guarded<int16_t> a(64), b(64);
        c(levels.data(), steps.data(), a.at());
        k(levels.data(), steps.data(), b.at());
        return FirstDifference(a.v, b.v);
    };
    s.push_back(Contract("DequantizeBlock8x8", DequantizeBlock8x8, dequantise));
    s.push_back(Contract("DequantizeBlock4x4", DequantizeBlock4x4, dequantise));

    // Quantisers: coefficients above -32768, thresholds and reciprocals in
    // 0..0x7FFF as the table builder makes them.
    auto quantise = [](auto c, auto k, std::mt19937& rng, int trial) {
        // Odd trials cover the coefficient range up to its ends. Even ones stay within 600 either
        // side of zero, where small levels and values under the thresholds are common.
        std::vector<int16_t> x(64);
        if (trial % 2) Fill(rng, x.data(), 64, -32767, 32767, Pattern(trial));
        else Fill(rng, x.data(), 64, -600, 600, 3);
        // Three runs of 64 entries in one buffer. The settling trials below read the first run as
        // the reciprocals and the last, from 128 on, as the thresholds.
        std::vector<uint16_t> tables(192);
        Fill(rng, tables.data(), 64, 0, 0x7FFF, trial % 5 == 4 ? 1 : 3);
        // Two trials in three keep these runs at or below 400, so that many coefficients pass
        // them. With limits up to 0x7FFF in every trial most blocks would quantise to almost
        // nothing.
        Fill(rng, tables.data() + 64, 128, 0, trial % 3 ? 400 : 0x7FFF, 3);
        Guarded<int16_t> la(64), lb(64), ma(64), mb(64);
        // la and lb take the levels, ma and mb the accumulators. The accumulators start from equal
        // small counts, so a kernel that overwrites them instead of adding shows.
        Fill(rng, ma.at(), 64, 0, 7, 3);
        std::copy(ma.v.begin(), ma.v.end(), mb.v.begin());
        int ea, eb;
        // Kernels of this type take two table pointers and no accumulator, the others one pointer
        // to the whole buffer and an accumulator. The choice must be made at compile time, as each
        // call would not compile for the other signature. For the first type ma and mb stay as
        // copied and compare equal.
        if constexpr (std::is_same_v<decltype(c), Quantize5Kernel>) {
            ea = c(x.data(), tables.data() + 64, tables.data(), la.at());
            eb = k(x.data(), tables.data() + 64, tables.data(), lb.at());
        } else {
            ea = c(x.data(), tables.data(), la.at(), ma.at());
            eb = k(x.data(), tables.data(), lb.at(), mb.at());
        }
        std::string d = CompareValues(ea, eb);
        if (d.empty()) d = FirstDifference(la.v, lb.v);
        if (d.empty()) d = FirstDifference(ma.v, mb.v);
        return d;
    };
    s.push_back(Contract("QuantizeBlock", QuantizeBlock, quantise));
    s.push_back(Contract("QuantizeAccumulateA", QuantizeAccumulateA, quantise));
    s.push_back(Contract("QuantizeAccumulateB", QuantizeAccumulateB, quantise));
    // The settling quantisers: the blocks above, and sparse ones near the
    // left-out rule (a DC and a few AC coefficients quantising to 0, 1 or
    // 2 of either sign, anywhere in the scan, among coefficients below
    // their thresholds).
    auto settle = [quantise](auto c, auto k, std::mt19937& rng, int trial) {
        // Even trials run the general quantiser trial unchanged, and the odd ones go on to build
        // the sparse blocks below.
        if (trial % 2 == 0) return quantise(c, k, rng, trial);
        std::vector<uint16_t> tables(192);
        // At least 0x2000, so the reciprocal can serve as a divisor below, and the magnitude
        // needed for level 1 or 2 stays at 8 or less.
        Fill(rng, tables.data(), 64, 0x2000, 0x7FFF, 3);
        Fill(rng, tables.data() + 128, 64, 1, 400, 3);
        std::vector<int16_t> x(64);
        for (int i = 0; i < 64; ++i) x[i] = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
        // Clears what reaches its threshold and keeps the rest: with a threshold of 150 a
        // coefficient of 149 stays and one of -200 becomes 0. What is left must not count, so only
        // the coefficients placed next decide the outcome.
        for (int i = 0; i < 64; ++i)
            if (std::abs(x[i]) >= tables[128 + i]) x[i] = 0;
        const int placed = static_cast<int>(rng() % 4);
        for (int n = 0; n < placed; ++n) {
            // The condition is the whole of n == 0 && rng() % 2. The first coefficient placed is
            // thus the DC half the time, and otherwise any of the 64 positions, as are the later
            // ones. A position may come up twice, and the last value then stands.
            const int at = n == 0 && rng() % 2 ? 0 : static_cast<int>(rng() % 64);
            // Only odd trials get here. Those with remainder 1 by 4 place level 1 alone, and those
            // with remainder 3 place 1 or 2.
            const int level = 1 + static_cast<int>(rng() % 2) * (trial % 4 == 1 ? 0 : 1);
            // A magnitude that quantises to `level` at this position's reciprocal.
            const int m = std::min(32767, (level * 32768 + tables[at] / 2) / tables[at]);
            // The sign is random. The magnitude is rounded to the nearest: level 2 at reciprocal
            // 8192 gives (65536 + 4096) / 8192 = 8, and 8 * 8192 / 32768 is 2 again.
            x[at] = static_cast<int16_t>(rng() % 2 ? m : -m);
            // Lowers the threshold at this position to the magnitude when it was higher, from 300
            // to 8 in that case; otherwise the placed coefficient would be dropped before it got a
            // level.
            tables[128 + at] = static_cast<uint16_t>(std::min<int>(tables[128 + at], m));
        }
        Guarded<int16_t> la(64), lb(64), ma(64), mb(64);
        Fill(rng, ma.at(), 64, 0, 7, 3);
        std::copy(ma.v.begin(), ma.v.end(), mb.v.begin());
        std::string d = CompareValues(c(x.data(), tables.data(), la.at(), ma.at()), k(x.data(), tables.data(), lb.at(), mb.at()));
        if (d.empty()) d = FirstDifference(la.v, lb.v);
        if (d.empty()) d = FirstDifference(ma.v, mb.v);
        return d;
    };
    // Both settling quantisers share one trial, so a change to the sparse blocks above affects the
    // two contracts together.
    s.push_back(Contract("QuantizeIntraB", QuantizeIntraB, settle));
    s.push_back(Contract("QuantizeInterB", QuantizeInterB, settle));
    // A stretch of up to 40 blocks: flags with any bits (active, intra,
    // level, class), intra and inter tables of their own, each block dense,
    // sparse near the left-out rule or zero; the accumulator's entries with
    // more bits than the DC mark, so that the mark's store shows; the
    // outputs of inactive blocks keep their sentinels.
    s.push_back(Contract("QuantizeStretchB", codec5::QuantizeStretchB, [](auto c, auto k, std::mt19937& rng, int trial) {
        // Stretches of 1 to 4 blocks come first, so that the tails of a kernel that takes several
        // blocks at a time are met at once, and then anything up to 40.
        const int n = trial < 4 ? 1 + trial : 1 + static_cast<int>(rng() % 40);
        std::vector<uint16_t> intra(192), inter(192);
        // The two sets are filled separately, so a block quantised with the wrong one gives other
        // levels. Reciprocals of at least 0x2000 are divisors further down. The other entries
        // start at 1, which keeps a zero coefficient below every threshold.
        for (std::vector<uint16_t>* t : {&intra, &inter}) {
            Fill(rng, t->data(), 64, 0x2000, 0x7FFF, 3);
            Fill(rng, t->data() + 64, 128, 1, trial % 3 ? 400 : 0x7FFF, 3);
        }
        std::vector<int16_t> x(64 * static_cast<size_t>(n));
        std::vector<BlockInfo> a(static_cast<size_t>(n));
        for (int b = 0; b < n; ++b) {
            int16_t* block = x.data() + 64 * b;
            const uint32_t flags = static_cast<uint32_t>(rng());
            // Bit 0 marks an active block. Every fifth trial sets it in all of them, which makes a
            // stretch without gaps; the others mix active and inactive blocks at random. The two
            // 16-bit fields start with random values, so a store that is left out shows.
            a[b] = {trial % 5 == 0 ? flags | 1u : flags, static_cast<int16_t>(rng()), static_cast<int16_t>(rng())};
            // Bit 1 chooses the intra tables. The coefficients below are made to fit the same
            // tables that the kernel picks for this block.
            const uint16_t* t = (a[b].flags & 2u) ? intra.data() : inter.data();
            // A quarter of the blocks are dense, a quarter zero and half sparse. The zero case
            // needs no work because x starts out zeroed.
            switch (rng() % 4) {
                case 0: Fill(rng, block, 64, -32767, 32767, 3); break;
                case 1: break;  // every coefficient zero
                default:
                    // Below every threshold but a few, quantising to 1 or 2.
                    for (int i = 0; i < 64; ++i) block[i] = 0;
                    for (int m = static_cast<int>(rng() % 4); m > 0; --m) {
                        const int at = static_cast<int>(rng() % 64);
                        const int level = 1 + static_cast<int>(rng() % 2);
                        // The larger of the position's threshold and the magnitude for the wanted
                        // level, so the coefficient never lies below its threshold. With threshold
                        // 300, reciprocal 8192 and level 1 the magnitude is 36864 / 8192 = 4, and
                        // 300 is used.
                        const int v = std::min(32767, std::max<int>(t[128 + at], (level * 32768 + t[at] / 2) / t[at]));
                        block[at] = static_cast<int16_t>(rng() % 2 ? v : -v);
                    }
            }
        }
        // The kernels change the infos in place, so each gets its own copy. Those of the portable
        // kernel stay in a.
        std::vector<BlockInfo> b = a;
        Guarded<int16_t> oa(64 * static_cast<size_t>(n)), ob(64 * static_cast<size_t>(n)), ma(64), mb(64);
        Fill(rng, ma.at(), 64, 0, 0x7FFF, 3);
        std::copy(ma.v.begin(), ma.v.end(), mb.v.begin());
        // A level of 0 to 15 for the whole stretch. Both kernels get the same job, and both read
        // the same coefficients.
        const QuantStretchJob job{intra.data(), inter.data(), static_cast<int>(rng() % 16)};
        c(job, a.data(), x.data(), oa.at(), n, ma.at());
        k(job, b.data(), x.data(), ob.at(), n, mb.at());
        // The infos come first, as a wrong flag often explains wrong levels. A block that differs
        // in reserved alone is still reported, but then both parts of the message are empty.
        for (int i = 0; i < n; ++i)
            if (a[i].flags != b[i].flags || a[i].dc != b[i].dc || a[i].reserved != b[i].reserved)
                return "block " + std::to_string(i) + ": flags " + CompareValues(a[i].flags, b[i].flags) + ", DC " +
                       CompareValues(a[i].dc, b[i].dc);
        std::string d = FirstDifference(oa.v, ob.v);
        if (d.empty()) d = FirstDifference(ma.v, mb.v);
        // Says that the infos agreed and that the difference lies in the levels or the
        // accumulator.
        return d.empty() ? d : "outputs or accumulator: " + d;
    }));

    // Smooths in place, so both planes start with the same samples. The samples on the far side of
    // the edge, left of or above the block, lie in the plane's margin, and a change to any other
    // sample shows because the whole plane is compared.
    auto smooth = [](auto c, auto k, std::mt19937& rng, int trial) {
        Plane<uint16_t> a(rng, 8, 8, 0, 4095, Pattern(trial));
        Plane<uint16_t> b = a;
        b.at = b.samples.data() + a.Offset();
        c(a.at, a.pitch);
        k(b.at, b.pitch);
        return FirstDifference(a.samples, b.samples);
    };
    s.push_back(Contract("SmoothVerticalEdge8", SmoothVerticalEdge8, smooth));
    s.push_back(Contract("SmoothHorizontalEdge4", SmoothHorizontalEdge4, smooth));
    s.push_back(Contract("SmoothVerticalEdge4", SmoothVerticalEdge4, smooth));

    // Transforms: forward of samples or residuals; inverse of coefficients
    // of every size (both wrap every sum in 16 bits alike).
    s.push_back(Contract("ForwardTransform8x8", ForwardTransform8x8, [](auto c, auto k, std::mt19937& rng, int trial) {
        // Odd trials take samples, 0..4095, and even ones residuals, which may be negative. Trial
        // 0 is all -4095, trial 1 all 4095 and trial 2 alternates between the two.
        Plane<int16_t> src(rng, 8, 8, trial % 2 ? 0 : -4095, 4095, Pattern(trial));
        Guarded<int16_t> a(64), b(64);
        c(src.at, src.pitch, a.at());
        k(src.at, src.pitch, b.at());
        return FirstDifference(a.v, b.v);
    }));
    s.push_back(Contract("CopyActivityTransformPair8x8", codec5::CopyActivityTransformPair8x8,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
        // Two blocks of one plane, side by side (chroma neighbours) or one
        // above the other (a luma column pair), one of them flat on some
        // trials so that a mix-up of the halves shows; the reduced rows into
        // a guarded plane of their own pitch, or none.
        Plane<uint16_t> plane(rng, 16, 16, 0, 4095, Pattern(trial));
        const bool stacked = trial % 2 == 0;
        uint16_t* a = plane.at;
        // Eight rows down or eight columns across. The plane is 16 by 16, so either second block
        // lies inside it.
        uint16_t* b = stacked ? plane.at + 8 * plane.pitch : plane.at + 8;
        if (trial % 3 == 1) {
            // Trial 1 flattens the first block, with value 37, and trial 4 the second, with 148.
            uint16_t* flat = trial % 4 == 1 ? a : b;
            const auto value = static_cast<uint16_t>(trial * 37 % 4096);
            for (int r = 0; r < 8; ++r) std::fill(flat + r * plane.pitch, flat + r * plane.pitch + 8, value);
        }
        // Every fifth trial passes a null destination for the reduced rows. The kernels must then
        // leave them out, and both byte planes keep their sentinels.
        const bool reduced = trial % 5 != 4;
        // Each call to Output draws a pitch and a start of its own, so the second plane is turned
        // into a twin of the first by the next three statements.
        Plane<uint8_t> bytes[2] = {Plane<uint8_t>::Output(rng, 8, 16), Plane<uint8_t>::Output(rng, 8, 16)};
        bytes[1].samples = bytes[0].samples;
        // After the assignment of samples, which may move the vector's storage, and from the first
        // plane's offset, so that both outputs start at the same place.
        bytes[1].at = bytes[1].samples.data() + bytes[0].Offset();
        bytes[1].pitch = bytes[0].pitch;
        const Guarded<int16_t> empty(64);
        Guarded<int16_t> outA[2] = {empty, empty}, outB[2] = {empty, empty};
        // One activity for each block. The second pair starts at 1 against 0, so an activity that
        // neither kernel stores is found.
        uint32_t activities[2][2] = {{}, {1, 1}};
        c(a, b, plane.pitch, outA[0].at(), outB[0].at(), reduced ? bytes[0].at : nullptr, bytes[0].pitch,
          activities[0]);
        k(a, b, plane.pitch, outA[1].at(), outB[1].at(), reduced ? bytes[1].at : nullptr, bytes[1].pitch,
          activities[1]);
        std::string d = CompareValues(activities[0][0], activities[1][0]);
        if (d.empty()) d = CompareValues(activities[0][1], activities[1][1]);
        if (d.empty()) d = FirstDifference(outA[0].v, outA[1].v);
        if (d.empty()) d = FirstDifference(outB[0].v, outB[1].v);
        if (d.empty()) d = FirstDifference(bytes[0].samples, bytes[1].samples);
        return d;
    }));
    s.push_back(Contract("ResidualMeasuresTransformPair8x8", codec5::ResidualMeasuresTransformPair8x8,
                         [](auto c, auto k, std::mt19937& rng, int trial) {
        // Two neighbours unlike each other (one of them flat, or matching
        // its prediction, or both far from it), so that a mix-up of the
        // halves shows in the measures or in the transforms.
        Plane<uint16_t> src(rng, 16, 8, 0, 4095, Pattern(trial));
        // The prediction is all 0 on trials with remainder 4 by 5 and all 4095 on those with
        // remainder 3. UnlikeNeighbours runs afterwards and may still replace one half.
        Plane<uint16_t> pred(rng, 16, 8, 0, 4095, trial % 5 == 4 ? 0 : trial % 5 == 3 ? 1 : Pattern(trial));
        UnlikeNeighbours(src, pred, trial);
        // The coefficients of both blocks go into one output of 128 entries, 64 for each.
        Guarded<int16_t> out[2] = {Guarded<int16_t>(128), Guarded<int16_t>(128)};
        uint32_t m[2][4] = {{}, {1, 1, 1, 1}};
        c(src.at, src.pitch, pred.at, pred.pitch, out[0].at(), m[0]);
        k(src.at, src.pitch, pred.at, pred.pitch, out[1].at(), m[1]);
        std::string d;
        for (int i = 0; i < 4 && d.empty(); ++i) d = CompareValues(m[0][i], m[1][i]);
        if (d.empty()) d = FirstDifference(out[0].v, out[1].v);
        return d;
    }));
    s.push_back(Contract("ForwardTransform8x8Pair", ForwardTransform8x8Pair, [](auto c, auto k, std::mt19937& rng, int trial) {
        // Two different blocks (so that a mix-up of the lanes shows), as
        // samples or as residuals: back to back at pitch 8, or side by side
        // in a plane (the two fields of a pair).
        const int lo = trial % 2 ? 0 : -4095;
        Plane<int16_t> plane(rng, 16, 8, lo, 4095, Pattern(trial));
        // One entry more than two blocks need, so that the pair can start at index 1, off the
        // vector's alignment. The second block then starts at 65.
        std::vector<int16_t> joined(129);
        Fill(rng, joined.data(), joined.size(), lo, 4095, Pattern(trial));
        // Both sources are filled in every trial and this only picks one of them: every third
        // trial uses the contiguous pair, the others the plane with its own pitch.
        const bool backToBack = trial % 3 == 0;
        const int16_t* a = backToBack ? joined.data() + 1 : plane.at;
        const int16_t* b = backToBack ? joined.data() + 65 : plane.at + 8;
        const int pitch = backToBack ? 8 : plane.pitch;
        // The first letter is the kernel, c for the portable and k for the installed one, and the
        // second the block. ca is therefore compared with ka and cb with kb.
        Guarded<int16_t> ca(64), cb(64), ka(64), kb(64);
        c(a, b, pitch, ca.at(), cb.at());
        k(a, b, pitch, ka.at(), kb.at());
        const std::string first = FirstDifference(ca.v, ka.v);
        return first.empty() ? FirstDifference(cb.v, kb.v) : first;
    }));
    // Coefficients of any size; the limited inverse must not read the rows
    // past the fourth (filled with anything on odd trials).
    auto coefficients = [](std::mt19937& rng, int trial, bool limited, int pattern) {
        std::vector<int16_t> in(64);
        // Every third trial uses the full range, where sums wrap, and the others up to 2000, where
        // most of them do not.
        const int range = trial % 3 == 0 ? 32767 : 2000;
        Fill(rng, in.data(), 64, -range, range, pattern);
        // i >> 3 is the row, so rows 4 to 7 are overwritten with any 16-bit value.
        if (limited)
            for (int i = 0; i < 64; ++i)
                if ((i >> 3) >= 4 && trial % 2) in[i] = static_cast<int16_t>(rng());
        return in;
    };
    // limited is passed on to coefficients. Both it and the helper are captured by copy, since the
    // contract keeps the inner lambda after Gen5Contracts has returned.
    auto inverse = [coefficients](bool limited) {
        return [limited, coefficients](auto c, auto k, std::mt19937& rng, int trial) {
            const std::vector<int16_t> in = coefficients(rng, trial, limited, Pattern(trial));
            Guarded<int16_t> a(64), b(64);
            c(in.data(), a.at());
            k(in.data(), b.at());
            return FirstDifference(a.v, b.v);
        };
    };
    s.push_back(Contract("InverseTransform8x8", InverseTransform8x8, inverse(false)));
    s.push_back(Contract("InverseTransform4x4Limited", InverseTransform4x4Limited, inverse(true)));
    // Two different blocks, so that a mix-up of the lanes shows.
    auto inversePair = [coefficients](bool limited) {
        return [limited, coefficients](auto c, auto k, std::mt19937& rng, int trial) {
            const std::vector<int16_t> inA = coefficients(rng, trial, limited, Pattern(trial));
            // The second block is random in every trial, so the two differ even where the first
            // one has a fixed pattern.
            const std::vector<int16_t> inB = coefficients(rng, trial, limited, 3);
            Guarded<int16_t> ca(64), cb(64), ka(64), kb(64);
            c(inA.data(), inB.data(), ca.at(), cb.at());
            k(inA.data(), inB.data(), ka.at(), kb.at());
            const std::string first = FirstDifference(ca.v, ka.v);
            return first.empty() ? FirstDifference(cb.v, kb.v) : first;
        };
    };
    s.push_back(Contract("InverseTransform8x8Pair", InverseTransform8x8Pair, inversePair(false)));
    s.push_back(Contract("InverseTransform4x4LimitedPair", InverseTransform4x4LimitedPair, inversePair(true)));
    // Two blocks into one plane, side by side or as the two fields of a
    // luma pair, each adding to the plane or taking its place; quantised
    // levels of any size against steps of any size (the products wrap), and
    // DC offsets that push the sum past both ends of the 12-bit range. The
    // limited inverse must not read past the top-left 4x4, nor the DC's
    // past the DC.
    auto rebuildPair = [coefficients](bool limited) {
        return [limited, coefficients](auto c, auto k, std::mt19937& rng, int trial) {
            std::vector<int16_t> levels[2] = {coefficients(rng, trial, limited, Pattern(trial)),
                                              coefficients(rng, trial, limited, 3)};
            std::vector<uint16_t> steps[2] = {std::vector<uint16_t>(64), std::vector<uint16_t>(64)};
            for (int n = 0; n < 2; ++n) {
                // Steps start at 1. Every third trial lets them go up to 65535, the others only to
                // 400.
                Fill(rng, steps[n].data(), 64, 1, trial % 3 == 0 ? 65535 : 400, 3);
                // i & 7 is the column. With the rows that coefficients has already overwritten,
                // this leaves only the top-left 4x4 meaningful on odd trials.
                if (limited && trial % 2)
                    for (int i = 0; i < 64; ++i)
                        if ((i & 7) >= 4) levels[n][static_cast<size_t>(i)] = static_cast<int16_t>(rng());
            }
            // On trials with remainder 2 or 3 by 4 the two blocks interleave as fields, and on the
            // others they lie side by side.
            const bool fields = trial % 4 >= 2;
            Plane<uint16_t> ca(rng, 16, 16, 0, 4095, Pattern(trial));
            Plane<uint16_t> ka = ca;
            ka.at = ka.samples.data() + ca.Offset();
            std::uniform_int_distribution<int> offset(-9000, 9000);
            // A block has no offset on trials that are multiples of 5 for the first and of 7 for
            // the second. On the others it is up to 9000 either way, more than twice the 12-bit
            // range.
            const int offsetA = trial % 5 ? offset(rng) : 0, offsetB = trial % 7 ? offset(rng) : 0;
            // Describes both blocks for one plane. It is called once for each plane, because a
            // RebuildBlock holds a pointer to its destination; the levels and steps are shared. As
            // fields, the first block takes rows 0, 2, up to 14 and the second rows 1, 3, up to
            // 15, at twice the pitch; otherwise the second starts eight columns to the right.
            auto blocks = [&](Plane<uint16_t>& plane) {
                const int pitch = fields ? 2 * plane.pitch : plane.pitch;
                uint16_t* second = fields ? plane.at + plane.pitch : plane.at + 8;
                const bool addsA = (trial & 1) != 0, addsB = (trial & 2) != 0;
                return std::pair{RebuildBlock{levels[0].data(), steps[0].data(), plane.at, pitch, offsetA, addsA},
                                 RebuildBlock{levels[1].data(), steps[1].data(), second, pitch, offsetB, addsB}};
            };
            const auto [pa, pb] = blocks(ca);
            const auto [qa, qb] = blocks(ka);
            c(pa, pb);
            k(qa, qb);
            return FirstDifference(ca.samples, ka.samples);
        };
    };
    s.push_back(Contract("ReconstructPair8x8", codec5::ReconstructPair8x8, rebuildPair(false)));
    s.push_back(Contract("ReconstructPair4x4Limited", codec5::ReconstructPair4x4Limited, rebuildPair(true)));
    s.push_back(Contract("ReconstructPairDc", codec5::ReconstructPairDc, rebuildPair(false)));
    return s;
}

// The generation-3 kernels in a gen-3 slot at some level, by portable twin.
std::set<std::pair<AnyKernel, AnyKernel>> SharedPairs() {
    // Each pair is a portable kernel and what some level puts in the same slot. Where a level
    // keeps the portable kernel the pair holds it twice, so an unchanged slot counts as shared
    // too.
    std::set<std::pair<AnyKernel, AnyKernel>> pairs;
    ::CodecKernelTable portable, level;
    // A KernelCpu without any feature leaves only portable kernels, the keys that the pairs are
    // looked up by.
    qvel3::BuildCodecKernelTable(portable, KernelCpu{});
    for (int l = 0; l < kKernelLevelCount; ++l) {
        // Builds the table anew as for a processor that goes up to level l and no further. Kernels
        // that a higher level would replace are thus collected as well, which matters because the
        // checker runs at lower levels too.
        qvel3::BuildCodecKernelTable(level, KernelCpuUpTo(static_cast<KernelLevel>(l)));
        // The two tables are matched by index, as entry i is the same slot in both.
        for (size_t i = 0; i < level.entries.size(); ++i) pairs.insert({portable.entries[i], level.entries[i]});
    }
    return pairs;
}

// The shared motion-search slots: the installed kernel must be the one
// generation 3 installs over the same portable kernel.
void SharedContracts(std::vector<kcheck::SlotContract>& s) {
    auto shared = [](kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
        // Built at the first shared contract that runs and kept for the rest, as every shared
        // contract uses this one lambda.
        static const std::set<std::pair<AnyKernel, AnyKernel>> pairs = SharedPairs();
        // Compares addresses and runs no kernel: a copy of the same code under another name would
        // fail.
        if (!pairs.count({portable, installed})) ctx.Fail("not a kernel generation 3 installs over this portable twin");
    };
    using namespace codec5;
// Uses the slot's name both as the object and, through #slot, as text, so Sad8x8H gets the
// contract name "shared Sad8x8H".
#define QV5_SHARED(slot) s.push_back(kcheck::SlotContract("shared " #slot, slot, shared))
    QV5_SHARED(Sad8x8H);
    QV5_SHARED(Predict16x16Full);
    QV5_SHARED(Sad8x8Full);
    QV5_SHARED(Sad16x16V);
    QV5_SHARED(Sad16x16HV);
    QV5_SHARED(Predict16x16V);
    QV5_SHARED(Predict16x16HV);
    QV5_SHARED(Sad16x16Full);
    QV5_SHARED(FieldSad16x8HV);
    QV5_SHARED(FieldSad16x8H);
    QV5_SHARED(FieldSad16x8V);
    QV5_SHARED(Sad8x8HV);
    QV5_SHARED(Sad16x16H);
    QV5_SHARED(Sad8x8V);
    QV5_SHARED(Predict16x16H);
    QV5_SHARED(FieldSad16x8Full);
    QV5_SHARED(MeanRemovedSad16x16);
    QV5_SHARED(CopyBlock);
    QV5_SHARED(DetectFieldBlock16x16);
    QV5_SHARED(OrBlock);
    QV5_SHARED(ClearBlock);
    QV5_SHARED(SadAverage16x16);
    QV5_SHARED(SadCrossSteps8x8);
    QV5_SHARED(SadCrossHalf8x8);
    QV5_SHARED(SadHVPair8x8);
    QV5_SHARED(SadTwoSums16x16);
    QV5_SHARED(SadTwo16x16);
    QV5_SHARED(SadHalfCross16x16);
    QV5_SHARED(SadCross16x16);
    QV5_SHARED(SadCrossBar16x16);
    QV5_SHARED(SadHVPair16x16);
    QV5_SHARED(MeanRemovedSadBar16x16);
    QV5_SHARED(PackedPred16x16);
    QV5_SHARED(SadAverageCross16x16);
    QV5_SHARED(SadAveragePred16x16Full);
    QV5_SHARED(SadAveragePred16x16H);
    QV5_SHARED(SadAveragePred16x16V);
    QV5_SHARED(SadAveragePred16x16HV);
    QV5_SHARED(CopyBytes16x16);
    QV5_SHARED(CopyBytes16x8);
    QV5_SHARED(CopyBytes8x8);
    QV5_SHARED(SadTwo8x8);
#undef QV5_SHARED
}

// Fills the checker's list while the program's statics are initialised, before any test runs. The
// first test asserts the flag. Contracts added later than that would not be there when the checker
// compares them with the installed slots.
const bool registered = [] {
    for (kcheck::SlotContract& c : Gen5Contracts()) kcheck::Contracts().push_back(std::move(c));
    std::vector<kcheck::SlotContract> shared;
    SharedContracts(shared);
    for (kcheck::SlotContract& c : shared) kcheck::Contracts().push_back(std::move(c));
    return true;
}();

class Gen5Tables : public kcheck::CheckedTables {
public:
    explicit Gen5Tables(std::vector<KernelFamilyInstall> families) : families_(std::move(families)) {}
    // May be called again for another processor description: it builds over table_ and gives the
    // references to it. The table is a member and not a local, so it still exists once Build has
    // returned, and its contents are those of the latest call.
    std::vector<KernelTableRef> Build(const KernelCpu& cpu) override {
        BuildCodecKernelTable(table_, cpu, families_);
        const auto refs = table_.Refs();
        return {refs.begin(), refs.end()};
    }

private:
    // Handed to the table builder in this order. The tests below put their own family after
    // InstallCodec5Kernels.
    std::vector<KernelFamilyInstall> families_;
    qvel5::CodecKernelTable table_;
};

kcheck::MakeCheckedTables TablesWith(std::vector<KernelFamilyInstall> families) {
    // The factory keeps its own copy of the families and makes a new Gen5Tables at each call, so
    // no table is shared between two objects it has made.
    return [families] { return std::make_unique<Gen5Tables>(families); };
}

TEST(Gen5KernelChecker, EveryInstalledVariantMatchesItsPortableTwin) {
    ASSERT_TRUE(registered);
    const kcheck::CheckerRun run = kcheck::RunKernelChecker(TablesWith({InstallCodec5Kernels}));
    // Guards against a run that passes because it compared nothing. Without SSE2 there may be no
    // variant to run, so nothing is asked of the count there.
    if (KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Sse2)) {
        EXPECT_GT(run.slotRuns, 0);
    }
}

// A variant in a slot that keeps its portable kernel, and so has no contract.
void PredictLumaFieldH_stray(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictLumaFieldH_c(r, d, rp, dp); }
// The stray kernel only forwards to the portable one, so its results are right. What the checker
// must object to is its presence in a slot without a contract.
void StrayFamily(KernelInstaller& k) {
    if (k.Level() == KernelLevel::Sse2) k.Set(codec5::PredictLumaFieldH, PredictLumaFieldH_stray);
}

TEST(Gen5KernelChecker, AnInstalledVariantWithoutAContractFails) {
    ::testing::TestPartResultArray failures;
    // Declared outside the inner block, so that the counts can still be read after the reporter
    // has gone.
    kcheck::CheckerRun run;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // Failures raised here on this thread go into the array and do not fail the test. The
        // inner block ends right after the run, so that the expectations below are reported in the
        // normal way.
        run = kcheck::RunKernelChecker(TablesWith({InstallCodec5Kernels, StrayFamily}));
    }
    EXPECT_GT(run.failures, 0);
    bool named = false;
    for (int i = 0; i < failures.size(); ++i) {
        const std::string message = failures.GetTestPartResult(i).message();
        // Both texts must be in the same message. 58 is the number under which the checker reports
        // PredictLumaFieldH, so it has to follow if the slots are numbered differently.
        named = named || (message.find("codec5 slot 58") != std::string::npos &&
                          message.find("no checker contract") != std::string::npos);
    }
    EXPECT_TRUE(named) << "the failure names the slot";
}

// Scan kernels with the faults a vector form is prone to: each one, as a
// variant, must fail its contract.
template <class Zero>
uint64_t ScanWith(const uint8_t* raster, int count, const int16_t* block, Zero zero) {
    // Bit k of the result stands for scan position k and not for the raster place. The 1 is
    // widened to 64 bits before the shift, as k goes up to 62. If raster[1] is 9 and block[9] is
    // not zero, bit 1 is set.
    uint64_t bits = 0;
    for (int k = 0; k < count; ++k)
        if (!zero(block[raster[k]])) bits |= uint64_t{1} << k;
    return bits;
}
// Wrong for a single value: -32768 is 0x8000, and without its top bit it looks like zero. The
// contract finds it only because that value is among kValues.
uint64_t ScanIgnoringTheSign(const uint8_t* raster, int count, const int16_t* block) {
    return ScanWith(raster, count, block, [](int16_t v) { return (v & 0x7FFF) == 0; });
}
// Misses values whose low byte is clear, which among kValues are 0x0100 and -32768.
uint64_t ScanOfTheLowByte(const uint8_t* raster, int count, const int16_t* block) {
    return ScanWith(raster, count, block, [](int16_t v) { return (v & 0xFF) == 0; });
}
// Reads all 63 positions whatever the count. The raster is a full permutation in the trial, so the
// extra reads stay inside the block, and they add bits as soon as one of those coefficients is not
// zero.
uint64_t ScanPastTheCount(const uint8_t* raster, int, const int16_t* block) {
    return ScanWith(raster, 63, block, [](int16_t v) { return v == 0; });
}
// Tests the right coefficients but sets the bit of the raster place: with raster[1] equal to 9 it
// sets bit 9 and not bit 1.
uint64_t ScanInRasterOrder(const uint8_t* raster, int count, const int16_t* block) {
    uint64_t bits = 0;
    for (int k = 0; k < count; ++k)
        if (block[raster[k]] != 0) bits |= uint64_t{1} << raster[k];
    return bits;
}

// Installs each faulty variant in place of the slot's SSE2 form and expects
// the checker to fail and to name the slot.
template <typename Kernel, const auto& kSlot>
void ExpectTheContractCatches(const char* slotName, std::initializer_list<std::pair<const char*, Kernel>> faults) {
    for (const auto& [name, kernel] : faults) {
        // Static, so the lambda below can use it without a capture, just as it uses the template
        // argument kSlot. There is one for each instantiation. It is set again for each fault,
        // which is sound because a run has finished before the next begins.
        static Kernel installed;
        installed = kernel;
        const KernelFamilyInstall faulty = [](KernelInstaller& k) {
            // Replaces the kernel at the SSE2 level only, so a processor without SSE2 would never
            // get the fault. The tests that call this skip themselves in that case.
            if (k.Level() == KernelLevel::Sse2) k.Set(kSlot, installed);
        };
        ::testing::TestPartResultArray failures;
        kcheck::CheckerRun run;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            // The faulty family comes after the real one, so that its Set replaces the kernel
            // already in the slot.
            run = kcheck::RunKernelChecker(TablesWith({InstallCodec5Kernels, faulty}));
        }
        // Two conditions for each fault: the checker fails, and at least one message names the
        // slot. A failure about some other slot alone is not enough.
        EXPECT_GT(run.failures, 0) << name;
        bool named = false;
        for (int i = 0; i < failures.size(); ++i)
            named = named || std::string(failures.GetTestPartResult(i).message()).find(slotName) != std::string::npos;
        EXPECT_TRUE(named) << name << ": the failure names the slot";
    }
}

TEST(Gen5KernelChecker, TheScanContractCatchesAFaultyVariant) {
    // Without SSE2 the faulty kernels are never installed, and the expectation that the checker
    // fails could not be met.
    if (!KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Sse2)) {
        GTEST_SKIP() << "no vector level";
    }
    ExpectTheContractCatches<qvcodec::AcScanNonZeroKernel, codec5::AcScanNonZero>(
        "AcScanNonZero", {{"sign ignored", ScanIgnoringTheSign},
                          {"high byte ignored", ScanOfTheLowByte},
                          {"count ignored", ScanPastTheCount},
                          {"raster order", ScanInRasterOrder}});
}

int GatherIgnoringTheStop(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    // The job is const and shared, so a copy loses its stop pointer. Trial 5 is the first whose
    // flag is set while its pointer is not null.
    AcGatherJob unstopped = job;
    unstopped.stop = nullptr;
    return AcGatherIntra_c(unstopped, first, second, n, out);
}
int GatherScanningClassOne(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    const int r = AcGatherIntra_c(job, first, second, n, out);
    // Scans every entry again, whatever its class. A negative result stands for a stopped
    // gathering and holds the count as -1 - count: -1 means none and -4 means three entries, so
    // only entries that were really written are touched.
    for (int i = 0; i < (r < 0 ? -1 - r : r); ++i) out[i].nonZero = AcScanNonZero_c(job.raster, job.count, out[i].block);
    return r;
}
int GatherTheFirstRowOnly(const AcGatherJob& job, int first, int, int n, qvcodec::AcRunBlock* out) {
    // -1 is the mark for no second row, so trials with two rows lose the second one's entries.
    // Trials that are multiples of 3 have one row and cannot tell the difference.
    return AcGatherIntra_c(job, first, -1, n, out);
}

TEST(Gen5KernelChecker, TheGatherContractCatchesAFaultyVariant) {
    if (!KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Sse2)) {
        GTEST_SKIP() << "no vector level";
    }
    // The faults go only into the intra slot and are built on AcGatherIntra_c. The inter slot
    // keeps its own kernels during these runs.
    ExpectTheContractCatches<AcGatherKernel, codec5::AcGatherIntra>(
        "AcGatherIntra", {{"stop ignored", GatherIgnoringTheStop},
                          {"class 1 scanned", GatherScanningClassOne},
                          {"second row left out", GatherTheFirstRowOnly}});
}

// Stretch quantisers with the faults a vector form is prone to.
void StretchMarkingByOr(const QuantStretchJob& job, BlockInfo* info, const int16_t* in, int16_t* out, int n,
                        int16_t* acc) {
    // One block at a time through the portable kernel, so that the accumulator can be looked at
    // after each.
    for (int i = 0; i < n; ++i) {
        const int16_t before = acc[0];
        QuantizeStretchB_c(job, info + i, in + 64 * i, out + 64 * i, 1, acc);
        // Where the portable kernel has just stored 1 as the DC mark, this keeps the older bits as
        // well: 6 before gives 7 and not 1. An accumulator of 0 or 1 would hide the fault, hence
        // the trial's large starting values.
        if (acc[0] == 1 && before != 1) acc[0] = static_cast<int16_t>(before | 1);
    }
}
void StretchOfInterTablesOnly(const QuantStretchJob& job, BlockInfo* info, const int16_t* in, int16_t* out, int n,
                              int16_t* acc) {
    // Passes the inter tables in both places, so the blocks with bit 1 set are quantised with the
    // wrong set. The others come out right.
    QuantizeStretchB_c({job.interTables, job.interTables, job.level}, info, in, out, n, acc);
}
void StretchKeepingLeftOutBlocks(const QuantStretchJob& job, BlockInfo* info, const int16_t* in, int16_t* out, int n,
                                 int16_t* acc) {
    for (int i = 0; i < n; ++i) {
        // Read before the call, because the kernel may clear bit 0. The value 1 in the two low
        // bits means active and not intra.
        const bool predicted = (info[i].flags & 3u) == 1u;
        QuantizeStretchB_c(job, info + i, in + 64 * i, out + 64 * i, 1, acc);
        // Bit 0 is gone after the call when the block was left out. It is set again here, while
        // the levels stay as the kernel wrote them, so the fault shows in the flags.
        if (predicted && !(info[i].flags & 1u)) info[i].flags |= 1u;
    }
}
void StretchLeavingInactiveLevels(const QuantStretchJob& job, BlockInfo* info, const int16_t* in, int16_t* out, int n,
                                  int16_t* acc) {
    // Passes over blocks with bit 0 clear altogether. Their levels keep the sentinels in either
    // case, so it takes the comparison of the infos to find the fault.
    for (int i = 0; i < n; ++i)
        if (info[i].flags & 1u) QuantizeStretchB_c(job, info + i, in + 64 * i, out + 64 * i, 1, acc);
}
void StretchShortOfTheLast(const QuantStretchJob& job, BlockInfo* info, const int16_t* in, int16_t* out, int n,
                           int16_t* acc) {
    // A stretch of a single block stays whole, so trial 0, which has one, passes. Trial 1 has two
    // and loses its second.
    QuantizeStretchB_c(job, info, in, out, n > 1 ? n - 1 : n, acc);
}

TEST(Gen5KernelChecker, TheStretchQuantiserContractCatchesAFaultyVariant) {
    if (!KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Sse2)) {
        GTEST_SKIP() << "no vector level";
    }
    ExpectTheContractCatches<QuantizeStretchKernel, codec5::QuantizeStretchB>(
        "QuantizeStretchB", {{"DC mark ORed", StretchMarkingByOr},
                             {"intra tables ignored", StretchOfInterTablesOnly},
                             {"left-out blocks kept", StretchKeepingLeftOutBlocks},
                             {"inactive blocks' level left", StretchLeavingInactiveLevels},
                             {"last block left out", StretchShortOfTheLast}});
}

TEST(Gen5KernelChecker, DisableAvx2AndInstallingTwice) {
    // The switch must be set before the install, as the choice of kernels is made there and a
    // table already filled does not change.
    CpuFeaturesSetDisableAvx2(true);
    InstallCodecKernels();
    // A copy by value: g_codecKernels is filled again below, and the expectations compare the two
    // installs.
    const qvel5::CodecKernelTable withoutAvx2 = g_codecKernels;
    CpuFeaturesSetDisableAvx2(false);
    // With the switch put back, the features are reset before the next install, so that the rest
    // of this test and the tests after it see the processor as it is.
    CpuFeaturesResetForTest();
    InstallCodecKernels();
    const qvel5::CodecKernelTable once = g_codecKernels;
    InstallCodecKernels();
    // Installing a second time over a filled table must leave every entry as it was.
    EXPECT_EQ(once.entries, g_codecKernels.entries);
    if (KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Avx2)) {
        // The later level wins: AVX2 over SSSE3, and without AVX2 the SSSE3 one.
        EXPECT_EQ(Kernel(codec5::QuantizeBlock), QuantizeBlock_avx2);
        // This slot has an AVX2 form and nothing between that and the portable one, so without
        // AVX2 it goes all the way back to QuantizeStretchB_c, as the next line expects.
        EXPECT_EQ(Kernel(codec5::QuantizeStretchB), QuantizeStretchB_avx2);
        EXPECT_EQ(Kernel(codec5::QuantizeStretchB, withoutAvx2), QuantizeStretchB_c);
        EXPECT_EQ(Kernel(codec5::QuantizeBlock, withoutAvx2), QuantizeBlock_ssse3);
        EXPECT_EQ(Kernel(codec5::MeanRemovedSad16x16, withoutAvx2), qvcodec::SadDcRemoved16x16_sse41);
        EXPECT_EQ(Kernel(codec5::SadAverage16x16), qvcodec::SadAverage16x16_avx2);
        EXPECT_EQ(Kernel(codec5::SadAverage16x16, withoutAvx2), qvcodec::SadAverage16x16_sse2);
    }
    // The same kernel is expected with and without AVX2. This holds on any processor, so it stands
    // outside the check for the level.
    EXPECT_EQ(Kernel(codec5::InverseTransform8x8, withoutAvx2), Kernel(codec5::InverseTransform8x8));
    // The phase arrays follow the table.
    EXPECT_EQ(g_phaseKernels.predictLuma8x8[PhaseIndex(1, 0)], Kernel(codec5::CompensateLuma8x8H));
    // Both arguments 1 means half a sample in both directions, the HV kernel. Just above, (1, 0)
    // is the H kernel, and the last line of the test has (0, 1) as V, so the first argument is the
    // horizontal half.
    EXPECT_EQ(g_phaseKernels.sad8x8[Sad8x8PhaseIndex(1, 1)], Kernel(codec5::Sad8x8HV));
    EXPECT_EQ(g_predictLumaField[3], Kernel(codec5::CompensateLumaFieldFull));
    // The table's own field rows keep their portable kernels; the
    // compensation's rows take the vector forms.
    EXPECT_EQ(Kernel(codec5::PredictLumaFieldFull), PredictLumaFieldFull_c);
    // Exact kernels can only be named when the processor has AVX2; on a lesser one the first table
    // would hold other forms. The lines with withoutAvx2 name the form that the switch falls back
    // to.
    if (KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Avx2)) {
        EXPECT_EQ(Kernel(codec5::CompensateChroma4x8HV), PredictChroma4x8HV_avx2);
        // The SSE2 form is expected here although the processor has AVX2, as it is for
        // CompensateLumaAverage8x8HV below. If an AVX2 form is added to either slot, its line must
        // change with it.
        EXPECT_EQ(Kernel(codec5::CompensateLumaFieldHV), PredictLumaFieldHV_sse2);
        EXPECT_EQ(Kernel(codec5::CompensateChroma4x8V, withoutAvx2), PredictChroma4x8V_sse2);
        EXPECT_EQ(Kernel(codec5::CompensateChromaPair4x8HV), PredictChromaPair4x8HV_avx2);
        EXPECT_EQ(Kernel(codec5::CompensateChromaPair4x8H, withoutAvx2), PredictChromaPair4x8H_sse2);
        EXPECT_EQ(Kernel(codec5::AveragePredictions8x8), AveragePredictions8x8_avx2);
        EXPECT_EQ(Kernel(codec5::CompensateChromaPairAverage4x8HV), PredictChromaPairAverage4x8HV_avx2);
        EXPECT_EQ(Kernel(codec5::CompensateChromaPairAverage4x8V, withoutAvx2), PredictChromaPairAverage4x8V_sse2);
        EXPECT_EQ(Kernel(codec5::AveragePredictions8x8, withoutAvx2), AveragePredictions8x8_sse2);
        EXPECT_EQ(Kernel(codec5::SadTwo8x8), qvcodec::SadTwo8x8_avx2);
        EXPECT_EQ(Kernel(codec5::SadTwo8x8, withoutAvx2), qvcodec::SadTwo8x8_sse2);
        EXPECT_EQ(Kernel(codec5::CompensateLumaAverage8x8HV), PredictLumaAverage8x8HV_sse2);
        EXPECT_EQ(Kernel(codec5::CompensateLumaPair16x8HV), PredictLumaPair16x8HV_avx2);
        EXPECT_EQ(Kernel(codec5::CompensateLumaPair16x8Full, withoutAvx2), PredictLumaPair16x8Full_sse2);
        EXPECT_EQ(Kernel(codec5::CompensateChromaPair8x8V), PredictChromaPair8x8V_avx2);
        EXPECT_EQ(Kernel(codec5::CompensateChromaPair8x8HV, withoutAvx2), PredictChromaPair8x8HV_sse2);
        EXPECT_EQ(Kernel(codec5::CompensateChromaPairAverage8x8H), PredictChromaPairAverage8x8H_avx2);
        EXPECT_EQ(Kernel(codec5::CompensateChromaPairAverage8x8Full, withoutAvx2),
                  PredictChromaPairAverage8x8Full_sse2);
        EXPECT_EQ(Kernel(codec5::CompensateLumaPairAverage16x8V), PredictLumaPairAverage16x8V_avx2);
        EXPECT_EQ(Kernel(codec5::CompensateLumaPairAverage16x8HV, withoutAvx2), PredictLumaPairAverage16x8HV_sse2);
    }
    EXPECT_EQ(g_phaseKernels.sadAveragePred16x16[PhaseIndex(0, 1)], Kernel(codec5::SadAveragePred16x16V));
}

}  // namespace

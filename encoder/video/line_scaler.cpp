/*
 * Resamples single lines of 8-bit or deeper samples from one length to another. In each scaler,
 * Setup chooses a kernel slot or builds tables for an input length, output length and bit depth,
 * and returns early when those are unchanged; Run then does the work and relies on that state.
 * Resample joins the two, so it can be called for every line at little cost. TwoStageLineScaler
 * combines the other scalers, passing a line through one or two of them depending on the ratio and
 * the quality setting.
 */
#include "encoder/video/line_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/core/log.h"
#include "encoder/kernels/kernel_slots.h"

namespace {

// Slots come from the table's own constants, so no bounds test: the preview
// calls this for every line it takes.
ResampleLineFn LineKernel(int slot) { return reinterpret_cast<ResampleLineFn>(g_pixelKernels.resample[slot]); }
// Added to a narrow slot index: 0 keeps the 8-bit kernel, 1 moves to its neighbour for deeper
// samples.
int Narrow(int bits) { return bits <= 8 ? 0 : 1; }
int SampleBytes(int bits) { return bits <= 8 ? 1 : 2; }
bool PlanarBits(int bits) { return bits == 8 || bits == 12; }
// 1000 becomes 1024, while 1920 is already a multiple of 32 and stays.
int RoundUp32(int64_t v) { return static_cast<int>((v + 31) & ~int64_t{31}); }

}  // namespace

int LineScaler::ScaleByRatio(int length, int num, int den) const {
    if (den <= 0) return 0;
    // The product is formed in 64 bits so that long lines cannot overflow it, and the division
    // truncates: 1921 * 15 / 16 gives 1800.
    return static_cast<int>(static_cast<int64_t>(length) * num / den);
}

bool LineScaler::Resample(const void* source, int sourceLength, void* destination, int destinationLength) {
    // The depth comes from bits_, so only the lengths can change through this call; a new depth
    // needs Setup.
    if (!Setup(sourceLength, destinationLength, bits_)) return false;
    Run(source, sourceLength, destination, destinationLength);
    return true;
}

void SingleKernelScaler::Run(const void* source, int sourceLength, void* destination, int destinationLength) {
    // A negative slot means no kernel has been chosen, and the destination is left untouched.
    if (slot_ >= 0) LineKernel(slot_)(destination, destinationLength, source, sourceLength);
}

bool NearestLineScaler::Setup(int in, int out, int bits) {
    if (Cached(in, out, bits)) return true;
    if (!PlanarBits(bits) || in <= 0 || out <= 0) return false;
    slot_ = (in == out ? resample::Copy.narrow.index : resample::Nearest.narrow.index) + Narrow(bits);
    Store(in, out, bits);
    return true;
}

bool Line16To15Scaler::Setup(int in, int out, int bits) {
    if (Cached(in, out, bits)) return true;
    // 1920 to 1800 is 16:15. Every other ratio gets the 32:15 kernel without a test, so the caller
    // must have checked that it is one of the two.
    const bool sixteen = int64_t{15} * in == int64_t{16} * out;
    slot_ = (sixteen ? resample::Down16To15.narrow.index : resample::Down32To15.narrow.index) + Narrow(bits);
    Store(in, out, bits);
    return true;
}

bool FixedRatioUpScaler::Setup(int in, int out, int bits) {
    if (Cached(in, out, bits)) return true;
    const int64_t i = in, o = out;
    int slot;
    // The cross products allow a small error for lengths that were rounded: 1366 to 1820 gives
    // 5464 - 5460 = 4 and still counts as 3:4. The tests run in order and the first match wins.
    if (std::llabs(4 * i - 3 * o) <= 4)
        slot = resample::Up3To4.narrow.index;
    else if (std::llabs(3 * i - 2 * o) <= 3)
        slot = resample::Up2To3.narrow.index;
    else if (std::llabs(2 * i - o) <= 2)
        slot = resample::Double4Tap.narrow.index;
    else if (std::llabs(i - o) <= 2)
        slot = resample::Copy.narrow.index;
    else
        return false;
    slot_ = slot + Narrow(bits);
    Store(in, out, bits);
    return true;
}

bool DoublingLineScaler::Setup(int in, int out, int bits) {
    if (Cached(in, out, bits)) return true;
    if (!PlanarBits(bits) || in < 3 || out < 6) return false;
    // Zero doublings, for an output no longer than the input, makes Run copy the line.
    int f = 0;
    if (in < out) {
        f = 1;
        if (out > 2 * int64_t{in}) {
            while ((int64_t{in} << f) < out) ++f;
            // Every intermediate line but the last doubling's output lives in
            // the scratch area.
            const int64_t bytes = (int64_t{in} << (f - 1)) * SampleBytes(bits);
            if (RoundUp32(bytes) + 64 * (f - 1) > kScratchBytes) return false;
        }
    }
    doublings_ = f;
    slot_ = (kind_ == Linear ? resample::DoubleLinear.narrow.index : resample::Double4Tap.narrow.index) + Narrow(bits);
    Store(in, out, bits);
    return true;
}

void DoublingLineScaler::Run(const void* source, int sourceLength, void* destination, int destinationLength) {
    if (doublings_ == 0) {
        LineKernel(resample::Copy.narrow.index + Narrow(bits_))(destination, destinationLength, source, sourceLength);
        return;
    }
    const ResampleLineFn twice = LineKernel(slot_);
    // Two scratch lines in turn: a doubling cannot work in place.
    alignas(32) uint8_t scratch[2][kScratchBytes];
    const void* from = source;
    int length = sourceLength;
    // Runs all doublings but the last. For 240 to 1920 the 480-sample line goes to scratch 0 and
    // the 960-sample line to scratch 1.
    for (int k = 0; k + 1 < doublings_; ++k) {
        void* to = scratch[k & 1];
        twice(to, 2 * length, from, length);
        from = to;
        length *= 2;
    }
    // The last doubling writes straight to the destination and is given the requested length,
    // which may be less than twice its input.
    twice(destination, destinationLength, from, length);
}

CubicLineScaler::~CubicLineScaler() { std::free(block_); }

bool CubicLineScaler::Setup(int in, int out, int bits) {
    if (Cached(in, out, bits)) return true;
    if (!PlanarBits(bits) || in <= 0 || out <= 0) return false;
    const int entries = RoundUp32(out);
    if (entries > capacity_) {
        // One block holds four tables of equal capacity. If it cannot grow, the old block and
        // capacity_ stay valid, so the earlier setup still works.
        void* grown = std::realloc(block_, static_cast<size_t>(entries) * 4 * sizeof(int32_t));
        if (!grown) return false;
        block_ = static_cast<int32_t*>(grown);
        capacity_ = entries;
    }
    int32_t* index = block_;
    // The tables are capacity_ apart, not out apart, because the block is kept when a shorter line
    // follows. Run computes the same offsets, so both must change together.
    int32_t* t1 = block_ + capacity_;
    int32_t* t2 = t1 + capacity_;
    int32_t* t3 = t2 + capacity_;
    for (int i = 0; i < out; ++i) {
        const int64_t position = int64_t{i} * in;
        // The quotient is the source sample and the remainder the fraction behind it. For 960 to
        // 1920, i = 3 gives position 2880, index 1 and t = 0.5, so t1 to t3 become 1092, 1638 and
        // 1365.
        index[i] = static_cast<int32_t>(position / out);
        const double t = static_cast<double>(position % out) / out;
        t1[i] = static_cast<int32_t>(2184 * t);
        t2[i] = static_cast<int32_t>(6553 * t * t);
        t3[i] = static_cast<int32_t>(10922 * t * t * t);
    }
    Store(in, out, bits);
    return true;
}

void CubicLineScaler::Run(const void* source, int sourceLength, void* destination, int destinationLength) {
    const int32_t* index = block_;
    const int32_t* t1 = block_ + capacity_;
    const CubicTableFn kernel = PairKernel(resample::CubicWithTables, bits_);
    kernel(source, sourceLength, destination, destinationLength, index, t1, t1 + capacity_, t1 + 2 * capacity_);
}

bool TwoStageLineScaler::Setup(int in, int out, int bits) {
    if (Cached(in, out, bits)) return true;
    if (in == 0 || out == 0 || bits == 0) return false;
    stage1_.reset();
    stage2_.reset();
    bool ok = false;
    if (in < out) {
        // 960 to 1800 has no direct kernel here: the line is doubled to 1920 and then reduced
        // 16:15.
        if (int64_t{30} * in == int64_t{16} * out) {
            stage1_ = std::make_unique<DoublingLineScaler>(DoublingLineScaler::FourTap);
            stage2_ = std::make_unique<Line16To15Scaler>();
            ok = stage1_->Setup(in, out, bits) && stage2_->Setup(stage1_->OutputFor(in), out, bits);
        } else {
            const int64_t i = in, o = out;
            bool stage2Only = false;
            // These limits equal the first two tests of FixedRatioUpScaler::Setup, so a ratio
            // accepted here is accepted there too.
            if (fixedRatio_ && (std::llabs(4 * i - 3 * o) <= 4 || std::llabs(3 * i - 2 * o) <= 3)) {
                stage1_ = std::make_unique<FixedRatioUpScaler>();
            } else if (quality_ == 0) {
                stage2_ = std::make_unique<NearestLineScaler>();
                stage2Only = true;
            } else if (quality_ == 3) {
                stage2_ = std::make_unique<CubicLineScaler>();
                stage2Only = true;
            } else {
                stage1_ = std::make_unique<DoublingLineScaler>(quality_ == 1 ? DoublingLineScaler::Linear
                                                                             : DoublingLineScaler::FourTap);
            }
            if (stage2Only) {
                ok = stage2_->Setup(in, out, bits);
            } else if (stage1_->Setup(in, out, bits)) {
                const int h = stage1_->OutputFor(in);
                ok = true;
                // The first stage may miss the wanted length, and a nearest-sample pass then makes
                // up the difference.
                if (h != out) {
                    stage2_ = std::make_unique<NearestLineScaler>();
                    ok = stage2_->Setup(h, out, bits);
                }
            }
        }
    } else {
        // Reductions ignore the quality setting: 16:15 and 32:15 have their own kernels and the
        // rest use nearest, which copies when the lengths are equal.
        const bool fixed15 = int64_t{15} * in == int64_t{16} * out || int64_t{15} * in == int64_t{32} * out;
        if (fixed15)
            stage2_ = std::make_unique<Line16To15Scaler>();
        else
            stage2_ = std::make_unique<NearestLineScaler>();
        ok = stage2_->Setup(in, out, bits);
    }
    if (ok && stage1_ && stage2_) {
        // The line between the stages is a fixed stack line.
        const int64_t bytes = int64_t{stage1_->OutputFor(in)} * SampleBytes(bits);
        if (bytes > kLineBytes) {
            // A failed setup is not cached and is tried again for each line, so the pair is
            // remembered to keep the log to one message until the lengths change.
            if (refusedIn_ != in || refusedOut_ != out)
                LogPrint(5, AppTimeMs(), "VFRM", "Line scaler %i to %i: %lli-byte middle line over %i", in, out,
                     static_cast<long long>(bytes), kLineBytes);
            refusedIn_ = in;
            refusedOut_ = out;
            ok = false;
        }
    }
    if (!ok) {
        stage1_.reset();
        stage2_.reset();
        // The stages are gone, so the old lengths are cleared too; otherwise a later call with
        // them would count as cached and Run would write nothing.
        in_ = out_ = 0;
        return false;
    }
    Store(in, out, bits);
    return true;
}

int TwoStageLineScaler::InputFor(int outputLength) const {
    // Goes backwards through the chain, second stage first, while OutputFor goes forwards. A
    // missing stage passes the length through unchanged.
    int v = stage2_ ? stage2_->InputFor(outputLength) : outputLength;
    return stage1_ ? stage1_->InputFor(v) : v;
}

int TwoStageLineScaler::OutputFor(int inputLength) const {
    int v = stage1_ ? stage1_->OutputFor(inputLength) : inputLength;
    return stage2_ ? stage2_->OutputFor(v) : v;
}

void TwoStageLineScaler::Run(const void* source, int sourceLength, void* destination, int destinationLength) {
    if (stage1_ && stage2_) {
        alignas(32) uint8_t line[kLineBytes];
        const int h = stage1_->OutputFor(sourceLength);
        // Each stage is called through Resample, which sets it up for the lengths it really gets,
        // here the middle length h. If the first stage refuses, the destination is left as it was.
        if (stage1_->Resample(source, sourceLength, line, h)) stage2_->Resample(line, h, destination, destinationLength);
    } else if (stage1_) {
        stage1_->Resample(source, sourceLength, destination, destinationLength);
    } else if (stage2_) {
        stage2_->Resample(source, sourceLength, destination, destinationLength);
    }
}

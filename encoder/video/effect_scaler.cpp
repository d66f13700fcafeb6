/*
 * Plans a chain of fixed-ratio line kernels for a pair of lengths and then runs lines through it.
 * Setup rounds both lengths up to multiples of 8, adds a depth step for 10- or 12-bit input,
 * doubles until the input is long enough and leaves the remaining reduction to a depth-first
 * search over the ratio records. Run replays the stored steps, and the products of their ratios
 * convert lengths in InputFor and OutputFor. A failed set-up leaves no steps, so Run then does
 * nothing.
 */
#include "encoder/video/effect_scaler.h"

#include <algorithm>

#include "encoder/core/log.h"
#include "encoder/video/fixed_ratio_kernels.h"

namespace {

int64_t RoundUp8(int64_t v) { return (v + 7) & ~int64_t{7}; }

const FixedRatioRecord& Record(int r) { return FixedRatioDirectory()[r]; }

// Outputs of one step for an input length.
int64_t StepOutput(int record, int64_t input) {
    return input * Record(record).numerator / Record(record).denominator;
}

struct ChainSearch {
    int64_t input;
    int64_t output;
    int maxDepth;
    int8_t chain[EffectScaler::kMaxSteps];
    int8_t best[EffectScaler::kMaxSteps];
    int bestLength = 0;
    int64_t bestWaste = INT64_MAX;
    bool exact = false;

    // The chain so far would need an input of length need to give output. An equal length ends the
    // search, a longer one is kept as a fallback if its excess is the smallest yet, and a shorter
    // one means more reduction is wanted, so the walk goes deeper. For 1920 to 1280 the 2/3 record
    // needs exactly 1920; 1/2 would need 2560, an excess of 640.
    void Walk(int depth, int64_t num, int64_t den) {
        for (int r = kRatioDown4; r <= kRatioCopy && !exact; ++r) {
            const int64_t n = num * Record(r).numerator;
            const int64_t d = den * Record(r).denominator;
            // Keeps the division by n below exact and the needed input a multiple of 8.
            if (output % (8 * n) != 0) continue;
            chain[depth] = static_cast<int8_t>(r);
            const int64_t need = output * d / n;
            if (need == input) {
                Keep(depth + 1, 0);
                exact = true;
            } else if (need > input) {
                if (need - input < bestWaste) Keep(depth + 1, need - input);
            } else if (depth + 1 < maxDepth) {
                Walk(depth + 1, n, d);
            }
        }
    }
    void Keep(int length, int64_t waste) {
        std::copy(chain, chain + length, best);
        bestLength = length;
        bestWaste = waste;
    }
};

}  // namespace

std::unique_ptr<EffectScaler> EffectScaler::Create(int outputLength, int inputLength, int bits) {
    if (outputLength < 1 || outputLength > kMaxLength || inputLength < 1 || inputLength > kMaxLength) return nullptr;
    if (RoundUp8(inputLength) < RoundUp8(outputLength)) return nullptr;
    auto scaler = std::make_unique<EffectScaler>();
    if (!scaler->Setup(inputLength, outputLength, bits)) return nullptr;
    return scaler;
}

void EffectScaler::AddStep(int record) {
    steps_[stepCount_++] = static_cast<int8_t>(record);
    numerators_ *= Record(record).numerator;
    denominators_ *= Record(record).denominator;
}

bool EffectScaler::Search(int input, int output) {
    ChainSearch search{input, output, kMaxSteps - stepCount_, {}, {}};
    if (search.maxDepth <= 0) return false;
    search.Walk(0, 1, 1);
    if (search.bestLength == 0) return false;
    for (int i = 0; i < search.bestLength; ++i) AddStep(search.best[i]);
    return true;
}

bool EffectScaler::Setup(int in, int out, int bits) {
    if (in < 1 || out < 1 || in > kMaxLength || out > kMaxLength) return false;
    const int64_t input0 = RoundUp8(in), output = RoundUp8(out);
    if (Cached(static_cast<int>(input0), static_cast<int>(output), bits)) return true;
    // Clearing the old plan and lengths first means that a failure below cannot leave a stale or
    // half-built chain in use.
    stepCount_ = 0;
    numerators_ = denominators_ = 1;
    in_ = out_ = 0;
    switch (bits) {
    case 12:
        LogPrint(3, AppTimeMs(), "FxSc", "12bits inp");
        AddStep(kRatioDepth12);
        break;
    case 10:
        LogPrint(3, AppTimeMs(), "FxSc", "10bits inp");
        AddStep(kRatioDepth10);
        break;
    case 8: LogPrint(3, AppTimeMs(), "FxSc", "8bits inp"); break;
    default: LogPrint(4, AppTimeMs(), "FxSc", "unsupported %i bits inp", bits); return false;
    }
    int64_t input = input0;
    // Going from 640 to 1920 doubles to 1280 and 2560, and the search then finds 3/4. Create
    // refuses such lengths, so this path needs a direct call of Setup.
    while (input < output && stepCount_ < kMaxSteps) {
        AddStep(kRatioUp2);
        input *= 2;
    }
    if (input != output && !Search(static_cast<int>(input), static_cast<int>(output))) {
        stepCount_ = 0;
        return false;
    }
    // Every line but the last step's output passes through a stack line.
    int64_t length = input0;
    for (int k = 0; k + 1 < stepCount_; ++k) {
        length = StepOutput(steps_[k], length);
        if (length > kLineBytes) {
            LogPrint(5, AppTimeMs(), "FxSc", "line %lli to %lli over the %i-byte line", static_cast<long long>(input0),
                     static_cast<long long>(output), kLineBytes);
            stepCount_ = 0;
            return false;
        }
    }
    Store(static_cast<int>(input0), static_cast<int>(output), bits);
    return true;
}

int EffectScaler::InputFor(int outputLength) const {
    return static_cast<int>(int64_t{outputLength} * denominators_ / numerators_);
}

int EffectScaler::OutputFor(int inputLength) const {
    // With a ratio of 2/3 an input of 1000 gives 666, which the mask lowers to 664, a multiple of
    // 8.
    return static_cast<int>((int64_t{inputLength} * numerators_ / denominators_) & ~int64_t{7});
}

void EffectScaler::Run(const void* source, int sourceLength, void* destination, int destinationLength) {
    if (stepCount_ == 0) return;
    // Steps alternate between the two lines, so that a kernel does not write the line it is
    // reading.
    alignas(32) uint8_t lines[2][kLineBytes];
    const void* from = source;
    int64_t length = sourceLength;
    for (int k = 0; k < stepCount_; ++k) {
        const int r = steps_[k];
        const bool last = k + 1 == stepCount_;
        int64_t outputs = StepOutput(r, length);
        if (last) outputs = std::min<int64_t>(outputs, destinationLength);
        // Set-up bounded every line before the last by the stack line.
        void* to = last ? destination : lines[k & 1];
        // The 2:1 kernel takes a quarter of its outputs as its count.
        const int64_t count = r == kRatioUp2 ? outputs / 4 : outputs;
        FixedRatioKernel(r)(to, static_cast<int>(count), from);
        from = to;
        length = outputs;
    }
}

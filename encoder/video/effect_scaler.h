#pragma once
// The chained line scaler: reduces 8-, 10- or 12-bit lines by a chain of the
// fixed-ratio kernels (ratio directory of fixed_ratio_kernels.h), after an
// optional depth step and 2:1 up-steps. Output lines are 8-bit.
#include <cstdint>
#include <memory>

#include "encoder/video/line_scaler.h"

class EffectScaler : public LineScaler {
public:
    static constexpr int kMaxSteps = 8;
    // Every line between two steps lives in a stack line of this size.
    static constexpr int kLineBytes = 16384;
    static constexpr int kMaxLength = 2147483640;

    // Lengths in 1 .. kMaxLength, the input (rounded up to 8) not smaller
    // than the output; null when they are not, or the set-up fails.
    static std::unique_ptr<EffectScaler> Create(int outputLength, int inputLength, int bits);

    bool Setup(int in, int out, int bits) override;
    int InputFor(int outputLength) const override;
    int OutputFor(int inputLength) const override;

    int StepCount() const { return stepCount_; }
    int Step(int i) const { return i >= 0 && i < stepCount_ ? steps_[i] : -1; }
    int64_t Numerators() const { return numerators_; }
    int64_t Denominators() const { return denominators_; }

protected:
    void Run(const void* source, int sourceLength, void* destination, int destinationLength) override;

private:
    void AddStep(int record);
    bool Search(int input, int output);

    int8_t steps_[kMaxSteps] = {};
    int stepCount_ = 0;
    int64_t numerators_ = 1;
    int64_t denominators_ = 1;
};

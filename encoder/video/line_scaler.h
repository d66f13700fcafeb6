#pragma once
// One-line resamplers: a common interface and the six scalers behind it.
// All arithmetic is done by the resampling table's kernels; the scalers pick
// the kernel by ratio, cache their set-up and chain stages.
//
// Set-up cache: Setup with the configured bits and either the configured
// lengths or exactly half of both (a chroma line of the same picture) keeps
// the set-up, so a scaler set up once can be shared by stripe tasks that
// only call Resample.
#include <cstdint>
#include <memory>

class LineScaler {
public:
    virtual ~LineScaler() = default;
    virtual bool Setup(int inputLength, int outputLength, int bits) = 0;
    virtual int InputFor(int outputLength) const = 0;
    virtual int OutputFor(int inputLength) const = 0;
    // Setup(source length, destination length, current bits), then the
    // kernel; false (nothing written) when the set-up fails.
    virtual bool Resample(const void* source, int sourceLength, void* destination, int destinationLength);

    int Bits() const { return bits_; }
    int ConfiguredInput() const { return in_; }
    int ConfiguredOutput() const { return out_; }

protected:
    bool Cached(int in, int out, int bits) const {
        if (bits != bits_ || in_ <= 0 || out_ <= 0) return false;
        return (in == in_ && out == out_) || (2 * in == in_ && 2 * out == out_);
    }
    void Store(int in, int out, int bits) {
        in_ = in;
        out_ = out;
        bits_ = bits;
    }
    // Lengths through the configured ratio (64-bit products).
    int ScaleByRatio(int length, int num, int den) const;
    virtual void Run(const void* source, int sourceLength, void* destination, int destinationLength) = 0;

    int bits_ = 8;
    int in_ = 0;
    int out_ = 0;
};

// A scaler that runs one table-3 line kernel (destination, length, source,
// length); Slot() names the kernel it chose (-1 before set-up).
class SingleKernelScaler : public LineScaler {
public:
    int Slot() const { return slot_; }
    int InputFor(int outputLength) const override { return ScaleByRatio(outputLength, in_, out_); }
    int OutputFor(int inputLength) const override { return ScaleByRatio(inputLength, out_, in_); }

protected:
    void Run(const void* source, int sourceLength, void* destination, int destinationLength) override;
    int slot_ = -1;
};

// Copy for equal lengths, else nearest sample.
class NearestLineScaler final : public SingleKernelScaler {
public:
    NearestLineScaler() = default;
    NearestLineScaler(int in, int out, int bits) { Setup(in, out, bits); }
    bool Setup(int in, int out, int bits) override;
    // The base's steps without their virtual calls: the preview writers call
    // this for every line they take.
    bool Resample(const void* source, int sourceLength, void* destination, int destinationLength) override {
        if (!Cached(sourceLength, destinationLength, bits_) && !NearestLineScaler::Setup(sourceLength, destinationLength, bits_))
            return false;
        SingleKernelScaler::Run(source, sourceLength, destination, destinationLength);
        return true;
    }
};

// 16 to 15 (15 in = 16 out), else 32 to 15; never fails.
class Line16To15Scaler : public SingleKernelScaler {
public:
    Line16To15Scaler() = default;
    Line16To15Scaler(int in, int out, int bits) { Setup(in, out, bits); }
    bool Setup(int in, int out, int bits) override;
};

// 3 to 4, 2 to 3, 4-tap doubling or copy, by the nearest ratio.
class FixedRatioUpScaler : public SingleKernelScaler {
public:
    FixedRatioUpScaler() = default;
    FixedRatioUpScaler(int in, int out, int bits) { Setup(in, out, bits); }
    bool Setup(int in, int out, int bits) override;
};

// Repeated doubling (linear or 4-tap) until the output length is reached.
class DoublingLineScaler : public LineScaler {
public:
    enum Kind : uint8_t { Linear = 0, FourTap = 1 };
    explicit DoublingLineScaler(Kind kind = FourTap) : kind_(kind) {}
    DoublingLineScaler(int in, int out, int bits, Kind kind) : kind_(kind) { Setup(in, out, bits); }
    bool Setup(int in, int out, int bits) override;
    int InputFor(int outputLength) const override { return outputLength >> doublings_; }
    int OutputFor(int inputLength) const override { return inputLength << doublings_; }
    int Doublings() const { return doublings_; }
    int Slot() const { return slot_; }
    // The scratch area of the intermediate doublings.
    static constexpr int kScratchBytes = 16896;

protected:
    void Run(const void* source, int sourceLength, void* destination, int destinationLength) override;

private:
    int slot_ = -1;
    int doublings_ = 0;
    Kind kind_;
};

// Cubic interpolation through per-output position and weight tables.
class CubicLineScaler : public LineScaler {
public:
    CubicLineScaler() = default;
    CubicLineScaler(int in, int out, int bits) { Setup(in, out, bits); }
    ~CubicLineScaler() override;
    bool Setup(int in, int out, int bits) override;
    int InputFor(int outputLength) const override { return ScaleByRatio(outputLength, in_, out_); }
    int OutputFor(int inputLength) const override { return ScaleByRatio(inputLength, out_, in_); }

protected:
    void Run(const void* source, int sourceLength, void* destination, int destinationLength) override;

private:
    int32_t* block_ = nullptr;  // index, T1, T2, T3, each `capacity_` entries
    int capacity_ = 0;
};

// Up to two stages chosen by ratio, the fixed-ratio flag and the quality kind
// (0 nearest, 1 linear doubling, 2 4-tap doubling, 3 cubic).
class TwoStageLineScaler : public LineScaler {
public:
    // The intermediate line between the stages.
    static constexpr int kLineBytes = 32768;

    TwoStageLineScaler() = default;
    bool Setup(int in, int out, int bits) override;
    int InputFor(int outputLength) const override;
    int OutputFor(int inputLength) const override;

    void SetFixedRatio(bool on) { fixedRatio_ = on; }
    void SetQuality(int kind) { quality_ = kind < 0 ? 0 : (kind > 3 ? 3 : kind); }
    const LineScaler* Stage1() const { return stage1_.get(); }
    const LineScaler* Stage2() const { return stage2_.get(); }

protected:
    void Run(const void* source, int sourceLength, void* destination, int destinationLength) override;

private:
    std::unique_ptr<LineScaler> stage1_;
    std::unique_ptr<LineScaler> stage2_;
    bool fixedRatio_ = false;
    int quality_ = 2;
    int refusedIn_ = 0;  // the lengths last refused, logged once
    int refusedOut_ = 0;
};

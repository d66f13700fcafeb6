#pragma once
// The kernel checker: for every slot whose installed kernel differs from its
// portable twin, run both on the same random and extreme inputs drawn inside
// the slot's contract and require the same output (or the differences the
// slot's own rule allows).
//
// Adding a family's slots (one file per family, named *_check_test.cpp in
// the test folder of the family's tables: tests/encoder/kernels for the
// pixel tables, tests/encoder/codec/gen3 for the codec's table):
//
//     namespace {
//     void CheckWords12To8(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
//         kcheck::LineShape shape;            // contract of the slot
//         shape.inBytes = 2;  shape.inMax = 4095;  shape.outBytes = 1;
//         shape.outSamples = kcheck::Groups(8);
//         kcheck::CheckUnaryLine<LineCopyFn>(ctx, installed, portable, shape,
//             [](LineCopyFn f, void* out, const void* in, int n) { f(out, in, n); });
//     }
//     KCHECK_CONTRACTS({
//         {"Words12To8", line::Words12To8, CheckWords12To8},
//     });
//     }  // namespace
//
// Kernels over several planes, with or without state, use CheckPlanes: a
// PlanesShape lists each input and output plane (sample size, range, samples
// per pixel count, absent = passed as null), the call adapts the slot's
// type, and makeState runs the variant's own set-up call.
//
// Rules:
//  - Draw inputs only inside the contract: sample range (12-bit planes hold
//    0..4095), lengths, alignment. The Context gives the widths and start
//    offsets to try and the patterns (random, all 0, all full scale,
//    alternating).
//  - Build state-holding kernels' state with each variant itself (set-up
//    call on `installed` for the installed run, on `portable` for the
//    portable run); never hand one variant's state to the other.
//  - Outputs live in GuardedBuffers: both runs start from the same sentinel
//    fill and the whole buffer, guards included, is compared, so a write past
//    the end or a missed sample shows.
//  - Differences a Part allows (rounding of float kernels, approximations)
//    go in the slot's CompareRule; everything else must match exactly.
//
// Each configuration (the processor as it is, with AVX2 off as
// "CpuDisableAvx2" leaves it, as an AMD processor, and each lower level)
// is checked; a slot that differs from portable without a contract fails.
// The seed is printed; QV_CHECK_SEED=<n> repeats a run. A test program runs
// the checker over its tables with RunKernelChecker.
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/kernels/kernel_table.h"

namespace kcheck {

enum class Pattern { Random, Zero, Full, Alternating };
inline constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Zero, Pattern::Full,
                                        Pattern::Alternating};
const char* PatternName(Pattern p);

// A buffer of `bytes` with guard zones on both sides, starting `misalign`
// bytes past a 64-byte boundary.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kSentinel = 0xA7;

    explicit GuardedBuffer(size_t bytes, size_t misalign = 0);
    uint8_t* data() { return storage_.data() + start_; }
    const uint8_t* data() const { return storage_.data() + start_; }
    size_t size() const { return bytes_; }
    // Whole buffer, guards included.
    const uint8_t* raw() const { return storage_.data() + start_ - kGuard; }
    size_t rawSize() const { return bytes_ + 2 * kGuard; }
    void FillSentinel();
    void CopyFrom(const GuardedBuffer& other);  // same geometry

private:
    std::vector<uint8_t> storage_;
    size_t start_;
    size_t bytes_;
};

// Exactly `bytes` of storage starting `misalign` bytes past its allocation:
// the side a kernel only reads, so the sanitizer reports a read past it.
struct ExactBuffer {
    std::vector<uint8_t> storage;
    size_t misalign;
    ExactBuffer(size_t bytes, size_t off) : storage(bytes + off), misalign(off) {}
    uint8_t* data() { return storage.data() + misalign; }
};

// How two outputs may differ, per sample.
struct CompareRule {
    int maxAbsDiff = 0;
    // When set, decides alone: true when the installed value is acceptable.
    std::function<bool(size_t index, int64_t portable, int64_t installed)> custom;
};
inline CompareRule Exact() { return {}; }
inline CompareRule Within(int n) { return CompareRule{n, {}}; }

class Context {
public:
    Context(uint64_t seed, std::string configuration);

    std::mt19937_64& Rng() { return rng_; }
    uint64_t Seed() const { return seed_; }

    // Line lengths to try: small odd and even counts around vector step sizes,
    // and HD lines. `multiple` keeps only multiples of it (contracts that
    // need whole groups from the caller).
    std::vector<int> Widths(int multiple = 1) const;
    // Start offsets in bytes: 0 and, when the contract allows unaligned
    // starts, offsets that break 16- and 32-byte alignment (multiples of
    // `unit`, the sample size).
    std::vector<size_t> Offsets(bool unalignedAllowed, size_t unit = 1) const;

    // Samples of 1, 2 or 4 bytes in 0..maxValue.
    void Fill(void* data, int count, int sampleBytes, uint32_t maxValue, Pattern pattern);

    // Names the slot (the runner does) and the case (the contract does) for
    // failure messages.
    void SetSlot(const std::string& slot);
    void SetCase(const std::string& detail);
    // Compares outputs (guards included) sample by sample; on a difference
    // records a failure with the first differing sample and returns false.
    bool Compare(const char* what, const GuardedBuffer& portable, const GuardedBuffer& installed,
                 int sampleBytes, const CompareRule& rule = Exact());
    bool CompareValue(const char* what, int64_t portable, int64_t installed,
                      const CompareRule& rule = Exact());
    bool ComparePointer(const char* what, const void* portableResult, const void* portableBase,
                        const void* installedResult, const void* installedBase);
    void Fail(const std::string& message);
    int Failures() const { return failures_; }

private:
    std::mt19937_64 rng_;
    uint64_t seed_;
    std::string configuration_;
    std::string slot_;
    std::string detail_;
    int failures_ = 0;
};

using CheckFn = std::function<void(Context&, AnyKernel installed, AnyKernel portable)>;

struct SlotContract {
    const char* name;
    KernelTableId table;
    int slot;
    CheckFn check;

    template <class S>
    SlotContract(const char* n, S, CheckFn c) : name(n), table(S::table), slot(S::index), check(std::move(c)) {}
};

std::vector<SlotContract>& Contracts();
struct Registrar {
    Registrar(std::initializer_list<SlotContract> contracts);
};
#define KCHECK_CAT2(a, b) a##b
#define KCHECK_CAT(a, b) KCHECK_CAT2(a, b)
#define KCHECK_CONTRACTS(...) \
    static const ::kcheck::Registrar KCHECK_CAT(kcheckRegistrar, __LINE__)(__VA_ARGS__)

// Tables under check: Build fills them for a processor record (all levels it
// allows, in rising order) and returns their entries, valid until the next
// Build.
class CheckedTables {
public:
    virtual ~CheckedTables() = default;
    virtual std::vector<KernelTableRef> Build(const KernelCpu& cpu) = 0;
};
using MakeCheckedTables = std::function<std::unique_ptr<CheckedTables>()>;

struct CheckerRun {
    int slotRuns = 0;
    int failures = 0;
};
// Runs every configuration of this processor over the tables that `make`
// gives; failures are reported to the running test (with the seed).
CheckerRun RunKernelChecker(const MakeCheckedTables& make);

// Output length as a function of the count.
using OutSamplesFn = int (*)(int count);
inline int SameCount(int count) { return count; }
// Whole groups of n samples, ((count - 1) / n + 1) * n.
template <int N> int GroupsOf(int count) { return count > 0 ? ((count - 1) / N + 1) * N : 0; }
#define KCHECK_GROUPS(n) (&::kcheck::GroupsOf<n>)

// Contract of a kernel that reads one line and writes one line.
struct LineShape {
    int inBytes = 1;          // bytes per input sample
    uint32_t inMax = 255;     // largest input sample value
    int outBytes = 1;         // bytes per output sample
    OutSamplesFn inSamples = SameCount;   // samples read (drawn and padded)
    OutSamplesFn outSamples = SameCount;  // samples written
    int outAlign = 0;         // output start alignment in bytes (0: the sample size)
    int widthMultiple = 1;    // counts must be multiples of this
    bool unalignedStarts = true;
    bool checkResult = true;  // compare the returned pointer (relative to the output)
    CompareRule rule;
};

// Runs installed and portable on every width, start offset and pattern of
// the context. `call` adapts the slot's type: (fn, out, in, count) -> the
// kernel's result as a pointer (or null for kernels without one).
template <class Fn, class Call>
void CheckUnaryLine(Context& ctx, AnyKernel installed, AnyKernel portable, const LineShape& shape,
                    Call call) {
    auto fi = reinterpret_cast<Fn>(installed);
    auto fp = reinterpret_cast<Fn>(portable);
    for (int width : ctx.Widths(shape.widthMultiple)) {
        for (size_t inOff : ctx.Offsets(shape.unalignedStarts, static_cast<size_t>(shape.inBytes))) {
            const size_t outUnit = static_cast<size_t>(shape.outAlign ? shape.outAlign : shape.outBytes);
            const size_t outOff = inOff == 0 ? 0 : outUnit * 3;
            for (Pattern pattern : kPatterns) {
                ctx.SetCase("width " + std::to_string(width) + " in+" + std::to_string(inOff) +
                                    " out+" + std::to_string(outOff) + " " + PatternName(pattern));
                const int inCount = shape.inSamples(width);
                GuardedBuffer in(static_cast<size_t>(inCount) * shape.inBytes, inOff);
                ctx.Fill(in.data(), inCount, shape.inBytes, shape.inMax, pattern);
                const size_t outBytes = static_cast<size_t>(shape.outSamples(width)) * shape.outBytes;
                GuardedBuffer outP(outBytes, outOff), outI(outBytes, outOff);
                outP.FillSentinel();
                outI.FillSentinel();
                const void* rp = call(fp, outP.data(), in.data(), width);
                const void* ri = call(fi, outI.data(), in.data(), width);
                bool ok = ctx.Compare("output", outP, outI, shape.outBytes, shape.rule);
                if (ok && shape.checkResult)
                    ok = ctx.ComparePointer("result", rp, outP.data(), ri, outI.data());
                if (!ok) return;  // first difference is enough for this slot
            }
        }
    }
}

// Contract of a kernel over several planes (packers, unpackers, matrices,
// level maps, blends). Each plane has its sample size, value range and a
// sample count as a function of the pixel count; a null-plane mode (luma
// only) is a separate contract run with a shape whose plane is `absent`.
struct PlaneSpec {
    int bytes = 1;
    uint32_t max = 255;
    OutSamplesFn samples = SameCount;
    bool absent = false;  // passed as a null pointer
};

struct PlanesShape {
    std::vector<PlaneSpec> in;
    std::vector<PlaneSpec> out;
    int widthMultiple = 1;
    bool unalignedStarts = false;
    std::vector<CompareRule> rules;  // per output plane; missing ones are exact
};

// `call(fn, out, in, count, state)` runs one line; `makeState(fn, storage)`
// builds the state of that variant in storage (the set-up call of the
// kernel's family) and returns it, or null for stateless kernels. Each
// variant gets the state it built itself.
template <class Fn, class Call, class MakeState>
void CheckPlanes(Context& ctx, AnyKernel installed, AnyKernel portable, const PlanesShape& shape, Call call,
                 MakeState makeState) {
    auto fi = reinterpret_cast<Fn>(installed);
    auto fp = reinterpret_cast<Fn>(portable);
    std::vector<uint8_t> storageI(1024), storageP(1024);
    const void* stateI = makeState(fi, storageI);
    const void* stateP = makeState(fp, storageP);
    for (int width : ctx.Widths(shape.widthMultiple)) {
        for (size_t off : ctx.Offsets(shape.unalignedStarts, 2)) {
            for (Pattern pattern : kPatterns) {
                ctx.SetCase("width " + std::to_string(width) + " +" + std::to_string(off) + " " + PatternName(pattern));
                std::vector<GuardedBuffer> ins, outsP, outsI;
                std::vector<const void*> inPtrs;
                std::vector<void*> outP, outI;
                for (const PlaneSpec& ps : shape.in) {
                    const int n = ps.samples(width);
                    ins.emplace_back(static_cast<size_t>(n) * ps.bytes, off * static_cast<size_t>(ps.bytes));
                    ctx.Fill(ins.back().data(), n, ps.bytes, ps.max, pattern);
                }
                for (const PlaneSpec& ps : shape.out) {
                    const size_t bytes = static_cast<size_t>(ps.samples(width)) * ps.bytes;
                    outsP.emplace_back(bytes, off * static_cast<size_t>(ps.bytes));
                    outsI.emplace_back(bytes, off * static_cast<size_t>(ps.bytes));
                }
                for (size_t i = 0; i < ins.size(); ++i) inPtrs.push_back(shape.in[i].absent ? nullptr : ins[i].data());
                for (size_t i = 0; i < outsP.size(); ++i) {
                    outP.push_back(shape.out[i].absent ? nullptr : outsP[i].data());
                    outI.push_back(shape.out[i].absent ? nullptr : outsI[i].data());
                }
                call(fp, outP.data(), inPtrs.data(), width, stateP);
                call(fi, outI.data(), inPtrs.data(), width, stateI);
                for (size_t i = 0; i < outsP.size(); ++i) {
                    const CompareRule rule = i < shape.rules.size() ? shape.rules[i] : Exact();
                    const std::string what = "output plane " + std::to_string(i);
                    if (!ctx.Compare(what.c_str(), outsP[i], outsI[i], shape.out[i].bytes, rule)) return;
                }
            }
        }
    }
}

template <class Fn, class Call>
void CheckPlanes(Context& ctx, AnyKernel installed, AnyKernel portable, const PlanesShape& shape, Call call) {
    CheckPlanes<Fn>(ctx, installed, portable, shape, call, [](Fn, std::vector<uint8_t>&) -> const void* { return nullptr; });
}

}  // namespace kcheck

// The kernel checker's machinery and its run over every installed variant.
#include "tests/support/kernel_checker.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace kcheck {

const char* PatternName(Pattern p) {
    switch (p) {
    case Pattern::Random: return "random";
    case Pattern::Zero: return "zero";
    case Pattern::Full: return "full";
    case Pattern::Alternating: return "alternating";
    }
    return "?";
}

// Places the data at a chosen distance from a 64-byte boundary with a guard on both sides. If the
// address after the first guard is 16 past a boundary, aligned is 48, and a misalign of 4 puts the
// data 52 bytes after that guard.
GuardedBuffer::GuardedBuffer(size_t bytes, size_t misalign) : bytes_(bytes) {
    storage_.resize(bytes + 2 * kGuard + 128);
    const auto base = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
    const size_t aligned = (64 - base % 64) % 64;
    start_ = kGuard + aligned + misalign % 64;
    // Both shifts are at most 63, so the 128 spare bytes cover them and this resize only shrinks.
    // Growing could move the storage and lose the alignment just computed.
    storage_.resize(start_ + bytes + kGuard);
    FillSentinel();
}

void GuardedBuffer::FillSentinel() { std::memset(storage_.data(), kSentinel, storage_.size()); }

// Copies the guards along with the data. Both buffers must have the same size, but their
// misalignment may differ, because each side is addressed from its own guard.
void GuardedBuffer::CopyFrom(const GuardedBuffer& other) {
    std::memcpy(storage_.data() + start_ - kGuard, other.raw(), rawSize());
}

Context::Context(uint64_t seed, std::string configuration)
    : rng_(seed), seed_(seed), configuration_(std::move(configuration)) {}

// The widths sit on and next to block sizes, so that both whole vectors and leftover samples
// occur. A multiple of 16 keeps 16, 32, 48, 64, 96, 128, 256, 720, 1280 and 1920; a multiple of 1
// or less keeps the whole list.
std::vector<int> Context::Widths(int multiple) const {
    static const int kWidths[] = {1,  2,  3,  4,  5,  7,  8,   9,   12,  15,  16,   17,  24,
                                  31, 32, 33, 47, 48, 63, 64,  65,  96,  127, 128,  129, 255,
                                  256, 257, 720, 721, 1280, 1920, 1921};
    std::vector<int> out;
    for (int w : kWidths)
        if (multiple <= 1 || w % multiple == 0) out.push_back(w);
    return out;
}

std::vector<size_t> Context::Offsets(bool unalignedAllowed, size_t unit) const {
    if (!unalignedAllowed) return {0};
    // For a unit of 2 this gives 0, 2, 6 and 14 bytes, each a whole number of units but, after the
    // first, off a 16-byte boundary.
    return {0, unit, 3 * unit, 16 - unit};
}

void Context::Fill(void* data, int count, int sampleBytes, uint32_t maxValue, Pattern pattern) {
    auto* bytes = static_cast<uint8_t*>(data);
    std::uniform_int_distribution<uint32_t> dist(0, maxValue);
    for (int i = 0; i < count; ++i) {
        uint32_t v = 0;
        switch (pattern) {
        case Pattern::Random: v = dist(rng_); break;
        case Pattern::Zero: v = 0; break;
        case Pattern::Full: v = maxValue; break;
        case Pattern::Alternating: v = (i & 1) ? maxValue : 0; break;
        }
        // Copies the low bytes of the value, which relies on a little-endian host. A sample may
        // have at most the four bytes of v.
        std::memcpy(bytes + static_cast<size_t>(i) * sampleBytes, &v, static_cast<size_t>(sampleBytes));
    }
}

void Context::SetSlot(const std::string& slot) {
    slot_ = slot;
    // The old case text belongs to the previous slot, so SetCase has to follow SetSlot.
    detail_.clear();
}

void Context::SetCase(const std::string& detail) { detail_ = detail; }

// Records a non-fatal test failure, so the run goes on. The seed in the message allows the same
// data to be drawn again.
void Context::Fail(const std::string& message) {
    ++failures_;
    ADD_FAILURE() << "[" << configuration_ << "] " << slot_ << " (" << detail_ << ", seed " << seed_
                  << "): " << message;
}

namespace {

// Bytes above the sample stay zero, so samples narrower than eight bytes compare as unsigned
// values.
int64_t SampleAt(const uint8_t* p, size_t index, int sampleBytes) {
    uint64_t v = 0;
    std::memcpy(&v, p + index * sampleBytes, static_cast<size_t>(sampleBytes));
    return static_cast<int64_t>(v);
}

bool Acceptable(const CompareRule& rule, size_t index, int64_t p, int64_t i) {
    // A custom rule replaces the difference limit entirely.
    if (rule.custom) return rule.custom(index, p, i);
    const int64_t d = p > i ? p - i : i - p;
    return d <= rule.maxAbsDiff;
}

}  // namespace

// Checks the guards, then whole samples under the rule, then leftover bytes, and reports only the
// first difference. The sizes come from the portable buffer, so both buffers must be equally
// large.
bool Context::Compare(const char* what, const GuardedBuffer& portable, const GuardedBuffer& installed,
                      int sampleBytes, const CompareRule& rule) {
    const uint8_t* p = portable.raw();
    const uint8_t* q = installed.raw();
    const size_t guard = GuardedBuffer::kGuard;
    // Guards byte by byte: any write outside the buffer that only one
    // variant makes is a fault, whatever the sample rule says.
    for (size_t b = 0; b < portable.rawSize(); ++b) {
        const bool inside = b >= guard && b < guard + portable.size();
        if (!inside && p[b] != q[b]) {
            // Offsets count from the start of the data: -1 is the byte just before it, and the
            // buffer's size is the first byte after it.
            const long off = static_cast<long>(b) - static_cast<long>(guard);
            Fail(std::string(what) + ": byte " + std::to_string(off) + " outside the " +
                 std::to_string(portable.size()) + "-byte output differs (portable " +
                 std::to_string(p[b]) + ", installed " + std::to_string(q[b]) + ")");
            return false;
        }
    }
    const size_t samples = portable.size() / sampleBytes;
    for (size_t s = 0; s < samples; ++s) {
        const int64_t a = SampleAt(p + guard, s, sampleBytes);
        const int64_t b = SampleAt(q + guard, s, sampleBytes);
        if (a != b && !Acceptable(rule, s, a, b)) {
            Fail(std::string(what) + ": first difference at sample " + std::to_string(s) +
                 ": portable " + std::to_string(a) + ", installed " + std::to_string(b));
            return false;
        }
    }
    // Bytes that do not fill a sample must match exactly: 10 bytes of 4-byte samples leave a tail
    // of 2.
    const size_t tail = portable.size() % sampleBytes;
    if (tail && std::memcmp(p + guard + samples * sampleBytes, q + guard + samples * sampleBytes, tail)) {
        Fail(std::string(what) + ": trailing bytes differ");
        return false;
    }
    return true;
}

bool Context::CompareValue(const char* what, int64_t portable, int64_t installed,
                           const CompareRule& rule) {
    if (portable == installed || Acceptable(rule, 0, portable, installed)) return true;
    Fail(std::string(what) + ": portable " + std::to_string(portable) + ", installed " +
         std::to_string(installed));
    return false;
}

// The two variants work on different buffers, so their results are compared as distances from
// their own bases.
bool Context::ComparePointer(const char* what, const void* portableResult, const void* portableBase,
                             const void* installedResult, const void* installedBase) {
    const auto dp = static_cast<const char*>(portableResult) - static_cast<const char*>(portableBase);
    const auto di = static_cast<const char*>(installedResult) - static_cast<const char*>(installedBase);
    if (dp == di) return true;
    Fail(std::string(what) + ": portable returns base+" + std::to_string(dp) + ", installed base+" +
         std::to_string(di));
    return false;
}

std::vector<SlotContract>& Contracts() {
    // A local static is built at first use, so registrars in other source files can add contracts
    // during static initialization in whatever order they run.
    static std::vector<SlotContract> contracts;
    return contracts;
}

Registrar::Registrar(std::initializer_list<SlotContract> contracts) {
    for (const SlotContract& c : contracts) Contracts().push_back(c);
}

}  // namespace kcheck

namespace kcheck {

namespace {

uint64_t CheckerSeed() {
    if (const char* text = std::getenv("QV_CHECK_SEED")) return std::strtoull(text, nullptr, 10);
    return std::random_device{}();
}

struct Configuration {
    std::string name;
    KernelCpu cpu;
};

// The processor as it is (from CPUID: the checker needs no core), then
// every level below it, then AVX2 switched off ("CpuDisableAvx2") and the
// other vendor's AVX2 choices.
std::vector<Configuration> Configurations() {
    const KernelCpu host = KernelCpuProbed();
    std::vector<Configuration> out;
    out.push_back({"processor", host});
    // The flags are cleared cumulatively, so each level also lacks those above it. A processor
    // with all four gives four capped entries; a flag it lacks is skipped, as the entry would
    // repeat the one before.
    KernelCpu capped = host;
    const struct {
        bool KernelCpu::*flag;
        const char* name;
    } levels[] = {
        {&KernelCpu::avx2, "without avx2 (CpuDisableAvx2)"},
        {&KernelCpu::sse41, "up to ssse3"},
        {&KernelCpu::ssse3, "up to sse3"},
        {&KernelCpu::sse3, "up to sse2"},
    };
    for (const auto& l : levels) {
        if (!(capped.*l.flag)) continue;
        capped.*l.flag = false;
        out.push_back({l.name, capped});
    }
    if (KernelLevelAvailable(host, KernelLevel::Avx2)) {
        // Starts again from the full host, because capped has lost its AVX2 flag by now.
        KernelCpu other = host;
        other.amd = !host.amd;
        out.push_back({other.amd ? "as AMD" : "as not AMD", other});
    }
    return out;
}

}  // namespace

// Builds the portable tables once from a default KernelCpu, then compares them slot by slot with
// the tables for each configuration. Tables are paired by position, so Build must return them in
// the same order for every processor, with as many portable entries as installed ones.
CheckerRun RunKernelChecker(const MakeCheckedTables& make) {
    const uint64_t seed = CheckerSeed();
    std::printf("kernel checker seed %" PRIu64 " (QV_CHECK_SEED=%" PRIu64 " repeats it)\n", seed, seed);
    CheckerRun run;
    auto portableTables = make();
    const std::vector<KernelTableRef> portable = portableTables->Build(KernelCpu{});
    for (const Configuration& config : Configurations()) {
        auto installedTables = make();
        const std::vector<KernelTableRef> installed = installedTables->Build(config.cpu);
        // Each configuration restarts from the same seed. Within one, the generator runs on from
        // slot to slot, so a slot's data depends on the checks before it.
        Context ctx(seed, config.name);
        for (size_t t = 0; t < installed.size() && t < portable.size(); ++t) {
            const KernelTableId table = installed[t].id;
            for (size_t slot = 0; slot < installed[t].entries.size(); ++slot) {
                const AnyKernel i = installed[t].entries[slot];
                const AnyKernel p = portable[t].entries[slot];
                // The same function on both sides, or none on either, leaves nothing to compare.
                if (i == p) continue;
                const std::string where = std::string(KernelTableName(table)) + " slot " + std::to_string(slot);
                ctx.SetSlot(where);
                if (!p) {
                    ctx.Fail("a vector kernel without a portable twin");
                    continue;
                }
                bool found = false;
                // The loop does not stop at a match, so each contract registered for the slot runs
                // and counts as a slot run.
                for (const SlotContract& c : Contracts()) {
                    if (c.table != table || c.slot != static_cast<int>(slot)) continue;
                    found = true;
                    ctx.SetSlot(where + " " + c.name);
                    c.check(ctx, i, p);
                    ++run.slotRuns;
                }
                if (!found) ctx.Fail("installed variant has no checker contract");
            }
        }
        run.failures += ctx.Failures();
    }
    std::printf("kernel checker: %d slot runs\n", run.slotRuns);
    return run;
}

}  // namespace kcheck

// The basic line kernels over a 1920 x 1080 plane: each slot's portable
// kernel beside the variant the processor gets (and the lower levels where a
// slot has several). Items are pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "encoder/kernels/kernel_install.h"

namespace {

// Each benchmark takes its kernel from one of three tables, chosen by its argument, before the
// timed loop starts, then runs it over a full plane per iteration. Line kernels are called once
// per row, the plane metrics once per plane. The memcpy benchmarks take no argument and serve as
// yardsticks for the same plane size. Each iteration counts 1920 * 1080 = 2,073,600 items whatever
// the sample size, so the item rates can be compared directly.
constexpr int kWidth = 1920;
constexpr int kRows = 1080;

// The first call builds all three tables, so it belongs outside a timed loop; the benchmarks call
// it while they fetch their kernel. A value other than 0 or 1 selects the table without AVX2.
const PixelKernelTable& Tables(int which) {
    static PixelKernelTable portable, installed, noAvx2;
    static bool built = false;
    if (!built) {
        BuildPortableKernelTable(portable);
        BuildPixelKernelTable(installed, KernelCpuOfProcessor());
        KernelCpu cpu = KernelCpuOfProcessor();
        // Only this flag is cleared; the other detected features stay, so the builder chooses
        // among the remaining levels for the same processor.
        cpu.avx2 = false;
        BuildPixelKernelTable(noAvx2, cpu);
        built = true;
    }
    return which == 0 ? portable : which == 1 ? installed : noAvx2;
}

// The fixed seed gives each variant and each run the same samples, and the mask keeps them within
// 0 to 4095.
std::vector<uint16_t> Words12() {
    std::vector<uint16_t> v(static_cast<size_t>(kWidth) * kRows);
    std::mt19937 rng(7);
    for (auto& s : v) s = static_cast<uint16_t>(rng() & 4095);
    return v;
}

void Words12To8(benchmark::State& state) {
    const LineCopyFn fn = Kernel(line::Words12To8, Tables(static_cast<int>(state.range(0))));
    const auto in = Words12();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        // The offsets count elements of each pointer's type: row 2 starts at element 3840 in both
        // buffers, which is byte 3840 of the output but byte 7680 of the input.
        for (int r = 0; r < kRows; ++r) fn(out.data() + r * kWidth, in.data() + r * kWidth, kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}

void CopyBytes(benchmark::State& state) {
    const LineCopyFn fn = Kernel(line::CopyBytes, Tables(static_cast<int>(state.range(0))));
    // in has to be declared before out, which takes its size.
    std::vector<uint8_t> in(static_cast<size_t>(kWidth) * kRows, 3), out(in.size());
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) fn(out.data() + r * kWidth, in.data() + r * kWidth, kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}

// The C library's copy, the equivalent everyone knows.
void CopyBytesMemcpy(benchmark::State& state) {
    std::vector<uint8_t> in(static_cast<size_t>(kWidth) * kRows, 3), out(in.size());
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) std::memcpy(out.data() + r * kWidth, in.data() + r * kWidth, kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}

void SwapBytePairs(benchmark::State& state) {
    const SwapBytesFn fn = Kernel(line::SwapBytePairs, Tables(static_cast<int>(state.range(0))));
    std::vector<uint8_t> in(static_cast<size_t>(kWidth) * kRows * 2, 5), out(in.size());
    for (auto _ : state) {
        // The source comes first here, unlike the line copies, which take the destination first,
        // and the length is in bytes: 1920 two-byte samples make 3840.
        for (int r = 0; r < kRows; ++r) fn(in.data() + r * kWidth * 2, out.data() + r * kWidth * 2, kWidth * 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}

void PlaneMse16(benchmark::State& state) {
    const PlaneMseFn fn = Kernel(metric::PlaneMse16, Tables(static_cast<int>(state.range(0))));
    const auto a = Words12();
    auto b = a;
    // Flips the two low bits of every seventh sample, so the planes differ by 1 or 3 there (5
    // becomes 6, 4 becomes 7) and the error is not zero. The samples stay within 12 bits.
    for (size_t i = 0; i < b.size(); i += 7) b[i] ^= 3;
    for (auto _ : state) benchmark::DoNotOptimize(fn(a.data(), kWidth, kRows, kWidth * 2, b.data(), kWidth * 2));
    state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}

void PlaneMaxDiff16(benchmark::State& state) {
    const PlaneMaxDiffFn fn = Kernel(metric::PlaneMaxDiff16, Tables(static_cast<int>(state.range(0))));
    const auto a = Words12();
    auto b = a;
    for (size_t i = 0; i < b.size(); i += 7) b[i] ^= 3;
    // Width and rows are in samples, but both strides are in bytes, hence kWidth * 2.
    for (auto _ : state) benchmark::DoNotOptimize(fn(a.data(), kWidth, kRows, kWidth * 2, b.data(), kWidth * 2));
    state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}

// A metric reads two planes; memcpy reads one and writes one of the same
// size: the same bytes moved.
void Words12Memcpy(benchmark::State& state) {
    const auto a = Words12();
    std::vector<uint16_t> b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 2);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}

// Argument: 0 portable, 1 installed, 2 installed without AVX2.
BENCHMARK(Words12To8)->ArgName("c0_installed1_noavx2_2")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(CopyBytes)->ArgName("c0_installed1")->Arg(0)->Arg(1);
BENCHMARK(CopyBytesMemcpy);
BENCHMARK(SwapBytePairs)->ArgName("c0_installed1")->Arg(0)->Arg(1);
BENCHMARK(PlaneMse16)->ArgName("c0_installed1_noavx2_2")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(PlaneMaxDiff16)->ArgName("c0_installed1_noavx2_2")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(Words12Memcpy);

}  // namespace

// Blocks per second of every kernel slot of both generations, portable and
// at each instruction-set level this processor has ("items_per_second" is
// blocks).
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/slice.h"

namespace {

using namespace qvel3;

// Inputs shared by every run: a picture area with margins, packed blocks,
// coefficient blocks in the kernels' domains, quantiser tables.
struct Inputs {
    // Rows are 64 bytes apart here and in out, so 40 rows leave room around a 16x16 block for
    // kernels that read past its edges or take a second block lower down.
    alignas(64) uint8_t picture[64 * 40];
    alignas(64) uint8_t out[64 * 40];
    // 256 bytes hold a 16x16 block without gaps; calls that need its stride pass 16, not 64.
    alignas(64) uint8_t packed[256];
    alignas(64) uint8_t packed2[256];
    alignas(64) int16_t samples[64];
    alignas(64) int16_t coeffs[64];
    alignas(64) int16_t levels[64];
    // The constructor leaves block, block2, mask and out alone. They start at zero because the
    // object is static, and then keep whatever the last kernel wrote.
    alignas(64) int16_t block[64];
    alignas(64) int16_t block2[64];
    alignas(64) int16_t mask[64];
    alignas(64) int16_t table[192];
    alignas(64) uint16_t steps[64];
    // A separate area for the filter that works in place, so that it does not change the samples
    // other slots read from picture. Twelve rows are an 8x8 block with two rows above and two
    // below.
    alignas(64) uint8_t filtered[64 * 12];
    // Row 4, column 16: offset 272, so the address is a multiple of 16 but not of 32, with margins
    // above and to the left.
    uint8_t* at() { return picture + 64 * 4 + 16; }
    uint8_t* filteredAt() { return filtered + 64 * 2 + 16; }
    Inputs() {
        // A fixed seed gives the same data in every run, which keeps rates comparable between runs
        // and between levels.
        std::mt19937 rng(1);
        for (uint8_t& v : picture) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : filtered) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : packed) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : packed2) v = static_cast<uint8_t>(rng());
        // rng() % 511 is 0 to 510, so the samples run from -255 to 255, the range of a difference
        // of two 8-bit samples.
        for (int16_t& v : samples) v = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
        for (int16_t& v : coeffs) v = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
        for (int i = 0; i < 64; ++i) {
            // A zero table entry becomes 8, so no step is zero in the dequantising slots.
            steps[i] = static_cast<uint16_t>(QuantSteps[1][8][i] ? QuantSteps[1][8][i] : 8);
            // Levels are sign and magnitude, not two's complement: bits 0 to 2 hold 0 to 7 and bit
            // 15 the sign, so minus 3 is 0x8003. Only positions 0, 5, 10 up to 60 can be nonzero,
            // 13 of 64, which keeps the block sparse.
            levels[i] = static_cast<int16_t>(i % 5 == 0 ? (rng() % 8) | ((rng() & 1) << 15) : 0);
        }
        // The joined table for the kernels that take one pointer: multipliers in entries 0 to 63,
        // thresholds in 64 to 127 and again in 128 to 191. Each copy is 128 bytes, that is 64
        // entries of 16 bits.
        std::memcpy(table, QuantMultipliers[1][8], 128);
        std::memcpy(table + 64, QuantThresholds[1][8], 128);
        std::memcpy(table + 128, QuantThresholds[1][8], 128);
    }
};

// One object for all slots, built on the first call, which comes from a running benchmark and so
// after the registrar's CodecInitOnce. Kernels write into it and nothing resets it, so a slot run
// alone through a filter can meet other contents in block, out or mask than in a full run.
Inputs& In() {
    static Inputs inputs;
    return inputs;
}

using Call = std::function<void(const CodecKernelTable&, Inputs&)>;

// Pairs each benchmark name with a call that takes the table as an argument, so one list serves
// all levels. The kernel is looked up inside the call, so each timed iteration also pays for the
// lookup and the std::function; for the smallest kernels that is a visible share, though the same
// at every level.
std::vector<std::pair<std::string, Call>> SlotCalls() {
    std::vector<std::pair<std::string, Call>> calls;
// The sums return their result, and DoNotOptimize keeps it alive. The 64 is the picture's stride;
// the packed block has no stride argument.
#define SAD(m) calls.push_back({#m, [](const CodecKernelTable& k, Inputs& in) { benchmark::DoNotOptimize(Kernel(codec::m, k)(in.at(), in.packed, 64)); }})
// Source and destination both have a stride of 64. The prediction goes to the start of out, never
// into the picture it is read from.
#define PRED(m) calls.push_back({#m, [](const CodecKernelTable& k, Inputs& in) { Kernel(codec::m, k)(in.at(), in.out, 64, 64); }})
// The expression may be a braced block, but the preprocessor does not see braces as grouping: a
// comma outside parentheses, as in "int a, b;", would split it into a further macro argument.
// Declare one variable per statement.
#define CALL(m, expr) calls.push_back({#m, [](const CodecKernelTable& k, Inputs& in) { expr; }})
    SAD(SadH8x8); PRED(Copy16x16); SAD(Sad8x8); PRED(PredHV8x4); PRED(PredH8x4); PRED(PredH8x8); PRED(Copy8x8);
    SAD(SadV16x16); SAD(SadHV16x16); PRED(PredV16x16); PRED(PredHV16x16); SAD(Sad16x16); PRED(PredHV8x8);
    SAD(SadHV16x8); SAD(SadH16x8); SAD(SadV16x8); PRED(Copy8x4); PRED(PredV8x4); SAD(SadHV8x8); PRED(PredV8x8);
    SAD(SadH16x16); SAD(SadV8x8); PRED(PredH16x16); SAD(Sad16x8);
    CALL(LoadBlock8x8, Kernel(codec::LoadBlock8x8, k)(in.at(), in.block, 64));
    CALL(Variance8x8, benchmark::DoNotOptimize(Kernel(codec::Variance8x8, k)(in.samples)));
    CALL(SumSquares8x8, benchmark::DoNotOptimize(Kernel(codec::SumSquares8x8, k)(in.coeffs)));
    CALL(Average8x8, Kernel(codec::Average8x8, k)(in.out, in.packed, in.packed2, 64));
    CALL(Copy16x8Packed, Kernel(codec::Copy16x8Packed, k)(in.at(), in.packed2, 64));
    CALL(VarianceBlock8x8, benchmark::DoNotOptimize(Kernel(codec::VarianceBlock8x8, k)(in.at(), in.block, 64)));
    CALL(VarianceResidual8x8, {
        uint32_t energy = 0;
        benchmark::DoNotOptimize(Kernel(codec::VarianceResidual8x8, k)(in.at(), 64, in.packed, 16, in.block, in.block2, &energy));
        benchmark::DoNotOptimize(energy);
    });
    // Two 8x8 blocks one above the other: source and residual take 64 values for each, the upper
    // block first, and energies has one entry per block.
    CALL(VarianceResidualColumn8x16, {
        alignas(32) int16_t source[128];
        alignas(32) int16_t residual[128];
        uint32_t energies[2];
        benchmark::DoNotOptimize(
            Kernel(codec::VarianceResidualColumn8x16, k)(in.at(), 64, in.out, 64, source, residual, energies));
        benchmark::DoNotOptimize(energies);
    });
    // The same work and output layout through the single-block kernel. For b = 1 both pictures
    // move down 8 rows (8 * 64 = 512 bytes) and the outputs move on by 64 values, so the two rates
    // compare directly.
    CALL(VarianceResidualColumn8x16_viaTwo, {
        alignas(32) int16_t source[128];
        alignas(32) int16_t residual[128];
        uint32_t energies[2];
        for (int b = 0; b < 2; ++b)
            benchmark::DoNotOptimize(Kernel(codec::VarianceResidual8x8, k)(in.at() + 8 * 64 * b, 64, in.out + 8 * 64 * b,
                                                                           64, source + 64 * b, residual + 64 * b,
                                                                           energies + b));
        benchmark::DoNotOptimize(energies);
    });
    // What it replaces: the variance of the source, then the residual and its energy.
    CALL(VarianceResidual8x8_viaTwo, {
        benchmark::DoNotOptimize(Kernel(codec::VarianceBlock8x8, k)(in.at(), in.block, 64));
        benchmark::DoNotOptimize(Kernel(codec::ResidualEnergy8x8, k)(in.block, in.packed, in.block2, 16));
    });
    SAD(SadDcRemoved16x16);
    CALL(RowDiffStride2, Kernel(codec::RowDiffStride2, k)(in.block, in.coeffs, in.samples));
    CALL(CopyCoeffs, Kernel(codec::CopyCoeffs, k)(in.block, in.coeffs));
    CALL(Copy16x16Packed, Kernel(codec::Copy16x16Packed, k)(in.at(), in.packed2, 64));
    CALL(Copy8x8Packed, Kernel(codec::Copy8x8Packed, k)(in.at(), in.packed2, 64));
    // This test looks at a packed block only, so it needs no stride.
    CALL(InterlaceTest16x16, benchmark::DoNotOptimize(Kernel(codec::InterlaceTest16x16, k)(in.packed)));
    PRED(Copy8x16);
    CALL(RowDiffAdjacent, Kernel(codec::RowDiffAdjacent, k)(in.block, in.coeffs, in.samples));
    CALL(OrCoeffs, Kernel(codec::OrCoeffs, k)(in.coeffs, in.block));
    CALL(LoadBorderBlock8x8, Kernel(codec::LoadBorderBlock8x8, k)(in.packed2, in.at(), 64));
    CALL(Residual8x8, Kernel(codec::Residual8x8, k)(in.samples, in.at(), in.block, 64));
    CALL(StoreBlock8x8, Kernel(codec::StoreBlock8x8, k)(in.coeffs, in.out, 64));
    CALL(AddResidual8x8, Kernel(codec::AddResidual8x8, k)(in.out, in.samples, 64));
    CALL(ZeroCoeffs, Kernel(codec::ZeroCoeffs, k)(in.block));
    CALL(ResidualEnergy8x8, benchmark::DoNotOptimize(Kernel(codec::ResidualEnergy8x8, k)(in.samples, in.at(), in.block, 64)));
    CALL(QuantizeBlock, benchmark::DoNotOptimize(Kernel(codec::QuantizeBlock, k)(in.coeffs, QuantThresholds[1][8], QuantMultipliers[1][8], in.block)));
    // Takes the joined table where QuantizeBlock takes thresholds and multipliers as separate
    // pointers. The mask is not cleared between iterations.
    CALL(QuantizeBlockAccumA, benchmark::DoNotOptimize(Kernel(codec::QuantizeBlockAccumA, k)(in.coeffs, in.table, in.block, in.mask)));
    CALL(Dequantize4x4, Kernel(codec::Dequantize4x4, k)(in.levels, in.steps, in.block));
    CALL(AccumulateCoeffMask, Kernel(codec::AccumulateCoeffMask, k)(in.levels, in.mask));
    CALL(Dequantize8x8, Kernel(codec::Dequantize8x8, k)(in.levels, in.steps, in.block));
    CALL(QuantizeBlockAccumB, benchmark::DoNotOptimize(Kernel(codec::QuantizeBlockAccumB, k)(in.coeffs, in.table, in.block, in.mask)));
    // The 8 is the stride of samples in values: its 64 entries are eight rows with no gap.
    CALL(ForwardDct8x8, Kernel(codec::ForwardDct8x8, k)(in.samples, 8, in.block));
    // Both blocks of the pair read the same samples, but each has its own output, so the two
    // results do not overwrite each other.
    CALL(ForwardDctScaledPair8x8, Kernel(codec::ForwardDctScaledPair8x8, k)(in.samples, in.samples, 8, in.block, in.block2));
    // The second block starts 8 rows below the first, at 8 * 64 bytes; the row form after this one
    // gets a single source pointer instead.
    CALL(VarianceDctScaledPair8x8, {
        uint32_t variances[2];
        Kernel(codec::VarianceDctScaledPair8x8, k)(in.at(), in.at() + 8 * 64, 64, in.block, in.block2, variances);
        benchmark::DoNotOptimize(variances);
    });
    CALL(VarianceDctScaledRow16x8, {
        uint32_t variances[2];
        Kernel(codec::VarianceDctScaledRow16x8, k)(in.at(), 64, in.block, in.block2, variances);
        benchmark::DoNotOptimize(variances);
    });
    // What it replaces: each block's variance and samples, then the pair's transforms.
    CALL(VarianceDctScaledPair8x8_viaTwo, {
        alignas(32) int16_t samples[128];
        benchmark::DoNotOptimize(Kernel(codec::VarianceBlock8x8, k)(in.at(), samples, 64));
        benchmark::DoNotOptimize(Kernel(codec::VarianceBlock8x8, k)(in.at() + 8 * 64, samples + 64, 64));
        Kernel(codec::ForwardDctScaledPair8x8, k)(samples, samples + 64, 8, in.block, in.block2);
    });
    CALL(InverseDct8x8, Kernel(codec::InverseDct8x8, k)(in.coeffs, in.block));
    CALL(ForwardDctScaled8x8, Kernel(codec::ForwardDctScaled8x8, k)(in.samples, 8, in.block));
    CALL(InverseDctLowScaled, Kernel(codec::InverseDctLowScaled, k)(in.coeffs, in.block));
    CALL(InverseDctLow, Kernel(codec::InverseDctLow, k)(in.coeffs, in.block));
    CALL(InverseDctScaled8x8, Kernel(codec::InverseDctScaled8x8, k)(in.coeffs, in.block));
    CALL(InverseDctStore8x8, Kernel(codec::InverseDctStore8x8, k)(in.coeffs, in.out, 64));
    CALL(InverseDctLowStore, Kernel(codec::InverseDctLowStore, k)(in.coeffs, in.out, 64));
    // out is not reset between iterations, so a kernel that adds to it starts from what the
    // previous iteration left, not from a fresh prediction.
    CALL(InverseDctAdd8x8, Kernel(codec::InverseDctAdd8x8, k)(in.coeffs, in.out, 64));
    CALL(InverseDctLowAdd, Kernel(codec::InverseDctLowAdd, k)(in.coeffs, in.out, 64));
    CALL(InverseDctScaledAdd8x8, Kernel(codec::InverseDctScaledAdd8x8, k)(in.coeffs, in.out, 64));
    CALL(InverseDctLowScaledAdd, Kernel(codec::InverseDctLowScaledAdd, k)(in.coeffs, in.out, 64));
    CALL(DequantInverseDctStore8x8, Kernel(codec::DequantInverseDctStore8x8, k)(in.levels, in.steps, 1024, in.out, 64));
    CALL(DequantInverseDctLowStore, Kernel(codec::DequantInverseDctLowStore, k)(in.levels, in.steps, 1024, in.out, 64));
    CALL(DequantInverseDctAdd8x8, Kernel(codec::DequantInverseDctAdd8x8, k)(in.levels, in.steps, in.out, 64));
    CALL(DequantInverseDctLowAdd, Kernel(codec::DequantInverseDctLowAdd, k)(in.levels, in.steps, in.out, 64));
    CALL(DequantInverseDctScaledAdd8x8, Kernel(codec::DequantInverseDctScaledAdd8x8, k)(in.levels, in.steps, in.out, 64));
    CALL(DequantInverseDctLowScaledAdd, Kernel(codec::DequantInverseDctLowScaledAdd, k)(in.levels, in.steps, in.out, 64));
    PRED(PredHV4x4); PRED(PredV4x4); PRED(PredH4x4); PRED(Copy4x4);
    PRED(PredHV4x8); PRED(PredV4x8); PRED(PredH4x8); PRED(Copy4x8);
    PRED(ChromaPredHV8x8); PRED(ChromaPredV8x8); PRED(ChromaPredH8x8);
    // Bi-predicted blocks, both vectors at the most frequent phases (luma
    // both horizontal, chroma both diagonal), from two references.
    CALL(BiPred8x8, Kernel(codec::BiPred8x8, k)(in.at(), in.at() + 64 * 12 + 3, in.out, 64, 64, 5));
    // The second reference starts 12 rows down and 3 columns to the right of the first, so the two
    // have different alignment and contents.
    CALL(ChromaBiPred8x8, Kernel(codec::ChromaBiPred8x8, k)(in.at(), in.at() + 64 * 12 + 3, in.out, 64, 64, 15));
    CALL(Average4x4, Kernel(codec::Average4x4, k)(in.out, in.packed, in.packed2, 64));
    // There is no output argument: the kernel gets the picture itself, at an edge 8 columns into
    // the block.
    CALL(SmoothLumaVerticalEdge, Kernel(codec::SmoothLumaVerticalEdge, k)(in.at() + 8, 64));
    CALL(Average4x8, Kernel(codec::Average4x8, k)(in.out, in.packed, in.packed2, 64));
#define SAD_AVERAGE_PRED(m) CALL(m, benchmark::DoNotOptimize(Kernel(codec::m, k)(in.packed, in.packed2, in.at(), 64)))
    SAD_AVERAGE_PRED(SadAveragePred16x16); SAD_AVERAGE_PRED(SadAveragePredH16x16);
    SAD_AVERAGE_PRED(SadAveragePredV16x16); SAD_AVERAGE_PRED(SadAveragePredHV16x16);
#undef SAD_AVERAGE_PRED
    // A bi-search round about a whole-sample centre, and what it replaces:
    // the four neighbours' sums one by one.
    CALL(SadAverageCross16x16,
         benchmark::DoNotOptimize(Kernel(codec::SadAverageCross16x16, k)(in.packed, in.packed2, in.at(), 64, 0)));
    // Both kernels are looked up once and then called twice, so this entry pays for two lookups
    // where the cross kernel pays for one.
    CALL(SadAverageCross16x16_viaFour, {
        const auto h = Kernel(codec::SadAveragePredH16x16, k);
        const auto v = Kernel(codec::SadAveragePredV16x16, k);
        benchmark::DoNotOptimize(h(in.packed, in.packed2, in.at(), 64));
        benchmark::DoNotOptimize(h(in.packed, in.packed2, in.at() + 1, 64));
        benchmark::DoNotOptimize(v(in.packed, in.packed2, in.at(), 64));
        benchmark::DoNotOptimize(v(in.packed, in.packed2, in.at() + 64, 64));
    });
    // A 16x16 cross round at two samples, and the same round with a bar
    // that every sum reaches half way down (where it stops) and one that
    // none reaches.
    CALL(SadCross16x16, benchmark::DoNotOptimize(Kernel(codec::SadCross16x16, k)(in.at(), in.packed, 64, 2)));
    // A bar of 0 is reached by any sum, since a sum of absolute differences cannot be negative.
    // This is the early-stop case.
    CALL(SadCrossBar16x16_stop,
         benchmark::DoNotOptimize(Kernel(codec::SadCrossBar16x16, k)(in.at(), in.packed, 64, 2, 0)));
    // A 16x16 sum is at most 256 * 255 = 65280, below 0xffff = 65535, so no sum can reach this bar
    // and the whole block is summed.
    CALL(SadCrossBar16x16_whole,
         benchmark::DoNotOptimize(Kernel(codec::SadCrossBar16x16, k)(in.at(), in.packed, 64, 2, 0xffff)));
    // Works on block as the earlier slots left it; nothing refills it between iterations.
    CALL(ClampAcLevels, Kernel(codec::ClampAcLevels, k)(in.block, LevelMagnitudeLimits[1][8]));
    // Thresholds come as their own pointer here, and table is passed for its first 64 entries, the
    // multipliers.
    CALL(QuantizeClampAccum, benchmark::DoNotOptimize(Kernel(codec::QuantizeClampAccum, k)(
        in.coeffs, QuantThresholds[1][8], in.table, LevelMagnitudeLimits[1][8], in.block, in.mask)));
    CALL(AcLevelCost, benchmark::DoNotOptimize(Kernel(codec::AcLevelCost, k)(in.levels)));
    CALL(QuantizeClampCost, benchmark::DoNotOptimize(Kernel(codec::QuantizeClampCost, k)(
        in.coeffs, QuantThresholds[1][8], in.table, LevelMagnitudeLimits[1][8], in.block, in.mask)));
    // Random samples pass the threshold, so the whole filter runs.
    CALL(DeringFilter, Kernel(codec::DeringFilter, k)(in.packed2, 8, in.out, 64));
    // In place on a picture block, beside the bordered copy and the filter
    // on it that the loop filter ran before.
    CALL(DeringBlock8x8, Kernel(codec::DeringBlock8x8, k)(in.filteredAt(), 64, 8, 0));
    // 100 bytes are a 10x10 block: the 8x8 samples with a border of one on each side. The filter
    // reads that copy and writes back to the picture, so filtered samples do not feed into their
    // neighbours within one call.
    CALL(DeringBlock8x8_viaCopy, {
        uint8_t b[100];
        Kernel(codec::LoadBorderBlock8x8, k)(b, in.filteredAt(), 64);
        Kernel(codec::DeringFilter, k)(b, 8, in.filteredAt(), 64);
    });
#undef SAD
#undef PRED
#undef CALL
    return calls;
}

// A level with the text that ends its benchmark names; both generations' registrars go through the
// same list.
struct Level {
    const char* name;
    KernelLevel level;
};
constexpr Level kLevels[] = {{"portable", KernelLevel::Portable}, {"sse2", KernelLevel::Sse2},
                             {"ssse3", KernelLevel::Ssse3},       {"sse41", KernelLevel::Sse41},
                             {"avx2", KernelLevel::Avx2}};

// Registers one benchmark per slot and level, each with its own table built
// for that level.
struct Registrar {
    // Runs during static initialisation, before main, so the benchmarks exist when the library
    // starts its run. CodecInitOnce comes first, ahead of any table built here.
    Registrar() {
        CodecInitOnce();
        const KernelCpu cpu = KernelCpuOfProcessor();
        for (const Level& level : kLevels) {
            // Kernels of a level the processor lacks would stop the program with an illegal
            // instruction, so such levels are never registered.
            if (!KernelLevelAvailable(cpu, level.level)) continue;
            CodecKernelTable table;
            // The processor's features are cut down to this level; otherwise every table would
            // hold the best kernels and the levels could not be compared.
            BuildCodecKernelTable(table, KernelCpuUpTo(level.level));
            for (auto& [slot, call] : SlotCalls()) {
                // Gives names such as "Sad8x8/avx2", so a filter can pick one slot at all levels
                // or one level of all slots.
                std::string name = slot + "/" + level.name;
                // table and call are captured by value because the benchmark runs long after this
                // loop has ended; references would dangle.
                benchmark::RegisterBenchmark(name.c_str(), [table, call](benchmark::State& state) {
                    Inputs& in = In();
                    for (auto _ : state) call(table, in);
                    // One item per call, whatever the call handles: a kernel for two blocks also
                    // counts one. Compare it with its "viaTwo" entry, which does the same work per
                    // call, and not with a single-block slot.
                    state.SetItemsProcessed(state.iterations());
                });
            }
        }
    }
};

// Exists only for its constructor's effect.
const Registrar registrar;

// A block packed and then summed at once, as the motion searches do: the
// sums load the block two rows at a time, so what counts is whether the
// pack stored it that way (the installed packs) or a row at a time (the
// portable 8x8 pack, the SSE2 16x16 one).
void PackThenSum(benchmark::State& state, PackKernel pack, SadKernel sad, int width) {
    // The kernels come in as plain pointers, so unlike the slot benchmarks the loop contains no
    // table lookup.
    Inputs& in = In();
    for (auto _ : state) {
        pack(in.at(), in.packed2, 64);
        // The sum is taken one row and one column away from the block just packed, so it compares
        // different samples and is not trivially zero.
        benchmark::DoNotOptimize(sad(in.at() + 64 + 1, in.packed2, 64));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    // width only chooses the label; the block size is set by the two kernels, and the caller must
    // pass matching ones.
    state.SetLabel(width == 8 ? "8x8" : "16x16");
}
// The table for everything this processor has, built once on first use. It is static, so the
// reference stays valid.
const CodecKernelTable& ProcessorTable() {
    static const CodecKernelTable table = [] {
        CodecKernelTable t;
        BuildCodecKernelTable(t, KernelCpuOfProcessor());
        return t;
    }();
    return table;
}
// The slower packing, with packs named directly so that the table cannot replace them. The sums
// come from the same table as in the installed case, so only the pack differs between the two.
void BM_PackThenSumRowStores(benchmark::State& state) {
    const CodecKernelTable& k = ProcessorTable();
    const bool wide = state.range(0) == 16;
    PackThenSum(state, wide ? qvcodec::Copy16x16Packed_sse2 : qvcodec::Copy8x8Packed_c,
                wide ? Kernel(codec::Sad16x16, k) : Kernel(codec::Sad8x8, k), wide ? 16 : 8);
}
// The same pairs with the packs from the table; read each size against the same argument of the
// row-store case.
void BM_PackThenSumInstalled(benchmark::State& state) {
    const CodecKernelTable& k = ProcessorTable();
    const bool wide = state.range(0) == 16;
    PackThenSum(state, wide ? Kernel(codec::Copy16x16Packed, k) : Kernel(codec::Copy8x8Packed, k),
                wide ? Kernel(codec::Sad16x16, k) : Kernel(codec::Sad8x8, k), wide ? 16 : 8);
}
BENCHMARK(BM_PackThenSumRowStores)->Arg(8)->Arg(16);
BENCHMARK(BM_PackThenSumInstalled)->Arg(8)->Arg(16);

}  // namespace

// Generation 5: blocks per second of every slot of its table, portable and
// at each level, in the same run as generation 3's slots above; the label
// names generation 3's slot of the same shape (goal: each vector kernel at
// least as fast as its portable twin, and the 16-bit kernels at most twice
// the time of generation 3's 8-bit ones).
namespace {

// Generation 5's inputs: 16-bit pictures with samples of 0 to 4095, and a byte picture for the
// kernels that work on reduced samples. Strides count samples, not bytes, so 64 is right for both.
struct Inputs5 {
    alignas(64) uint16_t picture[64 * 40];
    alignas(64) uint16_t out[64 * 40];
    alignas(64) uint8_t bytes[64 * 40];
    alignas(64) uint8_t packed[256];
    // Room for two blocks of 64; single-block kernels use the first half and pair kernels the
    // second half or both.
    alignas(64) int16_t samples[128];
    alignas(64) int16_t residual[64];
    alignas(64) int16_t coeffs[64];
    alignas(64) int16_t block[64];
    alignas(64) int16_t acc[64];
    alignas(64) uint16_t tables[192];
    alignas(64) uint16_t steps[64];
    // Offset 272 as in generation 3, but in 16-bit samples: 544 bytes, a multiple of 32, while
    // at8() is only a multiple of 16.
    uint16_t* at() { return picture + 64 * 4 + 16; }
    uint8_t* at8() { return bytes + 64 * 4 + 16; }
    Inputs5() {
        std::mt19937 rng(2);
        for (uint16_t& v : picture) v = static_cast<uint16_t>(rng() % 4096);
        for (uint8_t& v : bytes) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : packed) v = static_cast<uint8_t>(rng());
        for (int16_t& v : samples) v = static_cast<int16_t>(rng() % 4096);
        // rng() % 1023 is 0 to 1022, so residuals run from -511 to 511.
        for (int16_t& v : residual) v = static_cast<int16_t>(static_cast<int>(rng() % 1023) - 511);
        for (int16_t& v : coeffs) v = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
        for (int i = 0; i < 64; ++i) {
            // Multipliers of 1000 to 4999 fill the first 64 entries, in the same order as
            // generation 3's joined table.
            tables[i] = static_cast<uint16_t>(1000 + rng() % 4000);
            // Both threshold parts get the same value, 0 to 59, so kernels that read either part
            // meet the same data.
            tables[64 + i] = tables[128 + i] = static_cast<uint16_t>(rng() % 60);
            // Steps are 1 to 40, never zero.
            steps[i] = static_cast<uint16_t>(1 + rng() % 40);
        }
    }
};

// Shared and never reset, as In() is: results of one slot stay in place for the next.
Inputs5& In5() {
    static Inputs5 inputs;
    return inputs;
}

// Two horizontal neighbours copied and measured against a prediction.
void MeasurePair5(qvel5::CopyResidualPairKernel kernel, Inputs5& in) {
    uint32_t measures[4];
    // The prediction starts 16 columns to the right, just past the two 8-wide source blocks, so
    // they do not overlap. The last buffers take the output: block and the second half of samples
    // one per block, then residual and acc.
    kernel(in.at(), 64, in.at() + 16, 64, in.block, in.samples + 64, in.residual, in.acc, measures);
    benchmark::DoNotOptimize(measures);
}

// Two neighbouring blocks of a reconstruction, the first one predicted (or
// intra) and the second the other way.
void Rebuild5(qvel5::RebuildPairKernel kernel, Inputs5& in, bool firstAdds) {
    // Both blocks share coefficients and steps but go to neighbouring columns, out and out + 8, so
    // neither overwrites the other.
    const qvel5::RebuildBlock a{in.coeffs, in.steps, in.out, 64, 8, firstAdds};
    const qvel5::RebuildBlock b{in.coeffs, in.steps, in.out + 8, 64, 0, !firstAdds};
    kernel(a, b);
}

using Call5 = std::function<void(const qvel5::CodecKernelTable&, Inputs5&)>;
// gen3Twin is only text for the label and selects no kernel; it is empty where generation 3 has no
// slot of the same shape.
struct Slot5 {
    std::string name;
    std::string gen3Twin;
    Call5 call;
};

// The same scheme as SlotCalls, with the lookup again inside each timed call.
std::vector<Slot5> Gen5SlotCalls() {
    using namespace codec5;
    std::vector<Slot5> c;
// Works only where a table named k is in scope, which the lambda in CALL5 provides.
#define K(m) Kernel(codec5::m, k)
// The expression may be several statements joined by semicolons, with the same limit on commas
// outside parentheses as in CALL.
#define CALL5(m, twin, expr) c.push_back({#m, twin, [](const qvel5::CodecKernelTable& k, Inputs5& in) { expr; }})
// The sums run on bytes although the pictures have 16-bit samples, so they can be set directly
// beside generation 3's.
#define SAD5(m, twin) CALL5(m, twin, benchmark::DoNotOptimize(K(m)(in.at8(), in.packed, 64)))
#define PRED8(m, twin) CALL5(m, twin, K(m)(in.at8(), in.bytes, 64, 64))
// The 8x8 and smaller predictions work on 16-bit samples, twice the bytes per block of generation
// 3's; PRED8 covers the 16x16 ones on bytes.
#define PRED16(m, twin) CALL5(m, twin, K(m)(in.at(), in.out, 64, 64))
    SAD5(Sad8x8H, "SadH8x8"); PRED8(Predict16x16Full, "Copy16x16"); SAD5(Sad8x8Full, "Sad8x8");
    PRED16(PredictChroma4x4V, "PredV4x4"); PRED16(PredictLuma8x8H, "PredH8x8"); PRED16(PredictLuma8x8Full, "Copy8x8");
    PRED16(PredictChroma4x4H, "PredH4x4"); SAD5(Sad16x16V, "SadV16x16"); SAD5(Sad16x16HV, "SadHV16x16");
    PRED8(Predict16x16V, "PredV16x16"); PRED8(Predict16x16HV, "PredHV16x16"); SAD5(Sad16x16Full, "Sad16x16");
    PRED16(PredictLuma8x8HV, "PredHV8x8"); SAD5(FieldSad16x8HV, "SadHV16x8"); SAD5(FieldSad16x8H, "SadH16x8");
    SAD5(FieldSad16x8V, "SadV16x8"); SAD5(Sad8x8HV, "SadHV8x8"); PRED16(PredictChroma4x4Full, "Copy4x4");
    PRED16(PredictChroma4x4HV, "PredHV4x4"); PRED16(PredictLuma8x8V, "PredV8x8"); SAD5(Sad16x16H, "SadH16x16");
    SAD5(Sad8x8V, "SadV8x8"); PRED8(Predict16x16H, "PredH16x16"); SAD5(FieldSad16x8Full, "Sad16x8");
    // The destination comes first here, while the block forms below take the source first. It
    // converts 64 samples, one full row.
    CALL5(ReduceRowToBytes, "", K(ReduceRowToBytes)(in.bytes, in.picture, 64));
    CALL5(BlockEnergy, "SumSquares8x8", benchmark::DoNotOptimize(K(BlockEnergy)(in.residual)));
    CALL5(ReduceBlock16x8, "Copy16x8Packed", K(ReduceBlock16x8)(in.at(), in.packed, 64));
    // A stride of 128 is two rows, so the eight rows read are every second one, picture rows 4 to
    // 18: one field of the area.
    CALL5(FieldActivity8x8, "", benchmark::DoNotOptimize(K(FieldActivity8x8)(in.at(), 128)));
    SAD5(MeanRemovedSad16x16, "SadDcRemoved16x16");
    CALL5(CopyBlock, "CopyCoeffs", K(CopyBlock)(in.block, in.coeffs));
    CALL5(ReduceBlock16x16, "Copy16x16Packed", K(ReduceBlock16x16)(in.at(), in.packed, 64));
    CALL5(DetectFieldBlock16x16, "InterlaceTest16x16", benchmark::DoNotOptimize(K(DetectFieldBlock16x16)(in.packed)));
    CALL5(OrBlock, "OrCoeffs", K(OrBlock)(in.coeffs, in.block));
    CALL5(CopyBlockActivity8x8, "VarianceBlock8x8", benchmark::DoNotOptimize(K(CopyBlockActivity8x8)(in.at(), in.block, 64)));
    CALL5(ClampStoreBlock, "StoreBlock8x8", K(ClampStoreBlock)(in.residual, in.out, 64));
    CALL5(StoreBlock16x16, "", K(StoreBlock16x16)(in.packed, in.bytes, 64));
    CALL5(ReduceBlock8x8, "Copy8x8", K(ReduceBlock8x8)(in.at(), in.packed, 64));
    CALL5(ResidualBlock8x8, "Residual8x8", K(ResidualBlock8x8)(in.samples, in.at(), in.block, 64));
    CALL5(AddClampBlock, "AddResidual8x8", K(AddClampBlock)(in.out, in.residual, 64));
    CALL5(ClearBlock, "ZeroCoeffs", K(ClearBlock)(in.block));
    CALL5(CopyBlock8x8, "LoadBlock8x8", K(CopyBlock8x8)(in.at(), in.block, 64));
    CALL5(BlockActivity8x8, "Variance8x8", benchmark::DoNotOptimize(K(BlockActivity8x8)(in.samples)));
    CALL5(ReduceRowsToPlane8x16, "", K(ReduceRowsToPlane8x16)(in.picture, in.bytes, 64));
    CALL5(ResidualEnergy8x8, "ResidualEnergy8x8", benchmark::DoNotOptimize(K(ResidualEnergy8x8)(in.samples, in.at(), in.block, 64)));
    // Thresholds start at entry 64 and multipliers at 0; the accumulating kernels get the whole
    // table instead and find the parts themselves.
    CALL5(QuantizeBlock, "QuantizeBlock", benchmark::DoNotOptimize(K(QuantizeBlock)(in.coeffs, in.tables + 64, in.tables, in.block)));
    CALL5(QuantizeAccumulateA, "QuantizeBlockAccumA", benchmark::DoNotOptimize(K(QuantizeAccumulateA)(in.coeffs, in.tables, in.block, in.acc)));
    // The dense coefficient block, values from -400 to 400, serves as the levels here; generation
    // 3's slots use a sparse block of levels.
    CALL5(DequantizeBlock4x4, "Dequantize4x4", K(DequantizeBlock4x4)(in.coeffs, in.steps, in.block));
    CALL5(AccumulateMagnitudes, "AccumulateCoeffMask", K(AccumulateMagnitudes)(in.coeffs, in.acc));
    CALL5(DequantizeBlock8x8, "Dequantize8x8", K(DequantizeBlock8x8)(in.coeffs, in.steps, in.block));
    CALL5(QuantizeAccumulateB, "QuantizeBlockAccumB", benchmark::DoNotOptimize(K(QuantizeAccumulateB)(in.coeffs, in.tables, in.block, in.acc)));
    CALL5(QuantizeIntraB, "", benchmark::DoNotOptimize(K(QuantizeIntraB)(in.coeffs, in.tables, in.block, in.acc)));
    CALL5(QuantizeInterB, "", benchmark::DoNotOptimize(K(QuantizeInterB)(in.coeffs, in.tables, in.block, in.acc)));
    // The prediction is the block 8 columns to the right of the source, in the same picture.
    CALL5(CopyResidualMeasures8x8, "", uint32_t energy = 0; benchmark::DoNotOptimize(K(CopyResidualMeasures8x8)(in.at(), 64, in.at() + 8, 64, in.block, in.residual, &energy)); benchmark::DoNotOptimize(energy));
    CALL5(CopyResidualMeasuresPair8x8, "", MeasurePair5(K(CopyResidualMeasuresPair8x8), in));
    CALL5(CopyActivityTransformPair8x8, "", uint32_t activities[2]; K(CopyActivityTransformPair8x8)(in.at(), in.at() + 8 * 64, 64, in.coeffs, in.block, in.at8(), 64, activities); benchmark::DoNotOptimize(activities));
    // samples has room for the output of both blocks, 64 values each, and measures holds two
    // values per block.
    CALL5(ResidualMeasuresTransformPair8x8, "", uint32_t measures[4]; K(ResidualMeasuresTransformPair8x8)(in.at(), 64, in.at() + 16, 64, in.samples, measures); benchmark::DoNotOptimize(measures));
    CALL5(SmoothVerticalEdge8, "SmoothLumaVerticalEdge", K(SmoothVerticalEdge8)(in.at() + 64 * 2, 64));
    CALL5(SmoothHorizontalEdge4, "SmoothHorizontalEdge4", K(SmoothHorizontalEdge4)(in.at() + 64 * 2, 64));
    CALL5(SmoothVerticalEdge4, "", K(SmoothVerticalEdge4)(in.at() + 64 * 2, 64));
    CALL5(InverseTransform4x4Limited, "InverseDctLow", K(InverseTransform4x4Limited)(in.coeffs, in.block));
    CALL5(ForwardTransform8x8, "ForwardDct8x8", K(ForwardTransform8x8)(in.samples, 8, in.block));
    CALL5(InverseTransform8x8, "InverseDct8x8", K(InverseTransform8x8)(in.coeffs, in.block));
    // The flag decides which of the two blocks adds to what is already in out; the limited form
    // below runs with the roles swapped.
    CALL5(ReconstructPair8x8, "", Rebuild5(K(ReconstructPair8x8), in, true));
    CALL5(ReconstructPair4x4Limited, "", Rebuild5(K(ReconstructPair4x4Limited), in, false));
    CALL5(ReconstructPairDc, "", Rebuild5(K(ReconstructPairDc), in, true));
    PRED16(PredictLumaFieldHV, "PredHV8x4"); PRED16(PredictLumaFieldV, "PredV8x4");
    PRED16(PredictLumaFieldH, "PredH8x4"); PRED16(PredictLumaFieldFull, "Copy8x4");
#undef K
#undef CALL5
#undef SAD5
#undef PRED8
#undef PRED16
    return c;
}

// Does for generation 5 what Registrar does above, with the same levels and the same check of the
// processor.
struct Registrar5 {
    Registrar5() {
        // The argument 0 is the standard, not the extended, mode of the codec.
        qvel5::CodecInitOnce(0);
        const KernelCpu cpu = KernelCpuOfProcessor();
        for (const Level& level : kLevels) {
            if (!KernelLevelAvailable(cpu, level.level)) continue;
            qvel5::CodecKernelTable table;
            qvel5::BuildCodecKernelTable(table, KernelCpuUpTo(level.level));
            for (const Slot5& slot : Gen5SlotCalls()) {
                // The prefix keeps these names apart from generation 3's where both have a slot of
                // the same name, such as QuantizeBlock.
                const std::string name = "gen5/" + slot.name + "/" + level.name;
                const std::string label = slot.gen3Twin.empty() ? "" : "gen3 twin " + slot.gen3Twin;
                // slot refers into the list that lives only as long as this loop, so the call is
                // copied out and then captured by value.
                Call5 call = slot.call;
                benchmark::RegisterBenchmark(name.c_str(), [table, call, label](benchmark::State& state) {
                    Inputs5& in = In5();
                    for (auto _ : state) call(table, in);
                    state.SetItemsProcessed(state.iterations());
                    state.SetLabel(label);
                });
            }
        }
    }
};

// Objects in one source file are initialised in order of definition, so generation 3's benchmarks
// are registered, and by default run, before these.
const Registrar5 registrar5;

}  // namespace

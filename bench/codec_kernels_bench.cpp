// Blocks per second of every generation-3 kernel slot, portable and at each
// instruction-set level this processor has ("items_per_second" is blocks).
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "encoder/codec/gen3/slice.h"

namespace {

using namespace qvel3;

// Inputs shared by every run: a picture area with margins, packed blocks,
// coefficient blocks in the kernels' domains, quantiser tables.
struct Inputs {
    alignas(64) uint8_t picture[64 * 40];
    alignas(64) uint8_t out[64 * 40];
    alignas(64) uint8_t packed[256];
    alignas(64) uint8_t packed2[256];
    alignas(64) int16_t samples[64];
    alignas(64) int16_t coeffs[64];
    alignas(64) int16_t levels[64];
    alignas(64) int16_t block[64];
    alignas(64) int16_t mask[64];
    alignas(64) int16_t table[192];
    alignas(64) uint16_t steps[64];
    uint8_t* at() { return picture + 64 * 4 + 16; }
    Inputs() {
        std::mt19937 rng(1);
        for (uint8_t& v : picture) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : packed) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : packed2) v = static_cast<uint8_t>(rng());
        for (int16_t& v : samples) v = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
        for (int16_t& v : coeffs) v = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
        for (int i = 0; i < 64; ++i) {
            steps[i] = static_cast<uint16_t>(QuantSteps[1][8][i] ? QuantSteps[1][8][i] : 8);
            levels[i] = static_cast<int16_t>(i % 5 == 0 ? (rng() % 8) | ((rng() & 1) << 15) : 0);
        }
        std::memcpy(table, QuantMultipliers[1][8], 128);
        std::memcpy(table + 64, QuantThresholds[1][8], 128);
        std::memcpy(table + 128, QuantThresholds[1][8], 128);
    }
};

Inputs& In() {
    static Inputs inputs;
    return inputs;
}

using Call = std::function<void(const CodecKernelTable&, Inputs&)>;

std::vector<std::pair<std::string, Call>> SlotCalls() {
    std::vector<std::pair<std::string, Call>> calls;
#define SAD(m) calls.push_back({#m, [](const CodecKernelTable& k, Inputs& in) { benchmark::DoNotOptimize(Kernel(codec::m, k)(in.at(), in.packed, 64)); }})
#define PRED(m) calls.push_back({#m, [](const CodecKernelTable& k, Inputs& in) { Kernel(codec::m, k)(in.at(), in.out, 64, 64); }})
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
    SAD(SadDcRemoved16x16);
    CALL(RowDiffStride2, Kernel(codec::RowDiffStride2, k)(in.block, in.coeffs, in.samples));
    CALL(CopyCoeffs, Kernel(codec::CopyCoeffs, k)(in.block, in.coeffs));
    CALL(Copy16x16Packed, Kernel(codec::Copy16x16Packed, k)(in.at(), in.packed2, 64));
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
    CALL(QuantizeBlockAccumA, benchmark::DoNotOptimize(Kernel(codec::QuantizeBlockAccumA, k)(in.coeffs, in.table, in.block, in.mask)));
    CALL(Dequantize4x4, Kernel(codec::Dequantize4x4, k)(in.levels, in.steps, in.block));
    CALL(AccumulateCoeffMask, Kernel(codec::AccumulateCoeffMask, k)(in.levels, in.mask));
    CALL(Dequantize8x8, Kernel(codec::Dequantize8x8, k)(in.levels, in.steps, in.block));
    CALL(QuantizeBlockAccumB, benchmark::DoNotOptimize(Kernel(codec::QuantizeBlockAccumB, k)(in.coeffs, in.table, in.block, in.mask)));
    CALL(ForwardDct8x8, Kernel(codec::ForwardDct8x8, k)(in.samples, 8, in.block));
    CALL(InverseDct8x8, Kernel(codec::InverseDct8x8, k)(in.coeffs, in.block));
    CALL(ForwardDctScaled8x8, Kernel(codec::ForwardDctScaled8x8, k)(in.samples, 8, in.block));
    CALL(InverseDctLowScaled, Kernel(codec::InverseDctLowScaled, k)(in.coeffs, in.block));
    CALL(InverseDctLow, Kernel(codec::InverseDctLow, k)(in.coeffs, in.block));
    CALL(InverseDctScaled8x8, Kernel(codec::InverseDctScaled8x8, k)(in.coeffs, in.block));
    PRED(PredHV4x4); PRED(PredV4x4); PRED(PredH4x4); PRED(Copy4x4);
#undef SAD
#undef PRED
#undef CALL
    return calls;
}

struct Level {
    const char* name;
    KernelLevel level;
};

// Registers one benchmark per slot and level, each with its own table built
// for that level.
struct Registrar {
    Registrar() {
        CodecInitOnce();
        const KernelCpu cpu = KernelCpuOfProcessor();
        const Level levels[] = {{"portable", KernelLevel::Portable}, {"sse2", KernelLevel::Sse2},
                                {"ssse3", KernelLevel::Ssse3},       {"sse41", KernelLevel::Sse41},
                                {"avx2", KernelLevel::Avx2}};
        for (const Level& level : levels) {
            if (!KernelLevelAvailable(cpu, level.level)) continue;
            CodecKernelTable table;
            BuildCodecKernelTable(table, KernelCpuUpTo(level.level));
            for (auto& [slot, call] : SlotCalls()) {
                std::string name = slot + "/" + level.name;
                benchmark::RegisterBenchmark(name.c_str(), [table, call](benchmark::State& state) {
                    Inputs& in = In();
                    for (auto _ : state) call(table, in);
                    state.SetItemsProcessed(state.iterations());
                });
            }
        }
    }
};

const Registrar registrar;

}  // namespace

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

using Call = std::function<void(const CodecKernels&, Inputs&)>;

std::vector<std::pair<std::string, Call>> SlotCalls() {
    std::vector<std::pair<std::string, Call>> calls;
#define SAD(m) calls.push_back({#m, [](const CodecKernels& k, Inputs& in) { benchmark::DoNotOptimize(k.m(in.at(), in.packed, 64)); }})
#define PRED(m) calls.push_back({#m, [](const CodecKernels& k, Inputs& in) { k.m(in.at(), in.out, 64, 64); }})
#define CALL(m, expr) calls.push_back({#m, [](const CodecKernels& k, Inputs& in) { expr; }})
    SAD(SadH8x8); PRED(Copy16x16); SAD(Sad8x8); PRED(PredHV8x4); PRED(PredH8x4); PRED(PredH8x8); PRED(Copy8x8);
    SAD(SadV16x16); SAD(SadHV16x16); PRED(PredV16x16); PRED(PredHV16x16); SAD(Sad16x16); PRED(PredHV8x8);
    SAD(SadHV16x8); SAD(SadH16x8); SAD(SadV16x8); PRED(Copy8x4); PRED(PredV8x4); SAD(SadHV8x8); PRED(PredV8x8);
    SAD(SadH16x16); SAD(SadV8x8); PRED(PredH16x16); SAD(Sad16x8);
    CALL(LoadBlock8x8, k.LoadBlock8x8(in.at(), in.block, 64));
    CALL(Variance8x8, benchmark::DoNotOptimize(k.Variance8x8(in.samples)));
    CALL(SumSquares8x8, benchmark::DoNotOptimize(k.SumSquares8x8(in.coeffs)));
    CALL(Average8x8, k.Average8x8(in.out, in.packed, in.packed2, 64));
    CALL(Copy16x8Packed, k.Copy16x8Packed(in.at(), in.packed2, 64));
    CALL(VarianceBlock8x8, benchmark::DoNotOptimize(k.VarianceBlock8x8(in.at(), in.block, 64)));
    SAD(SadDcRemoved16x16);
    CALL(RowDiffStride2, k.RowDiffStride2(in.block, in.coeffs, in.samples));
    CALL(CopyCoeffs, k.CopyCoeffs(in.block, in.coeffs));
    CALL(Copy16x16Packed, k.Copy16x16Packed(in.at(), in.packed2, 64));
    CALL(InterlaceTest16x16, benchmark::DoNotOptimize(k.InterlaceTest16x16(in.packed)));
    PRED(Copy8x16);
    CALL(RowDiffAdjacent, k.RowDiffAdjacent(in.block, in.coeffs, in.samples));
    CALL(OrCoeffs, k.OrCoeffs(in.coeffs, in.block));
    CALL(LoadBorderBlock8x8, k.LoadBorderBlock8x8(in.packed2, in.at(), 64));
    CALL(Residual8x8, k.Residual8x8(in.samples, in.at(), in.block, 64));
    CALL(StoreBlock8x8, k.StoreBlock8x8(in.coeffs, in.out, 64));
    CALL(AddResidual8x8, k.AddResidual8x8(in.out, in.samples, 64));
    CALL(ZeroCoeffs, k.ZeroCoeffs(in.block));
    CALL(ResidualEnergy8x8, benchmark::DoNotOptimize(k.ResidualEnergy8x8(in.samples, in.at(), in.block, 64)));
    CALL(QuantizeBlock, benchmark::DoNotOptimize(k.QuantizeBlock(in.coeffs, QuantThresholds[1][8], QuantMultipliers[1][8], in.block)));
    CALL(QuantizeBlockAccumA, benchmark::DoNotOptimize(k.QuantizeBlockAccumA(in.coeffs, in.table, in.block, in.mask)));
    CALL(Dequantize4x4, k.Dequantize4x4(in.levels, in.steps, in.block));
    CALL(AccumulateCoeffMask, k.AccumulateCoeffMask(in.levels, in.mask));
    CALL(Dequantize8x8, k.Dequantize8x8(in.levels, in.steps, in.block));
    CALL(QuantizeBlockAccumB, benchmark::DoNotOptimize(k.QuantizeBlockAccumB(in.coeffs, in.table, in.block, in.mask)));
    CALL(ForwardDct8x8, k.ForwardDct8x8(in.samples, 8, in.block));
    CALL(InverseDct8x8, k.InverseDct8x8(in.coeffs, in.block));
    CALL(ForwardDctScaled8x8, k.ForwardDctScaled8x8(in.samples, 8, in.block));
    CALL(InverseDctLowScaled, k.InverseDctLowScaled(in.coeffs, in.block));
    CALL(InverseDctLow, k.InverseDctLow(in.coeffs, in.block));
    CALL(InverseDctScaled8x8, k.InverseDctScaled8x8(in.coeffs, in.block));
    PRED(PredHV4x4); PRED(PredV4x4); PRED(PredH4x4); PRED(Copy4x4);
#undef SAD
#undef PRED
#undef CALL
    return calls;
}

struct Level {
    const char* name;
    CodecCpuLevels levels;
    bool portable;
};

// Registers one benchmark per slot and level, each with its own snapshot of
// the table at that level.
struct Registrar {
    Registrar() {
        CodecInitOnce();
        CodecCpuLevels cpu = CodecCpuLevelsOfProcessor();
        std::vector<Level> levels = {{"portable", {}, true}};
        if (cpu.sse2) levels.push_back({"sse2", {true, false, false, false}, false});
        if (cpu.ssse3) levels.push_back({"ssse3", {true, true, false, false}, false});
        if (cpu.sse41) levels.push_back({"sse41", {true, true, true, false}, false});
        if (cpu.avx2) levels.push_back({"avx2", {true, true, true, true}, false});
        for (const Level& level : levels) {
            ResetKernelsToPortable();
            if (!level.portable) InstallSimdKernels(level.levels);
            CodecKernels table = gKernels;
            for (auto& [slot, call] : SlotCalls()) {
                std::string name = slot + "/" + level.name;
                benchmark::RegisterBenchmark(name.c_str(), [table, call](benchmark::State& state) {
                    Inputs& in = In();
                    for (auto _ : state) call(table, in);
                    state.SetItemsProcessed(state.iterations());
                });
            }
        }
        ResetKernelsToPortable();
        InstallSimdKernels();
        FillHalfPelArrays();
    }
};

const Registrar registrar;

}  // namespace

// Generation-3 motion speed on a 1920 x 272 slice, in slices per second:
// 16x16 estimation followed by motion compensation at motion levels 2, 9
// and 12, with one worker (every job on the calling thread) and with eight
// (jobs on the task pool).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "encoder/codec/common/motion_stage.h"
#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/core/command_line.h"
#include "encoder/core/smp.h"
#include "encoder/core/sysutil.h"

namespace {

using namespace qvel3;

struct BlockDeleter {
    void operator()(void* p) const { AlignedFree(p); }
};

uint8_t Sample(int x, int y) {
    return static_cast<uint8_t>(128 + 50 * std::sin(x * 0.21) * std::cos(y * 0.17) + 30 * std::sin((x + 2 * y) * 0.07));
}

struct BenchSlice {
    std::unique_ptr<void, BlockDeleter> block;
    std::unique_ptr<CSlice> s;
    std::unique_ptr<uint8_t[]> input[3];

    BenchSlice() {
        CodecInitOnce();
        block.reset(AlignedAlloc(static_cast<size_t>(CodecEncMemSize()), 64));
        s = std::make_unique<CSlice>();
        CodecEncOpen(s.get(), block.get(), CodecEncMemSize());
        CodecEncInitSlice(s.get(), 1920, 272, 0, 0, 8, 0, nullptr);
        for (int p = 0; p < 3; ++p) {
            const int w = p ? 960 : 1920, h = p ? 136 : 272;
            input[p].reset(new uint8_t[static_cast<size_t>(w) * h]);
            uint8_t* r0 = qvcodec::MotionTraits<CSlice>::Ref(s.get(), 0, p);
            uint8_t* r1 = qvcodec::MotionTraits<CSlice>::Ref(s.get(), 1, p);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // A pan of a few samples with a slow zoom, so vectors vary.
                    input[p][y * w + x] = Sample(x - 3 - x / 200, y + 2);
                    r0[y * w + x] = Sample(x, y);
                    r1[y * w + x] = Sample(x + 1, y);
                }
            s->inputPlanes[p] = input[p].get();
            s->inputPitches[p] = w;
        }
        s->fps = 25.0;
        s->bitrate = 20000;
        s->motionPenaltyBase = 10;
        s->lastRefIntra = 0;
    }
};

void StartPoolOnce() {
    static bool started = [] {
        static const char* argv[] = {"bench"};
        static CommandLine line;
        line.Set(1, const_cast<char**>(argv));
        SmpUtilsModule().ModuleCreate(nullptr, &line);
        SmpUtilsModule().ModuleInit();
        return true;
    }();
    (void)started;
}

void BM_Estimate16x16AndCompensate(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    if (workers > 1) StartPoolOnce();
    static BenchSlice bench;
    CSlice* s = bench.s.get();
    s->workerCount = workers;
    s->motionModeLevel = level;
    s->motionFlags = qvcodec::ChooseMotionFlags(s);
    s->secondRefInUse = (s->motionFlags & 0x460) ? 1 : 0;
    PadReferenceLuma(s);
    PadReferenceChroma(s, qvcodec::MotionTraits<CSlice>::Ref(s, 0, 1), qvcodec::MotionTraits<CSlice>::Ref(s, 0, 2));
    for (auto _ : state) {
        EstimateMotion16x16(s, nullptr, 0);
        MotionCompensatePicture(s);
        benchmark::DoNotOptimize(s->motionStats[2]);
    }
    state.counters["slices/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Estimate16x16AndCompensate)
    ->ArgsProduct({{2, 9, 12}, {1, 8}})
    ->ArgNames({"level", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

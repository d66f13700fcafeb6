// Bitstream speed: the arithmetic coder in symbols per second (encode and
// decode), generation 3's residual pass and in-loop filter on a 1920 x 272
// slice, both generations' packetizers and generation 5's residual coding
// stages (below).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/codec_tables.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/loop_filter.h"
#include "encoder/codec/gen3/residual.h"
#include "encoder/codec/gen3/section.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/codec/gen3/ac_coding.h"
#include "encoder/codec/gen5/ac_coding.h"
#include "encoder/codec/gen5/analysis.h"
#include "encoder/codec/gen5/base_part.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/mv_coding.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/reconstruct.h"
#include "encoder/codec/gen5/slice.h"
#include "encoder/core/sysutil.h"
#include "platform/thread.h"

using namespace qvcodec;

namespace {

std::vector<ArithSymbol> Symbols(size_t n) {
    std::mt19937 rng(1);
    std::vector<ArithSymbol> s(n);
    for (auto& v : s) {
        const int ctx = static_cast<int>(rng() % 64);
        v = MakeSymbol(ctx, (rng() % 100) < static_cast<unsigned>(ctx) ? 1 : 0);
    }
    return s;
}

void BM_ArithEncode(benchmark::State& state) {
    const auto symbols = Symbols(1 << 20);
    std::vector<uint8_t> out(symbols.size());
    ArithCoder c;
    for (auto _ : state) {
        ArithEncoderInit(&c, out.data(), static_cast<int32_t>(out.size()), true);
        ArithEncodeSymbols(&c, symbols.data(), static_cast<int32_t>(symbols.size()));
        ArithEncodeFlush(&c);
        benchmark::DoNotOptimize(c.position);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(symbols.size()));
}
BENCHMARK(BM_ArithEncode);

// A stream of symbols and its coded bytes, for the decoder cases.
struct EncodedSymbols {
    std::vector<ArithSymbol> symbols;
    std::vector<uint8_t> bytes;
    int32_t size = 0;
};

EncodedSymbols EncodeSymbols(size_t count) {
    EncodedSymbols e;
    e.symbols = Symbols(count);
    e.bytes.resize(e.symbols.size());
    ArithCoder c;
    ArithEncoderInit(&c, e.bytes.data(), static_cast<int32_t>(e.bytes.size()), true);
    ArithEncodeSymbols(&c, e.symbols.data(), static_cast<int32_t>(e.symbols.size()));
    ArithEncodeFlush(&c);
    e.size = c.position;
    return e;
}

void BM_ArithDecode(benchmark::State& state) {
    const EncodedSymbols e = EncodeSymbols(1 << 20);
    const auto& symbols = e.symbols;
    const uint8_t* out = e.bytes.data();
    const int32_t size = e.size;
    for (auto _ : state) {
        ArithCoder d;
        ArithDecoderInit(&d, out, size, true);
        int sum = 0;
        for (ArithSymbol s : symbols) sum += ArithDecodeBit(&d, (s >> 1) & 0x3FF);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(symbols.size()));
}
BENCHMARK(BM_ArithDecode);

// The same stream through a decoder run, as the slice decoders read their
// sections: the state stays in registers between decisions.
void BM_ArithDecodeRun(benchmark::State& state) {
    const EncodedSymbols e = EncodeSymbols(1 << 20);
    const auto& symbols = e.symbols;
    const uint8_t* out = e.bytes.data();
    const int32_t size = e.size;
    for (auto _ : state) {
        ArithCoder d;
        ArithDecoderInit(&d, out, size, true);
        ArithDecoderRun run(&d);
        int sum = 0;
        for (ArithSymbol s : symbols) sum += run.Decode((s >> 1) & 0x3FF);
        run.Store();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(symbols.size()));
}
BENCHMARK(BM_ArithDecodeRun);

struct Slice {
    struct Free {
        void operator()(void* p) const { AlignedFree(p); }
    };
    std::unique_ptr<void, Free> block;
    std::unique_ptr<qvel3::CSlice> s = std::make_unique<qvel3::CSlice>();
    std::vector<int16_t> mask;

    Slice() {
        qvel3::CodecInitOnce();
        block.reset(AlignedAlloc(static_cast<size_t>(qvel3::CodecEncMemSize()), 64));
        qvel3::CodecEncOpen(s.get(), block.get(), qvel3::CodecEncMemSize());
        qvel3::CodecEncInitSlice(s.get(), 1920, 272, 0, 0, 8, 0, nullptr);
        Fill();
    }

    // An I frame of moderately busy blocks: a DC, a few low AC levels.
    void Fill() {
        std::mt19937 rng(7);
        s->frameType = kFrameI;
        s->dcSteps[0] = s->dcSteps[1] = s->dcSteps[2] = 8;
        const qvel3::BlockPlanes g = qvel3::SliceBlockPlanes(s.get());
        mask.assign(64, 0);
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < g.cols[p] * g.rows[p]; ++i) {
                qvel3::BlockInfo& b = s->planeBlockInfo[p][i];
                int16_t* c = s->encCoefficients[p] + 64 * i;
                std::memset(c, 0, 128);
                const int dc = static_cast<int>(rng() % 200) - 100;
                b.storedDc = static_cast<int16_t>(dc);
                c[0] = static_cast<int16_t>(dc < 0 ? (0x8000 | -dc) : dc);
                for (int n = 0; n < 6; ++n) c[qvel3::InverseScan[1 + rng() % 20]] = static_cast<int16_t>(1 + rng() % 6);
                b.flags = qvel3::kBlockActive | qvel3::kBlockIntra | qvel3::kBlockProgressive |
                          (p ? qvel3::kBlockChroma : 0) | (8u << qvel3::kBlockQuantShift) | (8u << qvel3::kBlockExtentShift);
                for (int k = 0; k < 64; ++k) mask[k] = static_cast<int16_t>(mask[k] | c[k]);
            }
    }
};

// Argument 0: every part on the slice's thread; n > 0: the seven jobs (three
// AC sections, the DC part, three reconstructions) on a task pool of n
// threads, as the slice's thread mode runs them.
void BM_ResidualPass1920x272(benchmark::State& state) {
    Slice slice;
    std::vector<uint8_t> out(600000);
    qvel3::CSlice* s = slice.s.get();
    const unsigned poolThreads = static_cast<unsigned>(state.range(0));
    std::unique_ptr<qvbench::Pool> pool;
    if (poolThreads) pool = std::make_unique<qvbench::Pool>(poolThreads);
    s->threadMode = poolThreads ? 1 : 0;
    for (auto _ : state) {
        std::memcpy(s->coefficientMask, slice.mask.data(), 128);
        s->frameSize = s->headerSectionsSize = 7;
        benchmark::DoNotOptimize(qvel3::EncodeResidual(s, out.data()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 272);
}
BENCHMARK(BM_ResidualPass1920x272)->ArgName("pool")->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopFilter1920x272(benchmark::State& state) {
    Slice slice;
    qvel3::CSlice* s = slice.s.get();
    const qvel3::BlockPlanes g = qvel3::SliceBlockPlanes(s);
    std::mt19937 rng(3);
    const qvel3::PictureSet& pic = s->pictures[qvel3::kSlotCurrent];
    for (int i = 0; i < 1920 * 272; ++i) pic.y[i] = static_cast<uint8_t>(100 + (i / 8 % 2) * 6 + rng() % 3);
    for (auto _ : state) {
        uint8_t* planes[3] = {pic.y, pic.u, pic.v};
        for (int p = 0; p < 3; ++p) {
            qvel3::FilterPlane f{s->planeBlockInfo[p], planes[p], g.cols[p], g.rows[p], 0, s->refreshLimits[0]};
            for (int i = 0; i < g.rows[p]; ++i)
                for (int j = 0; j < g.cols[p]; ++j)
                    p == 0 ? qvel3::DeblockScheduleLuma(f, j, i) : qvel3::DeblockScheduleChroma(f, j, i);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 272);
}
BENCHMARK(BM_LoopFilter1920x272)->Unit(benchmark::kMillisecond);

}  // namespace

// Packets of a 300,000-byte slice frame at packet size 1392: generation 5's
// standard (section-aware) and extended (equal-share) packetizers and their
// depacketizers, beside generation 3's packetizer and a plain memcpy of the
// frame (goal: at most twice memcpy's time). "bytes_per_second" is frame bytes.
namespace {

constexpr int kFrameBytes = 300000;
constexpr int kPacketBytes = 1392;

// An I frame of seven stored sections that add up to about 300,000 bytes.
std::vector<uint8_t> Gen5Frame(int headerFlags) {
    std::vector<uint8_t> f(4);
    uint8_t header[8];
    const int n = qvel5::WriteFrameHeader(header, kFrameI, 1920, 1088, headerFlags);
    f.insert(f.end(), header, header + n);
    std::mt19937 rng(9);
    const int each = ((kFrameBytes - static_cast<int>(f.size())) / 7 - 3) & ~1;
    for (int s = 0; s < 7; ++s) {
        uint8_t h[3];
        qvel5::WriteSectionHeader(h, each, 1);
        f.insert(f.end(), h, h + 3);
        for (int i = 0; i < each; ++i) f.push_back(static_cast<uint8_t>(s == 0 && i == 0 ? 3 : rng()));
    }
    qvcodec::WriteLe32(f.data(), static_cast<int32_t>(f.size()) - 4);
    return f;
}

std::vector<uint8_t> Gen3Frame() {
    std::vector<uint8_t> f(7);
    qvel3::WriteFrameHeader(f.data() + 4, kFrameI, 1920, 576);
    std::mt19937 rng(9);
    const int each = ((kFrameBytes - 7) / 7 - 2) & ~1;
    for (int s = 0; s < 7; ++s) {
        uint8_t h[2];
        qvcodec::WriteLe16(h, static_cast<uint32_t>(each / 2) | qvel3::kSectionStored);
        f.insert(f.end(), h, h + 2);
        for (int i = 0; i < each; ++i) f.push_back(static_cast<uint8_t>(s == 0 && i == 0 ? 3 : rng()));
    }
    qvcodec::WriteLe32(f.data(), static_cast<int32_t>(f.size()) - 4);
    return f;
}

struct Slots {
    std::vector<uint8_t> area = std::vector<uint8_t>(255 * 2000);
    uint8_t* table[255];
    int32_t sizes[255] = {};
    Slots() {
        for (int i = 0; i < 255; ++i) table[i] = area.data() + i * 2000;
    }
};

void BM_FrameMemcpy(benchmark::State& state) {
    const std::vector<uint8_t> frame = Gen5Frame(0);
    std::vector<uint8_t> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_FrameMemcpy);

void BM_Gen3Packetize(benchmark::State& state) {
    const std::vector<uint8_t> frame = Gen3Frame();
    Slots slots;
    for (auto _ : state)
        benchmark::DoNotOptimize(qvel3::PacketizeFrame(kPacketBytes, frame.data(), slots.table, slots.sizes, nullptr, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_Gen3Packetize);

void Gen5RoundTrip(benchmark::State& state, int extended, bool depacketize) {
    qvel5::CodecInitOnce(extended);
    const std::vector<uint8_t> frame = Gen5Frame(extended ? 2 : 0);
    Slots slots;
    std::vector<uint8_t> back(frame.size());
    int n = 0;
    for (auto _ : state) {
        if (!depacketize || n == 0)
            n = extended ? qvel5::PacketizeExtended(kPacketBytes, frame.data(), slots.table, slots.sizes, 0)
                         : qvel5::PacketizeStandard(kPacketBytes, frame.data(), slots.table, slots.sizes, nullptr, 0);
        if (depacketize)
            benchmark::DoNotOptimize(qvel5::Depacketize(back.data(), static_cast<int32_t>(back.size()), n, slots.table,
                                                        slots.sizes));
    }
    if (n <= 0) state.SkipWithError("packetizing failed");
    state.counters["packets"] = n;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
    qvel5::CodecInitOnce(0);
}

void BM_Gen5PacketizeStandard(benchmark::State& s) { Gen5RoundTrip(s, 0, false); }
void BM_Gen5DepacketizeStandard(benchmark::State& s) { Gen5RoundTrip(s, 0, true); }
void BM_Gen5PacketizeExtended(benchmark::State& s) { Gen5RoundTrip(s, 1, false); }
void BM_Gen5DepacketizeExtended(benchmark::State& s) { Gen5RoundTrip(s, 1, true); }
BENCHMARK(BM_Gen5PacketizeStandard);
BENCHMARK(BM_Gen5DepacketizeStandard);
BENCHMARK(BM_Gen5PacketizeExtended);
BENCHMARK(BM_Gen5DepacketizeExtended);

}  // namespace

// Generation 5's residual coding on a 1920 x 272 slice of 4:2:2, I and P,
// at two quantisers standing for 3,000 and 20,000 kbit/s (Q 40 and 10):
// analysis, quantisation, the three AC parts, the base part, the motion
// field, reconstruction with padding, each and summed on the slice's thread;
// the sum also for a 1080p picture as four slices on four threads. Beside
// them (same frames) generation 3's residual pass and AC coding above and
// below. Goal: the sum at most 0.5 of a slice's 1080p60 budget (14.2 ms).
namespace {

enum Stage { kAnalysis, kQuantise, kAc, kBase, kMvField, kReconstruct, kAll };

struct Gen5Slice {
    struct Free {
        void operator()(void* p) const { AlignedFree(p); }
    };
    std::unique_ptr<void, Free> block;
    std::unique_ptr<qvel5::CSlice> s = std::make_unique<qvel5::CSlice>();
    std::vector<uint16_t> source[3];

    Gen5Slice(int type, int quant, uint32_t seed = 5) {
        qvel5::CodecInitOnce(0);
        block.reset(AlignedAlloc(static_cast<size_t>(qvel5::kEncMemSize), 64));
        qvel5::CodecEncOpen(s.get(), block.get(), qvel5::kEncMemSize);
        qvel5::CodecEncInitSlice(s.get(), 1920, 272, 1, 0, 10, 0, nullptr);
        s->workerCount = 1;
        s->frameType = type;
        s->frameCount = 10;
        s->quant = quant;
        s->motionClass = 3;
        std::mt19937 rng(seed);
        uint16_t* pred[3] = {s->encoderPicture.y, s->encoderPicture.u, s->encoderPicture.v};
        for (int p = 0; p < 3; ++p) {
            const int w = p ? s->chromaWidth : s->width, h = s->height;
            source[p].resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Gradients with texture, and a prediction a little off.
                    const int v = 1024 + 2 * x + 3 * y + static_cast<int>(rng() % 64) + ((x / 16 + y / 16) % 3) * 200;
                    source[p][y * w + x] = static_cast<uint16_t>(std::min(v, 4095));
                    pred[p][y * w + x] = static_cast<uint16_t>(std::min(v + static_cast<int>(rng() % 24) - 12, 4095));
                }
            s->sourcePlanes[p] = source[p].data();
            s->sourcePitches[p] = w;
        }
        for (int i = 0; i < 1920 * 272 / 64; ++i) {
            s->motionField[i] = qvcodec::MotionRecord{};
            s->motionField[i].x0 = s->motionField[i].x1 = static_cast<uint16_t>(0x4000 + (i / 7) % 5);
            s->motionField[i].y0 = s->motionField[i].y1 = 0x4000;
        }
    }
};

void RunStage(Gen5Slice& g, Stage stage, uint8_t* out) {
    qvel5::CSlice* s = g.s.get();
    const bool all = stage == kAll;
    if (all || stage == kAnalysis) qvel5::AnalyseSlicePicture(s);
    if (all || stage == kQuantise) {
        qvel5::QuantizeResidual(s);
        const int extent = qvel5::CoefficientModeMap(s);
        qvel5::WriteQuantSection(s, extent, out);
    }
    if (all || stage == kAc)
        for (int c = 0; c < 3; ++c) qvel5::EncodeAcPart(s, c);
    if (all || stage == kBase) qvel5::EncodeBaseSections(s, s->blockInfo);
    if ((all || stage == kMvField) && s->frameType != kFrameI) qvel5::EncodeMvField8x8(s, out, s->motionField);
    if (all || stage == kReconstruct) {
        qvel5::ReconstructLumaRows(s, s->pictureA.y, s->encCoefficients[0], 0, s->height / 16);
        qvel5::ReconstructChromaRows(s, 1, s->pictureA.u, s->encCoefficients[1], 0, s->height / 16);
        qvel5::ReconstructChromaRows(s, 2, s->pictureA.v, s->encCoefficients[2], 0, s->height / 16);
        qvel5::PadReferenceLuma(s);
        qvel5::PadReferenceChroma(s, s->pictureB.u, s->pictureB.v);
    }
}

// Arguments: stage, frame type (0 I, 1 P), quantiser.
void BM_Gen5Residual1920x272(benchmark::State& state) {
    const auto stage = static_cast<Stage>(state.range(0));
    Gen5Slice g(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    std::vector<uint8_t> out(700000);
    // The stages after the first read what the earlier ones leave.
    RunStage(g, kAll, out.data());
    for (auto _ : state) {
        if (stage == kQuantise || stage == kAll) {
            state.PauseTiming();
            qvel5::AnalyseSlicePicture(g.s.get());
            state.ResumeTiming();
        }
        RunStage(g, stage, out.data());
        benchmark::ClobberMemory();
    }
    static const char* names[] = {"analysis", "quantise", "ac", "base", "mvfield", "reconstruct+pad", "sum"};
    state.SetLabel(names[stage]);
    const qvel5::CSlice* s = g.s.get();
    state.counters["extent"] = s->scanExtent;
    state.counters["acBytes"] = s->acSizes[0] + s->acSizes[1] + s->acSizes[2];
}
BENCHMARK(BM_Gen5Residual1920x272)
    ->ArgNames({"stage", "P", "Q"})
    ->ArgsProduct({{kAnalysis, kQuantise, kAc, kBase, kMvField, kReconstruct, kAll}, {0, 1}, {40, 10}})
    ->Unit(benchmark::kMillisecond);

// The sum for a 1080p picture: four 1920 x 272 slices, one thread each.
void BM_Gen5Residual1080p4Threads(benchmark::State& state) {
    std::vector<std::unique_ptr<Gen5Slice>> slices;
    std::vector<std::vector<uint8_t>> outs(4, std::vector<uint8_t>(700000));
    for (int i = 0; i < 4; ++i)
        slices.push_back(std::make_unique<Gen5Slice>(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                                     static_cast<uint32_t>(i + 1)));
    // Each slice thread's CPU time too: on a loaded machine the wall time
    // counts the waits for a processor, the thread CPU time only the work
    // (with whatever the four slices cost each other in shared caches).
    double cpu[4] = {}, summed = 0, slowest = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                const double t0 = plat::CurrentThreadCpuSeconds();
                RunStage(*slices[i], kAll, outs[i].data());
                cpu[i] = plat::CurrentThreadCpuSeconds() - t0;
            });
        for (auto& t : threads) t.join();
        summed += cpu[0] + cpu[1] + cpu[2] + cpu[3];
        slowest += std::max(std::max(cpu[0], cpu[1]), std::max(cpu[2], cpu[3]));
    }
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["sliceCpuMs"] = 1e3 * summed / (4 * n);
    state.counters["slowestCpuMs"] = 1e3 * slowest / n;
}
BENCHMARK(BM_Gen5Residual1080p4Threads)
    ->ArgNames({"P", "Q"})
    ->ArgsProduct({{0, 1}, {40, 10}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Generation 3's AC coding alone on the frame of its residual pass above.
void BM_Gen3AcCoding1920x272(benchmark::State& state) {
    Slice slice;
    qvel3::CSlice* s = slice.s.get();
    std::memcpy(s->coefficientMask, slice.mask.data(), 128);
    s->coeffExtent = 21;
    for (auto _ : state)
        for (int c = 0; c < 3; ++c) benchmark::DoNotOptimize(qvel3::EncodeAcPart(s, c));
}
BENCHMARK(BM_Gen3AcCoding1920x272)->Unit(benchmark::kMillisecond);

}  // namespace

// Motion speed of generations 3 and 5 on the same 1920 x 272 slice, in
// slices per second: 16x16 estimation followed by motion compensation at
// motion levels 2, 9 and 12, with one worker (every job on the calling
// thread) and with eight (jobs on the task pool). Generation 5 searches
// 8-bit copies of its 12-bit pictures and predicts the 12-bit samples.
// Below them both generations' slice decoders, threaded and sequential, on
// the I and P frames their encoders make of the same moving picture, and
// the P frames at equal coded size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/codec/common/motion_stage.h"
#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/codec/gen5/analysis.h"
#include "encoder/codec/gen5/decoder.h"
#include "encoder/codec/gen5/motion.h"
#include "encoder/codec/gen5/slice.h"
#include "encoder/core/command_line.h"
#include "encoder/core/smp.h"
#include "encoder/core/sysutil.h"
#include "tests/support/codec/codec_harness.h"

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

    // chromaFormat 0 is 4:2:0, 1 is 4:2:2.
    explicit BenchSlice(int chromaFormat = 0) {
        CodecInitOnce();
        block.reset(AlignedAlloc(static_cast<size_t>(CodecEncMemSize()), 64));
        s = std::make_unique<CSlice>();
        CodecEncOpen(s.get(), block.get(), CodecEncMemSize());
        CodecEncInitSlice(s.get(), 1920, 272, chromaFormat, 0, 8, 0, nullptr);
        for (int p = 0; p < 3; ++p) {
            const int w = p ? 960 : 1920, h = p && chromaFormat == 0 ? 136 : 272;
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
    s->motionFlags = qvcodec::ChooseMotionFlags(s, s->lastRefIntra != 0);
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

// The 8x8 pass alone (both references) over the field the 16x16 search
// left, which each iteration puts back first (a 130 KB copy, a small part
// of the pass).
void BM_Estimate8x8(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    if (workers > 1) StartPoolOnce();
    static BenchSlice bench;
    CSlice* s = bench.s.get();
    s->workerCount = workers;
    s->motionModeLevel = 12;
    s->motionFlags = qvcodec::ChooseMotionFlags(s, s->lastRefIntra != 0) | 0x400;
    s->secondRefInUse = 1;
    PadReferenceLuma(s);
    PadReferenceChroma(s, qvcodec::MotionTraits<CSlice>::Ref(s, 0, 1), qvcodec::MotionTraits<CSlice>::Ref(s, 0, 2));
    EstimateMotion16x16(s, nullptr, 0);
    const size_t cells = static_cast<size_t>(s->width / 8) * (s->height / 8);
    std::vector<MotionRecord> start(s->motionField, s->motionField + cells);
    for (auto _ : state) {
        std::memcpy(s->motionField, start.data(), cells * sizeof(MotionRecord));
        EstimateMotion8x8(s);
        benchmark::DoNotOptimize(s->motionField[0].cost);
    }
    state.counters["slices/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Estimate8x8)->Arg(1)->Arg(8)->ArgName("workers")->UseRealTime()->Unit(benchmark::kMillisecond);

// Compensation alone of a 4:2:2 slice (the contribution format) over the
// field a level-12 search left.
void BM_Compensate422(benchmark::State& state) {
    static BenchSlice bench(1);
    CSlice* s = bench.s.get();
    s->workerCount = 0;
    s->motionModeLevel = 12;
    s->motionFlags = qvcodec::ChooseMotionFlags(s, s->lastRefIntra != 0);
    s->secondRefInUse = (s->motionFlags & 0x460) ? 1 : 0;
    PadReferenceLuma(s);
    PadReferenceChroma(s, qvcodec::MotionTraits<CSlice>::Ref(s, 0, 1), qvcodec::MotionTraits<CSlice>::Ref(s, 0, 2));
    EstimateMotion16x16(s, nullptr, 0);
    for (auto _ : state) {
        MotionCompensatePicture(s);
        benchmark::DoNotOptimize(qvcodec::MotionTraits<CSlice>::Pred(s, 1)[0]);
    }
    state.counters["slices/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compensate422)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same pictures in generation 5: 12-bit source and references, the
// references' 8-bit luma copies padded by hand.
struct BenchSlice5 {
    std::unique_ptr<void, BlockDeleter> block;
    std::unique_ptr<qvel5::CSlice> s;
    std::unique_ptr<uint16_t[]> input[3];

    BenchSlice5() {
        qvel5::CodecInitOnce(0);
        block.reset(AlignedAlloc(static_cast<size_t>(qvel5::CodecEncMemSize()), 64));
        s = std::make_unique<qvel5::CSlice>();
        qvel5::CodecEncOpen(s.get(), block.get(), qvel5::CodecEncMemSize());
        qvel5::CodecEncInitSlice(s.get(), 1920, 272, 0, 0, 12, 0, nullptr);
        s->secondReference = s->pictureC;
        qvel5::PictureSet* refs[2] = {&s->pictureB, &s->secondReference};
        for (int p = 0; p < 3; ++p) {
            const int w = p ? 960 : 1920, h = p ? 136 : 272;
            input[p].reset(new uint16_t[static_cast<size_t>(w) * h]);
            for (int y = -31; y < h + 31; ++y)
                for (int x = 0; x < w; ++x) {
                    const int yy = y < 0 ? 0 : (y >= h ? h - 1 : y);
                    if (y >= 0 && y < h) input[p][y * w + x] = static_cast<uint16_t>(16 * Sample(x - 3 - x / 200, y + 2));
                    for (int r = 0; r < 2; ++r) {
                        const uint8_t v = Sample(x + r, yy);
                        uint16_t* plane = p == 0 ? refs[r]->y : (p == 1 ? refs[r]->u : refs[r]->v);
                        plane[static_cast<ptrdiff_t>(y) * w + x] = static_cast<uint16_t>(16 * v);
                        if (p == 0) refs[r]->luma8[static_cast<ptrdiff_t>(y) * w + x] = v;
                    }
                }
            s->sourcePlanes[p] = input[p].get();
            s->sourcePitches[p] = w;
        }
        s->fps = 25.0;
        s->bitrate = 20000;
        s->quantOffset = 10;
    }
};

void BM_Estimate16x16AndCompensate5(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    if (workers > 1) StartPoolOnce();
    static BenchSlice5 bench;
    qvel5::CSlice* s = bench.s.get();
    s->workerCount = workers;
    qvel5::SetMotionToolFlags(s, level);
    for (auto _ : state) {
        qvel5::EstimateMotion16x16(s, 0);
        qvel5::MotionCompensatePicture(s);
        benchmark::DoNotOptimize(s->motionStats[2]);
    }
    state.counters["slices/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Estimate16x16AndCompensate5)
    ->ArgsProduct({{2, 9, 12}, {1, 8}})
    ->ArgNames({"level", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A 1920 x 272 slice of 4:2:2 (the oracle test's moving picture) coded as
// I then P at 5,000 kbit/s (a slice's quarter of 20,000) by the
// generation's encoder, and a decoder of the stream holding the I frame's
// picture as its reference, so that the P frame decodes again and again
// from the same reference.
struct DecodeCase {
    std::vector<uint8_t> frames[2];  // I, P
    std::unique_ptr<qvtest::DecoderHarness> decoder;
    int pQuant = 0;  // 0: the P frame at the rate's quantiser, else at this one
    bool ok = false;

    DecodeCase(int generation, int fixedPQuant = 0) : pQuant(fixedPQuant) {
        constexpr int kChroma = 1;
        qvtest::EncoderHarness encoder(1920, 272, kChroma, generation);
        decoder = std::make_unique<qvtest::DecoderHarness>(kChroma, generation);
        if (!encoder.ok() || !decoder->ok()) return;
        for (int f = 0; f < 2; ++f) {
            const qvtest::RawPicture picture =
                qvtest::SyntheticPicture(1920, 272, kChroma, f, 2, 1, 3, 1, generation == 5 ? 12 : 8);
            qvcodec::SliceCore* s = generation == 5 ? static_cast<qvcodec::SliceCore*>(encoder.slice5())
                                                    : static_cast<qvcodec::SliceCore*>(encoder.slice());
            s->bitrate = 5000;  // a slice's quarter of 20,000 kbit/s
            s->fps = 60;
            s->motionModeLevel = 9;
            if (f == 1 && pQuant > 0) {
                s->singlePassMode = 1;
                s->quant = pQuant;
            }
            qvtest::EncodedFrame out;
            if (!encoder.Encode(picture, f == 0 ? qvcodec::kFrameI : qvcodec::kFrameP, &out, 0)) return;
            frames[f] = out.frame;
        }
        ok = decoder->DecodeFrame(frames[0].data(), nullptr) > 0;
    }
    size_t PBytes() const { return frames[1].size(); }
};

// The same pictures coded by generation 5 with its P frame as close as a
// fixed quantiser gets to the given size. Generation 3 codes this P frame
// far below the bench's rate, and at any higher rate no larger (its P
// frame stays at about 4.5 KB up to 40,000 kbit/s), so that the plain
// cases compare decoders of unequal amounts of data (6.1 against 4.8 KB).
// P bytes fall as the quantiser rises: bisection over it.
std::unique_ptr<DecodeCase> Gen5CaseOfPSize(size_t bytes) {
    int low = 1, high = 100;
    std::unique_ptr<DecodeCase> best;
    auto distance = [&](const DecodeCase& c) {
        return c.PBytes() > bytes ? c.PBytes() - bytes : bytes - c.PBytes();
    };
    while (low <= high) {
        const int mid = (low + high) / 2;
        auto c = std::make_unique<DecodeCase>(5, mid);
        if (!c->ok || c->frames[1].empty()) return c;
        const bool over = c->PBytes() > bytes;
        if (!best || distance(*c) < distance(*best)) best = std::move(c);
        if (over) low = mid + 1;
        else high = mid - 1;
    }
    return best;
}

DecodeCase& CaseOf(int generation) {
    static DecodeCase gen3(3), gen5(5);
    return generation == 5 ? gen5 : gen3;
}

void DecodeSlice(benchmark::State& state, DecodeCase& c, int generation, int type, bool threaded) {
    if (threaded) StartPoolOnce();
    if (!c.ok || c.frames[type].empty()) return state.SkipWithError("the encoder or decoder failed");
    c.decoder->object()->SetThreading(threaded ? 1 : 0, threaded ? 8 : 1);
    const uint8_t* frame = c.frames[type].data();
    int bad = 0;
    for (auto _ : state) {
        // Generation 3 has one entry that follows the threading; generation
        // 5 also its sequential form.
        const int r = generation == 3    ? qvel3::DecompressSlice(c.decoder->decoder()->Context(), frame)
                      : threaded         ? qvel5::DecompressSlice(c.decoder->decoder5()->Context(), frame)
                                         : qvel5::DecompressSliceSequential(c.decoder->decoder5()->Context(), frame);
        bad += r <= 0;
    }
    if (bad) state.SkipWithError("a frame did not decode");
    state.counters["bytes"] = static_cast<double>(c.frames[type].size());
    if (c.pQuant) state.counters["quant"] = c.pQuant;
    state.counters["slices/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Arguments: generation, frame type (0 I, 1 P), threaded (jobs on the task
// pool of eight workers) or sequential.
void BM_DecodeSlice1920x272(benchmark::State& state) {
    const int generation = static_cast<int>(state.range(0));
    DecodeSlice(state, CaseOf(generation), generation, static_cast<int>(state.range(1)), state.range(2) != 0);
}
BENCHMARK(BM_DecodeSlice1920x272)
    ->ArgsProduct({{3, 5}, {0, 1}, {0, 1}})
    ->ArgNames({"gen", "P", "threaded"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The P slice at equal coded size: generation 3's P frame of the case
// above, against generation 5's of the same pictures coded to the same
// number of bytes. Arguments: generation, threaded.
void BM_DecodePSliceEqualSize1920x272(benchmark::State& state) {
    const int generation = static_cast<int>(state.range(0));
    static std::unique_ptr<DecodeCase> gen5 = Gen5CaseOfPSize(CaseOf(3).PBytes());
    DecodeSlice(state, generation == 5 ? *gen5 : CaseOf(3), generation, 1, state.range(1) != 0);
}
BENCHMARK(BM_DecodePSliceEqualSize1920x272)
    ->ArgsProduct({{3, 5}, {0, 1}})
    ->ArgNames({"gen", "threaded"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Generation 5's recode rounds: a 1920 x 272 4:2:2 slice sequence at a
// rate tight enough that pictures with heavy grain overflow and are
// requantised (grain on every other picture). Per
// sequence of 16 pictures: the wall time and the rounds coded.
void BM_Gen5RecodeRounds(benchmark::State& state) {
    std::vector<qvtest::RawPicture> pictures;
    for (int i = 0; i < 16; ++i)
        pictures.push_back(qvtest::SyntheticPicture(1920, 272, 1, i, 3, 1, i % 2 ? 32 : 2, 1, 12));
    int rounds = 0, sequences = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qvtest::EncoderHarness h(1920, 272, 1, 5);
        qvel5::CSlice* s = h.slice5();
        s->sceneCheck = 0;
        s->bitrate = 1500;
        s->fps = 25;
        s->bufferSeconds = 0.5;
        s->bufferRoom = 1500 * 128 / 2;
        s->maxRounds = 8;
        s->motionModeLevel = 4;
        state.ResumeTiming();
        for (int i = 0; i < 16; ++i) {
            qvtest::EncodedFrame out;
            h.Encode(pictures[i], i == 0 ? qvcodec::kFrameI : -1, &out, 0);
            rounds += s->rounds;
        }
        ++sequences;
    }
    state.counters["rounds/sequence"] = static_cast<double>(rounds) / std::max(1, sequences);
}
BENCHMARK(BM_Gen5RecodeRounds)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// What a recode round of a 1920 x 272 4:2:2 P slice spends to get the
// analysis's coefficients back: analysing the picture again (arg 0) or
// putting back what the first round kept (arg 1).
void BM_Gen5RoundAnalysis(benchmark::State& state) {
    qvtest::EncoderHarness h(1920, 272, 1, 5);
    qvel5::CSlice* s = h.slice5();
    s->singlePassMode = 1;
    s->sceneCheck = 0;
    s->bitrate = 20000;
    s->fps = 25;
    s->motionModeLevel = 4;
    s->quant = 30;
    qvtest::EncodedFrame out;
    const qvtest::RawPicture first = qvtest::SyntheticPicture(1920, 272, 1, 0, 3, 1, 6, 1, 12);
    const qvtest::RawPicture second = qvtest::SyntheticPicture(1920, 272, 1, 1, 3, 1, 6, 1, 12);
    h.Encode(first, qvcodec::kFrameI, &out, 0);
    h.Encode(second, qvcodec::kFrameP, &out, 0, false, false);  // the P frame's planes stay in place
    qvel5::AnalyseSlicePicture(s);
    if (!qvel5::KeepAnalysis(s)) state.SkipWithError("no room to keep the analysis");
    for (auto _ : state) {
        if (state.range(0) == 0) qvel5::AnalyseSlicePicture(s);
        else qvel5::RestoreAnalysis(s);
    }
    h.EndFrame();
}
BENCHMARK(BM_Gen5RoundAnalysis)->Arg(0)->Arg(1)->ArgName("restore")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

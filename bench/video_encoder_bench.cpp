// 1920x1080 pictures through the video encoder driver on 4 slice threads
// (the send layer discards), beside the same four slices coded one after
// another through the codec harness. Reported: pictures per second and the
// share of the 0.85-frame budget at 60 fps (goal: at most 1.0). Then ten
// seconds of the photographic pan (bench/photo_frames.h) through the
// driver's rate plan at 3,000, 20,000 and 80,000 kbit/s: the coded rate
// over the target (goal: within 10 %), with the recode rounds, the drops,
// the I frames and the mean PSNR of the coded slice pictures, the share of
// the budget a picture took, and the search level and rounds the driver
// chose.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/photo_frames.h"
#include "encoder/codec/common/generation.h"
#include "encoder/core/stream_control.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/video_encoder.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/codec/raw_frame.h"

namespace {

constexpr int kPictures = 8;
constexpr double kBudgetSeconds = 0.85 / 60;

VideoFormat Hd(uint32_t sampling) {
    VideoFormat f;
    f.width = 1920;
    f.height = 1080;
    f.sampling = sampling;
    f.rate = 60000;
    return f;
}

std::vector<std::unique_ptr<VideoFrame>> Sequence(uint32_t sampling) {
    std::vector<std::unique_ptr<VideoFrame>> frames;
    for (int i = 0; i < kPictures; ++i) {
        auto frame = std::make_unique<VideoFrame>();
        frame->Alloc(Hd(sampling), fourcc::PLAN, false);
        const qvtest::RawPicture raw = qvtest::SyntheticPicture(1920, 1080, static_cast<int>(sampling), i, 2, 1, 2);
        qvtest::CopyRawToFrame(raw, frame.get());
        frames.push_back(std::move(frame));
    }
    return frames;
}

void Report(benchmark::State& state, int64_t pictures, double seconds) {
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["budget_share"] = seconds / static_cast<double>(pictures) / kBudgetSeconds;
}

bool DriverReady() {
    static bool ready = [] {
        RegisterBuildCodec(&qvel3::GenerationDescriptor());
        ApplyCodecGeneration();
        if (TheVideoEncoder().Init() != 0) return false;
        // The frame pool as the encoder's open sizes it at 60 fps: the
        // driver chooses its search effort and rounds by how much of the
        // pool's queue is in use, and without a pool it sees a full queue
        // and codes at its lightest effort, one round a frame. No frame
        // waits in the queue here, as none does in an encoder that keeps up.
        ProcBlockPoolInit();
        return ProcBlockPoolOpen(PoolBlocksFor(60, GetEncoderBufferTime(), 1)) > 0;
    }();
    return ready;
}

void BM_Driver4Slices(benchmark::State& state) {
    if (!DriverReady()) {
        state.SkipWithError("driver init failed");
        return;
    }
    const uint32_t sampling = static_cast<uint32_t>(state.range(0));
    SetTargetBitrateInEffect(static_cast<int>(state.range(1)));
    OfflineFlag = 0;
    VideoEncoder& v = TheVideoEncoder();
    if (v.Open(Hd(sampling), 8, 0) != 0 || v.NumSlices() != 4) {
        state.SkipWithError("open failed");
        return;
    }
    const auto frames = Sequence(sampling);
    int64_t n = 0;
    double seconds = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        v.EncodeFrame(ts, frames[static_cast<size_t>(n % kPictures)].get(), 0);
        v.SendFrame(ts);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ts += 16;
        ++n;
    }
    v.Close();
    OfflineFlag = 1;
    Report(state, n, seconds);
}

// Ten seconds of 60 fps: the span the rate goal is judged over.
constexpr int kRatePictures = 600;
// Coded before the count starts, so the rate plan has settled: a second.
constexpr int kRateWarmUp = 60;

void BM_DriverRatePhoto(benchmark::State& state) {
    if (!DriverReady()) return state.SkipWithError("driver init failed");
    const qvtest::RawPicture photo = qvbench::LoadPhoto(1);
    if (photo.width == 0) return state.SkipWithError("no photograph: install mate-backgrounds");
    std::vector<std::unique_ptr<VideoFrame>> frames;
    constexpr int kDistinct = 12;
    for (int i = 0; i < kDistinct; ++i) {
        auto frame = std::make_unique<VideoFrame>();
        frame->Alloc(Hd(1), fourcc::PLAN, false);
        qvtest::CopyRawToFrame(qvbench::PhotoPicture(photo, 1920, 1080, i), frame.get());
        frames.push_back(std::move(frame));
    }
    const int kbps = static_cast<int>(state.range(0));
    SetTargetBitrateInEffect(kbps);
    OfflineFlag = 0;
    PsnrEnabled = 1;
    VideoEncoder& v = TheVideoEncoder();
    if (v.Open(Hd(1), 8, 0) != 0) {
        PsnrEnabled = 0;
        return state.SkipWithError("open failed");
    }
    int64_t bytes = 0, recodes = 0, drops = 0, intra = 0, sliceFrames = 0;
    double psnrSum = 0;
    uint32_t ts = 0;
    double codingSeconds = 0;
    int64_t levelSum = 0, roundLimitSum = 0;
    for (auto _ : state) {
        for (int n = 0; n < kRateWarmUp + kRatePictures; ++n) {
            const auto t0 = std::chrono::steady_clock::now();
            // Forwards then backwards, so the pan never jumps.
            const int k = n % (2 * (kDistinct - 1)), index = k < kDistinct ? k : 2 * (kDistinct - 1) - k;
            v.EncodeFrame(ts, frames[static_cast<size_t>(index)].get(), 0);
            v.SendFrame(ts);
            ts += 16;
            if (n < kRateWarmUp) continue;
            codingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            levelSum += v.SearchLevel();
            roundLimitSum += v.Slice(0)->codec->maxRounds;
            for (int i = 0; i < v.NumSlices(); ++i) {
                const qvcodec::SliceCore* c = v.Slice(i)->codec;
                bytes += std::max(c->frameSize, 0);
                recodes += std::max(0, c->rounds - 1);
                drops += c->frameType == qvcodec::kFrameS;
                intra += c->frameType == qvcodec::kFrameI;
                if (c->frameType != qvcodec::kFrameS) psnrSum += c->psnrResult;
                ++sliceFrames;
            }
        }
    }
    v.Close();
    OfflineFlag = 1;
    PsnrEnabled = 0;
    const double seconds = static_cast<double>(kRatePictures) * state.iterations() / 60.0;
    state.counters["rate"] = bytes * 8.0 / 1024 / seconds / kbps;
    state.counters["recodes"] = sliceFrames ? static_cast<double>(recodes) / sliceFrames : 0;
    state.counters["drops"] = static_cast<double>(drops);
    state.counters["intra"] = static_cast<double>(intra);
    state.counters["budget_share"] = codingSeconds / (kRatePictures * state.iterations()) / kBudgetSeconds;
    state.counters["level"] = static_cast<double>(levelSum) / (kRatePictures * state.iterations());
    state.counters["rounds_allowed"] = static_cast<double>(roundLimitSum) / (kRatePictures * state.iterations());
    state.counters["psnr"] = sliceFrames > drops ? psnrSum / static_cast<double>(sliceFrames - drops) : 0;
}

// The same four slices, one after another, through the codec harness.
void BM_HarnessSlicesInTurn(benchmark::State& state) {
    const int sampling = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<qvtest::EncoderHarness>> slices;
    for (int i = 0; i < 4; ++i) {
        slices.push_back(std::make_unique<qvtest::EncoderHarness>(1920, 272, sampling));
        if (!slices.back()->ok()) {
            state.SkipWithError("harness open failed");
            return;
        }
        qvel3::CSlice* s = slices.back()->slice();
        s->bitrate = static_cast<int32_t>(state.range(1) / 4);
        s->fps = 60;
        s->bufferSeconds = 0.8;
        // The driver allows 1 + 600 / 70 = 9 recode rounds with an empty
        // input queue (6 blocks); the harness codes with the same allowance.
        s->maxRounds = 9;
        // And the search effort the driver picks for an empty queue.
        s->motionModeLevel = 12;
    }
    // The driver's layout of 1080 lines: four slices of 272, the last one
    // reading 8 lines past the picture.
    std::vector<std::vector<qvtest::RawPicture>> parts(kPictures);
    for (int p = 0; p < kPictures; ++p) {
        const qvtest::RawPicture whole = qvtest::SyntheticPicture(1920, 1088, sampling, p, 2, 1, 2);
        for (int i = 0; i < 4; ++i) {
            const int rows = 272, first = 272 * i;
            qvtest::RawPicture part;
            part.Allocate(1920, rows, sampling);
            for (int c = 0; c < 3; ++c) {
                const int w = part.PlaneWidth(c), h = part.PlaneHeight(c);
                const int firstRow = c == 0 || sampling != 0 ? first : first / 2;
                for (int y = 0; y < h; ++y)
                    std::memcpy(part.planes[c].data() + static_cast<size_t>(y) * w,
                                whole.planes[c].data() + static_cast<size_t>(firstRow + y) * w, static_cast<size_t>(w));
            }
            parts[static_cast<size_t>(p)].push_back(std::move(part));
        }
    }
    int64_t n = 0;
    double seconds = 0;
    qvtest::EncodedFrame out;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 4; ++i)
            slices[static_cast<size_t>(i)]->Encode(parts[static_cast<size_t>(n % kPictures)][static_cast<size_t>(i)], -1,
                                                   &out, 1392);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    Report(state, n, seconds);
}

}  // namespace

BENCHMARK(BM_Driver4Slices)->ArgsProduct({{0, 1}, {3000, 20000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HarnessSlicesInTurn)->ArgsProduct({{0, 1}, {3000, 20000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverRatePhoto)->Arg(3000)->Arg(20000)->Arg(80000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The output bases' per-block and per-picture costs: GetSamples of 10 ms at
// 48 kHz with 16 channels beside a memcpy of the same bytes, and one
// picture's way through the video output (FrameOut, GetNextFrame,
// FrameReturn) at 1920 x 1080, which copies no pixels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "encoder/pipeline/audio_output.h"
#include "encoder/pipeline/video_output.h"

namespace {

constexpr int kRate = 48000, kChannels = 16, kFrames = kRate / 100;

class PullAudio : public CAudioOutputComponent {};
class PullVideo : public CVideoOutputComponent {
public:
    bool CanPull() override { return true; }
};

void BM_GetSamples10ms16ch(benchmark::State& state) {
    PullAudio out;
    out.OpenOutput(nullptr, kRate, kChannels, 25000, 0, 2, 256);
    out.StartOutput();
    std::vector<int16_t> in(static_cast<size_t>(kFrames) * kChannels, 1234), buf(in.size());
    double t = 10.0;
    // Only GetSamples is timed (by hand: pausing the timer costs more than
    // the call itself).
    for (auto _ : state) {
        out.PutSamples(kChannels, kRate, 2, in.data(), kFrames, t);
        const auto start = std::chrono::steady_clock::now();
        // Asked exactly at the block's time: no drop, no silence.
        benchmark::DoNotOptimize(out.GetSamples(buf.data(), kFrames, kFrames, t - out.StreamShift()));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        t += 0.01;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size() * sizeof(int16_t)));
}
BENCHMARK(BM_GetSamples10ms16ch)->UseManualTime();

void BM_Memcpy10ms16ch(benchmark::State& state) {
    std::vector<int16_t> in(static_cast<size_t>(kFrames) * kChannels, 1234), buf(in.size());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(buf.data(), in.data(), in.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size() * sizeof(int16_t)));
}
BENCHMARK(BM_Memcpy10ms16ch)->UseManualTime();

void BM_VideoFrameRoundTrip1080(benchmark::State& state) {
    VideoFormat f;
    f.width = 1920;
    f.height = 1080;
    f.sampling = 1;
    f.rate = 60000;
    PullVideo out;
    out.OpenOutput(f, f, 0);
    out.StartOutput(nullptr);
    double t = 1.0, d = 0;
    for (auto _ : state) {
        OutputFrame* frame = out.GetEmptyFrame(0);
        frame->frame.state = kFrameReady;
        frame->frame.time = t;
        out.FrameOut(frame, false);
        OutputFrame* shown = out.GetNextFrame(d);
        out.FrameReturn(shown);
        t += 1 / 60.0;
        d += 1 / 60.0;
    }
    // Time per picture as a share of one 60 fps period (goal: below 0.001).
    state.counters["share_of_60fps_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VideoFrameRoundTrip1080);

}  // namespace

// The shared-memory link at full speed, over real mappings in one process:
// UYVY frames per second at 1080p and 2160p through the client's post (copy
// into the picture block) and the source's copy into a store, beside two
// memcpy of the same bytes (goal: at most 1.2x their time); and chain
// capture end to end at 1080p (a pipeline frame pushed, forwarded by the
// module's worker, copied out by the source), beside the same two memcpy
// (goal: at most 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "encoder/capture/chain_capture.h"
#include "encoder/capture/link_client.h"
#include "encoder/capture/varnock_source.h"
#include "encoder/core/command_line.h"
#include "encoder/core/log.h"
#include "encoder/core/module.h"
#include "encoder/video/pixel_format.h"
#include "encoder/video/video_frame.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/support/link_namespace.h"
#include "tests/support/recording_sink.h"

namespace {

void QuietLog(const char*, int, void*) {}

double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct SourceDeleter {
    void operator()(VarnockSource* s) const { delete static_cast<CaptureTask*>(s); }
};

// A source on its own channel with a sink that gives each frame back at once.
struct Link {
    explicit Link(int channel) {
        LogSetConsoleSink(&QuietLog, nullptr);
        qvtest::UseOwnLinkNamespace();
        VarnockResetForTest();
        source.reset(new VarnockSource(&driver, channel, 0));
        source->TransportCreate(4, 1, true);
        source->TaskInit();
        sinkPtrs = sink.Sink();
        source->SetSinkForTest(&sinkPtrs);
        sink.headBytes = 0;
        VarnockSetChannel(channel);
    }
    ~Link() {
        VarnockResetForTest();
        source.reset();
        driver.Shutdown();
    }
    VarnockDriver driver;
    RecordingSink sink;
    CaptureSink sinkPtrs{};
    std::unique_ptr<VarnockSource, SourceDeleter> source;
};

void ClientPostSourceCopy(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    Link link(9);
    VarnockUpdateConnection();
    link.source->TaskStep();
    if (!VarnockUpdateConnection()) {
        state.SkipWithError("no connection");
        return;
    }
    VarnockSetVideoFormat(w, h, 25.0, false, false, 8, false);
    std::vector<uint8_t> picture(static_cast<size_t>(w) * 2 * h, 0x80);
    double t = 10;
    for (auto _ : state) {
        LinkFrame* f = VarnockAcquireFrame(fourcc::UYVY, w, h, false, 0);
        if (!f) {
            state.SkipWithError("no free block");
            break;
        }
        f->CopyLines(picture.data(), static_cast<uint64_t>(w) * 2, false);
        VarnockSendFrame(t, f);
        VarnockReleaseFrame(f);
        t += 0.04;
        link.source->TaskStep();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.size()));
    if (link.sink.FrameCount() < static_cast<size_t>(state.iterations())) state.SkipWithError("frames lost");
}

void TwoMemcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * 2 * static_cast<size_t>(state.range(1));
    std::vector<uint8_t> a(bytes, 0x80), b(bytes), c(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        std::memcpy(c.data(), b.data(), bytes);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The sink's last frame is the pushed one, known by its first byte: a
// frame the source makes up while the link is silent repeats the last
// picture.
bool Arrived(RecordingSink& sink, uint8_t mark) {
    std::lock_guard<std::mutex> g(sink.lock);
    return !sink.frames.empty() && sink.frames.back().state == kFrameReady && !sink.frames.back().head.empty() &&
           sink.frames.back().head[0] == mark;
}

void ChainEndToEnd(benchmark::State& state) {
    const uint32_t w = 1920, h = 1080;
    Link link(10);
    char a0[] = "bench", a1[] = "-chain", a2[] = "10";
    char* args[] = {a0, a1, a2};
    CommandLine line(3, args);
    Module& m = ChainCaptureModule();
    m.ModuleCreate(nullptr, &line);
    m.ModuleStart();
    LinkCommandBlock* b = link.source->Transport().Cmd();
    for (int i = 0; i < 5000 && !(b->clientKind == LINK_CLIENT_CHAIN && VarnockIsConnected()); ++i) {
        link.source->TaskStep();
        plat::SleepMs(1);
    }
    VideoFrame frame;
    VideoFormat format;
    format.width = w;
    format.height = h;
    format.rate = 25000;
    format.sampling = 1;
    frame.frameViews[0].buffer.AllocPacked(format, fourcc::UYVY);
    std::memset(frame.frameViews[0].buffer.planes.plane0, 0x80, static_cast<size_t>(w) * 2 * h);
    frame.state = kFrameReady;
    frame.hold = [](VideoFrame*) {};
    frame.release = [](VideoFrame*) {};
    ChainCaptureStart(format);
    // Each frame waits for the one before it, as the source reads a frame
    // per step: a second post before that read would be skipped.
    // The source is stepped here without pause (its own worker polls ten
    // times a frame); the step that delivers is the source's copy, the
    // others are waiting, so the CPU counter takes that step and the
    // module worker's time (the process's time beside this thread's).
    double t = 10;
    uint8_t* mark = frame.frameViews[0].buffer.planes.plane0;
    link.sink.headBytes = 1;
    double deliveringSteps = 0;
    auto forward = [&] {
        frame.time = t;
        t += 0.04;
        ++*mark;
        ChainCapturePushFrame(&frame);
        for (int i = 0; i < 10000000; ++i) {
            const double before = plat::CurrentThreadCpuSeconds();
            link.source->TaskStep();
            if (Arrived(link.sink, *mark)) {
                deliveringSteps += plat::CurrentThreadCpuSeconds() - before;
                return true;
            }
        }
        return false;
    };
    // The first frame announces the format, which the source takes in
    // before it delivers pictures: that is set-up, not forwarding.
    bool ready = false;
    for (int i = 0; i < 10 && !ready; ++i) ready = forward();
    if (!ready) state.SkipWithError("no frame came through the link");
    deliveringSteps = 0;
    const double process0 = ProcessCpuSeconds(), thread0 = plat::CurrentThreadCpuSeconds();
    for (auto _ : state) {
        if (!ready) break;
        if (!forward()) {
            state.SkipWithError("a frame was lost on the link");
            break;
        }
    }
    const double worker = (ProcessCpuSeconds() - process0) - (plat::CurrentThreadCpuSeconds() - thread0);
    if (state.iterations() > 0)
        state.counters["cpu_ms_per_frame"] = (worker + deliveringSteps) * 1000.0 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    ChainCaptureStop();
    m.ModuleStopEvent();
    m.ModuleStopWait();
    frame.Free();
}

BENCHMARK(ClientPostSourceCopy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(TwoMemcpy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(ChainEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

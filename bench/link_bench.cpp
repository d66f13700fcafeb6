// The shared-memory link at full speed, over real mappings in one process:
// UYVY frames per second at 1080p and 2160p through the client's post (copy
// into the picture block) and the source's copy into a store, beside two
// memcpy of the same bytes (goal: at most 1.2x their time); and chain
// capture end to end at 1080p (a pipeline frame pushed, forwarded by the
// module's worker, copied out by the source), beside the same two memcpy
// (goal: at most 1.5x).
//
// The peers go through as many buffers in turn as ours (TwoMemcpy's last
// two arguments), so both keep the same share of their bytes in cache; the
// chain's second peer also splits its copies over two threads, as the chain
// does, with a wake-up like the chain's. Ours touch every block and store
// once before timing, as a running link has them mapped (the first touch of
// a page costs more than its copy).
// Ours run with the client's memcpy (last argument 0) and with the
// streaming copy chain capture installs (1). Figures are ratios taken in one run:
// --benchmark_repetitions with --benchmark_enable_random_interleaving keeps
// ours and the peers under the same load.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/capture/chain_capture.h"
#include "encoder/capture/link_client.h"
#include "encoder/capture/varnock_source.h"
#include "encoder/core/command_line.h"
#include "encoder/core/log.h"
#include "encoder/core/module.h"
#include "encoder/kernels/basic_kernels.h"
#include "encoder/kernels/kernel_install.h"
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
// streaming: the processor's kernel tables, as the program installs them
// at start-up, whose streaming copy a client that installs it fills blocks
// with; else the portable tables, where that copy is memcpy.
struct Link {
    Link(int channel, bool streaming) {
        PixelKernelsInitFor(streaming ? KernelCpuOfProcessor() : KernelCpu{});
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

// Arguments: width, height, and 1 when the client fills the block with the
// streaming copy the encoder's chain capture installs (0: memcpy, as a
// plug-in that links the client library alone).
void ClientPostSourceCopy(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    Link link(9, state.range(2) != 0);
    VarnockSetBlockCopy(state.range(2) ? &StreamCopyViaTable : nullptr);
    VarnockUpdateConnection();
    link.source->TaskStep();
    if (!VarnockUpdateConnection()) {
        state.SkipWithError("no connection");
        return;
    }
    VarnockSetVideoFormat(w, h, 25.0, false, false, 8, false);
    std::vector<uint8_t> picture(static_cast<size_t>(w) * 2 * h, 0x80);
    double t = 10;
    auto post = [&] {
        LinkFrame* f = VarnockAcquireFrame(fourcc::UYVY, w, h, false, 0);
        if (!f) return false;
        f->CopyLines(picture.data(), static_cast<uint64_t>(w) * 2, false);
        VarnockSendFrame(t, f);
        VarnockReleaseFrame(f);
        t += 0.04;
        link.source->TaskStep();
        return true;
    };
    // The block and the source's two stores (cache and new picture) get
    // their pages here, as on a link that runs.
    for (int i = 0; i < 3; ++i) post();
    const size_t before = link.sink.FrameCount();
    for (auto _ : state) {
        if (!post()) {
            state.SkipWithError("no free block");
            break;
        }
    }
    VarnockSetBlockCopy(nullptr);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.size()));
    if (link.sink.FrameCount() - before < static_cast<size_t>(state.iterations())) state.SkipWithError("frames lost");
}

// The peer: two memcpy of the same bytes through the same rotation of
// buffers as ours, so that as much of it runs from cache: arguments width,
// height, buffers the first copy fills in turn, buffers the second copy
// fills in turn. 1 and 1 is the plain three-buffer form; the client post
// is 1 and 2 (one block, reused at once; the cached picture and the new
// one); chain capture 2 and 2 (the worker holds its last block for a
// repeat). Every buffer is touched before timing, as ours are.
void TwoMemcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * 2 * static_cast<size_t>(state.range(1));
    const size_t middles = static_cast<size_t>(state.range(2)), ends = static_cast<size_t>(state.range(3));
    std::vector<uint8_t> a(bytes, 0x80);
    std::vector<std::vector<uint8_t>> b(middles, std::vector<uint8_t>(bytes)), c(ends, std::vector<uint8_t>(bytes));
    size_t i = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& middle = b[i % middles];
        std::vector<uint8_t>& end = c[i % ends];
        ++i;
        std::memcpy(middle.data(), a.data(), bytes);
        std::memcpy(end.data(), middle.data(), bytes);
        benchmark::DoNotOptimize(end.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The chain's peer with the chain's cache state and hand-over: the same two
// memcpy through the same buffers, the first on a second thread that waits
// to be woken, as the module's worker fills a block on its core; this
// thread spins until the copy is done, as the source's steps are run here,
// and makes the second copy on its own core.
void TwoMemcpyAcrossThreads(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * 2 * static_cast<size_t>(state.range(1));
    std::vector<uint8_t> a(bytes, 0x80);
    std::vector<std::vector<uint8_t>> b(2, std::vector<uint8_t>(bytes)), c(2, std::vector<uint8_t>(bytes));
    std::mutex lock;
    std::condition_variable wake;
    int64_t asked = 0;
    bool stop = false;
    std::atomic<int64_t> filled{0};
    std::thread first([&] {
        for (int64_t done = 0;;) {
            int64_t want;
            {
                std::unique_lock<std::mutex> g(lock);
                wake.wait(g, [&] { return stop || asked != done; });
                if (stop) return;
                want = asked;
            }
            std::memcpy(b[static_cast<size_t>(want) % 2].data(), a.data(), bytes);
            done = want;
            filled.store(want, std::memory_order_release);
        }
    });
    int64_t i = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(lock);
            asked = ++i;
        }
        wake.notify_one();
        // Yielding, as the chain's source steps do.
        while (filled.load(std::memory_order_acquire) != i) std::this_thread::yield();
        std::memcpy(c[static_cast<size_t>(i) % 2].data(), b[static_cast<size_t>(i) % 2].data(), bytes);
        benchmark::ClobberMemory();
    }
    {
        std::lock_guard<std::mutex> g(lock);
        stop = true;
    }
    wake.notify_one();
    first.join();
    state.SetItemsProcessed(state.iterations());
}

// The sink's last frame is the pushed one, known by its first byte: a
// frame the source makes up while the link is silent repeats the last
// picture.
bool Arrived(RecordingSink& sink, uint8_t mark) {
    std::lock_guard<std::mutex> g(sink.lock);
    return !sink.frames.empty() && sink.frames.back().state == kFrameReady && !sink.frames.back().head.empty() &&
           sink.frames.back().head[0] == mark;
}

// Argument: 1 when the module's worker fills blocks with the streaming copy
// (the program's tables), 0 with memcpy.
void ChainEndToEnd(benchmark::State& state) {
    const uint32_t w = 1920, h = 1080;
    Link link(10, state.range(0) != 0);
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
            // On a machine with more runnable threads than processors the
            // woken worker may be waiting for this one's.
            plat::YieldThread();
        }
        return false;
    };
    // The first frame announces the format, which the source takes in
    // before it delivers pictures: that is set-up, not forwarding.
    bool ready = false;
    for (int i = 0; i < 10 && !ready; ++i) ready = forward();
    // The worker fills two blocks in turn (it holds the last one for a
    // repeat) and the source two stores (the cache and the new picture):
    // their pages are touched once here, as a running link has them.
    for (int i = 0; i < 4 && ready; ++i) ready = forward();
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

BENCHMARK(ClientPostSourceCopy)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TwoMemcpy)
    ->Args({1920, 1080, 1, 1})
    ->Args({1920, 1080, 1, 2})
    ->Args({1920, 1080, 2, 2})
    ->Args({3840, 2160, 1, 1})
    ->Args({3840, 2160, 1, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TwoMemcpyAcrossThreads)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ChainEndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

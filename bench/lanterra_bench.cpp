// The plug-in's processor pass: RGBA and A46L pack with the output copy at
// 1080p and 2160p, portable and installed rows, 1 and 4 threads, beside a
// plain memcpy of the float source in the same run (the copy the host needs
// anyway); the log when it is off beside an empty out-of-line call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "plugins/openfx/pack_format.h"
#include "plugins/openfx/pack_image.h"
#include "plugins/openfx/plug_log.h"

namespace {

// Each processor benchmark builds one Frame, times only its loop over it and reports pixels per
// second, so packing and copying can be read side by side. Split shares the rows among threads for
// Pack and Memcpy alike, which puts the same thread start and join cost into both figures. The
// OpenCL part reuses Frame but swaps the image pointers for device buffers and drives a
// FrameSequencer through stub lock and link classes. The pacing part runs a PlugSender against a
// link that is never connected, gathers lateness through an observer, then runs a sleep loop for
// comparison.
struct Frame {
    int w, h;
    std::vector<float> src, out;
    std::vector<uint8_t> bytes;
    LinkFrameBuffer buffer;
    PlugImage si, oi;
    Frame(int width, int height, uint32_t fourcc)
        : w(width), h(height), src(size_t(w) * h * 4), out(src.size()), bytes(size_t(PackLineBytes(fourcc, w)) * h) {
        // A repeating ramp of 1021 steps from 0.0 to 1.0, both ends included, so the source holds
        // varied values in range.
        for (size_t i = 0; i < src.size(); ++i) src[i] = float(i % 1021) / 1020.0f;
        buffer.base = bytes.data();
        buffer.fourcc = fourcc;
        buffer.width = uint32_t(w);
        buffer.height = uint32_t(h);
        buffer.pitch = PackLineBytes(fourcc, w);
        for (PlugImage* i : {&si, &oi}) {
            i->bounds = PlugRect{0, 0, w, h};
            // Four floats of 4 bytes make 16 bytes a pixel, with no padding: 30720 bytes a row at
            // 1920.
            i->rowBytes = int64_t(w) * 16;
        }
        si.data = src.data();
        oi.data = out.data();
    }
};

template <class F>
void Split(int threads, int h, F f) {
    // One thread means the calling thread itself, so that case carries no thread start.
    if (threads == 1) return f(0, h);
    std::vector<std::thread> t;
    // Rounded up so that no rows are left over: 1080 rows over 4 threads give 270 each, 2160 give
    // 540. The min below cuts the last share at h.
    const int step = (h + threads - 1) / threads;
    for (int i = 0; i < threads; ++i) t.emplace_back(f, i * step, std::min(h, (i + 1) * step));
    // The threads hold copies of f, but its captures refer to the caller's locals, so all must end
    // before this returns.
    for (auto& x : t) x.join();
}

void Pack(benchmark::State& state, uint32_t fourcc, bool portable) {
    // The height follows from 16:9: 1920 gives 1080 and 3840 gives 2160.
    const int w = int(state.range(0)), h = w * 9 / 16, threads = int(state.range(1));
    Frame f(w, h, fourcc);
    const PackKernelTable& k = portable ? PackKernelsPortable() : PackKernels();
    for (auto _ : state) {
        // Each share is a full-width window of its own rows; the kernel table was picked before
        // the timed loop.
        Split(threads, h, [&](int y1, int y2) { PackWindow(&f.buffer, f.oi, f.si, PlugRect{0, y1, w, y2}, k); });
        benchmark::DoNotOptimize(f.bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void Memcpy(benchmark::State& state) {
    const int w = int(state.range(0)), h = w * 9 / 16, threads = int(state.range(1));
    Frame f(w, h, packfmt::RGBA);
    for (auto _ : state) {
        Split(threads, h, [&](int y1, int y2) {
            std::memcpy(f.out.data() + size_t(y1) * w * 4, f.src.data() + size_t(y1) * w * 4, size_t(y2 - y1) * w * 16);
        });
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int w : {1920, 3840})
        for (int t : {1, 4}) b->Args({w, t});
    // With 4 threads the calling thread mostly waits in join, so its own processor time would make
    // the rate look far too high.
    b->UseRealTime();
}

BENCHMARK(Memcpy)->Apply(Args);
BENCHMARK_CAPTURE(Pack, RGBA_portable, packfmt::RGBA, true)->Apply(Args);
BENCHMARK_CAPTURE(Pack, RGBA_installed, packfmt::RGBA, false)->Apply(Args);
BENCHMARK_CAPTURE(Pack, A46L_portable, packfmt::A46L, true)->Apply(Args);
BENCHMARK_CAPTURE(Pack, A46L_installed, packfmt::A46L, false)->Apply(Args);

// The noinline attribute keeps this a real call, and the clobber keeps the compiler from treating
// it as free of effects and dropping or merging calls.
__attribute__((noinline)) int EmptyCall(int level, const char* tag) {
    benchmark::ClobberMemory();
    return level + (tag != nullptr);
}

void LogOff(benchmark::State& state) {
    // No log file: the first line decides off, every later one returns.
    PlugLogResetForTest();
    PlugLog(3, 0, "OFXP", "first");
    for (auto _ : state) benchmark::DoNotOptimize(PlugLog(3, 1, "OFXP", "line %d", 1));
}
void EmptyOutOfLine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(EmptyCall(3, "OFXP"));
}
BENCHMARK(EmptyOutOfLine);
BENCHMARK(LogOff);

}  // namespace

#if QV_LANTERRA_OPENCL
// The OpenCL pass on PoCL (read-back included) beside the processor's pass
// at 4 threads, RGBA at 1080p.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <atomic>
#include <mutex>

#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/ofx/gpu_backends.h"

namespace {

// Recursive, so a thread that already holds the lock may take it again; it must then unlock as
// many times.
class BenchLock final : public SequencerLock {
public:
    void Lock() override { m_.lock(); }
    void Unlock() override { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

// One frame buffer lent again and again.
class BenchLink final : public SequencerLink {
public:
    LinkFrameBuffer* frame = nullptr;
    // The requested format and size are ignored, so callers have to ask for what the lent buffer
    // really is: RGBA at 1920 by 1080 here.
    LinkFrameBuffer* GetFreeFrame(uint32_t, uint32_t, uint32_t) override { return frame; }
    LinkFrameBuffer* GetCacheFrame(uint32_t, uint32_t, uint32_t) override { return nullptr; }
    void ReleaseFrame(LinkFrameBuffer*) override { released.fetch_add(1); }
    bool IsConnected() override { return true; }
    double Now() override { return 0; }
    std::atomic<int> released{0};
};

void OpenCLPack(benchmark::State& state) {
    cl_platform_id platform = nullptr;
    cl_uint n = 0;
    cl_device_id device = nullptr;
    if (clGetPlatformIDs(1, &platform, &n) != CL_SUCCESS || !n ||
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    cl_int st = 0;
    cl_context ctx = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &st);
    cl_command_queue q = clCreateCommandQueue(ctx, device, 0, &st);
    const int w = 1920, h = 1080;
    Frame f(w, h, packfmt::RGBA);
    // The source is copied to the device buffer here, once, so the upload stays out of the timed
    // loop.
    cl_mem in = clCreateBuffer(ctx, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, f.src.size() * 4, f.src.data(), &st);
    cl_mem out = clCreateBuffer(ctx, CL_MEM_READ_WRITE, f.src.size() * 4, nullptr, &st);
    BenchLock lock;
    BenchLink link;
    link.frame = &f.buffer;
    // The sequencer is built on lock and link, which are declared first and so outlive it.
    FrameSequencer seq(lock, link);
    PlugImage si = f.si, oi = f.oi;
    // Bounds and row size stay those of the Frame; only data changes, and now carries a cl_mem
    // handle instead of a host address.
    si.data = in;
    oi.data = out;
    auto once = [&] {
        LinkFrameBuffer* b = seq.QueueRenderFrame(packfmt::RGBA, w, h, 1, w, h, 25);
        OclPackFrame(q, b, oi, si, PlugRect{0, 0, w, h}, seq);
        // clFinish waits for the queue's commands only. The sequencer keeps its own count of
        // frames in flight, so that is waited down to zero as well before the queue is drained.
        clFinish(q);
        while (seq.InFlight() > 0) std::this_thread::yield();
        seq.DrainQueue();
    };
    once();  // builds the kernels for this queue
    for (auto _ : state) {
        LinkFrameBuffer* b = seq.QueueRenderFrame(packfmt::RGBA, w, h, 1, w, h, 25);
        OclPackFrame(q, b, oi, si, PlugRect{0, 0, w, h}, seq);
        clFinish(q);
        while (seq.InFlight() > 0) std::this_thread::yield();
        seq.DrainQueue();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
    // Freed while the queue and context still exist; they are released last.
    OclFreeResources();
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    clReleaseCommandQueue(q);
    clReleaseContext(ctx);
}
BENCHMARK(OpenCLPack)->UseRealTime();

}  // namespace
#endif

// The sender's pacing over 10 s at 25, 50 and 60 frames a second: p99
// lateness of its posts against PT + L / rate and its processor time,
// beside a bare loop of 1 ms sleeps on the same deadlines.
#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/thread.h"
#include "plugins/openfx/sender.h"

namespace {

// Separate from BenchLock, which exists only when QV_LANTERRA_OPENCL is set.
class PaceLock final : public SequencerLock {
public:
    void Lock() override { m_.lock(); }
    void Unlock() override { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

class EmptyLink final : public SequencerLink {
public:
    LinkFrameBuffer* GetFreeFrame(uint32_t, uint32_t, uint32_t) override { return nullptr; }
    LinkFrameBuffer* GetCacheFrame(uint32_t, uint32_t, uint32_t) override { return nullptr; }
    void ReleaseFrame(LinkFrameBuffer*) override {}
    bool IsConnected() override { return false; }
    double Now() override { return 0; }
};

// Members are built in declaration order, so lock_ and link_ must stay above seq_, which takes
// both. m_ guards the instances apart from the sequencer's lock and is not recursive.
class PaceContext final : public SenderContext {
public:
    explicit PaceContext(double rate) : seq_(lock_, link_) { project_ = ProjectFormat{64, 32, rate}; }
    FrameSequencer& Sequencer() override { return seq_; }
    void LockInstances() override { m_.lock(); }
    void UnlockInstances() override { m_.unlock(); }
    ProjectFormat& Project() override { return project_; }
    bool SoundWanted() override { return false; }
    CSoundCap* CreateSoundCap() override { return nullptr; }

private:
    PaceLock lock_;
    EmptyLink link_;
    FrameSequencer seq_;
    std::mutex m_;
    ProjectFormat project_;
};

struct Samples {
    std::vector<double> late;
    double cpu = 0;
};

// Lateness is in seconds, negative if early. cpu is overwritten at each post with the calling
// thread's total so far, so the last post leaves the final figure. Nothing locks the samples.
void Observe(void* user, double due, double now) {
    auto* s = static_cast<Samples*>(user);
    s->late.push_back(now - due);
    s->cpu = plat::CurrentThreadCpuSeconds();
}

// Ticks of 100 ns turned into seconds.
double Now() { return static_cast<double>(plat::WallClockTicks()) / 1e7; }

// Takes a copy, so sorting leaves the caller's order alone. With 250 samples the index is 247,
// which leaves two later ones above it; no samples give 0.
double P99(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// The peer: the same deadlines, 1 ms sleeps against the wall clock.
Samples SleepLoop(double rate, double seconds) {
    Samples s;
    const double t0 = Now();
    const double cpu0 = plat::CurrentThreadCpuSeconds();
    // At 25 a second for 10 seconds L runs from 0 to 249, the last deadline being 9.96 s after the
    // start.
    for (int64_t L = 0; L / rate < seconds; ++L) {
        // Counted from t0 rather than from the previous wake-up, so one late wake-up does not push
        // back the deadlines after it.
        const double due = t0 + L / rate;
        while (Now() < due) plat::SleepMs(1);
        s.late.push_back(Now() - due);
    }
    s.cpu = plat::CurrentThreadCpuSeconds() - cpu0;
    return s;
}

void SenderPacing(benchmark::State& state) {
    const double rate = double(state.range(0)), seconds = 10;
    for (auto _ : state) {
        PaceContext context(rate);
        PlugSender sender(context);
        Samples ours;
        // Room for more than the 600 posts of 10 s at 60 a second, so the vector need not grow
        // while lateness is being measured.
        ours.late.reserve(1024);
        sender.SetPostObserver(&Observe, &ours);
        sender.Start();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // The samples are read only after Stop, since Observe fills them without a lock.
        sender.Stop();
        Samples peer;
        // Runs after the sender has stopped, so the two do not compete for the processor.
        std::thread t([&] { peer = SleepLoop(rate, seconds); });
        t.join();
        state.counters["p99_late_ms"] = P99(ours.late) * 1000;
        state.counters["peer_p99_late_ms"] = P99(peer.late) * 1000;
        // Below 1 the sender keeps its deadlines better than the sleep loop; 0 also stands for a
        // peer figure that cannot be divided by.
        state.counters["late_ratio"] = P99(peer.late) > 0 ? P99(ours.late) / P99(peer.late) : 0;
        state.counters["cpu_s"] = ours.cpu;
        state.counters["peer_cpu_s"] = peer.cpu;
        state.counters["cpu_ratio"] = peer.cpu > 0 ? ours.cpu / peer.cpu : 0;
    }
}
// One iteration already takes about 20 s, 10 for the sender and 10 for the sleep loop, so the
// count is fixed at one.
BENCHMARK(SenderPacing)->Arg(25)->Arg(50)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

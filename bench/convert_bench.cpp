// Frame conversion, scaling, overlay blending and PSNR at 1920x1080 on 1, 2,
// 4 and 8 pool threads, beside libyuv's and libswscale's equivalents (one
// thread). The ratios to the references are printed after the runs, with a
// word where the reference does other work than ours.
//
// Goal: the per-frame work without a LUT (BGRA to NV12, FrameScaler 720p to
// 1080p and one full-frame 8-bit overlay) under 10% of a 60 fps frame period
// (1.667 ms) on 4 pool threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "encoder/core/command_line.h"
#include "encoder/core/smp.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/frame_convert.h"
#include "encoder/video/frame_scaler.h"
#include "encoder/video/planar_scale.h"
#include "encoder/video/psnr.h"

#include "bench/bench_support.h"

#ifdef QV_HAVE_LIBYUV
#include <libyuv.h>
#endif
#ifdef QV_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

using namespace fourcc;

using qvbench::Pool;

// Allocates one picture and fills it before any timing starts. The seed is fixed, so two frames of
// the same format and size hold the same bytes. The destructor frees the planes, so a Frame must
// outlast the loop that uses its fb.
struct Frame {
    FrameBuffer fb;
    Frame(PixelFormat code, uint32_t w, uint32_t h, uint32_t sampling) {
        fb.Reset();
        VideoFormat f;
        f.width = w;
        f.height = h;
        f.sampling = sampling;
        f.bits = static_cast<uint32_t>(PixelFormatBits(code));
        f.mode = PixelFormatIsRgb(code) ? 1 : 0;
        f.space = 1;
        f.range = 1;
        // PLAN goes to the planar allocator, which has just f to go by; each other code, NV12
        // included, goes to AllocPacked together with the code itself.
        if (code == PLAN)
            fb.AllocPlanar(f, true);
        else
            fb.AllocPacked(f, code);
        std::mt19937 rng(7);
        auto fill = [&](uint8_t* p, uint64_t n) {
            for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng() & 0xFF);
        };
        // 0x20080200 sets bits 9, 19 and 29, which is 512 in each of the three 10-bit fields of a
        // word. The byte count is divided by 4 because the loop writes 32-bit words.
        if (code == V210) {  // keep every 10-bit field inside the legal range
            for (uint64_t i = 0; i < fb.planes.pitch * h / 4; ++i)
                reinterpret_cast<uint32_t*>(fb.planes.plane0)[i] = 0x20080200u;
        } else if (fb.planes.plane0) {
            fill(fb.planes.plane0, fb.planes.pitch * h);
        }
        // Sampling 0 halves the chroma rows, 1080 to 540; other values keep the full height. A
        // null second or third plane is skipped.
        const uint64_t chromaRows = sampling == 0 ? h / 2 : h;
        if (fb.planes.plane1) fill(fb.planes.plane1, fb.planes.chromaPitch * chromaRows);
        if (fb.planes.plane2) fill(fb.planes.plane2, fb.planes.chromaPitch * chromaRows);
    }
    ~Frame() { fb.planes.Free(); }
};

// Seconds per iteration of each run, for the ratios printed at exit. Never
// destroyed: the printer below reads it from its own static destructor, which
// runs after a function-local static map would have gone.
std::map<std::string, double>& Times() {
    static auto* t = new std::map<std::string, double>;
    return *t;
}
// The process's processor time per iteration of each run, every thread
// together.
std::map<std::string, double>& CpuTimes() {
    static auto* t = new std::map<std::string, double>;
    return *t;
}
// Printing from the destructor of the static g_ratios puts the report at exit, once the runs have
// filled the maps. The names in kPairs must equal the strings given to Timed, thread suffix
// included, because they are the map keys.
struct RatioPrinter {
    ~RatioPrinter() {
        // Ours, the reference, and what the reference does differently.
        static const char* const kPairs[][3] = {
            {"ConvertTo BGRA>NV12 @1", "libyuv ARGBToNV12", "libyuv averages two chroma rows, ours takes one"},
            {"FrameScaler 720p>1080p @1", "libyuv 720p>1080p", "libyuv's bilinear has 2 taps, our half points 4"},
            {"FrameScaler 720p>1080p @1", "swscale 720p>1080p", "libswscale's bilinear has 2 taps, ours 4"},
            {"FrameScaler 1080p>720p @1", "libyuv 1080p>720p", "libyuv filters both ways, ours picks columns"},
            {"FrameScaler 1080p>720p @1", "swscale 1080p>720p", "libswscale filters both ways, ours picks columns"},
            {"ScalePlanarFrame 1080>540 @1", "libyuv 1080>540", ""},
            {"PSNR @1", "libyuv I420Psnr", "ours also finds the largest difference"},
            {"V210 unpack @1", "memcpy V210 frame", "memory-bound: goal within 2x memcpy"},
        };
        std::printf("\nratios (our time / the reference's, one thread, the same run):\n");
        for (const auto& p : kPairs) qvbench::PrintRatio(Times(), CpuTimes(), p[0], p[1], p[2]);
        // One frame of the per-frame work against 10% of 1/60 s, on 4
        // threads and, for comparison, on one: the wall time, and the
        // process's processor time shared out over the threads (what each
        // thread worked, without the waits a loaded machine adds).
        for (int threads : {4, 1}) {
            // Sums over the three steps; found counts those with both a wall and a processor time.
            // A run narrowed by a filter finds fewer than three, and then nothing is printed
            // rather than a total that looks too low.
            double frame = 0, cpu = 0;
            int found = 0;
            for (const char* k : {"ConvertTo BGRA>NV12 @", "FrameScaler 720p>1080p @", "BlendOverlayPlanes 420/8 @"}) {
                const std::string name = k + std::to_string(threads);
                auto t = Times().find(name);
                auto c = CpuTimes().find(name);
                if (t != Times().end() && c != CpuTimes().end()) frame += t->second, cpu += c->second, ++found;
            }
            // For example, 4 ms of processor time on 4 threads prints as 1.000 ms per thread. The
            // goal is a tenth of 1000 / 60 = 16.667 ms.
            if (found == 3)
                std::printf("per-frame BGRA>NV12 + scale 720p>1080p + overlay @%d: %.3f ms wall, %.3f ms processor "
                            "time per thread (goal on 4 threads 1.667 ms)\n",
                            threads, frame * 1e3, cpu / threads * 1e3);
        }
    }
} g_ratios;

// Times the loop as a whole, so the clocks are not read for each body, at the price of including
// the loop's own small cost. The processor time is read inside the wall-clock interval at both
// ends and covers the whole process, which takes in the pool's work. If the library calls a
// benchmark again, the last call's figures replace the earlier ones.
template <class Body>
void Timed(benchmark::State& state, const std::string& name, Body body) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = qvbench::ProcessCpuSeconds();
    for (auto _ : state) body();
    const double cpu = qvbench::ProcessCpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0) {
        Times()[name] = seconds / static_cast<double>(state.iterations());
        CpuTimes()[name] = cpu / static_cast<double>(state.iterations());
    }
}

// Builds keys such as "PSNR @4", so range(0) must be the thread count.
std::string At(const char* what, benchmark::State& state) { return std::string(what) + " @" + std::to_string(state.range(0)); }

// Call this after Timed, when the iteration count is final. pixels is the amount per iteration;
// the scaling runs pass the size of their output.
void Pixels(benchmark::State& state, uint64_t pixels) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
    state.counters["threads"] = static_cast<double>(state.range(0));
}

// ---- ConvertTo -------------------------------------------------------------

template <PixelFormat From, PixelFormat To>
void BM_ConvertTo(benchmark::State& state) {
    // ConvertTo is given no thread count, so this object is where range(0) takes effect. Declared
    // first, it is destroyed last, after both frames.
    Pool pool(static_cast<unsigned>(state.range(0)));
    Frame a(From, 1920, 1080, From == NV12 ? 0 : static_cast<uint32_t>(PixelFormatSampling(From)));
    Frame b(To, 1920, 1080, To == NV12 ? 0 : static_cast<uint32_t>(PixelFormatSampling(To)));
    const std::string name = std::string("ConvertTo ") + PixelFormatName(From) + ">" + PixelFormatName(To);
    Timed(state, At(name.c_str(), state), [&] { benchmark::DoNotOptimize(a.fb.ConvertTo(b.fb)); });
    Pixels(state, 1920 * 1080);
}
BENCHMARK(BM_ConvertTo<V210, UYVY>)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_ConvertTo<UYVY, V210>)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_ConvertTo<NV12, UYVY>)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_ConvertTo<BGRA, NV12>)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// ---- FrameScaler -----------------------------------------------------------

void BM_FrameScaler(benchmark::State& state, const char* name, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
    Pool pool(static_cast<unsigned>(state.range(0)));
    Frame src(PLAN, sw, sh, 0), dst(PLAN, dw, dh, 0);
    FrameScaler scaler;
    // Set-up happens once, outside the timing, so the run measures ScaleBuffer alone.
    if (!scaler.Setup(src.fb.format, dst.fb, true)) state.SkipWithError("set-up");
    Timed(state, At((std::string("FrameScaler ") + name).c_str(), state), [&] { scaler.ScaleBuffer(src.fb, dst.fb, 0); });
    Pixels(state, uint64_t{dw} * dh);
}
// The quoted label becomes part of the key that kPairs and the per-frame sum look up; the unquoted
// capture name goes into the library's own listing.
BENCHMARK_CAPTURE(BM_FrameScaler, 720p_to_1080p, "720p>1080p", 1280, 720, 1920, 1080)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_FrameScaler, 1080p_to_720p, "1080p>720p", 1920, 1080, 1280, 720)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_ScalePlanarFrame(benchmark::State& state) {
    Pool pool(static_cast<unsigned>(state.range(0)));
    Frame src(PLAN, 1920, 1080, 0), dst(PLAN, 1920, 540, 0);
    Timed(state, At("ScalePlanarFrame 1080>540", state), [&] { benchmark::DoNotOptimize(ScalePlanarFrame(src.fb, dst.fb, 0)); });
    Pixels(state, 1920 * 540);
}
BENCHMARK(BM_ScalePlanarFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// The thread count goes to Over as well as to the pool. band is not refilled between iterations,
// so each pass begins with what the last one left.
void BM_Blend(benchmark::State& state) {
    const unsigned threads = static_cast<unsigned>(state.range(0));
    Pool pool(threads);
    Frame band(PLAN, 1920, 1080, 0);
    qvbench::OverlayBlend overlay(1920, 1080);
    Timed(state, At("BlendOverlayPlanes 420/8", state), [&] { overlay.Over(band.fb.planes, 8, threads); });
    Pixels(state, 1920 * 1080);
}
BENCHMARK(BM_Blend)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// The V210 capture line into 12-bit 4:2:2 planes, row by row, beside a
// memcpy of the same V210 frame.
void BM_UnpackV210(benchmark::State& state) {
    Pool pool(1);
    Frame v210(V210, 1920, 1080, 1);
    // 4:2:2 halves the chroma width and keeps the rows: 960 samples each of u and v beside 1920 of
    // y.
    std::vector<uint16_t> y(1920 * 1080), u(960 * 1080), v(960 * 1080);
    const UnpackLineFn f = Kernel(convert::UnpackV210.wide);
    const uint64_t pitch = v210.fb.planes.pitch;
    Timed(state, At("V210 unpack", state), [&] {
        // pitch is in bytes and the other offsets are in samples: row 2 starts at 2 * pitch in the
        // source, at 3840 in y and at 1920 in u and v.
        for (int r = 0; r < 1080; ++r)
            f(v210.fb.planes.plane0 + r * pitch, y.data() + r * 1920, u.data() + r * 960, v.data() + r * 960, 1920);
        // Makes the compiler assume the planes are read, so the stores have to be carried out.
        benchmark::ClobberMemory();
    });
    Pixels(state, 1920 * 1080);
}
BENCHMARK(BM_UnpackV210)->Arg(1)->UseRealTime();

void BM_MemcpyV210(benchmark::State& state) {
    Frame a(V210, 1920, 1080, 1), b(V210, 1920, 1080, 1);
    const size_t bytes = size_t(a.fb.planes.pitch) * 1080;
    Timed(state, "memcpy V210 frame", [&] {
        std::memcpy(b.fb.planes.plane0, a.fb.planes.plane0, bytes);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_MemcpyV210)->UseRealTime();

void BM_Psnr(benchmark::State& state) {
    Pool pool(static_cast<unsigned>(state.range(0)));
    Frame a(PLAN, 1920, 1080, 0), b(PLAN, 1920, 1080, 0);
    Timed(state, At("PSNR", state), [&] { benchmark::DoNotOptimize(PsnrMeter(a.fb, b.fb, nullptr, nullptr, nullptr, nullptr)); });
    Pixels(state, 1920 * 1080);
}
BENCHMARK(BM_Psnr)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// ---- references (one thread) -------------------------------------------------

#ifdef QV_HAVE_LIBYUV
void BM_LibyuvArgbToNv12(benchmark::State& state) {
    // libyuv names ARGB by the 32-bit word, so its bytes lie in memory as B, G, R, A, which is why
    // it stands beside BGRA. uv holds 960 pairs in each of 540 rows, hence 1920 * 540 bytes and a
    // stride of 1920.
    std::vector<uint8_t> argb(1920 * 1080 * 4, 90), y(1920 * 1080), uv(1920 * 540);
    Timed(state, "libyuv ARGBToNV12",
          [&] { libyuv::ARGBToNV12(argb.data(), 1920 * 4, y.data(), 1920, uv.data(), 1920, 1920, 1080); });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 1080);
}
BENCHMARK(BM_LibyuvArgbToNv12);

void BM_LibyuvScale(benchmark::State& state, const char* name, int sw, int sh, int dw, int dh, libyuv::FilterMode mode) {
    // Planes of their own each, as ours: no chroma plane stays in cache for
    // the other.
    std::vector<uint8_t> sy(size_t(sw) * sh, 80), su(size_t(sw) * sh / 4, 128), sv(size_t(sw) * sh / 4, 120),
        dy(size_t(dw) * dh), du(size_t(dw) * dh / 4), dv(size_t(dw) * dh / 4);
    // Chroma is half the size both ways: for 1280 x 720 each plane is 640 x 360 = 230,400 bytes,
    // the sw * sh / 4 above, with stride sw / 2.
    Timed(state, std::string("libyuv ") + name, [&] {
        libyuv::I420Scale(sy.data(), sw, su.data(), sw / 2, sv.data(), sw / 2, sw, sh, dy.data(), dw, du.data(), dw / 2,
                          dv.data(), dw / 2, dw, dh, mode);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dw * dh);
}
BENCHMARK_CAPTURE(BM_LibyuvScale, 720p_to_1080p_bilinear, "720p>1080p", 1280, 720, 1920, 1080, libyuv::kFilterBilinear);
BENCHMARK_CAPTURE(BM_LibyuvScale, 1080p_to_720p_bilinear, "1080p>720p", 1920, 1080, 1280, 720, libyuv::kFilterBilinear);
BENCHMARK_CAPTURE(BM_LibyuvScale, 1080p_to_540_point, "1080>540", 1920, 1080, 1920, 540, libyuv::kFilterNone);

void BM_LibyuvPsnr(benchmark::State& state) {
    // Four chroma planes of their own, as our frames have.
    std::vector<uint8_t> a(1920 * 1080, 1), b(1920 * 1080, 3), ua(960 * 540, 5), va(960 * 540, 6), ub(960 * 540, 7),
        vb(960 * 540, 8);
    // The two pictures differ by 2 in each sample, 1 against 3 in luma, 5 against 7 and 6 against
    // 8 in chroma, so the squared error is 4 throughout.
    Timed(state, "libyuv I420Psnr", [&] {
        benchmark::DoNotOptimize(libyuv::I420Psnr(a.data(), 1920, ua.data(), 960, va.data(), 960, b.data(), 1920,
                                                  ub.data(), 960, vb.data(), 960, 1920, 1080));
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 1080);
}
BENCHMARK(BM_LibyuvPsnr);
#endif

#ifdef QV_HAVE_SWSCALE
void BM_SwscaleScale(benchmark::State& state, const char* name, int sw, int sh, int dw, int dh) {
    SwsContext* ctx = sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    std::vector<uint8_t> s(size_t(sw) * sh * 2, 80), d(size_t(dw) * dh * 2);
    // One block holds the three planes: for 1280 x 720, Y starts at 0, U at 921,600 and V at
    // 1,152,000, ending at 1,382,400 of the 1,843,200 bytes allocated.
    const uint8_t* sp[3] = {s.data(), s.data() + sw * sh, s.data() + sw * sh * 5 / 4};
    uint8_t* dp[3] = {d.data(), d.data() + dw * dh, d.data() + dw * dh * 5 / 4};
    const int ss[3] = {sw, sw / 2, sw / 2}, ds[3] = {dw, dw / 2, dw / 2};
    // The context is made and freed outside the timing, and the whole picture goes in as one slice
    // from row 0.
    Timed(state, std::string("swscale ") + name, [&] { sws_scale(ctx, sp, ss, 0, sh, dp, ds); });
    sws_freeContext(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dw * dh);
}
BENCHMARK_CAPTURE(BM_SwscaleScale, 720p_to_1080p_bilinear, "720p>1080p", 1280, 720, 1920, 1080);
BENCHMARK_CAPTURE(BM_SwscaleScale, 1080p_to_720p_bilinear, "1080p>720p", 1920, 1080, 1280, 720);
#endif

}  // namespace

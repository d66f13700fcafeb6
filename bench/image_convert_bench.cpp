// Capture-picture processing at 1, 2, 4 and 8 pool threads: the image
// converter from the common capture formats into the process format, the
// colour look-up engine with a 33-point cube and overlay blending at 8 and 12
// bits, beside libyuv's and libswscale's equivalents where they do the same
// operation (one thread; the ratio is printed at exit).
//
// Goal: UYVY 1080p to the process format (4:2:0, 8 bits) in under 2 ms on one
// core, and linear scaling to 4 threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoder/core/command_line.h"
#include "encoder/core/smp.h"
#include "encoder/kernels/blend.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/video/colour_lut.h"
#include "encoder/video/image_converter.h"
#include "encoder/video/lut.h"
#include "platform/thread.h"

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

// Mode is 0 unless a caller asks otherwise; Buffer passes 1 for the RGB formats.
VideoFormat Format(uint32_t w, uint32_t h, uint32_t sampling, uint32_t bits, uint32_t mode = 0) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.sampling = sampling;
    f.bits = bits;
    f.mode = mode;
    f.space = 1;
    f.range = 1;
    return f;
}

struct Buffer {
    FrameBuffer fb;
    // A packed or semi-planar capture picture of random samples.
    Buffer(PixelFormat code, uint32_t w, uint32_t h) {
        fb.Reset();
        // NV12 is given 4:2:0 sampling here directly; the other formats take theirs from
        // PixelFormatSampling.
        const uint32_t sampling = code == NV12 ? 0 : uint32_t(PixelFormatSampling(code));
        fb.AllocPacked(Format(w, h, sampling, uint32_t(PixelFormatBits(code)), PixelFormatIsRgb(code) ? 1 : 0), code);
        // The fixed seed fills the picture with the same bytes in every run, so results can be
        // compared between runs.
        std::mt19937 rng(7);
        auto* block = static_cast<uint8_t*>(fb.planes.block);
        if (code == V210) {  // keep every 10-bit field inside the legal range
            // The word holds 0x200 in each of its three 10-bit fields, that is 512, so a V210
            // picture is flat while the other formats get noise.
            for (uint64_t i = 0; i < fb.planes.size / 4; ++i) reinterpret_cast<uint32_t*>(block)[i] = 0x20080200u;
        } else {
            for (uint64_t i = 0; i < fb.planes.size; ++i) block[i] = uint8_t(rng());
        }
    }
    ~Buffer() { fb.planes.Free(); }
};

// A process-format frame.
struct Output {
    // ConvertFrame writes to a VideoFrame, while the look-up and blending benchmarks need only its
    // first view's buffer, which fb() returns.
    VideoFrame frame;
    Output(uint32_t w, uint32_t h, uint32_t sampling, uint32_t bits) {
        frame.frameViews[0].buffer.AllocPlanar(Format(w, h, sampling, bits), true);
    }
    ~Output() { frame.frameViews[0].buffer.planes.Free(); }
    FrameBuffer& fb() { return frame.frameViews[0].buffer; }
};

// Seconds per iteration of each run, for the ratios printed at exit. Never
// destroyed: the printer below reads it from its own static destructor.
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
// The report is written by the destructor of the static g_ratios, after main has returned and all
// runs have left their times. Results are found by exact name, so the strings here must match
// those that Timed, At and BM_ColourLutBusiestStripe store.
struct RatioPrinter {
    ~RatioPrinter() {
        // Ours, the reference, and what the reference does differently.
        static const char* const kPairs[][3] = {
            {"ConvertFrame UYVY>420/8 @1", "libyuv UYVYToI420", "libyuv averages two chroma rows, ours takes one"},
            {"ConvertFrame UYVY>420/8 @1", "swscale UYVY>420", ""},
            {"ConvertFrame BGRA>420/8 @1", "libyuv ARGBToI420", "libyuv averages 2x2 chroma, ours takes one row's pairs"},
            {"ConvertFrame BGRA>420/8 @1", "swscale BGRA>420", ""},
            {"ConvertFrame NV12>420/8 @1", "libyuv NV12ToI420", ""},
            {"ConvertFrame UYVY 2160>1080 @1", "swscale UYVY 2160>1080", ""},
            {"ConvertFrame UYVY 1080>576 @1", "swscale UYVY 1080>576", ""},
            {"BlendOverlayPlanes 420/8 @1", "libyuv I420Blend", "libyuv blends chroma with the 2x2 mean opacity"},
        };
        for (const auto& p : kPairs) qvbench::PrintRatio(Times(), CpuTimes(), p[0], p[1], p[2]);
        for (const char* base : {"ConvertFrame UYVY>420/8", "ColourLut::ApplyRows 33", "BlendOverlayPlanes 420/8"}) {
            auto one = Times().find(std::string(base) + " @1");
            // Speed-up is measured against the one-thread run, so without that run the line is
            // left out. With 2.0 ms at one thread and 0.5 ms at four it prints x4.00 @4; thread
            // counts that were not run are passed over.
            if (one == Times().end()) continue;
            std::printf("scaling %-28s", base);
            for (int n : {2, 4, 8}) {
                auto t = Times().find(std::string(base) + " @" + std::to_string(n));
                if (t != Times().end()) std::printf("  x%.2f @%d", one->second / t->second, n);
            }
            std::printf("\n");
        }
        // Wall time, the process's processor time shared out over the 4
        // threads, and the slowest stripe's own processor time: the last two
        // leave out the waits a loaded machine adds.
        for (const char* bits : {"8", "12"}) {
            const std::string name = std::string("ColourLut::ApplyFrame 33 noise 420/") + bits + " @4";
            auto t = Times().find(name);
            auto c = CpuTimes().find(name);
            // This entry comes from BM_ColourLutBusiestStripe, which stores it itself and not
            // through Timed.
            auto s = Times().find(std::string("ColourLut busiest stripe 420/") + bits + " @4");
            if (t == Times().end()) continue;
            std::printf("3D LUT on a 1080p %s-bit frame on 4 pool threads: %.3f ms wall", bits, t->second * 1e3);
            // The processor time covers the whole process, so it is divided by the four threads in
            // the name: 12 ms per frame prints as 3.000 ms.
            if (c != CpuTimes().end()) std::printf(", %.3f ms processor time per thread", c->second / 4 * 1e3);
            if (s != Times().end()) std::printf(", busiest stripe %.3f ms", s->second * 1e3);
            std::printf(" (goal 4.167 ms)\n");
        }
        auto goal = Times().find("ConvertFrame UYVY>420/8 @1");
        if (goal != Times().end())
            std::printf("UYVY 1080p to the process format on one core: %.3f ms (goal 2 ms)\n", goal->second * 1e3);
    }
} g_ratios;

// Times the whole loop and stores the mean per iteration under the name for RatioPrinter. The
// library may call a benchmark repeatedly with growing iteration counts; each call overwrites the
// entry, so the last run is the one reported. Setup belongs before this call, since all that the
// body does is counted.
template <class Body>
void Timed(benchmark::State& state, const std::string& name, Body body) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = qvbench::ProcessCpuSeconds();
    for (auto _ : state) body();
    const double cpu = qvbench::ProcessCpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Guards the divisions below against a run without iterations.
    if (state.iterations() > 0) {
        Times()[name] = seconds / static_cast<double>(state.iterations());
        CpuTimes()[name] = cpu / static_cast<double>(state.iterations());
    }
}

// The first benchmark argument is the thread count, so "ConvertFrame UYVY>420/8" with argument 4
// becomes "ConvertFrame UYVY>420/8 @4", the form RatioPrinter looks up.
std::string At(const std::string& what, benchmark::State& state) { return what + " @" + std::to_string(state.range(0)); }

// BM_ConvertFrame passes the input's pixels, so the 2160-line case counts 8,294,400 per iteration
// although its output has a quarter of them. BM_Swscale counts the source too, which keeps the two
// rates comparable.
void Pixels(benchmark::State& state, uint64_t pixels) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
    state.counters["threads"] = static_cast<double>(state.range(0));
}

// ---- ImageConverter::ConvertFrame --------------------------------------------------

struct ConvertCase {
    // This becomes part of the key in Times; renaming a case drops it from the ratios unless
    // kPairs is changed with it.
    const char* name;
    PixelFormat input;
    uint32_t inW, inH;
    uint32_t outW, outH, sampling, bits;
    // Set for the two cases whose output is smaller than their input.
    bool downconvert;
};

void BM_ConvertFrame(benchmark::State& state, ConvertCase c) {
    Pool pool(static_cast<unsigned>(state.range(0)));
    Buffer input(c.input, c.inW, c.inH);
    Output output(c.outW, c.outH, c.sampling, c.bits);
    ImageConverter converter;
    converter.EnableDownconvert(c.downconvert);
    // A trial conversion shows whether the converter has a routine for this pair of formats and
    // keeps any first-call work out of the timing. After SkipWithError the loop in Timed makes no
    // passes.
    if (!converter.ConvertFrame(&output.frame, &input.fb, nullptr)) state.SkipWithError("no routine");
    Timed(state, At(std::string("ConvertFrame ") + c.name, state),
          [&] { benchmark::DoNotOptimize(converter.ConvertFrame(&output.frame, &input.fb, nullptr)); });
    Pixels(state, uint64_t{c.inW} * c.inH);
}

// Written after a BENCHMARK macro in place of the semicolon's usual position, this chains one run
// for each thread count, read back as state.range(0). Wall time is used because the calling
// thread's processor time would miss the work done on pool threads.
#define QV_THREADS ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()
BENCHMARK_CAPTURE(BM_ConvertFrame, uyvy_420_8, ConvertCase{"UYVY>420/8", UYVY, 1920, 1080, 1920, 1080, 0, 8, false})
QV_THREADS;
BENCHMARK_CAPTURE(BM_ConvertFrame, v210_422_12, ConvertCase{"V210>422/12", V210, 1920, 1080, 1920, 1080, 1, 12, false})
QV_THREADS;
BENCHMARK_CAPTURE(BM_ConvertFrame, bgra_420_8, ConvertCase{"BGRA>420/8", BGRA, 1920, 1080, 1920, 1080, 0, 8, false})
QV_THREADS;
BENCHMARK_CAPTURE(BM_ConvertFrame, nv12_420_8, ConvertCase{"NV12>420/8", NV12, 1920, 1080, 1920, 1080, 0, 8, false})
QV_THREADS;
// Deep output: the 8-bit reductions widened row by row.
BENCHMARK_CAPTURE(BM_ConvertFrame, nv12_420_12, ConvertCase{"NV12>420/12", NV12, 1920, 1080, 1920, 1080, 0, 12, false})
QV_THREADS;
// Exactly half the size in both directions, unlike the next case, where the steps are 2.67 across
// and 1.875 down.
BENCHMARK_CAPTURE(BM_ConvertFrame, uyvy_uhd_halving,
                  ConvertCase{"UYVY 2160>1080", UYVY, 3840, 2160, 1920, 1080, 0, 8, true})
QV_THREADS;
BENCHMARK_CAPTURE(BM_ConvertFrame, uyvy_1080_to_576,
                  ConvertCase{"UYVY 1080>576", UYVY, 1920, 1080, 720, 576, 0, 8, true})
QV_THREADS;

// ---- ColourLut::ApplyRows ----------------------------------------------------------

void BM_ColourLutApplyRows(benchmark::State& state) {
    const unsigned threads = static_cast<unsigned>(state.range(0));
    Pool pool(threads);
    Lut3D cube;
    // 33 points on each axis make a cube of 35,937 entries.
    qvbench::FillChannelSwapCube(cube, 33);
    ColourLut lut;
    if (!lut.SetRgbCube(&cube)) state.SkipWithError("cube");
    Output picture(1920, 1080, 0, 8);
    // Every sample is 100, so all pixels look up the same place in the cube. The NoisePicture runs
    // further down show the cost when look-ups are spread out.
    std::memset(picture.fb().planes.block, 100, picture.fb().planes.size);
    FrameBuffer& fb = picture.fb();
    // Source and destination are the same picture, so each pass works on what the pass before
    // wrote. The row ranges do not overlap, which lets the stripes run side by side.
    auto body = [&](int first, int end) { lut.ApplyRows(fb, fb, first, end); };
    Timed(state, At("ColourLut::ApplyRows 33", state), [&] { qvbench::Stripes(1080, threads, body); });
    Pixels(state, 1920 * 1080);
}
BENCHMARK(BM_ColourLutApplyRows) QV_THREADS;

// A 1080p 4:2:0 picture of noise, so that the pixels spread over the cube.
struct NoisePicture : Output {
    explicit NoisePicture(int bits) : Output(1920, 1080, 0, uint32_t(bits)) {
        FrameBuffer& b = fb();
        std::mt19937 rng(11);
        if (bits > 8) {
            auto* words = static_cast<uint16_t*>(b.planes.block);
            // The plane size is in bytes and deep samples take two each, hence the halved count.
            // The mask keeps each value within 12 bits, 0 to 4095.
            for (uint64_t i = 0; i < b.planes.size / 2; ++i) words[i] = uint16_t(rng() & 4095);
        } else {
            for (uint64_t i = 0; i < b.planes.size; ++i) static_cast<uint8_t*>(b.planes.block)[i] = uint8_t(rng());
        }
    }
};

// The look-up engine with the 33-point channel-swap cube and a picture of
// noise for it.
struct LutOnNoise {
    // The cube is a member declared before the engine, so it outlives the engine it is handed to.
    Lut3D cube;
    ColourLut lut;
    NoisePicture picture;
    LutOnNoise(benchmark::State& state, int bits) : picture(bits) {
        qvbench::FillChannelSwapCube(cube, 33);
        if (!lut.SetRgbCube(&cube)) state.SkipWithError("cube");
    }
};

// The whole frame through ColourLut::ApplyFrame (its own stripes on the
// pool).
void BM_ColourLutApplyFrame(benchmark::State& state, int bits) {
    Pool pool(static_cast<unsigned>(state.range(0)));
    LutOnNoise l(state, bits);
    FrameBuffer& fb = l.picture.fb();
    Timed(state, At("ColourLut::ApplyFrame 33 noise 420/" + std::to_string(bits), state),
          [&] { benchmark::DoNotOptimize(l.lut.ApplyFrame(&fb)); });
    Pixels(state, 1920 * 1080);
}
BENCHMARK_CAPTURE(BM_ColourLutApplyFrame, bits8, 8) QV_THREADS;
BENCHMARK_CAPTURE(BM_ColourLutApplyFrame, bits12, 12) QV_THREADS;

// The same frame in the stripes ApplyFrame makes on 4 threads (4 of 270
// rows), each stripe timing its own thread's processor time: the slowest
// stripe of a frame is what the frame takes on 4 processors of its own,
// whatever else the machine runs.
void BM_ColourLutBusiestStripe(benchmark::State& state, int bits) {
    // The thread count is fixed and not a benchmark argument, because the result is stored under a
    // name ending in @4 and the report expects that one.
    constexpr unsigned kThreads = 4;
    Pool pool(kThreads);
    LutOnNoise l(state, bits);
    FrameBuffer& fb = l.picture.fb();
    // Each stripe writes its time from its own thread; the alignment puts every entry on a
    // separate 64-byte line, so these writes do not slow each other down.
    struct alignas(64) StripeTime {
        double seconds;
    };
    StripeTime spent[kThreads] = {};
    // The mask keeps the stripe height even, as one 4:2:0 chroma row serves two luma rows; 1080 /
    // 4 = 270 is already even.
    const int rows = (1080 / int(kThreads)) & ~1;
    auto body = [&](int first, int end) {
        // The clock belongs to the calling thread, so both readings must be made inside the
        // stripe, on the thread that does the work.
        const double start = plat::CurrentThreadCpuSeconds();
        l.lut.ApplyRows(fb, fb, first, end);
        // First rows 0, 270, 540 and 810 give entries 0 to 3. This holds only while
        // qvbench::Stripes cuts the picture into the same heights as rows; other cuts could share
        // an entry or run past the array.
        spent[first / rows].seconds = plat::CurrentThreadCpuSeconds() - start;
    };
    double busiest = 0;
    for (auto _ : state) {
        qvbench::Stripes(1080, kThreads, body);
        double most = 0;
        for (const StripeTime& t : spent) most = std::max(most, t.seconds);
        // The slowest stripe is taken per frame and then summed, since a different stripe may be
        // slowest each time. Stripes of 1.0, 1.2, 0.9 and 1.1 ms add 1.2 ms for that frame.
        busiest += most;
    }
    if (state.iterations() > 0)
        Times()["ColourLut busiest stripe 420/" + std::to_string(bits) + " @4"] =
            busiest / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 1080);
}
// No thread list here: the function does not read state.range(0).
BENCHMARK_CAPTURE(BM_ColourLutBusiestStripe, bits8, 8)->UseRealTime();
BENCHMARK_CAPTURE(BM_ColourLutBusiestStripe, bits12, 12)->UseRealTime();

// ---- BlendOverlayPlanes ------------------------------------------------------------

void BM_BlendOverlayPlanes(benchmark::State& state, int bits) {
    const unsigned threads = static_cast<unsigned>(state.range(0));
    Pool pool(threads);
    // The overlay and the picture are built before Timed, so only the blending itself is measured.
    qvbench::OverlayBlend overlay(1920, 1080);
    Output band(1920, 1080, 0, uint32_t(bits));
    Timed(state, At(std::string("BlendOverlayPlanes 420/") + std::to_string(bits), state),
          [&] { overlay.Over(band.fb().planes, bits, threads); });
    Pixels(state, 1920 * 1080);
}
BENCHMARK_CAPTURE(BM_BlendOverlayPlanes, bits8, 8) QV_THREADS;
BENCHMARK_CAPTURE(BM_BlendOverlayPlanes, bits12, 12) QV_THREADS;

// ---- references (one thread) ---------------------------------------------------------

#ifdef QV_HAVE_LIBYUV
void BM_LibyuvToI420(benchmark::State& state, const char* name, int bytesPerPixel, int kind) {
    // The input is sized by bytesPerPixel; NV12 passes 2 although it needs 1.5, which leaves room
    // for its chroma plane straight after the 1920 x 1080 luma bytes.
    std::vector<uint8_t> in(size_t(1920) * 1080 * bytesPerPixel, 90), y(1920 * 1080), u(960 * 540), v(960 * 540);
    Timed(state, std::string("libyuv ") + name, [&] {
        if (kind == 0)
            libyuv::UYVYToI420(in.data(), 1920 * 2, y.data(), 1920, u.data(), 960, v.data(), 960, 1920, 1080);
        else if (kind == 1)
            libyuv::ARGBToI420(in.data(), 1920 * 4, y.data(), 1920, u.data(), 960, v.data(), 960, 1920, 1080);
        else
            libyuv::NV12ToI420(in.data(), 1920, in.data() + 1920 * 1080, 1920, y.data(), 1920, u.data(), 960, v.data(),
                               960, 1920, 1080);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 1080);
}
BENCHMARK_CAPTURE(BM_LibyuvToI420, uyvy, "UYVYToI420", 2, 0);
// libyuv names ARGB by the order within a little-endian word, which is B, G, R, A in memory, so
// this is the counterpart of the BGRA case.
BENCHMARK_CAPTURE(BM_LibyuvToI420, argb, "ARGBToI420", 4, 1);
BENCHMARK_CAPTURE(BM_LibyuvToI420, nv12, "NV12ToI420", 2, 2);

void BM_LibyuvI420Blend(benchmark::State& state) {
    std::vector<uint8_t> a(1920 * 1080 * 2, 50), b(1920 * 1080 * 2, 200), alpha(1920 * 1080, 128), d(1920 * 1080 * 2);
    // Offsets of the planes in one block: U starts after 2,073,600 luma bytes and V a further
    // 518,400 on. The total of 3,110,400 fits within the two bytes per pixel allocated above.
    const int cs = 1920 * 1080, qs = 960 * 540;
    Timed(state, "libyuv I420Blend", [&] {
        libyuv::I420Blend(a.data(), 1920, a.data() + cs, 960, a.data() + cs + qs, 960, b.data(), 1920, b.data() + cs, 960,
                          b.data() + cs + qs, 960, alpha.data(), 1920, d.data(), 1920, d.data() + cs, 960,
                          d.data() + cs + qs, 960, 1920, 1080);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 1080);
}
BENCHMARK(BM_LibyuvI420Blend);
#endif

#ifdef QV_HAVE_SWSCALE
void BM_Swscale(benchmark::State& state, const char* name, AVPixelFormat from, int bytesPerPixel, int sw, int sh, int dw,
                int dh, int flags) {
    // The scaling context is made once and freed after the loop, so its setup is not part of the
    // measured time.
    SwsContext* ctx = sws_getContext(sw, sh, from, dw, dh, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
    std::vector<uint8_t> s(size_t(sw) * sh * bytesPerPixel, 90), d(size_t(dw) * dh * 2);
    const uint8_t* sp[4] = {s.data(), nullptr, nullptr, nullptr};
    const int ss[4] = {sw * bytesPerPixel, 0, 0, 0};
    // V starts after the luma plane and a quarter as much for U, hence 5/4: for 1920 x 1080 the
    // planes begin at 0, 2,073,600 and 2,592,000.
    uint8_t* dp[3] = {d.data(), d.data() + dw * dh, d.data() + dw * dh * 5 / 4};
    const int ds[3] = {dw, dw / 2, dw / 2};
    Timed(state, std::string("swscale ") + name, [&] { sws_scale(ctx, sp, ss, 0, sh, dp, ds); });
    sws_freeContext(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sw * sh);
}
// Point sampling picks samples without filtering, which suits the cases that keep or halve the
// size; the 576-line case uses the bilinear filter.
BENCHMARK_CAPTURE(BM_Swscale, uyvy, "UYVY>420", AV_PIX_FMT_UYVY422, 2, 1920, 1080, 1920, 1080, SWS_POINT);
BENCHMARK_CAPTURE(BM_Swscale, bgra, "BGRA>420", AV_PIX_FMT_BGRA, 4, 1920, 1080, 1920, 1080, SWS_POINT);
BENCHMARK_CAPTURE(BM_Swscale, uhd, "UYVY 2160>1080", AV_PIX_FMT_UYVY422, 2, 3840, 2160, 1920, 1080, SWS_POINT);
BENCHMARK_CAPTURE(BM_Swscale, sd, "UYVY 1080>576", AV_PIX_FMT_UYVY422, 2, 1920, 1080, 720, 576, SWS_BILINEAR);
#endif

}  // namespace

// Preview writers and the Dolby Vision reader:
// - grabbing a 1920 x 1080 4:2:2 frame into all three writers (BMP, small
//   and full JPEG), on the caller's thread and in stripes on the task pool,
//   beside a memcpy of the frame (goal: at most 1.5x); the grab is what the
//   threads handing over frames spend: the BMP writer's colour step and
//   packing, like the JPEG compression, run later at the encode on the
//   preview thread;
// - the JPEG writer's encode at 2048 x 1080 and 512 x 288 beside
//   tjCompressFromYUVPlanes called directly on the same planes (goal: at
//   most 1.05x);
// - the Dolby header probe and block parse of a 1080p 10-bit frame with a
//   1024-byte block (goal: under 1/100 of a 60 fps period, 167 us).
// Each case reports its ratio to the peer measured in the same run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <optional>
#include <cstring>
#include <vector>

#ifdef QV_HAVE_LIBYUV
#include <libyuv/convert_from.h>
#include <libyuv/convert_argb.h>
#endif

#include "bench/bench_support.h"
#include "encoder/core/module.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/net/hashes.h"
#include "encoder/output/dolby_metadata.h"
#include "encoder/output/jpeg_grab_writer.h"
#include "encoder/output/preview.h"
#include "encoder/video/video_frame.h"
#include "platform/thread.h"
#include "tests/support/dolby_carrier.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

VideoFormat Format(uint32_t w, uint32_t h, uint32_t sampling) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.sampling = sampling;
    f.bits = 8;
    f.mode = 0;
    f.space = 1;
    return f;
}

// A picture with detail in every plane, so that neither the copy nor the
// compressor sees a flat field.
void Pattern(FrameBuffer& b) {
    const VideoFormat& f = b.format;
    const uint32_t cw = f.sampling == 2 ? f.width : f.width / 2;
    const uint32_t ch = f.sampling == 0 ? f.height / 2 : f.height;
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) b.planes.plane0[y * b.planes.pitch + x] = static_cast<uint8_t>(x * 3 + y * 5 + (x * y >> 7));
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            b.planes.plane1[y * b.planes.chromaPitch + x] = static_cast<uint8_t>(128 + ((x + y) & 63) - 32);
            b.planes.plane2[y * b.planes.chromaPitch + x] = static_cast<uint8_t>(128 + ((x * 2 - y) & 63) - 32);
        }
}

struct PreviewRun {
    PreviewRun() { PreviewModuleInstance().ModuleCreate(nullptr, nullptr); }
    ~PreviewRun() { PreviewModuleInstance().ModuleDestroy(); }
};

// poolThreads 0: the pool stays off and the caller grabs the whole frame.
void GrabBesideMemcpy(benchmark::State& state, unsigned poolThreads) {
    static const bool kernels = (PixelKernelsInit(), true);
    (void)kernels;
    std::optional<qvbench::Pool> pool;
    if (poolThreads) pool.emplace(poolThreads);
    PreviewRun preview;
    VideoFrame frame;
    frame.Alloc(Format(1920, 1080, 1), MakeFourcc("PLAN"), true);
    FrameBuffer& b = frame.frameViews[0].buffer;
    Pattern(b);
    const size_t bytes = b.planes.pitch * 1080 + 2 * b.planes.chromaPitch * 1080;
    std::vector<uint8_t> copy(bytes);
    double grab = 0, memcpyTime = 0, grabCpu = 0, memcpyCpu = 0;
    for (auto _ : state) {
        const double c0 = plat::CurrentThreadCpuSeconds();
        const auto t0 = Clock::now();
        PreviewGrabFrame(frame, 16.0 / 9.0);
        const auto t1 = Clock::now();
        const double c1 = plat::CurrentThreadCpuSeconds();
        std::memcpy(copy.data(), b.planes.plane0, b.planes.pitch * 1080);
        std::memcpy(copy.data() + b.planes.pitch * 1080, b.planes.plane1, b.planes.chromaPitch * 1080);
        std::memcpy(copy.data() + b.planes.pitch * 1080 + b.planes.chromaPitch * 1080, b.planes.plane2,
                    b.planes.chromaPitch * 1080);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double c2 = plat::CurrentThreadCpuSeconds();
        grab += Seconds(t0, t1);
        memcpyTime += Seconds(t1, t2);
        grabCpu += c1 - c0;
        memcpyCpu += c2 - c1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["grab_ms"] = 1e3 * grab / n;
    state.counters["memcpy_ms"] = 1e3 * memcpyTime / n;
    state.counters["ratio"] = memcpyTime > 0 ? grab / memcpyTime : 0;
    // On the caller's thread the work is all on this thread, so its CPU time
    // leaves out what a loaded machine's other processes take.
    if (poolThreads == 0) state.counters["cpu_ratio"] = memcpyCpu > 0 ? grabCpu / memcpyCpu : 0;
    frame.Free();
}

void BM_GrabAllWritersOneThread(benchmark::State& state) { GrabBesideMemcpy(state, 0); }
void BM_GrabAllWritersStriped(benchmark::State& state) { GrabBesideMemcpy(state, 4); }
BENCHMARK(BM_GrabAllWritersOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabAllWritersStriped)->Unit(benchmark::kMillisecond);

// The BMP writer's colour step: the 8-bit YCbCr to RGB line kernel over the
// 270 lines of 480 pixels of a 480 x 270 picture, portable (0) and
// installed (1), beside libyuv's I444ToRGB24 on the same planes (another
// matrix, the same work: 4:4:4 lines to 8-bit RGB).
void BM_BmpColourLines(benchmark::State& state) {
    static PixelKernelTable portable, installed;
    static const bool built = (BuildPortableKernelTable(portable), BuildPixelKernelTable(installed, KernelCpuOfProcessor()), true);
    (void)built;
    const FixedMatrixFn fn = Kernel(line::YuvToRgb444In8Out8, state.range(0) == 0 ? portable : installed);
    constexpr int kW = 480, kH = 270;
    std::vector<uint8_t> in[3], out[3], packed(static_cast<size_t>(kW) * kH * 3);
    for (int p = 0; p < 3; ++p) {
        in[p].resize(static_cast<size_t>(kW) * kH);
        out[p].resize(in[p].size());
        for (size_t i = 0; i < in[p].size(); ++i) in[p][i] = static_cast<uint8_t>(i * (7 + p) + (i >> 9));
    }
    double own = 0, peer = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int r = 0; r < kH; ++r) {
            const size_t at = static_cast<size_t>(r) * kW;
            fn(in[0].data() + at, in[1].data() + at, in[2].data() + at, kW, out[0].data() + at, out[1].data() + at,
               out[2].data() + at, 0);
        }
        benchmark::DoNotOptimize(out[0].data());
        const auto t1 = Clock::now();
#ifdef QV_HAVE_LIBYUV
        libyuv::I444ToRGB24(in[0].data(), kW, in[1].data(), kW, in[2].data(), kW, packed.data(), kW * 3, kW, kH);
        benchmark::DoNotOptimize(packed.data());
#endif
        const auto t2 = Clock::now();
        own += Seconds(t0, t1);
        peer += Seconds(t1, t2);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["kernel_us"] = 1e6 * own / n;
#ifdef QV_HAVE_LIBYUV
    state.counters["libyuv_us"] = 1e6 * peer / n;
    state.counters["ratio"] = peer > 0 ? own / peer : 0;
#endif
}
BENCHMARK(BM_BmpColourLines)->ArgName("c0_installed1")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The writer's own picture, filled from a patterned frame of its size.
void BM_JpegEncodeBesideTurboJpeg(benchmark::State& state) {
    qvbench::Pool pool(0);
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    JpegGrabWriter writer;
    writer.largestWidth = w;
    writer.largestHeight = h;
    writer.Init();
    writer.inputFormat = Format(w, h, 0);
    writer.pictureWidth = w;
    writer.pictureHeight = h;
    writer.Configure();
    VideoFrame frame;
    frame.Alloc(Format(w, h, 0), MakeFourcc("PLAN"), true);
    Pattern(frame.frameViews[0].buffer);
    writer.GrabStripe(0, frame.frameViews[0].buffer, StripePlace{w, h, 0, 0});
    const FrameBuffer& p = writer.Picture();
    tjhandle direct = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const unsigned char* planes[3] = {p.planes.plane0, p.planes.plane1, p.planes.plane2};
    const int strides[3] = {static_cast<int>(p.planes.pitch), static_cast<int>(p.planes.chromaPitch),
                            static_cast<int>(p.planes.chromaPitch)};
    double own = 0, peer = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(writer.Encode());
        const auto t1 = Clock::now();
        tjCompressFromYUVPlanes(direct, planes, static_cast<int>(w), strides, static_cast<int>(h), TJSAMP_420, &out,
                                &outSize, writer.GetQuality(), 0);
        benchmark::DoNotOptimize(outSize);
        const auto t2 = Clock::now();
        own += Seconds(t0, t1);
        peer += Seconds(t1, t2);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["writer_ms"] = 1e3 * own / n;
    state.counters["turbojpeg_ms"] = 1e3 * peer / n;
    state.counters["ratio"] = peer > 0 ? own / peer : 0;
    tjFree(out);
    tjDestroy(direct);
    frame.Free();
}
BENCHMARK(BM_JpegEncodeBesideTurboJpeg)->Args({2048, 1080})->Args({512, 288})->Unit(benchmark::kMillisecond);

// A version-4 block of 1028 bytes with its CRC in the lowest bits of an
// R10L 1920 x 1080 picture (720 bytes a line).
void BM_DolbyProbeAndParse1080p(benchmark::State& state) {
    const size_t lineBytes = 1920 * 4, size = 1028;
    std::vector<uint8_t> block(size, 0);
    block[0] = 4;
    block[1] = 0x4C;
    block[2] = 0x1B;
    block[3] = 0xD0;
    for (size_t i = 12; i < size; ++i) block[i] = static_cast<uint8_t>(i * 13);
    block[8] = static_cast<uint8_t>(size);
    block[9] = static_cast<uint8_t>(size >> 8);
    block[10] = block[11] = 0;
    uint32_t crc = Crc32Update(0, block.data(), 4);
    crc = Crc32Update(crc, block.data() + 8, size - 8);
    for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    std::vector<uint8_t> picture = qvtest::DolbyCarrier(block.data(), size, lineBytes, 1080, 720);
    FramePlanes frame;
    frame.format.bits = 10;
    frame.format.width = 1920;
    frame.format.height = 1080;
    frame.planes.plane0 = picture.data();
    frame.planes.lineBytes = lineBytes;
    frame.planes.pitch = lineBytes;
    frame.planes.rows = 1080;
    std::vector<uint8_t> out(49152);
    size_t got = 0;
    for (auto _ : state) {
        const size_t length = DolbyProbeMetadataHeader(frame);
        got = DolbyParseMetadataBlock(frame, length, out.data(), out.size());
        benchmark::DoNotOptimize(got);
    }
    if (got != size) state.SkipWithError("the block did not parse");
    state.counters["budget_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / 6000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DolbyProbeAndParse1080p)->Unit(benchmark::kMicrosecond);

}  // namespace

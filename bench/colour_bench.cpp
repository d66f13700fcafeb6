// The colour kernels of table 2 and the 3D cube over a 1920 x 1080 RGB
// 4:4:4 frame (33-point cube), portable beside the SSE4.1 and AVX2 sets, and
// libswscale's YCbCr-to-RGB conversion of the same frame; the ratios to
// libswscale are printed after the runs. Items are pixels.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoder/kernels/colour_kernels.h"
#include "encoder/kernels/cube_lines.h"
#include "encoder/video/colour_coefs.h"
#include "encoder/video/colour_kernel_select.h"
#include "encoder/video/lut.h"

#include "bench/bench_support.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kRows = 1080;
// The cast comes before the product, so it is formed in size_t: 1920 * 1080 = 2,073,600 samples
// per plane, with no padding between rows.
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kRows;

// These values index the arrays in Tables and kLevelNames and arrive as benchmark arguments, so
// the order has to agree. Cube also accepts a 3, which must not reach Tables.
enum Level { kPortable = 0, kSse41 = 1, kAvx2 = 2 };
const char* const kLevelNames[] = {"portable", "sse41", "avx2"};

// The three tables are built together on the first call and stay for the life of the process, so
// the returned pointers remain valid. level must be 0 to 2, as it indexes the arrays unchecked.
// The answer is null for a level the processor lacks, and the callers then skip the run.
const PixelKernelTable* Tables(int level) {
    static PixelKernelTable t[3];
    static bool have[3];
    static bool built = false;
    if (!built) {
        const KernelCpu cpu = KernelCpuOfProcessor();
        BuildPortableKernelTable(t[kPortable]);
        have[kPortable] = true;
        KernelCpu sse = cpu;
        // With avx2 cleared in this copy, the table is built as for a processor without AVX2.
        // Given the full flags, it would be built from the same input as the AVX2 table.
        sse.avx2 = false;
        have[kSse41] = cpu.sse41;
        if (have[kSse41]) BuildPixelKernelTable(t[kSse41], sse);
        have[kAvx2] = cpu.avx2;
        if (have[kAvx2]) BuildPixelKernelTable(t[kAvx2], cpu);
        built = true;
    }
    return have[level] ? &t[level] : nullptr;
}

// The seed fixes the sequence, so equal arguments give equal samples. max is inclusive: 255 gives
// 0 to 255. A value too wide for T loses its high bits in the cast.
template <class T>
std::vector<T> Plane(uint32_t max, unsigned seed) {
    std::vector<T> v(kPixels);
    std::mt19937 rng(seed);
    for (auto& s : v) s = static_cast<T>(rng() % (max + 1));
    return v;
}

// Seconds per frame of each run, for the ratios.
std::map<std::string, double>& Timings() {
    static std::map<std::string, double> t;
    return t;
}

// Call this after the state loop, when the iteration count is final. The library may call a
// benchmark several times while it looks for a long enough run; each call overwrites the entry, so
// the last one supplies the printed ratio.
void Record(benchmark::State& state, const std::string& name, double seconds) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
    Timings()[name] = seconds / static_cast<double>(state.iterations());
}

// Each frame is timed by itself and the times are summed, which leaves the loop's bookkeeping out.
// The library measures with its own clock for its own report.
template <class Fn>
double TimeFrames(benchmark::State& state, Fn frame) {
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return total;
}

enum Family { kYuv444ToRgb, kYuvToRgb, kRgbToYuv444, kRgbToYuv };
const char* const kFamilyNames[] = {"Yuv444ToRgb", "YuvToRgb", "RgbToYuv444", "RgbToYuv"};

// One family at 8 bits in and out (the slot libswscale is compared with)
// or 12 bits in and out.
void Matrix(benchmark::State& state) {
    // The arguments come in the order MatrixArgs passes them: level, family, wide.
    const int level = static_cast<int>(state.range(0));
    const auto family = static_cast<Family>(state.range(1));
    const bool wide = state.range(2) != 0;
    const PixelKernelTable* t = Tables(level);
    // Leaving before the state loop also skips Record, so an unavailable level has no row in the
    // ratio list.
    if (!t) return state.SkipWithError("instruction set not available");
    const int bits = wide ? 12 : 8;
    const bool toRgb = family == kYuv444ToRgb || family == kYuvToRgb;
    PlaneMatrixFn f = nullptr;
    switch (family) {
    case kYuv444ToRgb: f = QuadKernel(convert::Yuv444ToRgb, bits, bits, *t); break;
    case kYuvToRgb: f = QuadKernel(convert::YuvToRgb, bits, bits, *t); break;
    case kRgbToYuv444: f = QuadKernel(convert::RgbToYuv444, bits, bits, *t); break;
    case kRgbToYuv: f = QuadKernel(convert::RgbToYuv, bits, bits, *t); break;
    }
    ColourConversionDesc d{};
    if (toRgb)
        BuildYuvToRgbMatrix(&d, bits, bits, 1, 1, bits, bits, 0, false);
    else
        BuildRgbToYuvMatrix(&d, bits, bits, 0, bits, bits, 1, 1, false);
    alignas(16) unsigned char state128[128];
    // A first call without planes hands the kernel the descriptor and a block of 128 bytes; what
    // it returns goes to each row call as the last argument. state128 has to outlive the timed
    // loop because st may point into it.
    const void* st = f(nullptr, nullptr, nullptr, sizeof state128, state128, nullptr, nullptr, &d);
    const uint32_t max = (1u << bits) - 1;
    const size_t bytes = wide ? 2 : 1;
    std::vector<uint16_t> in[3] = {Plane<uint16_t>(max, 1), Plane<uint16_t>(max, 2), Plane<uint16_t>(max, 3)};
    // Both input sets are built whichever depth runs, and wide picks the one that is read. In a
    // 12-bit run these samples are cut to their low byte and left unused.
    std::vector<uint8_t> in8[3] = {Plane<uint8_t>(max, 1), Plane<uint8_t>(max, 2), Plane<uint8_t>(max, 3)};
    std::vector<uint16_t> out[3] = {std::vector<uint16_t>(kPixels), std::vector<uint16_t>(kPixels),
                                    std::vector<uint16_t>(kPixels)};
    // Byte pointers let one offset serve both depths: row 2 starts at byte 3840 at 8 bits and at
    // 7680 at 12 bits. The output planes are allocated as 16-bit, so an 8-bit run fills just their
    // first half.
    auto base = [&](int k, bool input) -> unsigned char* {
        if (input) return wide ? reinterpret_cast<unsigned char*>(in[k].data()) : in8[k].data();
        return reinterpret_cast<unsigned char*>(out[k].data());
    };
    const double s = TimeFrames(state, [&] {
        for (int r = 0; r < kRows; ++r) {
            const size_t at = static_cast<size_t>(r) * kWidth * bytes;
            f(base(0, true) + at, base(1, true) + at, base(2, true) + at, kWidth, base(0, false) + at,
              base(1, false) + at, base(2, false) + at, st);
        }
        benchmark::DoNotOptimize(out[0].data());
    });
    Record(state, std::string(kFamilyNames[family]) + (wide ? "/12" : "/8") + "/" + kLevelNames[level], s);
}

void LevelMap(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const PixelKernelTable* t = Tables(level);
    if (!t) return state.SkipWithError("instruction set not available");
    OnePlaneMapFn f = QuadKernel(convert::LevelMap, 12, 12, *t);
    LevelRangeDesc d{};
    LumaCodeRange(&d.input, 12, 1, 0, false);
    LumaCodeRange(&d.output, 12, 0, 0, false);
    alignas(16) unsigned char st[16];
    // The call with a null source passes the descriptor and the size of st; the row calls then
    // pass st in the descriptor's place, so this has to come first.
    f(nullptr, 16, st, &d);
    auto in = Plane<uint16_t>(4095, 4);
    std::vector<uint16_t> out(kPixels);
    // Three planes of the frame, one level map each.
    const double s = TimeFrames(state, [&] {
        // One input and one output plane are reused for all three passes, so the run does three
        // planes of arithmetic over the memory of one.
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < kRows; ++r) f(in.data() + r * kWidth, kWidth, out.data() + r * kWidth, st);
        benchmark::DoNotOptimize(out.data());
    });
    Record(state, std::string("LevelMap/12/") + kLevelNames[level], s);
}

void HalfFloat(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const PixelKernelTable* t = Tables(level);
    if (!t) return state.SkipWithError("instruction set not available");
    PlaneMatrixFn f = Kernel(convert::HalfFloatMatrixPlanes, *t);
    const float m[9] = {0.627f, 0.329f, 0.043f, 0.069f, 0.920f, 0.011f, 0.016f, 0.088f, 0.896f};
    // in is complete before out is initialised from it, so the copies give each output plane its
    // kPixels size.
    std::vector<uint16_t> in(kPixels), out[3] = {in, in, in};
    std::mt19937 rng(5);
    // Values run from 0 to 0.999 in steps of 0.001. Random 16-bit patterns would include
    // infinities and NaNs.
    for (auto& v : in) v = FloatToHalf(static_cast<float>(rng() % 1000) / 1000.0f);
    const double s = TimeFrames(state, [&] {
        for (int r = 0; r < kRows; ++r) {
            const size_t at = static_cast<size_t>(r) * kWidth;
            // at counts samples here, not bytes, because the pointers are uint16_t. The same plane
            // serves as all three inputs.
            f(in.data() + at, in.data() + at, in.data() + at, kWidth, out[0].data() + at, out[1].data() + at,
              out[2].data() + at, m);
        }
        benchmark::DoNotOptimize(out[0].data());
    });
    Record(state, std::string("HalfFloatMatrix/") + kLevelNames[level], s);
}

void LookUp(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const PixelKernelTable* t = Tables(level);
    if (!t) return state.SkipWithError("instruction set not available");
    OnePlaneMapFn f = QuadKernel(convert::Lut1D, 12, 12, *t);
    // This function owns the table: the row calls borrow it, and it is deleted after the timing.
    Lut1D* lut = BuildCurveToCurveLut1D(0, 12, 1, 2, 12, 0, nullptr);
    auto in = Plane<uint16_t>(4095, 6);
    std::vector<uint16_t> out(kPixels);
    const double s = TimeFrames(state, [&] {
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < kRows; ++r) f(in.data() + r * kWidth, kWidth, out.data() + r * kWidth, lut);
        benchmark::DoNotOptimize(out.data());
    });
    delete lut;
    Record(state, std::string("Lut1D/12/") + kLevelNames[level], s);
}

// The cube lines of a table level, or (level 3) the AVX2 lines that gather
// their corners, which no table holds.
void Cube(benchmark::State& state) {
    // Here wide comes first and level second, the reverse of Matrix.
    const bool wide = state.range(0) != 0;
    const int level = static_cast<int>(state.range(1));
    CubeLinesFn f = nullptr;
    if (level == 3) {
        if (!KernelLevelAvailable(KernelCpuOfProcessor(), KernelLevel::Avx2))
            return state.SkipWithError("instruction set not available");
        f = wide ? CubeLines16Gather_avx2 : CubeLines8Gather_avx2;
    } else {
        const PixelKernelTable* t = Tables(level);
        if (!t) return state.SkipWithError("instruction set not available");
        f = wide ? Kernel(line::CubeLines16, *t) : Kernel(line::CubeLines8, *t);
    }
    Lut3D cube;
    qvbench::FillChannelSwapCube(cube, 33);
    const int bits = wide ? 12 : 8;
    std::vector<uint16_t> in[3] = {Plane<uint16_t>(4095, 7), Plane<uint16_t>(4095, 8), Plane<uint16_t>(4095, 9)};
    std::vector<uint8_t> in8[3] = {Plane<uint8_t>(255, 7), Plane<uint8_t>(255, 8), Plane<uint8_t>(255, 9)};
    std::vector<uint16_t> out[3] = {std::vector<uint16_t>(kPixels), std::vector<uint16_t>(kPixels),
                                    std::vector<uint16_t>(kPixels)};
    const size_t bytes = wide ? 2 : 1;
    const double s = TimeFrames(state, [&] {
        for (int r = 0; r < kRows; ++r) {
            const size_t at = static_cast<size_t>(r) * kWidth * bytes;
            const void* i3[3];
            void* o3[3];
            for (int k = 0; k < 3; ++k) {
                i3[k] = (wide ? reinterpret_cast<const unsigned char*>(in[k].data()) : in8[k].data()) + at;
                o3[k] = reinterpret_cast<unsigned char*>(out[k].data()) + at;
            }
            f(cube.data, cube.size, i3, bits, kWidth, o3, bits);
        }
        benchmark::DoNotOptimize(out[0].data());
    });
    static const char* const kCubeLevels[] = {"portable", "sse41", "avx2", "avx2 gather"};
    Record(state, std::string("CubeLines/") + (wide ? "12/" : "8/") + kCubeLevels[level], s);
}

// libswscale converting the same 8-bit YCbCr 4:4:4 frame (narrow range,
// Rec.709) into planar RGB, the reference for the 8-bit Yuv444ToRgb runs.
void SwscaleYuvToRgb(benchmark::State& state) {
    SwsContext* ctx = sws_getContext(kWidth, kRows, AV_PIX_FMT_YUV444P, kWidth, kRows, AV_PIX_FMT_GBRP, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    if (!ctx) return state.SkipWithError("sws_getContext failed");
    const int* coefs = sws_getCoefficients(SWS_CS_ITU709);
    // The 0 and 1 mark the source as narrow and the output as full range. Brightness 0, with
    // contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the picture
    // unadjusted.
    sws_setColorspaceDetails(ctx, coefs, 0, coefs, 1, 0, 1 << 16, 1 << 16);
    // Seeds 1 to 3 with a maximum of 255 give the same samples the 8-bit Matrix runs read.
    std::vector<uint8_t> in[3] = {Plane<uint8_t>(255, 1), Plane<uint8_t>(255, 2), Plane<uint8_t>(255, 3)};
    std::vector<uint8_t> out[3] = {std::vector<uint8_t>(kPixels), std::vector<uint8_t>(kPixels),
                                   std::vector<uint8_t>(kPixels)};
    const uint8_t* src[4] = {in[0].data(), in[1].data(), in[2].data(), nullptr};
    uint8_t* dst[4] = {out[0].data(), out[1].data(), out[2].data(), nullptr};
    const int srcStride[4] = {kWidth, kWidth, kWidth, 0};
    const int dstStride[4] = {kWidth, kWidth, kWidth, 0};
    const double s = TimeFrames(state, [&] {
        sws_scale(ctx, src, srcStride, 0, kRows, dst, dstStride);
        benchmark::DoNotOptimize(out[0].data());
    });
    sws_freeContext(ctx);
    // main looks this name up letter for letter.
    Record(state, "libswscale YUV444P->GBRP", s);
}

void MatrixArgs(benchmark::internal::Benchmark* b) {
    for (int family = 0; family < 4; ++family)
        for (int wide = 0; wide < 2; ++wide)
            for (int level = 0; level < 3; ++level) b->Args({level, family, wide});
}

BENCHMARK(Matrix)->Apply(MatrixArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LevelMap)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HalfFloat)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LookUp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Cube)
    ->ArgsProduct({{0, 1}, {kPortable, kAvx2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SwscaleYuvToRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& t = Timings();
    const auto ref = t.find("libswscale YUV444P->GBRP");
    // The reference is absent when a filter excludes it or its set-up failed; then no ratios are
    // printed and the exit code is still 0.
    if (ref == t.end() || ref->second <= 0) return 0;
    std::printf("\nFrame time against libswscale YUV444P->GBRP (%.3f ms), same 1920x1080 frame.\n"
                "Only Yuv444ToRgb/8 does libswscale's work (8-bit YCbCr 4:4:4 to planar RGB); the other rows\n"
                "are other conversions, depths or the cube, and the ratio only places them on the same scale:\n",
                ref->second * 1e3);
    // The map yields names in sorted order. A kernel at 1 ms against a reference of 2 ms prints
    // 0.50x, so values below 1 mean faster than libswscale.
    for (const auto& [name, seconds] : t) {
        if (name == ref->first) continue;
        std::printf("  %-28s %8.3f ms  %6.2fx libswscale's time\n", name.c_str(), seconds * 1e3,
                    seconds / ref->second);
    }
    return 0;
}

// Packing, semi-planar and line resampling kernels on 1920x1080 pictures:
// the portable kernel (argument 0) and the installed variant (argument 1),
// each beside a memcpy of the same bytes and, where libyuv has the same
// operation on the same data, libyuv's time in the same run.
//
// Counters: Mpix/s (pixels of the picture per second), memcpy_frac (memcpy's
// time for the picture's larger side divided by the kernel's: 1.0 is memcpy
// speed), vs_libyuv (our time / libyuv's time: below 1.5 meets the goal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/kernels/resample_kernels.h"

#ifdef QV_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr int kW = 1920, kH = 1080;

struct Tables {
    PixelKernelTable portable, installed;
    Tables() {
        BuildPortableKernelTable(portable);
        BuildPixelKernelTable(installed, KernelCpuOfProcessor());
        PixelKernelsInit();
    }
};
const Tables& T() {
    static const Tables tables;
    return tables;
}
const PixelKernelTable& Pick(const benchmark::State& state) {
    return state.range(0) ? T().installed : T().portable;
}

// 64-byte aligned picture storage, filled with noise.
struct Plane {
    std::vector<uint8_t> storage;
    uint8_t* data;
    explicit Plane(size_t bytes) : storage(bytes + 64) {
        data = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
        std::mt19937 rng(1);
        for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(rng());
    }
    uint16_t* words() { return reinterpret_cast<uint16_t*>(data); }
};

// 12-bit samples in words.
void Limit12(Plane& p, size_t words) {
    for (size_t i = 0; i < words; ++i) p.words()[i] &= 4095;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times the kernel, a memcpy of `bytes` and, when given, the reference, in
// the same loop.
template <class Ours, class Reference>
void Measure(benchmark::State& state, size_t bytes, Ours ours, Reference reference, bool haveReference) {
    static Plane copySource(kW * kH * 8), copyDestination(kW * kH * 8);
    double oursTotal = 0, copyTotal = 0, referenceTotal = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        std::memcpy(copyDestination.data, copySource.data, bytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        if (haveReference) reference();
        const auto t3 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        oursTotal += Seconds(t0, t1);
        copyTotal += Seconds(t1, t2);
        referenceTotal += Seconds(t2, t3);
    }
    const double n = double(state.iterations());
    state.counters["Mpix/s"] = double(kW) * kH * n / oursTotal / 1e6;
    state.counters["memcpy_frac"] = copyTotal / oursTotal;
    if (haveReference) state.counters["vs_libyuv"] = oursTotal / referenceTotal;
}
template <class Ours> void Measure(benchmark::State& state, size_t bytes, Ours ours) {
    Measure(state, bytes, ours, [] {}, false);
}

#ifdef QV_HAVE_LIBYUV
constexpr bool kLibyuv = true;
#else
constexpr bool kLibyuv = false;
#endif

// ---- UYVY and YUY2 -------------------------------------------------------------

template <bool Uyvy> void BM_Unpack422(benchmark::State& state) {
    Plane packed(kW * kH * 2), y(kW * kH), u(kW * kH / 2), v(kW * kH / 2);
    const UnpackLineFn f = Uyvy ? Kernel(convert::UnpackUYVY.narrow, Pick(state)) : Kernel(convert::UnpackYUY2.narrow, Pick(state));
    Measure(state, kW * kH * 2, [&] {
        for (int r = 0; r < kH; ++r)
            f(packed.data + r * kW * 2, y.data + r * kW, u.data + r * kW / 2, v.data + r * kW / 2, kW);
        benchmark::ClobberMemory();
    }, [&] {
#ifdef QV_HAVE_LIBYUV
        if (Uyvy) libyuv::UYVYToI422(packed.data, kW * 2, y.data, kW, u.data, kW / 2, v.data, kW / 2, kW, kH);
        else libyuv::YUY2ToI422(packed.data, kW * 2, y.data, kW, u.data, kW / 2, v.data, kW / 2, kW, kH);
        benchmark::ClobberMemory();
#endif
    }, kLibyuv);
}

template <bool Uyvy> void BM_Pack422(benchmark::State& state) {
    Plane packed(kW * kH * 2), y(kW * kH), u(kW * kH / 2), v(kW * kH / 2);
    const PackLineFn f = Uyvy ? Kernel(convert::PackUYVY.narrow, Pick(state)) : Kernel(convert::PackYUY2.narrow, Pick(state));
    Measure(state, kW * kH * 2, [&] {
        for (int r = 0; r < kH; ++r)
            f(packed.data + r * kW * 2, y.data + r * kW, u.data + r * kW / 2, v.data + r * kW / 2, kW);
        benchmark::ClobberMemory();
    }, [&] {
#ifdef QV_HAVE_LIBYUV
        if (Uyvy) libyuv::I422ToUYVY(y.data, kW, u.data, kW / 2, v.data, kW / 2, packed.data, kW * 2, kW, kH);
        else libyuv::I422ToYUY2(y.data, kW, u.data, kW / 2, v.data, kW / 2, packed.data, kW * 2, kW, kH);
        benchmark::ClobberMemory();
#endif
    }, kLibyuv);
}

// ---- NV12 to planar 4:2:0 --------------------------------------------------------

// The conversion front end's row step: the line converter on rows that carry
// a chroma line, the luma copy on the others.
void BM_Nv12ToPlanar(benchmark::State& state) {
    Plane luma(kW * kH), chroma(kW * kH / 2), y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    const SemiToPlanarFn f = Kernel(convert::SemiPlanarToPlanarUV.narrow, Pick(state));
    const LineToPlaneFn copy = Kernel(convert::LineToPlane8From8, Pick(state));
    Measure(state, kW * kH * 3 / 2, [&] {
        for (int r = 0; r < kH; r += 2) {
            f(luma.data + r * kW, chroma.data + r / 2 * kW, y.data + r * kW, u.data + r / 2 * kW / 2,
              v.data + r / 2 * kW / 2, kW);
            copy(luma.data + (r + 1) * kW, y.data + (r + 1) * kW, kW);
        }
        benchmark::ClobberMemory();
    }, [&] {
#ifdef QV_HAVE_LIBYUV
        libyuv::NV12ToI420(luma.data, kW, chroma.data, kW, y.data, kW, u.data, kW / 2, v.data, kW / 2, kW, kH);
        benchmark::ClobberMemory();
#endif
    }, kLibyuv);
}

// ---- 8-bit horizontal scaling ------------------------------------------------------

// One line resampler over kH lines of srcW to dstW samples, beside libyuv's
// plane scaler with the given filter (a libyuv::FilterMode) at the same sizes.
void ResampleLines(benchmark::State& state, ResampleLineFn f, int srcW, int dstW, int filter) {
    Plane src(static_cast<size_t>(srcW) * kH), dst(static_cast<size_t>(dstW) * kH);
    Measure(state, kW * kH, [&] {
        for (int r = 0; r < kH; ++r) f(dst.data + r * dstW, dstW, src.data + r * srcW, srcW);
        benchmark::ClobberMemory();
    }, [&] {
#ifdef QV_HAVE_LIBYUV
        libyuv::ScalePlane(src.data, srcW, srcW, kH, dst.data, dstW, dstW, kH, static_cast<libyuv::FilterMode>(filter));
        benchmark::ClobberMemory();
#else
        (void)filter;
#endif
    }, kLibyuv);
}

#ifdef QV_HAVE_LIBYUV
constexpr int kNearestFilter = libyuv::kFilterNone, kLinearFilter = libyuv::kFilterLinear;
#else
constexpr int kNearestFilter = 0, kLinearFilter = 0;
#endif

void BM_Nearest1920To1280(benchmark::State& state) {
    ResampleLines(state, Kernel(resample::Nearest.narrow, Pick(state)), kW, 1280, kNearestFilter);
}

// 960 to 1920 (the chroma of a 4:2:2 picture widened). libyuv's 2x widening
// is a two-tap filter, ours four taps.
template <bool Limited> void BM_Double8(benchmark::State& state) {
    Plane src(kW / 2 * kH), dst(kW * kH);
    const ResampleLineFn f =
        Limited ? Kernel(resample::Double4TapLimited.narrow, Pick(state)) : Kernel(resample::Double4Tap.narrow, Pick(state));
    Measure(state, kW * kH, [&] {
        for (int r = 0; r < kH; ++r) f(dst.data + r * kW, kW, src.data + r * kW / 2, kW / 2);
        benchmark::ClobberMemory();
    }, [&] {
#ifdef QV_HAVE_LIBYUV
        libyuv::ScalePlane(src.data, kW / 2, kW / 2, kH, dst.data, kW, kW, kH, libyuv::kFilterLinear);
        benchmark::ClobberMemory();
#endif
    }, kLibyuv);
}

template <bool Limited> void BM_Double16(benchmark::State& state) {
    Plane src(kW * kH), dst(kW * kH * 2);
    Limit12(src, kW / 2 * kH);
    const ResampleLineFn f =
        Limited ? Kernel(resample::Double4TapLimited.wide, Pick(state)) : Kernel(resample::Double4Tap.wide, Pick(state));
    Measure(state, kW * kH * 2, [&] {
        for (int r = 0; r < kH; ++r) f(dst.words() + r * kW, kW, src.words() + r * kW / 2, kW / 2);
        benchmark::ClobberMemory();
    });
}

// Vertical interpolation of every output row of a doubled picture from four
// input rows.
template <bool Wide, bool Limited> void BM_FourLines(benchmark::State& state) {
    const size_t sample = Wide ? 2 : 1;
    Plane src(kW * (kH / 2 + 4) * sample), dst(kW * kH * sample);
    if (Wide) Limit12(src, kW * (kH / 2 + 4));
    const PixelKernelTable& t = Pick(state);
    const FourLineFn f = Wide ? (Limited ? Kernel(resample::Interpolate4LinesLimited.wide, t)
                                         : Kernel(resample::Interpolate4Lines.wide, t))
                              : (Limited ? Kernel(resample::Interpolate4LinesLimited.narrow, t)
                                         : Kernel(resample::Interpolate4Lines.narrow, t));
    Measure(state, kW * kH * sample, [&] {
        for (int r = 0; r < kH; ++r) {
            const uint8_t* base = src.data + size_t(r / 2) * kW * sample;
            const size_t pitch = kW * sample;
            f(base, base + pitch, base + 2 * pitch, base + 3 * pitch, dst.data + r * pitch, kW);
        }
        benchmark::ClobberMemory();
    });
}

// ---- Other hot lines: V210 capture, the 12-to-8-bit reduction, line copies ------------

void BM_UnpackV210(benchmark::State& state) {
    Plane packed(kW / 6 * 16 * kH), y(kW * kH * 2), u(kW * kH), v(kW * kH);
    const UnpackLineFn f = Kernel(convert::UnpackV210.wide, Pick(state));
    Measure(state, kW / 6 * 16 * kH, [&] {
        for (int r = 0; r < kH; ++r)
            f(packed.data + r * (kW / 6 * 16), y.words() + r * kW, u.words() + r * kW / 2, v.words() + r * kW / 2, kW);
        benchmark::ClobberMemory();
    });
}

void BM_UnpackV210To8(benchmark::State& state) {
    Plane packed(kW / 6 * 16 * kH), y(kW * kH), u(kW * kH / 2), v(kW * kH / 2);
    const UnpackLineFn f = Kernel(convert::UnpackV210.narrow, Pick(state));
    Measure(state, kW / 6 * 16 * kH, [&] {
        for (int r = 0; r < kH; ++r)
            f(packed.data + r * (kW / 6 * 16), y.data + r * kW, u.data + r * kW / 2, v.data + r * kW / 2, kW);
        benchmark::ClobberMemory();
    });
}

void BM_PackV210(benchmark::State& state) {
    Plane packed(kW / 6 * 16 * kH), y(kW * kH * 2), u(kW * kH), v(kW * kH);
    Limit12(y, kW * kH);
    Limit12(u, kW * kH / 2);
    Limit12(v, kW * kH / 2);
    const PackLineFn f = Kernel(convert::PackV210.wide, Pick(state));
    Measure(state, kW / 6 * 16 * kH, [&] {
        for (int r = 0; r < kH; ++r)
            f(packed.data + r * (kW / 6 * 16), y.words() + r * kW, u.words() + r * kW / 2, v.words() + r * kW / 2, kW);
        benchmark::ClobberMemory();
    });
}

// BGRA capture lines to 8-bit planar G, B, R, beside libyuv's split of the
// same four-byte pixels into planes (it keeps alpha as a fourth plane).
void BM_UnpackBgra(benchmark::State& state) {
    Plane packed(kW * kH * 4), g(kW * kH), b(kW * kH), r(kW * kH), a(kW * kH);
    const UnpackLineFn f = Kernel(convert::UnpackBGRA.narrow, Pick(state));
    Measure(state, kW * kH * 4, [&] {
        for (int row = 0; row < kH; ++row)
            f(packed.data + row * kW * 4, g.data + row * kW, b.data + row * kW, r.data + row * kW, kW);
        benchmark::ClobberMemory();
    }, [&] {
#ifdef QV_HAVE_LIBYUV
        libyuv::SplitARGBPlane(packed.data, kW * 4, r.data, kW, g.data, kW, b.data, kW, a.data, kW, kW, kH);
        benchmark::ClobberMemory();
#endif
    }, kLibyuv);
}

// Planar G, B, R to BGRA with opaque alpha, beside libyuv's merge of four
// planes into the same bytes.
void BM_PackBgra(benchmark::State& state) {
    Plane packed(kW * kH * 4), g(kW * kH), b(kW * kH), r(kW * kH), a(kW * kH);
    std::memset(a.data, 255, kW * kH);
    const PackLineFn f = Kernel(convert::PackBGRA.narrow, Pick(state));
    Measure(state, kW * kH * 4, [&] {
        for (int row = 0; row < kH; ++row)
            f(packed.data + row * kW * 4, g.data + row * kW, b.data + row * kW, r.data + row * kW, kW);
        benchmark::ClobberMemory();
    }, [&] {
#ifdef QV_HAVE_LIBYUV
        libyuv::MergeARGBPlane(r.data, kW, g.data, kW, b.data, kW, a.data, kW, packed.data, kW * 4, kW, kH);
        benchmark::ClobberMemory();
#endif
    }, kLibyuv);
}

// Planar G, B, R to the 24-bit rows of a BMP picture, beside libyuv's merge
// of three planes into three-byte pixels.
void BM_PackBgr24(benchmark::State& state) {
    Plane packed(kW * kH * 3), g(kW * kH), b(kW * kH), r(kW * kH);
    const PackBgr24Line8Fn f = Kernel(line::PackBgr24Line8, Pick(state));
    Measure(state, kW * kH * 3, [&] {
        for (int row = 0; row < kH; ++row)
            f(packed.data + row * kW * 3, g.data + row * kW, b.data + row * kW, r.data + row * kW, kW);
        benchmark::ClobberMemory();
    }, [&] {
#ifdef QV_HAVE_LIBYUV
        libyuv::MergeRGBPlane(b.data, kW, g.data, kW, r.data, kW, packed.data, kW * 3, kW, kH);
        benchmark::ClobberMemory();
#endif
    }, kLibyuv);
}

// The bit-stream layouts to 16-bit planes (memcpy of the packed picture
// beside): P210 4:2:2, PR10 and R12B 4:4:4.
UnpackLineFn UnpackP21016(const PixelKernelTable& t) { return Kernel(convert::UnpackP210.wide, t); }
UnpackLineFn UnpackPR1016(const PixelKernelTable& t) { return Kernel(convert::UnpackPR10.wide, t); }
UnpackLineFn UnpackR12B16(const PixelKernelTable& t) { return Kernel(convert::UnpackR12B.wide, t); }
template <int GroupBytes, int GroupPixels, bool Chroma444, UnpackLineFn (*Slot)(const PixelKernelTable&)>
void BM_UnpackStream(benchmark::State& state) {
    const size_t lineBytes = size_t(kW / GroupPixels * GroupBytes), chroma = Chroma444 ? kW : kW / 2;
    Plane packed(lineBytes * kH), y(kW * kH * 2), u(chroma * kH * 2), v(chroma * kH * 2);
    const UnpackLineFn f = Slot(Pick(state));
    Measure(state, lineBytes * kH, [&] {
        for (int r = 0; r < kH; ++r)
            f(packed.data + r * lineBytes, y.words() + r * kW, u.words() + r * chroma, v.words() + r * chroma, kW);
        benchmark::ClobberMemory();
    });
}

// 2560 to 1920, the nearest stage after the doubling of 720p to 1080p.
void BM_Nearest2560To1920(benchmark::State& state) {
    ResampleLines(state, Kernel(resample::Nearest.narrow, Pick(state)), 2560, kW, kNearestFilter);
}

// The preview's steps: 4 (1920 to 480, whole samples) and 3.02 (1280 to
// 424, a 720p picture's BMP width, through the 32-byte window).
void BM_Nearest1920To480(benchmark::State& state) {
    ResampleLines(state, Kernel(resample::Nearest.narrow, Pick(state)), kW, 480, kNearestFilter);
}
void BM_Nearest1280To424(benchmark::State& state) {
    ResampleLines(state, Kernel(resample::Nearest.narrow, Pick(state)), 1280, 424, kNearestFilter);
}

// The 720p to 1080p horizontal step, beside libyuv's linear 1280 to 1920.
void BM_Up2To3(benchmark::State& state) {
    ResampleLines(state, Kernel(resample::Up2To3.narrow, Pick(state)), 1280, kW, kLinearFilter);
}

// The vertical scaler's blend of two rows into one, every output row.
template <bool Wide> void BM_Blend2Lines(benchmark::State& state) {
    const size_t sample = Wide ? 2 : 1;
    Plane src(kW * (kH + 1) * sample), dst(kW * kH * sample);
    if (Wide) Limit12(src, kW * (kH + 1));
    const BlendTwoLinesFn f = Wide ? Kernel(resample::Blend2Lines.wide, Pick(state)) : Kernel(resample::Blend2Lines.narrow, Pick(state));
    Measure(state, kW * kH * sample, [&] {
        for (int r = 0; r < kH; ++r) {
            const int w = (r * 21845) & 32767;
            f(src.data + r * kW * sample, 32768 - w, src.data + (r + 1) * kW * sample, w, dst.data + r * kW * sample, kW);
        }
        benchmark::ClobberMemory();
    });
}

void BM_Words12To8(benchmark::State& state) {
    Plane src(kW * kH * 2), dst(kW * kH);
    Limit12(src, kW * kH);
    const LineCopyFn f = Kernel(line::Words12To8, Pick(state));
    Measure(state, kW * kH * 2, [&] {
        for (int r = 0; r < kH; ++r) f(dst.data + r * kW, src.words() + r * kW, kW);
        benchmark::ClobberMemory();
    });
}

void BM_CopyBytes(benchmark::State& state) {
    Plane src(kW * kH), dst(kW * kH);
    const LineCopyFn f = Kernel(line::CopyBytes, Pick(state));
    Measure(state, kW * kH, [&] {
        for (int r = 0; r < kH; ++r) f(dst.data + r * kW, src.data + r * kW, kW);
        benchmark::ClobberMemory();
    });
}

#define QV_BENCH(...) BENCHMARK(__VA_ARGS__)->Arg(0)->Arg(1)->ArgName("installed")->UseManualTime()->Unit(benchmark::kMicrosecond)
QV_BENCH(BM_Unpack422<true>)->Name("UYVY_to_I422");
QV_BENCH(BM_Unpack422<false>)->Name("YUY2_to_I422");
QV_BENCH(BM_Pack422<true>)->Name("I422_to_UYVY");
QV_BENCH(BM_Pack422<false>)->Name("I422_to_YUY2");
QV_BENCH(BM_Nv12ToPlanar)->Name("NV12_to_I420");
QV_BENCH(BM_Nearest1920To1280)->Name("Nearest_1920_to_1280");
QV_BENCH(BM_Double8<false>)->Name("Double4Tap_960_to_1920");
QV_BENCH(BM_Double8<true>)->Name("Double4TapLimited_960_to_1920");
QV_BENCH(BM_Double16<false>)->Name("Double4Tap16_960_to_1920");
QV_BENCH(BM_Double16<true>)->Name("Double4TapLimited16_960_to_1920");
QV_BENCH(BM_FourLines<false, false>)->Name("Interpolate4Lines");
QV_BENCH(BM_FourLines<false, true>)->Name("Interpolate4LinesLimited");
QV_BENCH(BM_FourLines<true, false>)->Name("Interpolate4Lines16");
QV_BENCH(BM_FourLines<true, true>)->Name("Interpolate4LinesLimited16");
QV_BENCH(BM_UnpackV210)->Name("V210_to_planar16");
QV_BENCH(BM_UnpackV210To8)->Name("V210_to_planar8");
QV_BENCH(BM_PackV210)->Name("planar16_to_V210");
QV_BENCH(BM_UnpackBgra)->Name("BGRA_to_planar8");
QV_BENCH(BM_PackBgra)->Name("planar8_to_BGRA");
QV_BENCH(BM_UnpackStream<5, 2, false, UnpackP21016>)->Name("P210_to_planar16");
QV_BENCH(BM_UnpackStream<15, 4, true, UnpackPR1016>)->Name("PR10_to_planar16");
QV_BENCH(BM_UnpackStream<9, 2, true, UnpackR12B16>)->Name("R12B_to_planar16");
QV_BENCH(BM_Nearest2560To1920)->Name("Nearest_2560_to_1920");
QV_BENCH(BM_Up2To3)->Name("Up2To3_1280_to_1920");
QV_BENCH(BM_Nearest1920To480)->Name("Nearest_1920_to_480");
QV_BENCH(BM_Nearest1280To424)->Name("Nearest_1280_to_424");
QV_BENCH(BM_PackBgr24)->Name("planar8_to_BGR24");
QV_BENCH(BM_Blend2Lines<false>)->Name("Blend2Lines");
QV_BENCH(BM_Blend2Lines<true>)->Name("Blend2Lines16");
QV_BENCH(BM_Words12To8)->Name("Words12To8");
QV_BENCH(BM_CopyBytes)->Name("CopyBytes");

}  // namespace

#pragma once
// What several benchmarks share: the task pool for one benchmark's length,
// row stripes on it, and the test cube of the colour benchmarks.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>

#include "encoder/core/smp.h"
#include "encoder/kernels/blend.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/video/frame_buffer.h"
#include "encoder/video/lut.h"
#include "tests/support/scoped_task_pool.h"

namespace qvbench {

// The pool with n normal threads for the length of one benchmark; the
// kernel tables are filled once, before the first.
class Pool : public qvtest::ScopedTaskPool {
public:
    explicit Pool(unsigned n) : ScopedTaskPool((InitKernels(), n)) {}

private:
    static void InitKernels() {
        static bool done = (PixelKernelsInit(), true);
        (void)done;
    }
};

// Processor time of the whole process, every thread together, in seconds.
// Per frame and divided by the pool threads it is the work each thread did,
// apart from the time the machine's other load kept it from a processor,
// which wall time on a shared machine also counts.
inline double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// One ratio line, ours over the peer's, from the wall times and the
// processor times of their runs (one thread: the same work without the waits
// of a loaded machine); nothing when either run is missing.
inline void PrintRatio(const std::map<std::string, double>& wall, const std::map<std::string, double>& cpu,
                       const char* ours, const char* peer, const char* note) {
    auto a = wall.find(ours), b = wall.find(peer);
    if (a == wall.end() || b == wall.end()) return;
    auto ca = cpu.find(ours), cb = cpu.find(peer);
    const double processor =
        ca != cpu.end() && cb != cpu.end() && cb->second > 0 ? ca->second / cb->second : 0.0;
    std::printf("ratio %-32s / %-24s = %5.2f (processor time %5.2f)  %s\n", ours, peer, a->second / b->second,
                processor, note);
}

// An n-point cube that swaps red and green: every sample moves, so no
// shortcut for an identity cube can hide the interpolation's cost.
inline void FillChannelSwapCube(Lut3D& cube, int n) {
    cube.Clear();
    cube.size = n;
    cube.data = static_cast<float*>(std::malloc(sizeof(float) * 3 * n * n * n));
    for (int b = 0, i = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r, ++i) {
                cube.data[3 * i] = static_cast<float>(g) / (n - 1);
                cube.data[3 * i + 1] = static_cast<float>(r) / (n - 1);
                cube.data[3 * i + 2] = static_cast<float>(b) / (n - 1);
            }
}

// Runs fn(first, end) over the rows in one stripe per pool thread.
template <class Fn>
inline void Stripes(int rows, unsigned threads, Fn& fn) {
    const int n = int(threads < 1 ? 1 : threads);
    SmpTask tasks[8];
    const int step = (rows / n) & ~1;
    for (int i = 0; i < n; ++i) {
        tasks[i] = SmpTask{};
        tasks[i].cls = kSmpNormal;
        tasks[i].function = [](intptr_t f, intptr_t first, intptr_t end, intptr_t, intptr_t, intptr_t, intptr_t,
                               intptr_t) {
            (*reinterpret_cast<Fn*>(f))(int(first), int(end));
            return 0;
        };
        tasks[i].args[0] = reinterpret_cast<intptr_t>(&fn);
        tasks[i].args[1] = i * step;
        tasks[i].args[2] = i == n - 1 ? rows : (i + 1) * step;
    }
    if (n == 1)
        fn(0, rows);
    else
        SmpRunTasksByClass(tasks, n);
}

// A full-frame 8-bit 4:2:0 overlay of random samples and opacity, blended
// over a frame of the same size in one stripe per pool thread.
class OverlayBlend {
public:
    OverlayBlend(uint32_t width, uint32_t height) : width_(width), height_(height) {
        VideoFormat f;
        f.width = width;
        f.height = height;
        f.bits = 8;
        f.alpha = 1;
        f.space = 1;
        f.range = 1;
        overlay_.AllocPlanar(f, true);
        std::mt19937 rng(3);
        for (uint64_t i = 0; i < overlay_.planes.size; ++i) static_cast<uint8_t*>(overlay_.planes.block)[i] = uint8_t(rng());
    }
    ~OverlayBlend() { overlay_.planes.Free(); }
    OverlayBlend(const OverlayBlend&) = delete;
    OverlayBlend& operator=(const OverlayBlend&) = delete;

    // Planes laid out densely, as the pipeline's stripes hand them over.
    void Over(const PlaneSet& p, int bits, unsigned threads) {
        const uint64_t bps = bits > 8 ? 2 : 1, w = width_;
        auto body = [&](int first, int end) {
            BlendOverlayPlanes(p.plane0 + uint64_t(first) * w * bps, p.plane1 + uint64_t(first / 2) * (w / 2) * bps,
                               p.plane2 + uint64_t(first / 2) * (w / 2) * bps, int(w), end - first, first, bits,
                               &overlay_);
        };
        Stripes(int(height_), threads, body);
    }

private:
    FrameBuffer overlay_;
    uint32_t width_, height_;
};

}  // namespace qvbench

// The control program's preview pane: milliseconds per picture from the
// encoder's answer bytes to the pane (header check and decode, conversion to
// the toolkit's bitmap, drawing into the pane's backing bitmap) for a
// 512 x 288 and a 960 x 540 JPEG and a 480 x 270 BMP, beside TurboJPEG's
// tjDecompress2 of the same JPEG bytes to RGB. Goals: at most 8 ms per
// 960 x 540 JPEG and at most 3x TurboJPEG. The ratio lines at the end are
// measured in the same run.
//
// Needs a display (the toolkit's bitmaps): run it under
// tests/support/with_xvfb, e.g.
//   tests/support/with_xvfb build-bench/bench/tollmere_preview_bench
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/wx_bench_main.h"
#include "control-program/pages/preview_pane.h"

namespace {

using Clock = std::chrono::steady_clock;

// A picture with detail everywhere (gradients under fine texture), so the
// decoders see neither a flat field nor pure noise.
std::vector<unsigned char> Encoded(int width, int height, wxBitmapType type) {
    wxImage image(width, height);
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) & 31) - 16;
            auto c = [&](int v) { return static_cast<unsigned char>(std::max(0, std::min(255, v + grain))); };
            image.SetRGB(x, y, c(x * 255 / width), c(y * 255 / height), c(((x / 16 + y / 16) & 1) ? 200 : 60));
        }
    if (type == wxBITMAP_TYPE_JPEG) image.SetOption(wxIMAGE_OPTION_QUALITY, 75);
    wxMemoryOutputStream out;
    image.SaveFile(out, type);
    std::vector<unsigned char> bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

struct Sample {
    const char* name;
    int width, height;
    wxBitmapType type;
};
const Sample kSamples[] = {{"jpeg_512x288", 512, 288, wxBITMAP_TYPE_JPEG},
                           {"jpeg_960x540", 960, 540, wxBITMAP_TYPE_JPEG},
                           {"bmp_480x270", 480, 270, wxBITMAP_TYPE_BMP}};

const std::vector<unsigned char>& Bytes(const Sample& s) {
    static std::map<std::string, std::vector<unsigned char>> cache;
    auto& b = cache[s.name];
    if (b.empty()) b = Encoded(s.width, s.height, s.type);
    return b;
}

std::map<std::string, double> wallMs, cpuMs;

void Record(benchmark::State& state, const std::string& name, Clock::time_point start, double cpuStart) {
    const double n = static_cast<double>(state.iterations());
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n;
    const double cpu = (qvbench::ProcessCpuSeconds() - cpuStart) * 1000.0 / n;
    wallMs[name] = wall;
    cpuMs[name] = cpu;
    state.counters["ms_per_picture"] = wall;
}

// Ours: the pane's whole path, in a shown window.
void BM_PaneShowsPicture(benchmark::State& state) {
    const Sample& s = kSamples[state.range(0)];
    const std::vector<unsigned char>& bytes = Bytes(s);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "preview", wxDefaultPosition, wxSize(1100, 700));
    auto* pane = new PreviewPane(frame);
    frame->Show();
    wxImage picture;
    const auto start = Clock::now();
    const double cpuStart = qvbench::ProcessCpuSeconds();
    for (auto _ : state) {
        if (!DecodePreviewImage(bytes.data(), static_cast<long long>(bytes.size()), picture)) {
            state.SkipWithError("decode failed");
            break;
        }
        pane->ShowPicture(picture);
        benchmark::DoNotOptimize(pane->Backing().GetWidth());
    }
    Record(state, std::string("pane_") + s.name, start, cpuStart);
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
    frame->Destroy();
    wxTheApp->ProcessIdle();
}
BENCHMARK(BM_PaneShowsPicture)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Ours, the decode alone (header check and the toolkit's reader).
void BM_DecodeOnly(benchmark::State& state) {
    const Sample& s = kSamples[state.range(0)];
    const std::vector<unsigned char>& bytes = Bytes(s);
    wxImage picture;
    const auto start = Clock::now();
    const double cpuStart = qvbench::ProcessCpuSeconds();
    for (auto _ : state) {
        DecodePreviewImage(bytes.data(), static_cast<long long>(bytes.size()), picture);
        benchmark::DoNotOptimize(picture.GetData());
    }
    Record(state, std::string("decode_") + s.name, start, cpuStart);
}
BENCHMARK(BM_DecodeOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The peer: TurboJPEG's decompression of the same bytes to RGB.
void BM_TurboJpeg(benchmark::State& state) {
    const Sample& s = kSamples[state.range(0)];
    const std::vector<unsigned char>& bytes = Bytes(s);
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> rgb(static_cast<size_t>(s.width) * s.height * 3);
    const auto start = Clock::now();
    const double cpuStart = qvbench::ProcessCpuSeconds();
    for (auto _ : state) {
        if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), rgb.data(), s.width, 0,
                          s.height, TJPF_RGB, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(tj));
            break;
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    Record(state, std::string("turbojpeg_") + s.name, start, cpuStart);
    tjDestroy(tj);
}
BENCHMARK(BM_TurboJpeg)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunWithToolkit(argc, argv, nullptr, [] {
        for (const char* size : {"jpeg_512x288", "jpeg_960x540"}) {
            const std::string turbo = std::string("turbojpeg_") + size;
            qvbench::PrintRatio(wallMs, cpuMs, (std::string("pane_") + size).c_str(), turbo.c_str(), "goal <= 3x");
            qvbench::PrintRatio(wallMs, cpuMs, (std::string("decode_") + size).c_str(), turbo.c_str(), "decode alone");
        }
        for (const auto& [name, ms] : wallMs) std::printf("ms per picture %-24s %7.3f\n", name.c_str(), ms);
    });
}

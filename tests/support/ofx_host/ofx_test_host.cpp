// ofx_test_host -path DIR [-describe] [-mode cpu|opencl|cuda] [-frames N]
//               [-size WxH] [-rate R] [-clip BASE.yuv] [-reference OUT.yuv]
// Loads the bundle under DIR through the HostSupport plug-in cache. With
// -describe it prints the description as name=value lines; else it renders
// N frames on the wall clock (frame i at start + i / rate) and ends with
// "rendered N frames, N identity, N failed". -clip takes the pictures from
// a raw 4:2:0 clip (converted to float RGB); -reference writes what the
// encoder should make of them (the 8-bit pack through the encoder's own RGB
// to YUV conversion), as a clip of the same header.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ofx_host/ofx_host.h"
#include "tests/support/ofx_host/yuv_reference.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: ofx_test_host -path DIR [-describe] [-mode cpu|opencl|cuda] [-frames N] [-size WxH] "
                 "[-rate R] [-clip BASE.yuv] [-reference OUT.yuv]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, clipPath, referencePath, mode = "cpu";
    bool describe = false;
    int frames = 25, width = 720, height = 576;
    double rate = 25;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "-path" && more) path = argv[++i];
        else if (a == "-describe") describe = true;
        else if (a == "-mode" && more) mode = argv[++i];
        else if (a == "-frames" && more) frames = std::atoi(argv[++i]);
        else if (a == "-size" && more) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return Usage();
        } else if (a == "-rate" && more) rate = std::atof(argv[++i]);
        else if (a == "-clip" && more) clipPath = argv[++i];
        else if (a == "-reference" && more) referencePath = argv[++i];
        else return Usage();
    }
    if (path.empty() || frames < 0 || width <= 0 || height <= 0) return Usage();
    ofxhost::HostOptions options;
    options.width = width;
    options.height = height;
    options.rate = rate;
    if (mode == "opencl") options.gpu = ofxhost::GpuMode::kOpenCL;
    else if (mode == "cuda") options.gpu = ofxhost::GpuMode::kCuda;
    else if (mode != "cpu") return Usage();

    YuvClip clip;
    if (!clipPath.empty() && !clip.Load(clipPath)) {
        std::fprintf(stderr, "cannot read the clip %s\n", clipPath.c_str());
        return 1;
    }
    if (!clip.frames.empty()) {
        options.width = width = clip.width;
        options.height = height = clip.height;
    }
    ofxhost::TestHost host(options);
    if (!host.Load(path)) {
        std::fprintf(stderr, "no plug-in found under %s\n", path.c_str());
        return 1;
    }
    if (describe) {
        std::fputs(host.Describe().c_str(), stdout);
        return 0;
    }
    if (!host.CreateInstance()) {
        std::fprintf(stderr, "the instance could not be created\n");
        return 1;
    }
    YuvReferenceWriter reference;
    if (!referencePath.empty() && !reference.Open(referencePath, width, height, static_cast<uint32_t>(rate))) {
        std::fprintf(stderr, "cannot write %s\n", referencePath.c_str());
        return 1;
    }
    host.SetFill([&](double time, float* rgba, int w, int h, int64_t rowFloats) {
        if (!clip.frames.empty())
            clip.ToRgb(static_cast<size_t>(time) % clip.frames.size(), rgba, rowFloats);
        else
            FillPattern(time, rgba, w, h, rowFloats);
        if (reference.IsOpen()) reference.Add(rgba, w, h, rowFloats);
    });
    int rendered = 0, identity = 0, failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(i / (rate > 0 ? rate : 25)));
        const ofxhost::RenderResult r = host.Render(i);
        if (r.identity) ++identity;
        else if (r.status == kOfxStatOK) ++rendered;
        else ++failed;
    }
    // The sender's last posts go out before the instance is deleted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.DestroyInstance();
    std::printf("rendered %d frames, %d identity, %d failed\n", rendered, identity, failed);
    // Also on the error stream, which program tests keep.
    std::fprintf(stderr, "rendered %d frames, %d identity, %d failed\n", rendered, identity, failed);
    return failed ? 1 : 0;
}

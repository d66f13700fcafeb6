#pragma once
// A small OpenFX host on the HostSupport library, adapted from its BSD
// demonstration host (HostSupport/examples, Copyright OpenFX and
// contributors, BSD-3-Clause): it loads a bundle through the library's
// plug-in cache, describes it, creates one Filter instance and renders
// through the instance's main entry (so the GPU flags, queue and stream of a
// render reach the plug-in). Images are host memory, or device buffers the
// options' hooks make, of any depth, component set, bounds and row bytes
// the options ask for.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ofxCore.h"
#include "ofxImageEffect.h"

namespace ofxhost {

enum class ThreadSuite { kNormal, kMissing, kNullMutex };
enum class GpuMode { kCpu, kOpenCL, kCuda };

struct HostOptions {
    ThreadSuite threads = ThreadSuite::kNormal;
    GpuMode gpu = GpuMode::kCpu;
    void* gpuQueue = nullptr;  // the OpenCL queue or CUDA stream a render passes
    int width = 720, height = 576;
    double rate = 25;
    std::string sourceDepth = kOfxBitDepthFloat;
    std::string outputDepth;  // empty: the source's
    std::string components = kOfxImageComponentRGBA;
    int boundsX = 0, boundsY = 0;  // the images' bounds start here
    int64_t extraRowBytes = 0;     // added to the packed row bytes (may be negative)
    bool negativeRowBytes = false; // rows bottom-up in memory
    bool nullData = false;
    bool thumbnail = false;        // the source clip carries the thumbnail property
    double renderScale = 1;
    // Images made by the host: given the image's bytes, null for the plain
    // host allocation (GPU modes hand over device buffers this way).
    std::function<void*(size_t bytes)> allocate;
    std::function<void(void*)> release;
    // With allocate: copies into a device buffer the contents host memory
    // would start with (the source fill or the host's pattern, rows bottom-up
    // for negative row bytes); none: the buffer keeps what allocate put there.
    std::function<void(void* device, const void* bytes, size_t size)> upload;
};

// Fills a source picture: float RGBA rows of the image, bottom row first.
using SourceFill = std::function<void(double time, float* rgba, int width, int height, int64_t rowFloats)>;

struct RenderResult {
    OfxStatus status = kOfxStatOK;
    bool identity = false;
};

class TestHost {
public:
    explicit TestHost(const HostOptions& options);
    ~TestHost();
    // Scans the folder holding <name>.ofx.bundle through the plug-in cache.
    bool Load(const std::string& folder);
    // name=value lines of the plug-in's description (host-side view).
    std::string Describe() const;
    bool CreateInstance();
    void DestroyInstance();
    // One frame: the identity test, then the render, or the host's copy when
    // the plug-in answers identity.
    RenderResult Render(double time);
    // The render action alone, through the main entry.
    OfxStatus RenderOnly(double time, const OfxRectI* window = nullptr);
    // An action sent to the plug-in's main entry with a handle of the
    // caller's choice (the instance's when handle is null and useInstance).
    OfxStatus RawAction(const char* action, const void* handle);
    void SetFill(SourceFill fill) { fill_ = std::move(fill); }
    // The output image of the last render (host memory only).
    const void* OutputData() const;
    int64_t OutputRowBytes() const;
    HostOptions& Options() { return options_; }

    struct Impl;

private:
    HostOptions options_;
    SourceFill fill_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ofxhost

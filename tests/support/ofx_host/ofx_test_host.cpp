// ofx_test_host -path DIR [-describe] [-mode cpu|opencl|cuda] [-frames N]
//               [-size WxH] [-rate R] [-clip BASE.yuv] [-reference OUT.yuv]
//               [-stop FILE]
// Loads the bundle under DIR through the HostSupport plug-in cache. With
// -describe it prints the description as name=value lines; else it renders
// N frames on the wall clock (frame i at start + i / rate) and ends with
// "rendered N frames, N identity, N failed" (on the error stream after
// "crowded N frames": rendered less than half a period after the one
// before, catching up after a stalled render). With -stop the rendering
// ends early, the same way, once FILE exists (a test ends the run when what
// it waits for has happened, not at a time guessed for a loaded machine).
// -clip takes the pictures from
// a raw 4:2:0 clip (converted to float RGB); -reference writes what the
// encoder should make of them (the 8-bit pack through the encoder's own RGB
// to YUV conversion), as a clip of the same header. -mode opencl renders on
// a queue of the first OpenCL device with every image an OpenCL buffer;
// -mode cuda on a stream of the CUDA layer the environment variable
// "QvCudaRuntime" names (as the plug-in binds it) with every image its
// device memory.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ofx_host/ofx_host.h"
#include "tests/support/ofx_host/yuv_reference.h"

#if QV_OFX_HOST_OPENCL
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#endif
#if QV_OFX_HOST_CUDA
#include "platform/cuda/cuda_layer.h"
#endif

namespace {

// The device a GPU mode renders on: its queue or stream and the hooks that
// make every image a buffer of it.
class GpuDevice {
public:
    ~GpuDevice() {
#if QV_OFX_HOST_OPENCL
        if (queue_) {
            clFinish(queue_);
            clReleaseCommandQueue(queue_);
        }
        if (context_) clReleaseContext(context_);
#endif
#if QV_OFX_HOST_CUDA
        if (cuda_ && stream_) cuda_->cudaStreamDestroy(stream_);
#endif
    }

    // False (with the reason on the error stream) when the mode has no device.
    bool Open(ofxhost::GpuMode mode, ofxhost::HostOptions* o) {
        if (mode == ofxhost::GpuMode::kOpenCL) return OpenCl(o);
        if (mode == ofxhost::GpuMode::kCuda) return Cuda(o);
        return true;
    }

private:
    bool OpenCl(ofxhost::HostOptions* o) {
#if QV_OFX_HOST_OPENCL
        cl_platform_id platform = nullptr;
        cl_device_id device = nullptr;
        cl_uint n = 0;
        cl_int st = clGetPlatformIDs(1, &platform, &n);
        if (st == CL_SUCCESS && n) st = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &n);
        if (st != CL_SUCCESS || !n) {
            std::fprintf(stderr, "no OpenCL device (%d)\n", static_cast<int>(st));
            return false;
        }
        context_ = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &st);
        if (context_) queue_ = clCreateCommandQueue(context_, device, 0, &st);
        if (!queue_) {
            std::fprintf(stderr, "no OpenCL queue (%d)\n", static_cast<int>(st));
            return false;
        }
        cl_context context = context_;
        cl_command_queue queue = queue_;
        o->gpuQueue = queue_;
        o->allocate = [context](size_t bytes) -> void* {
            cl_int s = 0;
            cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &s);
            return s == CL_SUCCESS ? m : nullptr;
        };
        o->upload = [queue](void* m, const void* bytes, size_t size) {
            clEnqueueWriteBuffer(queue, static_cast<cl_mem>(m), CL_TRUE, 0, size, bytes, 0, nullptr, nullptr);
        };
        // The plug-in's work on a buffer is queued: it is done before the
        // buffer goes.
        o->release = [queue](void* m) {
            clFinish(queue);
            clReleaseMemObject(static_cast<cl_mem>(m));
        };
        return true;
#else
        (void)o;
        std::fprintf(stderr, "built without OpenCL\n");
        return false;
#endif
    }

    bool Cuda(ofxhost::HostOptions* o) {
#if QV_OFX_HOST_CUDA
        const char* path = std::getenv("QvCudaRuntime");
        char why[256] = {};
        cuda_ = path && *path ? plat::CudaRuntimeBind(path, why, sizeof why) : nullptr;
        if (!cuda_ || cuda_->cudaStreamCreate(&stream_) != cudaSuccess) {
            std::fprintf(stderr, "no CUDA layer (QvCudaRuntime): %s\n", why);
            return false;
        }
        const CudaRuntime* rt = cuda_;
        cudaStream_t stream = stream_;
        o->gpuQueue = stream_;
        o->allocate = [rt](size_t bytes) -> void* {
            void* p = nullptr;
            return rt->cudaMalloc(&p, bytes) == cudaSuccess ? p : nullptr;
        };
        o->upload = [rt](void* p, const void* bytes, size_t size) {
            rt->cudaMemcpy(p, bytes, size, cudaMemcpyHostToDevice);
        };
        o->release = [rt, stream](void* p) {
            rt->cudaStreamSynchronize(stream);
            rt->cudaFree(p);
        };
        return true;
#else
        (void)o;
        std::fprintf(stderr, "built without the CUDA layer\n");
        return false;
#endif
    }

#if QV_OFX_HOST_OPENCL
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
#endif
#if QV_OFX_HOST_CUDA
    const CudaRuntime* cuda_ = nullptr;
    cudaStream_t stream_ = nullptr;
#endif
};

int Usage() {
    std::fprintf(stderr,
                 "usage: ofx_test_host -path DIR [-describe] [-mode cpu|opencl|cuda] [-frames N] [-size WxH] "
                 "[-rate R] [-clip BASE.yuv] [-reference OUT.yuv] [-stop FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, clipPath, referencePath, stopPath, mode = "cpu";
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
        else if (a == "-stop" && more) stopPath = argv[++i];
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
    GpuDevice gpu;
    if (!gpu.Open(options.gpu, &options)) return 1;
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
    int rendered = 0, identity = 0, failed = 0, crowded = 0;
    const double period = 1 / (rate > 0 ? rate : 25);
    const auto start = std::chrono::steady_clock::now();
    auto previous = start - std::chrono::seconds(1);
    for (int i = 0; i < frames; ++i) {
        std::error_code unused;
        if (!stopPath.empty() && std::filesystem::exists(stopPath, unused)) break;
        std::this_thread::sleep_until(start + std::chrono::duration<double>(i * period));
        // A frame started less than half a period after the one before: the
        // host catching up after a stalled render, faster than the rate,
        // and a live sender keeps pace with the clock, not with such a burst.
        const auto now = std::chrono::steady_clock::now();
        const bool hurried = now - previous < std::chrono::duration<double>(period / 2);
        previous = now;
        const ofxhost::RenderResult r = host.Render(i);
        if (r.identity) ++identity;
        else if (r.status == kOfxStatOK) {
            ++rendered;
            if (hurried) ++crowded;
        } else {
            ++failed;
        }
    }
    // The sender's last posts go out before the instance is deleted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.DestroyInstance();
    std::printf("rendered %d frames, %d identity, %d failed\n", rendered, identity, failed);
    // Also on the error stream, which program tests keep, after the count of
    // rendered frames started less than half a period after the one before.
    std::fprintf(stderr, "crowded %d frames\n", crowded);
    std::fprintf(stderr, "rendered %d frames, %d identity, %d failed\n", rendered, identity, failed);
    return failed ? 1 : 0;
}

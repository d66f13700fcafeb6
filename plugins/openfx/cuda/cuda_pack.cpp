// The CUDA pass over the runtime layer a setting binds ("QvCudaRuntime" in
// the environment: the path of libqvcudart.so). Without it the plug-in has
// no CUDA: a real CUDA host's device pointers never reach this layer. The
// kernels are the per-pixel rules a device build would run, called by the
// layer once per thread; the device code itself (compute 5.2, PTX 7.0)
// cannot be built on this machine.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/cuda/cuda_layer.h"
#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/ofx/gpu_backends.h"
#include "plugins/openfx/pack_format.h"
#include "plugins/openfx/plug_log.h"
#include "plugins/openfx/plugin_rules.h"

namespace {

// Copies the render window from the source image to the output image on a CUDA stream and, when
// the link buffer suits, packs the same pixels into it. CudaPackFrame checks the images, picks the
// stream's device buffer, then queues upload, PackKernel, download and the Finish callback. The
// sequencer gets FrameDone only from Finish on success; the failing and copy-only paths give
// FrameSkip. Runtime binds on first use and keeps the result, a failure included, for the life of
// the process.
const CudaRuntime* Runtime() {
    static const CudaRuntime* rt = [] {
        const char* path = std::getenv("QvCudaRuntime");
        if (!path || !*path) return static_cast<const CudaRuntime*>(nullptr);
        char why[256] = {};
        const CudaRuntime* r = plat::CudaRuntimeBind(path, why, sizeof why);
        if (!r) PlugLogNow(5, "CUDA", "No CUDA runtime: %s", why);
        return r;
    }();
    return rt;
}

// Pitches and offsets count pixels, not bytes: four floats for the images, one packed pixel for
// dst. A null dst means copy only.
struct Params {
    void* dst;
    int dstPitch, row0, col0;
    float* img;
    int imgPitch, imgOffset;
    const float* src;
    int srcPitch, srcOffset, pixels, lines;
    uint32_t kind;
};

// Written as a negated comparison so that NaN, which fails every comparison, becomes 0.
inline float Clamp01(float v) { return !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v; }
// Rounds to nearest: 0.5 at scale 255 is 127.5, plus 0.5 gives 128.
inline uint32_t Q(float v, float scale) { return static_cast<uint32_t>(std::floor(Clamp01(v) * scale + 0.5f)); }

void PackKernel(const CudaThreadIndex& at, const void* p) {
    const Params& a = *static_cast<const Params*>(p);
    // Blocks lie side by side along a line: block 2, thread 5 of 128 is pixel 261.
    const int x = static_cast<int>(at.blockIdx.x * at.blockDim.x + at.threadIdx.x);
    const int y = static_cast<int>(at.blockIdx.y);
    // The last block of a line can reach past the window; its surplus threads must touch nothing.
    if (x >= a.pixels || y >= a.lines) return;
    const float* s = a.src + 4 * (static_cast<int64_t>(a.srcOffset) + static_cast<int64_t>(y) * a.srcPitch + x);
    float* o = a.img + 4 * (static_cast<int64_t>(a.imgOffset) + static_cast<int64_t>(y) * a.imgPitch + x);
    for (int c = 0; c < 4; ++c) o[c] = s[c];
    if (!a.dst) return;
    const int64_t d = static_cast<int64_t>(a.row0 - y) * a.dstPitch + a.col0 + x;
    if (a.kind == packfmt::RGBA) {
        const uint32_t v = Q(s[0], 255) | Q(s[1], 255) << 8 | Q(s[2], 255) << 16 | Q(s[3], 255) << 24;
        static_cast<uint32_t*>(a.dst)[d] = v;
    } else if (a.kind == packfmt::AB30) {
        // Ten bits for each of the first three components and two for the fourth, whose scale is
        // 3: 0.5 becomes 2.
        const uint32_t v = Q(s[0], 1023) | Q(s[1], 1023) << 10 | Q(s[2], 1023) << 20 | Q(s[3], 3) << 30;
        static_cast<uint32_t*>(a.dst)[d] = v;
    } else if (a.kind == packfmt::A46L) {
        // Four 16-bit values to a pixel, with the first and third components swapped.
        uint16_t* q = static_cast<uint16_t*>(a.dst) + 4 * d;
        q[0] = uint16_t(Q(s[2], 65535)), q[1] = uint16_t(Q(s[1], 65535)), q[2] = uint16_t(Q(s[0], 65535)),
        q[3] = uint16_t(Q(s[3], 65535));
    } else if (a.kind == packfmt::L48R) {
        // Three 16-bit values to a pixel; the fourth component is dropped.
        uint16_t* q = static_cast<uint16_t*>(a.dst) + 3 * d;
        q[0] = uint16_t(Q(s[0], 65535)), q[1] = uint16_t(Q(s[1], 65535)), q[2] = uint16_t(Q(s[2], 65535));
    }
}

std::mutex g_lock;
// One device buffer for each stream, reused by its later frames: work on a stream runs in order,
// so a frame's download ends before the next upload. Guarded by g_lock.
std::map<cudaStream_t, void*> g_buffers;

// Lives on the heap because Finish runs after CudaPackFrame may have returned; Finish deletes it.
struct Pending {
    FrameSequencer* sequencer;
    LinkFrameBuffer* buffer;
    double time;
};

void Finish(cudaStream_t, cudaError_t status, void* user) {
    auto* p = static_cast<Pending*>(user);
    PlugLogNow(2, "CUDA", "Finish %.0f", p->time);
    // The status also reports a failure of work queued earlier on the stream, so a frame whose
    // copy failed is skipped, not sent.
    if (status == cudaSuccess)
        p->sequencer->FrameDone(p->buffer);
    else
        p->sequencer->FrameSkip(p->buffer);
    delete p;
}

}  // namespace

bool CudaAvailable() { return Runtime() != nullptr; }

void CudaPackFrame(void* streamHandle, LinkFrameBuffer* buffer, const PlugImage& output, const PlugImage& source,
                   const PlugRect& window, FrameSequencer& sequencer) {
    const CudaRuntime* rt = Runtime();
    auto stream = static_cast<cudaStream_t>(streamHandle);
    PlugRect w;
    const int64_t outRow = output.rowBytes, srcRow = source.rowBytes;
    // The order matters: pointers and formats are tested before the calls that use them. Row sizes
    // must be positive multiples of 16, one pixel of four floats, so that the pitches below divide
    // exactly.
    const bool images = rt && output.data && source.data && output.components == 4 && source.components == 4 &&
                        output.depth == kPlugDepthFloat && source.depth == kPlugDepthFloat && outRow > 0 && srcRow > 0 &&
                        outRow % 16 == 0 && srcRow % 16 == 0 && ClipWindow(window, &output, source, &w) &&
                        rt->cudaCheckDeviceRange(output.data, static_cast<size_t>(outRow) *
                                                                  static_cast<size_t>(output.bounds.y2 - output.bounds.y1)) ==
                            cudaSuccess &&
                        rt->cudaCheckDeviceRange(source.data, static_cast<size_t>(srcRow) *
                                                                  static_cast<size_t>(source.bounds.y2 - source.bounds.y1)) ==
                            cudaSuccess;
    if (!images) {
        sequencer.FrameSkip(buffer);
        return;
    }
    Params a{};
    a.img = static_cast<float*>(output.data);
    a.imgPitch = static_cast<int>(outRow / 16);
    // Pixels from the image's first corner to the window's: 2 lines down a pitch of 1920 and 10
    // across give 3850.
    a.imgOffset = (w.y1 - output.bounds.y1) * a.imgPitch + (w.x1 - output.bounds.x1);
    a.src = static_cast<const float*>(source.data);
    a.srcPitch = static_cast<int>(srcRow / 16);
    a.srcOffset = (w.y1 - source.bounds.y1) * a.srcPitch + (w.x1 - source.bounds.x1);
    a.pixels = w.x2 - w.x1;
    a.lines = w.y2 - w.y1;
    // Widened before multiplying, so a large height and pitch cannot wrap and slip under the size
    // limit.
    const uint64_t bytes = buffer ? static_cast<uint64_t>(buffer->height) * buffer->pitch : 0;
    const bool packable = buffer && buffer->base &&
                          (buffer->fourcc == packfmt::RGBA || buffer->fourcc == packfmt::A46L ||
                           buffer->fourcc == packfmt::L48R || buffer->fourcc == packfmt::AB30) &&
                          bytes <= kCudaBufferBytes &&
                          // The window must lie inside the buffer to be packed here.
                          w.x2 - source.bounds.x1 <= static_cast<int>(buffer->width) &&
                          w.y2 - source.bounds.y1 <= static_cast<int>(buffer->height);
    void* device = nullptr;
    if (packable) {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_buffers.find(stream);
        if (it == g_buffers.end()) {
            PlugLogNow(3, "CUDA", "New CUDA stream #%u", static_cast<unsigned>(g_buffers.size()));
            void* m = nullptr;
            // A failed allocation adds no entry: this frame is only copied, and the next one on
            // the stream tries again.
            if (rt->cudaMalloc(&m, kCudaBufferBytes) == cudaSuccess && m) it = g_buffers.emplace(stream, m).first;
        }
        if (it != g_buffers.end()) device = it->second;
    }
    const dim3 block{128, 1, 1};
    // Rounded up to whole blocks: 1930 pixels need 16 blocks, and the kernel ignores the 118
    // surplus threads.
    const dim3 grid{static_cast<uint32_t>((a.pixels + 127) / 128), static_cast<uint32_t>(a.lines), 1};
    if (!device) {
        // Copy only; the buffer handed out is skipped.
        rt->cudaLaunchKernel(&PackKernel, grid, block, &a, sizeof a, stream);
        sequencer.FrameSkip(buffer);
        return;
    }
    // Bytes in one packed pixel, to turn the buffer's byte pitch into the pixel pitch the kernel
    // uses.
    const uint32_t unit = buffer->fourcc == packfmt::A46L ? 8 : buffer->fourcc == packfmt::L48R ? 6 : 4;
    a.dst = device;
    a.kind = buffer->fourcc;
    a.dstPitch = static_cast<int>(buffer->pitch / unit);
    // The buffer row for the window's first line: with height 1080 and a window starting 10 lines
    // into the source, 1069.
    a.row0 = static_cast<int>(buffer->height) - 1 - (w.y1 - source.bounds.y1);
    a.col0 = w.x1 - source.bounds.x1;
    PlugLogNow(2, "CUDA", "CUDA %s %ix%i pitch=%i TS %.0f", FourccName(buffer->fourcc), static_cast<int>(buffer->width),
               static_cast<int>(buffer->height), a.dstPitch, buffer->renderTime);
    // The pixels outside the window keep what the buffer held.
    cudaError_t st = rt->cudaMemcpyAsync(device, buffer->View(0), bytes, cudaMemcpyHostToDevice, stream);
    // Each step is queued only if the one before was accepted; sharing the stream makes them run
    // in this order.
    if (st == cudaSuccess) st = rt->cudaLaunchKernel(&PackKernel, grid, block, &a, sizeof a, stream);
    if (st == cudaSuccess) st = rt->cudaMemcpyAsync(buffer->View(0), device, bytes, cudaMemcpyDeviceToHost, stream);
    auto* pending = new Pending{&sequencer, buffer, buffer->renderTime};
    if (st != cudaSuccess || rt->cudaStreamAddCallback(stream, &Finish, pending, 0) != cudaSuccess) {
        // The callback was not queued, so Finish will not free this.
        delete pending;
        // Copies already queued may still use the buffer's memory, so they must end before the
        // sequencer gets it back.
        rt->cudaStreamSynchronize(stream);
        sequencer.FrameSkip(buffer);
    }
}

void CudaFreeResources() {
    const CudaRuntime* rt = Runtime();
    std::lock_guard<std::mutex> g(g_lock);
    PlugLogNow(3, "CUDA", "CudaFreeResources - #%u buffers", static_cast<unsigned>(g_buffers.size()));
    for (auto& [s, m] : g_buffers)
        if (rt) rt->cudaFree(m);
    // Emptied so that a later frame on the same stream allocates afresh instead of finding a freed
    // pointer.
    g_buffers.clear();
}

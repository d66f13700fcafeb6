// The OpenCL pass: kernels built once per command queue from the embedded
// source, images as float4 buffers, the packed picture read back to the
// frame buffer without blocking and reported from the read's callback.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/ofx/gpu_backends.h"
#include "plugins/openfx/ocl/pack_kernels_cl.h"
#include "plugins/openfx/pack_format.h"
#include "plugins/openfx/plug_log.h"

namespace {

// These values index both name tables and Entry::kernels, so a new kind needs its place in each,
// before kKernels. The short names appear in log messages only.
enum { kCopy = 0, kRGBA, kA46L, kL48R, kKernels };
const char* const kProgramNames[kKernels] = {"FCpy", "FRGBA", "FA46L", "FL48R"};
const char* const kKernelNames[kKernels] = {"NoPackFloatCopy", "PackFloatToFRGBA", "PackFloatToA46L",
                                            "PackFloatToL48R"};

struct Entry {
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_kernel kernels[kKernels] = {};
};

// The cache keeps each queue and its context retained while it holds their
// kernels: a queue freed and its address reused by another never meets the
// stale kernels.
std::mutex g_lock;
std::map<cl_command_queue, Entry> g_cache;

void Error(const char* what, cl_int status) { PlugLogNow(5, "OCLK", "%s [%d]\n", what, static_cast<int>(status)); }

// A null context is returned when the context query fails, with nothing retained. After that point
// a failure still returns an entry that holds the queue and context but lacks kernels;
// OclPackFrame caches it, so a failed build isn't repeated for each frame.
Entry Build(cl_command_queue q) {
    Entry e;
    cl_int st = clGetCommandQueueInfo(q, CL_QUEUE_DEVICE, sizeof e.device, &e.device, nullptr);
    if (st != CL_SUCCESS) Error("Unable to get the device", st);
    st = clGetCommandQueueInfo(q, CL_QUEUE_CONTEXT, sizeof e.context, &e.context, nullptr);
    if (st != CL_SUCCESS) {
        Error("Unable to get the context", st);
        e.context = nullptr;
        return e;
    }
    clRetainCommandQueue(q);
    clRetainContext(e.context);
    // One program holds the four kernels; each is created under its own name.
    const char* source = kPackKernelsSource;
    cl_program program = clCreateProgramWithSource(e.context, 1, &source, nullptr, &st);
    if (!program || st != CL_SUCCESS) {
        char text[64];
        std::snprintf(text, sizeof text, "Unable to create program %s", kProgramNames[0]);
        Error(text, st);
        return e;
    }
    st = clBuildProgram(program, 1, &e.device, "", nullptr, nullptr);
    if (st != CL_SUCCESS) {
        if (st == CL_BUILD_PROGRAM_FAILURE) {
            size_t n = 0;
            const cl_int g = clGetProgramBuildInfo(program, e.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &n);
            std::vector<char> log(n + 1, 0);
            if (g == CL_SUCCESS && clGetProgramBuildInfo(program, e.device, CL_PROGRAM_BUILD_LOG, n, log.data(), nullptr) ==
                                       CL_SUCCESS)
                PlugLogNow(5, "OCLK", "BuildLog: %s", log.data());
            else
                PlugLogNow(5, "OCLK", "Cant get build log, err=%d", static_cast<int>(g));
        }
        char text[64];
        std::snprintf(text, sizeof text, "Unable to build program %s", kProgramNames[0]);
        Error(text, st);
        clReleaseProgram(program);
        return e;
    }
    for (int k = 0; k < kKernels; ++k) {
        e.kernels[k] = clCreateKernel(program, kKernelNames[k], &st);
        if (st != CL_SUCCESS) {
            char text[64];
            std::snprintf(text, sizeof text, "Unable to create kernel %s", kProgramNames[k]);
            Error(text, st);
            e.kernels[k] = nullptr;
        }
    }
    clReleaseProgram(program);  // the kernels keep it
    return e;
}

// Carried through the read's callback. Once registration succeeds, ReadDone owns and deletes it;
// the sequencer and buffer are borrowed and have to live until then.
struct Pending {
    FrameSequencer* sequencer;
    LinkFrameBuffer* buffer;
};

// The runtime may call this on a thread of its own, which the sequencer's lock allows for. An
// aborted read arrives with a negative status and is reported as a skip, so the in-flight count
// still drops.
void CL_CALLBACK ReadDone(cl_event, cl_int status, void* user) {
    auto* p = static_cast<Pending*>(user);
    if (status == CL_COMPLETE)
        p->sequencer->FrameDone(p->buffer);
    else
        p->sequencer->FrameSkip(p->buffer);
    delete p;
}

// Argument numbers come from the list's order, so the callers' lists must match the kernels'
// parameters. clSetKernelArg copies the value, which lets them pass addresses of locals.
bool SetArgs(cl_kernel k, std::initializer_list<std::pair<size_t, const void*>> args) {
    cl_uint i = 0;
    for (const auto& [size, value] : args)
        if (clSetKernelArg(k, i++, size, value) != CL_SUCCESS) return false;
    return true;
}

bool Run(cl_command_queue q, cl_kernel k, const Entry& e, int pixels, int lines) {
    size_t local = 64;
    if (clGetKernelWorkGroupInfo(k, e.device, CL_KERNEL_WORK_GROUP_SIZE, sizeof local, &local, nullptr) != CL_SUCCESS ||
        local == 0)
        local = 1;
    local = std::min<size_t>(local, 256);
    const size_t localSize[2] = {local, 1};
    // The global size has to be a multiple of the local one: 1920 pixels with a local size of 256
    // become 2048. Items therefore run past the row's end, and the true pixel count goes to the
    // kernel as an argument.
    const size_t global[2] = {(static_cast<size_t>(pixels) + local - 1) / local * local, static_cast<size_t>(lines)};
    const cl_int st = clEnqueueNDRangeKernel(q, k, 2, nullptr, global, localSize, 0, nullptr, nullptr);
    if (st != CL_SUCCESS) Error("Unable to enqueue kernel", st);
    return st == CL_SUCCESS;
}

}  // namespace

bool OclAvailable() {
    cl_uint n = 0;
    return clGetPlatformIDs(0, nullptr, &n) == CL_SUCCESS && n > 0;
}

// Normally returns before the picture is ready. Each path ends in one FrameDone or FrameSkip for
// the buffer, here or in ReadDone. A null buffer is accepted and leads to the plain copy.
void OclPackFrame(void* queue, LinkFrameBuffer* buffer, const PlugImage& output, const PlugImage& source,
                  const PlugRect& window, FrameSequencer& sequencer) {
    auto q = static_cast<cl_command_queue>(queue);
    // float4 images only: the render refused anything else.
    PlugRect w;
    // A float4 pixel takes 16 bytes and the pitches below are counted in pixels, so a row size has
    // to be a positive multiple of 16. w is usable only after ClipWindow, the last test, has
    // succeeded.
    const bool images = q && output.data && source.data && output.components == 4 && source.components == 4 &&
                        output.depth == kPlugDepthFloat && source.depth == kPlugDepthFloat && output.rowBytes > 0 &&
                        source.rowBytes > 0 && output.rowBytes % 16 == 0 && source.rowBytes % 16 == 0 &&
                        ClipWindow(window, &output, source, &w);
    if (!images) {
        sequencer.FrameSkip(buffer);
        return;
    }
    Entry e;
    {
        // Build runs under the lock, so two threads can't build for the same queue at once. The
        // entry is copied out, and the enqueueing below goes on without the lock.
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_cache.find(q);
        if (it == g_cache.end()) {
            Entry built = Build(q);
            if (!built.context) {
                sequencer.FrameSkip(buffer);
                return;
            }
            it = g_cache.emplace(q, built).first;
        }
        e = it->second;
    }
    auto out = static_cast<cl_mem>(output.data);
    auto src = static_cast<cl_mem>(source.data);
    const cl_int outPitch = static_cast<cl_int>(output.rowBytes / 16), srcPitch = static_cast<cl_int>(source.rowBytes / 16);
    // Index of the window's first pixel: with a pitch of 1920 and bounds starting at 0, 0, a
    // window starting at x 10, y 5 gives 5 * 1920 + 10 = 9610.
    const cl_int outOffset = (w.y1 - output.bounds.y1) * outPitch + (w.x1 - output.bounds.x1);
    const cl_int srcOffset = (w.y1 - source.bounds.y1) * srcPitch + (w.x1 - source.bounds.x1);
    // kind stays -1 for anything that can't be packed, which selects the plain copy below. unit is
    // the packed pixel's size in bytes.
    int kind = -1, unit = 0;
    if (buffer && buffer->base) {
        if (buffer->fourcc == packfmt::RGBA) kind = kRGBA, unit = 4;
        else if (buffer->fourcc == packfmt::A46L) kind = kA46L, unit = 8;
        else if (buffer->fourcc == packfmt::L48R) kind = kL48R, unit = 6;
        else PlugLogNow(5, "OCLK", "No Kernel");
    }
    // The packed rows: the window clipped to the buffer, placed by position
    // in the source's bounds.
    PlugRect p = w;
    if (kind >= 0) {
        p.x2 = std::min(p.x2, source.bounds.x1 + static_cast<int>(buffer->width));
        p.y2 = std::min(p.y2, source.bounds.y1 + static_cast<int>(buffer->height));
        if (p.Empty() || !e.kernels[kind]) kind = -1;
    }
    if (kind < 0) {
        // Copy only; a buffer handed out is skipped, never left unreported.
        const cl_int pixels = w.x2 - w.x1, lines = w.y2 - w.y1;
        if (e.kernels[kCopy] &&
            SetArgs(e.kernels[kCopy], {{sizeof(cl_mem), &out}, {sizeof(cl_int), &outPitch}, {sizeof(cl_int), &outOffset},
                                       {sizeof(cl_mem), &src}, {sizeof(cl_int), &srcPitch}, {sizeof(cl_int), &srcOffset},
                                       {sizeof(cl_int), &pixels}, {sizeof(cl_int), &lines}}))
            Run(q, e.kernels[kCopy], e, pixels, lines);
        // The copy doesn't touch the frame buffer, so it can be given back while the copy is still
        // queued.
        sequencer.FrameSkip(buffer);
        return;
    }
    // Rows of the window outside the buffer still need their copy.
    if (!(p.x1 == w.x1 && p.x2 == w.x2 && p.y1 == w.y1 && p.y2 == w.y2) && e.kernels[kCopy]) {
        const cl_int pixels = w.x2 - w.x1, lines = w.y2 - w.y1;
        if (SetArgs(e.kernels[kCopy], {{sizeof(cl_mem), &out}, {sizeof(cl_int), &outPitch}, {sizeof(cl_int), &outOffset},
                                       {sizeof(cl_mem), &src}, {sizeof(cl_int), &srcPitch}, {sizeof(cl_int), &srcOffset},
                                       {sizeof(cl_int), &pixels}, {sizeof(cl_int), &lines}}))
            Run(q, e.kernels[kCopy], e, pixels, lines);
    }
    const size_t bytes = static_cast<size_t>(buffer->height) * buffer->pitch;
    cl_int st = CL_SUCCESS;
    // Write-only describes the kernel's access; the host's upload and read-back are still allowed.
    cl_mem device = clCreateBuffer(e.context, CL_MEM_WRITE_ONLY, bytes, nullptr, &st);
    if (!device || st != CL_SUCCESS) {
        Error("Unable to Create Buff", st);
        sequencer.FrameSkip(buffer);
        return;
    }
    // The buffer's current contents go up first, so that the pixels outside
    // the window keep what they held.
    st = clEnqueueWriteBuffer(q, device, CL_FALSE, 0, bytes, buffer->View(0), 0, nullptr, nullptr);
    const cl_int dstPitch = static_cast<cl_int>(buffer->pitch / static_cast<uint32_t>(unit));
    // Rows are counted from the buffer's end: the source's first row lands in the last buffer row.
    // With height 1080, a window starting 10 rows into the source gets 1080 - 1 - 10 = 1069.
    const cl_int row0 = static_cast<cl_int>(buffer->height) - 1 - (p.y1 - source.bounds.y1);
    const cl_int col0 = p.x1 - source.bounds.x1;
    const cl_int pOut = (p.y1 - output.bounds.y1) * outPitch + (p.x1 - output.bounds.x1);
    const cl_int pSrc = (p.y1 - source.bounds.y1) * srcPitch + (p.x1 - source.bounds.x1);
    const cl_int pixels = p.x2 - p.x1, lines = p.y2 - p.y1;
    cl_kernel k = e.kernels[kind];
    if (st != CL_SUCCESS ||
        !SetArgs(k, {{sizeof(cl_mem), &device}, {sizeof(cl_int), &dstPitch}, {sizeof(cl_int), &row0},
                     {sizeof(cl_int), &col0}, {sizeof(cl_mem), &out}, {sizeof(cl_int), &outPitch},
                     {sizeof(cl_int), &pOut}, {sizeof(cl_mem), &src}, {sizeof(cl_int), &srcPitch},
                     {sizeof(cl_int), &pSrc}, {sizeof(cl_int), &pixels}, {sizeof(cl_int), &lines}})) {
        Error("Unable to set kernel arguments", st);
        clReleaseMemObject(device);
        sequencer.FrameSkip(buffer);
        return;
    }
    if (!Run(q, k, e, pixels, lines)) {
        clReleaseMemObject(device);
        sequencer.FrameSkip(buffer);
        return;
    }
    cl_event read = nullptr;
    // No wait lists are given, so upload, pack and read rely on the queue running its commands in
    // order. The event is requested for the callback to hang on.
    st = clEnqueueReadBuffer(q, device, CL_FALSE, 0, bytes, buffer->View(0), 0, nullptr, &read);
    if (st != CL_SUCCESS || !read) {
        Error("Unable to Read Buff", st);
        // Waits for the upload, which reads the frame's memory, before the buffer is given back.
        clFinish(q);
        clReleaseMemObject(device);
        sequencer.FrameSkip(buffer);
        return;
    }
    auto* pending = new Pending{&sequencer, buffer};
    // The callback may have run before this call returns, so pending isn't touched after a
    // success.
    st = clSetEventCallback(read, CL_COMPLETE, &ReadDone, pending);
    if (st != CL_SUCCESS) {
        Error("Unable to Register Callback", st);
        delete pending;
        // Without a callback the read is waited for here, so that FrameDone doesn't announce a
        // picture still being written.
        clWaitForEvents(1, &read);
        sequencer.FrameDone(buffer);
    }
    // Without a flush the callback might wait for the host's next command.
    clFlush(q);
    // The runtime keeps the event and the device buffer until the commands using them have
    // finished, so our references can be dropped now.
    clReleaseEvent(read);
    clReleaseMemObject(device);
}

// Undoes the two retains from Build and releases the kernels. The copies of Entry taken by
// OclPackFrame hold no references of their own, so no pack call may be under way. A queue seen
// again later gets a fresh build.
void OclFreeResources() {
    std::lock_guard<std::mutex> g(g_lock);
    PlugLogNow(3, "OCLK", "OclFreeResources - #%u kernels", static_cast<unsigned>(g_cache.size()));
    for (auto& [q, e] : g_cache) {
        for (cl_kernel k : e.kernels)
            if (k) clReleaseKernel(k);
        if (e.context) clReleaseContext(e.context);
        clReleaseCommandQueue(q);
    }
    g_cache.clear();
}

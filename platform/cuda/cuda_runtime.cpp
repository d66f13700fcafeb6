// The CUDA-runtime-like layer: host memory as device memory, one worker
// thread per stream running its work in order, kernels as host functions.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cuda/cuda_layer.h"

// Carries out the runtime's calls on host memory. Work passes through Submit into a stream's
// queue, and RunWorker takes it off on that stream's own thread; with a null stream it runs on the
// calling thread instead. The record's mutex guards its queue, flags and errors, and one condition
// variable serves both the worker waiting for work and Drain waiting for idleness. Two global
// maps, each under its own lock, say which allocations and streams exist, so a stream handle is
// looked up before it is dereferenced.
struct CudaStreamRecord {
    // One queued piece of work: an operation, or a callback (op empty).
    struct Work {
        std::function<cudaError_t()> op;
        cudaStreamCallback_t callback = nullptr;
        void* userData = nullptr;
    };

    std::mutex m;
    std::condition_variable changed;
    std::deque<Work> queue;
    // True from the moment work leaves the queue until it has finished; without it an empty queue
    // would look idle while its last item still runs.
    bool busy = false;
    bool stop = false;
    cudaError_t error = cudaSuccess;     // first error since it was last reported
    cudaError_t injected = cudaSuccess;  // reported by the next callback
    std::thread worker;

    // A stream nobody destroyed ends with the library: after its work.
    ~CudaStreamRecord() {
        // LayerStreamDestroy has already joined the worker of a stream it ended, so nothing is
        // left to do here.
        if (!worker.joinable()) return;
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
            changed.notify_all();
        }
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
};

namespace {

// Successful calls leave this value alone: it stays until a later failure on the same thread
// replaces it or LayerGetLastError clears it.
thread_local cudaError_t tLastError = cudaSuccess;

cudaError_t Fail(cudaError_t e) {
    tLastError = e;
    return e;
}

// Allocations: base address to size.
std::mutex gAllocLock;
// Holds the size the caller asked for, not the rounded one, so range checks stop at the requested
// end.
std::map<uintptr_t, size_t> gAllocations;

// The entry before upper_bound has the greatest base not above p, the only one that can contain
// it. Comparing bytes with end - p avoids a sum that could wrap. With base 4096 and size 100, p =
// 4146 leaves 50 bytes: 50 pass, 51 fail.
bool InAllocation(const void* pointer, size_t bytes) {
    const auto p = reinterpret_cast<uintptr_t>(pointer);
    std::lock_guard<std::mutex> g(gAllocLock);
    auto it = gAllocations.upper_bound(p);
    if (it == gAllocations.begin()) return false;
    --it;
    const uintptr_t end = it->first + it->second;
    return p >= it->first && p <= end && bytes <= end - p;
}

// Streams the layer made, by handle.
std::mutex gStreamLock;
// Shared ownership keeps a record alive for a call that has looked it up while another thread
// removes it from the map.
std::map<CudaStreamRecord*, std::shared_ptr<CudaStreamRecord>> gStreams;

std::shared_ptr<CudaStreamRecord> FindStream(cudaStream_t handle) {
    std::lock_guard<std::mutex> g(gStreamLock);
    auto it = gStreams.find(handle);
    return it == gStreams.end() ? nullptr : it->second;
}

void RunWorker(CudaStreamRecord* s) {
    std::unique_lock<std::mutex> lock(s->m);
    for (;;) {
        s->changed.wait(lock, [s] { return s->stop || !s->queue.empty(); });
        // Stop alone does not end the loop: work still queued is run first, which is what lets a
        // join wait for it.
        if (s->queue.empty()) return;  // stopping, and nothing left
        CudaStreamRecord::Work w = std::move(s->queue.front());
        s->queue.pop_front();
        s->busy = true;
        if (w.op) {
            // The mutex is released while the work runs, so other threads, and the work itself,
            // can queue more on this stream.
            lock.unlock();
            const cudaError_t e = w.op();
            lock.lock();
            // Only the first failure is kept, and later work still runs: results 1 and then 17
            // leave 1 to be reported.
            if (e != cudaSuccess && s->error == cudaSuccess) s->error = e;
        } else {
            // An injected error takes precedence over a real one, and both are cleared by this
            // report. The following callback sees cudaSuccess unless something fails in between.
            cudaError_t status = s->injected != cudaSuccess ? s->injected : s->error;
            s->injected = cudaSuccess;
            s->error = cudaSuccess;
            lock.unlock();
            w.callback(reinterpret_cast<cudaStream_t>(s), status, w.userData);
            lock.lock();
        }
        s->busy = false;
        s->changed.notify_all();
    }
}

bool OnWorkerOf(const CudaStreamRecord* s) { return s->worker.get_id() == std::this_thread::get_id(); }

// Waits until the stream has run everything queued; its first error since
// last reported, which it clears.
cudaError_t Drain(CudaStreamRecord* s) {
    std::unique_lock<std::mutex> lock(s->m);
    s->changed.wait(lock, [s] { return s->queue.empty() && !s->busy; });
    const cudaError_t e = s->error;
    s->error = cudaSuccess;
    return e;
}

cudaError_t SyncAll() {
    // The streams are copied out so that gStreamLock is not held during the waits. A queued
    // callback may call back into the layer and need that lock, and the drain would then never
    // finish.
    std::vector<std::shared_ptr<CudaStreamRecord>> all;
    {
        std::lock_guard<std::mutex> g(gStreamLock);
        for (auto& [handle, s] : gStreams) all.push_back(s);
    }
    cudaError_t first = cudaSuccess;
    for (auto& s : all) {
        if (OnWorkerOf(s.get())) continue;  // a stream's own work cannot wait for itself
        const cudaError_t e = Drain(s.get());
        // The loop goes on after an error, so every stream in the list but the caller's own is
        // drained; only the first error is returned, though each drain clears its stream's.
        if (first == cudaSuccess) first = e;
    }
    return first;
}

// Queues the work on a stream, or runs it now on the default stream after
// every other stream's work (as the runtime's legacy default stream waits).
cudaError_t Submit(cudaStream_t handle, CudaStreamRecord::Work work) {
    if (!handle) {
        SyncAll();
        if (work.op) {
            const cudaError_t e = work.op();
            return e == cudaSuccess ? e : Fail(e);
        }
        // On the default stream the callback runs on the caller's thread and has returned before
        // Submit does.
        work.callback(nullptr, cudaSuccess, work.userData);
        return cudaSuccess;
    }
    std::shared_ptr<CudaStreamRecord> s = FindStream(handle);
    if (!s) return Fail(cudaErrorInvalidResourceHandle);
    std::lock_guard<std::mutex> g(s->m);
    s->queue.push_back(std::move(work));
    s->changed.notify_all();
    return cudaSuccess;
}

// Returns the error without recording it; the callers pass it to Fail. For the kinds that name a
// device side, only that side is looked up, never the host pointer.
cudaError_t CheckCopy(void* to, const void* from, size_t bytes, cudaMemcpyKind kind) {
    if (bytes == 0) return cudaSuccess;
    if (!to || !from) return cudaErrorInvalidValue;
    switch (kind) {
        case cudaMemcpyHostToHost:
        case cudaMemcpyDefault: return cudaSuccess;
        case cudaMemcpyHostToDevice: return InAllocation(to, bytes) ? cudaSuccess : cudaErrorInvalidDevicePointer;
        case cudaMemcpyDeviceToHost: return InAllocation(from, bytes) ? cudaSuccess : cudaErrorInvalidDevicePointer;
        case cudaMemcpyDeviceToDevice:
            return InAllocation(to, bytes) && InAllocation(from, bytes) ? cudaSuccess : cudaErrorInvalidDevicePointer;
    }
    // Reached only by a kind outside the enumerators, such as 7.
    return cudaErrorInvalidMemcpyDirection;
}

cudaError_t LayerMalloc(void** pointer, size_t bytes) {
    if (!pointer) return Fail(cudaErrorInvalidValue);
    *pointer = nullptr;
    if (bytes == 0) return cudaSuccess;
    // Rounded up to whole 256-byte units, as device allocations are aligned.
    if (bytes > (SIZE_MAX >> 1)) return Fail(cudaErrorMemoryAllocation);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 becomes 355 with the low
    // eight bits cleared, which is 256. The limit above keeps the addition from wrapping.
    const size_t rounded = (bytes + 255) & ~size_t{255};
    void* p = std::aligned_alloc(256, rounded);
    if (!p) return Fail(cudaErrorMemoryAllocation);
    std::lock_guard<std::mutex> g(gAllocLock);
    gAllocations[reinterpret_cast<uintptr_t>(p)] = bytes;
    *pointer = p;
    return cudaSuccess;
}

cudaError_t LayerFree(void* pointer) {
    if (!pointer) return cudaSuccess;
    {
        std::lock_guard<std::mutex> g(gAllocLock);
        // Only the exact base address is accepted, so a pointer into the middle of a block is
        // refused, and this happens before any waiting.
        if (!gAllocations.count(reinterpret_cast<uintptr_t>(pointer))) return Fail(cudaErrorInvalidDevicePointer);
    }
    SyncAll();
    std::lock_guard<std::mutex> g(gAllocLock);
    // The lock was given up during the wait, so the entry may be gone. The erase decides: of two
    // threads freeing one pointer, just one gets past here to the free.
    if (!gAllocations.erase(reinterpret_cast<uintptr_t>(pointer))) return Fail(cudaErrorInvalidDevicePointer);
    std::free(pointer);
    return cudaSuccess;
}

cudaError_t LayerMemcpy(void* to, const void* from, size_t bytes, cudaMemcpyKind kind) {
    if (const cudaError_t e = CheckCopy(to, from, bytes, kind)) return Fail(e);
    SyncAll();
    if (bytes) std::memmove(to, from, bytes);
    return cudaSuccess;
}

cudaError_t LayerMemcpyAsync(void* to, const void* from, size_t bytes, cudaMemcpyKind kind, cudaStream_t stream) {
    if (const cudaError_t e = CheckCopy(to, from, bytes, kind)) return Fail(e);
    if (bytes == 0) return cudaSuccess;
    // The ranges were checked at the call and only the addresses are captured, so both buffers
    // must stay valid until the stream has run the copy.
    return Submit(stream, {[to, from, bytes] {
                               std::memmove(to, from, bytes);
                               return cudaSuccess;
                           },
                           nullptr, nullptr});
}

cudaError_t LayerMemset(void* pointer, int value, size_t bytes) {
    if (bytes == 0) return cudaSuccess;
    if (!InAllocation(pointer, bytes)) return Fail(cudaErrorInvalidDevicePointer);
    SyncAll();
    std::memset(pointer, value, bytes);
    return cudaSuccess;
}

cudaError_t LayerStreamCreate(cudaStream_t* stream) {
    if (!stream) return Fail(cudaErrorInvalidValue);
    auto s = std::make_shared<CudaStreamRecord>();
    s->worker = std::thread(RunWorker, s.get());
    std::lock_guard<std::mutex> g(gStreamLock);
    gStreams[s.get()] = s;
    *stream = s.get();
    return cudaSuccess;
}

cudaError_t LayerStreamDestroy(cudaStream_t stream) {
    std::shared_ptr<CudaStreamRecord> s = FindStream(stream);
    // A callback cannot destroy its own stream, since the worker would have to join itself.
    if (!s || OnWorkerOf(s.get())) return Fail(cudaErrorInvalidResourceHandle);
    {
        std::lock_guard<std::mutex> g(gStreamLock);
        // Taken out of the map first, so new lookups of the handle fail before the worker is told
        // to stop.
        if (!gStreams.erase(stream)) return Fail(cudaErrorInvalidResourceHandle);  // destroyed meanwhile
    }
    {
        // Setting stop under the mutex means the worker cannot miss the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard<std::mutex> g(s->m);
        s->stop = true;
        s->changed.notify_all();
    }
    s->worker.join();  // after the queued work
    return cudaSuccess;
}

cudaError_t LayerStreamSynchronize(cudaStream_t stream) {
    if (!stream) return SyncAll();
    std::shared_ptr<CudaStreamRecord> s = FindStream(stream);
    if (!s || OnWorkerOf(s.get())) return Fail(cudaErrorInvalidResourceHandle);
    const cudaError_t e = Drain(s.get());
    return e == cudaSuccess ? e : Fail(e);
}

cudaError_t LayerStreamQuery(cudaStream_t stream) {
    if (!stream) return cudaSuccess;  // default-stream work runs at once
    std::shared_ptr<CudaStreamRecord> s = FindStream(stream);
    if (!s) return Fail(cudaErrorInvalidResourceHandle);
    std::lock_guard<std::mutex> g(s->m);
    // Not being ready is an answer rather than a failure, so it is not recorded as the thread's
    // last error.
    return s->queue.empty() && !s->busy ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t LayerStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData, uint32_t) {
    if (!callback) return Fail(cudaErrorInvalidValue);
    // The empty op is what marks this work as a callback for Submit and RunWorker.
    return Submit(stream, {{}, callback, userData});
}

cudaError_t LayerDeviceSynchronize() { return SyncAll(); }

// Calls the kernel one thread after another, block by block with x fastest: a grid of 2 and a
// block of 4 give eight calls in sequence. A kernel must therefore not wait for another thread of
// its launch.
cudaError_t RunGrid(CudaKernel kernel, dim3 grid, dim3 block, const std::vector<uint8_t>& params) {
    CudaThreadIndex at;
    at.gridDim = grid;
    at.blockDim = block;
    for (at.blockIdx.z = 0; at.blockIdx.z < grid.z; ++at.blockIdx.z)
        for (at.blockIdx.y = 0; at.blockIdx.y < grid.y; ++at.blockIdx.y)
            for (at.blockIdx.x = 0; at.blockIdx.x < grid.x; ++at.blockIdx.x)
                for (at.threadIdx.z = 0; at.threadIdx.z < block.z; ++at.threadIdx.z)
                    for (at.threadIdx.y = 0; at.threadIdx.y < block.y; ++at.threadIdx.y)
                        for (at.threadIdx.x = 0; at.threadIdx.x < block.x; ++at.threadIdx.x)
                            kernel(at, params.data());
    return cudaSuccess;
}

cudaError_t LayerLaunchKernel(CudaKernel kernel, dim3 grid, dim3 block, const void* params, size_t paramBytes,
                              cudaStream_t stream) {
    if (!kernel || paramBytes > kCudaMaxParamBytes || (paramBytes > 0 && !params)) return Fail(cudaErrorInvalidValue);
    const uint64_t threads = uint64_t{block.x} * block.y * block.z;
    // A block of 16 x 16 x 4 makes 1024 threads and passes; 16 x 16 x 5 makes 1280 and is refused.
    if (!grid.x || !grid.y || !grid.z || !block.x || !block.y || !block.z || threads > kCudaMaxThreadsPerBlock ||
        block.z > 64 || grid.y > 65535 || grid.z > 65535 || grid.x > 0x7FFFFFFFu)
        return Fail(cudaErrorInvalidConfiguration);
    const auto* bytes = static_cast<const uint8_t*>(params);
    std::vector<uint8_t> copied(bytes, bytes + paramBytes);
    return Submit(stream, {[kernel, grid, block, copied = std::move(copied)] { return RunGrid(kernel, grid, block, copied); },
                           nullptr, nullptr});
}

cudaError_t LayerGetLastError() {
    const cudaError_t e = tLastError;
    tLastError = cudaSuccess;
    return e;
}

const char* LayerGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess: return "cudaSuccess";
        case cudaErrorInvalidValue: return "cudaErrorInvalidValue";
        case cudaErrorMemoryAllocation: return "cudaErrorMemoryAllocation";
        case cudaErrorInvalidConfiguration: return "cudaErrorInvalidConfiguration";
        case cudaErrorInvalidDevicePointer: return "cudaErrorInvalidDevicePointer";
        case cudaErrorInvalidMemcpyDirection: return "cudaErrorInvalidMemcpyDirection";
        case cudaErrorInvalidResourceHandle: return "cudaErrorInvalidResourceHandle";
        case cudaErrorNotReady: return "cudaErrorNotReady";
        case cudaErrorLaunchFailure: return "cudaErrorLaunchFailure";
    }
    return "unrecognized error code";
}

cudaError_t LayerCheckDeviceRange(const void* pointer, size_t bytes) {
    return pointer && InAllocation(pointer, bytes) ? cudaSuccess : cudaErrorInvalidDevicePointer;
}

// Affects whichever callback the worker takes next, even one queued before this call; a second
// injection replaces one not yet reported.
cudaError_t LayerStreamInjectError(cudaStream_t stream, cudaError_t error) {
    std::shared_ptr<CudaStreamRecord> s = FindStream(stream);
    if (!s) return Fail(cudaErrorInvalidResourceHandle);
    std::lock_guard<std::mutex> g(s->m);
    s->injected = error;
    return cudaSuccess;
}

// Initialised by position, so the order must follow the members of CudaRuntime. Several
// neighbours, such as destroy, synchronize and query, share one signature, and swapping them would
// still compile.
const CudaRuntime kRuntime = {
    kCudaLayerVersion,     LayerMalloc,          LayerFree,           LayerMemcpy,
    LayerMemcpyAsync,      LayerMemset,          LayerStreamCreate,   LayerStreamDestroy,
    LayerStreamSynchronize, LayerStreamQuery,    LayerStreamAddCallback, LayerDeviceSynchronize,
    LayerLaunchKernel,     LayerGetLastError,    LayerGetErrorString, LayerCheckDeviceRange,
    LayerStreamInjectError,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CudaRuntime* QvCudaGetRuntime(uint32_t version) {
    return version == kCudaLayerVersion ? &kRuntime : nullptr;
}

#pragma once
// A CUDA-runtime-like layer of our own, for machines without a CUDA device:
// device memory is host memory, each stream runs its work in order on a
// thread of its own, and a kernel is a host function called once per
// thread of the launch grid. It lives in its own shared library
// (libqvcudart.so), whose one entry point hands out the table below; the
// plug-in binds it through the loader at the end of this file, and only
// where a setting names it.
//
// The layer touches only memory and streams it made: a pointer that lies in
// no allocation of its own (a real runtime's device pointer, say) or a
// stream it did not create is refused with an error, never dereferenced.
#include <cstddef>
#include <cstdint>

enum cudaError_t : int32_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorLaunchFailure = 719,
};

enum cudaMemcpyKind : int32_t {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,  // each side checked against the allocations
};

struct CudaStreamRecord;  // opaque
using cudaStream_t = CudaStreamRecord*;  // null: the default stream

struct dim3 {
    uint32_t x = 1, y = 1, z = 1;
};

// Where one thread of a launch stands.
struct CudaThreadIndex {
    dim3 gridDim, blockDim, blockIdx, threadIdx;
};
// A kernel: called once per thread with the launch's parameter block (the
// layer's copy of it).
using CudaKernel = void (*)(const CudaThreadIndex& at, const void* params);

// Runs on the stream's thread after the work queued before it; status is
// the first error of that work (cudaSuccess when none).
using cudaStreamCallback_t = void (*)(cudaStream_t stream, cudaError_t status, void* userData);

constexpr uint32_t kCudaLayerVersion = 1;
constexpr uint32_t kCudaMaxThreadsPerBlock = 1024;
constexpr size_t kCudaMaxParamBytes = 4096;

struct CudaRuntime {
    uint32_t version;  // kCudaLayerVersion
    cudaError_t (*cudaMalloc)(void** pointer, size_t bytes);
    // Waits for every stream first (as the runtime's own free does), so no
    // queued work touches freed memory. Null is allowed.
    cudaError_t (*cudaFree)(void* pointer);
    cudaError_t (*cudaMemcpy)(void* to, const void* from, size_t bytes, cudaMemcpyKind kind);
    cudaError_t (*cudaMemcpyAsync)(void* to, const void* from, size_t bytes, cudaMemcpyKind kind,
                                   cudaStream_t stream);
    cudaError_t (*cudaMemset)(void* pointer, int value, size_t bytes);
    cudaError_t (*cudaStreamCreate)(cudaStream_t* stream);
    // Waits for the stream's work, then ends it.
    cudaError_t (*cudaStreamDestroy)(cudaStream_t stream);
    cudaError_t (*cudaStreamSynchronize)(cudaStream_t stream);
    cudaError_t (*cudaStreamQuery)(cudaStream_t stream);  // cudaErrorNotReady while work is queued
    cudaError_t (*cudaStreamAddCallback)(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                         uint32_t flags);
    cudaError_t (*cudaDeviceSynchronize)();
    // At most kCudaMaxThreadsPerBlock threads a block, no dimension 0. The
    // parameters (a struct of the kernel's arguments, at most
    // kCudaMaxParamBytes) are copied at the launch, as a real launch copies
    // its arguments: the caller's block may go at once.
    cudaError_t (*cudaLaunchKernel)(CudaKernel kernel, dim3 grid, dim3 block, const void* params, size_t paramBytes,
                                    cudaStream_t stream);
    // The last error of the calling thread, cleared by the call.
    cudaError_t (*cudaGetLastError)();
    const char* (*cudaGetErrorString)(cudaError_t error);
    // cudaSuccess when [pointer, pointer + bytes) lies inside one allocation
    // of this layer; cudaErrorInvalidDevicePointer otherwise.
    cudaError_t (*cudaCheckDeviceRange)(const void* pointer, size_t bytes);
    // For tests: the stream's next callback reports this error, as after a
    // failed kernel.
    cudaError_t (*cudaStreamInjectError)(cudaStream_t stream, cudaError_t error);
};

// The library's one entry point: the table, or null for a version it does
// not serve.
extern "C" const CudaRuntime* QvCudaGetRuntime(uint32_t version);
#define QV_CUDA_ENTRY_POINT "QvCudaGetRuntime"

namespace plat {

// Loads the layer's library from the path (a setting names it) and binds
// its table, once per process: later calls give the table bound first. Null
// when the path is empty or the library or its entry point is missing; the
// text says why (at most errorBytes, may be null).
const CudaRuntime* CudaRuntimeBind(const char* path, char* error = nullptr, size_t errorBytes = 0);
// The table bound so far, or null: no CUDA.
const CudaRuntime* CudaRuntimeBound();

}  // namespace plat

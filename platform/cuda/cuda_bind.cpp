/*
 * Loads a CUDA layer from a shared library and publishes its table for the whole process.
 * CudaRuntimeBind does the loading under a mutex and stores the table in an atomic, which
 * CudaRuntimeBound reads without the mutex, giving null until a bind has succeeded. A library that
 * fails the entry point or version test is unloaded, so a later call may try another path.
 */
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/cuda/cuda_layer.h"
#include "platform/dynlib.h"

namespace plat {

namespace {

std::mutex gBindLock;
std::atomic<const CudaRuntime*> gBound{nullptr};

void Say(char* error, size_t errorBytes, const char* format, const char* what) {
    if (error && errorBytes) std::snprintf(error, errorBytes, format, what);
}

}  // namespace

const CudaRuntime* CudaRuntimeBind(const char* path, char* error, size_t errorBytes) {
    Say(error, errorBytes, "%s", "");
    std::lock_guard<std::mutex> g(gBindLock);
    // Once bound, later calls get the same table whatever path they pass, even a null one.
    if (const CudaRuntime* bound = gBound.load(std::memory_order_acquire)) return bound;
    if (!path || !*path) {
        Say(error, errorBytes, "%s", "no CUDA layer named");
        return nullptr;
    }
    Library lib = LibraryLoad(path);
    if (!lib) {
        Say(error, errorBytes, "%s", LibraryError());
        return nullptr;
    }
    using Entry = const CudaRuntime* (*)(uint32_t);
    auto entry = reinterpret_cast<Entry>(LibrarySymbol(lib, QV_CUDA_ENTRY_POINT));
    const CudaRuntime* table = entry ? entry(kCudaLayerVersion) : nullptr;
    if (!table) {
        Say(error, errorBytes, "%s", entry ? "CUDA layer of another version" : "not a CUDA layer");
        LibraryFree(lib);
        return nullptr;
    }
    // Kept loaded for the life of the process: callers hold its table.
    gBound.store(table, std::memory_order_release);
    return table;
}

const CudaRuntime* CudaRuntimeBound() { return gBound.load(std::memory_order_acquire); }

}  // namespace plat

#include "encoder/core/sysutil.h"

#include <cstdlib>

#include "platform/clock.h"
#include "platform/fs.h"

namespace {
int64_t CounterNs() {
    const int64_t c = plat::PerformanceCounter();
    const int64_t f = plat::PerformanceFrequency();
    if (f == 10000000) return c * 100;
    return (c / f) * 1000000000 + (c % f) * 1000000000 / f;
}
}  // namespace

int64_t MonotonicMs() { return CounterNs() / 1000000; }
int64_t MonotonicUs() { return CounterNs() / 1000; }

void* AlignedAlloc(size_t size, size_t alignment) {
    if (alignment == 0) alignment = 32;
    size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (rounded < size) return nullptr;
    if (rounded == 0) rounded = alignment;
    return std::aligned_alloc(alignment, rounded);
}

void AlignedFree(void* block) { std::free(block); }

size_t GetPageSize() { return 4096; }

int FileAccessFlags(const char* path) {
    if (!path || !plat::PathExists(path)) return 0;
    return 1 + (plat::PathReadable(path) ? 2 : 0) + (plat::PathWritable(path) ? 4 : 0);
}

void AtExit(void (*function)()) {
    if (function) std::atexit(function);
}

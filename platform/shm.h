#pragma once
#include <cstddef>

namespace plat {

// Named shared memory. The creator owns the name and removes it.
struct SharedMemory {
    void* base = nullptr;
    size_t size = 0;
    int fd = -1;
    bool owner = false;
    char name[256] = {};
};

// Creates (or opens when it exists and is large enough) the named mapping.
bool SharedMemoryCreate(SharedMemory& shm, const char* name, size_t size);
// Opens an existing mapping of at least size bytes.
bool SharedMemoryOpen(SharedMemory& shm, const char* name, size_t size);
// Unmaps; the owner also removes the name unless keepName is set.
void SharedMemoryClose(SharedMemory& shm, bool keepName = false);
bool SharedMemoryExists(const char* name);

}  // namespace plat

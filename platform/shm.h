#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Named shared memory. The creator owns the name and removes it. Windows
// names ("Global\c3varnock_cmd") become one POSIX name ("/Global_c3varnock_cmd").
struct SharedMemory {
    void* base = nullptr;
    size_t size = 0;
    int fd = -1;
    bool owner = false;
    int error = 0;  // system error of the last failure
    char name[256] = {};
};

enum SharedMemoryResult : int {
    kShmOk = 0,
    kShmCreateFailed = 1,  // the name could not be created or opened
    kShmMapFailed = 2,     // it exists but could not be sized or mapped
};

// Creates (or takes over when it exists and is ours) the named mapping with
// the creation mode (permission bits) and, when group is not negative, that
// group. An existing object of another owner is refused (EACCES); one of ours
// gets the mode and group again, and grows to size when it is smaller. The
// mapping is sparse: only pages written take room.
SharedMemoryResult SharedMemoryCreateWith(SharedMemory& shm, const char* name, size_t size, unsigned mode,
                                          int group);
// The same, owner only (mode 0600).
bool SharedMemoryCreate(SharedMemory& shm, const char* name, size_t size);
// Opens an existing mapping of at least size bytes.
SharedMemoryResult SharedMemoryOpenWith(SharedMemory& shm, const char* name, size_t size);
bool SharedMemoryOpen(SharedMemory& shm, const char* name, size_t size);
// Unmaps; the owner also removes the name unless keepName is set.
void SharedMemoryClose(SharedMemory& shm, bool keepName = false);
bool SharedMemoryExists(const char* name);
// The POSIX name a mapping name becomes.
void SharedMemoryPosixName(const char* name, char* out, size_t size);

// Bytes still free for named shared memory (what a write into a sparse
// mapping may take before it faults); UINT64_MAX when unknown.
uint64_t SharedMemoryFreeBytes();
// Bytes of the mapping that are not backed by memory yet.
uint64_t SharedMemoryUnbackedBytes(const SharedMemory& shm);
// Permission bits and owner ids of a mapping's object; false when not open.
bool SharedMemoryAccessOf(const SharedMemory& shm, unsigned* mode, int* user, int* group);

// The group id of a group name; false when there is none of that name.
bool GroupIdByName(const char* name, int* group);

}  // namespace plat

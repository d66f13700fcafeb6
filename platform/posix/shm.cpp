/*
 * Wraps POSIX shared memory objects as one mapped block described by a SharedMemory record.
 * Creating and opening both turn the caller's name into a link name, open a descriptor, check or
 * grow the object and map it, leaving base, size, fd and owner for SharedMemoryClose to release. A
 * failing step stores its error number in the record. The query functions leave the record as it
 * is.
 */
#include "platform/shm.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace plat {
namespace {

// QV_SHM_NAMESPACE, when set, goes in front of every name, so that test runs
// on one machine never meet each other's links.
const char* NameSpace() {
    const char* ns = std::getenv("QV_SHM_NAMESPACE");
    return ns ? ns : "";
}

// The record is filled in only once mmap has succeeded. Until then the descriptor belongs to the
// caller, who must close it on failure.
bool MapFd(SharedMemory& shm, int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    shm.base = p;
    shm.size = size;
    shm.fd = fd;
    return true;
}

// Saves errno before close can overwrite it, so call this straight after the failing step.
SharedMemoryResult Fail(SharedMemory& shm, int fd, SharedMemoryResult result) {
    shm.error = errno;
    if (fd >= 0) close(fd);
    return result;
}

}  // namespace

// Separators inside the prefix and the name become underscores, because a portable name has just
// its leading slash: without a prefix "a/b" gives "/a_b". A long name is cut so that the closing
// zero still fits.
void SharedMemoryPosixName(const char* name, char* out, size_t size) {
    if (!out || size < 2) return;
    size_t n = 0;
    out[n++] = '/';
    for (const char* p = NameSpace(); *p && n + 1 < size; ++p) out[n++] = (*p == '/' || *p == '\\') ? '_' : *p;
    for (const char* p = name ? name : ""; *p && n + 1 < size; ++p) out[n++] = (*p == '/' || *p == '\\') ? '_' : *p;
    out[n] = 0;
}

// Without O_EXCL an existing object of this name is reused with its contents, provided that this
// user owns it. A negative group leaves the group alone.
SharedMemoryResult SharedMemoryCreateWith(SharedMemory& shm, const char* name, size_t size, unsigned mode,
                                          int group) {
    shm.error = 0;
    if (!name || size == 0) {
        shm.error = EINVAL;
        return kShmCreateFailed;
    }
    SharedMemoryPosixName(name, shm.name, sizeof shm.name);
    const mode_t bits = static_cast<mode_t>(mode & 0777);
    int fd = shm_open(shm.name, O_RDWR | O_CREAT | O_NOFOLLOW, bits);
    if (fd < 0) return Fail(shm, -1, kShmCreateFailed);
    struct stat st;
    if (fstat(fd, &st) != 0) return Fail(shm, fd, kShmCreateFailed);
    // The name may already belong to another user's object. No call failed here, so errno is set
    // by hand for Fail.
    if (st.st_uid != geteuid()) {
        errno = EACCES;
        return Fail(shm, fd, kShmCreateFailed);
    }
    // O_CREAT's mode passes the umask and an object we made before may carry
    // older bits: set them as asked.
    if (fchmod(fd, bits) != 0) return Fail(shm, fd, kShmCreateFailed);
    if (group >= 0 && fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0)
        return Fail(shm, fd, kShmCreateFailed);
    // A new object has size 0 and grows here. A larger one is not shrunk, since other processes
    // may have its tail mapped.
    if (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)
        return Fail(shm, fd, kShmMapFailed);
    if (!MapFd(shm, fd, size)) return Fail(shm, fd, kShmMapFailed);
    shm.owner = true;
    return kShmOk;
}

bool SharedMemoryCreate(SharedMemory& shm, const char* name, size_t size) {
    return SharedMemoryCreateWith(shm, name, size, 0600, -1) == kShmOk;
}

SharedMemoryResult SharedMemoryOpenWith(SharedMemory& shm, const char* name, size_t size) {
    shm.error = 0;
    if (!name || size == 0) {
        shm.error = EINVAL;
        return kShmCreateFailed;
    }
    SharedMemoryPosixName(name, shm.name, sizeof shm.name);
    int fd = shm_open(shm.name, O_RDWR | O_NOFOLLOW, 0);
    if (fd < 0) return Fail(shm, -1, kShmCreateFailed);
    struct stat st;
    if (fstat(fd, &st) != 0) return Fail(shm, fd, kShmMapFailed);
    // Touching mapped pages past the object's end raises SIGBUS, so an object that is still too
    // small is refused.
    if (static_cast<size_t>(st.st_size) < size) {
        errno = EINVAL;
        return Fail(shm, fd, kShmMapFailed);
    }
    if (!MapFd(shm, fd, size)) return Fail(shm, fd, kShmMapFailed);
    shm.owner = false;
    return kShmOk;
}

bool SharedMemoryOpen(SharedMemory& shm, const char* name, size_t size) {
    return SharedMemoryOpenWith(shm, name, size) == kShmOk;
}

// Unlinking removes the name only; mappings held by other processes live on. The reset fields make
// a second close do nothing.
void SharedMemoryClose(SharedMemory& shm, bool keepName) {
    if (shm.base) munmap(shm.base, shm.size);
    if (shm.fd >= 0) close(shm.fd);
    if (shm.owner && !keepName && shm.name[0]) shm_unlink(shm.name);
    shm.base = nullptr;
    shm.size = 0;
    shm.fd = -1;
    shm.owner = false;
}

bool SharedMemoryExists(const char* name) {
    if (!name) return false;
    char n[256];
    SharedMemoryPosixName(name, n, sizeof n);
    int fd = shm_open(n, O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

uint64_t SharedMemoryFreeBytes() {
    struct statvfs vs;
    if (statvfs("/dev/shm", &vs) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(vs.f_bavail) * static_cast<uint64_t>(vs.f_frsize);
}

// Pages get memory when first written. With a size of 1048576 and 512 blocks of 512 bytes, 262144
// are backed and 786432 are not.
uint64_t SharedMemoryUnbackedBytes(const SharedMemory& shm) {
    struct stat st;
    if (shm.fd < 0 || fstat(shm.fd, &st) != 0) return shm.size;
    const uint64_t backed = static_cast<uint64_t>(st.st_blocks) * 512u;
    return backed >= shm.size ? 0 : shm.size - backed;
}

bool SharedMemoryAccessOf(const SharedMemory& shm, unsigned* mode, int* user, int* group) {
    struct stat st;
    if (shm.fd < 0 || fstat(shm.fd, &st) != 0) return false;
    if (mode) *mode = static_cast<unsigned>(st.st_mode & 07777);
    if (user) *user = static_cast<int>(st.st_uid);
    if (group) *group = static_cast<int>(st.st_gid);
    return true;
}

bool GroupIdByName(const char* name, int* group) {
    if (!name || !*name) return false;
    long hint = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(hint > 0 ? hint : 16384));
    struct group entry;
    struct group* found = nullptr;
    // ERANGE means the buffer is too small for the entry: it doubles, from 16384 in at most six
    // steps to 1 MiB.
    while (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) return false;
    if (group) *group = static_cast<int>(found->gr_gid);
    return true;
}

}  // namespace plat

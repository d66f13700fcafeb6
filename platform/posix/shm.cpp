#include "platform/shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace plat {
namespace {

// Windows mapping names ("Global\\Name") become one POSIX name component.
void PosixName(const char* name, char* out, size_t size) {
    size_t n = 0;
    out[n++] = '/';
    for (const char* p = name; *p && n + 1 < size; ++p) {
        char c = *p;
        out[n++] = (c == '/' || c == '\\') ? '_' : c;
    }
    out[n] = 0;
}

bool MapFd(SharedMemory& shm, int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    shm.base = p;
    shm.size = size;
    shm.fd = fd;
    return true;
}

}  // namespace

bool SharedMemoryCreate(SharedMemory& shm, const char* name, size_t size) {
    if (!name || size == 0) return false;
    PosixName(name, shm.name, sizeof shm.name);
    int fd = shm_open(shm.name, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        close(fd);
        return false;
    }
    if (!MapFd(shm, fd, size)) {
        close(fd);
        return false;
    }
    shm.owner = true;
    return true;
}

bool SharedMemoryOpen(SharedMemory& shm, const char* name, size_t size) {
    if (!name || size == 0) return false;
    PosixName(name, shm.name, sizeof shm.name);
    int fd = shm_open(shm.name, O_RDWR, 0600);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size || !MapFd(shm, fd, size)) {
        close(fd);
        return false;
    }
    shm.owner = false;
    return true;
}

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
    PosixName(name, n, sizeof n);
    int fd = shm_open(n, O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace plat

/*
 * Implements an event that processes share by name: one 32-bit word in POSIX shared memory, 0 for
 * reset and 1 for set, with futex calls to sleep and wake on it. The handle that created the
 * object unlinks its name on close; others open it after a check of owner, mode and size. Waiting
 * does not clear the word, so a set event lets waiters through until it is reset.
 */
#include "platform/named_event.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/shm.h"

namespace plat {

struct NamedEvent {
    std::atomic<uint32_t>* word = nullptr;
    int fd = -1;
    bool creator = false;
    char name[256] = {};
};

namespace {

constexpr size_t kSize = sizeof(uint32_t);

// Takes over fd: it is closed here on failure and by NamedEventClose otherwise.
NamedEvent* Map(int fd, const char* posixName, bool creator) {
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    NamedEvent* e = new NamedEvent;
    e->word = static_cast<std::atomic<uint32_t>*>(p);
    e->fd = fd;
    e->creator = creator;
    // The name array is zeroed: copying at most all but its last byte keeps
    // it terminated.
    std::memcpy(e->name, posixName, strnlen(posixName, sizeof e->name - 1));
    return e;
}

// An existing object is used only when it is ours, a plain word and not
// readable or writable by anybody else.
bool Usable(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // The size matters because touching a mapping beyond the end of its object raises SIGBUS.
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0 && static_cast<size_t>(st.st_size) >= kSize;
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

NamedEvent* NamedEventCreate(const char* name, bool initialState) {
    if (!name || !*name) return nullptr;
    char posixName[256];
    SharedMemoryPosixName(name, posixName, sizeof posixName);
    // O_EXCL lets only one caller create the object. Others fall through to NamedEventOpen, where
    // the existing state is kept and initialState has no effect.
    int fd = shm_open(posixName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // The umask may have taken bits; the word is the owner's alone.
        if (fchmod(fd, 0600) != 0 || ftruncate(fd, kSize) != 0) {
            close(fd);
            shm_unlink(posixName);
            return nullptr;
        }
        NamedEvent* e = Map(fd, posixName, true);
        if (!e) {
            shm_unlink(posixName);
            return nullptr;
        }
        e->word->store(initialState ? 1u : 0u);
        return e;
    }
    if (errno != EEXIST) return nullptr;
    return NamedEventOpen(name);
}

NamedEvent* NamedEventOpen(const char* name) {
    if (!name || !*name) return nullptr;
    char posixName[256];
    SharedMemoryPosixName(name, posixName, sizeof posixName);
    int fd = shm_open(posixName, O_RDWR | O_NOFOLLOW, 0);
    if (fd < 0) return nullptr;
    if (!Usable(fd)) {
        close(fd);
        return nullptr;
    }
    return Map(fd, posixName, false);
}

void NamedEventClose(NamedEvent* e) {
    if (!e) return;
    munmap(e->word, kSize);
    close(e->fd);
    // Removes only the name: handles already open keep their mapping and go on working, while a
    // new create under this name makes a separate object.
    if (e->creator) shm_unlink(e->name);
    delete e;
}

bool NamedEventExists(const char* name) {
    if (!name || !*name) return false;
    char posixName[256];
    SharedMemoryPosixName(name, posixName, sizeof posixName);
    int fd = shm_open(posixName, O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void NamedEventSet(NamedEvent* e) {
    if (!e) return;
    // The store must come before the wake. A waiter about to sleep then finds 1 instead of the
    // expected 0, and the kernel returns at once.
    e->word->store(1);
    Futex(e->word, FUTEX_WAKE, INT32_MAX, nullptr);
}

void NamedEventReset(NamedEvent* e) {
    if (e) e->word->store(0);
}

bool NamedEventIsSet(const NamedEvent* e) { return e && e->word->load() != 0; }

bool NamedEventWait(NamedEvent* e, uint32_t timeoutMs) {
    if (!e) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A fixed deadline keeps early wake-ups from extending the wait; timeoutMs 0 tests the word
    // once.
    const int64_t deadline = now.tv_sec * 1000000000LL + now.tv_nsec + static_cast<int64_t>(timeoutMs) * 1000000LL;
    while (e->word->load() == 0) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = deadline - (now.tv_sec * 1000000000LL + now.tv_nsec);
        if (left <= 0) return false;
        const timespec rel{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        // Shared (not private) futex: the waker may be another process.
        Futex(e->word, FUTEX_WAIT, 0, &rel);
    }
    return true;
}

}  // namespace plat

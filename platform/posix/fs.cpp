/*
 * Queries paths, creates and replaces files, reads and writes descriptors, and collects lines from
 * standard input. Path functions refuse a null path, and the descriptor reads and writes retry
 * calls interrupted by a signal. Opening a regular file for reading and creating a regular stream
 * go through one helper that checks the opened object rather than the path. Console input keeps
 * unfinished lines in one unlocked static buffer between calls, so only one thread at a time may
 * read it.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plat {
namespace {

// getgroups need not include the effective group, so that is compared first. If the second
// getgroups call fails, n is -1 and the loop does not run.
bool InGroup(gid_t g) {
    if (g == getegid()) return true;
    int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == g) return true;
    return false;
}

// Exactly one permission class decides, the owner's first: a file owned by this user with mode
// 0040 counts as not readable, even if the user is also in its group.
bool HasMode(const char* path, mode_t user, mode_t group, mode_t other) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    if (st.st_uid == geteuid()) return (st.st_mode & user) != 0;
    if (InGroup(st.st_gid)) return (st.st_mode & group) != 0;
    return (st.st_mode & other) != 0;
}

// The process's umask without setting it (umask(2) can only swap it, which
// another thread creating a file at that moment would see).
mode_t CurrentUmask() {
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    // Used when /proc is unavailable or has no such line; new files then get 0666 & ~022 = 0644.
    return 022;
}

}  // namespace

bool PathExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0;
}
bool PathReadable(const char* path) { return HasMode(path, S_IRUSR, S_IRGRP, S_IROTH); }
bool PathWritable(const char* path) { return HasMode(path, S_IWUSR, S_IWGRP, S_IWOTH); }
bool PathExecutable(const char* path) {
    // Root may execute a file as soon as one of the three execute bits is set, whichever class it
    // belongs to.
    if (geteuid() == 0) {
        struct stat st;
        return path && stat(path, &st) == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    }
    return HasMode(path, S_IXUSR, S_IXGRP, S_IXOTH);
}
bool IsDirectory(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
int64_t FileSize(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}
bool RemoveFile(const char* path) { return path && unlink(path) == 0; }
bool RenameFile(const char* from, const char* to) { return from && to && std::rename(from, to) == 0; }
bool MakeDirectory(const char* path) { return path && mkdir(path, 0755) == 0; }

bool MakeDirectories(const char* path) {
    if (!path || !*path) return false;
    std::string p(path);
    // Starting at 1 skips a leading slash. For "/a/b" the loop creates "/a" at 2 and "/a/b" at 4,
    // the end of the string.
    for (size_t at = 1; at <= p.size(); ++at) {
        if (at < p.size() && p[at] != '/') continue;
        const std::string part = p.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    // mkdir reports EEXIST for a plain file too, so the result is checked to be a directory.
    return IsDirectory(path);
}

bool MakePrivateDirectory(const char* path) {
    if (!path || !*path) return false;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path is refused. A directory that
    // already exists with wider permissions or another owner is refused too, not repaired.
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Readers of path see either the old contents or the complete new ones: the data goes to a
// temporary file in the same directory, which rename then puts in place in one step. On failure
// the temporary is removed and the old file stays.
bool WriteFileReplacing(const char* path, const void* data, size_t size) {
    if (!path || !*path) return false;
    mode_t mode = 0;
    struct stat st;
    if (stat(path, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~CurrentUmask();
    }
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file with mode 0600, so the old file's mode, or the umask default, is
    // set explicitly.
    bool ok = fchmod(fd, mode) == 0;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (ok && left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else p += n, left -= static_cast<size_t>(n);
    }
    // Flushed before the rename, so that after a power loss the name does not point at data that
    // never reached the disk.
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool GetFileStatus(const char* path, FileStatus& status, int* error) {
    status = FileStatus{};
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        if (error) *error = path ? errno : EINVAL;
        return false;
    }
    if (error) *error = 0;
    if (S_ISREG(st.st_mode)) status.kind = kFileRegular;
    else if (S_ISDIR(st.st_mode)) status.kind = kFileDirectory;
    else status.kind = kFileOther;
    status.size = static_cast<int64_t>(st.st_size);
    status.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    status.modifiedNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return true;
}

bool ListDirectory(const char* path, std::vector<std::string>& names) {
    names.clear();
    DIR* d = path ? opendir(path) : nullptr;
    if (!d) return false;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

int FileOpenWrite(const char* path, bool append) {
    if (!path) return kNoFile;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd;
    do {
        fd = open(path, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
}

int FileOpenWriteExisting(const char* path) {
    if (!path) return kNoFile;
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
}

long FileWrite(int file, const void* data, size_t size) {
    if (file < 0) return -1;
    ssize_t n;
    do {
        n = write(file, data, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool FileWriteAll(int file, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const long n = FileWrite(file, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void FileClose(int file) {
    if (file >= 0) close(file);
}

namespace {

// Opens without blocking (a FIFO or a device never stalls the caller) and
// refuses what is not a regular file after the open, so what is checked is
// what is used; the descriptor is left in blocking mode.
int OpenCheckedRegular(const char* path, int flags, int64_t* size, int* error) {
    if (size) *size = 0;
    if (!path) {
        if (error) *error = EINVAL;
        return kNoFile;
    }
    int fd;
    do {
        // O_NOCTTY keeps a terminal device from becoming the controlling terminal. The mode 0600
        // matters only when flags contain O_CREAT.
        fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = errno;
        return kNoFile;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        close(fd);
        if (error) *error = e;
        return kNoFile;
    }
    // Regular files never block; the flag is cleared so reads behave plainly.
    const int mode = fcntl(fd, F_GETFL);
    if (mode >= 0) fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
    if (size) *size = static_cast<int64_t>(st.st_size);
    if (error) *error = 0;
    return fd;
}

}  // namespace

int FileOpenReadRegular(const char* path, int64_t* size, int* error) {
    return OpenCheckedRegular(path, O_RDONLY, size, error);
}

std::FILE* FileCreateRegularStream(const char* path, int* error) {
    const int fd = OpenCheckedRegular(path, O_WRONLY | O_CREAT, nullptr, error);
    if (fd == kNoFile) return nullptr;
    // Existing contents are cut only after the checks have passed; fdopen with "wb" does not
    // truncate.
    std::FILE* f = ftruncate(fd, 0) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (error) *error = errno;
        close(fd);
    }
    return f;
}

long FileRead(int file, void* data, size_t size) {
    if (file < 0) return -1;
    ssize_t n;
    do {
        n = read(file, data, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// Returns fewer bytes than size when the file ends first; an error gives -1 even after part of the
// data was read.
int64_t FileReadAll(int file, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    int64_t total = 0;
    while (size > 0) {
        const long n = FileRead(file, p, size);
        if (n < 0) return -1;
        if (n == 0) break;
        p += n;
        total += n;
        size -= static_cast<size_t>(n);
    }
    return total;
}

bool FileSeek(int file, int64_t offset) {
    return file >= 0 && offset >= 0 && lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool ResolvePath(const char* path, std::string& resolved) {
    resolved.clear();
    if (!path) return false;
    char* r = realpath(path, nullptr);
    if (!r) return false;
    resolved = r;
    std::free(r);
    return true;
}

std::FILE* StreamOpenReadRegular(const char* path, int* error) {
    const int file = FileOpenReadRegular(path, nullptr, error);
    if (file == kNoFile) return nullptr;
    std::FILE* stream = fdopen(file, "r");
    if (!stream) {
        if (error) *error = errno;
        close(file);
    }
    return stream;
}

namespace {
// What was read of standard input beyond the last whole line.
struct ConsoleBuffer {
    char bytes[256];
    size_t used = 0;
    // Set once the start of a line too long for the buffer has been returned; the rest is
    // discarded up to its newline.
    bool overlong = false;
    bool closed = false;
};
ConsoleBuffer console;
}  // namespace

// Looks for a whole line in the buffer first and reads only when there is none, so several lines
// arriving in one read are returned one per call. Of a 300-byte line the first 256 bytes are
// returned, or size - 1 if that is less, and the other 44 are dropped when the newline arrives.
int ConsoleReadLine(char* line, size_t size, int timeoutMs) {
    if (!line || size == 0) return kConsoleNothing;
    line[0] = 0;
    for (;;) {
        if (char* end = static_cast<char*>(std::memchr(console.bytes, '\n', console.used))) {
            const size_t n = static_cast<size_t>(end - console.bytes);
            const bool drop = console.overlong;
            size_t keep = std::min(n, size - 1);
            if (keep && console.bytes[keep - 1] == '\r') --keep;
            if (!drop) {
                std::memcpy(line, console.bytes, keep);
                line[keep] = 0;
            }
            std::memmove(console.bytes, end + 1, console.used - n - 1);
            console.used -= n + 1;
            console.overlong = false;
            if (!drop) return static_cast<int>(keep);
            continue;
        }
        if (console.used == sizeof console.bytes) {
            // A line longer than the buffer: its first part is the line.
            const size_t keep = std::min(console.used, size - 1);
            if (!console.overlong) {
                std::memcpy(line, console.bytes, keep);
                line[keep] = 0;
            }
            const bool first = !console.overlong;
            // Emptying the buffer also keeps the read below from asking for 0 bytes, whose result
            // of 0 would look like the end of input.
            console.used = 0;
            console.overlong = true;
            if (first) return static_cast<int>(keep);
        }
        // Checked after the buffer, so lines already received are delivered before the end is
        // reported.
        if (console.closed) return kConsoleClosed;
        pollfd p{0, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready == 0) return kConsoleNothing;
        if (ready < 0) {
            if (errno == EINTR) return kConsoleNothing;
            console.closed = true;
            continue;
        }
        const ssize_t got = read(0, console.bytes + console.used, sizeof console.bytes - console.used);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return kConsoleNothing;
        if (got <= 0) {
            console.closed = true;
            // The last line may end without an end of line.
            if (console.used && !console.overlong && console.used < sizeof console.bytes) {
                // The added newline lets the search above return this text as a normal line; the
                // next call then reports the end.
                console.bytes[console.used++] = '\n';
                continue;
            }
            return kConsoleClosed;
        }
        console.used += static_cast<size_t>(got);
        // Only the first poll waits; if the line is still incomplete, this call returns
        // kConsoleNothing and the bytes stay buffered for the next one.
        timeoutMs = 0;
    }
}

}  // namespace plat

#include "platform/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace plat {
namespace {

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

bool HasMode(const char* path, mode_t user, mode_t group, mode_t other) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    if (st.st_uid == geteuid()) return (st.st_mode & user) != 0;
    if (InGroup(st.st_gid)) return (st.st_mode & group) != 0;
    return (st.st_mode & other) != 0;
}

}  // namespace

bool PathExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0;
}
bool PathReadable(const char* path) { return HasMode(path, S_IRUSR, S_IRGRP, S_IROTH); }
bool PathWritable(const char* path) { return HasMode(path, S_IWUSR, S_IWGRP, S_IWOTH); }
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

int64_t WriteDescriptor(int fd, const void* data, size_t size) {
    if (fd < 0 || !data) return -1;
    return static_cast<int64_t>(::write(fd, data, size));
}

}  // namespace plat

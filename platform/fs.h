#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

bool PathExists(const char* path);
// Read and write permission from the file's mode bits for this process's
// owner, group or others class. The superuser passes access(2) for every
// file, so a read-only file would look writable to a root process.
bool PathReadable(const char* path);
bool PathWritable(const char* path);
bool IsDirectory(const char* path);
int64_t FileSize(const char* path);  // -1 when absent
bool RemoveFile(const char* path);
bool RenameFile(const char* from, const char* to);  // replaces the target
bool MakeDirectory(const char* path);
// One write call on an open file descriptor; bytes written or -1.
int64_t WriteDescriptor(int fd, const void* data, size_t size);

}  // namespace plat

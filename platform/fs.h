#pragma once
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plat {

bool PathExists(const char* path);
// Read and write permission from the file's mode bits for this process's
// owner, group or others class. The superuser passes access(2) for every
// file, so a read-only file would look writable to a root process.
bool PathReadable(const char* path);
bool PathWritable(const char* path);
// Execute permission from the mode bits, for this process's class as above;
// the superuser may run a file when any of its three execute bits is set,
// as the kernel decides for exec.
bool PathExecutable(const char* path);
bool IsDirectory(const char* path);
int64_t FileSize(const char* path);  // -1 when absent
bool RemoveFile(const char* path);
bool RenameFile(const char* from, const char* to);  // replaces the target
bool MakeDirectory(const char* path);
// The folder and every missing folder above it, each with mode 0777 less
// the process's umask. true when the folder stands at the end.
bool MakeDirectories(const char* path);
// A folder only this user may enter (mode 0700), made when absent. false when
// it cannot be made, or when what stands there is not a folder of this user
// with no access for group and others (a folder another user prepared).
bool MakePrivateDirectory(const char* path);

// What a path names, following symbolic links as stat(2) does: a link to a
// regular file is a regular file, a dangling link is missing.
enum FileKind : int {
    kFileMissing = 0,   // absent, a dangling link, or not reachable
    kFileRegular = 1,
    kFileDirectory = 2,
    kFileOther = 3,     // FIFO, device, socket
};
struct FileStatus {
    FileKind kind = kFileMissing;
    int64_t size = 0;               // bytes (regular files; other kinds as the system reports)
    int64_t modifiedSeconds = 0;    // last modification, seconds since 1970-01-01 UTC
    uint32_t modifiedNanoseconds = 0;
};
// Status of the path without opening it. false (status kind kFileMissing)
// when the path does not name anything reachable; the system's error number
// in *error when given.
bool GetFileStatus(const char* path, FileStatus& status, int* error = nullptr);

// Names in a folder, without "." and "..", sorted by byte value. false when
// the folder cannot be read (names left empty).
bool ListDirectory(const char* path, std::vector<std::string>& names);

// Byte files written by number, for the log, statistics and record files and
// for fault handlers (FileWrite and FileClose are safe in a signal handler).
constexpr int kNoFile = -1;
constexpr int kStandardOutputFile = 1;
constexpr int kStandardErrorFile = 2;
// Creates the file (owner read and write only) or opens it, emptied unless
// append; every write of an appending file goes to its end. kNoFile on
// failure. Not inherited by started programs.
int FileOpenWrite(const char* path, bool append);
// Opens an existing file write-only, neither created nor emptied (the
// control files of the kernel's sysfs tree). kNoFile on failure.
int FileOpenWriteExisting(const char* path);
// Writes once: bytes written (may be fewer than size), -1 on failure.
long FileWrite(int file, const void* data, size_t size);
// Writes until all is written or a failure; true when all was written.
bool FileWriteAll(int file, const void* data, size_t size);
void FileClose(int file);  // nothing for kNoFile

// Replaces the file's contents as one step: the bytes go to a new file beside
// it, are flushed to the disk, and the new file is renamed over the old one
// (whose permission bits it takes; a new file gets 0666 less the umask). On
// any failure the old file stays as it was and false is returned.
bool WriteFileReplacing(const char* path, const void* data, size_t size);

// Opens a regular file for reading without blocking on the open itself (a
// FIFO or a device never stalls the caller) and refuses everything that is
// not a regular file after the open, so what is checked is what is read.
// kNoFile on failure with the system's error number in *error (ENODEV for a
// file that is not regular); *size gets the file's bytes when given.
int FileOpenReadRegular(const char* path, int64_t* size, int* error);
// Creates or opens a file for writing in the same way: the open never
// blocks, anything that is not a regular file is refused, and only then is
// the file emptied, so a FIFO or a device named as a file is never written.
// A byte stream, or null with the system's error number in *error.
std::FILE* FileCreateRegularStream(const char* path, int* error);
// Reads once: bytes read (0 at the end, fewer than size possible), -1 on failure.
long FileRead(int file, void* data, size_t size);
// Reads until size bytes are in or the file ends; bytes read, -1 on failure.
int64_t FileReadAll(int file, void* data, size_t size);
// Moves the read position to offset bytes from the start; false on failure.
bool FileSeek(int file, int64_t offset);

// The same as FileOpenReadRegular, as a buffered stream for text readers;
// null on failure with the system's error number in *error when given.
std::FILE* StreamOpenReadRegular(const char* path, int* error);

// One line typed on the console, without waiting longer than timeoutMs: the
// line's length (its end of line removed, cut to size - 1 characters, the
// rest of a long line dropped), kConsoleNothing when no whole line is
// there yet, kConsoleClosed when standard input has ended or cannot be read.
constexpr int kConsoleNothing = -1;
constexpr int kConsoleClosed = -2;
int ConsoleReadLine(char* line, size_t size, int timeoutMs);

// The absolute path without symbolic links, "." or ".."; false when a part
// of it does not exist.
bool ResolvePath(const char* path, std::string& resolved);

}  // namespace plat

/*
 * Moves one short value per call: the two name parts are joined on the stack, the file is opened,
 * used once and closed, so no handle or state outlives a call. The integer forms go through the
 * string forms and so share their name checks and failures.
 */
#include "encoder/core/sysfs.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace {

constexpr size_t kMaxName = 259;

// The joined name, or false when it is empty or too long (nothing is
// touched then).
bool JoinName(char (&out)[kMaxName + 1], const char* directory, const char* name) {
    const size_t a = directory ? std::strlen(directory) : 0;
    const size_t b = name ? std::strlen(name) : 0;
    // No separator is put between the parts, so the directory text must bring its own slash. 259
    // characters and the terminating zero fill the buffer exactly.
    if (a + b == 0 || a + b > kMaxName) return false;
    if (a) std::memcpy(out, directory, a);
    if (b) std::memcpy(out + a, name, b);
    out[a + b] = 0;
    return true;
}

template <class T>
int ReadNumber(T* out, const char* directory, const char* name, T (*parse)(const char*, char**, int)) {
    if (!out) return -1;
    char text[32];
    // An empty file fails here, although the string read reports it as 0 bytes.
    if (SysfsReadString(text, sizeof text, directory, name) <= 0) return -1;
    char* end = nullptr;
    errno = 0;
    const T v = parse(text, &end, 0);
    // Text after the number is ignored, so "1200" followed by a newline gives 1200. With no number
    // at the start, *out keeps its old value.
    if (end == text) return -1;
    *out = v;
    return 0;
}

int32_t Parse32(const char* text, char** end, int base) {
    const long v = std::strtol(text, end, base);
    // Clamps rather than dropping high bits: 3000000000 becomes 2147483647, not a negative number.
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
int64_t Parse64(const char* text, char** end, int base) { return std::strtoll(text, end, base); }

}  // namespace

int SysfsWriteString(const char* text, const char* directory, const char* name) {
    char path[kMaxName + 1];
    if (!text || !JoinName(path, directory, name)) return -1;
    const int file = plat::FileOpenWriteExisting(path);
    if (file == plat::kNoFile) return -1;
    const long n = plat::FileWrite(file, text, std::strlen(text) + 1);
    plat::FileClose(file);
    return n > 0 ? 0 : -1;
}

int SysfsWriteInt(int64_t value, const char* directory, const char* name) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return SysfsWriteString(text, directory, name);
}

int SysfsReadString(char* buffer, size_t size, const char* directory, const char* name) {
    char path[kMaxName + 1];
    if (!buffer || size == 0 || !JoinName(path, directory, name)) return -1;
    const int file = plat::FileOpenReadRegular(path, nullptr, nullptr);
    if (file == plat::kNoFile) return -1;
    // One byte is kept for the zero, so a size of 1 reads nothing and yields an empty string.
    const long n = plat::FileRead(file, buffer, size - 1);
    plat::FileClose(file);
    if (n < 0) return -1;
    buffer[n] = 0;
    return static_cast<int>(n);
}

int SysfsReadInt(int32_t* out, const char* directory, const char* name) {
    return ReadNumber<int32_t>(out, directory, name, &Parse32);
}

int SysfsReadInt64(int64_t* out, const char* directory, const char* name) {
    return ReadNumber<int64_t>(out, directory, name, &Parse64);
}

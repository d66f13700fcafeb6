/*
 * Formats, appends and copies text within a given buffer size. The splprintf family funnels into
 * vsplprintf, which keeps a text whole or drops it, while the strlcpy, strlcat and safecpy copies
 * cut it to fit. Return values differ: some give the length written, others the length the full
 * text needs, so the functions are not interchangeable.
 */
#include "encoder/core/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "encoder/core/log.h"

int vsnprintf_len(char* buffer, size_t size, const char* format, va_list args) {
    if (!format) return -1;
    // A null buffer turns the call into a pure measurement. Otherwise the text is cut but the full
    // length returned: "abcdef" into 4 bytes writes "abc" and returns 6.
    if (!buffer) size = 0;
    return vsnprintf(size ? buffer : nullptr, size, format, args);
}

int snprintf_len(char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vsnprintf_len(buffer, size, format, ap);
    va_end(ap);
    return r;
}

int vsplprintf(char* buffer, size_t size, size_t position, const char* format, va_list args) {
    // Besides null, this refuses addresses in the first 4096 bytes, such as a null pointer plus a
    // small offset.
    if (!buffer || reinterpret_cast<uintptr_t>(buffer) + position <= 4095 || !format || size == 0 || position >= size) {
        LogPrint(5, AppTimeMs(), "SBLB", "%s invalid params", "vsplprintf");
        return 0;
    }
    size_t room = size - position;
    char* at = buffer + position;
    if (room == 1) {
        *at = 0;
        return 0;
    }
    int n = vsnprintf(at, room, format, args);
    // A text that does not fit is dropped whole. With size 8 and position 5 there is room for 3
    // bytes: "ab" returns 2, but "abc" lacks space for its zero, so the string ends at position 5
    // and 0 is returned.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        *at = 0;
        return 0;
    }
    return n;
}

int splprintf(char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vsplprintf(buffer, size, 0, format, ap);
    va_end(ap);
    return r;
}

int splprintf_at(char* buffer, size_t size, size_t position, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vsplprintf(buffer, size, position, format, ap);
    va_end(ap);
    return r;
}

int splcatprintf(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0) return 0;
    size_t len = strnlen(buffer, size);
    // Without a zero inside the buffer there is no end to append to, so it is left alone and its
    // size returned. Otherwise the result is the total length, which stays at the old length when
    // the addition does not fit.
    if (len >= size) return static_cast<int>(len);
    va_list ap;
    va_start(ap, format);
    int r = vsplprintf(buffer, size, len, format, ap);
    va_end(ap);
    return static_cast<int>(len) + r;
}

// The array reference ties the size to the type, so an array of another length does not compile.
#define QV_FIXED_PRINTF(n)                                              \
    int splprintf_##n(char (&buffer)[n], const char* format, ...) {    \
        va_list ap;                                                     \
        va_start(ap, format);                                           \
        int r = vsplprintf(buffer, n, 0, format, ap);                   \
        va_end(ap);                                                     \
        return r;                                                       \
    }
QV_FIXED_PRINTF(16)
QV_FIXED_PRINTF(20)
QV_FIXED_PRINTF(32)
QV_FIXED_PRINTF(64)
QV_FIXED_PRINTF(100)
QV_FIXED_PRINTF(128)
QV_FIXED_PRINTF(256)
QV_FIXED_PRINTF(260)
QV_FIXED_PRINTF(320)
QV_FIXED_PRINTF(1024)
QV_FIXED_PRINTF(4096)
#undef QV_FIXED_PRINTF

int splprintf_at_1024(char (&buffer)[1024], size_t position, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vsplprintf(buffer, 1024, position, format, ap);
    va_end(ap);
    return r;
}

int splcatprintf_64(char (&buffer)[64], const char* format, ...) {
    size_t len = strnlen(buffer, 64);
    if (len >= 64) return 64;
    va_list ap;
    va_start(ap, format);
    int r = vsplprintf(buffer, 64, len, format, ap);
    va_end(ap);
    return static_cast<int>(len) + r;
}

long vsplprintf_s(char* out, long size, const char* format, va_list args) {
    if (size <= 0 || !out || !format) {
        errno = EINVAL;
        return -1;
    }
    if (size == 1) {
        out[0] = 0;
        return 0;
    }
    // The caller's buffer stays untouched unless the whole text fits.
    char* tmp = new (std::nothrow) char[static_cast<size_t>(size)];
    if (!tmp) {
        errno = ENOMEM;
        return -1;
    }
    int n = vsplprintf(tmp, static_cast<size_t>(size), 0, format, args);
    long r = 0;
    // A length of 0 means an empty text or one that did not fit; either way nothing is copied and
    // out keeps its content.
    if (n != 0) r = static_cast<long>(safecpy(out, tmp, static_cast<size_t>(size)));
    delete[] tmp;
    return r;
}

extern "C" size_t strlcpy(char* d, const char* s, size_t size) noexcept {
    size_t len = s ? std::strlen(s) : 0;
    if (size > 0 && d) {
        size_t n = len < size - 1 ? len : size - 1;
        if (n) std::memcpy(d, s, n);
        d[n] = 0;
    }
    // The full source length, even when cut: a result of size or more tells the caller that text
    // was lost.
    return len;
}

extern "C" size_t strlcat(char* d, const char* s, size_t size) noexcept {
    size_t slen = s ? std::strlen(s) : 0;
    if (!d) return slen;
    size_t dlen = strnlen(d, size);
    // Covers a buffer with no zero and a size of 0, so the subtraction below cannot wrap.
    // Appending "defg" to "abc" in 6 bytes has room for 2, giving "abcde" and a result of 7.
    if (dlen == size) return size + slen;
    size_t room = size - dlen - 1;
    size_t n = slen < room ? slen : room;
    if (n) std::memcpy(d + dlen, s, n);
    d[dlen + n] = 0;
    return dlen + slen;
}

size_t safecpy(char* d, const char* s, size_t size) {
    // Null and very low addresses copy nothing and return 0. Unlike strlcpy, the result is the
    // number of characters copied, so it does not reveal a cut.
    if (size == 0 || reinterpret_cast<uintptr_t>(d) <= 1024 || reinterpret_cast<uintptr_t>(s) <= 1024) return 0;
    size_t len = std::strlen(s);
    size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(d, s, n);
    d[n] = 0;
    return n;
}

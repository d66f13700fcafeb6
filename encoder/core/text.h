#pragma once
// Bounded formatting and copying: nothing is formatted or copied into a
// buffer without its size.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define QV_PRINTF(f, a) __attribute__((format(printf, f, a)))

int vsplprintf(char* buffer, size_t size, size_t position, const char* format, va_list args);
int splprintf(char* buffer, size_t size, const char* format, ...) QV_PRINTF(3, 4);
int splprintf_at(char* buffer, size_t size, size_t position, const char* format, ...) QV_PRINTF(4, 5);
int splcatprintf(char* buffer, size_t size, const char* format, ...) QV_PRINTF(3, 4);
int vsnprintf_len(char* buffer, size_t size, const char* format, va_list args);
int snprintf_len(char* buffer, size_t size, const char* format, ...) QV_PRINTF(3, 4);
long vsplprintf_s(char* out, long size, const char* format, va_list args);

// Fixed-size forms: the array's size is part of the name.
#define QV_FIXED_PRINTF(n)                                                        \
    int splprintf_##n(char (&buffer)[n], const char* format, ...) QV_PRINTF(2, 3);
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
int splprintf_at_1024(char (&buffer)[1024], size_t position, const char* format, ...) QV_PRINTF(3, 4);
int splcatprintf_64(char (&buffer)[64], const char* format, ...) QV_PRINTF(2, 3);

extern "C" size_t strlcpy(char* destination, const char* source, size_t size) noexcept;
extern "C" size_t strlcat(char* destination, const char* source, size_t size) noexcept;
size_t safecpy(char* destination, const char* source, size_t size);

template <size_t N> inline size_t strlcpy_n(char (&d)[N], const char* s) { return strlcpy(d, s, N); }
inline size_t strlcpy_16(char (&d)[16], const char* s) { return strlcpy(d, s, 16); }
inline size_t strlcpy_20(char (&d)[20], const char* s) { return strlcpy(d, s, 20); }
inline size_t strlcpy_32(char (&d)[32], const char* s) { return strlcpy(d, s, 32); }
inline size_t strlcat_32(char (&d)[32], const char* s) { return strlcat(d, s, 32); }
inline size_t strlcpy_64(char (&d)[64], const char* s) { return strlcpy(d, s, 64); }
inline size_t strlcat_64(char (&d)[64], const char* s) { return strlcat(d, s, 64); }
inline size_t strlcat_128(char (&d)[128], const char* s) { return strlcat(d, s, 128); }
inline size_t strlcpy_100(char (&d)[100], const char* s) { return strlcpy(d, s, 100); }
inline size_t strlcpy_256(char (&d)[256], const char* s) { return strlcpy(d, s, 256); }
inline size_t strlcat_256(char (&d)[256], const char* s) { return strlcat(d, s, 256); }
inline size_t strlcpy_260(char (&d)[260], const char* s) { return strlcpy(d, s, 260); }
inline size_t strlcat_260(char (&d)[260], const char* s) { return strlcat(d, s, 260); }
inline size_t strlcpy_1024(char (&d)[1024], const char* s) { return strlcpy(d, s, 1024); }
inline size_t strlcat_1024(char (&d)[1024], const char* s) { return strlcat(d, s, 1024); }
inline size_t safecpy_200(char (&d)[200], const char* s) { return safecpy(d, s, 200); }
inline size_t safecpy_4096(char (&d)[4096], const char* s) { return safecpy(d, s, 4096); }

// Text utilities. All tolerate absent texts and zero sizes.

// The value in five characters: "%5i" up to 9999, else with a unit letter
// (K, M, G, T, P, E): 12.3K, 123.K, 1.23M. With no buffer a 16-byte buffer of
// the calling thread is used (valid until its next call).
char* FormatWithUnit(int64_t value, char* buffer, size_t size);
// Dotted text of an address stored with the first octet in the low byte.
char* FormatIP4(uint32_t address, char* buffer, size_t size);
// Lower-case hex pairs while they fit with a terminator; characters written.
size_t BytesToHex(char* out, size_t size, const void* bytes, size_t count);
// Bytes a hex text holds: length / 2 when even and all hex digits, else 0.
size_t HexTextBytes(const char* text);
size_t HexToBytes(const char* text, void* out, size_t n);
// Copies source into out, writing each byte of the set as "%XX". Returns the
// characters written plus one, or size - 1 when plain characters filled out.
size_t PercentEncode(char* out, const char* source, size_t size, const char* set);
// The same with every ASCII byte that is not a letter or digit escaped.
size_t PercentEncodeAlnum(char* out, const char* source, size_t size);
// Appends that encoding behind the text in the buffer (size counts all of it).
size_t PercentEncodeAlnumAppend(char* text, const char* source, size_t size);
size_t CountLines(const char* text);
size_t FirstLineLength(const char* text);
size_t MaxLineLength(const char* text);
// First occurrence of the pattern in the data, or null.
const uint8_t* FindBytes(const void* data, size_t length, const void* pattern, size_t patternLength);
char* StripNonAlnum(char* text);
char* TrimNonAlnum(char* text);
char* TrimChars(char* text, const char* set);
char* ReplaceChars(char* text, const char* set, char character);
// Replaces the characters a settings key may not hold by "_".
char* CleanKeyChars(char* text);
// Reads a whole number in base 0 (decimal, "0x" hex, leading-0 octal) as far
// as it goes, end behind it. 0 when no number starts the text, -1 when the
// number does not fit 32 bits (value untouched then), 1 when it was read.
int TextToInt32(const char* text, int* value, const char** end);
size_t StrToLower(char* text);
size_t StrToUpper(char* text);

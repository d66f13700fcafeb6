#pragma once
// Short values in the files of the kernel's sysfs tree (processor and GPIO
// control files), read and written as plain files. A file's name is the
// directory text followed by the name text (either may be null for empty);
// the joined name must be 1 to 259 characters. Failures are reported by -1
// only.
#include <cstddef>
#include <cstdint>

// Writes the text with its terminating zero in one call to an existing
// file (neither created nor emptied).
int SysfsWriteString(const char* text, const char* directory, const char* name);
int SysfsWriteInt(int64_t value, const char* directory, const char* name);
// Bytes read (at most size - 1, then a zero), or -1.
int SysfsReadString(char* buffer, size_t size, const char* directory, const char* name);
// Parses at most 31 characters with base detection (decimal, 0x hexadecimal,
// leading-zero octal); -1 when no value was read or no digit parsed.
int SysfsReadInt(int32_t* out, const char* directory, const char* name);
int SysfsReadInt64(int64_t* out, const char* directory, const char* name);

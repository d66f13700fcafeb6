#pragma once
// The process's one log writer: console line always, file line when a log
// file is open, queued for a remote reader while the control port polls.
#include <cstdarg>
#include <cstdint>

// Levels: below 3 dropped, 3 information, 4 warning "!", 5 error "*",
// 6 notice ">".
int LogPrint(unsigned level, unsigned ms, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int LogPrintV(unsigned level, unsigned ms, const char* tag, const char* format, va_list args);

// Milliseconds since the first call (wraps after ~49.7 days).
unsigned AppTimeMs();

int LogOpenFile(const char* path, int append);
void LogCloseFile();
// Descriptor of the open log file, -1 when none.
int LogFileDescriptor();

// Test hook: the console writer (default: standard output). Gets each
// finished console line.
using LogConsoleSink = void (*)(const char* line, int length, void* context);
void LogSetConsoleSink(LogConsoleSink sink, void* context);

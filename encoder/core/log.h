#pragma once
// The process's one log writer: console line always, file line when a log
// file is open, queued for a remote reader while the control port polls.
#include <cstdarg>
#include <cstdint>

#include "platform/socket.h"

class ByteFifo;
class ByteSink;

// Levels: below 3 dropped, 3 information, 4 warning "!", 5 error "*",
// 6 notice ">".
int LogPrint(unsigned level, unsigned ms, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int LogPrintV(unsigned level, unsigned ms, const char* tag, const char* format, va_list args);

// Milliseconds since the first call (wraps after ~49.7 days). Also ends log
// forwarding once no reader has polled for more than 5000 ms.
unsigned AppTimeMs();

// Opens (truncating, or appending) the log file; "%NAME%" in the path is
// expanded. The descriptor, or -1 (the log then goes on without a file).
int LogOpenFile(const char* path, int append);
// Writes "Log file closed" (no line end) and closes; nothing when closed.
void LogCloseFile();
// Descriptor of the open log file, -1 when none.
int LogFileDescriptor();
// A level-5 line for a fault or signal handler: the console and file forms
// of LogPrint, formatted by hand and written with write(2) alone (no
// locale, no allocation, no lock), straight to standard output.
void LogFaultLine(const char* tag, const char* text);

// Sends the queued file-form lines to the socket in one send and drops what
// was sent; switches forwarding on. Bytes sent, 0 when none or on error.
int LogSendBuffered(plat::Socket socket);
// The same into any sink (the control port's connection).
int LogSendBuffered(ByteSink& sink);
// 1 while a remote reader keeps polling.
int LogForwarding();
// The in-memory queue of file-form lines (16384 bytes).
ByteFifo& LogFifo();

// Test hook: the console writer (default: standard output). Gets each
// finished console line.
using LogConsoleSink = void (*)(const char* line, int length, void* context);
void LogSetConsoleSink(LogConsoleSink sink, void* context);
// Test hook: moves the process clock forward by ms.
void AppTimeAdvanceForTest(unsigned ms);

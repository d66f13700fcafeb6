#pragma once
// The plug-in's one log writer. Logging is on only when the file
// "%PROGRAMDATA%/halvoy/conf/log/pluglog.txt" already exists as a regular,
// writable file when the first line of level 3 or above arrives: an operator
// turns the log on by creating it. The file is never created, and a FIFO or a
// device of that name is never opened.
#include <cstdarg>
#include <cstdint>

// Levels 0..2 are dropped; 4 is marked "!", 5 "*", 6 ">". milliseconds is the
// caller's MultimediaTimeMs(); a null tag logs as "LOG-". Returns the length
// of the line written, 0 when nothing was written.
int PlugLog(int level, uint32_t milliseconds, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int PlugLogV(int level, uint32_t milliseconds, const char* tag, const char* format, va_list args);

// PlugLog with the current millisecond timer.
int PlugLogNow(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The path the first line will try (for the README and tests).
void PlugLogPath(char* out, unsigned size);

// Closes the file and returns to "not yet tried"; for tests.
void PlugLogResetForTest();

#pragma once
// The control program's decorated diagnostics on standard output: a level
// prefix before the message, " ###" after it, and the message's final line
// feeds behind the suffix. Each message is written in one call, so lines of
// two threads stay whole.
#include <atomic>
#include <cstdarg>
#include <string>

// The "debug-level" setting: the debug variants print only when it is not 0.
extern std::atomic<int> DebugLevel;

// The decorated text of one message.
std::string LevelFormat(int level, const char* format, va_list args);

void LevelVPrintf(int level, const char* format, va_list args);
void Level1VPrintf(const char* format, va_list args);
void Level2VPrintf(const char* format, va_list args);
void Level3VPrintf(const char* format, va_list args);
void Level4VPrintf(const char* format, va_list args);
void Level1Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Level2Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Level3Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLevel1Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLevel2Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLevel4Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

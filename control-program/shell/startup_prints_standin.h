#pragma once
// Stand-in for the levelled prints until the shell's own arrive.
#include <cstdarg>

int Level1Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Level2Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Level3Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

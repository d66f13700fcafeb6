/*
 * Writes levelled messages to standard output, each level marked by its own prefix, through one
 * shared formatter.
 */
#include "control-program/shell/startup_prints_standin.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
int LevelV(const char* prefix, const char* format, va_list args) {
    // Trailing newlines are cut off and put back after the closing mark, so Level2Printf("a\n")
    // writes "--- a ###" and then the newline.
    size_t n = std::strlen(format), feeds = 0;
    while (n > 0 && format[n - 1] == '\n') --n, ++feeds;
    std::string f(format, n);
    char body[4096];
    // Text past 4095 characters is cut.
    std::vsnprintf(body, sizeof body, f.c_str(), args);
    std::string line = std::string(prefix) + body + " ###" + std::string(feeds, '\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    return static_cast<int>(line.size());
}
}  // namespace

int Level1Printf(const char* format, ...) {
    va_list a;
    va_start(a, format);
    int n = LevelV("### ", format, a);
    va_end(a);
    return n;
}
int Level2Printf(const char* format, ...) {
    va_list a;
    va_start(a, format);
    int n = LevelV("--- ", format, a);
    va_end(a);
    return n;
}
int Level3Printf(const char* format, ...) {
    va_list a;
    va_start(a, format);
    int n = LevelV("=== ", format, a);
    va_end(a);
    return n;
}

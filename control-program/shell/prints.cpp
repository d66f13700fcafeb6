/*
 * Builds each diagnostic as one complete string and hands it to standard output in one write. The
 * level functions all pass through VPrintAt, LevelFormat and Write, while DebugPrintf goes
 * straight from Format to Write without decoration. The debug variants test DebugLevel first and
 * return before touching their arguments.
 */
#include "control-program/shell/prints.h"

#include <cstdio>
#include <cstring>
#include <vector>

std::atomic<int> DebugLevel{0};

namespace {
const char* Prefix(int level) {
    switch (level) {
        case 1: return "### ";
        case 2: return "--- ";
        case 3: return "=== ";
        case 4: return "--- ";
        default: return "";
    }
}

// Tries a 512-byte stack buffer first and formats again on the heap only when the text is longer.
// vsnprintf uses up the list it is given, so each pass works on its own copy. The returned length
// excludes the terminator: 511 characters still fit, 512 need the second pass with 513 bytes. A
// formatting error gives an empty string.
std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return "";
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    return std::string(big.data(), static_cast<size_t>(n));
}

void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void VPrintAt(int level, const char* format, va_list args) { Write(LevelFormat(level, format, args)); }
}  // namespace

// Level 1 with "ready\n\n" gives "### ready ###\n\n". Only line feeds written in the format itself
// are moved; one that ends an argument's text stays before the suffix. Levels outside 1 to 4 get
// neither prefix nor suffix.
std::string LevelFormat(int level, const char* format, va_list args) {
    // The final line feeds go behind the suffix.
    std::string shortened = format ? format : "";
    size_t feeds = 0;
    while (!shortened.empty() && shortened.back() == '\n') {
        shortened.pop_back();
        ++feeds;
    }
    std::string out = Prefix(level);
    out += Format(shortened.c_str(), args);
    if (level >= 1 && level <= 4) out += " ###";
    out.append(feeds, '\n');
    return out;
}

void LevelVPrintf(int level, const char* format, va_list args) { VPrintAt(level, format, args); }
void Level1VPrintf(const char* format, va_list args) { VPrintAt(1, format, args); }
void Level2VPrintf(const char* format, va_list args) { VPrintAt(2, format, args); }
void Level3VPrintf(const char* format, va_list args) { VPrintAt(3, format, args); }
void Level4VPrintf(const char* format, va_list args) { VPrintAt(4, format, args); }

// Declares a local named args and reads a parameter named format, so it fits once into a variadic
// function with that parameter name.
#define QV_LEVEL_PRINT(level)           \
    va_list args;                       \
    va_start(args, format);             \
    VPrintAt(level, format, args);      \
    va_end(args)

void Level1Printf(const char* format, ...) { QV_LEVEL_PRINT(1); }
void Level2Printf(const char* format, ...) { QV_LEVEL_PRINT(2); }
void Level3Printf(const char* format, ...) { QV_LEVEL_PRINT(3); }

void DebugPrintf(const char* format, ...) {
    if (DebugLevel.load(std::memory_order_relaxed) == 0) return;
    va_list args;
    va_start(args, format);
    Write(Format(format, args));
    va_end(args);
}

void DebugLevel1Printf(const char* format, ...) {
    if (DebugLevel.load(std::memory_order_relaxed) == 0) return;
    QV_LEVEL_PRINT(1);
}

void DebugLevel2Printf(const char* format, ...) {
    if (DebugLevel.load(std::memory_order_relaxed) == 0) return;
    QV_LEVEL_PRINT(2);
}

void DebugLevel4Printf(const char* format, ...) {
    if (DebugLevel.load(std::memory_order_relaxed) == 0) return;
    QV_LEVEL_PRINT(4);
}

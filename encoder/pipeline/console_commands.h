#pragma once
// The encoder console's one-line commands as the observer thread reads them:
// the scanner turns a line (at most 31 characters are looked at) into the
// commands it holds, in order; the encoder control carries them out.
#include <cstddef>

inline constexpr int kConsoleLineChars = 31;
inline constexpr int kConsoleMaxCommands = kConsoleLineChars;

struct ConsoleCommand {
    char key = 0;       // u d n 7 l q a r s, or t y f, or 'i' with sub
    char sub = 0;       // for 'i': b j i d s l p r
    int number = 0;     // the number that follows, its default when missing
    bool hasNumber = false;
    char name[kConsoleLineChars + 1] = {};  // "ib", "ij": the file name's first word
};

// The commands of the first kConsoleLineChars characters of line (length
// bytes, or up to a terminator). Returns how many were written to out.
int ScanConsoleLine(const char* line, size_t length, ConsoleCommand* out, int room);

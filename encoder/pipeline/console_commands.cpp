/*
 * Breaks one console line into single-letter commands for a caller-owned array. ScanConsoleLine
 * walks the characters from left to right; letters of the two groups each add a command and the
 * walk goes on, while t, y, f and the known pairs after i take what follows as their argument and
 * end the scan. Characters that match nothing are skipped, and no state is kept between calls.
 */
#include "encoder/pipeline/console_commands.h"

#include <cstring>

namespace {

constexpr long long kNumberLimit = 1000000000;

// A decimal number after optional blanks and a sign; def when there is none.
// Digits past the limit keep the limit.
int ParseNumber(const char*& p, const char* end, int def, bool* found) {
    // Scanning uses a copy, so p moves past the number only when a digit was found.
    const char* q = p;
    while (q < end && *q == ' ') ++q;
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
    if (q >= end || *q < '0' || *q > '9') {
        *found = false;
        return def;
    }
    long long v = 0;
    while (q < end && *q >= '0' && *q <= '9') {
        v = v * 10 + (*q - '0');
        // Capping after each digit keeps v * 10 + 9 far inside long long and the result inside
        // int: "12345678901" gives 1000000000.
        if (v > kNumberLimit) v = kNumberLimit;
        ++q;
    }
    p = q;
    *found = true;
    return static_cast<int>(negative ? -v : v);
}

bool InGroup1(char k) { return k == 'u' || k == 'd' || k == 'n' || k == '7'; }
bool InGroup2(char k) { return k == 'l' || k == 'q' || k == 'a' || k == 'r' || k == 's'; }

}  // namespace

int ScanConsoleLine(const char* line, size_t length, ConsoleCommand* out, int room) {
    if (!line || !out || room <= 0) return 0;
    size_t n = 0;
    while (n < length && n < static_cast<size_t>(kConsoleLineChars) && line[n]) ++n;
    const char* p = line;
    const char* end = line + n;
    int count = 0;
    auto add = [&](const ConsoleCommand& c) {
        // Commands past room are dropped, so the returned count never exceeds it.
        if (count < room) out[count++] = c;
    };
    while (p < end) {
        const char k = *p;
        ConsoleCommand c;
        c.key = k;
        // A key of the first group acts, and the same character is then
        // compared with the second group.
        if (InGroup1(k)) add(c);
        if (InGroup2(k)) add(c);
        if (k == 't' || k == 'y' || k == 'f') {
            const char* q = p + 1;
            c.number = ParseNumber(q, end, 0, &c.hasNumber);
            add(c);
            return count;
        }
        if (k == 'i' && p + 1 < end) {
            const char sub = p[1];
            const char* q = p + 2;
            c.sub = sub;
            switch (sub) {
                case 'b':
                case 'j': {
                    while (q < end && *q == ' ') ++q;
                    // The word stops one short of the array to leave space for the terminator;
                    // with nothing after the blanks, name is empty.
                    size_t w = 0;
                    while (q + w < end && q[w] != ' ' && w < sizeof c.name - 1) ++w;
                    std::memcpy(c.name, q, w);
                    c.name[w] = 0;
                    add(c);
                    return count;
                }
                case 'i':
                case 'd':
                case 's':
                    c.number = ParseNumber(q, end, 1, &c.hasNumber);
                    add(c);
                    return count;
                case 'l':
                case 'p':
                case 'r':
                    c.number = ParseNumber(q, end, 0, &c.hasNumber);
                    add(c);
                    return count;
                // An unknown second letter is not consumed, so "iu" still yields the command u on
                // the next step.
                default: break;
            }
        }
        ++p;
    }
    return count;
}

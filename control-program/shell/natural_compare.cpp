/*
 * Walks two texts side by side, skipping blanks before each pair of characters. Where both sides
 * stand at a digit, one of the two run comparers decides; a tie falls through to the plain
 * character comparison, which steps on by one. The run comparers keep no state and read only up to
 * the first non-digit.
 */
#include "control-program/shell/natural_compare.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int CompareNumberRuns(const char* a, const char* b) {
    int bias = 0;
    for (;; ++a, ++b) {
        const bool da = IsDigit(*a), db = IsDigit(*b);
        if (!da && !db) return bias;
        if (!da) return -1;
        if (!db) return 1;
        // The first differing digit is only remembered, as a longer run wins: for 9 against 10
        // bias becomes 1, then the first run ends and -1 is returned.
        if (bias == 0 && *a != *b) bias = *a < *b ? -1 : 1;
    }
}

int CompareFractionRuns(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const bool da = IsDigit(*a), db = IsDigit(*b);
        if (!da && !db) return 0;
        if (!da) return -1;
        if (!db) return 1;
        // Fractions are decided at the first differing digit whatever the lengths, so 05 sorts
        // before 1.
        if (*a != *b) return *a < *b ? -1 : 1;
    }
}

int NaturalCompareFold(const char* a, const char* b, bool fold) {
    for (;;) {
        while (IsBlank(*a)) ++a;
        while (IsBlank(*b)) ++b;
        // signed char: bytes from 128 up sort before every ASCII character
        signed char ca = static_cast<signed char>(*a), cb = static_cast<signed char>(*b);
        if (IsDigit(ca) && IsDigit(cb)) {
            const int r = (ca == '0' || cb == '0') ? CompareFractionRuns(a, b) : CompareNumberRuns(a, b);
            if (r != 0) return r;
        }
        if (ca == 0 && cb == 0) return 0;
        if (fold) ca = static_cast<signed char>(Upper(ca)), cb = static_cast<signed char>(Upper(cb));
        if (ca < cb) return -1;
        if (ca > cb) return 1;
        ++a, ++b;
    }
}

int NaturalCompare(const char* a, const char* b) { return NaturalCompareFold(a, b, false); }

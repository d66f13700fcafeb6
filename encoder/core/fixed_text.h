#pragma once
// Text built by hand in a fixed buffer: for fault and signal handlers, where
// the printf family (locale, allocation, stream locks) may not run. Appends
// what fits, always terminated.
#include <cstddef>
#include <cstdint>

template <size_t N>
struct FixedText {
    char text[N] = {};
    size_t length = 0;

    FixedText& Add(const char* s) {
        while (s && *s && length + 1 < N) text[length++] = *s++;
        text[length] = 0;
        return *this;
    }
    FixedText& Add(char c) {
        const char s[2] = {c, 0};
        return Add(s);
    }
    // Decimal, zero-padded to at least digits.
    FixedText& AddUnsigned(uint64_t v, int digits = 1) { return AddBase(v, 10, digits, false); }
    // Hexadecimal, zero-padded to at least digits.
    FixedText& AddHex(uint64_t v, int digits = 1, bool upper = false) { return AddBase(v, 16, digits, upper); }

private:
    FixedText& AddBase(uint64_t v, unsigned base, int digits, bool upper) {
        const char* figures = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char reversed[24];
        int n = 0;
        do {
            reversed[n++] = figures[v % base];
            v /= base;
        } while (v && n < 24);
        while (n < digits && n < 24) reversed[n++] = '0';
        char s[25];
        for (int i = 0; i < n; ++i) s[i] = reversed[n - 1 - i];
        s[n] = 0;
        return Add(s);
    }
};

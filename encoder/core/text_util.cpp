/*
 * Formats numbers, turns bytes into hex or percent text, measures and searches text, and edits it
 * in place. The writers of text take the buffer's full size and keep room for a terminator, so
 * output that does not fit is cut short. The percent encoders share one template and differ only
 * in the test that picks the bytes to escape. The in-place editors never lengthen the text, so
 * they need no size. Only FormatWithUnit keeps a buffer between calls, one per thread.
 */
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "encoder/core/text.h"

namespace {

bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a digit that IsHex accepts; anything else reaches the last line and gives a meaningless
// number.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The test for zero is needed because strchr also finds the set's own terminator. A null set holds
// nothing.
bool InSet(unsigned char c, const char* set) { return c && set && std::strchr(set, c); }

// Blank, tab, CR, LF and printable ASCII punctuation except "-", ".", ":", "_".
constexpr const char* kKeyForbidden = " \t\r\n!\"#$%&'()*+,/;<=>?@[\\]^`{|}~";

// An escape is written whole or not at all: with size 4, "a b" stops after "a", because "%20"
// needs three more places, and the result is 2. Plain text that overruns returns without the extra
// one: "abcd" at size 4 leaves "abc" and gives 3, while "abc" itself gives 4.
template <typename Escape>
size_t PercentEncodeWith(char* out, const char* source, size_t size, Escape escape) {
    if (!out || size == 0) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    size_t w = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(source ? source : "");; ++p) {
        if (!*p) break;
        if (escape(*p)) {
            if (w + 3 > size - 1) break;
            out[w++] = '%';
            out[w++] = kHex[*p >> 4];
            out[w++] = kHex[*p & 15];
        } else {
            if (w >= size - 1) {
                out[w] = 0;
                return w;
            }
            out[w++] = static_cast<char>(*p);
        }
    }
    out[w] = 0;
    return w + 1;
}

}  // namespace

// Decimals are cut, not rounded: 12345 becomes "12.3K", and 1234567 is divided once to 1234 and
// becomes "1.23M". Below -9999 the sign adds a sixth character.
char* FormatWithUnit(int64_t value, char* buffer, size_t size) {
    static thread_local char own[16];
    if (!buffer) {
        buffer = own;
        size = sizeof own;
    }
    if (size == 0) return buffer;
    if (value >= -9999 && value <= 9999) {
        splprintf(buffer, size, "%5i", static_cast<int>(value));
        return buffer;
    }
    // Negative values keep the positive form behind a sign.
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for INT64_MIN, where -value would overflow.
    uint64_t mag = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    static const char kUnits[] = "KMGTPE";
    // Five divisions bring the largest 64-bit magnitude down to 9223, so the index stops at "E" at
    // the latest.
    int unit = 0;
    while (mag >= 1000000) {
        mag /= 1000;
        ++unit;
    }
    const int q = static_cast<int>(mag / 1000);
    const int r = static_cast<int>(mag % 1000);
    const char* sign = negative ? "-" : "";
    if (mag < 10000)
        splprintf(buffer, size, "%s%i.%02i%c", sign, q, r / 10, kUnits[unit]);
    else if (mag < 100000)
        splprintf(buffer, size, "%s%i.%i%c", sign, q, r / 100, kUnits[unit]);
    else
        splprintf(buffer, size, "%s%i.%c", sign, q, kUnits[unit]);
    return buffer;
}

char* FormatIP4(uint32_t address, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    splprintf(buffer, size, "%hhu.%hhu.%hhu.%hhu", static_cast<unsigned char>(address),
              static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address >> 16),
              static_cast<unsigned char>(address >> 24));
    return buffer;
}

size_t BytesToHex(char* out, size_t size, const void* bytes, size_t count) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!bytes) return 0;
    const auto* b = static_cast<const unsigned char*>(bytes);
    size_t written = 0;
    // A pair needs two places plus the terminator: size 5 holds two pairs, size 4 only one.
    for (size_t i = 0; i < count && written + 2 < size; ++i)
        written += static_cast<size_t>(splprintf_at(out, size, written, "%02hhx", b[i]));
    return written;
}

size_t HexTextBytes(const char* text) {
    if (!text) return 0;
    size_t n = 0;
    for (; text[n]; ++n)
        if (!IsHex(static_cast<unsigned char>(text[n]))) return 0;
    return n % 2 ? 0 : n / 2;
}

// Writes at most n bytes and no terminator. The whole text is checked first, so an odd length or
// one bad digit at its end gives 0 even when the first n pairs are good.
size_t HexToBytes(const char* text, void* out, size_t n) {
    if (!out) return 0;
    size_t pairs = HexTextBytes(text);
    if (pairs > n) pairs = n;
    auto* o = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < pairs; ++i) {
        unsigned char hi = static_cast<unsigned char>(text[2 * i]), lo = static_cast<unsigned char>(text[2 * i + 1]);
        if (!IsHex(hi) || !IsHex(lo)) return i;
        o[i] = static_cast<unsigned char>(HexValue(hi) * 16 + HexValue(lo));
    }
    return pairs;
}

// A "%" in the source is escaped only when the set names it; with a null set the text is copied
// plain.
size_t PercentEncode(char* out, const char* source, size_t size, const char* set) {
    return PercentEncodeWith(out, source, size, [set](unsigned char c) { return InSet(c, set); });
}

// Bytes from 128 up pass unescaped, so non-ASCII UTF-8 characters are not turned into escapes.
size_t PercentEncodeAlnum(char* out, const char* source, size_t size) {
    return PercentEncodeWith(out, source, size, [](unsigned char c) { return c < 128 && !IsAlnum(c); });
}

size_t PercentEncodeAlnumAppend(char* text, const char* source, size_t size) {
    if (!text || size == 0) return 0;
    size_t len = strnlen(text, size);
    // Without a terminator inside size there is no end to append at, so the buffer stays
    // untouched.
    if (len >= size) return len;
    return len + PercentEncodeAlnum(text + len, source, size - len);
}

int TextToInt32(const char* text, int* value, const char** end) {
    if (end) *end = text;
    if (!text) return 0;
    char* stop = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for this call's.
    errno = 0;
    const long long v = std::strtoll(text, &stop, 0);
    if (stop == text) return 0;
    if (end) *end = stop;
    // The end is already set behind the number here, so a caller can step over one that is too
    // large, such as "0x80000000" (2147483648).
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
    if (value) *value = static_cast<int>(v);
    return 1;
}

size_t CountLines(const char* text) {
    if (!text) return 0;
    // Starting at 1 makes an empty text one line and "a\n" two.
    size_t n = 1;
    for (; *text; ++text)
        if (*text == '\n') ++n;
    return n;
}

size_t FirstLineLength(const char* text) {
    if (!text) return 0;
    return std::strcspn(text, "\r\n");
}

size_t MaxLineLength(const char* text) {
    if (!text) return 0;
    size_t best = 0;
    while (*text) {
        size_t n = std::strcspn(text, "\r\n");
        if (n > best) best = n;
        text += n;
        // CR LF counts as two breaks with an empty line between them, which cannot raise the
        // maximum.
        if (*text) ++text;
    }
    return best;
}

const uint8_t* FindBytes(const void* data, size_t length, const void* pattern, size_t patternLength) {
    // An empty pattern matches nothing; refusing it here also keeps the read of p[0] below within
    // the pattern.
    if (!data || !pattern || patternLength == 0 || patternLength > length) return nullptr;
    const auto* d = static_cast<const uint8_t*>(data);
    const auto* p = static_cast<const uint8_t*>(pattern);
    for (size_t i = 0; i + patternLength <= length; ++i)
        if (d[i] == p[0] && std::memcmp(d + i, p, patternLength) == 0) return d + i;
    return nullptr;
}

char* StripNonAlnum(char* text) {
    if (!text) return text;
    // The write position never passes the read position, so no unread character is overwritten.
    char* w = text;
    for (const char* r = text; *r; ++r)
        if (IsAlnum(static_cast<unsigned char>(*r))) *w++ = *r;
    *w = 0;
    return text;
}

char* TrimNonAlnum(char* text) {
    if (!text) return text;
    size_t len = std::strlen(text);
    size_t first = 0;
    while (first < len && !IsAlnum(static_cast<unsigned char>(text[first]))) ++first;
    size_t end = len;
    while (end > first && !IsAlnum(static_cast<unsigned char>(text[end - 1]))) --end;
    // The ranges may overlap, hence memmove. "--ab-c-" becomes "ab-c", and a text without letters
    // or digits becomes empty.
    std::memmove(text, text + first, end - first);
    text[end - first] = 0;
    return text;
}

char* TrimChars(char* text, const char* set) {
    if (!text || !set || !*set) return text;
    size_t len = std::strlen(text);
    size_t first = 0;
    while (first < len && InSet(static_cast<unsigned char>(text[first]), set)) ++first;
    size_t end = len;
    while (end > first && InSet(static_cast<unsigned char>(text[end - 1]), set)) --end;
    std::memmove(text, text + first, end - first);
    text[end - first] = 0;
    return text;
}

char* ReplaceChars(char* text, const char* set, char character) {
    if (!text || !set) return text;
    for (char* p = text; *p; ++p)
        if (InSet(static_cast<unsigned char>(*p), set)) *p = character;
    return text;
}

char* CleanKeyChars(char* text) { return ReplaceChars(text, kKeyForbidden, '_'); }

size_t StrToLower(char* text) {
    if (!text) return 0;
    size_t n = 0;
    // The cast matters: tolower is undefined for negative char values other than EOF.
    for (; text[n]; ++n) text[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    return n;
}

size_t StrToUpper(char* text) {
    if (!text) return 0;
    size_t n = 0;
    for (; text[n]; ++n) text[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[n])));
    return n;
}

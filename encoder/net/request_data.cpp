/*
 * Turns the base64 text of a request into plain XML text. DecryptRequestData decodes the bytes,
 * decrypts a copy of the first block to test the key, and then decrypts all whole blocks in place.
 * Every decryption call expands the key text into round keys again, and nothing is kept between
 * calls.
 */
#include "encoder/net/request_data.h"

#include <cstring>

#include "encoder/net/xml_request.h"

namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

inline uint32_t Rotl(uint32_t x, uint32_t n) {
    // The count is reduced to 0 to 31 first, and 0 is handled apart, because shifting a 32-bit
    // value by 32 is undefined.
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}
inline uint32_t Rotr(uint32_t x, uint32_t n) {
    n &= 31;
    return n ? (x >> n) | (x << (32 - n)) : x;
}

uint32_t LoadLe(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void StoreLe(uint8_t* p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}

}  // namespace

// Four characters collect 24 bits and give three bytes: "QUJD" has the values 16, 20, 9, 3 and
// gives "ABC". Null gives an empty result.
std::vector<uint8_t> Base64DecodeText(const char* text) {
    std::vector<uint8_t> out;
    if (!text) return out;
    uint32_t group = 0;
    int count = 0;
    for (const char* p = text; *p; ++p) {
        const int v = Base64Value(*p);
        if (v < 0) break;
        group = group << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // The bits left over are dropped: "QQ==" holds 12 bits and gives "A", "QUI=" holds 18 and
    // gives "AB". A single leftover character gives no byte.
    if (count == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    }
    return out;
}

void Rc6KeySchedule(const char* keyText, uint32_t timeValue, uint32_t (&s)[kRc6ScheduleWords]) {
    // A key text shorter than 16 characters is filled up with zeros, and characters after the 16th
    // are not used.
    uint8_t key[16] = {};
    const size_t n = keyText ? strnlen(keyText, 16) : 0;
    if (n) std::memcpy(key, keyText, n);
    uint32_t l[4];
    for (int i = 0; i < 4; ++i) l[i] = LoadLe(key + 4 * i) + timeValue;
    s[0] = 0xB7E15163u;
    for (int i = 1; i < kRc6ScheduleWords; ++i) s[i] = s[i - 1] + 0x9E3779B9u;
    uint32_t a = 0, b = 0;
    int i = 0, j = 0;
    // 3 * 44 = 132 steps pass three times over s and 33 times over l, so each key word affects all
    // the round keys.
    for (int k = 0; k < 3 * kRc6ScheduleWords; ++k) {
        a = s[i] = Rotl(s[i] + a + b, 3);
        b = l[j] = Rotl(l[j] + a + b, a + b);
        i = (i + 1) % kRc6ScheduleWords;
        j = (j + 1) % 4;
    }
}

void Rc6DecryptBlocks(uint8_t* buffer, size_t blocks, const char* keyText, uint32_t timeValue) {
    uint32_t s[kRc6ScheduleWords];
    Rc6KeySchedule(keyText, timeValue, s);
    for (size_t k = 0; k < blocks; ++k) {
        uint8_t* p = buffer + 16 * k;
        uint32_t a = LoadLe(p), b = LoadLe(p + 4), c = LoadLe(p + 8), d = LoadLe(p + 12);
        // Decryption uses the round keys backwards: s[43] and s[42] here, s[41] and s[40] in the
        // first round, down to s[1] and s[0] after the loop.
        c -= s[2 * kRc6Rounds + 3];
        a -= s[2 * kRc6Rounds + 2];
        for (int i = kRc6Rounds; i >= 1; --i) {
            const uint32_t t0 = d;
            // Undoes the register rotation first. After it, b and d hold the values from which
            // encryption computed t and u, so both can be computed again.
            d = c, c = b, b = a, a = t0;
            const uint32_t u = Rotl(d * (2 * d + 1), 5);
            const uint32_t t = Rotl(b * (2 * b + 1), 5);
            c = Rotr(c - s[2 * i + 1], t) ^ u;
            a = Rotr(a - s[2 * i], u) ^ t;
        }
        d -= s[1];
        b -= s[0];
        StoreLe(p, a), StoreLe(p + 4, b), StoreLe(p + 8, c), StoreLe(p + 12, d);
    }
}

std::string DecryptRequestData(const char* base64, const char* keyText, uint32_t timeValue) {
    std::vector<uint8_t> bytes = Base64DecodeText(base64);
    // Less than one block cannot be tested or decrypted.
    if (bytes.size() < 16) return {};
    // One block tells a wrong key before the whole text is decrypted.
    uint8_t first[16];
    // A copy, because the full pass below needs the first block still encrypted.
    std::memcpy(first, bytes.data(), 16);
    Rc6DecryptBlocks(first, 1, keyText, timeValue);
    if (!XmlHasDeclaration(first)) return {};
    Rc6DecryptBlocks(bytes.data(), bytes.size() / 16, keyText, timeValue);
    // Built with its length, so zero padding does not cut the text; the caller trims it.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/*
 * Computes MD5 digests, piece by piece through a context or in one call for a text. Md5Init must
 * come first; Md5Update then gathers input into 64-byte blocks and runs Transform on each full
 * one, and Md5Final pads the rest and fixes the digest. Both output functions finish the context
 * themselves, so either may be called, or both in turn. After that the digest no longer changes,
 * and a new message needs a new Md5Init.
 */
#include <cstdio>
#include <cstring>

#include "encoder/net/hashes.h"

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must lie between 1 and 31, as a shift by 32 is undefined; the table above stays within 4 to
// 23.
uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

void Transform(uint32_t s[4], const uint8_t* block) {
    uint32_t m[16];
    // Building the words byte by byte, lowest first, gives the same result on any host byte order
    // and needs no alignment of the block.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) { f = (b & c) | (~b & d); g = i; }
        else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
        else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
        else { f = c ^ (b | ~d); g = (7 * i) % 16; }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kT[i] + m[g], kShift[i]);
        a = t;
    }
    // Adding to the old state, rather than replacing it, chains each block to those before it.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
}

}  // namespace

void Md5Init(Md5Context* c) {
    std::memset(c, 0, sizeof *c);
    c->state[0] = 0x67452301;
    c->state[1] = 0xEFCDAB89;
    c->state[2] = 0x98BADCFE;
    c->state[3] = 0x10325476;
}

void Md5Update(Md5Context* c, const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t have = (c->bits[0] >> 3) & 63;
    const uint64_t add = static_cast<uint64_t>(length) << 3;
    // The bit count is kept in two 32-bit halves; a sum smaller than the old low half means it
    // wrapped, and one is carried into the high half.
    const uint32_t low = c->bits[0] + static_cast<uint32_t>(add);
    c->bits[1] += static_cast<uint32_t>(add >> 32) + (low < c->bits[0] ? 1 : 0);
    c->bits[0] = low;
    while (length > 0) {
        const size_t n = length < 64 - have ? length : 64 - have;
        std::memcpy(c->block + have, p, n);
        have += n;
        p += n;
        length -= n;
        if (have == 64) {
            Transform(c->state, c->block);
            have = 0;
        }
    }
}

void Md5Final(Md5Context* c) {
    // A repeated call must stop here: block and bit count are wiped below, so padding again would
    // spoil the digest.
    if (c->finalised) return;
    uint8_t count[8];
    // The length is saved before padding, because Md5Update counts the padding bytes as well.
    for (int i = 0; i < 4; ++i) {
        count[i] = static_cast<uint8_t>(c->bits[0] >> (8 * i));
        count[4 + i] = static_cast<uint8_t>(c->bits[1] >> (8 * i));
    }
    const size_t have = (c->bits[0] >> 3) & 63;
    static const uint8_t pad[64] = {0x80};
    // Pads to 56 bytes in a block, leaving 8 for the length: 10 bytes held take 46 more, while 60
    // held take 60 and run into a second block.
    Md5Update(c, pad, have < 56 ? 56 - have : 120 - have);
    Md5Update(c, count, 8);
    for (int i = 0; i < 16; ++i) c->digest[i] = static_cast<uint8_t>(c->state[i / 4] >> (8 * (i % 4)));
    std::memset(c->block, 0, sizeof c->block);
    c->bits[0] = c->bits[1] = 0;
    c->finalised = 1;
}

int Md5Digest(Md5Context* c, uint8_t* out) {
    if (!out) return 0;
    Md5Final(c);
    std::memcpy(out, c->digest, 16);
    return 16;
}

int Md5HexText(Md5Context* c, char* text, size_t size) {
    if (!text || size == 0) return 0;
    Md5Final(c);
    const size_t room = size < 33 ? size : 33;
    // Whole bytes are written, so a short buffer gets an even number of digits: size 10 holds 8
    // and the terminator, size 33 the full 32.
    const size_t pairs = (room - 1) / 2;
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < pairs; ++i) {
        text[2 * i] = hex[c->digest[i] >> 4];
        text[2 * i + 1] = hex[c->digest[i] & 15];
    }
    text[2 * pairs] = 0;
    return static_cast<int>(2 * pairs);
}

// out must have room for 33 characters. A null text gives the digest of empty input.
void Md5HexOfText(const char* text, char* out) {
    Md5Context c;
    Md5Init(&c);
    if (text) Md5Update(&c, text, std::strlen(text));
    Md5HexText(&c, out, 33);
}

/*
 * Computes SHA-256 digests over data that may arrive in pieces. Init comes first, then any number
 * of Update calls, then Final once, and Digest copies the result out. The context carries a partly
 * filled block, the running bit count and the state, which is kept as big-endian bytes and so
 * already has the digest's byte order.
 */
#include <cstring>

#include "encoder/net/hashes.h"

namespace {

// Fixed by the SHA-256 standard; one altered digit changes the digests.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
constexpr uint32_t kH0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must lie between 1 and 31, since a shift by 32 is undefined; the calls here use 2 to 25.
uint32_t Rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }
uint32_t Load(const uint8_t* p) {
    // The casts come before the shifts because a byte promoted to int could overflow into the sign
    // bit at 24.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Store(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void Transform(uint8_t state[32], const uint8_t* block) {
    uint32_t w[64], h[8];
    for (int i = 0; i < 16; ++i) w[i] = Load(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    for (int i = 0; i < 8; ++i) h[i] = Load(state + 4 * i);
    // The eighth working variable is called k because h already holds the incoming state, which is
    // added back at the end.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const uint32_t v[8] = {a, b, c, d, e, f, g, k};
    for (int i = 0; i < 8; ++i) Store(state + 4 * i, h[i] + v[i]);
}

}  // namespace

void Sha256Init(Sha256Context* c) {
    std::memset(c, 0, sizeof *c);
    for (int i = 0; i < 8; ++i) Store(c->state + 4 * i, kH0[i]);
}

void Sha256Update(Sha256Context* c, const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    c->bits += static_cast<uint64_t>(length) * 8;
    while (length > 0) {
        // Fewer than 64 bytes wait between calls, so n is at least 1 and the loop advances. With
        // 60 waiting and 10 new, 4 complete the block and 6 stay for later.
        const size_t n = length < 64 - c->waiting ? length : static_cast<size_t>(64 - c->waiting);
        std::memcpy(c->block + c->waiting, p, n);
        c->waiting += n;
        p += n;
        length -= n;
        if (c->waiting == 64) {
            Transform(c->state, c->block);
            c->waiting = 0;
        }
    }
}

void Sha256Final(Sha256Context* c) {
    const size_t have = static_cast<size_t>(c->waiting);
    // The 0x80 byte and the 8 length bytes must fit behind the data: 55 + 1 + 8 fills one block
    // exactly, while 56 needs a second. The context's block therefore has to hold 128 bytes.
    const size_t total = have <= 55 ? 64 : 128;
    c->block[have] = 0x80;
    std::memset(c->block + have + 1, 0, total - have - 1);
    // The bit count goes in big-endian at the very end; a 3-byte message puts 24 in the last byte.
    for (int i = 0; i < 8; ++i) c->block[total - 1 - i] = static_cast<uint8_t>(c->bits >> (8 * i));
    Transform(c->state, c->block);
    if (total == 128) Transform(c->state, c->block + 64);
    c->waiting = 0;
    c->finalised = 1;
}

int Sha256Digest(const Sha256Context* c, uint8_t* out) {
    // Returns 0 and writes nothing before Final has run; otherwise out must have room for 32
    // bytes.
    if (!c->finalised || !out) return 0;
    std::memcpy(out, c->state, 32);
    return 32;
}

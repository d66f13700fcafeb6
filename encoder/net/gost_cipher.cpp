// Each round's substitution and linear transform are joined into one table
// per byte position (16 x 256 entries of 16 bytes for each direction), so a
// round is 16 look-ups and XORs.
#include "encoder/net/gost_cipher.h"

#include <array>
#include <cstring>
#include <new>

#include "encoder/net/cbc.h"

namespace {

using Block = std::array<uint8_t, 16>;

// Must stay a permutation of 0..255, since MakeInvPi derives the decryption table from it.
constexpr uint8_t kPi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,  233, 119, 240, 219, 147, 46,
    153, 186, 23,  54,  241, 187, 20,  205, 95,  193, 249, 24,  101, 90,  226, 92,  239, 33,  129, 28,  60,  66,
    139, 1,   142, 79,  5,   132, 2,   174, 227, 106, 143, 160, 6,   11,  237, 152, 127, 212, 211, 31,  235, 52,
    44,  81,  234, 200, 72,  171, 242, 42,  104, 162, 253, 58,  206, 204, 181, 112, 14,  86,  8,   12,  118, 18,
    191, 114, 19,  71,  156, 183, 93,  135, 21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158,
    178, 177, 50,  117, 25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,  223, 245, 36,  169,
    62,  168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,   224, 15,  236, 222, 122, 148, 176, 188, 220, 232,
    40,  80,  78,  51,  10,  74,  167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,  130, 100, 159, 38,  65,
    173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213, 149, 59,  7,   88,  179, 64,  134, 172,
    29,  247, 48,  55,  107, 228, 136, 217, 231, 137, 225, 27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144,
    202, 216, 133, 97,  32,  113, 103, 164, 45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,  89,  166,
    116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57,  75,  99,  182};

constexpr std::array<uint8_t, 256> MakeInvPi() {
    std::array<uint8_t, 256> inv{};
    // Swaps index and value: kPi[0] is 252, so inv[252] is 0.
    for (int x = 0; x < 256; ++x) inv[kPi[x]] = static_cast<uint8_t>(x);
    return inv;
}
constexpr std::array<uint8_t, 256> kInvPi = MakeInvPi();

// GF(2^8) with x^8 + x^7 + x^6 + x + 1.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        // 0xC3 is the polynomial without its x^8 term; it is added when the shift drops a set top
        // bit, so Mul(0x80, 2) is 0xC3.
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0xC3 : 0));
        b >>= 1;
    }
    return r;
}

constexpr uint8_t kL[16] = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};

// One step of the linear transform: the weighted sum of all 16 bytes enters at the front, the
// others move back by one and the last drops out.
void StepR(Block& a) {
    uint8_t x = 0;
    for (int i = 0; i < 16; ++i) x ^= Mul(a[i], kL[i]);
    std::memmove(a.data() + 1, a.data(), 15);
    a[0] = x;
}
void StepInvR(Block& a) {
    const uint8_t first = a[0];
    std::memmove(a.data(), a.data() + 1, 15);
    uint8_t x = first;
    // The byte to restore had the factor kL[15] = 1, so it equals the sum in front XORed with the
    // other fifteen products; another last factor would need a division here.
    for (int i = 0; i < 15; ++i) x ^= Mul(a[i], kL[i]);
    a[15] = x;
}
void TransformL(Block& a) {
    for (int i = 0; i < 16; ++i) StepR(a);
}
void TransformInvL(Block& a) {
    for (int i = 0; i < 16; ++i) StepInvR(a);
}

// Each direction takes 64 KiB.
struct JoinedTables {
    Block enc[16][256];  // L(pi(b) at position i)
    Block dec[16][256];  // invL(invPi(b) at position i)
};

const JoinedTables& Tables() {
    static const JoinedTables* tables = [] {
        auto* t = new JoinedTables;
        for (int i = 0; i < 16; ++i)
            for (int b = 0; b < 256; ++b) {
                // The linear transform distributes over XOR, so the result for a block is the XOR
                // of the results for its 16 bytes taken alone; each entry is one such byte with
                // zeros elsewhere.
                Block e{}, d{};
                e[i] = kPi[b];
                d[i] = kInvPi[b];
                TransformL(e);
                TransformInvL(d);
                t->enc[i][b] = e;
                t->dec[i][b] = d;
            }
        return t;
    }();
    return *tables;
}

// Two 64-bit words at a time: the byte order inside does not matter for XOR.
inline void Xor(Block& a, const Block& b) {
    uint64_t x[2], y[2];
    std::memcpy(x, a.data(), 16);
    std::memcpy(y, b.data(), 16);
    x[0] ^= y[0];
    x[1] ^= y[1];
    std::memcpy(a.data(), x, 16);
}

// y = XOR over positions of table[i][x[i]].
inline Block Lookup(const Block (&table)[16][256], const Block& x) {
    uint64_t y0 = 0, y1 = 0;
    for (int i = 0; i < 16; ++i) {
        uint64_t t[2];
        std::memcpy(t, table[i][x[i]].data(), 16);
        y0 ^= t[0];
        y1 ^= t[1];
    }
    Block y;
    std::memcpy(y.data(), &y0, 8);
    std::memcpy(y.data() + 8, &y1, 8);
    return y;
}

}  // namespace

struct GostKeyContext {
    Block encrypt[10];
    // decrypt[0] = K1, decrypt[i] = invL(K(i+1)) for the rounds that run in
    // the invL domain of the joined tables.
    Block decrypt[10];
};

GostCipher::GostCipher() : StreamCipher(16, 2, 32, 1) {}
GostCipher::~GostCipher() = default;

// Must succeed before any block is processed, since both directions read the context made here.
// Returns 0 when its memory cannot be had; a later key reuses the context.
int GostCipher::SetKey(const uint8_t* key) {
    std::memcpy(key_, key, 32);
    if (!context_) {
        context_.reset(new (std::nothrow) GostKeyContext);
        if (!context_) return 0;
    }
    const JoinedTables& t = Tables();
    Block* k = context_->encrypt;
    std::memcpy(k[0].data(), key_, 16);
    std::memcpy(k[1].data(), key_ + 16, 16);
    Block a = k[0], b = k[1];
    // A Feistel network over the two key halves, with the round number passed through L as the
    // round constant. Each eighth round yields a key pair: i = 8 fills k[2] and k[3], i = 32 fills
    // k[8] and k[9].
    for (int i = 1; i <= 32; ++i) {
        Block c{};
        c[15] = static_cast<uint8_t>(i);
        TransformL(c);
        Block x = a;
        Xor(x, c);
        Block y = Lookup(t.enc, x);
        Xor(y, b);
        b = a;
        a = y;
        if (i % 8 == 0) {
            k[i / 4] = a;
            k[i / 4 + 1] = b;
        }
    }
    context_->decrypt[0] = k[0];
    // invL(x ^ k) equals invL(x) ^ invL(k), so with transformed keys DecryptBlock can add the key
    // after the joined look-up instead of before it.
    for (int i = 1; i < 10; ++i) {
        context_->decrypt[i] = k[i];
        TransformInvL(context_->decrypt[i]);
    }
    return 1;
}

void GostCipher::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
    const JoinedTables& t = Tables();
    // Work is done on a copy, so in and out may be the same buffer.
    Block x;
    std::memcpy(x.data(), in, 16);
    for (int r = 0; r < 9; ++r) {
        Xor(x, context_->encrypt[r]);
        x = Lookup(t.enc, x);
    }
    Xor(x, context_->encrypt[9]);
    std::memcpy(out, x.data(), 16);
}

void GostCipher::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
    const JoinedTables& t = Tables();
    Block x;
    std::memcpy(x.data(), in, 16);
    // invL(c): the joined table undoes its own inverse substitution.
    for (int i = 0; i < 16; ++i) x[i] = kPi[x[i]];
    x = Lookup(t.dec, x);
    Xor(x, context_->decrypt[9]);
    // Pass r undoes the substitution of encryption round r + 1 and the linear transform of round r
    // in one look-up; decrypt[r] then removes the key that lay between them.
    for (int r = 8; r >= 1; --r) {
        x = Lookup(t.dec, x);
        Xor(x, context_->decrypt[r]);
    }
    // The first encryption round has no linear transform before it, so only the inverse
    // substitution and the unchanged first key remain.
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(kInvPi[x[i]] ^ context_->decrypt[0][i]);
}

int GostCipher::Encrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) {
    // CbcEncrypt does the chaining; only the single-block function is supplied here, and Decrypt
    // is built the same way.
    return CbcEncrypt(dst, src, length, chain, [this](const uint8_t* in, uint8_t* out) { EncryptBlock(in, out); });
}

int GostCipher::Decrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) {
    return CbcDecrypt(dst, src, length, chain, [this](const uint8_t* in, uint8_t* out) { DecryptBlock(in, out); });
}

StreamCipher* GostCipherFactory(int) { return new GostCipher; }

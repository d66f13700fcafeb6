// AES in the 32-bit table form: each round is four table look-ups per
// column, which gives the same bytes as the byte-oriented form of FIPS-197
// at several times its speed, still without processor AES instructions.
#include "encoder/net/aes_cipher.h"

#include <array>
#include <cstring>

#include "encoder/net/cbc.h"

namespace {

// Multiplies by x in GF(2^8): the shift drops bit 7, and 0x1B folds it back in when it was set, so
// 0x80 gives 0x1B and 0x57 gives 0xAE.
constexpr uint8_t Xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add without carries: a doubles at each step and is XORed in for each set bit of b, so
// Mul(s, 3) is s ^ Xtime(s).
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr std::array<uint8_t, 256> MakeSbox() {
    // The multiplicative inverse in GF(2^8) (through powers of the generator
    // 3) followed by the affine map.
    uint8_t exp[255] = {}, log[256] = {};
    uint8_t g = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = g;
        log[g] = static_cast<uint8_t>(i);
        // g ^ Xtime(g) is g times 3, which runs through all 255 non-zero values before it repeats.
        g = static_cast<uint8_t>(g ^ Xtime(g));
    }
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        // The inverse of 3^n is 3^(255 - n). The modulo brings x = 1, whose log is 0, back to
        // exp[0]; zero has no inverse and stays 0.
        const uint8_t inv = x ? exp[(255 - log[x]) % 255] : 0;
        uint8_t r = inv;
        // XORs in the inverse rotated left by 1 to 4 bits. For x = 1 this gives 0x1F, and with
        // 0x63 the entry becomes 0x7C.
        for (int k = 1; k <= 4; ++k) r ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
        s[x] = static_cast<uint8_t>(r ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInvSbox() {
    std::array<uint8_t, 256> s{};
    // The S-box is one-to-one, so this fills each slot exactly once.
    for (int x = 0; x < 256; ++x) s[kSbox[x]] = static_cast<uint8_t>(x);
    return s;
}

constexpr std::array<uint8_t, 256> kInvSbox = MakeInvSbox();

constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}
// Rotates right by n bytes. n = 0 is taken apart because shifting a 32-bit value by 32 is
// undefined.
constexpr uint32_t Ror8(uint32_t w, int n) { return n ? (w >> (8 * n)) | (w << (32 - 8 * n)) : w; }

// te joins the S-box with MixColumns, td their inverses. Table k is table 0 rotated right by k
// bytes, so it serves byte k of a column directly.
struct Tables {
    uint32_t te[4][256];
    uint32_t td[4][256];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kSbox[x];
        // One MixColumns column (2, 1, 1, 3) times the S-box output, top byte first: x = 0 has s =
        // 0x63 and gives 0xC66363A5.
        const uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
        const uint8_t v = kInvSbox[x];
        const uint32_t d = Word(Mul(v, 14), Mul(v, 9), Mul(v, 13), Mul(v, 11));
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = Ror8(e, k);
            t.td[k][x] = Ror8(d, k);
        }
    }
    return t;
}

// Evaluated at compile time, so the tables are ready before any code runs and are never written.
constexpr Tables kTables = MakeTables();

inline uint32_t Load(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }
inline void Store(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}
// Byte i counted from the top, matching Load: B(0x11223344, 0) is 0x11.
inline uint8_t B(uint32_t w, int i) { return static_cast<uint8_t>(w >> (24 - 8 * i)); }

uint32_t SubWord(uint32_t w) { return Word(kSbox[B(w, 0)], kSbox[B(w, 1)], kSbox[B(w, 2)], kSbox[B(w, 3)]); }

// InvMixColumns of one round-key word, through the decryption tables.
uint32_t InvMixWord(uint32_t w) {
    const auto& td = kTables.td;
    // The td tables apply the inverse S-box first; looking up through kSbox cancels that and
    // leaves only the InvMixColumns multiplication.
    return td[0][kSbox[B(w, 0)]] ^ td[1][kSbox[B(w, 1)]] ^ td[2][kSbox[B(w, 2)]] ^ td[3][kSbox[B(w, 3)]];
}

}  // namespace

// The round count follows from the key size: 128 / 32 + 6 = 10, 192 gives 12 and 256 gives 14.
AesCipher::AesCipher(int keyBits)
    : StreamCipher(16, 2, static_cast<uint16_t>(keyBits / 8), keyBits == 128 ? 0 : 1), rounds_(keyBits / 32 + 6) {}

// Builds both key schedules and must run before any block is processed, since the round keys are
// all zero until then. Reads keyLength bytes from key.
int AesCipher::SetKey(const uint8_t* key) {
    std::memcpy(key_, key, keyLength);
    const int nk = keyLength / 4;
    // One four-word key per round plus the initial one: 44, 52 or 60 words, the last filling the
    // schedule arrays exactly.
    const int total = 4 * (rounds_ + 1);
    uint32_t* w = encryptKeys_;
    for (int i = 0; i < nk; ++i) w[i] = Load(key_ + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // The first word of each key-length group is rotated left by one byte, substituted and
            // given the round constant in its top byte.
            t = SubWord((t << 8) | (t >> 24)) ^ (static_cast<uint32_t>(rcon) << 24);
            rcon = Xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys (nk = 8) come here, for an extra substitution halfway through each
            // group of eight words.
            t = SubWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // Equivalent inverse cipher: round keys in reverse, middle ones mixed.
    for (int r = 0; r <= rounds_; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint32_t k = w[4 * (rounds_ - r) + c];
            // The outer keys stay unmixed because they are added where no InvMixColumns step takes
            // part.
            decryptKeys_[4 * r + c] = (r == 0 || r == rounds_) ? k : InvMixWord(k);
        }
    return 1;
}

// The whole state is loaded before anything is stored, so in and out may be the same block.
void AesCipher::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
    const auto& te = kTables.te;
    const uint32_t* rk = encryptKeys_;
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        // ShiftRows is done by the choice of column: byte i of column c comes from column c + i,
        // wrapping at 4. All four results need the old state, hence the temporaries.
        const uint32_t t0 = te[0][B(s0, 0)] ^ te[1][B(s1, 1)] ^ te[2][B(s2, 2)] ^ te[3][B(s3, 3)] ^ rk[0];
        const uint32_t t1 = te[0][B(s1, 0)] ^ te[1][B(s2, 1)] ^ te[2][B(s3, 2)] ^ te[3][B(s0, 3)] ^ rk[1];
        const uint32_t t2 = te[0][B(s2, 0)] ^ te[1][B(s3, 1)] ^ te[2][B(s0, 2)] ^ te[3][B(s1, 3)] ^ rk[2];
        const uint32_t t3 = te[0][B(s3, 0)] ^ te[1][B(s0, 1)] ^ te[2][B(s1, 2)] ^ te[3][B(s2, 3)] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint32_t s[4] = {s0, s1, s2, s3};
    // The last round has no MixColumns, so it uses the plain S-box instead of the te tables.
    for (int c = 0; c < 4; ++c)
        Store(out + 4 * c, Word(kSbox[B(s[c], 0)], kSbox[B(s[(c + 1) & 3], 1)], kSbox[B(s[(c + 2) & 3], 2)],
                                kSbox[B(s[(c + 3) & 3], 3)]) ^
                               rk[c]);
}

void AesCipher::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
    const auto& td = kTables.td;
    const uint32_t* rk = decryptKeys_;
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        // InvShiftRows moves the other way: byte i comes from column c - i, so t0 takes its byte 1
        // from s3 and its byte 3 from s1.
        const uint32_t t0 = td[0][B(s0, 0)] ^ td[1][B(s3, 1)] ^ td[2][B(s2, 2)] ^ td[3][B(s1, 3)] ^ rk[0];
        const uint32_t t1 = td[0][B(s1, 0)] ^ td[1][B(s0, 1)] ^ td[2][B(s3, 2)] ^ td[3][B(s2, 3)] ^ rk[1];
        const uint32_t t2 = td[0][B(s2, 0)] ^ td[1][B(s1, 1)] ^ td[2][B(s0, 2)] ^ td[3][B(s3, 3)] ^ rk[2];
        const uint32_t t3 = td[0][B(s3, 0)] ^ td[1][B(s2, 1)] ^ td[2][B(s1, 2)] ^ td[3][B(s0, 3)] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint32_t s[4] = {s0, s1, s2, s3};
    for (int c = 0; c < 4; ++c)
        Store(out + 4 * c, Word(kInvSbox[B(s[c], 0)], kInvSbox[B(s[(c + 3) & 3], 1)], kInvSbox[B(s[(c + 2) & 3], 2)],
                                kInvSbox[B(s[(c + 1) & 3], 3)]) ^
                               rk[c]);
}

// Returns the padded size, which dst must have room for: 20 bytes in give 32 out. A null chain
// acts as a zero block.
int AesCipher::Encrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) {
    return CbcEncrypt(dst, src, length, chain, [this](const uint8_t* in, uint8_t* out) { EncryptBlock(in, out); });
}

int AesCipher::Decrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) {
    return CbcDecrypt(dst, src, length, chain, [this](const uint8_t* in, uint8_t* out) { DecryptBlock(in, out); });
}

// The caller owns the new object and must call SetKey before using it.
StreamCipher* AesCipherFactory(int mode) {
    switch (mode) {
        case 1: return new AesCipher(128);
        case 2: return new AesCipher(192);
        case 3: return new AesCipher(256);
        default: return nullptr;
    }
}

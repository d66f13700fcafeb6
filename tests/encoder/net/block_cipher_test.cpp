/*
 * Runs the AES and GOST ciphers through their common StreamCipher interface, against published
 * single-block vectors and then on longer input. The vector table drives both data tests: Make
 * picks the factory from the mode and installs the key, which has to happen before a block is
 * processed. The longer inputs pin down how blocks are chained, how a short last block is filled
 * and that source and destination may be the same buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/net/aes_cipher.h"
#include "encoder/net/gost_cipher.h"
#include "tests/encoder/net/cipher_fixture.h"

namespace {

struct Vector {
    const char* name;
    int mode;  // 1..3 AES, 4 GOST
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix C and the encryption example of GOST R 34.12-2015, as
// the standards print them.
const Vector kVectors[] = {
    {"AES-128", 1, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192", 2, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256", 3, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"GOST", 4, "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
     "1122334455667700ffeeddccbbaa9988", "7f679d90bebc24305a468d42b9d4edcd"},
};

// SetKey takes no length, so the key is copied into a zeroed buffer of 32 bytes, the longest key
// size, and the cipher uses as much as its mode needs. A key above 32 bytes would overrun the
// buffer. The returned pointer owns the cipher.
std::unique_ptr<StreamCipher> Make(int mode, const std::vector<uint8_t>& key) {
    std::unique_ptr<StreamCipher> c(mode == 4 ? GostCipherFactory(mode) : AesCipherFactory(mode));
    uint8_t buffer[32] = {};
    std::memcpy(buffer, key.data(), key.size());
    EXPECT_EQ(c->SetKey(buffer), 1);
    return c;
}

using BlockCipherTest = CipherTest;

TEST_F(BlockCipherTest, StandardVectorsEncryptAndDecryptOneBlock) {
    for (const Vector& v : kVectors) {
        auto c = Make(v.mode, Hex(v.key));
        const std::vector<uint8_t> plain = Hex(v.plain), expected = Hex(v.cipher);
        uint8_t out[16], back[16];
        EXPECT_EQ(c->Encrypt(out, plain.data(), 16, nullptr), 16) << v.name;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expected) << v.name;
        EXPECT_EQ(c->Decrypt(back, out, 16, nullptr), 16) << v.name;
        EXPECT_EQ(std::vector<uint8_t>(back, back + 16), plain) << v.name;
        // A second SetKey reuses the object (GOST keeps its key context).
        uint8_t key[32] = {};
        // Both temporary vectors live until the end of this statement, so the data pointer stays
        // valid during the copy.
        std::memcpy(key, Hex(v.key).data(), Hex(v.key).size());
        EXPECT_EQ(c->SetKey(key), 1);
        EXPECT_EQ(c->Encrypt(out, plain.data(), 16, nullptr), 16);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expected) << v.name;
    }
}

// Twenty bytes round up to 32, which is also the return value. The 0xEE fill shows whether byte 32
// was touched.
TEST_F(BlockCipherTest, ShortLastBlockXorsOnlyItsBytesAndPadsWithZeros) {
    for (const Vector& v : kVectors) {
        auto c = Make(v.mode, Hex(v.key));
        uint8_t src[20], dst[48];
        for (int i = 0; i < 20; ++i) src[i] = static_cast<uint8_t>(i * 37 + 5);
        std::memset(dst, 0xEE, sizeof dst);
        EXPECT_EQ(c->Encrypt(dst, src, 20, nullptr), 32) << v.name;
        EXPECT_EQ(dst[32], 0xEE) << "wrote past the rounded-up length";
        uint8_t second[16] = {}, expected[16];
        // Only the four real bytes are XORed with the first cipher block; the other 12 enter the
        // cipher as zeros. Ordinary CBC over a zero-padded block would have the previous cipher
        // bytes there.
        for (int i = 0; i < 4; ++i) second[i] = static_cast<uint8_t>(src[16 + i] ^ dst[i]);
        c->Encrypt(expected, second, 16, nullptr);
        EXPECT_EQ(0, std::memcmp(dst + 16, expected, 16)) << v.name;
        // In place gives the same bytes; 0 bytes give 0 and write nothing.
        uint8_t inPlace[32];
        // The buffer holds 32 bytes although 20 are passed, because the output is rounded up in
        // place.
        std::memcpy(inPlace, src, 20);
        EXPECT_EQ(c->Encrypt(inPlace, inPlace, 20, nullptr), 32);
        EXPECT_EQ(0, std::memcmp(inPlace, dst, 32)) << v.name;
        EXPECT_EQ(c->Encrypt(dst + 32, src, 0, nullptr), 0);
        EXPECT_EQ(dst[32], 0xEE);
        // Whole blocks decrypt back in place.
        uint8_t twoBlocks[32];
        std::memcpy(twoBlocks, src, 16);
        std::memcpy(twoBlocks + 16, src + 4, 16);
        uint8_t sealed[32];
        c->Encrypt(sealed, twoBlocks, 32, nullptr);
        // Block two needs the cipher bytes of block one, which in-place output may already have
        // replaced, so Decrypt has to keep them.
        c->Decrypt(sealed, sealed, 32, nullptr);
        EXPECT_EQ(0, std::memcmp(sealed, twoBlocks, 32)) << v.name;
    }
}

// The AES factory takes modes 1 to 3 and gives null for 0 and 4, while the GOST factory makes a
// cipher even for mode 9. Kind 0 goes with a 16-byte key and kind 1 with the longer ones,
// including the 24 bytes of AES-192.
TEST_F(BlockCipherTest, FactoriesMakeTheirModes) {
    struct Case {
        int mode;
        int keyLength, keyKind;
    } cases[] = {{1, 16, 0}, {2, 24, 1}, {3, 32, 1}};
    for (const Case& c : cases) {
        std::unique_ptr<StreamCipher> cipher(AesCipherFactory(c.mode));
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->keyLength, c.keyLength);
        EXPECT_EQ(cipher->keyKind, c.keyKind);
        EXPECT_EQ(cipher->blockSize, 16);
        EXPECT_EQ(cipher->trailerSize, 2);
    }
    EXPECT_EQ(AesCipherFactory(4), nullptr);
    EXPECT_EQ(AesCipherFactory(0), nullptr);
    std::unique_ptr<StreamCipher> gost(GostCipherFactory(9));
    EXPECT_EQ(gost->keyLength, 32);
    EXPECT_EQ(gost->keyKind, 1);
}

}  // namespace

/*
 * Checks the packet ciphers, from the sealed byte layout up to the mode and key picked from stored
 * settings. The direct tests key a cipher by hand and inspect what sealing and opening return. The
 * settings tests write to the fixture's profile_, call EncryptionLoadSettings and then
 * CreateStreamCipher, so the write has to come before the load. Where a made cipher must carry a
 * certain key, a second cipher keyed independently opens its packet.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/net/aes_cipher.h"
#include "encoder/net/cipher_keys.h"
#include "encoder/net/gost_cipher.h"
#include "tests/encoder/net/cipher_fixture.h"

namespace {

using StreamCipherTest = CipherTest;

// Takes ownership of the factory's cipher and sets raw key bytes, bypassing phrase derivation. The
// cast wraps modulo 256: with seed 3, byte 23 is 3 + 253 = 256, stored as 0. Two different seeds
// below 256 give keys that differ in every byte.
std::unique_ptr<StreamCipher> Keyed(int mode, uint8_t seed) {
    std::unique_ptr<StreamCipher> c(mode == 4 ? GostCipherFactory(mode) : AesCipherFactory(mode));
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(seed + i * 11);
    c->SetKey(key);
    return c;
}

TEST_F(StreamCipherTest, SealedLengthsPadCountsAndOpening) {
    // Sealed length is the text rounded up to 16 plus a 2-byte trailer: 17 bytes take 15 of
    // padding to reach 32, then 34 in all. Empty text gets no block, only the trailer.
    struct Case {
        int plain, sealed, pad;
    } cases[] = {{0, 2, 0}, {3, 18, 13}, {16, 18, 0}, {17, 34, 15}, {1343, 1346, 1}};
    for (int mode = 1; mode <= 4; ++mode) {
        auto c = Keyed(mode, 3);
        for (const Case& k : cases) {
            std::vector<uint8_t> plain(static_cast<size_t>(k.plain) + 1);  // never empty: data() stays valid
            for (int i = 0; i < k.plain; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + mode);
            if (k.plain == 3) std::memcpy(plain.data(), "abc", 3);
            // The extra 17 bytes cover the worst case, 15 of padding plus the trailer. One buffer
            // is filled with 0xEE and the other with zeros, so the later comparisons would also
            // catch sealed bytes that depend on old buffer contents.
            std::vector<uint8_t> buffer(plain.size() + 17, 0xEE), sealed(plain.size() + 17);
            std::memcpy(buffer.data(), plain.data(), static_cast<size_t>(k.plain));
            ASSERT_EQ(c->SealInPlace(buffer.data(), k.plain), k.sealed) << mode << "/" << k.plain;
            // The trailer is readable without the key: low byte first, pad count in the top 4
            // bits, and the low 12 bits of the checksum of the unpadded plain text below.
            const uint16_t trailer = static_cast<uint16_t>(buffer[k.sealed - 2] | buffer[k.sealed - 1] << 8);
            EXPECT_EQ(trailer >> 12, k.pad);
            EXPECT_EQ(trailer & 0xFFF, CipherChecksum(plain.data(), k.plain) & 0xFFF);
            if (k.plain == 0) {
                EXPECT_EQ(trailer & 0xFFF, CipherCheckSeed() & 0xFFF);
            }
            // SealTo and SealJoined give the same bytes.
            EXPECT_EQ(c->SealTo(sealed.data(), plain.data(), k.plain), k.sealed);
            EXPECT_EQ(0, std::memcmp(sealed.data(), buffer.data(), static_cast<size_t>(k.sealed)));
            // For 17 bytes the parts are 8 and 9, so neither fills a block and the join has to run
            // one block across both. For empty text both parts have length 0.
            const int half = k.plain / 2;
            EXPECT_EQ(c->SealJoined(sealed.data(), plain.data(), half, plain.data() + half, k.plain - half), k.sealed);
            EXPECT_EQ(0, std::memcmp(sealed.data(), buffer.data(), static_cast<size_t>(k.sealed)));
            std::vector<uint8_t> opened(buffer.size());
            ASSERT_EQ(c->Open(opened.data(), buffer.data(), k.sealed), k.plain);
            EXPECT_EQ(0, std::memcmp(opened.data(), plain.data(), static_cast<size_t>(k.plain)));
            // In place too.
            EXPECT_EQ(c->Open(buffer.data(), buffer.data(), k.sealed), k.plain);
            EXPECT_EQ(0, std::memcmp(buffer.data(), plain.data(), static_cast<size_t>(k.plain)));
        }
    }
}

TEST_F(StreamCipherTest, OpenRefusesMalformedAndForeignTexts) {
    auto c = Keyed(1, 3);
    uint8_t buffer[64] = {}, out[64];
    const int sealed = c->SealInPlace(buffer, 20);
    // None of these is a multiple of 16 plus 2, and 1 and 0 cannot even hold the trailer.
    for (int length : {17, 19, 1, 0, 33}) EXPECT_EQ(c->Open(out, buffer, length), -1) << length;
    // A pad count above the decrypted length.
    uint8_t lonely[2] = {0, 0xF0};
    EXPECT_EQ(c->Open(out, lonely, 2), -1);
    // Another key passes the 12-bit check only by chance (1 in 4096).
    auto other = Keyed(1, 4);
    // With 200 tries at 1 in 4096, about 0.05 chance matches are expected, so a limit of one
    // leaves room. Keys and packets are fixed, so the count does not vary between runs.
    int accepted = 0;
    for (int i = 0; i < 200; ++i) {
        uint8_t packet[64];
        for (int k = 0; k < 40; ++k) packet[k] = static_cast<uint8_t>(i + k);
        const int n = c->SealInPlace(packet, 40);
        if (other->Open(out, packet, n) >= 0) ++accepted;
    }
    EXPECT_LE(accepted, 1);
    // The first packet still opens after 200 later seals with the same cipher, so opening does not
    // depend on packet order.
    EXPECT_EQ(c->Open(out, buffer, sealed), 20);
}

TEST_F(StreamCipherTest, NullCipherCopies) {
    NullCipher n;
    uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5}, out[8] = {};
    EXPECT_EQ(n.SealJoined(out, a, 3, b, 2), 5);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(n.SealInPlace(out, 5), 5);
    EXPECT_EQ(n.SealTo(out, b, 2), 2);
    // Writes 1, 2, 3 to out[4] through out[6], which is why out[6] is checked next.
    EXPECT_EQ(n.Open(out + 4, a, 3), 3);
    EXPECT_EQ(out[6], 3);
    EXPECT_EQ(n.blockSize, 1);
    EXPECT_EQ(n.trailerSize, 0);
}

TEST_F(StreamCipherTest, LoadedModeIsClampedAndFlagged) {
    // Stored values outside 0 to 4 are pulled to the nearest end, and bit 0 of the state records
    // it: 7 becomes 4 and -1 becomes 0, both flagged. A stored 0 gives the same mode as -1 but
    // leaves the bit clear.
    struct Case {
        int stored, mode, flag1, block, trailer;
        const char* name;
    } cases[] = {{7, 4, 1, 16, 2, "GOST15"}, {-1, 0, 1, 1, 0, "none"}, {0, 0, 0, 1, 0, "none"},
                 {1, 1, 0, 16, 2, "AES128"}, {2, 2, 0, 16, 2, "AES192"}, {3, 3, 0, 16, 2, "AES256"}};
    for (const Case& c : cases) {
        profile_->SetInt("EncryptionMode", c.stored);
        EncryptionLoadSettings(nullptr);
        EXPECT_EQ(CipherGetMode(), c.mode) << c.stored;
        EXPECT_EQ(EncryptionGetState() & 1, c.flag1) << c.stored;
        // No passphrase has been stored here, so the default-key bit is set in every mode, even 0,
        // where no cipher is made.
        EXPECT_EQ(EncryptionGetState() & kEncryptionDefaultKey, kEncryptionDefaultKey);
        EXPECT_EQ(CipherGetBlockSize(), c.block);
        EXPECT_EQ(CipherGetTrailerSize(), c.trailer);
        EXPECT_STREQ(CipherModeName(c.mode), c.name);
        std::unique_ptr<StreamCipher> made(CreateStreamCipher());
        EXPECT_EQ(made != nullptr, c.mode != 0) << c.stored;
    }
    EXPECT_STREQ(CipherModeName(5), "UNDEF");
    EXPECT_STREQ(CipherModeName(-1), "UNDEF");
    EXPECT_EQ(CipherRegisterFactory(nullptr, 1), 0);
    EXPECT_EQ(CipherRegisterFactory(&AesCipherFactory, 5), 0);
}

TEST_F(StreamCipherTest, MadeCiphersCarryTheStoredOrDefaultKey) {
    for (int mode = 1; mode <= 4; ++mode) {
        // The default key has to come first, because a stored passphrase stays in the profile for
        // the following load.
        for (bool stored : {false, true}) {
            if (stored) {
                ASSERT_EQ(EncryptionSetPassphrase("Correct horse", nullptr), 1);
            }
            profile_->SetInt("EncryptionMode", mode);
            EncryptionLoadSettings(nullptr);
            EXPECT_EQ((EncryptionGetState() & kEncryptionDefaultKey) != 0, !stored) << mode;
            std::unique_ptr<StreamCipher> made(CreateStreamCipher());
            ASSERT_TRUE(made);
            auto decoder = std::unique_ptr<StreamCipher>(mode == 4 ? GostCipherFactory(4) : AesCipherFactory(mode));
            uint8_t key[32] = {};
            DeriveCipherKey(decoder->keyKind, stored ? "Correct horse" : CipherDefaultPhrase(), key);
            decoder->SetKey(key);
            // The text is 19 characters, so sealing 20 bytes includes the terminator that the
            // string comparison below relies on.
            uint8_t packet[64] = "payload of a packet", out[64];
            const int n = made->SealInPlace(packet, 20);
            EXPECT_EQ(decoder->Open(out, packet, n), 20) << mode << " stored " << stored;
            EXPECT_STREQ(reinterpret_cast<char*>(out), "payload of a packet");
        }
        // Removes the stored passphrase; otherwise the next mode's first pass would not see the
        // default-key bit.
        profile_->SetString("DecryptionKey1", nullptr);
        profile_->SetString("DecryptionKey2", nullptr);
    }
}

TEST_F(StreamCipherTest, DefaultPhraseIsASetting) {
    profile_->SetString("EncryptionDefaultPhrase", "SiteOwnPhrase000");
    profile_->SetInt("EncryptionMode", 3);
    EncryptionLoadSettings(nullptr);
    std::unique_ptr<StreamCipher> made(CreateStreamCipher());
    // Mode 3 is AES256, so the decoder is built with 256 bits and keyed from the replaced phrase.
    // It opens the packet only if the setting really reached the made cipher.
    AesCipher decoder(256);
    uint8_t key[32] = {};
    DeriveCipherKey(1, "SiteOwnPhrase000", key);
    decoder.SetKey(key);
    uint8_t packet[64] = "x", out[64];
    const int n = made->SealInPlace(packet, 16);
    EXPECT_EQ(decoder.Open(out, packet, n), 16);
    profile_->SetString("EncryptionDefaultPhrase", nullptr);
}

}  // namespace

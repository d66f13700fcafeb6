/*
 * Follows cipher keys from a passphrase through derivation into the settings profile and back out
 * again. Kind 0 is a 16-byte key in the slot ending in 1, and kind 1 a 32-byte key in the slot
 * ending in 2, stored as twice as many hex digits. Loading returns the key length, or 0 when there
 * is no usable key. The fixture gives each test a fresh profile, so a slot reads as absent until
 * the test fills it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/net/cipher_keys.h"
#include "encoder/net/hashes.h"
#include "tests/encoder/net/cipher_fixture.h"

namespace {

using CipherKeysTest = CipherTest;

std::string HexText(const uint8_t* bytes, int n) {
    std::string s;
    char pair[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        s += pair;
    }
    return s;
}

TEST_F(CipherKeysTest, PassphraseStoresOnlyMaskedKeys) {
    // A plain key is planted first, to show that setting a passphrase removes it.
    profile_->SetString("EncryptionKey1", "00112233445566778899aabbccddeeff");
    ASSERT_EQ(EncryptionSetPassphrase("new phrase", nullptr), 1);
    EXPECT_EQ(profile_.Get("DecryptionKey1").size(), 32u);
    EXPECT_EQ(profile_.Get("DecryptionKey2").size(), 64u);
    EXPECT_EQ(profile_.Get("EncryptionKey1"), "<absent>");
    EXPECT_EQ(profile_.Get("EncryptionKey2"), "<absent>");
    // Loaded back it is the derived key; stored it is not the plain hex.
    for (int kind = 0; kind <= 1; ++kind) {
        uint8_t derived[32], loaded[32];
        const int n = DeriveCipherKey(kind, "new phrase", derived);
        ASSERT_EQ(LoadStoredKey(kind, loaded, nullptr), n);
        EXPECT_EQ(0, std::memcmp(derived, loaded, static_cast<size_t>(n)));
        EXPECT_NE(profile_.Get(kind ? "DecryptionKey2" : "DecryptionKey1"), HexText(derived, n));
    }
    EXPECT_EQ(StoreCipherKey(2, nullptr, nullptr), 0);
}

TEST_F(CipherKeysTest, PlainFallbackIsUsedAndFlagged) {
    // Loading while no key is stored settles the state first, so the plain-key flag checked below
    // comes from the later LoadStoredKey call.
    EncryptionLoadSettings(nullptr);
    profile_->SetString("EncryptionKey1", "00112233445566778899AABBCCDDEEFF");
    uint8_t key[16];
    ASSERT_EQ(LoadStoredKey(0, key, nullptr), 16);
    EXPECT_EQ(HexText(key, 16), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(EncryptionGetState() & kEncryptionPlainKey, kEncryptionPlainKey);
    // Kind 1 has nothing stored, so the 16-byte buffer is not asked to take 32 bytes.
    EXPECT_EQ(LoadStoredKey(1, key, nullptr), 0);
    EXPECT_EQ(LoadStoredKey(0, nullptr, nullptr), 0);
}

// The bad texts have 31 digits, 33 digits, a final g, and nothing at all: a kind 0 slot needs
// exactly 32 hex digits.
TEST_F(CipherKeysTest, MalformedStoredKeysAreIgnored) {
    const std::string good(32, 'a');
    const char* bad[] = {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                         "0123456789abcdef0123456789abcdeg", ""};
    for (const char* text : bad) {
        profile_->SetString("DecryptionKey1", text);
        uint8_t key[16];
        EXPECT_EQ(LoadStoredKey(0, key, nullptr), 0) << text;
    }
    // Any 32 hex digits load, even ones that were never written by StoreCipherKey.
    profile_->SetString("DecryptionKey1", good.c_str());
    uint8_t key[16];
    EXPECT_EQ(LoadStoredKey(0, key, nullptr), 16);
}

// The salt follows the phrase directly; kind 0 is the MD5 of that text and kind 1 its SHA-256. A
// null output only asks for the length. Changing the salt would change each key derived from a
// phrase.
TEST_F(CipherKeysTest, DerivationIsTheDigestOfPhraseAndSalt) {
    const std::string text = std::string("phrase") + CipherKeySalt();
    uint8_t md5[16], sha[32], key[32];
    Md5Context m;
    Md5Init(&m);
    Md5Update(&m, text.data(), text.size());
    Md5Digest(&m, md5);
    Sha256Context s;
    Sha256Init(&s);
    Sha256Update(&s, text.data(), text.size());
    Sha256Final(&s);
    Sha256Digest(&s, sha);
    EXPECT_EQ(DeriveCipherKey(0, "phrase", key), 16);
    EXPECT_EQ(0, std::memcmp(key, md5, 16));
    EXPECT_EQ(DeriveCipherKey(1, "phrase", key), 32);
    EXPECT_EQ(0, std::memcmp(key, sha, 32));
    EXPECT_EQ(DeriveCipherKey(2, "phrase", key), 0);
    EXPECT_EQ(DeriveCipherKey(1, "phrase", nullptr), 32);
    EXPECT_EQ(std::strlen(CipherDefaultPhrase()), 16u);
    EXPECT_EQ(std::strlen(CipherKeySalt()), 18u);
    EXPECT_EQ(std::strlen(CipherPadText()), 9u);
}

// The prefix goes in front of the profile names, and the unprefixed slot stays empty. Mode 1 then
// finds the key under Ch2, so the default-key flag stays clear.
TEST_F(CipherKeysTest, PrefixedSlotsAreSeparate) {
    ASSERT_EQ(EncryptionSetPassphrase("other", "Ch2"), 1);
    EXPECT_EQ(profile_.Get("Ch2DecryptionKey1").size(), 32u);
    EXPECT_EQ(profile_.Get("DecryptionKey1"), "<absent>");
    profile_->SetInt("Ch2EncryptionMode", 1);
    EncryptionLoadSettings("Ch2");
    EXPECT_EQ(CipherGetMode(), 1);
    EXPECT_EQ(EncryptionGetState() & kEncryptionDefaultKey, 0);
}

}  // namespace

/*
 * Checks MD5, SHA-256 and CRC-32 against known digests and check values, and pins down how the
 * calls behave around them. The MD5 and SHA-256 contexts are fed in pieces, because a digest must
 * not depend on where the input is cut. The two differ on an unfinished context: the MD5 readers
 * finish it themselves, while Sha256Digest returns 0 until Sha256Final has run.
 */
#include "encoder/net/hashes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Hex(const uint8_t* b, int n) {
    std::string s;
    char t[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, "%02x", b[i]);
        s += t;
    }
    return s;
}

TEST(Md5, Rfc1321Suite) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // An MD5 digest is 16 bytes, so its text takes 32 digits and the terminator.
        char out[33];
        Md5HexOfText(c.text, out);
        EXPECT_STREQ(out, c.digest) << c.text;
    }
}

TEST(Md5, HexTextSizesAndRepeatedFinal) {
    Md5Context c;
    Md5Init(&c);
    Md5Update(&c, "ab", 2);
    Md5Update(&c, "c", 1);  // across calls
    char text[64];
    std::memset(text, 'x', sizeof text);
    // A size of 10 leaves room for nine digits and the terminator, but only whole bytes are
    // written: four bytes, eight digits.
    EXPECT_EQ(Md5HexText(&c, text, 10), 8);
    EXPECT_STREQ(text, "90015098");
    EXPECT_EQ(Md5HexText(&c, text, 64), 32);
    EXPECT_EQ(Md5HexText(&c, nullptr, 10), 0);
    EXPECT_EQ(Md5HexText(&c, text, 0), 0);
    uint8_t d1[16], d2[16];
    EXPECT_EQ(Md5Digest(&c, d1), 16);
    Md5Final(&c);
    EXPECT_EQ(Md5Digest(&c, d2), 16);
    EXPECT_EQ(Hex(d2, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Digest(&c, nullptr), 0);
}

TEST(Sha256, Fips180Examples) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // two padding blocks
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        Sha256Context s;
        Sha256Init(&s);
        // Cutting each text in half covers uneven and empty pieces: "abc" goes in as 1 and 2
        // bytes, the empty text as two updates of length 0.
        Sha256Update(&s, c.text.data(), c.text.size() / 2);
        Sha256Update(&s, c.text.data() + c.text.size() / 2, c.text.size() - c.text.size() / 2);
        uint8_t d[32];
        EXPECT_EQ(Sha256Digest(&s, d), 0);  // not finalised
        Sha256Final(&s);
        ASSERT_EQ(Sha256Digest(&s, d), 32);
        EXPECT_EQ(Hex(d, 32), c.digest) << c.text.size();
    }
}

TEST(Crc32, CheckValueAndContinuation) {
    EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
    // There is no context here: the result for "1234" is itself the start value for "56789".
    EXPECT_EQ(Crc32Update(Crc32Update(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(Crc32Update(0, "", 0), 0u);
}

}  // namespace

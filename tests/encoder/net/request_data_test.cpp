/*
 * Checks how a pull request is decoded, from the innermost step outwards: the RC6 blocks, the
 * Base64 text, the two joined in DecryptRequestData, and the whole request in PullCheckRequest.
 * The pullclient helpers play the client and build the encrypted input that the decoder has to
 * turn back. The login in force is state outside the tests, so the last test sets it to the
 * default at its start and again at its end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/net/pull_request.h"
#include "encoder/net/request_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/pull_client.h"

namespace {

// Takes two hex digits per byte; an odd last digit is dropped, and std::stoi throws if a pair does
// not start with a hex digit.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The RC6-32/20/16 vectors of the RC6 definition, the key given directly
// as 16 bytes (the key text) with time value 0.
TEST(RequestDataTest, Rc6StandardVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", "8fc3a53656b1f778c129df4e9848a41e"},
        {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1", "524e192f4715c6231f51f6367ea43f18"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> key = Hex(c.key), block = Hex(c.cipher);
        // The key is passed as text without a length, so the 17th byte is its terminator. A key
        // with a zero byte inside would end early.
        char keyText[17] = {};
        std::memcpy(keyText, key.data(), 16);
        if (!keyText[0]) continue;  // an all-zero key is not a text; its case runs through the client below
        Rc6DecryptBlocks(block.data(), 1, keyText, 0);
        EXPECT_EQ(block, Hex(c.plain)) << c.key;
        // Encrypting the result back proves the test client's cipher against the same vectors; the
        // tests below build their requests with it.
        pullclient::Rc6EncryptBlocks(block.data(), 1, keyText, 0);
        EXPECT_EQ(block, Hex(c.cipher)) << c.key;
    }
    // The zero key: an empty key text, time value 0.
    std::vector<uint8_t> block = Hex(cases[0].cipher);
    Rc6DecryptBlocks(block.data(), 1, "", 0);
    EXPECT_EQ(block, Hex(cases[0].plain));
}

// Decoding ends at the first character outside the alphabet, be it "=" or a line break, so
// "TWFu=TWFu" gives only "Man". A single character holds 6 bits, less than a byte, and gives
// nothing.
TEST(RequestDataTest, Base64Decoding) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {{"TWFu", {'M', 'a', 'n'}}, {"TWE=", {'M', 'a'}}, {"TQ==", {'M'}}, {"TWFuTWFu", {'M', 'a', 'n', 'M', 'a', 'n'}},
                 {"TWFu=TWFu", {'M', 'a', 'n'}}, {"TWFu\nTWFu", {'M', 'a', 'n'}}, {"", {}}, {"T", {}}};
    for (const Case& c : cases) EXPECT_EQ(Base64DecodeText(c.text), c.bytes) << c.text;
    EXPECT_TRUE(Base64DecodeText(nullptr).empty());
}

TEST(RequestDataTest, DecryptsOnlyWithTheRightKeyAndTime) {
    const std::string key = "0123456789abcdefXYZ";
    std::string plain = std::string(kXmlEnvelopeStart) + "<a/>";
    // Cuts or pads the text to 40 bytes. That is no multiple of 16, so it is encrypted as three
    // blocks, 48 bytes, and the 8 zero bytes of padding come back with it.
    plain.resize(40, ' ');
    ASSERT_EQ(plain.size(), 40u);
    const std::string enc = pullclient::EncData(plain, key.c_str(), 77);
    const std::string back = DecryptRequestData(enc.c_str(), key.c_str(), 77);
    ASSERT_EQ(back.size(), 48u);
    EXPECT_EQ(back.substr(0, 40), plain);
    EXPECT_EQ(back.substr(40), std::string(8, '\0'));
    // Only 16 characters of the key text count.
    EXPECT_EQ(DecryptRequestData(enc.c_str(), "0123456789abcdefQ", 77), back);
    EXPECT_TRUE(DecryptRequestData(enc.c_str(), key.c_str(), 78).empty());
    // "TWFu" decodes to three bytes, less than one cipher block.
    EXPECT_TRUE(DecryptRequestData("TWFu", key.c_str(), 77).empty());
    EXPECT_TRUE(DecryptRequestData("", key.c_str(), 77).empty());
    // A text that does not start with the declaration fails at its first block.
    EXPECT_TRUE(DecryptRequestData(pullclient::EncData(" " + plain, key.c_str(), 77).c_str(), key.c_str(), 77).empty());
}

TEST(RequestDataTest, PullRequestCheckGivesTheCommandOrItsFailure) {
    PullSetLogin(nullptr);
    const std::string login = PullDefaultLogin();
    // The key is derived from the login, so a request has to name the login and be encrypted with
    // the key made from it.
    const std::string key = pullclient::KeyTextOf(login.c_str());
    auto outer = [](const std::string& body) { return std::string(kXmlEnvelopeStart) + body + "</body>"; };
    auto encrypted = [&](const std::string& l, const std::string& data) {
        return outer("<encrypted login=\"" + l + "\" enc_data=\"" + data + "\" />");
    };
    // An inner text that fills whole blocks has no zero byte to end it.
    std::string filling = pullclient::InnerXml("$cam");
    // Spaces go in seven characters before the end. With a length of 90, 90 % 16 is 10 and 6
    // spaces make 96; the outer % 16 adds none when the length already fits.
    filling.insert(filling.size() - 7, std::string((16 - filling.size() % 16) % 16, ' '));
    ASSERT_EQ(filling.size() % 16, 0u);
    struct Case {
        std::string text;
        const char* command;  // null: fails with the line
        const char* line;
    } cases[] = {
        {pullclient::RequestXml("$cam"), "$cam", nullptr},
        {pullclient::RequestXml("close", PullDefaultLogin(), true), "close", nullptr},
        {encrypted(login, pullclient::EncData(filling, key.c_str())), "$cam", nullptr},
        {"not xml at all", nullptr, "Bad request XML"},
        {std::string(kXmlEnvelopeStart).replace(38, 6, "<bady>") + "</bady>", nullptr, "Incorrect root element in Request XML"},
        {pullclient::RequestXml("$cam", "someotherlogin"), nullptr, "Incorrect of empty login in Request XML"},
        {outer("<encrypted enc_data=\"abcd\" />"), nullptr, "Incorrect of empty login in Request XML"},
        {encrypted(login, ""), nullptr, "No data in Request XML"},
        {encrypted(login, "TWFu"), nullptr, "Can't decrypt Request XML"},
        {encrypted(login, pullclient::EncData(std::string(kXmlEnvelopeStart) + "<command data=\"x\">", key.c_str())), nullptr,
         "Bad encrypted XML"},
        {encrypted(login, pullclient::EncData(outer("<other data=\"x\" />"), key.c_str())), nullptr, "Unknown request XML"},
    };
    for (const Case& c : cases) {
        // A capture for each case, so that a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        // The filler shows up in the comparison if a request is accepted without its command being
        // written.
        char command[256] = "unchanged";
        const bool ok = PullCheckRequest(c.text.data(), c.text.size(), command, sizeof command);
        EXPECT_EQ(ok, c.command != nullptr) << c.text;
        if (c.command) {
            EXPECT_STREQ(command, c.command);
        } else {
            EXPECT_TRUE(log.Contains(c.line)) << c.line << " got: " << (log.Lines().empty() ? "" : log.Lines().back());
        }
    }
    // The login is a setting: another value takes over, and the default is
    // then refused.
    PullSetLogin("sitelogin");
    char command[256];
    const std::string site = pullclient::RequestXml("$cam", "sitelogin");
    EXPECT_TRUE(PullCheckRequest(site.data(), site.size(), command, sizeof command));
    const std::string old = pullclient::RequestXml("$cam");
    EXPECT_FALSE(PullCheckRequest(old.data(), old.size(), command, sizeof command));
    // The login outlives this test, and later ones expect the default.
    PullSetLogin(nullptr);
}

}  // namespace

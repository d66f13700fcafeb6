#pragma once
// Builds pull-stream requests as a requesting decoder does: the prefix, the
// outer XML with the login, and the inner XML padded with zeros, encrypted
// block by block with RC6 and written in base64. Header-only: it uses the
// send layer's RC6 key schedule and MD5, so the tests that link the net
// library can use it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/net/hashes.h"
#include "encoder/net/pull_request.h"
#include "encoder/net/request_data.h"
#include "encoder/net/xml_request.h"

namespace pullclient {

inline std::string Base64Encode(const std::vector<uint8_t>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t g = static_cast<uint32_t>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[g >> 18 & 63];
        out += alphabet[g >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[g >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[g & 63] : '=';
    }
    return out;
}

inline void Rc6EncryptBlocks(uint8_t* buffer, size_t blocks, const char* keyText, uint32_t timeValue) {
    uint32_t s[kRc6ScheduleWords];
    Rc6KeySchedule(keyText, timeValue, s);
    auto rotl = [](uint32_t x, uint32_t n) { return (n &= 31) ? (x << n) | (x >> (32 - n)) : x; };
    for (size_t k = 0; k < blocks; ++k) {
        uint32_t w[4];
        std::memcpy(w, buffer + 16 * k, 16);  // little-endian host
        uint32_t a = w[0], b = w[1] + s[0], c = w[2], d = w[3] + s[1];
        for (int i = 1; i <= kRc6Rounds; ++i) {
            const uint32_t t = rotl(b * (2 * b + 1), 5), u = rotl(d * (2 * d + 1), 5);
            a = rotl(a ^ t, u) + s[2 * i];
            c = rotl(c ^ u, t) + s[2 * i + 1];
            const uint32_t t0 = a;
            a = b, b = c, c = d, d = t0;
        }
        a += s[2 * kRc6Rounds + 2];
        c += s[2 * kRc6Rounds + 3];
        w[0] = a, w[1] = b, w[2] = c, w[3] = d;
        std::memcpy(buffer + 16 * k, w, 16);
    }
}

// base64 of the RC6 cipher text of the zero-padded plain text.
inline std::string EncData(const std::string& plain, const char* keyText, uint32_t timeValue = 0) {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    bytes.resize((bytes.size() + 15) / 16 * 16, 0);
    Rc6EncryptBlocks(bytes.data(), bytes.size() / 16, keyText, timeValue);
    return Base64Encode(bytes);
}

inline std::string KeyTextOf(const char* login) {
    char key[33];
    Md5HexOfText(login, key);
    return key;
}

// The inner XML with the command in "command"/"data" (or "metadata"/"net1").
inline std::string InnerXml(const std::string& command, bool net1 = false) {
    XmlRequestText w;
    XmlRequestBegin(&w);
    XmlOpenElement(&w.text, net1 ? "metadata" : "command");
    XmlAddAttribute(&w.text, net1 ? "net1" : "data", command.c_str());
    XmlCloseEmpty(&w.text);
    XmlEndBody(&w);
    return w.text;
}

// The request text after the prefix.
inline std::string RequestXml(const std::string& command, const char* login = PullDefaultLogin(),
                              bool net1 = false) {
    XmlRequestText w;
    XmlRequestBegin(&w);
    XmlOpenElement(&w.text, "encrypted");
    XmlAddAttribute(&w.text, "login", login);
    XmlAddAttribute(&w.text, "enc_data", EncData(InnerXml(command, net1), KeyTextOf(login).c_str()).c_str());
    XmlCloseEmpty(&w.text);
    XmlEndBody(&w);
    return w.text;
}

// A whole datagram.
inline std::string Request(const std::string& command, const char* login = PullDefaultLogin()) {
    return std::string(kPullRequestPrefix) + RequestXml(command, login);
}

}  // namespace pullclient

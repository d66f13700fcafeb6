// Pull-stream requests arrive from anyone on the network. Feeds arbitrary
// bytes to the request check with the build's login and key text: with the
// first byte even, the bytes are the request text itself; odd, the rest is
// taken as the inner text and sealed as a decoder would (RC6 with the test
// key, base64, the login), so that inputs pass the declaration test and
// reach the inner XML. Each input either fails with its line or gives a
// bounded command. Another mode decodes the bytes as base64 and as a
// bit-rate reply.
#include <cstdint>
#include <cstring>
#include <string>

#include "encoder/core/xml.h"
#include "encoder/net/pull_request.h"
#include "encoder/net/request_data.h"
#include "encoder/net/xml_request.h"
#include "tests/support/pull_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    char command[256];
    std::memset(command, 0x55, sizeof command);
    std::string text;
    switch (data[0] % 3) {
        case 0:
            text = rest;
            break;
        case 1: {
            const std::string key = pullclient::KeyTextOf(PullDefaultLogin());
            text = std::string(kXmlEnvelopeStart) + "<encrypted login=\"" + PullDefaultLogin() + "\" enc_data=\"" +
                   pullclient::EncData(rest, key.c_str()) + "\" /></body>";
            break;
        }
        default: {
            const std::string zeroEnded(rest.c_str());
            Base64DecodeText(zeroEnded.c_str());
            DecryptRequestData(zeroEnded.c_str(), "0123456789abcdef", 0);
            XmlDocument d(zeroEnded.c_str(), kXmlLoadText);
            XmlGetIntAttribute(&d, "reply", "kbps", data[0] & 1);
            if (rest.size() >= 16) XmlHasDeclaration(rest.data());
            return 0;
        }
    }
    if (PullCheckRequest(text.data(), text.size(), command, sizeof command)) {
        if (!std::memchr(command, 0, sizeof command)) __builtin_trap();
    }
    return 0;
}

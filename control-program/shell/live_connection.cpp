/*
 * Translates between the "::"-joined connection text and separate control values.
 * DecodeLiveConnection splits first and unescapes each piece afterwards, so an escaped colon
 * inside a value is not taken for a separator; LiveConnectionCommand keeps the same rule by
 * escaping before it joins. MatchingServer ties an address to a row of the server list.
 */
#include "control-program/shell/live_connection.h"

#include <algorithm>
#include <cctype>

#include "control-program/model/escaping.h"

namespace {
constexpr int kPortPiece = 1;
constexpr long kPortLimit = 65535;

int PortNumber(std::string_view text) {
    long n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        n = n * 10 + (c - '0');
        // Leaving at the limit keeps n from overflowing on a long run of digits: "70000" gives
        // 65535, "80x" gives 80.
        if (n > kPortLimit) return static_cast<int>(kPortLimit);
    }
    return static_cast<int>(n);
}
}  // namespace

std::vector<std::string> SplitLiveConnection(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find("::", start);
        if (at == std::string_view::npos) {
            // "a::::b" gives "a", "" and "b", while "a::" gives only "a".
            if (start < text.size()) pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 2;
    }
}

LiveConnectionFill DecodeLiveConnection(std::string_view answer) {
    LiveConnectionFill fill;
    const std::vector<std::string> pieces = SplitLiveConnection(answer);
    fill.pieces = static_cast<int>(pieces.size());
    fill.write = fill.pieces >= 1 && fill.pieces <= kLiveConnectionMaxPieces;
    if (!fill.write) return fill;
    const size_t used = std::min<size_t>(pieces.size(), kLiveConnectionFields);
    for (size_t i = 0; i < used; ++i) {
        std::string text = UnescapeFieldValue(pieces[i]);
        std::erase(text, '\0');
        fill.texts.push_back(std::move(text));
    }
    // An answer of one piece has no port, so the field keeps its 0.
    if (used > kPortPiece) fill.port = PortNumber(fill.texts[kPortPiece]);
    return fill;
}

std::string LiveConnectionCommand(const std::array<std::string, kLiveConnectionFields>& values) {
    std::string command = "set::IpLiveConn";
    for (const std::string& v : values) command += "::" + EscapeValue(v);
    return command;
}

int MatchingServer(const LiveServerList& servers, const std::string& ip, bool byPort, int port) {
    for (size_t i = 0; i < servers.size(); ++i)
        if (servers[i].ip == ip && (!byPort || servers[i].port == port)) return static_cast<int>(i) + 1;
    return 0;
}

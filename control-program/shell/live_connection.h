#pragma once
// The decoder's live connection as the pull-stream controls show and send
// it: seven "::"-joined pieces in wire order (address, port, login,
// password, reporter, group/DRM, producer), each with ':' and '%' escaped.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "control-program/shell/live_servers.h"

constexpr int kLiveConnectionFields = 7;
constexpr int kLiveConnectionMaxPieces = 16;

// The pieces between "::" separators (empty ones count); a trailing empty
// piece, from a text ending in "::" or an empty text, is dropped.
std::vector<std::string> SplitLiveConnection(std::string_view text);

// What an answer writes into the controls.
struct LiveConnectionFill {
    int pieces = 0;     // how many the answer held
    bool write = false;  // 1 to 16 pieces: the first min(pieces, 7) are written
    std::vector<std::string> texts;  // decoded, in wire order, NUL bytes left out
    int port = 0;        // piece 1 as a decimal number (leading digits), clamped to 0..65535
};
LiveConnectionFill DecodeLiveConnection(std::string_view answer);

// "set::IpLiveConn" followed by "::" and each value escaped.
std::string LiveConnectionCommand(const std::array<std::string, kLiveConnectionFields>& values);

// The first server whose address equals ip (and, when asked, whose port
// equals port): its position + 1; 0 when none does.
int MatchingServer(const LiveServerList& servers, const std::string& ip, bool byPort, int port);

#pragma once
// The network page's decisions that touch no window: unit letters in the
// bitrate text, and the note beside the decoder address that names the
// live server it belongs to.
#include <optional>
#include <string>
#include <vector>

#include "control-program/shell/live_servers.h"

// The text with the first run of digits before a unit letter expanded: k
// and K times 1024, m and M times 2^20, g and G times 2^30; t, T, p and P
// leave the number as it is. None when nothing matches, or when the result
// does not fit a signed 32-bit number (the text then stays).
std::optional<std::string> ExpandBitrateUnits(const std::string& text);

enum class NoteColour { kWindowText, kOk, kAlert };
struct DecoderNote {
    std::string text;
    NoteColour colour = NoteColour::kWindowText;
};
// The first server whose ip is the address (case-sensitive), or -1.
int LiveServerIndexOfIp(const LiveServerList& servers, const std::string& address);
// "LS: " and the server's name, or "(private decoder)"; coloured only when
// the session text starts with "$": ok when it is "$" and the server's
// session ID (and anything after), else alert.
DecoderNote DecoderNoteOf(const LiveServerList& servers, const std::string& address, const std::string& session);
// The display names, in list order.
std::vector<std::string> LiveServerNames(const LiveServerList& servers);

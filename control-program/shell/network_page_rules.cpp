/*
 * Turns a typed bitrate into a plain number and matches a decoder address against the live server
 * list. The bitrate part depends on its text alone. The note looks the address up first, and only
 * then can the session text be checked against that server's ID.
 */
#include "control-program/shell/network_page_rules.h"

#include <wx/regex.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "control-program/shell/prints.h"

std::optional<std::string> ExpandBitrateUnits(const std::string& text) {
    // The first expression is compiled as the page always did; it decides
    // nothing.
    static const wxRegEx any("\\S*(\\d+)\\S*", wxRE_EXTENDED);
    static const wxRegEx unit("(\\d+)([kKmMgGtTpP])", wxRE_EXTENDED);
    const wxString wide = wxString::FromUTF8(text);
    (void)any.IsValid();
    // An expression that failed to compile is treated like a text without a match.
    if (!unit.IsValid() || !unit.Matches(wide)) return std::nullopt;
    const std::string digits(unit.GetMatch(wide, 1).utf8_str());
    const std::string letter(unit.GetMatch(wide, 2).utf8_str());
    if (digits.empty() || letter.empty()) return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    const char u = letter[0];
    // On overflow from_chars leaves value at 0, so the trace shows INT64_MAX instead.
    Level1Printf("   input: (%lld)(%c)\n", static_cast<long long>(ec == std::errc() ? value : INT64_MAX), u);
    // Bounding the number before the shift keeps the shift itself from overflowing.
    if (ec != std::errc() || value > INT_MAX) return std::nullopt;
    int shift = 0;
    if (u == 'k' || u == 'K') shift = 10;
    if (u == 'm' || u == 'M') shift = 20;
    if (u == 'g' || u == 'G') shift = 30;
    value <<= shift;  // at most 2^31 x 2^30: fits 64 bits
    // "2M" gives 2 << 20 = 2097152, while "2g" gives 2^31, one above INT_MAX, and is refused.
    if (value > INT_MAX) return std::nullopt;
    Level1Printf("  -> %lld\n", static_cast<long long>(value));
    return std::to_string(value);
}

int LiveServerIndexOfIp(const LiveServerList& servers, const std::string& address) {
    for (size_t i = 0; i < servers.size(); ++i)
        if (servers[i].ip == address) return static_cast<int>(i);
    return -1;
}

DecoderNote DecoderNoteOf(const LiveServerList& servers, const std::string& address, const std::string& session) {
    const bool tagged = !session.empty() && session[0] == '$';
    DecoderNote note;
    const int index = LiveServerIndexOfIp(servers, address);
    if (index < 0) {
        note.text = "(private decoder)";
        // Without a matching server there is no ID to compare, so a tagged session is an alert at
        // once.
        if (tagged) note.colour = NoteColour::kAlert;
        return note;
    }
    const LiveServer& server = servers[static_cast<size_t>(index)];
    Level3Printf("Decoder IP is LiveServer:%s\n", server.hostname.c_str());
    // Comparison starts at 1 to skip the "$"; for a session of just "$" that equals its size,
    // which compare accepts without throwing.
    if (tagged) note.colour = session.compare(1, server.sessID.size(), server.sessID) == 0 ? NoteColour::kOk : NoteColour::kAlert;
    note.text = "LS: " + server.name;
    return note;
}

std::vector<std::string> LiveServerNames(const LiveServerList& servers) {
    std::vector<std::string> names;
    for (const LiveServer& s : servers) names.push_back(s.name);
    return names;
}

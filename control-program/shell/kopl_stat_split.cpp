/*
 * Takes apart the text answers about transport statistics. SplitAndTrim does the work for both
 * levels of an interface's answer: first at ";" into pieces, then at "=" into name and value. The
 * interface count is read separately and held within a fixed range.
 */
#include "control-program/shell/kopl_stat_split.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {
std::string Trim(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}
}  // namespace

// An empty text still gives one empty piece unless dropEmpty is set, and "a;" gives "a" and an
// empty one.
std::vector<std::string> SplitAndTrim(const std::string& text, char delimiter, bool dropEmpty) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(delimiter, start);
        std::string piece = Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!dropEmpty || !piece.empty()) pieces.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

int StatInterfaceCount(const char* answer, int length) {
    if (length < 1 || answer == nullptr) return 0;
    const long long value = std::strtoll(answer, nullptr, 10);
    // Clamped while still 64 bits wide, so a huge number cannot wrap in the cast: "-3" gives 0 and
    // "100" gives 32.
    return static_cast<int>(std::clamp<long long>(value, 0, kMaxStatInterfaces));
}

KOPLStat SplitStatInterface(const std::string& answer) {
    KOPLStat stat;
    for (const std::string& piece : SplitAndTrim(answer, ';', true)) {
        std::vector<std::string> parts = SplitAndTrim(piece, '=', true);
        // "a=b=c" keeps a and b and ignores the rest; "a=" has one part left and is skipped.
        if (parts.size() >= 2) stat.items.push_back({parts[0], parts[1]});
    }
    return stat;
}

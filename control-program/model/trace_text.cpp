/*
 * Rewrites commands and answers for trace output and returns new strings, leaving its input
 * untouched. CommandKey cuts the key out of the command; the key then decides between masking one
 * piece, masking the whole value and printing the text unchanged. An answer carries no key, so its
 * command must be passed along with it.
 */
#include "control-program/model/trace_text.h"

#include <vector>

#include "control-program/model/field_registry.h"

namespace {
constexpr char kMask[] = "***";
constexpr char kLiveConnection[] = "IpLiveConn";
// Pieces of a live connection: address, port, login, password, ...
constexpr size_t kLiveConnectionPassword = 3;

// Compares the key exactly with those of all registered fields; fields without a key are skipped.
bool IsSecretKey(const std::string& key) {
    for (const PresetField* f : AllFieldObjects())
        if (f->secret && !f->commandKey.empty() && f->commandKey == key) return true;
    return false;
}

// The pieces of a "::"-joined text.
std::vector<std::string> SplitPieces(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find("::", start);
        if (at == std::string::npos) {
            // The rest after the last separator is always added, even when empty: "a::b::" gives
            // "a", "b" and "", and an empty text gives one empty piece.
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

std::string MaskLiveConnection(const std::string& value) {
    std::vector<std::string> pieces = SplitPieces(value);
    // Three pieces or fewer have no password position, so the index below would be out of range.
    if (pieces.size() <= kLiveConnectionPassword) return value;
    pieces[kLiveConnectionPassword] = kMask;
    std::string out = pieces[0];
    // Joining restores the separators: "h::1::u::p::x" comes out as "h::1::u::***::x".
    for (size_t i = 1; i < pieces.size(); ++i) out += "::" + pieces[i];
    return out;
}

// The key of "get::key" or "set::key::value" and where the value starts
// (npos for none). Keys of secret fields hold no "::".
std::string CommandKey(const std::string& command, size_t& valueAt) {
    valueAt = std::string::npos;
    // Both prefixes are five characters long, which is the offset used below.
    if (command.compare(0, 5, "get::") != 0 && command.compare(0, 5, "set::") != 0) return "";
    const size_t sep = command.find("::", 5);
    if (sep == std::string::npos) return command.substr(5);
    valueAt = sep + 2;
    return command.substr(5, sep - 5);
}
}  // namespace

std::string CommandTraceText(const std::string& command) {
    if (command.compare(0, 5, "set::") != 0) return command;
    size_t valueAt = 0;
    const std::string key = CommandKey(command, valueAt);
    if (valueAt == std::string::npos) return command;
    if (key == kLiveConnection) return command.substr(0, valueAt) + MaskLiveConnection(command.substr(valueAt));
    if (IsSecretKey(key)) return command.substr(0, valueAt) + kMask;
    return command;
}

std::string AnswerTraceText(const std::string& command, const std::string& answer) {
    size_t valueAt = 0;
    const std::string key = CommandKey(command, valueAt);
    // An empty answer stays empty, so the trace still shows that nothing came back.
    if (key.empty() || answer.empty()) return answer;
    if (key == kLiveConnection) return MaskLiveConnection(answer);
    if (IsSecretKey(key)) return kMask;
    return answer;
}

// The registration's readers of the HTTP client's output: the lines, the
// session ID among them, the instance identifier check and the encoded
// query value it would go into.
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <string>

#include "control-program/shell/p2p_registration.h"
#include "fuzz/tollmere_fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = OutputLines(output);
    const std::string session = SessionIdOf(lines);
    if (!session.empty() && (session.size() < 3 || session.size() > kBrokerLineLimit || session[0] != '$' ||
                             session.find('\0') != std::string::npos))
        __builtin_trap();
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos) __builtin_trap();
        if (IsInstanceIdentifier(line) && (line.size() > kInstanceIdLimit || PercentEncode(line) != line))
            __builtin_trap();
    }
    for (char c : PercentEncode(output.substr(0, 256)))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '%' && c != '.' && c != '_' && c != '-' && c != '~')
            __builtin_trap();
    return 0;
}

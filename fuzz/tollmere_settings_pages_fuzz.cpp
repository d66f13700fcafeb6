// The settings pages' readers: a number in an encoder answer held to 32
// bits, unit letters in the bitrate text, and the decoder-address note. The
// first byte picks the reader.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control-program/model/decimal_text.h"
#include "control-program/shell/network_page_rules.h"
#include "fuzz/tollmere_fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            int value = 0;
            int plain = 0;
            const bool read = ReadDecimalIntSaturated(text, value);
            // Where the plain reader gives a number, both agree.
            if (ReadDecimalInt(text, plain) && (!read || plain != value)) __builtin_trap();
            break;
        }
        case 1: {
            if (const auto expanded = ExpandBitrateUnits(text)) {
                if (expanded->empty() || expanded->size() > 10) __builtin_trap();
                const long long n = std::strtoll(expanded->c_str(), nullptr, 10);
                if (n < 0 || n > INT_MAX) __builtin_trap();
            }
            break;
        }
        default: {
            LiveServerList servers(2);
            servers[0].ip = "10.0.0.1";
            servers[0].sessID = "A1";
            servers[0].name = "A";
            servers[1].ip = text.substr(0, text.size() / 2);
            servers[1].name = "B";
            const DecoderNote note = DecoderNoteOf(servers, text.substr(text.size() / 2), text);
            if (note.text != "(private decoder)" && note.text.rfind("LS: ", 0) != 0) __builtin_trap();
            break;
        }
    }
    return 0;
}

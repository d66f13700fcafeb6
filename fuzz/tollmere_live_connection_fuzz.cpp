// The decoder network page's readers: the live-connection answer's split
// and decode, and the port-list walk over a document parsed from memory.
// The first byte picks the reader.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "control-program/shell/live_connection.h"
#include "control-program/shell/port_list.h"
#include "control-program/shell/xml_conf.h"
#include "fuzz/tollmere_fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const LiveConnectionFill fill = DecodeLiveConnection(text);
        if (fill.texts.size() > static_cast<size_t>(kLiveConnectionFields)) __builtin_trap();
        if (fill.write != (fill.pieces >= 1 && fill.pieces <= kLiveConnectionMaxPieces)) __builtin_trap();
        if (fill.port < 0 || fill.port > 65535) __builtin_trap();
        for (const std::string& t : fill.texts)
            if (t.find('\0') != std::string::npos) __builtin_trap();
    } else {
        TiXmlDocument document;
        ParseXmlText(text, document);
        const std::vector<PortEntry> entries = ReadPortList(document);
        if (entries.empty()) __builtin_trap();
        for (const PortEntry& e : entries)
            if (e.port < 0) __builtin_trap();
    }
    return 0;
}

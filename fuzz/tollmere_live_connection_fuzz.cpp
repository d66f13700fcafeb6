// The decoder pages' readers: the live-connection answer's split and
// decode, the port-list walk over a document parsed from memory, and the
// log page's tail of a log file. The first byte picks the reader.
#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>

#include "control-program/shell/live_connection.h"
#include "control-program/shell/log_tail.h"
#include "control-program/shell/port_list.h"
#include "control-program/shell/xml_conf.h"
#include "fuzz/tollmere_fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Remainder 2 reads a log tail, 0 decodes a live-connection answer and 1 walks a port list.
    if (data[0] % 3 == 2) {
        // The extra byte is the string's closing zero, so the stream has at least one byte even
        // when text is empty.
        std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size() + 1, "rb");
        if (file == nullptr) return 0;
        const std::string tail = ReadLogTail(file);
        std::fclose(file);
        if (tail.size() > static_cast<size_t>(kLogRingSlots) * (kLogSlotBytes - 1)) __builtin_trap();
        if (tail.find('\0') != std::string::npos) __builtin_trap();
        // Below 1000 bytes nothing may be cut except zero bytes. For the four bytes a, b, zero, c
        // the stream holds five, and the tail must be 4 - 1 = 3 long.
        if (text.size() < 1000 && tail.size() != text.size() - static_cast<size_t>(std::count(text.begin(), text.end(), '\0')))
            __builtin_trap();
    } else if (data[0] % 3 == 0) {
        const LiveConnectionFill fill = DecodeLiveConnection(text);
        if (fill.texts.size() > static_cast<size_t>(kLiveConnectionFields)) __builtin_trap();
        // The test works both ways: write set with 0 pieces traps, and so does write clear with 1
        // piece.
        if (fill.write != (fill.pieces >= 1 && fill.pieces <= kLiveConnectionMaxPieces)) __builtin_trap();
        if (fill.port < 0 || fill.port > 65535) __builtin_trap();
        for (const std::string& t : fill.texts)
            if (t.find('\0') != std::string::npos) __builtin_trap();
    } else {
        TiXmlDocument document;
        ParseXmlText(text, document);
        const std::vector<PortEntry> entries = ReadPortList(document);
        // The parse result is not looked at: even text that is no XML must give at least one
        // entry.
        if (entries.empty()) __builtin_trap();
        for (const PortEntry& e : entries)
            if (e.port < 0) __builtin_trap();
    }
    return 0;
}

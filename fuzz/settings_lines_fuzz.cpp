// Settings-file bytes through the line reader and the cleaner, into memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/settings-fixer/settings_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The stream is opened for reading only, so casting away const does not let the fuzzer's own
    // buffer be changed.
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (in == nullptr) return 0;
    LineReader reader(in);
    std::string_view line;
    std::string error, cleaned;
    int r;
    // A zero or negative result ends the loop, so end of input and a read error both finish the
    // run quietly.
    while ((r = reader.Next(line, error)) > 0) {
        if (line.size() >= kMaxLine) std::abort();
        CleanLine(line, cleaned);
        // Cleaning may shorten a line or keep its length, but not lengthen it.
        if (cleaned.size() > line.size()) std::abort();
    }
    std::fclose(in);
    return 0;
}

// Console lines (any bytes, any length) through the console scanner: it
// never reads past the 31 characters it looks at, numbers stay in range,
// snapshot names stay terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/pipeline/console_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: a read past what the scanner may look at shows.
    std::vector<char> line(data, data + size);
    ConsoleCommand commands[kConsoleMaxCommands];
    const int n = ScanConsoleLine(line.data(), line.size(), commands, kConsoleMaxCommands);
    if (n < 0 || n > kConsoleMaxCommands) std::abort();
    for (int i = 0; i < n; ++i) {
        const ConsoleCommand& c = commands[i];
        if (c.number > 1000000000 || c.number < -1000000000) std::abort();
        if (std::strlen(c.name) >= sizeof c.name) std::abort();
    }
    return 0;
}

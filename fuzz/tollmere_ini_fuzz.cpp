// The ini file: the line check, inih's buffer reader, every key into
// scratch settings.
#include <cstddef>
#include <cstdint>

#include "control-program/shell/ini_file.h"
#include "fuzz/tollmere_fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string checked = CheckIniLines(reinterpret_cast<const char*>(data), size);
    // What the check passes holds no NUL and no line inih would cut.
    size_t line = 0;
    for (char c : checked) {
        if (c == '\0') __builtin_trap();
        line = c == '\n' ? 0 : line + 1;
        if (line > kIniLineLimit) __builtin_trap();
    }
    StartupSettings scratch;
    scratch.appDataDir.clear();
    ReadIniText(checked, scratch);
    if (scratch.encPort < 1 || scratch.encPort > 65535 || scratch.encIp.size() > 99) __builtin_trap();
    return 0;
}

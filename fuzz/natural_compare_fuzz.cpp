// Both version-line pickers of the update check, then the natural-order
// comparison of what they picked: a text equals itself, and swapping the
// texts swaps the answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control-program/shell/natural_compare.h"
#include "control-program/shell/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t half = size / 2;
    const std::string a = PickLocalVersion(bytes.substr(0, half));
    const std::string b = PickRemoteVersion(bytes.substr(half));
    if (a.size() > kVersionLineLimit || b.size() > kVersionLineLimit) __builtin_trap();
    for (bool fold : {false, true}) {
        if (NaturalCompareFold(a.c_str(), a.c_str(), fold) != 0) __builtin_trap();
        const int ab = NaturalCompareFold(a.c_str(), b.c_str(), fold);
        const int ba = NaturalCompareFold(b.c_str(), a.c_str(), fold);
        if (ab != -ba || ab < -1 || ab > 1) __builtin_trap();
    }
    return 0;
}

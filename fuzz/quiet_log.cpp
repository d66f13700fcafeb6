// Linked into every fuzz target: the encoder's own log lines for refused
// input would bury the fuzzer's report, and a run prints thousands of them.
#include <cstddef>
#include <cstdint>

#include "encoder/core/log.h"

namespace {
void Drop(const char*, int, void*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LogSetConsoleSink(&Drop, nullptr);
    return 0;
}

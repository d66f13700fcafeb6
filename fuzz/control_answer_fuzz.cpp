// Bytes as a received control-port answer through the client's hand-on
// step, in every answer mode and with the reply sizes callers use: nothing
// is written outside the reply and the result stays within its capacity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "control-program/shell/control_port_client.h"

namespace {
// Answers without a reply buffer are printed; keep them off the report.
const bool kSilenced = std::freopen("/dev/null", "w", stdout) != nullptr;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kSilenced;
    static const int kSizes[] = {0, 1, 40, DefaultReplyBuffer::kSize};
    const char* answer = reinterpret_cast<const char*>(data);
    for (int replySize : kSizes) {
        for (int mode = 0; mode < 8; ++mode) {
            // Exactly the capacity, so a write past it is caught.
            std::unique_ptr<char[]> reply(new char[static_cast<size_t>(replySize)]);
            const int n = HandOnAnswer(answer, size, mode, replySize ? reply.get() : nullptr, replySize);
            if (n < 0) std::abort();
            if (replySize == 0 && n != 0) std::abort();
            if (replySize > 0) {
                if (n > replySize - 1 || reply[static_cast<size_t>(n)] != '\0') std::abort();
                if (static_cast<size_t>(n) > size) std::abort();
            }
        }
    }
    return 0;
}

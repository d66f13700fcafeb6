// Bandwidth replies come from the network: any datagram of up to 2047
// bytes reaches the reply reader (declaration test, document, "kbps").
#include <cstdint>
#include <cstdlib>

#include "encoder/net/bandwidth_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2047) return 0;
    const int kbps = BandwidthReplyKbps(data, size);
    if (kbps < -1) std::abort();  // a figure or -1, never another negative
    return 0;
}
